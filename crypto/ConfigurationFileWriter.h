// Writer of card configuration files: the plain header (VERS, VMTP) and the three signed
// sections (description, code, optional EEPROM data) laid out exactly as ConfigurationFile.h
// reads them, enciphered with the section keys and signed with an EC-161 private key.
//
// The output is a function of its input: each section's 16-byte header is the start of the
// SHA-1 of its kind and plaintext, and the signature nonce is derived from the private key and
// the digest, so the same recipe always gives the same file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/ConfigurationFile.h"

namespace crypto {

// The signer's keys: the section keys and the curve of the readers' ConfigurationKeyProvider,
// and the private key whose public point the readers hold.
struct ConfigurationSigningKeys {
    SectionKey description{}, code{}, eepromData{};
    std::array<uint8_t, EC161Curve::RecordSize> curve{};
    std::array<uint8_t, EC161Curve::ScalarSize> privateKey{};

    // The packed public key of the private key; false when the curve or the key is not usable.
    bool PublicKey(std::array<uint8_t, EC161Curve::PointSize>& packed) const;
};

// A block of the code or EEPROM-data section: an offset (address) and its bytes.
struct ConfigurationBlock {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct ConfigurationContent {
    uint8_t version[4] = {7, 1, 7, 23};  // oldest reader version, newest reader version
    // The description: its type text becomes the "VMTP" text as well. The count fields of the
    // fixed part are set from the lists; the rest of the fixed part is written as it is.
    ConfigurationDescription description;
    std::vector<uint32_t> codeWords;
    std::vector<ConfigurationBlock> codeBlocks;
    bool hasEepromData = false;
    std::vector<ConfigurationBlock> eepromBlocks;
};

// The whole file. Throws std::invalid_argument when the content cannot be written (a text or
// list beyond what a 32-bit length holds, a type text shorter than 3 bytes, a key that cannot
// sign).
std::vector<uint8_t> WriteConfigurationFile(const ConfigurationContent& content,
                                            const ConfigurationSigningKeys& keys);

}  // namespace crypto
