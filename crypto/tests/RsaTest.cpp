// The RSA engine: key generation, the CRT operation and the PKCS#1 schemes, against python3
// (an independent encoder written from RFC 8017 for the fixed seeds and salts) and
// python3-cryptography in both directions.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cardcomm/Random.h"
#include "crypto/Rsa.h"
#include "crypto/RsaPrimeTables.h"
#include "crypto/tests/LimbPaths.h"
#include "testsupport/PythonOracle.h"

using namespace crypto;

namespace {

using RsaBytes = std::vector<uint8_t>;

RsaBytes Random(std::mt19937_64& rng, size_t n) {
    RsaBytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

std::string RsaHexOf(const RsaBytes& b) { return b.empty() ? "-" : Hex(b.data(), b.size()); }

// A generated key shared by the tests of one run (generation is the slow part).
const RsaPrivateKey& RsaKey(int bits) {
    static std::map<int, RsaPrivateKey> keys;
    auto it = keys.find(bits);
    if (it == keys.end()) {
        const char seed[] = "rsa keys";
        cardcomm::ProcessRandomInit(seed, sizeof seed);
        RsaPrivateKey k;
        EXPECT_TRUE(k.Generate(bits, 0, 0, BigNumber()));
        it = keys.emplace(bits, k).first;
    }
    return it->second;
}

// Every line names a key (p q e), an operation and its data. The script checks our outputs with
// its own RFC 8017 encoders (fixed seeds and salts) and with python3-cryptography, and for the
// lines "make-*" prints what python3-cryptography produced, for us to check.
const char* kRsaOracle = R"(
import sys, hashlib
from cryptography.hazmat.primitives.asymmetric import rsa, padding
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import utils
H = {20: hashlib.sha1, 28: hashlib.sha224, 32: hashlib.sha256, 48: hashlib.sha384, 64: hashlib.sha512}
A = {20: hashes.SHA1, 28: hashes.SHA224, 32: hashes.SHA256, 48: hashes.SHA384, 64: hashes.SHA512}
def mgf1(seed, n, h):
    out = b''
    c = 0
    while len(out) < n:
        out += H[h](seed + c.to_bytes(4, 'big')).digest(); c += 1
    return out[:n]
def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))
def key(p, q, e):
    n = p * q; d = pow(e, -1, (p - 1) * (q - 1))
    pub = rsa.RSAPublicNumbers(e, n)
    priv = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p), pub)
    return n, d, priv.private_key()
def oaep(n, e, h, m, label, seed):
    k = (n.bit_length() + 7) // 8
    db = H[h](label).digest() + b'\0' * (k - len(m) - 2 * h - 2) + b'\1' + m
    mdb = xor(db, mgf1(seed, k - h - 1, h))
    ms = xor(seed, mgf1(mdb, h, h))
    return pow(int.from_bytes(b'\0' + ms + mdb, 'big'), e, n).to_bytes(k, 'big')
