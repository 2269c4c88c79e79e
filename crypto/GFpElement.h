// A number together with the odd prime modulus it lives under. The modulus is borrowed and must
// outlive the element.
#pragma once

#include "crypto/BigNumber.h"

namespace crypto {

class GFpElement : public BigNumber {
public:
    explicit GFpElement(const BigNumber* modulus) : modulus(modulus) {}
    GFpElement(const BigNumber& value, const BigNumber* modulus) : BigNumber(value), modulus(modulus) {}

    // v := v + y, less p once when the sum reaches p (both below p).
    void AddMod(const BigNumber& y);
    // v := v - y, with p added first when v < y (both below p).
    void SubMod(const BigNumber& y);
    // v := (v + y) mod p for any y.
    void AddReduce(const BigNumber& y);
    // v := (v - (y mod p)) mod p for any y.
    void SubReduce(const BigNumber& y);
    // v := v * y mod p.
    void MulMod(const BigNumber& y);
    // v := v * y^-1 mod p. A y without an inverse gives a meaningless value.
    void DivMod(const BigNumber& y);
    using BigNumber::DivMod;
    // v := v * 2^-k mod p: k times, p added when v is odd, then halved.
    void Halve(int k);
    // Inverts the non-null elements of the array in place with a single modular inversion
    // (Montgomery's simultaneous inversion). All share one modulus.
    static void BatchInverse(GFpElement** elements, int count);
    // Replaces the value (below p) by a square root modulo p and returns true, or returns false
    // and leaves it. p = 3 mod 4 and p = 5 mod 8 take a closed form, p = 1 mod 8 Cipolla's method;
    // an even p has no root. A candidate counts only when its square gives the value back.
    bool SquareRoot();

    const BigNumber* modulus;
};

// Reverses n bytes in place (big-endian bytes to raw order and back).
void ReverseBytes(uint8_t* buffer, size_t n);

}  // namespace crypto
