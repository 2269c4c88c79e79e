#include "carddebugger/CardMemoryGate.h"

namespace carddbg {

void CardMemoryGate::Enter() {
    std::lock_guard lock(mutex_);
    inside_ = true;
}

void CardMemoryGate::Leave() {
    {
        std::lock_guard lock(mutex_);
        inside_ = false;
    }
    changed_.notify_all();
}

void CardMemoryGate::Park() {
    std::unique_lock lock(mutex_);
    if (!asked_.load(std::memory_order_relaxed)) return;
    parked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !asked_.load(std::memory_order_relaxed); });
    parked_ = false;
}

void CardMemoryGate::Read(const std::function<void()>& read) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !reading_; });
    reading_ = true;
    // Whatever `read` does, the card thread goes on and the next reader gets its turn.
    struct Done {
        CardMemoryGate& gate;
        std::unique_lock<std::mutex>& lock;
        ~Done() {
            gate.asked_.store(false, std::memory_order_relaxed);
            gate.reading_ = false;
            lock.unlock();
            gate.changed_.notify_all();
        }
    } done{*this, lock};
    if (inside_) {
        asked_.store(true, std::memory_order_release);
        changed_.wait(lock, [this] { return parked_ || !inside_; });
    }
    // The card thread is parked or outside; it cannot go on, nor come back in, while the lock is
    // held.
    read();
}

CardMemoryGate::Outside::Outside(CardMemoryGate* gate) : gate_(gate) {
    if (!gate_) return;
    {
        std::lock_guard lock(gate_->mutex_);
        wasInside_ = gate_->inside_;
        gate_->inside_ = false;
    }
    gate_->changed_.notify_all();
}

CardMemoryGate::Outside::~Outside() {
    if (gate_ && wasInside_) gate_->Enter();
}

}  // namespace carddbg
