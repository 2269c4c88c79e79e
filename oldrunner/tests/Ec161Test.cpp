// The EC-161 library against pari-gp: gp builds GF(2^168) with the tower's roots (the same map
// the curve code's own tests use), reads and writes the external form by its bit rules, and
// computes the keys, the shared point and multiples of G on the test curve; the library's bytes
// must equal gp's, and its signature must verify both in the library and in gp.
#include "Harness.h"
#include "testsupport/BinaryCurves.h"

#include <sstream>

namespace oldrunner::test {
namespace {

// gp: the external form (pk, up), the y-bit and the point with a given x and y-bit.
const char* kExternalForm = R"(
vecof(e) = my(p = lift(e.pol)); vectorv(168, k, polcoef(p, k-1));
M = matrix(168, 168); for(j=0,23, for(i=0,6, M[,j*7+i+1] = vecof(small(1<<i)*mono(j))));
Mi = lift(matsolve(Mod(M,2), matid(168)*Mod(1,2)));
bytes24(e) = my(c = lift(Mod(Mi*vecof(e),2))); vector(24, j, sum(i=0,6, c[(j-1)*7+i+1] << i));
pk(e) = my(v = bytes24(e), o = vector(21, k, v[k])); for(i=0,2, for(t=0,6, o[7*i+t+1] += ((v[22+i] >> (6-t)) % 2) << 7)); fromdigits(o, 256);
up(x) = my(o = digits(x, 256), v = vector(24)); o = concat(vector(21-#o), o); for(k=1,21, v[k] = o[k] % 128); for(i=0,2, v[22+i] = sum(t=0,6, (o[7*i+t+1] >> 7) << (6-t))); elt(v);
ybit(P) = bytes24(P[2]/P[1])[24] % 2;
pick(x, bit) = my(X = up(x), Y = ellordinate(E, X)); for(i=1,#Y, if(ybit([X,Y[i]]) == bit, return([X, Y[i]]))); error("no point");
)";

// The test curve's record: a, b, n, h, G.
std::string RecordHex(uint8_t h) {
    testsupport::Bytes record = binarycurves::ec161Record;
    record[43] = h;
    std::string hex;
    for (uint8_t b : record) hex += Format("%02X", b);
    return hex;
}

std::string CurveInGp() {
    const std::string r = RecordHex(binarycurves::ec161Record[43]);
    return "Ac = elt(concat([vector(11), [0x" + r.substr(0, 2) + "], vector(12)]));\n"
           "E = ellinit([1, Ac, 0, 0, up(0x" + r.substr(2, 42) + ")], g);\n"
           "n = 0x" + r.substr(44, 42) + ";\nG = pick(0x" + r.substr(88, 42) + ", 0x" + r.substr(130, 2) + ");\n";
}

struct Expected {
    std::string d1, w1, w2, shared, g1, g5;
};

Expected FromGp() {
    const std::string script = std::string(binarycurves::gpTower) + kExternalForm + CurveInGp() +
        "setrand(4242); d1 = random(n); d2 = random(n); W1 = ellmul(E, G, d1); W2 = ellmul(E, G, d2);\n"
        "S = ellmul(E, W2, d1); G5 = ellmul(E, G, 5);\n"
        "printf(\"%042X %042X%02X %042X%02X %042X %042X%042X %042X%042X\\n\", d1, pk(W1[1]), ybit(W1), "
        "pk(W2[1]), ybit(W2), pk(S[1]), pk(G[1]), pk(G[2]), pk(G5[1]), pk(G5[2]));\n";
    const auto out = testsupport::RunGp(script);
    Expected e;
    if (!out) return e;
    std::istringstream in(*out);
    in >> e.d1 >> e.w1 >> e.w2 >> e.shared >> e.g1 >> e.g5;
    return e;
}

// Function f of the library is called at 0x7000 + f.
std::string Libraries() {
    return ".library \"EC-161\", 1, 0, 3, 21, 0x7000, 0x7200\n.entry 0, v7\n.entry 1, priv\n.entry 2, pub\n"
           ".entry 100, 0x7064\n.entry 102, 0x7066\n.entry 200, 0x70C8\n.entry 201, 0x70C9\n"
           ".entry 202, 0x70CA\n.entry 203, 0x70CB\n.entry 300, 0x712C\n"
           ".library \"SHA-1\", 1, 0, 3, 21, 0x7300, 0x7301\n.entry 100, seed\n.entry 101, counter\n"
           ".seg 0x1080\npriv: .byte " + ByteList(std::string(42, '1')) + "\npub: .space 22\n"
           "seed: .byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\ncounter: .long 0\n";
}

std::string SetCurveCall(uint8_t h) { return PushBytes(RecordHex(h)) + "CALL 0x7064\nADDSP -66\n"; }

TEST(OldEc161Library, KeysAgreementSignaturesAndMultiplesAgreeWithPari) {
    const Expected e = FromGp();
    if (e.g5.empty()) GTEST_SKIP() << "pari-gp (gp) is needed";
    const std::string hash = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    // n + 5: n ends in 0x09.
    std::string nPlus5 = RecordHex(0).substr(44, 42);
    ASSERT_EQ(nPlus5.substr(40), "09");
    nPlus5.replace(40, 2, "0E");
    std::string flipped = hash;
    flipped[39] = 'C';  // bit 0 of the hash changed
    const std::string data = Libraries() + ".seg 0x8000\nmaterial: .byte " + ByteList(e.d1) + "\npeer: .byte " +
                             ByteList(e.w2) + "\nhash: .byte " + ByteList(hash) + "\nflipped: .byte " +
                             ByteList(flipped) + "\none: .byte 1\nbig: .byte " + ByteList(nPlus5) + "\n";
    const std::string code =
        SetCurveCall(binarycurves::ec161Record[43]) +
        Ref("material", 21) + "CALL 0x7066\nADDSP -3\n" +
        "PUCCB 0xFF\nPUCWW v0\n" + Ref("peer", 22) + "CALL 0x70C8\nADDSP -6\n" +
        "PUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + "CALL 0x70C9\nADDSP -6\n" +
        "PUCWW 0\nPUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + Ref("pub", 22) + "CALL 0x70CA\nADDSP -9\nPOEWW v2\n" +
        "PUCWW 0\nPUCCB 0xFF\nPUCWW v1\n" + Ref("flipped", 20) + Ref("pub", 22) + "CALL 0x70CA\nADDSP -9\nPOEWW v3\n" +
        "PUCCB 0xFF\nPUCWW v4\n" + Ref("one", 1) + "CALL 0x712C\nADDSP -6\n" +
        "PUCCB 0xFF\nPUCWW v5\n" + Ref("big", 21) + "CALL 0x712C\nADDSP -6\n" +
        // A 21-byte public key is a bad argument.
        "PUCWW 1\nPUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + Ref("pub", 21) + "CALL 0x70CA\nADDSP -9\nPOEWW v6\n"
        "EXIT";
    auto machine = LoadFixture(code, data);
    ASSERT_TRUE(machine);
    ASSERT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(MemoryHex(*machine, 0x1080, 21), e.d1);
    EXPECT_EQ(MemoryHex(*machine, 0x1095, 22), e.w1);
    EXPECT_EQ(StringHex(*machine, 0x1040), e.shared);
    EXPECT_EQ(machine->Word(0x1044), 0xFFFF);  // valid
    EXPECT_EQ(machine->Word(0x1046), 0);       // another hash
    EXPECT_EQ(StringHex(*machine, 0x1048), e.g1);
    EXPECT_EQ(StringHex(*machine, 0x104A), e.g5);
    EXPECT_EQ(machine->Word(0x104C), 0);
    EXPECT_EQ(machine->Word(0x104E), 0x4504);

    // gp checks the signature: Q = s G + r W, valid when (r - x(Q)) mod n = hash.
    const std::string signature = StringHex(*machine, 0x1042);
    ASSERT_EQ(signature.size(), 84u);
    const std::string verify = std::string(binarycurves::gpTower) + kExternalForm + CurveInGp() +
        "W = pick(0x" + e.w1.substr(0, 42) + ", 0x" + e.w1.substr(42) + ");\n"
        "r = 0x" + signature.substr(0, 42) + "; s = 0x" + signature.substr(42) + ";\n"
        "Q = elladd(E, ellmul(E, G, s), ellmul(E, W, r));\n"
        "print(r < n && s < n && (r - pk(Q[1])) % n == 0x" + hash + ");\n";
    const auto verdict = testsupport::RunGp(verify);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, "1\n");
}

TEST(OldEc161Library, RefusedCurvesAndCallsBeforeACurve) {
    const std::string data = Libraries() + ".seg 0x8000\nhash: .byte " + ByteList(std::string(40, '1')) + "\n";
    const std::string code =
        // h = 4 is no cofactor of this family: nothing is stored, the private key is cleared.
        SetCurveCall(4) + "PUEWW v7\nPOEWW v6\nPUCWW 0\nPOEWW v7\n" +
        // No curve: Verify leaves 0 in its result.
        "PUCWW 1\nPUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + Ref("pub", 22) + "CALL 0x70CA\nADDSP -9\nPOEWW v2\n" +
        "PUEWW v7\nPOEWW v5\nPUCWW 0\nPOEWW v7\n" +
        "PUCCB 0xFF\nPUCWW v1\n" + Ref("hash", 20) + "CALL 0x70C9\nADDSP -6\nCALL 0x712D\nEXIT";
    auto machine = LoadFixture(code, data);
    ASSERT_TRUE(machine);
    EXPECT_EQ(RunFixture(*machine), kStepError);
    EXPECT_EQ(machine->PCodeError(), 21);  // 301 is no function
    EXPECT_EQ(machine->Word(0x104C), 0x4501);
    EXPECT_EQ(MemoryHex(*machine, 0x1080, 21), std::string(42, '0'));
    EXPECT_EQ(machine->Word(0x1044), 0);
    EXPECT_EQ(machine->Word(0x104A), 0x4502);
    EXPECT_EQ(machine->Word(0x104E), 0x4502);
    EXPECT_EQ(StringAt(*machine, {0xFF, 0x1042}), "");
}

}  // namespace
}  // namespace oldrunner::test
