#include "oldrunner/Sha1.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace oldrunner {

void Sha1Context::Init() {
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    state_[4] = 0xC3D2E1F0u;
    count_ = 0;
}

void Sha1Context::Compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block_[4 * i]) << 24 | uint32_t(block_[4 * i + 1]) << 16 | uint32_t(block_[4 * i + 2]) << 8 |
               block_[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
        else f = b ^ c ^ d, k = 0xCA62C1D6u;
        const uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1Context::Update(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const size_t at = count_ % 64;
        const size_t n = std::min(count, 64 - at);
        if (bytes) {
            std::memcpy(block_ + at, bytes, n);
            bytes += n;
        } else {
            std::memset(block_ + at, 0, n);
        }
        count_ += uint32_t(n);
        count -= n;
        if ((count_ % 64) == 0) Compress();
    }
}

Sha1Context::Digest Sha1Context::Final() {
    const uint32_t bits = count_ * 8u;
    const uint8_t one = 0x80;
    Update(&one, 1);
    const size_t at = count_ % 64;
    Update(nullptr, at <= 56 ? 56 - at : 120 - at);
    const uint8_t length[8] = {0, 0, 0, 0, uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
    Update(length, 8);
    Digest out{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = uint8_t(state_[i] >> (24 - 8 * j));
    return out;
}

Sha1Context::Digest Sha1Context::Of(const uint8_t* bytes, size_t count) {
    Sha1Context context;
    context.Update(bytes, count);
    return context.Final();
}

}  // namespace oldrunner
