// The card side of a terminal program's file and folder calls: files that live in the file system
// of the card in a reader, reached through the card file-system command (CLA 0xC0, INS 0x18, P1
// the sub-command). The file calls decide what to send and what the answer means; the device
// builds the command, exchanges it with the card and checks the answer.
//
// Until a device is registered, every card file call fails as a missing card reader does:
// SW1SW2 := 0x6790 (swNoCardReader) and FileException feCommsError (26).
#pragma once

#include <cstdint>

namespace machine {

class TerminalMachine;

class CardFileDevice {
public:
    virtual ~CardFileDevice();

    // Sends sub-command `subCommand` with P2 and Le to the card in reader `readerNumber`. The
    // data are the first dataLength bytes of the machine's command-and-response buffer; the
    // extended form (Lc and Le in two bytes each) is used when `extended` is set. On return the
    // answer data, without the card's status byte, are at the start of the buffer and their
    // length is in the buffer's length word; SW1, SW2 and ResponseLength are set.
    //
    // Failures are FileExceptions: a non-zero status byte as its file error (24 as
    // feTooManyCardFiles, 25), a card or reader failure as feCommsError (26) with the status word
    // in SW1SW2 (swCardError, 0x6795, for an answer without status byte).
    virtual void SendFileCommand(TerminalMachine& machine, int readerNumber, uint8_t subCommand,
                                 uint16_t le, uint8_t p2, uint16_t dataLength, bool extended) = 0;

    // True when the reader's protocol is T=0, where a data length in Le counts the status byte.
    virtual bool UsesT0(TerminalMachine& machine, int readerNumber) = 0;
};

// Makes the device serve the card file calls of the terminal machines of the default run-time
// environment (null: none). Call at start-up, before any machine runs; the device must outlive
// the machines. A machine with an environment of its own uses that environment's device.
void RegisterCardFileDevice(CardFileDevice* device);
CardFileDevice* FindCardFileDevice();

}  // namespace machine
