/*
 * Turns assembly source text into the resource items of a program image: version data, code,
 * initialised RAM and EEPROM, and a library table when libraries are declared. The same code reads
 * the source twice: the first pass gathers names and addresses, the second emits the final bytes
 * with those names known. Line strips comments and labels and hands the rest to Directive or
 * Instruction, which append to the code or to the open data segment through Emit. After the second
 * pass Resources lays out what was collected. Failure, thrown from wherever a check fails, becomes
 * the error text in Run.
 */
#include "oldrunner/Assembler.h"

#include "oldrunner/Opcodes.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace oldrunner {

namespace {

// A line that does not assemble; the text says why.
struct Failure {
    std::string text;
    explicit Failure(std::string why) : text(std::move(why)) {}
};

std::string Upper(std::string_view s) {
    std::string out(s);
    // toupper is defined only for unsigned char values and EOF, so a byte above 127 must not reach
    // it as a negative char.
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Splits operands at commas outside quotes.
std::vector<std::string> SplitOperands(std::string_view text) {
    // Quotes and backslashes stay in the operands, since Bytes and Value tell strings and
    // character constants by them. The text "a,b", 3 gives two operands, the first still in its
    // quotes.
    std::vector<std::string> out;
    std::string current;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            current += c;
            // The character after a backslash is taken along unseen, so an escaped quote does not
            // end the string.
            if (c == '\\' && i + 1 < text.size()) current += text[++i];
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
            current += c;
        } else if (c == ',') {
            out.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // A trailing comma yields a last, empty operand, so that "1," counts as two and fails the
    // operand check; blank text without a comma yields none.
    if (!Trim(current).empty() || !out.empty()) out.push_back(Trim(current));
    return out;
}

// Drops the first and last character without looking at them, so callers check for the opening
// quote first.
std::string Unquote(std::string_view text) {
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        // The bound keeps the closing quote from being taken as the escaped character. Only n, r
        // and 0 have a special meaning, any other escaped character stands for itself, and \0 is
        // one zero byte whatever digits follow.
        if (c == '\\' && i + 2 < text.size()) {
            c = text[++i];
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
        }
        out += c;
    }
    return out;
}

struct Segment {
    uint16_t address;
    std::vector<uint8_t> bytes;
};

// The addresses first and last and the entries are kept as source text and evaluated in Resources,
// so they may name labels defined further down.
struct Library {
    std::string name;
    uint8_t version[2], needed[2];
    std::string first, last;
    std::vector<std::pair<std::string, std::string>> entries;
};

class Assembler {
public:
    AssemblyResult Run(std::string_view source) {
        AssemblyResult result;
        try {
            // Both passes must emit the same number of bytes for each line: a forward reference in
            // pass 2 still uses the address that pass 1 gave the label.
            for (pass_ = 1; pass_ <= 2; ++pass_) {
                Begin();
                size_t start = 0;
                line_ = 0;
                // With <= the text after the last newline is a line too, even when empty. There
                // find returns npos, end becomes the source size and start ends one past it, which
                // stops the loop.
                while (start <= source.size()) {
                    const size_t end = std::min(source.find('\n', start), source.size());
                    ++line_;
                    Line(source.substr(start, end - start));
                    start = end + 1;
                }
            }
            // pass_ is 3 by now, so a name still unknown in Resources is an error, and line_ still
            // holds the number of the last line.
            result.resources = Resources();
            result.ok = true;
        } catch (const Failure& f) {
            result.error = "line " + std::to_string(line_) + ": " + f.text;
        }
        return result;
    }

private:
    // Clears what a pass builds up. symbols_, ram_ and eeprom_ are left alone on purpose: pass 2
    // needs the names of pass 1, and the areas are then known before their directives are read
    // again.
    void Begin() {
        code_.clear();
        segments_.clear();
        libraries_.clear();
        inCode_ = true;
        vers_ = {3, 20, 3, 21};
        vmtp_ = 0;
        startLabel_.clear();
    }

