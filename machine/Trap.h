// The trap through which a debugger stops a running machine between two instructions.
//
// The chips' run loops test Armed() once per instruction; the terminal machine's fast loop tests
// it at taken jumps, calls, returns and after calls out. While it is clear the loops pay nothing
// else.
// The trap is armed while a hook is set and whenever a stop is asked for (a pause from any
// thread, a write to a watched place, a single step); the loop then asks TakePending and
// Decide whether to stop before the next instruction.
#pragma once

#include <atomic>
#include <cstdint>

#include "errors/Errors.h"

namespace machine {

// Decides, between two instructions, whether a run stops (the debugger's stop rules).
class TrapHook {
public:
    virtual ~TrapHook() = default;
    // Called on the program thread while the trap is armed, before the instruction at `address`
    // (the next one) executes. `pending` is the stop already due (esStepped, esUserInterrupt,
    // esDataBreakpoint) or esContinue. Returns esContinue to let the run go on, or the state
    // with which it stops; a pending stop stops the run whatever the hook answers.
    virtual cardcomm::ExecutionState Check(uint32_t address, cardcomm::ExecutionState pending) = 0;
};

class Trap {
public:
    // The one test of a run loop.
    bool Armed() const { return armed_.load(std::memory_order_relaxed); }

    // Program thread, or any thread while the machine does not run. Null: no hook.
    void SetHook(TrapHook* hook) {
        hook_.store(hook);
        armed_.store(true);  // re-evaluated at the next instruction
    }
    TrapHook* Hook() const { return hook_.load(); }

    // Any thread: the run stops before its next instruction (a card chip: at its next stop
    // address) with esUserInterrupt.
    void RequestPause() {
        pause_.store(true);
        armed_.store(true);
    }
    // Any thread: the run loop takes its slow path at the next instruction, where it also looks
    // at its other requests.
    void Arm() { armed_.store(true); }
    // Program thread: the instruction being executed wrote a watched place.
    void NoteDataWrite() {
        dataHit_ = true;
        armed_.store(true);
    }

    // Program thread, at a place where the run may stop: the stop asked for since the last
    // call (a data write before a pause) or esContinue, and the trap stays armed only while a
    // hook is set.
    cardcomm::ExecutionState TakePending() {
        // Disarm first: a pause asked for after this is seen by the exchange or re-arms.
        armed_.store(hook_.load() != nullptr);
        const bool paused = pause_.exchange(false);
        cardcomm::ExecutionState pending = paused ? cardcomm::esUserInterrupt : cardcomm::esContinue;
        if (dataHit_) pending = cardcomm::esDataBreakpoint;
        dataHit_ = false;
        return pending;
    }
    // The stop before the instruction at `address`: the hook's answer, else the pending stop.
    cardcomm::ExecutionState Decide(uint32_t address, cardcomm::ExecutionState pending) const {
        TrapHook* hook = hook_.load();
        const cardcomm::ExecutionState answer = hook ? hook->Check(address, pending) : pending;
        return answer != cardcomm::esContinue ? answer : pending;
    }

private:
    std::atomic<bool> armed_{false};
    std::atomic<bool> pause_{false};
    std::atomic<TrapHook*> hook_{nullptr};
    bool dataHit_ = false;  // program thread only
};

}  // namespace machine
