// Incremental MD5 context and HMAC-MD5 over the same context. Plain structure, copied by value,
// no allocation; the HMAC key is borrowed and must stay valid until HmacFinal.
#pragma once

#include <cstdint>

struct MD5 {
    static constexpr int BlockSize = 64;
    static constexpr int DigestSize = 16;

    uint32_t count[2];       // bytes hashed so far, low word first; Final turns it into bits
    uint32_t state[4];       // A, B, C, D; after Final the 16 digest bytes
    const uint8_t* hmacKey;  // borrowed
    int hmacKeyLength;
    uint8_t buffer[64];

    void Init();
    // Null data feeds `length` zero bytes.
    void Update(const void* data, uint32_t length);
    void Final();
    // One 64-byte block into the state.
    static void Transform(uint32_t state[4], const uint8_t block[64]);
    const uint8_t* Digest() const { return reinterpret_cast<const uint8_t*>(state); }

    // HMAC-MD5: HmacInit, Update with the message, HmacFinal; the value is Digest().
    void HmacInit(const uint8_t* key, int keyLength);
    void HmacFinal();

private:
    void StartKeyBlock(uint8_t pad);
};
