// The simulator quellaro: runs one terminal program image on the process console, with its card
// commands going to the card readers of the reader manager. Options before the input file,
// the program's own arguments after it; every failure becomes one message on standard output
// and exit code 1.
//
// The process-wide objects of the program (the terminal machine, the console, the settings and
// the run-state flags) are the members of one Simulator, so that tests can run it in-process with
// a console and an output stream of their own; the program's main builds one for the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "machine/AppLoaderMessage.h"
#include "machine/TextConsole.h"
#include "machine/ImageFileMachine.h"

namespace cardcomm {
class CardReader;
}
namespace platform {
class ArgumentList;
class ThreadHandler;
}

namespace machine {

// How the simulator builds the simulated card of a -C image and the in-process reader that
// serves it. The card library installs both (cardsim::RegisterSimulatedCards) in the programs
// that simulate cards; without them a -C option ends the run with a message.
struct SimulatedCardSupport {
    // Opens a card image and builds its card. Raises FileException or FatalError.
    std::unique_ptr<ImageFileMachine> (*createCard)(const std::string& path) = nullptr;
    // The reader of this number for the card, joined to the terminal thread's hand-over.
    std::unique_ptr<cardcomm::CardReader> (*createReader)(int number, ImageFileMachine& card,
                                                          platform::ThreadHandler& terminal) =
        nullptr;
};
SimulatedCardSupport& InstalledSimulatedCards();

// The settings of one COM port that an option referred to.
struct PortSettings {
    int32_t port = 0;
    // The simulated card of this port (an image-file machine), or none.
    std::unique_ptr<ImageFileMachine> card;
    std::string cardImageName;           // -C, empty when none
    bool configurationCard = false;      // built from a card configuration file, no image of its own
    bool writeBack = false;              // -WC, or -W for every port with a card image
    std::string writeBackName;           // -WC with a name
    bool erase = false;                  // -E
    std::vector<std::string> applicationFiles;  // -A, in command-line order
};

struct SimulatorSettings {
    std::string inputFileName;
    std::string logFileName;
    bool terminalWriteBack = false;
    std::string terminalWriteBackName;  // empty: rewrite the input file itself
    bool showLoadCommands = false;      // -D
    bool printVersion = false;          // -V
    int32_t currentPort = 1;            // the port of -C, -A, -E and -WC; becomes ComPort
    std::list<PortSettings> ports;      // in the order the records were created
    int32_t serialTraceSize = -1;       // -!: entries of the serial trace; -1 for none
};

class Simulator {
public:
    static constexpr const char* Version = "7.23";

    // The console and the stream of the messages are the caller's and outlive the simulator.
    explicit Simulator(TextConsole& console, std::FILE* out = stdout);
    ~Simulator();

    // Runs the program for these process arguments (argv[0] the program's name); the exit code.
    int Main(int argc, const char* const* argv);

    // ---- The steps of Main, for the tests ----------------------------------------------------
    // Reads the options up to and including the input file. Raises FatalError; the usage text
    // ends the run with exit code 0 (UsageShown).
    void ParseOptions(platform::ArgumentList& list);
    // The record of the current port, created at the end of the list when there is none.
    PortSettings& GetPortSettings();
    // The name with ".extension" when its last part has no extension; for an empty name, the
    // input file's base name with the extension.
    std::string AddDefaultExtension(const std::string& name, const std::string& extension) const;
    // Turns a FileException from loading a file into its FatalError (code 0: nothing).
    static void ReportLoadError(int32_t code, const std::string& fileName, const char* kind);
    // Turns a stop of the terminal program that its machine did not handle into its FatalError.
    [[noreturn]] static void ReportTerminalStop(TerminalMachine& terminal,
                                                const cardcomm::ExecutionException& stop);
    // The end-of-run processing; runs once.
    void Exit();
    void PrintBanner();

    // The simulator's sink for the application loader.
    class LoaderMessage;
    std::unique_ptr<AppLoaderMessage> MakeLoaderMessage();

    // Thrown by PrintUsage: the usage text was shown, the run ends with exit code 0.
    struct UsageShown {};

    SimulatorSettings settings;
    ImageFileTerminalMachine terminal;

    // Run-state flags.
    bool bannerPrinted = false;
    bool loaderLinesShown = false;
    bool applicationsLoaded = false;
    bool terminalStarted = false;
    bool exitDone = false;

private:
    [[noreturn]] void PrintUsage();
    int Run(platform::ArgumentList& list);
    void PreparePorts();
    void LoadApplications(const PortSettings& record);
    void WriteBackCards();
    void RefuseLogOverInput() const;
    int CheckOutput(int code);
    void ShowLoaderLine(uint8_t colour, const std::string& text);

    TextConsole& console_;
    std::FILE* out_;
};

// The program quellaro on the process console and standard output: builds the simulator and
// runs it. The caller has registered the run-time libraries.
int QuellaroMain(int argc, const char* const* argv);

}  // namespace machine
