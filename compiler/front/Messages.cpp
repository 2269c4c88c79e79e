/*
 * Turns message codes into text and delivers warnings, errors and plain texts. Each report first
 * checks the silent option, then offers the message to the caller's diagnostic sink, and prints
 * only when there is no sink. Warnings and plain texts go to standard error and return to the
 * caller. Errors may go to the error file instead, and they end the compilation by throwing
 * CompilerExit, in silent mode too. An error's position comes from the current source line, a
 * P-code address or a saved source position.
 */
#include "compiler/front/Messages.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/OutputFiles.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace compiler {

namespace {

// Searched from front to back by IsWarningCode, so the order does not matter.
constexpr int kWarningCodes[] = {8,   29,  30,  54,  56,  63,  70,  171, 184, 215, 221, 236,
                                 264, 319, 350, 356, 357, 358, 361, 362, 386, 407};

// Our texts are UTF-8 throughout, so the wide-string conversion "%ls" of the table becomes "%s".
std::string NarrowFormat(const char* text)
{
    std::string format(text);
    // Erasing the character after the '%' drops the 'l'. Only the exact sequence "%ls" is changed,
    // so a conversion such as "%ld" keeps its length modifier.
    for (size_t at = format.find("%ls"); at != std::string::npos; at = format.find("%ls", at))
        format.erase(at + 1, 1);
    return format;
}

void PrintMessage(Compilation& c, const std::string& text)
{
    FILE* stream = c.messages.stream;
    fputs(text.c_str(), stream);
    if (c.options.commandLineFlag && c.options.outputMode == outputConsole)
        fputs(" (type Drevlin for command-line syntax)", stream);
    fputs("\n", stream);
    // Flushed at once, so the text is out before a fatal error throws.
    fflush(stream);
}

bool PrintSourcePosition(Compilation& c, const char* kind)
{
    const FileRecord* file = c.source.CurrentFile();
    // Line number 0 means there is no current line. The false result makes the caller print a bare
    // "Warning: " or "Error: " instead.
    if (!file || file->lineNumber == 0)
        return false;
    fprintf(c.messages.stream, "%s: %s line %d:\n", kind, file->name.c_str(),
            static_cast<int>(file->lineNumber));
    return true;
}

bool PrintFilePosition(Compilation& c, uint32_t fileIndex, uint32_t line)
{
    // An index without a file name prints nothing, and the caller falls back to the bare prefix.
    const char* name = c.source.FileName(static_cast<int>(fileIndex));
    if (!name)
        return false;
    fprintf(c.messages.stream, "%s: %s line %d:\n", "Error", name, static_cast<int>(line));
    return true;
}

// The line record of the P-code region that covers an address: the one with the greatest position
// not above it. The list runs newest (highest) first while the region is filled and in ascending
// order once it is sorted.
bool FindCodeLineRecord(Compilation& c, uint16_t address, uint32_t& fileIndex, uint32_t& line)
{
    const PCodeRegion& region = c.backEnd.MainCodeRegion();
    const LineRecord* found = nullptr;
    for (const Link* item = region.lineRecords; item; item = item->next) {
        const auto* record = static_cast<const LineRecord*>(item);
        // With records at 0, 10 and 25 and address 12, the sorted walk keeps 0, then 10, and stops
        // at 25. The unsorted walk passes 25 and takes 10 as its first hit. An address below every
        // record finds nothing and leaves the output arguments unchanged.
        if (region.sorted) {
            if (record->position > address)
                break;
            found = record;
        } else if (record->position <= address) {
            found = record;
            break;
        }
    }
    if (!found)
        return false;
    fileIndex = found->fileIndex;
    line = found->line;
    return true;
}

// The error file is put in place as a whole when it is closed; an error that cannot be put in place
// goes to standard error instead.
void OpenErrorStream(Compilation& c)
{
    MessageSink& sink = c.messages;
    sink.stream = stderr;
    const std::string& name = c.options.outputNames[outError];
    // An error file that is one of the inputs would replace it: the error goes to the console.
    if (!name.empty() && !IsCompilationInput(c, name)) {
        // If the file cannot be opened, the stream stays standard error and the message is still
        // seen.
        if (sink.errorFile.Open(name))
            sink.stream = sink.errorFile.Stream();
    }
}

[[noreturn]] void CloseErrorStreamAndExit(Compilation& c)
{
    MessageSink& sink = c.messages;
    if (sink.stream != stderr) {
        // The error file must be committed before the throw, since that is what puts it in place.
        sink.errorFile.Commit(stderr);
    } else {
        fflush(stderr);
    }
    // Reset so that no later message is written to the stream of the closed file.
    sink.stream = stderr;
    throw CompilerExit{1};
}

// Hands a message to the caller's sink, when there is one; true when it took the message.
bool ToSink(Compilation& c, Diagnostic::Kind kind, int code, const char* file, int line,
            const std::string& text)
{
    DiagnosticSink* sink = c.messages.diagnostics;
    if (!sink)
        return false;
    Diagnostic diagnostic;
    diagnostic.kind = kind;
    diagnostic.code = code;
    // File and line are set together or not at all, so a sink never gets a file name without a
    // line.
    if (file && line != 0) {
        diagnostic.file = file;
        diagnostic.line = line;
    }
    diagnostic.text = text;
    sink->Report(diagnostic);
    return true;
}

// The file and line of the current source position, or none.
const FileRecord* CurrentLine(Compilation& c)
{
    const FileRecord* file = c.source.CurrentFile();
    return file && file->lineNumber != 0 ? file : nullptr;
}

bool CurrentToSink(Compilation& c, Diagnostic::Kind kind, int code, const std::string& text)
{
    const FileRecord* file = CurrentLine(c);
    return ToSink(c, kind, code, file ? file->name.c_str() : nullptr,
                  file ? static_cast<int>(file->lineNumber) : 0, text);
}

}  // namespace

