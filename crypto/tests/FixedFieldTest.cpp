// The fixed-size Montgomery arithmetic against python3 integers: every limb count the curves use,
// odd moduli that fill their limbs and ones that leave room, random operands and the edge values
// 0, 1 and p - 1, on each implementation of the limb products.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/FixedField.h"
#include "crypto/tests/LimbPaths.h"
#include "testsupport/PythonOracle.h"

using namespace crypto;

namespace {

// Lines "op p R a b result" (hexadecimal; b is 0 where the operation has one operand). Montgomery
// results must be the exact value below p, not only congruent.
const char* kFieldOracle = R"(
import sys
from math import gcd
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    op = f[0]
    p, R, a, b, r = [int(t, 16) for t in f[1:6]]
    Ri = pow(R, -1, p)
    if op == 'mul': ok = r == a * b * Ri % p
    elif op == 'sqr': ok = r == a * a * Ri % p
    elif op == 'add': ok = r == (a + b) % p
    elif op == 'sub': ok = r == (a - b) % p
    elif op == 'neg': ok = r == -a % p
    elif op == 'tom': ok = r == a * R % p
    elif op == 'fromm': ok = r == a * Ri % p
    elif op == 'inv': ok = r == pow(a * Ri, -1, p) * R % p if gcd(a, p) == 1 else False
    elif op == 'noinv': ok = gcd(a, p) != 1
    else: ok = False
    count += 1
    if not ok: print('mismatch:', line.strip())
print('checked', count)
)";

template <size_t N>
void Exercise(const BigNumber& p, std::mt19937_64& rng, OracleLines& emit) {
    using Element = typename FixedField<N>::Element;
    FixedField<N> f;
    ASSERT_TRUE(f.Setup(p));
    BigNumber r(1u);
    r.ShiftLeft(int(64 * N));
    const std::string head = H(p) + " " + H(r) + " ";
    const auto element = [](const BigNumber& v) {
        Element e;
        LimbsFromNumber(v, e.data(), N);
        return e;
    };
    const auto number = [](const Element& e) { return NumberFromLimbs(e.data(), N); };
    // Edge values first, then random ones below p.
    std::vector<BigNumber> values = {BigNumber(), BigNumber(1u), p - BigNumber(1u), p - BigNumber(2u)};
    for (int i = 0; i < 8; ++i) {
        BigNumber v = Operand(rng, p.BitLength() + 8);
        v.Mod(p);
        values.push_back(v);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const BigNumber& a = values[i];
        const BigNumber& b = values[(i * 5 + 3) % values.size()];
        const Element ea = element(a), eb = element(b);
        Element out;
        const auto line = [&](const char* op, const BigNumber& second, const Element& result) {
            emit(std::string(op) + " " + head + H(a) + " " + H(second) + " " + H(number(result)));
        };
        f.Multiply(out, ea, eb);
        line("mul", b, out);
        f.Square(out, ea);
        line("sqr", BigNumber(), out);
        f.Add(out, ea, eb);
        line("add", b, out);
        f.Subtract(out, ea, eb);
        line("sub", b, out);
        f.Negate(out, ea);
        line("neg", BigNumber(), out);
        line("tom", BigNumber(), f.ToMontgomery(a));
        emit("fromm " + head + H(a) + " 0 " + H(f.FromMontgomery(ea)));
        // The operations may write over their operands.
        Element inPlace = ea;
        f.Multiply(inPlace, inPlace, inPlace);
        f.Square(out, ea);
        EXPECT_EQ(inPlace, out);
        if (f.Invert(out, ea))
            line("inv", BigNumber(), out);
        else
            emit("noinv " + head + H(a) + " 0 0");
    }
    // Out of Montgomery form and back gives the number it started from, also from above p.
    const BigNumber above = p + values[5];
    EXPECT_TRUE(f.FromMontgomery(f.ToMontgomery(above)).Equals(values[5])) << H(p);
}

void ExerciseAny(const BigNumber& p, std::mt19937_64& rng, OracleLines& emit) {
    switch ((p.BitLength() + 63) / 64) {
        case 1: return Exercise<1>(p, rng, emit);
        case 2: return Exercise<2>(p, rng, emit);
        case 3: return Exercise<3>(p, rng, emit);
        case 4: return Exercise<4>(p, rng, emit);
        case 5: return Exercise<5>(p, rng, emit);
        case 6: return Exercise<6>(p, rng, emit);
        case 7: return Exercise<7>(p, rng, emit);
        case 8: return Exercise<8>(p, rng, emit);
        case 9: return Exercise<9>(p, rng, emit);
        default: FAIL() << p.BitLength();
    }
}

TEST(FixedField, AgreesWithPythonIntegers) {
    ASSERT_TRUE(HavePython());
    OnEachLimbPath([] {
        std::mt19937_64 rng(0xF1E1D);
        OracleLines emit;
        // Moduli whose top limb is full (curve primes, and 2^192 - 1, which is not prime) and the
        // 521-bit prime, which leaves room in its top limb.
        for (const char* prime : {"ffffffffffffffffffffffffffffffffffffffffffffffff",  // not prime: 2^192 - 1
                                  "fffffffffffffffffffffffffffffffeffffffffffffffff",
                                  "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
                                  "a9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377",
                                  "1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"})
            ExerciseAny(FromHex(prime), rng, emit);
        // Random odd moduli of every limb count, some of them composite (the inverse then fails for
        // the values that share a factor with p), and tiny ones.
        for (int bits : {2, 3, 17, 63, 64, 65, 128, 160, 192, 224, 255, 256, 257, 320, 384, 448, 512, 521, 576}) {
            BigNumber p = Operand(rng, bits);
            p.SetBit(0, true);
            ExerciseAny(p, rng, emit);
        }
        ExerciseAny(BigNumber(15u), rng, emit);  // 3 and 5 have no inverse
        EXPECT_TRUE(emit.Check(kFieldOracle));
    });
}

TEST(FixedField, RefusesModuliItCannotServe) {
    FixedField<4> f;
    EXPECT_FALSE(f.Setup(BigNumber(0u)));
    EXPECT_FALSE(f.Setup(BigNumber(1u)));
    EXPECT_FALSE(f.Setup(BigNumber(0x1000u)));
    BigNumber tooLong(1u);
    tooLong.ShiftLeft(256);
    tooLong.AddValue(1);
    EXPECT_FALSE(f.Setup(tooLong));
    tooLong.ShiftRight(1);
    tooLong.SetBit(0, true);  // 2^255 + 1 fits
    EXPECT_TRUE(f.Setup(tooLong));
}

}  // namespace
