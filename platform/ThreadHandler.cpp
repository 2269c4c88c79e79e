/*
 * Hands a code, and for a fatal error its text, from one thread to another through a flag guarded
 * by a mutex. Both signalling calls fill the slot under the lock and notify after releasing it;
 * both waits end in WaitUntil, which empties the slot and then returns the code or throws. There
 * is one slot, so a second signal before a wait replaces the first.
 */
#include "platform/ThreadHandler.h"

#include "errors/Errors.h"

#include <cstring>

using cardcomm::FatalError;

namespace platform {

const char UncaughtExceptionText[128] = "Uncaught exception";

void ThreadHandler::Signal(int32_t code) {
    {
        std::lock_guard lock(mutex_);
        code_ = code;
        signalled_ = true;
    }
    event_.notify_one();
}

void ThreadHandler::SignalFatalError(const char* text) {
    {
        std::lock_guard lock(mutex_);
        std::strncpy(carriedText_, text, sizeof carriedText_ - 1);
        carriedText_[sizeof carriedText_ - 1] = 0;
        code_ = hoFatalError;
        signalled_ = true;
    }
    event_.notify_one();
}

int32_t ThreadHandler::Wait() {
    int32_t code = 0;
    WaitUntil(nullptr, code);
    return code;
}

bool ThreadHandler::WaitFor(std::chrono::milliseconds limit, int32_t& code) {
    // A fixed end time keeps spurious wake-ups from stretching the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return WaitUntil(&deadline, code);
}

bool ThreadHandler::WaitUntil(const std::chrono::steady_clock::time_point* deadline,
                              int32_t& code) {
    // A local copy, so that the exception is built after the lock is released.
    char text[sizeof carriedText_];
    {
        std::unique_lock lock(mutex_);
        auto signalled = [this] { return signalled_; };
        if (deadline == nullptr)
            event_.wait(lock, signalled);
        else if (!event_.wait_until(lock, *deadline, signalled))
            return false;
        signalled_ = false;  // automatic reset: one signal releases one wait
        code = code_;
        if (code == hoFatalError) std::memcpy(text, carriedText_, sizeof text);
    }
    switch (code) {
    case hoFatalError:
        throw FatalError("%s", text);
    case hoEndThread:
        throw ThreadEndRequest{};
    default:
        return true;
    }
}

void ThreadHandler::Clear() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

int32_t ThreadHandler::SignalAndWait(ThreadHandler& other, int32_t code) {
    other.Signal(code);
    // An answer that arrives before this wait begins stays in signalled_ and is not lost.
    return Wait();
}

}  // namespace platform
