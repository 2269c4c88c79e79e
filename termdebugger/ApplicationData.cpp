/*
 * Connects the card readers' process-wide hooks to the one terminal program being debugged. The
 * hooks are static functions that may run on any thread; they find the instance through an atomic
 * pointer and return early when there is none. Those that need the debugger or the listener then
 * take hookLock_ for as long as they use it, so SetHookTarget cannot swap the target under them.
 * The project, handler and window pointers lie outside that lock.
 */
#include "termdebugger/ApplicationData.h"

#include <unistd.h>

#include <QFileInfo>

#include <atomic>

#include "DbgLib/TerminalDebugger.h"
#include "cardcomm/IFDPipeReader.h"
#include "cardcomm/IFDVirtualReader.h"
#include "cardcomm/Reader.h"
#include "projects/ApplicationSettings.h"
#include "projects/TerminalProject.h"
#include "termdebugger/TermProg.h"

namespace termdbg {

namespace {
std::atomic<TerminalApplicationData*> current{nullptr};

QString WithFileName(const QString& title, const QString& projectFileName) {
    return projectFileName.isEmpty() ? title : title + QStringLiteral(": ") + projectFileName;
}
}  // namespace

QString TerminalTitle(const QString& projectFileName) {
    return WithFileName(QStringLiteral("Terminal Program"), projectFileName);
}

QString ConsoleTitle(const QString& projectFileName) {
    return WithFileName(QStringLiteral("Terminal Program Console"), projectFileName);
}

TerminalApplicationData::TerminalApplicationData() { current.store(this); }

// The watchers stop first, while the members their callbacks use still exist. The pointer is
// cleared only if it still names this object, so a newer instance would keep its place.
TerminalApplicationData::~TerminalApplicationData() {
    pauseWatcher.Stop();
    runWatcher.Stop();
    TerminalApplicationData* self = this;
    current.compare_exchange_strong(self, nullptr);
}

TerminalApplicationData* TerminalApplicationData::Current() { return current.load(); }

// Without a handler there is no debugger, so callers must expect null.
dbg::Debugger* TerminalApplicationData::CurrentDebugger() { return handler_ ? handler_->Debugger() : nullptr; }

dbg::VQBasicDebugger* TerminalApplicationData::CurrentMachine() { return handler_ ? handler_->Debugger() : nullptr; }

// An empty string stands for no project, no application settings or no source file.
std::string TerminalApplicationData::DefaultSourceFile() {
    projects::ApplicationSettings* program = project_ ? project_->Application() : nullptr;
    if (!program || !program->HasSourceFile()) return {};
    return program->SourceFile().absoluteFilePath().toStdString();
}

std::vector<std::string> TerminalApplicationData::SourceFileList() {
    std::vector<std::string> files;
    if (!project_) return files;
    for (const QString& file : project_->ListProgramSourceFiles(project_->Application()))
        files.push_back(file.toStdString());
    return files;
}

// The titles are stored even when no window is set yet. A project without a file gives the plain
// titles.
void TerminalApplicationData::UpdateTitle() {
    const QFileInfo* file = project_ ? project_->ProjectFile() : nullptr;
    const QString name = file ? file->fileName() : QString();
    windowTitle_ = TerminalTitle(name);
    consoleTitle_ = ConsoleTitle(name);
    if (window_) window_->SetTitles(windowTitle_, consoleTitle_);
}

// Both pointers change under one lock, so a hook never sees the debugger of one program with the
// listener of another. Once a call with null returns, no hook is still using the old debugger
// through this target.
void TerminalApplicationData::SetHookTarget(dbg::TerminalDebugger* debugger, dbg::ProgramThreadListener* listener) {
    std::lock_guard lock(hookLock_);
    hookDebugger_ = debugger;
    hookListener_ = listener;
}

void TerminalApplicationData::InstallHooks() {
    cardcomm::CardTrafficHook.store(&OnTraffic);
    cardcomm::StateWordOutHook.store(&QueryRunCode);
    cardcomm::StateWordInHook.store(&UpdateRunCode);
    // The event names carry this process's id, so a request reaches only the debugger it is meant
    // for.
    const long self = long(getpid());
    runWatcher.Watch(cardcomm::IfdRequestEventName(true, self), &OnRunRequest);
    pauseWatcher.Watch(cardcomm::IfdRequestEventName(false, self), &OnPauseRequest);
    cardcomm::RemoteNotificationHook.store(&OnRemoteNotification);
    cardcomm::CardTransactionHook.store(&OnTransaction);
}

void TerminalApplicationData::OnTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) {
    TerminalApplicationData* data = Current();
    // A negative length is dropped, and a long one is cut to what 16 bits hold: 70000 bytes are
    // logged as 65535.
    if (data && data->window_ && length >= 0)
        data->window_->LogTraffic(readerNumber, bytes, uint16_t(std::min(length, 0xFFFF)), kind);
}

