// The prime-field curves: the built-in parameters and point multiplications against python3
// (curve parameters taken from the openssl command line, not from our tables), signatures and
// key agreement against python3-cryptography, and the curve-parameter file reader.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cardcomm/Random.h"
#include "crypto/ECpCurve.h"
#include "testsupport/CurveFiles.h"
#include "testsupport/PythonOracle.h"

using namespace crypto;

namespace {

// Names of the built-in curves as the openssl command line knows them, by curve number.
const char* const kOpensslNames[ECpCurve::BuiltInCurveCount] = {
    "brainpoolP160r1", "brainpoolP160t1", "brainpoolP192r1", "brainpoolP192t1", "brainpoolP224r1",
    "brainpoolP224t1", "brainpoolP256r1", "brainpoolP256t1", "brainpoolP320r1", "brainpoolP320t1",
    "brainpoolP384r1", "brainpoolP384t1", "brainpoolP512r1", "brainpoolP512t1", "prime192v1",
    "secp224r1",       "prime256v1",      "secp384r1",       "secp521r1"};

// Lines: "params curve p a b n gx gy" (our record), "mul curve k x y" (k G), "pmul curve j k x y"
// (k (j G)), "cmul p a gx gy k x y" (k G on a curve given by its numbers), "nr curve hash-int qx qy r s" (a Nyberg-Rueppel signature to verify). The script
// reads each curve's parameters from `openssl ecparam` and computes with plain affine formulas.
const char* kCurveOracle = R"(
import sys, re, subprocess
cache = {}
def curve(name):
    if name in cache: return cache[name]
    out = subprocess.run(['openssl', 'ecparam', '-name', name, '-param_enc', 'explicit', '-text', '-noout'],
                         capture_output=True, text=True, check=True).stdout
    fields, cur = {}, None
    for line in out.splitlines():
        m = re.match(r'^([^ :][^:]*):\s*(.*)$', line)
        if m:
            cur = m.group(1); fields[cur] = m.group(2).strip(); continue
        if cur: fields[cur] += line.strip()
    num = lambda k: int(fields[k].replace(':', ''), 16)
    p, a, b, n = num('Prime'), num('A'), num('B'), num('Order')
    L = (p.bit_length() + 7) // 8
    g = num('Generator (uncompressed)').to_bytes(2 * L + 1, 'big')
    cache[name] = (p, a, b, n, int.from_bytes(g[1:1 + L], 'big'), int.from_bytes(g[1 + L:], 'big'))
    return cache[name]
def add(P, Q, p, a):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0]:
        if (P[1] + Q[1]) % p == 0: return None
        l = (3 * P[0] * P[0] + a) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
def jdouble(P, p, a):
    X, Y, Z = P
    if Y == 0: return (1, 1, 0)
    S = 4 * X * Y * Y % p
    M = (3 * X * X + a * pow(Z, 4, p)) % p
    X3 = (M * M - 2 * S) % p
    return (X3, (M * (S - X3) - 8 * pow(Y, 4, p)) % p, 2 * Y * Z % p)
def jadd(P, Q, p, a):
    if P[2] == 0: return (Q[0], Q[1], 1)
    X1, Y1, Z1 = P
    x2, y2 = Q[0], Q[1]
    U2, S2 = x2 * Z1 * Z1 % p, y2 * pow(Z1, 3, p) % p
    H, R = (U2 - X1) % p, (S2 - Y1) % p
    if H == 0: return jdouble(P, p, a) if R == 0 else (1, 1, 0)
    H2 = H * H % p; H3 = H2 * H % p
    X3 = (R * R - H3 - 2 * X1 * H2) % p
    return (X3, (R * (X1 * H2 - X3) - Y1 * H3) % p, Z1 * H % p)
def mul(k, P, p, a):
    if P is None: return None
    R = (1, 1, 0)
    for bit in bin(k)[2:]:
        R = jdouble(R, p, a)
        if bit == '1': R = jadd(R, P, p, a)
    if R[2] == 0: return None
    zi = pow(R[2], -1, p)
    return (R[0] * zi * zi % p, R[1] * zi * zi * zi % p)
