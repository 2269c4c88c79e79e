// Reader of the card configuration files.
#include "crypto/ConfigurationFile.h"

#include <cstring>

#include "errors/Errors.h"
#include "platform/Registry.h"

using cardcomm::FileException;

namespace crypto {

namespace {

[[noreturn]] void Fail(int32_t code) { throw FileException(code); }

// Building the value byte by byte makes the result independent of the host's byte order and of the
// pointer's alignment; the bytes 10 01 00 00 give 0x110.
uint32_t Little32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Little16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Seeks to the end and back, so on success the caller's read position is unchanged and the call
// can be made in the middle of a section.
uint64_t FileSize(std::FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) Fail(cardcomm::feReadError);
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, here, SEEK_SET) != 0) Fail(cardcomm::feReadError);
    return uint64_t(size);
}

// A position that cannot be determined counts as "not at the end", so the caller goes on to read
// and gets its error there.
bool AtEnd(std::FILE* file) {
    const long here = std::ftell(file);
    return here >= 0 && uint64_t(here) >= FileSize(file);
}

bool ReadExactly(std::FILE* file, void* buffer, size_t length) { return std::fread(buffer, 1, length, file) == length; }

// The text up to its first zero byte, as a file gives it with or without a terminator.
std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }

// Missing and Bad are kept apart because only Missing falls back to the built-in value; a setting
// that is present but unusable must make the key unknown.
enum class Setting { Missing, Bad, Good };

// A hex text value under the key of the configuration keys with exactly `size` bytes.
Setting ReadHexSetting(const char* name, uint8_t* out, size_t size) {
    platform::RegKey key = nullptr;
    const int32_t opened = platform::RegOpenKey(platform::RegRootKey(platform::RegCurrentUser),
                                                "Software\\Velmora\\SelvandorV7\\ConfigurationKeys",
                                                platform::RegRead, &key);
    // An absent key means the same as an absent value: nothing is set. Other open errors are Bad,
    // so that a failed access does not silently select the default.
    if (opened == platform::RegFileNotFound) return Setting::Missing;
    if (opened != platform::RegSuccess) return Setting::Bad;
    // The longest setting, the 66-byte curve record, takes 132 hex digits; the rest is room for
    // spaces between them.
    char text[512];
    uint32_t type = 0, length = sizeof text;
    const int32_t status = platform::RegQueryValue(key, name, &type, text, &length);
    platform::RegCloseKey(key);
    if (status == platform::RegFileNotFound) return Setting::Missing;
    if (status != platform::RegSuccess || (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ))
        return Setting::Bad;
    // `high` holds the first digit of a pair, or -1 between pairs. For "4A" the first pass stores
    // 4 and the second writes 4 << 4 | 10 = 0x4A. Spaces are skipped even inside a pair.
    size_t count = 0;
    int high = -1;
    // Stops at the stored length or at a zero byte, whichever comes first, so the value may come
    // with or without a terminator.
    for (uint32_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ') continue;
        else return Setting::Bad;
        if (high < 0) {
            high = v;
            continue;
        }
        // Checked before the write, so surplus digits never run past the end of `out`.
        if (count == size) return Setting::Bad;
        out[count++] = uint8_t(high << 4 | v);
        high = -1;
    }
    // Too few bytes, or a single digit left over in `high`, make the whole setting Bad.
    return count == size && high < 0 ? Setting::Good : Setting::Bad;
}

// The setting, or the built-in default when it is not set.
template <size_t N>
bool SettingOrDefault(const char* name, std::array<uint8_t, N>& out, const std::array<uint8_t, N>& fallback) {
    // On Bad, `out` may already hold some decoded bytes, so callers must not use it after a false
    // result. Missing overwrites it completely.
    switch (ReadHexSetting(name, out.data(), N)) {
    case Setting::Good: return true;
    case Setting::Missing: out = fallback; return true;
    case Setting::Bad: break;
    }
    return false;
}

}  // namespace

// ---- Keys --------------------------------------------------------------------------------------

