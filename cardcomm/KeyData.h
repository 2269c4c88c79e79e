// The terminal side's table of card keys (256 numbered keys and the two polynomials of the
// shrinking-generator scheme) and its key files: text in the language's own declaration
// syntax ("Declare Polynomials" and "Declare Key" statements).
#pragma once

#include "cardcomm/SecureWipe.h"

#include <cstdint>

namespace cardcomm {

class KeyData {
public:
    static constexpr uint32_t kNotLoaded = 0xFFFFFFFF;
    static constexpr uint16_t kMaxKeyBytes = 16383;
    static constexpr uint8_t kNoUsage = 0xFF;

    struct Key {
        uint16_t length = 0;        // 0 = no key
        uint8_t usage = kNoUsage;   // 0 to 15, or kNoUsage
        SecretBytes bytes;          // wiped when replaced or freed; empty when there is no key
    };

    uint32_t polynomialA = kNotLoaded;
    uint32_t polynomialB = kNotLoaded;
    Key keys[256];

    KeyData() = default;
    KeyData(const KeyData&) = delete;
    KeyData& operator=(const KeyData&) = delete;
    virtual ~KeyData() = default;

    // Replaces entry `number` with a copy of the bytes (length 0 removes the key).
    void SetKey(uint8_t number, const uint8_t* bytes, uint16_t length, uint8_t usage);
    // Polynomials not loaded, no keys.
    void Clear();

    // Reads a key file; with clearFirst the table is cleared first, otherwise the file's
    // declarations are merged in. Declarations read before an error stay in the table.
    // Throws FileException: feFileNotFound, feReadError, feBadKeyFile.
    void LoadKeyFile(const char* path, bool clearFirst);
    // Writes the table so that it reads back to the same table. The file is written with mode
    // 0600 under a temporary name in the same folder and renamed over the target.
    // Throws FileException: feOpenError, feWriteError.
    void SaveKeyFile(const char* path) const;
};

}  // namespace cardcomm
