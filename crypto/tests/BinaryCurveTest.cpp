// The binary-field curves: field arithmetic against python3 (polynomials over GF(2) as
// integers) and pari-gp (the EC-161 tower mapped into pari's GF(2^168)), the group law, orders
// and scalar multiples against pari, parameter checks, compression and signatures.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/BinaryCurves.h"
#include "testsupport/PythonOracle.h"

using namespace crypto;
using namespace binarycurves;

namespace {

// Each byte holds one 7-bit coefficient, so the mask keeps bit 7 clear. A byte such as 0x80 would
// lie outside the coefficient field and make the element invalid.
EC161Element Random161(std::mt19937_64& rng) {
    EC161Element e;
    for (auto& b : e) b = uint8_t(rng() & 0x7F);
    return e;
}

// Fills the words at random and then trims the last one, which holds the highest powers, so that
// the result is a reduced polynomial of degree below F::Degree.
template <typename F>
typename F::Element RandomPolynomial(std::mt19937_64& rng) {
    typename F::Element e;
    for (auto& w : e) w = rng();
    // For degree 167 the last word keeps 167 % 64 = 39 bits, for degree 211 it keeps 19. Without
    // the condition a degree divisible by 64 would get the mask 0 and lose its whole top word.
    if (F::Degree % 64) e.back() &= (uint64_t(1) << (F::Degree % 64)) - 1;
    return e;
}

// Cuts the five characters "el(0x" from the front and the ")" from the end, hence size - 6 in
// total. The bare digits are what the Python script parses with int(x, 16).
template <size_t N>
std::string HexOf(const std::array<uint64_t, N>& e) {
    const std::string gp = Gp(e);  // "el(0x...)"
    return gp.substr(5, gp.size() - 6);
}

// A number of at most `bits` bits from the test's own generator.
BigNumber RandomNumber(std::mt19937_64& rng, int bits) {
    // Rounds up to whole bytes: 161 bits take 21 bytes, 150 bits take 19.
    std::vector<uint8_t> bytes(size_t(bits + 7) / 8);
    for (auto& b : bytes) b = uint8_t(rng());
    // The first byte is the most significant one, so the surplus bits are cut there. For 161 bits
    // the mask is 1 and for 150 bits it is 0x3F. The top bit may still come out 0, so the number
    // can be shorter than asked.
    if (bits % 8) bytes[0] &= uint8_t((1 << (bits % 8)) - 1);
    BigNumber k;
    k.SetBytes(bytes.data(), bytes.size());
    return k;
}

// pari checks of P + Q, P - Q, 2 P and the half of P, for points P and Q of the subgroup.
template <typename Point>
std::string GroupLawChecks(const Point& p, const Point& q) {
    // The group operations change the point they are called on, so each one gets its own copy of
    // P. The returned script relies on E and n, which the GpCurve() text has to define before it.
    Point sum = p, difference = p, twice = p, half = p;
    sum.Add(q);
    difference.Subtract(q);
    twice.Double();
    // On these curves a point of the subgroup has two halves, which differ by the point of order
    // 2. The check that doubling H gives P accepts either; the check that n H is infinity accepts
    // just the one inside the subgroup, as n is odd.
    EXPECT_TRUE(half.Halve());
    return "P = " + GpPoint(p) + "; Q = " + GpPoint(q) + ";\n" +  //
           "chk(elladd(E, P, Q) == " + GpPoint(sum) + ", \"sum\");\n" +
           "chk(ellsub(E, P, Q) == " + GpPoint(difference) + ", \"difference\");\n" +
           "chk(ellmul(E, P, 2) == " + GpPoint(twice) + ", \"double\");\n" + "H = " + GpPoint(half) +
           "; chk(ellmul(E, H, 2) == P && ellmul(E, H, n) == [0], \"half\");\n";
}

// ---- Fields ------------------------------------------------------------------------------------

const char* const fieldOracle = R"(
import sys
def mul(a, b, m, f):
    r = 0
    while b:
        if b & 1: r ^= a
        b >>= 1; a <<= 1
        if (a >> m) & 1: a ^= f
    return r
F = {167: (1 << 167) | (1 << 6) | 1, 211: (1 << 211) | (1 << 11) | (1 << 10) | (1 << 8) | 1}
count = 0
for line in open(sys.argv[1]):
    w = line.split()
    m = int(w[0]); f = F[m]
    a, b, p, inv, sq = (int(x, 16) for x in w[1:6]); tr = int(w[6]); z = w[7]
    t = s = a
    for i in range(m - 1):
        s = mul(s, s, m, f); t ^= s
    ok = mul(a, b, m, f) == p and mul(sq, sq, m, f) == a and t == tr
    if a: ok = ok and mul(a, inv, m, f) == 1
    if z == '-': ok = ok and t == 1
    else:
        z = int(z, 16); ok = ok and t == 0 and mul(z, z, m, f) ^ z == a and z & 1 == 0
    if ok: count += 1
    else: print("mismatch", line.strip())
print("checked", count)
)";

// Writes one line per sample: degree, a, b, a * b, inverse, square root, trace, and the root of
// z^2 + z = a or "-". The order has to match the way fieldOracle splits its lines. The oracle
// recomputes the products and the trace itself and tests the inverse and both roots by multiplying
// back.
template <typename F>
void PolynomialFieldLines(OracleLines& lines, std::mt19937_64& rng) {
    using E = typename F::Element;
    // The vector zero-initialises its elements, so samples[0] stays the zero element and the other
    // three start from zero before their bits are set.
    std::vector<E> samples(4);
    samples[1][0] = 1;                                    // 1
    F::FlipCoordinate(samples[2], F::Degree - 1);         // x^(m-1)
    for (int i = 0; i < F::Degree; ++i) F::FlipCoordinate(samples[3], i);  // all ones
    for (int i = 0; i < 8; ++i) samples.push_back(RandomPolynomial<F>(rng));
    for (const E& a : samples) {
        const E b = RandomPolynomial<F>(rng);
        // inv starts as zero because zero has no inverse: for a = 0 the call is skipped, a plain 0
        // is written, and the oracle leaves that column unchecked.
        E p, inv{}, sq, z;
        F::Multiply(p, a, b);
        if (!IsZeroElement(a)) F::Invert(inv, a);
        F::SquareRoot(sq, a);
        // z^2 + z = a has a root exactly when the trace of a is 0. The oracle demands trace 1 for
        // "-" and trace 0 otherwise, so both a wrong refusal and a wrong root show up. Since z and
        // z + 1 are both roots, it also requires the one with bit 0 clear.
        const bool solved = F::SolveQuadratic(z, a);
        lines(std::to_string(F::Degree) + " " + HexOf(a) + " " + HexOf(b) + " " + HexOf(p) + " " + HexOf(inv) +
              " " + HexOf(sq) + " " + std::to_string(F::Trace(a)) + " " + (solved ? HexOf(z) : "-"));
    }
}

