// Reads a debug file ("VQDF") into its sections and the records of OPTS, FILE, TYPE, SYMB, LINE
// and FIXU. Every length is checked against what holds it and every index against the table it
// names: a type number against TYPE, a name or text offset against its block, a file index of
// LINE against FILE (or one of the two marks for code without a line and a missing source file),
// a FIXU scope and symbol against the scopes read. A file that breaks any of these is
// FileException feBadVQFile (105); other sections are kept but not interpreted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

class DebugFile {
public:
    struct Options {
        uint8_t cardState = 0;
        uint32_t outputFlags = 0, stackSize = 0, heapSize = 0;
        std::u16string includePaths;
        std::string definitions;
        std::vector<uint8_t> serialNumber;  // the extra block: empty or 8 bytes
        size_t sectionLength = 0;
    };
    struct File {
        std::u16string name;
        uint32_t lines = 0;
        uint16_t longestLine = 0;
        uint64_t time = 0;
    };
    struct Type {
        uint8_t kind = 0;              // 0-8
        uint16_t a = 0, b = 0, c = 0;  // the kind's 16-bit fields in order
        uint8_t dimensions = 0;        // arrays
        std::string name;              // user types and members
    };
    struct Symbol {
        uint8_t kind = 0;
        std::string name;
        uint8_t data[5] = {};
        std::string bytes;  // String*n constants
        uint16_t Word(int at) const { return uint16_t(data[at] | data[at + 1] << 8); }
        uint32_t Long() const { return Word(0) | uint32_t(Word(2)) << 16; }
    };
    struct Scope {
        uint16_t start = 0, end = 0;
        std::vector<Symbol> symbols;
        const Symbol* Find(const std::string& name) const;
    };
    struct Line {
        uint32_t address = 0, file = 0, line = 0, offset = 0;
    };
    struct Reference {
        uint16_t position = 0, scope = 0, index = 0;
    };
    struct Section {
        std::string tag;
        std::vector<uint8_t> data;
    };

    // The file index of LINE entries for code without a source line and for a line whose source
    // file is not available (-2 and -1); the compiler writes them in 16 bits (0xFFFF ends the
    // code), so both widths are marks.
    static constexpr uint32_t NoSourceLine = 0xFFFFFFFE;
    static constexpr uint32_t SourceMissing = 0xFFFFFFFF;
    static bool IsLineMark(uint32_t file) {
        return file == NoSourceLine || file == SourceMissing || file == 0xFFFE || file == 0xFFFF;
    }

    std::vector<Section> sections;  // in file order
    bool optionsPresent = false;
    Options options;
    std::vector<File> files;
    std::vector<Type> types;
    std::vector<Scope> scopes;
    std::vector<Line> lines;
    std::vector<Reference> labels, references;

    const Section* Find(const std::string& tag) const;
    std::vector<std::string> Tags() const;
    // The symbol a FIXU entry names (checked when the file was read).
    const Symbol& SymbolOf(const Reference& r) const { return scopes.at(r.scope).symbols.at(r.index); }

    // Reads a whole file: FileException feFileNotFound (4) when it cannot be opened, feReadError
    // (8) when reading fails, feNotVQFile (104) for another tag than an image's, feNotDebugFile
    // (106) for an image without debug data, feBadVQFile (105) for a damaged file.
    static DebugFile Read(const std::string& path);
    // The same over the file's bytes.
    static DebugFile Parse(const uint8_t* bytes, size_t length);
};

}  // namespace machine
