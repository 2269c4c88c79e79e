// Incremental SHA-224, SHA-256, SHA-384 and SHA-512 contexts: plain structures, copied by value,
// no allocation. SHA-224 is a SHA256 context started by SHA224::Init and SHA-384 a SHA512
// context started by SHA384::Init; their digests are the leading 28 and 48 bytes.
//
// After Final the digest bytes lie at the start of the context (Digest()); Final does not
// reinitialise, so the next message starts with Init.
#pragma once

#include <cstdint>

struct SHA256 {
    static constexpr int BlockSize = 64;
    static constexpr int DigestSize = 32;

    uint32_t h[8];         // chaining value; after Final the digest bytes in order
    uint32_t count[2];     // bytes hashed so far, low word first
    uint32_t block[16];    // the open block; inside Transform the ring of 16 schedule words
    uint32_t position;     // ring index 0-15, meaningful only inside Transform

    void Init();
    // Null data feeds `length` zero bytes.
    void Update(const void* data, uint32_t length);
    void Final();
    void Transform();
    const uint8_t* Digest() const { return reinterpret_cast<const uint8_t*>(h); }
};

struct SHA512 {
    static constexpr int BlockSize = 128;
    static constexpr int DigestSize = 64;

    uint64_t h[8];
    uint64_t count[2];     // bytes hashed so far (128 bits), low word first
    uint64_t block[16];
    uint32_t position;

    void Init();
    void Update(const void* data, uint32_t length);
    void Final();
    void Transform();
    const uint8_t* Digest() const { return reinterpret_cast<const uint8_t*>(h); }
};

namespace SHA224 {
constexpr int DigestSize = 28;
void Init(SHA256& context);
}  // namespace SHA224

namespace SHA384 {
constexpr int DigestSize = 48;
void Init(SHA512& context);
}  // namespace SHA384
