// Helpers shared by the file, folder and screen-text calls (FileCalls.cpp, FolderCalls.cpp,
// ScreenText.cpp): stack access, the card file command and the file errors. Internal to machine/.
#pragma once

#include <cstdint>
#include <string>

#include "errors/Errors.h"
#include "machine/FileCalls.h"
#include "machine/TerminalMachine.h"

namespace machine::filecalls {

FileCallState& State(TerminalMachine& m);

[[noreturn]] inline void Fail(int code) { throw cardcomm::FileException(code); }

// The file number that the input and print calls find on the stack top and leave there.
int16_t KeptFile(TerminalMachine& m);
void SetKeptFile(TerminalMachine& m, uint16_t value);

// A card error X: SW1SW2 := X unless it already tells a failure, then feCommsError.
[[noreturn]] void CardError(TerminalMachine& m, uint16_t statusWord);

// True when a name designates a card file: "@:" in front, or no drive while the card drive is
// current. StripCardPrefix removes the "@:".
bool IsCardName(const FileCallState& state, const std::string& name);
std::string StripCardPrefix(const std::string& name);

// Sends a card file command to the reader; the data are the first dataLength bytes of the
// command buffer. A status byte 5 first frees the table entry of the file in use.
void CardCommand(TerminalMachine& m, int reader, uint8_t subCommand, uint16_t le, uint8_t p2,
                 uint32_t dataLength, bool extended = false);
// Le for a wanted data length: one more through a T=0 reader.
uint16_t DataLe(TerminalMachine& m, int reader, uint32_t length);
// The answer must have exactly this many bytes, else swCardError.
void ExpectAnswer(TerminalMachine& m, uint32_t length);
// The reader of the system variable ComPort.
int ComPortReader(TerminalMachine& m);

// Stores text into a popped string destination.
void StoreText(TerminalMachine& m, StringReference destination, const std::string& text);
void StoreBytes(TerminalMachine& m, StringReference destination, const uint8_t* bytes,
                uint32_t length);

// The keyboard line and the input items of file 0 (ScreenText.cpp).
void ReadKeyboardLine(TerminalMachine& m, std::string& line);
bool KeyboardReadLong(FileCallState& state, int32_t& value);
bool KeyboardReadSingle(FileCallState& state, float& value);
// File-0 print branches.
void ScreenPrintTab(TerminalMachine& m);
void ScreenSetColumn(TerminalMachine& m, int column);

// The handlers of each group.
void RegisterNumberedFileCalls();
void RegisterFolderCalls();
void RegisterScreenCalls();

}  // namespace machine::filecalls
