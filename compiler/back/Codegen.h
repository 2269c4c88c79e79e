// Expression and variable code generation: what the nodes of an expression tree and the variable
// records emit into the current P-code region. The node operations themselves are declared with
// the nodes (compiler/front/Expression.h); these are the helpers they share.
#pragma once

#include "compiler/front/DataTypes.h"

#include <cstdint>

namespace compiler {

class Expression;

// Static RAM variables are addressed by a 16-bit address on models with 16-bit data addresses.
StorageClass EffectiveStorageClass(const Compilation& c, StorageClass storage);

// Converts the value that the node has just pushed from the node's kind to the requested one; an
// array node pushes its first word instead.
void ConvertResult(Compilation& c, Expression& node, DataKind requested);

// A fresh generated label of the current procedure or program: "$True%03u" and the like.
Label& MakeGeneratedLabel(Compilation& c, const char* format, unsigned number);

}  // namespace compiler
