// The EC-160 library against pari-gp: gp finds a curve y^2 + xy = x^3 + b over GF(2^162) (the
// field as GF(2)[x] modulo the all-ones polynomial of degree 162) whose group order is 8 times a
// 160-bit number n, a base point G of order dividing n, two key pairs and their shared point.
// The library's keys and shared secret must equal gp's, and its signatures must verify both in
// the library and in gp.
#include "Harness.h"

#include <optional>
#include <sstream>

namespace oldrunner::test {
namespace {

const char* kField =
    "P = sum(i=0,162,x^i)*Mod(1,2); g = ffgen(P,'g);\n"
    "num(e) = subst(lift(e.pol), variable(e.pol), 2);\n"
    "el(v) = subst(Pol(binary(v)), 'x, g);\n"
    "comp(Q) = num(Q[1]) + 2^162 * polcoef(lift((Q[2]/Q[1]).pol), 0);\n";

struct GpCurve {
    std::string b, n, g, d1, w1, d2, w2, shared;  // hex, big-endian
};

std::optional<GpCurve> MakeCurve() {
    const std::string script = std::string(kField) +
        "setrand(12345);\n"
        "until(N % 8 == 0 && #binary(N/8) == 160, b = random(g); E = ellinit([1,0,0,0,b], g); N = ellcard(E));\n"
        "n = N/8; until(G != [0], G = ellmul(E, random(E), 8));\n"
        "if (ellmul(E, G, n) != [0], error(\"order\"));\n"
        "d1 = random(n); d2 = random(n); W1 = ellmul(E, G, d1); W2 = ellmul(E, G, d2); S = ellmul(E, W2, d1);\n"
        "printf(\"%042x %040x %042x %040x %042x %040x %042x %042x\\n\", num(b), n, comp(G), d1, comp(W1), d2, "
        "comp(W2), num(S[1]));\n";
    const auto out = testsupport::RunGp(script);
    if (!out) return std::nullopt;
    std::istringstream in(*out);
    GpCurve c;
    in >> c.b >> c.n >> c.g >> c.d1 >> c.w1 >> c.d2 >> c.w2 >> c.shared;
    if (c.shared.size() != 42) return std::nullopt;
    for (std::string* s : {&c.b, &c.n, &c.g, &c.d1, &c.w1, &c.d2, &c.w2, &c.shared})
        for (char& ch : *s) ch = char(std::toupper(ch));
    return c;
}

// The 64-byte parameter block: a, b, n, h, G.
std::string Ec160Block(const GpCurve& c, int h) {
    char hh[3];
    std::snprintf(hh, sizeof hh, "%02X", h);
    return "00" + c.b + c.n + hh + c.g;
}

std::string Ec160Libraries() {
    return ".library \"EC-160\", 1, 0, 3, 21, 0x7000, 0x7200\n.entry 0, v7\n.entry 1, priv\n.entry 2, pub\n"
           ".entry 100, 0x7064\n.entry 102, 0x7066\n.entry 200, 0x70C8\n.entry 201, 0x70C9\n"
           ".entry 202, 0x70CA\n.entry 203, 0x70CB\n"
           ".library \"SHA-1\", 1, 0, 3, 21, 0x7300, 0x7301\n.entry 100, seed\n.entry 101, counter\n"
           ".seg 0x1080\npriv: .space 20\npub: .space 21\nseed: .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n"
           "counter: .long 0\n";
}

TEST(OldEc160Library, KeysAgreementAndSignaturesAgreeWithPari) {
    const auto c = MakeCurve();
    if (!c) GTEST_SKIP() << "pari-gp (gp) is needed";
    const std::string hash = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    std::string flipped = hash;
    flipped[38] = '8';  // bit 4 of the hash changed (bit 0 is not signed: e is the hash / 2)
    const std::string data = Ec160Libraries() + ".seg 0x8000\nmaterial: .byte " + ByteList(c->d1) + "\npeer: .byte " +
                             ByteList(c->w2) + "\nhash: .byte " + ByteList(hash) + "\nflipped: .byte " +
                             ByteList(flipped) + "\n";
    const std::string code =
        // A curve with h = 3 is refused first: nothing is stored.
        PushBytes(Ec160Block(*c, 3)) + "CALL 0x7064\nADDSP -64\nPUEWW v7\nPOEWW v6\nPUCWW 0\nPOEWW v7\n" +
        PushBytes(Ec160Block(*c, 8)) + "CALL 0x7064\nADDSP -64\n" +
        Ref("material", 20) + "CALL 0x7066\nADDSP -3\n" +
        "PUCCB 0xFF\nPUCWW v0\n" + Ref("peer", 21) + "CALL 0x70C8\nADDSP -6\n" +
        "PUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + "CALL 0x70C9\nADDSP -6\n" +
        "PUCWW 0\nPUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + Ref("pub", 21) + "CALL 0x70CA\nADDSP -9\nPOEWW v2\n" +
        "PUCWW 0\nPUCCB 0xFF\nPUCWW v1\n" + Ref("flipped", 20) + Ref("pub", 21) + "CALL 0x70CA\nADDSP -9\nPOEWW v3\n" +
        // A 39-byte signature is a bad argument.
        "PUCWW 1\nPUCCB 39\nPUCWW 0x8000\n" + Ref("hash", 20) + Ref("pub", 21) + "CALL 0x70CA\nADDSP -9\nPOEWW v4\n"
        "EXIT";
    auto machine = LoadFixture(code, data);
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->Word(0x104C), 0x4201);  // h = 3
    EXPECT_EQ(MemoryHex(*machine, 0x1080, 20), c->d1);
    EXPECT_EQ(MemoryHex(*machine, 0x1094, 21), c->w1);
    EXPECT_EQ(StringHex(*machine, 0x1040), c->shared);
    EXPECT_EQ(machine->Word(0x1044), 0xFFFF);  // valid
    EXPECT_EQ(machine->Word(0x1046), 0);       // another hash
    EXPECT_EQ(machine->Word(0x1048), 0);
    EXPECT_EQ(machine->Word(0x104E), 0x4204);

