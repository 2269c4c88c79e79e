// The code generator's public side: the static regions (Region.h), the P-code and code-block
// regions (PCodeRegion.h), the image objects, library linking, the call-tree analysis and the writers. The state
// of one compilation's code generation is a BackEnd, held by the Compilation. Operations that are
// not built yet are in BackEndStubs.cpp and end the compilation with "not implemented".
#pragma once

#include "compiler/back/ImageWriter.h"
#include "compiler/back/PCodeRegion.h"
#include "compiler/back/Region.h"
#include "compiler/front/SymbolTable.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace compiler {

class Compilation;
class VariableSymbol;
class FileSystemDefinitions;

class LibraryModule;

// A library read by #Library: its name and version, for messages.
struct LibraryFile {
    std::string name;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
};

// ---- Images ------------------------------------------------------------------------------------

class VirtualMachineImage {
public:
    VirtualMachineImage() = default;
    virtual ~VirtualMachineImage() = default;
    virtual void Finish(Compilation& c);

    uint16_t stackSize = 0xFFFF;
    // The program's encryption polynomials, 0xFFFFFFFF until it declares them.
    uint32_t firstPolynomial = 0xFFFFFFFF;
    uint32_t secondPolynomial = 0xFFFFFFFF;
};

class TerminalImage : public VirtualMachineImage {
public:
    // Sizes the memory, places every region at its address, resolves the references and builds
    // the two areas of the image file.
    void Finish(Compilation& c) override;

    // The key numbers declared so far.
    std::bitset<256> declaredKeys;
    // Set by Finish: the RAM area (RAMSYS, RAMDATA, RAMHEAP, STRCON) and the EEPROM area
    // (EEPDATA, EEPHEAP) as the image file stores them, and the sizes of the statistics.
    ImageRegion ram, eeprom;
    uint16_t codeSize = 0;
    uint16_t dataSize = 0;
    bool finished = false;
};

class SelvandorImage : public VirtualMachineImage {
public:
    SelvandorImage();
    ~SelvandorImage() override;
    // Lays out the card's RAM and writes its start-up code, then places the EEPROM regions behind
    // the operating system's system area and builds the EEPROM area of the image file.
    void Finish(Compilation& c) override;

    // Set by Finish: the card's EEPROM area from the model's EEPROM start to its end, the
    // relocation patches, the certified area and its search path, and the statistics.
    ImageRegion eeprom;
    std::vector<RelocationPatch> relocations;
    uint16_t certStart = 0;
    std::vector<uint8_t> certPath;
    int eepromUsed = 0;
    int eepromAvailable = 0;
    bool finished = false;

private:
    void LayoutCardRegions(Compilation& c);
    void FinishCardProgram(Compilation& c);
    // The RAM image whose bytes the start-up code writes (RAMDATA and RAMHEAP above zeros).
    std::unique_ptr<Region> ram_;
    Label* ramStartup_ = nullptr;
};

// The application of the multi-application card: a 37-byte header at 0x4000, then its EEPROM
// regions from 0x4025; its RAM data is set by start-up code at the end of PCODE.
class AppFileImage : public VirtualMachineImage {
public:
    static constexpr uint16_t HeaderSize = 37;
    // Lays out RAM and EEPROM and builds the header.
    void Finish(Compilation& c) override;

    std::vector<uint8_t> header;  // set by Finish
    ImageRegion eeprom;
    std::unique_ptr<Region> ram;  // the RAM area the start-up code sets: zeros, heap, data
    Label* startupCode = nullptr;
    bool finished = false;
};

// ---- The code generator's state of one compilation ---------------------------------------------

class BackEnd {
public:
    explicit BackEnd(Compilation& c);
    ~BackEnd();
    BackEnd(const BackEnd&) = delete;
    BackEnd& operator=(const BackEnd&) = delete;

