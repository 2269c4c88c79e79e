// The inner loops of the prime-field curves: Jacobian coordinates in Montgomery form on the
// working curve. Internal to the curve code.
#pragma once

#include "crypto/ECpCurve.h"

namespace crypto {

// X, Y, D standing for (X / D^2, Y / D^3); D = 0 is infinity.
struct MontgomeryJacobian {
    BigNumber X;
    BigNumber Y;
    BigNumber D;
};

// Every value handled here stays below 2p, so that each product of two is below p R and
// GFpMontgomery brings it back below 2p; a difference adds 2p before it subtracts. Holds its
// temporaries, so one object serves one computation at a time.
class ECpArithmetic {
public:
    explicit ECpArithmetic(const ECpCurve& curve);

    // Q := 2Q (IEEE 1363 doubling; a = -3 or the curve's Montgomery-form a).
    void Double(MontgomeryJacobian& q);
    // Q := Q + P, or Q - P when negate; P affine. No special cases: Q must not be +-P or
    // infinity.
    void AddAffine(MontgomeryJacobian& q, const MontgomeryPoint& p, bool negate);
    // Q := P with D = R mod p.
    void FromAffine(MontgomeryJacobian& q, const MontgomeryPoint& p) const;
    // Leaves Montgomery form and the working curve; affine result (infinity when D is 0).
    void ToAffine(const MontgomeryJacobian& q, ECpPoint& out) const;
    // An affine point of the curve onto the working curve, in Montgomery form.
    void Enter(const ECpPoint& point, MontgomeryPoint& out) const;

private:
    void Add(BigNumber& r, const BigNumber& b) const;  // r := r + b
    void Sub(BigNumber& r, const BigNumber& b) const;  // r := r - b
    void Twice(BigNumber& r) const;                   // r := 2r
    void Mul(BigNumber& r, const BigNumber& b) const { m_.Multiply(r, b); }
    void Sq(BigNumber& r) const { m_.Multiply(r, r); }

    const ECpCurve& curve_;
    const GFpMontgomery& m_;
    BigNumber twoP_;
    BigNumber t1_, t2_, t3_, t4_, t5_, t6_, t7_;
};

}  // namespace crypto

namespace crypto {

// The affine point of Jacobian coordinates X, Y, D given as ordinary numbers below p on the
// working curve: leaves the working curve (D u) and divides; infinity when D is 0.
void JacobianToAffine(const ECpCurve& curve, BigNumber X, BigNumber Y, BigNumber D, ECpPoint& out);

// The affine group law with an explicit a (the curve's own, or the working curve's -3).
void AffineDouble(ECpPoint& point, const BigNumber& a);
void AffineAdd(ECpPoint& point, const ECpPoint& q, const BigNumber& a);

}  // namespace crypto
