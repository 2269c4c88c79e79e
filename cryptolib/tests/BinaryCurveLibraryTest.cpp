// Terminal programs that call the EC161, EC167 and EC211 libraries through SYSTEM.
#include <string>
#include <vector>

#include "cardcomm/Random.h"
#include "testsupport/BinaryCurves.h"
#include "cryptolib/tests/LibraryTestSupport.h"

using namespace crypto;
using namespace librarytest;
using binarycurves::ec161Record;
using binarycurves::ec167Record;
using binarycurves::ec211Record;

namespace {


// A parameter record passed by value: its bytes pushed as big-endian Integers, first byte deepest.
std::vector<Slot> ByValue(const std::vector<uint8_t>& record) {
    // Each pass consumes two bytes, so the record must have an even length. The bytes 81 0A become
    // the one Integer 0x810A, which is negative as an int16_t but keeps its bit pattern.
    std::vector<Slot> slots;
    for (size_t i = 0; i < record.size(); i += 2) slots.push_back(Int(int16_t(record[i] << 8 | record[i + 1])));
    return slots;
}

// The width is chosen by the caller and not by the value, so a test can hand over the same number
// in the library's own length or in another one, as with n + 5 in 22 bytes or 77 in 3.
std::string Number(const BigNumber& n, size_t size) {
    std::string s(size, '\0');
    n.GetBytes(reinterpret_cast<uint8_t*>(s.data()), size);
    return s;
}

// ---- EC161 -------------------------------------------------------------------------------------

class EC161LibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        const char seed[] = "binary curve libraries";
        // sizeof counts the terminating zero too, so 23 bytes of seed go in. The seed is fixed,
        // which gives every test the same start.
        cardcomm::ProcessRandomInit(seed, sizeof seed);
        ASSERT_TRUE(curve.SetParameters(ec161Record.data(), true));
    }
    // The library keeps the curve from one call to the next, so a test needs this once, before any
    // other sub-code. A failing ASSERT leaves only this helper, not the test that called it.
    void SetCurve() {
        ASSERT_EQ(Call(libEC161, 1, ByValue(ec161Record)), "");
        ASSERT_EQ(LibError(), 0);
    }
    // The first slot is an empty string variable that receives the result, and Text(0) reads it
    // back after the run. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    std::string PublicKey(const std::string& key) {
        EXPECT_EQ(Call(libEC161, 3, {Dyn(), Dyn(key)}), "");
        return Text(0);
    }
    // For the small multipliers used here the product fits in 12 bytes, so the remaining bytes of
    // the 21 are zero. Different values give different private keys.
    std::string Key(int value) { return Number(BigNumber(uint32_t(value)) * BigNumber("0x123456789abcdef123456789"), 21); }

    // A second copy of the curve, outside the machine, from the same record. It supplies expected
    // values and tells which x coordinates are refused.
    EC161Curve curve;
};

TEST_F(EC161LibraryTest, EveryRoutineNeedsACurveFirst) {
    // All lengths are the ones the library accepts, so the missing curve is what gets reported
    // (0x4502) and not a wrong length (0x4504).
    const std::string key = Key(1), hash(20, 'h'), random(20, 'r'), signature(42, 's'), point(22, 'p');
    const struct {
        uint8_t subCode;
        std::vector<Slot> slots;
    } cases[] = {
        {2, {Dyn("old"), Dyn(key)}},
        {3, {Dyn("old"), Dyn(key)}},
        {4, {Dyn("old"), Dyn(point), Dyn(key)}},
        {5, {Dyn("old"), Dyn(hash), Dyn(key), Dyn(random)}},
        {6, {Int(7), Dyn(signature), Dyn(hash), Dyn(point)}},
        {7, {Dyn("old"), Dyn(key)}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Call(libEC161, c.subCode, c.slots), "") << int(c.subCode);
        EXPECT_EQ(LibError(), 0x4502) << int(c.subCode);
        // A failed verification call still writes its result: the 7 passed in must come back as 0,
        // so a program that ignores LibError reads "not valid". The other routines leave the
        // caller's string as it was.
        if (c.subCode == 6) {
            EXPECT_EQ(Integer(0), 0);
        } else {
            EXPECT_EQ(Text(0), "old") << int(c.subCode);
        }
    }
    // An unknown sub-code stops the program with a P-code error and does not merely set LibError.
    // Sub-code 8 is unknown here although the EC167 and EC211 libraries have it.
    for (uint8_t sub : {0, 8, 200}) EXPECT_EQ(Call(libEC161, sub, {}), "PCode error 21 at PC=0000") << int(sub);
}

