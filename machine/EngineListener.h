// What an engine (the terminal machine, a simulated card) tells whoever drives it: a debugger
// engine, a test. Plain C++; a GUI adapts it to its own signals. Every call comes on the
// program thread (the thread that runs the machine or the card).
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/Errors.h"

namespace machine {

class EngineListener {
public:
    virtual ~EngineListener() = default;
    // The run stopped before the instruction at `address` (a P-code address on the terminal
    // machine, a chip code address on an emulated chip) for `reason`: esStepped,
    // esCodeBreakpoint, esDataBreakpoint or esUserInterrupt (paused). A card chip goes on when
    // this returns, so a debugger suspends its program thread in here; the terminal machine's
    // Run returns after it.
    virtual void Stopped(cardcomm::ExecutionState reason, uint32_t address) {
        static_cast<void>(reason);
        static_cast<void>(address);
    }
    // Bytes exchanged with a card through a reader; kind as cardcomm::CardTrafficKind.
    virtual void CardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) {
        static_cast<void>(readerNumber);
        static_cast<void>(bytes);
        static_cast<void>(length);
        static_cast<void>(kind);
    }
    // A line that the program finished on its console, without the line break; when the
    // program ends, the text it printed after its last line break, if any.
    virtual void ProgramOutput(std::string_view line) { static_cast<void>(line); }
    // The program ended: esProgramExit when it ran to its end, esPCodeError when an error that
    // it did not handle ended it, esInternalError for any other failure.
    virtual void MachineExit(cardcomm::ExecutionState state) { static_cast<void>(state); }
};

class TerminalMachine;

// Sends the card traffic of every reader to the listener (null: no longer), besides the card
// traffic hook that is installed when this is called, which keeps being called. The traffic
// hook is process-wide, so is this connection.
void ForwardCardTraffic(EngineListener* listener);

// Sends the card traffic of one machine's readers to the listener (null: no longer), besides the
// hook of the machine's environment (or, when it has none, the process-wide hook), which keeps
// being called; other machines are not affected. Called while the machine does not run, after
// UseEnvironment.
void ForwardCardTraffic(TerminalMachine& machine, EngineListener* listener);

}  // namespace machine
