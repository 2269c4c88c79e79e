// The compiler's numbered messages and the five reporters. A warning is printed and compilation
// goes on; an error is printed, the error file is closed and the compilation ends with exit code 1.
//
// The arguments of a numbered message are checked against its format when the call is compiled:
// a text ("%s", "%ls") takes a C string or std::string, a number ("%d", "%X", ...) an integer or
// enumeration, and their count must match. A code that is not in the table takes no arguments.
#pragma once

#include "compiler/front/MessageTable.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace compiler {

class Compilation;

// Thrown by the error reporters to end the compilation; CompilerMain turns it into its exit code,
// so that every open file is closed on the way out.
struct CompilerExit {
    int code;
};

// An internal fault found where no compilation is at hand (the symbol tables and chains); the
// driver reports it as message 409 with this file name and line.
struct InternalFault {
    const char* file;
    int line;
};

// Thrown by an operation that is not built yet; the driver reports it as message 27 naming the
// operation.
struct NotImplemented {
    const char* what;
};

// The printf format of a message code, or null when the code is not in the table.
const char* MessageText(int code);

// Codes that are reported as warnings.
bool IsWarningCode(int code);

// A source position kept by definitions for later messages: file index and line number.
struct SourcePosition {
    uint16_t fileIndex = 0xFFFF;
    uint16_t line = 0;
};

namespace message_check {

enum ArgumentClass { classNone, classText, classNumber };

template <class T>
inline constexpr ArgumentClass classOf =
    std::is_same_v<T, const char*> || std::is_same_v<T, char*> || std::is_same_v<T, std::string>
        ? classText
    : (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T> ? classNumber
                                                                               : classNone;

constexpr const char* FindText(int code)
{
    for (const MessageRecord& record : kMessages) {
        if (record.code == code)
            return record.text;
    }
    return nullptr;
}

// True when the conversions of the format take exactly these arguments.
constexpr bool Accepts(const char* format, const ArgumentClass* arguments, int count)
{
    int used = 0;
    for (const char* at = format; *at; ++at) {
        if (*at != '%')
            continue;
        ++at;
        if (*at == '%')
            continue;
        while (*at == '-' || *at == '+' || *at == ' ' || *at == '#' || *at == '0')
            ++at;
        while ((*at >= '0' && *at <= '9') || *at == '.')
            ++at;
        while (*at == 'l' || *at == 'h')
            ++at;
        ArgumentClass wanted = classNone;
        switch (*at) {
        case 's': wanted = classText; break;
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'c': case 'o':
            wanted = classNumber;
            break;
        default: return false;
        }
        if (used == count || arguments[used] != wanted)
            return false;
        ++used;
    }
    return used == count;
}

// Not constexpr: a call that reaches it in a constant evaluation stops the compilation here.
void MessageArgumentsDoNotMatchTheFormat();

}  // namespace message_check

// A message code, checked against the argument types of the call when the call is compiled.
template <class... Arguments>
class MessageCode {
public:
    consteval MessageCode(int code) : code(code)
    {
        using namespace message_check;
        const char* text = FindText(code);
        constexpr ArgumentClass classes[] = {classOf<Arguments>..., classNone};
        if (text ? !Accepts(text, classes, sizeof...(Arguments)) : sizeof...(Arguments) != 0)
            MessageArgumentsDoNotMatchTheFormat();
    }
    int code;
};

// The values handed to the formatter: texts as C strings, numbers as int or unsigned.
inline const char* MessageArgument(const std::string& text)
{
    return text.c_str();
}
inline const char* MessageArgument(const char* text)
{
    return text;
}
template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
auto MessageArgument(T value)
{
    if constexpr (std::is_unsigned_v<T>)
        return static_cast<unsigned>(value);
    else
        return static_cast<int>(value);
}

// The text of a message with its arguments ("Error code %d" for a code not in the table).
std::string FormatMessage(int code, ...);

// One message of a compilation as a caller in the same process receives it.
struct Diagnostic {
    enum Kind { kindWarning, kindError, kindText };  // kindText: a #Message line of the source
    Kind kind = kindError;
    int code = 0;      // the message's number; 0 for messages without one
    std::string file;  // the source file, empty when the message has no position
    int line = 0;      // its line, 0 when the message has no position
    std::string text;  // the message as printed, without position and prefix
    bool operator==(const Diagnostic&) const = default;
};

// Receives the messages instead of the standard error stream and the error file. An error still
// ends the compilation (exit code 1) after the sink has it.
class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void Report(const Diagnostic& diagnostic) = 0;
};

// The reporters; the code is 0 for a message without a number.
void WarningText(Compilation& c, const std::string& text, int code = 0);
[[noreturn]] void FatalErrorText(Compilation& c, const std::string& text, int code = 0);
[[noreturn]] void FatalErrorTextAt(Compilation& c, uint16_t pcodeAddress, const std::string& text,
                                   int code = 0);
[[noreturn]] void FatalErrorTextAtSource(Compilation& c, SourcePosition position,
                                         const std::string& text, int code = 0);

template <class... Arguments>
void ReportWarning(Compilation& c, MessageCode<std::decay_t<Arguments>...> code,
                   const Arguments&... arguments)
{
    WarningText(c, FormatMessage(code.code, MessageArgument(arguments)...), code.code);
}

template <class... Arguments>
[[noreturn]] void ReportFatalError(Compilation& c, MessageCode<std::decay_t<Arguments>...> code,
                                   const Arguments&... arguments)
{
    FatalErrorText(c, FormatMessage(code.code, MessageArgument(arguments)...), code.code);
}

template <class... Arguments>
[[noreturn]] void ReportFatalErrorAt(Compilation& c, uint16_t pcodeAddress,
                                     MessageCode<std::decay_t<Arguments>...> code,
                                     const Arguments&... arguments)
{
    FatalErrorTextAt(c, pcodeAddress, FormatMessage(code.code, MessageArgument(arguments)...),
                     code.code);
}

template <class... Arguments>
[[noreturn]] void ReportFatalErrorAtSource(Compilation& c, SourcePosition position,
                                           MessageCode<std::decay_t<Arguments>...> code,
                                           const Arguments&... arguments)
{
    FatalErrorTextAtSource(c, position, FormatMessage(code.code, MessageArgument(arguments)...),
                           code.code);
}

// The current file and line of the source input (file index 0xFFFF when there is none).
SourcePosition CurrentSourcePosition(const Compilation& c);

// Prints a text and a line end on the standard error stream (nothing while silent).
void ReportText(Compilation& c, const char* text);

// Internal fault: message 409 naming this source file and line.
#define VQ_COMPILER_FAULT(compilation) ReportFatalError(compilation, 409, __FILE__, __LINE__)

}  // namespace compiler
