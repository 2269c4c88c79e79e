#include "compiler/front/CompilerEntry.h"

#include <memory>
#include <stdexcept>

#include "compiler/front/Compilation.h"
#include "compiler/front/CompilerMain.h"

namespace compiler {

namespace {

constexpr CompilerOptionInfo kOptions[] = {
    {"Target", "-C", OptionKind::text, "T",
     "Target: T terminal, 1.1 Lumet Selvandor VQ1.1, 3.x Ambrel Selvandor VQ3.x, Fconfig-file "
     "card in config-file (.VQF), M Pluvane Selvandor", ""},
    {"Define", "-D", OptionKind::list, "", "Define symbol: symbol[=val] (default val=1)", ""},
    {"Executable", "-E", OptionKind::outputFile, "", "Win32 Console application (.EXE)", ""},
    {"IncludePath", "-I", OptionKind::list, "", "Search path for #Include files", ""},
    {"ApplicationFile", "-OA", OptionKind::outputFile, "", "Application file (.APP)", ""},
    {"CommandListFile", "-OC", OptionKind::outputFile, "", "Command List file (.CLF)", ""},
    {"DebugFile", "-OD", OptionKind::outputFile, "", "Debug file (.DBG)", ""},
    {"ErrorFile", "-OE", OptionKind::outputFile, "", "Error file (.ERR)", ""},
    {"ImageFile", "-OI", OptionKind::outputFile, "", "Image file (.IMG)", ""},
    {"ListFile", "-OL", OptionKind::outputFile, "", "List file (.LST)", ""},
    {"MapFile", "-OM", OptionKind::outputFile, "", "Map file (.MAP)", ""},
    {"LoadSequenceFile", "-OS", OptionKind::outputFile, "", "Load Sequence file (.SEQ)", ""},
    {"CallTreeFile", "-OT", OptionKind::outputFile, "", "Call Tree file (.CTR)", ""},
    {"StackSize", "-S", OptionKind::number, "", "Set size of P-Code stack (default: the machine's)",
     ""},
    {"HeapSize", "-H", OptionKind::number, "", "Set size of Application File heap", ""},
    {"SerialNumber", "-N", OptionKind::text, "",
     "Serial Number of Pluvane Selvandor (16 hexadecimal digits)", ""},
    {"CardState", "-S", OptionKind::choice, "T", "Set card state = [L]oad/[P]ers/[T]est/[R]un",
     "L|P|T|R"},
    {"DeleteOnFailure", "-X", OptionKind::flag, "", "Delete output files if compilation fails", ""},
    {"OutputMode", "-F", OptionKind::choice, "C",
     "Form of the compiler's output: C console, D short, I sentences, F source file list",
     "C|D|I|F"},
    {"OptionText", "-P", OptionKind::text, "", "Option text, kept and not used", ""},
    {"Version", "-V", OptionKind::flag, "", "Print the compiler's version", ""},
};

[[noreturn]] void Invalid(const std::string& what) { throw std::invalid_argument(what); }

}  // namespace

std::span<const CompilerOptionInfo> CompilerOptionTable() { return kOptions; }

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
        case OptionKind::outputFile:
            break;
        default:
            if (given.value.empty()) Invalid("compiler option " + given.key + " needs a value");
        }
        arguments.push_back(option->prefix + given.value);
    }
    if (!inputFile.empty()) arguments.push_back(inputFile);
    return arguments;
}

int Compile(const CompilerOptionValues& options, DiagnosticSink* sink) {
    std::vector<std::string> arguments = options.Arguments();
    arguments.insert(arguments.begin(), "drevlin");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto compilation = std::make_unique<Compilation>();
    compilation->messages.diagnostics = sink;
    return CompilerMain(*compilation, int(arguments.size()), argv.data());
}

}  // namespace compiler
