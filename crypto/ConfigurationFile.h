// Card configuration files (tag "VQCF"): a plain header (VERS, VMTP), then signed sections whose
// bodies are enciphered with AES-128 in CFB-128 mode (the section's 16-byte plain header as the
// initial value), hashed with SHA-1 from that header on, and closed by an EC-161 signature over
// the digest, enciphered in the same stream. Three sections follow each other: the description
// of the configuration, the card operating system's code, and optionally initial EEPROM data.
//
// The section keys, the EC-161 curve and the public key that signs the files come from a
// ConfigurationKeyProvider, by default from the settings (RegistryConfigurationKeys), whose
// values default to the kit's own key material: the key pair with which the kit's own
// configuration files are signed (the private half is a build input of those files only).
//
// Every length and count in a file is checked against the bytes the file still holds before
// anything is allocated or read; nothing a section gave is handed out before its signature has
// been checked (the EEPROM block-by-block calls excepted, see ConfigurationEepromData). All
// failures are cardcomm::FileException: feNotVQFile (104) not a configuration file, feBadVQFile
// (105) damaged, wrong key or bad signature, feUnknownVersion (101) newer than this reader,
// feObsoleteVersion (102) too old, feReadError (8) the file ends early.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cardcomm/Rijndael.h"
#include "cardcomm/Sha1.h"
#include "crypto/EC161.h"

namespace crypto {

enum class ConfigurationSection { Description, Code, EepromData };

using SectionKey = std::array<uint8_t, 16>;

class ConfigurationKeyProvider {
public:
    virtual ~ConfigurationKeyProvider() = default;
    // The key of a section kind; false when none is known.
    virtual bool Key(ConfigurationSection section, SectionKey& key) const = 0;
    // The EC-161 parameter record (66 bytes) and the packed public key (22 bytes) that sign the
    // files; false when none is known.
    virtual bool SignatureKey(std::array<uint8_t, EC161Curve::RecordSize>& curve,
                              std::array<uint8_t, EC161Curve::PointSize>& publicKey) const = 0;
};

// The kit's own key material, the settings' defaults.
struct ConfigurationKeyMaterial {
    SectionKey description, code, eepromData;
    std::array<uint8_t, EC161Curve::RecordSize> curve;
    std::array<uint8_t, EC161Curve::PointSize> publicKey;
};
const ConfigurationKeyMaterial& BuiltInConfigurationKeys();

// The keys from the settings: hex texts under HKEY_CURRENT_USER
// "Software\Velmora\SelvandorV7\ConfigurationKeys", values "DescriptionKey", "CodeKey",
// "EepromDataKey" (16 bytes each), "CurveParameters" (66 bytes) and "PublicKey" (22 bytes).
// Read at every request; a value that is not set takes the built-in default, a value that is set
// but is not hex text of the right length counts as unknown.
class RegistryConfigurationKeys : public ConfigurationKeyProvider {
public:
    bool Key(ConfigurationSection section, SectionKey& key) const override;
    bool SignatureKey(std::array<uint8_t, EC161Curve::RecordSize>& curve,
                      std::array<uint8_t, EC161Curve::PointSize>& publicKey) const override;
};

const ConfigurationKeyProvider& DefaultConfigurationKeys();

// The header of a configuration file, up to and with the "VMTP" text.
struct ConfigurationHeader {
    uint8_t version[4] = {};  // oldest reader version (major, minor), newest (major, minor)
    std::string typeText;
};
// Checks the header from the start of the file and leaves the file after the "VMTP" text.
ConfigurationHeader ReadConfigurationHeader(std::FILE* file);

// The reader of one signed section: deciphers and hashes what it reads and checks the
// signature at the end. Each reader has its own cipher and digest.
class SignedSectionReader {
public:
    SignedSectionReader(std::FILE* file, const ConfigurationKeyProvider& keys);
    // Reads the 16-byte section header and starts the cipher stream and the digest.
    void StartSection(ConfigurationSection section);
    void ReadBytes(uint8_t* buffer, uint64_t length);
    uint32_t ReadLong();
    // A 4-byte length and that many bytes.
    std::string ReadString();
    // Reads and deciphers the signature; feBadVQFile unless it signs the section.
    void CheckSignature();
    // Bytes left in the file after the current position.
    uint64_t Remaining() const;

private:
    std::FILE* file_;
    const ConfigurationKeyProvider& keys_;
    cardcomm::Rijndael cipher_;
    cardcomm::SHA1 digest_;
    uint64_t fileSize_ = 0;
};

class ConfigurationDescription {
public:
    static constexpr size_t FixedPartSize = 184;
    static constexpr size_t ValueCount = 29;
    static constexpr size_t BlockSize = 271;

