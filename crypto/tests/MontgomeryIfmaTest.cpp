// The 1024-bit Montgomery products and exponentiations on AVX-512 IFMA: against python3's
// arithmetic (pow, modular inverses) and against the portable limb code, on moduli at the edges of
// the size these functions take (961 and 1024 bits, all ones, just above 2^1023) and random ones.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/BigNumber.h"
#include "crypto/MontgomeryIfma.h"
#include "crypto/MontgomeryLimbs.h"
#include "crypto/tests/LimbPaths.h"
#include "testsupport/PythonOracle.h"

using namespace crypto;

namespace {

// Lines "mul m a b r": r below 2m and r 2^1040 = a b (mod m). Lines "exp m x e r": r = x^e mod m.
const char* kIfmaOracle = R"(
import sys
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    v = [int(t, 16) for t in f[1:]]
    if f[0] == 'mul':
        m, a, b, r = v
        ok = r < 2 * m and r * pow(2, 1040, m) % m == a * b % m
    else:
        m, x, e, r = v
        ok = r == pow(x, e, m)
    count += 1
    if not ok: print('mismatch:', line.strip())
print('checked', count)
)";

BigNumber IfmaPowerOfTwo(int bits) {
    BigNumber v(1u);
    v.ShiftLeft(bits);
    return v;
}

// The value's 52-bit limbs, worked out with shifts of the number itself.
std::vector<uint64_t> IfmaLimbsOf(const BigNumber& v) {
    std::vector<uint64_t> out(kIfmaLanes, 0);
    BigNumber rest(v);
    for (size_t i = 0; i < kIfmaLanes && !rest.IsZero(); ++i) {
        BigNumber low(rest);
        low.Truncate(2);  // the low 64 bits
        uint64_t value = low.length > 0 ? low.words[0] : 0;
        if (low.length > 1) value |= uint64_t(low.words[1]) << 32;
        out[i] = value & ((uint64_t(1) << 52) - 1);
        rest.ShiftRight(52);
    }
    return out;
}

BigNumber IfmaNumberOf(const std::vector<uint64_t>& limbs) {
    BigNumber v;
    for (size_t i = limbs.size(); i-- > 0;) {
        v.ShiftLeft(52);
        BigNumber limb(uint32_t(limbs[i] >> 32));
        limb.ShiftLeft(32);
        limb.AddValue(uint32_t(limbs[i]));
        v.Add(limb);
    }
    return v;
}

// -m^-1 mod 2^52 by Newton's iteration, as the callers compute it.
uint64_t IfmaK0(const BigNumber& m) {
    const uint64_t m0 = IfmaLimbsOf(m)[0];
    uint64_t inverse = 1;
    for (int i = 0; i < 6; ++i) inverse *= 2 - m0 * inverse;
    return (0 - inverse) & ((uint64_t(1) << 52) - 1);
}

// Moduli at the edges of the 1024-bit path, then random ones of its sizes.
std::vector<BigNumber> IfmaEdgeModuli(std::mt19937_64& rng) {
    const BigNumber one(1u);
    std::vector<BigNumber> moduli = {
        IfmaPowerOfTwo(1024) - one,                     // every bit set
        IfmaPowerOfTwo(1023) + one,                     // just above 2^1023
        IfmaPowerOfTwo(960) + one,                      // the smallest size taken
        IfmaPowerOfTwo(1024) - IfmaPowerOfTwo(52) + one,    // lowest limb 1, the others all ones
        IfmaPowerOfTwo(1024) - IfmaPowerOfTwo(600) - one,   // top bits set, a hole in the middle
    };
    for (int bits : {1024, 1024, 1000, 961}) {
        BigNumber m = Operand(rng, bits);
        m.SetBit(0, true);
        moduli.push_back(m);
    }
    return moduli;
}

#define SKIP_WITHOUT_IFMA()                                                                           \
    if (!HaveIfma())                                                                                  \
    GTEST_SKIP() << "this processor (or system) has no AVX-512 IFMA: cpuid leaf 7 EBX bits 16 and 21, " \
                    "and the AVX-512 register state"