const ConfigurationKeyMaterial& BuiltInConfigurationKeys() {
    // The kit's own key pair and section keys; the private key that matches the public key signs
    // the kit's configuration files at build time (cardos/config/signing-key.txt).
    static const ConfigurationKeyMaterial keys = [] {
        // Does no checking: the literals must use lowercase digits and hold at least two
        // characters for each byte of `size`.
        auto bytes = [](const char* hex, uint8_t* out, size_t size) {
            for (size_t i = 0; i < size; ++i) {
                auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
                out[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
            }
        };
        ConfigurationKeyMaterial k{};
        bytes("4459d0e3f8163d8fa81f3921ad367262", k.description.data(), 16);
        bytes("9eaeeea865006e19eae3b2ab9c89cea6", k.code.data(), 16);
        bytes("bc590a1c6632841c728e0088a9ca163d", k.eepromData.data(), 16);
        bytes("5ddef750956dd0a2558461d782a1bbda645563ce23f701948b0fcd6e9e06522c3f500972adace9f61e3209a2e8ca"
              "498e5a42fcc39e6c8c8db0fb5f98d6fbf3c43901",
              k.curve.data(), k.curve.size());
        bytes("213bd817210dc10ce2b8b7e6ad5aaa85f6b1d186cf00", k.publicKey.data(), k.publicKey.size());
        return k;
    }();
    return keys;
}

// The EepromData case leaves the switch for the last return, so every path of the function ends in
// a lookup with its own value name and default.
bool RegistryConfigurationKeys::Key(ConfigurationSection section, SectionKey& key) const {
    const ConfigurationKeyMaterial& builtIn = BuiltInConfigurationKeys();
    switch (section) {
    case ConfigurationSection::Description: return SettingOrDefault("DescriptionKey", key, builtIn.description);
    case ConfigurationSection::Code: return SettingOrDefault("CodeKey", key, builtIn.code);
    case ConfigurationSection::EepromData: break;
    }
    return SettingOrDefault("EepromDataKey", key, builtIn.eepromData);
}

// The two values are looked up separately, so setting just one combines it with the built-in
// other. A configured public key must therefore belong to whichever curve is in effect.
bool RegistryConfigurationKeys::SignatureKey(std::array<uint8_t, EC161Curve::RecordSize>& curve,
                                             std::array<uint8_t, EC161Curve::PointSize>& publicKey) const {
    const ConfigurationKeyMaterial& builtIn = BuiltInConfigurationKeys();
    return SettingOrDefault("CurveParameters", curve, builtIn.curve) &&
           SettingOrDefault("PublicKey", publicKey, builtIn.publicKey);
}
// The object lives until the program ends, which matters because SignedSectionReader keeps a
// reference to its provider and not a copy.
const ConfigurationKeyProvider& DefaultConfigurationKeys() {
    static const RegistryConfigurationKeys keys;
    return keys;
}

// ---- Header ------------------------------------------------------------------------------------

ConfigurationHeader ReadConfigurationHeader(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) Fail(cardcomm::feReadError);
    const uint64_t size = FileSize(file);
    uint8_t tag[4], length[4];
    // The stored length counts everything after the first 8 bytes: a 1000-byte file must say 992.
    // A file cut short or with bytes appended therefore fails here.
    if (!ReadExactly(file, tag, 4) || std::memcmp(tag, "VQCF", 4) != 0 || !ReadExactly(file, length, 4) ||
        uint64_t(Little32(length)) + 8 != size)
        Fail(cardcomm::feNotVQFile);
    ConfigurationHeader header;
    if (!ReadExactly(file, tag, 4) || std::memcmp(tag, "VERS", 4) != 0 || !ReadExactly(file, length, 4) ||
        Little32(length) != 4 || !ReadExactly(file, header.version, 4))
        Fail(cardcomm::feBadVQFile);
    const uint8_t* v = header.version;
    // The first version pair must be at least 7.1 and the second at most 7.23. So 7.0 in the first
    // pair is obsolete, while 7.24 or 8.0 in the second is unknown.
    if (v[0] < 7 || (v[0] == 7 && v[1] == 0)) Fail(cardcomm::feObsoleteVersion);
    if (v[2] > 7 || (v[2] == 7 && v[3] > 23)) Fail(cardcomm::feUnknownVersion);
    if (!ReadExactly(file, tag, 4) || std::memcmp(tag, "VMTP", 4) != 0 || !ReadExactly(file, length, 4))
        Fail(cardcomm::feBadVQFile);
    const uint32_t textLength = Little32(length);
    // Compared with what the file still holds before the string is allocated, so a damaged length
    // cannot ask for gigabytes.
    if (textLength < 3 || textLength > size - uint64_t(std::ftell(file))) Fail(cardcomm::feBadVQFile);
    std::string text(textLength, '\0');
    if (!ReadExactly(file, text.data(), textLength)) Fail(cardcomm::feBadVQFile);
    header.typeText = UpToZero(text);
    return header;
}