// Both fields go into one batch, so Python is started for a single script. The degree at the start
// of each line tells it which reduction polynomial to use.
TEST(BinaryFieldTest, PolynomialFieldsAgreeWithPythonIntegers) {
    if (!HavePython()) GTEST_SKIP() << "no python3";
    std::mt19937_64 rng(167211);
    OracleLines lines;
    PolynomialFieldLines<EC167Field>(lines, rng);
    PolynomialFieldLines<EC211Field>(lines, rng);
    EXPECT_TRUE(lines.Check(fieldOracle));
}

TEST(BinaryFieldTest, ExternalFormsDropTheBitsAboveTheDegree) {
    // 27 bytes are 216 bits, five more than degree 211 needs, so 0xFF in the first byte must come
    // back as 0x07. Degree 167 fills 21 bytes except for one bit, which turns 0xFF into 0x7F. The
    // first byte is the most significant in both forms.
    std::vector<uint8_t> bytes(27, 0xFF);
    EC211Element e;
    EC211Field::Load(e, bytes.data());
    std::vector<uint8_t> back(27);
    EC211Field::Store(back.data(), e);
    EXPECT_EQ(back[0], 0x07);  // the top five bits cleared
    EXPECT_EQ(back[1], 0xFF);
    EC167Element f;
    EC167Field::Load(f, bytes.data());
    EC167Field::Store(back.data(), f);
    EXPECT_EQ(back[0], 0x7F);
}

// Builds one pari script from 17 samples: zero, one, all coefficients 0x7F, and 14 random
// elements. The tag is the sample's index, so a failed check can be traced back to its input.
TEST(BinaryFieldTest, TowerFieldAgreesWithPari) {
    if (!testsupport::HavePari()) GTEST_SKIP() << "no gp";
    std::mt19937_64 rng(168);
    std::vector<EC161Element> samples(3);
    // Byte 23, the last one, is the constant coefficient, so this sample is the field's 1.
    samples[1][23] = 1;
    for (auto& b : samples[2]) b = 0x7F;
    for (int i = 0; i < 14; ++i) samples.push_back(Random161(rng));
    std::ostringstream gp;
    int i = 0;
    for (const EC161Element& a : samples) {
        const EC161Element b = Random161(rng);
        EC161Element p, inv, sq, z;
        EC161Field::Multiply(p, a, b);
        EC161Field::SquareRoot(sq, a);
        const std::string tag = "\"" + std::to_string(i++) + "\"";
        gp << "a = " << Gp(a) << "; chk(a * " << Gp(b) << " == " << Gp(p) << ", " << tag << ");\n";
        gp << "chk(" << Gp(sq) << "^2 == a, " << tag << "); chk(trace(a) == " << EC161Field::Trace(a) << ", " << tag
           << ");\n";
        if (!IsZeroElement(a)) {
            EC161Field::Invert(inv, a);
            gp << "chk(a * " << Gp(inv) << " == 1, " << tag << ");\n";
        }
        // A returned root must satisfy the equation and have bit 0 clear, which settles the choice
        // between z and z + 1. If no root is returned, pari must find trace 1, so refusing a
        // solvable equation fails the test too.
        if (EC161Field::SolveQuadratic(z, a)) {
            EXPECT_EQ(z[23] & 1, 0);
            gp << "chk(" << Gp(z) << "^2 + " << Gp(z) << " == a, " << tag << ");\n";
        } else {
            gp << "chk(trace(a) == 1, " << tag << ");\n";
        }
    }
    EXPECT_TRUE(GpChecks(gpTower, gp.str()));
}

// Checks the relations that define the tower without needing pari: u1^2 + u1 = 1, u2^2 + u1 u2 = 1
// and u3^2 + u2 u3 = 1. Addition is XOR, so each is tested by adding 1 to the left side and
// expecting zero.
TEST(BinaryFieldTest, TowerGeneratorsSatisfyTheirEquations) {
    auto unitAt = [](size_t byte) {
        EC161Element e{};
        e[byte] = 1;
        return e;
    };
    // The generators sit 3, 6 and 12 bytes before the constant coefficient. Each step of the tower
    // doubles the number of coefficients, from 3 to 6, 12 and finally 24.
    const EC161Element one = unitAt(23), u1 = unitAt(20), u2 = unitAt(17), u3 = unitAt(11);
    auto mul = [](const EC161Element& a, const EC161Element& b) {
        EC161Element r;
        EC161Field::Multiply(r, a, b);
        return r;
    };
    auto sum = [](EC161Element a, const EC161Element& b) {
        XorInto(a, b);
        return a;
    };
    EXPECT_TRUE(IsZeroElement(sum(sum(mul(u1, u1), u1), one)));
    EXPECT_TRUE(IsZeroElement(sum(sum(mul(u2, u2), mul(u1, u2)), one)));
    EXPECT_TRUE(IsZeroElement(sum(sum(mul(u3, u3), mul(u2, u3)), one)));
    std::mt19937_64 rng(7);
    const EC161Element a = Random161(rng);
    EXPECT_EQ(mul(one, a), a);
}