def xy(R): return (0, 0) if R is None else R
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == 'cmul':  # a curve given by its numbers: p a gx gy k x y
        p, a, gx, gy, k, x, y = [int(t, 16) for t in f[1:]]
        ok = xy(mul(k, (gx, gy), p, a)) == (x, y)
        count += 1
        if not ok: print('mismatch:', line.strip())
        continue
    p, a, b, n, gx, gy = curve(f[1])
    x = [int(t, 16) for t in f[2:]]
    if f[0] == 'params': ok = x == [p, a, b, n, gx, gy]
    elif f[0] == 'mul': ok = xy(mul(x[0], (gx, gy), p, a)) == (x[1], x[2])
    elif f[0] == 'pmul':
        key = (f[1], x[0])
        if key not in cache: cache[key] = mul(x[0], (gx, gy), p, a)
        ok = xy(mul(x[1], cache[key], p, a)) == (x[2], x[3])
    elif f[0] == 'nr':
        e, qx, qy, r, s = x
        P = add(mul(s, (gx, gy), p, a), mul(r, (qx, qy), p, a), p, a)
        ok = 0 < r < n and s < n and (r - xy(P)[0]) % n == e
    else: ok = False
    count += 1
    if not ok: print('mismatch:', line.strip())
print('checked', count)
)";

std::string Bytes(const uint8_t* b, size_t n) { return Hex(b, n); }

class ECpCurveTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char seed[] = "curves";
        cardcomm::ProcessRandomInit(seed, sizeof seed);
    }
    std::mt19937_64 rng{0xEC};
    BigNumber Scalar(const ECpCurve& c) {
        BigNumber k = Operand(rng, c.n.BitLength() + 16);
        k.Mod(c.n);
        return k;
    }
};

TEST_F(ECpCurveTest, BuiltInCurvesMultiplyAsPythonDoes) {
    ASSERT_TRUE(HavePython());
    OracleLines emit;
    for (int number = 1; number <= ECpCurve::BuiltInCurveCount; ++number) {
        const auto curve = ECpCurve::BuiltIn(number);
        ASSERT_TRUE(curve);
        const ECpCurve& c = *curve;
        const std::string name = std::string(kOpensslNames[number - 1]) + " ";
        emit("params " + name + H(c.p) + " " + H(c.a) + " " + H(c.b) + " " + H(c.n) + " " + H(c.G.x) + " " + H(c.G.y));
        // 0, small scalars, n - 1, n, a scalar above n (the comb reduces it) and random ones.
        std::vector<BigNumber> scalars = {BigNumber(),          BigNumber(1u), BigNumber(2u), c.n - BigNumber(1u),
                                          c.n + BigNumber(5u), c.n};
        for (int i = 0; i < 2; ++i) scalars.push_back(Scalar(c));
        for (const BigNumber& k : scalars) {
            ECpPoint R(&c);
            c.CombMultiply(k, R);
            emit("mul " + name + H(k) + " " + H(R.x) + " " + H(R.y));
            ECpPoint P(c.G);
            P.Multiply(k);
            EXPECT_TRUE(P.x.Equals(R.x) && P.y.Equals(R.y)) << c.name << " " << H(k);
        }
        // The general multiplication of a point other than G, with random scalars and scalars at
        // and around multiples of n (not reduced: the multiplication takes any k).
        const BigNumber j = Scalar(c), one(1u);
        ECpPoint Q(&c);
        c.CombMultiply(j, Q);
        EXPECT_TRUE(Q.IsOnCurve());
        const BigNumber twoN = c.n + c.n, threeN = twoN + c.n;
        for (const BigNumber& k : {Scalar(c), Scalar(c), one, BigNumber(3u), c.n - one, c.n + one, twoN + one,
                                   threeN - one, threeN, Operand(rng, c.n.BitLength() + 70)}) {
            ECpPoint kQ(Q);
            kQ.Multiply(k);
            emit("pmul " + name + H(j) + " " + H(k) + " " + H(kQ.x) + " " + H(kQ.y));
        }
    }
    EXPECT_TRUE(emit.Check(kCurveOracle));
}

// Scalars above n whose signed digits bring the running multiple onto the very point about to be
// added (P-256, n + 30 and 3n + 26: the addition must double) or onto its negative (n: the sum
// is infinity, and the multiplication goes on from there).
TEST_F(ECpCurveTest, MultiplicationMeetsEqualAndOppositePoints) {
    ASSERT_TRUE(HavePython());
    const auto c = ECpCurve::BuiltIn(17);
    OracleLines emit;
    const BigNumber threeN = c->n + c->n + c->n;
    for (const BigNumber& k : {c->n + BigNumber(30u), threeN + BigNumber(26u), c->n, c->n + BigNumber(1u)}) {
        ECpPoint P(c->G);
        P.Multiply(k);
        emit("pmul prime256v1 1 " + H(k) + " " + H(P.x) + " " + H(P.y));
    }
    EXPECT_TRUE(emit.Check(kCurveOracle));
}

