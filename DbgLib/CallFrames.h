// The call-frame walk: the frames of the active procedures of a stopped program, the innermost
// one from the registers and each caller from the values saved below a frame. Every step moves
// to a lower frame address, so a walk ends after at most 65,536 steps however damaged the stack.
#pragma once

#include <cstdint>

#include "DbgLib/ProgramAccess.h"
#include "DbgLib/RunControl.h"

namespace dbg {

// Frame address meaning "no frame".
constexpr uint16_t NoFrame = 0xFFFF;

// Besides CALL and ENTER of the stop rules the walk recognises SYSTEM.
enum FrameOpcode : uint8_t { opSystem = 0x06 };

struct FrameCursor {
    uint32_t programAddress = 0;  // the PC, or for a caller the return address into it
    uint32_t frame = NoFrame;     // where the frame-relative variables are counted from
    uint32_t stackPosition = 0;   // where the walk looks for the caller
    bool localsReady = false;     // the frame is built: locals (offsets 0-127) hold values
};

// The frame register is set and the instruction at the PC is not ENTER.
bool LocalsReady(const ProgramAccess& program);
// The procedure or card command (global symbol of kind 3 or 6) whose code holds the address;
// null outside the program's code or when none does.
const SymbolRecord* FindProcedure(const ProgramAccess& program, uint32_t address);
// The innermost frame; false when there is none.
bool CallStackFirstFrame(const ProgramAccess& program, uint16_t& frame, bool& localsReady);
// The cursor at the innermost frame (PC, first frame, stack register); false when there is none.
bool CallStackFirstCursor(const ProgramAccess& program, FrameCursor& cursor);
// Moves the cursor to the caller; false when there is none.
bool CallStackNextFrame(const ProgramAccess& program, FrameCursor& cursor);

}  // namespace dbg
