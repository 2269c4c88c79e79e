// What a debugger reads from a machine's memory, over a plain 64 KB memory: the disassembly of
// single instructions and the heap walks. Expected texts follow the listing rules (bytes, then
// mnemonic and operand, symbols named by the operand-symbol table).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DbgLib/CardDebugger.h"
#include "DbgLib/Debugger.h"

namespace {

// A debugger over 64 KB of bytes, which are both code and data.
class MemoryDebugger : public dbg::VQBasicDebugger {
public:
    MemoryDebugger() : memory(0x10000) {}
    bool IsCardProgram() const override { return false; }
    uint32_t GetPCRegister() override { return 0; }
    uint32_t GetSPRegister() override { return 0; }
    uint32_t GetFPRegister() override { return 0; }
    bool UsesLongFrames() const override { return longFrames; }
    bool AdduwOpcode() const override { return adduw; }
    bool ReadData(uint32_t address, uint8_t* bytes, size_t length) override { return ReadCode(address, bytes, length); }
    bool ReadCode(uint32_t address, uint8_t* bytes, size_t length) const override {
        if (address > memory.size() || length > memory.size() - address) return false;
        std::memcpy(bytes, memory.data() + address, length);
        return true;
    }
    int32_t VmType() const override { return 0; }
    void FreeMemoryInfo(dbg::FreeMemoryRecord&) override {}

    void Put(uint32_t address, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), memory.begin() + std::ptrdiff_t(address));
    }

    std::vector<uint8_t> memory;
    bool longFrames = false, adduw = false;
};

dbg::SymbolRecord Symbol(uint8_t kind, const char* name, uint16_t start) {
    dbg::SymbolRecord s;
    s.kind = kind;
    s.name = name;
    s.start = start;
    return s;
}

