#include "compiler/front/CommandLine.h"
#include "platform/FileNames.h"

#include "compiler/front/BackEnd.h"
#include "compiler/front/CompilerMain.h"
#include "compiler/front/CompilerState.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/OutputFiles.h"
#include "compiler/front/RunTime.h"
#include "machine/ArgumentList.h"
#include "compiler/front/SourceInput.h"
#include "compiler/front/UserSettings.h"

#include "cardcomm/Errors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct OutputOption {
    char letter;  // after "-O"; 'E' for -E itself is handled apart
    OutputKind kind;
    const char* extension;
};

const OutputOption kOutputOptions[] = {
    {'A', outApplication, "APP"}, {'C', outCommandList, "CLF"}, {'D', outDebug, "DBG"},
    {'E', outError, "ERR"},       {'I', outImage, "IMG"},       {'L', outList, "LST"},
    {'M', outMap, "MAP"},         {'S', outLoadSequence, "SEQ"}, {'T', outCallTree, "CTR"},
};

const char* ExtensionOf(OutputKind kind)
{
    if (kind == outExecutable)
        return "EXE";
    for (const OutputOption& option : kOutputOptions) {
        if (option.kind == kind)
            return option.extension;
    }
    return "";
}

bool IsPathSeparator(char c)
{
    return c == ':' || c == '/' || c == '\\';
}

char Upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

[[noreturn]] void InvalidParameter(const std::string& argument)
{
    ReportFatalError(1, argument.c_str());
}

// An output option: its name is made at once when given or when the input is known; otherwise
// the output is only marked as requested.
void SetOutput(OutputKind kind, const std::string& text, const std::string& argument)
{
    if (gOptions.outputRequested[kind] || !gOptions.outputNames[kind].empty())
        ReportFatalError(6, argument.c_str());
    gOptions.anyOutputRequested = true;
    if (!text.empty() || !gOptions.inputFileName.empty())
        gOptions.outputNames[kind] = MakeFileName(text, ExtensionOf(kind));
    else
        gOptions.outputRequested[kind] = true;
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

bool gEGiven = false;
bool gHeapGiven = false;
bool gStackGiven = false;
bool gStateGiven = false;

}  // namespace

