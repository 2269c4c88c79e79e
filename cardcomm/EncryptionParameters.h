// The settings and keys that command encryption reads from the owner of a reader's commands.
#pragma once

#include "cardcomm/SecureWipe.h"

#include <cstdint>
#include <memory>

namespace cardcomm {

class EncryptionParameters {
public:
    // A key addressed by a 16-bit number (P1 * 256 + P2 of the start-encryption command).
    struct ExtraKey {
        uint16_t number = 0;
        const uint8_t* bytes = nullptr;  // null when length is 0
        uint16_t length = 0;
    };

    EncryptionParameters() = default;
    EncryptionParameters(const EncryptionParameters&) = delete;
    EncryptionParameters& operator=(const EncryptionParameters&) = delete;
    virtual ~EncryptionParameters();

    // The current algorithm id (0 = no channel).
    virtual uint8_t* AlgorithmByte() = 0;
    // The current key number, high byte first.
    virtual uint8_t* KeyNumberBytes() = 0;
    // The polynomials, most significant byte first; 0xFFFFFFFF means not loaded.
    virtual uint8_t* PolynomialABytes() = 0;
    virtual uint8_t* PolynomialBBytes() = 0;
    // The bytes of an 8-bit numbered key, or null with length 0 when it is not loaded.
    virtual const uint8_t* GetKey(uint8_t number, uint16_t& length) = 0;
    virtual uint16_t GetKeyLength(uint8_t number) = 0;

    // Replaces a key of the same number with a copy of this one (its bytes included) at the
    // head of the list. The copies are wiped when they are removed or the object goes.
    void AddExtraKey(const ExtraKey& key);
    // Removes the first key of that number (only the low 16 bits count), if any.
    void RemoveExtraKey(uint32_t number);
    const ExtraKey* FindExtraKey(uint32_t number) const;

    // True: start- and end-encryption commands are intercepted.
    bool autoEncryption = false;

private:
    // A list entry: the record's bytes point into `copy`.
    struct StoredKey {
        ExtraKey key;
        SecretBytes copy;
        std::unique_ptr<StoredKey> next;
    };
    std::unique_ptr<StoredKey> extraKeys;  // newest first
};

}  // namespace cardcomm