TEST_F(EC161LibraryTest, KeysSignaturesAndKeyAgreement) {
    SetCurve();
    const std::string d1 = Key(3), d2 = Key(5);
    const std::string q1 = PublicKey(d1), q2 = PublicKey(d2);
    ASSERT_EQ(q1.size(), 22u);
    // The same as the curve computes, and sub-code 7 gives the same x with y beside it.
    EC161Point expected = curve.G();
    BigNumber d;
    d.SetBytes(reinterpret_cast<const uint8_t*>(d1.data()), 21);
    // The multiplication works in place: the point starts as G and ends as d times G, which is the
    // public key of d1.
    ASSERT_TRUE(expected.MultiplyReduced(d));
    uint8_t packed[22];
    expected.GetCompressed(packed);
    EXPECT_EQ(q1, std::string(reinterpret_cast<char*>(packed), 22));
    ASSERT_EQ(Call(libEC161, 7, {Dyn(), Dyn(d1)}), "");
    // 42 bytes are two coordinates of 21. The compressed form has 22: the same 21 bytes of x and
    // one more byte.
    ASSERT_EQ(Text(0).size(), 42u);
    EXPECT_EQ(Text(0).substr(0, 21), q1.substr(0, 21));

    // Sign and verify; one changed hash byte fails.
    const std::string hash(20, '\x5A'), random(20, '\x33');
    ASSERT_EQ(Call(libEC161, 5, {Dyn(), Dyn(hash), Dyn(d1), Dyn(random)}), "");
    ASSERT_EQ(LibError(), 0);
    const std::string signature = Text(0);
    ASSERT_EQ(signature.size(), 42u);
    // The result variable starts with the opposite of the expected answer, 0 where -1 (true) is
    // due and -1 where 0 is due. A call that never wrote its result would therefore fail the test.
    ASSERT_EQ(Call(libEC161, 6, {Int(0), Dyn(signature), Dyn(hash), Dyn(q1)}), "");
    EXPECT_EQ(Integer(0), -1);
    std::string changed = hash;
    changed[7] ^= 1;
    ASSERT_EQ(Call(libEC161, 6, {Int(-1), Dyn(signature), Dyn(changed), Dyn(q1)}), "");
    EXPECT_EQ(Integer(0), 0);
    // A signature that does not match is an ordinary answer, not an error, so LibError stays 0.
    EXPECT_EQ(LibError(), 0);
    ASSERT_EQ(Call(libEC161, 6, {Int(-1), Dyn(signature), Dyn(hash), Dyn(q2)}), "");
    EXPECT_EQ(Integer(0), 0);

    // Both parties agree on one secret.
    ASSERT_EQ(Call(libEC161, 4, {Dyn(), Dyn(q2), Dyn(d1)}), "");
    const std::string secret = Text(0);
    ASSERT_EQ(Call(libEC161, 4, {Dyn(), Dyn(q1), Dyn(d2)}), "");
    EXPECT_EQ(Text(0), secret);
    EXPECT_EQ(secret.size(), 21u);
    EXPECT_NE(secret, std::string(21, '\0'));

    // Sub-code 2 reduces modulo n.
    const BigNumber& n = curve.n();
    ASSERT_EQ(Call(libEC161, 2, {Dyn(), Dyn(Number(n + BigNumber(5u), 22))}), "");
    EXPECT_EQ(Text(0), Number(BigNumber(5u), 21));
    // n itself reduces to 0, which is no usable key, so the call is refused and the result string
    // stays untouched.
    ASSERT_EQ(Call(libEC161, 2, {Dyn("old"), Dyn(Number(n, 21))}), "");
    EXPECT_EQ(LibError(), 0x4504);
    EXPECT_EQ(Text(0), "old");
}

