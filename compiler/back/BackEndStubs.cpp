// Stand-ins for the back end's operations until it provides them: code and data generation,
// placement and the writers do nothing yet, so that the front end runs from start to end.
#include "compiler/back/BackEnd.h"

#include <cstring>
#include <memory>

namespace compiler {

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

StaticRegions& Regions()
{
    static StaticRegions regions;
    return regions;
}

}  // namespace

void Region::PutBytes(const uint8_t*, size_t count)
{
    writePosition = static_cast<uint16_t>(writePosition + count);
}

void Region::Place(uint16_t) {}

void Region::ListDataUpTo(uint32_t, uint32_t, FILE*) {}

void Region::LinkLibraryReferences() {}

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

void VirtualMachineImage::Finish() {}
void TerminalImage::Finish() {}
void SelvandorImage::Finish() {}
void AppFileImage::Finish() {}

void InitTerminalImage(TerminalImage&)
{
    static Label keyTable(25, "Key");
    gKeyTableVariable = &keyTable;
}

void InitCardRam(VirtualMachineImage&) {}
void InitCardEeprom(VirtualMachineImage&) {}
void ResolveLibraryImports() {}
void DropUnusedModules() {}
void AnalyseCallTree(PCodeRegion&, VirtualMachineImage&) {}
void EmitCompareWorkaround(PCodeRegion&, uint16_t) {}
void CheckComponentLocks() {}
void ReadLibraryFile(LibraryFile*, FILE*) {}

void WriteLoadSequenceFile(VirtualMachineImage&, const std::string&) {}
void WriteExecutable(const std::string&) {}
void WriteMapFile(const std::string&) {}
void WriteImageFile(const std::string&) {}
void WriteDebugFile(const std::string&) {}
void WriteApplicationFile(VirtualMachineImage&, const std::string&) {}
void WriteCommandListFile(const std::string&) {}

ImageStatistics CollectImageStatistics(const VirtualMachineImage&)
{
    return {};
}

void ResetBackEnd()
{
    gCodeBlocks = nullptr;
    gLibraries = nullptr;
    gEncryptionStillOpen = false;
    gUninitialisedEepromData = false;
    gCurrentCodeRegion = &MainCodeRegion();
}

}  // namespace compiler
