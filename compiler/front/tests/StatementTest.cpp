// Statements compiled by the compile loop: the P-code of small programs (worked out by hand from
// the instruction table), and the messages, files and lines of their errors.
#include "ProgramTestSupport.h"

#include <cstdint>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

using enum pcode::Opcode;
const Bytes kStatementEnter = {Op(ENTER), 0x00};

// The programs use the names l, b, a and t themselves.
class StatementTest : public ProgramTest {
protected:
    StatementTest() { declareAll_ = false; }
};

TEST_F(StatementTest, AssignmentsAndConstantsInTheMainProgram)
{
    // The main program is a Sub entered with an empty frame and left with LEAVE.
    EXPECT_EQ(CompiledCode("x = 1\n"), Join({kStatementEnter, {Op(PUCWB), 1}, kStoreX, {Op(LEAVE)}}));
    EXPECT_EQ(CompiledCode("Const N = 300, M = 2\nConst N = 300\nLet x = N * M\n"),
              Join({kStatementEnter, {Op(PUCWW), 0x02, 0x58}, kStoreX, {Op(LEAVE)}}));
    // Empty statements, Rem lines and comments compile to nothing; a program without statements
    // still gets its main program.
    EXPECT_EQ(CompiledCode("\n: :\nRem nothing\n' nothing\n"), Join({kStatementEnter, {Op(LEAVE)}}));
}

TEST_F(StatementTest, IfBlocksOnSeveralLinesAndOnOne)
{
    // ENTER 0 (0-1); x (2-4); JZRWB to Else at 16 (5-6); JUMPB to Then at 9 (7-8); x = 1 (9-13);
    // JUMPB to End If at 21 (14-15); x = 2 (16-20).
    const Bytes ifElse = Join({kStatementEnter, kLoadX, {Op(JZRWB), 9, Op(JUMPB), 0, Op(PUCWB), 1}, kStoreX,
                               {Op(JUMPB), 5, Op(PUCWB), 2}, kStoreX});
    EXPECT_EQ(CompiledCode("If x Then\nx = 1\nElse\nx = 2\nEnd If\n"),
              Join({ifElse, {Op(LEAVE)}}));
    // On one line both branches end with the line: the next statement is outside the If.
    EXPECT_EQ(CompiledCode("If x Then x = 1 Else x = 2\nx = 3\n"),
              Join({ifElse, {Op(PUCWB), 3}, kStoreX, {Op(LEAVE)}}));
    // ElseIf: the first branch jumps to the end; the second condition follows the first Else
    // label. ENTER (0-1); x (2-4); JZRWB 16 (5-6); JUMPB 9 (7-8); x = 1 (9-13); JUMPB 28 (14-15);
    // x (16-18); JZRWB 28 (19-20); JUMPB 23 (21-22); x = 2 (23-27).
    EXPECT_EQ(CompiledCode("If x Then\nx = 1\nElseIf x Then\nx = 2\nEnd If\n"),
              Join({kStatementEnter, kLoadX, {Op(JZRWB), 9, Op(JUMPB), 0, Op(PUCWB), 1}, kStoreX,
                    {Op(JUMPB), 12}, kLoadX, {Op(JZRWB), 7, Op(JUMPB), 0, Op(PUCWB), 2}, kStoreX,
                    {Op(LEAVE)}}));
}

TEST_F(StatementTest, DoAndWhileLoops)
{
    // ENTER (0-1); loop at 2: x (2-4); JZRWB to the end at 16 (5-6); JUMPB 9 (7-8); x = 0 (9-13);
    // JUMPB back to 2 (14-15).
    const Bytes whileLoop = Join({kStatementEnter, kLoadX, {Op(JZRWB), 9, Op(JUMPB), 0, Op(PUCWB), 0},
                                  kStoreX, {Op(JUMPB), 0xF2, Op(LEAVE)}});
    EXPECT_EQ(CompiledCode("Do While x\nx = 0\nLoop\n"), whileLoop);
    EXPECT_EQ(CompiledCode("While x\nx = 0\nWEnd\n"), whileLoop);
    // Exit Do jumps to the end of the loop: ENTER (0-1); loop at 2: JUMPB to 6 (2-3); JUMPB to 2
    // (4-5).
    EXPECT_EQ(CompiledCode("Do\nExit Do\nLoop\n"),
              Join({kStatementEnter, {Op(JUMPB), 2, Op(JUMPB), 0xFC, Op(LEAVE)}}));
    // Do Until: true leaves the loop. ENTER (0-1); loop at 2: x (2-4); JZRWB to the body at 9
    // (5-6); JUMPB to the end at 16 (7-8); x = 1 (9-13); JUMPB to 2 (14-15).
    EXPECT_EQ(CompiledCode("Do Until x\nx = 1\nLoop\n"),
              Join({kStatementEnter, kLoadX, {Op(JZRWB), 2, Op(JUMPB), 7, Op(PUCWB), 1}, kStoreX,
                    {Op(JUMPB), 0xF2, Op(LEAVE)}}));
    // Loop Until at the bottom: false goes back. ENTER (0-1); x = 1 (2-6); x (7-9); JZRWB to 2
    // (10-11); JUMPB to the end at 14 (12-13).
    EXPECT_EQ(CompiledCode("Do\nx = 1\nLoop Until x\n"),
              Join({kStatementEnter, {Op(PUCWB), 1}, kStoreX, kLoadX, {Op(JZRWB), 0xF6, Op(JUMPB), 0,
                                                           Op(LEAVE)}}));
}

