// A terminal program's numbered files, folders and screen text: the SYSTEM calls 0x80 to 0xAC,
// the screen calls Cls (0x42) and UpdateScreen (0x43) and the drive calls ChDrive (0x4F) and
// CurDrive (0x50).
//
// File numbers 1 to 32 name entries of the machine's open-file table; each entry is a file on
// the PC or a file on the card of a reader (CardFileDevice.h). File number 0 is the screen for
// output and the keyboard for input. Every failure raises a FileException with its file error,
// which the run loop keeps in FileError; the program goes on.
//
// PC names are Windows-style names mapped onto Linux folders as platform/DrivePaths.h says.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace machine {

class TerminalMachine;

// Open modes and access kinds (the open-mode byte: bits 0-1 the lock, 2-3 the access, 4-7 the
// mode).
enum FileMode : int { fmBinary = 2, fmInput = 3, fmOutput = 4, fmRandom = 5, fmAppend = 6 };
enum FileAccess : int { faRead = 1, faWrite = 2, faReadWrite = 3 };
enum FileOperation : int { foNone = 0, foRead = 1, foWrite = 2 };

struct OpenFileEntry {
    std::FILE* file = nullptr;  // a PC file
    int reader = 0;             // a card file: the reader number of its card
    uint8_t cardHandle = 0;     // a card file: the handle the card gave it; 0 for a PC file
    int mode = 0;
    int access = 0;
    int lastOperation = foNone;
    uint16_t recordLength = 0;  // Random files
    uint16_t column = 1;        // 1-based output column of the text written
    // A PC file: the lock of its open-mode byte (bit 0 deny reading, bit 1 deny writing to other
    // opens of the same file) and the file's identity.
    int lock = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool IsOpen() const { return file != nullptr || cardHandle != 0; }
    bool IsCardFile() const { return cardHandle != 0; }
};

// The machine's state of the file and folder calls.
struct FileCallState {
    static constexpr int FileCount = 32;
    std::array<OpenFileEntry, FileCount> files;
    uint16_t fileInUse = 0;     // set by every call that names a file
    bool cardDrive = false;     // the card is the current drive
    int32_t inputCount = 0;     // items of the input statement; negative after a failed item
    std::string keyboardLine;   // what the input items of file 0 still have to take
    // The directory listing of DirCount and DirFile.
    std::vector<std::string> listing;
    std::string listingPattern;
    bool listingStale = true;

    FileCallState() = default;
    ~FileCallState();
    FileCallState(const FileCallState&) = delete;
    FileCallState& operator=(const FileCallState&) = delete;

    // Closes every PC file and drops every card file's entry (no card command is sent).
    void CloseAll();
};

// Registers the file, folder, screen-text and drive calls as SYSTEM handlers of the terminal
// machine. Call once at start-up.
void RegisterFileCalls();

// The screen text of file 0, used by the file calls and by the machine's own print paths.
namespace screen {
// Writes bytes at the program's cursor, wrapping to a new line past the last column.
void WriteText(TerminalMachine& machine, const uint8_t* bytes, size_t length);
// Moves the program's cursor to the start of the next line, scrolling when it leaves the screen.
void NewLine(TerminalMachine& machine);
// Tells the machine's listener the text printed since the last line end, if any: the program
// ended without finishing its last line. Never throws.
void ReportUnfinishedLine(TerminalMachine& machine) noexcept;
}  // namespace screen

}  // namespace machine
