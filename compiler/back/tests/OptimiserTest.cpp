// The peephole optimiser on code assembled by hand: each rewrite's code before and after (worked
// out by hand from the instruction table, jumps resolved with the code placed at 0), the jump
// shapes that must not make it loop, and the messages it stops with.
#include "compiler/back/BackEnd.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "pcode/PCode.h"

#include <gtest/gtest.h>

#include <initializer_list>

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

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// x = 1 with x at the absolute address 0x0200: five bytes that fall through.
const Bytes kStore1 = {Op(PUCWB), 1, Op(POEWW), 0x02, 0x00};
const Bytes kStore2 = {Op(PUCWB), 2, Op(POEWW), 0x02, 0x00};
const Bytes kLoadX = {Op(PUEWW), 0x02, 0x00};
const Bytes kEnter = {Op(ENTER), 0};
// The procedure starts behind three bytes of earlier code: absolute jump addresses count them.
constexpr uint8_t kStart = 3;

// Forty stores: 200 bytes of straight code.
Bytes Filler()
{
    Bytes filler;
    for (int i = 0; i < 40; ++i)
        filler.insert(filler.end(), kStore1.begin(), kStore1.end());
    return filler;
}

class OptimiserTest : public testing::Test {
protected:
    void Start(uint32_t type = mtTerminal, uint32_t version = 0)
    {
        c = MakeCompilation(type, version);
        c->options.absWorkaround = 2;  // NOABSBUG: no ROM revision to look up
        code = &c->backEnd.MainCodeRegion();
        // Code before the procedure is never touched.
        code->PutBytes(kLoadX.data(), kLoadX.size());
        start = code->GetState();
    }

    Label& NewLabel(const char* name) { return *c->symbols.arena.Make<Label>(lkLabel, name); }
    void Put(const Bytes& bytes) { code->PutBytes(bytes.data(), bytes.size()); }
    void Jump(Opcode jump, Label& label) { code->GenerateJump(jump, label); }
    void Define(Label& label) { code->DefineLabel(label); }

    // The procedure's code after optimisation, placed at 0 with its jumps resolved.
    Bytes Optimised()
    {
        StepResult result = RunStep([&] {
            code->Optimise(start);
            code->Place(0);
            code->ResolveAddresses();
        });
        EXPECT_FALSE(result.ended) << result.err;
        return Bytes(code->bytes.begin() + kLoadX.size(), code->bytes.end());
    }

    // The message that stops the optimisation.
    std::string Failure()
    {
        StepResult result = RunStep([&] { code->Optimise(start); });
        EXPECT_TRUE(result.ended);
        return ErrorText(result);
    }

    std::unique_ptr<Compilation> c;
    PCodeRegion* code = nullptr;
    RegionState start;
};

TEST_F(OptimiserTest, FrameAccessesTakeTheirShortForms)
{
    const struct {
        Opcode opcode;
        uint8_t offset;
        int shortForm;  // -1: stays
    } cases[] = {
        {PUFWB, 0x00, 0x90}, {PUFWB, 0x0F, 0x9F}, {PUFWB, 0x10, -1},  {PUFWB, 0xED, 0x80},
        {PUFWB, 0xFC, 0x8F}, {PUFWB, 0xEC, -1},   {PUFWB, 0xFE, -1},  {POFWB, 0x05, 0xD5},
        {POFWB, 0xF0, 0xC3}, {PUFLB, 0x0F, 0xBF}, {PUFLB, 0xEB, 0xA0}, {PUFLB, 0xFA, 0xAF},
        {PUFLB, 0xFB, -1},   {POFLB, 0x00, 0xF0}, {POFLB, 0xFA, 0xEF}, {POFLB, 0xEA, -1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << pcode::PCodeInstructionTable[Op(test.opcode)].mnemonic << " "
                                        << int(test.offset));
        Start();
        Put({Op(test.opcode), test.offset, Op(LEAVE)});
        const Bytes expected = test.shortForm < 0 ? Bytes{Op(test.opcode), test.offset, Op(LEAVE)}
                                                  : Bytes{static_cast<uint8_t>(test.shortForm), Op(LEAVE)};
        EXPECT_EQ(Optimised(), expected);
    }
}

