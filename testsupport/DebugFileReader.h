// Reads a debug file ("VQDF") back into its sections and the records of OPTS, FILE, TYPE, SYMB,
// LINE and FIXU, checking every length against what holds it. A reader written from the file
// format alone, so that tests can compare what the compiler wrote with what they expect.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// Loads a debug file into memory and turns its sections into plain structs that tests can inspect.
// Read takes in the bytes, and Parse first splits them into tagged sections, then sends each known
// tag to its own method, which fills the public members. These methods share a Cursor, which
// throws std::runtime_error when a read would pass the end of its data. Names are stored as
// offsets into a string block at the head of a section and are resolved during parsing. The scope
// and symbol indexes of FIXU entries stay as numbers until SymbolOf looks them up.
class DebugFile {
public:
    struct Options {
        uint8_t cardState = 0;
        uint32_t outputFlags = 0, stackSize = 0, heapSize = 0;
        std::u16string includePaths;
        std::string definitions;
        std::vector<uint8_t> serialNumber;
        // Size of the OPTS data in bytes, without the tag and length field.
        size_t sectionLength = 0;
    };
    struct File {
        std::u16string name;
        uint32_t lines = 0;
        uint16_t longestLine = 0;
        uint64_t time = 0;
    };
    struct Type {
        uint8_t kind = 0;
        uint16_t a = 0, b = 0, c = 0;  // the kind's 16-bit fields in order
        uint8_t dimensions = 0;        // arrays
        std::string name;              // user types and members
    };
    struct Symbol {
        uint8_t kind = 0;
        std::string name;
        // The raw bytes after the kind and name offset; how they are read depends on the kind,
        // through Word and Long.
        uint8_t data[5] = {};
        std::string bytes;  // String*n constants
        // Little-endian, so bytes 34 12 give 0x1234. The offset must be 0 to 3 to stay inside the
        // five data bytes.
        uint16_t Word(int at) const { return uint16_t(data[at] | data[at + 1] << 8); }
        // Uses the first four data bytes, low word first; the fifth must be read from data
        // directly.
        uint32_t Long() const { return Word(0) | uint32_t(Word(2)) << 16; }
    };
    struct Scope {
        uint16_t start = 0, end = 0;
        std::vector<Symbol> symbols;
        // Returns the first symbol of that name, so a later duplicate is not reached, or null if
        // there is none. The pointer goes into symbols and is lost when that vector changes.
        const Symbol* Find(const std::string& name) const {
            for (const Symbol& s : symbols)
                if (s.name == name) return &s;
            return nullptr;
        }
    };
    struct Line {
        uint32_t address = 0, file = 0, line = 0, offset = 0;
    };
    // Scope counts SYMB sections from zero in file order, and index counts symbols within that
    // scope. Parsing does not check either; SymbolOf throws std::out_of_range when one is too
    // large.
    struct Reference {
        uint16_t position = 0, scope = 0, index = 0;
    };
    struct Section {
        std::string tag;
        std::vector<uint8_t> data;
    };

    std::vector<Section> sections;  // in file order
    Options options;
    std::vector<File> files;
    std::vector<Type> types;
    std::vector<Scope> scopes;
    std::vector<Line> lines;
    std::vector<Reference> labels, references;

    const Section* Find(const std::string& tag) const {
        for (const Section& s : sections)
            if (s.tag == tag) return &s;
        return nullptr;
    }
    std::vector<std::string> Tags() const {
        std::vector<std::string> tags;
        for (const Section& s : sections) tags.push_back(s.tag);
        return tags;
    }
    // The symbol a FIXU entry names.
    const Symbol& SymbolOf(const Reference& r) const { return scopes.at(r.scope).symbols.at(r.index); }

    // A file that cannot be opened yields no bytes, so it fails in Parse at the first Take rather
    // than giving an empty result.
    static DebugFile Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DebugFile file;
        file.Parse(bytes);
        return file;
    }

