// Terminal programs that call the ECp and RSA libraries through SYSTEM.
#include <fstream>
#include <iterator>
#include <tuple>
#include <string>
#include <vector>

#include "cardcomm/Random.h"
#include "crypto/ECpCurve.h"
#include "testsupport/CurveFiles.h"
#include "cryptolib/tests/LibraryTestSupport.h"
#include "machine/RandomSource.h"
#include "testsupport/Oracles.h"
#include "testsupport/TempFolder.h"

using namespace crypto;
using namespace librarytest;
using cardcomm::pcBadLibraryCall;

namespace {

// Copies by range, so zero bytes inside a key or number are kept.
std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Adds curve and key helpers to the library fixture. Each helper runs a complete program and
// replaces the recorded slots, so texts still needed from an earlier call must be copied first.
// The selected curve lives in the library and carries over from one run to the next.
class PublicKeyLibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // A fixed seed for the process generator, which the key and signature calls draw on.
        // sizeof also counts the terminating zero.
        const char seed[] = "public key libraries";
        cardcomm::ProcessRandomInit(seed, sizeof seed);
    }
    // ASSERT_EQ returns from this helper alone; the calling test continues after a failure.
    void Select(int number) { ASSERT_EQ(Call(libECp, 1, {Int(int16_t(number))}), ""); }
    int CurveSize() {
        // Without a selected curve the call leaves its slot alone, so this helper would return the
        // initial 0.
        EXPECT_EQ(Call(libECp, 3, {Int(0)}), "");
        return Integer(0);
    }
    // A key pair of the current curve: private key and public key texts.
    std::pair<std::string, std::string> KeyPair() {
        EXPECT_EQ(Call(libECp, 4, {Dyn(), Dyn()}), "");
        return {Text(0), Text(1)};
    }
};

// ---- ECp ---------------------------------------------------------------------------------------

TEST_F(PublicKeyLibraryTest, EcpCurveSelection) {
    // The slot starts at 7 to show that a call without a curve sets LibError and writes no size.
    EXPECT_EQ(Call(libECp, 3, {Int(7)}), "");
    EXPECT_EQ(LibError(), 0x4D01);  // no curve yet
    EXPECT_EQ(Integer(0), 7);
    Select(19);
    EXPECT_EQ(CurveSize(), 521);
    Select(1);
    EXPECT_EQ(CurveSize(), 160);
    // Built-in curves are numbered from 1 to 19, so 0 and 20 are the nearest bad numbers on either
    // side. The program still ends normally, and the refusal shows in LibError alone.
    for (int bad : {0, 20, -1}) {
        ASSERT_EQ(Call(libECp, 1, {Int(int16_t(bad))}), "");
        EXPECT_EQ(LibError(), 0x4D02);
        EXPECT_EQ(CurveSize(), 160);  // the previous curve stays
    }
    // 0 and 13 lie just outside the used codes 1 to 12.
    for (uint8_t sub : {0, 13, 200}) EXPECT_EQ(Call(libECp, sub, {}), "PCode error 21 at PC=0000") << int(sub);
}

TEST_F(PublicKeyLibraryTest, EcpCurveFiles) {
    testsupport::TempFolder dir("ecp");
    const auto p256 = ECpCurve::BuiltIn(17);
    std::vector<uint8_t> good = curvefiles::WithHeader(*p256);
    std::vector<uint8_t> version2 = good;
    // Byte 5 is the only difference from the good file, so 0x4D07 can come from nothing but the
    // version; malformed contents give 0x4D06.
    version2[5] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> contents;
        uint16_t libError;
        int sizeAfter;  // -1: no curve after the load
    } cases[] = {
        {"P256.VQEC", good, 0, 256},
        {"text.txt", {'h', 'e', 'l', 'l', 'o', '\n'}, 0x4D06, -1},
        {"v2.vqec", version2, 0x4D07, -1},
        {"short.vqec", {'V', 'Q', 'E'}, 0x4D06, -1},
        {"huge.vqec", std::vector<uint8_t>(65537, 'V'), 0x4D06, -1},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.contents.data()),
                                                    std::streamsize(c.contents.size()));
        // Starting from a selected curve makes the outcomes distinguishable: size 256 means the
        // file's curve replaced it, and 0x4D01 from the size call means the failed load dropped
        // it. A leftover curve 1 would report 160.
        Select(1);
        ASSERT_EQ(Call(libECp, 2, {Dyn(path)}), "") << c.name;
        EXPECT_EQ(LibError(), c.libError) << c.name;
        // This is a new run with LibError preset to 0, so the 0x4D01 checked below belongs to the
        // size call and not to the load.
        EXPECT_EQ(Call(libECp, 3, {Int(0)}), "");
        if (c.sizeAfter < 0) {
            EXPECT_EQ(LibError(), 0x4D01) << c.name;
        } else {
            EXPECT_EQ(Integer(0), c.sizeAfter) << c.name;
        }
    }
    // A name that cannot be opened leaves the selected curve alone; the name's case does not
    // matter.
    Select(1);
    // Unlike a file with bad contents, a name that cannot be opened fails before the current curve
    // is given up.
    ASSERT_EQ(Call(libECp, 2, {Dyn(dir / "missing.vqec")}), "");
    EXPECT_EQ(LibError(), 0x4D04);
    EXPECT_EQ(CurveSize(), 160);
    // The file was written as P256.VQEC, so on a case-sensitive file system an exact lookup of
    // this name would fail.
    ASSERT_EQ(Call(libECp, 2, {Dyn(dir / "p256.vqec")}), "");
    EXPECT_EQ(LibError(), 0);
    EXPECT_EQ(CurveSize(), 256);
}