// ---- Signed sections ---------------------------------------------------------------------------

SignedSectionReader::SignedSectionReader(std::FILE* file, const ConfigurationKeyProvider& keys)
    : file_(file), keys_(keys), fileSize_(FileSize(file)) {}

// Returns 0 when the position is unknown or past the end; the subtraction then cannot wrap to a
// huge number, and each length check against it fails.
uint64_t SignedSectionReader::Remaining() const {
    const long here = std::ftell(file_);
    return here < 0 || uint64_t(here) > fileSize_ ? 0 : fileSize_ - uint64_t(here);
}

// Must come before the other reads of a section. The 16 header bytes are stored in plain; they
// enter the digest and also serve as the initial value, so changing them upsets both.
void SignedSectionReader::StartSection(ConfigurationSection section) {
    SectionKey key;
    if (!keys_.Key(section, key)) Fail(cardcomm::feBadVQFile);
    uint8_t header[16];
    if (!ReadExactly(file_, header, sizeof header)) Fail(cardcomm::feReadError);
    digest_.Init();
    digest_.Update(header);
    cipher_.SetKey(key.data(), 4);
    cipher_.SetIV(header);
}

// Deciphers first and then hashes, because the signature covers the plain bytes. Cipher and digest
// both carry their state from call to call, so the body must be read completely and in file order,
// with nothing skipped.
void SignedSectionReader::ReadBytes(uint8_t* buffer, uint64_t length) {
    if (length == 0) return;
    if (length > Remaining() || !ReadExactly(file_, buffer, size_t(length))) Fail(cardcomm::feReadError);
    cipher_.CfbDecrypt(buffer, size_t(length));
    digest_.Update({buffer, size_t(length)});
}

uint32_t SignedSectionReader::ReadLong() {
    uint8_t bytes[4];
    ReadBytes(bytes, 4);
    return Little32(bytes);
}

std::string SignedSectionReader::ReadString() {
    const uint32_t length = ReadLong();
    // Tested before the allocation: a wrong key usually yields a random length here, which should
    // end as a read error and not as a huge string.
    if (length > Remaining()) Fail(cardcomm::feReadError);
    std::string text(length, '\0');
    ReadBytes(reinterpret_cast<uint8_t*>(text.data()), length);
    return text;
}

// Call once, after the last body byte, since it finishes the digest. The signature is deciphered
// in the running stream but not hashed, as it signs only the header and body before it.
void SignedSectionReader::CheckSignature() {
    uint8_t signature[EC161Curve::SignatureSize];
    if (!ReadExactly(file_, signature, sizeof signature)) Fail(cardcomm::feReadError);
    cipher_.CfbDecrypt(signature, sizeof signature);
    std::array<uint8_t, EC161Curve::RecordSize> record;
    std::array<uint8_t, EC161Curve::PointSize> packed;
    if (!keys_.SignatureKey(record, packed)) Fail(cardcomm::feBadVQFile);
    EC161Curve curve;
    if (!curve.SetParameters(record.data(), true)) Fail(cardcomm::feBadVQFile);
    EC161Point publicKey(&curve);
    if (!publicKey.SetCompressed(packed.data())) Fail(cardcomm::feBadVQFile);
    const auto digest = digest_.Final();
    if (!curve.VerifyHash(publicKey, digest.data(), signature)) Fail(cardcomm::feBadVQFile);
}