TEST_F(EC161LibraryTest, ArgumentErrors) {
    SetCurve();
    const std::string d = Key(7), q = PublicKey(d), hash(20, 'h'), random(20, 'r');
    const std::string zero(21, '\0');
    std::string noPoint(22, '\0');
    // Tries x = 1, 2, 3 and so on, with byte 20 as the last byte of x, until the curve refuses
    // one. That value then serves as a public key that is not a point.
    for (uint8_t v = 1;; ++v) {
        noPoint[20] = char(v);
        EC161Point p(&curve);
        if (!p.SetCompressed(reinterpret_cast<const uint8_t*>(noPoint.data()))) break;
    }
    // The negative of (x, y) on a binary curve is (x, x + y), so a point with x = 0 is its own
    // negative. Its multiples are only itself and infinity, which makes it useless as a peer key.
    const std::string orderTwo(22, '\0');  // x = 0: the point of order 2
    // A genuine signature for this hash and key, so that each verify case below has a single thing
    // wrong with it.
    ASSERT_EQ(Call(libEC161, 5, {Dyn(), Dyn(hash), Dyn(d), Dyn(random)}), "");
    const std::string signature = Text(0);
    const struct {
        const char* name;
        uint8_t subCode;
        std::vector<Slot> slots;
        uint16_t libError;
    } cases[] = {
        {"sign: 20-byte key", 5, {Dyn("old"), Dyn(hash), Dyn(d.substr(1)), Dyn(random)}, 0x4504},
        {"sign: zero key", 5, {Dyn("old"), Dyn(hash), Dyn(zero), Dyn(random)}, 0x4503},
        {"sign: 21-byte hash", 5, {Dyn("old"), Dyn(hash + "x"), Dyn(d), Dyn(random)}, 0x4504},
        {"sign: 19 random bytes", 5, {Dyn("old"), Dyn(hash), Dyn(d), Dyn(random.substr(1))}, 0x4504},
        {"agree: 20-byte key", 4, {Dyn("old"), Dyn(q), Dyn(d.substr(1))}, 0x4504},
        {"agree: zero key", 4, {Dyn("old"), Dyn(q), Dyn(zero)}, 0x4503},
        {"agree: 21-byte peer", 4, {Dyn("old"), Dyn(q.substr(1)), Dyn(d)}, 0x4504},
        {"agree: peer not a point", 4, {Dyn("old"), Dyn(noPoint), Dyn(d)}, 0x4504},
        {"agree: peer of order 2", 4, {Dyn("old"), Dyn(orderTwo), Dyn(d)}, 0x4504},
        {"verify: 41-byte signature", 6, {Int(-1), Dyn(signature.substr(1)), Dyn(hash), Dyn(q)}, 0x4504},
        {"verify: 19-byte hash", 6, {Int(-1), Dyn(signature), Dyn(hash.substr(1)), Dyn(q)}, 0x4504},
        {"verify: key not a point", 6, {Int(-1), Dyn(signature), Dyn(hash), Dyn(noPoint)}, 0x4504},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Call(libEC161, c.subCode, c.slots), "") << c.name;
        EXPECT_EQ(LibError(), c.libError) << c.name;
        if (c.subCode == 6) {
            EXPECT_EQ(Integer(0), 0) << c.name;
        } else {
            EXPECT_EQ(Text(0), "old") << c.name;
        }
    }
}

