/*
 * Exercises a callback object that waits on a named event in the background, set by the test
 * itself or by another process. A test starts a watch, sets the event and then blocks until the
 * callback has raised a counter shared between the threads. That counter can also hold a callback
 * at a gate, which lets a test act at a moment when one is known to be running. Exact counts are
 * compared after the watch has been stopped, when no late callback can change them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "cardcomm/VqIpc.h"
#include "errors/Errors.h"
#include "projects/EventCallback.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/Process.h"

namespace {

using cardcomm::VQIPC::EventSemaphore;
using projects::SvDevEventCallback;
using namespace std::chrono_literals;

// Long enough for a loaded machine; a lost callback then fails the test instead of hanging it.
constexpr auto kDeadline = 20s;

// Counts callbacks; a test can hold them at a gate.
struct Calls {
    // Guards the fields below. Tests write "holding" without it while no watch is running.
    std::mutex lock;
    std::condition_variable changed;
    int signalled = 0;
    int timeouts = 0;
    bool holding = false;  // callbacks wait at the gate while set
    bool inside = false;   // a callback is running

    // Runs on the thread that delivers the callback. The count goes up before the gate, so a test
    // can see a callback that is still held.
    void Arrive(int what)
    {
        std::unique_lock<std::mutex> locked(lock);
        (what == 0 ? signalled : timeouts)++;
        inside = true;
        changed.notify_all();
        // Waiting gives up the lock, which lets Release and the Wait functions in. The deadline
        // frees the callback even if a failed test never calls Release.
        changed.wait_for(locked, kDeadline, [&] { return !holding; });
        inside = false;
        changed.notify_all();
    }
    // True once at least "count" signals have come in since the test began. Surplus callbacks go
    // unnoticed here, which is why tests also compare Signals().
    bool WaitSignals(int count)
    {
        std::unique_lock<std::mutex> locked(lock);
        return changed.wait_for(locked, kDeadline, [&] { return signalled >= count; });
    }
    // Also true before the first callback, so wait for a signal first.
    bool WaitOutside()
    {
        std::unique_lock<std::mutex> locked(lock);
        return changed.wait_for(locked, kDeadline, [&] { return !inside; });
    }
    bool WaitInside()
    {
        std::unique_lock<std::mutex> locked(lock);
        return changed.wait_for(locked, kDeadline, [&] { return inside; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> locked(lock);
        holding = false;
        changed.notify_all();
    }
    int Signals()
    {
        std::lock_guard<std::mutex> locked(lock);
        return signalled;
    }
};

// CountCall gets no context argument, so it finds the running test's counters through this
// pointer.
Calls* currentCalls = nullptr;

void CountCall(SvDevEventCallback*, int what) { currentCalls->Arrive(what); }

// The process id keeps test processes that run at the same time apart: in process 42, "Run" gives
// "Velmora IFD Run Request 42".
std::string EventName(const char* what)
{
    return "Velmora IFD " + std::string(what) + " Request " + std::to_string(getpid());
}

class EventCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::UsePrivateIpcFolder();
        currentCalls = &calls;
    }
    // The watchers are locals of the test bodies and are gone by now, so none can still use the
    // pointer.
    void TearDown() override { currentCalls = nullptr; }

    Calls calls;
};

TEST_F(EventCallbacks, EachSignalGivesOneCallback)
{
    const std::string name = EventName("Run");
    SvDevEventCallback watcher;
    watcher.Watch(QString::fromStdString(name), CountCall);
    EXPECT_TRUE(watcher.IsWatching());
    // Opened by name after the watch began; both sides share one event.
    EventSemaphore event(name.c_str(), false, false, true);
    for (int i = 1; i <= 3; ++i) {
        event.Set(true);
        // Each callback must arrive before the next Set, or two signals could merge into one.
        ASSERT_TRUE(calls.WaitSignals(i)) << i;
    }
    watcher.Stop();
    EXPECT_FALSE(watcher.IsWatching());
    EXPECT_EQ(calls.Signals(), 3);
    EXPECT_EQ(calls.timeouts, 0);
}

TEST_F(EventCallbacks, WithoutCallbackTheSignalIsEmitted)
{
    const std::string name = EventName("Pause");
    SvDevEventCallback watcher;
    // A direct connection runs the lambda on the emitting thread; a queued one would need an event
    // loop, which this test does not run.
    QObject::connect(&watcher, &SvDevEventCallback::EventSignal, &watcher,
                     [this] { calls.Arrive(0); }, Qt::DirectConnection);
    // Has to produce the same text as EventName("Pause"), the name opened below.
    watcher.Watch(cardcomm::AsciiName("Velmora IFD %1 Request %2", "Pause", long(getpid())));
    EventSemaphore event(name.c_str(), false, false, true);
    for (int i = 1; i <= 3; ++i) {
        event.Set(true);
        ASSERT_TRUE(calls.WaitSignals(i)) << i;
    }
}

TEST_F(EventCallbacks, SignalsWhileTheEventIsSetMergeIntoOne)
{
    const std::string name = EventName("Merge");
    SvDevEventCallback watcher;
    calls.holding = true;
    watcher.Watch(QString::fromStdString(name), CountCall);
    EventSemaphore event(name.c_str(), false, false, true);
    event.Set(true);
    // The first signal must be used up before the next two, or all three could merge and the
    // second callback would never come.
    ASSERT_TRUE(calls.WaitInside());
    // The wait is busy in the first callback: two more signalled leave the event set once.
    event.Set(true);
    event.Set(true);
    calls.Release();
    ASSERT_TRUE(calls.WaitSignals(2));
    watcher.Stop();
    // Three Sets give two callbacks: one for the first, one for the merged pair.
    EXPECT_EQ(calls.Signals(), 2);
}

TEST_F(EventCallbacks, WatchingTwiceIsAnInternalErrorAndStopAllowsANewWatch)
{
    const std::string first = EventName("First");
    const std::string second = EventName("Second");
    SvDevEventCallback watcher;
    watcher.Watch(QString::fromStdString(first), CountCall);
    try {
        watcher.Watch(QString::fromStdString(second));
        FAIL() << "a second watch was accepted";
    } catch (const cardcomm::FatalError& e) {
        const std::string text = e.text;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the line number open.
        EXPECT_EQ(text.rfind("*** Internal error at line ", 0), 0u) << text;
        EXPECT_NE(text.find(" in file svdeveventcallback ***"), std::string::npos) << text;
    }
    // The running watch kept its callback.
    EventSemaphore firstEvent(first.c_str(), false, false, true);
    firstEvent.Set(true);
    ASSERT_TRUE(calls.WaitSignals(1));

    watcher.Stop();
    watcher.Stop();  // nothing to stop
    watcher.Watch(QString::fromStdString(second), CountCall);
    EventSemaphore secondEvent(second.c_str(), false, false, true);
    secondEvent.Set(true);
    // The counter runs on across both watches: one signal from the first, one from the second.
    ASSERT_TRUE(calls.WaitSignals(2));
}

TEST_F(EventCallbacks, SignalWatchedReleasesTheOwnWaitOnce)
{
    SvDevEventCallback watcher;
    watcher.SignalWatched();  // nothing watched: nothing happens
    watcher.Stop();
    EXPECT_FALSE(watcher.IsWatching());
    watcher.Watch(QString::fromStdString(EventName("Own")), CountCall);
    watcher.SignalWatched();
    ASSERT_TRUE(calls.WaitSignals(1));
}

TEST_F(EventCallbacks, StopAndDestructionWaitForARunningCallback)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "Stop");
        const std::string name = EventName(destroy ? "Destroy" : "Stop");
        auto watcher = std::make_unique<SvDevEventCallback>();
        calls.holding = true;
        watcher->Watch(QString::fromStdString(name), CountCall);
        EventSemaphore event(name.c_str(), false, false, true);
        event.Set(true);
        ASSERT_TRUE(calls.WaitInside());
        // Stop blocks its caller, so it runs on another thread while this one opens the gate.
        auto stopping = std::async(std::launch::async, [&] {
            if (destroy)
                watcher.reset();
            else
                watcher->Stop();
        });
        // While the callback is held, Stop (or the destructor) has not returned.
        EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
        calls.Release();
        ASSERT_EQ(stopping.wait_for(kDeadline), std::future_status::ready);
        {
            std::lock_guard<std::mutex> locked(calls.lock);
            EXPECT_FALSE(calls.inside);
        }
    }
}

// Stops its own watch from inside the callback.
void StopFromInside(SvDevEventCallback* source, int what)
{
    // Elsewhere Stop waits for a running callback; here it must return inside one. It precedes
    // Arrive, so a counted signal means that Stop has returned.
    source->Stop();
    currentCalls->Arrive(what);
}

TEST_F(EventCallbacks, ACallbackMayStopItsOwnWatch)
{
    const std::string name = EventName("Self");
    auto watcher = std::make_unique<SvDevEventCallback>();
    watcher->Watch(QString::fromStdString(name), StopFromInside);
    EventSemaphore event(name.c_str(), false, false, true);
    event.Set(true);
    ASSERT_TRUE(calls.WaitSignals(1));
    ASSERT_TRUE(calls.WaitOutside());  // the ended wait's thread is on its own now
    EXPECT_FALSE(watcher->IsWatching());
    watcher.reset();
}

// The base class with a time-out: counts both kinds of call.
class CountingCallback : public projects::VQIPC::EventCallback {
public:
    explicit CountingCallback(Calls& calls) : calls_(calls) {}
    // Stopping has to happen here: in the base destructor the overrides and "calls_" are already
    // gone.
    ~CountingCallback() override { Stop(); }

protected:
    void OnSignaled() override { calls_.Arrive(0); }
    void OnTimeout() override { calls_.Arrive(1); }

private:
    Calls& calls_;
};

TEST_F(EventCallbacks, AWaitWithATimeOutReportsEachTimeOut)
{
    // Declared before the watcher, so it outlives the wait on it.
    EventSemaphore event(EventName("Timed").c_str(), false, false, true);
    CountingCallback watcher(calls);
    watcher.Watch(event, 5);
    EXPECT_THROW(watcher.WatchNamed(EventName("Other").c_str(), -1),
                 cardcomm::VQIPC::VqIpcInvalidState);
    {
        std::unique_lock<std::mutex> locked(calls.lock);
        // Two time-outs show that the first did not end the watch.
        ASSERT_TRUE(calls.changed.wait_for(locked, kDeadline, [&] { return calls.timeouts >= 2; }));
    }
    event.Set(true);
    ASSERT_TRUE(calls.WaitSignals(1));
}

TEST_F(EventCallbacks, AnEventOfAnotherProcess)
{
    // The other process creates the event first; the watch attaches to it and gets each of its
    // three signalled, every one after the previous callback has been acknowledged.
    const std::string name = EventName("Remote");
    // Both events exist before the child starts.
    EventSemaphore ready((name + " ready").c_str(), false, false, true);
    EventSemaphore ack((name + " ack").c_str(), false, false, true);
    const pid_t child = testsupport::detail::StartShell(
        "'" VQ_BINARY_DIR "/tests/projects_env_probe' signal '" + name + "' 3", -1, -1);
    ASSERT_GT(child, 0);
    // Kept rather than asserted, so that the child is waited for in either case.
    const bool started = ready.Wait(20000);
    SvDevEventCallback watcher;
    if (started) {
        QObject::connect(&watcher, &SvDevEventCallback::EventSignal, &watcher, [&] {
            calls.Arrive(0);
            // Acknowledged after counting, so the next signal cannot merge with this one.
            ack.Set(true);
        }, Qt::DirectConnection);
        watcher.Watch(QString::fromStdString(name));
    }
    const int status = testsupport::WaitChild(child, 60, true);
    EXPECT_TRUE(started);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(calls.WaitSignals(3));
    watcher.Stop();
    EXPECT_EQ(calls.Signals(), 3);
}

}  // namespace