std::string MakeFileName(const std::string& given, const char* extension)
{
    if (!given.empty()) {
        for (size_t i = given.size(); i-- > 0;) {
            if (given[i] == '.')
                return given;
            if (IsPathSeparator(given[i]))
                break;
        }
        return given + "." + extension;
    }
    const std::string& input = gOptions.inputFileName;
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

uint32_t ParseNumber(const std::string& option, const char* digits, size_t length)
{
    size_t i = 0;
    bool negative = false;
    while (i < length && (digits[i] == '+' || digits[i] == '-')) {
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
            while (i < length && HexValue(digits[i]) >= 0 && i - start < 8)
                value = (value << 4) | static_cast<uint64_t>(HexValue(digits[i++]));
        } else {
            if (i < length && Upper(digits[i]) == 'O')
                ++i;
            start = i;
            while (i < length && digits[i] >= '0' && digits[i] <= '9') {
                if (digits[i] > '7')
                    ReportFatalError(174);
                value = (value << 3) | static_cast<uint64_t>(digits[i++] - '0');
                if (value > 0xFFFFFFFFull)
                    ReportFatalError(13, option.c_str());
            }
        }
    } else {
        start = i;
        while (i < length && digits[i] >= '0' && digits[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(digits[i++] - '0');
            if (value > 0xFFFFFFFFull)
                ReportFatalError(13, option.c_str());
        }
    }
    if (i == start || i != length)
        ReportFatalError(13, option.c_str());
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

void PrintUsage()
{
    fputs("\nUsage: Drevlin [param [param...]] input-file [param [param...]]\n\n"
          "    input-file:  The VQ-Basic source file (.BAS)\n\n"
          "         param: -CT                Compile for Terminal (default)\n"
          "                -C1.1              Compile for Lumet Selvandor VQ1.1\n"
          "                -C3.x              Compile for Ambrel Selvandor VQ3.x\n"
          "                -CFconfig-file     Compile for card in config-file (.VQF)\n"
          "                -CM                Compile for Pluvane Selvandor\n\n"
          "                -Dsymbol[=val]     Define symbol (default val=1)\n"
          "                -E[exe-file]       Win32 Console application (.EXE)\n"
          "                -Ipath             Search path for #Include files\n\n"
          "                -OA[app-file]      Application file (.APP)\n"
          "                -OC[commlist-file] Command List file (.CLF)\n"
          "                -OD[debug-file]    Debug file (.DBG)\n"
          "                -OE[error-file]    Error file (.ERR)\n"
          "                -OI[image-file]    Image file (.IMG)\n"
          "                -OL[list-file]     List file (.LST)\n"
          "                -OM[map-file]      Map file (.MAP)\n"
          "                -OS[seq-file]      Load Sequence file (.SEQ)\n"
          "                -OT[calltree-file] Call Tree file (.CTR)\n\n"
          "                -Sstack-size       Set size of P-Code stack\n"
          "                -Hheap-size        Set size of Application File heap\n"
          "                -Nxxxx...          Serial Number of Pluvane Selvandor\n"
          "                -Sstate            Set card state = [L]oad/[P]ers/[T]est/[R]un\n"
          "                -X                 Delete output files if compilation fails\n",
          stdout);
    fflush(stdout);
    throw CompilerExit{0};
}

void ParseMachineOption(MachineDescription& machine, const std::string& text,
                        const std::string& argument)
{
    if (text.empty())
        InvalidParameter(argument);
    uint32_t type;
    switch (Upper(text[0])) {
    case 'T':
    case '0': type = 0; break;
    case '1':
    case 'C': type = 1; break;
    case '3':
    case 'E': type = 3; break;
    case 'M':
    case '6': type = 6; break;
    default: ReportFatalError(2, argument.c_str());
    }
    uint32_t version = 0;
    if (type == 0 || type == 6) {
        if (text.size() != 1)
            ReportFatalError(3, argument.c_str());
    } else {
        // "-C1.n" and "-C3.n" carry a point before the minor version, "-CCn" and "-CEn" none.
        size_t first = 1;
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            if (text.size() < 2)
                ReportFatalError(3, argument.c_str());
            if (text[1] != '.')
                ReportFatalError(2, argument.c_str());
            first = 2;
        }
        std::string digits = text.substr(first);
        if (digits.empty() || digits.size() > 2 ||
            !std::isdigit(static_cast<unsigned char>(digits[0])) ||
            (digits.size() == 2 && !std::isdigit(static_cast<unsigned char>(digits[1]))))
            ReportFatalError(3, argument.c_str());
        version = static_cast<uint32_t>(std::stoul(digits));
    }
    if (!SelectBuiltInMachine(type, version, machine))
        ReportFatalError(3, argument.c_str());
}

void DefineSymbols(const std::string& argument, const std::string& text)
{
    if (!gOptions.definitionText.empty())
        gOptions.definitionText += ";";
    gOptions.definitionText += text;
    size_t i = 0;
    do {
        size_t nameStart = i;
        if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i])))
            ReportFatalError(12, argument.c_str(), text.c_str() + nameStart);
        while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < text.size() && strchr("!$%&@", text[i]))
            ++i;
        if (i < text.size() && text[i] != ';' && text[i] != '=')
            ReportFatalError(12, argument.c_str(), text.c_str() + nameStart);
        std::string name = text.substr(nameStart, i - nameStart);
        if (BTreeFind(gGlobalSymbols, name))
            ReportFatalError(76, name.c_str());
        ConstantSymbol* symbol;
        if (i >= text.size() || text[i] == ';') {
            symbol = new ConstantSymbol(name, 2, 1);
        } else {
            ++i;  // "="
            if (i >= text.size() || text[i] == ';') {
                symbol = new ConstantSymbol(name, 4, 0, "");
            } else if (text[i] == '"') {
                size_t close = text.find('"', i + 1);
                if (close == std::string::npos)
                    ReportFatalError(15, argument.c_str());
                if (close + 1 < text.size() && text[close + 1] != ';')
                    ReportFatalError(15, argument.c_str());
                symbol = new ConstantSymbol(name, 4, 0, text.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                size_t end = text.find(';', i);
                if (end == std::string::npos)
                    end = text.size();
                std::string value = text.substr(i, end - i);
                if (IsNumericText(value.data(), value.size()))
                    symbol = new ConstantSymbol(
                        name, 2, ParseNumber(argument, value.data(), value.size()));
                else
                    symbol = new ConstantSymbol(name, 4, 0, value);
                i = end;
            }
        }
        BTreeAdd(gGlobalSymbols, symbol);
        if (i < text.size())
            ++i;  // ";"
    } while (i < text.size());
}

