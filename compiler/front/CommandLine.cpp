/*
 * Turns the command line into the settings of one Compilation. ParseOptions walks the arguments
 * once, matches each against the shared option table and stores its value, then settles what
 * depends on several options together: the machine, the card state, the stack and heap limits and
 * the output names. An output may be asked for before the input is known, so some names are only
 * marked in the loop and made after it. Errors go to ReportFatalError, which does not return, so
 * the code after a check can rely on it.
 */
#include "compiler/front/CommandLine.h"
#include "platform/FileNames.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/CompilerMain.h"
#include "compiler/front/Compilation.h"
#include "compiler/front/CompilerEntry.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/OutputFiles.h"
#include "compiler/front/RunTime.h"
#include "platform/ArgumentList.h"
#include "compiler/front/SourceInput.h"
#include "compiler/front/UserSettings.h"

#include "errors/Errors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace compiler {

namespace {

// The output files by their option keys.
struct OutputOption {
    const char* key;
    OutputKind kind;
    const char* extension;
};

// Keys must match those in the option table exactly, since OutputOptionOf compares them with case;
// the extension is the one MakeFileName adds.
const OutputOption kOutputOptions[] = {
    {"Executable", outExecutable, "EXE"},    {"ApplicationFile", outApplication, "APP"},
    {"CommandListFile", outCommandList, "CLF"}, {"DebugFile", outDebug, "DBG"},
    {"ErrorFile", outError, "ERR"},          {"ImageFile", outImage, "IMG"},
    {"ListFile", outList, "LST"},            {"MapFile", outMap, "MAP"},
    {"LoadSequenceFile", outLoadSequence, "SEQ"}, {"CallTreeFile", outCallTree, "CTR"},
};

const char* ExtensionOf(OutputKind kind)
{
    for (const OutputOption& option : kOutputOptions) {
        if (option.kind == kind)
            return option.extension;
    }
    return "";
}

const OutputOption* OutputOptionOf(const char* key)
{
    for (const OutputOption& option : kOutputOptions) {
        if (std::strcmp(option.key, key) == 0)
            return &option;
    }
    return nullptr;
}

bool IsPathSeparator(char c)
{
    return c == ':' || c == '/' || c == '\\';
}

char Upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

[[noreturn]] void InvalidParameter(Compilation& c, const std::string& argument)
{
    ReportFatalError(c, 1, argument.c_str());
}

// An output option: its name is made at once when given or when the input is known; otherwise
// the output is only marked as requested.
void SetOutput(Compilation& c, OutputKind kind, const std::string& text, const std::string& argument)
{
    if (c.options.outputRequested[kind] || !c.options.outputNames[kind].empty())
        ReportFatalError(c, 6, argument.c_str());
    c.options.anyOutputRequested = true;
    // "-OL" before the input file has no base for a name yet, so it is only flagged; after
    // "prog.BAS" it becomes prog.LST at once.
    if (!text.empty() || !c.options.inputFileName.empty())
        c.options.outputNames[kind] = MakeFileName(c, text, ExtensionOf(kind));
    else
        c.options.outputRequested[kind] = true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Upper(c);
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size() || Upper(text[i]) != Upper(prefix[i]))
            return false;
    }
    return true;
}

// The option table's entry of a command-line argument: the longest prefix that starts it. Two
// options share "-S": a number after it is the stack size, anything else the card state.
const CompilerOptionInfo* MatchOption(const std::string& argument)
{
    const CompilerOptionInfo* found = nullptr;
    for (const CompilerOptionInfo& option : CompilerOptionTable()) {
        if (!StartsWithIgnoringCase(argument, option.prefix))
            continue;
        if (found) {
            const size_t length = std::strlen(option.prefix);
            const size_t foundLength = std::strlen(found->prefix);
            if (length < foundLength)
                continue;
            if (length == foundLength) {
                // "-S512" keeps the stack size found first, as the card state is no number option;
                // "-ST" replaces it with the card state. A bare "-S" is not numeric and so goes to
                // the card state, which refuses an empty text.
                const bool numeric = IsNumericText(argument.data() + length, argument.size() - length);
                if ((option.kind == OptionKind::number) != numeric)
                    continue;
            }
        }
        found = &option;
    }
    return found;
}

}  // namespace

