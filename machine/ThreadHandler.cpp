/*
 * Passes a code from one thread to another: Signal stores it under the mutex and wakes a waiter,
 * and Wait returns it or turns two of the codes into exceptions on the waiting thread.
 */
#include "machine/ThreadHandler.h"

#include "cardcomm/errors/Errors.h"

#include <cstring>

char CarriedErrorText[128];
const char UncaughtExceptionText[128] = "Uncaught exception";

void ThreadHandler::Signal(int32_t code) {
    {
        std::lock_guard lock(mutex_);
        // Signals are not queued: a second one before the wait replaces the first code.
        code_ = code;
        signalled_ = true;
    }
    event_.notify_one();
}

int32_t ThreadHandler::Wait() {
    int32_t code;
    {
        std::unique_lock lock(mutex_);
        event_.wait(lock, [this] { return signalled_; });
        signalled_ = false;  // automatic reset: one signal releases one wait
        code = code_;
    }
    switch (code) {
    case hoFatalError: {
        char text[128];
        std::memcpy(text, CarriedErrorText, sizeof text);
        text[127] = 0;
        throw FatalError("%s", text);
    }
    case hoEndThread:
        throw ThreadEndRequest{};
    default:
        return code;
    }
}

int32_t ThreadHandler::SignalAndWait(ThreadHandler& other, int32_t code) {
    other.Signal(code);
    return Wait();
}
