// Tovanel's program handler and program thread. The handler checks that the compiled terminal
// program still matches the project (offering a recompilation once), loads it into a terminal
// debugger, gives it the console window, and starts and stops the program thread. The thread
// runs the program request by request, pauses it, tells the simulated readers (and so the card
// debugger) whether the terminal program runs (0), is paused (1) or has ended (2), and saves the
// program's EEPROM data into its debug file at the end when the project asks for it.
//
// Stopping never leaves a thread behind: a program that waits for a key has the wait cancelled,
// one whose command is with a simulated card (ProgramState 4) has the reader's wait cancelled
// through the pipe's cancel event, repeatedly until the thread has ended; then it is joined.
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "DbgLib/ProgramInterfaces.h"
#include "DbgLib/ProgramThread.h"
#include "DbgLib/TerminalDebugger.h"
#include "machine/EngineListener.h"

class QWidget;

namespace projects {
class TerminalProject;
}

namespace termdbg {

class ConsoleWindow;
class TerminalApplicationData;

// What the handler asks of the main window. Tovanel's main window implements it; the defaults
// do nothing (without a window there is no compile dialog either).
class TerminalWindow {
public:
    virtual ~TerminalWindow() = default;
    virtual QWidget* Widget() { return nullptr; }
    virtual void EnableRunActions(int programState) { static_cast<void>(programState); }
    // The I/O window, call stack, watches, register line, Evaluate dialog and free memory.
    virtual void RefreshViews() {}
    // The source view: the loaded program's sources, or none.
    virtual void LoadSource() {}
    virtual void ClearProgram() {}
    virtual void SetTitles(const QString& window, const QString& console) {
        static_cast<void>(window);
        static_cast<void>(console);
    }
    // The card traffic, on the thread that talks to the reader; the default writes the
    // project's log file only (the I/O window does that and keeps the traffic for its view).
    virtual void LogTraffic(int readerNumber, const uint8_t* bytes, uint16_t length, int kind);
    // Start-up: show the window, and save or restore the window layout in the project.
    virtual void Show() {}
    virtual void SaveSettings() {}
    virtual void RestoreSettings() {}
    // Start-up begins and ends: meanwhile a close request of the development environment waits,
    // and the layout the shown window gets is no change of the project.
    virtual void BeginStartUp() {}
    virtual void EndStartUp() {}
    // The compile dialog (File > Compile).
    virtual void FileCompile() {}
    // Where the program thread reports (the window's queued signals); null: nowhere.
    virtual dbg::ProgramThreadListener* ThreadListener() { return nullptr; }
};

// Records how the machine's last run ended.
class ExitRecorder : public machine::EngineListener {
public:
    void MachineExit(cardcomm::ExecutionState state) override { last = state; }
    cardcomm::ExecutionState last = cardcomm::esContinue;
};

// The text of an untrapped P-code error: "P-Code error %d (%s) at PC=%04X", without the
// parenthesis for a code that has no name.
std::string PCodeErrorText(unsigned code, unsigned pc);

class TerminalProgramThread : public dbg::ProgramThread {
public:
    TerminalProgramThread(dbg::TerminalDebugger& debugger, bool saveEeprom, std::string debugFile)
        : debugger_(debugger), saveEeprom_(saveEeprom), debugFile_(std::move(debugFile)) {}

protected:
    void Body() override;

private:
    void RunProgram();
    // Stops until resumed; ends the thread (TThread::ExitException) when a stop was requested,
    // the program ended after an error, or the application closes.
    void PauseProgram();
    bool EndRequested() const;
    void Notify(int code);
    // The program reached its end: its EEPROM data into the debug file when asked for.
    void ProgramEnded();
    // The machine's run ended with a FatalError: a P-code error ends the program with a warning.
    void RunFailed(const cardcomm::FatalError& error);

    dbg::TerminalDebugger& debugger_;
    bool saveEeprom_;
    std::string debugFile_;
    ExitRecorder exit_;
    bool ended_ = false;       // the program has executed its end
    bool errorEnded_ = false;  // an untrapped P-code error ended it
};

class TerminalProgramHandler : public dbg::VQMDProgramHandler {
public:
    TerminalProgramHandler(TerminalApplicationData& data, projects::TerminalProject& project, ConsoleWindow& console);
    ~TerminalProgramHandler() override;

    void SetWindow(TerminalWindow* window) { window_ = window ? window : &noWindow_; }

    bool CheckAndLoad() override;
    // Loads the project's debug file into a new debugger (FileException passes on).
    bool LoadProgram() override;
    void Restart() override;
    void StartThread() override;
    void StopThread() override;
    void UnloadProgram() override;

    // The project's reader kinds of COM1 to COM4 into the loaded program's reader manager; they
    // apply to the readers it opens from then on. The program thread reads them without a lock
    // when it opens a reader, so they change only while it does not run (no thread yet, or the
    // thread paused); a running program gets them at its next start. True when applied.
    bool ApplyReaderModes();
    // Loads a debug file into a new current debugger; its exceptions pass on and the debugger
    // stays current until UnloadProgram.
    void LoadProgramFile(const std::string& path);
    // True when loading may be tried again.
    bool ReportProgramFileError(const QString& path, int code);
    QMessageBox::StandardButton OfferRecompile(const QString& file, const QString& message);

    dbg::TerminalDebugger* Debugger() const { return debugger_.get(); }
    TerminalProgramThread* Thread() const { return thread_.get(); }
    const std::string& DebugFile() const { return debugFile_; }
    // True once a loaded program has given the console its screen (the console window exists).
    bool ConsoleOpened() const { return consoleOpened_; }

private:
    QWidget* Parent() { return window_->Widget(); }

    TerminalApplicationData& data_;
    projects::TerminalProject& project_;
    ConsoleWindow& console_;
    TerminalWindow noWindow_;
    TerminalWindow* window_ = &noWindow_;
    std::unique_ptr<dbg::TerminalDebugger> debugger_;
    std::unique_ptr<TerminalProgramThread> thread_;
    std::string debugFile_;
    int readerNumber_ = 0;  // the program's first reader (its ComPort) while a thread runs
    bool consoleOpened_ = false;
};

}  // namespace termdbg