// ---- Description -------------------------------------------------------------------------------

void ConfigurationDescription::Clear() { *this = ConfigurationDescription(); }

// The offset is not checked; the field's four bytes must lie inside the fixed part, so 180 is the
// highest usable offset.
uint32_t ConfigurationDescription::Field(size_t offset) const { return Little32(fixedPart.data() + offset); }

// Everything is collected in the local `d` and moved over after the signature check. As the object
// was cleared first, an exception at any step leaves it empty, never half filled.
void ConfigurationDescription::Read(std::FILE* file, const ConfigurationKeyProvider& keys) {
    Clear();
    const ConfigurationHeader header = ReadConfigurationHeader(file);
    ConfigurationDescription d;
    SignedSectionReader r(file, keys);
    r.StartSection(ConfigurationSection::Description);
    uint8_t check[4];
    r.ReadBytes(check, 4);
    // The signed section repeats the version of the plain header, so a mismatch shows up before
    // any deciphered length is used.
    if (std::memcmp(check, header.version, 4) != 0) Fail(cardcomm::feBadVQFile);  // also a wrong key

    const uint32_t fixedLength = r.ReadLong();
    // A shorter fixed part is accepted; the fields it lacks keep their preset values, which are
    // zero apart from those set just below.
    if (fixedLength > FixedPartSize) Fail(cardcomm::feBadVQFile);
    // Preset before the read, so that a fixed part too short to reach the counts of list D (0x80)
    // and list G (0xA4) leaves them at -1. Those lists are read only for a count above 0.
    std::memset(d.fixedPart.data() + 0x80, 0xFF, 4);
    std::memset(d.fixedPart.data() + 0xA4, 0xFF, 4);
    r.ReadBytes(d.fixedPart.data(), fixedLength);
    if (d.Field(0x70) != 0) Fail(cardcomm::feBadVQFile);
    // A zero field becomes 254. The digest was already updated with the bytes as read, so the
    // change does not disturb the signature check.
    if (d.Field(0x98) == 0) d.fixedPart[0x98] = 254;

    // The plain header's type text is outside the digest; comparing it with the signed copy binds
    // it to this section.
    if (UpToZero(r.ReadString()) != header.typeText) Fail(cardcomm::feBadVQFile);
    d.text2 = r.ReadString();
    d.text3 = r.ReadString();

    const uint32_t valueBytes = r.ReadLong();
    if (valueBytes > 2 * ValueCount) Fail(cardcomm::feBadVQFile);
    uint8_t raw[2 * ValueCount];
    // Values the table does not reach read as 0xFFFF, except value 18, which reads as 0. A table
    // of 36 bytes gives values 0 to 17, then 0, then 0xFFFF for 19 to 28.
    std::memset(raw, 0xFF, sizeof raw);
    raw[36] = raw[37] = 0;  // value 18
    r.ReadBytes(raw, valueBytes);
    for (size_t i = 0; i < ValueCount; ++i) {
        d.values[i] = Little16(raw + 2 * i);
        // An explicit 0 from value 19 on is treated like an absent value, so users test for 0xFFFF
        // alone.
        if (i >= 19 && d.values[i] == 0) d.values[i] = 0xFFFF;
    }

    const uint32_t recordCount = r.ReadLong();
    const uint32_t recordBytes = r.ReadLong();
    // The product is formed in 64 bits: a count of 0x10000001 would otherwise wrap to 16 bytes and
    // pass as a single record.
    if (uint64_t(recordBytes) != uint64_t(recordCount) * 16) Fail(cardcomm::feBadVQFile);
    if (recordBytes > r.Remaining()) Fail(cardcomm::feReadError);
    d.records.resize(recordCount);
    // The 16-byte parts of all the records come first and their texts follow in the same order, so
    // the two loops cannot be merged.
    for (Record& record : d.records) r.ReadBytes(record.bytes.data(), 16);
    for (Record& record : d.records) record.text = r.ReadString();

    r.ReadBytes(d.block.data(), BlockSize);

    // Each entry reads at least one byte, so a count beyond the file ends in a read error.
    uint8_t bytes[5];
    for (uint32_t i = 0, n = d.Field(0x6C); i < n; ++i) {
        r.ReadBytes(bytes, 2);
        d.listB.push_back({Little16(bytes), r.ReadString()});
    }
    for (uint32_t i = 0, n = d.Field(0x78); i < n; ++i) {
        const uint32_t value = r.ReadLong();
        d.listC.push_back({value, r.ReadString()});
    }
    // The count is taken as signed, so the preset 0xFFFFFFFF means no list rather than four
    // billion entries.
    if (const int32_t n = int32_t(d.Field(0x80)); n > 0) {
        if (2 * uint64_t(n) > r.Remaining()) Fail(cardcomm::feReadError);
        for (int32_t i = 0; i < n; ++i) {
            r.ReadBytes(bytes, 2);
            d.listD.push_back(Little16(bytes));
        }
    }
    for (uint32_t i = 0, n = d.Field(0x8C); i < n; ++i) {
        r.ReadBytes(bytes, 4);
        d.listE.push_back({Little16(bytes), Little16(bytes + 2), r.ReadString()});
    }
    for (uint32_t i = 0, n = d.Field(0x94); i < n; ++i) {
        // The item count stands before the entry's text and the items after it, hence the separate
        // read.
        const uint32_t items = r.ReadLong();
        ListF entry{r.ReadString(), {}};
        if (5 * uint64_t(items) > r.Remaining()) Fail(cardcomm::feReadError);
        entry.items.resize(items);
        for (auto& item : entry.items) r.ReadBytes(item.data(), 5);
        d.listF.push_back(std::move(entry));
    }
    if (const int32_t n = int32_t(d.Field(0xA4)); n > 0) {
        if (4 * uint64_t(n) > r.Remaining()) Fail(cardcomm::feReadError);
        for (int32_t i = 0; i < n; ++i) {
            r.ReadBytes(bytes, 4);
            d.listG.push_back({Little16(bytes), Little16(bytes + 2)});
        }
    }
    // Nothing may be read from the section after this. The file then stands at the start of the
    // code section, where ConfigurationCode::Read expects it.
    r.CheckSignature();

    std::memcpy(d.version.data(), header.version, 4);
    d.typeText = header.typeText;
    d.empty = false;
    *this = std::move(d);
}