    // The PCODE region.
    PCodeRegion& MainCodeRegion() { return pcode_; }
    const PCodeRegion& MainCodeRegion() const { return pcode_; }
    // The current P-code region: PCODE, or a code block while one of its procedures is compiled.
    PCodeRegion& Code() { return *currentCodeRegion; }
    // One of the static regions by name (RAMSYS, RAMDATA, RAMHEAP, FILEINFO, FRAME, EEPSYS,
    // EEPDATA, CONST, STRCON, CMDTAB, KEYTAB, PCODE, EEPHEAP, LIBDATA, STRVAL, PATCH), or null.
    // Of the two STRVAL regions the first is found; StringValueRegion gives either.
    Region* FindStaticRegion(const char* name);
    Region& StaticRegion(const char* name);
    Region& StringValueRegion(int which) { return which == 0 ? strval1_ : strval2_; }
    // The static regions in the order of creation.
    std::array<Region*, 17> StaticRegions() const;
    // The code block of that name (compared without regard to case), or null.
    CodeBlockRegion* FindCodeBlockRegion(const std::string& name);
    // Adds a code block: its region, its start label and its descriptor variable in EEPDATA. The
    // chain runs from PCODE through the blocks, newest first.
    void DeclareCodeBlock(const std::string& name);
    // Keeps a library read by #Library for the whole compilation.
    LibraryFile& AddLibrary();
    bool HasLibraries() const { return !libraries_.empty(); }
    // Nothing has been generated, declared or read for the code generator; the system variables
    // that the image set-up enters into RAMSYS do not count.
    bool IsEmpty() const;
    // The instruction set of the selected machine model, made again only when the model's
    // options change (its 257 records are copied at each making).
    const pcode::InstructionSet& Instructions() const;

    // The current P-code region.
    PCodeRegion* currentCodeRegion = &pcode_;
    // The image of the compilation, set by the image set-up.
    VirtualMachineImage* image = nullptr;
    // The labels of the whole compilation, and those of the procedure being compiled (or null).
    SymbolTable labels;
    SymbolTable* localLabels = nullptr;
    // The key table of a terminal program, made by InitTerminalImage; it replaces the keyword Key
    // in the global symbol table after compilation.
    Token* keyTableVariable = nullptr;
    // An LCStartEncryption without its LCEndEncryption was seen in the component definitions.
    bool encryptionStillOpen = false;
    // EEPROM data declared without initial values (for the #Heap recommendation).
    bool uninitialisedEepromData = false;
    // String variables were declared in EEPROM.
    bool eepromStrings = false;
    // Counters of the generated labels: "$True%03u" with "$False%03u", and "$Cond%03u".
    unsigned truthLabelCounter = 0;
    unsigned conditionLabelCounter = 0;
    // A static string with shared initial bytes is written in place somewhere: its copy is made
    // at the start of the program.
    bool pendingStringCopies = false;
    // The optimiser's generated labels, "$GenLab%03u".
    unsigned generatedLabelCounter = 0;
    // The Long of the Lumet compare workaround in EEPDATA, once it is made.
    VariableSymbol* signBitsConstant = nullptr;
    // The program converts Singles to text or back (the card finisher adds the conversion code).
    bool usesFloatText = false;
    // The optimiser runs when procedures close; tests switch it off to compare the plain code.
    bool optimise = true;
    // The multi-application card's components and load sequence (Components.h), made on first use.
    std::unique_ptr<FileSystemDefinitions> fileSystem;
    // The accepted library modules (Libraries.h), in acceptance order, then in address order.
    std::vector<std::unique_ptr<LibraryModule>> libraryModules;

private:
    Compilation& c_;
    Region ramsys_, ramdata_, ramheap_, fileinfo_, frame_;
    Region eepsys_, eepdata_, constants_, strcon_, cmdtab_, keytab_;
    PCodeRegion pcode_;
    Region eepheap_, libdata_, strval1_, strval2_, patch_;
    std::vector<std::unique_ptr<CodeBlockRegion>> codeBlocks_;
    std::vector<std::unique_ptr<LibraryFile>> libraries_;
    mutable std::optional<pcode::InstructionSet> instructions_;
};