TEST_F(PublicKeyLibraryTest, EcpKeysPointsAndKeyAgreement) {
    Select(17);
    const auto [d1, q1] = KeyPair();
    const auto [d2, q2] = KeyPair();
    // Curve 17 has 256 bits: the private key is one 32-byte number, the full public key is x
    // followed by y, 32 bytes each.
    ASSERT_EQ(d1.size(), 32u);
    ASSERT_EQ(q1.size(), 64u);
    // The public key follows from the private key.
    ASSERT_EQ(Call(libECp, 5, {Dyn(d1), Dyn("old")}), "");
    EXPECT_EQ(Text(1), q1);
    // Compressing and expanding gives the key back; a compressed key stays as it is.
    ASSERT_EQ(Call(libECp, 6, {Dyn(q1)}), "");
    const std::string packed = Text(0);
    // The compressed form is the 32 bytes of x followed by one byte holding the lowest bit of y.
    // The parity comes last here, not as a prefix. That bit is enough because the two possible y
    // values, y and p - y, differ in parity.
    ASSERT_EQ(packed.size(), 33u);
    EXPECT_EQ(packed.substr(0, 32), q1.substr(0, 32));
    EXPECT_EQ(uint8_t(packed[32]), uint8_t(q1[63]) & 1);
    ASSERT_EQ(Call(libECp, 6, {Dyn(packed)}), "");
    EXPECT_EQ(Text(0), packed);
    ASSERT_EQ(Call(libECp, 7, {Dyn(packed)}), "");
    EXPECT_EQ(Text(0), q1);
    ASSERT_EQ(Call(libECp, 7, {Dyn(q1)}), "");
    EXPECT_EQ(Text(0), q1);
    // Both parties reach the same secret, from full or compressed public keys.
    ASSERT_EQ(Call(libECp, 8, {Dyn(d1), Dyn(q2), Dyn()}), "");
    // d1 * q2 and d2 * q1 are the same point, as each public key is its private key times the base
    // point. The second call uses the compressed q1, so it also covers expansion inside the
    // agreement.
    const std::string secret = Text(2);
    ASSERT_EQ(Call(libECp, 8, {Dyn(d2), Dyn(packed), Dyn()}), "");
    EXPECT_EQ(Text(2), secret);
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(LibError(), 0);

    // Refused arguments leave the outputs alone and set 0x4D03.
    std::string offCurve = q1;
    // Flipping the lowest bit moves y by one while x stays. The length remains valid, so the
    // refusal has to come from the curve equation.
    offCurve[63] = char(offCurve[63] ^ 1);
    // The curve's order as 32 bytes. Private keys must lie below it, which makes it the smallest
    // value that is too large.
    const std::string n = Str([] {
        std::vector<uint8_t> b(32);
        ECpCurve::BuiltIn(17)->n.GetBytes(b.data(), 32);
        return b;
    }());
    // output is the index of the slot that must keep its initial text. For codes 6 and 7 that is
    // the key itself, since they convert in place.
    const struct {
        uint8_t sub;
        std::vector<Slot> slots;
        size_t output;
    } refused[] = {
        {5, {Dyn(n), Dyn("old")}, 1},                     // d = n
        {6, {Dyn(offCurve)}, 0},                          // not on the curve
        {6, {Dyn(q1.substr(0, 40))}, 0},                  // wrong length
        {7, {Dyn(offCurve)}, 0},
        {7, {Dyn(packed.substr(0, 32) + '\x02')}, 0},     // parity byte not 0 or 1
        {8, {Dyn(n), Dyn(q2), Dyn("old")}, 2},            // k = n
        {8, {Dyn(d1), Dyn(offCurve), Dyn("old")}, 2},     // invalid point
        {8, {Dyn(d1), Dyn(std::string(64, '\0')), Dyn("old")}, 2},  // infinity
        {8, {Dyn(std::string(32, '\0')), Dyn(q2), Dyn("old")}, 2},  // k = 0: the product is infinity
        {9, {Dyn("hash"), Dyn(n), Dyn("old")}, 2},
        {11, {Dyn("hash"), Dyn(n), Dyn("old")}, 2},
    };
    for (const auto& r : refused) {
        // A refusal is not a program error: the run ends normally with an empty text, and a
        // program learns of it only through LibError.
        ASSERT_EQ(Call(libECp, r.sub, r.slots), "") << int(r.sub);
        EXPECT_EQ(LibError(), 0x4D03) << int(r.sub);
        const Slot& before = r.slots[r.output];
        EXPECT_EQ(Text(r.output), before.text) << int(r.sub);
    }
}

