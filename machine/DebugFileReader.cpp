/*
 * Turns the bytes of a debug file into tables. Read loads the file and hands it to Parse, which
 * checks the tag and the total length, copies out the sections and then decodes the known ones in
 * file order. Each decoder works through a Cursor that refuses to pass the end of its section, and
 * must use the section up. Indexes between tables are checked last, when all of them are filled.
 * Damage found on the way ends in Bad, so a caller gets a complete DebugFile or an exception.
 */
#include "machine/DebugFileReader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "errors/Errors.h"
#include "machine/ImageFileFormat.h"

namespace machine {

namespace {

using cardcomm::FileException;
using ImageFormat::GetLe16;
using ImageFormat::GetLe32;
using ImageFormat::TagIs;

[[noreturn]] void Bad() { throw FileException(cardcomm::feBadVQFile); }

// Reads little-endian fields from a range, never past its end.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t length) : data_(data), left_(length) {}
    uint8_t Byte() { return Take(1)[0]; }
    uint16_t Le16() { return GetLe16(Take(2)); }
    uint32_t Le32() { return GetLe32(Take(4)); }
    // The length is compared before anything moves. The result points into the caller's buffer,
    // not to a copy, so it is valid only as long as that buffer.
    const uint8_t* Take(size_t n) {
        if (n > left_) Bad();
        const uint8_t* p = data_;
        data_ += n;
        left_ -= n;
        return p;
    }
    size_t Left() const { return left_; }
    // Checks that `count` entries of `size` bytes fit in what is left.
    void Fits(size_t count, size_t size) const {
        // Callers pass a 16-bit count and at most 16 bytes per entry, so the product stays below
        // 1,048,576 and cannot overflow. Checking it first rejects a false count before any entry
        // is stored.
        if (count * size > left_) Bad();
    }

private:
    const uint8_t* data_;
    size_t left_;
};

// A block of names: its u16 byte count, then its bytes.
std::vector<uint8_t> Block(Cursor& c) {
    const uint16_t length = c.Le16();
    const uint8_t* p = c.Take(length);
    return {p, p + length};
}

// The zero-terminated 8-bit text at a byte offset of the block.
std::string Narrow(const std::vector<uint8_t>& block, size_t offset) {
    // In a block holding "ab", 0, "cd", 0, offset 3 gives "cd". An offset outside the block or a
    // text without its zero is damage.
    if (offset >= block.size()) Bad();
    const auto begin = block.begin() + std::ptrdiff_t(offset);
    const auto end = std::find(begin, block.end(), uint8_t(0));
    if (end == block.end()) Bad();
    return std::string(begin, end);
}

// The zero-terminated UTF-16 text at a code-unit offset of the block.
std::u16string Wide(const std::vector<uint8_t>& block, size_t unit) {
    std::u16string s;
    // The offset counts 16-bit units, so unit 3 starts at byte 6. Both bytes of a unit must lie in
    // the block, which also catches a missing terminator.
    for (size_t at = 2 * unit;; at += 2) {
        if (at + 1 >= block.size()) Bad();
        const char16_t u = char16_t(GetLe16(&block[at]));
        if (u == 0) return s;
        s += u;
    }
}

void ReadOptions(Cursor& c, DebugFile::Options& options) {
    // Taken before the first field is read, so it is the size of the whole section.
    options.sectionLength = c.Left();
    // The fixed part: card state, flags, stack and heap sizes and the three block lengths.
    if (c.Left() < 25) Bad();
    // One byte, three 32-bit values and three 32-bit block lengths make the 25 bytes required
    // above.
    options.cardState = c.Byte();
    options.outputFlags = c.Le32();
    options.stackSize = c.Le32();
    options.heapSize = c.Le32();
    uint32_t n = c.Le32();
    // The length is in bytes while the text is UTF-16, so an odd one cannot be right.
    if (n % 2) Bad();
    const uint8_t* p = c.Take(n);
    for (uint32_t i = 0; i < n; i += 2) options.includePaths += char16_t(GetLe16(p + i));
    n = c.Le32();
    p = c.Take(n);
    options.definitions.assign(p, p + n);
    n = c.Le32();
    // The last block has to fill the rest of the section exactly, either with nothing or with 8
    // bytes.
    if (n != c.Left() || (n != 0 && n != 8)) Bad();
    p = c.Take(n);
    options.serialNumber.assign(p, p + n);
}

void ReadFiles(Cursor& c, std::vector<DebugFile::File>& files) {
    const std::vector<uint8_t> names = Block(c);
    if (names.size() % 2) Bad();
    const uint16_t count = c.Le16();
    c.Fits(count, 16);
    for (uint16_t i = 0; i < count; ++i) {
        DebugFile::File f;
        f.name = Wide(names, c.Le16());
        f.lines = c.Le32();
        f.longestLine = c.Le16();
        f.time = c.Le32();
        // The low half of the time comes first: the words 1 and 2 give 0x200000001.
        f.time |= uint64_t(c.Le32()) << 32;
        files.push_back(std::move(f));
    }
}

void ReadTypes(Cursor& c, std::vector<DebugFile::Type>& types) {
    const std::vector<uint8_t> names = Block(c);
    const uint16_t count = c.Le16();
    c.Fits(count, 7);
    // Entries keep their order, because other records name a type by its position in this table.
    for (uint16_t i = 0; i < count; ++i) {
        DebugFile::Type t;
        const uint8_t* e = c.Take(7);
        t.kind = e[0];
        t.a = GetLe16(e + 1);
        t.b = GetLe16(e + 3);
        t.c = GetLe16(e + 5);
        if (t.kind > 8) Bad();
        // The same byte is also the low half of b.
        if (t.kind == 6) t.dimensions = e[3];
        // Only for these kinds is a an offset into the names; for kind 6 it is a type number,
        // checked in CheckIndexes.
        if (t.kind == 7 || t.kind == 8) t.name = Narrow(names, t.a);
        types.push_back(std::move(t));
    }
}

void ReadScope(Cursor& c, DebugFile::Scope& scope) {
    scope.start = c.Le16();
    scope.end = c.Le16();
    const std::vector<uint8_t> names = Block(c);
    const uint16_t count = c.Le16();
    c.Fits(count, 8);
    for (uint16_t i = 0; i < count; ++i) {
        DebugFile::Symbol s;
        const uint8_t* e = c.Take(8);
        // An entry is the kind, a 16-bit name offset and five data bytes whose meaning depends on
        // the kind.
        s.kind = e[0];
        s.name = Narrow(names, GetLe16(e + 1));
        std::copy(e + 3, e + 8, s.data);
        if (s.kind == 2) {
            // The text and the terminator behind it lie in the block.
            const size_t offset = s.Word(0), length = s.Word(2);
            // Equality is refused too, to leave room for the terminator: offset 4 with length 3
            // needs a block of at least 8 bytes.
            if (offset + length >= names.size()) Bad();
            s.bytes.assign(names.begin() + std::ptrdiff_t(offset),
                           names.begin() + std::ptrdiff_t(offset + length));
        }
        scope.symbols.push_back(std::move(s));
    }
}

void ReadLines(Cursor& c, std::vector<DebugFile::Line>& lines) {
    const uint16_t count = c.Le16();
    // The table must fill the section exactly, so 3 entries need 48 bytes after the count.
    if (c.Left() != size_t(count) * 16) Bad();
    for (uint16_t i = 0; i < count; ++i) {
        DebugFile::Line l;
        l.address = c.Le32();
        l.file = c.Le32();
        l.line = c.Le32();
        l.offset = c.Le32();
        lines.push_back(l);
    }
}

void ReadFixups(Cursor& c, DebugFile& file) {
    // Two tables of the same layout follow each other, each with its own count, labels first.
    for (auto* list : {&file.labels, &file.references}) {
        const uint16_t count = c.Le16();
        c.Fits(count, 6);
        for (uint16_t i = 0; i < count; ++i) {
            DebugFile::Reference r;
            r.position = c.Le16();
            r.scope = c.Le16();
            r.index = c.Le16();
            list->push_back(r);
        }
    }
}

// The indexes between the sections, once all are read.
void CheckIndexes(const DebugFile& file) {
    // The decoders can't make these checks themselves, since a section may refer to one that comes
    // later in the file.
    const size_t typeCount = file.types.size();
    for (size_t i = 0; i < typeCount; ++i) {
        const DebugFile::Type& t = file.types[i];
        if (t.kind == 6 && t.a >= typeCount) Bad();  // element type
        if (t.kind == 8 && t.b >= typeCount) Bad();  // member type
        // A kind 7 entry at position 2 with b = 3 owns entries 3 to 5, so the table needs at least
        // 6 entries, and each of those three must be of kind 8.
        if (t.kind == 7) {
            // Its members follow it.
            if (i + t.b >= typeCount) Bad();
            for (size_t m = i + 1; m <= i + t.b; ++m)
                if (file.types[m].kind != 8) Bad();
        }
    }
    // A symbol of kind 4 holds a type number in its data bytes 2 and 3.
    for (const DebugFile::Scope& scope : file.scopes)
        for (const DebugFile::Symbol& s : scope.symbols)
            if (s.kind == 4 && s.Word(2) >= typeCount) Bad();
    for (const DebugFile::Line& l : file.lines)
        if (l.file >= file.files.size() && !DebugFile::IsLineMark(l.file)) Bad();
    // SymbolOf relies on this check when it looks up a reference.
    for (const auto* list : {&file.labels, &file.references})
        for (const DebugFile::Reference& r : *list)
            if (r.scope >= file.scopes.size() || r.index >= file.scopes[r.scope].symbols.size())
                Bad();
}

}  // namespace

