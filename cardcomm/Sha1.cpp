#include "cardcomm/Sha1.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

void Compress(Sha1Context* ctx) {
    uint32_t* w = ctx->w;
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t{ctx->buffer[4 * i]} << 24) | (uint32_t{ctx->buffer[4 * i + 1]} << 16) |
               (uint32_t{ctx->buffer[4 * i + 2]} << 8) | ctx->buffer[4 * i + 3];
    uint32_t a = ctx->h[0], b = ctx->h[1], c = ctx->h[2], d = ctx->h[3], e = ctx->h[4];
    for (int t = 0; t < 80; ++t) {
        // The schedule rolls in 16 words.
        if (t >= 16) {
            const int s = t & 15;
            w[s] = Rotl(w[(s + 13) & 15] ^ w[(s + 8) & 15] ^ w[(s + 2) & 15] ^ w[s], 1);
        }
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->h[0] += a;
    ctx->h[1] += b;
    ctx->h[2] += c;
    ctx->h[3] += d;
    ctx->h[4] += e;
}

}  // namespace

void Sha1Init(Sha1Context* ctx) {
    ctx->count = 0;
    ctx->h[0] = 0x67452301;
    ctx->h[1] = 0xEFCDAB89;
    ctx->h[2] = 0x98BADCFE;
    ctx->h[3] = 0x10325476;
    ctx->h[4] = 0xC3D2E1F0;
}

void Sha1Update(Sha1Context* ctx, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length) {
        const size_t used = ctx->count & 63;
        size_t take = 64 - used;
        if (take > length) take = length;
        if (bytes) {
            std::memcpy(ctx->buffer + used, bytes, take);
            bytes += take;
        } else {
            std::memset(ctx->buffer + used, 0, take);
        }
        ctx->count += static_cast<uint32_t>(take);
        length -= take;
        if (((used + take) & 63) == 0) Compress(ctx);
    }
}

void Sha1Final(Sha1Context* ctx) {
    const uint32_t bits = ctx->count << 3;
    size_t used = ctx->count & 63;
    ctx->buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(ctx->buffer + used, 0, 64 - used);
        Compress(ctx);
        used = 0;
    }
    std::memset(ctx->buffer + used, 0, 60 - used);
    // The bit length's high word stays 0: the byte count is 32 bits wide.
    ctx->buffer[60] = static_cast<uint8_t>(bits >> 24);
    ctx->buffer[61] = static_cast<uint8_t>(bits >> 16);
    ctx->buffer[62] = static_cast<uint8_t>(bits >> 8);
    ctx->buffer[63] = static_cast<uint8_t>(bits);
    Compress(ctx);
    uint8_t digest[20];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(ctx->h[i] >> (24 - 8 * j));
    std::memcpy(ctx->h, digest, 20);
}

void Sha1Copy(Sha1Context* dst, const Sha1Context* src) {
    std::memcpy(dst, src, sizeof *dst);
    if (src->key == src->keyDigest) dst->key = dst->keyDigest;
}

namespace {

void HashPaddedKey(Sha1Context* ctx, uint8_t pad) {
    uint8_t block[64];
    std::memset(block, pad, 64);
    for (uint32_t i = 0; i < ctx->keyLength; ++i) block[i] ^= ctx->key[i];
    Sha1Update(ctx, block, 64);
}

}  // namespace

void HmacSha1Init(Sha1Context* ctx, const uint8_t* key, size_t keyLength) {
    if (keyLength > 64) {
        Sha1Init(ctx);
        Sha1Update(ctx, key, keyLength);
        Sha1Final(ctx);
        std::memcpy(ctx->keyDigest, Sha1Digest(ctx), 20);
        ctx->key = ctx->keyDigest;
        ctx->keyLength = 20;
    } else {
        ctx->key = key;
        ctx->keyLength = static_cast<uint32_t>(keyLength);
    }
    Sha1Init(ctx);
    HashPaddedKey(ctx, 0x36);
}

void HmacSha1Final(Sha1Context* ctx) {
    Sha1Final(ctx);
    uint8_t inner[20];
    std::memcpy(inner, Sha1Digest(ctx), 20);
    Sha1Init(ctx);
    HashPaddedKey(ctx, 0x5C);
    Sha1Update(ctx, inner, 20);
    Sha1Final(ctx);
}
