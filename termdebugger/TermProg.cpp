/*
 * Loads the compiled terminal program, checks it against the project and runs it on a thread of
 * its own. The handler owns the debugger and the thread; the thread executes requests in a loop
 * and suspends itself between them. Both sides meet in the debugger's atomic state and pause
 * request, and a stop is a state that the thread finds at its next check. The thread works on the
 * debugger by reference, so it has to be stopped and joined before the debugger is deleted.
 */
#include "termdebugger/TermProg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cardcomm/IFDPipeReader.h"
#include "cardcomm/IpcInstance.h"
#include "debugwindows/ProgramFiles.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"
#include "machine/CardTrafficLog.h"
#include "pcode/MachineModel.h"
#include "platform/ArgumentList.h"
#include "projects/ApplicationSettings.h"
#include "projects/CompilerRuns.h"
#include "projects/StringConversions.h"
#include "projects/TerminalProject.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"

namespace termdbg {

using guikit::Prompt;
using guikit::PromptKind;

void TerminalWindow::LogTraffic(int readerNumber, const uint8_t* bytes, uint16_t length, int kind) {
    machine::LogCardTraffic(readerNumber, bytes, length, kind);
}

std::string PCodeErrorText(unsigned code, unsigned pc) {
    char text[160];
    const char* name = cardcomm::PCodeErrorName(code);
    // A code without a name may give null or an empty text; both leave the parenthesis out.
    if (name && *name)
        std::snprintf(text, sizeof text, "P-Code error %u (%s) at PC=%04X", code, name, pc);
    else
        std::snprintf(text, sizeof text, "P-Code error %u at PC=%04X", code, pc);
    return text;
}

// ---- The program thread -------------------------------------------------------------------------

void TerminalProgramThread::Body() {
    // RunFailed reads from exit_ how the machine's run ended, so the recorder has to be in place
    // before the first request.
    debugger_.Machine().listener = &exit_;
    try {
        // The thread starts suspended and runs nothing until the first Resume. A stop may come
        // before that, hence the check that follows.
        Suspend();
        if (EndRequested()) {
            Notify(2);
            // Caught just below rather than returned, so that this way out also passes the
            // clean-up at the end.
            throw ExitException{};
        }
        debugger_.Request().pause.store(false);
        RunProgram();
    } catch (const ExitException&) {
    } catch (const KeyWaitCancelled&) {
        Notify(2);  // stopped while the program waited for a key
    } catch (const cardcomm::FatalError& e) {
        // Once a stop is requested, an error is taken as its result: the readers are told of the
        // end and no message appears.
        if (EndRequested())
            Notify(2);
        else
            Listener()->MessageBox(3, "Terminal Program", e.text);
    } catch (...) {
        // A stop cancels a wait for the simulated card, which ends the command with an error.
        if (EndRequested())
            Notify(2);
        else
            Listener()->MessageBox(3, "Terminal Program", "Uncaught exception");
    }
    // The debugger outlives this thread object, for instance across a Restart, so it must keep no
    // pointer to exit_ or to the thread.
    debugger_.Machine().listener = nullptr;
    debugger_.SetProgramThread(nullptr);
}

// The loop has no exit of its own: it is left by an exception, from PauseProgram or from the
// request, which Body catches. After the program's end ended_ keeps further rounds from executing
// anything, and each Resume only leads to the next pause.
void TerminalProgramThread::RunProgram() {
    Notify(0);
    for (;;) {
        if (!ended_) {
            try {
                if (debugger_.ExecuteRequest() == dbg::TerminalDebugger::Outcome::Ended) ProgramEnded();
            } catch (const cardcomm::FatalError& e) {
                RunFailed(e);
            }
        }
        PauseProgram();
    }
}

void TerminalProgramThread::ProgramEnded() {
    ended_ = true;
    if (saveEeprom_) {
        try {
            machine::ImageFileMachine::WriteImageFile(debugger_.Machine(), debugFile_, std::string());
        } catch (const cardcomm::FileException&) {
            Listener()->MessageBox(3, "Save EEPRPOM Error", "Error writing to Debug File");
        }
    }
    // The program stays at its end, paused.
    int32_t state = dbg::psEnded;
    // Replaces psEnded only, so a stop request that arrived during the save is not overwritten.
    debugger_.State().compare_exchange_strong(state, dbg::psPaused);
}

// Handles only an untrapped P-code error outside a stop; anything else is thrown on to Body. After
// a P-code error the thread does not wait for a Resume: errorEnded_ makes EndRequested true, and
// the PauseProgram that follows ends the thread.
void TerminalProgramThread::RunFailed(const cardcomm::FatalError& error) {
    if (exit_.last != cardcomm::esPCodeError || EndRequested()) throw error;
    machine::TerminalMachine& m = debugger_.Machine();
    // Without memory there is no error code to read, and the message shows code 0.
    const unsigned code = m.memory ? m.SysByte(pcode::SystemVariables::PCodeError) : 0;
    Listener()->MessageBox(2, "Terminal Program", PCodeErrorText(code, m.pc));
    m.CloseFilesAndReaders();
    errorEnded_ = true;
    // PauseProgram exchanges only psRunning, so this state stays visible after the thread has
    // ended.
    debugger_.State().store(dbg::psEnded);
}

bool TerminalProgramThread::EndRequested() const {
    const int32_t state = debugger_.State().load();
    return state == dbg::psStopRequested || errorEnded_ || QCoreApplication::closingDown();
}

void TerminalProgramThread::PauseProgram() {
    debugger_.Request().pause.store(false);
    int32_t running = dbg::psRunning;
    // A conditional exchange, because a plain store could wipe out a psStopRequested set by
    // StopThread at this moment.
    debugger_.State().compare_exchange_strong(running, dbg::psPaused);
    // The window refreshes, and comes to the front, on the GUI thread.
    Listener()->UpdateForm();
    // Checked on both sides of Suspend: here for a stop that came while the request ran, below for
    // one that woke the suspended thread.
    if (EndRequested()) {
        Notify(2);
        throw ExitException{};
    }
    Notify(1);
    Suspend();
    if (EndRequested()) {
        Notify(2);
        throw ExitException{};
    }
    Notify(0);
}

// Body calls this from its catch handlers too, where an escaping exception would skip the clean-up
// of the listener and the thread pointer.
void TerminalProgramThread::Notify(int code) {
    try {
        debugger_.Machine().cardReaders.BroadcastNotification(code, 0);
    } catch (...) {
        // A notification that cannot be delivered is dropped.
    }
}

// ---- The program handler --------------------------------------------------------------------------

TerminalProgramHandler::TerminalProgramHandler(TerminalApplicationData& data, projects::TerminalProject& project,
                                               ConsoleWindow& console)
    : data_(data), project_(project), console_(console) {}

TerminalProgramHandler::~TerminalProgramHandler() {
    // The window may be gone already: only the thread and the debugger are taken down.
    if (!debugger_) return;
    // UnloadProgram is not used here because it ends with a call to the window.
    StopThread();
    data_.SetHookTarget(nullptr, nullptr);
    debugger_.reset();
}

// Tries at most twice. If the first try finds changed options or an unusable file, the user may
// recompile and the second try loads the result; a second failure returns false without asking
// again. Success ends in Restart, with the program loaded but no thread started.
bool TerminalProgramHandler::CheckAndLoad() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool retry = attempt > 0;
        UnloadProgram();
        projects::ApplicationSettings* program = project_.Application();
        if (!program || !program->HasSourceFile()) return false;
        const QString path = QFileInfo(program->DebugFile()).absoluteFilePath();
        try {
            LoadProgramFile(path.toStdString());
            const dbg::CompilerInfo& info = debugger_->Header();
            // Thrown inside the try, so a file without recorded options takes the same route as
            // one that cannot be read.
            if (!info.optionsPresent) throw cardcomm::FileException(cardcomm::feObsoleteVersion);
            QStringList constants;
            const QMap<QString, QString> defined = program->Constants();
            for (auto c = defined.cbegin(); c != defined.cend(); ++c)
                constants << projects::ConstantArgument(c.key(), c.value());
            const bool same =
                projects::SameStringList(program->IncludePaths(), QString::fromStdU16String(info.includePaths), true,
                                         Qt::CaseInsensitive) &&
                program->StackSize() == int32_t(info.stackSize) &&
                projects::SameStringList(constants, QString::fromLatin1(info.constants.value_or("")), false,
                                         Qt::CaseSensitive);
            if (same) {
                debugger_->CheckSourceFiles();
                Restart();
                return true;
            }
            // The header reference info must not be used from here on, as the debugger it came
            // from is deleted.
            UnloadProgram();
            if (retry) return false;
            if (OfferRecompile(path, QStringLiteral("compiler options have changed. Please re-compile")) ==
                QMessageBox::Cancel)
                return false;
        } catch (const cardcomm::FileException& e) {
            UnloadProgram();
            if (retry || !ReportProgramFileError(path, e.code)) return false;
        }
    }
    return false;
}