    // gp checks the signature: Q = s G + r W, valid when (r - x(Q)) mod n = hash / 2.
    const std::string signature = StringHex(*machine, 0x1042);
    ASSERT_EQ(signature.size(), 80u);
    const std::string verify = std::string(kField) + "b = el(0x" + c->b + "); E = ellinit([1,0,0,0,b], g);\n"
        "n = 0x" + c->n + ";\n"
        "pick(v) = my(X = el(v % 2^162), bit = v >> 162, Y = ellordinate(E, X)); "
        "for (i = 1, #Y, if (polcoef(lift((Y[i]/X).pol), 0) == bit, return([X, Y[i]])));\n"
        "G = pick(0x" + c->g + "); W = pick(0x" + c->w1 + ");\n"
        "r = 0x" + signature.substr(0, 40) + "; s = 0x" + signature.substr(40) + ";\n"
        "Q = elladd(E, ellmul(E, G, s), ellmul(E, W, r));\n"
        "print((r - num(Q[1])) % n == (0x" + hash + " >> 1));\n";
    const auto verdict = testsupport::RunGp(verify);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, "1\n");
}

TEST(OldEc160Library, CallsBeforeACurve) {
    const std::string data = Ec160Libraries() + ".seg 0x8000\nhash: .byte " + ByteList(std::string(40, '1')) + "\n";
    auto machine = LoadFixture("PUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + "CALL 0x70C9\nADDSP -6\nCALL 0x70CC\nEXIT",
                               data);
    ASSERT_TRUE(machine);
    EXPECT_EQ(RunFixture(*machine), kStepError);
    EXPECT_EQ(machine->PCodeError(), 21);  // 204 is no function
    EXPECT_EQ(machine->Word(0x104E), 0x4202);
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1042}), "");
}

}  // namespace
}  // namespace oldrunner::test
