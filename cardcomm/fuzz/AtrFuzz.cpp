// Arbitrary bytes as an answer to reset: parsed directly, and read from the I/O line by a reader
// that then builds the protocol from it. Faults are swBadATR and the like, never a crash.
#include <cstddef>
#include <cstdint>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "testsupport/ScriptedCardReader.h"

using namespace cardcomm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool checkTck : {false, true}) {
        ATRParameters parameters;
        try {
            parameters.Parse(data, size, checkTck);
        } catch (const CommsException&) {
        }
    }
    CheckAtrStructure(data, size);

    if (size == 0) return 0;
    testsupport::ScriptedCardReader reader;
    reader.checkTerminal = false;
    reader.Reply(testsupport::Bytes(data, data + size));
    try {
        reader.ResetCard();
    } catch (const CommsException&) {
    }
    return 0;
}