TEST_F(PublicKeyLibraryTest, EcpSignatures) {
    // Running on two curves keeps the checks from depending on the sizes of curve 17.
    for (int number : {17, 2}) {
        Select(number);
        const auto [d, q] = KeyPair();
        const std::string hash(32, 'h');
        // Codes 11 and 12 sign and verify ECDSA, 9 and 10 the other scheme. Both sign calls take
        // hash and private key and write the signature to slot 2.
        ASSERT_EQ(Call(libECp, 11, {Dyn(hash), Dyn(d), Dyn()}), "");
        const std::string ecdsa = Text(2);
        ASSERT_EQ(Call(libECp, 9, {Dyn(hash), Dyn(d), Dyn()}), "");
        const std::string nr = Text(2);
        // The expression is evaluated from left to right and equals q.size(): a signature is as
        // long as the full public key, 64 bytes on curve 17.
        ASSERT_EQ(ecdsa.size(), 2 * q.size() / 2);
        // result, hash, public key, signature: each signature verifies only by its own scheme.
        const struct {
            uint8_t sub;
            const std::string& signature;
            int16_t result;
        } checks[] = {{12, ecdsa, -1}, {10, ecdsa, 0}, {10, nr, -1}, {12, nr, 0}};
        for (const auto& c : checks) {
            // The result starts at 5 so that both answers, -1 for valid and 0 for invalid, must
            // have been written. Using the wrong scheme gives plain 0 and leaves LibError at 0.
            ASSERT_EQ(Call(libECp, c.sub, {Int(5), Dyn(hash), Dyn(q), Dyn(c.signature)}), "");
            EXPECT_EQ(Integer(0), c.result) << number << " " << int(c.sub);
            EXPECT_EQ(LibError(), 0);
        }
        // Another hash does not verify; a signature of the wrong length or an invalid point is
        // an error with the result 0.
        ASSERT_EQ(Call(libECp, 12, {Int(5), Dyn(std::string(32, 'x')), Dyn(q), Dyn(ecdsa)}), "");
        EXPECT_EQ(Integer(0), 0);
        ASSERT_EQ(Call(libECp, 12, {Int(5), Dyn(hash), Dyn(q), Dyn(ecdsa + "x")}), "");
        EXPECT_EQ(Integer(0), 0);
        // A bad length is an error of its own, 0x4D02, apart from the 0x4D03 that an invalid point
        // sets below. In both cases the result is still written as 0, so a program that ignores
        // LibError does not see a valid signature.
        EXPECT_EQ(LibError(), 0x4D02);
        std::string bad = q;
        // Changes one bit of x and keeps the length, so the key fails as a point and not by its
        // size.
        bad[5] = char(bad[5] ^ 0x40);
        ASSERT_EQ(Call(libECp, 10, {Int(5), Dyn(hash), Dyn(bad), Dyn(nr)}), "");
        EXPECT_EQ(Integer(0), 0);
        EXPECT_EQ(LibError(), 0x4D03);
    }
}

