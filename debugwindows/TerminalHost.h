// A terminal program under a main window, for the showcase, the tests and tools: the application data
// and program handler over one TerminalDebugger with its program thread, and a main window with
// the terminal debugger's few own answers. There is no other debugger program here, so a
// request to the other side (remote run or pause) is only counted.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DbgLib/ProgramInterfaces.h"
#include "DbgLib/TerminalDebugger.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/MainWindow.h"
#include "debugwindows/ProgramSignals.h"
#include "guikit/UserPrompt.h"
#include "machine/Console.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "projects/TerminalProject.h"

namespace debugwindows::showcase {

// The program's text screen, kept in memory: output lands here, no key is ever pressed.
class MemoryConsole : public machine::Console {
public:
    // The size is fixed at compile time, so cells_ can be a plain array inside the object and
    // needs no allocation.
    static constexpr int32_t kColumns = 80, kRows = 25;
    void PollInput() override {}
    // Answers false at once whatever the argument, so the calling thread is not blocked here.
    bool WaitForKey(uint32_t) override { return false; }
    uint16_t GetKey(uint32_t) override { return 0; }
    void Refresh() override {}
    // Only the cells change; the cursor stays where it was.
    void ClearScreen() override { FillCells(' ', 7); }
    void SetCursorPosition(int32_t column, int32_t row) override {
        column_ = column;
        row_ = row;
    }
    int32_t Columns() const override { return kColumns; }
    int32_t Rows() const override { return kRows; }
    // Rows 0 to 24 give the first of 80 cells inside cells_, which the caller may write directly;
    // for -1 or 25 the result is null and has to be tested before use.
    machine::ConsoleCell* Row(int32_t row) override { return row >= 0 && row < kRows ? cells_[row] : nullptr; }
    void FillCells(uint8_t character, uint8_t attribute) override {
        for (auto& row : cells_)
            for (machine::ConsoleCell& cell : row) cell = machine::ConsoleCell{character, attribute};
    }
    int32_t CursorColumn() const override { return column_; }
    int32_t CursorRow() const override { return row_; }
    void ClearKeyQueue() override {}

private:
    machine::ConsoleCell cells_[kRows][kColumns] = {};
    int32_t column_ = 0, row_ = 0;
};

// One object plays both roles, so what the windows are told changes together with the handler's
// work: loaded_ decides whether they see a debugger. A run takes LoadProgram first and StartThread
// second; StopThread has to come before the debugger is replaced or destroyed, because the thread
// works on that object.
class TerminalHost : public dbg::VQMDApplicationData, public dbg::VQMDProgramHandler {
public:
    explicit TerminalHost(std::string debugFile) : debugFile_(std::move(debugFile)) {
        machine::RegisterFileCalls();
        machine::RegisterTerminalCalls();
        machine::RegisterMiscMathLibraries();
    }
    // The thread works on debugger_ and console_, so it has to end before the members are
    // destroyed.
    ~TerminalHost() override { StopThread(); }

    // Where the program thread reports; set before the thread starts.
    void SetListener(dbg::ProgramThreadListener* listener) { listener_ = listener; }
    void SetTitleSink(std::function<void(const QString&)> sink) { title_ = std::move(sink); }
    // Needs a debugger object: there is one from construction on and after LoadProgram, but none
    // after UnloadProgram. Callers that cannot know the state use CurrentDebugger and test for
    // null.
    dbg::TerminalDebugger& Debugger() { return *debugger_; }
    bool Loaded() const { return loaded_; }

    // Application data.
    bool IsTerminal() const override { return true; }
    // Null until a load has finished, although debugger_ already holds an object by then.
    dbg::Debugger* CurrentDebugger() override { return loaded_ ? debugger_.get() : nullptr; }
    dbg::VQBasicDebugger* CurrentMachine() override { return loaded_ ? debugger_.get() : nullptr; }
    std::string DefaultSourceFile() override { return sourceFile_; }
    std::vector<std::string> SourceFileList() override { return sourceFiles_; }
    void UpdateTitle() override {
        if (title_) title_(QStringLiteral("tovanel - ") + QString::fromStdString(ProgramName()));
    }
    bool ExecutionPointVisible() const override { return loaded_; }
    const char* ProgramName() const override { return "Terminal Program"; }

