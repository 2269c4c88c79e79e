// The string side of the expression evaluator: the operators whose left operand is a string,
// the one-character subscript of a string and the built-in string functions. Every string result
// is a fixed-length string without an address, at most the program's maximum string length long.
#pragma once

#include <cstdint>
#include <string_view>

#include "DbgLib/Values.h"

namespace dbg {

class Parser;

// Applies the operator `op` (already consumed) to a string left operand; the right operand is
// parsed at the operator's precedence.
void ApplyStringOperator(Parser& parser, VQBasicExpression& left, int op, int precedence,
                         bool equalsAllowed);
// A "(index)" after a string value selects one character.
void ParseStringSubscript(Parser& parser, VQBasicExpression& value);
// A string-function keyword (already consumed) with its arguments.
void ParseStringFunction(Parser& parser, VQBasicExpression& value, int keyword);
// Signed byte by byte comparison: negative, zero or positive.
int CompareStrings(std::string_view left, std::string_view right);

}  // namespace dbg