// 24 coefficients of 7 bits are 168 bits, exactly 21 bytes. The last three coefficients supply 21
// bits, one for bit 7 of each byte, highest bit first: bit b of coefficient c goes to byte 7 * (c
// - 21) + 6 - b. For coefficient 23, bit 0, that is 14 + 6 = 20.
TEST(BinaryFieldTest, TowerPackingSpreadsTheTopCoefficientsOverBitSeven) {
    const struct {
        size_t coefficient;
        uint8_t value;
        size_t packedByte;
    } cases[] = {
        {21, 0x40, 0},   // coefficient 21, bit 6: byte 0
        {21, 0x01, 6},   // coefficient 21, bit 0: byte 6
        {22, 0x40, 7},
        {23, 0x40, 14},  // coefficient 23 over bytes 14-20
        {23, 0x01, 20},
    };
    for (const auto& c : cases) {
        EC161Element e{};
        e[c.coefficient] = c.value;
        uint8_t packed[21];
        EC161Field::Pack(packed, e);
        // Looks at every packed byte, so a bit that lands in the right place but is also copied
        // elsewhere is caught.
        for (size_t i = 0; i < 21; ++i)
            EXPECT_EQ(packed[i], i == c.packedByte ? 0x80 : 0) << c.coefficient << " " << int(c.value) << " " << i;
    }
    std::mt19937_64 rng(21);
    // The table covers single bits of the top three coefficients; random elements with all 24 in
    // use show that Unpack undoes Pack.
    for (int i = 0; i < 20; ++i) {
        const EC161Element e = Random161(rng);
        uint8_t packed[21];
        EC161Field::Pack(packed, e);
        EC161Element back;
        EC161Field::Unpack(back, packed);
        EXPECT_EQ(back, e);
    }
}

// ---- EC-161 curve ------------------------------------------------------------------------------

class EC161CurveTest : public ::testing::Test {
protected:
    // ASSERT rather than EXPECT: if the good record were refused, the tests would go on with a
    // curve that has no parameters.
    void SetUp() override { ASSERT_TRUE(curve.SetParameters(ec161Record.data(), true)); }

    // Defines E, n and G for the checks that follow. The equation is y^2 + x y = x^3 + a2 x^2 + b
    // with a2 = a0 * U3. The names small and U3 have to come from the gpTower text, so this string
    // works only after it.
    std::string GpCurve() const {
        std::ostringstream os;
        os << "E = ellinit([1, small(" << int(curve.a0) << ")*U3, 0, 0, " << Gp(curve.math.b) << "]);\n"
           << "n = " << GpNumber(curve.n()) << "; G = " << GpPoint(curve.G()) << ";\n";
        return os.str();
    }

    // Multiplies G by way of MultiplyReduced. G has order n, so reducing the scalar modulo n
    // cannot change the result; the comparison with the plain Multiply below confirms it, also for
    // scalars above n.
    EC161Point Multiple(const BigNumber& k) const {
        EC161Point p = curve.G();
        EXPECT_TRUE(p.MultiplyReduced(k));
        return p;
    }

    // A curve point outside the subgroup: the first small x that has one whose n-th multiple is
    // not infinity.
    EC161Point OutsidePoint() const {
        for (uint8_t v = 1;; ++v) {
            EC161Point p(&curve);
            uint8_t packed[22] = {};
            packed[20] = v;
            if (!p.SetCompressed(packed)) continue;
            EC161Point multiple = p;
            // This needs the plain multiplication. With the scalar reduced modulo n it would be 0,
            // every point would give infinity, and the loop would not find its point.
            multiple.Multiply(curve.n());
            if (!multiple.IsInfinity()) return p;
        }
    }

    // Points are built with a pointer to this object, so it has to outlive them. Each test gets a
    // fresh fixture and with it a fresh curve.
    EC161Curve curve;
};

TEST_F(EC161CurveTest, OrderScalarMultiplesAndGroupLawAgreeWithPari) {
    if (!testsupport::HavePari()) GTEST_SKIP() << "no gp";
    std::mt19937_64 rng(161);
    std::ostringstream gp;
    // pari counts the points by itself, so this ties n and h to the real group order and not just
    // to each other.
    gp << GpCurve() << "chk(ellcard(E) == n * " << int(curve.h) << ", \"order\");\n"
       << "chk(ellisoncurve(E, G), \"G on curve\"); chk(ellmul(E, G, n) == [0], \"n G\");\n";
    const BigNumber& n = curve.n();
    // 2^168 - 1, 168 one bits, which is longer than the 161-bit n. Together with n + 1 it
    // exercises the reduction of scalars that are too large, while 0 must give infinity.
    BigNumber big(1);
    big.ShiftLeft(168);
    big.SubtractValue(1);
    std::vector<BigNumber> scalars = {BigNumber(1), BigNumber(2), BigNumber(3), BigNumber(162), n - BigNumber(1),
                                      n + BigNumber(1), big, BigNumber(0u)};
    for (int i = 0; i < 4; ++i) scalars.push_back(RandomNumber(rng, 161));
    for (const BigNumber& k : scalars) {
        const EC161Point reduced = Multiple(k);
        EC161Point plain = curve.G();
        plain.Multiply(k);
        EXPECT_EQ(reduced.Value(), plain.Value()) << k;
        gp << "chk(ellmul(E, G, " << GpNumber(k) << ") == " << GpPoint(reduced) << ", \"k " << k << "\");\n";
    }
    gp << GroupLawChecks(Multiple(RandomNumber(rng, 160)), Multiple(RandomNumber(rng, 160)));
    // Points outside the subgroup: plain multiplication still agrees; the point of order 2.
    const EC161Point outside = OutsidePoint();
    // A point outside the subgroup is not cancelled by n, so its scalar must not be reduced modulo
    // n. A 170-bit k, longer than n, would show such a reduction.
    EC161Point outsideMultiple = outside;
    const BigNumber k = RandomNumber(rng, 170);
    outsideMultiple.Multiply(k);
    gp << "R = " << GpPoint(outside) << "; chk(ellisoncurve(E, R) && ellmul(E, R, n) != [0], \"outside\");\n"
       << "chk(ellmul(E, R, " << GpNumber(k) << ") == " << GpPoint(outsideMultiple) << ", \"outside multiple\");\n";
    // The negative of (x, y) is (x, y + x), so a point with x = 0 is its own negative. The
    // all-zero packed form therefore names the point of order 2, not infinity.
    EC161Point two(&curve);
    uint8_t zero[22] = {};
    ASSERT_TRUE(two.SetCompressed(zero));
    gp << "chk(ellorder(E, " << GpPoint(two) << ") == 2, \"order 2\");\n";
    EXPECT_TRUE(GpChecks(gpTower, gp.str()));
}

