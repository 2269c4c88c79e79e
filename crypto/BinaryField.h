// The machinery shared by the kit's curves over binary fields (EC-161, EC-167, EC-211): the
// GF(2)-linear maps of a field of characteristic 2 (square root, trace, the solver of
// z^2 + z = c), the group law of y^2 + xy = x^3 + ax^2 + b, point halving, the two scalar
// multiplications, and Nyberg-Rueppel and ECDSA signatures.
//
// A field F supplies:
//   static constexpr int Degree;                    m, the field is GF(2^m)
//   using Element = std::array<word, N>;             zero-initialised is 0
//   static bool Coordinate(const Element&, int i);   coordinate i (0 <= i < m) in a GF(2) basis
//   static void FlipCoordinate(Element&, int i);     whose element 0 is the unit 1
//   static void Multiply(Element& r, const Element& a, const Element& b);   r may be a or b
//   static void Invert(Element& r, const Element& a);   a != 0
//
// The linear maps are tables built once, on first use, from Multiply alone, so they hold for
// any basis. Nothing here keeps mutable state between calls: every temporary is a local, and a
// curve may serve several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardcomm/SecureWipe.h"
#include "cardcomm/Sha2.h"
#include "crypto/BigNumber.h"

namespace crypto {

template <typename Element>
inline void XorInto(Element& a, const Element& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
}

template <typename Element>
inline bool IsZeroElement(const Element& a) {
    for (auto w : a)
        if (w != 0) return false;
    return true;
}

// The linear maps of field F.
template <typename F>
class BinaryFieldMaps {
public:
    using Element = typename F::Element;

    static const BinaryFieldMaps& Get() {
        static const BinaryFieldMaps maps;
        return maps;
    }

    void Sqrt(Element& r, const Element& a) const {
        Element s{};
        for (int i = 0; i < F::Degree; ++i)
            if (F::Coordinate(a, i)) XorInto(s, sqrtOfBasis[size_t(i)]);
        r = s;
    }

    // The absolute trace, 0 or 1.
    int Trace(const Element& a) const {
        int t = 0;
        for (int i = 0; i < F::Degree; ++i) t ^= int(F::Coordinate(a, i) && F::Coordinate(traceMask, i));
        return t;
    }

    // z with z^2 + z = c and coordinate 0 of z clear; false when there is none (trace of c is 1).
    bool SolveQuadratic(Element& z, const Element& c) const {
        Element rest = c, root{};
        for (const Row& row : rows) {
            if (!F::Coordinate(rest, row.pivot)) continue;
            XorInto(rest, row.image);
            XorInto(root, row.preimage);
        }
        if (!IsZeroElement(rest)) return false;
        if (F::Coordinate(root, 0)) F::FlipCoordinate(root, 0);
        z = root;
        return true;
    }

private:
    struct Row {
        int pivot;
        Element image;     // z^2 + z for z = preimage; coordinate `pivot` is set in no other row
        Element preimage;
    };

    static Element Basis(int i) {
        Element e{};
        F::FlipCoordinate(e, i);
        return e;
    }

    BinaryFieldMaps() {
        // sqrt(a) = a^(2^(m-1)); Tr(a) = a + a^2 + ... + a^(2^(m-1)), which is 0 or 1.
        sqrtOfBasis.resize(size_t(F::Degree));
        for (int i = 0; i < F::Degree; ++i) {
            Element s = Basis(i), sum = Basis(i);
            for (int j = 1; j < F::Degree; ++j) {
                F::Multiply(s, s, s);
                XorInto(sum, s);
            }
            sqrtOfBasis[size_t(i)] = s;
            if (F::Coordinate(sum, 0)) F::FlipCoordinate(traceMask, i);
        }
        // Reduced echelon form of the images of z -> z^2 + z (its kernel is {0, 1}).
        for (int i = 1; i < F::Degree; ++i) {
            Row row{0, {}, Basis(i)};
            F::Multiply(row.image, row.preimage, row.preimage);
            XorInto(row.image, row.preimage);
            for (const Row& r : rows) {
                if (!F::Coordinate(row.image, r.pivot)) continue;
                XorInto(row.image, r.image);
                XorInto(row.preimage, r.preimage);
            }
            row.pivot = -1;
            for (int j = 0; j < F::Degree && row.pivot < 0; ++j)
                if (F::Coordinate(row.image, j)) row.pivot = j;
            if (row.pivot < 0) continue;
            for (Row& r : rows) {
                if (!F::Coordinate(r.image, row.pivot)) continue;
                XorInto(r.image, row.image);
                XorInto(r.preimage, row.preimage);
            }
            rows.push_back(row);
        }
    }

