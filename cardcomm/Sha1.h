// SHA-1 and HMAC-SHA-1 on caller-owned contexts.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
    uint32_t count;       // bytes hashed so far (messages below 2^29 bytes)
    uint8_t buffer[64];   // the open block
    uint32_t h[5];        // chaining value; after Sha1Final the digest as 20 big-endian bytes
    uint32_t w[16];       // message schedule
    // HMAC only: the key, which must stay valid until HmacSha1Final. A key longer than one
    // block is replaced by its digest, kept in keyDigest.
    const uint8_t* key;
    uint32_t keyLength;
    uint8_t keyDigest[20];
};

void Sha1Init(Sha1Context* ctx);
// Null data hashes `length` zero bytes.
void Sha1Update(Sha1Context* ctx, const void* data, size_t length);
void Sha1Final(Sha1Context* ctx);
void Sha1Copy(Sha1Context* dst, const Sha1Context* src);
// The 20-byte digest left by Sha1Final or HmacSha1Final.
inline const uint8_t* Sha1Digest(const Sha1Context* ctx) {
    return reinterpret_cast<const uint8_t*>(ctx->h);
}

// Starts the inner hash; the message follows through Sha1Update.
void HmacSha1Init(Sha1Context* ctx, const uint8_t* key, size_t keyLength);
void HmacSha1Final(Sha1Context* ctx);