// ---- Code --------------------------------------------------------------------------------------

void ConfigurationCode::ReadSection(std::FILE* file, const ConfigurationKeyProvider& keys, bool bounded,
                                    std::vector<uint32_t>& newWords, std::vector<Block>& blocks) {
    // Shared by Read and Verify. Results go only into the caller's vectors, so the code memory is
    // untouched if any check throws. With `bounded` false the capacity is ignored and block
    // lengths are limited by the file alone.
    SignedSectionReader r(file, keys);
    r.StartSection(ConfigurationSection::Code);
    const uint32_t count = r.ReadLong();
    if (4 * uint64_t(count) > r.Remaining()) Fail(cardcomm::feReadError);
    newWords.resize(count);
    for (uint32_t& word : newWords) word = r.ReadLong();
    for (;;) {
        const uint32_t offset = r.ReadLong();
        // The end mark must be tested first, because as a signed number it is negative too and
        // would be refused by the next check.
        if (offset == 0xFFFFFFFF) break;
        if (int32_t(offset) < 0) Fail(cardcomm::feBadVQFile);
        const uint32_t length = r.ReadLong();
        // Added in 64 bits so the sum cannot wrap. With a capacity of 0x10000, offset 0xFFF0 and
        // length 0x20 reach 0x10010 and are refused.
        if (bounded && uint64_t(offset) + length > capacity_) Fail(cardcomm::feBadVQFile);
        if (length > r.Remaining()) Fail(cardcomm::feReadError);
        Block block{offset, std::vector<uint8_t>(length)};
        r.ReadBytes(block.bytes.data(), length);
        blocks.push_back(std::move(block));
    }
    r.CheckSignature();
}

