// The recipe of a card configuration file and the signer's keys.
#include "cardos/ConfigRecipe.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "crypto/ConfigurationFields.h"
#include "errors/Errors.h"
#include "platform/IntelHex.h"

namespace cardos {

namespace {

namespace field = crypto::configfield;
using crypto::ConfigurationBlock;
using crypto::ConfigurationContent;

// Subtracted from code addresses at or above it when the chip is a P5Cx, so such hex files end up
// with offsets counted from zero.
constexpr uint32_t kP5CxCodeStart = 0x800000;
// In bytes, 0x14000 in hex. A Theseus code record that starts at this address or higher is
// refused, so 0x13FFF is the highest accepted start.
constexpr size_t kTheseusCodeCapacity = 81920;

// The family decides three things in BuildConfigurationFromRecipe: how many table entries are
// required, how code addresses become offsets, and whether and how an EEPROM image is taken.
enum class Family { Atmel, Theseus, P5Cx };

// Matches the chip name exactly, including case. On false the family argument is left as it was,
// so callers must test the result before using it. A new chip name has to be added to one of these
// lists before a recipe can use it.
bool FamilyOf(const std::string& chip, Family& family) {
    static const char* const theseus[] = {"TheseusGold48", "TheseusGold96", "TheseusCipherGold963G",
                                          "TheseusCipherGold1283G", "TheseusPlatinum50",
                                          "TheseusTitanium40", "TheseusTitanium80"};
    static const char* const p5cx[] = {"P5CC036", "P5CC072", "P5CC080", "P5CD020", "P5CD040",
                                       "P5CD080", "P5CD021", "P5CD041", "P5CD081"};
    if (chip == "AT90SC3232C") {
        family = Family::Atmel;
        return true;
    }
    for (const char* name : theseus)
        if (chip == name) {
            family = Family::Theseus;
            return true;
        }
    for (const char* name : p5cx)
        if (chip == name) {
            family = Family::P5Cx;
            return true;
        }
    return false;
}

// Opened in binary mode, so line ends reach the caller unchanged; Words treats a carriage return
// as a blank for that reason.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw std::runtime_error("cannot read " + path);
    return text.str();
}

// Splits a line into words; a double-quoted word keeps its spaces (\" and \\ inside it).
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // A # opens a comment only where a word would start. In "a#b" it is an ordinary character,
        // and inside quotes it is text.
        if (line[i] == '#') break;
        std::string word;
        // Quotes count only at the start of a word. The closing quote ends the word at once, so
        // "ab"cd gives the two words ab and cd, and "" gives one empty word that still counts
        // towards the number of values.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // The character after a backslash is taken literally, whichever it is: \n yields
                // the letter n, not a line break. A quoted Windows path therefore needs its
                // backslashes doubled.
                if (c == '\\' && i < line.size()) word += line[i++];
                else word += c;
            }
            if (!closed) throw std::runtime_error("unterminated text");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

// Accepts decimal or 0x-prefixed hex with an optional leading minus, in the range -0x80000000 to
// 0xFFFFFFFF. The whole text must be digits, so "12k" fails. A leading zero does not mean octal:
// "010" is 10. Callers that want no negatives test for them on their own. The value is meaningful
// only when the result is true.
bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    int base = 10;
    // At least one digit must follow the prefix. A bare "0x" stays in base 10 and is then refused
    // at the x.
    if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * uint64_t(base) + uint64_t(d);
        // Checked after each digit, so v is below 2^32 before the next multiplication and the
        // 64-bit product cannot overflow, however long the text is.
        if (v > 0xFFFFFFFFu) return false;
    }
    value = negative ? -int64_t(v) : int64_t(v);
    return !negative || v <= 0x80000000u;
}

