// A number together with the odd prime modulus it lives under. The modulus is borrowed and must
// outlive the element.
#pragma once

#include "crypto/BigNumber.h"

namespace crypto {

class GFpElement : public BigNumber {
public:
    explicit GFpElement(const BigNumber* modulus) : modulus(modulus) {}
    GFpElement(const BigNumber& value, const BigNumber* modulus) : BigNumber(value), modulus(modulus) {}

    // v := v * y mod p.
    void MulMod(const BigNumber& y);
    // Replaces the value (below p) by a square root modulo p and returns true, or returns false
    // and leaves it. p = 3 mod 4 and p = 5 mod 8 take a closed form, p = 1 mod 8 Cipolla's method;
    // an even p has no root. A candidate counts only when its square gives the value back.
    bool SquareRoot();

    const BigNumber* modulus;
};

}  // namespace crypto