// Unlike CheckAndLoad, this neither compares options nor resets the machine.
bool TerminalProgramHandler::LoadProgram() {
    projects::ApplicationSettings* program = project_.Application();
    if (!program || !program->HasSourceFile()) return false;
    LoadProgramFile(QFileInfo(program->DebugFile()).absoluteFilePath().toStdString());
    return true;
}

void TerminalProgramHandler::LoadProgramFile(const std::string& path) {
    UnloadProgram();
    debugger_ = std::make_unique<dbg::TerminalDebugger>();
    debugFile_ = path;
    data_.SetHookTarget(debugger_.get(), nullptr);
    // If this throws, the incomplete debugger is still in place; CheckAndLoad removes it in its
    // catch.
    debugger_->LoadTerminalDebugFile(path);
}

bool TerminalProgramHandler::ReportProgramFileError(const QString& path, int code) {
    return debugwindows::ReportProgramFileError(
        Parent(), QString::fromLatin1(data_.ProgramName()), path, code,
        [this](const QString& file, const QString& message) { return OfferRecompile(file, message); });
}

QMessageBox::StandardButton TerminalProgramHandler::OfferRecompile(const QString& file, const QString& message) {
    // The old program goes before the question, so no thread or debugger is using it while the
    // compile dialog runs.
    UnloadProgram();
    const QMessageBox::StandardButton button =
        debugwindows::AskRecompile(Parent(), QString::fromLatin1(data_.ProgramName()), file, message);
    if (button == QMessageBox::Ok) window_->FileCompile();
    return button;
}

