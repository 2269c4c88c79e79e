// For/Next, Select Case, On GoTo/GoSub and the Exit forms: the P-code of small programs, worked
// out by hand from the instruction table (jump displacements count from the next instruction),
// and the messages, files and lines of their errors.
#include "ProgramTestSupport.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using enum pcode::Opcode;

using ControlFlowTest = ProgramTest;

TEST_F(ControlFlowTest, ForLoopsWithConstantBounds)
{
    // ENTER (0-1); x = 1 (2-6); the loop at 7: x INCW and store (7-13); the test at 14: x, 3,
    // JLEWB back to 7 (14-20); LEAVE at 21.
    EXPECT_EQ(CompiledCode("For x = 1 To 3\nNext\n"),
              Join({{Op(ENTER), 0, Op(PUCWB), 1}, kStoreX, kLoadX, {Op(INCW)}, kStoreX, kLoadX,
                    {Op(PUCWB), 3, Op(JLEWB), 0xF2, Op(LEAVE)}}));
    // A loop that never runs jumps over itself: JUMPB (7-8) to the skip label at 23.
    EXPECT_EQ(CompiledCode("For x = 1 To 0\nNext x\n"),
              Join({{Op(ENTER), 0, Op(PUCWB), 1}, kStoreX, {Op(JUMPB), 14}, kLoadX, {Op(INCW)},
                    kStoreX, kLoadX, {Op(PUCWB), 0, Op(JLEWB), 0xF2, Op(LEAVE)}}));
    // Step 0 adds nothing; 5 To 1 with a non-negative step never runs: JUMPB (7-8) to 16; the
    // test at 9: x, 1, JLEWB to 9 (9-15).
    EXPECT_EQ(CompiledCode("For x = 5 To 1 Step 0\nNext\n"),
              Join({{Op(ENTER), 0, Op(PUCWB), 5}, kStoreX, {Op(JUMPB), 7}, kLoadX,
                    {Op(PUCWB), 1, Op(JLEWB), 0xF9, Op(LEAVE)}}));
    // Step 2 on a Long: INCL twice, COMPL before the jump. ENTER (0-1); l = 0 as two words
    // (2-8); the loop at 9 (9-16); the test at 17: l, 9 as two words, COMPL, JLEWB (17-26).
    EXPECT_EQ(CompiledCode("For l = 0 To 9 Step 2\nNext\n"),
              Join({{Op(ENTER), 0, Op(PUCWB), 0, Op(PUCWB), 0}, kStoreL, kLoadL,
                    {Op(INCL), Op(INCL)}, kStoreL, kLoadL,
                    {Op(PUCWB), 0, Op(PUCWB), 9, Op(COMPL), Op(JLEWB), 0xEE, Op(LEAVE)}}));
    // A Byte counts in Integer: CVTCW after each load, CVTWC before the store. ENTER (0-1);
    // b = 1 (2-6); the loop at 7 (7-15); the test at 16 (16-23).
    EXPECT_EQ(CompiledCode("For b = 1 To 2\nNext\n"),
              Join({{Op(ENTER), 0, Op(PUCCB), 1}, kStoreB, kLoadB, {Op(CVTCW), Op(INCW), Op(CVTWC)},
                    kStoreB, kLoadB, {Op(CVTCW), Op(PUCWB), 2, Op(JLEWB), 0xEF, Op(LEAVE)}}));
}

