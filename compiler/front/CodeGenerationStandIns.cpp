// Stand-ins for the code-generating operations of the expression nodes and variables until the
// code generator provides them: each ends the compilation with "not implemented". The code
// generator's definitions replace this file.
#include "compiler/front/Expression.h"

namespace compiler {

namespace {

[[noreturn]] void Missing()
{
    throw NotImplemented{"Expression code generation"};
}

}  // namespace

void Expression::CompileAssign(Compilation&, Expression&) { Missing(); }
void Expression::GenerateValue(Compilation&, DataKind) { Missing(); }
void Expression::GenerateAssignTo(Compilation&, Expression&) { Missing(); }
void Expression::GenerateSizeOf(Compilation&, DataKind) { Missing(); }
void Expression::GenerateAddress(Compilation&) { Missing(); }
void Expression::GenerateStore(Compilation&) { Missing(); }
void Expression::GenerateBranch(Compilation&, Label*, Label*) { Missing(); }
void Expression::GenerateLoadBytes(Compilation&, int) { Missing(); }
void Expression::GenerateStoreBytes(Compilation&, int) { Missing(); }
void Expression::FreeTemporary(Compilation&) { Missing(); }

void Exp_Constant::GenerateValue(Compilation&, DataKind) { Missing(); }
void Exp_Constant::GenerateLoadBytes(Compilation&, int) { Missing(); }
void Exp_Constant::GenerateBranch(Compilation&, Label*, Label*) { Missing(); }

void Exp_Variable::GenerateValue(Compilation&, DataKind) { Missing(); }
void Exp_Variable::GenerateStore(Compilation&) { Missing(); }
void Exp_Variable::GenerateLoadBytes(Compilation&, int) { Missing(); }
void Exp_Variable::GenerateStoreBytes(Compilation&, int) { Missing(); }

void Exp_ArrayElement::GenerateValue(Compilation&, DataKind) { Missing(); }
void Exp_ArrayElement::GenerateAddress(Compilation&) { Missing(); }
void Exp_ArrayElement::GenerateStore(Compilation&) { Missing(); }
void Exp_ArrayElement::GenerateLoadBytes(Compilation&, int) { Missing(); }
void Exp_ArrayElement::GenerateStoreBytes(Compilation&, int) { Missing(); }

void Exp_UnaryOp::GenerateValue(Compilation&, DataKind) { Missing(); }
void Exp_UnaryOp::GenerateBranch(Compilation&, Label*, Label*) { Missing(); }

void Exp_BinaryOp::GenerateValue(Compilation&, DataKind) { Missing(); }
void Exp_BinaryOp::GenerateAssignTo(Compilation&, Expression&) { Missing(); }
void Exp_BinaryOp::GenerateBranch(Compilation&, Label*, Label*) { Missing(); }

void Exp_Argument::GenerateValue(Compilation&, DataKind) { Missing(); }

void Exp_Procedure::GenerateCall(Compilation&, bool) { Missing(); }

void Exp_Procedure::ParseArguments(Compilation&)
{
    throw NotImplemented{"Procedure calls"};
}

void Exp_Intrinsic::GenerateValue(Compilation&, DataKind) { Missing(); }
void Exp_Intrinsic::GenerateAssignTo(Compilation&, Expression&) { Missing(); }
void Exp_Intrinsic::GenerateStore(Compilation&) { Missing(); }

void VariableSymbol::GeneratePushAddress(Compilation&, uint16_t) { Missing(); }

}  // namespace compiler
