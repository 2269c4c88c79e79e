// Calls with String, fixed-length String and Type arguments and results, compiled by drevlin and
// run by quellaro: what the programs print, worked out by hand from the programs.
#include "FrontEndTestSupport.h"

#include "testsupport/CompileAndRun.h"

#include <gtest/gtest.h>

namespace {

using namespace compiler::frontend_test;

class CallRunTest : public InFolderTest {
protected:
    // The program's output; the compiler's messages when it does not compile.
    std::string Run(const std::string& program)
    {
        testsupport::ProgramRun run =
            testsupport::CompileAndRun(VQ_BINARY_DIR, folder_.path.string(), "prog", "Option Implicit\n" + program);
        if (run.compileCode != 0)
            return "compile: " + run.compileOutput;
        EXPECT_EQ(run.runCode, 0) << run.output;
        return run.output;
    }
};

// String results in concatenations, comparisons and as arguments, a recursive String Function,
// and a Function called as a statement (its result dropped).
TEST_F(CallRunTest, StringResultsOfFunctions)
{
    const std::string program = "Function Greet$(n$)\n"
                                "  Greet$ = \"Hi \" + n$\n"
                                "End Function\n"
                                "Function Rev$(s$)\n"
                                "  If Len(s$) <= 1 Then\n"
                                "    Rev$ = s$\n"
                                "  Else\n"
                                "    Rev$ = Rev$(Mid$(s$, 2)) + Left$(s$, 1)\n"
                                "  End If\n"
                                "End Function\n"
                                "Print Greet$(\"Bo\") + \"!\"\n"
                                "Print Rev$(\"abcde\")\n"
                                "Print Hex$(Len(Greet$(\"xyz\")))\n"
                                "a$ = Greet$(Greet$(\"A\"))\n"
                                "Print a$\n"
                                "If Rev$(\"ab\") = \"ba\" Then Print \"eq\"\n"
                                "Greet$ \"unused\"\n"
                                "Print Rev$(Rev$(\"stack\"))\n";
    // "Hi xyz" has 6 characters; Rev$ of Rev$ gives the text back.
    EXPECT_EQ(Run(program), "Hi Bo!\nedcba\n6\nHi Hi A\neq\nstack\n");
}

// ByVal strings are copies the caller never sees changed, whether the callee writes a part in
// place or assigns the whole; ByRef changes reach the caller's variable. Constants and computed
// strings passed to a parameter that is written keep their own bytes: the constant "mno" still
// reads "mno" afterwards (it shares its bytes in STRCON with every use of that text).
TEST_F(CallRunTest, StringArgumentsByValueAndByReference)
{
    const std::string program = "Declare Sub Poke(p$)\nDeclare Sub Show(p$)\n"
                                "Sub Change(ByVal v$, r$)\n"
                                "  Mid$(v$, 1, 1) = \"X\"\n"
                                "  Mid$(r$, 1, 1) = \"Y\"\n"
                                "  v$ = v$ + \"1\"\n"
                                "End Sub\n"
                                "Sub Whole(ByVal v$)\n"
                                "  v$ = \"new\"\n"
                                "End Sub\n"
                                "Sub Assign(w$)\n"
                                "  w$ = \"set\"\n"
                                "End Sub\n"
                                "a$ = \"abc\"\n"
                                "b$ = \"def\"\n"
                                "Change a$, b$\n"
                                "Print a$; b$\n"
                                "Whole a$\n"
                                "Print a$\n"
                                "b$ = \"def\"\n"
                                "Change \"lit\", b$\n"
                                "Print b$\n"
                                "b$ = \"def\"\n"
                                "Change a$, ByVal b$\n"
                                "Print a$; b$\n"
                                "Assign a$\n"
                                "Print a$\n"
                                // Poke and Show are compiled after these calls: a variable
                                // first, then constants (which reach both through the same
                                // bytes in STRCON) and a part of a string.
                                "c$ = \"mno\"\n"
                                "Show c$\n"
                                "Poke c$\n"
                                "Print c$\n"
                                "Poke \"mno\"\n"
                                "Poke \"mno\"\n"
                                "Show \"mno\"\n"
                                "Assign \"mno\"\n"
                                "Poke Left$(c$, 2)\n"
                                "Assign Left$(c$, 2)\n"
                                "Print c$\n"
                                "d$ = \"mno\"\n"
                                "Print d$\n"
                                "Sub Poke(p$)\n"
                                "  Mid$(p$, 2, 1) = \"Z\"\n"
                                "End Sub\n"
                                "Sub Show(p$)\n"
                                "  Print p$\n"
                                "End Sub\n";
    EXPECT_EQ(Run(program), "abcYef\nabc\nYef\nabcdef\nset\nmno\nmZo\nmno\nmZo\nmno\n");
}

// Type and String*n arguments of sizes that travel as raw words and of larger ones that go
// through a stack buffer, copied back when passed by reference; Type and String*n results.
TEST_F(CallRunTest, FixedLengthAndTypeArgumentsAndResults)
{
    const std::string program = "Type Pt\n"
                                "  x As Integer\n"
                                "  y As Integer\n"
                                "  tag As String * 4\n"
                                "End Type\n"
                                "Public p As Pt, q As Pt\n"
                                "Public f As String * 5, g As String * 2\n"
                                "Function MakePt(a%, b%, t$) As Pt\n"
                                "  Dim r As Pt\n"
                                "  r.x = a%\n"
                                "  r.y = b%\n"
                                "  r.tag = t$\n"
                                "  MakePt = r\n"
                                "End Function\n"
                                "Function Pad(s$) As String * 5\n"
                                "  Pad = s$\n"
                                "End Function\n"
                                "Sub Grow(v As Pt)\n"
                                "  v.x = v.x + 1\n"
                                "  v.tag = \"grow\"\n"
                                "End Sub\n"
                                "Sub Keep(ByVal v As Pt)\n"
                                "  v.x = 99\n"
                                "  v.tag = \"keep\"\n"
                                "End Sub\n"
                                "Sub SetF(s As String * 5)\n"
                                "  s = \"xyzzy\"\n"
                                "End Sub\n"
                                "Sub Swap2(s As String * 2)\n"
                                "  s = Right$(s, 1) + Left$(s, 1)\n"
                                "End Sub\n"
                                "p = MakePt(3, 4, \"abcd\")\n"
                                "Print Hex$(p.x); Hex$(p.y); p.tag\n"
                                "Grow p\n"
                                "Print Hex$(p.x); p.tag\n"
                                "Keep p\n"
                                "Print Hex$(p.x); p.tag\n"
                                "q = p\n"
                                "Print q.tag\n"
                                "Print Pad(\"abcdefg\")\n"
                                "Print Left$(Pad(\"hi\"), 2) + \"!\"\n"
                                "f = \"hello\"\n"
                                "SetF f\n"
                                "Print f\n"
                                "g = \"ab\"\n"
                                "Swap2 g\n"
                                "Print g\n";
    EXPECT_EQ(Run(program), "34abcd\n4grow\n4grow\ngrow\nabcde\nhi!\nxyzzy\nba\n");
}

// An array element passed by reference is copied back into the element the callee was given,
// even when its index calls a Function or reads a variable that the call changes: n becomes 1 in
// Nxt% and 2 in Inc, a(1) becomes 10; then k% becomes 3 and a(2) 10.
TEST_F(CallRunTest, ElementsCopiedBackWhereTheyWereRead)
{
    const std::string program = "Public a(5) As Integer, n As Integer\n"
                                "Function Nxt%()\n"
                                "  n = n + 1\n"
                                "  Nxt% = n\n"
                                "End Function\n"
                                "Sub Inc(v%, i%)\n"
                                "  v% = v% + 10\n"
                                "  i% = i% + 1\n"
                                "End Sub\n"
                                "n = 0\n"
                                "Inc a(Nxt%()), n\n"
                                "Print Hex$(n); Hex$(a(1)); Hex$(a(2)); Hex$(a(3))\n"
                                "k% = 2\n"
                                "Inc a(k%), k%\n"
                                "Print Hex$(k%); Hex$(a(2)); Hex$(a(3))\n";
    EXPECT_EQ(Run(program), "2A00\n3A0\n");
}

}  // namespace
