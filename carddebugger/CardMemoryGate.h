// Reads of the simulated card's memory by other threads while the card thread may run the card
// program. The card thread marks where it cannot change card memory (waiting for the terminal,
// paused) and looks for a pending read between two P-code instructions, where it waits until the
// read is done; so a read never sees half of an instruction's writes, and the card thread stops
// for no longer than the read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace carddbg {

class CardMemoryGate {
public:
    // Card thread: from here on the card program may change card memory (waits while a read
    // runs).
    void Enter();
    // Card thread: the card program leaves card memory alone until the next Enter.
    void Leave();
    // Card thread, between two instructions: waits there while another thread reads.
    void Serve() {
        if (asked_.load(std::memory_order_acquire)) Park();
    }
    // Any other thread: runs `read` where the card program leaves card memory alone: at once when
    // the card thread is outside, else once the card thread waits at its next instruction
    // boundary or has gone outside. `read` may change card memory if it puts it back before it
    // returns (a page moved in and out). One read at a time; an exception of `read` passes on.
    void Read(const std::function<void()>& read);

    // Card thread: outside for the scope (a wait that does not touch card memory); the previous
    // state comes back at its end. A null gate does nothing.
    class Outside {
    public:
        explicit Outside(CardMemoryGate* gate);
        ~Outside();
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        CardMemoryGate* gate_;
        bool wasInside_ = false;
    };

private:
    void Park();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool reading_ = false;  // a reader has the gate
    bool parked_ = false;   // the card thread waits at an instruction boundary
    std::atomic<bool> asked_{false};
};

}  // namespace carddbg
