// The card side of the protocol fuzz targets: a scripted reader whose card answered reset with a
// fixed ATR and then puts the fuzz input on the line, and the commands the terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "errors/Errors.h"
#include "testsupport/ScriptedCardReader.h"

namespace testsupport {

// Resets the card with `atr`, then runs two commands against the card bytes in data[1..]. The
// first byte picks the command shapes (case 1 to 4, short or long data) so that every path of
// the protocol is reached. Faults must come out as CommsException.
inline void RunCommandsAgainstCard(const Bytes& atr, const uint8_t* data, size_t size) {
    if (size == 0) return;
    ScriptedCardReader reader;
    reader.Reply(atr);
    reader.ResetCard();
    reader.checkTerminal = false;
    if (size > 1) reader.Reply(Bytes(data + 1, data + size));
    const uint8_t shape = data[0];
    for (int command = 0; command < 2; ++command) {
        const unsigned bits = command == 0 ? shape & 15u : shape >> 4;
        Bytes apdu = {0x00, 0xB0, 0x00, 0x00};
        const uint8_t lc = (bits & 4) ? 200 : 5;
        if (bits & 1) {  // command data
            apdu.push_back(lc);
            apdu = apdu + Filled(lc);
        }
        if (bits & 2) apdu.push_back((bits & 8) ? 0x00 : 0x10);  // Le
        try {
            TransmitThrough(reader, apdu, (bits & 8) ? 258 : 1000);
        } catch (const cardcomm::CommsException&) {
        }
    }
}

}  // namespace testsupport