// Products of operands below 2m (the range the exponentiation keeps its values in): the result
// is below 2m, in clean 52-bit limbs, and agrees with the 64-bit portable product, whose R is
// 2^1024: r 2^16 = a b 2^-1024 (mod m).
TEST(MontgomeryIfma, ProductsAgreeWithPythonAndThePortableProduct) {
    SKIP_WITHOUT_IFMA();
    ASSERT_TRUE(HavePython());
    std::mt19937_64 rng(1040);
    OracleLines emit;
    const BigNumber one(1u);
    for (const BigNumber& m : IfmaEdgeModuli(rng)) {
        const BigNumber twoM = m + m;
        BigNumber randomBelow2m = Operand(rng, m.BitLength() + 1);
        randomBelow2m.Mod(twoM);
        BigNumber rModM = IfmaPowerOfTwo(1040);
        rModM.Mod(m);
        const std::vector<BigNumber> operands = {BigNumber(), one, m - one, m, twoM - one, rModM, randomBelow2m,
                                                 Operand(rng, m.BitLength() - 1)};
        const std::vector<uint64_t> ml = IfmaLimbsOf(m);
        const uint64_t k0 = IfmaK0(m);
        Limb m64[16];
        LimbsFromNumber(m, m64, 16);
        const Limb m0 = NegativeInverse64(m64[0]);
        for (const BigNumber& a : operands) {
            for (const BigNumber& b : operands) {
                const std::vector<uint64_t> al = IfmaLimbsOf(a), bl = IfmaLimbsOf(b);
                std::vector<uint64_t> rl(kIfmaLanes, 0xA5A5A5A5A5A5A5A5u);
                MontgomeryMultiplyIfma(rl.data(), al.data(), bl.data(), ml.data(), k0);
                for (size_t i = 0; i < kIfmaLanes; ++i) {
                    EXPECT_LT(rl[i], i < kIfmaLimbs ? uint64_t(1) << 52 : 1) << "limb " << i;
                }
                const BigNumber r = IfmaNumberOf(rl);
                EXPECT_TRUE(r.LessThan(twoM));
                emit("mul " + H(m) + " " + H(a) + " " + H(b) + " " + H(r));
                // The portable product of a mod m and b mod m.
                BigNumber aReduced(a), bReduced(b);
                aReduced.Mod(m);
                bReduced.Mod(m);
                Limb a64[16], b64[16], p64[16], t[18];
                LimbsFromNumber(aReduced, a64, 16);
                LimbsFromNumber(bReduced, b64, 16);
                MontgomeryMultiply(size_t(16), p64, a64, b64, m64, m0, t);
                BigNumber shifted(r);
                shifted.ShiftLeft(16);
                shifted.Mod(m);
                EXPECT_EQ(H(shifted), H(NumberFromLimbs(p64, 16))) << H(a) << " * " << H(b) << " mod " << H(m);
            }
        }
    }
    EXPECT_TRUE(emit.Check(kIfmaOracle));
}

// (t R mod m) times 1 is exactly t for t below m: results with long runs of limbs of all ones,
// whose carries ripple through many lanes when the product's lanes are brought back to 52 bits.
TEST(MontgomeryIfma, ProductsWithRunsOfAllOnesLimbs) {
    SKIP_WITHOUT_IFMA();
    const BigNumber one(1u);
    const BigNumber m = IfmaPowerOfTwo(1024) - IfmaPowerOfTwo(700) + one;
    std::vector<uint64_t> alternate(kIfmaLanes, 0);
    for (size_t i = 0; i < kIfmaLimbs - 1; i += 2) alternate[i] = (uint64_t(1) << 52) - 1;
    const BigNumber targets[] = {BigNumber(),
                                 one,
                                 IfmaPowerOfTwo(52) - one,
                                 IfmaPowerOfTwo(52),
                                 IfmaPowerOfTwo(52 * 19) - one,
                                 IfmaPowerOfTwo(1000) - one,
                                 IfmaPowerOfTwo(1023) - one,
                                 m - one,
                                 m - IfmaPowerOfTwo(52),
                                 IfmaNumberOf(alternate)};
    const std::vector<uint64_t> ml = IfmaLimbsOf(m);
    std::vector<uint64_t> oneLimbs(kIfmaLanes, 0);
    oneLimbs[0] = 1;
    for (const BigNumber& target : targets) {
        BigNumber a(target);
        a.ShiftLeft(1040);
        a.Mod(m);
        const std::vector<uint64_t> al = IfmaLimbsOf(a);
        std::vector<uint64_t> rl(kIfmaLanes, 0);
        MontgomeryMultiplyIfma(rl.data(), al.data(), oneLimbs.data(), ml.data(), IfmaK0(m));
        EXPECT_EQ(rl, IfmaLimbsOf(target)) << H(target);
    }
}