    std::vector<Element> sqrtOfBasis;
    Element traceMask{};
    std::vector<Row> rows;
};

// An affine point; x = y = 0 is the point at infinity.
template <typename F>
struct BinaryPoint {
    typename F::Element x{}, y{};
    bool IsInfinity() const { return IsZeroElement(x) && IsZeroElement(y); }
    bool operator==(const BinaryPoint&) const = default;
};

// Signed digits of k, least significant first: a single one bit stays +1; a run of two or more
// one bits from bit i to bit j becomes -1 at i and +1 at j + 1.
inline std::vector<int8_t> RunRecodedDigits(const BigNumber& k) {
    const int bits = k.BitLength();
    std::vector<int8_t> digits(size_t(bits) + 1, 0);
    int state = 0;  // 0 no run, 1 one bit seen, 2 run open
    for (int i = 0; i <= bits; ++i) {
        const bool bit = i < bits && k.TestBit(i);
        if (state == 0) {
            if (bit) state = 1;
        } else if (state == 1) {
            digits[size_t(i - 1)] = bit ? -1 : 1;
            state = bit ? 2 : 0;
        } else if (!bit) {
            digits[size_t(i)] = 1;
            state = 0;
        }
    }
    return digits;
}

// The signature schemes over the curve's points.
enum class SignatureScheme { ECDSA, ECNR };

// The curve y^2 + xy = x^3 + ax^2 + b over F with the base point G of odd prime order n, the
// group order being n times a cofactor that is twice an odd number (so that halving is exact
// in the subgroup of order n).
template <typename F>
class BinaryCurve {
public:
    using Element = typename F::Element;
    using Point = BinaryPoint<F>;

    Element a{}, b{};
    BigNumber n;
    Point g;

    static const BinaryFieldMaps<F>& Maps() { return BinaryFieldMaps<F>::Get(); }

    static Element Mul(const Element& x, const Element& y) {
        Element r;
        F::Multiply(r, x, y);
        return r;
    }
    static Element Add(Element x, const Element& y) {
        XorInto(x, y);
        return x;
    }
    static Element Divide(const Element& x, const Element& y) {
        Element r;
        F::Invert(r, y);
        return Mul(x, r);
    }

    bool IsOnCurve(const Point& p) const {
        if (p.IsInfinity()) return true;
        // y^2 + xy = x^3 + ax^2 + b  <=>  y(y + x) = x^2(x + a) + b
        return Mul(p.y, Add(p.y, p.x)) == Add(Mul(Mul(p.x, p.x), Add(p.x, a)), b);
    }

    Point Negate(const Point& p) const { return {p.x, Add(p.x, p.y)}; }

    Point Double(const Point& p) const {
        if (IsZeroElement(p.x)) return {};
        const Element lambda = Add(p.x, Divide(p.y, p.x));
        Point r;
        r.x = Add(Add(Mul(lambda, lambda), lambda), a);
        r.y = Add(Add(Mul(lambda, Add(p.x, r.x)), r.x), p.y);
        return r;
    }

    Point Sum(const Point& p, const Point& q) const {
        if (p.IsInfinity()) return q;
        if (q.IsInfinity()) return p;
        if (p.x == q.x) return p.y == q.y ? Double(p) : Point{};
        const Element dx = Add(p.x, q.x);
        const Element lambda = Divide(Add(p.y, q.y), dx);
        Point r;
        r.x = Add(Add(Add(Mul(lambda, lambda), lambda), dx), a);
        r.y = Add(Add(Mul(lambda, Add(p.x, r.x)), r.x), p.y);
        return r;
    }

    Point Difference(const Point& p, const Point& q) const { return Negate(Sum(Negate(p), q)); }