// The key is computed before and after the refused call. Equal results show that the first curve
// is still loaded, since a half-replaced one would give another public key.
TEST_F(EC161LibraryTest, RejectedParametersKeepTheCurveInUse) {
    SetCurve();
    const std::string q = PublicKey(Key(9));
    std::vector<uint8_t> bad = ec161Record;
    bad[43] = 4;  // cofactor 4
    ASSERT_EQ(Call(libEC161, 1, ByValue(bad)), "");
    EXPECT_EQ(LibError(), 0x4501);
    EXPECT_EQ(PublicKey(Key(9)), q);
}

// ---- EC167 and EC211 ---------------------------------------------------------------------------

template <typename F>
struct LibraryOf;
// Ties a field type to its library number, the high byte of its LibError codes and the system
// variables that point to its keys. The general template has no body, so a field without a
// specialisation does not compile.
template <>
struct LibraryOf<EC167Field> {
    static constexpr uint8_t number = libEC167;
    static constexpr uint16_t prefix = 0x4700;
    static constexpr uint16_t privateKey = SystemVariables::EC167PrivateKey;
    static constexpr uint16_t publicKey = SystemVariables::EC167PublicKey;
    static const std::vector<uint8_t>& Record() { return ec167Record; }
};
template <>
struct LibraryOf<EC211Field> {
    static constexpr uint8_t number = libEC211;
    static constexpr uint16_t prefix = 0x4C00;
    static constexpr uint16_t privateKey = SystemVariables::EC211PrivateKey;
    static constexpr uint16_t publicKey = SystemVariables::EC211PublicKey;
    static const std::vector<uint8_t>& Record() { return ec211Record; }
};

// In these libraries the keys are not arguments: the library finds them in memory through two
// system variables. The fixture therefore reserves an area for each key and reads the results from
// there.
template <typename F>
class PolynomialLibraryTest : public LibraryTest {
protected:
    using L = LibraryOf<F>;
    static constexpr size_t S = F::ExternalSize;
    // The areas lie 0x40 bytes apart, so S must not exceed 64 or the private key would run into
    // the public one.
    static constexpr uint16_t PrivateAt = 0x7000, PublicAt = 0x7040;

    void SetUp() override {
        LibraryTest::SetUp();
        const char seed[] = "binary curve libraries";
        cardcomm::ProcessRandomInit(seed, sizeof seed);
        // The hook reads the two flags when it runs, not when it is set, so a test can change them
        // between calls. An address of 0 stands for a program without that variable.
        beforeRun = [this] {
            m.SetSysWord(L::privateKey, havePrivate ? PrivateAt : 0);
            m.SetSysWord(L::publicKey, havePublic ? PublicAt : 0);
        };
        // The area starts with non-zero bytes so that a test can see the library clear it. With
        // zeros already there, that check would prove nothing.
        std::fill(m.Mem(PrivateAt, S), m.Mem(PrivateAt, S) + S, uint8_t(0xAA));
    }

    // Only a string in the first slot is returned. Where that slot is an Integer, the test reads
    // it with Integer(0); the test for an empty list must come first, as slots[0] would not exist.
    std::string Run(uint8_t subCode, const std::vector<Slot>& slots) {
        EXPECT_EQ(Call(L::number, subCode, slots), "");
        return slots.empty() || slots[0].kind == Slot::Integer ? "" : Text(0);
    }
    void SetCurve() {
        Run(1, ByValue(L::Record()));
        ASSERT_EQ(LibError(), 0);
    }
    std::string PrivateKey() { return MachineTest::Text(PrivateAt, S); }
    std::string PublicKey() { return MachineTest::Text(PublicAt, S); }
    // Sets the private key; its public key.
    std::string SetKey(int value) {
        // Needs a curve already set. Sub-code 2 stores the private key in its area and writes the
        // matching public key to the other, replacing whatever pair was there.
        Run(2, {Dyn(Number(BigNumber(uint32_t(value)) * BigNumber("0xfedcba9876543210fedcba98765"), S))});
        EXPECT_EQ(LibError(), 0);
        return PublicKey();
    }
    // For EC167, code 4 gives 0x4700 | 4 = 0x4704; for EC211 it gives 0x4C04.
    uint16_t Error(uint8_t code) { return uint16_t(L::prefix | code); }