// A p longer than the fixed-size field elements go (the Mersenne prime 2^607 - 1, ten limbs):
// the multiplications run on BigNumber. The curve y^2 = x^3 - 3x + 7 through G = (2, 3) is made
// up for the test; its n stands in for an order nobody computed, so the comb is checked on odd
// scalars below it, which it takes as they are.
TEST_F(ECpCurveTest, LongPrimesMultiplyOnBigNumbers) {
    ASSERT_TRUE(HavePython());
    BigNumber p(1u);
    p.ShiftLeft(607);
    p.SubtractValue(1);
    const int L = p.ByteCount();
    std::vector<uint8_t> bytes(6 * size_t(L));
    const BigNumber values[] = {p, p - BigNumber(3u), BigNumber(7u), p - BigNumber(2u), BigNumber(2u), BigNumber(3u)};
    for (size_t i = 0; i < 6; ++i) values[i].GetBytes(bytes.data() + i * size_t(L), size_t(L));
    const uint8_t* b = bytes.data();
    ECpCurve c;
    c.Load({"long", L, b, b + L, b + 2 * L, b + 3 * L, b + 4 * L, b + 5 * L, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(c.Fixed(), nullptr);
    OracleLines emit;
    const std::string curve = "cmul " + H(p) + " " + H(values[1]) + " 2 3 ";
    for (int i = 0; i < 3; ++i) {
        BigNumber k = Operand(rng, 600);
        k.SetBit(0, true);
        ECpPoint P(c.G), R(&c);
        P.Multiply(k);
        emit(curve + H(k) + " " + H(P.x) + " " + H(P.y));
        c.CombMultiply(k, R);
        emit(curve + H(k) + " " + H(R.x) + " " + H(R.y));
    }
    EXPECT_TRUE(emit.Check(kCurveOracle));
}

TEST_F(ECpCurveTest, RecordsAndTableShapes) {
    EXPECT_FALSE(ECpCurve::BuiltIn(0));
    EXPECT_FALSE(ECpCurve::BuiltIn(20));
    const auto p256 = ECpCurve::BuiltIn(17);
    EXPECT_EQ(p256->L, 32);
    EXPECT_TRUE(p256->aIsMinus3);
    EXPECT_FALSE(p256->isomorphic);
    EXPECT_EQ(p256->name, "FIPS_P_256");
    // k = 1 of an r1 curve comes back in the curve's own coordinates after the twist.
    const auto b160 = ECpCurve::BuiltIn(1);
    EXPECT_TRUE(b160->isomorphic);
    ECpPoint one(b160.get());
    b160->CombMultiply(BigNumber(1u), one);
    EXPECT_TRUE(one.x.Equals(b160->G.x) && one.y.Equals(b160->G.y));
    // Table columns by size: top, bottom, spacing.
    const struct {
        int number, top, bottom, spacing;
    } shapes[] = {{1, 161, 139, 23}, {4, 196, 169, 28}, {5, 231, 199, 33}, {8, 259, 223, 37},
                  {9, 322, 277, 46}, {12, 385, 331, 55}, {13, 518, 445, 74}, {19, 525, 451, 75}};
    for (const auto& s : shapes) {
        const auto c = ECpCurve::BuiltIn(s.number);
        EXPECT_EQ(c->comb.count, 64);
        EXPECT_EQ(c->comb.top, s.top) << s.number;
        EXPECT_EQ(c->comb.bottom, s.bottom) << s.number;
        EXPECT_EQ(c->comb.spacing, s.spacing) << s.number;
    }
    // A zero scalar (or a multiple of n) gives infinity.
    ECpPoint inf(p256.get());
    p256->CombMultiply(p256->n, inf);
    EXPECT_TRUE(inf.IsInfinity());
    ECpPoint g(p256->G);
    g.Multiply(BigNumber());
    EXPECT_TRUE(g.IsInfinity());
    ECpCurve scratch;
    scratch.L = 1;
    try {
        scratch.comb.Build(48);
        FAIL() << "48 points";
    } catch (const ECpException& e) {
        EXPECT_EQ(e.text, "nPoints not power of 2");
    }
}

TEST_F(ECpCurveTest, AffineGroupLaw) {
    const auto c = ECpCurve::BuiltIn(7);
    ECpPoint two(c->G), three(c->G), expected(c.get());
    two.Double();
    three.Add(two);
    c->CombMultiply(BigNumber(3u), expected);
    EXPECT_TRUE(three.x.Equals(expected.x) && three.y.Equals(expected.y));
    three.Subtract(two);
    EXPECT_TRUE(three.x.Equals(c->G.x) && three.y.Equals(c->G.y));
    ECpPoint zero(c->G);
    zero.Subtract(c->G);
    EXPECT_TRUE(zero.IsInfinity());
    zero.Add(c->G);
    EXPECT_TRUE(zero.x.Equals(c->G.x));
}

TEST_F(ECpCurveTest, CompressAndDecompress) {
    for (int number : {1, 13, 17, 19}) {
        const auto c = ECpCurve::BuiltIn(number);
        for (int i = 0; i < 4; ++i) {
            ECpPoint P(c.get());
            c->CombMultiply(Scalar(*c), P);
            std::vector<uint8_t> packed(size_t(c->L) + 1);
            P.Compress(packed.data());
            ECpPoint back(c.get());
            ASSERT_TRUE(back.Decompress(packed.data()));
            EXPECT_TRUE(back.x.Equals(P.x) && back.y.Equals(P.y)) << number;
        }
        std::vector<uint8_t> packed(size_t(c->L) + 1, 0);
        ECpPoint P(c.get());
        EXPECT_TRUE(P.Decompress(packed.data()));  // x = 0, parity 0: infinity
        EXPECT_TRUE(P.IsInfinity());
        packed.back() = 1;
        EXPECT_FALSE(P.Decompress(packed.data()));
        packed.back() = 2;
        packed[0] = 1;
        EXPECT_FALSE(P.Decompress(packed.data()));
    }
}

// ECDSA and ECDH against python3-cryptography on the curves it knows; Nyberg-Rueppel against
// the plain formulas of the curve oracle.
const char* kEcdsaOracle = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.hazmat.primitives import hashes
from cryptography.exceptions import InvalidSignature
curves = {'prime256v1': ec.SECP256R1(), 'secp384r1': ec.SECP384R1(), 'secp521r1': ec.SECP521R1(),
          'brainpoolP256r1': ec.BrainpoolP256R1(), 'brainpoolP384r1': ec.BrainpoolP384R1(),
          'brainpoolP512r1': ec.BrainpoolP512R1(), 'prime192v1': ec.SECP192R1(), 'secp224r1': ec.SECP224R1()}
algs = {20: hashes.SHA1(), 32: hashes.SHA256(), 48: hashes.SHA384(), 64: hashes.SHA512()}
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    c = curves[f[1]]
    if f[0] == 'make':  # a signature of python3-cryptography for us to verify
        key = ec.derive_private_key(int(f[2], 16), c)
        digest = bytes.fromhex(f[3])
        r, s = utils.decode_dss_signature(key.sign(digest, ec.ECDSA(utils.Prehashed(algs[len(digest)]))))
        print('%x %x' % (r, s))
        continue
    if f[0] == 'verify':
        d, digest, r, s = int(f[2], 16), bytes.fromhex(f[3]), int(f[4], 16), int(f[5], 16)
        pub = ec.derive_private_key(d, c).public_key()
        try:
            pub.verify(utils.encode_dss_signature(r, s), digest, ec.ECDSA(utils.Prehashed(algs[len(digest)])))
            ok = True
        except InvalidSignature:
            ok = False
    elif f[0] == 'pub':
        nums = ec.derive_private_key(int(f[2], 16), c).public_key().public_numbers()
        ok = (nums.x, nums.y) == (int(f[3], 16), int(f[4], 16))
    elif f[0] == 'ecdh':
        k1, k2 = ec.derive_private_key(int(f[2], 16), c), ec.derive_private_key(int(f[3], 16), c)
        ok = k1.exchange(ec.ECDH(), k2.public_key()).hex() == f[4].lower()
    count += 1
    if not ok: print('mismatch:', line.strip())
print('checked', count)
)";

TEST_F(ECpCurveTest, EcdsaAndEcdhAgreeWithPythonCryptography) {
    ASSERT_TRUE(HavePython());
    OracleLines emit;
    const struct {
        int number;
        size_t hashLength;
    } cases[] = {{17, 32}, {18, 48}, {19, 64}, {7, 32}, {11, 48}, {13, 64}, {15, 20}, {16, 32}};
    for (const auto& cs : cases) {
        const auto c = ECpCurve::BuiltIn(cs.number);
        const std::string name = std::string(kOpensslNames[cs.number - 1]) + " ";
        const BigNumber d = Scalar(*c), d2 = Scalar(*c);
        ECpPoint Q(c.get()), Q2(c.get());
        c->CombMultiply(d, Q);
        c->CombMultiply(d2, Q2);
        emit("pub " + name + H(d) + " " + H(Q.x) + " " + H(Q.y));
        std::vector<uint8_t> hash(cs.hashLength), random(size_t(c->L) + 4), sig(2 * size_t(c->L));
        for (auto& b : hash) b = uint8_t(rng());
        for (auto& b : random) b = uint8_t(rng());
        c->SignEcdsa(d, hash.data(), hash.size(), random.data(), sig.data());
        EXPECT_TRUE(c->VerifyEcdsa(Q, hash.data(), hash.size(), sig.data()));
        const size_t L = size_t(c->L);
        emit("verify " + name + H(d) + " " + Hex(hash.data(), hash.size()) + " " + Bytes(sig.data(), L) + " " +
             Bytes(sig.data() + L, L));
        // A changed hash or the other key does not verify.
        hash[0] ^= 1;
        EXPECT_FALSE(c->VerifyEcdsa(Q, hash.data(), hash.size(), sig.data()));
        hash[0] ^= 1;
        EXPECT_FALSE(c->VerifyEcdsa(Q2, hash.data(), hash.size(), sig.data()));
        // Both sides of a key agreement reach the x that python3-cryptography computes.
        ECpPoint shared1(Q2), shared2(Q);
        shared1.Multiply(d);
        shared2.Multiply(d2);
        EXPECT_TRUE(shared1.x.Equals(shared2.x));
        std::vector<uint8_t> secret(L);
        shared1.x.GetBytes(secret.data(), L);
        emit("ecdh " + name + H(d) + " " + H(d2) + " " + Hex(secret.data(), L));
    }
    // Signatures made by python3-cryptography, to verify here; the script answers them first.
    std::string lines;
    std::vector<std::pair<int, std::pair<BigNumber, std::vector<uint8_t>>>> made;
    for (auto [number, length] : {std::pair{17, 32}, {19, 64}, {11, 48}}) {
        const auto c = ECpCurve::BuiltIn(number);
        const BigNumber d = Scalar(*c);
        std::vector<uint8_t> hash(static_cast<size_t>(length));
        for (auto& b : hash) b = uint8_t(rng());
        lines += "make " + std::string(kOpensslNames[number - 1]) + " " + H(d) + " " + Hex(hash.data(), hash.size()) +
                 "\n";
        made.push_back({number, {d, hash}});
    }
    const auto output = RunPython(kEcdsaOracle, lines + emit.text.str());
    ASSERT_TRUE(output.has_value());
    std::istringstream answers(*output);
    for (const auto& [number, key] : made) {
        const auto c = ECpCurve::BuiltIn(number);
        std::string r, s;
        answers >> r >> s;
        const size_t L = size_t(c->L);
        std::vector<uint8_t> sig(2 * L);
        FromHex(r).GetBytes(sig.data(), L);
        FromHex(s).GetBytes(sig.data() + L, L);
        ECpPoint Q(c.get());
        c->CombMultiply(key.first, Q);
        EXPECT_TRUE(c->VerifyEcdsa(Q, key.second.data(), key.second.size(), sig.data())) << number;
        EXPECT_FALSE(c->VerifyNr(Q, key.second.data(), key.second.size(), sig.data())) << number;
    }
    // Then its verdict on ours.
    std::string rest((std::istreambuf_iterator<char>(answers)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "\nchecked " + std::to_string(emit.count) + "\n");
}

TEST_F(ECpCurveTest, NybergRueppelSignatures) {
    ASSERT_TRUE(HavePython());
    OracleLines emit;
    for (int number : {2, 8, 14, 17, 19}) {
        const auto c = ECpCurve::BuiltIn(number);
        const size_t L = size_t(c->L);
        const BigNumber d = Scalar(*c);
        ECpPoint Q(c.get());
        c->CombMultiply(d, Q);
        // A hash as long as L, and a short one.
        for (size_t length : {L, size_t(20)}) {
            std::vector<uint8_t> hash(length), random(L + 4), sig(2 * L);
            for (auto& b : hash) b = uint8_t(rng());
            for (auto& b : random) b = uint8_t(rng());
            c->SignNr(d, hash.data(), length, random.data(), sig.data());
            EXPECT_TRUE(c->VerifyNr(Q, hash.data(), length, sig.data())) << number;
            EXPECT_FALSE(c->VerifyEcdsa(Q, hash.data(), length, sig.data())) << number;
            // The integer of the hash: L bytes lose the bits beyond p's length and one more.
            BigNumber e;
            e.SetBytes(hash.data(), length);
            if (length == L) e.ShiftRight(int(8 * L) - c->p.BitLength() + 1);
            emit("nr " + std::string(kOpensslNames[number - 1]) + " " + H(e) + " " + H(Q.x) + " " + H(Q.y) + " " +
                 Bytes(sig.data(), L) + " " + Bytes(sig.data() + L, L));
        }
    }
    EXPECT_TRUE(emit.Check(kCurveOracle));
}

TEST_F(ECpCurveTest, SignaturesOutOfRangeAreInvalid) {
    const auto c = ECpCurve::BuiltIn(17);
    const size_t L = 32;
    std::vector<uint8_t> hash(32, 0x5A), random(L + 4, 7), sig(2 * L);
    const BigNumber d(12345u);
    ECpPoint Q(c.get());
    c->CombMultiply(d, Q);
    c->SignEcdsa(d, hash.data(), hash.size(), random.data(), sig.data());
    ASSERT_TRUE(c->VerifyEcdsa(Q, hash.data(), hash.size(), sig.data()));
    std::vector<uint8_t> bad(sig);
    std::fill(bad.begin(), bad.begin() + L, 0);  // r = 0
    EXPECT_FALSE(c->VerifyEcdsa(Q, hash.data(), hash.size(), bad.data()));
    bad = sig;
    c->n.GetBytes(bad.data() + L, L);  // s = n
    EXPECT_FALSE(c->VerifyEcdsa(Q, hash.data(), hash.size(), bad.data()));
    c->SignNr(d, hash.data(), hash.size(), random.data(), sig.data());
    ASSERT_TRUE(c->VerifyNr(Q, hash.data(), hash.size(), sig.data()));
    bad = sig;
    std::fill(bad.begin(), bad.begin() + L, 0);
    EXPECT_FALSE(c->VerifyNr(Q, hash.data(), hash.size(), bad.data()));
    bad = sig;
    c->n.GetBytes(bad.data() + L, L);
    EXPECT_FALSE(c->VerifyNr(Q, hash.data(), hash.size(), bad.data()));
}

// Signatures forged without any private key. With Q at infinity, or Q = (1, 0) (a point of order
// two on y^2 = x^3 + ax + b' for another b', so even multiples of it are infinity), both
// verifications reduce to a multiple of G that the forger chose: ECDSA with s = e and
// u2 = r / s even gives P = G, Nyberg-Rueppel with s = 1 and r even gives P = G as well.
TEST_F(ECpCurveTest, VerificationRefusesKeysAtInfinityOrOffTheCurve) {
    for (int number = 1; number <= ECpCurve::BuiltInCurveCount; ++number) {
        const auto c = ECpCurve::BuiltIn(number);
        const size_t L = size_t(c->L);
        const BigNumber& n = c->n;
        BigNumber gx(c->G.x);
        gx.Mod(n);
        const ECpPoint infinity(c.get());
        const ECpPoint orderTwo(c.get(), BigNumber(1u), BigNumber(0u));
        ASSERT_FALSE(orderTwo.IsOnCurve()) << number;

        // ECDSA, Q at infinity: a short hash is e as it stands; s = e, r = x(G) mod n.
        const std::vector<uint8_t> shortHash = {0x01, 0x23};
        const BigNumber e1(0x123u);
        // ECDSA, Q = (1, 0): e = r / 2 mod n, so that u2 = r / e = 2; a hash of L bytes loses
        // its bits below the length of p.
        BigNumber e2(gx);
        if (e2.TestBit(0)) e2.Add(n);
        e2.ShiftRight(1);
        BigNumber shifted(e2);
        shifted.ShiftLeft(int(8 * L) - c->p.BitLength());
        std::vector<uint8_t> longHash(L);
        shifted.GetBytes(longHash.data(), L);
        // Nyberg-Rueppel: r = (x(G) + e) mod n, with e 1 or 2 so that r is even.
        BigNumber rNr(gx);
        rNr.AddValue(1);
        rNr.Mod(n);
        const uint8_t eNr = rNr.TestBit(0) ? 2 : 1;
        if (eNr == 2) {
            rNr.AddValue(1);
            rNr.Mod(n);
        }
        const std::vector<uint8_t> nrHash = {eNr};

        const struct {
            const char* what;
            const ECpPoint& q;
            bool ecdsa;
            const std::vector<uint8_t>& hash;
            BigNumber r, s;
        } cases[] = {
            {"ECDSA, infinity", infinity, true, shortHash, gx, e1},
            {"ECDSA, off the curve", orderTwo, true, longHash, gx, e2},
            {"Nyberg-Rueppel, infinity", infinity, false, nrHash, rNr, BigNumber(1u)},
            {"Nyberg-Rueppel, off the curve", orderTwo, false, nrHash, rNr, BigNumber(1u)},
        };
        for (const auto& k : cases) {
            std::vector<uint8_t> signature(2 * L);
            k.r.GetBytes(signature.data(), L);
            k.s.GetBytes(signature.data() + L, L);
            const bool accepted = k.ecdsa ? c->VerifyEcdsa(k.q, k.hash.data(), k.hash.size(), signature.data())
                                          : c->VerifyNr(k.q, k.hash.data(), k.hash.size(), signature.data());
            EXPECT_FALSE(accepted) << "curve " << number << ": " << k.what;
        }
    }
}

TEST_F(ECpCurveTest, CurveFilesLoadLikeTheBuiltInCurves) {
    for (int number : {1, 17, 19}) {
        const auto builtIn = ECpCurve::BuiltIn(number);
        const BigNumber k = Scalar(*builtIn);
        ECpPoint expected(builtIn.get());
        builtIn->CombMultiply(k, expected);
        for (const auto& file : {curvefiles::WithHeader(*builtIn), curvefiles::Headerless(*builtIn)}) {
            if (!builtIn->isomorphic && file[0] != 'V') continue;  // the headerless form always has u
            ECpCurve c;
            ASSERT_EQ(c.LoadFile(file), ECpCurve::FileResult::Loaded) << number;
            ECpPoint R(&c);
            c.CombMultiply(k, R);
            EXPECT_TRUE(R.x.Equals(expected.x) && R.y.Equals(expected.y)) << number;
            ECpPoint P(c.G);
            P.Multiply(k);
            EXPECT_TRUE(P.x.Equals(expected.x) && P.y.Equals(expected.y)) << number;
        }
    }
    // a given in Montgomery form: the doubling uses it instead of -3 (P-256's a is -3 anyway).
    const auto p256 = ECpCurve::BuiltIn(17);
    BigNumber aR(p256->a);
    p256->montgomery.ToMontgomery(aR);
    aR.Mod(p256->p);
    ECpCurve c;
    ASSERT_EQ(c.LoadFile(curvefiles::WithHeader(*p256, &aR)), ECpCurve::FileResult::Loaded);
    EXPECT_FALSE(c.aIsMinus3);
    const BigNumber k = Scalar(c);
    ECpPoint R(&c), expected(p256.get());
    c.CombMultiply(k, R);
    p256->CombMultiply(k, expected);
    EXPECT_TRUE(R.x.Equals(expected.x) && R.y.Equals(expected.y));
    ECpPoint P(c.G);
    P.Multiply(k);
    EXPECT_TRUE(P.x.Equals(expected.x) && P.y.Equals(expected.y));
}

TEST_F(ECpCurveTest, DamagedCurveFilesAreRefused) {
    const auto c = ECpCurve::BuiltIn(17);
    const std::vector<uint8_t> good = curvefiles::WithHeader(*c);
    using R = ECpCurve::FileResult;
    auto load = [](const std::vector<uint8_t>& f) {
        ECpCurve curve;
        return curve.LoadFile(f);
    };
    EXPECT_EQ(load(good), R::Loaded);
    std::vector<uint8_t> f = good;
    f[5] = 2;
    EXPECT_EQ(load(f), R::VersionError);
    EXPECT_EQ(load({'V', 'Q', 'E'}), R::FormatError);
    EXPECT_EQ(load(std::vector<uint8_t>(65537, 0)), R::FormatError);
    EXPECT_EQ(load(std::vector<uint8_t>(good.begin(), good.begin() + 12)), R::FormatError);
    // Each case damages one thing the reader relies on.
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } damage[] = {
        {"domain parameters before the header", 7, 5},
        {"Montgomery block inside the parameters", 9, 0x40},
        {"table before the Montgomery block ends", 11, 0x20},
        {"table past the end", 11, 0xFF},
        {"p even", 16 + 2 + 31, 0x00},
        {"wrong R mod p", good[9] + size_t(5), 0x77},
        {"table count not a power of two", size_t(good[10] << 8 | good[11]) + 1, 63},
        {"spacing too small for the table", size_t(good[10] << 8 | good[11]) + 7, 10},
    };
    for (const auto& d : damage) {
        f = good;
        f[d.at] = d.value;
        EXPECT_EQ(load(f), R::FormatError) << d.what;
    }
    // Cut short inside the table.
    f = good;
    f.pop_back();
    EXPECT_EQ(load(f), R::FormatError);
}

}  // namespace