def pss(n, d, h, mhash, salt):
    k = (n.bit_length() + 7) // 8
    embits = n.bit_length() - 1; emlen = (embits + 7) // 8
    hh = H[h](b'\0' * 8 + mhash + salt).digest()
    db = b'\0' * (emlen - len(salt) - h - 2) + b'\1' + salt
    mdb = bytearray(xor(db, mgf1(hh, emlen - h - 1, h)))
    mdb[0] &= 0xFF >> (8 * emlen - embits)
    return pow(int.from_bytes(bytes(mdb) + hh + b'\xbc', 'big'), d, n).to_bytes(k, 'big')
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    p, q, e = (int(x, 16) for x in f[:3])
    n, d, priv = key(p, q, e)
    op = f[3]
    a = [b'' if x == '-' else bytes.fromhex(x) if len(x) % 2 == 0 else None for x in f[4:]]
    if op == 'oaep':  # hLen message label seed ours
        h = int(f[4]); ok = oaep(n, e, h, a[1], a[2], a[3]) == a[4]
        ok = ok and priv.decrypt(a[4], padding.OAEP(padding.MGF1(A[h]()), A[h](), a[2] or None)) == a[1]
    elif op == 'pss':  # hLen mhash salt ours
        h = int(f[4]); ok = pss(n, d, h, a[1], a[2]) == a[3]
        priv.public_key().verify(a[3], a[1], padding.PSS(padding.MGF1(A[h]()), len(a[2])), utils.Prehashed(A[h]()))
    elif op == 'pkcs1sig':  # hLen hash ours: deterministic, so equal to python3-cryptography's
        h = int(f[4]); ok = priv.sign(a[1], padding.PKCS1v15(), utils.Prehashed(A[h]())) == a[2]
    elif op == 'pkcs1enc':  # message ours
        ok = priv.decrypt(a[1], padding.PKCS1v15()) == a[0]
    elif op == 'make-pkcs1enc':
        print(priv.public_key().encrypt(a[0], padding.PKCS1v15()).hex()); continue
    elif op == 'make-oaep':  # hLen message label
        h = int(f[4])
        print(priv.public_key().encrypt(a[1], padding.OAEP(padding.MGF1(A[h]()), A[h](), a[2] or None)).hex()); continue
    elif op == 'make-pss':  # hLen mhash salt length
        h = int(f[4])
        print(priv.sign(a[1], padding.PSS(padding.MGF1(A[h]()), int(f[6])), utils.Prehashed(A[h]())).hex()); continue
    else: ok = False
    count += 1
    if not ok: print('mismatch:', line.strip())
print('checked', count)
)";

std::string KeyText(const RsaPrivateKey& k) { return H(k.p) + " " + H(k.q) + " " + H(k.e) + " "; }

