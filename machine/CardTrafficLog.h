// The card-traffic log: a text file that records every byte exchanged with the cards, opened by
// the simulator's -L option or by a program's OpenLogFile call. Process-wide; every function
// may be called from any thread (one lock guards the file).
//
// Layout: "Port %d\n" whenever an event comes from another reader than the one before; then one
// line per event: "ATR:", "->" (sent) or "<-" (received), each byte as " %02X", after every 32nd
// byte when more follow "\\\n  " (backslash, line feed, two spaces), and "\n" at the end.
//
// The file is written through platform::AtomicFile: it takes the target's place when it is
// closed (or when the process exits normally with the log still open), so a log that fails
// half-way never replaces an older one.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// Opens the log file, replacing its contents; the name is mapped as platform/DrivePaths.h says.
// A log already open: FileException feFileOpen (21); a file that cannot be created: feOpenError
// (6).
void OpenLogFile(const std::string& path);
// The same with a UTF-16 path (the simulator's option).
void OpenLogFile(const std::u16string& path);
// Closes the log when one is open; a failed close is feCloseError (10) and the log counts as
// closed.
void CloseLogFile();
// True while a log file is open.
bool LogFileOpen();
// Writes formatted text to the log; nothing while no log is open or after a write failed. The
// first failed write raises feWriteError (9) and silences the log for the rest of the process.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The card communication library's CardTrafficHook (kinds: 0 ATR, 1 sent, 2 received,
// 3 contactless frame sent, 4 contactless frame received).
void LogCardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind);

}  // namespace machine
