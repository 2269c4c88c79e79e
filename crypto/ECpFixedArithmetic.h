// The point multiplications of a prime-field curve on fixed-size field elements (FixedField):
// Jacobian coordinates on the working curve, a width-w NAF for general points and the curve's
// comb table for G. Internal to the curve code.
//
// It gives the same points as the multiplications on BigNumber (ECpArithmetic): only the
// representation of the field differs. Its additions handle equal, opposite and infinite
// operands, so no scalar leads them astray. Built once when a curve is loaded and read-only
// afterwards; every temporary lives on the stack, so several threads may use one at a time.
#pragma once

#include <memory>

#include "crypto/ECpCurve.h"

namespace crypto {

class ECpFixedArithmetic {
public:
    virtual ~ECpFixedArithmetic() = default;

    // The fixed-size arithmetic for a loaded curve (its table included); null when p does not
    // suit it (even, or longer than the largest limb count it is built for).
    static std::unique_ptr<const ECpFixedArithmetic> For(const ECpCurve& curve);

    // out := k * point for k > 0 and a point that is not infinity; out's curve is not changed.
    virtual void Multiply(const ECpPoint& point, const BigNumber& k, ECpPoint& out) const = 0;
    // out := s * G with the comb table, s odd; out's curve is not changed.
    virtual void CombMultiply(const BigNumber& s, ECpPoint& out) const = 0;
    // out := s * G + k * point for s and k in 1 .. n - 1 and a point that is not infinity, on one
    // chain of doublings with a table of G's odd multiples; out's curve is not changed.
    virtual void TwinMultiply(const BigNumber& s, const ECpPoint& point, const BigNumber& k, ECpPoint& out) const = 0;
};

}  // namespace crypto
