/*
 * Writes formatted text to one process-wide file, which WriteTraceLog shares with the open and
 * close calls. TraceApdu builds each line from several writes, so a write error part-way leaves
 * the line cut short, and later writes are dropped.
 */
#include "oldrunner/TraceLog.h"

#include <cstdarg>
#include <cstdio>

namespace oldrunner {

namespace {
FILE* traceFile = nullptr;
bool writeFailed = false;
}  // namespace

bool OpenTraceLog(const std::string& path) {
    traceFile = std::fopen(path.c_str(), "w");
    return traceFile != nullptr;
}

bool CloseTraceLog() {
    if (!traceFile) return true;
    if (std::fclose(traceFile) != 0) {
        // The stream is gone even when fclose reports an error; keep no dangling handle.
        traceFile = nullptr;
        return false;
    }
    traceFile = nullptr;
    return true;
}

void WriteTraceLog(const char* format, ...) {
    if (!traceFile || writeFailed) return;
    va_list args;
    va_start(args, format);
    if (std::vfprintf(traceFile, format, args) < 0) writeFailed = true;
    va_end(args);
}

// Kind 1 with the bytes 00 A4 gives the line "-> 00 A4"; a length of 0 leaves the tag alone.
void TraceApdu(const uint8_t* bytes, uint16_t length, int kind) {
    const char* tag = kind == 0 ? "ATR:" : kind == 1 ? "->" : kind == 2 ? "<-" : "";
    WriteTraceLog("%s", tag);
    for (uint16_t i = 0; i < length; ++i) WriteTraceLog(" %02X", bytes[i]);
    WriteTraceLog("\n");
}

}  // namespace oldrunner