// A given name keeps its folder and its extension; only a missing extension is added. Without a
// given name the result is the input's base name with the new extension and no folder, so it is
// relative to the current folder: "src/prog.BAS" gives "prog.LST".
std::string MakeFileName(const Compilation& c, const std::string& given, const char* extension)
{
    if (!given.empty()) {
        for (size_t i = given.size(); i-- > 0;) {
            if (given[i] == '.')
                return given;
            // A dot in a folder name is no extension: "a.b/list" stops at the slash and becomes
            // "a.b/list.LST".
            if (IsPathSeparator(given[i]))
                break;
        }
        return given + "." + extension;
    }
    const std::string& input = c.options.inputFileName;
    size_t start = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        if (IsPathSeparator(input[i]))
            start = i + 1;
    }
    std::string base = input.substr(start);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    return base + "." + extension;
}

// Looks only at how the text begins, to tell a number from other text; "12ab" passes here and is
// refused by ParseNumber. "&" counts only with a digit, H or O after it.
bool IsNumericText(const char* text, size_t length)
{
    if (length == 0)
        return false;
    char c = text[0];
    if (c == '+' || c == '-' || (c >= '0' && c <= '9'))
        return true;
    if (c == '&' && length > 1) {
        char d = Upper(text[1]);
        return (d >= '0' && d <= '9') || d == 'H' || d == 'O';
    }
    return false;
}