void TerminalProgramHandler::Restart() {
    StopThread();
    if (!debugger_) return;
    machine::ImageFileTerminalMachine& m = debugger_->Machine();
    // The defaults are filled in to compare with the console's real size: a program that gives 0
    // by 0 matches an open 80 by 25 console, and the screen is kept. Open gets the raw values
    // because it applies the same defaults.
    const int32_t columns = m.consoleColumns > 0 ? m.consoleColumns : ConsoleWindow::DefaultColumns;
    const int32_t rows = m.consoleRows > 0 ? m.consoleRows : ConsoleWindow::DefaultRows;
    // The console keeps its screen (and its place) unless the program asks for another size.
    if (!consoleOpened_ || console_.Columns() != columns || console_.Rows() != rows) {
        console_.Open(m.consoleColumns, m.consoleRows);
        consoleOpened_ = true;
    }
    m.console = &console_;
    m.Reset(true);
    if (projects::ApplicationSettings* program = project_.Application(); program && program->HasSourceFile())
        QDir::setCurrent(program->SourceFile().absolutePath());
    window_->RefreshViews();
    // Also replaces the psStopRequested that StopThread leaves behind.
    debugger_->State().store(dbg::psLoaded);
    window_->EnableRunActions(dbg::psLoaded);
}

bool TerminalProgramHandler::ApplyReaderModes() {
    if (!debugger_) return false;
    if (thread_ && debugger_->State().load() != dbg::psPaused) return false;
    // Ports count from 1 and the array from 0: COM1 goes to portModes[0], COM4 to portModes[3].
    for (int port = 1; port <= 4; ++port)
        debugger_->Machine().cardReaders.portModes[port - 1] = project_.ReaderMode(port);
    return true;
}

