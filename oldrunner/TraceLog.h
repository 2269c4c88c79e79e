// The trace log of card traffic: one process-wide text file, opened and closed by the program's
// system calls, with a write-error flag that stays set for the rest of the run once a write fails.
#pragma once

#include <cstdint>
#include <string>

namespace oldrunner {

// Opens (truncating) the file as the trace log; false when it cannot be opened.
bool OpenTraceLog(const std::string& path);
// Closes an open log; false only when closing failed (the log then stays open).
bool CloseTraceLog();
void WriteTraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The readers' trace callback: "ATR:" (kind 0), "->" (1), "<-" (2) or no tag, then " %02X" per byte.
void TraceApdu(const uint8_t* bytes, uint16_t length, int kind);

}  // namespace oldrunner