TEST(Rsa, SchemesAgreeWithRfc8017EncodersAndPythonCryptography) {
    ASSERT_TRUE(HavePython());
    std::mt19937_64 rng(8017);
    std::ostringstream lines;
    int checked = 0;
    std::vector<std::string> madeLines;
    // 2048 bits: primes of 1024 bits, the sizes with their own exponentiation code.
    for (int bits : {1024, 1025, 2048}) {
        const RsaPrivateKey& key = RsaKey(bits);
        OnEachLimbPath([&] {
            const RsaPublicKey pub = key.PublicKey();
            const size_t k = size_t(key.size);
            const std::string kt = KeyText(key);
            for (size_t hLen : {20, 28, 32, 48, 64}) {
                const std::string h = std::to_string(hLen) + " ";
                // OAEP with a fixed seed, and an empty label or a short one (SHA-512 needs more room
                // than a 1024-bit key has).
                if (k >= 2 * hLen + 2) {
                    const RsaBytes message = Random(rng, size_t(rng() % (k - 2 * hLen - 1))),
                                label = Random(rng, hLen % 3 * 5), seed = Random(rng, hLen);
                    RsaBytes c(k);
                    ASSERT_TRUE(pub.EncryptOaep(hLen, message.data(), message.size(), label.data(), label.size(),
                                                c.data(), seed.data()));
                    lines << kt << "oaep " << h << RsaHexOf(message) << " " << RsaHexOf(label) << " "
                          << RsaHexOf(seed) << " " << RsaHexOf(c) << "\n";
                    ++checked;
                    RsaBytes back(k);
                    size_t length = back.size();
                    ASSERT_TRUE(key.DecryptOaep(hLen, c.data(), label.data(), label.size(), back.data(), length));
                    EXPECT_EQ(RsaBytes(back.begin(), back.begin() + long(length)), message);
                    madeLines.push_back(kt + "make-oaep " + h + RsaHexOf(message) + " " + RsaHexOf(label));
                }
                // PSS with a fixed salt (of several lengths, 0 included).
                const RsaBytes mHash = Random(rng, hLen), salt = Random(rng, size_t(rng() % (hLen + 1)));
                RsaBytes s(k);
                ASSERT_TRUE(key.SignPss(mHash.data(), hLen, salt.size(), s.data(), salt.data()));
                EXPECT_TRUE(pub.VerifyPss(mHash.data(), hLen, salt.size(), s.data()));
                lines << kt << "pss " << h << RsaHexOf(mHash) << " " << RsaHexOf(salt) << " " << RsaHexOf(s) << "\n";
                ++checked;
                // PKCS#1 v1.5 signatures are deterministic.
                ASSERT_TRUE(key.SignPkcs1(mHash.data(), hLen, s.data()));
                EXPECT_TRUE(pub.VerifyPkcs1(mHash.data(), hLen, s.data()));
                lines << kt << "pkcs1sig " << h << RsaHexOf(mHash) << " " << RsaHexOf(s) << "\n";
                ++checked;
                // What python3-cryptography makes, for us to take apart.
                madeLines.push_back(kt + "make-pss " + h + RsaHexOf(mHash) + " " + std::to_string(salt.size()));
            }
            const RsaBytes message = Random(rng, k - 11);
            RsaBytes c(k);
            ASSERT_TRUE(pub.EncryptPkcs1(message.data(), message.size(), c.data()));
            lines << kt << "pkcs1enc " << RsaHexOf(message) << " " << RsaHexOf(c) << "\n";
            ++checked;
            madeLines.push_back(kt + "make-pkcs1enc " + RsaHexOf(message));
        });
    }
    for (const auto& l : madeLines) lines << l << "\n";
    const auto output = RunPython(kRsaOracle, lines.str());
    ASSERT_TRUE(output.has_value());
    std::istringstream answers(*output);
    std::string answer;
    for (const auto& l : madeLines) {
        ASSERT_TRUE(std::getline(answers, answer));
        OnEachLimbPath([&] {
            std::istringstream fields(l);
            std::string p, q, e, op, a, b;
            fields >> p >> q >> e >> op >> a >> b;
            RsaPrivateKey key;
            ASSERT_TRUE(key.Set(FromHex(p), FromHex(q), FromHex(e)));
            const RsaBytes theirs = testsupport::Hex(answer);
            ASSERT_EQ(theirs.size(), size_t(key.size));
            RsaBytes out(size_t(key.size));
            size_t length = out.size();
            if (op == "make-oaep") {
                const RsaBytes message = b == "-" ? RsaBytes() : testsupport::Hex(b);
                std::string labelText;
                fields >> labelText;
                const RsaBytes label = labelText == "-" ? RsaBytes() : testsupport::Hex(labelText);
                ASSERT_TRUE(key.DecryptOaep(size_t(std::stoi(a)), theirs.data(), label.data(), label.size(), out.data(),
                                            length));
                EXPECT_EQ(RsaBytes(out.begin(), out.begin() + long(length)), message);
            } else if (op == "make-pss") {
                const RsaBytes mHash = testsupport::Hex(b);
                std::string saltLength;
                fields >> saltLength;
                EXPECT_TRUE(key.PublicKey().VerifyPss(mHash.data(), mHash.size(), size_t(std::stoi(saltLength)),
                                                      theirs.data()));
            } else {
                ASSERT_TRUE(key.DecryptPkcs1(theirs.data(), out.data(), length));
                EXPECT_EQ(Hex(out.data(), length), a);
            }
        });
    }
    std::getline(answers, answer);
    EXPECT_EQ(answer, "checked " + std::to_string(checked));
}

