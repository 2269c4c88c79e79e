#include "crypto/ECpFixedArithmetic.h"

#include <algorithm>
#include <vector>

#include "crypto/ECpArithmetic.h"
#include "crypto/FixedField.h"

namespace crypto {

namespace {

// Signed digits of k, least significant first: each non-zero digit odd and below 2^(w-1) in
// magnitude, at least w - 1 zeros after each (width-w NAF).
std::vector<int8_t> WidthNaf(const BigNumber& k, int w) {
    std::vector<Limb> v(size_t(k.length + 1) / 2 + 1);
    LimbsFromNumber(k, v.data(), v.size());
    std::vector<int8_t> digits;
    digits.reserve(64 * v.size() + 1);
    const int window = 1 << w;
    const auto isZero = [&v] {
        for (Limb limb : v)
            if (limb != 0) return false;
        return true;
    };
    while (!isZero()) {
        int digit = 0;
        if (v[0] & 1) {
            digit = int(v[0] & Limb(window - 1));
            if (digit >= window / 2) digit -= window;
            if (digit > 0) {
                v[0] -= Limb(digit);  // only clears low bits: no borrow
            } else {
                Limb carry = Limb(-digit);
                for (Limb& limb : v) {
                    limb += carry;
                    carry = limb < carry ? 1 : 0;
                    if (carry == 0) break;
                }
            }
        }
        digits.push_back(int8_t(digit));
        for (size_t j = 0; j + 1 < v.size(); ++j) v[j] = v[j] >> 1 | v[j + 1] << 63;
        v.back() >>= 1;
    }
    return digits;
}

template <size_t N>
class FixedCurve final : public ECpFixedArithmetic {
    using Element = typename FixedField<N>::Element;
    struct Affine {
        Element x, y;
    };
    // (X / Z^2, Y / Z^3); Z = 0 is infinity.
    struct Jacobian {
        Element X, Y, Z;
    };

public:
    explicit FixedCurve(const ECpCurve& curve) : curve_(curve) {}

    bool Setup() {
        const ECpCurve& c = curve_;
        if (!f_.Setup(c.p)) return false;
        // Values of the curve record in GFpMontgomery's form pass through ordinary numbers.
        const auto fromRecord = [&](const BigNumber& value) {
            BigNumber plain(value);
            c.montgomery.FromMontgomery(plain);
            return f_.ToMontgomery(plain);
        };
        if (!c.aIsMinus3) a_ = fromRecord(c.aMontgomery);
        if (c.isomorphic) {
            u_ = f_.ToMontgomery(c.u);
            f_.Square(u2_, u_);
            f_.Multiply(u3_, u2_, u_);
        }
        comb_.reserve(c.comb.points.size());
        for (const MontgomeryPoint& point : c.comb.points) comb_.push_back({fromRecord(point.x), fromRecord(point.y)});
        // The odd multiples of G in affine form; left empty when one has no inverse Z (a p that
        // is not prime, or G of a tiny order), and TwinMultiply then takes the comb.
        if (!c.G.IsInfinity()) {
            Jacobian multiples[kGEntries];
            OddMultiples(Enter(c.G), multiples, kGEntries);
            for (const Jacobian& m : multiples) {
                Element inverse, inverse2, x, y;
                if (!f_.Invert(inverse, m.Z)) {
                    gOdd_.clear();
                    break;
                }
                f_.Square(inverse2, inverse);
                f_.Multiply(x, m.X, inverse2);
                f_.Multiply(inverse2, inverse2, inverse);
                f_.Multiply(y, m.Y, inverse2);
                gOdd_.push_back({x, y});
            }
        }
        return true;
    }

    void Multiply(const ECpPoint& point, const BigNumber& k, ECpPoint& out) const override {
        ToAffine(MultiplyJacobian(point, k), out);
    }

    void CombMultiply(const BigNumber& s, ECpPoint& out) const override { ToAffine(CombJacobian(s), out); }