    void SetDefaultSourceFile(std::string path) { sourceFile_ = std::move(path); }
    void SetSourceFileList(std::vector<std::string> files) { sourceFiles_ = std::move(files); }

    // Program handler.
    bool CheckAndLoad() override { return LoadProgram(); }
    // Each load builds a new TerminalDebugger, so references taken from Debugger() before the call
    // are no longer valid after it.
    bool LoadProgram() override {
        StopThread();
        debugger_ = std::make_unique<dbg::TerminalDebugger>();
        debugger_->LoadTerminalDebugFile(debugFile_);
        auto& m = debugger_->Machine();
        m.console = &console_;
        m.Reset(false);
        m.SetProgramArguments(std::vector<std::string>{});
        loaded_ = true;
        return true;
    }
    // A restart is a full load that leaves the program stopped; the caller still has to call
    // StartThread.
    void Restart() override { LoadProgram(); }
    void StartThread() override {
        // thread_ stays set until StopThread, even when the program has ended by itself, so a
        // second start without a stop in between does nothing.
        if (!loaded_ || thread_) return;
        thread_ = std::make_unique<dbg::TerminalProgramThread>(*debugger_);
        // The thread gets the listener here, so a later SetListener takes effect only with the
        // next start.
        thread_->SetListener(listener_);
        dbg::StartProgramThread(*thread_, *debugger_);
    }
    void StopThread() override {
        // Counted even when no thread runs, and LoadProgram and UnloadProgram count too: load,
        // start and unload give 2.
        ++stopCalls;
        if (!thread_) return;
        dbg::StopProgramThread(*thread_, *debugger_);
        thread_.reset();
    }
    void UnloadProgram() override {
        StopThread();
        loaded_ = false;
        debugger_.reset();
    }

    std::atomic<int> stopCalls{0};

private:
    std::string debugFile_;
    MemoryConsole console_;
    std::string sourceFile_;
    std::vector<std::string> sourceFiles_;
    std::unique_ptr<dbg::TerminalDebugger> debugger_ = std::make_unique<dbg::TerminalDebugger>();
    std::unique_ptr<dbg::TerminalProgramThread> thread_;
    dbg::ProgramThreadListener* listener_ = nullptr;
    std::function<void(const QString&)> title_;
    bool loaded_ = false;
};

// The main window with the terminal debugger's own answers.
class TerminalWindow : public MainWindow {
public:
    TerminalWindow(TerminalHost& host, projects::BaseProject& project)
        : MainWindow(host, host, project), host_(host) {
        // The thread's reports go to this window's signals and the title sink captures this
        // window, so the host must not use either after the window is gone.
        host.SetListener(&Signals());
        host.SetTitleSink([this](const QString& title) { setWindowTitle(title); });
        host.UpdateTitle();
        // The terminal debugger steps across to the card, never to itself; it has no card or
        // application menu.
        Form().actionStepToTerminal->setVisible(false);
        Form().menuCard->menuAction()->setVisible(false);
        Form().menuApplication->menuAction()->setVisible(false);
    }

    int remoteRuns = 0, remotePauses = 0, compiles = 0;

    void FileCompile() override {
        ++compiles;
        guikit::Prompt().Message(guikit::PromptKind::warning, this, tr("Compile"),
                                 tr("Compiling is not implemented in this window"));
    }
    void ViewExecutionPoint() override {}

protected:
    // Requests left over from an earlier run are cleared, or the new run could end on them.
    // Without a loaded program only the actions change.
    void PrepareRun() override {
        EnableRunActions(dbg::psRunning);
        if (dbg::Debugger* d = host_.CurrentDebugger()) {
            d->Request().pause = false;
            d->Request().runToTarget = -1;
        }
    }
    void RequestRemoteRun() override { ++remoteRuns; }
    void RequestRemotePause() override { ++remotePauses; }
    // Only shows the message, with the file name as the title; nothing is compiled.
    void OfferRecompile(const QString& fileName, const QString& message) override {
        guikit::Prompt().Message(guikit::PromptKind::warning, this, fileName, message);
    }

private:
    TerminalHost& host_;
};

}  // namespace debugwindows::showcase
