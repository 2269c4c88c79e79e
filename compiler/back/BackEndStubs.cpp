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

// The built-in models have no predefined entry points; those of a card configuration file are
// not read yet.
bool FindPredefinedLibraryEntry(Compilation& c, Label&)
{
    if (c.machine.fromConfiguration)
        throw NotImplemented{"Predefined library entries"};
    return false;
}

}  // namespace compiler
