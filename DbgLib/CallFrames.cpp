/*
 * Follows the calls of a stopped program from its registers outwards. CallStackFirstCursor fills a
 * cursor for the innermost frame, and CallStackNextFrame moves it one caller out per call until it
 * returns false. FindProcedure maps the cursor's code address to a symbol, which decides whether
 * ScanStack searches the stack before the saved links are read. The walk's position lives in the
 * caller's cursor, so nothing is kept here between calls.
 */
#include "DbgLib/CallFrames.h"

namespace dbg {

namespace {

using Symbol = SymbolRecord;

// Where a symbol's code ends (exclusive). A card command's record holds no length: its code
// runs up to the next procedure or command, or to the end of the program's code.
uint32_t CodeEnd(const ProgramAccess& program, const Symbol& s) {
    const uint32_t start = s.start;
    if (s.kind == skProcedure) return start + s.size;
    uint32_t lowest = 0, end = 0;
    program.CodeRange(lowest, end);
    // The scope list must not be empty here; FindProcedure checks that before it calls. The
    // symbols may come in any order: with starts 100, 160 and 130, the command at 100 ends at 130.
    for (const Symbol& other : program.Info().scopes.front().symbols) {
        if (other.kind != skProcedure && other.kind != skCardCommand) continue;
        const uint32_t at = other.start;
        if (at > start && at < end) end = at;
    }
    return end;
}

// For a procedure without a frame of its own: its return address on the stack above the caller's
// frame. Moves the cursor's program address and stack position when found.
bool ScanStack(const ProgramAccess& program, FrameCursor& cursor) {
    const uint32_t frame = cursor.frame;
    // The scan's lower end comes from the value directly below the frame, not from the link that
    // CallStackNextFrame reads at frame - 4 or frame - 2.
    const int64_t start = program.UsesLongFrames()
                              ? program.PhysicalToVirtual(program.WordAt(frame - 2))
                              : program.ByteAt(frame - 1);
    const Symbol* current = FindProcedure(program, cursor.programAddress);
    if (!current) return false;
    // Signed 64-bit, so that a stack position below 2 gives a negative end and fails the next test
    // instead of wrapping.
    const int64_t last = int64_t(cursor.stackPosition) - 2;
    if (start > last) return false;
    bool found = false;
    uint32_t candidate = 0, position = 0;
    for (int64_t a = start; a <= last; a += 2) {  // at most 32,768 words
        const uint16_t w = program.WordAt(uint32_t(a));
        const Symbol* q = FindProcedure(program, w);
        // A return address must follow a three-byte CALL: 0x120 needs the opcode at 0x11D. The
        // test w < 3 keeps the subtraction from wrapping, and the first word that fails ends the
        // scan.
        if (!q || w < 3 || program.CodeByte(uint32_t(w) - 3) != opCall) break;
        // Returns into the current procedure are passed over; of the others the highest on the
        // stack wins.
        if (q != current) {
            found = true;
            candidate = w;
            position = uint32_t(a);
        }
    }
    if (!found) return false;
    cursor.programAddress = candidate;
    cursor.stackPosition = position;
    return true;
}

}  // namespace

bool LocalsReady(const ProgramAccess& program) {
    // At ENTER the frame register still holds the caller's frame.
    return program.FPRegister() != 0 && program.CodeByte(program.PCRegister()) != opEnter;
}

const Symbol* FindProcedure(const ProgramAccess& program, uint32_t address) {
    uint32_t lowest = 0, highest = 0;
    if (!program.CodeRange(lowest, highest)) return nullptr;
    if (address < lowest || address >= highest) return nullptr;
    const auto& scopes = program.Info().scopes;
    if (scopes.empty()) return nullptr;
    for (const Symbol& s : scopes.front().symbols) {
        if (s.kind != skProcedure && s.kind != skCardCommand) continue;
        if (address >= s.start && address < CodeEnd(program, s)) return &s;
    }
    return nullptr;
}

bool CallStackFirstFrame(const ProgramAccess& program, uint16_t& frame, bool& localsReady) {
    localsReady = false;
    if (!program.CallStackAvailable()) {
        frame = NoFrame;
        return true;
    }
    const uint16_t pc = program.PCRegister();
    if (LocalsReady(program)) {
        localsReady = true;
        frame = program.FPRegister();
        return true;
    }
    // With short frames SP 0x40 gives frame 0x42, so that frame - 4 is 0x3E, the word just below
    // SP.
    if (program.CodeByte(pc) == opEnter) {
        // Entered, the frame not built yet: it will begin above the saved words.
        frame = uint16_t(program.SPRegister() + (program.UsesLongFrames() ? 4 : 2));
        return true;
    }
    if (program.VmType() != 1) return false;
    if (program.CodeByte(pc) == opSystem) {
        frame = uint16_t(program.CodeByte(uint32_t(pc) + 2) + 4);
    } else {
        // The operands are signed: SP 0x50 with operand 0xFC gives 0x50 - 4 + 2 = 0x4E.
        int32_t at = program.SPRegister() + int8_t(program.CodeByte(uint32_t(pc) + 1)) + 2;
        if (program.CodeByte(uint32_t(pc) + 2) == 1) at += int8_t(program.CodeByte(uint32_t(pc) + 3));
        frame = uint16_t(at);
    }
    return true;
}

bool CallStackFirstCursor(const ProgramAccess& program, FrameCursor& cursor) {
    uint16_t frame = NoFrame;
    bool ready = false;
    if (!CallStackFirstFrame(program, frame, ready)) return false;
    cursor.programAddress = program.PCRegister();
    cursor.frame = frame;
    cursor.stackPosition = program.SPRegister();
    cursor.localsReady = ready;
    return true;
}

bool CallStackNextFrame(const ProgramAccess& program, FrameCursor& cursor) {
    if (cursor.frame == NoFrame) return false;
    const Symbol* p = FindProcedure(program, cursor.programAddress);
    if (!p) return false;
    // A failed scan leaves the cursor unchanged, so the saved links below can still be tried.
    if (p->kind == skProcedure && (p->procedureClass & pcNoFrame) && ScanStack(program, cursor))
        return true;
    const uint32_t frame = cursor.frame;
    uint32_t caller;
    if (program.UsesLongFrames()) {
        if (frame <= 5) return false;
        cursor.stackPosition = frame - 6;
        cursor.programAddress = program.WordAt(frame - 6);
        caller = cursor.localsReady ? program.PhysicalToVirtual(program.WordAt(frame - 4))
                                    : program.FPRegister();
    } else {
        if (frame <= 3) return false;
        cursor.stackPosition = frame - 4;
        cursor.programAddress = program.WordAt(frame - 4);
        caller = cursor.localsReady ? program.ByteAt(frame - 2) : program.FPRegister();
    }
    if (cursor.localsReady && caller == 0) return false;
    // The caller's frame must lie strictly lower, so damaged links cannot form a loop. After false
    // the cursor may be partly moved and must not be used further.
    if (caller >= frame) return false;
    cursor.frame = caller;
    cursor.localsReady = true;
    return true;
}

}  // namespace dbg