    struct Record {
        std::array<uint8_t, 16> bytes;
        std::string text;
    };
    struct ListB {
        uint16_t value;
        std::string text;
    };
    struct ListC {
        uint32_t value;
        std::string text;
    };
    struct ListE {
        uint16_t first, second;
        std::string text;
    };
    struct ListF {
        std::string text;
        std::vector<std::array<uint8_t, 5>> items;
    };
    struct ListG {
        uint16_t first, second;
    };

    ConfigurationDescription() = default;
    // Frees everything read and makes the description empty again.
    void Clear();
    // Reads the header and the description section; fills the description only when the
    // signature is good (empty after a failure).
    void Read(std::FILE* file, const ConfigurationKeyProvider& keys = DefaultConfigurationKeys());

    // The 32-bit little-endian field of the fixed part at this offset.
    uint32_t Field(size_t offset) const;

    bool empty = true;
    std::array<uint8_t, 4> version{};
    std::string typeText, text2, text3;
    std::array<uint8_t, FixedPartSize> fixedPart{};
    std::array<uint16_t, ValueCount> values{};
    std::vector<Record> records;
    std::array<uint8_t, BlockSize> block{};
    std::vector<ListB> listB;
    std::vector<ListC> listC;
    std::vector<uint16_t> listD;
    std::vector<ListE> listE;
    std::vector<ListF> listF;
    std::vector<ListG> listG;
};

// The code section: the word table and the blocks that go into the caller's code memory.
class ConfigurationCode {
public:
    ConfigurationCode(uint8_t* code, size_t capacity) : code_(code), capacity_(capacity) {}
    virtual ~ConfigurationCode() = default;
    // Reads the section that starts at the file position; the word table and the code memory
    // change only when the signature is good.
    void Read(std::FILE* file, const ConfigurationKeyProvider& keys = DefaultConfigurationKeys());
    // Reads the section and checks its signature; keeps nothing.
    void Verify(std::FILE* file, const ConfigurationKeyProvider& keys = DefaultConfigurationKeys());

    std::vector<uint32_t> words;

private:
    struct Block {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    void ReadSection(std::FILE* file, const ConfigurationKeyProvider& keys, bool bounded,
                     std::vector<uint32_t>& words, std::vector<Block>& blocks);

    uint8_t* code_;
    size_t capacity_;
};

// The optional EEPROM-data section: blocks of an address, a length and bytes, into the
// caller's EEPROM image.
class ConfigurationEepromData {
public:
    ConfigurationEepromData(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    virtual ~ConfigurationEepromData() = default;

    // Block by block: false when the file is at its end (no EEPROM section); otherwise starts
    // the section and returns NextBlock. The bytes of ReadBlock are not yet proven genuine:
    // callers use them only after VerifySignature has returned.
    bool FirstBlock(std::FILE* file, uint32_t& address, uint32_t& length,
                    const ConfigurationKeyProvider& keys = DefaultConfigurationKeys());
    // False at the end mark; a block beyond the buffer is feBadVQFile.
    bool NextBlock(uint32_t& address, uint32_t& length);
    void ReadBlock(uint8_t* buffer, uint32_t length);
    void VerifySignature();

    // The whole section into the buffer, which changes only when the signature is good. At the
    // end of the file nothing happens.
    void Read(std::FILE* file, const ConfigurationKeyProvider& keys = DefaultConfigurationKeys());

private:
    uint8_t* buffer_;
    size_t capacity_;
    std::unique_ptr<SignedSectionReader> reader_;
};

}  // namespace crypto
