/*
 * Runs the card program on its own thread and turns breakpoints, steps and a lost terminal into
 * state changes. Body wraps RunLoop, which takes one terminal after another; RunCardProgram
 * alternates one instruction with one stop test, and PauseCardProgram suspends the thread until
 * the next request. Control leaves the inner loops by exceptions: a terminal reset in
 * mid-instruction is handled in RunCardProgram, a lost terminal goes back to RunLoop, and stops
 * and failures end in Body. The card lock and the memory gate cover the whole time a terminal is
 * connected.
 */
#include "carddebugger/CardThread.h"

#include <cstdio>

#include "DbgLib/CardDebugger.h"
#include "carddebugger/VirtualReaders.h"
#include "errors/Errors.h"
#include "platform/ThreadHandler.h"

namespace carddbg {

bool CardStopTest(dbg::RunRequest& request, const CardStopInput& input,
                  const std::function<bool(uint32_t pc)>& lineChanged) {
    if (input.breakpoint || request.pause.load()) return true;
    const int32_t code = request.code.load();
    // stepFrame 0 means no frame is being stepped over. With stepFrame 0x40, an SP of 0x40 is
    // still inside; 0x3E clears the frame and counts as left.
    auto stepOverFrameLeft = [&] {
        if (input.sp < request.stepFrame.load()) request.stepFrame.store(0);
        return request.stepFrame.load() == 0;
    };
    switch (code) {
    case dbg::rcNone:
    case dbg::rcStepIntoInstruction:
        return true;
    case dbg::rcStepIntoLine:
        return lineChanged(input.pc);
    case dbg::rcStepOverInstruction:
        return stepOverFrameLeft();
    case dbg::rcStepOverLine:
        // The order matters: lineChanged is not asked while the called frame is still running.
        return stepOverFrameLeft() && lineChanged(input.pc);
    case dbg::rcStepOut:
        return input.sp < request.stepFrame.load() &&
               (input.opcode == dbg::opLeave || input.opcode == dbg::opReturn || input.opcode == dbg::opExit);
    default:  // Run, step across and any later code: run to the target
        // Both sides are widened to 64 bits, so a target of -1 matches no pc: 0xFFFFFFFF becomes
        // 4294967295, not -1.
        return int64_t(input.pc) == int64_t(request.runToTarget.load());
    }
}

std::string ExecutionExceptionText(int state, uint32_t chipPc) {
    const char* suffix = "";
    switch (state) {
    case cardcomm::esPCodeError: suffix = " (esPCodeError)"; break;
    case cardcomm::esProgramExit: suffix = " (esProgramExit)"; break;
    case cardcomm::esInvalidRead: suffix = " (esInvalidRead)"; break;
    case cardcomm::esInvalidWrite: suffix = " (esInvalidWrite)"; break;
    case cardcomm::esInvalidPC: suffix = " (esInvalidPC)"; break;
    case cardcomm::esStackOverflow: suffix = " (esStackOverflow)"; break;
    case cardcomm::esBadOpcode: suffix = " (esBadOpcode)"; break;
    case cardcomm::esCCPError: suffix = " (esCCPError)"; break;
    case cardcomm::esSecurityViolation: suffix = " (esSecurityViolation)"; break;
    case cardcomm::esNotImplemented: suffix = " (esNotImplemented)"; break;
    default: break;
    }
    // The longest text fits: 20 characters, up to 11 for the state, 22 for the longest suffix, 7
    // for " at PC=" and up to 8 hex digits make 68. A short pc is padded, 0x1A to 001A.
    char text[96];
    std::snprintf(text, sizeof text, "Execution exception %d%s at PC=%04lX", state, suffix,
                  static_cast<unsigned long>(chipPc));
    return text;
}

SelvandorProgramThread::SelvandorProgramThread(dbg::CardDebugger& debugger, ICCVirtualReader& reader,
                                               std::function<void(uint32_t)> connected)
    : debugger_(debugger), reader_(reader), connected_(std::move(connected)) {
    reader_.memoryGate = &memoryGate_;
}

SelvandorProgramThread::~SelvandorProgramThread() {
    // The body uses the gate through the reader until it has returned.
    Join();
    // The gate is a member of this object, so the reader must drop its pointer before the members
    // are destroyed.
    reader_.memoryGate = nullptr;
}

void SelvandorProgramThread::SetCardListener(CardThreadListener* listener) {
    listener_ = listener;
    SetListener(listener);
}

// Returns the predicate's value, so a body that ended before the call gives true at once and a
// timeout gives false.
bool SelvandorProgramThread::WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(endMutex_);
    return endChanged_.wait_for(lock, limit, [this] { return ended_; });
}

void SelvandorProgramThread::MarkEnded() {
    {
        std::lock_guard lock(endMutex_);
        ended_ = true;
    }
    endChanged_.notify_all();
}

