// Terminal programs with key declarations, the key table, Select Case on strings and arrays in
// the frame and in EEPROM, compiled by drevlin and run by quellaro: what they print is worked out
// from the meaning of the statements. A value check that fails divides by zero on purpose.
#include "FrontEndTestSupport.h"

#include "testsupport/CompileAndRun.h"

namespace {

using namespace compiler::frontend_test;

std::string Check(const std::string& condition)
{
    return "If Not (" + condition + ") Then\n  zero% = 0\n  zero% = 1 / zero%\nEnd If\n";
}

class DeclareRunTest : public InFolderTest {
protected:
    // The program compiles, runs to its end and prints the output.
    void ExpectOutput(const std::string& program, const std::string& output)
    {
        testsupport::ProgramRun run =
            testsupport::CompileAndRun(VQ_BINARY_DIR, folder_.path.string(), "prog", program);
        ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
        EXPECT_EQ(run.output, output);
        EXPECT_EQ(run.runCode, 0);
    }
};

// Declared keys are elements of the key table; Key(n) reads and writes them like any String
// element, and an undeclared key is empty.
TEST_F(DeclareRunTest, KeyTableRoundTrip)
{
    const std::string program = "Option Implicit\n"
                                "Declare Key 1 = \"abc\"\n"
                                "Declare Key 2 (4) = &H41, &H42\n"
                                "Print Key(1)\n" +
                                Check("Len(Key(2)) = 4") + Check("Key(2) = \"AB\" + Chr$(0, 0)") +
                                Check("Len(Key(7)) = 0") +
                                "Key(3) = \"xy\" + \"zw\"\n"
                                "k$ = Key(3)\n"
                                "Print k$\n"
                                "Let Key(1) = Key(1) + \"!\"\n"
                                "Print Key(1)\n"
                                "n% = 3\n"
                                "Print Key(n% - 2) + Key(n%)\n";
    ExpectOutput(program, "abc\nxyzw\nabc!\nabc!xyzw\n");
}

// The cases of a String selector: equality, a range (its bounds included), Is with an operator,
// several conditions, Case Else; a selector expression is evaluated once.
TEST_F(DeclareRunTest, SelectCaseOnStrings)
{
    const std::string program = "Option Implicit\n"
                                "For i% = 1 To 8\n"
                                "  Select Case i%\n"
                                "  Case 1: w$ = \"apple\"\n"
                                "  Case 2: w$ = \"banana\"\n"
                                "  Case 3: w$ = \"m\"\n"
                                "  Case 4: w$ = \"ma\"\n"
                                "  Case 5: w$ = \"zz\"\n"
                                "  Case 6: w$ = \"q\"\n"
                                "  Case 7: w$ = \"\"\n"
                                "  Case 8: w$ = \"a\"\n"
                                "  End Select\n"
                                "  Select Case w$\n"
                                "  Case \"apple\"\n"
                                "    Print w$ + \" fruit\"\n"
                                "  Case \"a\" To \"m\"\n"
                                "    Print w$ + \" early\"\n"
                                "  Case Is < \"p\", \"zz\"\n"
                                "    Print w$ + \" middle\"\n"
                                "  Case Else\n"
                                "    Print w$ + \" late\"\n"
                                "  End Select\n"
                                "  Select Case Left$(w$, 1) + \"!\"\n"
                                "  Case \"b!\", \"m!\"\n"
                                "    Print \"  bm\"\n"
                                "  Case Is >= \"q!\"\n"
                                "    Print \"  q-z\"\n"
                                "  End Select\n"
                                "Next\n";
    ExpectOutput(program, "apple fruit\n"
                          "banana early\n  bm\n"
                          "m early\n  bm\n"
                          "ma middle\n  bm\n"
                          "zz middle\n  q-z\n"
                          "q late\n  q-z\n"
                          " middle\n"
                          "a early\n");
}

// Arrays with initial values in a procedure's frame (set up again on every call), at the top
// level, and in EEPROM (static, and dynamic in the EEPROM heap, Strings among them).
TEST_F(DeclareRunTest, ArraysWithInitialValues)
{
    const std::string program = "Option Implicit\n"
                                "Declare Sub Total()\n"
                                "Private p(1) As Integer = 40, 2\n"
                                "Eeprom Dynamic e(3) As Byte = 1, 2\n"
                                "Eeprom Dynamic d$(2) = \"x\", \"\", \"yz\"\n"
                                "Eeprom s$(1) = \"ab\", \"c\"\n"
                                "Eeprom Dynamic o$() = \"p\", \"q\"\n" +
                                Check("p(0) + p(1) = 42") + Check("e(1) = 2") + Check("e(3) = 0") +
                                Check("UBound(o$) = 1") +
                                "Print d$(0) + d$(1) + d$(2)\n"
                                "Print s$(0) + s$(1) + o$(0) + o$(1)\n"
                                "e(3) = 9\n" + Check("e(3) = 9") +
                                "d$(1) = \"-\"\n"
                                "Print d$(0) + d$(1) + d$(2)\n"
                                "Total\n"
                                "Total\n"
                                "Sub Total()\n"
                                "  Private a(2) As Integer = 5, 6, 7\n" +
                                Check("a(0) + a(1) + a(2) = 18") +
                                "  a(1) = 100\n"
                                "  Print \"total\"\n"
                                "End Sub\n";
    ExpectOutput(program, "xyz\nabcpq\nx-yz\ntotal\ntotal\n");
}

}  // namespace