// Reads signs, then decimal digits, "&H" hexadecimal or "&" and "&O" octal: "&H1F" is 31 and "&17"
// is 15. The whole text must be used up. A negative number comes back as its 32-bit two's
// complement, so "-1" gives 0xFFFFFFFF and the caller must check the range.
uint32_t ParseNumber(Compilation& c, const std::string& option, const char* digits, size_t length)
{
    size_t i = 0;
    bool negative = false;
    while (i < length && (digits[i] == '+' || digits[i] == '-')) {
        // Signs add up: "--5" is 5.
        if (digits[i] == '-')
            negative = !negative;
        ++i;
    }
    uint64_t value = 0;
    size_t start;
    if (i < length && digits[i] == '&') {
        ++i;
        if (i < length && Upper(digits[i]) == 'H') {
            ++i;
            start = i;
            // Eight digits fill 32 bits; a ninth is left unread and fails the length check at the
            // end.
            while (i < length && HexValue(digits[i]) >= 0 && i - start < 8)
                value = (value << 4) | static_cast<uint64_t>(HexValue(digits[i++]));
        } else {
            if (i < length && Upper(digits[i]) == 'O')
                ++i;
            start = i;
            while (i < length && digits[i] >= '0' && digits[i] <= '9') {
                if (digits[i] > '7')
                    ReportFatalError(c, 174);
                value = (value << 3) | static_cast<uint64_t>(digits[i++] - '0');
                // Checked after every digit, so the 64-bit value is below 2^32 before each shift
                // and cannot overflow.
                if (value > 0xFFFFFFFFull)
                    ReportFatalError(c, 13, option.c_str());
            }
        }
    } else {
        start = i;
        while (i < length && digits[i] >= '0' && digits[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(digits[i++] - '0');
            if (value > 0xFFFFFFFFull)
                ReportFatalError(c, 13, option.c_str());
        }
    }
    // The first test catches text without digits, such as "&H" or "+", the second anything left
    // over.
    if (i == start || i != length)
        ReportFatalError(c, 13, option.c_str());
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

// The text comes from the option table, so options with an empty usage are not listed. Output is
// flushed before the throw.
void PrintUsage()
{
    std::string text = "\nUsage: Drevlin [param [param...]] input-file [param [param...]]\n\n"
                       "    input-file:  The VQ-Basic source file (.BAS)\n\n";
    const char* indent = "         param: ";
    for (const CompilerOptionInfo& option : CompilerOptionTable()) {
        for (const char* line = option.usage; *line;) {
            // A usage text that is not empty must end in a newline, since the loop advances past
            // the one it finds. An empty line separates groups and gets no indent.
            const char* end = std::strchr(line, '\n');
            if (end != line) {
                text += indent;
                indent = "                ";
            }
            text.append(line, end + 1);
            line = end + 1;
        }
    }
    fputs(text.c_str(), stdout);
    fflush(stdout);
    throw CompilerExit{0};
}

// Reads the type from the first character and the minor version from the rest, then lets
// SelectBuiltInMachine decide whether that pair exists: false from it ends in error 3. "1.1" and
// "C1" both mean type mtLumet, version 1.
void ParseMachineOption(Compilation& c, MachineDescription& machine, const std::string& text,
                        const std::string& argument)
{
    if (text.empty())
        InvalidParameter(c, argument);
    MachineType type;
    switch (Upper(text[0])) {
    case 'T':
    case '0': type = mtTerminal; break;
    case '1':
    case 'C': type = mtLumet; break;
    case '3':
    case 'E': type = mtAmbrel; break;
    case 'M':
    case '6': type = mtPluvane; break;
    default: ReportFatalError(c, 2, argument.c_str());
    }
    uint32_t version = 0;
    if (type == mtTerminal || type == mtPluvane) {
        if (text.size() != 1)
            ReportFatalError(c, 3, argument.c_str());
    } else {
        // "-C1.n" and "-C3.n" carry a point before the minor version, "-CCn" and "-CEn" none.
        size_t first = 1;
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            if (text.size() < 2)
                ReportFatalError(c, 3, argument.c_str());
            if (text[1] != '.')
                ReportFatalError(c, 2, argument.c_str());
            first = 2;
        }
        std::string digits = text.substr(first);
        // One or two digits only, so stoul can neither fail nor overflow.
        if (digits.empty() || digits.size() > 2 ||
            !std::isdigit(static_cast<unsigned char>(digits[0])) ||
            (digits.size() == 2 && !std::isdigit(static_cast<unsigned char>(digits[1]))))
            ReportFatalError(c, 3, argument.c_str());
        version = static_cast<uint32_t>(std::stoul(digits));
    }
    if (!SelectBuiltInMachine(type, version, machine))
        ReportFatalError(c, 3, argument.c_str());
}

// Handles a list such as A;B=&H10;C="x;y", which defines A as 1, B as 16 and C as the string x;y.
// Each symbol goes into the global table as soon as it is read, so a name repeated within one list
// is caught as well as one from an earlier -D.
void DefineSymbols(Compilation& c, const std::string& argument, const std::string& text)
{
    if (!c.options.definitionText.empty())
        c.options.definitionText += ";";
    c.options.definitionText += text;
    size_t i = 0;
    // Runs at least once, so an empty "-D" fails on its missing name.
    do {
        size_t nameStart = i;
        if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i])))
            ReportFatalError(c, 12, argument.c_str(), text.c_str() + nameStart);
        while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < text.size() && strchr("!$%&@", text[i]))
            ++i;
        if (i < text.size() && text[i] != ';' && text[i] != '=')
            ReportFatalError(c, 12, argument.c_str(), text.c_str() + nameStart);
        std::string name = text.substr(nameStart, i - nameStart);
        if (BTreeFind(c.symbols.global, name))
            ReportFatalError(c, 76, name.c_str());
        ConstantSymbol* symbol;
        if (i >= text.size() || text[i] == ';') {
            symbol = c.symbols.arena.Make<ConstantSymbol>(name, dkLong, 1);
        } else {
            ++i;  // "="
            if (i >= text.size() || text[i] == ';') {
                symbol = c.symbols.arena.Make<ConstantSymbol>(name, dkString, 0, "");
            } else if (text[i] == '"') {
                size_t close = text.find('"', i + 1);
                if (close == std::string::npos)
                    ReportFatalError(c, 15, argument.c_str());
                // The closing quote must end the value; a semicolon inside the quotes does not
                // split the list.
                if (close + 1 < text.size() && text[close + 1] != ';')
                    ReportFatalError(c, 15, argument.c_str());
                symbol = c.symbols.arena.Make<ConstantSymbol>(name, dkString, 0, text.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                size_t end = text.find(';', i);
                if (end == std::string::npos)
                    end = text.size();
                std::string value = text.substr(i, end - i);
                if (IsNumericText(value.data(), value.size()))
                    symbol = c.symbols.arena.Make<ConstantSymbol>(
                        name, dkLong, ParseNumber(c, argument, value.data(), value.size()));
                else
                    symbol = c.symbols.arena.Make<ConstantSymbol>(name, dkString, 0, value);
                i = end;
            }
        }
        BTreeAdd(c.symbols.global, symbol);
        // A semicolon at the very end leaves nothing to read, so "A;" defines just A; "A;;B" fails
        // because a name is missing.
        if (i < text.size())
            ++i;  // ";"
    } while (i < text.size());
}

