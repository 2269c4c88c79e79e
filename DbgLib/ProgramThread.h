// The program thread beside the GUI thread: start hand-shake, suspend and resume, and the
// notices through which it reaches the windows. Suspend waits for a resume (a predicate, so a
// resume given before the wait is never lost and a spurious wake-up never runs on), and the
// start returns only once the thread runs.
#pragma once

#include <condition_variable>
#include <exception>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace dbg {

class TThread {
public:
    // Ends a program thread's body: thrown where it finds a stop requested.
    struct ExitException {};

    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Joins a thread still running (its body must be on its way out).
    virtual ~TThread();

    // Starting thread: starts the thread and returns once its body runs.
    void Start();
    // Program thread: waits until Resume is called (at once when a resume is pending).
    void Suspend();
    // Any thread: lets a suspended (or next suspending) program thread go on.
    void Resume();
    // Waits until the body has returned.
    void Join();
    bool Running() const;
    // What ended the body other than ExitException (null when nothing did).
    std::exception_ptr Failure() const;

protected:
    // The program thread's work; TThread::ExitException ends it quietly.
    virtual void Body() = 0;

private:
    void Main();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    bool resumed_ = false;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// What the program thread tells the windows; a GUI adapts these to queued signals. Called on
// the program thread.
class ProgramThreadListener {
public:
    virtual ~ProgramThreadListener() = default;
    virtual void UpdateForm() {}
    virtual void UpdateIOWindow() {}
    virtual void RemoteProgramRunning() {}
    virtual void RemoteProgramPaused() {}
    virtual void MessageBox(int type, const std::string& title, const std::string& text) {
        static_cast<void>(type);
        static_cast<void>(title);
        static_cast<void>(text);
    }
};

class ProgramThread : public TThread {
public:
    void SetListener(ProgramThreadListener* listener) { listener_ = listener; }

protected:
    ProgramThreadListener* Listener() { return listener_ ? listener_ : &none_; }

private:
    ProgramThreadListener* listener_ = nullptr;
    ProgramThreadListener none_;
};

}  // namespace dbg
