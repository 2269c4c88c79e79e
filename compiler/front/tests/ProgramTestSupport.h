// The fixture of the tests that compile whole programs: small programs compiled with a few
// Public variables declared, and their code placed with the jumps and addresses resolved, to be
// compared with bytes worked out by hand from the instruction table.
#pragma once

#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"
#include "pcode/PCode.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace compiler::frontend_test {

using Bytes = std::vector<uint8_t>;

using pcode::Op;

// Public x (Integer) at 0x0200, l (Long) at 0x0202, b (Byte) at 0x0206, the dynamic arrays a
// (Integer) at 0x0207 and t (String) at 0x0209 (their descriptors); the terminal addresses them
// with 16-bit operands.
const Bytes kLoadX = {Op(pcode::Opcode::PUEWW), 0x02, 0x00};
const Bytes kStoreX = {Op(pcode::Opcode::POEWW), 0x02, 0x00};
const Bytes kLoadL = {Op(pcode::Opcode::PUELW), 0x02, 0x02};
const Bytes kStoreL = {Op(pcode::Opcode::POELW), 0x02, 0x02};
const Bytes kLoadB = {Op(pcode::Opcode::PUECW), 0x02, 0x06};
const Bytes kStoreB = {Op(pcode::Opcode::POECW), 0x02, 0x06};

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class ProgramTest : public InFolderTest {
protected:
    // Compiles the program for the machine type (its first model unless `version` names one);
    // `adjust` may change the machine first.
    ReadResult Compile(const std::string& program, uint32_t machineType = mtTerminal,
                       const std::function<void(Compilation&)>& adjust = {})
    {
        // The card editions' models are numbered from 1 (VQ1.1, VQ3.1, ...).
        const uint32_t version = machineType == mtTerminal || machineType == mtPluvane ? 0 : 1;
        return Compile(program, machineType, version, adjust);
    }

    ReadResult Compile(const std::string& program, uint32_t machineType, uint32_t version,
                       const std::function<void(Compilation&)>& adjust = {})
    {
        comp = PrepareCompiler(machineType, version);
        EXPECT_EQ(comp->machine.type, machineType);
        if (adjust)
            adjust(*comp);
        Region& ramdata = comp->backEnd.StaticRegion("RAMDATA");
        for (auto [name, kind] : {std::pair{"x", dkInteger}, {"l", dkLong}, {"b", dkByte}}) {
            if (!declareAll_ && name != std::string("x"))
                break;
            auto* variable = comp->symbols.arena.Make<VariableSymbol>();
            variable->Init(*comp, scPublic, name);
            variable->type = GetScalarType(*comp, kind);
            ramdata.AllocateVariable(*variable, variable->type->Size());
        }
        for (auto [name, kind] : {std::pair{"a", dkInteger}, {"t", dkString}}) {
            if (!declareAll_)
                break;
            auto* array = comp->symbols.arena.Make<VariableSymbol>();
            array->Init(*comp, scPublic, name);
            array->type = MakeArrayType(*comp, GetScalarType(*comp, kind), nullptr);
            ramdata.AllocateVariable(*array, 2);
        }
        folder_.Write("prog.bas", program);
        return CatchCompilerExit(*comp, [&] {
            comp->source.OpenSourceFile("prog.bas");
            CompileProgram(*comp);
        });
    }

    // The main P-code region with its jumps and addresses resolved: code at `start`, RAMDATA at
    // 0x0200, EEPDATA at 0x0400.
    Bytes Code(uint16_t start = 0)
    {
        PCodeRegion& code = comp->backEnd.MainCodeRegion();
        Region& table = comp->backEnd.StaticRegion("EEPDATA");
        ReadResult placed = CatchCompilerExit(*comp, [&] {
            comp->backEnd.StaticRegion("RAMDATA").Place(0x0200);
            table.Place(0x0400);
            code.Place(start);  // resolves the jumps
            code.ResolveAddresses();
            table.ResolveAddresses();
        });
        EXPECT_EQ(placed.err, "");
        return code.bytes;
    }

    // The main program's code (placed as by Code()) of a program that compiles without messages.
    Bytes CompiledCode(const std::string& program, uint32_t machineType = mtTerminal,
                       const std::function<void(Compilation&)>& adjust = {})
    {
        ReadResult result = Compile(program, machineType, adjust);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return Code();
    }

    // False in tests whose programs use the names l, b, a and t themselves: only x is declared.
    bool declareAll_ = true;

    // The error message of a program, with its file and line.
    static std::string ErrorAt(int line, const std::string& message)
    {
        return "Error: prog.bas line " + std::to_string(line) + ":\n" + message + "\n";
    }
};

}  // namespace compiler::frontend_test
