// Programs compiled with and without the peephole optimiser and run on the terminal machine: both
// leave the values worked out by hand in their variables, and the optimised code is no longer.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"
#include "testsupport/MachineTestSupport.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

// The Public variables every program may use, at fixed places of RAMDATA.
struct Variable {
    const char* name;
    DataKind kind;
    uint16_t offset;
};
constexpr Variable kVariables[] = {
    {"a", dkInteger, 0}, {"n", dkInteger, 2}, {"l", dkLong, 4}, {"s", dkSingle, 8},
};

struct Values {
    uint16_t a = 0, n = 0;
    uint32_t l = 0, s = 0;
    bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Values& v)
{
    return out << "a=" << int16_t(v.a) << " n=" << int16_t(v.n) << " l=" << int32_t(v.l) << " s=" << std::hex
               << v.s << std::dec;
}

class OptimisedProgramTest : public testsupport::MachineTest {
protected:
    // Compiles the program as the main program; its code (empty on a compile error).
    std::vector<uint8_t> CompileProgramText(const std::string& program, bool optimise)
    {
        comp = PrepareCompiler(mtTerminal);
        comp->backEnd.optimise = optimise;
        Region& ramdata = comp->backEnd.StaticRegion("RAMDATA");
        for (const Variable& variable : kVariables) {
            auto* symbol = comp->symbols.arena.Make<VariableSymbol>();
            symbol->Init(*comp, scPublic, variable.name);
            symbol->type = GetScalarType(*comp, variable.kind);
            ramdata.AllocateVariable(*symbol, variable.kind == dkInteger ? 2 : 4);
        }
        const std::string path = (folder_.path / "prog.bas").string();
        {
            std::ofstream out(path);
            out << program;
        }
        PCodeRegion& code = comp->backEnd.MainCodeRegion();
        ReadResult result = CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile(path);
            CompileProgram(*comp);
            ramdata.Place(Vars);
            code.Place(0);
            code.ResolveAddresses();
        });
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.exitCode == 0 ? code.bytes : std::vector<uint8_t>{};
    }

    // Runs the code from its start; the variables afterwards.
    Values RunProgram(const std::vector<uint8_t>& code)
    {
        program = code;
        m.code = program.data();
        m.codeLength = static_cast<uint32_t>(program.size());
        m.entryPc = 0;
        m.Reset(false);
        const std::string error = Run();
        EXPECT_EQ(error, "");
        return {Word(Vars), Word(Vars + 2), Long(Vars + 4), Long(Vars + 8)};
    }

    TempFolder folder_;
    std::unique_ptr<Compilation> comp;
};

TEST_F(OptimisedProgramTest, OptimisedAndPlainCodeLeaveTheSameValues)
{
    const struct {
        const char* program;
        Values expected;
    } cases[] = {
        // 3 * (10 + 9 + ... + 1).
        {"a = 0\nn = 10\nDo While n\na = a + n * 3\nn = n - 1\nLoop\n", {165, 0, 0, 0}},
        {"l = 100000\nIf l > 50000 Then\nl = l * 3\nElseIf l > 0 Then\nl = 0\nElse\nl = -1\nEnd If\n",
         {0, 0, 300000, 0}},
        {"l = -7\nIf l > 50000 Then\nl = l * 3\nElseIf l > 0 Then\nl = 0\nElse\nl = -1\nEnd If\n",
         {0, 0, 0xFFFFFFFF, 0}},
        // Five GoSubs double a; the last GoTo skips the subroutine.
        {"a = 1\nn = 0\n10 GoSub 100\nn = n + 1\nIf n < 5 Then GoTo 10\nGoTo 200\n100 a = a * 2\nReturn\n"
         "200 a = a + 1000\n",
         {1032, 5, 0, 0}},
        {"n = 0\nDo\nn = n + 2\nLoop Until n >= 7\n", {0, 8, 0, 0}},
        {"a = 0: n = 3\nWhile n\na = a + 1\nn = n - 1\nWEnd\n", {3, 0, 0, 0}},
        // Folded constants and negative values: 5 * 7 - 3, -5, 140000.
        {"Const K = 5\na = K * 7 - 3\nn = -5\nl = 70000 * 2\n", {32, 0xFFFB, 140000, 0}},
        // 1.5 * 4 + 0.25 = 6.25 (0x40C80000); a Long made from an Integer.
        {"s = 1.5\ns = s * 4 + 0.25\nn = -2\nl = n\n", {0, 0xFFFE, 0xFFFFFFFE, 0x40C80000}},
        // Exit Do from the middle of an endless loop.
        {"a = 0\nDo\na = a + 1\nIf a = 4 Then Exit Do\nLoop\n", {4, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.program);
        const std::vector<uint8_t> plain = CompileProgramText(test.program, false);
        const std::vector<uint8_t> optimised = CompileProgramText(test.program, true);
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(optimised.empty());
        EXPECT_LE(optimised.size(), plain.size());
        EXPECT_EQ(RunProgram(plain), test.expected);
        EXPECT_EQ(RunProgram(optimised), test.expected);
    }
}

}  // namespace
