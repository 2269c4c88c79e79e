// RSA key generation: prime sizes, the top bytes of the two primes from the prefix tables, the
// public exponent and the prime search.
#include <array>
#include <cstring>

#include "cardcomm/Random.h"
#include "crypto/Rsa.h"
#include "crypto/RsaPrimeTables.h"

namespace crypto {

namespace {

using cardcomm::SecretRandomGetBytes;

// The 16-bit prefix of a prime: its top byte and one random byte, shifted so that its highest
// bit becomes the prime's top bit.
uint32_t Prefix(uint8_t top, int bits) {
    uint8_t low = 0;
    SecretRandomGetBytes(&low, 1);
    const uint32_t prefix = uint32_t(top) << 8 | low;
    return prefix >> ((8 - bits % 8) % 8);
}

// A prime of `bits` bits whose two most significant bytes are the prefix, with gcd(e, p - 1) = 1.
BigNumber FindPrime(int bits, uint32_t prefix, const BigNumber& e) {
    const int bytes = (bits + 7) / 8;
    // The two top bytes span these bits (one byte only for a prime of 8 bits or fewer).
    const int low = bytes >= 2 ? 8 * (bytes - 2) : 0;
    const uint32_t placed = bytes >= 2 ? prefix : prefix >> 8;
    for (;;) {
        BigNumber candidate;
        candidate.SecretRandom(bits);
        for (int bit = low; bit < bits; ++bit) candidate.SetBit(bit, (placed >> (bit - low)) & 1);
        candidate.SetBit(0, false);
        // candidate is p - 1 here: e must be prime to it.
        BigNumber g(e);
        if (!candidate.IsZero()) g.Gcd(candidate);
        if (!g.Equals(1u)) continue;
        candidate.SetBit(0, true);
        if (candidate.IsProbablePrimeKey(0)) return candidate;
    }
}

}  // namespace

bool RsaPrivateKey::Generate(int bits, int pBits, int eBits, const BigNumber& publicExponent) {
    // Sizes and the table of top bytes that guarantees a product of exactly `bits` bits.
    int qBits, index;
    if (pBits == 0) {
        pBits = qBits = (bits + 1) / 2;
        index = bits % 2;
    } else {
        if (2 * pBits < bits) pBits = bits - pBits;
        qBits = bits - pBits;
        index = pBits == qBits ? 0 : pBits == qBits + 1 ? 2 : 3;
    }
    BigNumber exponent;
    if (!publicExponent.IsZero()) {
        exponent = publicExponent;
    } else if (eBits != 0) {
        exponent.SecretRandom(eBits);
        exponent.SetBit(0, true);
    } else {
        exponent.SetValue(65537);
    }
    // An even e shares the factor 2 with every p - 1: the search would never end.
    if (!exponent.TestBit(0)) return false;

    const PrimePrefixTable& table = kPrimePrefixTables[size_t(index)];
    uint8_t r4[4];
    SecretRandomGetBytes(r4, 4);
    uint32_t r = (uint32_t(r4[0]) | uint32_t(r4[1]) << 8 | uint32_t(r4[2]) << 16 | uint32_t(r4[3]) << 24) % table.total;
    size_t row = 0;
    while (r >= table.rows[row].qCount) r -= table.rows[row++].qCount;
    const uint8_t pTop = table.rows[row].pTop;
    const uint8_t qTop = uint8_t(table.rows[row].qFirst + r);
    const uint32_t pPrefix = Prefix(pTop, pBits), qPrefix = Prefix(qTop, qBits);

    p = FindPrime(pBits, pPrefix, exponent);
    q = FindPrime(qBits, qPrefix, exponent);
    e = exponent;
    SetSize();
    ComputeCrt();
    return true;
}

}  // namespace crypto