TEST_F(StatementTest, LineNumbersLabelsAndJumps)
{
    // ENTER (0-1); line 10 at 2: x = 1 (2-6); CALL line 30 (7-9); JUMPB to 2 (10-11); line 30 at
    // 12: RETURN. GoSub to a line not yet defined is resolved when the line comes.
    EXPECT_EQ(CompiledCode("10 x = 1\nGoSub 30\nGoTo 10\n30 Return\n"),
              Join({kStatementEnter, {Op(PUCWB), 1}, kStoreX,
                    {Op(CALL), 0x00, 0x0C, Op(JUMPB), 0xF6, Op(RETURN), Op(LEAVE)}}));
    // A name label; Return to a label drops the return address first. ENTER (0-1); back at 2:
    // ADDSP -2 (2-3); JUMPB 2 (4-5).
    EXPECT_EQ(CompiledCode("back: Return back\n"),
              Join({kStatementEnter, {Op(ADDSP), 0xFE, Op(JUMPB), 0xFC, Op(LEAVE)}}));
}

TEST_F(StatementTest, DeclarationsChangeTheCompilation)
{
    ASSERT_EQ(Compile("DefLng C-A, Z\nDefString Q\nOption Base 1\nOption Implicit\nOption Create = Once\n")
                  .err,
              "");
    for (char letter : {'A', 'B', 'C', 'Z'})
        EXPECT_EQ(comp->types.defaultKinds[static_cast<unsigned char>(letter)], dkLong) << letter;
    EXPECT_EQ(comp->types.defaultKinds[static_cast<unsigned char>('D')], dkInteger);
    EXPECT_EQ(comp->types.defaultKinds[static_cast<unsigned char>('Q')], dkString);
    EXPECT_EQ(comp->options.optionBase, 1);
    EXPECT_EQ(comp->statements.implicitMode, 2);
    EXPECT_EQ(comp->statements.createMode, 1);
    ASSERT_EQ(Compile("Option Base Explicit\n").err, "");
    EXPECT_EQ(comp->options.optionBase, kOptionBaseExplicit);

    // Without Option a new name is declared with a warning; it is a Private Integer of the main
    // program, so the frame grows to two bytes.
    ReadResult warned = Compile("y = 1\n");
    EXPECT_EQ(warned.exitCode, 0);
    EXPECT_EQ(warned.err, "Warning: prog.bas line 1:\n"
                          "Variable y implicitly declared (see \"Option Explicit\" in documentation)\n");
    EXPECT_EQ(comp->backEnd.MainCodeRegion().bytes.at(1), 2);
}

TEST_F(StatementTest, ErrorsNameTheirMessageFileAndLine)
{
    const struct {
        const char* program;
        int line;
        const char* message;
    } cases[] = {
        {"10 x = 1\nx = 2\n10 x = 3\n", 3, "Duplicate line number"},
        {"a: x = 1\na:\n", 2, "Illegal redefinition of symbol \"a\""},
        {"Const K = 1\nConst K = 2\n", 2, "Illegal redefinition of symbol \"K\""},
        {"GoTo &H10\n", 1, "Unexpected constant (line numbers must be decimal)"},
        {"x = 1\nElse\n", 2, "ELSE without IF"},
        {"If x Then\nElse\nElse\n", 3, "ELSE without IF"},
        {"End If\n", 1, "END IF outside IF-block"},
        {"Do\nWEnd\n", 2, "WEND not allowed outside WHILE-loop"},
        {"While x\nLoop\n", 2, "LOOP and EXIT DO not allowed outside DO-loop"},
        {"Exit Do\n", 1, "LOOP and EXIT DO not allowed outside DO-loop"},
        {"Do While x\nLoop While x\n", 2, "End of line expected"},
        {"DefInt a\n", 1, "Letter or letter range expected"},
        {"DefInt A-BC\n", 1, "Letter or letter range expected"},
        {"Option Create Sometimes\n", 1, "Option Create requires Always, Once, Update, or Never"},
        {"Option Something\n", 1, "Invalid OPTION command"},
        {"Option Explicit\nx = 1\ny = 1\n", 3, "y: undeclared variable"},
        {"x = 1 2\n", 1, "End of line expected"},
        {"End Something\n", 1, "END IF or END FUNCTION or END SUB required"},
        {"x = 1\n#Error Stop\n", 2, "#Error Stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "Error: prog.bas line " + std::to_string(c.line) + ":\n" + c.message + "\n");
    }
}

// Option Base is limited where array bounds are narrow (the smallest card edition); the terminal
// takes any base.
TEST_F(StatementTest, OptionBaseLimits)
{
    const struct {
        const char* program;
        const char* error;
    } cases[] = {
        {"Option Base 31\n", ""},
        {"Option Base -32\n", ""},
        {"Option Base 32\n", "Error: prog.bas line 1:\nSubscript lower bound too big (maximum 31)\n"},
        {"Option Base -33\n", "Error: prog.bas line 1:\nSubscript lower bound too small (minimum -32)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(Compile(c.program, mtLumet).err, c.error);
    }
    EXPECT_EQ(Compile("Option Base 1000\n").err, "");
    EXPECT_EQ(comp->options.optionBase, 1000);
}

// A block left open when the program ends.
TEST_F(StatementTest, UnclosedBlocksFailAtTheEnd)
{
    for (const char* program : {"If x Then\nx = 1\n", "Do\n", "While x\n"}) {
        SCOPED_TRACE(program);
        ReadResult result = Compile(program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Unterminated IF, ELSE, DO loop, or FOR loop"), std::string::npos)
            << result.err;
    }
}

}  // namespace
