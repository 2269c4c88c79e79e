#include "cardcomm/Sha1.h"

#include <cstring>

#include "cardcomm/ShaEngines.h"

namespace cardcomm {

namespace {

inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t kRoundConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// The round function of each group of twenty rounds (choose, parity, majority, parity), each in
// its form with the fewest operations.
template <int kGroup>
inline uint32_t RoundFunction(uint32_t b, uint32_t c, uint32_t d) {
    if constexpr (kGroup == 0) return d ^ (b & (c ^ d));
    else if constexpr (kGroup == 2) return (b & c) | (d & (b | c));
    else return b ^ c ^ d;
}

// Schedule word t, which rolls in 16 words.
inline uint32_t ScheduleWord(uint32_t* w, int t) {
    if (t < 16) return w[t];
    const int s = t & 15;
    w[s] = Rotl(w[(s + 13) & 15] ^ w[(s + 8) & 15] ^ w[(s + 2) & 15] ^ w[s], 1);
    return w[s];
}

// One round, with the variables renamed instead of moved: the new a lands in e and the new c in
// b, so the next round takes (e, a, b, c, d).
template <int kGroup>
inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w) {
    e += Rotl(a, 5) + RoundFunction<kGroup>(b, c, d) + kRoundConstants[kGroup] + w;
    b = Rotl(b, 30);
}

// Rounds 20 kGroup .. 20 kGroup + 19, five at a time so that the names come round again.
template <int kGroup>
inline void TwentyRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t* w) {
#pragma GCC unroll 4
    for (int t = 20 * kGroup; t < 20 * kGroup + 20; t += 5) {
        Round<kGroup>(a, b, c, d, e, ScheduleWord(w, t));
        Round<kGroup>(e, a, b, c, d, ScheduleWord(w, t + 1));
        Round<kGroup>(d, e, a, b, c, ScheduleWord(w, t + 2));
        Round<kGroup>(c, d, e, a, b, ScheduleWord(w, t + 3));
        Round<kGroup>(b, c, d, e, a, ScheduleWord(w, t + 4));
    }
}

void Compress(uint32_t* h, const uint8_t* block) {
    uint32_t w[16];
    std::memcpy(w, block, sizeof w);
    for (uint32_t& word : w) word = __builtin_bswap32(word);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    TwentyRounds<0>(a, b, c, d, e, w);
    TwentyRounds<1>(a, b, c, d, e, w);
    TwentyRounds<2>(a, b, c, d, e, w);
    TwentyRounds<3>(a, b, c, d, e, w);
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