    bool havePrivate = true, havePublic = true;
};

using PolynomialFields = ::testing::Types<EC167Field, EC211Field>;
// Each test below runs once per field. The fixture is a dependent base class there, hence this->
// for its members and TestFixture:: for its constants and types.
TYPED_TEST_SUITE(PolynomialLibraryTest, PolynomialFields);

TYPED_TEST(PolynomialLibraryTest, EveryRoutineNeedsACurveAndAKeyVariable) {
    const std::string hash(20, 'h'), signature(2 * TestFixture::S, 's'), point(TestFixture::S, 'p');
    const struct {
        uint8_t subCode;
        std::vector<Slot> slots;
    } cases[] = {
        {2, {Dyn("value")}},
        {3, {Dyn("old"), Dyn(point)}},
        {4, {Dyn("old"), Dyn(hash)}},
        {5, {Int(7), Dyn(signature), Dyn(hash), Dyn(point)}},
        {7, {Dyn("old"), Dyn(hash)}},
        {8, {Int(7), Dyn(signature), Dyn(hash), Dyn(point)}},
    };
    for (const auto& c : cases) {
        this->Run(c.subCode, c.slots);
        EXPECT_EQ(this->LibError(), this->Error(2)) << int(c.subCode);
        if (c.slots[0].kind == Slot::Integer) {
            EXPECT_EQ(this->Integer(0), 0) << int(c.subCode);
        }
    }
    for (uint8_t sub : {0, 6, 9}) EXPECT_EQ(this->Call(TestFixture::L::number, sub, {}), "PCode error 21 at PC=0000");

    // Setting the curve clears the private key; a zero key cannot agree or sign.
    this->SetCurve();
    EXPECT_EQ(this->PrivateKey(), std::string(TestFixture::S, '\0'));
    // Sub-code 3 takes a peer's public key, while 4 and 7 take the hash to sign.
    for (uint8_t sub : {3, 4, 7}) {
        EXPECT_EQ(this->Run(sub, {Dyn("old"), Dyn(sub == 3 ? point : hash)}), "old");
        EXPECT_EQ(this->LibError(), this->Error(3)) << int(sub);
    }
    // No private-key variable: 6.
    this->havePrivate = false;
    for (uint8_t sub : {3, 4, 7}) {
        this->Run(sub, {Dyn("old"), Dyn(sub == 3 ? point : hash)});
        EXPECT_EQ(this->LibError(), this->Error(6)) << int(sub);
    }
    // Storing a key needs the private-key variable too, whereas the public-key variable may be
    // absent.
    this->Run(2, {Dyn("value")});
    EXPECT_EQ(this->LibError(), this->Error(6));
    // A value of 0 modulo n.
    this->havePrivate = true;
    // A zero value is refused when it is stored, with 4; using a private key that is zero gives 3.
    this->Run(2, {Dyn(std::string(TestFixture::S, '\0'))});
    EXPECT_EQ(this->LibError(), this->Error(4));
    // Rejected parameters: error 1, the private key cleared all the same.
    this->SetKey(3);
    std::vector<uint8_t> bad = TestFixture::L::Record();
    bad[1 + TestFixture::S] ^= 0x80;  // n loses its top bit
    this->Run(1, ByValue(bad));
    EXPECT_EQ(this->LibError(), this->Error(1));
    EXPECT_EQ(this->PrivateKey(), std::string(TestFixture::S, '\0'));
}

