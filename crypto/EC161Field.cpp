// Arithmetic of the EC-161 tower field GF(2^168).
#include <cstring>

#include "crypto/EC161.h"

namespace crypto {

namespace {

// Logarithm and antilogarithm tables of GF(2^7) = GF(2)[x]/(x^7 + x + 1) to the base x.
struct SmallFieldTables {
    uint8_t log[128] = {};
    uint8_t exp[254] = {};  // two periods, so that log a + log b needs no reduction
};

constexpr SmallFieldTables BuildTables() {
    SmallFieldTables t;
    unsigned v = 1;
    for (int i = 0; i < 127; ++i) {
        t.exp[i] = uint8_t(v);
        t.exp[i + 127] = uint8_t(v);
        t.log[v] = uint8_t(i);
        v <<= 1;
        if (v & 0x80) v ^= 0x83;  // x^7 = x + 1
    }
    return t;
}

constexpr SmallFieldTables tables = BuildTables();

using Bytes = uint8_t*;
using ConstBytes = const uint8_t*;

// GF(2^21): (a0 t^2 + a1 t + a2)(b0 t^2 + b1 t + b2) with t^3 = t + 1.
void Multiply21(Bytes r, ConstBytes a, ConstBytes b) {
    auto m = EC161Field::MultiplySmall;
    const uint8_t a0b0 = m(a[0], b[0]);
    const uint8_t cross01 = uint8_t(m(a[0], b[1]) ^ m(a[1], b[0]));
    const uint8_t r0 = uint8_t(m(a[0], b[2]) ^ m(a[1], b[1]) ^ m(a[2], b[0]) ^ a0b0);
    const uint8_t r1 = uint8_t(m(a[1], b[2]) ^ m(a[2], b[1]) ^ cross01 ^ a0b0);
    const uint8_t r2 = uint8_t(m(a[2], b[2]) ^ cross01);
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
}

void Xor(Bytes r, ConstBytes a, ConstBytes b, size_t size) {
    for (size_t i = 0; i < size; ++i) r[i] = uint8_t(a[i] ^ b[i]);
}

// r := u x for x of `size` bytes (6 or 12), u the generator of that level: with
// x = x1 u + x0 and u^2 = theta u + 1, u x = (theta x1 + x0) u + x1, theta = 1 at GF(2^42).
void MultiplyByGenerator(Bytes r, ConstBytes x, size_t size) {
    const size_t half = size / 2;
    uint8_t high[12] = {};  // initialised: gcc -O3 cannot follow the recursion
    if (size == 6) {
        std::memcpy(high, x, half);
    } else {
        MultiplyByGenerator(high, x, half);
    }
    uint8_t low[12];
    std::memcpy(low, x, half);
    Xor(r, high, x + half, half);
    std::memcpy(r + half, low, half);
}

// Karatsuba over the quadratic levels: with L = a1 b1, H = a0 b0, M = (a1 + a0)(b1 + b0), the
// u-coefficient is theta L + L + H + M and the constant L + H.
void MultiplyLevel(Bytes r, ConstBytes a, ConstBytes b, size_t size) {
    if (size == 3) return Multiply21(r, a, b);
    const size_t half = size / 2;
    uint8_t L[12], H[12], M[12], sa[12], sb[12], thetaL[12];
    MultiplyLevel(L, a, b, half);
    MultiplyLevel(H, a + half, b + half, half);
    Xor(sa, a, a + half, half);
    Xor(sb, b, b + half, half);
    MultiplyLevel(M, sa, sb, half);
    if (size == 6) {
        std::memcpy(thetaL, L, half);
    } else {
        MultiplyByGenerator(thetaL, L, half);
    }
    for (size_t i = 0; i < half; ++i) {
        r[i] = uint8_t(thetaL[i] ^ L[i] ^ H[i] ^ M[i]);
        r[half + i] = uint8_t(L[i] ^ H[i]);
    }
}

// GF(2^21) inverse as a^(2^21 - 2).
void Invert21(Bytes r, ConstBytes a) {
    uint8_t result[3] = {0, 0, 1}, power[3] = {a[0], a[1], a[2]};
    // 2^21 - 2: bits 1 to 20 set.
    for (int bit = 1; bit <= 20; ++bit) {
        Multiply21(power, power, power);
        Multiply21(result, result, power);
    }
    std::memcpy(r, result, 3);
}

// Inverse at a quadratic level: the norm of x = x1 u + x0 is N = x1^2 + theta x1 x0 + x0^2 and
// x^-1 = (x1 u + theta x1 + x0) / N.
void InvertLevel(Bytes r, ConstBytes x, size_t size) {
    if (size == 3) return Invert21(r, x);
    const size_t half = size / 2;
    uint8_t thetaX1[12], norm[12], t[12], inverse[12], low[12];
    if (size == 6) {
        std::memcpy(thetaX1, x, half);
    } else {
        MultiplyByGenerator(thetaX1, x, half);
    }
    MultiplyLevel(norm, x, x, half);                 // x1^2
    MultiplyLevel(t, x + half, x + half, half);      // x0^2
    Xor(norm, norm, t, half);
    MultiplyLevel(t, thetaX1, x + half, half);       // theta x1 x0
    Xor(norm, norm, t, half);
    InvertLevel(inverse, norm, half);
    Xor(low, thetaX1, x + half, half);
    MultiplyLevel(r + half, low, inverse, half);
    MultiplyLevel(r, x, inverse, half);
}

}  // namespace

uint8_t EC161Field::MultiplySmall(uint8_t a, uint8_t b) {
    if (a == 0 || b == 0) return 0;
    return tables.exp[tables.log[a & 0x7F] + tables.log[b & 0x7F]];
}

uint8_t EC161Field::InvertSmall(uint8_t a) {
    if (a == 0) return 0;
    return tables.exp[127 - tables.log[a & 0x7F]];
}

void EC161Field::Multiply(Element& r, const Element& a, const Element& b) {
    Element product;
    MultiplyLevel(product.data(), a.data(), b.data(), 24);
    r = product;
}

void EC161Field::Invert(Element& r, const Element& a) {
    Element inverse;
    InvertLevel(inverse.data(), a.data(), 24);
    r = inverse;
}

void EC161Field::Pack(uint8_t* packed, const Element& e) {
    for (size_t j = 0; j < 21; ++j) packed[j] = e[j] & 0x7F;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t k = 0; k < 7; ++k) packed[7 * i + k] |= uint8_t(((e[21 + i] >> (6 - k)) & 1) << 7);
    }
}

void EC161Field::Unpack(Element& e, const uint8_t* packed) {
    for (size_t j = 0; j < 21; ++j) e[j] = packed[j] & 0x7F;
    for (size_t i = 0; i < 3; ++i) {
        uint8_t c = 0;
        for (size_t k = 0; k < 7; ++k) c = uint8_t(c << 1 | packed[7 * i + k] >> 7);
        e[21 + i] = c;
    }
}

}  // namespace crypto
