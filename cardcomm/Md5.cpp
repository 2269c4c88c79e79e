/*
 * Computes MD5 digests from data that arrives in pieces of any size. Init starts a digest; Update
 * and UpdateZeros both go through Take, which gathers bytes in buffer_ and has Transform mix each
 * full 64-byte block into state_. Final pads what is left, appends the length and returns the 16
 * bytes. count_ holds bytes until Final turns it into bits, so Init must come before the next
 * digest.
 */
#include "cardcomm/Md5.h"

#include <cstring>

namespace cardcomm {

namespace {

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts by round, repeating every four steps: step 17 is in round 1 at position 1 and
// rotates by 9.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, since 0 would shift right by the full 32 bits, which is undefined; the table
// stays within 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void MD5::Init() {
    count_[0] = count_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

void MD5::Transform(uint32_t st[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                k = i;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                // Each round visits all 16 words in its own order; step 17 reads word (5 * 17 + 1)
                // & 15 = 6.
                k = (5 * i + 1) & 15;
                break;
            case 2:
                f = b ^ c ^ d;
                k = (3 * i + 5) & 15;
                break;
            default:
                f = c ^ (b | ~d);
                k = (7 * i) & 15;
                break;
        }
        const uint32_t rotated = Rotl(a + f + x[k] + T[i], S[round][i & 3]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // Adding to the old state chains the blocks, so each result depends on all blocks before it.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

void MD5::Update(std::span<const uint8_t> data) { Take(data.data(), data.size()); }

void MD5::UpdateZeros(std::size_t count) { Take(nullptr, count); }

void MD5::Take(const uint8_t* in, std::size_t length) {
    // The fill level comes from the count before this data, hence the count is raised only
    // afterwards. The low word is enough because 64 divides 2^32.
    FeedBlocks<BlockSize>(buffer_, count_[0] % 64, in, length,
                          [this] { Transform(state_, buffer_); });
    // Adding in 64 bits carries into the high word: a low word of 0xFFFFFFF0 plus 32 becomes 0x10
    // with a carry of 1.
    const uint64_t count = (uint64_t(count_[1]) << 32 | count_[0]) + length;
    count_[0] = uint32_t(count);
    count_[1] = uint32_t(count >> 32);
}

MD5::DigestValue MD5::Final() {
    const uint32_t p = count_[0] % 64;
    // The high word goes first, as it needs the top three bits of the low word before they are
    // shifted out: 0x20000000 bytes become high 1, low 0.
    count_[1] = (count_[1] << 3) | (count_[0] >> 29);
    count_[0] <<= 3;
    buffer_[p] = 0x80;
    // The length needs bytes 56 to 63. With p = 60 the marker leaves no room, so 61 to 63 are
    // zeroed and a second block is started; with p = 3, bytes 4 to 55 are zeroed and one block is
    // enough.
    if (p > 55) {
        std::memset(buffer_ + p + 1, 0, 63 - p);
        Transform(state_, buffer_);
        std::memset(buffer_, 0, 56);
    } else {
        std::memset(buffer_ + p + 1, 0, 55 - p);
    }
    for (int i = 0; i < 4; ++i) {
        buffer_[56 + i] = uint8_t(count_[0] >> (8 * i));
        buffer_[60 + i] = uint8_t(count_[1] >> (8 * i));
    }
    Transform(state_, buffer_);
    // The digest: each state word little-endian.
    DigestValue digest;
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = state_[i];
        digest[4 * i] = uint8_t(v);
        digest[4 * i + 1] = uint8_t(v >> 8);
        digest[4 * i + 2] = uint8_t(v >> 16);
        digest[4 * i + 3] = uint8_t(v >> 24);
    }
    // The state holds the digest bytes from now on (the count is a bit count): more data without
    // Init hashes on from them.
    std::memcpy(state_, digest.data(), digest.size());
    return digest;
}

}  // namespace cardcomm
