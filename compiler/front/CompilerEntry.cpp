/*
 * Starts a compilation from option values given by key instead of a command line. Compile has
 * Arguments turn the values into the strings a command line would carry, then runs CompilerMain on
 * them with a new Compilation. One table describes the options for both ways in, and the
 * command-line parse reads it through CompilerOptionTable. Only unknown keys and missing or
 * unwanted values are refused here, with std::invalid_argument; what a value says is judged by the
 * command-line parse.
 */
#include "compiler/front/CompilerEntry.h"

#include <memory>
#include <stdexcept>

#include "compiler/front/Compilation.h"
#include "compiler/front/CompilerMain.h"

namespace compiler {

namespace {

// A new option needs a row here and handling for its key in ParseOptions. The order of the rows is
// the order of the usage text, where a double newline ends a group; an empty usage text keeps the
// option out of it. The two "-S" rows are told apart by their kind: the number row takes numeric
// text, the other row the rest.
constexpr CompilerOptionInfo kOptions[] = {
    {"Target", "-C", OptionKind::text, "T",
     "Target: T terminal, 1.1 Lumet Selvandor VQ1.1, 3.x Ambrel Selvandor VQ3.x, Fconfig-file "
     "card in config-file (.VQF), M Pluvane Selvandor", "",
     "-CT                Compile for Terminal (default)\n"
     "-C1.1              Compile for Lumet Selvandor VQ1.1\n"
     "-C3.x              Compile for Ambrel Selvandor VQ3.x\n"
     "-CFconfig-file     Compile for card in config-file (.VQF)\n"
     "-CM                Compile for Pluvane Selvandor\n\n"},
    {"Define", "-D", OptionKind::list, "", "Define symbol: symbol[=val] (default val=1)", "",
     "-Dsymbol[=val]     Define symbol (default val=1)\n"},
    {"Executable", "-E", OptionKind::outputFile, "", "Win32 Console application (.EXE)", "",
     "-E[exe-file]       Win32 Console application (.EXE)\n"},
    {"IncludePath", "-I", OptionKind::list, "", "Search path for #Include files", "",
     "-Ipath             Search path for #Include files\n\n"},
    {"ApplicationFile", "-OA", OptionKind::outputFile, "", "Application file (.APP)", "",
     "-OA[app-file]      Application file (.APP)\n"},
    {"CommandListFile", "-OC", OptionKind::outputFile, "", "Command List file (.CLF)", "",
     "-OC[commlist-file] Command List file (.CLF)\n"},
    {"DebugFile", "-OD", OptionKind::outputFile, "", "Debug file (.DBG)", "",
     "-OD[debug-file]    Debug file (.DBG)\n"},
    {"ErrorFile", "-OE", OptionKind::outputFile, "", "Error file (.ERR)", "",
     "-OE[error-file]    Error file (.ERR)\n"},
    {"ImageFile", "-OI", OptionKind::outputFile, "", "Image file (.IMG)", "",
     "-OI[image-file]    Image file (.IMG)\n"},
    {"ListFile", "-OL", OptionKind::outputFile, "", "List file (.LST)", "",
     "-OL[list-file]     List file (.LST)\n"},
    {"MapFile", "-OM", OptionKind::outputFile, "", "Map file (.MAP)", "",
     "-OM[map-file]      Map file (.MAP)\n"},
    {"LoadSequenceFile", "-OS", OptionKind::outputFile, "", "Load Sequence file (.SEQ)", "",
     "-OS[seq-file]      Load Sequence file (.SEQ)\n"},
    {"CallTreeFile", "-OT", OptionKind::outputFile, "", "Call Tree file (.CTR)", "",
     "-OT[calltree-file] Call Tree file (.CTR)\n\n"},
    {"StackSize", "-S", OptionKind::number, "", "Set size of P-Code stack (default: the machine's)",
     "", "-Sstack-size       Set size of P-Code stack\n"},
    {"HeapSize", "-H", OptionKind::number, "", "Set size of Application File heap", "",
     "-Hheap-size        Set size of Application File heap\n"},
    {"SerialNumber", "-N", OptionKind::text, "",
     "Serial Number of Pluvane Selvandor (16 hexadecimal digits)", "",
     "-Nxxxx...          Serial Number of Pluvane Selvandor\n"},
    {"CardState", "-S", OptionKind::choice, "T", "Set card state = [L]oad/[P]ers/[T]est/[R]un",
     "L|P|T|R", "-Sstate            Set card state = [L]oad/[P]ers/[T]est/[R]un\n"},
    {"DeleteOnFailure", "-X", OptionKind::flag, "", "Delete output files if compilation fails", "",
     "-X                 Delete output files if compilation fails\n"},
    {"OutputMode", "-F", OptionKind::choice, "C",
     "Form of the compiler's output: C console, D short, I sentences, F source file list",
     "C|D|I|F", ""},
    {"OptionText", "-P", OptionKind::text, "", "Option text, kept and not used", "", ""},
    {"Version", "-V", OptionKind::flag, "", "Print the compiler's version", "", ""},
};

[[noreturn]] void Invalid(const std::string& what) { throw std::invalid_argument(what); }

}  // namespace

// The span refers to a constant static array, so it stays valid as long as the program runs.
std::span<const CompilerOptionInfo> CompilerOptionTable() { return kOptions; }

// Keys are compared exactly, with case, and null means unknown.
const CompilerOptionInfo* FindCompilerOption(const std::string& key) {
    for (const CompilerOptionInfo& option : kOptions)
        if (key == option.key) return &option;
    return nullptr;
}

std::vector<std::string> CompilerOptionValues::Arguments() const {
    std::vector<std::string> arguments;
    for (const CompilerOptionValue& given : options) {
        const CompilerOptionInfo* option = FindCompilerOption(given.key);
        if (!option) Invalid("unknown compiler option \"" + given.key + "\"");
        switch (option->kind) {
        case OptionKind::flag:
            if (!given.value.empty()) Invalid("compiler option " + given.key + " takes no value");
            break;
        // An empty value is accepted here: it asks for the output under a name made from the input
        // file.
        case OptionKind::outputFile:
            break;
        default:
            if (given.value.empty()) Invalid("compiler option " + given.key + " needs a value");
        }
        // The value follows the prefix without a space: StackSize with 512 gives "-S512".
        arguments.push_back(option->prefix + given.value);
    }
    // With the input last, an output option without a name comes before it, so ParseOptions makes
    // that name after its loop.
    if (!inputFile.empty()) arguments.push_back(inputFile);
    return arguments;
}

int Compile(const CompilerOptionValues& options, DiagnosticSink* sink) {
    std::vector<std::string> arguments = options.Arguments();
    // The first argument is the program's name by convention. It must be inserted before the
    // pointers are taken, since inserting moves the strings.
    arguments.insert(arguments.begin(), "drevlin");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // A null pointer closes argv as in main and is not part of the count passed on.
    argv.push_back(nullptr);
    auto compilation = std::make_unique<Compilation>();
    compilation->messages.diagnostics = sink;
    return CompilerMain(*compilation, int(arguments.size()), argv.data());
}

}  // namespace compiler
