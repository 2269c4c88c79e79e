// The memory moves and the EEPROM heap of the Lumet build on the s51 simulator, run from a
// harness at address 0 as the interpreter tests do, with a stand-in for the chip's EEPROM-write
// routine at its entry (R2 bytes from the internal RAM at R0 to DPTR; like the chip's it leaves
// R1 and R3 changed). Every expected byte is worked out by hand from the string and heap rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "Exchanges.h"
#include "S51Card.h"
#include "cardos/CardOsLayout.h"

namespace {

constexpr uint32_t kPcodeAt = 0x7000;

// Runs the P-code with an empty stack at 0x80 on the RAM and EEPROM bytes given, then copies
// the EEPROM bytes [copyFrom, copyFrom + 0x20) into RAM 0xC0-0xDF (so that they can be seen in
// the RAM that the run gives back) and returns the RAM.
Bytes RunWithEeprom(const Bytes& pcode, const std::map<uint8_t, uint8_t>& ram,
                    const std::map<uint16_t, uint8_t>& eeprom, uint16_t copyFrom)
{
    const uint32_t run = MapSymbol(CARDOS_LUMET_RUN_MAP, "_pcode_run");
    const auto guard = static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_stack_guard"));
    const auto eepromEnd = static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_eeprom_end_high"));
    Bytes harness = {0x75, 0x81, 0x07};  // mov sp,#7
    for (const auto& [address, value] : ram)
        harness.insert(harness.end(), {0x78, address, 0x76, value});
    for (const auto& [address, value] : eeprom)
        harness.insert(harness.end(), {0x90, static_cast<uint8_t>(address >> 8),
                                       static_cast<uint8_t>(address), 0x74, value, 0xF0});
    harness.insert(harness.end(), {
        0x75, CARDOS_L_REG_PC, kPcodeAt >> 8, 0x75, CARDOS_L_REG_PC + 1, kPcodeAt & 0xFF,
        0x75, CARDOS_L_REG_FP, 0x80, 0x75, CARDOS_L_REG_SP, 0x80, 0x75, guard, 0xF0,
        0x75, eepromEnd, (CARDOS_L_EEPROM_END + 1) >> 8,  // as the reset sets it
        0x75, CARDOS_L_SV_PCODEERROR, 0x00,
        0x12, static_cast<uint8_t>(run >> 8), static_cast<uint8_t>(run),  // lcall _pcode_run
        0x90, static_cast<uint8_t>(copyFrom >> 8), static_cast<uint8_t>(copyFrom),  // mov dptr
        0x78, 0xC0,                                                      // mov r0,#0xC0
        0xE0, 0xF6, 0xA3, 0x08, 0xB8, 0xE0, 0xF9,  // movx a,@dptr; mov @r0,a; inc dptr; inc r0; cjne
    });
    const auto stopAt = static_cast<uint32_t>(harness.size());
    harness.insert(harness.end(), {0x80, 0xFE});  // sjmp $
    // The EEPROM write: mov a,@r0; movx @dptr,a; inc r0; inc dptr; djnz r2; then R1, R3 := 0xA5.
    const Bytes eepromWrite = {0xE6, 0xF0, 0x08, 0xA3, 0xDA, 0xFA, 0x79, 0xA5, 0x7B, 0xA5, 0x22};
    EXPECT_LT(stopAt + 2, CARDOS_ROM_EEPROM_WRITE);
    return RunCodeOnS51({CARDOS_LUMET_RUN_IHX},
                        {{0, harness}, {CARDOS_ROM_EEPROM_WRITE, eepromWrite}, {kPcodeAt, pcode}},
                        stopAt);
}

Bytes Ref(uint8_t length, uint16_t at)  // PUCCB length, PUCWW address: a string reference
{
    return {0x0B, length, 0x0E, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
}

std::map<uint8_t, uint8_t> RamText(uint8_t at, const Bytes& text)
{
    std::map<uint8_t, uint8_t> bytes;
    for (uint8_t b : text)
        bytes[at++] = b;
    return bytes;
}

std::map<uint16_t, uint8_t> EepromText(uint16_t at, const Bytes& text)
{
    std::map<uint16_t, uint8_t> bytes;
    for (uint8_t b : text)
        bytes[at++] = b;
    return bytes;
}

constexpr uint8_t kCopy = 0x5D, kFree = 0x5E, kUcase = 0x65, kLcase = 0x66, kExit = 0x54;

// BOUNDA packs a lower bound of -32..31 (six bits two-complement on top) and upper - lower
// (0..1023, ten bits): else pcBadBounds (8), or pcArrayTooBig (16) for more than 1024 elements.
// ALLOCA fails with pcArrayTooBig for more than 16,383 data bytes: element size times extents.
TEST(LumetMoves, ArrayBoundsAndSizeLimits)
{
    struct Case {
        const char* name;
        Bytes pcode;
        uint8_t error;
        Bytes top;  // the packed pair at 0x80 when BOUNDA succeeds
    };
    const auto bounda = [](uint16_t lower, uint16_t upper) {
        return Bytes{0x0E, static_cast<uint8_t>(lower >> 8), static_cast<uint8_t>(lower),
                     0x0E, static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper), 0x5A, kExit};
    };
    // ALLOCA of the descriptor at 0x8218 (element size 16, two dimensions) with the packed
    // pairs given, the last one on top.
    const auto allocate = [](std::initializer_list<uint16_t> pairs) {
        Bytes pcode;
        for (const uint16_t pair : pairs)
            pcode.insert(pcode.end(), {0x0E, static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair)});
        pcode.insert(pcode.end(), {0x0E, 0x82, 0x18, 0x57, kExit});
        return pcode;
    };
    const Case cases[] = {
        {"1 to 3", bounda(1, 3), 0, {0x04, 0x02}},
        {"-32 to -32", bounda(0xFFE0, 0xFFE0), 0, {0x80, 0x00}},
        {"31 to 1054", bounda(31, 1054), 0, {0x7F, 0xFF}},
        {"-1 to 0", bounda(0xFFFF, 0), 0, {0xFC, 0x01}},
        {"lower 32", bounda(32, 40), 8, {}},
        {"lower -33", bounda(0xFFDF, 0), 8, {}},
        {"lower 256", bounda(0x0100, 0x0100), 8, {}},
        {"lower -256", bounda(0xFF00, 0), 8, {}},
        {"lower 0xC020", bounda(0xC020, 0), 8, {}},
        {"upper below lower", bounda(5, 4), 8, {}},
        {"upper -32768", bounda(1, 0x8000), 8, {}},
        {"1025 elements", bounda(0, 1024), 16, {}},
        {"16 x 1 x 1024 bytes", allocate({0x0000, 0x03FF}), 16, {}},
        {"16 x 2 x 512 bytes", allocate({0x0001, 0x01FF}), 16, {}},
    };
    const std::map<uint16_t, uint8_t> eeprom = {
        {0x8218, 0x00}, {0x8219, 0x00}, {0x821A, 0x10}, {0x821B, 0x82}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ram = RunWithEeprom(c.pcode, {}, eeprom, 0x8200);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], c.error);
        if (c.error == 0) {
            EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x82);
            EXPECT_EQ(Bytes(ram.begin() + 0x80, ram.begin() + 0x82), c.top);
        }
    }
}

}  // namespace

