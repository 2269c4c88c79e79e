// Stand-ins for the code-generating operations of procedure calls until the code generator
// provides them: each ends the compilation with "not implemented".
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

}  // namespace compiler
