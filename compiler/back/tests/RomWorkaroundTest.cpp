// The code that works around card ROM defects: the sign-bit flip before ordered comparisons and
// the built-in stack-size command of the Lumet card, and the ROM revisions whose ABS needs a
// negation. Expected bytes worked out by hand from the instruction table.
#include "compiler/back/BackEnd.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "pcode/PCode.h"

#include <gtest/gtest.h>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::ErrorText;
using backend_test::MakeCompilation;
using backend_test::RunStep;
using backend_test::StepResult;
using pcode::Opcode;
using enum pcode::Opcode;

using pcode::Op;

// Every ordered comparison of an optimised Lumet procedure gets the two Integers' sign bits
// flipped first, with one Long 0x80008000 in EEPDATA for the whole compilation.
TEST(RomWorkaroundTest, LumetOrderedComparisonsFlipTheSignBitsFirst)
{
    std::unique_ptr<Compilation> c = MakeCompilation(mtLumet, 1);
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    Region& data = c->backEnd.StaticRegion("EEPDATA");
    data.PutBytes(Bytes{0xAA, 0xBB}.data(), 2);  // earlier data: the constant follows it
    const RegionState start = code.GetState();
    Label& below = *c->symbols.arena.Make<Label>(lkLabel, "below");
    Label& done = *c->symbols.arena.Make<Label>(lkLabel, "done");
    // x (RAM 0x30) < 5 jumps to below, x = 5 (unordered) does not need the flip, x >= -1 jumps
    // to done.
    code.PutBytes(Bytes{Op(ENTER), 0, Op(PURWB), 0x30, Op(PUCWB), 5}.data(), 6);
    code.GenerateJump(JLTWB, below);
    code.PutBytes(Bytes{Op(PURWB), 0x30, Op(PUCWB), 5}.data(), 4);
    code.GenerateJump(JEQWB, below);
    code.PutBytes(Bytes{Op(PURWB), 0x30, Op(PUCWB), 0xFF}.data(), 4);
    code.GenerateJump(JGEWB, done);
    code.DefineLabel(below);
    code.PutBytes(Bytes{Op(PUCWB), 1, Op(PORWB), 0x31}.data(), 4);
    code.DefineLabel(done);
    code.Emit(EXIT);
    StepResult result = RunStep([&] {
        code.Optimise(start);
        data.Place(0x8100);
        code.Place(0);
        code.ResolveAddresses();
    });
    ASSERT_FALSE(result.ended) << result.err;
    // The constant at 0x8102; below at 28, done at 32.
    EXPECT_EQ(Bytes(data.bytes.begin() + 2, data.bytes.end()), (Bytes{0x80, 0x00, 0x80, 0x00}));
    EXPECT_EQ(code.bytes, (Bytes{Op(ENTER),  0,    Op(PURWB), 0x30, Op(PUCWB), 5,    Op(PUELW),
                                 0x81,       0x02, Op(XORL),  Op(JLTWB), 16,        Op(PURWB), 0x30,
                                 Op(PUCWB),  5,    Op(JEQWB), 10,        Op(PURWB), 0x30,      Op(PUCWB),
                                 0xFF,       Op(PUELW),       0x81,      0x02,      Op(XORL),  Op(JGEWB),
                                 4,          Op(PUCWB),       1,         Op(PORWB), 0x31,      Op(EXIT)}));
}

// After the stack size is known the Lumet program gets the command C0 18 that hands it to the
// card: ENTER 0, PUCCB 0x21, POFCB (3 - m), PUCCB 1, PORCB 0x43, EXIT with m the stack size up to
// 131, and its command-table entry with the parameter byte m - 5.
TEST(RomWorkaroundTest, LumetBuiltInCommandCarriesTheStackSize)
{
    const struct {
        uint16_t stackSize;
        uint8_t frameOffset, parameterByte;
    } cases[] = {
        {60, 0xC7, 55},      // 3 - 60 = -57
        {131, 0x80, 126},    // 3 - 131 = -128
        {0xFFFF, 0x80, 126}, // unset: the largest
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.stackSize);
        std::unique_ptr<Compilation> c = MakeCompilation(mtLumet, 1);
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        Region& table = c->backEnd.StaticRegion("CMDTAB");
        code.PutBytes(Bytes{Op(ENTER), 0, Op(LEAVE)}.data(), 3);
        StepResult result = RunStep([&] {
            AddBuiltInCommand(*c, code, test.stackSize);
            code.Place(0x8200);
            table.Place(0x8180);
            table.ResolveAddresses();
        });
        ASSERT_FALSE(result.ended) << result.err;
        EXPECT_EQ(code.bytes, (Bytes{Op(ENTER), 0, Op(LEAVE), Op(ENTER), 0, Op(PUCCB), 0x21, Op(POFCB),
                                     test.frameOffset, Op(PUCCB), 1, Op(PORCB), 0x43, Op(EXIT)}));
        EXPECT_EQ(table.bytes, (Bytes{1, 0xC0, 0x18, test.parameterByte, 0x82, 0x03}));
    }
}

TEST(RomWorkaroundTest, TheBuiltInCommandGivesWayOrStopsAtAFullTable)
{
    std::unique_ptr<Compilation> c = MakeCompilation(mtLumet, 1);
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    Region& table = c->backEnd.StaticRegion("CMDTAB");
    // The program defines C0 18 itself (second of two entries): nothing is added.
    const Bytes own = {2, 0x80, 0x10, 0, 0, 0, 0xC0, 0x18, 4, 0, 0};
    table.PutBytes(own.data(), own.size());
    StepResult result = RunStep([&] { AddBuiltInCommand(*c, code, 40); });
    ASSERT_FALSE(result.ended) << result.err;
    EXPECT_EQ(table.bytes, own);
    EXPECT_EQ(code.Length(), 0);

    // 255 commands leave no room for one more.
    c = MakeCompilation(mtLumet, 1);
    Region& full = c->backEnd.StaticRegion("CMDTAB");
    full.PutByte(255);
    for (int i = 0; i < 255; ++i)
        full.PutBytes(Bytes{0x80, static_cast<uint8_t>(i), 0, 0, 0}.data(), 5);
    result = RunStep([&] { AddBuiltInCommand(*c, c->backEnd.MainCodeRegion(), 40); });
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(ErrorText(result), "Too many commands (max 255 allowed)");
}

// The card's operating-system version decides unless a pragma forces the workaround on or off.
TEST(RomWorkaroundTest, TheAbsWorkaroundFollowsTheOperatingSystemVersion)
{
    const struct {
        const char* version;
        int forced;
        bool needed;
    } cases[] = {
        {"VQ3.3", 0, false},       {"VQ5.4 REV C", 0, true}, {"VQ5.5 REV H", 0, false},
        {"VQ5.4 REV C", 2, false}, {"VQ3.3", 1, true},       {"Terminal", 0, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.version);
        std::unique_ptr<Compilation> c = MakeCompilation(mtAmbrel, 3);
        c->machine.name = test.version;
        c->options.absWorkaround = test.forced;
        EXPECT_EQ(NeedsAbsWorkaround(*c), test.needed);
    }
}

}  // namespace
}  // namespace compiler
