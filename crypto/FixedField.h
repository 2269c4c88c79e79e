// Arithmetic modulo an odd p of at most N 64-bit limbs, in Montgomery form with R = 2^(64 N),
// on elements held by value (no heap). Internal to crypto/: the prime-field curves run their
// inner loops on it.
//
// Every element is kept fully reduced, below p, in and out of every operation. This R is the
// field's own: it is not the R = 2^(32 wordCount) of GFpMontgomery, so values cross between the
// two only through ordinary numbers (ToMontgomery, FromMontgomery).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/BigNumber.h"
#include "crypto/MontgomeryLimbs.h"

namespace crypto {

template <size_t N>
class FixedField {
public:
    using Element = std::array<Limb, N>;

    // Takes p; false (nothing usable) when p is even, below 3, or longer than N limbs.
    bool Setup(const BigNumber& modulus) {
        if (!modulus.TestBit(0) || modulus.BitLength() < 2 || modulus.BitLength() > int(64 * N)) return false;
        modulus_ = modulus;
        LimbsFromNumber(modulus, p_.data(), N);
        m0_ = NegativeInverse64(p_[0]);
        BigNumber r(1u);
        r.ShiftLeft(int(64 * N));
        BigNumber value(r);
        value.Mod(modulus);
        LimbsFromNumber(value, one_.data(), N);
        value.Multiply(r);
        value.Mod(modulus);
        LimbsFromNumber(value, r2_.data(), N);
        Multiply(r3_, r2_, r2_);
        return true;
    }

    const Element& Modulus() const { return p_; }
    // R mod p: the Montgomery form of 1.
    const Element& One() const { return one_; }

    static bool IsZero(const Element& a) {
        Limb bits = 0;
#pragma GCC unroll 16
        for (Limb limb : a) bits |= limb;
        return bits == 0;
    }

    // r := a b R^-1 mod p.
    void Multiply(Element& r, const Element& a, const Element& b) const {
        Limb t[N + 2];
        MontgomeryMultiply(LimbCount<N>{}, r.data(), a.data(), b.data(), p_.data(), m0_, t);
    }
    // r := a^2 R^-1 mod p.
    void Square(Element& r, const Element& a) const { Multiply(r, a, a); }

    // r := a + b mod p.
    void Add(Element& r, const Element& a, const Element& b) const {
        Element sum;
        Limb carry = 0;
#pragma GCC unroll 16
        for (size_t j = 0; j < N; ++j) sum[j] = AddWithCarry(a[j], b[j], carry);
        SubtractModulusOnce(LimbCount<N>{}, r.data(), sum.data(), carry, p_.data());
    }
    // r := a - b mod p.
    void Subtract(Element& r, const Element& a, const Element& b) const {
        Limb borrow = 0;
#pragma GCC unroll 16
        for (size_t j = 0; j < N; ++j) r[j] = SubtractWithBorrow(a[j], b[j], borrow);
        // Add p back when the difference went below zero.
        const Limb mask = 0 - borrow;
        Limb carry = 0;
#pragma GCC unroll 16
        for (size_t j = 0; j < N; ++j) r[j] = AddWithCarry(r[j], p_[j] & mask, carry);
    }
    // r := 2a mod p.
    void Twice(Element& r, const Element& a) const { Add(r, a, a); }
    // r := -a mod p.
    void Negate(Element& r, const Element& a) const { Subtract(r, Element{}, a); }

    // The Montgomery form of x (any size: x is reduced modulo p first).
    Element ToMontgomery(const BigNumber& x) const {
        BigNumber reduced(x);
        reduced.Mod(modulus_);
        Element plain, result;
        LimbsFromNumber(reduced, plain.data(), N);
        Multiply(result, plain, r2_);
        return result;
    }
    // The ordinary number that a stands for, below p.
    BigNumber FromMontgomery(const Element& a) const {
        Element plain{};
        plain[0] = 1;
        Multiply(plain, a, plain);
        return NumberFromLimbs(plain.data(), N);
    }

    // r := a^-1 in Montgomery form (a R -> a^-1 R), by the binary extended Euclidean algorithm,
    // which needs only an odd p, not a prime one. False (r unchanged) when a has no inverse.
    bool Invert(Element& r, const Element& a) const {
        // On ordinary numbers: u x1 = v x2 = ... keep u = a x1, v = a x2 (mod p).
        Element u = a, v = p_, x1{}, x2{};
        x1[0] = 1;
        const auto isOne = [](const Element& e) {
            Limb high = 0;
            for (size_t j = 1; j < N; ++j) high |= e[j];
            return high == 0 && e[0] == 1;
        };
        while (!isOne(u) && !isOne(v)) {
            if (IsZero(u) || IsZero(v)) return false;  // a common factor with p
            while ((u[0] & 1) == 0) {
                ShiftRight(u, 0);
                Halve(x1);
            }
            while ((v[0] & 1) == 0) {
                ShiftRight(v, 0);
                Halve(x2);
            }
            if (!LessThan(u, v)) {
                SubtractPlain(u, v);
                Subtract(x1, x1, x2);
            } else {
                SubtractPlain(v, u);
                Subtract(x2, x2, x1);
            }
        }
        // x = (a R)^-1 = a^-1 R^-1; times R^3 with one product gives a^-1 R.
        Multiply(r, isOne(u) ? x1 : x2, r3_);
        return true;
    }

private:
    // a := a / 2 modulo p (p added first to an odd a; the carry comes back in from the top).
    void Halve(Element& a) const {
        const Limb mask = 0 - (a[0] & 1);
        Limb carry = 0;
#pragma GCC unroll 16
        for (size_t j = 0; j < N; ++j) a[j] = AddWithCarry(a[j], p_[j] & mask, carry);
        ShiftRight(a, carry);
    }
    // a := (a + top 2^(64 N)) >> 1.
    static void ShiftRight(Element& a, Limb top) {
#pragma GCC unroll 16
        for (size_t j = 0; j + 1 < N; ++j) a[j] = a[j] >> 1 | a[j + 1] << 63;
        a[N - 1] = a[N - 1] >> 1 | top << 63;
    }
    static bool LessThan(const Element& a, const Element& b) {
        for (size_t j = N; j-- > 0;)
            if (a[j] != b[j]) return a[j] < b[j];
        return false;
    }
    // a := a - b for a >= b.
    static void SubtractPlain(Element& a, const Element& b) {
        Limb borrow = 0;
#pragma GCC unroll 16
        for (size_t j = 0; j < N; ++j) a[j] = SubtractWithBorrow(a[j], b[j], borrow);
    }

    BigNumber modulus_;
    Element p_{};
    Element one_{};
    Element r2_{};  // R^2 mod p
    Element r3_{};  // R^3 mod p
    Limb m0_ = 0;   // -p^-1 mod 2^64
};

}  // namespace crypto