TEST(Rsa, KeyGenerationSizes) {
    const char seed[] = "key sizes";
    cardcomm::ProcessRandomInit(seed, sizeof seed);
    const struct {
        int bits, pBits, eBits;
        int wantP, wantQ;
    } cases[] = {{1024, 0, 0, 512, 512}, {1025, 0, 0, 513, 513}, {1024, 600, 0, 600, 424},
                 {512, 200, 0, 312, 200}, {521, 261, 0, 261, 260}, {512, 0, 24, 256, 256}};
    for (const auto& c : cases) {
        RsaPrivateKey key;
        ASSERT_TRUE(key.Generate(c.bits, c.pBits, c.eBits, BigNumber()));
        EXPECT_EQ(key.bits, c.bits);
        EXPECT_EQ(key.p.BitLength(), c.wantP);
        EXPECT_EQ(key.q.BitLength(), c.wantQ);
        EXPECT_TRUE(key.p.IsProbablePrime(2) && key.q.IsProbablePrime(2));
        if (c.eBits == 0)
            EXPECT_TRUE(key.e.Equals(65537u));
        else
            EXPECT_EQ(key.e.BitLength(), c.eBits);
        EXPECT_TRUE(key.e.TestBit(0));
        // The CRT values undo the public exponent.
        BigNumber x(0x1234567u), y(x);
        key.PublicKey().Apply(y);
        key.Apply(y);
        EXPECT_TRUE(y.Equals(x));
    }
    RsaPrivateKey key;
    EXPECT_FALSE(key.Generate(512, 0, 0, BigNumber(4u)));
}

// The blinded private operation undoes the public one; with a CRT value that does not belong to
// the key, its result fails the check and nothing is signed or decrypted (a faulty CRT signature
// s gives a factor of n: gcd(s^e - m, n)).
TEST(Rsa, PrivateOperationIsBlindedAndChecked) {
    const RsaPrivateKey& key = RsaKey(1024);
    const RsaPublicKey pub = key.PublicKey();
    const BigNumber one(1u);
    const BigNumber n = key.p * key.q;
    for (const BigNumber& x : {BigNumber(), one, n - one, key.p, BigNumber("0x123456789abcdef0123456789")}) {
        BigNumber y(x);
        ASSERT_TRUE(key.ApplyBlinded(y)) << x;
        pub.Apply(y);
        EXPECT_TRUE(y.Equals(x)) << x;
    }
    BigNumber tooLarge(n);
    EXPECT_FALSE(key.ApplyBlinded(tooLarge));

    const size_t k = size_t(key.size);
    const RsaBytes hash(20, 0x48);
    const struct {
        const char* name;
        BigNumber dp, dq, qInv;
    } faulty[] = {
        {"dp", key.dp + one, key.dq, key.qInv},
        {"dq", key.dp, key.dq - one, key.qInv},
        {"qInv", key.dp, key.dq, key.qInv + one},
    };
    for (const auto& f : faulty) {
        RsaPrivateKey bad;
        bad.SetCrt(key.p, key.q, key.e, f.dp, f.dq, f.qInv);
        BigNumber x(0x1234567u);
        EXPECT_FALSE(bad.ApplyBlinded(x)) << f.name;
        EXPECT_TRUE(x.IsZero()) << f.name;
        RsaBytes signature(k, 0xEE);
        EXPECT_FALSE(bad.SignPkcs1(hash.data(), 20, signature.data())) << f.name;
        EXPECT_FALSE(bad.SignPss(hash.data(), 20, 20, signature.data())) << f.name;
        EXPECT_EQ(signature, RsaBytes(k, 0xEE)) << f.name;
        RsaBytes cipher(k), plain(k);
        ASSERT_TRUE(pub.EncryptPkcs1(hash.data(), 20, cipher.data()));
        size_t capacity = k;
        EXPECT_FALSE(bad.DecryptPkcs1(cipher.data(), plain.data(), capacity)) << f.name;
        EXPECT_EQ(capacity, 0u);
    }
}

