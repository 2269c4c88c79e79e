/*
 * Computes MD5 incrementally, and HMAC-MD5 on the same context. Update gathers input in a 64-byte
 * buffer and runs Transform whenever it fills; Final pads, appends the bit length and leaves the
 * digest bytes in the state words. The order is Init, Update, Final, and a finished context needs
 * Init or HmacInit before more input. HMAC runs this sequence twice, each pass preceded by a block
 * made from the key.
 */
#include "crypto/Md5.h"

#include <cstring>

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

constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must stay within 1 to 31, since a shift by 32 is undefined; the table above uses 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void MD5::Init() {
    count[0] = count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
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
                // Each round visits all 16 words once in its own order: i = 16, 17, 18 give k = 1,
                // 6, 11.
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
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

void MD5::Update(const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint32_t position = count[0] % 64;
        // With 60 bytes buffered and 10 to add, the first pass takes 4 and transforms, the second
        // buffers 6.
        const uint32_t take = length < 64 - position ? length : 64 - position;
        if (in) {
            std::memcpy(buffer + position, in, take);
            in += take;
        } else {
            std::memset(buffer + position, 0, take);
        }
        const uint32_t before = count[0];
        count[0] += take;
        // Unsigned wraparound of the low word shows as a smaller value and carries into the high
        // word.
        if (count[0] < before) ++count[1];
        length -= take;
        if (position + take == 64) Transform(state, buffer);
    }
}

void MD5::Final() {
    const uint32_t p = count[0] % 64;
    // Bytes become bits; the top three bits of the low word must be saved before the next line
    // shifts them out.
    count[1] = (count[1] << 3) | (count[0] >> 29);
    count[0] <<= 3;
    buffer[p] = 0x80;
    // The 0x80 byte and 8 length bytes fit only up to p = 55; from 56 on, the length goes into an
    // extra block.
    if (p > 55) {
        std::memset(buffer + p + 1, 0, 63 - p);
        Transform(state, buffer);
        std::memset(buffer, 0, 56);
    } else {
        std::memset(buffer + p + 1, 0, 55 - p);
    }
    for (int i = 0; i < 4; ++i) {
        buffer[56 + i] = uint8_t(count[0] >> (8 * i));
        buffer[60 + i] = uint8_t(count[1] >> (8 * i));
    }
    Transform(state, buffer);
    // The digest: each state word little-endian, in place.
    auto* out = reinterpret_cast<uint8_t*>(state);
    for (int i = 0; i < 4; ++i) {
        // Copied first because the byte writes overwrite this same word.
        const uint32_t v = state[i];
        out[4 * i] = uint8_t(v);
        out[4 * i + 1] = uint8_t(v >> 8);
        out[4 * i + 2] = uint8_t(v >> 16);
        out[4 * i + 3] = uint8_t(v >> 24);
    }
}

void MD5::StartKeyBlock(uint8_t pad) {
    const uint8_t* key = hmacKey;
    int keyLength = hmacKeyLength;
    uint8_t keyDigest[16];
    // A key of exactly 64 bytes is used as it is; a longer one is replaced by its 16-byte digest.
    if (keyLength > 64) {
        MD5 keyHash;
        keyHash.Init();
        keyHash.Update(key, uint32_t(keyLength));
        keyHash.Final();
        std::memcpy(keyDigest, keyHash.Digest(), 16);
        key = keyDigest;
        keyLength = 16;
    }
    Init();
    std::memset(buffer, pad, 64);
    // Bytes past the key keep the plain pad value, which equals padding the key with zeros.
    for (int i = 0; i < keyLength; ++i) buffer[i] ^= key[i];
    // The key block counts towards the length that Final appends, and leaves the buffer position
    // at 0.
    count[0] = 64;
    Transform(state, buffer);
}

void MD5::HmacInit(const uint8_t* key, int keyLength) {
    hmacKey = key;
    hmacKeyLength = keyLength < 0 ? 0 : keyLength;
    StartKeyBlock(0x36);
}

void MD5::HmacFinal() {
    Final();
    uint8_t inner[16];
    // Saved because StartKeyBlock resets the state holding the inner digest.
    std::memcpy(inner, Digest(), 16);
    StartKeyBlock(0x5c);
    Update(inner, 16);
    Final();
}