TEST_F(OptimiserTest, AFrameLabelOnTheOperandMovesToTheShortOpcode)
{
    // A parameter at frame offset -6 stored with POFLB: the offset is the label's, POFLFA is 0xEF.
    Start();
    Label& parameter = NewLabel("p");
    parameter.address = 0xFFFA;
    code->EmitReference(POFLB, fixByte, parameter, 0);
    Label& next = NewLabel("next");
    Define(next);
    Put({Op(LEAVE)});
    EXPECT_EQ(Optimised(), (Bytes{0xEF, Op(LEAVE)}));
    const Fixup* fixup = code->FindFixupAt(static_cast<uint16_t>(kLoadX.size()));
    ASSERT_NE(fixup, nullptr);
    EXPECT_EQ(fixup->kind, fixFrameShort);
    EXPECT_EQ(fixup->target, &parameter);
    // The label behind the deleted operand byte moved with the code.
    EXPECT_EQ(next.address, kLoadX.size() + 1);
}

TEST_F(OptimiserTest, AFrameLabelBehindAnotherFixupAtTheOperandStillGivesTheShortForm)
{
    // A value fix-up made after the frame label's at the same operand byte comes first in the
    // list; the label's offset still decides, here and at the next access. POFLB of -6 is POFLFA
    // (0xEF), PUFWB of 2 is PUFW02 (0x92).
    Start();
    Label& parameter = NewLabel("p");
    parameter.address = 0xFFFA;
    Label& local = NewLabel("l");
    local.address = 2;
    const auto operand = static_cast<uint16_t>(code->writePosition + 1);
    code->EmitReference(POFLB, fixByte, parameter, 0);
    code->AddValueFixup(1).position = operand;
    code->EmitReference(PUFWB, fixByte, local, 0);
    Put({Op(LEAVE)});
    EXPECT_EQ(Optimised(), (Bytes{0xEF, 0x92, Op(LEAVE)}));
    for (const auto& [at, label] : {std::pair<size_t, const Label*>{0, &parameter}, {1, &local}}) {
        const Fixup* fixup = code->FindFixupAt(static_cast<uint16_t>(kLoadX.size() + at));
        ASSERT_NE(fixup, nullptr);
        EXPECT_EQ(fixup->kind, fixFrameShort);
        EXPECT_EQ(fixup->target, label);
    }
}

TEST_F(OptimiserTest, ConstantRunsBecomeTheirCheapestCode)
{
    const struct {
        uint32_t machine;
        Bytes before;
        Bytes after;
    } cases[] = {
        {mtTerminal, {Op(PUCWW), 0x00, 0x05}, {Op(PUCWC), 0x05}},
        {mtTerminal, {Op(PUCWW), 0xFF, 0xFF}, {Op(PUCWB), 0xFF}},
        // Three equal words: the third is a DUP of the second, except on the Lumet model.
        {mtTerminal, {Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x12, 0x34},
         {Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x12, 0x34, Op(DUP), 2}},
        {mtLumet, {Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x12, 0x34},
         {Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x12, 0x34}},
        // 00 00 00 01: the Long 1 as a word made long (ties go to the later candidate).
        {mtTerminal, {Op(PUCWC), 0, Op(PUCWC), 1}, {Op(PUCWC), 1, Op(CVTWL)}},
        // 00 00 00 00 00 01: six bytes of zeros, the last word incremented.
        {mtTerminal, {Op(PUCWC), 0, Op(PUCWC), 0, Op(PUCWC), 1}, {Op(ADDSP), 6, Op(INCW)}},
        // A Long pushed again: the earlier copy is read through its stack address.
        {mtTerminal,
         {Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x56, 0x78, Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x56, 0x78},
         {Op(PUCWW), 0x12, 0x34, Op(PUCWW), 0x56, 0x78, Op(PUSAB), 4, Op(PUINL)}},
        // Conversions of constants are folded: 0x0080 as a Byte, then as an Integer.
        {mtTerminal, {Op(PUCWW), 0x00, 0x80, Op(CVTWC), Op(CVTCW)}, {Op(PUCWC), 0x80}},
        // Zeros from ADDSP and a DUP of them.
        {mtTerminal, {Op(ADDSP), 2, Op(DUP), 2, Op(ADDSP), 1}, {Op(ADDSP), 5}},
        // Already the cheapest: a word and a byte stay.
        {mtTerminal, {Op(PUCWB), 0x01, Op(PUCCB), 0x07}, {Op(PUCWB), 0x01, Op(PUCCB), 0x07}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.before));
        Start(test.machine, test.machine == mtLumet ? 1 : 0);
        Put(test.before);
        Put({Op(LEAVE)});
        EXPECT_EQ(Optimised(), Join({test.after, {Op(LEAVE)}}));
    }
}