    void TwinMultiply(const BigNumber& s, const ECpPoint& point, const BigNumber& k, ECpPoint& out) const override {
        if (gOdd_.empty()) {
            // The comb wants an odd multiple; n is odd.
            BigNumber odd(s);
            if (!odd.TestBit(0)) odd.Add(curve_.n);
            Jacobian sum = CombJacobian(odd);
            Add(sum, MultiplyJacobian(point, k), false);
            ToAffine(sum, out);
            return;
        }
        // Both NAFs on one chain of doublings (Shamir's trick): G's digits from its table of
        // affine odd multiples, the point's from a table made here.
        Jacobian table[1 << (kWidth - 2)];
        OddMultiples(Enter(point), table, 1 << (kWidth - 2));
        const std::vector<int8_t> gDigits = WidthNaf(s, kGWidth);
        const std::vector<int8_t> digits = WidthNaf(k, kWidth);
        Jacobian q{};
        for (size_t i = std::max(gDigits.size(), digits.size()); i-- > 0;) {
            Double(q);
            const int gDigit = i < gDigits.size() ? gDigits[i] : 0;
            if (gDigit > 0)
                AddAffine(q, gOdd_[size_t(gDigit / 2)], false);
            else if (gDigit < 0)
                AddAffine(q, gOdd_[size_t(-gDigit / 2)], true);
            const int digit = i < digits.size() ? digits[i] : 0;
            if (digit > 0)
                Add(q, table[digit / 2], false);
            else if (digit < 0)
                Add(q, table[-digit / 2], true);
        }
        ToAffine(q, out);
    }

private:
    // The NAF widths: of general points (the table made per multiplication), and of G (kept).
    static constexpr int kWidth = N <= 3 ? 4 : 5;
    static constexpr int kGWidth = 7;
    static constexpr int kGEntries = 1 << (kGWidth - 2);

    // The odd multiples P, 3P, ..., (2 entries - 1) P of a point of the working curve.
    void OddMultiples(const Affine& base, Jacobian* table, int entries) const {
        table[0] = {base.x, base.y, f_.One()};
        Jacobian twice = table[0];
        Double(twice);
        for (int i = 1; i < entries; ++i) {
            table[i] = table[i - 1];
            Add(table[i], twice, false);
        }
    }

    // k * point by the width-w NAF, on the working curve.
    Jacobian MultiplyJacobian(const ECpPoint& point, const BigNumber& k) const {
        // Odd multiples P, 3P, ..., (2^(w-1) - 1) P.
        Jacobian table[1 << (kWidth - 2)];
        OddMultiples(Enter(point), table, 1 << (kWidth - 2));
        const std::vector<int8_t> digits = WidthNaf(k, kWidth);
        Jacobian q{};
        for (size_t i = digits.size(); i-- > 0;) {
            Double(q);
            const int digit = digits[i];
            if (digit > 0)
                Add(q, table[digit / 2], false);
            else if (digit < 0)
                Add(q, table[-digit / 2], true);
        }
        return q;
    }

    // s * G with the comb table, on the working curve.
    Jacobian CombJacobian(const BigNumber& s) const {
        const ECpPointTable& comb = curve_.comb;
        const int d = comb.spacing;
        Jacobian q{};
        for (int c = comb.top; c >= comb.bottom; --c) {
            unsigned index = 0;
            for (int position = c - d; position > 0; position -= d) index = index << 1 | unsigned(s.TestBit(position));
            if (c == comb.top) {
                q = {comb_[index].x, comb_[index].y, f_.One()};
                continue;
            }
            Double(q);
            if (s.TestBit(c))
                AddAffine(q, comb_[index], false);
            else
                AddAffine(q, comb_[size_t(comb.count) - 1 - index], true);
        }
        return q;
    }

