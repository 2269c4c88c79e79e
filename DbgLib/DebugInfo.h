// The debug information of a compiled program as the debugger uses it: the header (compiler
// options and source-file table), the types, the symbol scopes, the line table and the two
// symbol tables (labels and operand symbols), built from a checked debug file
// (machine/DebugFileReader.h). Every index a record holds (a type number, a scope and symbol of
// a table entry, a line's file) is checked while the model is built: a bad one is
// FileException feBadVQFile (105). Records point into arrays the model owns; the model is moved,
// never copied, so the pointers stay valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {
class DebugFile;
}

namespace dbg {

// Type kinds 0-4 are scalars (Byte, Integer, Long, Single, String), then:
enum TypeKind : uint8_t {
    tkFixedString = 5,  // String*n
    tkArray = 6,
    tkUserType = 7,
    tkMember = 8,       // a member of the user type before it
};

struct TypeRecord {
    uint8_t kind = 0;
    uint16_t length = 0;                    // fixed-length string
    const TypeRecord* element = nullptr;    // array
    uint8_t dimensions = 0;                 // array
    std::string name;                       // user type, member
    uint16_t memberCount = 0;               // user type
    const TypeRecord* firstMember = nullptr;  // user type: the record after it
    const TypeRecord* memberType = nullptr;   // member
    uint16_t offset = 0;                      // member: offset within the record
};

enum SymbolKind : uint8_t {
    skConstant = 0,        // numeric constant
    skSingleConstant = 1,  // its 32-bit pattern
    skStringConstant = 2,
    skProcedure = 3,       // procedure or label
    skVariable = 4,
    skLibraryProcedure = 5,
    skCardCommand = 6,
};

// Procedure classes of a kind 3 symbol; the bit of value 4 marks a procedure without a frame.
enum ProcedureClass : uint8_t { pcLabel = 0, pcSub = 1, pcFunction = 2, pcNoFrame = 4 };

// Storage classes of a variable.
enum StorageClass : uint32_t { scAbsolute = 0, scAbsolute1 = 1, scFrame = 2, scFrameReference = 3 };

struct SymbolRecord {
    uint8_t kind = 0;
    std::string name;
    int32_t value = 0;                  // kinds 0 and 1
    std::string text;                   // kind 2 (its length is the constant's)
    uint16_t start = 0;                 // kinds 3 and 6; kind 4: address or frame offset
    uint16_t size = 0;                  // kind 3
    uint8_t procedureClass = 0;         // kind 3
    const TypeRecord* type = nullptr;   // kind 4
    uint32_t storageClass = 0;          // kind 4
    uint8_t bytes[2] = {};              // kind 5 as stored; kind 6: CLA and INS
    uint16_t Address() const { return start; }
};

struct ScopeRecord {
    uint32_t first = 0, last = 0;  // code range; 0 and 0 for the global scope
    std::vector<SymbolRecord> symbols;
    bool exactNames = false;  // cleared by the reader: names compare without regard to case
};

// File indexes of line entries that name no source file.
constexpr uint32_t NoSourceLine = 0xFFFFFFFE;     // -2: code without a source line
constexpr uint32_t SourceNotAvailable = 0xFFFFFFFF;  // -1

struct LineEntry {
    uint32_t address = 0;
    uint32_t fileIndex = 0;
    uint32_t line = 0;
    uint32_t fileOffset = 0;
    uint32_t displayLine = 0;                  // set by the listing index
    const LineEntry* nextSameFile = nullptr;   // next entry of the same file in line order
};

struct SymbolRef {
    uint32_t address = 0;
    const SymbolRecord* symbol = nullptr;
};

// One source file of the program as the compiler saw it.
struct SourceFileRecord {
    std::string name;              // UTF-8
    int64_t lineCount = -1;        // -1: not known yet
    uint32_t longestLine = 0;
    uint32_t displayLines = 0;     // lines of the file's listing with P-code
    uint64_t modificationTime = 0; // FILETIME at compile time
    // The file's first line entry in line order: null while the index is not built.
    const LineEntry* firstLineEntry = nullptr;
    bool ownsNoLineEntry = false;  // the index is built and the file has no entry
    bool indexBuilt = false;
};

// What the header chunks OPTS and FILE say.
struct CompilerInfo {
    bool optionsPresent = false;
    uint32_t cardState = 0;
    uint32_t stackSize = 0, heapSize = 0;
    std::u16string includePaths;
    std::optional<std::string> constants;       // none when absent
    std::optional<std::vector<uint8_t>> extraBlock;  // 8 bytes when present
    bool debugFile = false, imageFile = false, listingFile = false, mapFile = false,
         applicationFile = false, executableFile = false;
    std::vector<SourceFileRecord> files;
    int32_t cardKind = 0;     // the image's VM type
    std::string versionText;  // "VQ%d.%d" from card kind and version when the image names none
};

class DebugInfo {
public:
    DebugInfo() = default;
    DebugInfo(DebugInfo&&) = default;
    DebugInfo& operator=(DebugInfo&&) = default;
    DebugInfo(const DebugInfo&) = delete;
    DebugInfo& operator=(const DebugInfo&) = delete;

    // Builds the model from a read debug file; FileException feBadVQFile (105) for an index
    // out of range.
    static DebugInfo Build(const machine::DebugFile& file);
    // Reads and builds (errors of machine::DebugFile::Read, then of Build).
    static DebugInfo Read(const std::string& path);

    CompilerInfo header;
    std::vector<TypeRecord> types;
    std::vector<ScopeRecord> scopes;   // scope 0 is global
    std::vector<LineEntry> lines;      // sorted by address; the last marks the end of the code
    std::vector<SymbolRef> labels;     // sorted by address
    std::vector<SymbolRef> operandSymbols;  // sorted by address

    uint32_t LowestAddress() const { return lines.empty() ? 0 : lines.front().address; }
    uint32_t HighestAddress() const { return lines.empty() ? 0 : lines.back().address; }
    // Index of the line entry whose range [address, next address) holds the address; -1 none.
    int FindLineIndex(uint32_t address) const;
    // The operand-symbol entry at exactly that address, or null.
    const SymbolRef* FindOperandSymbol(uint32_t address) const;
};

// The header alone (OPTS and FILE), as the projects read it to decide whether a compiled
// program is up to date. FileException as DebugFile::Read.
CompilerInfo ReadCompilerInfo(const std::string& path);

}  // namespace dbg