void TerminalApplicationData::OnTransaction(int phase) {
    TerminalApplicationData* data = Current();
    if (!data) return;
    // Stored before the debugger is looked at, so the flag follows the exchange even with no
    // program loaded or a stop pending.
    data->cardExchange_.store(phase != 0);
    std::lock_guard lock(data->hookLock_);
    if (!data->hookDebugger_) return;
    // Only the running program moves between 3 and 4: a stop request is never overwritten.
    std::atomic<int32_t>& state = data->hookDebugger_->State();
    // A nonzero phase moves psRunning to psCardWaits and phase 0 moves it back. If the state is
    // anything else, such as psPaused, the exchange fails and the state stays.
    int32_t expected = phase != 0 ? dbg::psRunning : dbg::psCardWaits;
    state.compare_exchange_strong(expected, phase != 0 ? dbg::psCardWaits : dbg::psRunning);
}

// With no instance or no program the answer is rcRun, so the card side is not held up.
uint32_t TerminalApplicationData::QueryRunCode() {
    TerminalApplicationData* data = Current();
    if (!data) return dbg::rcRun;
    std::lock_guard lock(data->hookLock_);
    return data->hookDebugger_ ? uint32_t(data->hookDebugger_->Request().code.load()) : uint32_t(dbg::rcRun);
}

void TerminalApplicationData::UpdateRunCode(uint32_t code) {
    TerminalApplicationData* data = Current();
    if (!data) return;
    std::lock_guard lock(data->hookLock_);
    if (!data->hookDebugger_) return;
    dbg::RunRequest& request = data->hookDebugger_->Request();
    // The step frame is cleared before the code is stored, so a thread that sees the new code does
    // not combine it with the frame of an old step. Code 1 becomes rcRun and every other value
    // rcNone.
    request.stepFrame.store(0);
    request.code.store(code == 1 ? dbg::rcRun : dbg::rcNone);
}

void TerminalApplicationData::OnRemoteNotification(int code) {
    TerminalApplicationData* data = Current();
    if (!data) return;
    std::lock_guard lock(data->hookLock_);
    if (!data->hookListener_) return;
    if (code == 0) data->hookListener_->RemoteProgramRunning();
    if (code == 1) data->hookListener_->RemoteProgramPaused();
}

void TerminalApplicationData::OnRunRequest(projects::SvDevEventCallback* watcher, int) {
    TerminalApplicationData* data = Current();
    if (!data) return;
    std::lock_guard lock(data->hookLock_);
    if (!data->hookDebugger_) return;
    const int32_t state = data->hookDebugger_->State().load();
    // A run request counts only while the program is paused or loaded; otherwise it is dropped,
    // not kept for later. The signal goes out with hookLock_ held, so a slot that runs directly in
    // this thread must not call SetHookTarget.
    if (state == dbg::psPaused || state == dbg::psLoaded) emit watcher->EventSignal();
}

void TerminalApplicationData::OnPauseRequest(projects::SvDevEventCallback*, int) {
    TerminalApplicationData* data = Current();
    if (!data) return;
    std::lock_guard lock(data->hookLock_);
    if (data->hookDebugger_) data->hookDebugger_->Pause();
}

}  // namespace termdbg
