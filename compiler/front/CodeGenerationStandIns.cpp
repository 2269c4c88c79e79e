// Stand-ins for the code-generating operations of built-in functions until the code generator provides them: each ends the compilation with "not
// implemented". The code generator's definitions replace them one by one.
#include "compiler/front/Expression.h"

namespace compiler {

namespace {

[[noreturn]] void Missing()
{
    throw NotImplemented{"Expression code generation"};
}

}  // namespace

void Exp_Intrinsic::GenerateValue(Compilation&, DataKind) { Missing(); }
void Exp_Intrinsic::GenerateAssignTo(Compilation&, Expression&) { Missing(); }
void Exp_Intrinsic::GenerateStore(Compilation&) { Missing(); }

}  // namespace compiler
