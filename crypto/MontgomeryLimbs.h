// Montgomery multiplication on 64-bit limbs (least significant first) for an odd modulus of n
// limbs, R = 2^(64 n). Internal to crypto/: the prime-field curves and the RSA private operation
// run their inner loops on it.
//
// The limb count is a template parameter `Count`: std::integral_constant<size_t, N> for the
// sizes that get their own code (the loops then have fixed bounds and unroll), or a plain size_t
// chosen at run time. All scratch lies in the caller's arrays or on the stack; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "crypto/BigNumber.h"

namespace crypto {

using Limb = uint64_t;
using DoubleLimb = unsigned __int128;

template <size_t N>
using LimbCount = std::integral_constant<size_t, N>;

// a + b + carry; carry (0 or 1) := the carry out.
inline Limb AddWithCarry(Limb a, Limb b, Limb& carry) {
    Limb sum;
    const bool first = __builtin_add_overflow(a, b, &sum);
    const bool second = __builtin_add_overflow(sum, carry, &sum);
    carry = Limb(first | second);
    return sum;
}

// a - b - borrow; borrow (0 or 1) := the borrow out.
inline Limb SubtractWithBorrow(Limb a, Limb b, Limb& borrow) {
    Limb difference;
    const bool first = __builtin_sub_overflow(a, b, &difference);
    const bool second = __builtin_sub_overflow(difference, borrow, &difference);
    borrow = Limb(first | second);
    return difference;
}

// -m^-1 mod 2^64 for an odd m0 (Newton's iteration: each step doubles the correct low bits).
inline Limb NegativeInverse64(Limb m0) {
    Limb inverse = 1;
    for (int i = 0; i < 6; ++i) inverse *= 2 - m0 * inverse;
    return 0 - inverse;
}

// The low n limbs of v (v's higher words are dropped).
inline void LimbsFromNumber(const BigNumber& v, Limb* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = 0;
    for (int i = 0; i < v.length && size_t(i / 2) < n; ++i) out[size_t(i / 2)] |= Limb(v.words[i]) << (32 * (i % 2));
}

inline BigNumber NumberFromLimbs(const Limb* limbs, size_t n) {
    std::vector<uint32_t> words(2 * n);
    for (size_t i = 0; i < n; ++i) {
        words[2 * i] = uint32_t(limbs[i]);
        words[2 * i + 1] = uint32_t(limbs[i] >> 32);
    }
    BigNumber result(int(words.size()), words.data());
    result.Normalise();
    return result;
}

// r := t - m, or t itself when that would borrow past the extra top limb `high`: for t below 2m
// (high the limb above t's n limbs) the result is t mod m. r must not overlap t. The choice is
// made with a mask, not a branch, so that it does not depend on the secret value in timing.
template <class Count>
inline void SubtractModulusOnce(Count count, Limb* r, const Limb* t, Limb high, const Limb* m) {
    const size_t n = count;
    Limb borrow = 0;
#pragma GCC unroll 8
    for (size_t j = 0; j < n; ++j) r[j] = SubtractWithBorrow(t[j], m[j], borrow);
    const Limb keep = 0 - Limb(high < borrow);
#pragma GCC unroll 8
    for (size_t j = 0; j < n; ++j) r[j] = (t[j] & keep) | (r[j] & ~keep);
}

// r := a b R^-1 mod m for a, b below m; t is scratch of n + 2 limbs. r may be a or b.
// Word-interleaved (CIOS): each row adds a[.] b[i], then the multiple of m that clears the low
// limb, and moves down by one limb; the running value stays below 2m.
template <class Count>
inline void MontgomeryMultiply(Count count, Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m0, Limb* t) {
    const size_t n = count;
#pragma GCC unroll 8
    for (size_t j = 0; j < n + 2; ++j) t[j] = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < n; ++i) {
        const Limb bi = b[i];
        Limb carry = 0;
#pragma GCC unroll 8
        for (size_t j = 0; j < n; ++j) {
            const DoubleLimb s = DoubleLimb(a[j]) * bi + t[j] + carry;
            t[j] = Limb(s);
            carry = Limb(s >> 64);
        }
        DoubleLimb s = DoubleLimb(t[n]) + carry;
        t[n] = Limb(s);
        t[n + 1] = Limb(s >> 64);
        const Limb q = t[0] * m0;
        s = DoubleLimb(q) * m[0] + t[0];
        carry = Limb(s >> 64);
#pragma GCC unroll 8
        for (size_t j = 1; j < n; ++j) {
            s = DoubleLimb(q) * m[j] + t[j] + carry;
            t[j - 1] = Limb(s);
            carry = Limb(s >> 64);
        }
        s = DoubleLimb(t[n]) + carry;
        t[n - 1] = Limb(s);
        t[n] = t[n + 1] + Limb(s >> 64);
    }
    SubtractModulusOnce(count, r, t, t[n], m);
}

// x := x^exponent mod modulus for an odd modulus above 1, the same value as BigNumber::ModExp's
// square-and-multiply with long division: Montgomery arithmetic on the modulus's limbs and a
// sliding window over the exponent. Scratch holding powers of x is wiped before it is freed.
void MontgomeryModExp(BigNumber& x, const BigNumber& exponent, const BigNumber& modulus);

}  // namespace crypto