TEST_F(EC161CurveTest, HalvingAndAdditionIdentities) {
    std::mt19937_64 rng(2);
    for (int i = 0; i < 4; ++i) {
        const EC161Point p = Multiple(RandomNumber(rng, 160));
        EC161Point half = p;
        ASSERT_TRUE(half.Halve());
        half.Double();
        EXPECT_EQ(half.Value(), p.Value());
        // Subtracting a point from itself and then adding to infinity are the cases where the
        // general addition formula breaks down, since its slope would divide by zero or infinity
        // has no usable coordinates.
        EC161Point zero = p;
        zero.Subtract(p);
        EXPECT_TRUE(zero.IsInfinity());
        zero.Add(p);
        EXPECT_EQ(zero.Value(), p.Value());
    }
    // The point of order 2 is not in the subgroup of odd order: it has no half there.
    EC161Point two(&curve);
    // The group order is n * 162 with n odd, so it is divisible by 2 but not by 4. No point has
    // order 4, hence nothing doubles to this one and Halve has to report failure.
    uint8_t zero[22] = {};
    ASSERT_TRUE(two.SetCompressed(zero));
    EXPECT_FALSE(two.Halve());
}

TEST_F(EC161CurveTest, CompressionRoundTripsAndRefusesXWithoutPoint) {
    std::mt19937_64 rng(3);
    const EC161Point p = Multiple(RandomNumber(rng, 160));
    EC161Point negative(&curve);
    negative.x = p.x;
    negative.y = p.y;
    // Adding x to y gives the negative, -(x, y) = (x, y + x). The two points share their x, so
    // only the selector byte can tell them apart.
    XorInto(negative.y, p.x);
    uint8_t packedP[22], packedN[22];
    p.GetCompressed(packedP);
    negative.GetCompressed(packedN);
    EXPECT_NE(packedP[21], packedN[21]);
    // The loop runs over pointers to the two arrays, which is why comparing packed with packedP is
    // enough to know which point is expected.
    for (const auto* packed : {packedP, packedN}) {
        EC161Point back(&curve);
        ASSERT_TRUE(back.SetCompressed(packed));
        EXPECT_TRUE(back.IsOnCurve());
        EXPECT_EQ(back.Value(), packed == packedP ? p.Value() : negative.Value());
    }
    // A non-zero selector byte selects the root with bit 0 set.
    packedP[21] = packedP[21] ? 0xFF : 0;
    EC161Point back(&curve);
    ASSERT_TRUE(back.SetCompressed(packedP));
    EXPECT_EQ(back.Value(), p.Value());
    // The first x without a point: refused, the point left as it was; pari agrees.
    std::ostringstream gp;
    gp << GpCurve();
    int refused = 0;
    for (uint8_t v = 1; refused < 2; ++v) {
        uint8_t packed[22] = {};
        packed[20] = v;
        // q starts as a copy of a valid point, so that a refused SetCompressed which had already
        // overwritten x or y would be noticed below.
        EC161Point q = p;
        if (q.SetCompressed(packed)) continue;
        ++refused;
        EXPECT_EQ(q.Value(), p.Value());
        // Unpack decodes x without asking whether a point exists. That lets pari be asked the same
        // question and confirm that no y belongs to it.
        EC161Element x;
        EC161Field::Unpack(x, packed);
        gp << "chk(#ellordinate(E, " << Gp(x) << ") == 0, \"no point " << int(v) << "\");\n";
    }
    // Only the confirmation by pari depends on gp being installed; the round trips and refusals
    // above have run either way.
    if (testsupport::HavePari()) {
        EXPECT_TRUE(GpChecks(gpTower, gp.str()));
    }
}

TEST_F(EC161CurveTest, ParameterChecksRefuseBadSetsAndKeepTheCurve) {
    const EC161Point g = curve.G();
    // The record keeps n in bytes 22 to 42, the cofactor in byte 43 and the compressed G in bytes
    // 44 to 65. The helpers take the record by value, so the shared ec161Record is not changed.
    auto withN = [](std::vector<uint8_t> record, const BigNumber& n) {
        n.GetBytes(record.data() + 22, 21);
        return record;
    };
    const BigNumber n = curve.n();
    // Halving and doubling n give 160 and 162 bits. Bit 0 is set again in both, so that they stay
    // odd and are not refused merely for being even.
    BigNumber shorter = n, longer = n;
    shorter.ShiftRight(1);
    shorter.SetBit(0, true);
    longer.ShiftLeft(1);
    longer.SetBit(0, true);
    auto withByte = [](std::vector<uint8_t> record, size_t i, uint8_t v) {
        record[i] = v;
        return record;
    };
    std::vector<uint8_t> noPoint = ec161Record;
    for (uint8_t v = 1;; ++v) {
        uint8_t packed[22] = {};
        packed[20] = v;
        EC161Point q(&curve);
        if (!q.SetCompressed(packed)) {
            std::copy(packed, packed + 22, noPoint.begin() + 44);
            break;
        }
    }
    // This G lies on the curve and decompresses without trouble, but n times it is not infinity,
    // so it gets past a mere check that G is a point.
    std::vector<uint8_t> notInSubgroup = ec161Record;
    OutsidePoint().GetCompressed(notInSubgroup.data() + 44);
    const struct {
        const char* name;
        std::vector<uint8_t> record;
    } cases[] = {
        {"n of 160 bits", withN(ec161Record, shorter)},
        {"n of 162 bits", withN(ec161Record, longer)},
        {"n even", withN(ec161Record, n - BigNumber(1))},
        {"h = 1", withByte(ec161Record, 43, 1)},
        {"h = 3", withByte(ec161Record, 43, 3)},
        {"h = 4", withByte(ec161Record, 43, 4)},
        {"h = 166: n h too far from 2^168", withByte(ec161Record, 43, 166)},
        {"a0 not a GF(2^7) byte", withByte(ec161Record, 0, 0x80 | 93)},
        {"G not a point", noPoint},
        {"G outside the subgroup", notInSubgroup},
    };
    // All cases run against the same curve object. Each refusal must leave the earlier parameters
    // whole, or the next case would start from a damaged curve.
    for (const auto& c : cases) {
        EXPECT_FALSE(curve.SetParameters(c.record.data(), true)) << c.name;
        EXPECT_EQ(curve.h, 162) << c.name;
        EXPECT_EQ(curve.a0, 93) << c.name;
        EXPECT_EQ(curve.G().Value(), g.Value()) << c.name;
        EXPECT_TRUE(curve.n().Equals(n)) << c.name;
    }
    // The multiplier m = -n^-1 mod h.
    EXPECT_EQ((uint32_t(curve.m) * n.ModValue(162) + 1) % 162, 0u);
}

