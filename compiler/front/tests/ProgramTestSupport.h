// Helpers of the tests that compile whole programs: the program is written into the test's folder
// and compiled with the Public Integer x declared (at 0x0200 once RAMDATA is placed), and its P-code
// is compared with bytes worked out by hand from the instruction table.
#pragma once

#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"
#include "pcode/PCode.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace compiler::frontend_test {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t Op(pcode::Opcode opcode)
{
    return static_cast<uint8_t>(opcode);
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class ProgramTest : public InFolderTest {
protected:
    // Compiles the program for the machine with the Public Integer x declared; the result of the
    // compilation (exit code and messages).
    ReadResult Compile(const std::string& program, uint32_t machineType = mtTerminal, uint32_t version = 0)
    {
        comp = PrepareCompiler(machineType, version);
        auto* x = comp->symbols.arena.Make<VariableSymbol>();
        x->Init(*comp, scPublic, "x");
        x->type = GetScalarType(*comp, dkInteger);
        comp->backEnd.StaticRegion("RAMDATA").AllocateVariable(*x, 2);
        folder_.Write("prog.bas", program);
        return CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            CompileProgram(*comp);
        });
    }

    // The main P-code region with its jumps and addresses resolved, placed at `start`.
    Bytes Code(uint16_t start = 0)
    {
        PCodeRegion& code = comp->backEnd.MainCodeRegion();
        ReadResult placed = CatchCompilerExit(*comp, [&] {
            comp->backEnd.StaticRegion("RAMDATA").Place(0x0200);
            code.Place(start);  // resolves the jumps
            code.ResolveAddresses();
        });
        EXPECT_EQ(placed.err, "");
        return code.bytes;
    }

    Bytes CompiledCode(const std::string& program)
    {
        ReadResult result = Compile(program);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return Code();
    }
};

}  // namespace compiler::frontend_test
