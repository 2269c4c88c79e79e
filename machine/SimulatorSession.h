// A simulator session: the terminal machine of one program with its console, the ports whose
// readers lead to simulated cards, the applications loaded into those cards and the write-back of
// terminal and card images at the end. The session is built from a settings value: quellaro's
// command line fills it (machine/Simulator.h), a debugger fills it from its project settings.
//
// The steps, in order: LoadProgram (when the settings name a program), Start, RunProgram (or a
// debugger's own run control on `terminal`), Close, then WriteBack.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "machine/AppLoaderMessage.h"
#include "machine/ImageFileMachine.h"
#include "machine/TextConsole.h"

namespace cardcomm {
class CardReader;
struct ExecutionException;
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
    // Writes a card built from a card configuration file as a new card image naming that file.
    // Raises FileException.
    void (*writeCardImage)(ImageFileMachine& card, const std::string& newPath,
                           const std::string& configurationPath) = nullptr;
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

class SimulatorSession {
public:
    // The console is the caller's and outlives the session.
    explicit SimulatorSession(TextConsole& console);
    virtual ~SimulatorSession();
    SimulatorSession(const SimulatorSession&) = delete;
    SimulatorSession& operator=(const SimulatorSession&) = delete;

    // Loads the terminal program of settings.inputFileName; a failure is its FatalError.
    void LoadProgram();
    // Opens the console (the program's size, or the default when there is no program), makes
    // the card-traffic log the traffic hook and opens the log file of the settings, resets the
    // program with ComPort and its arguments (null: none; ignored without a program), builds
    // the simulated cards of the ports and loads their applications.
    void Start(platform::ArgumentList* programArguments);
    // Runs the loaded program to its end; a stop its machine did not handle becomes its
    // FatalError.
    void RunProgram();
    // Closes the program's files and readers (once it was started) and the log file.
    void Close();
    // Writes back the terminal program's EEPROM when asked for, then the cards'.
    void WriteBack();

    // The record of the current port, created at the end of the list when there is none.
    PortSettings& GetPortSettings();

    // Turns a FileException from loading a file into its FatalError (code 0: nothing).
    static void ReportLoadError(int32_t code, const std::string& fileName, const char* kind);
    // Turns a stop of the terminal program that its machine did not handle into its FatalError.
    [[noreturn]] static void ReportTerminalStop(TerminalMachine& terminal,
                                                const cardcomm::ExecutionException& stop);

    // The session's sink for the application loader.
    class LoaderMessage;
    std::unique_ptr<AppLoaderMessage> MakeLoaderMessage();

    SimulatorSettings settings;
    ImageFileTerminalMachine terminal;

    // Run-state flags.
    bool loaderLinesShown = false;
    bool applicationsLoaded = false;
    bool terminalStarted = false;

protected:
    // Called before the applications are loaded when the loader's lines are shown.
    virtual void BeforeLoaderLines() {}
    void WriteBackCards();

    TextConsole& console_;

private:
    void PreparePorts();
    void RefuseLogOverInput() const;
    void LoadApplications(const PortSettings& record);
    void ShowLoaderLine(uint8_t colour, const std::string& text);
};

}  // namespace machine
