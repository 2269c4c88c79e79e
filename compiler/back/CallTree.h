// The call tree of the whole program after code generation: which procedure calls which (and the
// call tree file), removal of the procedures that no entry point reaches, and the stack size the
// program needs.
#pragma once

#include "compiler/back/PCodeRegion.h"

#include <cstdint>
#include <vector>

namespace compiler {

class Compilation;
class VirtualMachineImage;

// What the analysis reads of one procedure of the program, in the order of definition.
struct CallTreeProcedure {
    Label* symbol = nullptr;        // kind 26 Sub, 27 Function or 28 Command
    PCodeRegion* region = nullptr;  // where its code lies
    uint16_t codeLength = 0;
    bool mainProgram = false;       // the procedure that holds the main program's code
    uint8_t entryMark = 0;          // 1 and 2: an entry point of the program
    uint16_t entryStackSize = 0;    // a Command's stack on entry
    uint8_t dataAreaSize = 0;       // a Command's data area
    bool used = false;              // reached from an entry point (set by the analysis)
    RegionState* savedStart = nullptr;  // a state at its start kept for later insertions there
                                        // (moved with the code when others are removed, as long
                                        // as the procedure itself stays)
};

// Writes the call tree file when one was asked for, removes the code, the label and the record of
// every procedure that no entry point reaches, and sets the image's stack size: the deepest stack
// any entry point can need, or 0xFFFF (unset) after a warning when recursion makes it unknown.
void AnalyseCallTree(Compilation& c, std::vector<CallTreeProcedure>& procedures, VirtualMachineImage& image);

// The net stack change of the instruction at a region position, for the current machine model.
int InstructionStackChange(Compilation& c, const PCodeRegion& region, uint8_t opcode, uint16_t position);

}  // namespace compiler
