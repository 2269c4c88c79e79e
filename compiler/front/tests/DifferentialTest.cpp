// Programs compiled twice, with the peephole optimiser and without it, and each image run by
// quellaro: both runs print the same text, and that text is the one worked out by hand from the
// language and the machine (number text, integer division, overflow, string functions, Single
// text, array bounds, the error handler). A difference between the two runs is an optimiser fault;
// a difference from the expected text is a compiler or machine fault.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/CompilerMain.h"
#include "testsupport/CompileAndRun.h"

#include <fstream>
#include <iterator>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

struct Program {
    const char* name;
    std::string source;
    const char* expected;  // what quellaro prints, worked out by hand
};

// Every program that ends with an error prints it from this handler; the handler ends the run.
const std::string kErrorHandler = "Sub ErrorHandler()\n"
                                  "    Print \"error\"; PCodeError\n"
                                  "End Sub\n";

const Program kPrograms[] = {
    {"integers",
     // -7 / 2 truncates toward zero; Mod takes the sign of the left operand; And, Or and Xor on
     // &H7F00 give &H0F00, &H7F0F and &H80FF (-32513). With checking off 32767 + 1 wraps; with it
     // on the same sum is P-code error 10.
     "Option Implicit\n"
     "x% = -7\n"
     "y% = 2\n"
     "Print x% / y%; x% Mod y%; 7 Mod y%\n"
     "l& = 100000\n"
     "Print l& * 3; l& / 7; -l& Mod 7\n"
     "h% = &H7F00\n"
     "Print h% And &HFF0; h% Or 15; h% Xor -1\n"
     "Disable OverflowCheck\n"
     "big% = 32767\n"
     "big% = big% + 1\n"
     "Print \"wrapped:\"; big%\n"
     "Enable OverflowCheck\n"
     "big% = 32767\n"
     "Print \"before\"\n"
     "big% = big% + 1\n"
     "Print \"not reached\"\n" + kErrorHandler,
     "-3 -1  1\n"
     " 300000  14285 -5\n"
     " 3840  32527 -32513\n"
     "wrapped:-32768\n"
     "before\n"
     "error 10\n"},
    {"longs",
     // The Long limits; 2147483647 + 1 wraps to the smallest Long with checking off, and 40000
     // keeps its low 16 bits (40000 - 65536) in an Integer. With checking on the same conversion
     // is error 10.
     "Option Implicit\n"
     "a& = 2147483647\n"
     "b& = -a& - 1\n"
     "Print a&; b&\n"
     "Disable OverflowCheck\n"
     "c& = a& + 1\n"
     "Print (c& = b&); c&\n"
     "n& = 40000\n"
     "k% = n&\n"
     "Print k%\n"
     "Enable OverflowCheck\n"
     "i% = 1000\n"
     "j% = i% * 30\n"
     "Print j%\n"
     "Print \"Long to Integer\"\n"
     "k% = n&\n"
     "Print \"not reached\"; k%\n" + kErrorHandler,
     " 2147483647 -2147483648\n"
     "-1 -2147483648\n"
     "-25536\n"
     " 30000\n"
     "Long to Integer\n"
     "error 10\n"},
    {"singles",
     // Single text: seven significant digits with trailing zeros, no point at the end, the
     // exponent without "+" and leading zeros, 0.000x and 0.00x written with E-4 and E-3, zero as
     // 0.000000. A Single to Integer rounds, but exactly .5 goes toward zero. Ten times 3E38 is
     // infinity, which the next instruction that reads it refuses (error 9).
     "Option Implicit\n"
     "s! = 1.5\n"
     "t! = s! * 4 + 0.25\n"
     "Print t!; s! / 4; -s!\n"
     "u! = 0.1\n"
     "v! = 1234567\n"
     "w! = 0.00012\n"
     "Print u!; v!; w!\n"
     "x! = 1.5E20\n"
     "y! = 0.001234567\n"
     "z! = 0\n"
     "Print x!; y!; z!\n"
     "two! = 2\n"
     "Print Sqrt(two!); \"[\"; Str$(s!); \"]\"; Val!(\"2.5e3\")\n"
     "r! = 2.5\n"
     "n% = r!\n"
     "r! = 2.51\n"
     "m% = r!\n"
     "r! = -2.5\n"
     "k% = r!\n"
     "Print n%; m%; k%\n"
     "If s! > 1 Then Print \"greater\"\n"
     "If -s! < 0.5 Then Print \"less\"\n"
     "l& = 100000\n"
     "f! = l&\n"
     "Print f!\n"
     "big! = 3E38\n"
     "big! = big! * 10\n"
     "Print big!\n" + kErrorHandler,
     " 6.250000  0.3750000 -1.500000\n"
     " 0.1000000  1234567  1.200000E-4\n"
     " 1.500000E20  1.234567E-3  0.000000\n"
     " 1.414214 [1.500000] 2500.000\n"
     " 2  3 -2\n"
     "greater\n"
     "less\n"
     " 100000.0\n"
     "error 9\n"},
    {"strings",
     // Mid$ past the end is empty, Left$ longer than the string is all of it; the trims; String$
     // with a count in a variable and with a character code; Hex$ of -1 is the 32-bit complement;
     // Str$ has no spaces; Val& reads the sign and digits it can; comparisons are by byte values;
     // a fixed-length string is filled up with zero bytes, shown as spaces. A string Const is text.
     "Option Implicit\n"
     "Const Title = \"VQ\"\n"
     "Public f As String * 8\n"
     "Print Title; Len(Title); Title + \"-Basic\"\n"
     "s$ = \"Hello, World\"\n"
     "Print Len(s$); UCase$(s$); \" \"; LCase$(s$)\n"
     "Print Left$(s$, 5); \"|\"; Right$(s$, 5); \"|\"; Mid$(s$, 8, 3); \"|\"; Mid$(s$, 13, 2); \"|\"; "
     "Left$(s$, 50)\n"
     "p$ = \"  ab  \"\n"
     "Print LTrim$(p$); \"|\"; RTrim$(p$); \"|\"; Trim$(p$); \"|\"\n"
     "n% = 3\n"
     "Print String$(n%, \"*\"); Space$(n% - 1); \"x\"; String$(2, 65)\n"
     "Print Asc(s$); Chr$(97); Hex$(255); \" \"; Hex$(-1); \" \"; Str$(-42); \"/\"; Str$(7)\n"
     "Print Val&(\" -12ab\"); ValH(\"ff\"); Val&(\"2147483647\")\n"
     "t$ = \"\"\n"
     "For i% = 1 To 5\n"
     "    t$ = t$ + Chr$(64 + i%)\n"
     "Next\n"
     "Print t$; Len(t$)\n"
     "Mid$(t$, 2, 2) = \"xy\"\n"
     "Print t$; \" \"; t$(4)\n"
     "If \"AB\" < t$ Then Print \"AB < \"; t$\n"
     "c$ = \"ABC\"\n"
     "If Left$(c$, 2) < c$ Then Print \"AB < ABC\"\n"
     "If \"b\" > c$ Then Print \"b > ABC\"\n"
     "If c$ = \"ABC\" Then Print \"equal\"\n"
     "f = \"abc\"\n"
     "Print \"[\"; f; \"]\"\n"
     "Left$(f, 3) = \"xyz\"\n"
     "Print \"[\"; f; \"]\"; Len(f)\n",
     "VQ 2 VQ-Basic\n"
     " 12 HELLO, WORLD hello, world\n"
     "Hello|World|Wor||Hello, World\n"
     "ab  |  ab|ab|\n"
     "***  xAA\n"
     " 72 aFF FFFFFFFF -42/7\n"
     "-12  255  2147483647\n"
     "ABCDE 5\n"
     "AxyDE D\n"
     "AB < AxyDE\n"
     "AB < ABC\n"
     "b > ABC\n"
     "equal\n"
     "[abc     ]\n"
     "[xyz     ] 8\n"},
    {"arrays and recursion",
     // a(i) = i * i - 10 adds up to 285 - 100; the first dimension of g varies fastest; Fib(20)
     // is 6765; three discs take seven moves; index 10 is past the upper bound (error 7).
     "Option Implicit\n"
     "Declare Function Fib(n%) As Long\n"
     "Declare Sub Hanoi(n%, src%, dst%, via%)\n"
     "Public a(0 To 9) As Integer\n"
     "Public g(1 To 2, -1 To 1) As Long\n"
     "Public moves As Integer\n"
     "For i% = 0 To 9\n"
     "    a(i%) = i% * i% - 10\n"
     "Next\n"
     "s& = 0\n"
     "For i% = 9 To 0 Step -1\n"
     "    s& = s& + a(i%)\n"
     "Next\n"
     "Print s&; a(0); a(9)\n"
     "For i% = 1 To 2\n"
     "    For j% = -1 To 1\n"
     "        g(i%, j%) = i% * 100000 + j%\n"
     "    Next\n"
     "Next\n"
     "Print g(2, -1); LBound(g, 2); UBound(g, 2); UBound(g)\n"
     "Print Fib(10); Fib(20)\n"
     "moves = 0\n"
     "Hanoi 3, 1, 3, 2\n"
     "Print\n"
     "Print \"moves:\"; moves\n"
     "Print \"index 10\"\n"
     "i% = 10\n"
     "Print a(i%)\n"
     "Function Fib(n%) As Long\n"
     "    If n% < 2 Then\n"
     "        Fib = n%\n"
     "    Else\n"
     "        Fib = Fib(n% - 1) + Fib(n% - 2)\n"
     "    End If\n"
     "End Function\n"
     "Sub Hanoi(n%, src%, dst%, via%)\n"
     "    If n% = 0 Then Exit Sub\n"
     "    Hanoi n% - 1, src%, via%, dst%\n"
     "    Print Chr$(48 + src%); Chr$(48 + dst%); \" \";\n"
     "    moves = moves + 1\n"
     "    Hanoi n% - 1, via%, dst%, src%\n"
     "End Sub\n" + kErrorHandler,
     " 185 -10  71\n"
     " 199999 -1  1  2\n"
     " 55  6765\n"
     "13 12 32 13 21 23 13\n"
     "moves: 7\n"
     "index 10\n"
     "error 7\n"},
    {"branches",
     // Case lists and ranges; ON ... GOTO falls through for 0 and for an index past the list;
     // ON ... GOSUB returns behind the statement (1 + 10 + 100, then 10 more from the constant
     // index); the loops leave n at 4, then 10, then 0; 8 * 8 is the first square over 50. The
     // longer loop bodies are procedures: without the optimiser a loop's jump back stays short.
     "Option Implicit\n"
     "Sub Classify(i%)\n"
     "    Select Case i%\n"
     "    Case 0\n"
     "        Print \"zero\";\n"
     "    Case 1 To 4\n"
     "        Print \"small\";\n"
     "    Case 5, 7, Is > 10\n"
     "        Print \"odd or big\";\n"
     "    Case Else\n"
     "        Print \"other\";\n"
     "    End Select\n"
     "    Print i%\n"
     "End Sub\n"
     "Sub Pick(k%)\n"
     "    On k% GoTo One, Two, Three\n"
     "    Print \"none\"; k%\n"
     "    Exit Sub\n"
     "One:\n"
     "    Print \"one\"\n"
     "    Exit Sub\n"
     "Two:\n"
     "    Print \"two\"\n"
     "    GoTo Done\n"
     "Three:\n"
     "    Print \"three\"\n"
     "Done:\n"
     "End Sub\n"
     "For i% = 0 To 12 Step 3\n"
     "    Classify i%\n"
     "Next\n"
     "l& = 100000\n"
     "Select Case l&\n"
     "Case Is < 0\n"
     "    Print \"negative\"\n"
     "Case 0 To 99999\n"
     "    Print \"below\"\n"
     "Case Else\n"
     "    Print \"large\"\n"
     "End Select\n"
     "For k% = 0 To 4\n"
     "    Pick k%\n"
     "Next\n"
     "total% = 0\n"
     "For k% = 1 To 3\n"
     "    On k% GoSub Add1, Add10, Add100\n"
     "Next\n"
     "On 2 GoSub Add1, Add10, Add100\n"
     "Print \"total:\"; total%\n"
     "n% = 0\n"
     "Do\n"
     "    n% = n% + 1\n"
     "    If n% = 4 Then Exit Do\n"
     "Loop\n"
     "While n% < 10\n"
     "    n% = n% + 3\n"
     "WEnd\n"
     "Do Until n% <= 0\n"
     "    n% = n% - 5\n"
     "Loop\n"
     "Print \"n:\"; n%\n"
     "For i% = 1 To 100\n"
     "    If i% * i% > 50 Then Exit For\n"
     "Next\n"
     "Print \"first square over 50:\"; i%\n"
     "Exit\n"
     "Add1:\n"
     "    total% = total% + 1\n"
     "    Return\n"
     "Add10:\n"
     "    total% = total% + 10\n"
     "    Return\n"
     "Add100:\n"
     "    total% = total% + 100\n"
     "    Return\n",
     "zero 0\n"
     "small 3\n"
     "other 6\n"
     "other 9\n"
     "odd or big 12\n"
     "large\n"
     "none 0\n"
     "one\n"
     "two\n"
     "three\n"
     "none 4\n"
     "total: 121\n"
     "n: 0\n"
     "first square over 50: 8\n"},
    {"jumps and single-line If",
     // A GoTo to a GoTo, both branches of a single-line If (the Else of a Print closes it), an
     // endless While left by Exit While, and a statement no jump reaches.
     "Option Implicit\n"
     "Sub Describe(i%)\n"
     "    If i% = 1 Then\n"
     "        Print \"one\";\n"
     "    ElseIf i% = 2 Or i% = 3 Then\n"
     "        Print \"two-three\";\n"
     "    ElseIf i% > 5 Then\n"
     "        Print \"six\";\n"
     "    Else\n"
     "        If i% = 4 Then Print \"four\"; Else Print \"five\";\n"
     "    End If\n"
     "    Print i%\n"
     "End Sub\n"
     "n% = 0\n"
     "10 n% = n% + 1\n"
     "If n% < 3 Then GoTo 20 Else GoTo 30\n"
     "20 GoTo 10\n"
     "30 Print \"n:\"; n%\n"
     "For i% = 1 To 6\n"
     "    Describe i%\n"
     "Next\n"
     "w% = 0\n"
     "While True\n"
     "    w% = w% + 1\n"
     "    If w% >= 3 Then Exit While\n"
     "WEnd\n"
     "Print \"w:\"; w%\n"
     "GoTo 60\n"
     "Print \"skipped\"\n"
     "60 Print \"end\"\n",
     "n: 3\n"
     "one 1\n"
     "two-three 2\n"
     "two-three 3\n"
     "four 4\n"
     "five 5\n"
     "six 6\n"
     "w: 3\n"
     "end\n"},
    {"constant arguments",
     // Runs of constant arguments, which the optimiser folds into shorter pushes (zeros, repeated
     // words and longs, sign-extended words); numbers passed by reference are copied back, and a
     // constant passed to a reference parameter changes nothing of the caller's.
     "Option Implicit\n"
     "Sub Show(ByVal a%, ByVal b&, ByVal c%, ByVal d&, ByVal e!)\n"
     "    Print a%; b&; c%; d&; e!\n"
     "End Sub\n"
     "Sub Bump(n%, m&)\n"
     "    n% = n% + 1\n"
     "    m& = m& * 2\n"
     "End Sub\n"
     "Show 0, 0, 0, 0, 0\n"
     "Show 1, 1, 1, 1, 1\n"
     "Show -1, 70000, -1, 70000, 1.5\n"
     "Show 300, 300, 300, 300, -2\n"
     "Show 256, 65536, 256, 65536, 0.5\n"
     "p% = 5\n"
     "q& = 7\n"
     "Bump p%, q&\n"
     "Bump p%, q&\n"
     "Print p%; q&\n"
     "Bump 3, 4\n"
     "Print p%; q&\n",
     " 0  0  0  0  0.000000\n"
     " 1  1  1  1  1.000000\n"
     "-1  70000 -1  70000  1.500000\n"
     " 300  300  300  300 -2.000000\n"
     " 256  65536  256  65536  0.5000000\n"
     " 7  28\n"
     " 7  28\n"},
    {"error in a procedure",
     // A division by zero two calls deep reaches the handler (error 2); the caller never goes on.
     "Option Implicit\n"
     "Declare Sub Inner(d%)\n"
     "Declare Sub Outer(d%)\n"
     "Print \"start\"\n"
     "Outer 0\n"
     "Print \"not reached\"\n"
     "Sub Outer(d%)\n"
     "    Print \"outer\"\n"
     "    Inner d%\n"
     "End Sub\n"
     "Sub Inner(d%)\n"
     "    Print \"inner\"\n"
     "    q% = 10 / d%\n"
     "End Sub\n" + kErrorHandler,
     "start\n"
     "outer\n"
     "inner\n"
     "error 2\n"},
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DifferentialTest : public InFolderTest {
protected:
    // Compiles prog.bas in-process as drevlin prog.bas -OI does, with the optimiser as asked; the
    // image's bytes, empty after a compile error.
    std::string Compile(bool optimise)
    {
        auto compilation = std::make_unique<Compilation>();
        Compilation& c = *compilation;
        c.backEnd.optimise = optimise;
        std::string arguments[] = {"drevlin", "prog.bas", "-OI"};
        char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
        fs::remove("prog.IMG");
        int code = -1;
        const ReadResult result = CatchCompilerExit(c, [&] { code = CompilerMain(c, 3, argv); });
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(code, 0) << result.err;
        return result.exitCode == 0 && code == 0 ? ReadFile("prog.IMG") : std::string();
    }

    // Runs the image with standard output not a terminal: exactly what the program prints.
    std::string RunImage(const std::string& image, const std::string& name, int& exitCode)
    {
        std::ofstream(name, std::ios::binary) << image;
        int status = 0;
        const std::string output = testsupport::RunCommand(
            "env -u VQPORT VQ_REGISTRY_DIR=" + Quote((folder_.path / "registry").string()) + " " +
                Quote(std::string(VQ_BINARY_DIR) + "/bin/quellaro") + " " + name + " </dev/null 2>&1",
            &status);
        exitCode = testsupport::ExitCode(status);
        return output;
    }
};

TEST_F(DifferentialTest, OptimisedAndPlainProgramsPrintTheExpectedText)
{
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        folder_.Write("prog.bas", program.source);
        const std::string plain = Compile(false);
        const std::string optimised = Compile(true);
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(optimised.empty());
        // The comparison means something only where the optimiser rewrote the code.
        EXPECT_NE(plain, optimised);

        int plainCode = -1, optimisedCode = -1;
        const std::string plainOutput = RunImage(plain, "plain.IMG", plainCode);
        const std::string optimisedOutput = RunImage(optimised, "optimised.IMG", optimisedCode);
        EXPECT_EQ(optimisedOutput, plainOutput);
        EXPECT_EQ(plainOutput, program.expected);
        EXPECT_EQ(plainCode, 0);
        EXPECT_EQ(optimisedCode, 0);
    }
}

}  // namespace
