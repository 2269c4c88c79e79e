// Brolwick's process-wide application data: the card project, the title, the source files the
// windows show, and the run and pause requests that pass to and from the terminal debugger over
// named events ("Velmora ICC Run/Pause Request COM<n>" towards this debugger, "Velmora IFD
// Run/Pause Request <pid>" towards the terminal debugger).
#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DbgLib/ProgramInterfaces.h"
#include "cardcomm/VqIpc.h"
#include "projects/EventCallback.h"

namespace projects {
class CardProject;
}

namespace carddbg {

class SelvandorProgramHandler;

class SelvandorApplicationData : public dbg::VQMDApplicationData {
public:
    // The one instance of the process; the request-event entries reach it through Current().
    SelvandorApplicationData();
    ~SelvandorApplicationData() override;
    static SelvandorApplicationData* Current();

    void SetProject(projects::CardProject* project) { project_ = project; }
    projects::CardProject* Project() const { return project_; }
    void SetHandler(SelvandorProgramHandler* handler) { handler_ = handler; }
    SelvandorProgramHandler* Handler() const { return handler_; }

    bool IsTerminal() const override { return false; }
    dbg::Debugger* CurrentDebugger() override;
    dbg::VQBasicDebugger* CurrentMachine() override;
    std::string DefaultSourceFile() override;
    std::vector<std::string> SourceFileList() override;
    void UpdateTitle() override;
    bool ExecutionPointVisible() const override;
    const char* ProgramName() const override { return "Selvandor Program"; }

    // The window title that UpdateTitle built last.
    QString Title() const { return title_; }

    // The watchers of this debugger's request events for an inserted pipe reader.
    void WatchRequests(int readerNumber);
    void StopWatchingRequests();
    // Card thread: a terminal debugger with this process id has connected; its request events
    // are opened (created when absent).
    void OpenTerminalRequestEvents(uint32_t processId);
    // Signals the terminal debugger's request event, when one is open.
    void SignalTerminalRequest(bool run);

    // The entries the two watchers call on their wait threads.
    static void OnRunRequest(projects::SvDevEventCallback* watcher, int code);
    static void OnPauseRequest(projects::SvDevEventCallback* watcher, int code);

    // Emits EventSignal when a run request may be taken (the window connects it).
    projects::SvDevEventCallback runWatcher;
    projects::SvDevEventCallback pauseWatcher;

private:
    projects::CardProject* project_ = nullptr;
    SelvandorProgramHandler* handler_ = nullptr;
    QString title_;
    std::mutex terminalEventsLock_;
    std::unique_ptr<cardcomm::VQIPC::EventSemaphore> terminalRun_;
    std::unique_ptr<cardcomm::VQIPC::EventSemaphore> terminalPause_;
};

// The title: "Selvandor Program", " on COM<n>" while the card is in reader n, ": <file name>"
// when the project has a file.
QString CardDebuggerTitle(int insertedReader, const QString& projectFileName);

}  // namespace carddbg