// A program's seed (Randomize) restarts the generator behind Rnd, and only that: two runs from
// the same seed draw the same program numbers but never the same keys, signatures or padding.
TEST_F(PublicKeyLibraryTest, ASeededProgramGeneratorRepeatsNoSecret) {
    Select(17);
    // Key and hash are fixed for both runs, so two signatures can differ only through the random
    // number drawn for each.
    const std::string d(32, '\x21'), hash(32, 'h');
    struct Run {
        std::vector<std::string> secrets;
        std::vector<uint8_t> programNumbers;
    };
    // One run collects its secrets in the order of the names array below; a new entry here needs
    // its name at the same position there. Texts are copied out after each call because the next
    // call replaces the slots.
    auto run = [&] {
        const uint8_t seed[] = {0x52, 0x61, 0x6E, 0x64};
        // Restarts the program's generator with the same four bytes on each run. SetUp seeds the
        // process generator just once, so it simply runs on from the first run to the second.
        machine::RandomSourceInit(seed, sizeof seed);
        Run r;
        EXPECT_EQ(Call(libECp, 4, {Dyn(), Dyn()}), "");
        r.secrets.push_back(Text(0));
        for (uint8_t sign : {11, 9}) {
            EXPECT_EQ(Call(libECp, sign, {Dyn(hash), Dyn(d), Dyn()}), "");
            r.secrets.push_back(Text(2));
        }
        EXPECT_EQ(Call(libRSA, 1, {Int(256), Int(17), Dyn(), Dyn(), Dyn()}), "");
        r.secrets.push_back(Text(2));
        const std::string p = Text(2), q = Text(3), e = Text(4);
        EXPECT_EQ(Call(libRSA, 2, {Dyn(), Dyn(p), Dyn(q)}), "");
        EXPECT_EQ(Call(libRSA, 7, {Dyn("m"), Dyn(Text(0)), Dyn(e)}), "");
        r.secrets.push_back(Text(0));
        EXPECT_EQ(LibError(), 0);
        r.programNumbers.resize(16);
        // Drawn last, so that if the library calls took a varying number of bytes from this
        // generator, these numbers would shift and the two runs would disagree.
        machine::RandomSourceGetBytes(r.programNumbers.data(), r.programNumbers.size());
        return r;
    };
    const Run first = run(), second = run();
    // This is the control: it proves that the seed really restarted the program's generator,
    // without which the differences below would say little.
    EXPECT_EQ(first.programNumbers, second.programNumbers);
    const char* const names[] = {"EC key", "ECDSA", "Nyberg-Rueppel", "RSA prime", "PKCS#1 padding"};
    // Guards the loop below, which uses one index for both arrays.
    ASSERT_EQ(first.secrets.size(), std::size(names));
    for (size_t i = 0; i < first.secrets.size(); ++i) EXPECT_NE(first.secrets[i], second.secrets[i]) << names[i];
}

// ---- RSA ---------------------------------------------------------------------------------------

// The INTEGERs of a key string, each as its value bytes (with any leading 00).
std::vector<std::string> Integers(const std::string& key) {
    // Reads a DER SEQUENCE tag (0x30) and its length, then collects the contents of each INTEGER
    // (0x02). An empty string or another first tag gives an empty list, and any other tag inside
    // ends the walk with what was found so far.
    std::vector<std::string> out;
    size_t at = 0;
    // Reads a DER length and moves the index past it. Below 0x80 the byte is the length itself;
    // otherwise its low seven bits count the big-endian bytes that follow, so 81 90 is 144 and 82
    // 01 0A is 266.
    auto length = [&](size_t& i) {
        size_t n = uint8_t(key[i++]);
        if (n & 0x80) {
            const size_t bytes = n & 0x7F;
            n = 0;
            for (size_t k = 0; k < bytes; ++k) n = n << 8 | uint8_t(key[i++]);
        }
        return n;
    };
    if (key.empty() || key[at++] != 0x30) return out;
    const size_t end = length(at) + at;
    while (at < end) {
        if (key[at++] != 0x02) break;
        const size_t n = length(at);
        out.push_back(key.substr(at, n));
        at += n;
    }
    return out;
}

TEST_F(PublicKeyLibraryTest, RsaPrimesAndModulus) {
    // Rounds 0 picks the count for n's size and writes it back.
    ASSERT_EQ(Call(libRSA, 100, {Int(3), Dyn(std::string(128, '\xFF')), Int(0)}), "");
    // The number is 2^1024 - 1, which is divisible by 3, so the answer is 0. The count of 4
    // replaces the 0 in slot 2.
    EXPECT_EQ(Integer(2), 4);
    EXPECT_EQ(Integer(0), 0);
    ASSERT_EQ(Call(libRSA, 0, {Int(3), Dyn(ByteText({0xFF, 0xF1})), Int(5)}), "");  // 65521
    EXPECT_EQ(Integer(0), -1);
    // Code 0 does not choose a count itself, as code 100 does: 0 rounds is an error, and the
    // result is 0 even for this prime.
    ASSERT_EQ(Call(libRSA, 0, {Int(3), Dyn(ByteText({0xFF, 0xF1})), Int(0)}), "");
    EXPECT_EQ(Integer(0), 0);
    EXPECT_EQ(LibError(), 0x4401);
    // A 512-bit random prime under a given top.
    ASSERT_EQ(Call(libRSA, 120, {Dyn(), Int(64), Int(int16_t(0xC000))}), "");
    const std::string prime = Text(0);
    ASSERT_EQ(prime.size(), 64u);
    // The top argument 0xC000 becomes the first two bytes of the prime. It is passed as a negative
    // Integer, so the library must use its bits and not its sign.
    EXPECT_EQ(uint8_t(prime[0]), 0xC0);
    EXPECT_EQ(uint8_t(prime[1]), 0x00);
    EXPECT_EQ(uint8_t(prime[63]) & 1, 1);
    ASSERT_TRUE(HavePython());
    // An independent Fermat check: a prime n gives a^(n-1) mod n = 1 for each of these bases,
    // while almost no random composite passes all six.
    const auto check = RunPython(
        "import sys\nn = int(open(sys.argv[1]).read(), 16)\n"
        "print(all(pow(a, n - 1, n) == 1 for a in (2, 3, 5, 7, 11, 13)))\n",
        HexOf(prime));
    EXPECT_EQ(check, std::optional<std::string>("True\n"));
    // One length that is too short and one top whose high byte is 0, which would leave the number
    // shorter than requested. Both keep the old output.
    for (auto [length, top] : {std::pair{2, 0xC000}, {64, 0xFF}}) {
        ASSERT_EQ(Call(libRSA, 120, {Dyn("old"), Int(int16_t(length)), Int(int16_t(top))}), "");
        EXPECT_EQ(LibError(), 0x4401);
        EXPECT_EQ(Text(0), "old");
    }
    // n = p q; p = 0 gives an empty n.
    ASSERT_EQ(Call(libRSA, 2, {Dyn("old"), Dyn(ByteText({0x01, 0x00})), Dyn(ByteText({0x10}))}), "");
    EXPECT_EQ(HexOf(Text(0)), "1000");
    ASSERT_EQ(Call(libRSA, 2, {Dyn("old"), Dyn(), Dyn(ByteText({0x10}))}), "");
    EXPECT_EQ(Text(0), "");
    // These codes border the used ranges 0 to 10, 100 to 112, and 120 to 121.
    for (uint8_t sub : {11, 99, 113, 119, 122}) EXPECT_EQ(Call(libRSA, sub, {}), "PCode error 21 at PC=0000");
}

