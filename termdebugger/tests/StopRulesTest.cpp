// The terminal program's stop decision after each instruction, as a table, and the walk of its
// two heaps.
#include <gtest/gtest.h>

#include <map>

#include "DbgLib/RunControl.h"
#include "DbgLib/TerminalDebugger.h"

namespace {

using dbg::StopReason;

// One row holds the request and the instruction state before the check, then the reason and the
// marker expected after it. Rows are filled by position, so a new field shifts whatever follows
// it.
struct StopCase {
    const char* name;
    int32_t code;
    int32_t target;
    bool pause;
    uint16_t marker;
    dbg::StopInput input;  // pc, opcode, sp, breakpoint, executed
    StopReason expected;
    uint16_t markerAfter;
};

// The rows fix the order of the tests too: the breakpoint row also has pause set and still expects
// Breakpoint. For the marker, SP 0x48 against 0x41 is inside the call and runs on, while SP 0x40
// is below it and stops.
TEST(TerminalStopTable, FirstMatchWins) {
    const StopCase cases[] = {
        {"code 0 always stops", 0, -1, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::Stepped, 0},
        {"run without target runs", 1, -1, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::None, 0},
        {"run stops at the target", 1, 0x120, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::Stepped, 0},
        {"run passes other addresses", 1, 0x200, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::None, 0},
        {"step into by instruction", 2, -1, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::Stepped, 0},
        {"step over: marker 0 stops", 4, -1, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::Stepped, 0},
        {"step over: inside the call runs", 4, -1, false, 0x41, {0x300, 0, 0x48, false, 0}, StopReason::None, 0x41},
        {"step over: SP below the marker stops and clears it", 4, -1, false, 0x41, {0x123, 0, 0x40, false, 0x48},
         StopReason::Stepped, 0},
        {"step out: LEAVE below the marker stops", 6, -1, false, 0x41, {0x123, 0, 0x40, false, 0x47},
         StopReason::Stepped, 0x41},
        {"step out: RETURN below the marker stops", 6, -1, false, 0x41, {0x123, 0, 0x40, false, 0x48},
         StopReason::Stepped, 0x41},
        {"step out: EXIT below the marker stops", 6, -1, false, 0x41, {0x123, 0, 0x40, false, 0x54},
         StopReason::Stepped, 0x41},
        {"step out: other opcode runs", 6, -1, false, 0x41, {0x123, 0, 0x40, false, 0x12}, StopReason::None, 0x41},
        {"step out: RETURN above the marker runs", 6, -1, false, 0x41, {0x123, 0, 0x50, false, 0x48},
         StopReason::None, 0x41},
        {"step across runs to the target", 7, 0x120, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::Stepped, 0},
        {"step across runs elsewhere", 7, -1, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::None, 0},
        {"codes above 7 run as Run", 9, -1, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::None, 0},
        {"codes above 7 stop at the target", 200, 0x120, false, 0, {0x120, 0, 0x40, false, 0}, StopReason::Stepped, 0},
        {"a breakpoint wins over every code", 1, -1, true, 0, {0x120, 0, 0x40, true, 0}, StopReason::Breakpoint, 0},
        {"the pause flag stops a run", 1, -1, true, 0, {0x120, 0, 0x40, false, 0}, StopReason::Paused, 0},
    };
    for (const StopCase& c : cases) {
        // Each row needs its own request, because the check writes to it and a stop resets fields
        // that the next row would otherwise inherit.
        dbg::RunRequest request;
        request.code = c.code;
        request.runToTarget = c.target;
        request.pause = c.pause;
        request.stepFrame = c.marker;
        const dbg::LineContext context;
        EXPECT_EQ(dbg::CheckTerminalStop(request, c.input, context), c.expected) << c.name;
        EXPECT_EQ(request.stepFrame.load(), c.markerAfter) << c.name;
        // A stop takes back both the pause request and the target: the row that stops at 0x120
        // ends with -1, so the old target is not left for a later run.
        if (c.expected != StopReason::None) {
            EXPECT_FALSE(request.pause.load()) << c.name;
            EXPECT_EQ(request.runToTarget.load(), -1) << c.name;
        }
    }
}

// At a CALL the check sets the marker to SP + 1, so 0x40 gives 0x41. The stack grows upward, so SP
// in the called routine is at or above the marker, and the return to 0x40 falls below it again.
TEST(TerminalStopTable, StepOverArmsTheMarkerAtACall) {
    dbg::RunRequest request;
    request.code = dbg::rcStepOverLine;
    request.line = 3;
    request.lineStart = 0x100;
    request.lineEnd = 0x130;
    const dbg::LineContext context;
    // Still within the line, at a CALL: runs on with the marker just above SP.
    EXPECT_EQ(dbg::CheckTerminalStop(request, {0x110, dbg::opCall, 0x40, false, 0}, context), StopReason::None);
    EXPECT_EQ(request.stepFrame.load(), 0x41);
}

// Data memory for the heap walk.
class HeapMemory : public dbg::VQBasicDebugger {
public:
    std::map<uint32_t, uint8_t> bytes;
    // Stores a header high byte first: 0x8020 at 0x2012 becomes 0x80 at 0x2012 and 0x20 at 0x2013.
    void Word(uint32_t address, uint16_t value) {
        bytes[address] = uint8_t(value >> 8);
        bytes[address + 1] = uint8_t(value);
    }
    bool ReadData(uint32_t address, uint8_t* out, size_t length) override {
        // The lookup comes before the indexing, since operator[] would add a map entry for each
        // address not set. Such bytes read as 0.
        for (size_t i = 0; i < length; ++i) out[i] = bytes.count(address + i) ? bytes[address + uint32_t(i)] : 0;
        return true;
    }
    bool ReadCode(uint32_t, uint8_t*, size_t) const override { return false; }
    bool IsCardProgram() const override { return false; }
    uint32_t GetPCRegister() override { return 0; }
    uint32_t GetSPRegister() override { return 0; }
    uint32_t GetFPRegister() override { return 0; }
    bool UsesLongFrames() const override { return true; }
    int32_t VmType() const override { return 0; }
    void FreeMemoryInfo(dbg::FreeMemoryRecord&) override {}
};

// Bit 15 of a header marks a free block, and the next header lies 2 bytes plus the size further
// on: 0x2000 + 2 + 0x10 = 0x2012. The free total leaves the headers out, 0x20 + 0x0A = 0x2A. A
// chain is valid only if it lands exactly on the end: 0x2012 + 2 + 0x30 = 0x2044 passes 0x2040,
// yet that block still counts as free.
TEST(TerminalHeapWalk, CountsFreeBlocksAndChecksTheChain) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint16_t>> headers;
        uint32_t start, end;
        bool eeprom;
        int32_t status;
        uint32_t size, free, largest;
    };
    // In the wrapping row the next header would be at 0xFFF0 + 2 + 0x7FFF = 0x17FF1. Cut to 16
    // bits that is 0x7FF1, below the start, and the walk must report a broken chain rather than
    // follow it.
    const Case cases[] = {
        {"empty area", {}, 0x2000, 0x2000, false, dbg::HeapUsage::Valid, 0, 0, 0},
        // used 0x10, free 0x20, free 0x0A: 0x2000 -> 0x2012 -> 0x2034 -> 0x2040
        {"RAM chain ending exactly at the end",
         {{0x2000, 0x0010}, {0x2012, 0x8020}, {0x2034, 0x800A}},
         0x2000, 0x2040, false, dbg::HeapUsage::Valid, 0x40, 0x2A, 0x20},
        {"RAM chain passing the end", {{0x2000, 0x0010}, {0x2012, 0x8030}}, 0x2000, 0x2040, false,
         dbg::HeapUsage::BrokenChain, 0x40, 0x30, 0x30},
        // In the RAM heap bit 14 belongs to the size: 0x4000 bytes take the chain past the end.
        {"RAM used block with bit 14", {{0x2000, 0x4000}}, 0x2000, 0x2040, false, dbg::HeapUsage::BrokenChain,
         0x40, 0, 0},
        // In the EEPROM heap the used block's size is 14 bits: 0x400E steps over 0x0E bytes.
        {"EEPROM used block with bit 14", {{0x8800, 0x400E}, {0x8810, 0x800E}}, 0x8800, 0x8820, true,
         dbg::HeapUsage::Valid, 0x20, 0x0E, 0x0E},
        {"a chain wrapping past 0xFFFF", {{0xFFF0, 0x7FFF}}, 0xFFF0, 0xFFFF, false, dbg::HeapUsage::BrokenChain,
         0x0F, 0, 0},
    };
    for (const Case& c : cases) {
        // Several rows start at 0x2000, so each gets its own memory and sees no headers of an
        // earlier one.
        HeapMemory memory;
        for (const auto& [address, header] : c.headers) memory.Word(address, header);
        const dbg::HeapUsage usage = dbg::WalkTerminalHeap(memory, c.start, c.end, c.eeprom);
        EXPECT_EQ(usage.status, c.status) << c.name;
        EXPECT_EQ(usage.size, c.size) << c.name;
        EXPECT_EQ(usage.free, c.free) << c.name;
        EXPECT_EQ(usage.largest, c.largest) << c.name;
    }
}

}  // namespace
