// EC-161: elliptic curves over GF(2^168) built as a tower over GF(2^7), with a prime subgroup of
// 161 bits and a small cofactor; point compression, Nyberg-Rueppel signatures over a 20-byte
// hash and a Diffie-Hellman key agreement.
//
// An element is 24 bytes, each a GF(2^7) coefficient (x^7 + x + 1, bit i the coefficient of
// x^i). The tower: GF(2^21) = GF(2^7)[t]/(t^3 + t + 1) as 3 bytes (coefficients of t^2, t, 1);
// GF(2^42) = GF(2^21)[u1]/(u1^2 + u1 + 1); GF(2^84) = GF(2^42)[u2]/(u2^2 + u1 u2 + 1);
// GF(2^168) = GF(2^84)[u3]/(u3^2 + u2 u3 + 1); at each level the coefficient of the new
// generator comes first, then the constant. Byte 23 is the GF(2^7) part; the unit is 23 zero
// bytes and 1.
//
// Packed element (21 bytes): bytes 0-20 carry coefficients 0-20 in their low seven bits;
// coefficient 21 + i is spread over bit 7 of bytes 7i to 7i + 6, its bit 6 first. The integer
// of an element is its packed form read big-endian.
//
// Curves y^2 + xy = x^3 + a x^2 + b with a = a0 u3 (a0 in byte 11). Points travel packed
// (22 bytes: packed x, then a selector, bit 0 of byte 23 of y/x). Parameter record (66 bytes):
// a0, b packed (21), n big-endian (21), cofactor h, G packed (22). Signature: r then s, 21 bytes
// each, big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/BigNumber.h"
#include "crypto/BinaryField.h"

namespace crypto {

using EC161Element = std::array<uint8_t, 24>;

struct EC161Field {
    static constexpr int Degree = 168;
    using Element = EC161Element;
    static constexpr size_t PackedSize = 21;

    // Coordinate i is bit i % 7 of byte 23 - i / 7, so coordinate 0 is the unit.
    static bool Coordinate(const Element& e, int i) { return (e[size_t(23 - i / 7)] >> (i % 7)) & 1; }
    static void FlipCoordinate(Element& e, int i) { e[size_t(23 - i / 7)] ^= uint8_t(1 << (i % 7)); }

    static void Multiply(Element& r, const Element& a, const Element& b);
    static void Square(Element& r, const Element& a) { Multiply(r, a, a); }
    // a must not be 0 (0 gives 0).
    static void Invert(Element& r, const Element& a);
    static void SquareRoot(Element& r, const Element& a) { BinaryFieldMaps<EC161Field>::Get().Sqrt(r, a); }
    static int Trace(const Element& a) { return BinaryFieldMaps<EC161Field>::Get().Trace(a); }
    // The root of z^2 + z = c whose byte 23 has bit 0 clear; false when the trace of c is 1.
    static bool SolveQuadratic(Element& z, const Element& c) {
        return BinaryFieldMaps<EC161Field>::Get().SolveQuadratic(z, c);
    }

    static void Pack(uint8_t* packed, const Element& e);
    static void Unpack(Element& e, const uint8_t* packed);

    // GF(2^7): product by logarithm tables (generator x), 0 handled apart; bytes below 128.
    static uint8_t MultiplySmall(uint8_t a, uint8_t b);
    static uint8_t InvertSmall(uint8_t a);
};

class EC161Curve;

class EC161Point {
public:
    explicit EC161Point(const EC161Curve* curve) : curve(curve) {}
    EC161Point(const EC161Curve* curve, const BinaryPoint<EC161Field>& p) : curve(curve), x(p.x), y(p.y) {}

    bool IsInfinity() const { return Value().IsInfinity(); }
    bool IsOnCurve() const;
    BinaryPoint<EC161Field> Value() const { return {x, y}; }

    // From the 22-byte packed form; false (point unchanged) when x is not the x of a curve point.
    // x = 0 gives (0, sqrt(b)).
    bool SetCompressed(const uint8_t* packed);
    bool Decompress(bool selector);
    void GetCompressed(uint8_t* packed) const;

    void Double();
    void Add(const EC161Point& other);
    void Subtract(const EC161Point& other);
    // False when the point has no half in the subgroup of order n.
    bool Halve();
    // k * this for any curve point (double-and-add).
    void Multiply(const BigNumber& k);
    // k * this for a point of the subgroup of order n (halve-and-add); false when a halving
    // fails, which means the point was not in the subgroup.
    bool MultiplyReduced(const BigNumber& k);

    const EC161Curve* curve;
    EC161Element x{}, y{};
};

class EC161Curve {
public:
    static constexpr size_t RecordSize = 66;
    static constexpr size_t PointSize = 22;
    static constexpr size_t ScalarSize = 21;
    static constexpr size_t HashSize = 20;
    static constexpr size_t RandomSize = 20;
    static constexpr size_t SignatureSize = 42;

    // Sets the curve; false leaves the curve as it was. With check: n has 161 bits and is odd,
    // h = 2 mod 4, n h lies within 2^85 of 2^168, G is a curve point other than infinity and
    // n G is infinity. a0 must be a GF(2^7) byte (below 128) in any case.
    bool SetParameters(uint8_t a0, const EC161Element& b, const BigNumber& n, uint8_t h, const uint8_t* packedG,
                       bool check);
    bool SetParameters(const uint8_t* record, bool check);
    // n has 161 bits and is odd, h = 2 mod 4, and n h lies within 2^85 of 2^168.
    static bool OrderFitsField(const BigNumber& n, uint8_t h);
    // h - e for the least odd e below h with e n = 1 (mod h), that is (-n^-1) mod h; 0 when
    // there is none.
    static uint16_t CofactorMultiplier(const BigNumber& n, uint8_t h);
    // Set by a successful SetParameters (the cofactor is 0 before).
    bool IsSet() const { return h != 0; }

    // ECNR over a 20-byte hash; false when the key is 0 (or, beyond any practical chance, no
    // nonce gave r != 0). The nonce comes from the 20 random bytes by SignatureNonce.
    bool SignHash(const uint8_t* privateKey, const uint8_t* hash, const uint8_t* random, uint8_t* signature) const;
    bool SignSHA1(const uint8_t* privateKey, const uint8_t* message, size_t length, const uint8_t* random,
                  uint8_t* signature) const;
    // The signature with the nonce k as given (k + 1, k + 2, ... while r comes out 0).
    bool SignHashWithNonce(const BigNumber& d, const uint8_t* hash, const BigNumber& k, uint8_t* signature) const;
    bool VerifyHash(const EC161Point& publicKey, const uint8_t* hash, const uint8_t* signature) const;
    bool VerifySHA1(const EC161Point& publicKey, const uint8_t* message, size_t length,
                    const uint8_t* signature) const;

    // The integer of an element: its packed form read big-endian.
    static BigNumber Integer(const EC161Element& e);

    uint8_t a0 = 0;
    uint8_t h = 0;
    uint16_t m = 0;  // cofactor multiplier, (-n^-1) mod h
    BinaryCurve<EC161Field> math;  // a, b, n and G

    const BigNumber& n() const { return math.n; }
    EC161Point G() const { return EC161Point(this, math.g); }
};

}  // namespace crypto