    // Q := 2Q: delta = Z^2, gamma = Y^2, beta = X gamma, alpha = 3 X^2 + a delta^2 (with a = -3:
    // 3 (X - delta)(X + delta)); X' = alpha^2 - 8 beta, Z' = (Y + Z)^2 - gamma - delta,
    // Y' = alpha (4 beta - X') - 8 gamma^2. Infinity (Z = 0) stays infinity.
    void Double(Jacobian& q) const {
        Element delta, gamma, beta, alpha, t;
        f_.Square(delta, q.Z);
        f_.Square(gamma, q.Y);
        f_.Multiply(beta, q.X, gamma);
        if (curve_.aIsMinus3) {
            f_.Subtract(t, q.X, delta);
            f_.Add(alpha, q.X, delta);
            f_.Multiply(alpha, alpha, t);
        } else {
            f_.Square(alpha, q.X);
            f_.Square(t, delta);
            f_.Multiply(t, t, a_);
        }
        Element thrice;
        f_.Twice(thrice, alpha);
        f_.Add(alpha, thrice, alpha);
        if (!curve_.aIsMinus3) f_.Add(alpha, alpha, t);
        f_.Add(t, q.Y, q.Z);
        f_.Square(t, t);
        f_.Subtract(t, t, gamma);
        f_.Subtract(q.Z, t, delta);
        f_.Twice(beta, beta);
        f_.Twice(beta, beta);  // 4 beta
        f_.Square(q.X, alpha);
        f_.Subtract(q.X, q.X, beta);
        f_.Subtract(q.X, q.X, beta);
        f_.Subtract(t, beta, q.X);
        f_.Multiply(t, t, alpha);
        f_.Square(gamma, gamma);
        f_.Twice(gamma, gamma);
        f_.Twice(gamma, gamma);
        f_.Twice(gamma, gamma);  // 8 gamma^2
        f_.Subtract(q.Y, t, gamma);
    }

    // The sum of Q and a point (X2, Y2, Z2), given by U2 = X2 Z1^2 and S2 = Y2 Z1^3 and, when
    // Z2 is not 1, by U1 = X1 Z2^2, S1 = Y1 Z2^3 (already in q.X, q.Y) and z2 = Z2:
    // H = U2 - U1, r = S2 - S1; X' = r^2 - H^3 - 2 U1 H^2, Y' = r (U1 H^2 - X') - S1 H^3,
    // Z' = Z1 Z2 H. Equal points double; opposite points give infinity.
    void Finish(Jacobian& q, const Jacobian& original, const Element& u2, const Element& s2, const Element* z2) const {
        Element h, r;
        f_.Subtract(h, u2, q.X);
        f_.Subtract(r, s2, q.Y);
        if (FixedField<N>::IsZero(h)) {
            q = original;
            if (FixedField<N>::IsZero(r))
                Double(q);
            else
                q.Z = Element{};
            return;
        }
        Element hh, hhh, v;
        f_.Square(hh, h);
        f_.Multiply(hhh, hh, h);
        f_.Multiply(v, q.X, hh);
        f_.Multiply(q.Z, original.Z, h);
        if (z2) f_.Multiply(q.Z, q.Z, *z2);
        f_.Square(q.X, r);
        f_.Subtract(q.X, q.X, hhh);
        f_.Subtract(q.X, q.X, v);
        f_.Subtract(q.X, q.X, v);
        f_.Subtract(v, v, q.X);
        f_.Multiply(v, v, r);
        f_.Multiply(hhh, hhh, q.Y);
        f_.Subtract(q.Y, v, hhh);
    }

    // Q := Q + P, or Q - P when negate; P affine.
    void AddAffine(Jacobian& q, const Affine& p, bool negate) const {
        Element y = p.y;
        if (negate) f_.Negate(y, p.y);
        if (FixedField<N>::IsZero(q.Z)) {
            q = {p.x, y, f_.One()};
            return;
        }
        Element z1z1, u2, s2;
        f_.Square(z1z1, q.Z);
        f_.Multiply(u2, p.x, z1z1);
        f_.Multiply(s2, y, q.Z);
        f_.Multiply(s2, s2, z1z1);
        const Jacobian original = q;
        Finish(q, original, u2, s2, nullptr);
    }

