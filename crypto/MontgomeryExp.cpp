// Modular exponentiation for odd moduli on the Montgomery limb kernels (MontgomeryLimbs.h).
#include <algorithm>
#include <vector>

#include "cardcomm/SecureWipe.h"
#include "crypto/MontgomeryIfma.h"
#include "crypto/MontgomeryLimbs.h"

namespace crypto {

namespace {

// x := x^e mod m for an odd m: Montgomery arithmetic on k limbs (R = 2^(64 k)) and a sliding
// window over the exponent with the odd powers x, x^3, ..., x^(2^w - 1) in a table.
template <class Count>
void ModExpOddLimbs(Count k, BigNumber& x, const BigNumber& exponent, const BigNumber& modulus) {
    const size_t n = size_t(k);
    const int bits = exponent.BitLength();
    const int w = bits > 256 ? 5 : bits > 32 ? 4 : 1;
    const size_t powers = size_t(1) << (w - 1);
    // One allocation for everything: modulus, scratch, result, square of x, the odd powers.
    std::vector<Limb> store((4 + powers) * n + 2, 0);
    Limb* m = store.data();
    Limb* t = m + n;  // n + 2 limbs
    Limb* result = t + n + 2;
    Limb* square = result + n;
    Limb* table = square + n;
    LimbsFromNumber(modulus, m, n);
    const Limb m0 = NegativeInverse64(m[0]);
    // Into Montgomery form: x R mod m, and R mod m for 1.
    BigNumber xr(x);
    xr.Mod(modulus);
    xr.ShiftLeft(int(64 * n));
    xr.Mod(modulus);
    LimbsFromNumber(xr, table, n);
    cardcomm::SecureWipe(xr.words, size_t(xr.capacity) * sizeof(uint32_t));
    BigNumber one(1u);
    one.ShiftLeft(int(64 * n));
    one.Mod(modulus);
    LimbsFromNumber(one, result, n);
    MontgomeryMultiply(k, square, table, table, m, m0, t);
    for (size_t i = 1; i < powers; ++i) MontgomeryMultiply(k, table + i * n, table + (i - 1) * n, square, m, m0, t);
    // Left to right: a window starts at a set bit and ends at the lowest set bit within w bits.
    for (int i = bits - 1; i >= 0;) {
        if (!exponent.TestBit(i)) {
            MontgomeryMultiply(k, result, result, result, m, m0, t);
            --i;
            continue;
        }
        int low = std::max(i - w + 1, 0);
        while (!exponent.TestBit(low)) ++low;
        size_t value = 0;
        for (int j = i; j >= low; --j) {
            value = value << 1 | size_t(exponent.TestBit(j));
            MontgomeryMultiply(k, result, result, result, m, m0, t);
        }
        MontgomeryMultiply(k, result, result, table + (value >> 1) * n, m, m0, t);
        i = low - 1;
    }
    // Out of Montgomery form: multiply by 1.
    std::fill(square, square + n, Limb(0));
    square[0] = 1;
    MontgomeryMultiply(k, result, result, square, m, m0, t);
    x = NumberFromLimbs(result, n);
    cardcomm::SecureWipe(store.data(), store.size() * sizeof(Limb));
}

}  // namespace

void MontgomeryModExp(BigNumber& x, const BigNumber& exponent, const BigNumber& modulus) {
    // The usual prime sizes (RSA-1024, -2048, -4096) get code for their limb count.
    const size_t k = (size_t(modulus.length) + 1) / 2;
    switch (k) {
        case 8: return ModExpOddLimbs(LimbCount<8>{}, x, exponent, modulus);
        case 16:
            if (useIfma) return ModExpIfma(x, exponent, modulus);
            return ModExpOddLimbs(LimbCount<16>{}, x, exponent, modulus);
        case 32: return ModExpOddLimbs(LimbCount<32>{}, x, exponent, modulus);
        default: return ModExpOddLimbs(k, x, exponent, modulus);
    }
}

void ModExpPair(BigNumber& x1, const BigNumber& exponent1, const BigNumber& modulus1, BigNumber& x2,
                const BigNumber& exponent2, const BigNumber& modulus2) {
    if (useIfma && IfmaModulus(modulus1) && IfmaModulus(modulus2)) {
        return ModExpIfmaPair(x1, exponent1, modulus1, x2, exponent2, modulus2);
    }
    x1.ModExp(exponent1, modulus1);
    x2.ModExp(exponent2, modulus2);
}

}  // namespace crypto
