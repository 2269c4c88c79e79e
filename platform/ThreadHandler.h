// The baton that the terminal thread and a card thread pass to each other: an automatic-reset
// event, the 32-bit code of its last signal and the text of a fatal error carried with code 20.
// Exactly one of the two threads runs at a time; the one that hands over signals the other's
// handler and then waits on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Codes that travel with a signal. Any other code is the ExecutionException state at which a
// card's chip stopped.
enum ThreadHandOverCode : int32_t {
    hoFatalError = 20,       // card side: a FatalError is carried across (SignalFatalError)
    hoEndThread = 129,       // terminal side: end the card thread
    hoCommandReady = 130,    // terminal side: a command is ready for the card
    hoResponseReady = 131,   // card side: the card's response is ready
    hoCardPulled = 132,      // card side: the card was pulled
    hoEepromWriteInterrupted = 133,  // card side: an EEPROM write was interrupted
};

// What a card thread carries when it ended by an exception that is not a FatalError.
extern const char UncaughtExceptionText[128];

// Thrown by Wait on code 129 so that the thread ends by unwinding its stack. A thread procedure
// that waits on a handler lets it pass (or catches it first, before any catch-all) and returns.
struct ThreadEndRequest {};

// Every operation may be called from any thread. The code and the carried text are written and
// read under the handler's lock, so each handler carries its own text and handlers of different
// cards never share one.
class ThreadHandler {
public:
    ThreadHandler() = default;
    ~ThreadHandler() = default;
    ThreadHandler(const ThreadHandler&) = delete;
    ThreadHandler& operator=(const ThreadHandler&) = delete;

    // Stores the code, then signals the event. A signal that no thread waits for yet stays until
    // one wait consumes it.
    void Signal(int32_t code);
    // Stores the text of a fatal error (cut to 127 characters) and signals code 20: the thread that
    // waits on this handler raises a FatalError with that text.
    void SignalFatalError(const char* text);
    // Waits without time limit. Code 20 raises FatalError with the carried text, code 129 throws
    // ThreadEndRequest; any other code is returned.
    int32_t Wait();
    // Wait with a time limit: false when no signal came in time; otherwise the signal is
    // consumed and handled as Wait handles it, and its code is stored in `code`.
    bool WaitFor(std::chrono::milliseconds limit, int32_t& code);
    // Drops a signal that no wait has consumed yet (after the other thread has ended).
    void Clear();
    // Signal(code) on the other handler, then Wait() on this one.
    int32_t SignalAndWait(ThreadHandler& other, int32_t code);

private:
    // Wait without a deadline when it is null.
    bool WaitUntil(const std::chrono::steady_clock::time_point* deadline, int32_t& code);

    std::mutex mutex_;
    std::condition_variable event_;
    bool signalled_ = false;
    int32_t code_ = 0;
    char carriedText_[128] = {};
};

}  // namespace platform