// Bytes that no block covers keep the fill value, 0x00 or 0xFF by the flag. Blocks are copied in
// order, so a later one overwrites an earlier one where they overlap.
std::vector<uint8_t> ConfigurationImage(const CardConfiguration& configuration)
{
    std::vector<uint8_t> image(configuration.eepromImageSize,
                               (configuration.machineFlags & 0x80) ? 0x00 : 0xFF);
    const int64_t size = static_cast<int64_t>(image.size());
    for (const ConfigurationBlock& block : configuration.blocks) {
        // Signed 64-bit offsets let a block begin before the image. With a start of 0x8000, a
        // block of 0x20 bytes at 0x7FF0 has first = -0x10, so its last 0x10 bytes land at offset
        // 0.
        int64_t first = static_cast<int64_t>(block.address) - configuration.eepromStart;
        int64_t last = first + static_cast<int64_t>(block.bytes.size());  // one past the end
        int64_t from = std::max<int64_t>(first, 0);
        int64_t to = std::min(last, size);
        if (from >= to)
            continue;
        std::copy(block.bytes.begin() + (from - first), block.bytes.begin() + (to - first),
                  image.begin() + from);
    }
    return image;
}

// Finds and reads the file and assigns c.machine as the last step, so it changes only when the
// whole file has been read. A relative name not found as given is looked up in the folders of the
// VQCONFIG user setting and then of the VQCONFIG environment setting; other names are tried only
// once.
void LoadCardConfiguration(Compilation& c)
{
    std::string name = c.options.configFileName;
    FILE* file = platform::OpenExistingFile(name);
    if (!file && IsRelativePath(c.options.configFileName)) {
        if (auto folders = ReadUserSetting("VQCONFIG", 261)) {
            // Each search starts again from the name as given, whatever an earlier attempt did to
            // it.
            name = c.options.configFileName;
            file = SearchFolderList(*folders, name);
        }
        if (!file) {
            if (auto folders = ReadEnvironmentSetting("VQCONFIG")) {
                name = c.options.configFileName;
                file = SearchFolderList(*folders, name);
            }
        }
    }
    if (!file)
        ReportFatalError(c, 18, c.options.configFileName.c_str());
    CardConfiguration configuration;
    MachineDescription machine;
    try {
        ReadCardConfiguration(file, machine, configuration);
    } catch (const FileException& e) {
        // Closed before reporting, because ReportFatalError does not come back to the fclose
        // below.
        fclose(file);
        if (e.code == feUnknownVersion)
            ReportFatalError(c, 20, name.c_str());
        if (e.code == feObsoleteVersion)
            ReportFatalError(c, 21, name.c_str());
        ReportFatalError(c, 19, name.c_str());
    } catch (const FatalError& e) {
        fclose(file);
        ReportFatalError(c, 25, e.text);
    }
    fclose(file);
    machine.fromConfiguration = true;
    if (configuration.eepromImageSize != 0) {
        std::vector<uint8_t> image = ConfigurationImage(configuration);
        if (Region* patch = c.backEnd.FindStaticRegion("PATCH")) {
            patch->Place(static_cast<uint16_t>(configuration.patchAddress));
            patch->PutBytes(image.data(), image.size());
        }
    }
    if (machine.name == "VQ5.5 REV I" || machine.name == "VQ5.5 REV J" ||
        machine.name == "VQ5.6 REV A")
        machine.revisionFlag = true;
    if (machine.type == mtPluvane) {
        // The built-in description is selected over what was read, and clearing the name leaves
        // later code with no configuration file to see.
        SelectBuiltInMachine(mtPluvane, 0, machine);
        c.options.configFileName.clear();
    }
    c.machine = machine;
}