TEST_F(EC161CurveTest, SignaturesVerifyAndTamperedOnesAreRefused) {
    std::mt19937_64 rng(4);
    auto bytes = [&rng](size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    };
    // With the first byte 0 the key has at most 160 bits, while n has 161.
    std::vector<uint8_t> key = bytes(21);
    key[0] = 0;  // below n
    BigNumber d;
    d.SetBytes(key.data(), 21);
    const EC161Point q = Multiple(d), other = Multiple(d + BigNumber(1));
    const std::vector<uint8_t> hash = bytes(20), random = bytes(20);
    std::vector<uint8_t> signature(42);
    ASSERT_TRUE(curve.SignHash(key.data(), hash.data(), random.data(), signature.data()));
    EXPECT_TRUE(curve.VerifyHash(q, hash.data(), signature.data()));
    // The same inputs sign the same way; other random bytes give another valid signature.
    std::vector<uint8_t> again(42), fresh(42);
    ASSERT_TRUE(curve.SignHash(key.data(), hash.data(), random.data(), again.data()));
    EXPECT_EQ(again, signature);
    ASSERT_TRUE(curve.SignHash(key.data(), hash.data(), bytes(20).data(), fresh.data()));
    EXPECT_NE(fresh, signature);
    EXPECT_TRUE(curve.VerifyHash(q, hash.data(), fresh.data()));

    auto flip = [](std::vector<uint8_t> v, size_t i) {
        v[i] ^= 0x01;
        return v;
    };
    // s + n is congruent to s, so the verification equation would still hold; only a range check
    // on s can refuse it. The sum of two values below 2^161 is below 2^162 and fits the 21 bytes.
    auto plusN = [this](std::vector<uint8_t> v, size_t offset) {
        BigNumber x;
        x.SetBytes(v.data() + offset, 21);
        x.Add(curve.n());
        if (x.ByteCount() <= 21) x.GetBytes(v.data() + offset, 21);
        return v;
    };
    std::vector<uint8_t> zeroR = signature;
    std::fill(zeroR.begin(), zeroR.begin() + 21, 0);
    // Each entry differs from a valid signature in one respect, so a wrongly accepted one points
    // at the check concerned. The signature is r in bytes 0 to 20 followed by s in bytes 21 to 41,
    // which is why offsets 20 and 41 hit their lowest bits.
    const struct {
        const char* name;
        std::vector<uint8_t> hash, signature;
        const EC161Point* key;
    } refused[] = {
        {"hash changed", flip(hash, 19), signature, &q},
        {"r changed", hash, flip(signature, 20), &q},
        {"s changed", hash, flip(signature, 41), &q},
        {"other key", hash, signature, &other},
        {"r = 0", hash, zeroR, &q},
        {"s + n", hash, plusN(signature, 21), &q},
    };
    for (const auto& c : refused) EXPECT_FALSE(curve.VerifyHash(*c.key, c.hash.data(), c.signature.data())) << c.name;

    std::vector<uint8_t> zeroKey(21, 0);
    EXPECT_FALSE(curve.SignHash(zeroKey.data(), hash.data(), random.data(), signature.data()));
    // SHA-1 variants hash first.
    const std::string message = "configuration";
    const auto* text = reinterpret_cast<const uint8_t*>(message.data());
    ASSERT_TRUE(curve.SignSHA1(key.data(), text, message.size(), random.data(), signature.data()));
    EXPECT_TRUE(curve.VerifySHA1(q, text, message.size(), signature.data()));
    EXPECT_FALSE(curve.VerifySHA1(q, text, message.size() - 1, signature.data()));
}

TEST_F(EC161CurveTest, ANonceWhoseRIsZeroIsReplacedByTheNext) {
    // With e = n - x(k G), r = (x + e) mod n is 0 for the nonce k.
    std::mt19937_64 rng(5);
    BigNumber k, e;
    // The hash has 20 bytes but n has 161 bits, so e may need a 21st byte. In that case another
    // nonce is drawn until e fits.
    do {
        k = RandomNumber(rng, 150);
        e = curve.n() - (EC161Curve::Integer(Multiple(k).x) % curve.n());
    } while (e.ByteCount() > 20);
    uint8_t hash[20];
    e.GetBytes(hash, 20);
    const BigNumber d(12345);
    uint8_t signature[42], next[42];
    // Nonce k gives r = 0 and must be passed over for k + 1. Signing with k + 1 directly therefore
    // has to produce the same 42 bytes.
    ASSERT_TRUE(curve.SignHashWithNonce(d, hash, k, signature));
    ASSERT_TRUE(curve.SignHashWithNonce(d, hash, k + BigNumber(1), next));
    EXPECT_EQ(std::vector<uint8_t>(signature, signature + 42), std::vector<uint8_t>(next, next + 42));
    EXPECT_TRUE(curve.VerifyHash(Multiple(d), hash, signature));
}

