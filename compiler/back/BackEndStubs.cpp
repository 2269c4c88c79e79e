// Stand-ins for the code generator's operations that are not built yet. Each one ends the
// compilation with "not implemented" as soon as it has anything to do; while the parser generates
// nothing, the steps after parsing have nothing to place, link or analyse and return. Each stand-in
// goes when its real code lands.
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

void Region::ListDataUpTo(uint32_t, uint32_t, FILE*)
{
    if (!IsEmpty())
        throw NotImplemented{"Listing of data"};
}

void Region::LinkLibraryReferences()
{
    if (!IsEmpty())
        throw NotImplemented{"Library marking"};
}

void PCodeRegion::ListCodeUpTo(uint32_t, uint32_t, FILE*)
{
    if (!IsEmpty())
        throw NotImplemented{"Listing of P-code"};
}

void VirtualMachineImage::Finish(Compilation& c)
{
    UnlessEmpty(c, "Image layout");
}

void TerminalImage::Finish(Compilation& c)
{
    UnlessEmpty(c, "Terminal image layout");
}

void SelvandorImage::Finish(Compilation& c)
{
    UnlessEmpty(c, "Card image layout");
}

void AppFileImage::Finish(Compilation& c)
{
    UnlessEmpty(c, "Application image layout");
}

// Only the key table of a terminal program so far: the driver puts it in place of the keyword Key.
void InitTerminalImage(Compilation& c, TerminalImage&)
{
    c.backEnd.keyTableVariable = c.symbols.arena.Make<Label>(tkVariable, "Key");
}

void InitCardRam(Compilation& c, VirtualMachineImage&)
{
    UnlessEmpty(c, "Card RAM set-up");
}

void InitCardEeprom(Compilation& c, VirtualMachineImage&)
{
    UnlessEmpty(c, "Card EEPROM set-up");
}

void ResolveLibraryImports(Compilation& c)
{
    UnlessEmpty(c, "Library linking");
}

void DropUnusedModules(Compilation& c)
{
    UnlessEmpty(c, "Library module selection");
}

void AnalyseCallTree(Compilation& c, PCodeRegion&, VirtualMachineImage&)
{
    UnlessEmpty(c, "Call-tree analysis");
}

void EmitCompareWorkaround(Compilation& c, PCodeRegion&, uint16_t)
{
    UnlessEmpty(c, "Card ROM workaround");
}

void CheckComponentLocks(Compilation& c)
{
    UnlessEmpty(c, "Component definition check");
}

void ReadLibraryFile(Compilation&, LibraryFile&, FILE*)
{
    throw NotImplemented{"#Library"};
}

ImageFileContents CollectImageFileContents(Compilation&, const VirtualMachineImage&)
{
    throw NotImplemented{"Image file"};
}

void WriteLoadSequenceFile(Compilation&, VirtualMachineImage&, const std::string&)
{
    throw NotImplemented{"Load sequence file"};
}

void WriteExecutable(Compilation&, const std::string&)
{
    throw NotImplemented{"Executable file"};
}

void WriteMapFile(Compilation&, const std::string&)
{
    throw NotImplemented{"Map file"};
}

void WriteDebugFile(Compilation&, const std::string&)
{
    throw NotImplemented{"Debug file"};
}

void WriteApplicationFile(Compilation&, VirtualMachineImage&, const std::string&)
{
    throw NotImplemented{"Application file"};
}

void WriteCommandListFile(Compilation&, const std::string&)
{
    throw NotImplemented{"Command list file"};
}

ImageStatistics CollectImageStatistics(Compilation& c, const VirtualMachineImage&)
{
    UnlessEmpty(c, "Statistics");
    return {};
}

}  // namespace compiler