    // Evaluates left to right, with no operators but + and - and no parentheses. In "5 - -3" the
    // first minus sets sign to -1, the second, met where a term is expected, flips it back, and
    // the total is 8. Two terms without an operator between them, or an operator at the end, are
    // refused.
    int64_t Value(std::string_view text) {
        const std::string t = Trim(text);
        if (t.empty()) throw Failure("missing value");
        // Terms joined by + and -.
        int64_t total = 0;
        int sign = 1;
        size_t i = 0;
        bool expectTerm = true;
        while (i < t.size()) {
            const char c = t[i];
            if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
            if (expectTerm && (c == '-' || c == '+')) { sign = c == '-' ? -sign : sign; ++i; continue; }
            if (!expectTerm) {
                if (c != '+' && c != '-') throw Failure("bad expression '" + t + "'");
                sign = c == '-' ? -1 : 1;
                ++i;
                expectTerm = true;
                continue;
            }
            size_t j = i;
            if (c == '\'') {
                // A character constant is exactly one raw character between quotes, without
                // escapes: 'A'+1 is 66.
                if (i + 2 >= t.size() || t[i + 2] != '\'') throw Failure("bad character constant");
                total += sign * int64_t(static_cast<unsigned char>(t[i + 1]));
                i += 3;
            } else {
                while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_' || t[j] == '.' || t[j] == '$')) ++j;
                const std::string term = t.substr(i, j - i);
                total += sign * Term(term);
                i = j;
            }
            sign = 1;
            expectTerm = false;
        }
        if (expectTerm) throw Failure("bad expression '" + t + "'");
        return total;
    }

    // An empty term arises when Value meets a character that can start neither a number nor a
    // name, such as '*'.
    int64_t Term(const std::string& term) {
        if (term.empty()) throw Failure("missing value");
        if (std::isdigit(static_cast<unsigned char>(term[0]))) {
            size_t used = 0;
            // Base 0 lets the prefix decide: 0x10 is 16, 010 is octal 8. In "08" only the 0 is
            // consumed, so the length check below rejects it.
            const int64_t v = std::stoll(term, &used, 0);
            if (used != term.size()) throw Failure("bad number '" + term + "'");
            return v;
        }
        const auto it = symbols_.find(term);
        if (it != symbols_.end()) return it->second;
        // The name may be defined further down. The 0 only holds the place in pass 1, whose bytes
        // are thrown away.
        if (pass_ == 1) return 0;
        throw Failure("unknown name '" + term + "'");
    }

    int64_t Ranged(std::string_view text, int64_t low, int64_t high) {
        const int64_t v = Value(text);
        // In pass 1 a value may still be built on the 0 of an unknown name, so a range means
        // something only in pass 2.
        if (pass_ == 2 && (v < low || v > high))
            throw Failure("value " + std::to_string(v) + " out of range");
        return v;
    }

    void Define(const std::string& name, int64_t value) {
        // Pass 2 meets each definition again and must overwrite the value, so only pass 1 can
        // recognise a duplicate.
        if (pass_ == 1 && symbols_.count(name)) throw Failure("'" + name + "' defined twice");
        symbols_[name] = value;
    }

    std::vector<uint8_t>& DataTarget() {
        if (segments_.empty()) throw Failure("data outside a .seg");
        return segments_.back().bytes;
    }
    // Labels in code are offsets from the first code byte, while labels in data are absolute
    // addresses. Outside code there is always a segment to look at, because inCode_ becomes false
    // only after one has been pushed.
    uint32_t Here() const {
        return inCode_ ? uint32_t(code_.size())
                       : uint32_t(segments_.back().address + segments_.back().bytes.size());
    }

    void Emit(uint8_t b) { (inCode_ ? code_ : DataTarget()).push_back(b); }
    // Words in code and data go out high byte first, unlike the resource headers written by
    // PutLe16.
    void EmitWord(uint16_t w) { Emit(uint8_t(w >> 8)), Emit(uint8_t(w)); }

    void Need(const std::vector<std::string>& ops, size_t n, const std::string& what) {
        if (ops.size() != n) throw Failure(what + " takes " + std::to_string(n) + " operand(s)");
    }

    // Only double quotes make a string; a single-quoted character goes through Value as a number.
    // The range admits signed and unsigned bytes, so -1 and 255 both give FF.
    void Bytes(const std::vector<std::string>& ops, size_t from, std::vector<uint8_t>& out) {
        for (size_t i = from; i < ops.size(); ++i) {
            if (!ops[i].empty() && ops[i][0] == '"') {
                const std::string s = Unquote(ops[i]);
                out.insert(out.end(), s.begin(), s.end());
            } else {
                out.push_back(uint8_t(Ranged(ops[i], -128, 255)));
            }
        }
    }