TEST_F(PublicKeyLibraryTest, RsaBigNumberKeys) {
    // A 1024-bit key with a 17-bit exponent.
    ASSERT_EQ(Call(libRSA, 1, {Int(1024), Int(17), Dyn(), Dyn(), Dyn()}), "");
    EXPECT_EQ(LibError(), 0);
    const std::string p = Text(2), q = Text(3), e = Text(4);
    // The two primes have half the bits each, 512 or 64 bytes. A 17-bit exponent needs three bytes
    // because its top bit spills over the first two.
    EXPECT_EQ(p.size(), 64u);
    EXPECT_EQ(e.size(), 3u);
    ASSERT_EQ(Call(libRSA, 2, {Dyn(), Dyn(p), Dyn(q)}), "");
    const std::string n = Text(0);
    ASSERT_EQ(n.size(), 128u);
    // Public then private operation gives x back; an x not below n is refused.
    const std::string x = ByteText({0x12, 0x34, 0x56});
    ASSERT_EQ(Calls({{{Dyn(x), Dyn(n), Dyn(e)}, {libRSA, 3}}}), "");
    const std::string c = Text(0);
    // The private operation gets no private exponent, just p, q and e, so it has to work from
    // those. Like the public one it writes its result over slot 0.
    ASSERT_EQ(Call(libRSA, 4, {Dyn(c), Dyn(p), Dyn(q), Dyn(e)}), "");
    EXPECT_EQ(Text(0), x);
    // n itself is the smallest input that is not below n. It is refused and stays in slot 0.
    ASSERT_EQ(Call(libRSA, 4, {Dyn(n), Dyn(p), Dyn(q), Dyn(e)}), "");
    EXPECT_EQ(LibError(), 0x4401);
    EXPECT_EQ(Text(0), n);
    // PKCS#1 v1.5 and OAEP (SHA-1) encryption; the longest OAEP message is 128 - 42 bytes.
    for (auto [encrypt, decrypt, label] : {std::tuple{7, 8, false}, {9, 10, true}}) {
        // The longest messages for a 128-byte modulus: PKCS#1 v1.5 needs 11 bytes of padding, 128
        // - 11 = 117, and OAEP needs two 20-byte hashes and two more bytes, 128 - 42 = 86.
        const std::string m(encrypt == 9 ? 86 : 117, 'm');
        std::vector<Slot> in = {Dyn(m), Dyn(n), Dyn(e)};
        // OAEP takes its label directly after the message. When decrypting, the result Integer
        // comes first, so there the label goes in at index 2.
        if (label) in.insert(in.begin() + 1, Dyn("label"));
        ASSERT_EQ(Call(libRSA, uint8_t(encrypt), in), "");
        EXPECT_EQ(LibError(), 0);
        const std::string cipher = Text(0);
        ASSERT_EQ(cipher.size(), 128u);
        std::vector<Slot> out = {Int(0), Dyn(cipher), Dyn(p), Dyn(q), Dyn(e)};
        if (label) out.insert(out.begin() + 2, Dyn("label"));
        ASSERT_EQ(Call(libRSA, uint8_t(decrypt), out), "");
        EXPECT_EQ(Integer(0), -1);
        EXPECT_EQ(Text(1), m);
        // One byte more is refused.
        in[0] = Dyn(m + "m");
        ASSERT_EQ(Call(libRSA, uint8_t(encrypt), in), "");
        EXPECT_EQ(LibError(), 0x4401);
        EXPECT_EQ(Text(0), m + "m");
        // A damaged ciphertext is refused without LibError.
        out[1] = Dyn(cipher.substr(0, 127) + char(cipher[127] ^ 1));
        ASSERT_EQ(Call(libRSA, uint8_t(decrypt), out), "");
        // Damage shows only in the result Integer. A program that checks LibError alone would miss
        // it.
        EXPECT_EQ(Integer(0), 0);
        EXPECT_EQ(LibError(), 0);
    }
    // SHA-1 PKCS#1 v1.5 signatures.
    const std::string hash(20, 'H');
    ASSERT_EQ(Call(libRSA, 5, {Dyn(hash), Dyn(p), Dyn(q), Dyn(e), Dyn()}), "");
    const std::string signature = Text(4);
    ASSERT_EQ(Call(libRSA, 6, {Int(0), Dyn(hash), Dyn(n), Dyn(e), Dyn(signature)}), "");
    EXPECT_EQ(Integer(0), -1);
    ASSERT_EQ(Call(libRSA, 6, {Int(0), Dyn(std::string(20, 'G')), Dyn(n), Dyn(e), Dyn(signature)}), "");
    EXPECT_EQ(Integer(0), 0);
    EXPECT_EQ(LibError(), 0);
    // A signature one byte short is an error with 0x4401, while a full-length signature for
    // another hash is merely a result of 0.
    ASSERT_EQ(Call(libRSA, 6, {Int(0), Dyn(hash), Dyn(n), Dyn(e), Dyn(signature.substr(1))}), "");
    EXPECT_EQ(LibError(), 0x4401);
    // The hash must have exactly 20 bytes for signing. One byte less is refused and the signature
    // slot keeps its text.
    ASSERT_EQ(Call(libRSA, 5, {Dyn(std::string(19, 'H')), Dyn(p), Dyn(q), Dyn(e), Dyn("old")}), "");
    EXPECT_EQ(LibError(), 0x4401);
    EXPECT_EQ(Text(4), "old");
    // Generation refuses small sizes and still writes its outputs (as 0).
    for (auto [bits, eBits, error] : {std::tuple{15, 17, 0x4404}, {512, 7, 0x4401}}) {
        ASSERT_EQ(Call(libRSA, 1, {Int(int16_t(bits)), Int(int16_t(eBits)), Dyn("p"), Dyn("q"), Dyn("e")}), "");
        EXPECT_EQ(LibError(), error);
        // The three texts are joined so that one check covers all outputs. This differs from code
        // 101, which leaves its output alone when it refuses.
        EXPECT_EQ(Text(2) + Text(3) + Text(4), "");
    }
}

