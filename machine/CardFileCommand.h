// The card file-system command as a terminal program's file calls send it: INS 0x18 of class
// 0xC0 with the operation in P1, built in the machine's command-and-response buffer and answered
// by a status byte (a file-error code, 0 for success) and the answer data.
//
// Short form: C0 18 P1 P2 [Lc data] Le. Extended form (data of 256 bytes or more, Le of 256 or
// more, or asked for): C0 18 P1 P2 00 [Lc-high Lc-low data] Le-high Le-low.
#pragma once

#include <cstdint>

#include "cardcomm/Reader.h"

namespace machine {

class TerminalMachine;

// The caller puts the command's data here in the machine's command buffer before sending.
inline constexpr uint32_t kCardFileDataOffset = 7;

// Sends the command and checks the answer; returns the answer data length, the data at the start
// of the command buffer and its length in the buffer's length word. SW1, SW2 and ResponseLength
// follow the card's answer. Every failure is a FileException: feCommsError (26) for a failed
// exchange, a card status word other than 9000 and 61xx, or an answer without status byte
// (swCardError into SW1SW2); feTooManyCardFiles (25) for the card's status 24; otherwise the
// card's status byte itself. On feFileNotOpen (5) the caller frees its entry of the file.
uint32_t SendFileCommand(TerminalMachine& m, cardcomm::ProcessorCardReader& reader, uint8_t subCommand,
                         uint32_t le, uint8_t p2, uint32_t dataLength, bool extended = false);

// Raises a card error: SW1SW2 becomes the status word unless it already holds a failure;
// then feCommsError.
[[noreturn]] void CardFileError(TerminalMachine& m, int32_t status);

// The Le of a read of length data bytes: one more through T=0, where the status byte counts.
uint32_t CardFileReadLe(const cardcomm::ProcessorCardReader& reader, uint32_t length);

}  // namespace machine
