// Stand-ins for the back end's operations until it provides them. Every operation that would
// produce code, data, a layout or an output file ends the compilation with message 27, so that
// no compilation looks successful. The regions therefore never hold bytes or line records: the
// listing of an empty region is nothing, and the image set-up, whose results only the failing
// steps use, does nothing.
#include "compiler/front/BackEnd.h"

#include "compiler/front/Messages.h"

#include <cstring>
#include <memory>

PCodeRegion* gCurrentCodeRegion = nullptr;
Token* gKeyTableVariable = nullptr;
bool gEncryptionStillOpen = false;
bool gUninitialisedEepromData = false;
LibraryFile* gLibraries = nullptr;

namespace {

CodeBlockRegion* gCodeBlocks = nullptr;

struct StaticRegions {
    PCodeRegion pcode{"PCODE", 1};
    Region eepsys{"EEPSYS", 1};
    Region eepdata{"EEPDATA", 1};
    Region constants{"CONST", 1};
    Region strcon{"STRCON", 1};
    Region cmdtab{"CMDTAB", 1};
    Region eepheap{"EEPHEAP", 1};
    Region libdata{"LIBDATA", 1};
    Region patch{"PATCH", 1};
};

[[noreturn]] void NotImplemented(const char* what)
{
    ReportFatalError(27, what);
}

StaticRegions& Regions()
{
    static StaticRegions regions;
    return regions;
}

}  // namespace

void Region::PutBytes(const uint8_t*, size_t)
{
    NotImplemented("Region contents");
}

void Region::Place(uint16_t)
{
    NotImplemented("Region placement");
}

void Region::ListDataUpTo(uint32_t, uint32_t, FILE*) {}

void Region::LinkLibraryReferences()
{
    NotImplemented("Library linking");
}

PCodeRegion* PCodeRegion::NextCodeRegion()
{
    return gCodeBlocks;
}

void PCodeRegion::ListCodeUpTo(uint32_t, uint32_t, FILE*) {}

PCodeRegion* CodeBlockRegion::NextCodeRegion()
{
    return static_cast<CodeBlockRegion*>(next);
}

PCodeRegion& MainCodeRegion()
{
    return Regions().pcode;
}

Region* FindStaticRegion(const char* name)
{
    StaticRegions& r = Regions();
    Region* all[] = {&r.pcode,   &r.eepsys,  &r.eepdata, &r.constants, &r.strcon,
                     &r.cmdtab, &r.eepheap, &r.libdata, &r.patch};
    for (Region* region : all) {
        if (region->name == name)
            return region;
    }
    return nullptr;
}

CodeBlockRegion* FindCodeBlockRegion(const std::string& name)
{
    for (CodeBlockRegion* block = gCodeBlocks; block;
         block = static_cast<CodeBlockRegion*>(block->next)) {
        if (CompareNames(block->name, name) == 0)
            return block;
    }
    return nullptr;
}

void DeclareCodeBlock(CodeBlockRegion* region, const std::string&)
{
    gCodeBlocks = ChainPush(region, gCodeBlocks);
}

void VirtualMachineImage::Finish()
{
    NotImplemented("Image layout");
}
void TerminalImage::Finish()
{
    NotImplemented("Image layout");
}
void SelvandorImage::Finish()
{
    NotImplemented("Image layout");
}
void AppFileImage::Finish()
{
    NotImplemented("Image layout");
}

void InitTerminalImage(TerminalImage&)
{
    static Label keyTable(25, "Key");
    gKeyTableVariable = &keyTable;
}

void InitCardRam(VirtualMachineImage&) {}
void InitCardEeprom(VirtualMachineImage&) {}
void ResolveLibraryImports()
{
    NotImplemented("Library linking");
}
void DropUnusedModules()
{
    NotImplemented("Library linking");
}
void AnalyseCallTree(PCodeRegion&, VirtualMachineImage&)
{
    NotImplemented("Call-tree analysis");
}
void EmitCompareWorkaround(PCodeRegion&, uint16_t)
{
    NotImplemented("Comparison workaround");
}
void CheckComponentLocks()
{
    NotImplemented("Component lock check");
}
void ReadLibraryFile(LibraryFile*, FILE*)
{
    NotImplemented("Library file reader");
}

void WriteLoadSequenceFile(VirtualMachineImage&, const std::string&)
{
    NotImplemented("Load sequence file");
}
void WriteExecutable(const std::string&)
{
    NotImplemented("Executable");
}
void WriteMapFile(const std::string&)
{
    NotImplemented("Map file");
}
void WriteImageFile(const std::string&)
{
    NotImplemented("Image file");
}
void WriteDebugFile(const std::string&)
{
    NotImplemented("Debug file");
}
void WriteApplicationFile(VirtualMachineImage&, const std::string&)
{
    NotImplemented("Application file");
}
void WriteCommandListFile(const std::string&)
{
    NotImplemented("Command list file");
}

ImageStatistics CollectImageStatistics(const VirtualMachineImage&)
{
    NotImplemented("Image statistics");
}

void ResetBackEnd()
{
    gCodeBlocks = nullptr;
    gLibraries = nullptr;
    gEncryptionStillOpen = false;
    gUninitialisedEepromData = false;
    gCurrentCodeRegion = &MainCodeRegion();
}