// The data records of an Intel HEX file as blocks of consecutive bytes, each address mapped.
std::vector<ConfigurationBlock> HexBlocks(const std::string& path, uint32_t (*map)(uint32_t, const std::string&)) {
    // A record joins the previous block only if its mapped offset is exactly where that block
    // ends. For example, 16 bytes at 0x100 followed by a record at 0x110 make one block, while a
    // record at 0x120 would start a new one. Records are not sorted, so the blocks keep the order
    // of the file. The map is a plain function pointer, so the lambdas passed in cannot capture;
    // they get the path as an argument to name the file in their errors.
    platform::IntelHexFile hex;
    std::vector<ConfigurationBlock> blocks;
    try {
        hex.Open(path);
        uint8_t buffer[platform::IntelHexFile::kMaxRecordBytes];
        uint32_t address = 0;
        // A count of zero ends the loop. ReadData supplies both the address and the bytes of each
        // record.
        while (const int n = hex.ReadData(address, buffer)) {
            const uint32_t offset = map(address, path);
            // The sum is made in 64 bits so that a block ending at the top of the 32-bit range
            // does not wrap round to offset 0 and appear to continue there.
            if (!blocks.empty() && uint64_t(blocks.back().offset) + blocks.back().bytes.size() == offset)
                blocks.back().bytes.insert(blocks.back().bytes.end(), buffer, buffer + n);
            else
                blocks.push_back({offset, std::vector<uint8_t>(buffer, buffer + n)});
        }
    } catch (const cardcomm::FileException& e) {
        throw std::runtime_error(path + ": not a readable Intel HEX file (error " + std::to_string(e.code) + ")");
    }
    return blocks;
}

// Writes four bytes, lowest first, whatever the byte order of the host: 0x152 becomes 52 01 00 00.
// The offset is a byte position in fixedPart, not a field index.
void SetField(ConfigurationContent& c, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) c.description.fixedPart[offset + size_t(i)] = uint8_t(value >> (8 * i));
}
// Keeps only the low eight bits of the value; the recipe parser limits or splits its numbers
// before they get here.
void SetByte(ConfigurationContent& c, size_t offset, uint32_t value) {
    c.description.fixedPart[offset] = uint8_t(value);
}

// The member order matters, because the default table below fills it by position. Kind is 0 for
// what a recipe calls "byte" and 1 for "integer"; readOnly is 1 for "ro".
struct SystemVariable {
    uint32_t address, kind, readOnly;
    const char* name;
};
// The card operating system's system variables unless the recipe names its own.
constexpr SystemVariable kDefaultSystemVariables[] = {
    {37, 0, 1, "Algorithm"}, {82, 0, 1, "KeyNumber"}, {83, 0, 0, "PCodeError"}, {84, 0, 0, "ResponseLength"},
    {85, 0, 0, "Le"},        {86, 0, 0, "SW1"},       {87, 0, 0, "SW2"},        {86, 1, 0, "SW1SW2"},
    {107, 0, 0, "CLA"},      {108, 0, 0, "INS"},      {109, 0, 0, "P1"},        {110, 0, 0, "P2"},
    {109, 1, 0, "P1P2"},     {111, 0, 0, "Lc"},       {250, 0, 0, "FileError"},
};

// Packs four 32-bit numbers, lowest byte first, into 16 bytes: address, kind, readOnly and a zero.
// For KeyNumber (82, 0, 1) byte 0 is 0x52, byte 8 is 1 and the rest are zero. The name travels
// separately as the record's text.
crypto::ConfigurationDescription::Record VariableRecord(uint32_t address, uint32_t kind, uint32_t readOnly,
                                                        const std::string& name) {
    crypto::ConfigurationDescription::Record r{};
    const uint32_t values[4] = {address, kind, readOnly, 0};
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 4; ++i) r.bytes[size_t(4 * v + i)] = uint8_t(values[v] >> (8 * i));
    r.text = name;
    return r;
}

}  // namespace

