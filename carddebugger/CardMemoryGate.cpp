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

void CardMemoryGate::TakeAskedCopy() {
    {
        std::lock_guard lock(mutex_);
        if (!into_) return;
        into_->assign(from_, from_ + count_);
        into_ = nullptr;
        asked_.store(false, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

std::vector<uint8_t> CardMemoryGate::Copy(const uint8_t* from, size_t n) {
    std::unique_lock lock(mutex_);
    // One asker at a time.
    changed_.wait(lock, [this] { return into_ == nullptr; });
    std::vector<uint8_t> copy;
    bool taken = false;
    if (inside_) {
        from_ = from;
        count_ = n;
        into_ = &copy;
        asked_.store(true, std::memory_order_release);
        changed_.wait(lock, [&] { return into_ != &copy || !inside_; });
        taken = into_ != &copy;
        if (!taken) {
            into_ = nullptr;
            asked_.store(false, std::memory_order_relaxed);
        }
    }
    // Otherwise the card thread is outside, and it cannot come back in while the lock is held.
    if (!taken) copy.assign(from, from + n);
    lock.unlock();
    changed_.notify_all();
    return copy;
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
