// Entry points of the statement compiler (Statements.cpp) and of the protocol and clock pragmas
// (CardAnswers.cpp, ClockDeclarations.cpp) that the driver, the lexer and the pre-processor call.
#pragma once

#include "compiler/front/Compilation.h"

#include <cstdint>

namespace compiler {

// The compile loop: reads the whole program statement by statement.
void CompileProgram(Compilation& c);

// Accepts the end of a statement: ":", end of line or end of file (which close the single-line
// If blocks); else message 178 naming the end of line.
void ExpectEndOfStatement(Compilation& c);

// Declares the undeclared name that is the next token as an implicit variable and consumes it;
// null when the next token is not an undeclared name.
VariableSymbol* DeclareImplicitVariable(Compilation& c);

// The pragma items of the ATR, ATS and protocol declarations and of the clock declarations.
void PragmaProtocols(Compilation& c);
void PragmaClock(Compilation& c, bool radioFrequency);

}  // namespace compiler
