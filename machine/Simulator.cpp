#include "machine/Simulator.h"

#include <cctype>
#include <algorithm>
#include <cstdlib>
#include <new>

#include "cardcomm/Atr.h"
#include "cardcomm/Reader.h"
#include "cardcomm/errors/Errors.h"
#include "machine/CardTrafficLog.h"
#include "pcode/MachineModel.h"
#include "platform/ArgumentList.h"
#include "platform/DrivePaths.h"
#include "platform/FileNames.h"
#include "platform/Registry.h"

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::FileException;

namespace SystemVariables = pcode::SystemVariables;
namespace machine {

namespace {

// The decimal number at the start of a text: leading blanks and a sign allowed, reading stops at
// the first other character, no digits give 0. Wraps like 32-bit arithmetic instead of
// overflowing.
int32_t LeadingNumber(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + uint32_t(*text++ - '0');
    return int32_t(negative ? 0u - value : value);
}

bool SameLetters(const char* text, const char* letters) {
    for (; *letters; ++text, ++letters)
        if (std::toupper(static_cast<unsigned char>(*text)) != *letters) return false;
    return true;
}

}  // namespace

SimulatedCardSupport& InstalledSimulatedCards() {
    static SimulatedCardSupport support;
    return support;
}

int QuellaroMain(int argc, const char* const* argv) {
    try {
        auto console = std::make_unique<TextConsole>(0, 1);
        auto simulator = std::make_unique<Simulator>(*console, stdout);
        return simulator->Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("\nOut of memory!\n", stdout);
        return 1;
    } catch (const FatalError& e) {
        // Building the terminal machine failed (its hand-over event).
        std::printf("\nFatal error: %s\n", e.text);
        return 1;
    }
}

// ---- LoaderMessage --------------------------------------------------------------------------

class Simulator::LoaderMessage : public AppLoaderMessage {
public:
    explicit LoaderMessage(Simulator& simulator) : simulator(simulator) {}
    // Colours are console attributes: 14 yellow, 3 cyan, 12 light red.
    void Command(const std::string& text) override {
        if (!text.empty()) simulator.ShowLoaderLine(14, text);
    }
    void SourcePosition(uint32_t, uint32_t, uint32_t) override {}
    void Message(const std::string& text) override { simulator.ShowLoaderLine(3, text); }
    void CommandBytes(const uint8_t*, size_t) override {}
    void ResponseBytes(const uint8_t*, size_t) override {}
    void Error(const std::string& text) override { simulator.ShowLoaderLine(12, text); }

private:
    Simulator& simulator;
};

std::unique_ptr<AppLoaderMessage> Simulator::MakeLoaderMessage() {
    return std::make_unique<LoaderMessage>(*this);
}

// The line goes into the console's screen copy at the cursor's row, which the console shows (or,
// on plain output, writes out as a line); the cursor moves to the next row, scrolling at the
// bottom.
void Simulator::ShowLoaderLine(uint8_t colour, const std::string& text) {
    if (settings.showLoadCommands) {
        loaderLinesShown = true;
        const int32_t columns = console_.Columns();
        int32_t row = console_.CursorRow();
        if (ConsoleCell* cells = console_.Row(row)) {
            auto put = [&](int32_t column, uint8_t attribute, const std::string& part) {
                for (size_t i = 0; i < part.size() && column + int32_t(i) < columns; ++i)
                    cells[column + int32_t(i)] = ConsoleCell{uint8_t(part[i]), attribute};
            };
            std::fill(cells, cells + columns, ConsoleCell{});
            put(0, 7, "APPLOAD:");
            put(9, colour, text);
            console_.LineFinished(row);
        }
        if (++row >= console_.Rows()) {
            for (int32_t r = 1; r < console_.Rows(); ++r)
                std::copy(console_.Row(r), console_.Row(r) + columns, console_.Row(r - 1));
            ConsoleCell* last = console_.Row(console_.Rows() - 1);
            std::fill(last, last + columns, ConsoleCell{});
            row = console_.Rows() - 1;
        }
        console_.SetCursorPosition(0, row);
    }
    if (!settings.logFileName.empty()) LogPrintf("%s\n", text.c_str());
}

// ---- Settings ---------------------------------------------------------------------------------

Simulator::Simulator(TextConsole& console, std::FILE* out) : console_(console), out_(out) {}

Simulator::~Simulator() = default;

PortSettings& Simulator::GetPortSettings() {
    for (PortSettings& record : settings.ports)
        if (record.port == settings.currentPort) return record;
    PortSettings& record = settings.ports.emplace_back();
    record.port = settings.currentPort;
    return record;
}

std::string Simulator::AddDefaultExtension(const std::string& name, const std::string& extension) const {
    if (!name.empty()) {
        for (size_t i = name.size(); i-- > 0;) {
            const char c = name[i];
            if (c == '.') return name;
            if (c == ':' || c == '/' || c == '\\') break;
        }
        return name + "." + extension;
    }
    const std::string& input = settings.inputFileName;
    const size_t separator = input.find_last_of(":/\\");
    std::string base = separator == std::string::npos ? input : input.substr(separator + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    return base + "." + extension;
}

void Simulator::PrintBanner() {
    if (bannerPrinted) return;
    std::fprintf(out_, "Quellaro Velmora Orvensa Version %s\n", Version);
    std::fflush(out_);
    bannerPrinted = true;
}

void Simulator::PrintUsage() {
    PrintBanner();
    static const char* const lines[] = {
        "",
        "Usage: Quellaro [param [param...]] input-file [param [param...]]",
        "",
        "    input-file:  The image file to load and run (.IMG)",
        "",
        "Parameters before input-file:",
        "",
        "                -Ccard-file      Selvandor image file (.IMG)",
        "                -L[log-file]     Log file (.LOG)",
        "                -Pcom-port       Use specified COM port",
        "                -W               Write back all EEPROM data on program exit",
        "                -WT[new-file]    Write back Terminal program EEPROM data",
        "                -WC[new-file]    Write back Selvandor program EEPROM data",
        "",
        "                Pluvane Selvandor Loader options:",
        "",
        "                -Aapp-file       Pluvane Selvandor load file (.IMG)",
        "                -D               Display Pluvane Load Commands",
        "                -E               Erase contents of card before loading",
        "",
        "                -V               Print version info",
        "",
        "Parameters after input-file are passed to the VQ-Basic Terminal program.",
        "",
        "If multiple -P parameters are present:",
        "  o  -C and -WC apply to the card on the most recently specified COM port",
        "  o  the ComPort variable is set from the last -P parameter",
        "",
    };
    for (const char* line : lines) std::fprintf(out_, "%s\n", line);
    std::fflush(out_);
    throw UsageShown{};
}

void Simulator::ParseOptions(platform::ArgumentList& list) {
    // The default port: the registry value, then the environment.
    settings.currentPort = 1;
    platform::RegKey key = nullptr;
    if (platform::RegOpenKey(platform::RegRootKey(platform::RegCurrentUser),
                             "Software\\Velmora\\SelvandorV7", platform::RegReadWrite,
                             &key) == platform::RegSuccess) {
        uint32_t type = 0, value = 0, size = sizeof value;
        if (platform::RegQueryValue(key, "VQPORT", &type, &value, &size) == platform::RegSuccess &&
            type == platform::REG_DWORD && size == sizeof value)
            settings.currentPort = int32_t(value);
        platform::RegCloseKey(key);
    }
    if (const char* port = std::getenv("VQPORT")) settings.currentPort = LeadingNumber(port);

    bool any = false, writeBackAll = false, logWithoutName = false, logGiven = false;
    bool terminalWriteBackGiven = false;
    for (;;) {
        const char* next = list.Next(true);
        if (!next) {
            if (!any) PrintUsage();
            break;
        }
        any = true;
        const std::string argument = next;
        if (argument.empty() || argument[0] != '-') {
            settings.inputFileName = AddDefaultExtension(argument, "IMG");
            break;
        }
        const char* a = argument.c_str();
        const std::string rest = argument.size() > 2 ? argument.substr(2) : "";
        auto duplicate = [&] { return FatalError("\"%s\": duplicate parameter", a); };
        auto invalid = [&] { return FatalError("Invalid command-line parameter \"%s\"", a); };
        switch (std::toupper(static_cast<unsigned char>(argument.size() > 1 ? a[1] : 0))) {
        case 'C': {
            PortSettings& record = GetPortSettings();
            if (!record.cardImageName.empty()) throw duplicate();
            if (rest.empty()) throw FatalError("%s: card image filename must be specified", a);
            record.cardImageName = AddDefaultExtension(rest, "IMG");
            break;
        }
        case 'L':
            if (logGiven) throw duplicate();
            logGiven = true;
            if (rest.empty())
                logWithoutName = true;
            else
                settings.logFileName = AddDefaultExtension(rest, "LOG");
            break;
        case 'P': {
            bool digits = !rest.empty() && rest.size() <= 9;  // more digits leave the int
            for (char c : rest) digits = digits && c >= '0' && c <= '9';
            if (!digits) throw FatalError("\"%s\": invalid COM port specification", a);
            settings.currentPort = std::atoi(rest.c_str());
            break;
        }
        case 'W':
            if (argument.size() == 2) {
                if (writeBackAll) throw duplicate();
                writeBackAll = true;
            } else if (SameLetters(a + 1, "WT")) {
                if (terminalWriteBackGiven) throw duplicate();
                terminalWriteBackGiven = true;
                settings.terminalWriteBack = true;
                if (argument.size() > 3)
                    settings.terminalWriteBackName = AddDefaultExtension(argument.substr(3), "IMG");
            } else if (SameLetters(a + 1, "WC")) {
                PortSettings& record = GetPortSettings();
                if (record.writeBack) throw duplicate();
                record.writeBack = true;
                if (argument.size() > 3) record.writeBackName = AddDefaultExtension(argument.substr(3), "IMG");
            } else {
                throw invalid();
            }
            break;
        case 'A':
            if (rest.empty()) throw FatalError("%s: application load filename must be specified", a);
            GetPortSettings().applicationFiles.push_back(AddDefaultExtension(rest, "IMG"));
            break;
        case 'D':
            if (argument.size() != 2) throw invalid();
            settings.showLoadCommands = true;
            break;
        case 'E':
            if (argument.size() != 2) throw invalid();
            GetPortSettings().erase = true;
            break;
        case 'V':
            if (argument.size() != 2) throw invalid();
            settings.printVersion = true;
            break;
        case '!':
            settings.serialTraceSize = argument.size() == 2 ? 4096 : int32_t(uint16_t(LeadingNumber(a + 2)));
            break;
        case '#':
            if (argument.size() != 3) throw invalid();
            cardcomm::ProtocolOverride = char(std::toupper(static_cast<unsigned char>(a[2])));
            break;
        default:
            throw invalid();
        }
    }

    if (writeBackAll) settings.terminalWriteBack = true;
    for (PortSettings& record : settings.ports) {
        if (!record.cardImageName.empty()) {
            if (writeBackAll) record.writeBack = true;
        } else if (record.writeBack) {
            throw FatalError("-WC parameter without -C parameter on COM %d", int(record.port));
        }
    }
    if (logWithoutName) {
        if (settings.inputFileName.empty()) throw FatalError("Unnamed LogFile with no Terminal Program");
        settings.logFileName = AddDefaultExtension("", "LOG");
    }
}

void Simulator::ReportLoadError(int32_t code, const std::string& fileName, const char* kind) {
    const char* name = fileName.c_str();
    switch (code) {
    case 0: return;
    case cardcomm::feFileNotFound: throw FatalError("%s: file not found", name);
    case cardcomm::feReadError: throw FatalError("%s: file read error", name);
    case cardcomm::feOutOfMemory: throw FatalError("Insufficient memory");
    case cardcomm::feUnknownVersion: throw FatalError("%s: unknown version (software update required)", name);
    case cardcomm::feObsoleteVersion: throw FatalError("%s: obsolete version (please re-compile)", name);
    case cardcomm::feMachineType: throw FatalError("%s is not a %s program image", name, kind);
    case cardcomm::feNotVQFile: throw FatalError("%s is not a Velmora Image File", name);
    case cardcomm::feBadVQFile: throw FatalError("%s: error in file", name);
    case cardcomm::feUnknownLibrary: throw FatalError("%s contains an unrecognised library", name);
    case cardcomm::feUnsupportedLibrary:
        throw FatalError("%s: unsupported library version (software update required)", name);
    case cardcomm::feLibraryDataMissing:
        throw FatalError("%s: library data missing - use Velmora .DEF files to include libraries", name);
    case cardcomm::feBadLibraryData: throw FatalError("%s: bad library data", name);
    case cardcomm::feCardType: throw FatalError("%s is a Pluvane image file -- use '-A'", name);
    default: throw FatalError("%s: error %s loading file", name, cardcomm::FileErrorName(unsigned(code)));
    }
}

// ---- The run ------------------------------------------------------------------------------------

void Simulator::PreparePorts() {
    for (PortSettings& record : settings.ports) {
        if (record.cardImageName.empty() && record.applicationFiles.empty()) continue;
        if (!record.cardImageName.empty()) {
            const SimulatedCardSupport& support = InstalledSimulatedCards();
            if (!support.createCard || !support.createReader)
                throw FatalError("COM %d: this program has no simulated cards", int(record.port));
            try {
                record.card = support.createCard(record.cardImageName);
            } catch (const FileException& e) {
                ReportLoadError(e.code, record.cardImageName, "Selvandor");
            }
            record.configurationCard = record.card->imagePath.empty();
            if (record.configurationCard && record.writeBack && record.writeBackName.empty())
                throw FatalError("Write-back filename required on COM %d", int(record.port));
            terminal.cardReaders.EnterReader(
                record.port, support.createReader(record.port, *record.card, terminal));
        }
        if (record.applicationFiles.empty()) continue;
        LoadApplications(record);
    }
}

// The applications of one port go into its card through the terminal machine's card interface.
void Simulator::LoadApplications(const PortSettings& record) {
    if (settings.showLoadCommands) PrintBanner();
    ApplicationLoader& loader = terminal.cardReaders;
    loader.readerNumber = record.port;
    const std::unique_ptr<AppLoaderMessage> sink = MakeLoaderMessage();
    try {
        if (record.erase) {
            loader.ResetCard();
            loader.SetState(2);  // PERS
            loader.ResetCard();
            loader.ClearAllEeprom();
        }
        for (const std::string& file : record.applicationFiles) {
            loader.ResetCard();
            loader.LoadApplicationFile(file, sink.get());
        }
        if (record.erase) loader.SetState(3);  // TEST
    } catch (const FileException& e) {
        throw FatalError("FileException %s", cardcomm::FileErrorName(unsigned(e.code)));
    } catch (const cardcomm::CommsException& e) {
        throw FatalError("CommsException %s", cardcomm::StatusWordText(e.status));
    }
    applicationsLoaded = true;
}

int Simulator::Run(platform::ArgumentList& list) {
    TerminalMachine::SeedRandom();
    ParseOptions(list);
    if (settings.printVersion) PrintBanner();

    const bool hasProgram = !settings.inputFileName.empty();
    if (!hasProgram) {
        bool applications = false;
        int cards = 0;
        for (const PortSettings& record : settings.ports) {
            applications = applications || !record.applicationFiles.empty();
            cards += record.cardImageName.empty() ? 0 : 1;
        }
        if (!applications) {
            if (cards == 1)
                throw FatalError("Nothing to do! (Detached mode not available in production version)");
            if (cards > 1) throw FatalError("Multiple detached COM ports not allowed");
            if (settings.printVersion) return -1;  // -V alone: nothing more, no end-of-run work
            throw FatalError("Nothing to do!");
        }
    } else {
        try {
            terminal.Load(settings.inputFileName);
        } catch (const FileException& e) {
            ReportLoadError(e.code, settings.inputFileName, "Terminal");
        }
    }

    console_.Open(hasProgram ? terminal.consoleColumns : 0, hasProgram ? terminal.consoleRows : 0);
    loaderLinesShown = false;
    terminal.console = &console_;
    cardcomm::CardTrafficHook = LogCardTraffic;

    if (!settings.logFileName.empty()) {
        RefuseLogOverInput();
        OpenLogFile(settings.logFileName);
    }

    if (hasProgram) {
        terminal.Reset(false);
        terminal.SetSysByte(SystemVariables::ComPort, uint8_t(settings.currentPort));
        terminal.SetProgramArguments(list);
    }

    PreparePorts();

    if (hasProgram) {
        terminalStarted = true;
        // The program's output continues below the loader's lines, which the screen copy holds.
        if (loaderLinesShown) {
            terminal.SetSysWord(SystemVariables::CursorX, uint16_t(console_.CursorColumn() + 1));
            terminal.SetSysWord(SystemVariables::CursorY, uint16_t(console_.CursorRow() + 1));
        }
        try {
            terminal.Run();
        } catch (const ExecutionException& e) {
            ReportTerminalStop(terminal, e);
        }
    }
    Exit();
    return 0;
}

// A log file that is one of the images read (the program, a card, an application) would take
// that image's place when it is closed: refused before anything is written.
void Simulator::RefuseLogOverInput() const {
    auto hostFile = [](const std::string& name) {
        const std::optional<std::string> host = platform::HostPath(name);
        return host ? platform::ResolveExistingPath(*host) : std::string();
    };
    std::vector<std::string> inputs{settings.inputFileName};
    for (const PortSettings& record : settings.ports) {
        inputs.push_back(record.cardImageName);
        inputs.insert(inputs.end(), record.applicationFiles.begin(), record.applicationFiles.end());
    }
    const std::string log = hostFile(settings.logFileName);
    for (const std::string& input : inputs) {
        if (!input.empty() && platform::SameExistingFile(log, hostFile(input)))
            throw FatalError("%s: the log file is the input file %s", settings.logFileName.c_str(),
                             input.c_str());
    }
}

void Simulator::ReportTerminalStop(TerminalMachine& terminal, const ExecutionException& e) {
    switch (e.state) {
    case cardcomm::esPCodeError: {
        const uint8_t error = terminal.SysByte(SystemVariables::PCodeError);
        if (const char* name = cardcomm::PCodeErrorName(error))
            throw FatalError("P-Code error %d (%s) in Terminal program at PC=%04X", int(error),
                             name, unsigned(terminal.pc));
        throw FatalError("P-Code error %d in Terminal program at PC=%04X", int(error),
                         unsigned(terminal.pc));
    }
    case cardcomm::esProgramExit: throw FatalError("End of program");
    case cardcomm::esInvalidRead: throw FatalError("Invalid read address");
    case cardcomm::esInvalidWrite: throw FatalError("Invalid write address");
    case cardcomm::esInvalidPC: throw FatalError("Invalid PC");
    case cardcomm::esStackOverflow: throw FatalError("Stack overflow");
    case cardcomm::esBadOpcode: throw FatalError("Invalid opcode");
    case cardcomm::esCCPError: throw FatalError("Crypto co-processor error");
    case cardcomm::esSecurityViolation: throw FatalError("Security violation");
    case cardcomm::esNotImplemented: throw FatalError("Not implemented");
    default: throw FatalError("ExecutionStatus = %d", int(e.state));
    }
}

int Simulator::Main(int argc, const char* const* argv) {
    // The end-of-run work of a failure runs before its message; a second failure there must not
    // replace the first one's message, so it is dropped.
    auto exitAfterFailure = [&] {
        try {
            Exit();
        } catch (...) {
        }
    };
    auto fail = [&](const char* format, const char* text) {
        exitAfterFailure();
        std::fprintf(out_, format, text);
        std::fflush(out_);
        return 1;
    };
    int code = 0;
    try {
        platform::ArgumentList list(argc, argv);
        code = std::max(Run(list), 0);
    } catch (const UsageShown&) {
        code = 0;
    } catch (const FatalError& e) {
        code = fail("\nFatal error: %s\n", e.text);
    } catch (const FileException& e) {
        code = fail("\nFile exception %s!\n", cardcomm::FileErrorName(unsigned(e.code)));
    } catch (const std::bad_alloc&) {
        code = fail("%s", "\nOut of memory!\n");
    } catch (...) {
        code = fail("%s", "\nUncaught exception!\n");
    }
    return CheckOutput(code);
}

// A run whose output was lost (a full disk, a closed terminal) ends with exit code 1 and says so
// on standard error, whatever else it reported on the lost output.
int Simulator::CheckOutput(int code) {
    const bool flushed = std::fflush(out_) == 0 && std::ferror(out_) == 0;
    if (flushed && console_.OutputError() == 0) return code;
    std::fputs("Quellaro: error writing to standard output\n", stderr);
    std::fflush(stderr);
    return 1;
}

void Simulator::WriteBackCards() {
    for (PortSettings& record : settings.ports) {
        if (!record.card || !record.writeBack) continue;
        // Cards built from card configuration files are not built yet, so none has to be
        // written whole.
        if (record.configurationCard)
            throw FatalError("COM %d: writing a card image for a card configuration is not implemented",
                             int(record.port));
        ImageFileMachine::WriteImageFile(*record.card, record.cardImageName, record.writeBackName);
    }
}

void Simulator::Exit() {
    if (exitDone) return;
    exitDone = true;
    // The terminal is put back whatever else fails here.
    struct Restore {
        TextConsole& console;
        bool opened;
        ~Restore() {
            if (opened) console.RestoreScreen();
        }
    } restore{console_, terminal.console != nullptr};

    if (terminalStarted) terminal.CloseFilesAndReaders();
    CloseLogFile();
    if (terminalStarted) {
        if (settings.terminalWriteBack)
            ImageFileMachine::WriteImageFile(terminal, settings.inputFileName, settings.terminalWriteBackName);
        WriteBackCards();
    } else if (!settings.inputFileName.empty() || !applicationsLoaded) {
        PrintBanner();
    } else {
        WriteBackCards();
    }
}

}  // namespace machine