TEST_F(OptimiserTest, AJumpTargetSplitsAConstantRun)
{
    // PUCWC 0 (target) and PUCWC 1 are not joined into one Long: something jumps between them.
    Start();
    Label& loop = NewLabel("loop");
    Put({Op(PUCWC), 0});
    Define(loop);
    Put({Op(PUCWC), 1, Op(ADDW)});
    Jump(JNZWB, loop);
    Put({Op(LEAVE)});
    EXPECT_EQ(Optimised(), (Bytes{Op(PUCWC), 0, Op(PUCWC), 1, Op(ADDW), Op(JNZWB), 0xFB, Op(LEAVE)}));
}

TEST_F(OptimiserTest, AByteConversionOfALargeConstantStops)
{
    Start();
    Put({Op(PUCWW), 0x01, 0x00, Op(CVTWC), Op(LEAVE)});
    EXPECT_EQ(Failure(), "Constant too large");
    Start();
    Put({Op(PUCWW), 0x00, 0x01, Op(PUCWC), 0x00, Op(CVTLW), Op(LEAVE)});
    EXPECT_EQ(Failure(), "Constant too large");
}

TEST_F(OptimiserTest, StackAdjustmentsAreMerged)
{
    const struct {
        Bytes before;
        Bytes after;
    } cases[] = {
        {{Op(ADDSP), 0x9C, Op(ADDSP), 0x9C, Op(ADDSP), 0xEC}, {Op(ADDSP), 0x80, Op(ADDSP), 0xA4}},
        {{Op(ADDSP), 0xC0, Op(ADDSP), 0xC0}, {Op(ADDSP), 0x80}},
        {{Op(ADDSP), 0x9C, Op(ADDSP), 0x9C}, {Op(ADDSP), 0x9C, Op(ADDSP), 0x9C}},
        {{Op(ADDSP), 0xFE, Op(ADDSP), 0xFE, Op(ADDSP), 0xFC}, {Op(ADDSP), 0xF8}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.before));
        Start();
        Put(test.before);
        Put({Op(LEAVE)});
        EXPECT_EQ(Optimised(), Join({test.after, {Op(LEAVE)}}));
    }
}

// The If ... Else ... End If of the statement compiler: the jump to the Then part goes (it leads
// to the next instruction) and the jump to End If, which stands at LEAVE, becomes a LEAVE.
TEST_F(OptimiserTest, IfElseLosesItsJumps)
{
    Start();
    Label &thenPart = NewLabel("$If001"), &elsePart = NewLabel("$Else001"), &end = NewLabel("$EndIf002");
    Put(kEnter);
    Put(kLoadX);
    Jump(JZRWB, elsePart);
    Jump(JUMPB, thenPart);
    Define(thenPart);
    Put(kStore1);
    Jump(JUMPB, end);
    Define(elsePart);
    Put(kStore2);
    Define(end);
    Put({Op(LEAVE)});
    // ENTER (0-1); x (2-4); JZRWB to 13 (5-6); x = 1 (7-11); LEAVE (12); x = 2 (13-17); LEAVE.
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(JZRWB), 6}, kStore1, {Op(LEAVE)}, kStore2, {Op(LEAVE)}}));
    // Only the Else label is still referenced; the others are gone from the region.
    EXPECT_EQ(thenPart.address, kUndefinedAddress);
    EXPECT_EQ(end.address, kUndefinedAddress);
    EXPECT_EQ(elsePart.address, kLoadX.size() + 13);
}

TEST_F(OptimiserTest, AConditionalJumpOverAJumpIsInverted)
{
    // If x Then GoTo done: JZRWB over JUMPB done becomes JNZWB done.
    Start();
    Label &skip = NewLabel("$Else001"), &done = NewLabel("done");
    Put(kEnter);
    Put(kLoadX);
    Jump(JZRWB, skip);
    Jump(JUMPB, done);
    Define(skip);
    Put(kStore1);
    Define(done);
    Put({Op(LEAVE)});
    // ENTER (0-1); x (2-4); JNZWB to 12 (5-6); x = 1 (7-11); done: LEAVE (12).
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(JNZWB), 5}, kStore1, {Op(LEAVE)}}));
}

