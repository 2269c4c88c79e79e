// Callbacks on named events: the run and pause requests that the two debuggers send each other.
// VQIPC::EventCallback waits for one event on a thread of its own and calls OnSignaled each time
// the event is signalled (OnTimeout when a wait with a time-out runs out); SvDevEventCallback
// turns these calls into the Qt signals EventSignal and TimeouSignal, or calls a plain function
// instead when one was given.
//
// The callbacks run on the wait thread, never on the GUI thread: connect the signals with queued
// connections, and let callback functions only set flags, signal events or emit signals. Stop
// and the destructor wait until a callback that is running has returned (unless they are called
// from that callback itself), so no callback runs on an object that is gone. A class derived
// from EventCallback calls Stop in its own destructor: the callbacks are its own operations.
#pragma once

#include "cardcomm/AsciiName.h"
#include "cardcomm/VqIpc.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace projects {

namespace VQIPC {

class EventCallback {
public:
    EventCallback();
    EventCallback(const EventCallback&) = delete;
    EventCallback& operator=(const EventCallback&) = delete;
    // Stops the wait; waits for a running callback (unless called from it).
    virtual ~EventCallback();

    // Watches the event, which must outlive the watch. milliseconds < 0: no time-out.
    // Raises cardcomm::VQIPC::VqIpcInvalidState when a watch is running already and
    // VqIpcUnexpectedSystemError when the wait cannot be set up.
    void Watch(cardcomm::VQIPC::EventSemaphore& event, int milliseconds);
    // Creates the named auto-reset event (or opens it when it exists) and watches it; the
    // EventSemaphore errors reach the caller.
    void WatchNamed(const char* name, int milliseconds);
    // Ends the watch and frees the event that WatchNamed made; waits for a running callback
    // (unless called from it). Nothing when nothing is watched.
    void Stop();
    // Sets the watched event once (nothing when nothing is watched).
    void SignalWatched();
    bool IsWatching() const;

protected:
    virtual void OnSignaled() = 0;
    virtual void OnTimeout() {}

private:
    struct WaitState;
    void WaitLoop(std::shared_ptr<WaitState> state);

    static constexpr uint32_t kValidTag = 0x45564342;  // "EVCB"
    std::atomic<uint32_t> validTag_;
    mutable QMutex lock_;  // guards the members below
    std::shared_ptr<WaitState> wait_;
    std::thread thread_;
    cardcomm::VQIPC::EventSemaphore* watched_ = nullptr;
    std::unique_ptr<cardcomm::VQIPC::EventSemaphore> owned_;
};

}  // namespace VQIPC

class SvDevEventCallback : public QObject, public VQIPC::EventCallback {
    Q_OBJECT
public:
    // Called instead of the signals: what is 0 for a signal, 1 for a time-out.
    using Callback = void (*)(SvDevEventCallback* source, int what);

    explicit SvDevEventCallback(QObject* parent = nullptr);
    ~SvDevEventCallback() override;

    // Watches the named event without time-out; the forms without a callback emit the signals.
    // Any failure raises cardcomm::FatalError with the internal-error text.
    void Watch(const cardcomm::AsciiName& name);
    void Watch(const cardcomm::AsciiName& name, Callback callback);
    void Watch(const QString& name);
    void Watch(const QString& name, Callback callback);
    // Ends the watch; a failure raises the internal-error FatalError.
    void Stop();

signals:
    void EventSignal();
    void TimeouSignal();

protected:
    void OnSignaled() override;
    void OnTimeout() override;

private:
    void WatchText(const char* name, Callback callback, int line);
    // The callback when there is one, else the signal: what 0 for a signal, 1 for a time-out.
    void Deliver(int what);

    QMutex callbackLock_;
    Callback callback_ = nullptr;
};

}  // namespace projects
