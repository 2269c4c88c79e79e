/*
 * Does the arithmetic of a binary elliptic curve: Element adds, multiplies, squares, inverts and
 * solves quadratics on 163-bit vectors, and Curve builds point addition, doubling, multiplication
 * and decompression on top of it. Each field value has two vectors, one the complement of the
 * other, so comparing, testing for zero and exporting go through Canonical first. Products are
 * reduced by wrapping bit 163 round to bit 0, which turns squaring and square roots into bit
 * permutations.
 */
#include "oldrunner/Ec160.h"

namespace oldrunner::ec160 {

namespace {

constexpr uint64_t kTopMask = (uint64_t(1) << (kBits - 128)) - 1;  // bits 128-162 in word 2

// The vector with every bit set, which stands for 0.
Element AllOnes() {
    Element e;
    e.w = {~uint64_t(0), ~uint64_t(0), kTopMask};
    return e;
}

// 2^i mod 163 for i = 0 to 161: the exponents of the normal basis x^(2^i).
const std::array<int, 162>& NormalExponents() {
    // 2 generates all the non-zero residues modulo 163, so the table holds each of 1 to 162 once:
    // 1, 2, 4, ... 128, then 256 - 163 = 93. SolveQuadratic relies on this to reach every bit but
    // bit 0.
    static const std::array<int, 162> table = [] {
        std::array<int, 162> t{};
        int e = 1;
        for (int i = 0; i < 162; ++i, e = e * 2 % kBits) t[size_t(i)] = e;
        return t;
    }();
    return table;
}

}  // namespace

Element Element::One() {
    Element e;
    e.w[0] = 1;
    return e;
}

Element Element::FromByte(uint8_t byte) {
    Element e;
    e.w[0] = byte;
    return e;
}

Element Element::FromExternal(const uint8_t* bytes) {
    Element e;
    for (int j = 0; j < 162; ++j)
        if ((bytes[kExternalSize - 1 - size_t(j / 8)] >> (j % 8)) & 1) e.Flip(j);
    return e;
}

void Element::ToExternal(uint8_t* bytes) const {
    const Element c = Canonical();
    for (size_t i = 0; i < kExternalSize; ++i) bytes[i] = 0;
    for (int j = 0; j < kBits; ++j)
        if (c.Bit(j)) bytes[kExternalSize - 1 - size_t(j / 8)] |= uint8_t(1 << (j % 8));
}

Element Element::Canonical() const {
    if (!Bit(kBits - 1)) return *this;
    return *this + AllOnes();
}

bool Element::IsZero() const {
    const Element c = Canonical();
    return c.w[0] == 0 && c.w[1] == 0 && c.w[2] == 0;
}

bool Element::operator==(const Element& other) const { return (*this + other).IsZero(); }

Element Element::operator+(const Element& other) const {
    Element e;
    for (size_t i = 0; i < 3; ++i) e.w[i] = w[i] ^ other.w[i];
    return e;
}

// The cyclic product: the carry-less product of the two vectors, folded at bit 163.
Element Element::operator*(const Element& other) const {
    uint64_t product[6] = {};
    // The highest product bit is 162 + 162 = 324, so six words hold it and the carry word never
    // passes index 5. Bit 200, for example, folds back to bit 37 below.
    for (int j = 0; j < kBits; ++j) {
        if (!Bit(j)) continue;
        const int word = j / 64, shift = j % 64;
        for (int i = 0; i < 3; ++i) {
            product[word + i] ^= other.w[size_t(i)] << shift;
            if (shift) product[word + i + 1] ^= other.w[size_t(i)] >> (64 - shift);
        }
    }
    // Bits 163 and up come back to bit 0 (x^163 = 1).
    Element e;
    for (int j = 0; j < 2 * kBits; ++j) {
        if (!((product[j / 64] >> (j % 64)) & 1)) continue;
        e.Flip(j % kBits);
    }
    return e.Canonical();
}

Element Element::Square() const {
    Element e;
    for (int j = 0; j < kBits; ++j)
        if (Bit(j)) e.Flip(2 * j % kBits);
    return e.Canonical();
}

Element Element::Sqrt() const {
    // Squaring moves bit j to 2j mod 163; the root moves it back (82 = 1/2 mod 163).
    Element e;
    for (int j = 0; j < kBits; ++j)
        if (Bit(j)) e.Flip(j * 82 % kBits);
    return e.Canonical();
}

Element Element::Inverse() const {
    // a^-1 = a^(2^162 - 2) = (a^(2^161 - 1))^2, the powers a^(2^k - 1) built up by doubling k.
    Element power = *this;  // a^(2^k - 1), k = 1
    // k runs 1, 2, 5, 10, 20, 40, 80, 161 as the remaining bits of 161 are read. A zero element
    // comes back as zero, so callers test for it before dividing.
    int k = 1;
    for (int bit = 6; bit >= 0; --bit) {  // 161 = 10100001 in binary
        Element shifted = power;
        for (int i = 0; i < k; ++i) shifted = shifted.Square();
        power = shifted * power;
        k *= 2;
        if ((161 >> bit) & 1) {
            power = power.Square() * *this;
            ++k;
        }
    }
    return power.Square();
}

int Element::Trace() const {
    int parity = 0;
    // Bit 0 is left out. Complementing a vector flips the 162 counted bits, an even number, so
    // both forms of an element give the same trace.
    for (int j = 1; j < kBits; ++j) parity ^= Bit(j);
    return parity;
}

bool Element::SolveQuadratic(Element& z) const {
    if (Trace()) return false;
    // In the normal basis squaring is a rotation, so z^2 + z = c reads z(i-1) + z(i) = c(i).
    Element c = *this;
    // Taking the form with bit 0 clear leaves a sum of the powers x^1 to x^162 alone, which are
    // the normal basis elements.
    if (c.Bit(0)) c = c + AllOnes();
    const auto& exponents = NormalExponents();
    Element solution;
    int previous = 0;
    // z(0) is taken as 0 and each next bit follows from the one before. The equation that closes
    // the circle, z(161) + z(0) = c(0), holds because the trace is 0.
    for (int i = 1; i < 162; ++i) {
        const int bit = previous ^ c.Bit(exponents[size_t(i)]);
        if (bit) solution.Flip(exponents[size_t(i)]);
        previous = bit;
    }
    solution = solution.Canonical();
    if (solution.Bit(0)) solution = solution + One();
    z = solution.Canonical();
    return true;
}

// ---- the curve ----

Point Curve::Add(const Point& p, const Point& q) const {
    if (p.IsInfinity()) return q;
    if (q.IsInfinity()) return p;
    if (p.x == q.x) {
        if (p.y == q.y) return Double(p);
        return {};  // q = -p
    }
    const Element s = p.x + q.x;
    const Element lambda = (p.y + q.y) / s;
    const Element x3 = lambda.Square() + lambda + s + a;
    return {x3.Canonical(), (lambda * (p.x + x3) + x3 + p.y).Canonical()};
}

Point Curve::Double(const Point& p) const {
    // A point with x = 0 is its own negative, so doubling gives infinity; the slope below would
    // also divide by zero.
    if (p.x.IsZero()) return {};
    const Element lambda = p.x + p.y / p.x;
    const Element x3 = lambda.Square() + lambda + a;
    return {x3.Canonical(), (lambda * (p.x + x3) + x3 + p.y).Canonical()};
}

Point Curve::Multiply(const BigNumber& k, const Point& p) const {
    Point result;
    // Goes from the top bit down: for k = 5 (101) the result is p, 2p, then 4p + p. k = 0 leaves
    // the default point, which is infinity.
    for (size_t bit = k.BitCount(); bit-- > 0;) {
        result = Double(result);
        if (k.TestBit(bit)) result = Add(result, p);
    }
    return result;
}

bool Curve::Decompress(const Element& x, bool yBit, Point& p) const {
    if (x.IsZero()) {
        p = {Element{}, b.Sqrt()};
        return true;
    }
    // With y = z * x the curve equation divided by x^2 becomes z^2 + z = x + a + b / x^2. Its
    // solutions are z and z + 1, which differ in bit 0, and yBit picks between them.
    const Element beta = x + a + b / x.Square();
    Element z;
    if (!beta.SolveQuadratic(z)) return false;
    if (yBit) z = z + Element::One();
    p = {x.Canonical(), (z * x).Canonical()};
    return true;
}

bool Curve::YBit(const Point& p) {
    if (p.x.IsZero()) return false;
    return (p.y / p.x).Canonical().Bit(0);
}

}  // namespace oldrunner::ec160