TEST(Disassembly, InstructionsAndTheirOperands) {
    MemoryDebugger d;
    dbg::DebugInfo info;
    info.scopes.resize(1);
    auto& symbols = info.scopes[0].symbols;
    symbols = {Symbol(dbg::skVariable, "p", 0x1234), Symbol(dbg::skVariable, "k", 0x0000),
               Symbol(dbg::skVariable, "x", 0xFFFA), Symbol(dbg::skProcedure, "L", 0x0125),
               Symbol(dbg::skProcedure, "Sub1", 0x0130), Symbol(dbg::skProcedure, "Top", 0x0130)};
    info.operandSymbols = {{0x111, &symbols[0]}, {0x114, &symbols[0]}, {0x116, &symbols[1]},
                           {0x117, &symbols[2]}, {0x121, &symbols[3]}, {0x124, &symbols[4]}};
    info.labels = {{0x130, &symbols[5]}, {0x130, &symbols[4]}};
    d.SetDebugInfo(std::move(info));

    d.Put(0x100, {0x06, 0x3F, 0x07});        // SYSTEM with a number the table does not name
    d.Put(0x103, {0x06, 0x42});              // SYSTEM Cls
    d.Put(0x105, {0x70, 0x00, 0x00});        // FDATA with no data
    d.Put(0x108, {0x6F, 0x10, 0x02, 1, 2});  // RDATA: two data bytes after two operand bytes
    d.Put(0x110, {0x0E, 0x12, 0x34});        // PUCWW p
    d.Put(0x113, {0x0E, 0x12, 0x36});        // PUCWW p + 2
    d.Put(0x116, {0x90});                    // PUFW00 at k's offset
    d.Put(0x117, {0x89});                    // PUFWF6: offset -10, x is at -6
    d.Put(0x118, {0x90});                    // PUFW00 without a symbol
    d.Put(0x119, {0x0C, 0xF4});              // PUCWB -12, no symbol
    d.Put(0x120, {0x49, 0x05});              // JUMPB to 0x127, L + 2
    d.Put(0x123, {0x45, 0x01, 0x30});        // CALL Sub1
    d.Put(0x130, {0x47});                    // LEAVE, under two labels
    const struct {
        uint32_t address;
        uint8_t length;
        const char* bytes;
        const char* text;
    } cases[] = {
        {0x100, 3, "06 3F 07", "SYSTEM ??? 07"},
        {0x103, 2, "06 42", "SYSTEM Cls"},
        {0x105, 3, "70 00 00", "FDATA 00 00"},
        {0x108, 5, "6F 10 02", "RDATA 10 02"},
        {0x110, 3, "0E 1234", "PUCWW p"},
        {0x113, 3, "0E 1236", "PUCWW p.02"},
        {0x116, 1, "90", "PUFW00 (k)"},
        {0x117, 1, "89", "PUFWF6 (x.FC)"},
        {0x118, 1, "90", "PUFW00"},
        {0x119, 2, "0C F4", "PUCWB F4"},
        {0x120, 2, "49 05", "JUMPB L+02"},
        {0x123, 3, "45 0130", "CALL Sub1"},
        {0x130, 1, "47", "LEAVE"},
    };
    for (const auto& c : cases) {
        dbg::ListingRecord r;
        r.kind = dbg::lkInstruction;
        r.address = c.address;
        std::string bytes, text;
        d.Disassemble(r, bytes, text);
        EXPECT_EQ(d.InstructionLength(c.address), c.length) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
        EXPECT_EQ(text, c.text);
    }
    // The further bytes of a long instruction, three to a line.
    dbg::ListingRecord more;
    more.kind = dbg::lkContinuation;
    more.address = 0x108;
    more.byteOffset = 3;
    std::string bytes;
    d.HexBytes(more, bytes);
    EXPECT_EQ(bytes, "01 02");
    // Two labels at one address: both, in table order, and both counted as lines.
    int index = -1;
    ASSERT_TRUE(d.FindLabel(0x130, index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(d.NextLabel(0x130, index));
    EXPECT_FALSE(d.NextLabel(0x130, index));
    EXPECT_FALSE(d.FindLabel(0x12F, index));
    EXPECT_EQ(d.DisplayLineCount(0x130), 3);
    EXPECT_EQ(d.DisplayLineCount(0x108), 2);

    // RDATA carries one more operand byte with long frames; 0x12 is ADDUW where it exists.
    d.longFrames = true;
    d.Put(0x140, {0x6F, 0x00, 0x10, 0x02, 1, 2});
    EXPECT_EQ(d.InstructionLength(0x140), 6);
    d.Put(0x150, {0x12, 0x20});
    EXPECT_EQ(d.InstructionLength(0x150), 2);
    d.adduw = true;
    EXPECT_EQ(d.InstructionLength(0x150), 1);
    dbg::ListingRecord r;
    r.kind = dbg::lkInstruction;
    r.address = 0x150;
    std::string text;
    d.Disassemble(r, bytes, text);
    EXPECT_EQ(text, "ADDUW");
}

TEST(HeapWalks, ByteHeadersAreBounded) {
    MemoryDebugger d;
    // 0xF0: free 3, used 5, free 5: ends exactly at 0x100.
    d.Put(0xF0, {0x83, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0x85});
    dbg::HeapUsage u;
    EXPECT_EQ(dbg::heapwalk::ByteHeaders(d, 0xF0, 0x100, u, false), 0x100u);
    EXPECT_EQ(u.free, 8u);
    EXPECT_EQ(u.largest, 5u);
    // A block that jumps over the end.
    d.Put(0xF0, {0x7F});
    u = {};
    EXPECT_EQ(dbg::heapwalk::ByteHeaders(d, 0xF0, 0x100, u, false), 0x170u);
    // An end beyond the memory: the walk stops after at most 65,536 blocks.
    u = {};
    EXPECT_LE(dbg::heapwalk::ByteHeaders(d, 0xFFF0, 0x40000, u, false), 0xFFF0u + 0x10000u);
}

TEST(HeapWalks, WordHeadersEndCleanlyBrokenOrAtTheTopOfMemory) {
    const struct {
        const char* name;
        uint32_t start, end;
        std::vector<uint8_t> bytes;
        bool endMark;
        uint32_t stop;
        bool clean;
        uint32_t free, largest;
    } cases[] = {
        {"exactly at the end", 0x8000, 0x8010, {0x80, 0x04, 0, 0, 0, 0, 0x00, 0x08}, false, 0x8010, true, 4, 4},
        {"past the end", 0x8000, 0x8010, {0x00, 0x10}, false, 0x8012, false, 0, 0},
        {"end mark", 0x8000, 0x8010, {0x00, 0x02, 0, 0, 0xFF}, true, 0x8004, true, 0, 0},
        {"end reached without the mark", 0x8000, 0x8006, {0x00, 0x04}, true, 0x8006, false, 0, 0},
        {"used length keeps 14 bits", 0x8000, 0x8010, {0x40, 0x04, 0, 0, 0, 0, 0x00, 0x08}, false, 0x8010, true, 0, 0},
        {"wraps past the top", 0xFFF0, 0x10000, {0x3F, 0xFF}, false, 0xFFF0 + 0x4001, false, 0, 0},
        {"header in the last byte", 0xFFFF, 0x10000, {0x00}, false, 0x10001, false, 0, 0},
    };
    for (const auto& c : cases) {
        MemoryDebugger d;
        d.Put(c.start, c.bytes);
        dbg::HeapUsage u;
        const auto [stop, clean] = dbg::heapwalk::WordHeaders(d, c.start, c.end, u, c.endMark);
        EXPECT_EQ(stop, c.stop) << c.name;
        EXPECT_EQ(clean, c.clean) << c.name;
        EXPECT_EQ(u.free, c.free) << c.name;
        EXPECT_EQ(u.largest, c.largest) << c.name;
    }
}

// Three-byte headers: flag byte (bit 7 free), then the 16-bit length; the chain ends at 0xFF.
TEST(HeapWalks, FlaggedHeadersEndAtTheMarkOrBreak) {
    const struct {
        const char* name;
        uint32_t start, end;
        std::vector<uint8_t> bytes;
        uint32_t stop;
        bool clean;
        uint32_t free, largest;
    } cases[] = {
        {"free, used, free, mark", 0x8000, 0x8100,
         {0x80, 0x00, 0x02, 0, 0, 0x00, 0x00, 0x01, 0, 0x80, 0x00, 0x04, 0, 0, 0, 0, 0xFF}, 0x8010, true, 6, 4},
        {"the length keeps all 16 bits", 0x8000, 0x10000, {0x00, 0xC0, 0x00}, 0x8000 + 0xC003, false, 0, 0},
        {"end reached without the mark", 0x8000, 0x8006, {0x80, 0x00, 0x03, 0, 0, 0}, 0x8006, false, 3, 3},
        {"wraps past the top", 0xFFF0, 0x10000, {0x80, 0x00, 0x20}, 0xFFF0 + 0x23, false, 0x20, 0x20},
    };
    for (const auto& c : cases) {
        MemoryDebugger d;
        d.Put(c.start, c.bytes);
        dbg::HeapUsage u;
        const auto [stop, clean] = dbg::heapwalk::FlaggedHeaders(d, c.start, c.end, u);
        EXPECT_EQ(stop, c.stop) << c.name;
        EXPECT_EQ(clean, c.clean) << c.name;
        EXPECT_EQ(u.free, c.free) << c.name;
        EXPECT_EQ(u.largest, c.largest) << c.name;
    }
}

}  // namespace
