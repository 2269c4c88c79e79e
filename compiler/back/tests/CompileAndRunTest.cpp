// Compile time and run time agree: an operation on variables is compiled, run on the terminal
// machine, and its result compared with the constant that folding the same operation on constant
// operands gives.
#include "compiler/back/BackEnd.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/Expression.h"
#include "testsupport/MachineTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace compiler {
namespace {

using backend_test::MakeCompilation;
using backend_test::RunStep;

struct Operands {
    DataKind kind;      // of both operands and of the result variable
    int opIndex;        // row of the operator table
    int32_t left, right;  // integers, or the bit patterns of Singles
};

class CompileAndRunTest : public testsupport::MachineTest {
protected:
    // The variables x and y of the kind and the result r: Public, so at 16-bit addresses in
    // RAMDATA, which lies at the test machine's variable area.
    void SetUpCompilation(DataKind kind, DataKind resultKind)
    {
        c = MakeCompilation(mtTerminal, 0);
        Region& ramdata = c->backEnd.StaticRegion("RAMDATA");
        for (auto [variable, name, variableKind] : {std::tuple{&x, "x", kind}, {&y, "y", kind},
                                                    {&r, "r", resultKind}}) {
            *variable = c->symbols.arena.Make<VariableSymbol>();
            (*variable)->Init(*c, scPublic, name);
            (*variable)->type = GetScalarType(*c, variableKind);
            ramdata.AllocateVariable(**variable, 4);  // room for the widest value
        }
    }

    ExpressionPtr Constant(DataKind kind, int32_t value)
    {
        auto constant = kind == dkSingle
                            ? MakeNode<Exp_Constant>(*c, *c, std::bit_cast<float>(value))
                            : MakeNode<Exp_Constant>(*c, *c, value);
        constant->ConvertTo(*c, kind);
        return constant;
    }

    void WriteValue(uint16_t address, DataKind kind, int32_t value)
    {
        if (kind == dkInteger)
            m.WriteWord(address, static_cast<uint16_t>(value));
        else
            m.WriteLong(address, static_cast<uint32_t>(value));
    }

    // Runs r = x op y with x and y set to the operands; the value of r.
    uint32_t RunOperation(const Operands& operands, DataKind resultKind, std::string& error)
    {
        SetUpCompilation(operands.kind, resultKind);
        ExpressionPtr tree = MakeBinaryOp(*c, MakeNode<Exp_Variable>(*c, x),
                                          MakeNode<Exp_Variable>(*c, y), operands.opIndex);
        Exp_Variable target(r);
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        auto compiled = RunStep([&] {
            target.CompileAssign(*c, *tree);
            code.Emit(pcode::Opcode::EXIT);
            c->backEnd.StaticRegion("RAMDATA").Place(Vars);
            code.Place(0);
            code.ResolveAddresses();
        });
        if (compiled.ended) {
            error = compiled.err;
            return 0;
        }
        program = code.bytes;
        m.code = program.data();
        m.codeLength = static_cast<uint32_t>(program.size());
        m.entryPc = 0;
        m.Reset(false);
        WriteValue(x->address, operands.kind, operands.left);
        WriteValue(y->address, operands.kind, operands.right);
        error = Run();
        return resultKind == dkInteger ? Word(r->address) : Long(r->address);
    }

    // The folded constant of the same operation, in the result's kind.
    uint32_t Folded(const Operands& operands, DataKind resultKind)
    {
        ExpressionPtr folded = MakeBinaryOp(*c, Constant(operands.kind, operands.left),
                                            Constant(operands.kind, operands.right), operands.opIndex);
        EXPECT_TRUE(folded->IsConstant());
        folded->ConvertTo(*c, resultKind);
        const uint32_t value = static_cast<Exp_Constant&>(*folded).value;
        return resultKind == dkInteger ? (value & 0xFFFF) : value;
    }

    std::unique_ptr<Compilation> c;
    VariableSymbol *x = nullptr, *y = nullptr, *r = nullptr;
};

int32_t Bits(float value)
{
    return std::bit_cast<int32_t>(value);
}

TEST_F(CompileAndRunTest, FoldedConstantsEqualTheValuesTheMachineComputes)
{
    const Operands cases[] = {
        {dkInteger, opAdd, 1000, -3000},
        {dkInteger, opSubtract, -7, 32000},
        {dkInteger, opMultiply, -256, 127},
        {dkInteger, opDivide, -7, 2},
        {dkInteger, opMod, -7, 2},
        {dkInteger, opAnd, 0x0FF0, 0x3C3C},
        {dkInteger, opOr, 0x0FF0, 0x3C3C},
        {dkInteger, opXor, 0x0FF0, -1},
        {dkInteger, opLess, -5, 3},
        {dkInteger, opGreaterEqual, -5, 3},
        {dkInteger, opEqual, 300, 300},
        {dkLong, opAdd, 100000, -70000},
        {dkLong, opMultiply, -65536, 3},
        {dkLong, opDivide, 1000000, -7},
        {dkLong, opMod, 1000000, -7},
        {dkLong, opNotEqual, 70000, 70001},
        {dkSingle, opAdd, Bits(2.5f), Bits(-0.75f)},
        {dkSingle, opMultiply, Bits(1.5f), Bits(3.25f)},
        {dkSingle, opDivide, Bits(1.0f), Bits(3.0f)},
        {dkSingle, opGreater, Bits(1.0f), Bits(3.0f)},
    };
    for (const Operands& operands : cases) {
        const bool comparison = OperatorTable[operands.opIndex].operatorClass == ocComparison;
        const DataKind resultKind = comparison ? dkInteger : operands.kind;
        std::string error;
        const uint32_t computed = RunOperation(operands, resultKind, error);
        ASSERT_EQ(error, "") << "row " << operands.opIndex << " " << operands.left;
        EXPECT_EQ(computed, Folded(operands, resultKind))
            << "row " << operands.opIndex << " kind " << operands.kind << ": " << operands.left << ", "
            << operands.right;
    }
}

}  // namespace
}  // namespace compiler
