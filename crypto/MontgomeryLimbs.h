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
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

#if defined(__x86_64__)
// The processor's MULX (BMI2) and ADCX/ADOX (ADX): cpuid leaf 7, EBX bits 8 and 19.
inline bool HaveMulxAdx() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
}
#else
inline bool HaveMulxAdx() { return false; }
#endif

// Whether the products of a limb count fixed at compile time run on MULX and ADX: chosen once at
// start-up where the processor has them. Tests turn it off to compare with the portable code.
inline bool useMulxAdx = HaveMulxAdx();

#if defined(__x86_64__)
// t[0..N) += a[0..N) b; returns the limb above (t + a b < 2^(64 (N + 1)), so it fits). Two carry
// chains run side by side: ADOX adds each product's low half into t, ADCX the high half of the
// product one limb down. Only where HaveMulxAdx().
template <size_t N>
inline Limb MulAddRowMulxAdx(Limb* t, const Limb* a, Limb b) {
    Limb high;
    asm("xorl %%r8d, %%r8d\n\t"  // no high half yet; clears CF and OF
        ".set .Lvq_limb, 0\n\t"
        ".rept %c[n]\n\t"
        "mulxq 8*.Lvq_limb(%[a]), %%r9, %%r10\n\t"
        "adoxq 8*.Lvq_limb(%[t]), %%r9\n\t"
        "adcxq %%r8, %%r9\n\t"
        "movq %%r9, 8*.Lvq_limb(%[t])\n\t"
        "movq %%r10, %%r8\n\t"
        ".set .Lvq_limb, .Lvq_limb + 1\n\t"
        ".endr\n\t"
        "movl $0, %%r9d\n\t"  // mov leaves the flags alone
        "adoxq %%r9, %%r8\n\t"
        "adcxq %%r9, %%r8\n\t"
        "movq %%r8, %[high]"
        : [high] "=r"(high)
        : [t] "r"(t), [a] "r"(a), "d"(b), [n] "i"(N)
        : "r8", "r9", "r10", "cc", "memory");
    return high;
}

// The 4-limb routine below needs ten registers of its own and one each for a, b and m. Without
// optimisation, AddressSanitizer keeps locals where reaching them takes registers too, and clang
// then cannot place the operands: unoptimised builds take the portable rows instead.
#if defined(__OPTIMIZE__)
#define VQ_MONTGOMERY4_IN_REGISTERS 1
#endif