// Signatures forged without a private key for the public key at infinity: Nyberg-Rueppel with
// s = 1 and r = (e + x(G)) mod n gives P = G. A point off the curve is refused as well.
TEST_F(EC161CurveTest, VerificationRefusesKeysAtInfinityOrOffTheCurve) {
    uint8_t hash[20] = {};
    hash[19] = 0x23;
    // With the key at infinity the term r Q vanishes and s = 1 leaves P = G. Then r - x(G) is
    // 0x23, exactly the hash value, so the equation is satisfied and the refusal has to come from
    // examining the key.
    BigNumber r = EC161Curve::Integer(curve.G().x) + BigNumber(0x23u);
    r.Mod(curve.n());
    uint8_t signature[42] = {};
    r.GetBytes(signature, 21);
    signature[41] = 1;
    EC161Point infinity(&curve);
    EC161Point offCurve = curve.G();
    offCurve.y[0] ^= 1;
    ASSERT_FALSE(offCurve.IsOnCurve());
    for (const EC161Point* key : {&infinity, &offCurve})
        EXPECT_FALSE(curve.VerifyHash(*key, hash, signature)) << (key == &infinity ? "infinity" : "off the curve");
}

// ---- EC-167 and EC-211 ---------------------------------------------------------------------------

template <typename F>
struct Family;
// Maps a field type to its parameter record for the typed tests. The general template is only
// declared, so a field added to PolynomialFields without a specialisation here does not compile.
template <>
struct Family<EC167Field> {
    static const std::vector<uint8_t>& Record() { return ec167Record; }
};
template <>
struct Family<EC211Field> {
    static const std::vector<uint8_t>& Record() { return ec211Record; }
};

template <typename F>
class PolynomialCurveTest : public ::testing::Test {
protected:
    using Curve = PolynomialCurve<F>;
    using Point = PolynomialPoint<F>;
    // The byte length of one field element and of r or s: 21 for degree 167, 27 for degree 211.
    static constexpr size_t S = Curve::Size;

    void SetUp() override { ASSERT_TRUE(curve.SetParameters(Family<F>::Record().data(), true)); }

    // Like its EC-161 counterpart this defines E, n and G, and also bits(e), which puts 2 in place
    // of the polynomial's variable. That turns a field element into the integer with the same
    // bits, x^3 + 1 into 9, as the signature equations need.
    std::string GpCurve() const {
        std::ostringstream os;
        os << GpPolynomialField(F::Degree) << "E = ellinit([1, " << int(curve.math.a[0]) << "*g^0, 0, 0, "
           << Gp(curve.math.b) << "]);\n"
           << "n = " << GpNumber(curve.math.n) << "; G = " << GpPoint(curve.G()) << ";\n"
           << "bits(e) = subst(lift(e.pol), variable(e.pol), 2);\n";
        return os.str();
    }

    Point Multiple(const BigNumber& k) const {
        Point p = curve.G();
        EXPECT_TRUE(p.Multiply(k, curve.math.n));
        return p;
    }

    Curve curve;
};

using PolynomialFields = ::testing::Types<EC167Field, EC211Field>;
TYPED_TEST_SUITE(PolynomialCurveTest, PolynomialFields);

TYPED_TEST(PolynomialCurveTest, OrderScalarMultiplesAndGroupLawAgreeWithPari) {
    if (!testsupport::HavePari()) GTEST_SKIP() << "no gp";
    using Point = typename TestFixture::Point;
    const auto& curve = this->curve;
    std::mt19937_64 rng(TypeParam::Degree);
    std::ostringstream gp;
    // The cofactor is 2 for both curves, so pari's point count must be exactly 2 n.
    gp << this->GpCurve() << "chk(ellcard(E) == 2 * n, \"order\"); chk(ellisoncurve(E, G), \"G\");\n"
       << "chk(ellmul(E, G, n) == [0], \"n G\");\n";
    const BigNumber& n = curve.math.n;
    std::vector<BigNumber> scalars = {BigNumber(1), BigNumber(2), n - BigNumber(1), n + BigNumber(3), BigNumber(0u)};
    for (int i = 0; i < 4; ++i) scalars.push_back(RandomNumber(rng, TypeParam::Degree));
    for (const BigNumber& k : scalars) {
        const Point reduced = this->Multiple(k);
        Point plain = curve.G();
        plain.MultiplyPlain(k);
        EXPECT_EQ(reduced.Value(), plain.Value()) << k;
        gp << "chk(ellmul(E, G, " << GpNumber(k) << ") == " << GpPoint(reduced) << ", \"k " << k << "\");\n";
    }
    const Point p = this->Multiple(RandomNumber(rng, 100));
    gp << GroupLawChecks(p, this->Multiple(RandomNumber(rng, 100)));
    // Compression: both selectors round trip; an x without a point is refused (pari agrees);
    // infinity and the point of order 2 have their own forms.
    Point negative = p;
    XorInto(negative.y, p.x);
    // The element type is spelled out because &p is a pointer to const and &negative is not, which
    // a braced list could not deduce to one type.
    for (const Point* point : std::initializer_list<const Point*>{&p, &negative}) {
        uint8_t bytes[TestFixture::S];
        point->GetCompressed(bytes);
        Point back(&curve);
        ASSERT_TRUE(back.SetCompressed(bytes));
        EXPECT_EQ(back.Value(), point->Value());
    }
    int refused = 0;
    for (uint8_t v = 1; refused < 2; ++v) {
        uint8_t bytes[TestFixture::S] = {};
        bytes[TestFixture::S - 1] = v;
        Point r = p;
        // Accepted values of x are passed to pari as well, so the test covers both answers: the
        // point found must lie on the curve, and a refused x must have no y at all.
        if (r.SetCompressed(bytes)) {
            gp << "chk(ellisoncurve(E, " << GpPoint(r) << "), \"x " << int(v) << "\");\n";
            continue;
        }
        ++refused;
        EXPECT_EQ(r.Value(), p.Value());
        gp << "chk(#ellordinate(E, el(" << int(v) << ")) == 0, \"no point " << int(v) << "\");\n";
    }
    // Infinity is held as x = y = 0 and packs to all zero bytes. The point of order 2 also has x =
    // 0, so it needs a mark of its own: the top bit of the first byte, which no field element uses
    // at either degree.
    uint8_t bytes[TestFixture::S] = {};
    Point infinity = p;
    infinity.x = {};
    infinity.y = {};
    infinity.GetCompressed(bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + TestFixture::S), std::vector<uint8_t>(TestFixture::S, 0));
    ASSERT_TRUE(infinity.SetCompressed(bytes));
    EXPECT_TRUE(infinity.IsInfinity());
    bytes[0] = 0x80;
    Point two(&curve);
    ASSERT_TRUE(two.SetCompressed(bytes));
    EXPECT_FALSE(two.IsInfinity());
    uint8_t again[TestFixture::S];
    two.GetCompressed(again);
    EXPECT_EQ(again[0], 0x80);
    gp << "chk(ellorder(E, " << GpPoint(two) << ") == 2, \"order 2\");\n";
    EXPECT_TRUE(GpChecks(this->GpCurve(), gp.str()));
}