// x^e mod m on the IFMA path against python3's pow and against the portable path, with the
// exponents that choose each window width (up to 32 bits, up to 256, above), lengths that are
// and are not whole windows, 0, 1 and m - 1, and one larger than m.
TEST(MontgomeryIfma, ExponentiationAgreesWithPythonAndThePortablePath) {
    SKIP_WITHOUT_IFMA();
    ASSERT_TRUE(HavePython());
    std::mt19937_64 rng(0x1F3A);
    OracleLines emit;
    const BigNumber one(1u);
    for (const BigNumber& m : IfmaEdgeModuli(rng)) {
        const std::vector<BigNumber> bases = {BigNumber(), one, BigNumber(2u), BigNumber(3u), m - one, m,
                                              m + one, Operand(rng, m.BitLength() + 40), Operand(rng, 1020)};
        const std::vector<BigNumber> exponents = {BigNumber(),         one,
                                                  BigNumber(2u),       BigNumber(65537u),
                                                  IfmaPowerOfTwo(32) - one, IfmaPowerOfTwo(32),
                                                  Operand(rng, 256),   Operand(rng, 257),
                                                  IfmaPowerOfTwo(700),     m - one,
                                                  Operand(rng, 1024),  Operand(rng, 1100)};
        for (const BigNumber& x : bases) {
            for (const BigNumber& e : exponents) {
                BigNumber ours(x);
                ModExpIfma(ours, e, m);
                emit("exp " + H(m) + " " + H(x) + " " + H(e) + " " + H(ours));
                BigNumber portable(x);
                useIfma = false;
                useMulxAdx = false;
                portable.ModExp(e, m);
                useIfma = HaveIfma();
                useMulxAdx = HaveMulxAdx();
                EXPECT_EQ(H(ours), H(portable)) << H(x) << " ^ " << H(e) << " mod " << H(m);
            }
        }
    }
    EXPECT_TRUE(emit.Check(kIfmaOracle));
}

// Two exponentiations side by side, with exponents of different lengths (the shorter one read as
// if padded with zeros), and each against the same exponentiation alone.
TEST(MontgomeryIfma, PairedExponentiationsAgreeWithPython) {
    SKIP_WITHOUT_IFMA();
    ASSERT_TRUE(HavePython());
    std::mt19937_64 rng(0x2048);
    OracleLines emit;
    const std::vector<BigNumber> moduli = IfmaEdgeModuli(rng);
    const BigNumber one(1u);
    const std::vector<BigNumber> exponents = {BigNumber(), one, BigNumber(65537u), Operand(rng, 33),
                                              Operand(rng, 1000), Operand(rng, 1024)};
    for (size_t i = 0; i + 1 < moduli.size(); ++i) {
        const BigNumber& m1 = moduli[i];
        const BigNumber& m2 = moduli[i + 1];
        for (const BigNumber& e1 : exponents) {
            for (const BigNumber& e2 : {exponents[(i + 2) % exponents.size()], Operand(rng, 1023), e1}) {
                const BigNumber x1 = Operand(rng, 1100), x2 = i % 2 ? m2 - one : Operand(rng, 500);
                BigNumber y1(x1), y2(x2);
                ModExpIfmaPair(y1, e1, m1, y2, e2, m2);
                emit("exp " + H(m1) + " " + H(x1) + " " + H(e1) + " " + H(y1));
                emit("exp " + H(m2) + " " + H(x2) + " " + H(e2) + " " + H(y2));
                BigNumber alone(x2);
                ModExpIfma(alone, e2, m2);
                EXPECT_EQ(H(alone), H(y2));
            }
        }
    }
    EXPECT_TRUE(emit.Check(kIfmaOracle));
}

// Which moduli the path takes: odd ones of 961 to 1024 bits.
TEST(MontgomeryIfma, ModuliTaken) {
    const BigNumber one(1u);
    const struct {
        BigNumber m;
        bool taken;
    } cases[] = {
        {IfmaPowerOfTwo(1024) - one, true}, {IfmaPowerOfTwo(960) + one, true},  {IfmaPowerOfTwo(1024) + one, false},
        {IfmaPowerOfTwo(960) - one, false}, {IfmaPowerOfTwo(1000), false},      {BigNumber(3u), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IfmaModulus(c.m), c.taken) << H(c.m);
}

}  // namespace