// Returns the first symbol of that name, or null. The pointer is into the scope's own vector and
// ends with it.
const DebugFile::Symbol* DebugFile::Scope::Find(const std::string& name) const {
    for (const Symbol& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

// Gives the first section when a tag occurs more than once, as SYMB may, and null when there is
// none.
const DebugFile::Section* DebugFile::Find(const std::string& tag) const {
    for (const Section& s : sections)
        if (s.tag == tag) return &s;
    return nullptr;
}

std::vector<std::string> DebugFile::Tags() const {
    std::vector<std::string> tags;
    for (const Section& s : sections) tags.push_back(s.tag);
    return tags;
}

DebugFile DebugFile::Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileException(cardcomm::feFileNotFound);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FileException(cardcomm::feReadError);
    return Parse(bytes.data(), bytes.size());
}

DebugFile DebugFile::Parse(const uint8_t* bytes, size_t length) {
    // A file too short for a tag counts as a foreign file, not as a damaged one. Damage is
    // reported only once the debug tag has been seen.
    if (length < 4) throw FileException(cardcomm::feNotVQFile);
    const char* tag = reinterpret_cast<const char*>(bytes);
    if (TagIs(tag, ImageFormat::tagProgramImage)) throw FileException(cardcomm::feNotDebugFile);
    if (!TagIs(tag, ImageFormat::tagDebugImage))
        throw FileException(cardcomm::feNotVQFile);
    Cursor outer(bytes, length);
    outer.Take(4);
    // The length field counts what follows the 8-byte header, so a file of 100 bytes must hold 92
    // here.
    if (outer.Le32() != outer.Left()) Bad();

    DebugFile file;
    // Each section is a 4-byte tag, a 32-bit length and the data, without padding. A remainder too
    // short for a header fails in Take.
    while (outer.Left()) {
        const uint8_t* tag = outer.Take(4);
        const uint32_t n = outer.Le32();
        const uint8_t* data = outer.Take(n);
        file.sections.push_back({std::string(tag, tag + 4), std::vector<uint8_t>(data, data + n)});
    }
    // One each of the sections that hold tables; SYMB once per scope.
    for (const char* tag : {"OPTS", "FILE", "TYPE", "LINE", "FIXU"})
        if (std::count_if(file.sections.begin(), file.sections.end(),
                          [&](const Section& s) { return s.tag == tag; }) > 1)
            Bad();
    for (const Section& s : file.sections) {
        Cursor c(s.data.data(), s.data.size());
        if (s.tag == "OPTS") {
            // Tells a file without OPTS from one whose options are all zero.
            file.optionsPresent = true;
            ReadOptions(c, file.options);
        } else if (s.tag == "FILE") {
            ReadFiles(c, file.files);
        } else if (s.tag == "TYPE") {
            ReadTypes(c, file.types);
        } else if (s.tag == "SYMB") {
            // Scopes are numbered by the order of their SYMB sections, and FIXU entries use that
            // number.
            file.scopes.emplace_back();
            ReadScope(c, file.scopes.back());
        } else if (s.tag == "LINE") {
            ReadLines(c, file.lines);
        } else if (s.tag == "FIXU") {
            ReadFixups(c, file);
        } else {
            // Skips the check below, as an unknown section is kept in sections without being read.
            continue;
        }
        // Bytes left over mean that the counts and the section length disagree.
        if (c.Left()) Bad();
    }
    CheckIndexes(file);
    return file;
}

}  // namespace machine