// Several conditional jumps over JUMPBs in one procedure are each inverted; one whose JUMPB is
// itself a jump target (an endless loop) keeps it.
TEST_F(OptimiserTest, EveryConditionalJumpOverAJumpIsInverted)
{
    Start();
    Label &a = NewLabel("a"), &c = NewLabel("c"), &f = NewLabel("f"), &m = NewLabel("m"), &z = NewLabel("z");
    Put(kEnter);
    Put(kLoadX);
    Jump(JZRWB, a);
    Jump(JUMPB, z);
    Define(a);
    Put(kLoadX);
    Jump(JNZWB, c);
    Define(m);
    Jump(JUMPB, m);
    Define(c);
    Put(kLoadX);
    Jump(JZRWB, f);
    Jump(JUMPB, z);
    Define(f);
    Put(kStore1);
    Define(z);
    Put({Op(LEAVE)});
    // ENTER (0-1); x (2-4); JNZWB to z at 24 (5-6); a: x (7-9); JNZWB to c at 14 (10-11);
    // m: JUMPB m (12-13); c: x (14-16); JNZWB to z (17-18); f: x = 1 (19-23); z: LEAVE (24).
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(JNZWB), 17}, kLoadX, {Op(JNZWB), 2, Op(JUMPB), 0xFE},
                                 kLoadX, {Op(JNZWB), 5}, kStore1, {Op(LEAVE)}}));
}

TEST_F(OptimiserTest, JumpsToJumpsAreThreaded)
{
    Start();
    Label &a = NewLabel("a"), &b = NewLabel("b");
    Put(kEnter);
    Put(kLoadX);
    Jump(JZRWB, a);
    Put(kStore1);
    Define(b);
    Put(kStore2);
    Put({Op(LEAVE)});
    Define(a);
    Jump(JUMPB, b);
    // The JZRWB goes straight to b; the JUMPB at a is then unreached and removed. ENTER (0-1);
    // x (2-4); JZRWB to 12 (5-6); x = 1 (7-11); b: x = 2 (12-16); LEAVE (17).
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(JZRWB), 5}, kStore1, kStore2, {Op(LEAVE)}}));
}

TEST_F(OptimiserTest, UnreachedCodeIsRemoved)
{
    // Code behind an unconditional jump that nothing reaches goes; then the jump leads to the
    // next instruction and goes too.
    Start();
    Label& over = NewLabel("over");
    Put(kEnter);
    Jump(JUMPB, over);
    Put(kStore1);
    Define(over);
    Put(kStore2);
    Put({Op(LEAVE)});
    EXPECT_EQ(Optimised(), Join({kEnter, kStore2, {Op(LEAVE)}}));
}

TEST_F(OptimiserTest, AComputedGoToKeepsItsDestinations)
{
    Start();
    Label &first = NewLabel("first"), &second = NewLabel("second"), &table = NewLabel("$ComputedTable001");
    JumpTable jumps{&c->backEnd.StaticRegion("EEPDATA"), &table, {&first, &second}};
    Put(kEnter);
    Put(kLoadX);
    Put({Op(PUINW)});
    code->AddObjectFixup(jumps);
    Put({Op(RETURN)});
    Put(kStore2);  // nothing leads here
    Define(first);
    Put(kStore1);
    Put({Op(LEAVE)});
    Define(second);
    Put(kStore2);
    Put({Op(LEAVE)});
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(PUINW), Op(RETURN)}, kStore1, {Op(LEAVE)}, kStore2,
                                 {Op(LEAVE)}}));
    EXPECT_EQ(first.address, kLoadX.size() + 7);
    EXPECT_EQ(second.address, kLoadX.size() + 13);

    // A destination outside the procedure is not found.
    Start();
    Label &inside = NewLabel("inside"), &outside = NewLabel("elsewhere");
    JumpTable far{&c->backEnd.StaticRegion("EEPDATA"), &table, {&inside, &outside}};
    Put(kEnter);
    Put(kLoadX);
    code->AddObjectFixup(far);
    Put({Op(RETURN)});
    Define(inside);
    Put({Op(LEAVE)});
    EXPECT_EQ(Failure(), "Label \"elsewhere\" not found");
}