const char* MessageText(int code)
{
    // A linear search that returns null for an unknown code; FormatMessage relies on that.
    for (const MessageRecord& record : kMessages) {
        if (record.code == code)
            return record.text;
    }
    return nullptr;
}

bool IsWarningCode(int code)
{
    for (int warning : kWarningCodes) {
        if (warning == code)
            return true;
    }
    return false;
}

std::string FormatMessage(int code, ...)
{
    const char* text = MessageText(code);
    // An unknown code still gives a readable text, and the further arguments are ignored.
    if (!text)
        return "Error code " + std::to_string(code);
    // After this step every string argument must be a narrow char pointer, even where the table
    // says "%ls".
    std::string format = NarrowFormat(text);
    va_list arguments;
    va_start(arguments, code);
    va_list copy;
    va_copy(copy, arguments);
    // Measures first, on a copy, because the second vsnprintf needs the arguments from the start.
    // A failed measurement gives an empty message.
    int length = vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string message(static_cast<size_t>(length > 0 ? length : 0), '\0');
    vsnprintf(message.data(), message.size() + 1, format.c_str(), arguments);
    va_end(arguments);
    return message;
}

void WarningText(Compilation& c, const std::string& text, int code)
{
    // Silent is tested first, so in that mode the sink does not receive the warning either.
    if (c.options.silent || CurrentToSink(c, Diagnostic::kindWarning, code, text))
        return;
    // Warnings do not go to the error file, which is opened for fatal errors only.
    c.messages.stream = stderr;
    if (!PrintSourcePosition(c, "Warning"))
        fputs("Warning: ", c.messages.stream);
    PrintMessage(c, text);
}

void FatalErrorText(Compilation& c, const std::string& text, int code)
{
    // Silent mode suppresses the text but not the failure: the exception is thrown whether or not
    // anything was reported.
    if (c.options.silent || CurrentToSink(c, Diagnostic::kindError, code, text))
        throw CompilerExit{1};
    OpenErrorStream(c);
    if (!PrintSourcePosition(c, "Error"))
        fputs("Error: ", c.messages.stream);
    PrintMessage(c, text);
    CloseErrorStreamAndExit(c);
}

void FatalErrorTextAt(Compilation& c, uint16_t pcodeAddress, const std::string& text, int code)
{
    if (c.options.silent)
        throw CompilerExit{1};
    uint32_t fileIndex = 0;
    uint32_t line = 0;
    // For errors found in generated code, when the current source line no longer tells where the
    // code came from. Without a matching record the error is reported without a position.
    const bool found = FindCodeLineRecord(c, pcodeAddress, fileIndex, line);
    if (ToSink(c, Diagnostic::kindError, code,
               found ? c.source.FileName(static_cast<int>(fileIndex)) : nullptr,
               static_cast<int>(line), text))
        throw CompilerExit{1};
    OpenErrorStream(c);
    if (!found || !PrintFilePosition(c, fileIndex, line))
        fputs("Error: ", c.messages.stream);
    PrintMessage(c, text);
    CloseErrorStreamAndExit(c);
}

void FatalErrorTextAtSource(Compilation& c, SourcePosition position, const std::string& text,
                            int code)
{
    // The position was saved earlier, so the message names that place and not the line the lexer
    // has reached since.
    if (c.options.silent ||
        ToSink(c, Diagnostic::kindError, code, c.source.FileName(position.fileIndex), position.line,
               text))
        throw CompilerExit{1};
    OpenErrorStream(c);
    if (!PrintFilePosition(c, position.fileIndex, position.line))
        fputs("Error: ", c.messages.stream);
    PrintMessage(c, text);
    CloseErrorStreamAndExit(c);
}

SourcePosition CurrentSourcePosition(const Compilation& c)
{
    SourcePosition position;
    // With no file open, the result is a default SourcePosition.
    if (const FileRecord* file = c.source.CurrentFile()) {
        position.fileIndex = file->fileIndex;
        position.line = static_cast<uint16_t>(file->lineNumber);
    }
    return position;
}

void ReportText(Compilation& c, const char* text)
{
    // A plain text carries code 0 and no position, and it is printed without a prefix.
    if (c.options.silent || ToSink(c, Diagnostic::kindText, 0, nullptr, 0, text))
        return;
    c.messages.stream = stderr;
    fprintf(c.messages.stream, "%s\n", text);
    fflush(c.messages.stream);
}

}  // namespace compiler
