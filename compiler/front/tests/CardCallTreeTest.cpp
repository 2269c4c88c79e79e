// The call tree of a compiled card program: commands enter with their parameter list on the stack,
// and procedures in code blocks are analysed and removed in their own regions.
#include "ProgramTestSupport.h"

#include "compiler/back/CallTree.h"


namespace compiler::frontend_test {
namespace {

using CardCallTreeTest = ProgramTest;

TEST_F(CardCallTreeTest, CommandsAndCodeBlockProcedures)
{
    declareAll_ = false;
    const std::string program = "#Pragma CodeBlock \"Blk\"\n"
                                "Sub \"Blk\" Helper()\n"
                                "End Sub\n"
                                "Sub \"Blk\" Unused()\n"
                                "End Sub\n"
                                "Command &H80 &H10 Ping(a As Long, b As Long, c As Long)\n"
                                "    Helper\n"
                                "End Command\n";
    ReadResult result = Compile(program, mtAmbrel);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    CodeBlockRegion* block = comp->backEnd.FindCodeBlockRegion("Blk");
    ASSERT_NE(block, nullptr);
    // Two Subs without frame: RETURN each.
    ASSERT_EQ(block->Length(), 2);

    const std::filesystem::path file = folder_.path / "prog.ctr";
    comp->options.outputNames[outCallTree] = file.string();
    SelvandorImage image;
    result = CatchCompilerExit(*comp, [&] { AnalyseCallTree(*comp, comp->backEnd.MainCodeRegion(), image); });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Ping's 12 bytes of parameters and the Ambrel card's 9 bytes for a command: 21 (its body,
    // ENTER 0, CALL, EXIT, goes no deeper than 14; Helper needs nothing).
    EXPECT_EQ(image.stackSize, 21);
    // Unused left its code block; Helper stays at the block's start.
    EXPECT_EQ(block->bytes, (Bytes{Op(pcode::Opcode::RETURN)}));
    Token* unused = nullptr;
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "Unused", &unused));
    EXPECT_EQ(static_cast<Label*>(unused)->address, kUndefinedAddress);

    EXPECT_EQ(folder_.Read("prog.ctr"), "Sub Helper\n"
                          "  Calls:     NONE\n"
                          "  Called by: Ping\n"
                          "Sub Unused\n"
                          "  Calls:     NONE\n"
                          "  Called by: NONE\n"
                          "Command Ping\n"
                          "  Calls:     Helper\n");
}

// A Lumet command with a final String parameter: CommandString names the String's place in the
// parameter area from 0x4C (a% before it: 0x4E), where the body starts at the depth of the
// parameter list, 4. The command takes its 4 bytes, the String's 40 and the card's 6: 50; the
// main program, entered 4 + 40 - 2 deep, needs 2 for its ENTER: 44; the body reaches 12.
TEST_F(CardCallTreeTest, LumetStringCommandStartsAtItsParameterList)
{
    ReadResult result = Compile("Command &H80 &H12 Greet(a As Integer, s As String)\n"
                                "    s = \"x\"\n"
                                "End Command\n",
                                mtLumet);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    Token* greet = nullptr;
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "Greet", &greet));
    const PCodeRegion& code = comp->backEnd.MainCodeRegion();
    const uint16_t start = static_cast<Label*>(greet)->address;
    EXPECT_EQ(Bytes(code.bytes.begin() + start, code.bytes.begin() + start + 3),
              (Bytes{Op(pcode::Opcode::SYSTEM), 0x01, 0x4E}));
    SelvandorImage image;
    result = CatchCompilerExit(*comp, [&] { AnalyseCallTree(*comp, comp->backEnd.MainCodeRegion(), image); });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(image.stackSize, 50);
}

}  // namespace
}  // namespace compiler::frontend_test