// Reads one NAME VALUE pair per line. Blank and comment lines are skipped but still counted, so
// the reported line number matches the file. If a name occurs twice, the later value wins.
std::map<std::string, uint32_t> ParseSymbolList(const std::string& text) {
    std::map<std::string, uint32_t> symbols;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto words = Words(line);
        if (words.empty()) continue;
        int64_t value = 0;
        if (words.size() != 2 || !ParseNumber(words[1], value) || value < 0)
            throw std::runtime_error("symbol list line " + std::to_string(number) + ": expected NAME 0xVALUE");
        symbols[words[0]] = uint32_t(value);
    }
    return symbols;
}

// Works in two stages. The loop reads the recipe line by line, storing simple values over the
// defaults and only remembering the chip, paths and table. After the loop come the checks and
// steps that need several keys together, such as resolving symbols and loading the hex files. This
// lets the recipe give its keys in any order. Every problem is reported by an exception, so a
// returned configuration has passed all the checks.
ConfigurationContent BuildConfigurationFromRecipe(const std::string& recipePath) {
    const std::filesystem::path folder = std::filesystem::path(recipePath).parent_path();
    // File names in the recipe are relative to the recipe's own folder, not the working directory.
    // An absolute name replaces the folder, as the path operator defines.
    auto local = [&](const std::string& name) { return (folder / name).string(); };
    std::istringstream in(ReadWholeFile(recipePath));

    ConfigurationContent c;
    crypto::ConfigurationDescription& d = c.description;
    // Entries that neither the recipe nor the code below sets keep 0xFFFF. The fill must come
    // before the single assignments, which it would otherwise erase.
    d.values.fill(0xFFFF);
    d.values[18] = 0;
    // Machine-model defaults: those of the Ambrel cards.
    SetField(c, field::kRamBottom, 0x21);
    SetField(c, field::kRamTop, 0xFF);
    SetField(c, field::kRamDataOffset, 0x70);
    SetField(c, field::kMinimumStack, 0x2C);
    SetField(c, field::kEepsysSize, 0x152);
    SetField(c, field::kAlgorithms, 0x30);
    SetField(c, field::kFileSystem, 3);
    SetByte(c, field::kAlgorithmByte, 0xB1);
    SetByte(c, field::kProtocols, 2);
    SetByte(c, field::kDefaultProtocols, 2);
    SetByte(c, field::kVoltageClasses, 3);
    SetByte(c, field::kOptionByte, 0x03);
    SetByte(c, field::kFloatingPoint, 1);
    SetByte(c, field::kFloatText, 1);
    SetByte(c, field::kKeyOptions, 1);
    uint32_t stateOffset = 0;

    std::string chip, codePath, eepromPath, symbolsPath;
    std::vector<std::string> table;
    bool haveName = false, haveStart = false, haveLast = false, haveBase = false;
    uint32_t eepromStart = 0, eepromLast = 0, eepromBase = 0;
    // Counts each key so that a second use is an error instead of a silent override. Only sysvar
    // may repeat, since each such line adds a record.
    std::map<std::string, int> seen;

    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = recipePath + " line " + std::to_string(number) + ": ";
        std::vector<std::string> words;
        try {
            words = Words(line);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(where + e.what());
        }
        if (words.empty()) continue;
        const std::string key = words[0];
        if (key != "sysvar" && seen[key]++) throw std::runtime_error(where + key + " given twice");
        auto one = [&]() -> const std::string& {
            if (words.size() != 2) throw std::runtime_error(where + key + " takes one value");
            return words[1];
        };
        // Reads the line's single value and accepts 0 up to and including the limit. Each caller
        // passes the limit that fits its target, which is what makes the later narrowing to 8 or
        // 16 bits lossless.
        auto number32 = [&](uint32_t limit) {
            int64_t v = 0;
            if (!ParseNumber(one(), v) || v < 0 || uint64_t(v) > limit)
                throw std::runtime_error(where + key + ": a number up to " + std::to_string(limit) + " expected");
            return uint32_t(v);
        };
        if (key == "name") {
            const std::string& name = one();
            // Machine types 4 to 7, or 3 with a minor version of 12 or more (cards of the Ambrel
            // design whose operating system comes from the configuration).
            const bool shape = name.size() >= 5 && name.compare(0, 2, "VQ") == 0 && name[2] >= '3' &&
                               name[2] <= '7' && name[3] == '.' && name[4] >= '0' && name[4] <= '9';
            // The minor version is one or two digits: VQ5.7 gives type 5 and minor 7, VQ3.12 gives
            // type 3 and minor 12, and VQ3.9 is refused because 9 is below 12. Text after the
            // second digit does not change the number but stays in typeText.
            uint32_t minor = shape ? uint32_t(name[4] - '0') : 0;
            if (shape && name.size() > 5 && name[5] >= '0' && name[5] <= '9')
                minor = minor * 10 + uint32_t(name[5] - '0');
            if (!shape || (name[2] == '3' && minor < 12))
                throw std::runtime_error(where + "the name must be VQ<type 4 to 7>.<minor>, or VQ3.<minor 12 or more>");
            d.typeText = name;
            SetField(c, field::kVmType, uint32_t(name[2] - '0'));
            SetField(c, field::kVersion, minor);
            haveName = true;
        } else if (key == "chip") {
            chip = one();
        } else if (key == "code") {
            codePath = local(one());
        } else if (key == "eeprom") {
            eepromPath = local(one());
        } else if (key == "symbols") {
            symbolsPath = local(one());
        } else if (key == "eeprom-start") {
            eepromStart = number32(0xFFFF);
            haveStart = true;
        } else if (key == "eeprom-last") {
            eepromLast = number32(0xFFFF);
            haveLast = true;
        } else if (key == "eeprom-base") {
            eepromBase = number32(0xFFFF);
            haveBase = true;
        } else if (key == "card-offset") {
            SetField(c, field::kCardOffset, number32(0x10000));
        } else if (key == "state-offset") {
            stateOffset = number32(0xFFFF);
        } else if (key == "eeprom-heap-pointer") {
            d.values[field::kEepromHeapPointerValue] = uint16_t(number32(0xFFFF));
        } else if (key == "chain-heads") {
            if (words.size() != 5) throw std::runtime_error(where + key + " takes four values");
            // The four values go into consecutive entries, in the order written on the line.
            for (size_t i = 0; i < 4; ++i) {
                int64_t v = 0;
                if (!ParseNumber(words[i + 1], v) || v < 0 || v > 0xFFFF)
                    throw std::runtime_error(where + key + ": numbers up to 65535 expected");
                d.values[field::kChainHeadValues + i] = uint16_t(v);
            }
        } else if (key == "tail-length") {
            // A 16-bit value split over two neighbouring bytes, low byte first: 0x1234 is stored
            // as 34 12.
            const uint32_t v = number32(0xFFFF);
            SetByte(c, field::kTailLength, v & 0xFF);
            SetByte(c, field::kTailLength + 1, v >> 8);
        } else if (key == "size-value") {
            SetField(c, field::kSizeValue, number32(0xFFFFFFFF));
        } else if (key == "layout-flags") {
            SetByte(c, field::kLayoutFlags, number32(0xFF));
        } else if (key == "table") {
            // Entries are kept as text here because the symbols line may come later in the recipe.
            // They become numbers only after the loop.
            table.assign(words.begin() + 1, words.end());
        } else if (key == "ram-bottom") {
            SetField(c, field::kRamBottom, number32(0xFFFF));
        } else if (key == "ram-top") {
            SetField(c, field::kRamTop, number32(0xFFFF));
        } else if (key == "ram-data-offset") {
            SetField(c, field::kRamDataOffset, number32(0xFFFF));
        } else if (key == "min-stack") {
            SetField(c, field::kMinimumStack, number32(0xFFFF));
        } else if (key == "eepsys-size") {
            SetField(c, field::kEepsysSize, number32(0xFFFF));
        } else if (key == "algorithms") {
            SetField(c, field::kAlgorithms, number32(0xFFFFFFFF));
        } else if (key == "algorithm-byte") {
            SetByte(c, field::kAlgorithmByte, number32(0xFF));
        } else if (key == "file-system") {
            SetField(c, field::kFileSystem, number32(3));
        } else if (key == "options") {
            SetByte(c, field::kOptionByte, number32(0xFF));
        } else if (key == "protocols") {
            SetByte(c, field::kProtocols, number32(3));
        } else if (key == "default-protocols") {
            SetByte(c, field::kDefaultProtocols, number32(3));
        } else if (key == "voltage-classes") {
            SetByte(c, field::kVoltageClasses, number32(0xFF));
        } else if (key == "default-atr") {
            d.text3 = one();
        } else if (key == "sysvar") {
            int64_t address = 0;
            if (words.size() < 4 || words.size() > 5 || !ParseNumber(words[2], address) || address < 0 ||
                address > 0xFFFF || (words[3] != "byte" && words[3] != "integer") ||
                (words.size() == 5 && words[4] != "ro"))
                throw std::runtime_error(where + "sysvar NAME ADDRESS byte|integer [ro] expected");
            // The first sysvar line already makes the record list non-empty, which switches off
            // the whole default set. A recipe that wants one extra variable must list the default
            // ones as well.
            d.records.push_back(VariableRecord(uint32_t(address), words[3] == "integer" ? 1 : 0,
                                               words.size() == 5 ? 1 : 0, words[1]));
        } else {
            throw std::runtime_error(where + "unknown key " + key);
        }
    }
    // The initial value is only a placeholder; FamilyOf overwrites it or the build stops.
    Family family = Family::Theseus;
    if (!haveName) throw std::runtime_error(recipePath + ": no name");
    if (chip.empty() || !FamilyOf(chip, family)) throw std::runtime_error(recipePath + ": unknown chip '" + chip + "'");
    // The last address is inclusive, so it may equal the start.
    if (!haveStart || !haveLast || eepromLast < eepromStart)
        throw std::runtime_error(recipePath + ": eeprom-start and eeprom-last (not below the start) are needed");
    if (codePath.empty()) throw std::runtime_error(recipePath + ": no code");
    d.text2 = chip;
    SetField(c, field::kEepromStart, eepromStart);
    SetField(c, field::kEepromLast, eepromLast);
    // Written even without a state-offset line, so this entry becomes 0 rather than the 0xFFFF
    // fill.
    d.values[field::kStateOffsetValue] = uint16_t(stateOffset);
    if (d.records.empty())
        for (const SystemVariable& v : kDefaultSystemVariables)
            d.records.push_back(VariableRecord(v.address, v.kind, v.readOnly, v.name));

    std::map<std::string, uint32_t> symbols;
    if (!symbolsPath.empty()) symbols = ParseSymbolList(ReadWholeFile(symbolsPath));
    const size_t minimum = family == Family::Atmel ? 9 : 6;
    if (table.size() < minimum)
        throw std::runtime_error(recipePath + ": the table needs at least " + std::to_string(minimum) + " entries");
    for (const std::string& entry : table) {
        int64_t v = 0;
        // A number is tried before a symbol, so a symbol whose name reads as a number cannot be
        // reached from the table. Negative entries are stored in two's complement: -1 becomes
        // 0xFFFFFFFF.
        if (ParseNumber(entry, v)) {
            c.codeWords.push_back(uint32_t(v));
            continue;
        }
        const auto found = symbols.find(entry);
        if (found == symbols.end()) throw std::runtime_error(recipePath + ": table entry " + entry + " is no symbol");
        c.codeWords.push_back(found->second);
    }

    switch (family) {
    case Family::Theseus:
        c.codeBlocks = HexBlocks(codePath, [](uint32_t a, const std::string& path) {
            if (a >= kTheseusCodeCapacity) throw std::runtime_error(path + ": code beyond the chip's code memory");
            return a;
        });
        break;
    case Family::P5Cx:
        c.codeBlocks = HexBlocks(codePath, [](uint32_t a, const std::string&) {
            // Both ways of addressing give the same offset: 0x800100 and 0x100 each become 0x100.
            return a >= kP5CxCodeStart ? a - kP5CxCodeStart : a;
        });
        break;
    case Family::Atmel:
        c.codeBlocks = HexBlocks(codePath, [](uint32_t a, const std::string&) { return a; });
        break;
    }
    if (!eepromPath.empty()) {
        if (family == Family::Atmel) throw std::runtime_error(recipePath + ": the AT90SC3232C takes no EEPROM image");
        // Set as soon as an image is named, independent of how many blocks its file yields.
        c.hasEepromData = true;
        if (family == Family::Theseus) {
            // Stored from the chip's first EEPROM byte, which the card sees at eeprom-base.
            if (!haveBase) throw std::runtime_error(recipePath + ": a Theseus EEPROM image needs eeprom-base");
            c.eepromBlocks = HexBlocks(eepromPath, [](uint32_t a, const std::string&) { return a; });
            for (ConfigurationBlock& block : c.eepromBlocks) {
                // Must precede the subtraction, since the unsigned offset would wrap to a huge
                // value. With a base of 0x4000, a block at 0x4010 moves to 0x10. Testing the
                // block's offset is enough, because that is its lowest address.
                if (block.offset < eepromBase)
                    throw std::runtime_error(eepromPath + ": EEPROM data below eeprom-base");
                block.offset -= eepromBase;
            }
        } else {
            // For the P5Cx the addresses in the file are used as offsets unchanged; eeprom-base
            // plays no part.
            c.eepromBlocks = HexBlocks(eepromPath, [](uint32_t a, const std::string&) { return a; });
        }
    }
    return c;
}