// Moves other than a plain copy out of RAM go byte by byte on this card: case conversions,
// texts read from EEPROM, fills, and writes into EEPROM, in both directions when source and
// destination overlap. The destination is a fixed-length string: the text, then zeros.
TEST(LumetMoves, ConvertCopyAndFillThroughRamAndEeprom)
{
    struct Case {
        const char* name;
        Bytes pcode;
        std::map<uint8_t, uint8_t> ram;
        std::map<uint16_t, uint8_t> eeprom;
        uint16_t at;  // where the result is read (RAM below 0x100, else EEPROM)
        Bytes expected;
    };
    const Case cases[] = {
        {"UCASE$: a-z only, 0x60 and 0x7B stay", Concat({Ref(5, 0x70), Ref(6, 0x60), {kUcase, kExit}}),
         RamText(0x70, Text("ab{z`")), {}, 0x60, Concat({Text("AB{Z`"), {0}})},
        {"LCASE$: A-Z only, 0x40 and 0x5B stay", Concat({Ref(5, 0x70), Ref(6, 0x60), {kLcase, kExit}}),
         RamText(0x70, Text("AbZ@[")), {}, 0x60, Concat({Text("abz@["), {0}})},
        {"UCASE$ ends converting at a zero byte", Concat({Ref(4, 0x70), Ref(4, 0x60), {kUcase, kExit}}),
         RamText(0x70, {'a', 0, 'b', 'c'}), {}, 0x60, {'A', 0, 'b', 'c'}},
        {"UCASE$ of an EEPROM text", Concat({Ref(3, 0x8100), Ref(3, 0x60), {kUcase, kExit}}),
         {}, EepromText(0x8100, Text("x1y")), 0x60, Text("X1Y")},
        {"COPY$ of an EEPROM text into RAM", Concat({Ref(5, 0x8100), Ref(7, 0x60), {kCopy, kExit}}),
         {}, EepromText(0x8100, Text("HELLO")), 0x60, Concat({Text("HELLO"), {0, 0}})},
        {"COPY$ of a RAM text into EEPROM, zeros behind it",
         Concat({Ref(3, 0x70), Ref(6, 0x8110), {kCopy, kExit}}), RamText(0x70, Text("xyz")),
         EepromText(0x8110, Text("#######")), 0x8110, Concat({Text("xyz"), {0, 0, 0}, Text("#")})},
        {"LCASE$ into EEPROM", Concat({Ref(3, 0x70), Ref(3, 0x8110), {kLcase, kExit}}),
         RamText(0x70, Text("QrS")), {}, 0x8110, Text("qrs")},
        {"COPY$ within EEPROM, two bytes up (backward)",
         Concat({Ref(4, 0x8100), Ref(4, 0x8102), {kCopy, kExit}}), {},
         EepromText(0x8100, Text("ABCDEF")), 0x8100, Text("ABABCD")},
        {"COPY$ within EEPROM, two bytes down (forward)",
         Concat({Ref(4, 0x8102), Ref(4, 0x8100), {kCopy, kExit}}), {},
         EepromText(0x8100, Text("ABCDEF")), 0x8100, Text("CDEFEF")},
        {"COPY$ within RAM, two bytes up (backward)",
         Concat({Ref(4, 0x70), Ref(4, 0x72), {kCopy, kExit}}), RamText(0x70, Text("ABCDEF")), {},
         0x70, Text("ABABCD")},
        {"COPY$ within RAM, two bytes down (forward)",
         Concat({Ref(4, 0x72), Ref(4, 0x70), {kCopy, kExit}}), RamText(0x70, Text("ABCDEF")), {},
         0x70, Text("CDEFEF")},
        {"COPY$ within RAM, four bytes up (apart: forward)",
         Concat({Ref(4, 0x70), Ref(4, 0x74), {kCopy, kExit}}), RamText(0x70, Text("ABCDxxxx")), {},
         0x70, Text("ABCDABCD")},
        {"UCASE$ within RAM, two bytes up (backward)",
         Concat({Ref(4, 0x70), Ref(4, 0x72), {kUcase, kExit}}), RamText(0x70, Text("abcdef")), {},
         0x70, Text("abABCD")},
        {"STRING$ of 4 stars into 6 EEPROM bytes",
         Concat({{0x0E, 0x00, 0x04, 0x0B, '*'}, Ref(6, 0x8120), {0x67, kExit}}), {},
         EepromText(0x8120, Text("#######")), 0x8120, Concat({Text("****"), {0, 0}, Text("#")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t copyFrom = c.at >= 0x100 ? c.at : 0x8000;
        const Bytes ram = RunWithEeprom(c.pcode, c.ram, c.eeprom, copyFrom);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80);
        const size_t from = c.at >= 0x100 ? 0xC0 : c.at;
        EXPECT_EQ(Bytes(ram.begin() + static_cast<long>(from),
                        ram.begin() + static_cast<long>(from + c.expected.size())),
                  c.expected);
    }
}

// A dynamic string variable in EEPROM takes a block of the EEPROM heap (big-endian word headers:
// bit 15 free, the size below; 00 00 ends the heap): here one free block of 16 bytes at 0x8200,
// named by the heap item. COPY$ of 5 bytes splits it into a used block of 5 (header 00 05, the
// variable := 0x8201, its length byte) and a free one of 9 behind it (80 09 at 0x8207); FREE$ frees
// the block and merges both into one free block of 5 + 2 + 9 = 16 again (80 10), the variable 0.
TEST(LumetMoves, DynamicStringsInTheEepromHeap)
{
    constexpr uint16_t kHeap = 0x8200;
    constexpr uint16_t kVariable = 0x8218;  // inside the 32 bytes copied from the heap on
    std::map<uint16_t, uint8_t> eeprom = {
        {CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_EEPROM_HEAP, kHeap >> 8},
        {CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_EEPROM_HEAP + 1, kHeap & 0xFF},
        {kHeap, 0x80}, {kHeap + 1, 0x10}, {kHeap + 0x12, 0x00}, {kHeap + 0x13, 0x00},
        {kVariable, 0x00}, {kVariable + 1, 0x00}};
    for (uint16_t at = kHeap + 2; at < kHeap + 0x12; ++at)
        eeprom[at] = 0xEE;
    const Bytes copy = Concat({Ref(5, 0x70), Ref(0xFF, kVariable), {kCopy}});
    const Bytes free = {0x0E, kVariable >> 8, kVariable & 0xFF, kFree};
    const Bytes hello = Text("HELLO");
    const Bytes fill9(9, 0xEE);
    struct Case {
        const char* name;
        Bytes pcode;
        Bytes heap;       // 0x8200-0x8213
        Bytes variable;   // 0x8218-0x8219
    };
    const Case cases[] = {
        {"COPY$ into the EEPROM variable", Concat({copy, {kExit}}),
         Concat({{0x00, 0x05}, hello, {0x80, 0x09}, fill9, {0, 0}}), {0x82, 0x01}},
        {"FREE$ merges the heap into one block", Concat({copy, free, {kExit}}),
         Concat({{0x80, 0x10}, hello, {0x80, 0x09}, fill9, {0, 0}}), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ram = RunWithEeprom(c.pcode, RamText(0x70, hello), eeprom, kHeap);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80);
        EXPECT_EQ(Bytes(ram.begin() + 0xC0, ram.begin() + 0xD4), c.heap);
        EXPECT_EQ(Bytes(ram.begin() + 0xD8, ram.begin() + 0xDA), c.variable);
    }
    // A block that fits exactly is taken whole; one with a single byte to spare is passed over
    // (the byte could not hold a header): a first block of 5 or 6, then one of 8 (80 08), the end.
    for (const auto& [first, header, variable] :
         {std::tuple<uint8_t, Bytes, Bytes>{0x05, {0x00, 0x05}, {0x82, 0x01}},
          std::tuple<uint8_t, Bytes, Bytes>{0x06, {0x80, 0x06}, {0x82, 0x09}}}) {
        SCOPED_TRACE(int(first));
        std::map<uint16_t, uint8_t> small = eeprom;
        small[kHeap + 1] = first;
        small[kHeap + 2 + first] = 0x80;
        small[kHeap + 3 + first] = 0x08;
        small[kHeap + 12 + first] = 0x00;
        small[kHeap + 13 + first] = 0x00;
        const Bytes ram = RunWithEeprom(Concat({copy, {kExit}}), RamText(0x70, hello), small, kHeap);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(Bytes(ram.begin() + 0xC0, ram.begin() + 0xC2), header);
        EXPECT_EQ(Bytes(ram.begin() + 0xD8, ram.begin() + 0xDA), variable);
        if (first == 5)  // the text in the block of 5, the block of 8 behind it untouched
            EXPECT_EQ(Bytes(ram.begin() + 0xC2, ram.begin() + 0xC9), Concat({hello, {0x80, 0x08}}));
        else  // the block of 8 split: 5 used (00 05, the text), 1 free (80 01)
            EXPECT_EQ(Bytes(ram.begin() + 0xC8, ram.begin() + 0xD3),
                      Concat({{0x00, 0x05}, hello, {0x80, 0x01}, {0xEE, 0x00}}));
    }
}

// A dynamic array whose descriptor lies in EEPROM takes its data from the EEPROM heap: ALLOCA of
// 3 Integers (bounds 1 to 3, packed 04 02) splits the free block of 16 at 0x8200 into 6 zeroed
// data bytes (00 06) and a free block of 8 (80 08); the descriptor at 0x8218 gets the data
// address 0x8202 and the bounds. FREEA frees the block again (merged: 80 10) and clears the
// data address.
TEST(LumetMoves, DynamicArraysInTheEepromHeap)
{
    constexpr uint16_t kHeap = 0x8200;
    std::map<uint16_t, uint8_t> eeprom = {
        {CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_EEPROM_HEAP, kHeap >> 8},
        {CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_EEPROM_HEAP + 1, kHeap & 0xFF},
        {kHeap, 0x80}, {kHeap + 1, 0x10}, {kHeap + 0x12, 0x00}, {kHeap + 0x13, 0x00},
        {0x8218, 0x00}, {0x8219, 0x00}, {0x821A, 0x02}, {0x821B, 0x81}, {0x821C, 0x00},
        {0x821D, 0x00}};
    for (uint16_t at = kHeap + 2; at < kHeap + 0x12; ++at)
        eeprom[at] = 0xEE;
    const Bytes alloc = {0x0E, 0x04, 0x02, 0x0E, 0x82, 0x18, 0x57};  // PUCWW 0x0402, PUCWW, ALLOCA
    const Bytes freea = {0x0E, 0x82, 0x18, 0x58};                      // PUCWW 0x8218, FREEA
    struct Case {
        const char* name;
        Bytes pcode;
        Bytes heap;        // 0x8200-0x8213
        Bytes descriptor;  // 0x8218-0x821D
    };
    const Bytes zeros(6, 0), fill8(8, 0xEE);
    const Case cases[] = {
        {"ALLOCA", Concat({alloc, {kExit}}), Concat({{0x00, 0x06}, zeros, {0x80, 0x08}, fill8, {0, 0}}),
         {0x82, 0x02, 0x02, 0x81, 0x04, 0x02}},
        {"ALLOCA, FREEA", Concat({alloc, freea, {kExit}}),
         Concat({{0x80, 0x10}, zeros, {0x80, 0x08}, fill8, {0, 0}}), {0x00, 0x00, 0x02, 0x81, 0x04, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ram = RunWithEeprom(c.pcode, {}, eeprom, kHeap);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80);
        EXPECT_EQ(Bytes(ram.begin() + 0xC0, ram.begin() + 0xD4), c.heap);
        EXPECT_EQ(Bytes(ram.begin() + 0xD8, ram.begin() + 0xDE), c.descriptor);
    }
}

// Lumet programs reserve no extra stack for an instruction: FREEA pops only the descriptor's
// address, so zeroing the data must write nothing above the P-code stack as the instruction
// found it (there the program's variables may start). A static array of 8 bytes at 0xA1 (its
// size byte 8 at 0xA0), descriptor at 0x64: data 0xA1, element size 1, one dimension 0 to 7.
// PUCWW 0x0064 takes SP from 0x80 to 0x82; the bytes from 0x82 on must stay as they were.
TEST(LumetMoves, ArrayZeroingWritesNothingAboveTheStack)
{
    std::map<uint8_t, uint8_t> ram = {{0x64, 0x00}, {0x65, 0xA1}, {0x66, 0x01}, {0x67, 0x01},
                                      {0x68, 0x00}, {0x69, 0x07}, {0xA0, 0x08}};
    for (uint8_t at = 0xA1; at <= 0xA8; ++at)
        ram[at] = 0x33;
    for (uint8_t at = 0x82; at <= 0x89; ++at)
        ram[at] = 0x5A;
    const Bytes pcode = {0x0E, 0x00, 0x64, 0x58, kExit};  // PUCWW 0x0064, FREEA, EXIT
    const Bytes after = RunWithEeprom(pcode, ram, {}, 0x8000);
    ASSERT_EQ(after.size(), 0x100u);
    EXPECT_EQ(after[CARDOS_L_SV_PCODEERROR], 0);
    EXPECT_EQ(after[CARDOS_L_REG_SP], 0x80);
    EXPECT_EQ(Bytes(after.begin() + 0xA0, after.begin() + 0xA9), (Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(after.begin() + 0x82, after.begin() + 0x8A), Bytes(8, 0x5A));
}

// FREEA$ of a dynamic string array in the RAM heap (1-byte headers, bit 7 free; the heap from
// 0xE0 up to the RAM top): its data block of two elements at 0xE0 (header 04) holds a variable
// pointing to "ABC" in the block at 0xE5 (header 03) and an empty one; a free block of 22 bytes
// at 0xE9 (96) ends the heap. The string is freed and merges with the block behind it
// (3 + 1 + 22 = 26: 9A), the data is zeroed, its block freed and merged (4 + 1 + 26 = 31: 9F),
// and the descriptor's data address becomes 0.
TEST(LumetMoves, FreeingAStringArrayFreesItsStringsAndItsData)
{
    std::map<uint8_t, uint8_t> ram = {{0x64, 0x00}, {0x65, 0xE1}, {0x66, 0x02}, {0x67, 0x81},
                                      {0x68, 0x00}, {0x69, 0x01},
                                      {0xE0, 0x04}, {0xE1, 0x00}, {0xE2, 0xE5}, {0xE3, 0x00},
                                      {0xE4, 0x00}, {0xE5, 0x03}, {0xE6, 'A'}, {0xE7, 'B'},
                                      {0xE8, 'C'}, {0xE9, 0x96}};
    for (int at = 0xEA; at <= 0xFF; ++at)
        ram[static_cast<uint8_t>(at)] = 0x11;
    const std::map<uint16_t, uint8_t> items = {
        {CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMHEAP, 0xE0}};
    const Bytes pcode = {0x0E, 0x00, 0x64, 0x59, kExit};  // PUCWW 0x0064, FREEA$, EXIT
    const Bytes after = RunWithEeprom(pcode, ram, items, 0x8000);
    ASSERT_EQ(after.size(), 0x100u);
    EXPECT_EQ(after[CARDOS_L_SV_PCODEERROR], 0);
    EXPECT_EQ(after[CARDOS_L_REG_SP], 0x80);
    EXPECT_EQ(Bytes(after.begin() + 0x64, after.begin() + 0x6A),
              (Bytes{0x00, 0x00, 0x02, 0x81, 0x00, 0x01}));
    EXPECT_EQ(Bytes(after.begin() + 0xE0, after.end()),
              Concat({{0x9F, 0, 0, 0, 0, 0x9A}, Text("ABC"), {0x96}, Bytes(22, 0x11)}));
}

// A text must lie wholly in RAM (0x00-0xFF) or in the card's EEPROM (0x8000-0x83FF): else COPY$
// fails with pcInvalidAddress (23), the PC register on its opcode (after the two references,
// 10 bytes on), and the destination unchanged.
TEST(LumetMoves, TextsOutsideRamAndEepromAreInvalidAddresses)
{
    struct Case {
        uint16_t at;
        uint8_t length;
        uint8_t error;
    };
    const Case cases[] = {
        {0x00FD, 3, 0}, {0x00FE, 3, 23}, {0x0100, 1, 23}, {0x4000, 1, 23},
        {0x83FD, 3, 0}, {0x83FE, 3, 23}, {0x8400, 1, 23}, {0xFFFF, 2, 23}, {0x7FFF, 2, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const Bytes pcode = Concat({Ref(c.length, c.at), Ref(3, 0x60), {kCopy, kExit}});
        const Bytes ram = RunWithEeprom(pcode, {{0x60, 0xEE}, {0x61, 0xEE}, {0x62, 0xEE}}, {}, 0x8000);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], c.error);
        if (c.error != 0) {
            EXPECT_EQ(ram[CARDOS_L_REG_PC] << 8 | ram[CARDOS_L_REG_PC + 1], kPcodeAt + 10);
            EXPECT_EQ(Bytes(ram.begin() + 0x60, ram.begin() + 0x63), Bytes(3, 0xEE));
        }
    }
}