// Expects fresh options: apart from the fields reset here, a value already set, such as an input
// or output name, counts as given twice. The loop mostly stores single values; the steps after it
// build on one another, so their order matters.
void ParseOptions(Compilation& c, platform::ArgumentList& arguments)
{
    c.options.commandLineFlag = true;
    c.machine.type = mtNone;
    c.options.serialNumberGiven = false;
    for (bool& requested : c.options.outputRequested)
        requested = false;
    c.commandLine = CommandLineState{};
    bool machineChosen = false;

    while (const char* next = arguments.Next(true)) {
        std::string argument = next;
        // Anything without a leading dash is the input file, and only one is accepted; "prog"
        // becomes "prog.BAS".
        if (argument.empty() || argument[0] != '-') {
            if (!c.options.inputFileName.empty())
                ReportFatalError(c, 4, argument.c_str());
            c.options.inputFileName = MakeFileName(c, argument, "BAS");
            continue;
        }
        const CompilerOptionInfo* option = MatchOption(argument);
        if (!option)
            InvalidParameter(c, argument);
        const std::string text = argument.substr(std::strlen(option->prefix));
        const std::string_view key = option->key;
        // The output options share one path; the remaining keys are compared by name, and a table
        // key with no branch here ends as an invalid parameter.
        if (const OutputOption* output = OutputOptionOf(option->key)) {
            if (output->kind == outExecutable) {
                if (c.commandLine.exeGiven)
                    ReportFatalError(c, 6, argument.c_str());
                c.commandLine.exeGiven = true;
            }
            SetOutput(c, output->kind, text, argument);
        } else if (key == "Target") {
            // The target can be set once, in either form, so both marks are tested.
            if (!c.options.configFileName.empty() || machineChosen)
                ReportFatalError(c, 6, argument.c_str());
            if (!text.empty() && Upper(text[0]) == 'F') {
                if (text.size() == 1)
                    InvalidParameter(c, argument);
                c.options.configFileName = MakeFileName(c, text.substr(1), "VQF");
            } else {
                ParseMachineOption(c, c.machine, text, argument);
                machineChosen = true;
            }
        } else if (key == "Define") {
            DefineSymbols(c, argument, text);
        } else if (key == "OutputMode") {
            if (text.size() != 1)
                InvalidParameter(c, argument);
            switch (Upper(text[0])) {
            case 'C': c.options.outputMode = outputConsole; break;
            case 'D': c.options.outputMode = outputShort; break;
            case 'I': c.options.outputMode = outputSentences; break;
            case 'F': c.options.outputMode = outputFileList; break;
            default: InvalidParameter(c, argument);
            }
        } else if (key == "HeapSize") {
            if (c.commandLine.heapGiven)
                ReportFatalError(c, 6, argument.c_str());
            c.commandLine.heapGiven = true;
            // The cast makes numbers from 0x80000000 up negative, so they end in error 10 rather
            // than 9.
            int32_t value = static_cast<int32_t>(ParseNumber(c, argument, text.data(), text.size()));
            if (value < 0)
                ReportFatalError(c, 10);
            if (value > 0x7FFF)
                ReportFatalError(c, 9);
            c.options.heapSize = value;
            c.options.heapRequested = true;
        } else if (key == "IncludePath") {
            if (text.empty())
                ReportFatalError(c, 14);
            c.options.includeFolders.push_back(text);
            if (!c.options.includeText.empty())
                c.options.includeText += ";";
            c.options.includeText += text;
        } else if (key == "SerialNumber") {
            if (c.options.serialNumberGiven)
                ReportFatalError(c, 6, argument.c_str());
            if (text.size() != 16)
                ReportFatalError(c, 16, argument.c_str());
            for (size_t i = 0; i < 16; i += 2) {
                int high = HexValue(text[i]);
                int low = HexValue(text[i + 1]);
                if (high < 0 || low < 0)
                    ReportFatalError(c, 16, argument.c_str());
                c.options.serialNumber[i / 2] = static_cast<uint8_t>(high << 4 | low);
            }
            c.options.serialNumberGiven = true;
        } else if (key == "OptionText") {
            if (!c.options.optionTextP.empty())
                ReportFatalError(c, 6, argument.c_str());
            if (text.empty())
                InvalidParameter(c, argument);
            c.options.optionTextP = text;
        } else if (key == "StackSize") {
            if (c.commandLine.stackGiven)
                ReportFatalError(c, 6, argument.c_str());
            c.commandLine.stackGiven = true;
            uint32_t value = ParseNumber(c, argument, text.data(), text.size());
            // "-1" arrives as 0xFFFFFFFF and is refused here too.
            if (value > 0xFFFE)
                ReportFatalError(c, 48);
            c.options.stackSize = static_cast<int32_t>(value);
        } else if (key == "CardState") {
            if (c.commandLine.stateGiven)
                ReportFatalError(c, 6, argument.c_str());
            c.commandLine.stateGiven = true;
            // Only the first letter counts, so "-STest" and "-ST" are the same; an empty text
            // becomes 0 and falls to the default.
            switch (text.empty() ? 0 : Upper(text[0])) {
            case 'L': c.options.cardState = stateLoad; break;
            case 'P': c.options.cardState = statePers; break;
            case 'T': c.options.cardState = stateTest; break;
            case 'R': c.options.cardState = stateRun; break;
            default: InvalidParameter(c, argument);
            }
        } else if (key == "Version") {
            if (!text.empty())
                InvalidParameter(c, argument);
            c.options.versionFlag = true;
        } else if (key == "DeleteOnFailure") {
            if (!text.empty())
                InvalidParameter(c, argument);
            c.options.deleteOutputs = true;
        } else {
            InvalidParameter(c, argument);
        }
    }

    if (c.options.outputMode == outputFileList && !c.options.anyOutputRequested)
        c.options.silent = true;

    if (c.options.inputFileName.empty()) {
        // Asking for the version alone is a valid call; it skips the steps below, so no default
        // machine or output name is set.
        if (c.options.versionFlag)
            return;
        ReportFatalError(c, 5);
    }

    // The machine must be settled first, since the state, stack, heap and output checks below read
    // it.
    if (!c.options.configFileName.empty())
        LoadCardConfiguration(c);
    if (c.machine.type == mtNone)
        SelectBuiltInMachine(mtTerminal, 0, c.machine);

    if (c.options.cardState != stateNotGiven) {
        if (c.machine.type == mtTerminal)
            ReportFatalError(c, 22);
        if (c.options.cardState == statePers && c.machine.fileSystem != fsPluvane)
            ReportFatalError(c, 24);
    }

    if (c.options.stackSize >= 0) {
        // The size is raised before the 255 limit is tested, so the limit applies to the corrected
        // value. A negative size cannot come from -S and skips both checks.
        if (static_cast<uint32_t>(c.options.stackSize) < c.machine.minimumStack) {
            c.options.stackSize = static_cast<int32_t>(c.machine.minimumStack);
            ReportWarning(c, 8, c.options.stackSize);
        }
        if (!c.machine.wideDataAddresses && c.options.stackSize > 255)
            ReportFatalError(c, 7);
    }
    // -1 stands for no heap option; negative values are refused in the loop, so -H cannot produce
    // it.
    if (c.options.heapSize != -1 && c.machine.type != mtPluvane)
        ReportFatalError(c, 11);

    // Names the outputs that were only flagged because their option came before the input: "-OL
    // prog.BAS" gets prog.LST here.
    for (OutputKind kind : {outExecutable, outImage, outApplication, outList, outMap,
                            outLoadSequence, outDebug, outError, outCallTree, outCommandList}) {
        if (c.options.outputRequested[kind] && c.options.outputNames[kind].empty())
            c.options.outputNames[kind] = MakeFileName(c, "", ExtensionOf(kind));
    }

    // Comes after the last name is made, so it sees them all, and before the old error file is
    // removed.
    RefuseOutputsOverInputs(c);
    const std::string& errorFile = c.options.outputNames[outError];
    if (!errorFile.empty())
        RemoveOutputFile(errorFile);

    auto refuse = [&c](OutputKind kind, const char* typeText) {
        if (!c.options.outputNames[kind].empty())
            ReportFatalError(c, 17, typeText);
    };
    if (c.machine.type == mtTerminal) {
        refuse(outLoadSequence, ".SEQ");
        refuse(outApplication, ".APP");
        refuse(outCommandList, ".CML");
    } else if (c.machine.type == mtPluvane) {
        refuse(outLoadSequence, ".SEQ");
        refuse(outExecutable, ".EXE");
    } else {
        refuse(outExecutable, ".EXE");
        refuse(outApplication, ".APP");
    }

    c.options.lineRecordsWanted =
        !c.options.outputNames[outDebug].empty() || !c.options.outputNames[outList].empty();
    // Without a card state option the debug settings assume stateTest; cardState itself keeps
    // stateNotGiven.
    c.options.debugCardState = c.options.cardState == stateNotGiven ? stateTest : c.options.cardState;
    // Copied after the checks, so it holds the raised stack size when the minimum applied.
    c.options.debugStackSize = c.options.stackSize;
    c.options.debugHeapSize = c.options.heapSize;
    c.options.commandLineFlag = false;
}

}  // namespace compiler
