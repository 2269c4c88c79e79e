/*
 * Passes the compilation itself to source, its last declared member.
 */
#include "compiler/front/Compilation.h"

namespace compiler {

Compilation::Compilation() : source(*this) {}

}  // namespace compiler
