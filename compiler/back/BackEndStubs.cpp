// Stand-ins for the code generator's operations that are not built yet. Each one ends the
// compilation with "not implemented" as soon as it has anything to do. The layout, the analyses
// after parsing and the statistics fail even for an empty program, so that no compilation looks
// successful; the listing and the set-up before parsing have nothing to do while the regions stay
// empty. Each stand-in goes when its real code lands.
#include "compiler/back/BackEnd.h"

#include "compiler/front/Compilation.h"

namespace compiler {

namespace {

void UnlessEmpty(const Compilation& c, const char* what)
{
    if (!c.backEnd.IsEmpty())
        throw NotImplemented{what};
}

}  // namespace

void VirtualMachineImage::Finish(Compilation&)
{
    throw NotImplemented{"Image layout"};
}

void SelvandorImage::Finish(Compilation&)
{
    throw NotImplemented{"Card image layout"};
}

void InitCardEeprom(Compilation& c, VirtualMachineImage&)
{
    UnlessEmpty(c, "Card EEPROM set-up");
}

void ResolveLibraryImports(Compilation&)
{
    throw NotImplemented{"Library linking"};
}

void DropUnusedModules(Compilation&)
{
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