// Does nothing without a program or when a thread already exists. A log file that cannot be opened
// gives a warning, but the program still starts.
void TerminalProgramHandler::StartThread() {
    if (!debugger_ || thread_) return;
    machine::ImageFileTerminalMachine& m = debugger_->Machine();
    try {
        machine::CloseLogFile();
        if (project_.HasLogFile()) machine::OpenLogFile(project_.LogFile().absoluteFilePath().toStdString());
    } catch (const cardcomm::FileException& e) {
        Prompt().Message(PromptKind::warning, Parent(), QStringLiteral("Log File Error"),
                         QStringLiteral("File error %1").arg(e.code));
    }
    const QString parameters = project_.Parameters();
    if (!parameters.isEmpty()) {
        const std::string text = parameters.toLocal8Bit().toStdString();
        platform::ArgumentList arguments(text.c_str());
        m.SetProgramArguments(arguments);
    }
    const int port = project_.ComPort();
    // Kept for StopThread, which needs it to find the simulated card's pipe. A port of 0 or less
    // becomes reader 1.
    readerNumber_ = port <= 0 ? 1 : port;
    m.SetSysByte(pcode::SystemVariables::ComPort, uint8_t(readerNumber_));
    // Must precede the creation of thread_: with a thread present, the modes are taken only in the
    // paused state.
    ApplyReaderModes();
    console_.AllowKeyWaits();
    thread_ = std::make_unique<TerminalProgramThread>(*debugger_, project_.SaveEeprom(), debugFile_);
    dbg::ProgramThreadListener* listener = window_->ThreadListener();
    thread_->SetListener(listener);
    data_.SetHookTarget(debugger_.get(), listener);
    // Registered before the start, so that a Run given at once reaches the thread.
    debugger_->SetProgramThread(thread_.get());
    thread_->Start();
    debugger_->State().store(dbg::psRunning);
    window_->EnableRunActions(dbg::psRunning);
}

void TerminalProgramHandler::StopThread() {
    if (!thread_) return;
    dbg::TerminalDebugger& d = *debugger_;
    // The state changes before any wait is cancelled, so that Body takes the resulting errors for
    // a stop. The old value tells whether the program was waiting for a card.
    const int32_t old = d.State().exchange(dbg::psStopRequested);
    d.Pause();
    console_.CancelKeyWaits();
    thread_->Resume();
    // A command with a simulated card of another process waits for its answer: cancel that wait
    // until the thread has gone (a cancel given just before the wait began would be missed). An
    // exchange that began after the stop request counts as well.
    const bool simulated = cardcomm::IsSimulatedReaderNumber(readerNumber_);
    const cardcomm::AsciiName pipe = cardcomm::IpcPipeName(readerNumber_);
    while (thread_->Running()) {
        if (simulated && (old == dbg::psCardWaits || data_.CardExchangeOpen()))
            cardcomm::VQIPC::IpcInstance::CancelNamed(pipe.Text());
        // Repeated because one Resume can come too early: a thread that passed its check just
        // before the stop request may suspend only after the Resume above, and a later round wakes
        // it.
        thread_->Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_->Join();
    data_.SetHookTarget(&d, nullptr);
    thread_.reset();
    console_.AllowKeyWaits();
}

// The order matters: the thread ends first, then the hooks and the console are detached, and only
// then is the debugger deleted. The window is cleared even when no program was loaded.
void TerminalProgramHandler::UnloadProgram() {
    if (debugger_) {
        StopThread();
        data_.SetHookTarget(nullptr, nullptr);
        debugger_->Machine().console = nullptr;
        debugger_.reset();
    }
    window_->ClearProgram();
}

}  // namespace termdbg
