// The card file-system command as a terminal program's file calls send it: INS 0x18 of class
// 0xC0 with the operation in P1, built in the machine's command-and-response buffer and answered
// by a status byte (a file-error code, 0 for success) and the answer data.
//
// Short form: C0 18 P1 P2 [Lc data] Le. Extended form: C0 18 P1 P2 00 [Lc-high Lc-low data]
// Le-high Le-low. The file calls choose the form; the card is the one in the machine's reader of
// the number they give.
#pragma once

#include <cstdint>

#include "machine/CardFileDevice.h"

namespace machine {

class CardReaderFileDevice : public CardFileDevice {
public:
    // Builds the command around the data at the start of the command buffer, sends it and
    // checks the answer: a failed exchange or a status word other than 9000 and 61xx is
    // feCommsError with the status word in SW1SW2; an answer without status byte is the card
    // error swCardError; the card's status 24 is feTooManyCardFiles, any other non-zero status
    // byte that file error.
    void SendFileCommand(TerminalMachine& m, int readerNumber, uint8_t subCommand, uint16_t le,
                         uint8_t p2, uint16_t dataLength, bool extended) override;
    bool UsesT0(TerminalMachine& m, int readerNumber) override;
};

// Registers the device of the card file calls in the default run-time environment; host programs
// call it at start-up.
void RegisterCardFiles();

}  // namespace machine
