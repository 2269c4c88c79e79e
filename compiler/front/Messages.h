// The compiler's numbered messages and the five reporters. A warning is printed and compilation
// goes on; an error is printed, the error file is closed and the compilation ends with exit code 1.
#pragma once

#include <cstdint>

namespace compiler {

// Thrown by the error reporters to end the compilation; CompilerMain turns it into its exit code,
// so that every open file is closed on the way out.
struct CompilerExit {
    int code;
};

// The printf format of a message code, or null when the code is not in the table.
const char* MessageText(int code);

// Codes that are reported as warnings.
bool IsWarningCode(int code);

void ReportWarning(int code, ...);
[[noreturn]] void ReportFatalError(int code, ...);
[[noreturn]] void ReportFatalErrorAt(uint16_t pcodeAddress, int code, ...);

// A source position kept by definitions for later messages: file index and line number.
struct SourcePosition {
    uint16_t fileIndex = 0xFFFF;
    uint16_t line = 0;
};
[[noreturn]] void ReportFatalErrorAtSource(SourcePosition position, int code, ...);
// The current file and line of the source input (file index 0xFFFF when there is none).
SourcePosition CurrentSourcePosition();

// Prints a text and a line end on the standard error stream (nothing while silent).
void ReportText(const char* text);

// Internal fault: message 409 naming this source file and line.
#define VQ_COMPILER_FAULT() ReportFatalError(409, __FILE__, __LINE__)

}  // namespace compiler
