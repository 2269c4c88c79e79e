// The emitter helpers, the code-block chain and the listing of P-code. Expected bytes and texts
// are worked out by hand from the instruction table and the listing line format.
#include "compiler/back/BackEnd.h"
#include "compiler/back/tests/BackEndTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::ErrorText;
using backend_test::MakeCompilation;
using backend_test::RunStep;
using testing::ElementsAreArray;

// Drives the emitter helpers of a main code region and compares the bytes, fix-ups and listing
// text they leave behind. Each test, or each case in a table, builds its own compilation, so
// offsets start from zero and nothing carries over. Emitting stores operands relative to labels;
// the listing test then places its regions, resolves addresses, relocates the fix-ups and sorts
// the lists before it asks for text. The last test follows a declared code block from its name to
// its start label and its descriptor word.
TEST(Emitters, ShapesOfStackAdjustmentsConstantsAndStackAddresses)
{
    // Operands too large for one instruction are split. An adjustment takes a signed byte, so -300
    // becomes -128, -128 and -44 (0xD4), and 300 becomes 127, 127 and 46. Word constants pick the
    // shortest form: 0x0C up to 127, 0x0D up to 255, 0x0E with two bytes, high byte first, above
    // that. Stack address 300 is 255 plus a word constant of 45 (0x2D), closed by 0x2F.
    struct Case {
        const char* name;
        std::function<void(PCodeRegion&)> emit;
        Bytes expected;
    } cases[] = {
        {"adjust 0", [](PCodeRegion& r) { r.GenerateAdjustStack(0); }, {}},
        {"adjust -300", [](PCodeRegion& r) { r.GenerateAdjustStack(-300); },
         {0x01, 0x80, 0x01, 0x80, 0x01, 0xD4}},
        {"adjust 300", [](PCodeRegion& r) { r.GenerateAdjustStack(300); },
         {0x01, 0x7F, 0x01, 0x7F, 0x01, 0x2E}},
        {"adjust -128", [](PCodeRegion& r) { r.GenerateAdjustStack(-128); }, {0x01, 0x80}},
        {"adjust 128", [](PCodeRegion& r) { r.GenerateAdjustStack(128); }, {0x01, 0x7F, 0x01, 0x01}},
        {"word 127", [](PCodeRegion& r) { r.GenerateWordConstant(127); }, {0x0C, 0x7F}},
        {"word 128", [](PCodeRegion& r) { r.GenerateWordConstant(128); }, {0x0D, 0x80}},
        {"word 255", [](PCodeRegion& r) { r.GenerateWordConstant(255); }, {0x0D, 0xFF}},
        {"word 256", [](PCodeRegion& r) { r.GenerateWordConstant(256); }, {0x0E, 0x01, 0x00}},
        {"word -1 as a pattern", [](PCodeRegion& r) { r.GenerateWordConstant(0xFFFF); },
         {0x0E, 0xFF, 0xFF}},
        {"stack address 255", [](PCodeRegion& r) { r.GenerateStackAddress(255); }, {0x1C, 0xFF}},
        {"stack address 300", [](PCodeRegion& r) { r.GenerateStackAddress(300); },
         {0x1C, 0xFF, 0x0C, 0x2D, 0x2F}},
    };
    for (const Case& test : cases) {
        auto c = MakeCompilation();
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        test.emit(code);
        EXPECT_THAT(code.bytes, ElementsAreArray(test.expected)) << test.name;
    }
}

TEST(Emitters, ReferencesCarryTheirFixupAtTheOperand)
{
    auto c = MakeCompilation(mtAmbrel, 3);
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    Label& local = *c->symbols.arena.Make<Label>(lkVariable, "Local");
    Label& stored = *c->symbols.arena.Make<Label>(lkVariable, "Stored");
    // The last argument is the offset from the label and goes into the operand as it stands. The
    // opcode is at 0 and its byte operand at 1; the second opcode is at 2 and its word operand at
    // 3.
    code.EmitReference(pcode::Opcode::PUFWB, fixByte, local, 2);
    code.EmitReference(pcode::Opcode::POEWW, fixWord, stored, 4);
    EXPECT_THAT(code.bytes, ElementsAreArray(Bytes{0x18, 0x02, 0x25, 0x00, 0x04}));
    ASSERT_NE(code.FindFixupAt(1), nullptr);
    EXPECT_EQ(code.FindFixupAt(1)->kind, fixByte);
    ASSERT_NE(code.FindFixupAt(3), nullptr);
    EXPECT_EQ(code.FindFixupAt(3)->target, &stored);
}

