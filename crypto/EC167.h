// EC-167 and EC-211: elliptic curves y^2 + xy = x^3 + a x^2 + b over GF(2^167) (x^167 + x^6 + 1)
// and GF(2^211) (x^211 + x^11 + x^10 + x^8 + 1) in polynomial basis, cofactor 2 and a prime
// subgroup of 167 or 211 bits; point compression, key agreement, ECDSA and Nyberg-Rueppel
// signatures over a hash.
//
// External forms, S = 21 (EC-167) or 27 (EC-211) bytes, big-endian:
//   element     the polynomial's bit string as a number (bits above the degree cleared on load);
//               the integer of an element in a signature is that number
//   point       x with bit 7 of byte 0 as selector: bit 0 of y/x, or for x = 0 whether y != 0
//               (so S zero bytes are infinity)
//   record      a (1 byte, a polynomial of degree below 8), b (S), n (S), G compressed (S)
//   signature   r then s, S bytes each
// A hash longer than the random size of a signature (20 or 26 bytes) is shifted right so that
// its leftmost 166 or 210 bits (the degree less one) remain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "crypto/BigNumber.h"
#include "crypto/BinaryField.h"

namespace crypto {

// GF(2^M) modulo x^M + the given lower terms; Bytes is the external size.
template <int M, size_t Bytes, int... Taps>
struct PolynomialField {
    static constexpr int Degree = M;
    static constexpr size_t Words = (M + 63) / 64;
    static constexpr size_t ExternalSize = Bytes;
    using Element = std::array<uint64_t, Words>;

    static bool Coordinate(const Element& e, int i) { return (e[size_t(i) / 64] >> (i % 64)) & 1; }
    static void FlipCoordinate(Element& e, int i) { e[size_t(i) / 64] ^= uint64_t(1) << (i % 64); }

    static void Multiply(Element& r, const Element& a, const Element& b);
    static void Square(Element& r, const Element& a) { Multiply(r, a, a); }
    // a must not be 0 (0 gives 0).
    static void Invert(Element& r, const Element& a);
    static void Divide(Element& r, const Element& a, const Element& b) {
        Element inverse;
        Invert(inverse, b);
        Multiply(r, a, inverse);
    }
    static void SquareRoot(Element& r, const Element& a) { BinaryFieldMaps<PolynomialField>::Get().Sqrt(r, a); }
    static int Trace(const Element& a) { return BinaryFieldMaps<PolynomialField>::Get().Trace(a); }
    // The root of z^2 + z = c with bit 0 clear; false when the trace of c is 1.
    static bool SolveQuadratic(Element& z, const Element& c) {
        return BinaryFieldMaps<PolynomialField>::Get().SolveQuadratic(z, c);
    }

    // Bytes big-endian; the bits above the degree are dropped.
    static void Load(Element& e, const uint8_t* bytes);
    static void Store(uint8_t* bytes, const Element& e);
    static BigNumber Integer(const Element& e);
};

using EC167Field = PolynomialField<167, 21, 6, 0>;
using EC211Field = PolynomialField<211, 27, 11, 10, 8, 0>;
using EC167Element = EC167Field::Element;
using EC211Element = EC211Field::Element;

template <typename F>
class PolynomialCurve;

template <typename F>
class PolynomialPoint {
public:
    using Curve = PolynomialCurve<F>;
    explicit PolynomialPoint(const Curve* curve) : curve(curve) {}
    PolynomialPoint(const Curve* curve, const BinaryPoint<F>& p) : curve(curve), x(p.x), y(p.y) {}

    bool IsInfinity() const { return Value().IsInfinity(); }
    bool IsOnCurve() const;
    BinaryPoint<F> Value() const { return {x, y}; }

    // False (point unchanged) when x is not the x of a curve point.
    bool SetCompressed(const uint8_t* bytes);
    void GetCompressed(uint8_t* bytes) const;

    void Double();
    void Add(const PolynomialPoint& other);
    void Subtract(const PolynomialPoint& other);
    bool Halve();
    // k * this for any curve point (double-and-add).
    void MultiplyPlain(const BigNumber& k);
    // k * this for a point of the subgroup of order n (halve-and-add); false when a halving
    // fails (the point was not in the subgroup).
    bool Multiply(const BigNumber& k, const BigNumber& n);

    const Curve* curve;
    typename F::Element x{}, y{};
};

template <typename F>
class PolynomialCurve {
public:
    using Point = PolynomialPoint<F>;
    static constexpr size_t Size = F::ExternalSize;
    static constexpr size_t RecordSize = 1 + 3 * Size;
    static constexpr size_t SignatureSize = 2 * Size;
    static constexpr size_t RandomSize = Size - 1;

    // Sets the curve; false leaves it as it was. With check: n has Degree bits and is odd, the
    // trace t = 2^Degree + 1 - 2n satisfies the Hasse bound (t^2 of at most Degree + 2 bits),
    // G is a curve point other than infinity and n G is infinity.
    bool SetParameters(uint8_t a, const typename F::Element& b, const BigNumber& n, const uint8_t* compressedG,
                       bool check);
    bool SetParameters(const uint8_t* record, bool check);
    bool IsSet() const { return !math.n.IsZero(); }

    // The hash as a number: its bytes big-endian, cut to its leftmost Degree - 1 bits when
    // longer than RandomSize bytes.
    static BigNumber HashValue(const uint8_t* hash, size_t length);

    // Signs with the nonce from SignatureNonce over the random bytes; false when the key is 0
    // (or, beyond any practical chance, no nonce worked).
    bool SignHash(const uint8_t* privateKey, const uint8_t* hash, size_t hashLength, const uint8_t* random,
                  size_t randomLength, uint8_t* signature, SignatureScheme scheme) const;
    // The signature with the nonce k as given (k + 1, ... while r or s comes out 0).
    bool SignHashWithNonce(const BigNumber& d, const uint8_t* hash, size_t hashLength, const BigNumber& k,
                           uint8_t* signature, SignatureScheme scheme) const;
    bool VerifyHash(const Point& publicKey, const uint8_t* hash, size_t hashLength, const uint8_t* signature,
                    SignatureScheme scheme) const;
    bool SignSHA1(const uint8_t* privateKey, const uint8_t* message, size_t length, const uint8_t* random,
                  size_t randomLength, uint8_t* signature, SignatureScheme scheme) const;
    bool VerifySHA1(const Point& publicKey, const uint8_t* message, size_t length, const uint8_t* signature,
                    SignatureScheme scheme) const;
    bool SignSHA256(const uint8_t* privateKey, const uint8_t* message, size_t length, const uint8_t* random,
                    size_t randomLength, uint8_t* signature, SignatureScheme scheme) const;
    bool VerifySHA256(const Point& publicKey, const uint8_t* message, size_t length, const uint8_t* signature,
                      SignatureScheme scheme) const;

    Point G() const { return Point(this, math.g); }

    BinaryCurve<F> math;  // a, b, n and G
};

using EC167Point = PolynomialPoint<EC167Field>;
using EC167Curve = PolynomialCurve<EC167Field>;
using EC211Point = PolynomialPoint<EC211Field>;
using EC211Curve = PolynomialCurve<EC211Field>;

extern template struct PolynomialField<167, 21, 6, 0>;
extern template struct PolynomialField<211, 27, 11, 10, 8, 0>;
extern template class PolynomialPoint<EC167Field>;
extern template class PolynomialPoint<EC211Field>;
extern template class PolynomialCurve<EC167Field>;
extern template class PolynomialCurve<EC211Field>;

}  // namespace crypto
