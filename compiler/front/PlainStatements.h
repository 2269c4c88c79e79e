// The plain statements of the compile loop that stand on their own: Erase, Enable and Disable,
// WTX, Randomize and the card-reader statements of terminal programs; and the built-in functions
// of expressions (array bounds, Rnd, the card-reader, file and cryptographic functions).
#pragma once

#include "compiler/front/Expression.h"

namespace compiler {

class Compilation;

// The statements, called by the compile loop with the first token still unread.
void CompileErase(Compilation& c);
void CompileEnableDisable(Compilation& c, bool enable);
void CompileWtx(Compilation& c);
void CompileRandomize(Compilation& c);
void CompileCardReaderStatement(Compilation& c);

// The built-in function at the current token, or null when the token begins none.
std::unique_ptr<Exp_Intrinsic> ParseBuiltIn(Compilation& c, int flags);
// A key: a string expression (its bytes), or a key number.
ExpressionPtr ParseKeyArgument(Compilation& c);

}  // namespace compiler
