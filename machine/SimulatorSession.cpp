/*
 * Carries out the stages of a run on shared state: the settings with one record per port, the
 * terminal machine, the console and the log. The stages follow in the order LoadProgram, Start,
 * RunProgram, Close and WriteBack; Start also creates the simulated cards and loads applications
 * into them. Failures of loading and of the running program are converted to FatalError with a
 * text for the user. Without a program, LoadProgram and RunProgram are left out and WriteBackCards
 * takes the place of WriteBack.
 */
#include "machine/SimulatorSession.h"

#include <algorithm>
#include <optional>

#include "cardcomm/Reader.h"
#include "errors/Errors.h"
#include "machine/CardTrafficLog.h"
#include "pcode/MachineModel.h"
#include "platform/ArgumentList.h"
#include "platform/DrivePaths.h"
#include "platform/FileNames.h"

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::FileException;

namespace SystemVariables = pcode::SystemVariables;
namespace machine {

SimulatorSession::SimulatorSession(TextConsole& console) : console_(console) {}

SimulatorSession::~SimulatorSession() = default;

SimulatedCardSupport& InstalledSimulatedCards() {
    // A function-local static is built on the first call, so its use does not depend on the
    // initialisation order of other statics. PreparePorts and WriteBackCards test the members
    // before calling them.
    static SimulatedCardSupport support;
    return support;
}


// ---- LoaderMessage --------------------------------------------------------------------------

class SimulatorSession::LoaderMessage : public AppLoaderMessage {
public:
    explicit LoaderMessage(SimulatorSession& session) : simulator(session) {}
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
    SimulatorSession& simulator;
};

std::unique_ptr<AppLoaderMessage> SimulatorSession::MakeLoaderMessage() {
    return std::make_unique<LoaderMessage>(*this);
}

// The line goes into the console's screen copy at the cursor's row, which the console shows (or,
// on plain output, writes out as a line); the cursor moves to the next row, scrolling at the
// bottom.
void SimulatorSession::ShowLoaderLine(uint8_t colour, const std::string& text) {
    // Display and log are independent: the log gets the text, without the APPLOAD: prefix, whether
    // or not the display is on.
    if (settings.showLoadCommands) {
        loaderLinesShown = true;
        const int32_t columns = console_.Columns();
        int32_t row = console_.CursorRow();
        if (ConsoleCell* cells = console_.Row(row)) {
            auto put = [&](int32_t column, uint8_t attribute, const std::string& part) {
                // Text beyond the right edge is cut off, not wrapped: with 80 columns, 71
                // characters of the message fit from column 9 on.
                for (size_t i = 0; i < part.size() && column + int32_t(i) < columns; ++i)
                    cells[column + int32_t(i)] = ConsoleCell{uint8_t(part[i]), attribute};
            };
            std::fill(cells, cells + columns, ConsoleCell{});
            put(0, 7, "APPLOAD:");
            put(9, colour, text);
            // Must come before the scrolling below, while row still names the line just filled.
            console_.LineFinished(row);
        }
        // On a 25-row console a line put in row 24 makes row 25: rows 1 to 24 move up to 0 to 23,
        // row 24 is blanked and the cursor stays there. The copy must run from the top down, or a
        // row would be overwritten before it had been copied.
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


// Finds the record of the currently selected port or appends a new one, so a port number has one
// record and PreparePorts handles the ports in the order of their first mention.
PortSettings& SimulatorSession::GetPortSettings() {
    for (PortSettings& record : settings.ports)
        if (record.port == settings.currentPort) return record;
    PortSettings& record = settings.ports.emplace_back();
    record.port = settings.currentPort;
    return record;
}


// Returns normally for code 0 alone; other codes throw. kind completes the feMachineType message:
// with "Selvandor" it reads "x.IMG is not a Selvandor program image".
void SimulatorSession::ReportLoadError(int32_t code, const std::string& fileName, const char* kind) {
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


void SimulatorSession::PreparePorts() {
    for (PortSettings& record : settings.ports) {
        // A record can exist merely because -E was given for its port; there is nothing to prepare
        // for it.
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
            // An empty imagePath marks a card built from a configuration, with no image to write
            // back to. A missing name is refused here, before the program runs, since
            // WriteBackCards would meet it after the work was done.
            record.configurationCard = record.card->imagePath.empty();
            if (record.configurationCard && record.writeBack && record.writeBackName.empty())
                throw FatalError("Write-back filename required on COM %d", int(record.port));
            // Entered before LoadApplications, whose commands then reach the simulated card. The
            // record keeps the card for WriteBackCards. A port with applications but no -C skips
            // this block and has no simulated card made for it.
            terminal.cardReaders.EnterReader(
                record.port, support.createReader(record.port, *record.card, terminal));
        }
        if (record.applicationFiles.empty()) continue;
        LoadApplications(record);
    }
}

// The applications of one port go into its card through the terminal machine's card interface.
void SimulatorSession::LoadApplications(const PortSettings& record) {
    if (settings.showLoadCommands) BeforeLoaderLines();
    ApplicationLoader& loader = terminal.cardReaders;
    loader.readerNumber = record.port;
    const std::unique_ptr<AppLoaderMessage> sink = MakeLoaderMessage();
    try {
        // With -E the card is put in state 2 and cleared, with a reset before and after the state
        // change, and SetState(3) follows after the last file. A failure in between skips that
        // last step.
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
        // Main has no handler for CommsException apart from its catch-all, so without this
        // conversion the status would be missing from the message.
        throw FatalError("CommsException %s", cardcomm::StatusWordText(e.status));
    }
    // Set once a port's files have all been loaded. In a run without a program, Exit relies on it
    // to write the cards back.
    applicationsLoaded = true;
}


// ---- The run ------------------------------------------------------------------------------------

void SimulatorSession::LoadProgram() {
    try {
        terminal.Load(settings.inputFileName);
    } catch (const FileException& e) {
        ReportLoadError(e.code, settings.inputFileName, "Terminal");
    }
}

// A log file that is one of the images read (the program, a card, an application) would take
// that image's place when it is closed: refused before anything is written.
void SimulatorSession::RefuseLogOverInput() const {
    // The comparison uses resolved host files, not the names as typed, so that two spellings of
    // one file are recognised. A name with no host path becomes an empty string.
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

void SimulatorSession::Start(platform::ArgumentList* programArguments) {
    const bool hasProgram = !settings.inputFileName.empty();
    console_.Open(hasProgram ? terminal.consoleColumns : 0, hasProgram ? terminal.consoleRows : 0);
    loaderLinesShown = false;
    // Set after Open has returned: Exit takes a non-null pointer as the sign that the screen has
    // to be restored.
    terminal.console = &console_;
    cardcomm::CardTrafficHook = LogCardTraffic;

    if (!settings.logFileName.empty()) {
        RefuseLogOverInput();
        OpenLogFile(settings.logFileName);
    }

    if (hasProgram) {
        terminal.Reset(false);
        // The system variable is one byte and takes the low eight bits of the port number: 3 gives
        // 3, and so does 259.
        terminal.SetSysByte(SystemVariables::ComPort, uint8_t(settings.currentPort));
        if (programArguments) terminal.SetProgramArguments(*programArguments);
    }

    // Comes last because loading applications writes lines to the open console and the log, and
    // its card traffic needs the hook set above.
    PreparePorts();
}

void SimulatorSession::RunProgram() {
    // Set before Run, so a program that stops with an error still has its files closed and its
    // images written back by Exit.
    terminalStarted = true;
    // The program's output continues below the loader's lines, which the screen copy holds.
    if (loaderLinesShown) {
        // The system variables count from 1 and the console from 0: column 0 in row 3 becomes
        // CursorX 1 and CursorY 4.
        terminal.SetSysWord(SystemVariables::CursorX, uint16_t(console_.CursorColumn() + 1));
        terminal.SetSysWord(SystemVariables::CursorY, uint16_t(console_.CursorRow() + 1));
    }
    try {
        terminal.Run();
    } catch (const ExecutionException& e) {
        // Throws in every case, so RunProgram returns normally just when terminal.Run does.
        ReportTerminalStop(terminal, e);
    }
}

void SimulatorSession::Close() {
    // The readers are closed before the log, so traffic caused by closing them can still be
    // recorded.
    if (terminalStarted) terminal.CloseFilesAndReaders();
    CloseLogFile();
}

void SimulatorSession::WriteBack() {
    if (settings.terminalWriteBack)
        ImageFileMachine::WriteImageFile(terminal, settings.inputFileName, settings.terminalWriteBackName);
    WriteBackCards();
}


void SimulatorSession::ReportTerminalStop(TerminalMachine& terminal, const ExecutionException& e) {
    switch (e.state) {
    case cardcomm::esPCodeError: {
        // The state says merely that the P-code failed; the reason is in a system variable. A code
        // without a name is reported by its number alone.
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


void SimulatorSession::WriteBackCards() {
    for (PortSettings& record : settings.ports) {
        if (!record.card || !record.writeBack) continue;
        // A card built from a card configuration file has no image of its own: it is written whole.
        if (record.configurationCard) {
            const SimulatedCardSupport& support = InstalledSimulatedCards();
            if (!support.writeCardImage)
                throw FatalError("COM %d: writing a card image for a card configuration is not implemented",
                                 int(record.port));
            // The two names are in the opposite order to the WriteImageFile call below: the
            // write-back name first, then the configuration's.
            support.writeCardImage(*record.card, record.writeBackName, record.cardImageName);
            continue;
        }
        // writeBackName may be empty here, unlike for a configuration card, where PreparePorts
        // insists on one.
        ImageFileMachine::WriteImageFile(*record.card, record.cardImageName, record.writeBackName);
    }
}


}  // namespace machine
