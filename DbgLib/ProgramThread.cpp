/*
 * Runs Body on its own std::thread and passes start, resume, end and failure between threads as
 * flags under one mutex. Start and Suspend wait on the same condition variable, each for its own
 * flag.
 */
#include "DbgLib/ProgramThread.h"

namespace dbg {

TThread::~TThread() { Join(); }

void TThread::Start() {
    Join();  // a previous run of this object
    {
        std::lock_guard lock(mutex_);
        started_ = finished_ = resumed_ = false;
        failure_ = nullptr;
    }
    thread_ = std::thread([this] { Main(); });
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return started_; });
}

void TThread::Main() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    wake_.notify_all();
    try {
        Body();
    } catch (const ExitException&) {
    } catch (...) {
        // An exception leaving the thread function would terminate the process, so it is kept for
        // Failure.
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
}

void TThread::Suspend() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return resumed_; });
    // Uses up the resume, so the next Suspend waits again; several resumes before one Suspend
    // count as one.
    resumed_ = false;
}

void TThread::Resume() {
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
    }
    wake_.notify_all();
}

void TThread::Join() {
    if (thread_.joinable()) thread_.join();
}

std::exception_ptr TThread::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool TThread::Running() const {
    std::lock_guard lock(mutex_);
    return started_ && !finished_;
}

}  // namespace dbg