// The instruction listing of a placed region: labels, absolute addresses and fix-up names with
// the difference between operand and label.
TEST(CodeListing, InstructionsWithTheirLabelsAndReferences)
{
    auto c = MakeCompilation(mtAmbrel, 3);
    BackEnd& backEnd = c->backEnd;
    PCodeRegion& code = backEnd.MainCodeRegion();
    Region& strcon = backEnd.StaticRegion("STRCON");
    Label& text = *c->symbols.arena.Make<Label>(lkLabel, "Str");
    Label& done = *c->symbols.arena.Make<Label>(lkLabel, "Done");
    Label& here = *c->symbols.arena.Make<Label>(lkLabel, "Here");
    // Sixteen bytes of fill put Str at offset 0x10, so placing the region at 0x8000 makes it
    // 0x8010.
    strcon.PutFill(0x10, 0);
    strcon.DefineLabel(text);
    strcon.PutWord(0x4142);

    code.AddLineRecord(1, 5, 0);
    code.GenerateJump(done);
    code.DefineLabel(here);
    code.EmitReference(pcode::Opcode::PUCWW, fixWord, text, 2);
    code.Emit(pcode::Opcode::NOP);
    code.DefineLabel(done);
    code.AddLineRecord(1, 6, 0);
    code.Emit(pcode::Opcode::EXIT);

    // Both regions get their base before the code is resolved, because the PUCWW operand needs the
    // final address of Str.
    strcon.Place(0x8000);
    code.Place(0x8100);
    strcon.ResolveAddresses();
    code.ResolveAddresses();
    code.RelocateFixups();
    code.SortLists();

    std::string listing = backend_test::WrittenText([&](FILE* out) {
        code.ListCodeUpTo(1, 5, out);
        code.ListCodeUpTo(1, 6, out);
    });
    // JUMPB at 8100 to Done at 8106: displacement 8106 - 8102 = 4. PUCWW operand 8012 = Str + 2.
    EXPECT_EQ(listing,
              "        PCODE       8100:  49 04    JUMPB Done\n"
              "Here:\n"
              "        PCODE       8102:  0E 8012  PUCWW Str.0002\n"
              "        PCODE       8105:  00       NOP\n"
              "Done:\n"
              "        PCODE       8106:  54       EXIT\n");
}

TEST(CodeListing, UnlistedSystemCallsAreThreeBytesOnlyWhereTheModelAllowsThem)
{
    // SYSTEM 0x3F is not in the system-call table.
    for (uint32_t type : {mtTerminal, mtAmbrel}) {
        auto c = MakeCompilation(type, type == mtAmbrel ? 3 : 0);
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        code.PutBytes(Bytes{0x06, 0x3F, 0x01}.data(), 3);
        uint32_t length = 0;
        // The length is assigned only if the call returns, so on the failing model it keeps its
        // initial 0.
        auto result = RunStep([&] { length = code.InstructionLengthAt(0); });
        if (type == mtTerminal) {
            EXPECT_FALSE(result.ended);
            EXPECT_EQ(length, 3u);
        } else {
            EXPECT_THAT(ErrorText(result),
                        testing::StartsWith("Internal compiler error: file Pcode, line "));
        }
    }
}

TEST(CodeBlocks, DeclaredBlocksGetAStartLabelAndADescriptorWord)
{
    auto c = MakeCompilation(mtAmbrel, 3);
    BackEnd& backEnd = c->backEnd;
    // The lookup below finds the block under another letter case.
    backEnd.DeclareCodeBlock("Crypto");
    CodeBlockRegion* block = backEnd.FindCodeBlockRegion("CRYPTO");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->kind, regionEeprom);
    Token* found = nullptr;
    ASSERT_TRUE(BTreeFind(backEnd.labels, "$CodeBlockStart \"Crypto\"", &found));
    EXPECT_EQ(found, block->startLabel);
    EXPECT_EQ(block->startLabel->address, 0);
    ASSERT_TRUE(BTreeFind(backEnd.labels, "CodeBlock \"Crypto\"", &found));
    Region& eepdata = backEnd.StaticRegion("EEPDATA");
    EXPECT_EQ(block->variable->address, 0);
    // The start label is still 0, so the descriptor word is 0 - 2, which is 0xFFFE in 16 bits.
    EXPECT_THAT(eepdata.bytes, ElementsAreArray(Bytes{0xFF, 0xFE}));
    // The fix-up on the word lets address resolution add the block's real start later.
    ASSERT_NE(eepdata.FindFixupAt(0), nullptr);
    EXPECT_EQ(eepdata.FindFixupAt(0)->target, block->startLabel);
    // Looking up an undeclared name gives null and does not create a block.
    EXPECT_EQ(backEnd.FindCodeBlockRegion("Other"), nullptr);
}

}  // namespace
}  // namespace compiler
