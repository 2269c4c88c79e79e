// Copies of the simulated card's memory for the GUI thread while the card thread may run the card
// program. The card thread marks where it cannot change card memory (waiting for the terminal,
// paused) and looks for a pending copy between two P-code instructions; a copy is taken at one of
// those points, never in the middle of an instruction, so it never holds half of a write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace carddbg {

class CardMemoryGate {
public:
    // Card thread: from here on the card program may change card memory (waits while a copy is
    // being taken).
    void Enter();
    // Card thread: the card program leaves card memory alone until the next Enter.
    void Leave();
    // Card thread, between two instructions: takes the copy that another thread waits for.
    void ServeCopy() {
        if (asked_.load(std::memory_order_acquire)) TakeAskedCopy();
    }
    // Any other thread: the n bytes at `from`, at once when the card thread is outside, else as
    // the card thread takes them at its next instruction boundary or when it goes outside.
    std::vector<uint8_t> Copy(const uint8_t* from, size_t n);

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
    void TakeAskedCopy();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    std::atomic<bool> asked_{false};
    // The copy asked for: its source, length and destination (null: none asked).
    const uint8_t* from_ = nullptr;
    size_t count_ = 0;
    std::vector<uint8_t>* into_ = nullptr;
};

}  // namespace carddbg