// Takes only the private key from the file; the other keys and the curve come from the built-in
// kit. The key is accepted only if the public key derived from it equals the kit's, so a
// mismatched file is caught here and not when the result is used.
crypto::ConfigurationSigningKeys ReadSigningKeys(const std::string& keyPath) {
    std::istringstream in(ReadWholeFile(keyPath));
    std::string line, hex;
    while (std::getline(in, line)) {
        const auto words = Words(line);
        // Other lines are ignored, and if there are several d lines the last one counts.
        if (words.size() == 2 && words[0] == "d") hex = words[1];
    }
    // The length test also guarantees that each substr below finds its two digits. The prefix must
    // be a lower-case 0x, though the digits may be in either case.
    if (hex.size() != 2 + 2 * crypto::EC161Curve::ScalarSize || hex.compare(0, 2, "0x") != 0)
        throw std::runtime_error(keyPath + ": expected a line d 0x<42 hex digits>");
    const crypto::ConfigurationKeyMaterial& kit = crypto::BuiltInConfigurationKeys();
    crypto::ConfigurationSigningKeys keys;
    keys.description = kit.description;
    keys.code = kit.code;
    keys.eepromData = kit.eepromData;
    keys.curve = kit.curve;
    for (size_t i = 0; i < keys.privateKey.size(); ++i) {
        int64_t v = 0;
        // Two digits at a time, in written order, so the first pair lands in privateKey[0]. Going
        // through ParseNumber also rejects characters that are not hex digits.
        if (!ParseNumber("0x" + hex.substr(2 + 2 * i, 2), v)) throw std::runtime_error(keyPath + ": not hex");
        keys.privateKey[i] = uint8_t(v);
    }
    std::array<uint8_t, crypto::EC161Curve::PointSize> publicKey{};
    if (!keys.PublicKey(publicKey)) throw std::runtime_error(keyPath + ": not a usable private key");
    if (publicKey != kit.publicKey) throw std::runtime_error(keyPath + ": does not match the kit's public key");
    return keys;
}

}  // namespace cardos
