// A program compiled by drevlin and run by quellaro, as a new user tries it first: what quellaro
// prints and its exit code. Programs check their own results and fail on purpose (a division by
// zero, P-code error 2) when a value is not the one worked out by hand.
#include "FrontEndTestSupport.h"

#include "testsupport/CompileAndRun.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler::frontend_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A P-code error without an error handler ends the run: "PCode error %d at PC=%04X".
const char kDivideByZero[] = "\nFatal error: PCode error 2 at PC=";
const char kOverflow[] = "\nFatal error: PCode error 10 at PC=";

// Fails with a division by zero unless the condition holds.
std::string DqCheck(const std::string& condition)
{
    return "If Not (" + condition + ") Then\n  zero% = 0\n  zero% = 1 / zero%\nEnd If\n";
}

class DrevlinQuellaroTest : public InFolderTest {
protected:
    testsupport::ProgramRun Run(const std::string& program, const std::string& options = "")
    {
        return testsupport::CompileAndRun(VQ_BINARY_DIR, folder_.path.string(), "prog", program, options);
    }
};

TEST_F(DrevlinQuellaroTest, LoopsAndArithmeticGiveTheValuesWorkedOutByHand)
{
    // 1 + 2 + ... + 10 = 55 (i% ends at 11); 7 * 11 - 128 = -51; 100000 * 3 = 300000 (a Long); 17 Mod 5 = 2.
    const std::string program = "Option Implicit\n"
                                "s& = 0\n"
                                "i% = 1\n"
                                "Do While i% <= 10\n"
                                "  s& = s& + i%\n"
                                "  i% = i% + 1\n"
                                "Loop\n" +
                                DqCheck("s& = 55") + "n% = 7 * i% - 128\n" + DqCheck("n% = -51") +
                                "big& = 100000\nbig& = big& * 3\n" + DqCheck("big& = 300000") +
                                "m% = 17\nm% = m% Mod 5\n" + DqCheck("m% = 2");
    testsupport::ProgramRun run = Run(program);
    ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.runCode, 0);
    // The image file is where drevlin was run, named after the source.
    EXPECT_TRUE(fs::exists("prog.IMG"));
}

TEST_F(DrevlinQuellaroTest, ProceduresCallEachOtherAndRecurse)
{
    // Fact(6) = 720; Twice doubles its ByRef argument: 21 -> 42; an unused Sub is left out.
    const std::string program = "Option Implicit\n"
                                "Declare Function Fact(k%) As Long\n"
                                "Declare Sub Twice(v%)\n"
                                "f& = Fact(6)\n" + DqCheck("f& = 720") +
                                "n% = 21\nTwice n%\n" + DqCheck("n% = 42") +
                                "Function Fact(k%) As Long\n"
                                "  If k% <= 1 Then Fact = 1 Else Fact = k% * Fact(k% - 1)\n"
                                "End Function\n"
                                "Sub Twice(v%)\n  v% = v% * 2\nEnd Sub\n"
                                "Sub NeverCalled()\n  Print \"x\"\nEnd Sub\n";
    testsupport::ProgramRun run = Run(program);
    ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
    // The recursion leaves the stack size unknown: a warning, not an error.
    EXPECT_THAT(run.compileOutput, HasSubstr("Recursive call of \"Fact\""));
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.runCode, 0);
}