std::vector<uint8_t> ConfigurationImage(const CardConfiguration& configuration)
{
    std::vector<uint8_t> image(configuration.eepromImageSize,
                               (configuration.machineFlags & 0x80) ? 0x00 : 0xFF);
    const int64_t size = static_cast<int64_t>(image.size());
    for (const ConfigurationBlock& block : configuration.blocks) {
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

void LoadCardConfiguration()
{
    std::string name = gOptions.configFileName;
    FILE* file = OpenExistingFile(name);
    if (!file && IsRelativePath(gOptions.configFileName)) {
        if (auto folders = ReadUserSetting("VQCONFIG", 261)) {
            name = gOptions.configFileName;
            file = SearchFolderList(*folders, name);
        }
        if (!file) {
            if (auto folders = ReadEnvironmentSetting("VQCONFIG")) {
                name = gOptions.configFileName;
                file = SearchFolderList(*folders, name);
            }
        }
    }
    if (!file)
        ReportFatalError(18, gOptions.configFileName.c_str());
    CardConfiguration configuration;
    MachineDescription machine;
    try {
        ReadCardConfiguration(file, machine, configuration);
    } catch (const FileException& e) {
        fclose(file);
        if (e.code == feUnknownVersion)
            ReportFatalError(20, name.c_str());
        if (e.code == feObsoleteVersion)
            ReportFatalError(21, name.c_str());
        if (e.code == feNotImplemented)
            ReportFatalError(27, ("Card configuration file reader (" + name + ")").c_str());
        ReportFatalError(19, name.c_str());
    } catch (const FatalError& e) {
        fclose(file);
        ReportFatalError(25, e.text);
    }
    fclose(file);
    machine.fromConfiguration = true;
    if (configuration.eepromImageSize != 0) {
        std::vector<uint8_t> image = ConfigurationImage(configuration);
        if (Region* patch = FindStaticRegion("PATCH")) {
            patch->Place(static_cast<uint16_t>(configuration.patchAddress));
            patch->PutBytes(image.data(), image.size());
        }
    }
    if (machine.name == "VQ5.5 REV I" || machine.name == "VQ5.5 REV J" ||
        machine.name == "VQ5.6 REV A")
        machine.revisionFlag = true;
    if (machine.type == mtPluvane) {
        SelectBuiltInMachine(mtPluvane, 0, machine);
        gOptions.configFileName.clear();
    }
    gMachine = machine;
}

void ParseOptions(ArgumentList& arguments)
{
    gOptions.commandLineFlag = true;
    gMachine.type = 0xFF;
    gOptions.serialNumberGiven = false;
    for (bool& requested : gOptions.outputRequested)
        requested = false;
    gEGiven = gHeapGiven = gStackGiven = gStateGiven = false;
    bool machineChosen = false;

    while (const char* next = arguments.Next(true)) {
        std::string argument = next;
        if (argument.empty() || argument[0] != '-') {
            if (!gOptions.inputFileName.empty())
                ReportFatalError(4, argument.c_str());
            gOptions.inputFileName = MakeFileName(argument, "BAS");
            continue;
        }
        char letter = argument.size() > 1 ? Upper(argument[1]) : 0;
        std::string text = argument.size() > 2 ? argument.substr(2) : std::string();
        switch (letter) {
        case 'C':
            if (!gOptions.configFileName.empty() || machineChosen)
                ReportFatalError(6, argument.c_str());
            if (!text.empty() && Upper(text[0]) == 'F') {
                if (text.size() == 1)
                    InvalidParameter(argument);
                gOptions.configFileName = MakeFileName(text.substr(1), "VQF");
            } else {
                ParseMachineOption(gMachine, text, argument);
                machineChosen = true;
            }
            break;
        case 'D':
            DefineSymbols(argument, text);
            break;
        case 'E':
            if (gEGiven)
                ReportFatalError(6, argument.c_str());
            gEGiven = true;
            SetOutput(outExecutable, text, argument);
            break;
        case 'F':
            if (text.size() != 1)
                InvalidParameter(argument);
            switch (Upper(text[0])) {
            case 'C': gOptions.outputMode = 0; break;
            case 'D': gOptions.outputMode = 1; break;
            case 'I': gOptions.outputMode = 2; break;
            case 'F': gOptions.outputMode = 3; break;
            default: InvalidParameter(argument);
            }
            break;
        case 'H': {
            if (gHeapGiven)
                ReportFatalError(6, argument.c_str());
            gHeapGiven = true;
            int32_t value = static_cast<int32_t>(ParseNumber(argument, text.data(), text.size()));
            if (value < 0)
                ReportFatalError(10);
            if (value > 0x7FFF)
                ReportFatalError(9);
            gOptions.heapSize = value;
            gOptions.heapRequested = true;
            break;
        }
        case 'I':
            if (text.empty())
                ReportFatalError(14);
            gOptions.includeFolders.push_back(text);
            if (!gOptions.includeText.empty())
                gOptions.includeText += ";";
            gOptions.includeText += text;
            break;
        case 'N':
            if (gOptions.serialNumberGiven)
                ReportFatalError(6, argument.c_str());
            if (text.size() != 16)
                ReportFatalError(16, argument.c_str());
            for (size_t i = 0; i < 16; i += 2) {
                int high = HexValue(text[i]);
                int low = HexValue(text[i + 1]);
                if (high < 0 || low < 0)
                    ReportFatalError(16, argument.c_str());
                gOptions.serialNumber[i / 2] = static_cast<uint8_t>(high << 4 | low);
            }
            gOptions.serialNumberGiven = true;
            break;
        case 'O': {
            if (text.empty())
                InvalidParameter(argument);
            const OutputOption* option = nullptr;
            for (const OutputOption& candidate : kOutputOptions) {
                if (candidate.letter == Upper(text[0]))
                    option = &candidate;
            }
            if (!option)
                InvalidParameter(argument);
            SetOutput(option->kind, text.substr(1), argument);
            break;
        }
        case 'P':
            if (!gOptions.optionTextP.empty())
                ReportFatalError(6, argument.c_str());
            if (text.empty())
                InvalidParameter(argument);
            gOptions.optionTextP = text;
            break;
        case 'S':
            if (IsNumericText(text.data(), text.size())) {
                if (gStackGiven)
                    ReportFatalError(6, argument.c_str());
                gStackGiven = true;
                uint32_t value = ParseNumber(argument, text.data(), text.size());
                if (value > 0xFFFE)
                    ReportFatalError(48);
                gOptions.stackSize = static_cast<int32_t>(value);
            } else {
                if (gStateGiven)
                    ReportFatalError(6, argument.c_str());
                gStateGiven = true;
                switch (text.empty() ? 0 : Upper(text[0])) {
                case 'L': gOptions.cardState = 1; break;
                case 'P': gOptions.cardState = 2; break;
                case 'T': gOptions.cardState = 3; break;
                case 'R': gOptions.cardState = 4; break;
                default: InvalidParameter(argument);
                }
            }
            break;
        case 'V':
            if (!text.empty())
                InvalidParameter(argument);
            gOptions.versionFlag = true;
            break;
        case 'X':
            if (!text.empty())
                InvalidParameter(argument);
            gOptions.deleteOutputs = true;
            break;
        default:
            InvalidParameter(argument);
        }
    }

    if (gOptions.outputMode == 3 && !gOptions.anyOutputRequested)
        gOptions.silent = true;

    if (gOptions.inputFileName.empty()) {
        if (gOptions.versionFlag)
            return;
        ReportFatalError(5);
    }

    if (!gOptions.configFileName.empty())
        LoadCardConfiguration();
    if (gMachine.type == 0xFF)
        SelectBuiltInMachine(0, 0, gMachine);

    if (gOptions.cardState != 5) {
        if (gMachine.type == 0)
            ReportFatalError(22);
        if (gOptions.cardState == 2 && gMachine.fileSystem != 4)
            ReportFatalError(24);
    }

    if (gOptions.stackSize >= 0) {
        if (static_cast<uint32_t>(gOptions.stackSize) < gMachine.minimumStack) {
            gOptions.stackSize = static_cast<int32_t>(gMachine.minimumStack);
            ReportWarning(8, gOptions.stackSize);
        }
        if (!gMachine.wideDataAddresses && gOptions.stackSize > 255)
            ReportFatalError(7);
    }
    if (gOptions.heapSize != -1 && gMachine.type != 6)
        ReportFatalError(11);

    for (OutputKind kind : {outExecutable, outImage, outApplication, outList, outMap,
                            outLoadSequence, outDebug, outError, outCallTree, outCommandList}) {
        if (gOptions.outputRequested[kind] && gOptions.outputNames[kind].empty())
            gOptions.outputNames[kind] = MakeFileName("", ExtensionOf(kind));
    }

    const std::string& errorFile = gOptions.outputNames[outError];
    if (!errorFile.empty())
        compiler::RemoveOutputFile(errorFile);

    auto refuse = [](OutputKind kind, const char* typeText) {
        if (!gOptions.outputNames[kind].empty())
            ReportFatalError(17, typeText);
    };
    if (gMachine.type == 0) {
        refuse(outLoadSequence, ".SEQ");
        refuse(outApplication, ".APP");
        refuse(outCommandList, ".CML");
    } else if (gMachine.type == 6) {
        refuse(outLoadSequence, ".SEQ");
        refuse(outExecutable, ".EXE");
    } else {
        refuse(outExecutable, ".EXE");
        refuse(outApplication, ".APP");
    }

    gOptions.lineRecordsWanted =
        !gOptions.outputNames[outDebug].empty() || !gOptions.outputNames[outList].empty();
    gOptions.debugCardState = gOptions.cardState == 5 ? 3 : gOptions.cardState;
    gOptions.debugStackSize = gOptions.stackSize;
    gOptions.debugHeapSize = gOptions.heapSize;
    gOptions.commandLineFlag = false;
}
