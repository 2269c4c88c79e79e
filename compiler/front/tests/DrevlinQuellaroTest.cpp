// A program compiled by drevlin and run by quellaro, as a new user tries it first: what quellaro
// prints and its exit code. Programs check their own results and fail on purpose (a division by
// zero, P-code error 2) when a value is not the one worked out by hand.
#include "FrontEndTestSupport.h"

#include "testsupport/CompileAndRun.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler::frontend_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A P-code error without an error handler ends the run: "PCode error %d at PC=%04X".
const char kDivideByZero[] = "\nFatal error: PCode error 2 at PC=";
const char kOverflow[] = "\nFatal error: PCode error 10 at PC=";

// Fails with a division by zero unless the condition holds.
std::string Check(const std::string& condition)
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
                                Check("s& = 55") + "n% = 7 * i% - 128\n" + Check("n% = -51") +
                                "big& = 100000\nbig& = big& * 3\n" + Check("big& = 300000") +
                                "m% = 17\nm% = m% Mod 5\n" + Check("m% = 2");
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
                                "f& = Fact(6)\n" + Check("f& = 720") +
                                "n% = 21\nTwice n%\n" + Check("n% = 42") +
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
        {"Option Implicit\ns& = 0\nFor1:\ns& = s& + 5\nIf s& < 50 Then GoTo For1\n" + Check("s& = 45"),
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
