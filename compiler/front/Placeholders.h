// Entry points of the statement parser and the ATR and clock declarations
// that the driver, the lexer and the pre-processor call. Placeholders.cpp holds simple forms of
// them until those parts of the compiler are built; each is then replaced by its full definition.
#pragma once

#include "compiler/front/Compilation.h"

#include <cstdint>

namespace compiler {

// The compile loop: reads the whole program statement by statement.
void CompileProgram(Compilation& c);

// Accepts the end of a statement: ":", end of line or end of file; else message 178 naming the
// end of line.
void ExpectEndOfStatement(Compilation& c);

// Declares an undeclared name (the current token) as an implicit variable; false when that is
// not possible here.
bool DeclareImplicitVariable(Compilation& c);

// The pragma items of the ATR, ATS and protocol declarations and of the clock declarations.
void PragmaProtocols(Compilation& c);
void PragmaClock(Compilation& c, bool radioFrequency);

}  // namespace compiler