TYPED_TEST(PolynomialLibraryTest, SignaturesAndKeyAgreement) {
    this->SetCurve();
    const std::string q1 = this->SetKey(3);
    ASSERT_NE(q1, std::string(TestFixture::S, '\0'));
    // Two lengths, because these libraries do not insist on 20 bytes as EC161 does.
    for (size_t hashLength : {size_t(20), size_t(32)}) {
        const std::string hash(hashLength, '\x42');
        std::string changed = hash;
        changed[0] ^= 1;
        const std::string ecdsa = this->Run(7, {Dyn(), Dyn(hash)});
        const std::string ecnr = this->Run(4, {Dyn(), Dyn(hash)});
        ASSERT_EQ(ecdsa.size(), 2 * TestFixture::S);
        ASSERT_EQ(ecnr.size(), 2 * TestFixture::S);
        // Sub-codes 7 and 8 sign and verify ECDSA, 4 and 5 do the same for ECNR. The two schemes
        // give signatures of equal length, so only the check itself can tell them apart.
        const struct {
            const char* name;
            uint8_t subCode;
            std::string signature, hash;
            int16_t result;
        } checks[] = {
            {"ecdsa", 8, ecdsa, hash, -1},
            {"ecnr", 5, ecnr, hash, -1},
            {"ecnr as ecdsa", 8, ecnr, hash, 0},
            {"ecdsa changed hash", 8, ecdsa, changed, 0},
            {"ecnr changed hash", 5, ecnr, changed, 0},
        };
        for (const auto& c : checks) {
            // 5 is neither of the two possible answers, so both -1 and 0 must have been written by
            // the library.
            this->Run(c.subCode, {Int(5), Dyn(c.signature), Dyn(c.hash), Dyn(q1)});
            EXPECT_EQ(this->Integer(0), c.result) << c.name << " " << hashLength;
            EXPECT_EQ(this->LibError(), 0) << c.name;
        }
    }
    // Verification errors.
    const std::string hash(20, 'h');
    const std::string signature = this->Run(7, {Dyn(), Dyn(hash)});
    std::string noPoint(TestFixture::S, '\0');
    for (uint8_t v = 1;; ++v) {
        noPoint.back() = char(v);
        typename PolynomialCurve<TypeParam>::Point p(nullptr);
        PolynomialCurve<TypeParam> curve;
        ASSERT_TRUE(curve.SetParameters(TestFixture::L::Record().data(), true));
        // The point is made without a curve and must be linked to one before SetCompressed, which
        // decides whether x belongs to that curve.
        p.curve = &curve;
        if (!p.SetCompressed(reinterpret_cast<const uint8_t*>(noPoint.data()))) break;
    }
    const struct {
        const char* name;
        std::string signature, key;
    } refused[] = {
        {"short signature", signature.substr(1), q1},
        {"short key", signature, q1.substr(1)},
        {"key not a point", signature, noPoint},
        {"key infinity", signature, std::string(TestFixture::S, '\0')},
    };
    for (const auto& c : refused) {
        this->Run(8, {Int(-1), Dyn(c.signature), Dyn(hash), Dyn(c.key)});
        EXPECT_EQ(this->LibError(), this->Error(4)) << c.name;
        EXPECT_EQ(this->Integer(0), 0) << c.name;
    }

    // Key agreement: each side with its own key and the other's public key.
    const std::string q2 = this->SetKey(5);
    const std::string secret2 = this->Run(3, {Dyn(), Dyn(q1)});
    this->SetKey(3);
    const std::string secret1 = this->Run(3, {Dyn(), Dyn(q2)});
    EXPECT_EQ(secret1, secret2);
    EXPECT_EQ(secret1.size(), TestFixture::S);
    std::string orderTwo(TestFixture::S, '\0');
    // All zeros would mean infinity, so the top bit of the first byte is set to name the point
    // with x = 0 instead.
    orderTwo[0] = '\x80';
    EXPECT_EQ(this->Run(3, {Dyn("old"), Dyn(orderTwo)}), "old");
    EXPECT_EQ(this->LibError(), this->Error(4));
    // Without a public-key variable the private key is still set.
    this->havePublic = false;
    // The value may be shorter than S: three bytes go in and the stored key is 77 filled out to S
    // bytes.
    this->Run(2, {Dyn(Number(BigNumber(77u), 3))});
    EXPECT_EQ(this->LibError(), 0);
    EXPECT_EQ(this->PrivateKey(), Number(BigNumber(77u), TestFixture::S));
}

}  // namespace