TEST_F(ControlFlowTest, ForLoopBoundsComputedOnceIntoTemporaries)
{
    // The limit x goes into the frame temporary at offset 0, so the frame has 2 bytes. ENTER 2
    // (0-1); x = 10 (2-6); the limit (7-11); JUMPB to the test at 24 (12-13); the loop at 14:
    // x + (-1) (14-23), the word constant -1 as PUCWW; the test: x, the temporary, JGEWB for the
    // negative step (24-30).
    EXPECT_EQ(CompiledCode("For x = 10 To x Step -1\nNext\n"),
              Join({{Op(ENTER), 2, Op(PUCWB), 10}, kStoreX, kLoadX, {Op(POFWB), 0, Op(JUMPB), 10},
                    kLoadX, {Op(PUCWW), 0xFF, 0xFF, Op(ADDW)}, kStoreX, kLoadX,
                    {Op(PUFWB), 0, Op(JGEWB), 0xEF, Op(LEAVE)}}));
    // A variable step: the test ends in LOOP, which takes the direction from the step's sign.
    // ENTER 2; x = 1 (2-6); limit 5 is constant; step x into the temporary at 0 (7-11); JUMPB to
    // the test at 23 (12-13); the loop at 14: x + step (14-22); the test: x, 5, step, LOOP
    // (23-31).
    EXPECT_EQ(CompiledCode("For x = 1 To 5 Step x\nNext\n"),
              Join({{Op(ENTER), 2, Op(PUCWB), 1}, kStoreX, kLoadX, {Op(POFWB), 0, Op(JUMPB), 9},
                    kLoadX, {Op(PUFWB), 0, Op(ADDW)}, kStoreX, kLoadX,
                    {Op(PUCWB), 5, Op(PUFWB), 0, Op(LOOP), 0xEE, Op(LEAVE)}}));
    // Two loops one after the other reuse the same temporary; nested loops need two.
    ASSERT_EQ(CompiledCode("For x = 1 To l\nNext\nFor x = 1 To l\nNext\n").at(1), 2);
    ASSERT_EQ(CompiledCode("For x = 1 To x\nFor b = 1 To l\nNext b, x\n").at(1), 4);
}

