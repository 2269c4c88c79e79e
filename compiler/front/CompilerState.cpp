#include "compiler/front/CompilerState.h"

CompilerOptions gOptions;
MachineDescription gMachine;

void ResetCompilerState()
{
    gOptions = CompilerOptions{};
    gMachine = MachineDescription{};
}
