#include "oldrunner/Idea.h"

#include <array>
#include <cstddef>

namespace oldrunner {

namespace {

using Subkeys = std::array<uint16_t, 52>;

// a * b modulo 65537, the word 0 standing for 65536.
uint16_t Mul(uint16_t a, uint16_t b) {
    const uint64_t x = a ? a : 65536u, y = b ? b : 65536u;
    return uint16_t((x * y) % 65537u);  // 65536 comes back as 0
}

uint16_t MulInverse(uint16_t a) {
    // a^(65537 - 2) modulo 65537 (0 and 1 are their own inverses).
    uint64_t base = a ? a : 65536u, result = 1;
    for (uint32_t e = 65535; e; e >>= 1) {
        if (e & 1) result = result * base % 65537u;
        base = base * base % 65537u;
    }
    return uint16_t(result);
}

// The 52 encryption subkeys: the key's eight words, then the 128-bit key rotated left by 25
// bits for each next eight.
Subkeys EncryptionKeys(const uint8_t key[16]) {
    Subkeys k{};
    std::array<uint8_t, 16> bytes{};
    for (int i = 0; i < 16; ++i) bytes[std::size_t(i)] = key[i];
    for (int n = 0; n < 52;) {
        for (int i = 0; i < 8 && n < 52; ++i) k[std::size_t(n++)] = uint16_t(bytes[std::size_t(2 * i)] << 8 | bytes[std::size_t(2 * i + 1)]);
        std::array<uint8_t, 16> rotated{};
        // Left by 25 bits: 3 bytes and 1 bit.
        for (int i = 0; i < 16; ++i) {
            const uint8_t hi = bytes[std::size_t((i + 3) % 16)], lo = bytes[std::size_t((i + 4) % 16)];
            rotated[std::size_t(i)] = uint8_t(hi << 1 | lo >> 7);
        }
        bytes = rotated;
    }
    return k;
}

Subkeys DecryptionKeys(const Subkeys& e) {
    Subkeys d{};
    for (int r = 0; r <= 8; ++r) {
        // Round r of decryption undoes round 8 - r of encryption.
        const int from = 6 * (8 - r);
        d[std::size_t(6 * r)] = MulInverse(e[std::size_t(from)]);
        const bool outer = r == 0 || r == 8;
        d[std::size_t(6 * r + 1)] = uint16_t(-e[std::size_t(from + (outer ? 1 : 2))]);
        d[std::size_t(6 * r + 2)] = uint16_t(-e[std::size_t(from + (outer ? 2 : 1))]);
        d[std::size_t(6 * r + 3)] = MulInverse(e[std::size_t(from + 3)]);
        if (r < 8) {
            d[std::size_t(6 * r + 4)] = e[std::size_t(from - 2)];
            d[std::size_t(6 * r + 5)] = e[std::size_t(from - 1)];
        }
    }
    return d;
}

void Crypt(const Subkeys& k, uint8_t block[8]) {
    uint16_t x1 = uint16_t(block[0] << 8 | block[1]), x2 = uint16_t(block[2] << 8 | block[3]);
    uint16_t x3 = uint16_t(block[4] << 8 | block[5]), x4 = uint16_t(block[6] << 8 | block[7]);
    for (int r = 0; r < 8; ++r) {
        const uint16_t* z = &k[std::size_t(6 * r)];
        x1 = Mul(x1, z[0]);
        x2 = uint16_t(x2 + z[1]);
        x3 = uint16_t(x3 + z[2]);
        x4 = Mul(x4, z[3]);
        const uint16_t t0 = Mul(uint16_t(x1 ^ x3), z[4]);
        const uint16_t t1 = Mul(uint16_t(t0 + (x2 ^ x4)), z[5]);
        const uint16_t t2 = uint16_t(t0 + t1);
        x1 ^= t1;
        x4 ^= t2;
        const uint16_t a = uint16_t(x2 ^ t2);
        x2 = uint16_t(x3 ^ t1);
        x3 = a;
    }
    // The output transformation undoes the last swap of the middle words.
    const uint16_t* z = &k[48];
    const uint16_t y1 = Mul(x1, z[0]), y2 = uint16_t(x3 + z[1]), y3 = uint16_t(x2 + z[2]), y4 = Mul(x4, z[3]);
    const uint16_t out[4] = {y1, y2, y3, y4};
    for (int i = 0; i < 4; ++i) {
        block[2 * i] = uint8_t(out[i] >> 8);
        block[2 * i + 1] = uint8_t(out[i]);
    }
}

}  // namespace

void IdeaEncrypt(const uint8_t key[16], uint8_t block[8]) { Crypt(EncryptionKeys(key), block); }

void IdeaDecrypt(const uint8_t key[16], uint8_t block[8]) { Crypt(DecryptionKeys(EncryptionKeys(key)), block); }

}  // namespace oldrunner
