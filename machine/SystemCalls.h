// Registration tables through which the subsystems serve the SYSTEM instruction's calls, the
// run-time libraries and the card-command instruction XMIT, so that each of them adds its
// handlers without changing the run loop.
//
// The functions below fill and read the default run-time environment (machine/RunTimeEnvironment.h)
// and follow one rule: handlers are registered at start-up, before any machine runs; registering
// again replaces the handler. Every entry is an atomic pointer (release on store, acquire on
// load), so a lookup from any thread sees either the old or the new handler, never a torn one,
// and needs no lock. A machine given an environment of its own looks its handlers up there.
#pragma once

#include <cstdint>

namespace machine {

class TerminalMachine;

// A terminal call (SYSTEM with call code 0x00, 0x40-0x59 or 0x80-0xAC). The machine's next PC
// already points after the whole instruction, its length taken from the system-call table (a call
// with a third byte, such as Shift or OpenFile, reads it at PC + 2): after a FileException the run
// goes on at the next PC.
using SystemCallHandler = void (*)(TerminalMachine& machine);

// A library (SYSTEM with call code 0xC0-0xD0), called with the instruction's third byte. It reads
// and writes its operands in place below the stack top, reports its own failures in LibError and
// raises pcBadLibraryCall for a sub-code it does not know. After it returns normally, execution
// continues after the three-byte instruction.
using LibraryCallHandler = void (*)(TerminalMachine& machine, uint8_t subCode);

// The XMIT instruction (mode byte and count byte follow the opcode).
using CardCommandHandler = void (*)(TerminalMachine& machine);

// True when the code has a row of terminal calls; false (nothing registered) otherwise.
bool RegisterSystemCall(uint8_t callCode, SystemCallHandler handler);
// True when the code is a library row the terminal machine serves (0xC0-0xD0).
bool RegisterLibraryCall(uint8_t callCode, LibraryCallHandler handler);
void RegisterCardCommand(CardCommandHandler handler);

// The registered handlers, or null.
SystemCallHandler FindSystemCall(uint8_t callCode);
LibraryCallHandler FindLibraryCall(uint8_t callCode);
CardCommandHandler FindCardCommand();

}  // namespace machine
