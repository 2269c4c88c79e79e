#include "projects/EventCallback.h"

#include "errors/Errors.h"

#include <system_error>
#include <vector>

namespace projects {

namespace VQIPC {

using cardcomm::VQIPC::EventSemaphore;
using cardcomm::VQIPC::VqIpcInvalidState;
using cardcomm::VQIPC::VqIpcUnexpectedSystemError;

// What the wait thread uses: shared with it, so that it stays valid for a thread that finishes
// after the watch was stopped from its own callback.
struct EventCallback::WaitState {
    EventSemaphore* watched = nullptr;
    EventSemaphore stop{nullptr, false, false, true};  // unnamed, wakes the wait at Stop
    int milliseconds = -1;
    std::atomic<bool> stopping{false};
};

EventCallback::EventCallback() : validTag_(kValidTag) {}

EventCallback::~EventCallback()
{
    validTag_ = 0;
    try {
        Stop();
    } catch (...) {
        // Ending a wait thread cannot fail here; nothing may leave a destructor.
    }
}

void EventCallback::Watch(EventSemaphore& event, int milliseconds)
{
    QMutexLocker locker(&lock_);
    if (wait_) throw VqIpcInvalidState(0);
    auto state = std::make_shared<WaitState>();
    state->watched = &event;
    state->milliseconds = milliseconds < 0 ? -1 : milliseconds;
    try {
        thread_ = std::thread(&EventCallback::WaitLoop, this, state);
    } catch (const std::system_error& e) {
        throw VqIpcUnexpectedSystemError(e.code().value());
    }
    wait_ = std::move(state);
    watched_ = &event;
}

void EventCallback::WatchNamed(const char* name, int milliseconds)
{
    {
        QMutexLocker locker(&lock_);
        if (wait_) throw VqIpcInvalidState(0);
    }
    auto event = std::make_unique<EventSemaphore>(name, false, false, true);
    Watch(*event, milliseconds);  // on failure the event is freed here
    QMutexLocker locker(&lock_);
    owned_ = std::move(event);
}

void EventCallback::Stop()
{
    std::shared_ptr<WaitState> state;
    std::thread thread;
    std::unique_ptr<EventSemaphore> owned;
    {
        QMutexLocker locker(&lock_);
        if (!wait_) return;
        state = std::move(wait_);
        thread = std::move(thread_);
        owned = std::move(owned_);
        watched_ = nullptr;
    }
    state->stopping = true;
    state->stop.Set(true);
    if (thread.get_id() == std::this_thread::get_id()) {
        // Called from the callback: the thread ends once the callback returns, without touching
        // this object or the watched event again.
        thread.detach();
    } else {
        thread.join();  // waits for a callback that is running
    }
}

void EventCallback::SignalWatched()
{
    QMutexLocker locker(&lock_);
    if (wait_) watched_->Set(true);
}

bool EventCallback::IsWatching() const
{
    QMutexLocker locker(&lock_);
    return wait_ != nullptr;
}

void EventCallback::WaitLoop(std::shared_ptr<WaitState> state)
{
    const std::vector<platform::IpcEvent*> events{&state->watched->Handle(),
                                                  &state->stop.Handle()};
    for (;;) {
        if (state->stopping) return;
        const int which = platform::WaitIpcEvents(events, false, state->milliseconds);
        if (state->stopping || which == 1) return;
        if (validTag_ != kValidTag) return;
        if (which == 0)
            OnSignaled();
        else
            OnTimeout();
    }
}

}  // namespace VQIPC

namespace {

[[noreturn]] void InternalError(int line)
{
    throw cardcomm::FatalError("*** Internal error at line %d in file %s ***", line,
                               "svdeveventcallback");
}

}  // namespace

SvDevEventCallback::SvDevEventCallback(QObject* parent) : QObject(parent) {}

SvDevEventCallback::~SvDevEventCallback()
{
    // The wait must end before this object's own members go: a callback that is running gets
    // to finish first.
    try {
        EventCallback::Stop();
    } catch (...) {
    }
}

void SvDevEventCallback::Watch(const cardcomm::AsciiName& name)
{
    WatchText(name.Text(), nullptr, __LINE__);
}

void SvDevEventCallback::Watch(const cardcomm::AsciiName& name, Callback callback)
{
    WatchText(name.Text(), callback, __LINE__);
}

void SvDevEventCallback::Watch(const QString& name)
{
    WatchText(name.toLocal8Bit().constData(), nullptr, __LINE__);
}

void SvDevEventCallback::Watch(const QString& name, Callback callback)
{
    WatchText(name.toLocal8Bit().constData(), callback, __LINE__);
}

void SvDevEventCallback::WatchText(const char* name, Callback callback, int line)
{
    // The callback is stored before the wait starts, and the lock is kept until it runs, so the
    // first signal already finds it.
    QMutexLocker locker(&callbackLock_);
    const Callback previous = callback_;
    callback_ = callback;
    try {
        if (!name) InternalError(line);
        WatchNamed(name, -1);
    } catch (...) {
        callback_ = previous;  // a watch that is running keeps its own callback
        InternalError(line);
    }
}

void SvDevEventCallback::Stop()
{
    try {
        EventCallback::Stop();
    } catch (...) {
        InternalError(__LINE__);
    }
}

void SvDevEventCallback::OnSignaled()
{
    Deliver(0);
}

void SvDevEventCallback::OnTimeout()
{
    Deliver(1);
}

void SvDevEventCallback::Deliver(int what)
{
    Callback callback;
    {
        QMutexLocker locker(&callbackLock_);
        callback = callback_;
    }
    if (callback)
        callback(this, what);
    else if (what == 0)
        emit EventSignal();
    else
        emit TimeouSignal();
}

}  // namespace projects
