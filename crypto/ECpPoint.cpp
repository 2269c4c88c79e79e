/*
 * Does affine point arithmetic with one modular division per addition or doubling, multiplies
 * points by scalars, and converts them to and from bytes. Sums and doublings work out a slope and
 * share FinishAffine for the new coordinates. Multiplication runs on the curve's fixed-size
 * arithmetic when there is one, else on a Montgomery-form Jacobian loop. A point refers to its
 * curve for the modulus and coefficients, so the curve must outlive it.
 */
#include <cstring>

#include "crypto/ECpArithmetic.h"
#include "crypto/ECpCurve.h"
#include "crypto/ECpFixedArithmetic.h"

namespace crypto {

ECpPoint::ECpPoint(const ECpCurve* curve) : curve(curve), x(&curve->p), y(&curve->p) {}

ECpPoint::ECpPoint(const ECpCurve* curve, const BigNumber& x, const BigNumber& y)
    : curve(curve), x(x, &curve->p), y(y, &curve->p) {}

// Rebuilds both coordinates on the new curve's p, since the old ones may refer to another curve's
// modulus.
ECpPoint& ECpPoint::operator=(const ECpPoint& other) {
    curve = other.curve;
    x = GFpElement(other.x, &curve->p);
    y = GFpElement(other.y, &curve->p);
    return *this;
}

void ECpPoint::SetInfinity() {
    x.SetValue(0);
    y.SetValue(0);
}

// Infinity counts as not on the curve, and so do unreduced coordinates. The right side is built as
// (x^2 + a) x + b.
bool ECpPoint::IsOnCurve() const {
    const BigNumber& p = curve->p;
    if (IsInfinity() || !x.LessThan(p) || !y.LessThan(p)) return false;
    // y^2 = x^3 + a x + b
    GFpElement right(x, &p);
    right.MulMod(x);
    right.AddReduce(curve->a);
    right.MulMod(x);
    right.AddReduce(curve->b);
    GFpElement left(y, &p);
    left.MulMod(y);
    return left.Equals(right);
}

namespace {

// The sum from its slope: x3 = lambda^2 - x1 - x2, y3 = lambda (x1 - x3) - y1.
void FinishAffine(ECpPoint& point, const GFpElement& lambda, const BigNumber& otherX) {
    const BigNumber& p = point.curve->p;
    GFpElement x3(lambda, &p);
    x3.MulMod(lambda);
    x3.SubMod(point.x);
    x3.SubMod(otherX);
    GFpElement y3(point.x, &p);
    y3.SubMod(x3);
    y3.MulMod(lambda);
    y3.SubMod(point.y);
    // Written last: y3 needs the old x and y, and in a doubling otherX is point.x itself.
    point.x.Assign(x3);
    point.y.Assign(y3);
}

}  // namespace

void AffineDouble(ECpPoint& point, const BigNumber& a) {
    if (point.IsInfinity()) return;
    // With y = 0 the tangent is vertical and 2y has no inverse; the point has order 2.
    if (point.y.IsZero()) {
        point.SetInfinity();
        return;
    }
    const BigNumber& p = point.curve->p;
    // lambda = (3x^2 + a) / 2y
    GFpElement lambda(point.x, &p);
    lambda.MulMod(point.x);
    lambda.MultiplyValue(3);
    lambda.AddReduce(a);
    BigNumber twoY(point.y);
    twoY.ShiftLeft(1);
    lambda.DivMod(twoY);
    FinishAffine(point, lambda, point.x);
}

void AffineAdd(ECpPoint& point, const ECpPoint& q, const BigNumber& a) {
    if (q.IsInfinity()) return;
    if (point.IsInfinity()) {
        point.x.Assign(q.x);
        point.y.Assign(q.y);
        return;
    }
    // Equal x would make the divisor x2 - x1 zero. Such points are either the same, hence the
    // doubling, or opposite, with sum infinity.
    if (point.x.Equals(q.x)) {
        if (point.y.Equals(q.y))
            AffineDouble(point, a);
        else
            point.SetInfinity();
        return;
    }
    const BigNumber& p = point.curve->p;
    // lambda = (y2 - y1) / (x2 - x1)
    GFpElement lambda(q.y, &p);
    lambda.SubMod(point.y);
    GFpElement dx(q.x, &p);
    dx.SubMod(point.x);
    lambda.DivMod(dx);
    FinishAffine(point, lambda, q.x);
}

void ECpPoint::Add(const ECpPoint& q) { AffineAdd(*this, q, curve->a); }

void ECpPoint::Subtract(const ECpPoint& q) {
    ECpPoint negated(q);
    // y = 0 is its own negative; p - 0 would give p, which is not reduced.
    if (!negated.y.IsZero()) {
        negated.y.Assign(curve->p);
        negated.y.Subtract(q.y);
    }
    AffineAdd(*this, negated, curve->a);
}

void ECpPoint::Double() { AffineDouble(*this, curve->a); }

void ECpPoint::Multiply(const BigNumber& k) {
    // The fixed-size Multiply requires k > 0 and a finite point, so both cases end here.
    if (k.IsZero() || IsInfinity()) {
        SetInfinity();
        return;
    }
    if (const ECpFixedArithmetic* fixed = curve->Fixed()) {
        fixed->Multiply(*this, k, *this);
        return;
    }
    // Signed binary method: the bits of h = 3k against those of k say where to add or subtract.
    BigNumber h(k);
    h.MultiplyValue(3);
    ECpArithmetic arithmetic(*curve);
    MontgomeryPoint base;
    arithmetic.Enter(*this, base);
    MontgomeryJacobian q;
    arithmetic.FromAffine(q, base);
    // The top bit of h is covered by starting at the base, and bit 0 is skipped because 3k and k
    // agree there. The digits sum to (3k - k) / 2 = k. For k = 7, h = 21 (10101 against 00111): P
    // doubles to 2P, 4P, 8P, and the last step subtracts P.
    for (int i = h.BitLength() - 2; i >= 1; --i) {
        arithmetic.Double(q);
        const int hi = h.TestBit(i);
        const int ki = k.TestBit(i);
        if (hi && !ki)
            arithmetic.AddAffine(q, base, false);
        else if (!hi && ki)
            arithmetic.AddAffine(q, base, true);
    }
    arithmetic.ToAffine(q, *this);
}

// Reads L bytes of x, then a parity byte. On failure the point keeps its old value, as x and y are
// assigned only at the end.
bool ECpPoint::Decompress(const uint8_t* bytes) {
    const int L = curve->L;
    const uint8_t parity = bytes[L];
    if (parity > 1) return false;
    const BigNumber& p = curve->p;
    GFpElement px(&p);
    px.SetBytes(bytes, size_t(L));
    if (px.IsZero()) {
        if (parity != 0) return false;
        SetInfinity();
        return true;
    }
    if (!px.LessThan(p)) return false;
    // y = sqrt(x^3 + a x + b), the root whose lowest bit is the parity.
    GFpElement py(px, &p);
    py.MulMod(px);
    py.AddReduce(curve->a);
    py.MulMod(px);
    py.AddReduce(curve->b);
    if (!py.SquareRoot()) return false;
    // The roots y and p - y differ in parity because p is odd: with p = 23, y = 8 and parity 1,
    // the result is 15.
    if (!py.IsZero() && py.TestBit(0) != parity) {
        BigNumber other(p);
        other.Subtract(py);
        py.Assign(other);
    }
    x.Assign(px);
    y.Assign(py);
    return true;
}

// Writes L + 1 bytes, in the layout Decompress reads.
void ECpPoint::Compress(uint8_t* out) const {
    x.GetBytes(out, size_t(curve->L));
    out[curve->L] = uint8_t(y.TestBit(0));
}

// Needs room for 2L bytes: x, then y, each at the full width L.
void ECpPoint::GetBytes(uint8_t* out) const {
    x.GetBytes(out, size_t(curve->L));
    y.GetBytes(out + curve->L, size_t(curve->L));
}

}  // namespace crypto