// Image set-up before parsing.
void InitTerminalImage(Compilation& c, TerminalImage& image);
// A key declaration of a terminal program, after its keyword: number, optional "(" length
// [, error counter] ")", optional "=" and the key bytes; the key block goes into RAMHEAP.
void ParseTerminalKeyDeclaration(Compilation& c, TerminalImage& image);
// A key declaration of a card program (not the multi-application card), after its keyword: an
// entry of the key table (KEYTAB).
void ParseCardKeyDeclaration(Compilation& c, Region& keyTable);
// Sizes the stack (unless it is set) and gives the rest of the 64 KB to the heaps and the stack.
void SizeTerminalMemory(Compilation& c, TerminalImage& image);
// The variable of that name in the global symbol table or in one procedure's table; null when
// there is none or the name is not a variable.
VariableSymbol* FindLibraryVariable(Compilation& c, const std::string& name);
void InitCardRam(Compilation& c, VirtualMachineImage& image);
void InitCardEeprom(Compilation& c, VirtualMachineImage& image);
// The root directory's entry of a single-application card with a file system (label
// "RootDirectory" in EEPSYS), unless the program made one.
void CreateRootDirectory(Compilation& c);

// Enters a defined card Command into the command table (CMDTAB), or makes it the default
// command ("$DefaultCommand" in EEPDATA).
class Command;
void GenerateCommandEntry(Compilation& c, Region& commandTable, Command& command);
// The label of that name among the labels defined in the region, or null.
Label* LabelIn(const Region& region, const char* name);

// Layout after parsing.
void ResolveLibraryImports(Compilation& c);
void DropUnusedModules(Compilation& c);
void AnalyseCallTree(Compilation& c, PCodeRegion& region, VirtualMachineImage& image);
// On the Lumet model, once the stack is laid out (5 bytes or more): the built-in command C0 18,
// whose parameters take the stack less 5 bytes, unless the program defines C0 18 itself.
void AddBuiltInCommand(Compilation& c, PCodeRegion& region, uint16_t stackSize);
// The smallest card edition's ROM needs a work-around sequence before LOOP with a variable step.
void EmitAbsBugWorkaround(Compilation& c, PCodeRegion& region);
// The code the optimiser puts before every ordered comparison on the Lumet model, at the region's
// write position.
void EmitCompareWorkaround(Compilation& c, PCodeRegion& region);
// The card's ROM revision needs NEGW or NEGL after every ABSW or ABSL.
bool NeedsAbsWorkaround(Compilation& c);
void CheckComponentLocks(Compilation& c);

void ReadLibraryFile(Compilation& c, LibraryFile& library, FILE* file);
// The library linker's side of Region::LinkLibraryReferences: binds a still undefined label to a
// library export (address 0xFFFE).
void OfferLibraryReference(Compilation& c, Label& label);
// Gives an undefined label the address of one of the machine model's predefined entry points;
// false when none has its name.
bool FindPredefinedLibraryEntry(Compilation& c, Label& label);

// Writers. The image file is written by WriteImageFile (ImageWriter.h) from the contents that the
// finished image gives.
ImageFileContents CollectImageFileContents(Compilation& c, const VirtualMachineImage& image);
ImageFileContents CollectCardImageFileContents(Compilation& c, const SelvandorImage& image);
// A multi-application program: the card state after loading and the load sequence (without
// source positions).
ImageFileContents CollectApplicationImageFileContents(Compilation& c, const AppFileImage& image);
void WriteLoadSequenceFile(Compilation& c, VirtualMachineImage& image, const std::string& name);
// The stand-alone executable of a terminal program (-E): the runner runvale from the compiler's
// folder followed by the program's resources; message 34 when the runner cannot be read, 33 when
// the executable (or a library copied beside it) cannot be written.
void WriteExecutable(Compilation& c, const VirtualMachineImage& image, const std::string& name);
// The map file (-OM) of a finished image: message 33 when it cannot be created, 35 when writing
// fails.
void WriteMapFile(Compilation& c, const VirtualMachineImage& image, const std::string& name);
// The image file (-OI) and the debug file (-OD) of a finished image: message 33 when the file
// cannot be created, 35 when writing fails; an older file of the name stays until the new one is
// complete.
void WriteProgramImageFile(Compilation& c, const VirtualMachineImage& image, const std::string& name);
void WriteDebugFile(Compilation& c, const VirtualMachineImage& image, const std::string& name);
// The application file (-OA): the header and the EEPROM bytes of the finished application image;
// messages 33 and 35 as for the image file.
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
ImageStatistics CollectCardImageStatistics(Compilation& c, const SelvandorImage& image);

}  // namespace compiler
