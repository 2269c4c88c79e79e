// Stand-ins for the code generator's operations that are not built yet. Each one ends the
// compilation with "not implemented" as soon as it has anything to do. Each stand-in goes when its
// real code lands.
#include "compiler/back/BackEnd.h"

#include "compiler/front/Compilation.h"

namespace compiler {

void VirtualMachineImage::Finish(Compilation&)
{
    throw NotImplemented{"Image layout"};
}

// The built-in models have no predefined entry points, and neither have the kit's own card
// configurations (their card operating system exports no library code).
bool FindPredefinedLibraryEntry(Compilation&, Label&)
{
    return false;
}

}  // namespace compiler
