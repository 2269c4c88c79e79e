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

// Nothing to link while no library is read (#Library is not built yet).
void ResolveLibraryImports(Compilation& c)
{
    if (c.backEnd.HasLibraries())
        throw NotImplemented{"Library linking"};
}

void DropUnusedModules(Compilation& c)
{
    if (c.backEnd.HasLibraries())
        throw NotImplemented{"Library module selection"};
}

void EmitAbsBugWorkaround(Compilation&, PCodeRegion&)
{
    throw NotImplemented{"Card ROM workaround of counted loops"};
}

void CheckComponentLocks(Compilation&)
{
    throw NotImplemented{"Component definition check"};
}

void ReadLibraryFile(Compilation&, LibraryFile&, FILE*)
{
    throw NotImplemented{"#Library"};
}

// Nothing to bind while no library is read (#Library is not built yet).
void OfferLibraryReference(Compilation& c, Label&)
{
    if (c.backEnd.HasLibraries())
        throw NotImplemented{"Library linking"};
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
