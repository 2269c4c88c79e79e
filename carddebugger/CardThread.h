// The card thread: it waits until a terminal resets the card through the card-side reader, then
// executes the card program one P-code instruction at a time on the emulated chip, stops at
// breakpoints and at the end of the step asked for, and hands every answer to the reader while
// the terminal waits. A terminal that goes away is waited for again; a failing card program ends
// the thread with a message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <atomic>
#include <mutex>
#include <string>

#include "DbgLib/ProgramThread.h"
#include "DbgLib/RunControl.h"
#include "carddebugger/CardMemoryGate.h"

namespace dbg {
class CardDebugger;
}

namespace carddbg {

class ICCVirtualReader;

// What the card thread tells the windows beyond the program thread's notices; called on the
// card thread.
class CardThreadListener : public dbg::ProgramThreadListener {
public:
    virtual void RemoteProgramEnded() {}
    virtual void CardReset() {}
};

// The machine state that the card thread's stop test looks at before the next instruction.
struct CardStopInput {
    uint32_t pc = 0;          // P-code program counter (program address)
    uint32_t address = 0;     // pc as a card memory address (differs on multi-application cards)
    uint8_t opcode = 0;       // the next instruction's opcode
    uint32_t sp = 0;
    bool breakpoint = false;  // a breakpoint at pc
};

// The card thread's stop test: a breakpoint, a pause request, then by the request's code (none
// and instruction steps always; Run and the codes from 7 on at runToTarget; a step by line when
// lineChanged(pc) says the line changed; step over once the frame is left (its frame is dropped
// when SP falls below it) or, by line, also at a new line; step out before a LEAVE, RETURN or
// EXIT that runs below the frame). Run-to-cursor compares the program address.
bool CardStopTest(dbg::RunRequest& request, const CardStopInput& input,
                  const std::function<bool(uint32_t pc)>& lineChanged);

// "Execution exception %d%s at PC=%04lX" with the state's suffix (" (esPCodeError)" ...).
std::string ExecutionExceptionText(int state, uint32_t chipPc);

class SelvandorProgramThread : public dbg::ProgramThread {
public:
    // The program-kind name, title of the thread's messages.
    static constexpr const char* kProgramName = "Selvandor Program";

    // connected: called when a terminal has connected (the terminal's request events).
    SelvandorProgramThread(dbg::CardDebugger& debugger, ICCVirtualReader& reader,
                           std::function<void(uint32_t)> connected);
    ~SelvandorProgramThread() override;

    void SetCardListener(CardThreadListener* listener);
    CardThreadListener& CardListener() { return listener_ ? *listener_ : none_; }

    // Any thread: waits up to `limit` for the body to end; true once it has.
    bool WaitEnded(std::chrono::milliseconds limit);
    // Set while the application closes down: a stop ends the thread.
    std::atomic<bool> closing{false};
    // Held by the card thread from the terminal's reset until the terminal is gone: whoever
    // changes the card's memory from outside takes it first.
    std::mutex& CardLock() { return cardLock_; }
    // Reads of card memory by other threads, where no instruction is half done.
    CardMemoryGate& MemoryGate() { return memoryGate_; }

protected:
    void Body() override;

private:
    void RunLoop();
    [[noreturn]] void RunCardProgram();
    void PauseCardProgram();
    void MarkEnded();

    dbg::CardDebugger& debugger_;
    ICCVirtualReader& reader_;
    std::function<void(uint32_t)> connected_;
    CardThreadListener* listener_ = nullptr;
    CardThreadListener none_;
    std::mutex cardLock_;
    CardMemoryGate memoryGate_;
    std::mutex endMutex_;
    std::condition_variable endChanged_;
    bool ended_ = false;
};

}  // namespace carddbg