TEST(Rsa, PrimePrefixTables) {
    const struct {
        int rows;
        uint32_t total;
        PrimePrefixRow first, last;
    } expected[] = {{67, 3844, {0xBD, 0xAE, 2}, {0xFF, 0x81, 0xEC - 0x81 + 1}},
                    {115, 2514, {0x8B, 0x80, 1}, {0xFD, 0x80, 1}},
                    {123, 9879, {0x85, 0xF7, 1}, {0xFF, 0x81, 0xFF - 0x81 + 1}},
                    {127, 9918, {0x81, 0xFF, 1}, {0xFF, 0x81, 0xFF - 0x81 + 1}}};
    for (int i = 0; i < 4; ++i) {
        const PrimePrefixTable& t = kPrimePrefixTables[size_t(i)];
        const auto& e = expected[i];
        EXPECT_EQ(t.count, e.rows) << i;
        EXPECT_EQ(t.total, e.total) << i;
        const PrimePrefixRow& first = t.rows[0];
        const PrimePrefixRow& last = t.rows[size_t(t.count - 1)];
        EXPECT_EQ(first.pTop, e.first.pTop) << i;
        EXPECT_EQ(first.qFirst, e.first.qFirst) << i;
        EXPECT_EQ(first.qCount, e.first.qCount) << i;
        EXPECT_EQ(last.pTop, e.last.pTop) << i;
        EXPECT_EQ(last.qFirst, e.last.qFirst) << i;
        EXPECT_EQ(last.qCount, e.last.qCount) << i;
        // Every pair fixes the product's length: for the odd total (one bit more in the halves)
        // the smallest and largest products stay within [2^14, 2^15) of the top bytes, else
        // within [2^15, 2^16).
        const unsigned low = i == 1 ? 0x4000 : 0x8000;
        for (int r = 0; r < t.count; ++r) {
            const PrimePrefixRow& row = t.rows[size_t(r)];
            EXPECT_GE(unsigned(row.pTop) * row.qFirst, low);
            EXPECT_LE((row.pTop + 1u) * unsigned(row.qFirst + row.qCount), 2 * low);
            if (i < 2) {
                EXPECT_LT(row.qFirst + row.qCount - 1, row.pTop);
            }
        }
    }
}

