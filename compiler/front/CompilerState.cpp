/*
 * Holds the process-wide options and machine description; ResetCompilerState restores their
 * defaults.
 */
#include "compiler/front/CompilerState.h"

namespace compiler {

CompilerOptions gOptions;
MachineDescription gMachine;

void ResetCompilerState()
{
    gOptions = CompilerOptions{};
    gMachine = MachineDescription{};
}

}  // namespace compiler