// A SEQUENCE of INTEGERs from their value bytes.
std::string Sequence(const std::vector<std::string>& values) {
    // Writes the shortest DER length: one byte below 128, 81 and one byte below 256, otherwise 82
    // and two bytes. A 129-byte INTEGER therefore starts 02 81 81. Two length bytes are enough for
    // the key sizes used here.
    auto length = [](size_t n) {
        if (n < 0x80) return std::string(1, char(n));
        if (n < 0x100) return std::string("\x81") + char(n);
        return std::string("\x82") + char(n >> 8) + char(n & 0xFF);
    };
    std::string body;
    for (const std::string& v : values) body += "\x02" + length(v.size()) + v;
    return "\x30" + length(body.size()) + body;
}

TEST_F(PublicKeyLibraryTest, RsaKeyStrings) {
    // The zeros and the empty exponent ask for defaults. The key string then starts with its size,
    // 0400 or 1024 bits, and carries the exponent 010001, that is 65537, as its fourth INTEGER.
    ASSERT_EQ(Call(libRSA, 101, {Int(1024), Int(0), Int(0), Dyn(), Dyn()}), "");
    EXPECT_EQ(LibError(), 0);
    const std::string priv = Text(4);
    const std::vector<std::string> ints = Integers(priv);
    ASSERT_EQ(ints.size(), 7u);
    EXPECT_EQ(HexOf(ints[0]), "0400");
    EXPECT_EQ(HexOf(ints[3]), "010001");
    ASSERT_EQ(Call(libRSA, 102, {Dyn(priv), Dyn()}), "");
    const std::string pub = Text(1);
    const std::vector<std::string> pubInts = Integers(pub);
    ASSERT_EQ(pubInts.size(), 2u);
    EXPECT_EQ(pubInts[0].size(), 129u);  // n has its top bit set: a 00 byte in front
    EXPECT_EQ(pubInts[0][0], '\0');

    // The same key from its primes.
    ASSERT_EQ(Call(libRSA, 121, {Dyn(ints[1]), Dyn(ints[2]), Dyn(ints[3]), Dyn()}), "");
    // Byte-for-byte equality means that rebuilding from p, q and e gives the same derived values
    // and encoding as generation. The primes are passed with any leading 00 byte they have in the
    // key string.
    EXPECT_EQ(Text(3), priv);
    // An even exponent has no inverse modulo p - 1, which is even as well, so no private key
    // exists for it.
    ASSERT_EQ(Call(libRSA, 121, {Dyn(ints[1]), Dyn(ints[2]), Dyn(ByteText({4})), Dyn("old")}), "");
    EXPECT_EQ(LibError(), 0x4403);
    EXPECT_EQ(Text(3), "old");

    // Round trips: public and private operation, PKCS#1 v1.5, OAEP with SHA-256, PSS.
    const std::string x = "x";
    ASSERT_EQ(Call(libRSA, 103, {Dyn(x), Dyn(pub)}), "");
    // Text(0) is copied into the new slot before Call clears the recorded slots, so the result of
    // one run can be passed straight to the next.
    ASSERT_EQ(Call(libRSA, 104, {Dyn(Text(0)), Dyn(priv)}), "");
    EXPECT_EQ(Text(0), x);
    ASSERT_EQ(Call(libRSA, 107, {Dyn("secret"), Dyn(pub)}), "");
    ASSERT_EQ(Call(libRSA, 108, {Int(0), Dyn(Text(0)), Dyn(priv)}), "");
    EXPECT_EQ(Integer(0), -1);
    EXPECT_EQ(Text(1), "secret");
    // The Integer 32 is the hash length and selects SHA-256. It takes a slot of its own, so the
    // text is slot 1 when encrypting and slot 2 when decrypting, after the result.
    ASSERT_EQ(Call(libRSA, 109, {Int(32), Dyn("secret"), Dyn("L"), Dyn(pub)}), "");
    ASSERT_EQ(Call(libRSA, 110, {Int(0), Int(32), Dyn(Text(1)), Dyn("L"), Dyn(priv)}), "");
    EXPECT_EQ(Integer(0), -1);
    EXPECT_EQ(Text(2), "secret");
    const std::string mHash(48, 'M');
    ASSERT_EQ(Call(libRSA, 111, {Dyn(mHash), Int(20), Dyn(priv), Dyn()}), "");
    const std::string pss = Text(3);
    ASSERT_EQ(Call(libRSA, 112, {Int(0), Dyn(mHash), Int(20), Dyn(pub), Dyn(pss)}), "");
    EXPECT_EQ(Integer(0), -1);
    // The salt length is part of the check: a signature made with 20 bytes does not verify with
    // 19. This is a plain 0 and no error.
    ASSERT_EQ(Call(libRSA, 112, {Int(0), Dyn(mHash), Int(19), Dyn(pub), Dyn(pss)}), "");
    EXPECT_EQ(Integer(0), 0);
    EXPECT_EQ(LibError(), 0);
    ASSERT_EQ(Call(libRSA, 105, {Dyn(std::string(64, 'S')), Dyn(priv), Dyn()}), "");
    const std::string sig = Text(2);
    ASSERT_EQ(Call(libRSA, 106, {Int(0), Dyn(std::string(64, 'S')), Dyn(pub), Dyn(sig)}), "");
    EXPECT_EQ(Integer(0), -1);
    // A signature that does not verify sets 0x4401 here.
    ASSERT_EQ(Call(libRSA, 106, {Int(0), Dyn(std::string(64, 'T')), Dyn(pub), Dyn(sig)}), "");
    EXPECT_EQ(Integer(0), 0);
    EXPECT_EQ(LibError(), 0x4401);

    // Bad key strings: a third INTEGER in a public key, a truncated private key, not a SEQUENCE,
    // a private key whose dp does not belong to it (its CRT result would give away a factor).
    const std::string third = "\x30" + std::string(1, char(pub.size() + 1)) + pub.substr(2) + "\x02\x01\x03";
    std::vector<std::string> wrongDp = ints;
    // Flipping this bit keeps the length and the oddness of the value, so the string is still well
    // formed. Only a check of dp against the rest of the key can refuse it.
    wrongDp[4].back() = char(wrongDp[4].back() ^ 2);
    // Shows that Sequence reproduces the library's own encoding exactly, so the changed dp is the
    // only difference in the key string built from wrongDp.
    ASSERT_EQ(Sequence(ints), priv);
    const std::vector<std::pair<uint8_t, std::vector<Slot>>> badKeys = {
        {103, {Dyn(x), Dyn(third)}},
        {104, {Dyn(x), Dyn(priv.substr(0, 100))}},
        {104, {Dyn(x), Dyn(Sequence(wrongDp))}},
        {103, {Dyn(x), Dyn(ByteText({0x31, 0x00}))}},
        {102, {Dyn(pub), Dyn("old")}},
        {108, {Int(5), Dyn(x), Dyn(pub)}},
    };
    for (const auto& [sub, slots] : badKeys) {
        ASSERT_EQ(Call(libRSA, sub, slots), "") << int(sub);
        EXPECT_EQ(LibError(), 0x4403) << int(sub);
        // The slot compared is the first string: slot 1 when slot 0 is the result Integer, as for
        // code 108, otherwise slot 0. It must still hold its initial text.
        EXPECT_EQ(Text(slots[0].kind == Slot::Integer ? 1 : 0), slots[slots[0].kind == Slot::Integer ? 1 : 0].text);
    }

    // Generation arguments.
    const struct {
        // Several rows sit just past a limit. With 1024 bits, pBits 946 would leave 1024 - 946 =
        // 78 bits for the other prime, fewer than the 79 that are already refused. 257 exceeds
        // half of 512 by one, and 101 exceeds pBits 100 by one. The remaining exponent rows give
        // both a size and a value, or an even value.
        int bits, pBits, eBits;
        std::string e;
        uint16_t error;
    } refused[] = {{-1, 0, 0, "", 0x4401}, {159, 0, 0, "", 0x4404}, {4097, 0, 0, "", 0x4402},
                   {1024, 79, 0, "", 0x4401}, {1024, 946, 0, "", 0x4401}, {1024, 0, 17, "\x03", 0x4401},
                   {512, 0, 257, "", 0x4401}, {512, 0, 0, ByteText({1, 0, 0}), 0x4401}, {1024, 100, 101, "", 0x4401}};
    for (const auto& r : refused) {
        ASSERT_EQ(Call(libRSA, 101, {Int(int16_t(r.bits)), Int(int16_t(r.pBits)), Int(int16_t(r.eBits)), Dyn(r.e),
                                     Dyn("old")}),
                  "");
        EXPECT_EQ(LibError(), r.error) << r.bits << " " << r.pBits << " " << r.eBits;
        EXPECT_EQ(Text(4), "old");
    }
}