namespace {

// One curve serves several threads at once: every operation keeps its temporaries to itself.
TEST_F(ECpCurveTest, OneCurveOnSeveralThreads) {
    const auto c = ECpCurve::BuiltIn(8);
    std::vector<BigNumber> scalars;
    for (int i = 0; i < 8; ++i) scalars.push_back(Scalar(*c));
    std::vector<std::string> expected;
    for (const BigNumber& k : scalars) {
        ECpPoint R(c.get()), P(c->G);
        c->CombMultiply(k, R);
        P.Multiply(k);
        expected.push_back(H(R.x) + H(P.x));
    }
    std::vector<std::string> got(4 * scalars.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < scalars.size(); ++i) {
                ECpPoint R(c.get()), P(c->G);
                c->CombMultiply(scalars[i], R);
                P.Multiply(scalars[i]);
                got[t * scalars.size() + i] = H(R.x) + H(P.x);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i % scalars.size()]);
}

}  // namespace

namespace {

// The Jacobian points in ordinary form agree with the affine group law and with the comb, on a
// curve with a = -3 and on one with another a (a Brainpool r1 curve in its own coordinates).
TEST_F(ECpCurveTest, ProjectivePointsAgreeWithTheAffineLaw) {
    for (int number : {17, 7}) {
        const auto c = ECpCurve::BuiltIn(number);
        for (int i = 0; i < 3; ++i) {
            const BigNumber j = Scalar(*c), k = Scalar(*c);
            ECpPoint P(c.get()), Q(c.get()), expected(c.get());
            c->CombMultiply(j, P);
            c->CombMultiply(k, Q);
            // k (j G) by the projective multiplication, randomised on the way.
            ECpProjectivePoint jp(P);
            jp.Randomise();
            EXPECT_TRUE(jp.Equals(P));
            jp.Multiply(k);
            c->CombMultiply(j * k, expected);
            EXPECT_TRUE(jp.Equals(expected)) << number;
            const ECpPoint back = jp.ToAffine();
            EXPECT_TRUE(back.x.Equals(expected.x) && back.y.Equals(expected.y)) << number;
            // Sum and difference, and doubling through the sum of equal points.
            ECpProjectivePoint sum(P), difference(P), twice(P);
            sum.Add(ECpProjectivePoint(Q));
            difference.Subtract(ECpProjectivePoint(Q));
            twice.Add(ECpProjectivePoint(P));
            ECpPoint affineSum(P), affineDifference(P), affineTwice(P);
            affineSum.Add(Q);
            affineDifference.Subtract(Q);
            affineTwice.Double();
            EXPECT_TRUE(sum.Equals(affineSum)) << number;
            EXPECT_TRUE(difference.Equals(affineDifference)) << number;
            EXPECT_TRUE(twice.Equals(affineTwice)) << number;
            EXPECT_FALSE(sum.Equals(affineDifference)) << number;
            ECpProjectivePoint zero(P);
            zero.Subtract(ECpProjectivePoint(P));
            EXPECT_TRUE(zero.IsInfinity());
            EXPECT_TRUE(c->RandomPoint().IsOnCurve());
        }
    }
}

}  // namespace
