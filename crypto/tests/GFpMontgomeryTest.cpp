// Montgomery arithmetic and the prime-field element operations, checked against python3 integers.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/GFpElement.h"
#include "crypto/GFpMontgomery.h"
#include "testsupport/PythonOracle.h"

using namespace crypto;

namespace {

// Each line: an operation and hexadecimal operands; the script recomputes every result exactly
// (Montgomery results are the exact REDC value, not just congruent) and prints "checked N".
const char* kMontgomeryOracle = R"(
import sys
bad = 0
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    op = f[0]
    x = [int(t, 16) for t in f[1:]]
    if op == 'setup':
        p, wc, rp, r2, npr = x
        L = (p.bit_length() + 7) // 8
        R = 1 << (32 * (L // 4 + 1))
        ok = wc == L // 4 + 1 and rp == R % p and r2 == R * R % p and npr == (-pow(p, -1, R)) % R
    else:
        p = x[0]
        L = (p.bit_length() + 7) // 8
        R = 1 << (32 * (L // 4 + 1))
        npr = (-pow(p, -1, R)) % R
        def redc(t):
            m = (t * npr) % R
            return (t + m * p) // R
        if op == 'mul': ok = redc(x[1] * x[2]) == x[3] and x[3] < 2 * p
        elif op == 'red': ok = redc(x[1]) == x[2] and (x[1] >= p * R or x[2] < 2 * p)
        elif op == 'tom': ok = x[2] % p == x[1] * R % p and x[2] < 2 * p
        elif op == 'add': ok = x[3] == (x[1] + x[2]) % p
        elif op == 'sub': ok = x[3] == (x[1] - x[2]) % p
        elif op == 'mulmod': ok = x[3] == x[1] * x[2] % p
        elif op == 'div': ok = x[3] == x[1] * pow(x[2], -1, p) % p
        elif op == 'halve': ok = x[3] == x[1] * pow(2, -x[2], p) % p
        elif op == 'inv': ok = x[2] == pow(x[1], -1, p)
        else: ok = False
    count += 1
    if not ok:
        bad += 1
        print('mismatch:', line.strip())
print('checked', count)
)";

// Draws an operand 8 bits longer than the bound, then reduces it. Zero is a possible result, so
// callers that need an inverse have to deal with it.
BigNumber Below(std::mt19937_64& rng, const BigNumber& bound) {
    BigNumber v = Operand(rng, bound.BitLength() + 8);
    v.Mod(bound);
    return v;
}

// Apart from the round trip through Montgomery form, results are only recorded here as text lines.
// One python3 run at the end recomputes them all, so a wrong value shows up at the final Check and
// not where it was produced.
TEST(GFpMontgomery, AgreesWithPythonIntegers) {
    ASSERT_TRUE(HavePython());
    std::mt19937_64 rng(24);
    OracleLines emit;
    // Odd moduli around word and byte boundaries: L a multiple of 4 gives R = 2^32 * 2^(8L).
    const int sizes[] = {5, 31, 32, 33, 64, 95, 96, 127, 160, 192, 255, 256, 384, 521, 1024, 2048};
    for (int bits : sizes) {
        for (int round = 0; round < 3; ++round) {
            BigNumber p = Operand(rng, bits);
            // The modulus must be odd to have an inverse modulo R, a power of two. It need not be
            // prime for these operations.
            p.SetBit(0, true);
            GFpMontgomery m;
            m.Setup(p);
            emit("setup " + H(p) + " " + H(BigNumber(uint32_t(m.wordCount))) + " " + H(m.rModP) + " " + H(m.r2ModP) +
                 " " + H(m.nPrime));
            BigNumber twoP(p);
            twoP.ShiftLeft(1);
            for (int i = 0; i < 6; ++i) {
                // Partially reduced operands (below 2p), as the curve code feeds them.
                const BigNumber x = Below(rng, twoP), y = Below(rng, twoP);
                BigNumber r(x);
                m.Multiply(r, y);
                emit("mul " + H(p) + " " + H(x) + " " + H(y) + " " + H(r));
                // Squares are recorded as "mul" with x given twice, so Square has to produce the
                // exact value of the REDC formula, not merely a congruent one.
                BigNumber s(x);
                m.Square(s);
                emit("mul " + H(p) + " " + H(x) + " " + H(x) + " " + H(s));
                // Builds t = high * R + low with both parts below p. As p is below R, t stays
                // below p * R, the range in which the oracle also demands a reduced result below
                // 2p.
                BigNumber t = Below(rng, p);
                t.ShiftLeft(32 * m.wordCount);
                t.Add(Below(rng, p));
                BigNumber reduced(t);
                m.Reduce(reduced);
                emit("red " + H(p) + " " + H(t) + " " + H(reduced));
                BigNumber into(Below(rng, p));
                const BigNumber original(into);
                m.ToMontgomery(into);
                emit("tom " + H(p) + " " + H(original) + " " + H(into));
                // Back out of Montgomery form gives the value it started from.
                m.FromMontgomery(into);
                // ToMontgomery may leave a value anywhere below 2p, but the original is below p.
                // Equality therefore also requires FromMontgomery to reduce its result fully.
                EXPECT_TRUE(into.Equals(original)) << bits;
            }
        }
    }
    EXPECT_TRUE(emit.Check(kMontgomeryOracle));
}

TEST(GFpMontgomery, WordCountLoadAndEvenModulus) {
    GFpMontgomery m;
    // 2^255 - 19: L = 32, so R = 2^288.
    m.Setup(FromHex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed"));
    EXPECT_EQ(m.byteLength, 32);
    EXPECT_EQ(m.wordCount, 9);
    // A 20-byte modulus: 20 / 4 + 1 = 6 words, so R = 2^192.
    m.Setup(FromHex("e95e4a5f737059dc60dfc7ad95b3d8139515620f"));
    EXPECT_EQ(m.wordCount, 6);
    EXPECT_EQ(H(m.pShifted), "e95e4a5f737059dc60dfc7ad95b3d8139515620f00");

    // The stored form reproduces the computed constants.
    const int L = m.byteLength;
    const size_t n = static_cast<size_t>(L);
    // nPrime is a residue modulo R, so it needs all 4 * 6 = 24 bytes. The other constants are
    // residues modulo p and fit in L = 20 bytes.
    std::vector<uint8_t> p(n), rModP(n), r2ModP(n), nPrime(static_cast<size_t>(4 * m.wordCount));
    m.p.GetBytes(p.data(), p.size());
    // Load takes the three constants in the reverse of the byte order GetBytes writes, while p is
    // passed in that order unchanged.
    auto raw = [](const BigNumber& v, std::vector<uint8_t>& out) {
        v.GetBytes(out.data(), out.size());
        ReverseBytes(out.data(), out.size());
    };
    raw(m.rModP, rModP);
    raw(m.r2ModP, r2ModP);
    raw(m.nPrime, nPrime);
    GFpMontgomery loaded;
    loaded.Load({L, p.data(), rModP.data(), r2ModP.data(), nPrime.data()});
    EXPECT_EQ(loaded.wordCount, 6);
    // pShifted, like wordCount, is not passed to Load, so comparing it checks that Load derives it
    // from p and the length.
    for (auto [a, b] : {std::pair{&loaded.p, &m.p}, {&loaded.rModP, &m.rModP}, {&loaded.r2ModP, &m.r2ModP},
                        {&loaded.nPrime, &m.nPrime}, {&loaded.pShifted, &m.pShifted}})
        EXPECT_TRUE(a->Equals(*b));

    // An even number has no inverse modulo a power of two, so Setup must throw. The message is
    // compared exactly, so rewording it breaks this test.
    try {
        m.Setup(BigNumber(0x1000u));
        FAIL() << "an even modulus has no Montgomery constants";
    } catch (const MontgomeryException& e) {
        EXPECT_EQ(e.text, "Inversion failed in GFpMontgomery::Setup");
    }
}

// Runs each field operation on random elements and has python3 recompute the results. Unlike the
// Montgomery products, which may stay anywhere below 2p, these must match the fully reduced value
// exactly.
TEST(GFpElement, FieldOperationsAgreeWithPython) {
    ASSERT_TRUE(HavePython());
    std::mt19937_64 rng(103);
    OracleLines emit;
    for (int bits : {17, 64, 161, 256, 521}) {
        BigNumber p = Operand(rng, bits);
        // Starting odd, steps of 2 visit only odd candidates until one passes as prime. A prime
        // modulus gives every nonzero element the inverse that division needs.
        p.SetBit(0, true);
        while (!p.IsProbablePrime(0)) p.AddValue(2);
        for (int i = 0; i < 8; ++i) {
            const BigNumber x = Below(rng, p), y = Below(rng, p);
            // Any y for the reducing forms, below p for the others.
            const BigNumber big = Operand(rng, bits + 40);
            const std::string hp = H(p) + " ";
            // Applies f to a fresh element holding x, so no operation sees the result of an
            // earlier one. The reducing forms share the names "add" and "sub" because the oracle
            // reduces the whole sum or difference whatever the size of the argument.
            auto run = [&](const char* op, const BigNumber& arg, auto f) {
                GFpElement v(x, &p);
                f(v, arg);
                emit(std::string(op) + " " + hp + H(x) + " " + H(arg) + " " + H(v));
            };
            run("add", y, [](GFpElement& v, const BigNumber& a) { v.AddMod(a); });
            run("sub", y, [](GFpElement& v, const BigNumber& a) { v.SubMod(a); });
            run("add", big, [](GFpElement& v, const BigNumber& a) { v.AddReduce(a); });
            run("sub", big, [](GFpElement& v, const BigNumber& a) { v.SubReduce(a); });
            run("mulmod", y, [](GFpElement& v, const BigNumber& a) { v.MulMod(a); });
            // Zero has no inverse, and python's pow would raise an error on it.
            if (!y.IsZero()) run("div", y, [](GFpElement& v, const BigNumber& a) { v.DivMod(a); });
            // k lies between 0 and 69, so it can be no halving at all or more than 64. The oracle
            // expects x * 2^-k mod p.
            const int k = int(rng() % 70);
            GFpElement h(x, &p);
            h.Halve(k);
            emit("halve " + hp + H(x) + " " + H(BigNumber(uint32_t(k))) + " " + H(h));
        }
        // Simultaneous inversion, with null entries left alone.
        std::vector<GFpElement> values;
        for (int i = 0; i < 7; ++i) values.emplace_back(Below(rng, p), &p);
        // Zero cannot be inverted, so any that was drawn becomes 1 before the originals are
        // copied.
        for (auto& v : values)
            if (v.IsZero()) v.SetValue(1);
        const std::vector<GFpElement> originals = values;
        std::vector<GFpElement*> pointers;
        // Addresses are taken only once the vector is complete, since growing it could move the
        // elements. BatchInverse overwrites them in place, which is why the originals were copied
        // first.
        for (auto& v : values) pointers.push_back(&v);
        // The null sits between live entries, so those on both sides must still be inverted
        // correctly.
        pointers[2] = nullptr;
        GFpElement::BatchInverse(pointers.data(), int(pointers.size()));
        for (size_t i = 0; i < values.size(); ++i) {
            if (i == 2)
                EXPECT_TRUE(values[i].Equals(originals[i]));
            else
                emit("inv " + H(p) + " " + H(originals[i]) + " " + H(values[i]));
        }
        // A batch of one must give the same inverse as that element got in the batch of seven.
        GFpElement single(originals[0], &p);
        GFpElement* one[] = {&single};
        GFpElement::BatchInverse(one, 1);
        emit("inv " + H(p) + " " + H(originals[0]) + " " + H(single));
    }
    EXPECT_TRUE(emit.Check(kMontgomeryOracle));
}

TEST(GFpElement, SmallCases) {
    const BigNumber seven(7u);
    GFpElement v(BigNumber(1u), &seven);
    // 1 is odd, so the modulus is added before halving: (1 + 7) / 2 = 4, and indeed 2 * 4 = 8 = 1
    // mod 7.
    v.Halve(1);
    EXPECT_TRUE(v.Equals(4u));
    GFpElement s(BigNumber(2u), &seven);
    // The difference goes below zero and wraps: 2 - 5 = -3, and -3 + 7 = 4.
    s.SubMod(BigNumber(5u));
    EXPECT_TRUE(s.Equals(4u));
    GFpElement a(BigNumber(6u), &seven);
    // The sum equals the modulus exactly and must come out as 0, not 7.
    a.AddMod(BigNumber(1u));
    EXPECT_TRUE(a.IsZero());
    // With an odd length the middle byte stays where it is.
    uint8_t bytes[] = {1, 2, 3, 4, 5};
    ReverseBytes(bytes, 5);
    EXPECT_EQ(Hex(bytes, 5), "0504030201");
}

}  // namespace
