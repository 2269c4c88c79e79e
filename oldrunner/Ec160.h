// The EC-160 curve code: the field GF(2^162) = GF(2)[x] / (x^162 + ... + x + 1), held as
// 163-bit vectors modulo x^163 + 1 (the all-ones vector is 0; the canonical form has bit 162
// clear, which is the remainder modulo the all-ones polynomial), and the curve
// y^2 + xy = x^3 + a x^2 + b over it with its affine group law. The point at infinity is (0, 0).
#pragma once

#include "oldrunner/BigNumber.h"

#include <array>
#include <cstdint>

namespace oldrunner::ec160 {

constexpr int kBits = 163;  // vector length; the field has degree 162
constexpr size_t kExternalSize = 21;

struct Element {
    std::array<uint64_t, 3> w{};  // bit j of the vector is bit j % 64 of word j / 64

    static Element One();
    static Element FromByte(uint8_t byte);
    // The 21-byte big-endian integer of the vector (bits above 161 are not read).
    static Element FromExternal(const uint8_t* bytes);
    void ToExternal(uint8_t* bytes) const;

    bool Bit(int j) const { return (w[size_t(j / 64)] >> (j % 64)) & 1; }
    void Flip(int j) { w[size_t(j / 64)] ^= uint64_t(1) << (j % 64); }
    bool IsZero() const;
    bool operator==(const Element& other) const;
    Element operator+(const Element& other) const;
    Element operator*(const Element& other) const;
    Element Square() const;
    Element Sqrt() const;
    Element Inverse() const;  // of a non-zero element
    Element operator/(const Element& other) const { return *this * other.Inverse(); }
    // Parity of bits 1 to 162.
    int Trace() const;
    // A solution z of z^2 + z = this with bit 0 of its canonical form clear; false when there is
    // none (trace 1).
    bool SolveQuadratic(Element& z) const;
    Element Canonical() const;
};

struct Point {
    Element x, y;
    bool IsInfinity() const { return x.IsZero() && y.IsZero(); }
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

struct Curve {
    Element a, b;
    Point Add(const Point& p, const Point& q) const;
    Point Double(const Point& p) const;
    Point Negate(const Point& p) const { return {p.x, p.x + p.y}; }
    Point Multiply(const BigNumber& k, const Point& p) const;
    // The point with that x and y-bit (bit 0 of the canonical y / x); false when there is none.
    bool Decompress(const Element& x, bool yBit, Point& p) const;
    static bool YBit(const Point& p);
};

// The library's curve: h = 0 while none is set.
struct CurveState {
    Curve curve;
    BigNumber n;
    uint8_t h = 0;
    Point g;
};

}  // namespace oldrunner::ec160