    // The half of q that lies in the subgroup of odd order; false when q has no half (then q is
    // not in the subgroup).
    bool Halve(const Point& q, Point& half) const {
        if (q.IsInfinity()) {
            half = q;
            return true;
        }
        Element lambda;
        if (!Maps().SolveQuadratic(lambda, Add(q.x, a))) return false;
        Element t = Add(q.y, Mul(q.x, lambda));
        if (Maps().Trace(t) == 1) {
            F::FlipCoordinate(lambda, 0);
        } else {
            XorInto(t, q.x);
        }
        Maps().Sqrt(half.x, t);
        half.y = Add(t, Mul(lambda, half.x));
        return true;
    }

    // Bit 0 of y/x, 0 for x = 0.
    static bool Selector(const Point& p) {
        if (IsZeroElement(p.x)) return false;
        return F::Coordinate(Divide(p.y, p.x), 0);
    }

    // The point with this x (not 0) whose y/x has coordinate 0 equal to the selector; false when
    // x is not the x of a curve point.
    bool PointFromX(const Element& x, bool selector, Point& p) const {
        Element x2 = Mul(x, x);
        const Element c = Add(Add(x, a), Divide(b, x2));
        Element z;
        if (!Maps().SolveQuadratic(z, c)) return false;
        if (selector) F::FlipCoordinate(z, 0);
        p.x = x;
        p.y = Mul(x, z);
        return true;
    }

    // (0, sqrt(b)), the point of order 2.
    Point PointOfOrderTwo() const {
        Point p;
        Maps().Sqrt(p.y, b);
        return p;
    }

    // k * p for any curve point: right-to-left double-and-add over the run-recoded digits.
    Point MultiplyPlain(const Point& p, const BigNumber& k) const {
        Point result, base = p;
        const std::vector<int8_t> digits = RunRecodedDigits(k);
        for (size_t i = 0; i < digits.size(); ++i) {
            if (digits[i] > 0) result = Sum(result, base);
            if (digits[i] < 0) result = Difference(result, base);
            if (i + 1 < digits.size()) base = Double(base);
        }
        return result;
    }

    // k * p for a point of the subgroup of order n, by halve-and-add: with L = bits(n) - 1 and
    // k' = k 2^L mod n, Horner's rule from the low end adds the digits of k' and halves, giving
    // k' 2^-L p = k p. False when a halving fails (p was not in the subgroup).
    bool MultiplyReduced(const Point& p, const BigNumber& k, Point& result) const {
        const int L = n.BitLength() - 1;
        if (L < 1) return false;
        BigNumber reduced(k);
        reduced.ShiftLeft(L);
        reduced.Mod(n);
        std::vector<int8_t> digits = RunRecodedDigits(reduced);
        digits.resize(size_t(L) + 2, 0);
        Point acc;
        for (int i = 0; i < L; ++i) {
            if (digits[size_t(i)] > 0) acc = Sum(acc, p);
            if (digits[size_t(i)] < 0) acc = Difference(acc, p);
            if (!Halve(acc, acc)) return false;
        }
        if (digits[size_t(L)] > 0) acc = Sum(acc, p);
        if (digits[size_t(L)] < 0) acc = Difference(acc, p);
        if (digits[size_t(L) + 1] > 0) acc = Sum(acc, Double(p));
        if (digits[size_t(L) + 1] < 0) acc = Difference(acc, Double(p));
        result = acc;
        return true;
    }
};

// The nonce of a signature. The caller's random bytes R are extended by SHA-256(R || d || e),
// and the whole, read as a little-endian number, is reduced mod n: the nonce then covers
// [0, n) evenly (R alone has fewer bits than n, which biases the nonce), and it stays secret
// and distinct per message even when R is weak. 0 becomes 1.
inline BigNumber SignatureNonce(const uint8_t* random, size_t randomLength, const BigNumber& d, const BigNumber& e,
                                const BigNumber& n) {
    const size_t length = size_t(n.ByteCount());
    std::vector<uint8_t> d_bytes(length), e_bytes(size_t(e.ByteCount()));
    d.GetBytes(d_bytes.data(), d_bytes.size());
    e.GetBytes(e_bytes.data(), e_bytes.size());
    cardcomm::SHA256 sha;
    sha.Update({random, randomLength});
    sha.Update(d_bytes);
    sha.Update(e_bytes);
    auto extension = sha.Final();
    std::vector<uint8_t> all;
    all.reserve(randomLength + extension.size());
    all.assign(random, random + randomLength);
    all.insert(all.end(), extension.begin(), extension.end());
    BigNumber k;
    k.SetRawBytes(all.data(), all.size());
    // The key and the nonce material are wiped before their memory goes back to the heap.
    cardcomm::SecureWipe(d_bytes.data(), d_bytes.size());
    cardcomm::SecureWipe(all.data(), all.size());
    cardcomm::SecureWipe(extension.data(), extension.size());
    cardcomm::SecureWipe(&sha, sizeof sha);
    k.Mod(n);
    if (k.IsZero()) k.SetValue(1);
    return k;
}

// How many times a signature tries the next nonce when r (or s) comes out 0 before it gives up.
inline constexpr int SignatureNonceTries = 64;

// Signing and verification over a curve whose x coordinates become integers through X(point).
// Numbers are big-endian of `size` bytes each.
template <typename Curve, typename XInteger>
struct BinarySignatures {
    const Curve& curve;
    XInteger X;
    using Point = typename Curve::Point;

