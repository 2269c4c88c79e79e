// Tovanel's process-wide application data: the terminal project, the titles, the source files the
// windows show, and the hooks through which the readers and the card debugger reach the running
// terminal program: the card traffic, the simulated card's transactions (ProgramState 4 while a
// command is with the card), the run code that travels with every command and comes back with
// every answer, the card side's notifications, and its run and pause requests on the named
// events "Velmora IFD Run/Pause Request <own process id>".
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DbgLib/ProgramInterfaces.h"
#include "projects/EventCallback.h"

namespace dbg {
class TerminalDebugger;
class ProgramThreadListener;
}  // namespace dbg
namespace projects {
class TerminalProject;
}

namespace termdbg {

class TerminalProgramHandler;
class TerminalWindow;

// The main window's title ("Terminal Program") and the console's ("Terminal Program Console"),
// each followed by ": " and the project file's name when the project has a file.
QString TerminalTitle(const QString& projectFileName);
QString ConsoleTitle(const QString& projectFileName);

class TerminalApplicationData : public dbg::VQMDApplicationData {
public:
    // The one instance of the process; the hooks reach it through Current().
    TerminalApplicationData();
    ~TerminalApplicationData() override;
    static TerminalApplicationData* Current();

    void SetProject(projects::TerminalProject* project) { project_ = project; }
    projects::TerminalProject* Project() const { return project_; }
    void SetHandler(TerminalProgramHandler* handler) { handler_ = handler; }
    void SetWindow(TerminalWindow* window) { window_ = window; }

    bool IsTerminal() const override { return true; }
    dbg::Debugger* CurrentDebugger() override;
    dbg::VQBasicDebugger* CurrentMachine() override;
    std::string DefaultSourceFile() override;
    std::vector<std::string> SourceFileList() override;
    void UpdateTitle() override;
    bool ExecutionPointVisible() const override { return true; }
    const char* ProgramName() const override { return "Terminal Program"; }

    // The debugger that the hooks and the request callbacks act on; the program handler sets it
    // when it loads a program and clears it before destroying the debugger. The listener is the
    // running program thread's.
    void SetHookTarget(dbg::TerminalDebugger* debugger, dbg::ProgramThreadListener* listener);

    // Installs the module hooks of the readers and watches the two request events of this
    // process; the hooks stay for the life of the process.
    void InstallHooks();

    // The hooks (see the file comment); any thread.
    static void OnTraffic(int readerNumber, const uint8_t* bytes, int length, int kind);
    static void OnTransaction(int phase);
    static uint32_t QueryRunCode();
    static void UpdateRunCode(uint32_t code);
    static void OnRemoteNotification(int code);
    static void OnRunRequest(projects::SvDevEventCallback* watcher, int what);
    static void OnPauseRequest(projects::SvDevEventCallback* watcher, int what);

    // Emits EventSignal when a run request may be taken (the window connects it to its Run).
    projects::SvDevEventCallback runWatcher;
    projects::SvDevEventCallback pauseWatcher;

    // True from the start of a card command's exchange to its end, whatever the program state:
    // a stop that came just before the exchange began still cancels the wait for the answer.
    bool CardExchangeOpen() const { return cardExchange_.load(); }

    QString WindowTitle() const { return windowTitle_; }
    QString ConsoleWindowTitle() const { return consoleTitle_; }

private:
    projects::TerminalProject* project_ = nullptr;
    TerminalProgramHandler* handler_ = nullptr;
    TerminalWindow* window_ = nullptr;
    QString windowTitle_;
    QString consoleTitle_;
    // Guards the hook target: the request callbacks run on wait threads while the GUI thread
    // may load or unload a program.
    std::mutex hookLock_;
    dbg::TerminalDebugger* hookDebugger_ = nullptr;
    dbg::ProgramThreadListener* hookListener_ = nullptr;
    std::atomic<bool> cardExchange_{false};
};

}  // namespace termdbg
