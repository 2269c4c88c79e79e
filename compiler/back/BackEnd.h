// The code generator's public side: regions with their line records, the P-code and code-block
// regions, the image objects, library linking, the call-tree analysis and the writers. The state
// of one compilation's code generation is a BackEnd, held by the Compilation. Operations that are
// not built yet are in BackEndStubs.cpp and end the compilation with "not implemented".
#pragma once

#include "compiler/back/ImageWriter.h"
#include "compiler/front/SymbolTable.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace compiler {

class Compilation;

// A named place in code or data; the address is 0xFFFF until the label is defined.
class Label : public Symbol, public Link {
public:
    using Symbol::Symbol;
    uint16_t address = 0xFFFF;
    uint8_t referenced = 0;
};

// A source position of a code or data position.
struct LineRecord : Link {
    uint16_t position = 0;
    uint32_t fileIndex = 0xFFFF;
    uint32_t line = 0;
    uint32_t offset = 0;
};

// Where a region lives.
enum RegionKind : uint8_t {
    regionRam = 0,
    regionEeprom = 1,
};

class Region {
public:
    Region(std::string name, RegionKind kind) : name(std::move(name)), kind(kind) {}
    virtual ~Region() = default;

    // Appends bytes at the write position.
    void PutBytes(const uint8_t* bytes, size_t count);
    // Fixes the region's start address.
    void Place(uint16_t start);
    // Lists the bytes generated for the given source line (no output without a stream).
    void ListDataUpTo(uint32_t fileIndex, uint32_t line, FILE* out);
    void LinkLibraryReferences();
    // Nothing generated into the region yet.
    bool IsEmpty() const { return writePosition == 0 && !lineRecords; }

    std::string name;
    RegionKind kind;
    uint16_t start = 0;
    bool placed = false;
    std::vector<uint8_t> bytes;
    uint16_t writePosition = 0;
    LineRecord* lineRecords = nullptr;  // newest first until sorted
    bool sorted = false;
};

class PCodeRegion : public Region {
public:
    using Region::Region;
    // The next P-code region of the chain: PCODE, then each code block, null after the last.
    PCodeRegion* NextCodeRegion() const { return nextCodeRegion; }
    void ListCodeUpTo(uint32_t fileIndex, uint32_t line, FILE* out);

    PCodeRegion* nextCodeRegion = nullptr;
};

class CodeBlockRegion : public PCodeRegion {
public:
    explicit CodeBlockRegion(std::string name) : PCodeRegion(std::move(name), regionEeprom) {}
};

// Libraries read by #Library.
class LibraryFile {
public:
    virtual ~LibraryFile() = default;
};

// ---- Images ------------------------------------------------------------------------------------

class VirtualMachineImage {
public:
    VirtualMachineImage() = default;
    virtual ~VirtualMachineImage() = default;
    virtual void Finish(Compilation& c);

    uint16_t stackSize = 0xFFFF;
    Region ram{"RAM", regionRam};
    Region eeprom{"EEPROM", regionEeprom};
};

class TerminalImage : public VirtualMachineImage {
public:
    void Finish(Compilation& c) override;
};

class SelvandorImage : public VirtualMachineImage {
public:
    void Finish(Compilation& c) override;
};

class AppFileImage : public VirtualMachineImage {
public:
    void Finish(Compilation& c) override;
    Region applicationHeader{"APPHDR", regionEeprom};
};

// ---- The code generator's state of one compilation ---------------------------------------------

class BackEnd {
public:
    BackEnd();
    BackEnd(const BackEnd&) = delete;
    BackEnd& operator=(const BackEnd&) = delete;

    // The PCODE region.
    PCodeRegion& MainCodeRegion() { return pcode_; }
    const PCodeRegion& MainCodeRegion() const { return pcode_; }
    // One of the static regions by name (EEPSYS, EEPDATA, CONST, STRCON, EEPHEAP, LIBDATA, CMDTAB,
    // PATCH ...), or null.
    Region* FindStaticRegion(const char* name);
    CodeBlockRegion* FindCodeBlockRegion(const std::string& name);
    // Adds a code block; the chain runs from PCODE through the blocks, newest first.
    void DeclareCodeBlock(const std::string& name);
    // Keeps a library read by #Library; DropLibraries frees them after linking.
    LibraryFile& AddLibrary();
    void DropLibraries() { libraries_.clear(); }
    // Nothing has been generated, declared or read for the code generator.
    bool IsEmpty() const;

    // The current P-code region.
    PCodeRegion* currentCodeRegion = &pcode_;
    // The key table of a terminal program, made by InitTerminalImage; it replaces the keyword Key
    // in the global symbol table after compilation.
    Token* keyTableVariable = nullptr;
    // An LCStartEncryption without its LCEndEncryption was seen in the component definitions.
    bool encryptionStillOpen = false;
    // EEPROM data declared without initial values (for the #Heap recommendation).
    bool uninitialisedEepromData = false;

private:
    PCodeRegion pcode_{"PCODE", regionEeprom};
    Region eepsys_{"EEPSYS", regionEeprom};
    Region eepdata_{"EEPDATA", regionEeprom};
    Region constants_{"CONST", regionEeprom};
    Region strcon_{"STRCON", regionEeprom};
    Region cmdtab_{"CMDTAB", regionEeprom};
    Region eepheap_{"EEPHEAP", regionEeprom};
    Region libdata_{"LIBDATA", regionEeprom};
    Region patch_{"PATCH", regionEeprom};
    std::vector<std::unique_ptr<CodeBlockRegion>> codeBlocks_;
    std::vector<std::unique_ptr<LibraryFile>> libraries_;
};

// Image set-up before parsing.
void InitTerminalImage(Compilation& c, TerminalImage& image);
void InitCardRam(Compilation& c, VirtualMachineImage& image);
void InitCardEeprom(Compilation& c, VirtualMachineImage& image);

// Layout after parsing.
void ResolveLibraryImports(Compilation& c);
void DropUnusedModules(Compilation& c);
void AnalyseCallTree(Compilation& c, PCodeRegion& region, VirtualMachineImage& image);
void EmitCompareWorkaround(Compilation& c, PCodeRegion& region, uint16_t stackSize);
void CheckComponentLocks(Compilation& c);

void ReadLibraryFile(Compilation& c, LibraryFile& library, FILE* file);

// Writers. The image file is written by WriteImageFile (ImageWriter.h) from the contents that the
// finished image gives.
ImageFileContents CollectImageFileContents(Compilation& c, const VirtualMachineImage& image);
void WriteLoadSequenceFile(Compilation& c, VirtualMachineImage& image, const std::string& name);
void WriteExecutable(Compilation& c, const std::string& name);
void WriteMapFile(Compilation& c, const std::string& name);
void WriteDebugFile(Compilation& c, const std::string& name);
void WriteApplicationFile(Compilation& c, VirtualMachineImage& image, const std::string& name);
void WriteCommandListFile(Compilation& c, const std::string& name);

// Sizes for the statistics lines.
struct ImageStatistics {
    int codeSize = 0;
    int dataSize = 0;
    int eepromUsed = 0;
    int eepromSize = 0;
    int applicationUsage = 0;
};
ImageStatistics CollectImageStatistics(Compilation& c, const VirtualMachineImage& image);

}  // namespace compiler