private:
    class Cursor {
    public:
        Cursor(const std::vector<uint8_t>& data, size_t at = 0, size_t end = SIZE_MAX)
            : data_(data), at_(at), end_(end == SIZE_MAX ? data.size() : end) {}
        uint8_t Byte() { return Take(1)[0]; }
        uint16_t Le16() { const uint8_t* p = Take(2); return uint16_t(p[0] | p[1] << 8); }
        uint32_t Le32() { const uint8_t* p = Take(4); return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
        const uint8_t* Take(size_t n) {
            // Compares with the bytes left instead of adding n to the position, so a huge length
            // from the file cannot wrap round and pass. With 12 bytes left, n = 12 is accepted and
            // n = 13 throws.
            if (n > end_ - at_) throw std::runtime_error("debug file: record runs past its end");
            const uint8_t* p = data_.data() + at_;
            at_ += n;
            return p;
        }
        size_t At() const { return at_; }
        size_t Left() const { return end_ - at_; }

    private:
        // Held by reference, so the bytes must outlive the cursor and every pointer that Take
        // returns.
        const std::vector<uint8_t>& data_;
        size_t at_, end_;
    };

    // A string block: its length, then its bytes; returns the block.
    static std::vector<uint8_t> Block(Cursor& c) {
        const uint16_t length = c.Le16();
        const uint8_t* p = c.Take(length);
        return {p, p + length};
    }
    // The offset counts bytes from the start of the block. The terminating zero must lie inside
    // the block, so an offset at or past its end throws too.
    static std::string Narrow(const std::vector<uint8_t>& block, size_t offset) {
        std::string s;
        while (offset < block.size() && block.at(offset) != 0) s += char(block[offset++]);
        if (offset >= block.size()) throw std::runtime_error("debug file: unterminated string");
        return s;
    }
    static std::u16string Wide(const std::vector<uint8_t>& block, size_t unit) {
        std::u16string s;
        // The offset counts 16-bit units, not bytes: unit 3 starts at byte 6.
        for (size_t at = 2 * unit;; at += 2) {
            if (at + 1 >= block.size()) throw std::runtime_error("debug file: unterminated string");
            const char16_t u = char16_t(block[at] | block[at + 1] << 8);
            if (u == 0) return s;
            s += u;
        }
    }

    void Parse(const std::vector<uint8_t>& bytes) {
        Cursor outer(bytes);
        const uint8_t* tag = outer.Take(4);
        if (std::string(tag, tag + 4) != "VQDF") throw std::runtime_error("debug file: not VQDF");
        const uint32_t length = outer.Le32();
        // The outer length leaves out its own tag and length field, so a 100-byte file must state
        // 92. The subtraction cannot wrap, because the two reads above already needed 8 bytes.
        if (length != bytes.size() - 8) throw std::runtime_error("debug file: outer length");
        while (outer.Left()) {
            const uint8_t* t = outer.Take(4);
            const uint32_t n = outer.Le32();
            const uint8_t* data = outer.Take(n);
            sections.push_back({std::string(t, t + 4), std::vector<uint8_t>(data, data + n)});
        }
        // Starts only after all sections are stored, so the vector no longer grows while a cursor
        // refers to a section's data.
        for (const Section& s : sections) {
            Cursor c(s.data);
            if (s.tag == "OPTS") ParseOptions(c);
            else if (s.tag == "FILE") ParseFiles(c);
            else if (s.tag == "TYPE") ParseTypes(c);
            else if (s.tag == "SYMB") ParseScope(c);
            else if (s.tag == "LINE") ParseLines(c);
            else if (s.tag == "FIXU") ParseFixups(c);
            else continue;
            // Leftover bytes mean that a count or record size disagrees with the section length.
            // Sections with other tags skip this check and are kept as raw data only.
            if (c.Left()) throw std::runtime_error("debug file: bytes left in " + s.tag);
        }
    }

    void ParseOptions(Cursor& c) {
        // Must come before the first read, while Left still covers the whole section.
        options.sectionLength = c.Left();
        options.cardState = c.Byte();
        options.outputFlags = c.Le32();
        options.stackSize = c.Le32();
        options.heapSize = c.Le32();
        uint32_t n = c.Le32();
        const uint8_t* p = c.Take(n);
        // The length is in bytes and the loop reads pairs, so an odd length would take its last
        // high byte from beyond the string.
        if (n % 2) throw std::runtime_error("debug file: odd include length");
        for (uint32_t i = 0; i < n; i += 2) options.includePaths += char16_t(p[i] | p[i + 1] << 8);
        n = c.Le32();
        p = c.Take(n);
        options.definitions.assign(p, p + n);
        n = c.Le32();
        if (n != 0 && n != 8) throw std::runtime_error("debug file: serial number length");
        p = c.Take(n);
        options.serialNumber.assign(p, p + n);
    }

    void ParseFiles(Cursor& c) {
        const std::vector<uint8_t> names = Block(c);
        for (uint16_t count = c.Le16(); count; --count) {
            File f;
            f.name = Wide(names, c.Le16());
            f.lines = c.Le32();
            f.longestLine = c.Le16();
            f.time = c.Le32();
            // The low half comes first in the file, then the high half.
            f.time |= uint64_t(c.Le32()) << 32;
            files.push_back(f);
        }
    }

    void ParseTypes(Cursor& c) {
        const std::vector<uint8_t> names = Block(c);
        for (uint16_t count = c.Le16(); count; --count) {
            Type t;
            // Every type record takes 7 bytes whatever its kind: the kind, then three
            // little-endian words.
            const uint8_t* e = c.Take(7);
            t.kind = e[0];
            t.a = uint16_t(e[1] | e[2] << 8);
            t.b = uint16_t(e[3] | e[4] << 8);
            t.c = uint16_t(e[5] | e[6] << 8);
            // For kind 6 the low byte of b is the dimension count: bytes 02 01 give b = 0x0102 and
            // dimensions = 2.
            if (t.kind == 6) t.dimensions = e[3];
            // For these kinds a is the byte offset of the name in the block.
            if (t.kind == 7 || t.kind == 8) t.name = Narrow(names, t.a);
            types.push_back(t);
        }
    }

    void ParseScope(Cursor& c) {
        Scope scope;
        scope.start = c.Le16();
        scope.end = c.Le16();
        const std::vector<uint8_t> names = Block(c);
        for (uint16_t count = c.Le16(); count; --count) {
            Symbol s;
            const uint8_t* e = c.Take(8);
            s.kind = e[0];
            s.name = Narrow(names, size_t(e[1] | e[2] << 8));
            std::copy(e + 3, e + 8, s.data);
            // Kind 2 keeps its value in the same block as the names, located by offset and length,
            // so it may contain zero bytes.
            if (s.kind == 2) {
                const uint16_t offset = s.Word(0), length = s.Word(2);
                // At least one byte must follow the constant within the block: offset 4 and length
                // 3 need a block of 8 bytes or more.
                if (size_t(offset) + length >= names.size()) throw std::runtime_error("debug file: constant bytes");
                s.bytes.assign(names.begin() + offset, names.begin() + offset + length);
            }
            scope.symbols.push_back(s);
        }
        scopes.push_back(scope);
    }

    void ParseLines(Cursor& c) {
        for (uint16_t count = c.Le16(); count; --count) {
            Line l;
            l.address = c.Le32();
            l.file = c.Le32();
            l.line = c.Le32();
            l.offset = c.Le32();
            lines.push_back(l);
        }
    }

    void ParseFixups(Cursor& c) {
        // Two lists follow each other, each with its own count, labels first; swapping them here
        // would exchange their contents.
        for (auto* list : {&labels, &references}) {
            for (uint16_t count = c.Le16(); count; --count) {
                Reference r;
                r.position = c.Le16();
                r.scope = c.Le16();
                r.index = c.Le16();
                list->push_back(r);
            }
        }
    }
};

}  // namespace testsupport