// Blocks are copied in file order, so where two overlap the later one wins. Empty ones are skipped
// because their data pointer may be null, which memcpy does not allow even for length 0.
void ConfigurationCode::Read(std::FILE* file, const ConfigurationKeyProvider& keys) {
    std::vector<uint32_t> newWords;
    std::vector<Block> blocks;
    ReadSection(file, keys, true, newWords, blocks);
    words = std::move(newWords);
    for (const Block& block : blocks)
        if (!block.bytes.empty()) std::memcpy(code_ + block.offset, block.bytes.data(), block.bytes.size());
}

// Although nothing is kept, the file position moves past the section, so the next section can be
// read directly afterwards.
void ConfigurationCode::Verify(std::FILE* file, const ConfigurationKeyProvider& keys) {
    std::vector<uint32_t> scratchWords;
    std::vector<Block> scratchBlocks;
    ReadSection(file, keys, false, scratchWords, scratchBlocks);
}

// ---- EEPROM data -------------------------------------------------------------------------------

bool ConfigurationEepromData::FirstBlock(std::FILE* file, uint32_t& address, uint32_t& length,
                                         const ConfigurationKeyProvider& keys) {
    // Dropping the old reader first means that after a false result for a missing section the
    // other block calls throw instead of continuing an earlier section. Read also relies on the
    // null reader.
    reader_.reset();
    if (AtEnd(file)) return false;
    reader_ = std::make_unique<SignedSectionReader>(file, keys);
    reader_->StartSection(ConfigurationSection::EepromData);
    return NextBlock(address, length);
}

// The whole of the previous block must have been read, since the next address follows its bytes in
// the stream. At the end mark `length` keeps its old value.
bool ConfigurationEepromData::NextBlock(uint32_t& address, uint32_t& length) {
    if (!reader_) Fail(cardcomm::feReadError);
    address = reader_->ReadLong();
    if (address == 0xFFFFFFFF) return false;
    if (int32_t(address) < 0) Fail(cardcomm::feBadVQFile);
    length = reader_->ReadLong();
    if (uint64_t(address) + length > capacity_) Fail(cardcomm::feBadVQFile);
    return true;
}

// A block may be fetched in several pieces, but they must add up to the length NextBlock gave;
// that length is not compared here.
void ConfigurationEepromData::ReadBlock(uint8_t* buffer, uint32_t length) {
    if (!reader_) Fail(cardcomm::feReadError);
    reader_->ReadBytes(buffer, length);
}

// Belongs after NextBlock has returned false, when the stream stands at the signature.
void ConfigurationEepromData::VerifySignature() {
    if (!reader_) Fail(cardcomm::feReadError);
    reader_->CheckSignature();
}

void ConfigurationEepromData::Read(std::FILE* file, const ConfigurationKeyProvider& keys) {
    struct Block {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;
    uint32_t address = 0, length = 0;
    for (bool more = FirstBlock(file, address, length, keys); more; more = NextBlock(address, length)) {
        if (length > reader_->Remaining()) Fail(cardcomm::feReadError);
        Block block{address, std::vector<uint8_t>(length)};
        ReadBlock(block.bytes.data(), length);
        blocks.push_back(std::move(block));
    }
    // A null reader means the section is absent. A section that holds only the end mark has a
    // reader, and its signature is still checked.
    if (!reader_) return;  // no EEPROM section
    VerifySignature();
    reader_.reset();
    for (const Block& block : blocks)
        if (!block.bytes.empty()) std::memcpy(buffer_ + block.address, block.bytes.data(), block.bytes.size());
}

}  // namespace crypto
