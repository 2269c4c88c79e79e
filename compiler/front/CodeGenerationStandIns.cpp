// Stand-ins for the code-generating operations of calls and of assignable built-in functions
// until the code generator provides them: each ends the compilation with "not implemented". The code generator's definitions replace them one by one.
#include "compiler/front/Expression.h"

namespace compiler {

namespace {

[[noreturn]] void Missing()
{
    throw NotImplemented{"Expression code generation"};
}

}  // namespace

void Exp_Procedure::GenerateCall(Compilation&, bool) { Missing(); }

void Exp_Procedure::ParseArguments(Compilation&)
{
    throw NotImplemented{"Procedure calls"};
}

void Exp_Intrinsic::GenerateStore(Compilation&) { Missing(); }

}  // namespace compiler
