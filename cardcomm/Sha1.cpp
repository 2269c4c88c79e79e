#include "cardcomm/Sha1.h"

#include <cstring>

#include "cardcomm/ShaEngines.h"

namespace cardcomm {

namespace {

inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

void Compress(uint32_t* h, const uint8_t* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
               (uint32_t{block[4 * i + 2]} << 8) | block[4 * i + 3];
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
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
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

namespace sha {
void Sha1Portable(uint32_t* state, const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) Compress(state, data);
}
}  // namespace sha

void SHA1::Init() {
    count_ = 0;
    h_[0] = 0x67452301;
    h_[1] = 0xEFCDAB89;
    h_[2] = 0x98BADCFE;
    h_[3] = 0x10325476;
    h_[4] = 0xC3D2E1F0;
}

void SHA1::Update(std::span<const uint8_t> data) { Take(data.data(), data.size()); }

void SHA1::UpdateZeros(std::size_t count) { Take(nullptr, count); }

void SHA1::Take(const uint8_t* bytes, std::size_t length) {
    const sha::BlockFunction blocks = sha::Selected().sha1;
    FeedBlocks<BlockSize>(
        buffer_, count_ & 63, bytes, length, [&] { blocks(h_, buffer_, 1); },
        [&](const uint8_t* data, size_t count) { blocks(h_, data, count); });
    count_ += static_cast<uint32_t>(length);
}

SHA1::DigestValue SHA1::Final() {
    const uint32_t bits = count_ << 3;
    size_t used = count_ & 63;
    buffer_[used++] = 0x80;
    if (used > 56) {
        std::memset(buffer_ + used, 0, 64 - used);
        sha::Selected().sha1(h_, buffer_, 1);
        used = 0;
    }
    std::memset(buffer_ + used, 0, 60 - used);
    // The bit length's high word stays 0: the byte count is 32 bits wide.
    buffer_[60] = static_cast<uint8_t>(bits >> 24);
    buffer_[61] = static_cast<uint8_t>(bits >> 16);
    buffer_[62] = static_cast<uint8_t>(bits >> 8);
    buffer_[63] = static_cast<uint8_t>(bits);
    sha::Selected().sha1(h_, buffer_, 1);
    DigestValue digest;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    // The chaining value holds the digest bytes from now on: more data without Init hashes on
    // from them.
    std::memcpy(h_, digest.data(), digest.size());
    return digest;
}

}  // namespace cardcomm