TYPED_TEST(PolynomialCurveTest, ParameterChecksRefuseBadSetsAndKeepTheCurve) {
    using Curve = typename TestFixture::Curve;
    constexpr size_t S = TestFixture::S;
    auto& curve = this->curve;
    const auto g = curve.G().Value();
    const BigNumber n = curve.math.n;
    // The record is one byte, then three fields of S bytes, with n at offset 1 + S and the
    // compressed G at 1 + 2 S, running to the end.
    auto withN = [](std::vector<uint8_t> record, const BigNumber& value) {
        value.GetBytes(record.data() + 1 + S, S);
        return record;
    };
    BigNumber shorter = n, farFromHalf(1);
    shorter.ShiftRight(1);
    shorter.SetBit(0, true);
    farFromHalf.ShiftLeft(TypeParam::Degree - 1);
    farFromHalf.AddValue(1);
    std::vector<uint8_t> noPoint = Family<TypeParam>::Record();
    // Tries x = 1, 2, 3 and so on in the record itself, with the other bytes of G cleared. The
    // loop ends at the first x without a point, which leaves exactly that value in noPoint.
    for (uint8_t v = 1;; ++v) {
        typename TestFixture::Point q(&curve);
        noPoint[Curve::RecordSize - 1] = v;
        std::fill(noPoint.begin() + 1 + 2 * S, noPoint.end() - 1, 0);
        if (!q.SetCompressed(noPoint.data() + 1 + 2 * S)) break;
    }
    // SetCompressed accepts all zeros as infinity, so this G decodes well. SetParameters has to
    // refuse it separately, although n times infinity is infinity too.
    std::vector<uint8_t> infinityG = Family<TypeParam>::Record();
    std::fill(infinityG.begin() + 1 + 2 * S, infinityG.end(), 0);
    // n + 2 is odd and practically as large as n, so tests of parity and size let it through; what
    // gives it away is that (n + 2) G = 2 G is not infinity.
    const struct {
        const char* name;
        std::vector<uint8_t> record;
    } cases[] = {
        {"n one bit short", withN(Family<TypeParam>::Record(), shorter)},
        {"n even", withN(Family<TypeParam>::Record(), n - BigNumber(1))},
        {"n outside the Hasse bound", withN(Family<TypeParam>::Record(), farFromHalf)},
        {"n a prime-sized neighbour: n G not infinity", withN(Family<TypeParam>::Record(), n + BigNumber(2))},
        {"G not a point", noPoint},
        {"G infinity", infinityG},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(curve.SetParameters(c.record.data(), true)) << c.name;
        EXPECT_TRUE(curve.math.n.Equals(n)) << c.name;
        EXPECT_EQ(curve.G().Value(), g) << c.name;
    }
}

// Signatures forged without a private key for the public key at infinity, where both schemes
// reduce to a multiple of G that the forger chose: ECDSA with s = e and r = x(G) mod n, and
// Nyberg-Rueppel with s = 1 and r = (e + x(G)) mod n, both give P = G. A point off the curve is
// refused as well.
TYPED_TEST(PolynomialCurveTest, VerificationRefusesKeysAtInfinityOrOffTheCurve) {
    constexpr size_t S = TestFixture::S;
    using Point = typename TestFixture::Point;
    const auto& curve = this->curve;
    const BigNumber& n = curve.math.n;
    // 16 bits are far fewer than n has, so the hash is used unshortened and e is simply 0x123. The
    // forged values can then be written down directly.
    const std::vector<uint8_t> hash = {0x01, 0x23};
    const BigNumber e(0x123u);
    // x(G) can have as many bits as the field degree, while n is about half the field size, so it
    // has to be reduced before it can serve as r.
    BigNumber gx = TypeParam::Integer(curve.math.g.x);
    gx.Mod(n);
    BigNumber rNr = gx + e;
    rNr.Mod(n);
    Point infinity(&curve);
    Point offCurve = curve.G();
    offCurve.y[0] ^= 1;
    ASSERT_FALSE(offCurve.IsOnCurve());
    // For ECDSA s = e makes e / s = 1, so P = G and r matches x(G). For ECNR s = 1 gives P = G and
    // r - x(G) = e. Both satisfy their equation when the key is infinity.
    const struct {
        SignatureScheme scheme;
        BigNumber r, s;
    } forgeries[] = {{SignatureScheme::ECDSA, gx, e}, {SignatureScheme::ECNR, rNr, BigNumber(1u)}};
    for (const auto& f : forgeries) {
        std::vector<uint8_t> signature(2 * S);
        f.r.GetBytes(signature.data(), S);
        f.s.GetBytes(signature.data() + S, S);
        for (const Point* key : {&infinity, &offCurve})
            EXPECT_FALSE(curve.VerifyHash(*key, hash.data(), hash.size(), signature.data(), f.scheme))
                << (f.scheme == SignatureScheme::ECDSA ? "ECDSA" : "ECNR") << ", "
                << (key == &infinity ? "infinity" : "off the curve");
    }
}