TEST_F(DrevlinQuellaroTest, AWrongValueAndAnOverflowStopTheProgram)
{
    const struct {
        std::string program;
        const char* output;
    } cases[] = {
        // The same sum checked against a wrong value: the check fails.
        {"Option Implicit\ns& = 0\nFor1:\ns& = s& + 5\nIf s& < 50 Then GoTo For1\n" + DqCheck("s& = 45"),
         kDivideByZero},
        {"Option Implicit\nx% = 32767\nx% = x% + 1\n", kOverflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        testsupport::ProgramRun run = Run(c.program);
            ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
        EXPECT_THAT(run.output, StartsWith(c.output));
        EXPECT_EQ(run.runCode, 1);
    }
}

TEST_F(DrevlinQuellaroTest, FileStatementsOnAUserDefinedType)
{
    const std::string type = "Option Implicit\n"
                             "Type Pt\n  X As Integer\n  Y As Long\n  N As String*3\nEnd Type\n"
                             "Dim v As Pt\nDim w As Pt\n";
    // Write puts the Type as one typed string; Input reads it back as a block, from a constant
    // file and from a computed one, followed by a number; Put and Get move its raw bytes.
    const std::string program =
        type + "v.X = &H1234\nv.Y = -2\nv.N = \"abc\"\n"
               "Open \"a.dat\" For Output As #1\nWrite #1, v, 7\nClose #1\n"
               "Open \"a.dat\" For Input As #1\nInput #1, w, k%\nClose #1\n" +
        DqCheck("w.X = &H1234 And w.Y = -2 And w.N = \"abc\" And k% = 7") +
        "w.X = 0\nf% = 2\nOpen \"a.dat\" For Input As #f%\nInput #f%, w\nClose #f%\n" +
        DqCheck("w.X = &H1234") +
        "w.Y = 0\nOpen \"b.dat\" For Binary As #1\nPut #1, , v\nGet #1, 1, w\nClose #1\n" +
        DqCheck("w.Y = -2");
    testsupport::ProgramRun run = Run(program);
    ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.runCode, 0);
    // Tag 5 and the 9 bytes of the Type (members big-endian), then 7 as tag 1.
    EXPECT_EQ(folder_.Read("a.dat"), std::string("\x05\x09\x12\x34\xFF\xFF\xFF\xFE"
                                                 "abc\x01\x07",
                                                 13));
    EXPECT_EQ(folder_.Read("b.dat"), std::string("\x12\x34\xFF\xFF\xFF\xFE"
                                                 "abc",
                                                 9));

    // The same statements compile for a card, and Print refuses a Type.
    const struct {
        std::string statement;
        const char* options;
        const char* message;  // empty: compiles
    } cases[] = {
        {"Input #1, v", "-C3.3", ""},     {"Input #f%, v, k%", "-C3.3", ""},
        {"Write #1, v", "-C3.3", ""},     {"Get #1, 1, v", "-C3.3", ""},
        {"Put #1, , v", "-C3.3", ""},     {"Input #1, v", "-C3.1", ""},
        {"Print #1, v", "", "Invalid parameter type in PRINT statement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement + " " + c.options);
        folder_.Write("card.bas", type + "Open \"a\" For Binary As #1\n" + c.statement + "\nClose #1\n");
        int status = 0;
        const std::string output = testsupport::RunCommand(
            "cd " + testsupport::ShellQuote(folder_.path.string()) + " && VQ_REGISTRY_DIR=registry " +
                testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") + " " + c.options +
                " card.bas 2>&1",
            &status);
        if (*c.message) {
            EXPECT_THAT(output, HasSubstr(c.message));
            EXPECT_EQ(testsupport::ExitCode(status), 1);
        } else {
            EXPECT_THAT(output, Not(HasSubstr("Error")));
            EXPECT_EQ(testsupport::ExitCode(status), 0);
        }
    }
}

TEST_F(DrevlinQuellaroTest, CompilerReportsTheDataSize)
{
    // With -S256 the data size is the stack and the fixed areas: RAMSYS (62 bytes) and RAMDATA
    // (the 514 bytes of Key's length word and elements); the free space went to the heaps.
    testsupport::ProgramRun run = Run("Option Implicit\nx% = 1\n", "-FD -S256");
    ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
    EXPECT_THAT(run.compileOutput, StartsWith("C:"));
    EXPECT_THAT(run.compileOutput, HasSubstr("\nD:832\n"));
    EXPECT_EQ(run.runCode, 0);
}

}  // namespace