    // Q := Q + P, or Q - P when negate; both Jacobian.
    void Add(Jacobian& q, const Jacobian& p, bool negate) const {
        if (FixedField<N>::IsZero(p.Z)) return;
        Element y = p.Y;
        if (negate) f_.Negate(y, p.Y);
        if (FixedField<N>::IsZero(q.Z)) {
            q = {p.X, y, p.Z};
            return;
        }
        const Jacobian original = q;
        Element z1z1, z2z2, u2, s2;
        f_.Square(z1z1, q.Z);
        f_.Square(z2z2, p.Z);
        f_.Multiply(u2, p.X, z1z1);
        f_.Multiply(s2, y, q.Z);
        f_.Multiply(s2, s2, z1z1);
        f_.Multiply(q.X, q.X, z2z2);  // U1
        f_.Multiply(q.Y, q.Y, p.Z);
        f_.Multiply(q.Y, q.Y, z2z2);  // S1
        Finish(q, original, u2, s2, &p.Z);
    }

    // A point of the curve on the working curve: (x u^2, y u^3) when it is isomorphic.
    Affine Enter(const ECpPoint& point) const {
        Affine a{f_.ToMontgomery(point.x), f_.ToMontgomery(point.y)};
        if (curve_.isomorphic) {
            f_.Multiply(a.x, a.x, u2_);
            f_.Multiply(a.y, a.y, u3_);
        }
        return a;
    }

    // Leaves the working curve (Z u) and Jacobian coordinates: x = X / Z^2, y = Y / Z^3.
    void ToAffine(const Jacobian& q, ECpPoint& out) const {
        if (FixedField<N>::IsZero(q.Z)) {
            out.SetInfinity();
            return;
        }
        Element z = q.Z, inverse;
        if (curve_.isomorphic) f_.Multiply(z, z, u_);
        if (!f_.Invert(inverse, z)) {
            // Only a p that is not prime gets here; the ordinary-number path decides.
            JacobianToAffine(curve_, f_.FromMontgomery(q.X), f_.FromMontgomery(q.Y), f_.FromMontgomery(q.Z), out);
            return;
        }
        Element inverse2, x, y;
        f_.Square(inverse2, inverse);
        f_.Multiply(x, q.X, inverse2);
        f_.Multiply(inverse2, inverse2, inverse);
        f_.Multiply(y, q.Y, inverse2);
        out.x.Assign(f_.FromMontgomery(x));
        out.y.Assign(f_.FromMontgomery(y));
    }

    const ECpCurve& curve_;
    FixedField<N> f_;
    Element a_{};  // the working curve's a, unless it is -3
    Element u_{}, u2_{}, u3_{};
    std::vector<Affine> comb_;
    std::vector<Affine> gOdd_;  // G, 3G, ..., (2 kGEntries - 1) G
};

template <size_t N>
std::unique_ptr<const ECpFixedArithmetic> Make(const ECpCurve& curve) {
    auto arithmetic = std::make_unique<FixedCurve<N>>(curve);
    if (!arithmetic->Setup()) return nullptr;
    return arithmetic;
}

}  // namespace

std::unique_ptr<const ECpFixedArithmetic> ECpFixedArithmetic::For(const ECpCurve& curve) {
    switch ((curve.p.BitLength() + 63) / 64) {
        case 1: return Make<1>(curve);
        case 2: return Make<2>(curve);
        case 3: return Make<3>(curve);
        case 4: return Make<4>(curve);
        case 5: return Make<5>(curve);
        case 6: return Make<6>(curve);
        case 7: return Make<7>(curve);
        case 8: return Make<8>(curve);
        case 9: return Make<9>(curve);
        default: return nullptr;
    }
}

}  // namespace crypto
