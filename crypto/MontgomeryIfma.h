// Montgomery arithmetic for 961- to 1024-bit odd moduli (the primes of RSA-2048) on the
// processor's AVX-512 IFMA instructions (VPMADD52LUQ/VPMADD52HUQ): 20 limbs of 52 bits, one limb
// in each 64-bit lane of three 512-bit registers, R = 2^1040. Internal to crypto/.
//
// The exponentiations use a fixed window and read every table entry for each window, so neither
// the sequence of products nor the memory addresses depend on the exponent's bits (only on its
// length). Chosen once at start-up where the processor and the system have AVX-512 F, VL and
// IFMA; the functions are compiled for those instructions on their own, so the build runs on any
// x86-64 and the other limb paths stay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/BigNumber.h"

namespace crypto {

// Limbs of one operand: 20 of 52 bits, least significant first, then 4 lanes that stay zero.
constexpr size_t kIfmaLimbs = 20;
constexpr size_t kIfmaLanes = 24;

// Whether the processor and the operating system (the AVX-512 register state) allow these
// functions.
bool HaveIfma();

// Whether 1024-bit exponentiations run here: chosen once at start-up; tests turn it off to
// compare with the other paths.
inline bool useIfma = HaveIfma();

// r := a b 2^-1040 mod m, possibly plus m: for a and b below 2m (m odd, below 2^1024), r is below
// 2m. Operands are kIfmaLanes limbs of 52 bits (64-byte aligned not required); k0 = -m^-1 mod
// 2^52. r may be a or b. Only where HaveIfma().
void MontgomeryMultiplyIfma(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0);

// x := x^exponent mod modulus for an odd modulus of 961 to 1024 bits. Only where HaveIfma().
void ModExpIfma(BigNumber& x, const BigNumber& exponent, const BigNumber& modulus);

// The same for two such moduli side by side (the two halves of an RSA private operation): the two
// chains of products interleave, so each hides the other's latency.
void ModExpIfmaPair(BigNumber& x1, const BigNumber& exponent1, const BigNumber& modulus1, BigNumber& x2,
                    const BigNumber& exponent2, const BigNumber& modulus2);

// Whether a modulus is one that ModExpIfma takes: odd, 961 to 1024 bits.
inline bool IfmaModulus(const BigNumber& m) {
    const int bits = m.BitLength();
    return bits > 960 && bits <= 1024 && m.TestBit(0) != 0;
}

}  // namespace crypto
