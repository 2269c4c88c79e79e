// The call stack of a stopped program as the call-stack window shows it: the active procedures,
// outermost first, each with its name, its code position and the variables it shows. Pure
// functions over the debugger, so the window stays a thin view and the rules are tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DbgLib/DebugInfo.h"

namespace dbg {
class VQBasicDebugger;
}

namespace debugwindows {

struct StackFrame {
    std::string name;
    const dbg::ScopeRecord* scope = nullptr;
    uint32_t programAddress = 0;  // the PC of the innermost frame, the return address of the others
    uint32_t frame = 0;
    uint32_t stackPosition = 0;
    bool localsReady = false;
};

// The frames from the outermost to the innermost; empty when the debugger has no call stack,
// the stack register is 1 or below, or the frame register is 0. The walk ends at the first frame
// that cannot be named.
std::vector<StackFrame> WalkCallStack(dbg::VQBasicDebugger& debugger);

// The name of the procedure whose code holds the address ("Initialisation Code" or "Main
// Procedure" for the main program's code); empty when none does.
std::string FrameName(dbg::VQBasicDebugger& debugger, uint32_t address, const dbg::ScopeRecord** scope);

// The frame's item text: "&H%04X: " in hexadecimal, the name, and for a name without a blank
// the parameters in brackets (a function's own result left out).
std::string FrameLabel(const StackFrame& frame, bool hexadecimal);

// Parameters (frame storage, offset above 127, by increasing offset) and local variables (in
// the scope's order) of a frame.
std::vector<const dbg::SymbolRecord*> FrameParameters(const dbg::ScopeRecord& scope);
std::vector<const dbg::SymbolRecord*> FrameLocals(const dbg::ScopeRecord& scope, bool localsReady);

}  // namespace debugwindows
