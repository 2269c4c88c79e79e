// What the front end calls in the compiler back end: regions with their line records, the P-code
// and code-block regions, the image objects, library linking, the call-tree analysis and the
// writers. The definitions in BackEndStubs.cpp stand in until the back end provides them.
#pragma once

#include "compiler/front/SymbolTable.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace compiler {

// A source position of a code or data position.
struct LineRecord : Link {
    uint16_t position = 0;
    uint32_t fileIndex = 0xFFFF;
    uint32_t line = 0;
    uint32_t offset = 0;
};

class Region {
public:
    Region(std::string name, uint8_t kind) : name(std::move(name)), kind(kind) {}
    virtual ~Region() = default;

    void PutBytes(const uint8_t* bytes, size_t count);
    void Place(uint16_t start);
    // Lists the bytes generated for the given source line (no output without a stream).
    void ListDataUpTo(uint32_t fileIndex, uint32_t line, FILE* out);
    void LinkLibraryReferences();

    std::string name;
    uint8_t kind;  // 0 RAM, 1 EEPROM
    uint16_t writePosition = 0;
    LineRecord* lineRecords = nullptr;  // newest first until sorted
    bool sorted = false;
};

class PCodeRegion : public Region {
public:
    using Region::Region;
    // The next P-code region of the chain: PCODE, then each code block, null after the last.
    virtual PCodeRegion* NextCodeRegion();
    void ListCodeUpTo(uint32_t fileIndex, uint32_t line, FILE* out);
};

class CodeBlockRegion : public PCodeRegion, public Link {
public:
    explicit CodeBlockRegion(std::string name) : PCodeRegion(std::move(name), 1) {}
    PCodeRegion* NextCodeRegion() override;
};

// The PCODE region and the current P-code region.
PCodeRegion& MainCodeRegion();
extern PCodeRegion* gCurrentCodeRegion;
// One of the static regions by name (EEPSYS, EEPDATA, CONST, STRCON, EEPHEAP, LIBDATA, CMDTAB,
// PATCH ...), or null.
Region* FindStaticRegion(const char* name);

CodeBlockRegion* FindCodeBlockRegion(const std::string& name);
void DeclareCodeBlock(CodeBlockRegion* region, const std::string& name);

// ---- Images ------------------------------------------------------------------------------------

class VirtualMachineImage {
public:
    VirtualMachineImage() = default;
    virtual ~VirtualMachineImage() = default;
    virtual void Finish();

    uint16_t stackSize = 0xFFFF;
    Region ram{"RAM", 0};
    Region eeprom{"EEPROM", 1};
};

class TerminalImage : public VirtualMachineImage {
public:
    void Finish() override;
};

class SelvandorImage : public VirtualMachineImage {
public:
    void Finish() override;
};

class AppFileImage : public VirtualMachineImage {
public:
    void Finish() override;
    Region applicationHeader{"APPHDR", 1};
};

// Image set-up before parsing.
void InitTerminalImage(TerminalImage& image);
void InitCardRam(VirtualMachineImage& image);
void InitCardEeprom(VirtualMachineImage& image);

// The key table of a terminal program, made by InitTerminalImage; it replaces the keyword Key in
// the global symbol table after compilation.
extern Token* gKeyTableVariable;

// Layout after parsing.
void ResolveLibraryImports();
void DropUnusedModules();
void AnalyseCallTree(PCodeRegion& region, VirtualMachineImage& image);
void EmitCompareWorkaround(PCodeRegion& region, uint16_t stackSize);
void CheckComponentLocks();
// An LCStartEncryption without its LCEndEncryption was seen in the component definitions.
extern bool gEncryptionStillOpen;
// EEPROM data declared without initial values (for the #Heap recommendation).
extern bool gUninitialisedEepromData;

// Libraries read by #Library.
class LibraryFile : public Link {
public:
    virtual ~LibraryFile() = default;
};
void ReadLibraryFile(LibraryFile* library, FILE* file);
extern LibraryFile* gLibraries;

// Writers.
void WriteLoadSequenceFile(VirtualMachineImage& image, const std::string& name);
void WriteExecutable(const std::string& name);
void WriteMapFile(const std::string& name);
void WriteImageFile(const std::string& name);
void WriteDebugFile(const std::string& name);
void WriteApplicationFile(VirtualMachineImage& image, const std::string& name);
void WriteCommandListFile(const std::string& name);

// Sizes for the statistics lines.
struct ImageStatistics {
    int codeSize = 0;
    int dataSize = 0;
    int eepromUsed = 0;
    int eepromSize = 0;
    int applicationUsage = 0;
};
ImageStatistics CollectImageStatistics(const VirtualMachineImage& image);

// Starts a fresh compilation of the back end's own state.
void ResetBackEnd();

}  // namespace compiler