// A loop that may be entered again from outside keeps its limit's temporary for good: a GoSub
// out of it, or a GoTo out of it when it has labels of its own. The second loop's limit, held as
// an Integer like its counter, then needs two more bytes.
TEST_F(ControlFlowTest, LoopsLeftByJumpsKeepTheirTemporaries)
{
    const struct {
        const char* firstBody;
        int frame;
    } cases[] = {
        {"", 2},
        {"GoSub 100\n", 4},
        {"GoTo 100\n", 2},
        {"5 GoTo 100\n", 4},
        {"GoSub 6\n6 x = 0\n", 2},  // the target lies inside
        {"On x GoSub 100, 6\n6 x = 0\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstBody);
        const std::string program = std::string("For x = 1 To l\n") + c.firstBody +
                                    "Next\nFor x = 1 To l\nNext\n100 Return\n";
        EXPECT_EQ(CompiledCode(program).at(1), c.frame);
    }
}

TEST_F(ControlFlowTest, NextClosesTheNamedInnermostLoops)
{
    // Next b, x and Next x, b both close the two loops; Exit For leaves only the inner one: its
    // jump lands on the outer loop's step.
    const char* program = "For x = 1 To 2\nFor b = 1 To 2\nExit For\nNext %s\nx = 7\n";
    for (const char* names : {"b, x", "x, b"}) {
        SCOPED_TRACE(names);
        char text[128];
        std::snprintf(text, sizeof text, program, names);
        // ENTER (0-1); x = 1 (2-6); the outer loop at 7: b = 1 (7-11); the inner loop at 12:
        // JUMPB to the inner end at 31 (12-13); b step (14-22); b test (23-30); the outer step
        // at 31 (31-37); the outer test (38-44); x = 7 at 45.
        EXPECT_EQ(CompiledCode(text),
                  Join({{Op(ENTER), 0, Op(PUCWB), 1}, kStoreX, {Op(PUCCB), 1}, kStoreB,
                        {Op(JUMPB), 17}, kLoadB, {Op(CVTCW), Op(INCW), Op(CVTWC)}, kStoreB, kLoadB,
                        {Op(CVTCW), Op(PUCWB), 2, Op(JLEWB), 0xED}, kLoadX, {Op(INCW)}, kStoreX,
                        kLoadX, {Op(PUCWB), 2, Op(JLEWB), 0xDA, Op(PUCWB), 7}, kStoreX,
                        {Op(LEAVE)}}));
    }
}

TEST_F(ControlFlowTest, SelectCaseComparesTheSelectorWithEachCondition)
{
    // Case 1: x = 1 jumps to the case at 13, else to its next condition at 11, which goes on to
    // the next case at 20. Case Else begins with the jump to the end at 25.
    EXPECT_EQ(CompiledCode("Select Case x\nCase 1\nx = 5\nCase Else\nx = 6\nEnd Select\n"),
              Join({{Op(ENTER), 0}, kLoadX, {Op(PUCWB), 1, Op(JEQWB), 4, Op(JUMPB), 0, Op(JUMPB), 7,
                                             Op(PUCWB), 5},
                    kStoreX, {Op(JUMPB), 5, Op(PUCWB), 6}, kStoreX, {Op(LEAVE)}}));
    // 1 To 5: below 1 tries the next condition at 20, above 5 too, else the case at 31;
    // Is > 10 at 20 leads to the case, else to the next condition at 29, where JUMPB goes to the
    // next case at 38. End Select without Case Else: JUMPB to the end (36-37).
    EXPECT_EQ(CompiledCode("Select Case x\n\n' the ranges\nCase 1 To 5, Is > 10\nx = 0\nEnd Select\n"),
              Join({{Op(ENTER), 0}, kLoadX, {Op(PUCWB), 1, Op(JLTWB), 11, Op(JUMPB), 0}, kLoadX,
                    {Op(PUCWB), 5, Op(JGTWB), 2, Op(JUMPB), 11}, kLoadX,
                    {Op(PUCWB), 10, Op(JGTWB), 4, Op(JUMPB), 0, Op(JUMPB), 7, Op(PUCWB), 0}, kStoreX,
                    {Op(JUMPB), 0, Op(LEAVE)}}));
    // A Byte selector is compared in Integer through a temporary: b as Integer into the frame
    // at 0 (2-7), then each case reads it back.
    EXPECT_EQ(CompiledCode("Select Case b\nCase 2\nEnd Select\n"),
              Join({{Op(ENTER), 2}, kLoadB, {Op(CVTCW), Op(POFWB), 0, Op(PUFWB), 0, Op(PUCWB), 2,
                                             Op(JEQWB), 4, Op(JUMPB), 0, Op(JUMPB), 2, Op(JUMPB), 0,
                                             Op(LEAVE)}}));
}

TEST_F(ControlFlowTest, OnGoToWithAConstantOrAComputedIndex)
{
    // A constant index compiles only the jump to its label (line 20 at 9).
    EXPECT_EQ(CompiledCode("On 2 GoTo 10, 20, 30\n10 x = 1\n20 x = 2\n30 x = 3\n"),
              Join({{Op(ENTER), 0, Op(JUMPB), 5, Op(PUCWB), 1}, kStoreX, {Op(PUCWB), 2}, kStoreX,
                    {Op(PUCWB), 3}, kStoreX, {Op(LEAVE)}}));
    // An index outside the list compiles nothing.
    EXPECT_EQ(CompiledCode("On 4 GoSub 10, 20\n10 Return\n20 Return\n"),
              (Bytes{Op(ENTER), 0, Op(RETURN), Op(RETURN), Op(LEAVE)}));
    // A variable index: 1 <= x <= 2 is checked, then RETURN jumps through the table entry at
    // 0x0400 - 2 + 2 * x. ENTER (0-1); x, 0, JLEWB to the exit at 28 (2-8); x, 2, JGTWB (9-15);
    // x, 2, MULW, PUCWW 0x03FE, ADDUW, PUINW, RETURN (16-27); line 10 at 28, line 20 at 33.
    EXPECT_EQ(CompiledCode("On x GoTo 10, 20\n10 x = 1\n20 x = 2\n"),
              Join({{Op(ENTER), 0}, kLoadX, {Op(PUCWB), 0, Op(JLEWB), 0x13}, kLoadX,
                    {Op(PUCWB), 2, Op(JGTWB), 0x0C}, kLoadX,
                    {Op(PUCWB), 2, Op(MULW), Op(PUCWW), 0x03, 0xFE, 0x12, Op(PUINW), Op(RETURN),
                     Op(PUCWB), 1},
                    kStoreX, {Op(PUCWB), 2}, kStoreX, {Op(LEAVE)}}));
    EXPECT_EQ(comp->backEnd.StaticRegion("EEPDATA").bytes, (Bytes{0x00, 0x1C, 0x00, 0x21}));
    // GoSub pushes the exit as the return address; a Long index compares as Long and is cut to
    // a word for the table. ENTER (0-1); l, 0:0, COMPL, JLEWB to the exit (2-11); l, 0:1,
    // COMPL, JGTWB (12-21); PUCWW exit (22-24); l, CVTLW, 2, MULW, PUCWW table - 2, ADDUW,
    // PUINW, RETURN (25-37); the exit at 38: line 10's RETURN.
    EXPECT_EQ(CompiledCode("On l GoSub 10\n10 Return\n"),
              Join({{Op(ENTER), 0}, kLoadL, {Op(PUCWB), 0, Op(PUCWB), 0, Op(COMPL), Op(JLEWB), 26},
                    kLoadL, {Op(PUCWB), 0, Op(PUCWB), 1, Op(COMPL), Op(JGTWB), 16, Op(PUCWW), 0x00, 38},
                    kLoadL, {Op(CVTLW), Op(PUCWB), 2, Op(MULW), Op(PUCWW), 0x03, 0xFE, 0x12,
                             Op(PUINW), Op(RETURN), Op(RETURN), Op(LEAVE)}}));
}

TEST_F(ControlFlowTest, ExitLeavesTheNearestBlockOfItsKind)
{
    // Exit For inside a Do inside the For: JUMPB (7-8) to the end of the For at 25, past the
    // Do's jump back (9-10) and the For's step and test (11-24).
    EXPECT_EQ(CompiledCode("For x = 1 To 2\nDo\nExit For\nLoop\nNext\n"),
              Join({{Op(ENTER), 0, Op(PUCWB), 1}, kStoreX, {Op(JUMPB), 16, Op(JUMPB), 0xFC}, kLoadX,
                    {Op(INCW)}, kStoreX, kLoadX, {Op(PUCWB), 2, Op(JLEWB), 0xEE, Op(LEAVE)}}));
    // Exit Case jumps to the end of the Select; Exit Sub to the main program's LEAVE.
    EXPECT_EQ(CompiledCode("Select Case x\nCase Else\nExit Case\nEnd Select\nExit Sub\n"),
              (Bytes{Op(ENTER), 0, Op(JUMPB), 0, Op(JUMPB), 0, Op(LEAVE)}));
}

// The temporaries lie behind the Private variables: the implicit i at frame offset 0, the limit
// at 2. ENTER 4 (0-1); i = 1 (2-5); the limit (6-10); JUMPB to the test at 18 (11-12); the loop
// at 13 (13-17); the test (18-23).
TEST_F(ControlFlowTest, TemporariesFollowThePrivateVariables)
{
    EXPECT_EQ(CompiledCode("Option Implicit\nFor i = 1 To x\nNext\n"),
              Join({{Op(ENTER), 4, Op(PUCWB), 1, Op(POFWB), 0}, kLoadX,
                    {Op(POFWB), 2, Op(JUMPB), 5, Op(PUFWB), 0, Op(INCW), Op(POFWB), 0, Op(PUFWB), 0,
                     Op(PUFWB), 2, Op(JLEWB), 0xF5, Op(LEAVE)}}));
}

// Block labels are numbered by one counter for every block, the main program's first: after it
// and 998 If blocks the For loop is the 1000th block and its labels end in 1000. The names are
// kept when a debug file is written.
TEST_F(ControlFlowTest, TheThousandthBlockNamesItsLabelsWithFourDigits)
{
    std::string program;
    for (int i = 0; i < 998; ++i)
        program += "If x Then x = 1\n";
    program += "For x = 1 To 2\nNext\nSelect Case x\nCase 1\nEnd Select\n";
    ReadResult result = Compile(program, mtTerminal, [](Compilation& c) { c.options.outputNames[outDebug] = "prog.dbg"; });
    ASSERT_EQ(result.err, "");
    SymbolTable& labels = comp->statements.finishedProcedures.at(0)->generatedLabels;
    for (const char* name : {"$EndFor1000", "$LoopTest1000", "$SkipFor1000", "$Loop1000", "$If998",
                             "$EndSelect1001", "$Case001", "$NextCase001", "$NextCond001"}) {
        EXPECT_TRUE(BTreeFind(labels, name)) << name;
    }
}

// Nested loops whose limits are computed hold one temporary each; the frame's 127 bytes end the
// nesting.
TEST_F(ControlFlowTest, NestedLoopsFillTheFrame)
{
    std::string program;
    for (int i = 0; i < 64; ++i)
        program += "For x = 1 To l\n";
    for (int i = 0; i < 64; ++i)
        program += "Next\n";
    ReadResult result = Compile(program);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: Too much private data to allocate on the stack\n");
    program.clear();
    for (int i = 0; i < 63; ++i)
        program += "For x = 1 To l\n";
    for (int i = 0; i < 63; ++i)
        program += "Next\n";
    ASSERT_EQ(Compile(program).err, "");
    EXPECT_EQ(comp->backEnd.MainCodeRegion().bytes.at(1), 126);
}

TEST_F(ControlFlowTest, ErrorsNameTheirMessageFileAndLine)
{
    const struct {
        const char* program;
        int line;
        const char* message;
    } cases[] = {
        {"Next\n", 1, "NEXT and EXIT FOR not allowed outside FOR-loop"},
        {"For x = 1 To 2\nIf x Then\nNext\n", 3, "NEXT and EXIT FOR not allowed outside FOR-loop"},
        {"For x = 1 To 2\nNext l\n", 2, "Variable \"l\" not found in enclosing FOR-loop"},
        {"For x = 1 To 2\nFor l = 1 To 2\nNext x\n", 3, "Invalid FOR-loop variable in NEXT statement"},
        {"For x = 1 To 2\nNext x, x\n", 2, "Variable \"x\" not found in enclosing FOR-loop"},
        {"Option Implicit\nFor s$ = 1 To 2\n", 2, "\"s$\" is not a simple numerical variable"},
        {"Exit For\n", 1, "NEXT and EXIT FOR not allowed outside FOR-loop"},
        {"Case 1\n", 1, "Unexpected CASE statement"},
        {"x = 1\nSelect Case x\nCase Else\nCase 1\n", 4, "CASE ELSE must be the last CASE statement"},
        {"End Select\n", 1, "Unexpected END SELECT"},
        {"Select Case x\n\nx = 1\n", 3, "Case expected"},
        {"Select x\n", 1, "Case expected"},
        {"Select Case x\nCase Is 1\n", 2, "CASE IS: comparison operator must follow"},
        {"Select Case x\nCase > 1 To 5\n", 2, "Unexpected TO in CASE statement"},
        {"Exit Case\n", 1, "Not in SELECT CASE block"},
        {"Exit Function\n", 1, "EXIT SUB required"},
        {"Exit Command\n", 1, "EXIT SUB required"},
        {"On x Return\n", 1, "GOTO or GOSUB expected"},
        {"On x GoTo 10,\n", 1, "Label expected"},
        {"On x GoTo &H10\n", 1, "Unexpected constant (line numbers must be decimal)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ReadResult result = Compile(c.program);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "Error: prog.bas line " + std::to_string(c.line) + ":\n" + c.message + "\n");
    }
    // The smallest card edition compiles a loop with a variable step too (its LOOP compares signed).
    const ReadResult lumet = Compile("For x = 1 To 2 Step x\nNext\n", mtLumet);
    EXPECT_EQ(lumet.err, "");
    EXPECT_EQ(lumet.exitCode, 0);
    // A loop still open when the program ends; the source has ended, so no line is named.
    EXPECT_EQ(Compile("For x = 1 To 2\nx = 1\n").err, "Error: Unterminated IF, ELSE, DO loop, or FOR loop\n");
    EXPECT_EQ(Compile("Select Case x\nCase 1\n").err, "Error: Unterminated IF, ELSE, DO loop, or FOR loop\n");
}

}  // namespace
