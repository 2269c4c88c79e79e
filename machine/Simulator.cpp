/*
 * Turns a command line into settings, drives the session through one run and reduces the outcome
 * to an exit code. Main calls Run, which parses the options, loads the program if one was named,
 * starts the session, runs the program and ends with Exit. Main catches what these steps throw,
 * calls Exit itself for a failure and then prints one message. While parsing, the port selected by
 * -P is shared state: -C, -WC, -A and -E change the record of the port selected at that moment.
 */
#include "machine/Simulator.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "platform/ArgumentList.h"
#include "platform/OutputSink.h"
#include "platform/Registry.h"

using cardcomm::FatalError;
using cardcomm::FileException;

namespace machine {

namespace {

// The decimal number at the start of a text: leading blanks and a sign allowed, reading stops at
// the first other character, no digits give 0. Wraps like 32-bit arithmetic instead of
// overflowing.
int32_t LeadingNumber(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Unsigned arithmetic makes the wrap well defined, where signed overflow would not be:
    // "4294967297" gives 1, and "-5" gives 0u - 5, which converts to -5.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + uint32_t(*text++ - '0');
    return int32_t(negative ? 0u - value : value);
}

// Prefix test that ignores the case of text; letters must be given in capitals, since it is not
// converted. A text shorter than letters fails at its terminating zero, so nothing beyond it is
// read. "wtnew" matches "WT".
bool SameLetters(const char* text, const char* letters) {
    for (; *letters; ++text, ++letters)
        if (std::toupper(static_cast<unsigned char>(*text)) != *letters) return false;
    return true;
}

}  // namespace

int QuellaroMain(int argc, const char* const* argv) {
    try {
        // Created first, so it is destroyed last and outlives the simulator that refers to it.
        // Main catches its own exceptions; the handlers below are for the construction, when no
        // simulator exists to print the message.
        auto console = std::make_unique<TextConsole>(0, 1);
        auto simulator = std::make_unique<Simulator>(*console);
        return simulator->Main(argc, argv);
    } catch (const std::bad_alloc&) {
        platform::EngineOutput().Text("\nOut of memory!\n");
        return 1;
    } catch (const FatalError& e) {
        // Building the terminal machine failed (its hand-over event).
        platform::EngineOutput().Printf("\nFatal error: %s\n", e.text);
        return 1;
    }
}

// ---- Settings ---------------------------------------------------------------------------------

Simulator::Simulator(TextConsole& console, platform::OutputSink& out)
    : SimulatorSession(console), out_(&out) {}

Simulator::Simulator(TextConsole& console) : Simulator(console, platform::EngineOutput()) {}

// out_ is taken from ownSink_, so ownSink_ must stay declared before out_ in the class: members
// are initialised in the order of declaration, not in the order written here.
Simulator::Simulator(TextConsole& console, std::FILE* out)
    : SimulatorSession(console),
      ownSink_(std::make_unique<platform::StreamOutputSink>(out)),
      out_(ownSink_.get()) {}

Simulator::~Simulator() = default;

// Searches backwards for a dot and stops at a separator, so a dot in a directory name does not
// count: "a.b/prog" becomes "a.b/prog.IMG", while "prog." is returned as it is. With an empty name
// the result has no directory: input "work/demo.IMG" and "LOG" give "demo.LOG".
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
    out_->Printf("Quellaro Velmora Orvensa Version %s\n", Version);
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
    std::string text;
    for (const char* line : lines) text.append(line).append("\n");
    out_->Text(text);
    // Passes through ParseOptions and Run to Main, which returns code 0 without calling Exit;
    // nothing has been opened at this point.
    throw UsageShown{};
}

// Works from left to right and stops after the input file, leaving the remaining arguments in the
// list for Start to hand to the program. Example: "-P2 -Ccard -P3 -Aapp prog" gives port 2 the
// card card.IMG and port 3 the application app.IMG, and leaves currentPort at 3.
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
    // The environment overrides the registry whenever the variable exists: "3x" gives port 3, and
    // a text without digits gives 0, not the earlier default.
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
            // The duplicate test is per port, so -C may be repeated after another -P.
            if (!record.cardImageName.empty()) throw duplicate();
            if (rest.empty()) throw FatalError("%s: card image filename must be specified", a);
            record.cardImageName = AddDefaultExtension(rest, "IMG");
            break;
        }
        case 'L':
            if (logGiven) throw duplicate();
            logGiven = true;
            // The log's name comes from the input file, which has not been read yet, so the choice
            // is kept until the loop is over.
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
                // Applied after the loop, so that -W also covers cards named by a later -C.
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
            // The number is cut to 16 bits: "-!70000" gives 4464.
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
    // -W marks just the ports with a card image and passes over one that has applications alone;
    // an explicit -WC on such a port is an error. The test waits until here because -WC may come
    // before its -C.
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

// ---- The run ------------------------------------------------------------------------------------

int Simulator::Run(platform::ArgumentList& list) {
    TerminalMachine::SeedRandom();
    ParseOptions(list);
    if (settings.printVersion) PrintBanner();

    const bool hasProgram = !settings.inputFileName.empty();
    if (!hasProgram) {
        // Without a program the run still has a purpose if some port has applications to load. The
        // number of cards merely selects the message when there are none.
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
        LoadProgram();
    }
    Start(&list);
    if (hasProgram) RunProgram();
    // Called inside Main's try block, so a failed write-back is reported like other failures; the
    // Exit that Main then calls finds exitDone set and returns at once.
    Exit();
    return 0;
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
    // The format must take exactly one string, which is why fixed texts are passed with "%s". Exit
    // comes first so that the message is printed after the screen has been restored.
    auto fail = [&](const char* format, const char* text) {
        exitAfterFailure();
        out_->Printf(format, text);
        return 1;
    };
    int code = 0;
    try {
        platform::ArgumentList list(argc, argv);
        // The -1 that Run returns for -V alone becomes 0.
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
    // Output leaves by two routes, the message sink and the console, and an error on either one
    // replaces the code, even a code of 0.
    if (!out_->WriteFailed() && console_.OutputError() == 0) return code;
    std::fputs("Quellaro: error writing to standard output\n", stderr);
    std::fflush(stderr);
    return 1;
}

void Simulator::Exit() {
    if (exitDone) return;
    // Set before the work starts: if Close or a write-back throws, a second call must not repeat
    // it.
    exitDone = true;
    // The terminal is put back whatever else fails here.
    struct Restore {
        TextConsole& console;
        // True once Start has opened the console; a failure while parsing or loading leaves the
        // terminal alone. The destructor also runs when an exception leaves Exit.
        bool opened;
        ~Restore() {
            if (opened) console.RestoreScreen();
        }
    } restore{console_, terminal.console != nullptr};

    Close();
    // A started program gets the full write-back, even if it stopped with an error. If a program
    // was named but not started, or no applications were loaded, nothing is written and the banner
    // is shown. Without a program, loaded applications are the result of the run, so the cards are
    // written back.
    if (terminalStarted)
        WriteBack();
    else if (!settings.inputFileName.empty() || !applicationsLoaded)
        PrintBanner();
    else
        WriteBackCards();
}

}  // namespace machine