    void Line(std::string_view raw) {
        // Strip the comment (outside quotes).
        std::string text;
        char quote = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (!quote && c == ';') break;
            // An escape is copied whole, backslash included, for SplitOperands and Unquote to
            // interpret later.
            if (quote && c == '\\' && i + 1 < raw.size()) { text += c; text += raw[++i]; continue; }
            // A quote of the other kind inside a string changes nothing, so the apostrophe in
            // "it's; ok" does not open a constant and the semicolon stays text.
            if (c == '"' || c == '\'') quote = quote == c ? 0 : quote ? quote : c;
            text += c;
        }
        std::string line = Trim(text);
        // Labels.
        for (;;) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) break;
            const std::string name = Trim(std::string_view(line).substr(0, colon));
            // A colon inside a string operand is no label: in .byte "a:b" the part before it
            // contains a space and a quote. Several labels may precede one statement. Label names
            // keep their case, while mnemonics and directives are upper-cased below.
            if (name.empty() || name.find_first_of(" \t\"'") != std::string::npos) break;
            Define(name, Here());
            line = Trim(std::string_view(line).substr(colon + 1));
        }
        if (line.empty()) return;
        const size_t space = line.find_first_of(" \t");
        const std::string word = Upper(line.substr(0, space));
        const std::vector<std::string> ops =
            space == std::string::npos ? std::vector<std::string>{} : SplitOperands(line.substr(space + 1));
        if (word[0] == '.') return Directive(word, ops);
        if (!inCode_) throw Failure("instruction inside a data segment");
        Instruction(word, ops);
    }

    void Directive(const std::string& word, const std::vector<std::string>& ops) {
        if (word == ".VERS") {
            Need(ops, 4, word);
            for (int i = 0; i < 4; ++i) vers_[size_t(i)] = uint8_t(Ranged(ops[size_t(i)], 0, 255));
        } else if (word == ".VMTP") {
            Need(ops, 1, word);
            vmtp_ = uint16_t(Ranged(ops[0], 0, 0xFFFF));
        } else if (word == ".RAM" || word == ".EEPROM") {
            Need(ops, 2, word);
            auto& area = word == ".RAM" ? ram_ : eeprom_;
            // Pass 1 sets the area as well, with unknown names as 0; pass 2 replaces it when it
            // reaches the directive again.
            area = {uint16_t(Ranged(ops[0], 0, 0xFFFF)), uint16_t(Ranged(ops[1], 0, 0xFFFF)), true};
        } else if (word == ".RAMHEAP") {
            Need(ops, 2, word);
            const uint16_t start = uint16_t(Ranged(ops[0], 0, 0xFFFF)), end = uint16_t(Ranged(ops[1], 0, 0xFFFF));
            if (pass_ == 2 && end < start + 2) throw Failure("RAM heap too small");
            // The header carries the bytes left after the header word itself, with the top bit
            // set: from 0x100 to 0x200 that is 0x200 - 0x100 - 2 = 0xFE, so 0x80FE.
            HeapSetup(0, start, end, 0x8000 | ((end - start - 2) & 0x7FFF));
        } else if (word == ".EEPROMHEAP") {
            Need(ops, 1, word);
            const uint16_t start = uint16_t(Ranged(ops[0], 0, 0xFFFF));
            const uint16_t end = uint16_t(eeprom_.base + eeprom_.length);
            if (pass_ == 2 && end < start + 2) throw Failure("EEPROM heap too small");
            // The heap reaches to the end of the EEPROM area, and the size is cut to 14 bits here,
            // not 15. The 0 passed as end is not written, since HeapSetup stores an end only at
            // offset 0.
            HeapSetup(4, start, 0, 0x8000 | ((end - start - 2) & 0x3FFF));
        } else if (word == ".EQU") {
            Need(ops, 2, word);
            Define(ops[0], Value(ops[1]));
        } else if (word == ".START") {
            Need(ops, 1, word);
            startLabel_ = ops[0];
        } else if (word == ".SEG") {
            Need(ops, 1, word);
            segments_.push_back({uint16_t(Ranged(ops[0], 0, 0xFFFF)), {}});
            inCode_ = false;
        } else if (word == ".CODE") {
            inCode_ = true;
        } else if (word == ".BYTE") {
            std::vector<uint8_t> bytes;
            Bytes(ops, 0, bytes);
            for (uint8_t b : bytes) Emit(b);
        } else if (word == ".WORD") {
            for (const auto& op : ops) EmitWord(uint16_t(Ranged(op, -32768, 65535)));
        } else if (word == ".LONG") {
            for (const auto& op : ops) {
                // The range covers signed and unsigned 32-bit values, so -1 and 0xFFFFFFFF give
                // the same four bytes.
                const uint32_t v = uint32_t(Ranged(op, INT32_MIN, UINT32_MAX));
                EmitWord(uint16_t(v >> 16)), EmitWord(uint16_t(v));
            }
        } else if (word == ".SINGLE") {
            for (const auto& op : ops) {
                // Operands here are float literals and do not go through Value, so names do not
                // work. 1.0 has the bits 0x3F800000 and is stored as 3F 80 00 00.
                const uint32_t v = std::bit_cast<uint32_t>(std::stof(op));
                EmitWord(uint16_t(v >> 16)), EmitWord(uint16_t(v));
            }
        } else if (word == ".SPACE") {
            Need(ops, 1, word);
            const int64_t n = Ranged(ops[0], 0, 0xFFFF);
            for (int64_t i = 0; i < n; ++i) Emit(0);
        } else if (word == ".LIBRARY") {
            Need(ops, 7, word);
            if (ops[0].empty() || ops[0][0] != '"') throw Failure("library name must be quoted");
            Library library;
            library.name = Unquote(ops[0]);
            library.version[0] = uint8_t(Ranged(ops[1], 0, 255));
            library.version[1] = uint8_t(Ranged(ops[2], 0, 255));
            library.needed[0] = uint8_t(Ranged(ops[3], 0, 255));
            library.needed[1] = uint8_t(Ranged(ops[4], 0, 255));
            library.first = ops[5];
            library.last = ops[6];
            libraries_.push_back(library);
        } else if (word == ".ENTRY") {
            Need(ops, 2, word);
            if (libraries_.empty()) throw Failure(".entry before .library");
            libraries_.back().entries.push_back({ops[0], ops[1]});
        } else {
            throw Failure("unknown directive " + word);
        }
    }

    // A system word of the DATA area and the first free block of a heap.
    void HeapSetup(uint16_t systemOffset, uint16_t start, uint16_t end, uint16_t header) {
        // The system words lie at the start of the RAM area: the RAM heap's start and end at
        // offsets 0 and 2, the EEPROM heap's start at 4. The check already fires in pass 1, so
        // .ram really has to stand earlier in the source.
        if (!ram_.set) throw Failure(".ram must come first");
        const bool wasCode = inCode_;
        // Taken before new segments are pushed, because Here looks at the last one.
        const uint32_t resume = wasCode ? 0 : Here();
        segments_.push_back({uint16_t(ram_.base + systemOffset), {}});
        // Emit writes to the last segment only while inCode_ is false; otherwise these words would
        // end up in the code.
        inCode_ = false;
        EmitWord(start);
        if (systemOffset == 0) EmitWord(end);
        segments_.push_back({start, {}});
        EmitWord(header);
        inCode_ = wasCode;
        // Data and labels that follow carry on at the address where the open segment was left. If
        // nothing follows, the segment stays empty and is skipped when the image is built.
        if (!wasCode) segments_.push_back({uint16_t(resume), {}});  // the open segment goes on
    }

    void Instruction(const std::string& word, const std::vector<std::string>& ops) {
        // These four pack the frame offset into the opcode byte: sixteen codes for negative
        // offsets from low upwards, then sixteen for 0 to 15. SPUSHW -4 is 0x80 + 15 = 0x8F,
        // SPUSHW 0 is 0x90 and SPOPL 3 is 0xE0 + 0x10 + 3 = 0xF3.
        if (word == "SPUSHW" || word == "SPUSHL" || word == "SPOPW" || word == "SPOPL") {
            Need(ops, 1, word);
            const bool isLong = word.back() == 'L';
            const int low = isLong ? -21 : -19;
            const int64_t offset = Ranged(ops[0], low, 15);
            const bool push = word[1] == 'P' && word[2] == 'U';
            const uint8_t base = uint8_t((push ? 0x80 : 0xC0) + (isLong ? 0x20 : 0));
            // The offsets just below zero have no code: -3 to -1 for words, -5 to -1 for longs.
            // Without this check SPUSHW -3 would come out as 0x90, the code for offset 0.
            if (pass_ == 2 && offset < 0 && offset > low + 15) throw Failure("frame offset out of range");
            Emit(uint8_t(offset < 0 ? base + (offset - low) : base + 0x10 + offset));
            return;
        }
        // The position in kOpcodes is the opcode byte itself, so the order of that table matters.
        // On equal mnemonics the first entry wins.
        size_t opcode = 0;
        while (opcode < kOpcodes.size() && kOpcodes[opcode].mnemonic != word) ++opcode;
        if (opcode == kOpcodes.size()) throw Failure("unknown instruction " + word);
        const OpcodeInfo& info = kOpcodes[opcode];
        const uint32_t at = Here();
        Emit(uint8_t(opcode));
        switch (info.operands) {
        case Operands::None: Need(ops, 0, word); break;
        case Operands::Byte: Need(ops, 1, word); Emit(uint8_t(Ranged(ops[0], 0, 255))); break;
        case Operands::Signed: Need(ops, 1, word); Emit(uint8_t(Ranged(ops[0], -128, 127))); break;
        case Operands::Branch: {
            Need(ops, 1, word);
            // The distance counts from the byte after the two-byte instruction: at offset 10, a
            // branch to 20 stores 20 - 12 = 8, and a branch to itself stores -2, or FE.
            const int64_t distance = Value(ops[0]) - int64_t(at + 2);
            if (pass_ == 2 && (distance < -128 || distance > 127)) throw Failure("branch out of range");
            Emit(uint8_t(distance));
            break;
        }
        case Operands::Word: Need(ops, 1, word); EmitWord(uint16_t(Ranged(ops[0], -32768, 65535))); break;
        case Operands::TwoBytes:
            Need(ops, 2, word);
            Emit(uint8_t(Ranged(ops[0], 0, 255)));
            Emit(uint8_t(Ranged(ops[1], 0, 255)));
            break;
        case Operands::System: {
            if (ops.empty() || ops.size() > 2) throw Failure("SYSTEM takes the call number and at most one byte");
            const int64_t call = Ranged(ops[0], 0, 255);
            Emit(uint8_t(call));
            if (ops.size() == 2) Emit(uint8_t(Ranged(ops[1], 0, 255)));
            break;
        }
        // The address is followed by a count byte and the data, hence the limit of 255. For
        // RamData the operands 0x10, "AB", 1 give 00 10 03 41 42 01 after the opcode.
        case Operands::RamData: case Operands::FrameData: {
            if (ops.size() < 2) throw Failure(word + " takes an address and data");
            if (info.operands == Operands::RamData)
                EmitWord(uint16_t(Ranged(ops[0], 0, 0xFFFF)));
            else
                Emit(uint8_t(Ranged(ops[0], -128, 127)));
            std::vector<uint8_t> bytes;
            Bytes(ops, 1, bytes);
            if (bytes.size() > 255) throw Failure("more than 255 data bytes");
            Emit(uint8_t(bytes.size()));
            for (uint8_t b : bytes) Emit(b);
            break;
        }
        }
    }

    static void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }

    // An initialised-memory block of the segments inside [base, base + length).
    std::vector<uint8_t> Area(uint16_t base, uint16_t length) {
        // Layout: base, length, number of segments, then address, size and bytes of each. The
        // segments are gathered first because their number precedes them; they keep source order
        // and are not merged or sorted.
        std::vector<uint8_t> out;
        PutLe16(out, base);
        PutLe16(out, length);
        std::vector<const Segment*> inside;
        for (const auto& s : segments_)
            if (!s.bytes.empty() && s.address >= base && uint32_t(s.address) < uint32_t(base) + length) {
                // The sums are made in 32 bits, so an area that ends at 0x10000 does not wrap to
                // 0.
                if (uint32_t(s.address) + s.bytes.size() > uint32_t(base) + length)
                    throw Failure("data at " + std::to_string(s.address) + " runs past its area");
                inside.push_back(&s);
            }
        PutLe16(out, uint16_t(inside.size()));
        for (const Segment* s : inside) {
            PutLe16(out, s->address);
            PutLe16(out, uint16_t(s->bytes.size()));
            out.insert(out.end(), s->bytes.begin(), s->bytes.end());
        }
        return out;
    }

    std::vector<platform::ResourceItem> Resources() {
        if (!ram_.set) throw Failure("no .ram area");
        if (!eeprom_.set) throw Failure("no .eeprom area");
        // Area passes over segments that start outside its range, so without this check such data
        // would vanish from the image unnoticed.
        for (const auto& s : segments_) {
            if (s.bytes.empty()) continue;
            const bool inRam = s.address >= ram_.base && uint32_t(s.address) < uint32_t(ram_.base) + ram_.length;
            const bool inEeprom = s.address >= eeprom_.base && uint32_t(s.address) < uint32_t(eeprom_.base) + eeprom_.length;
            if (!inRam && !inEeprom)
                throw Failure("data at " + std::to_string(s.address) + " lies outside the areas");
        }
        std::vector<platform::ResourceItem> items;
        items.push_back({"VERS", {vers_[0], vers_[1], vers_[2], vers_[3]}});
        items.push_back({"VMTP", {uint8_t(vmtp_), uint8_t(vmtp_ >> 8)}});
        std::vector<uint8_t> code;
        // The code item begins with the start offset. Code labels do not count these two bytes.
        // Without .start the program starts at offset 0.
        PutLe16(code, uint16_t(startLabel_.empty() ? 0 : Value(startLabel_)));
        code.insert(code.end(), code_.begin(), code_.end());
        items.push_back({"CODE", code});
        items.push_back({"DATA", Area(ram_.base, ram_.length)});
        items.push_back({"EEPR", Area(eeprom_.base, eeprom_.length)});
        if (!libraries_.empty()) {
            std::vector<uint8_t> names, records;
            for (const auto& library : libraries_) {
                // A record refers to its name by offset into the block of zero-terminated names:
                // "AB" and "C" lie at 0 and 3, and the block is 5 bytes long.
                PutLe16(records, uint16_t(names.size()));
                names.insert(names.end(), library.name.begin(), library.name.end());
                names.push_back(0);
                records.insert(records.end(), {library.version[0], library.version[1], library.needed[0], library.needed[1]});
                PutLe16(records, uint16_t(Value(library.first)));
                PutLe16(records, uint16_t(Value(library.last)));
                // The count has to precede the entries, since it alone tells how long the record
                // is: 12 bytes plus 4 for each entry.
                PutLe16(records, uint16_t(library.entries.size()));
                for (const auto& [number, address] : library.entries) {
                    PutLe16(records, uint16_t(Value(number)));
                    PutLe16(records, uint16_t(Value(address)));
                }
            }
            std::vector<uint8_t> libr;
            PutLe16(libr, uint16_t(names.size()));
            libr.insert(libr.end(), names.begin(), names.end());
            PutLe16(libr, uint16_t(libraries_.size()));
            libr.insert(libr.end(), records.begin(), records.end());
            items.push_back({"LIBR", libr});
        }
        return items;
    }

    struct Area_ {
        uint16_t base = 0, length = 0;
        bool set = false;
    };

    int pass_ = 1;
    size_t line_ = 0;
    std::map<std::string, int64_t> symbols_;
    std::vector<uint8_t> code_;
    std::vector<Segment> segments_;
    std::vector<Library> libraries_;
    bool inCode_ = true;
    std::array<uint8_t, 4> vers_{};
    uint16_t vmtp_ = 0;
    std::string startLabel_;
    Area_ ram_, eeprom_;
};

}  // namespace

// Each call needs a new Assembler, because Run does not clear the names and areas of an earlier
// source.
AssemblyResult Assemble(std::string_view source) { return Assembler().Run(source); }

std::vector<uint8_t> BuildImagePayload(const std::vector<platform::ResourceItem>& resources) {
    return platform::BuildResourceTree("VQIR", resources, 0, 0);
}

}  // namespace oldrunner