// Infinite loops are kept as they are written, and the optimiser comes to an end on them.
TEST_F(OptimiserTest, SelfLoopsAndJumpCyclesEnd)
{
    // ENTER; self: JUMPB self; LEAVE (never reached).
    Start();
    Label& self = NewLabel("self");
    Put(kEnter);
    Define(self);
    Jump(JUMPB, self);
    Put({Op(LEAVE)});
    EXPECT_EQ(Optimised(), Join({kEnter, {Op(JUMPB), 0xFE}}));

    // a: JUMPB b; (dead) x = 1; b: JUMPB a. The dead code goes, the jump to the next
    // instruction goes, and what is left is the same endless loop.
    Start();
    Label &a = NewLabel("a"), &b = NewLabel("b");
    Put(kEnter);
    Define(a);
    Jump(JUMPB, b);
    Put(kStore1);
    Define(b);
    Jump(JUMPB, a);
    EXPECT_EQ(Optimised(), Join({kEnter, {Op(JUMPB), 0xFE}}));

    // A conditional jump into a cycle of two jumps that something else also enters: the cycle
    // stays and the conditional jump is not chased round it.
    Start();
    Label &p = NewLabel("p"), &q = NewLabel("q");
    Put(kEnter);
    Put(kLoadX);
    Jump(JZRWB, p);
    Put(kStore1);
    Define(p);
    Jump(JUMPB, q);
    Put(kStore2);  // dead
    Define(q);
    Jump(JUMPB, p);
    // After the dead store goes p: JUMPB q leads to the next instruction and goes; p and q then
    // name the same JUMPB, which jumps to itself. ENTER (0-1); x (2-4); JZRWB to 12 (5-6);
    // x = 1 (7-11); JUMPB to 12.
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(JZRWB), 5}, kStore1, {Op(JUMPB), 0xFE}}));
}

TEST_F(OptimiserTest, JumpsThatDoNotReachAreLengthened)
{
    // A loop whose test jumps forward over 200 bytes and whose end jumps back over them.
    Start();
    Label &top = NewLabel("top"), &end = NewLabel("end");
    Put(kEnter);
    Define(top);
    Put(kLoadX);
    Jump(JZRWB, end);
    Put(Filler());
    Jump(JUMPB, top);
    Define(end);
    Put({Op(LEAVE)});
    // ENTER (0-1); top: x (2-4); JNZWB over the JUMPW to 10 (5-6); JUMPW end (7-9); filler
    // (10-209); JUMPW top (210-212); end: LEAVE (213).
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(JNZWB), 3, Op(JUMPW), 0x00, kStart + 213}, Filler(),
                                 {Op(JUMPW), 0x00, kStart + 2, Op(LEAVE)}}));
    EXPECT_EQ(end.address, kStart + 213);

    // A LOOP back over 200 bytes: LOOP to r, JUMPB s, r: JUMPW top, s:.
    Start();
    Label& body = NewLabel("body");
    Put(kEnter);
    Define(body);
    Put(Filler());
    Jump(LOOP, body);
    Put({Op(LEAVE)});
    // ENTER (0-1); body (2-201); LOOP to 206 (202-203); JUMPB to 209 (204-205); JUMPW body
    // (206-208); LEAVE (209).
    EXPECT_EQ(Optimised(), Join({kEnter, Filler(), {Op(LOOP), 2, Op(JUMPB), 3, Op(JUMPW), 0x00, kStart + 2, Op(LEAVE)}}));
}

TEST_F(OptimiserTest, AThreadedJumpThatNoLongerReachesIsLengthened)
{
    // JZRWB a reaches a: JUMPB back; threaded, the JZRWB leads back over 200 bytes itself.
    Start();
    Label &back = NewLabel("back"), &a = NewLabel("a");
    Put(kEnter);
    Define(back);
    Put(Filler());
    Put(kLoadX);
    Jump(JZRWB, a);
    Put(kStore1);
    Define(a);
    Jump(JUMPB, back);
    Put({Op(LEAVE)});  // never reached
    // ENTER (0-1); back: filler (2-201); x (202-204); JNZWB to 210 (205-206); JUMPW back
    // (207-209); x = 1 (210-214); JUMPW back (215-217).
    EXPECT_EQ(Optimised(), Join({kEnter, Filler(), kLoadX, {Op(JNZWB), 3, Op(JUMPW), 0x00, kStart + 2}, kStore1,
                                 {Op(JUMPW), 0x00, kStart + 2}}));
}

TEST_F(OptimiserTest, GeneratedLabelsGiveWayToUserLabels)
{
    Start();
    Label &generated = NewLabel("$EndIf001"), &user = NewLabel("done"), &unused = NewLabel("$Loop002");
    Put(kEnter);
    Put(kLoadX);
    Jump(JZRWB, generated);
    Define(unused);
    Put(kStore1);
    Define(user);
    Define(generated);
    Put({Op(LEAVE)});
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(JZRWB), 5}, kStore1, {Op(LEAVE)}}));
    const Fixup* jump = code->FindFixupAt(static_cast<uint16_t>(kLoadX.size() + 6));
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->target, &user);
    EXPECT_EQ(generated.address, kUndefinedAddress);
    EXPECT_EQ(unused.address, kUndefinedAddress);
    for (const Link* item = code->labels; item; item = item->next)
        EXPECT_TRUE(item != &generated && item != &unused);
}

