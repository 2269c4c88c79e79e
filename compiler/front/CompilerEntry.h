// The compiler for a caller in the same process (the debugger engine, tests): the options as a
// value instead of a command line, and the messages through a diagnostics sink instead of the
// standard error stream. The option table describes every option of the command line, so that a
// settings page can list them with their kinds, defaults and help; a run with an options value
// reads exactly what the same options on drevlin's command line would give.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "compiler/front/Messages.h"

namespace compiler {

enum class OptionKind {
    flag,        // on when present; no value
    text,        // a text after the option letters
    number,      // a number in the command line's number syntax (decimal, &H hex, &O octal)
    choice,      // one of `choices`
    list,        // a text; the option may be given once per entry
    outputFile,  // an output file: its name, or empty for the input's name with the extension
};

struct CompilerOptionInfo {
    const char* key;           // the option's name in an options value
    const char* prefix;        // how it starts on the command line ("-OD")
    OptionKind kind;
    const char* defaultValue;  // what the compiler takes when the option is not given
    const char* help;
    const char* choices;       // the values of a choice, separated by "|"; else empty
    // The option's lines in drevlin's usage text, each ended by a line end, an empty line where
    // the text leaves one; empty for an option the usage text does not show.
    const char* usage;
};

// Every option of the command line, in the order of the usage text.
std::span<const CompilerOptionInfo> CompilerOptionTable();
// The entry of a key, or null.
const CompilerOptionInfo* FindCompilerOption(const std::string& key);

struct CompilerOptionValue {
    std::string key;    // a key of the option table
    std::string value;  // empty for a flag
};

// The options of one compilation.
struct CompilerOptionValues {
    std::string inputFile;
    std::vector<CompilerOptionValue> options;  // in command-line order

    // The command line's arguments for these options (without the program name). An unknown
    // key, a flag with a value, or a value that does not fit on one argument (a list, number
    // or choice without value) is std::invalid_argument.
    std::vector<std::string> Arguments() const;
};

// Compiles as drevlin would with the options' arguments, in the current folder; the messages go
// to the sink (null: printed as drevlin prints them). Returns drevlin's exit code.
int Compile(const CompilerOptionValues& options, DiagnosticSink* sink);

}  // namespace compiler