TYPED_TEST(PolynomialCurveTest, SignaturesOfBothSchemesVerifyWithPariAndRefuseTampering) {
    constexpr size_t S = TestFixture::S;
    const auto& curve = this->curve;
    std::mt19937_64 rng(TypeParam::Degree + 1);
    auto bytes = [&rng](size_t count) {
        std::vector<uint8_t> b(count);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    };
    std::vector<uint8_t> key = bytes(S);
    // Clearing the first byte leaves at most 160 or 208 bits, below the order of either curve.
    key[0] = 0;
    BigNumber d;
    d.SetBytes(key.data(), S);
    const auto q = this->Multiple(d);
    const auto other = this->Multiple(d + BigNumber(1));
    std::ostringstream gp;
    gp << "Q = " << GpPoint(q) << ";\n";
    int signatures = 0;
    for (SignatureScheme scheme : {SignatureScheme::ECDSA, SignatureScheme::ECNR}) {
        for (size_t hashLength : {size_t(20), size_t(32), TestFixture::Curve::RandomSize}) {
            const std::vector<uint8_t> hash = bytes(hashLength), random = bytes(TestFixture::Curve::RandomSize);
            std::vector<uint8_t> signature(2 * S);
            ASSERT_TRUE(curve.SignHash(key.data(), hash.data(), hash.size(), random.data(), random.size(),
                                       signature.data(), scheme));
            EXPECT_TRUE(curve.VerifyHash(q, hash.data(), hash.size(), signature.data(), scheme));
            const SignatureScheme otherScheme =
                scheme == SignatureScheme::ECDSA ? SignatureScheme::ECNR : SignatureScheme::ECDSA;
            // The schemes use r and s in different equations, so a signature must not pass under
            // the other scheme.
            EXPECT_FALSE(curve.VerifyHash(q, hash.data(), hash.size(), signature.data(), otherScheme));
            // pari checks the verification equation with e from the leftmost m - 1 bits.
            BigNumber r, s;
            r.SetBytes(signature.data(), S);
            s.SetBytes(signature.data() + S, S);
            // The number of low bits to drop so that m - 1 remain. For degree 167 and a 32-byte
            // hash this is 256 - 166 = 90. For short hashes it is negative, and the condition
            // below then leaves the shift out.
            const int shift = 8 * int(hashLength) - (TypeParam::Degree - 1);
            gp << "e = 0x" << ::Hex(hash.data(), hash.size()) << "; "
               << (hashLength > TestFixture::Curve::RandomSize ? "e = e >> " + std::to_string(shift) + "; " : "")
               << "r = " << GpNumber(r) << "; s = " << GpNumber(s) << ";\n";
            // pari evaluates the equations from the public values alone: X = (e / s) G + (r / s) Q
            // with x(X) = r for ECDSA, and X = r Q + s G with r - x(X) = e for ECNR, all modulo n.
            if (scheme == SignatureScheme::ECDSA) {
                gp << "w = lift(Mod(s, n)^-1); X = elladd(E, ellmul(E, G, e * w % n), ellmul(E, Q, r * w % n));\n"
                   << "chk(bits(X[1]) % n == r, \"ecdsa " << hashLength << "\");\n";
            } else {
                gp << "X = elladd(E, ellmul(E, Q, r), ellmul(E, G, s));\n"
                   << "chk((r - bits(X[1])) % n == e, \"ecnr " << hashLength << "\");\n";
            }
            ++signatures;

            auto flip = [](std::vector<uint8_t> v, size_t i) {
                v[i] ^= 0x01;
                return v;
            };
            // Adding n keeps the value the same modulo n, so the equations cannot tell the
            // difference and the range check must. Both terms are about 2^(m-1) at most, so the
            // sum fits the S bytes.
            auto plusN = [&curve](std::vector<uint8_t> v, size_t offset) {
                BigNumber x;
                x.SetBytes(v.data() + offset, S);
                x.Add(curve.math.n);
                if (x.ByteCount() <= int(S)) x.GetBytes(v.data() + offset, S);
                return v;
            };
            std::vector<uint8_t> zeroR = signature, zeroS = signature;
            std::fill(zeroR.begin(), zeroR.begin() + S, 0);
            std::fill(zeroS.begin() + S, zeroS.end(), 0);
            const struct {
                const char* name;
                std::vector<uint8_t> hash, signature;
                const typename TestFixture::Point* key;
            } refused[] = {
                {"hash changed", flip(hash, 0), signature, &q},
                {"r changed", hash, flip(signature, S - 1), &q},
                {"s changed", hash, flip(signature, 2 * S - 1), &q},
                {"other key", hash, signature, &other},
                {"r = 0", hash, zeroR, &q},
                {"s = 0", hash, zeroS, &q},
                {"r + n", hash, plusN(signature, 0), &q},
                {"s + n", hash, plusN(signature, S), &q},
            };
            for (const auto& c : refused) {
                // ECDSA has to divide by s, so 0 is impossible there. ECNR only multiplies G by
                // it, and 0 is an ordinary multiplier.
                if (scheme == SignatureScheme::ECNR && std::string(c.name) == "s = 0") continue;  // a valid s
                EXPECT_FALSE(curve.VerifyHash(*c.key, c.hash.data(), c.hash.size(), c.signature.data(), scheme))
                    << c.name << " " << hashLength;
            }
        }
    }
    // Two schemes times three hash lengths; the count makes sure that no combination was left out.
    EXPECT_EQ(signatures, 6);
    std::vector<uint8_t> zeroKey(S, 0), hash = bytes(20), random = bytes(20), signature(2 * S);
    EXPECT_FALSE(curve.SignHash(zeroKey.data(), hash.data(), 20, random.data(), 20, signature.data(),
                                SignatureScheme::ECDSA));
    // The hash functions' variants.
    const std::string message = "loader action";
    const auto* text = reinterpret_cast<const uint8_t*>(message.data());
    ASSERT_TRUE(curve.SignSHA256(key.data(), text, message.size(), random.data(), 20, signature.data(),
                                 SignatureScheme::ECDSA));
    EXPECT_TRUE(curve.VerifySHA256(q, text, message.size(), signature.data(), SignatureScheme::ECDSA));
    // The signature was made over the SHA-256 hash, so verifying the same message through SHA-1
    // gives another e and must fail.
    EXPECT_FALSE(curve.VerifySHA1(q, text, message.size(), signature.data(), SignatureScheme::ECDSA));
    // The script has been collected in any case; without gp the sign, verify and refusal checks
    // above still count.
    if (testsupport::HavePari()) {
        EXPECT_TRUE(GpChecks(this->GpCurve(), gp.str()));
    }
}

}  // namespace
