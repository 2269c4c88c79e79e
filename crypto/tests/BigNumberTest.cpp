/*
 * Checks the big-number arithmetic in three ways: fixed cases whose results are known, slower
 * reference routines written here, and a Python script that recomputes logged operations with its
 * own integers. The tests that draw on the process generator restart it through SeedGenerator,
 * while the others run their own engines from fixed seeds, so the operands repeat from run to run.
 * Results are mostly compared as hex text or by rebuilding the dividend from quotient and
 * remainder. The last test writes one line per operation and hands them all to the script in one
 * run, so its verdict comes only at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardcomm/Random.h"
#include "crypto/BigNumber.h"
#include "crypto/tests/LimbPaths.h"
#include "testsupport/PythonOracle.h"

using namespace crypto;
using cardcomm::ProcessRandomInit;

namespace {

// Goes through the stream operator with default flags, so it tests the decimal printing itself as
// well as serving the Python comparison.
std::string Dec(const BigNumber& n) {
    std::ostringstream os;
    os << n;
    return os.str();
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and must build their own
// numbers. The value 0xFFFFFFFF means that nothing was thrown; an exception of another type passes
// through to the test framework.
uint32_t Code(void (*f)()) {
    try {
        f();
    } catch (const BigNumberException& e) {
        return e.code;
    }
    return 0xFFFFFFFF;
}

// Restarts the process generator from a constant seed. The size includes the terminating zero,
// which is harmless as long as it stays the same between calls that must give equal sequences.
void SeedGenerator() {
    const char seed[] = "big number tests";
    ProcessRandomInit(seed, sizeof seed);
}

TEST(BigNumber, BytesInAndOut) {
    BigNumber n;
    // SetBytes reads the highest byte first. Leading zero bytes must not count towards length, so
    // three bytes 0, 0, 1 make a one-word number.
    const uint8_t leadingZeros[] = {0, 0, 1};
    n.SetBytes(leadingZeros, 3);
    EXPECT_EQ(n.length, 1);
    EXPECT_TRUE(n.Equals(1u));

    uint8_t out[4];
    n.SetValue(0x1234);
    // GetBytes fills exactly the size asked for: a short number is padded with zeros in front, and
    // a longer one loses its top bytes, as 0x0102030405 below gives 02030405 in four bytes.
    n.GetBytes(out, 4);
    EXPECT_EQ(Hex(out, 4), "00001234");
    const uint8_t five[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    n.SetBytes(five, 5);
    n.GetBytes(out, 4);
    EXPECT_EQ(Hex(out, 4), "02030405");
    EXPECT_EQ(n.ByteCount(), 5);
    // The top byte 01 adds a single bit to the four full bytes below it: 4 * 8 + 1 = 33.
    EXPECT_EQ(n.BitLength(), 33);

    // This constructor, like the half-word and word forms below, takes the least significant unit
    // first, the reverse of SetBytes. All three must give 0x0102030405.
    const uint8_t raw[] = {0x05, 0x04, 0x03, 0x02, 0x01};
    BigNumber fromRaw(5, raw);
    EXPECT_TRUE(fromRaw.Equals(n));
    const uint16_t halves[] = {0x0405, 0x0203, 0x0001};
    BigNumber h;
    h.SetHalfWords(halves, 3);
    EXPECT_TRUE(h.Equals(n));
    const uint32_t words[] = {0x02030405, 0x01, 0};
    BigNumber w(3, words);
    EXPECT_TRUE(w.Equals(n));
    // The third word passed in was zero. Length counts words up to the highest non-zero one, so it
    // is 2 and not 3.
    EXPECT_EQ(w.length, 2);

    BigNumber zero;
    EXPECT_EQ(zero.ByteCount(), 0);
    EXPECT_EQ(zero.BitLength(), 0);
    zero.GetBytes(out, 4);
    EXPECT_EQ(Hex(out, 4), "00000000");
}

TEST(BigNumber, TextInAndOut) {
    BigNumber n;
    EXPECT_TRUE(n.SetText("0x1F"));
    EXPECT_TRUE(n.Equals(31u));
    // A bad character makes SetText return false, but the digits before it are kept: \"12a\"
    // leaves 12, not the old value 31. Callers must look at the result and not at the number.
    EXPECT_FALSE(n.SetText("12a"));
    EXPECT_TRUE(n.Equals(12u));
    EXPECT_TRUE(n.SetText(""));
    EXPECT_TRUE(n.IsZero());
    EXPECT_TRUE(n.SetText("0x"));
    EXPECT_TRUE(n.IsZero());
    EXPECT_TRUE(n.SetText("0XaBc"));
    EXPECT_TRUE(n.Equals(0xABCu));

    const char* big = "123456789012345678901234567890123456789012345678901234567890";
    EXPECT_EQ(Dec(BigNumber(big)), big);
    // A run of inner zeros catches a conversion that drops the leading zeros of a group of digits.
    EXPECT_EQ(Dec(BigNumber("1000000000000000000000")), "1000000000000000000000");
    EXPECT_EQ(Dec(BigNumber()), "0");
    std::ostringstream hex, oct, upper;
    hex << std::hex << BigNumber("0x1000000000abcdef0");
    oct << std::oct << BigNumber("511");
    upper << std::hex << std::uppercase << BigNumber("0xabcdef");
    EXPECT_EQ(hex.str(), "1000000000abcdef0");
    EXPECT_EQ(oct.str(), "777");
    EXPECT_EQ(upper.str(), "ABCDEF");
}

TEST(BigNumber, FileFormRoundTrips) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const BigNumber a("0x0102030405060708090a");
    ASSERT_TRUE(a.Write(f));
    ASSERT_TRUE(BigNumber().Write(f));
    std::rewind(f);
    uint8_t head[3];
    ASSERT_EQ(std::fread(head, 1, 3, f), 3u);
    EXPECT_EQ(Hex(head, 3), "0a000a");  // little-endian count 10, then the lowest byte first
    std::rewind(f);
    // Both start non-zero, so a Read that returned true without storing anything would be noticed,
    // above all for c, whose stored form is an empty number.
    BigNumber b(7u), c(9u);
    EXPECT_TRUE(b.Read(f));
    EXPECT_TRUE(c.Read(f));
    EXPECT_TRUE(b.Equals(a));
    EXPECT_TRUE(c.IsZero());
    EXPECT_FALSE(c.Read(f));  // at the end
    std::fclose(f);

    // A count that promises more bytes than the file holds.
    f = std::tmpfile();
    // The count says five bytes and only two follow, so Read must report failure and not accept a
    // shortened number.
    const uint8_t truncated[] = {0x05, 0x00, 0x01, 0x02};
    std::fwrite(truncated, 1, sizeof truncated, f);
    std::rewind(f);
    EXPECT_FALSE(b.Read(f));
    std::fclose(f);
}

TEST(BigNumber, FailuresRaiseTheirCodesAndLeaveTheNumber) {
    BigNumber a(5u), b(7u);
    try {
        a.Subtract(b);
        FAIL();
    } catch (const BigNumberException& e) {
        EXPECT_EQ(e.code, uint32_t(bnNegativeResult));
    }
    // The failed subtraction must leave the minuend as it was, so a caller can catch the exception
    // and go on using the number.
    EXPECT_TRUE(a.Equals(5u));
    EXPECT_EQ(Code([] {
                  BigNumber x(5u);
                  x.SubtractValue(6);
              }),
              uint32_t(bnNegativeResult));
    a.Subtract(BigNumber(5u));
    EXPECT_TRUE(a.IsZero());
    // Zero is held with length 0 and not as one zero word.
    EXPECT_EQ(a.length, 0);

    EXPECT_EQ(Code([] { (void)BigNumber(5u).ModValue(0); }), uint32_t(bnDivisionByZero));
    EXPECT_EQ(Code([] {
                  BigNumber x(5u);
                  x.DivideValue(0);
              }),
              uint32_t(bnDivisionByZero));
    EXPECT_EQ(Code([] {
                  BigNumber x(5u);
                  x.Mod(BigNumber());
              }),
              uint32_t(bnDivisionByZero));
    EXPECT_EQ(Code([] { (void)BigNumber(2u).Jacobi(BigNumber(8u)); }), uint32_t(bnEvenModulus));
    // Zero counts as an even modulus here and gives bnEvenModulus, not bnDivisionByZero.
    EXPECT_EQ(Code([] { (void)BigNumber(2u).Jacobi(BigNumber()); }), uint32_t(bnEvenModulus));
    EXPECT_EQ(Code([] { (void)JacobiWord(3, 10); }), uint32_t(bnEvenModulus));
    EXPECT_EQ(Code([] { (void)JacobiValue(3, BigNumber("0x100000000")); }), uint32_t(bnEvenModulus));
}

TEST(BigNumber, DivisionCornerCases) {
    BigNumber q(99u);
    BigNumber a(5u);
    // With a dividend below the divisor the remainder is the dividend itself, and the quotient
    // must still be written: the old 99 has to become 0.
    a.DivMod(BigNumber(7u), &q);
    EXPECT_TRUE(a.Equals(5u));
    EXPECT_TRUE(q.IsZero());

    // A divisor whose top word already has its top bit set needs no normalising shift.
    BigNumber x("0x123456789abcdef0123456789abcdef");
    // The divisor is just above 2^95, so the quotient is the dividend shifted right by 95 bits:
    // the top 28 bits 0x1234567, doubled, plus the next bit 1, give 0x2468acf.
    const BigNumber d("0x80000000000000000000000f");
    BigNumber quotient;
    x.DivMod(d, &quotient);
    EXPECT_EQ(Hex(quotient), "2468acf");
    BigNumber check(quotient);
    check.Multiply(d);
    check.Add(x);
    EXPECT_EQ(Hex(check), "123456789abcdef0123456789abcdef");
    EXPECT_TRUE(x.LessThan(d));

    // this mod this and this div this.
    BigNumber self("0x1234567890abcdef1234");
    BigNumber one;
    // DivMod leaves the remainder in the number it is called on, so the divisor is passed as a
    // copy. Equal values must give quotient 1 and remainder 0.
    self.DivMod(BigNumber(self), &one);
    EXPECT_TRUE(self.IsZero());
    EXPECT_TRUE(one.Equals(1u));
}

TEST(BigNumber, NumberTheoryCornerCases) {
    BigNumber p(7u);
    // An exponent of zero gives 1 even for modulus 1, where a reduced result would be 0.
    p.ModExp(BigNumber(), BigNumber(1u));
    EXPECT_TRUE(p.Equals(1u));
    BigNumber z;
    z.ModExp(BigNumber(5u), BigNumber(13u));
    EXPECT_TRUE(z.IsZero());

    BigNumber inv(3u);
    // When no inverse exists the number is overwritten with the greatest common divisor. Here that
    // is 3, the same as the input; the case of 14 and 7 below shows the change, since 14 becomes
    // 7.
    EXPECT_FALSE(inv.ModInverse(BigNumber(6u)));
    EXPECT_TRUE(inv.Equals(3u));
    inv.SetValue(3);
    EXPECT_TRUE(inv.ModInverse(BigNumber(7u)));
    // 3 * 5 = 15, which is 1 modulo 7.
    EXPECT_TRUE(inv.Equals(5u));
    inv.SetValue(14);
    EXPECT_FALSE(inv.ModInverse(BigNumber(7u)));
    EXPECT_TRUE(inv.Equals(7u));
    inv.SetValue(8);
    EXPECT_TRUE(inv.ModInverse(BigNumber(7u)));
    EXPECT_TRUE(inv.Equals(1u));

    // 2 is a square modulo 7, since 3 * 3 = 9 leaves 2, and 3 is not. A common factor gives 0, and
    // modulus 1 gives 1.
    EXPECT_EQ(BigNumber(2u).Jacobi(BigNumber(7u)), 1);
    EXPECT_EQ(BigNumber(3u).Jacobi(BigNumber(7u)), -1);
    EXPECT_EQ(BigNumber(7u).Jacobi(BigNumber(7u)), 0);
    EXPECT_EQ(BigNumber(5u).Jacobi(BigNumber(1u)), 1);

    BigNumber g(12u);
    g.Gcd(BigNumber(18u));
    EXPECT_TRUE(g.Equals(6u));
}

TEST(BigNumber, ShiftsBitsAndTruncation) {
    BigNumber n(1u);
    n.ShiftLeft(100);
    EXPECT_EQ(n.BitLength(), 101);
    EXPECT_EQ(n.TestBit(100), 1);
    EXPECT_EQ(n.TestBit(99), 0);
    EXPECT_EQ(n.TestBit(5000), 0);
    n.ShiftRight(100);
    EXPECT_TRUE(n.Equals(1u));
    n.ShiftRight(1);
    EXPECT_TRUE(n.IsZero());
    n.SetValue(0xFFFFFFFF);
    // A shift by exactly one word needs its own handling, because C++ leaves a 32-bit shift by 32
    // undefined.
    n.ShiftRight(32);
    EXPECT_TRUE(n.IsZero());
    n.ShiftLeft(3);
    EXPECT_TRUE(n.IsZero());

    n.SetBit(70, true);
    // Bit 70 lies in word 70 / 32 = 2, so the number grows to three words. Clearing that bit must
    // trim it back to zero, and clearing a bit beyond the end must not grow it.
    EXPECT_EQ(n.length, 3);
    n.SetBit(70, false);
    EXPECT_TRUE(n.IsZero());
    n.SetBit(500, false);
    EXPECT_TRUE(n.IsZero());

    BigNumber t("0x1000000000000000200000003");
    // Truncate keeps the given count of low 32-bit words. The number's words from the top are 1,
    // 0, 2, 3, so two words leave 0x200000003 and one leaves 3.
    t.Truncate(2);
    EXPECT_EQ(Hex(t), "200000003");
    t.Truncate(1);
    EXPECT_TRUE(t.Equals(3u));
}

TEST(BigNumber, ComparisonsAndSmallValues) {
    const BigNumber a("0x100000000");
    EXPECT_EQ(a.Compare(BigNumber(0xFFFFFFFFu)), 1);
    EXPECT_EQ(BigNumber(0xFFFFFFFFu).Compare(a), -1);
    EXPECT_EQ(a.Compare(BigNumber("4294967296")), 0);
    EXPECT_TRUE(BigNumber().Equals(0u));
    EXPECT_FALSE(BigNumber(1u).Equals(0u));
    EXPECT_FALSE(a.LessThanValue(5));
    EXPECT_TRUE(BigNumber().LessThanValue(1));
    EXPECT_TRUE(BigNumber(4u).LessOrEqual(BigNumber(4u)));
    // The arrays differ only at index 1, so one byte compares equal, while two or three are
    // decided by 2 against 3.
    const uint8_t x[] = {1, 2, 9}, y[] = {1, 3, 9};
    EXPECT_EQ(CompareBytesFromTop(x, y, 1), 0);
    EXPECT_EQ(CompareBytesFromTop(x, y, 3), -1);
    EXPECT_EQ(CompareBytesFromTop(y, x, 2), 1);

    BigNumber m(5u);
    m.MultiplyValue(1);
    EXPECT_TRUE(m.Equals(5u));
    m.MultiplyValue(0);
    EXPECT_TRUE(m.IsZero());
    EXPECT_EQ(BigNumber().ModValue(7), 0u);

    // Capacity rules of the constructors.
    EXPECT_EQ(BigNumber(0u, 0).capacity, 0);
    // The requested capacity is only a lower bound: a non-zero value needs one word even when 0 is
    // asked for.
    EXPECT_EQ(BigNumber(9u, 0).capacity, 1);
    EXPECT_EQ(BigNumber(9u, 5).capacity, 5);
    EXPECT_EQ(BigNumber(a).capacity, 2);
}

TEST(BigNumber, SquaringAndAliasing) {
    BigNumber a("0xffffffffffffffffffffffffffffffffffffffff");
    BigNumber viaMultiply(a);
    // The operand is also the destination, so the product must not overwrite words that are still
    // to be read. The product with a separate copy below is the reference; all-ones words make the
    // carries as long as possible.
    viaMultiply.Multiply(viaMultiply);
    BigNumber viaSquare(a);
    viaSquare.Square();
    BigNumber viaCopy(a);
    viaCopy.Multiply(BigNumber(a));
    EXPECT_TRUE(viaMultiply.Equals(viaCopy));
    EXPECT_TRUE(viaSquare.Equals(viaCopy));
    BigNumber doubled(a);
    doubled.Add(doubled);
    EXPECT_TRUE(doubled.Equals(a + a));
}

TEST(BigNumber, RandomNumbersHaveExactlyTheirBitCount) {
    SeedGenerator();
    BigNumber n;
    n.Random(1);
    // The top bit is always set, so a one-bit random number can only be 1.
    EXPECT_TRUE(n.Equals(1u));
    for (int bits : {2, 31, 32, 33, 64, 65, 1000}) {
        for (int i = 0; i < 20; ++i) {
            n.Random(bits);
            EXPECT_EQ(n.BitLength(), bits);
        }
    }
    n.Random(0);
    EXPECT_TRUE(n.IsZero());

    // An injected seed gives a repeatable sequence.
    SeedGenerator();
    BigNumber first;
    first.Random(300);
    SeedGenerator();
    n.Random(300);
    EXPECT_TRUE(n.Equals(first));
}

TEST(BigNumber, PrimalityOfSmallValues) {
    SeedGenerator();
    for (uint32_t v : {0u, 1u, 4u, 255u, 65535u, 65537u * 3u}) EXPECT_FALSE(BigNumber(v).IsProbablePrime(0)) << v;
    // 251 and 257 lie on either side of 256: a small prime must not be rejected for being
    // divisible by itself. 4294967291 is the largest prime that fits in 32 bits.
    for (uint32_t v : {2u, 3u, 251u, 257u, 65521u, 65537u, 4294967291u}) EXPECT_TRUE(BigNumber(v).IsProbablePrime(0)) << v;
}

TEST(BigNumber, MillerRabinRoundsBySize) {
    EXPECT_EQ(MillerRabinRounds(1024), 4);
    EXPECT_EQ(MillerRabinRounds(512), 8);
    // 159 and 160 bits lie on either side of a step in the table. Smaller candidates need more
    // rounds because a random composite of few bits passes a round more often.
    EXPECT_EQ(MillerRabinRounds(159), 50);
    EXPECT_EQ(MillerRabinRounds(160), 34);
    EXPECT_EQ(MillerRabinRounds(2048), 2);
    EXPECT_EQ(MillerRabinRounds(1853), 3);
}

// x^e mod m by square-and-multiply with a long division after every step: what ModExp computes
// for every modulus.
BigNumber LongDivisionModExp(BigNumber x, const BigNumber& e, const BigNumber& m) {
    x.Mod(m);
    BigNumber r(1u);
    // Reads the exponent from its top bit down. For e = 5, binary 101, r goes 1, x, x^2, x^4, x^5.
    // A zero exponent skips the loop and returns 1.
    for (int bit = e.BitLength() - 1; bit >= 0; --bit) {
        r.Square();
        r.Mod(m);
        if (e.TestBit(bit)) {
            r.Multiply(x);
            r.Mod(m);
        }
    }
    return r;
}

// Odd moduli take Montgomery reduction: the same values as the long division on moduli at the
// limb edges (one word, one and two limbs, an odd word count, all-ones limbs, the specialised
// 8, 16 and 32 limbs), on bases 0, 1, m - 1, m, m + 1 and larger than m, and on exponents that
// choose each window width (up to 32 bits, up to 256, above) with long runs of zeros.
TEST(BigNumber, MontgomeryModExpMatchesLongDivision) {
    std::mt19937_64 rng(68);
    std::vector<BigNumber> moduli = {BigNumber(3u), BigNumber(0xFFFFFFFFu), BigNumber("0x100000001"),
                                     BigNumber("0xFFFFFFFFFFFFFFFF"), BigNumber("0x10000000000000001"),
                                     BigNumber("0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF")};
    for (int bits : {96, 160, 511, 512, 1024, 1500, 2048}) {
        BigNumber m = Operand(rng, bits);
        // Montgomery reduction needs an odd modulus, so the lowest bit is forced on.
        m.SetBit(0, true);
        moduli.push_back(m);
        BigNumber ones(1u);
        ones.ShiftLeft(bits);
        ones.SubtractValue(1);
        moduli.push_back(ones);
    }
    for (const BigNumber& m : moduli) {
        const BigNumber mMinus1 = m - BigNumber(1u);
        std::vector<BigNumber> bases = {BigNumber(), BigNumber(1u), mMinus1, m, m + BigNumber(1u),
                                        Operand(rng, m.BitLength() + 40)};
        std::vector<BigNumber> exponents = {BigNumber(), BigNumber(1u), BigNumber(2u), BigNumber(65537u), mMinus1,
                                            Operand(rng, 200), Operand(rng, 1100)};
        // 2^300 + 3 has its set bits at 300, 1 and 0, so a window method has to pass over a run of
        // 298 zeros.
        BigNumber sparse(1u);
        sparse.ShiftLeft(300);
        sparse.AddValue(3);
        exponents.push_back(sparse);
        for (const BigNumber& x : bases) {
            for (const BigNumber& e : exponents) {
                const std::string expected = H(LongDivisionModExp(x, e, m));
                OnEachLimbPath([&] {
                    BigNumber got(x);
                    got.ModExp(e, m);
                    EXPECT_EQ(H(got), expected) << H(x) << " ^ " << H(e) << " mod " << H(m);
                });
            }
        }
    }
}

// True when n passes one strong-probable-prime round to base a.
bool StrongProbablePrime(const BigNumber& n, uint32_t base) {
    // Writes n - 1 as 2^s * q with q odd, then looks for n - 1 among x, x^2, x^4 and so on. For n
    // = 13 and base 2: s = 2, q = 3, x = 8, and 8^2 = 64 leaves 12, so it passes. n must be above
    // 1, or n - 1 has no set bit to find.
    BigNumber minusOne(n);
    minusOne.SubtractValue(1);
    int s = 0;
    while (!minusOne.TestBit(s)) ++s;
    BigNumber q(minusOne);
    q.ShiftRight(s);
    BigNumber x(base);
    x.ModExp(q, n);
    if (x.Equals(1u) || x.Equals(minusOne)) return true;
    for (int i = 1; i < s; ++i) {
        x.Square();
        x.Mod(n);
        if (x.Equals(minusOne)) return true;
    }
    return false;
}

TEST(BigNumber, MillerRabinRejectsCarmichaelNumbersAndStrongPseudoprimes) {
    SeedGenerator();
    // Carmichael numbers; the later ones have no prime factor below 256, so only the
    // Miller-Rabin rounds can reject them.
    for (const char* text : {"561", "1105", "1729", "41041", "825265", "118901521", "172947529", "216821881",
                             "1296056805229926801774649", "1296130680792107165959489"}) {
        const BigNumber n(text);
        EXPECT_FALSE(n.IsProbablePrime(0)) << text;
        EXPECT_FALSE(n.IsProbablePrime(3)) << text;
    }
    // Strong pseudoprimes to base 2 (and 3) without small factors.
    for (const char* text : {"1373653", "25326001", "3825123056546413051", "318665857834031151167461"}) {
        const BigNumber n(text);
        // Checks the test data first: the number really passes base 2, so rejecting it below takes
        // more than that one base.
        ASSERT_TRUE(StrongProbablePrime(n, 2)) << text;
        EXPECT_FALSE(n.IsProbablePrime(0)) << text;
        EXPECT_FALSE(n.IsProbablePrime(3)) << text;
    }
    // Mersenne primes pass.
    for (int exponent : {61, 127, 521, 607}) {
        BigNumber m(1u);
        m.ShiftLeft(exponent);
        m.SubtractValue(1);
        EXPECT_TRUE(m.IsProbablePrime(0)) << exponent;
    }
}

TEST(BigNumber, RandomPrimeHasItsBitLength) {
    SeedGenerator();
    BigNumber p;
    p.RandomPrime(128, 0);
    EXPECT_EQ(p.BitLength(), 128);
    EXPECT_TRUE(p.TestBit(0));
    // Judged by the fixed-base routine above, so the result does not rest on IsProbablePrime
    // alone.
    EXPECT_TRUE(StrongProbablePrime(p, 2));
    EXPECT_TRUE(StrongProbablePrime(p, 3));
}

TEST(BigNumber, LongDivisionsOnSeveralThreadsDoNotShareScratch) {
    // Each thread divides by its own multi-word divisors and checks q * d + r = a with r < d.
    auto work = [](uint32_t seed, int* failures) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 20000; ++i) {
            std::vector<uint32_t> aw(12), dw(3 + rng() % 6);
            for (auto& w : aw) w = rng();
            for (auto& w : dw) w = rng();
            // Keeps the top word non-zero, so the divisor really has its three to eight words and
            // is never zero.
            dw.back() |= 1;
            const BigNumber a(int(aw.size()), aw.data());
            const BigNumber d(int(dw.size()), dw.data());
            BigNumber r(a), q;
            r.DivMod(d, &q);
            BigNumber check(q);
            check.Multiply(d);
            check.Add(r);
            // q * d + r = a together with r < d fixes both results uniquely, so no second division
            // is needed for comparison.
            if (!check.Equals(a) || !r.LessThan(d)) ++*failures;
        }
    };
    // Each thread writes only its own counter, so no lock is needed; the counters are read after
    // all threads have joined.
    int failures[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, uint32_t(100 + t), &failures[t]);
    for (auto& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// ---- Independent oracle ------------------------------------------------------------------------


const char* kOracle = R"(
import sys
def jacobi(a, n):
    a %= n
    r = 1
    while a:
        while a % 2 == 0:
            a //= 2
            if n % 8 in (3, 5): r = -r
        a, n = n, a
        if a % 4 == 3 and n % 4 == 3: r = -r
        a %= n
    return r if n == 1 else 0
def gcd(a, b):
    while b: a, b = b, a % b
    return a
bad = 0
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    op = f[0]
    if op == 'dec':
        ok = str(int(f[1], 16)) == f[2]
    else:
        x = [int(t, 16) for t in f[1:]]
        if op == 'add': ok = x[0] + x[1] == x[2]
        elif op == 'sub': ok = x[0] - x[1] == x[2]
        elif op == 'mul': ok = x[0] * x[1] == x[2]
        elif op == 'sqr': ok = x[0] * x[0] == x[1]
        elif op == 'divmod': ok = (x[0] // x[1], x[0] % x[1]) == (x[2], x[3])
        elif op == 'divv': ok = (x[0] // x[1], x[0] % x[1]) == (x[2], x[3])
        elif op == 'modexp': ok = pow(x[0], x[1], x[2]) == x[3]
        elif op == 'shl': ok = x[0] << x[1] == x[2]
        elif op == 'shr': ok = x[0] >> x[1] == x[2]
        elif op == 'gcd': ok = gcd(x[0], x[1]) == x[2]
        elif op == 'jac': ok = jacobi(x[0], x[1]) == x[2] - 1
        elif op == 'inv':
            g = gcd(x[0] % x[1], x[1])
            if g == 1: ok = x[3] == 1 and x[2] == pow(x[0], -1, x[1])
            else: ok = x[3] == 0 and x[2] == (x[1] if x[0] % x[1] == 0 else g)
        else: ok = False
    count += 1
    if not ok:
        bad += 1
        if bad <= 20: print('BAD', line.strip())
print('checked', count)
)";

TEST(BigNumber, ArithmeticAgreesWithPythonIntegers) {
    if (!HavePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(0x5EED);
    std::ostringstream in;
    int lines = 0;
    auto emit = [&](const std::string& line) {
        in << line << '\n';
        // The count is compared with the script's own at the end, which shows that it read every
        // line.
        ++lines;
    };
    const int sizes[] = {1, 2, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 160, 255, 256, 257, 511, 512, 1023, 1024, 2048, 4100};
    for (int round = 0; round < 6; ++round) {
        for (int sa : sizes) {
            for (int sb : sizes) {
                // The first two rounds take every pair of sizes; later ones skip a second operand
                // more than 64 bits longer than the first.
                if (sb > sa + 64 && round > 1) continue;
                BigNumber a = Operand(rng, sa);
                BigNumber b = Operand(rng, sb);
                emit("add " + H(a) + " " + H(b) + " " + H(a + b));
                emit("mul " + H(a) + " " + H(b) + " " + H(a * b));
                // The larger operand goes first, since a negative difference would throw.
                if (a.Compare(b) >= 0)
                    emit("sub " + H(a) + " " + H(b) + " " + H(a - b));
                else
                    emit("sub " + H(b) + " " + H(a) + " " + H(b - a));
                BigNumber r(a), q;
                r.DivMod(b, &q);
                emit("divmod " + H(a) + " " + H(b) + " " + H(q) + " " + H(r));
                // A dividend much longer than the divisor: many quotient digits.
                BigNumber wide = a * a;
                wide.AddValue(uint32_t(rng()));
                r = wide;
                r.DivMod(b, &q);
                emit("divmod " + H(wide) + " " + H(b) + " " + H(q) + " " + H(r));
            }
            BigNumber a = Operand(rng, sa);
            BigNumber sq(a);
            sq.Square();
            emit("sqr " + H(a) + " " + H(sq));
            // The lowest bit is set so that the divisor cannot be zero.
            const uint32_t v = uint32_t(rng() >> (rng() % 32)) | 1;
            BigNumber quotient(a);
            quotient.DivideValue(v);
            emit("divv " + H(a) + " " + H(BigNumber(v)) + " " + H(quotient) + " " + H(BigNumber(a.ModValue(v))));
            const int k = int(rng() % 200);
            BigNumber left(a), right(a);
            left.ShiftLeft(k);
            right.ShiftRight(k);
            // The shift count is written in hex too, because the script reads every field of these
            // operations in base 16.
            emit("shl " + H(a) + " " + H(BigNumber(uint32_t(k))) + " " + H(left));
            emit("shr " + H(a) + " " + H(BigNumber(uint32_t(k))) + " " + H(right));
            emit("dec " + H(a) + " " + Dec(a));
        }
    }
    // Number theory on moderate sizes.
    const int ntSizes[] = {2, 17, 32, 33, 64, 100, 160, 256, 512, 777};
    for (int round = 0; round < 8; ++round) {
        for (int sm : ntSizes) {
            BigNumber m = Operand(rng, sm);
            BigNumber a = Operand(rng, int(rng() % (2 * sm)) + 1);
            BigNumber e = Operand(rng, int(rng() % sm) + 1);
            BigNumber p(a);
            p.ModExp(e, m);
            emit("modexp " + H(a) + " " + H(e) + " " + H(m) + " " + H(p));
            BigNumber inv(a);
            const bool ok = inv.ModInverse(m);
            emit("inv " + H(a) + " " + H(m) + " " + H(inv) + " " + (ok ? "1" : "0"));
            BigNumber g(a);
            g.Gcd(m);
            emit("gcd " + H(a) + " " + H(m) + " " + H(g));
            // Common factors, so that gcd and inverse failures are exercised.
            BigNumber f = Operand(rng, 40);
            // Both numbers share the factor f, so their greatest common divisor is a multiple of
            // it and the inverse fails whenever f is above 1.
            BigNumber af = a * f, mf = m * f;
            g = af;
            g.Gcd(mf);
            emit("gcd " + H(af) + " " + H(mf) + " " + H(g));
            inv = af;
            const bool ok2 = inv.ModInverse(mf);
            emit("inv " + H(af) + " " + H(mf) + " " + H(inv) + " " + (ok2 ? "1" : "0"));
            BigNumber n(m);
            n.SetBit(0, true);
            // The symbol is -1, 0 or 1 and the numbers are unsigned, so it is sent plus one and
            // the script subtracts it again.
            emit("jac " + H(a) + " " + H(n) + " " + H(BigNumber(uint32_t(a.Jacobi(n) + 1))));
            const uint32_t small = uint32_t(rng());
            emit("jac " + H(BigNumber(small)) + " " + H(n) + " " + H(BigNumber(uint32_t(JacobiValue(small, n) + 1))));
        }
    }
    // Long divisions whose first quotient estimate is one too large, so the divisor is added
    // back.
    const char* addBack[][2] = {
        {"7fffffff800000000000000000000000", "800000000000000000000001"},
        {"7fffffff7fffffff7fffffff80000000055198c0a117511fffffffff80000000", "800000008000000084546026fcd26dad"},
        {"7fffffff7fffffffb0aae07c7fffffffffffffff", "7fffffffffffffffc2485eaa"},
        {"ffffffffffffffffb2d7fd3d000000007fffffff000000018000000000000000", "1ffffffffffffffffffffffff"},
        {"ffffffffffffffff0000000080000000164d995f", "ffffffffffffffff8000000000000001"},
    };
    for (const auto& c : addBack) {
        BigNumber r = FromHex(c[0]), q;
        // In 32-bit digits the first row estimates 0x7fffffff80000000 / 0x80000000 = 0xffffffff.
        // The divisor's low digit 1 makes that product exceed the dividend by 0xffffffff, so the
        // right digit is 0xfffffffe.
        r.DivMod(FromHex(c[1]), &q);
        emit("divmod " + std::string(c[0]) + " " + c[1] + " " + H(q) + " " + H(r));
        BigNumber check = q * FromHex(c[1]) + r;
        EXPECT_EQ(H(check), c[0]);
    }

    const auto output = RunPython(kOracle, in.str());
    ASSERT_TRUE(output.has_value());
    // The script prints a BAD line for a wrong result, up to 20 of them, so comparing the whole
    // output catches both errors and lost lines.
    EXPECT_EQ(*output, "checked " + std::to_string(lines) + "\n");
}

}  // namespace