#if defined(VQ_MONTGOMERY4_IN_REGISTERS)
// r := a b R^-1 mod m for 4 limbs (the 256-bit curves), word-interleaved as MontgomeryMultiply
// with the running value in six registers: each row adds a b[i] and then the multiple of m that
// clears its lowest limb, on two carry chains (ADOX, ADCX); the cleared register becomes the top
// of the next row, so the rows rotate the registers instead of moving the value down. r may be a
// or b.
inline void MontgomeryMultiply4MulxAdx(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m0) {
    asm(".macro vq_mont4_row bi, t0, t1, t2, t3, t4, t5\n\t"
        "movq \\bi, %%rdx\n\t"
        "xorl %%eax, %%eax\n\t"
        "mulxq 0(%[a]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t0\n\t"
        "adcxq %%r15, \\t1\n\t"
        "mulxq 8(%[a]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t1\n\t"
        "adcxq %%r15, \\t2\n\t"
        "mulxq 16(%[a]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t2\n\t"
        "adcxq %%r15, \\t3\n\t"
        "mulxq 24(%[a]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t3\n\t"
        "adcxq %%r15, \\t4\n\t"
        "adoxq %%rax, \\t4\n\t"
        "adcxq %%rax, \\t5\n\t"
        "adoxq %%rax, \\t5\n\t"
        "movq \\t0, %%rdx\n\t"
        "imulq %[m0], %%rdx\n\t"
        "xorl %%eax, %%eax\n\t"
        "mulxq 0(%[m]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t0\n\t"
        "adcxq %%r15, \\t1\n\t"
        "mulxq 8(%[m]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t1\n\t"
        "adcxq %%r15, \\t2\n\t"
        "mulxq 16(%[m]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t2\n\t"
        "adcxq %%r15, \\t3\n\t"
        "mulxq 24(%[m]), %%r14, %%r15\n\t"
        "adoxq %%r14, \\t3\n\t"
        "adcxq %%r15, \\t4\n\t"
        "adoxq %%rax, \\t4\n\t"
        "adcxq %%rax, \\t5\n\t"
        "adoxq %%rax, \\t5\n\t"
        ".endm\n\t"
        "xorl %%r8d, %%r8d\n\t"
        "xorl %%r9d, %%r9d\n\t"
        "xorl %%r10d, %%r10d\n\t"
        "xorl %%r11d, %%r11d\n\t"
        "xorl %%r12d, %%r12d\n\t"
        "xorl %%r13d, %%r13d\n\t"
        "vq_mont4_row 0(%[b]), %%r8, %%r9, %%r10, %%r11, %%r12, %%r13\n\t"
        "vq_mont4_row 8(%[b]), %%r9, %%r10, %%r11, %%r12, %%r13, %%r8\n\t"
        "vq_mont4_row 16(%[b]), %%r10, %%r11, %%r12, %%r13, %%r8, %%r9\n\t"
        "vq_mont4_row 24(%[b]), %%r11, %%r12, %%r13, %%r8, %%r9, %%r10\n\t"
        ".purgem vq_mont4_row\n\t"
        // The value is r12 r13 r8 r9 (low to high) with r10 above: below 2m. Subtract m and keep
        // the difference unless it borrows past r10.
        "movq %%r12, %%r14\n\t"
        "movq %%r13, %%r15\n\t"
        "movq %%r8, %%rax\n\t"
        "movq %%r9, %%rdx\n\t"
        "subq 0(%[m]), %%r14\n\t"
        "sbbq 8(%[m]), %%r15\n\t"
        "sbbq 16(%[m]), %%rax\n\t"
        "sbbq 24(%[m]), %%rdx\n\t"
        "sbbq $0, %%r10\n\t"
        "cmovcq %%r12, %%r14\n\t"
        "cmovcq %%r13, %%r15\n\t"
        "cmovcq %%r8, %%rax\n\t"
        "cmovcq %%r9, %%rdx\n\t"
        // r's address comes from memory, so that the operands need only three registers besides
        // the ten used here (builds that keep a frame pointer have no more).
        "movq %[r], %%r12\n\t"
        "movq %%r14, 0(%%r12)\n\t"
        "movq %%r15, 8(%%r12)\n\t"
        "movq %%rax, 16(%%r12)\n\t"
        "movq %%rdx, 24(%%r12)"
        :
        : [r] "m"(r), [a] "r"(a), [b] "r"(b), [m] "r"(m), [m0] "m"(m0)
        : "rax", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}
#endif

// r := t R^-1 mod m for the 2N limbs of t = a b (a, b below m): N rows that each clear the lowest
// limb with a multiple of m; t is destroyed. r must not overlap t.
template <size_t N>
inline void MontgomeryReduceMulxAdx(Limb* r, Limb* t, const Limb* m, Limb m0) {
    Limb top = 0;  // the carry above t[2N - 1]
    for (size_t i = 0; i < N; ++i) {
        const Limb high = MulAddRowMulxAdx<N>(t + i, m, t[i] * m0);
        Limb carry = top;
        t[i + N] = AddWithCarry(t[i + N], high, carry);
        top = carry;
    }
    SubtractModulusOnce(LimbCount<N>{}, r, t + N, top, m);
}

// r := a b R^-1 mod m as MontgomeryMultiply: the full product, then the reduction. r may be a or b.
template <size_t N>
inline void MontgomeryMultiplyMulxAdx(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m0) {
    Limb t[2 * N] = {};
    for (size_t i = 0; i < N; ++i) t[i + N] = MulAddRowMulxAdx<N>(t + i, a, b[i]);
    MontgomeryReduceMulxAdx<N>(r, t, m, m0);
}

// t += the products a[i] a[j] for i < j (row i: a[i + 1..N) times a[i] at limb 2i + 1, its top limb
// into t[i + N]); rows of fixed lengths N - 1, N - 2, ..., 1.
template <size_t N, size_t... I>
inline void CrossProductsMulxAdx(Limb* t, const Limb* a, std::index_sequence<I...>) {
    ((t[I + N] = MulAddRowMulxAdx<N - 1 - I>(t + 2 * I + 1, a + I + 1, a[I])), ...);
}

// r := a^2 R^-1 mod m: each product a[i] a[j] (i < j) once, doubled, plus the squares a[i]^2 on
// the diagonal, then the reduction. r may be a.
template <size_t N>
inline void MontgomerySquareMulxAdx(Limb* r, const Limb* a, const Limb* m, Limb m0) {
    Limb t[2 * N] = {};
    CrossProductsMulxAdx<N>(t, a, std::make_index_sequence<N - 1>{});
    Limb shifted = 0, carry = 0;  // the bit shifted out of the doubling, the carry of the diagonal
    for (size_t i = 0; i < N; ++i) {
        const DoubleLimb square = DoubleLimb(a[i]) * a[i];
        const Limb low = t[2 * i] << 1 | shifted;
        const Limb high = t[2 * i + 1] << 1 | t[2 * i] >> 63;
        shifted = t[2 * i + 1] >> 63;
        t[2 * i] = AddWithCarry(low, Limb(square), carry);
        t[2 * i + 1] = AddWithCarry(high, Limb(square >> 64), carry);
    }
    MontgomeryReduceMulxAdx<N>(r, t, m, m0);
}
#endif

// r := a b R^-1 mod m for a, b below m; t is scratch of n + 2 limbs. r may be a or b.
// Word-interleaved (CIOS): each row adds a[.] b[i], then the multiple of m that clears the low
// limb, and moves down by one limb; the running value stays below 2m.
template <class Count>
inline void MontgomeryMultiply(Count count, Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m0, Limb* t) {
#if defined(__x86_64__)
    // 4 limbs (the 256-bit curves) in registers; from 8 limbs up (RSA) row by row.
    if constexpr (!std::is_same_v<Count, size_t>) {
#if defined(VQ_MONTGOMERY4_IN_REGISTERS)
        if constexpr (Count::value == 4) {
            if (useMulxAdx) return MontgomeryMultiply4MulxAdx(r, a, b, m, m0);
        }
#endif
        if constexpr (Count::value >= 8) {
            if (useMulxAdx) {
                if (a == b) return MontgomerySquareMulxAdx<Count::value>(r, a, m, m0);
                return MontgomeryMultiplyMulxAdx<Count::value>(r, a, b, m, m0);
            }
        }
    }
#endif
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

// x1 := x1^exponent1 mod modulus1 and x2 := x2^exponent2 mod modulus2, as BigNumber::ModExp does
// each (any moduli): the two halves of an RSA private operation, computed side by side where the
// processor allows.
void ModExpPair(BigNumber& x1, const BigNumber& exponent1, const BigNumber& modulus1, BigNumber& x2,
                const BigNumber& exponent2, const BigNumber& modulus2);

}  // namespace crypto
