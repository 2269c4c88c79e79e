/*
 * Holds what the debugger's parts share about the open program and answers questions about it from
 * the project and the program handler, either of which may be absent. It also relays run and pause
 * requests that arrive as named events: the watchers call static functions, which find the object
 * through Current(). A run request is passed on as a signal, while a pause request sets the
 * debugger's flag directly and is then forwarded to the terminal process through the events opened
 * for it.
 */
#include "carddebugger/ApplicationData.h"

#include <QFileInfo>

#include <atomic>

#include "DbgLib/CardDebugger.h"
#include "DbgLib/PluvaneDebugger.h"
#include "cardcomm/IFDPipeReader.h"
#include "carddebugger/ProgramHandler.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"

namespace carddbg {

namespace {
// The watcher callbacks are static and get no object, so they look it up here; the object
// constructed last takes the place.
std::atomic<SelvandorApplicationData*> current{nullptr};
}  // namespace

// Reader 3 with project file a.prj gives "Selvandor Program on COM3: a.prj"; a reader number of 0
// or less leaves out the port.
QString CardDebuggerTitle(int insertedReader, const QString& projectFileName) {
    QString title = QStringLiteral("Selvandor Program");
    if (insertedReader > 0) title += QStringLiteral(" on COM%1").arg(insertedReader);
    if (!projectFileName.isEmpty()) title += QStringLiteral(": ") + projectFileName;
    return title;
}

SelvandorApplicationData::SelvandorApplicationData() { current.store(this); }

// Stops the watchers before giving up the place as current, because their callbacks use it. The
// exchange leaves a newer object registered.
SelvandorApplicationData::~SelvandorApplicationData() {
    pauseWatcher.Stop();
    runWatcher.Stop();
    SelvandorApplicationData* self = this;
    current.compare_exchange_strong(self, nullptr);
}

SelvandorApplicationData* SelvandorApplicationData::Current() { return current.load(); }

dbg::Debugger* SelvandorApplicationData::CurrentDebugger() { return handler_ ? handler_->Debugger() : nullptr; }

dbg::VQBasicDebugger* SelvandorApplicationData::CurrentMachine() {
    return handler_ ? handler_->Debugger() : nullptr;
}

std::string SelvandorApplicationData::DefaultSourceFile() {
    projects::ApplicationSettings* application = project_ ? project_->Application(0) : nullptr;
    if (!application || !application->HasSourceFile()) return {};
    return application->SourceFile().absoluteFilePath().toStdString();
}

std::vector<std::string> SelvandorApplicationData::SourceFileList() {
    std::vector<std::string> files;
    if (!project_) return files;
    // On a multi-application card the files of the application on show (tab i is application i).
    const dbg::PluvaneDebugger* pluvane = handler_ ? handler_->Pluvane() : nullptr;
    // Stays null without a multi-application debugger, and the list then falls back to application
    // 0.
    projects::ApplicationSettings* shown = pluvane ? project_->Application(pluvane->CurrentFile()) : nullptr;
    for (const QString& file : project_->ListSourceFiles(shown ? shown : project_->Application(0)))
        files.push_back(file.toStdString());
    return files;
}

// Stores a snapshot, so it has to be called again after the reader or the project file changes.
void SelvandorApplicationData::UpdateTitle() {
    const QFileInfo* file = project_ ? project_->ProjectFile() : nullptr;
    title_ = CardDebuggerTitle(handler_ ? handler_->InsertedReader() : 0, file ? file->fileName() : QString());
}

bool SelvandorApplicationData::ExecutionPointVisible() const {
    const dbg::CardDebugger* debugger = handler_ ? handler_->Debugger() : nullptr;
    if (!debugger) return false;
    // Reads the state once, so both tests below judge the same value even if it changes meanwhile.
    const int32_t state = const_cast<dbg::CardDebugger*>(debugger)->State().load();
    if (state == dbg::psRunning) return true;
    if (state != dbg::psPaused) return false;
    // A multi-application card shows the point only in the application that runs.
    dbg::PluvaneDebugger* pluvane = handler_->Pluvane();
    return !pluvane || pluvane->CurrentApplication() == pluvane->RunningApplication();
}

void SelvandorApplicationData::WatchRequests(int readerNumber) {
    runWatcher.Watch(cardcomm::IccRequestEventName(true, readerNumber), &OnRunRequest);
    pauseWatcher.Watch(cardcomm::IccRequestEventName(false, readerNumber), &OnPauseRequest);
}

void SelvandorApplicationData::StopWatchingRequests() {
    runWatcher.Stop();
    pauseWatcher.Stop();
}

void SelvandorApplicationData::OpenTerminalRequestEvents(uint32_t processId) {
    using cardcomm::VQIPC::EventSemaphore;
    // Both events are built before the lock is taken: if either cannot be created, the previous
    // pair stays in use, and the lock covers only the exchange.
    auto run = std::make_unique<EventSemaphore>(cardcomm::IfdRequestEventName(true, long(processId)).Text(), false,
                                                false, true);
    auto pause = std::make_unique<EventSemaphore>(cardcomm::IfdRequestEventName(false, long(processId)).Text(),
                                                  false, false, true);
    std::lock_guard lock(terminalEventsLock_);
    terminalRun_ = std::move(run);
    terminalPause_ = std::move(pause);
}

// Does nothing until OpenTerminalRequestEvents has run. The lock keeps the event from being
// replaced while it is being set.
void SelvandorApplicationData::SignalTerminalRequest(bool run) {
    std::lock_guard lock(terminalEventsLock_);
    auto& event = run ? terminalRun_ : terminalPause_;
    if (event) event->Set(true);
}

// Passes the request on only while the debugger is paused; in any other state it is dropped, not
// kept for later.
void SelvandorApplicationData::OnRunRequest(projects::SvDevEventCallback* watcher, int) {
    SelvandorApplicationData* data = Current();
    dbg::Debugger* debugger = data ? data->CurrentDebugger() : nullptr;
    if (debugger && debugger->State().load() == dbg::psPaused) emit watcher->EventSignal();
}

void SelvandorApplicationData::OnPauseRequest(projects::SvDevEventCallback*, int) {
    SelvandorApplicationData* data = Current();
    if (!data) return;
    // Without a debugger the flag is skipped, but the terminal is still told to pause.
    if (dbg::Debugger* debugger = data->CurrentDebugger()) debugger->Request().pause.store(true);
    data->SignalTerminalRequest(false);
}

}  // namespace carddbg