TEST(Rsa, EdgesOfTheSchemes) {
    const RsaPrivateKey& key = RsaKey(1024);
    const RsaPublicKey pub = key.PublicKey();
    const size_t k = 128;
    RsaBytes out(k), back(k);
    size_t length = k;
    // OAEP with SHA-1 and an empty label: an empty message and the longest one.
    for (size_t n : {size_t(0), k - 42}) {
        const RsaBytes m(n, 0x42);
        ASSERT_TRUE(pub.EncryptOaep(20, m.data(), n, nullptr, 0, out.data()));
        length = k;
        ASSERT_TRUE(key.DecryptOaep(20, out.data(), nullptr, 0, back.data(), length));
        EXPECT_EQ(length, n);
    }
    const RsaBytes tooLong(k - 41, 1);
    EXPECT_FALSE(pub.EncryptOaep(20, tooLong.data(), tooLong.size(), nullptr, 0, out.data()));
    EXPECT_FALSE(pub.EncryptOaep(21, tooLong.data(), 1, nullptr, 0, out.data()));
    // A decryption that does not fit the room it is given fails with length 0.
    const RsaBytes m(10, 7);
    ASSERT_TRUE(pub.EncryptPkcs1(m.data(), m.size(), out.data()));
    length = 9;
    EXPECT_FALSE(key.DecryptPkcs1(out.data(), back.data(), length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(pub.EncryptPkcs1(tooLong.data(), k - 10, out.data()));

    // Hand-made PKCS#1 v1.5 blocks: 00 02, n non-zero padding bytes, 00, message.
    auto block = [&](int padding, uint8_t first, uint8_t second) {
        RsaBytes em(k, 0x33);
        em[0] = first;
        em[1] = second;
        em[size_t(2 + padding)] = 0;
        BigNumber c;
        c.SetBytes(em.data(), k);
        pub.Apply(c);
        RsaBytes cipher(k);
        c.GetBytes(cipher.data(), k);
        length = k;
        return key.DecryptPkcs1(cipher.data(), back.data(), length);
    };
    EXPECT_TRUE(block(8, 0, 2));
    EXPECT_EQ(length, k - 11);
    EXPECT_FALSE(block(7, 0, 2));
    EXPECT_FALSE(block(8, 0, 1));
    EXPECT_FALSE(block(8, 1, 2));
    // A ciphertext not below n is refused.
    RsaBytes big(k, 0xFF);
    length = k;
    EXPECT_FALSE(key.DecryptPkcs1(big.data(), back.data(), length));

    // PKCS#1 v1.5 signing with SHA-512 needs more than 20 + 64 + 10 bytes of key.
    const RsaBytes hash(64, 9);
    RsaPrivateKey small;
    BigNumber p94, q94;
    for (auto [bytes, ok] : {std::pair{94, false}, {95, true}}) {
        const char seed[] = "small";
        cardcomm::ProcessRandomInit(seed, sizeof seed);
        ASSERT_TRUE(small.Generate(8 * bytes, 0, 0, BigNumber()));
        ASSERT_EQ(small.size, bytes);
        RsaBytes s(static_cast<size_t>(bytes));
        EXPECT_EQ(small.SignPkcs1(hash.data(), 64, s.data()), ok) << bytes;
    }
    // PSS: the salt must leave room for the hash and two bytes.
    RsaBytes s(k);
    EXPECT_TRUE(key.SignPss(hash.data(), 20, k - 22, s.data()));
    EXPECT_TRUE(pub.VerifyPss(hash.data(), 20, k - 22, s.data()));
    EXPECT_FALSE(pub.VerifyPss(hash.data(), 20, k - 21, s.data()));
    EXPECT_FALSE(key.SignPss(hash.data(), 20, k - 21, s.data()));
    EXPECT_FALSE(pub.VerifyPss(hash.data(), 20, 0, s.data()));
}

}  // namespace

namespace {

// Lines "p q dp dq qInv x result": the private operation is exactly Garner's formula, whatever
// the numbers, so python3 recomputes it with its own pow.
const char* kGarnerOracle = R"(
import sys
count = 0
for line in open(sys.argv[1]):
    p, q, dp, dq, qi, x, r = [int(t, 16) for t in line.split()]
    m1, m2 = pow(x, dp, p), pow(x, dq, q)
    ok = r == (m2 + (m1 - m2 % p) % p * qi % p * q) % (p * q)
    count += 1
    if not ok: print('mismatch:', line.strip())
print('checked', count)
)";

// The private operation on odd moduli of the sizes that have their own code (512, 1024 and 2048
// bits per prime) and of others, with exponents and inputs at their edges.
TEST(Rsa, PrivateOperationAgreesWithPython) {
    ASSERT_TRUE(HavePython());
    std::mt19937_64 rng(0x2048);
    OracleLines emit;
    // 1024 and 900 bits: one half on the 1024-bit path, the other not.
    for (auto [pBits, qBits] :
         {std::pair{512, 512}, {1024, 1024}, {1024, 1000}, {2048, 2048}, {513, 700}, {64, 33}, {1024, 900}}) {
        BigNumber p = Operand(rng, pBits), q = Operand(rng, qBits);
        p.SetBit(0, true);
        q.SetBit(0, true);
        const BigNumber n = p * q;
        const BigNumber one(1u);
        std::vector<std::pair<BigNumber, BigNumber>> exponents = {
            {BigNumber(), one}, {one, BigNumber(2u)}, {p - one, q - one}, {Operand(rng, pBits), Operand(rng, qBits)}};
        for (const auto& [dp, dq] : exponents) {
            BigNumber qInv = Operand(rng, pBits);
            qInv.Mod(p);
            RsaPrivateKey key;
            key.SetCrt(p, q, BigNumber(65537u), dp, dq, qInv);
            for (const BigNumber& x :
                 {BigNumber(), one, n - one, p, n + BigNumber(5u), Operand(rng, pBits + qBits - 1)}) {
                OnEachLimbPath([&] {
                    BigNumber y(x);
                    key.Apply(y);
                    emit(H(p) + " " + H(q) + " " + H(key.dp) + " " + H(key.dq) + " " + H(qInv) + " " + H(x) + " " +
                         H(y));
                });
            }
        }
    }
    EXPECT_TRUE(emit.Check(kGarnerOracle));
}

}  // namespace
