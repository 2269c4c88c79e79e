// OMAC1 (CMAC) and OMAC2 over AES, with a state record that a caller can keep outside the
// context.
#pragma once

#include "cardcomm/Rijndael.h"

#include <cstddef>
#include <cstdint>

namespace cardcomm {

class OMAC : public Rijndael {
public:
    static constexpr size_t kRecordSize = 34;

    OMAC() = default;
    OMAC(const OMAC&) = default;
    OMAC& operator=(const OMAC&) = default;
    // Wipes L and the running value (the cipher wipes its own key schedule).
    ~OMAC();

    uint8_t omacKeyWords = 0;  // 4, 6 or 8
    uint8_t L[16] = {};        // E(0^128)
    uint8_t running[16] = {};  // running CBC value
    uint8_t fill = 0;          // bytes used in running, 0 to 16

    // Keys the cipher with 4, 6 or 8 words, computes L and resets the MAC.
    void Init(const uint8_t* key, unsigned words);
    void Reset();
    // A complete block is enciphered only when more data follow, so the last block stays open.
    void Update(const uint8_t* data, size_t length);
    // OMAC1: the 16-byte tag of the data so far. The running state is left as it is.
    void Final(uint8_t* tag);
    void UpdateFinal(uint8_t* tag, const uint8_t* data, size_t length);
    void Compute(uint8_t* tag, const uint8_t* data, size_t length);
    void UpdateReset(const uint8_t* data, size_t length);
    // OMAC2: the same with L * u^-1 in place of 4 * L for an incomplete last block.
    void Final2(uint8_t* tag);
    void UpdateFinal2(uint8_t* tag, const uint8_t* data, size_t length);
    void Compute2(uint8_t* tag, const uint8_t* data, size_t length);
    // Closes the open block with the 0x80 padding byte, so that Final treats it as complete.
    void PadBlock();

    // Record: keyWords (1), L (16), running (16), fill (1). It holds no round keys: the
    // context must already be keyed with the same key when a record is restored.
    void SaveState(uint8_t* record) const;
    // False (and nothing changed) when the record is malformed.
    bool RestoreState(const uint8_t* record);

    // Doubling and halving in GF(2^128) with the byte 0 most significant.
    static void Double(const uint8_t* in, uint8_t* out);
    static void Halve(const uint8_t* in, uint8_t* out);

protected:
    // The OMAC steps on any running value, shared with EAX.
    void Absorb(uint8_t* value, uint8_t& used, const uint8_t* data, size_t length);
    void Finish(const uint8_t* value, uint8_t used, bool omac2, uint8_t* tag);
};

}  // namespace cardcomm