// Keys and signatures of the library checked by the openssl command line: the public key string
// is the RSAPublicKey structure that openssl reads, and what openssl encrypts the library
// decrypts.
TEST_F(PublicKeyLibraryTest, RsaKeyStringsWorkWithOpenssl) {
    if (!testsupport::HaveTool("openssl")) GTEST_SKIP() << "no openssl";
    ASSERT_EQ(Call(libRSA, 101, {Int(1024), Int(0), Int(0), Dyn(), Dyn()}), "");
    const std::string priv = Text(4);
    ASSERT_EQ(Call(libRSA, 102, {Dyn(priv), Dyn()}), "");
    const std::string pub = Text(1);
    testsupport::TempFolder dir("rsa");
    // Writes a file and returns its path in single quotes, ready for a shell command. The
    // temporary stream is closed at the end of its statement, so the data is on disk before
    // openssl runs.
    auto write = [&](const std::string& name, const std::string& data) {
        std::ofstream(dir / name, std::ios::binary) << data;
        return "'" + dir / name + "'";
    };
    const std::string pubFile = write("pub.der", pub);
    int status = -1;
    // Converts the bare RSAPublicKey structure to a PEM public key, the form that the pkeyutl
    // commands below read. This step also proves that openssl can parse the library's key string.
    testsupport::RunCommand("openssl rsa -RSAPublicKey_in -inform DER -in " + pubFile + " -pubout -out '" +
                                dir / "pub.pem" + "' 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    // The library is told no hash name; the 32-byte length has to stand for SHA-256. openssl is
    // given that digest explicitly and accepts the signature only if the same identifier is
    // encoded in it.
    const std::string hash(32, '\x5A');
    ASSERT_EQ(Call(libRSA, 105, {Dyn(hash), Dyn(priv), Dyn()}), "");
    const std::string hashFile = write("hash.bin", hash), sigFile = write("sig.bin", Text(2));
    const std::string verified = testsupport::RunCommand(
        "openssl pkeyutl -verify -pubin -inkey '" + dir / "pub.pem" + "' -in " + hashFile + " -sigfile " + sigFile +
            " -pkeyopt digest:sha256 2>&1",
        &status);
    EXPECT_EQ(status, 0) << verified;
    const std::string message = "from openssl";
    const std::string messageFile = write("m.bin", message);
    testsupport::RunCommand("openssl pkeyutl -encrypt -pubin -inkey '" + dir / "pub.pem" + "' -in " + messageFile +
                                " -out '" + dir / "c.bin" + "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256",
                            &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(dir / "c.bin", std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    const std::string cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // openssl was given SHA-256 and no label, so the library needs hash length 32 and an empty
    // label; another value for either would make the OAEP check fail.
    ASSERT_EQ(Call(libRSA, 110, {Int(0), Int(32), Dyn(cipher), Dyn(), Dyn(priv)}), "");
    EXPECT_EQ(Integer(0), -1);
    EXPECT_EQ(Text(2), message);
}

}  // namespace