    // r, s from the nonce k; false when no usable nonce was found within the tries.
    bool Sign(const BigNumber& d, const BigNumber& e, BigNumber k, SignatureScheme scheme, BigNumber& r,
              BigNumber& s) const {
        const BigNumber& n = curve.n;
        for (int tries = 0; tries < SignatureNonceTries; ++tries, k.AddValue(1), k.Mod(n)) {
            if (k.IsZero()) continue;
            Point R;
            if (!curve.MultiplyReduced(curve.g, k, R)) return false;
            r = X(R);
            if (scheme == SignatureScheme::ECNR) r.Add(e);
            r.Mod(n);
            if (r.IsZero()) continue;
            BigNumber dr = d * r;
            dr.Mod(n);
            if (scheme == SignatureScheme::ECNR) {
                s = k;
                if (s.LessThan(dr)) s.Add(n);
                s.Subtract(dr);
                return true;
            }
            BigNumber u = dr + e;
            u.Mod(n);
            if (u.IsZero()) continue;
            BigNumber kInverse(k);
            if (!kInverse.ModInverse(n)) return false;
            s = kInverse * u;
            s.Mod(n);
            if (s.IsZero()) continue;
            return true;
        }
        return false;
    }

    bool Verify(const Point& q, const BigNumber& e, const BigNumber& r, const BigNumber& s,
                SignatureScheme scheme) const {
        const BigNumber& n = curve.n;
        // A key at infinity or off the curve would let a signature verify without any private
        // key (with Q at infinity both schemes reduce to a multiple of G the forger chose).
        if (q.IsInfinity() || !curve.IsOnCurve(q)) return false;
        if (r.IsZero()) return false;
        Point a, b;
        if (scheme == SignatureScheme::ECNR) {
            // P = r Q + s G; e' = (r - x(P)) mod n
            if (!r.LessThan(n) || !s.LessThan(n)) return false;
            if (!curve.MultiplyReduced(q, r, a) || !curve.MultiplyReduced(curve.g, s, b)) return false;
            BigNumber x = X(curve.Sum(a, b));
            x.Mod(n);
            BigNumber check(r);
            if (check.LessThan(x)) check.Add(n);
            check.Subtract(x);
            return check.Equals(e);
        }
        if (!r.LessThan(n) || s.IsZero() || !s.LessThan(n)) return false;
        BigNumber w(s);
        if (!w.ModInverse(n)) return false;
        BigNumber u1 = e * w, u2 = r * w;
        u1.Mod(n);
        u2.Mod(n);
        if (!curve.MultiplyReduced(curve.g, u1, a) || !curve.MultiplyReduced(q, u2, b)) return false;
        const Point p = curve.Sum(a, b);
        if (p.IsInfinity()) return false;
        BigNumber x = X(p);
        x.Mod(n);
        return x.Equals(r);
    }
};

}  // namespace crypto