// A stop request ends in psStopRequested without a message; a failure ends in psError with one. No
// exception caught here leaves the thread.
void SelvandorProgramThread::Body() {
    debugger_.SetProgramThread(this);
    debugger_.State().store(dbg::psIdle);
    try {
        RunLoop();
    } catch (const dbg::TThread::ExitException&) {
        reader_.SetState(dbg::psStopRequested);
    } catch (const platform::ThreadEndRequest&) {
        reader_.SetState(dbg::psStopRequested);
    } catch (const cardcomm::ExecutionException& e) {
        reader_.SetState(dbg::psError);
        CardListener().MessageBox(3, kProgramName, ExecutionExceptionText(e.state, debugger_.Card().chip->pc));
    } catch (const cardcomm::FatalError& e) {
        reader_.SetState(dbg::psError);
        CardListener().MessageBox(3, kProgramName, e.text);
    } catch (...) {
        reader_.SetState(dbg::psError);
        CardListener().MessageBox(3, kProgramName, "Uncaught exception");
    }
    // Comes before MarkEnded, so whoever WaitEnded lets go finds the debugger already detached
    // from this thread.
    debugger_.SetProgramThread(nullptr);
    MarkEnded();
}

void SelvandorProgramThread::RunLoop() {
    for (;;) {
        try {
            reader_.WaitForTerminal(connected_);
            // Taken only after the terminal has connected, so card memory can be changed from
            // outside during the wait. On unwinding, the gate is left first and this lock released
            // after it.
            std::lock_guard card(cardLock_);
            // The card program may change card memory until the terminal has gone.
            struct Inside {
                CardMemoryGate& gate;
                explicit Inside(CardMemoryGate& g) : gate(g) { gate.Enter(); }
                ~Inside() { gate.Leave(); }
            } inside(memoryGate_);
            debugger_.Card().Reset();
            // Drops a pause or cursor target left from the previous terminal; the request's code
            // is kept.
            debugger_.Request().pause.store(false);
            debugger_.Request().runToTarget.store(-1);
            reader_.SetState(dbg::psRunning);
            CardListener().CardReset();
            RunCardProgram();
        } catch (const ICCVirtualReaderException& e) {
            // A reset during an instruction is dealt with in RunCardProgram, so only a lost
            // terminal is expected here.
            if (e.code != vrTerminalGone) VQ_INTERNAL_ERROR();
            // The terminal has gone: wait for the next one.
            reader_.SetState(dbg::psIdle);
        }
    }
}

void SelvandorProgramThread::RunCardProgram() {
    dbg::RunRequest& request = debugger_.Request();
    cardsim::SelvandorMachine& card = debugger_.Card();
    // A request that starts at the fetch address applies the step-over rule to the instruction
    // about to run.
    if (card.chip->pc == card.fetchAddress) {
        const uint32_t pc = debugger_.GetPCRegister();
        dbg::ArmStepOver(request, debugger_.CardCodeByte(debugger_.VirtualToPhysical(pc)), debugger_.GetSPRegister());
    }
    for (;;) {
        try {
            debugger_.StepInstruction();
        } catch (const ICCVirtualReaderException& e) {
            if (e.code != vrTerminalReset) throw;
            // The terminal reset the card in the middle of a command.
            card.Reset();
            // Goes straight to the first instruction after the reset, without a stop test.
            continue;
        }
        // The instruction is complete here, so a waiting reader sees whole writes.
        memoryGate_.Serve();
        CardStopInput input;
        input.pc = debugger_.GetPCRegister();
        input.address = debugger_.VirtualToPhysical(input.pc);
        input.opcode = debugger_.CardCodeByte(input.address);
        input.sp = debugger_.GetSPRegister();
        input.breakpoint = debugger_.IsBreakpoint(input.pc);
        if (CardStopTest(request, input, [this](uint32_t pc) { return debugger_.LineChanged(pc); })) {
            PauseCardProgram();
            // The user's next request decides; its first instruction is this one.
            input.sp = debugger_.GetSPRegister();
        }
        // Must run before the instruction does, while SP still belongs to the calling frame.
        dbg::ArmStepOver(request, input.opcode, input.sp);
    }
}

void SelvandorProgramThread::PauseCardProgram() {
    dbg::RunRequest& request = debugger_.Request();
    reader_.stepFlag.store(false);
    request.pause.store(false);
    request.runToTarget.store(-1);
    int32_t running = dbg::psRunning;
    // Changes the state only if it is still psRunning, so a stop requested meanwhile is not
    // overwritten by psPaused.
    debugger_.State().compare_exchange_strong(running, dbg::psPaused);
    CardListener().UpdateForm();
    auto stopped = [this] { return debugger_.State().load() == dbg::psStopRequested || closing.load(); };
    if (stopped()) throw dbg::TThread::ExitException{};
    if (!reader_.ReportPaused(true)) throw ICCVirtualReaderException{vrTerminalGone};
    {
        // Lets other threads read card memory at once during the pause; the end of the scope waits
        // for a running read before the program goes on.
        CardMemoryGate::Outside outside(&memoryGate_);
        Suspend();
    }
    // Tested again because the stop may be what ended the suspension.
    if (stopped()) throw dbg::TThread::ExitException{};
    if (!reader_.ReportPaused(false)) throw ICCVirtualReaderException{vrTerminalGone};
    debugger_.State().store(dbg::psRunning);
}

}  // namespace carddbg
