// Procedures compiled from source and run on the terminal machine: recursion, arguments by value
// and by reference, results of every numeric kind, Exit Sub. The expected values are worked out by
// hand from the programs.
#include "compiler/back/BackEnd.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/Placeholders.h"
#include "compiler/front/Procedures.h"
#include "testsupport/MachineTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace compiler {
namespace {

using backend_test::MakeCompilation;
using backend_test::RunStep;

class ProcedureRunTest : public testsupport::MachineTest {
protected:
    void TearDown() override
    {
        if (!sourcePath.empty())
            std::filesystem::remove(sourcePath);
    }

    // Compiles the program with the Public Integer x and Long y and runs its main program; the
    // compiler's messages on failure, else the machine's error text ("" when it ended normally).
    std::string CompileAndRun(const std::string& program)
    {
        c = MakeCompilation(mtTerminal, 0);
        Region& ramdata = c->backEnd.StaticRegion("RAMDATA");
        for (auto [variable, name, kind] : {std::tuple{&x, "x", dkInteger}, {&y, "y", dkLong}}) {
            *variable = c->symbols.arena.Make<VariableSymbol>();
            (*variable)->Init(*c, scPublic, name);
            (*variable)->type = GetScalarType(*c, kind);
            ramdata.AllocateVariable(**variable, (*variable)->type->Size());
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "vqproc-XXXXXX").string();
        const int descriptor = mkstemp(pattern.data());
        EXPECT_GE(descriptor, 0);
        close(descriptor);
        sourcePath = pattern;
        std::ofstream(sourcePath, std::ios::binary) << program;

        PCodeRegion& code = c->backEnd.MainCodeRegion();
        Region& strcon = c->backEnd.StaticRegion("STRCON");
        auto compiled = RunStep([&] {
            c->source.OpenSourceFile(sourcePath);
            CompileProgram(*c);
            ramdata.Place(Vars);
            strcon.Place(RamEnd);
            code.Place(0);
            code.ResolveAddresses();
        });
        if (compiled.ended)
            return "compile: " + compiled.err;
        Token* initCode = nullptr;
        EXPECT_TRUE(BTreeFind(c->symbols.global, "$InitCode", &initCode));
        program_ = code.bytes;
        m.code = program_.data();
        m.codeLength = static_cast<uint32_t>(program_.size());
        m.entryPc = static_cast<Label*>(initCode)->address;
        m.Reset(false);
        // The string constants follow the heap, as in a terminal image.
        std::copy(strcon.bytes.begin(), strcon.bytes.end(), m.Mem(RamEnd, static_cast<uint32_t>(strcon.bytes.size())));
        return Run();
    }

    int16_t X() { return static_cast<int16_t>(Word(x->address)); }
    int32_t Y() { return static_cast<int32_t>(Long(y->address)); }

    std::unique_ptr<Compilation> c;
    VariableSymbol *x = nullptr, *y = nullptr;
    std::string sourcePath;
    std::vector<uint8_t> program_;
};

TEST_F(ProcedureRunTest, RecursiveFunctions)
{
    ASSERT_EQ(CompileAndRun("Function Fact(n As Integer) As Integer\n"
                            "If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)\n"
                            "End Function\n"
                            "x = Fact(6)\n"),
              "");
    EXPECT_EQ(X(), 720);  // 6 * 5 * 4 * 3 * 2 * 1
    // Two recursive calls in one expression: each result waits on the stack for the other.
    ASSERT_EQ(CompileAndRun("Function Fib&(ByVal n As Integer)\n"
                            "If n < 2 Then Fib& = n Else Fib& = Fib&(n - 1) + Fib&(n - 2)\n"
                            "End Function\n"
                            "y = Fib&(20)\n"),
              "");
    EXPECT_EQ(Y(), 6765);
}

TEST_F(ProcedureRunTest, ArgumentsByReferenceAndByValue)
{
    const struct {
        const char* program;
        int16_t x;
    } cases[] = {
        // A plain parameter is copied back into the caller's variable.
        {"Sub Twice(v As Integer)\nv = v * 2\nEnd Sub\nx = 21\nTwice x\n", 42},
        {"Sub Twice(v As Integer)\nv = v * 2\nEnd Sub\nx = 21\nCall Twice(x)\n", 42},
        // ByVal in the header or at the call keeps the caller's value.
        {"Sub Clear(ByVal v As Integer)\nv = 0\nEnd Sub\nx = 5\nClear x\n", 5},
        {"Sub Clear(v As Integer)\nv = 0\nEnd Sub\nx = 5\nClear ByVal x\n", 5},
        // An expression is passed by value.
        {"Sub Clear(v As Integer)\nv = 0\nEnd Sub\nx = 5\nClear x + 0\n", 5},
        // A parameter passed on by reference reaches the first caller: x becomes 5, then 50.
        {"Sub Inc(v As Integer)\nv = v + 1\nEnd Sub\n"
         "Function Twice(v As Integer) As Integer\nInc v\nInc v\nTwice = v\nEnd Function\n"
         "x = 3\nx = Twice(x) * 10\n",
         50},
        // Exit Sub leaves before the assignment when v is positive.
        {"Sub P(v As Integer)\nIf v > 0 Then Exit Sub\nv = 99\nEnd Sub\nx = 1\nP x\n", 1},
        {"Sub P(v As Integer)\nIf v > 0 Then Exit Sub\nv = 99\nEnd Sub\nx = 0\nP x\n", 99},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.program);
        ASSERT_EQ(CompileAndRun(run.program), "");
        EXPECT_EQ(X(), run.x);
    }
}

// Byte, Long and Integer parameters with a Long result and a Private local: a = 7, b = 100000,
// c = x = 1; t& = 200000; c becomes 2 and is copied back into x; the result is 200000 + 7 + 2.
TEST_F(ProcedureRunTest, ParametersOfEveryWidthAndALocal)
{
    ASSERT_EQ(CompileAndRun("Option Implicit\n"
                            "Function Mix&(a As Byte, ByVal b As Long, c As Integer)\n"
                            "t& = b * 2\nc = c + 1\nMix& = t& + a + c\n"
                            "End Function\n"
                            "x = 1\ny = Mix&(7, 100000, x)\n"),
              "");
    EXPECT_EQ(Y(), 200009);
    EXPECT_EQ(X(), 2);
}

// A constant or a computed string passed by reference to a Sub that only reads it.
TEST_F(ProcedureRunTest, StringConstantsAndResultsPassedByReference)
{
    const std::string sub = "Sub S(p$)\nx = Len(p$) * 10 + Asc(p$)\nEnd Sub\n";
    const struct {
        const char* call;
        int16_t x;
    } cases[] = {
        {"S \"ab\"\n", 2 * 10 + 97},               // "ab": length 2, Asc("a") = 97
        {"x = 66\nS Chr$(x) + \"a\"\n", 2 * 10 + 66},  // "Ba"
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.call);
        ASSERT_EQ(CompileAndRun(sub + test.call), "");
        EXPECT_EQ(X(), test.x);
    }
    // A Sub that overwrites its parameter in place gets a copy of the constant: the constant
    // still reads "ab" afterwards (Asc("a") = 97, "z" would be 122).
    ASSERT_EQ(CompileAndRun("Sub W(p$)\nMid$(p$, 1, 1) = \"z\"\nEnd Sub\n"
                            "Sub S(p$)\nx = Len(p$) * 10 + Asc(p$)\nEnd Sub\n"
                            "W \"ab\"\nS \"ab\"\n"),
              "");
    EXPECT_EQ(X(), 2 * 10 + 97);
}

}  // namespace
}  // namespace compiler