TEST_F(OptimiserTest, CardsWithoutAnOperationStopAtIt)
{
    const struct {
        Bytes instruction;
        const char* message;
    } cases[] = {
        {{Op(ADDR)}, "Floating-point operations are not supported in this card"},
        {{Op(SYSTEM), 0x58, 0x01}, "Shift operations are not supported in this card"},
        {{Op(XMIT), 0x00, 0x00}, "Command calls are not allowed in the Selvandor"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        Start(mtLumet, 1);
        Put(kEnter);
        Put(test.instruction);
        Put({Op(EXIT)});
        EXPECT_EQ(Failure(), test.message);
    }
}

TEST_F(OptimiserTest, TheAbsWorkaroundNegatesAfterEveryAbs)
{
    Start();
    c->options.absWorkaround = 1;  // ABSBUG
    Label& next = NewLabel("next");
    Put(kEnter);
    Put(kLoadX);
    Put({Op(ABSW)});
    Jump(JZRWB, next);
    Put({Op(PUCWC), 0, Op(PUCWC), 5, Op(ABSL)});
    Define(next);
    Put({Op(LEAVE)});
    // ENTER (0-1); x (2-4); ABSW NEGW (5-6); JZRWB to 13 (7-8); PUCWC 5 CVTWL (9-11); ABSL NEGL
    // (12-13); next: LEAVE (14).
    EXPECT_EQ(Optimised(), Join({kEnter, kLoadX, {Op(ABSW), Op(NEGW), Op(JZRWB), 5, Op(PUCWC), 5, Op(CVTWL),
                                                  Op(ABSL), Op(NEGL), Op(LEAVE)}}));
}

}  // namespace
}  // namespace compiler

namespace compiler {
namespace {

// Several ranges deleted in one pass leave a region exactly as deleting each of them, from the
// last to the first, does: bytes, labels (those inside a range undefined), fix-ups and line
// records.
TEST(DeleteRangesTest, OnePassEqualsOneRangeAtATime)
{
    struct Snapshot {
        Bytes bytes;
        std::vector<uint16_t> labels, fixups, lines;
        uint16_t writePosition;
        bool operator==(const Snapshot&) const = default;
    };
    const std::vector<std::pair<uint16_t, uint16_t>> ranges = {{1, 3}, {3, 4}, {6, 9}, {12, 12}, {13, 15}};
    auto build = [&](bool together) {
        std::unique_ptr<Compilation> c = MakeCompilation(mtTerminal, 0);
        Region& region = c->backEnd.StaticRegion("EEPDATA");
        std::vector<Label*> labels;
        for (uint16_t position = 0; position < 16; ++position) {
            Label* label = c->symbols.arena.Make<Label>(lkLabel, "l" + std::to_string(position));
            region.DefineLabel(*label);
            labels.push_back(label);
            if (position % 3 == 0)
                region.AddFixup(*label, fixWord);
            region.AddLineRecord(0, position, 0);
            region.PutByte(static_cast<uint8_t>(position));
        }
        if (together) {
            region.DeleteRanges(ranges);
        } else {
            for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
                region.DeleteRange(it->first, it->second);
        }
        Snapshot snapshot{region.bytes, {}, {}, {}, region.writePosition};
        for (const Label* label : labels)
            snapshot.labels.push_back(label->address);
        for (const Link* item = region.fixups; item; item = item->next)
            snapshot.fixups.push_back(static_cast<const Fixup*>(item)->position);
        for (const Link* item = region.lineRecords; item; item = item->next)
            snapshot.lines.push_back(static_cast<const LineRecord*>(item)->position);
        return snapshot;
    };
    const Snapshot together = build(true);
    EXPECT_EQ(together, build(false));
    // Bytes 0, 4, 5, 9, 10, 11, 12, 15 stay; label 2 was inside a range.
    EXPECT_EQ(together.bytes, (Bytes{0, 4, 5, 9, 10, 11, 12, 15}));
    EXPECT_EQ(together.labels[2], kUndefinedAddress);
    EXPECT_EQ(together.labels[3], 1);
    EXPECT_EQ(together.labels[15], 7);
}

}  // namespace
}  // namespace compiler
