// String functions (Mid$, Left$, Right$, UCase$, Len, Chr$, Val& ...), the one-character string
// subscript s$(i) and the string operators + and comparisons, with their folding when the
// operands are constants.
#pragma once

#include "compiler/front/Expression.h"

namespace compiler {

// The string function at the current token, or null when the token starts none. As a target (a
// substring assignment or a card key assignment) only Mid$, Left$, Right$ and Key are taken.
ExpressionPtr ParseStringFunction(Compilation& c, bool asTarget);

// A subscript s$(i) after a string operand, when "(" follows and the flags allow it; else the
// operand itself.
ExpressionPtr ParseStringSubscript(Compilation& c, ExpressionPtr operand, int flags);

// Combines a string left operand with the right operand of an operator-table row: + or a
// comparison, folded when both are constants.
ExpressionPtr MakeStringOp(Compilation& c, ExpressionPtr left, ExpressionPtr right, int row);

// The constant result of + or a comparison of two string constants.
ExpressionPtr FoldStrings(Compilation& c, Exp_Constant& left, Exp_Constant& right, int row);

// Every argument that is present wraps a constant.
bool AllArgumentsConstant(const Exp_Intrinsic& node);

// Mid$, Left$ or Right$ as the first token of a statement: the assignment into that part of a
// string.
void CompileSubstringAssignment(Compilation& c);

}  // namespace compiler
