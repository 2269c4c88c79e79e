// Terminal programs that call the SHA, MD5 and BigInt libraries through SYSTEM.
#include <ctime>
#include <string>
#include <variant>
#include <vector>

#include "crypto/BigNumber.h"
#include "cryptolib/LibraryFrame.h"
#include "cryptolib/LibraryState.h"
#include "testsupport/PythonOracle.h"
#include "cardcomm/Random.h"
#include "machine/RandomSource.h"
#include "machine/SystemCalls.h"
#include "cryptolib/tests/LibraryTestSupport.h"
#include "testsupport/MachineTestSupport.h"

using namespace testsupport;

using pcode::Opcode;
namespace SystemVariables = pcode::SystemVariables;

using namespace crypto;
using namespace librarytest;
using cardcomm::ProcessRandomInit;
using cardcomm::pcBadLibraryCall;
using cardcomm::pcBadSystemCall;

namespace {

// ---- The frame --------------------------------------------------------------------------------

TEST_F(LibraryTest, UnservedLibraryAndUndefinedSubCodesAreProgramErrors) {
    // Libraries that are not registered end the program with error 19, undefined sub-codes of a
    // registered library with error 21. With no slots to push, SYSTEM is the first instruction, so
    // both are reported at PC=0000.
    EXPECT_EQ(Call(libTMLib, 0, {}), "PCode error 19 at PC=0000");
    EXPECT_EQ(PCodeError(), pcBadSystemCall);
    EXPECT_EQ(Call(libBigInt, 0, {}, 0x1234), "PCode error 21 at PC=0000");
    EXPECT_EQ(PCodeError(), pcBadLibraryCall);
    // The preset 0x1234 is still there, so a bad sub-code stops the program without going through
    // LibError.
    EXPECT_EQ(LibError(), 0x1234);
    EXPECT_EQ(Call(libBigInt, 32, {}), "PCode error 21 at PC=0000");
    // 5, 14 and 44 each follow directly on a used range: the digest groups take four codes from 0,
    // 10 and 40, and SHA also has code 4 for the time bytes. MD5 has no such code, so its 4 is
    // undefined.
    for (uint8_t sub : {5, 14, 44, 9, 50}) EXPECT_EQ(Call(libSHA, sub, {}), "PCode error 21 at PC=0000") << int(sub);
    EXPECT_EQ(Call(libMD5, 4, {}), "PCode error 21 at PC=0000");
}

// An empty Dyn emits just its PushVar, so SYSTEM sits at address 3, and that is the PC the refusal
// reports.
TEST_F(LibraryTest, ArgumentsBelowTheStackAreRefused) {
    // Compare reads three slots, but the stack holds only one reference.
    EXPECT_EQ(Call(libBigInt, 1, {Dyn()}), "PCode error 22 at PC=0003");
}

// Code 2 adds slots 1 and 2 into slot 0. Strings are read as big-endian numbers, and empty
// strings, zero-length fixed strings and strings of zero bytes all count as 0.
TEST_F(LibraryTest, BigNumbersInFixedAndDynamicStrings) {
    const std::string n1234 = ByteText({0x12, 0x34});
    const std::string five = ByteText({0x01, 0x02, 0x03, 0x04, 0x05});
    // x + 0 stored into 4-byte fixed, 2-byte fixed and dynamic strings.
    ASSERT_EQ(Call(libBigInt, 2, {Fix(4, "????"), Dyn(n1234), Dyn()}), "");
    EXPECT_EQ(HexOf(Text(0)), "00001234");
    // A fixed result is right-aligned: short numbers get leading zeros, long ones keep their
    // low-order bytes. 0102030405 becomes 02030405 in four bytes and 0405 in two.
    ASSERT_EQ(Call(libBigInt, 2, {Fix(4), Dyn(five), Fix(0)}), "");
    EXPECT_EQ(HexOf(Text(0)), "02030405");
    ASSERT_EQ(Call(libBigInt, 2, {Fix(2), Dyn(five), Dyn()}), "");
    EXPECT_EQ(HexOf(Text(0)), "0405");
    // Leading zeros of an input are dropped in a dynamic result; 0 leaves it empty.
    ASSERT_EQ(Call(libBigInt, 2, {Dyn("old"), Fix(3, ByteText({0, 0, 7})), Dyn()}), "");
    EXPECT_EQ(HexOf(Text(0)), "07");
    ASSERT_EQ(Call(libBigInt, 2, {Dyn("old"), Dyn(), Fix(2, ByteText({0, 0}))}), "");
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(Word(placed[0].address), 0);  // no heap block
    EXPECT_EQ(m.sp, pushed);                // the call leaves SP where it was
}

TEST_F(LibraryTest, TooLongResultBecomesZeroWithLibError) {
    // Two 8200-byte factors give a 16400-byte product.
    const std::string big(8200, '\xff');
    ASSERT_EQ(Call(libBigInt, 6, {Fix(4, "????"), Fix(8200, big), Fix(8200, big)}), "");
    // All four question marks are overwritten with zeros. The product is not cut to its low-order
    // bytes, as the five-byte number was in the test above.
    EXPECT_EQ(HexOf(Text(0)), "00000000");
    EXPECT_EQ(LibError(), 0x4F02);
    // A dynamic string holds at most 16383 bytes: a 16384-byte number is refused, not cut.
    const std::string half(8192, '\xff');
    ASSERT_EQ(Call(libBigInt, 6, {Dyn(), Fix(8192, half), Fix(8192, half)}), "");
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(LibError(), 0x4F02);
    // The same product fits a fixed-length string of its size.
    ASSERT_EQ(Call(libBigInt, 6, {Fix(16384), Fix(8192, half), Fix(8192, half)}), "");
    EXPECT_EQ(LibError(), 0);
    // The factor is 2^65536 - 1, and its square is 2^131072 - 2^65537 + 1. The low-order bytes are
    // therefore 00000001, which shows that the right end of the product was stored.
    EXPECT_EQ(HexOf(Text(0).substr(16380)), "00000001");
}

TEST_F(LibraryTest, LibErrorIsNeverCleared) {
    // Both divisions run in one program because Calls presets LibError before each run; two
    // separate runs could not show that a good call keeps an earlier error. Slots are numbered
    // across the groups, so the second quotient is slot 3.
    ASSERT_EQ(Calls({{{Dyn(), Dyn(ByteText({9})), Dyn()}, {libBigInt, 8}},               // 9 / 0
                     {{Dyn(), Dyn(ByteText({9})), Dyn(ByteText({3}))}, {libBigInt, 8}}}),  // 9 / 3
              "");
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(HexOf(Text(3)), "03");
    EXPECT_EQ(LibError(), 0x4F01);
}

TEST_F(LibraryTest, MachineSeedingReachesTheBigNumberGenerator) {
    const uint8_t seed[] = {1, 2, 3, 4, 5};
    machine::RandomSourceInit(seed, sizeof seed);
    BigNumber a;
    a.Random(256);
    ProcessRandomInit(seed, sizeof seed);
    BigNumber b;
    b.Random(256);
    EXPECT_TRUE(a.Equals(b));
}

// ---- BigInt -----------------------------------------------------------------------------------

std::string N(uint64_t v) {
    // Builds the shortest big-endian string by putting each low byte in front of the earlier ones:
    // 0x1234 gives 34, then 12 34. Zero gives an empty string, the same form the library leaves in
    // a dynamic result.
    std::string s;
    while (v) {
        s.insert(s.begin(), char(v & 0xFF));
        v >>= 8;
    }
    return s;
}

// One row serves two sub-codes: sub is the form with a separate result slot, and sub + 1 is the
// form that overwrites x. libError is the value expected when the call starts from 0.
struct BinaryCase {
    uint8_t sub;
    uint64_t x, y;
    uint64_t result;
    uint16_t libError;
};

TEST_F(LibraryTest, BigIntTwoOperandRoutinesInBothForms) {
    // Code 27 stores the greatest common divisor when x has no inverse: 3 and 6 give 3, 14 and 7
    // give 7, both with 0x4F04. Code 29 has two roots to choose from and the rows fix which one is
    // returned: for 4 modulo 13 it is 11, since 121 = 9 * 13 + 4, and not 2. A zero divisor or
    // modulus gives 0 with 0x4F01.
    const BinaryCase cases[] = {
        {2, 0xFFFFFFFF, 1, 0x100000000, 0},
        {6, 0x123456789, 0x1000, 0x123456789000, 0},
        {8, 1000, 7, 142, 0},
        {8, 1000, 0, 0, 0x4F01},
        {10, 1000, 7, 6, 0},
        {10, 1000, 0, 0, 0x4F01},
        {17, 0x0102030405, 0xFF00FF, 0x030005, 0},
        {19, 0x0102030405, 0xFF00FF, 0x0102FF04FF, 0},
        {21, 0x0102030405, 0xFF00FF, 0x0102FC04FA, 0},
        {21, 0xFF00FF, 0xFF00FF, 0, 0},
        {25, 12, 18, 6, 0},
        {25, 0, 18, 18, 0},
        {25, 12, 0, 12, 0},
        {27, 3, 7, 5, 0},
        {27, 3, 6, 3, 0x4F04},
        {27, 14, 7, 7, 0x4F04},
        {27, 3, 0, 0, 0x4F01},
        {29, 2, 7, 4, 0},
        {29, 3, 7, 0, 0x4F07},
        {29, 4, 13, 11, 0},
        {29, 2, 17, 6, 0},
        {29, 0, 17, 0, 0},
        {29, 2, 9, 0, 0x4F07},  // composite modulus with no non-residue to find
        {29, 3, 0, 0, 0x4F01},
    };
    for (const BinaryCase& c : cases) {
        for (bool inPlace : {false, true}) {
            const uint8_t sub = uint8_t(c.sub + (inPlace ? 1 : 0));
            std::vector<Slot> slots = {Dyn(N(c.x)), Dyn(N(c.y))};
            // The result slot exists just in the separate form, and its old text must be replaced
            // completely. In both forms the result is then slot 0 and y is the last slot.
            if (!inPlace) slots.insert(slots.begin(), Dyn("junk"));
            ASSERT_EQ(Call(libBigInt, sub, slots), "") << int(sub);
            EXPECT_EQ(HexOf(Text(0)), HexOf(N(c.result))) << int(sub) << " " << c.x << " " << c.y;
            EXPECT_EQ(LibError(), c.libError) << int(sub);
            EXPECT_EQ(HexOf(Text(slots.size() - 1)), HexOf(N(c.y)));  // y is read only
        }
    }
}

TEST_F(LibraryTest, BigIntCompareSubtractDivideShiftPowerJacobi) {
    // The result Integer is pushed first and starts at 9, a value Compare does not return, so a
    // slot left unwritten would show. An empty string equals two zero bytes because both are 0.
    ASSERT_EQ(Call(libBigInt, 1, {Int(9), Dyn(), Fix(2, ByteText({0, 0}))}), "");
    EXPECT_EQ(Integer(0), 0);
    ASSERT_EQ(Call(libBigInt, 1, {Int(9), Dyn(N(5)), Dyn(N(7))}), "");
    EXPECT_EQ(Integer(0), -1);
    ASSERT_EQ(Call(libBigInt, 1, {Int(9), Dyn(N(0x10000)), Dyn(N(7))}), "");
    EXPECT_EQ(Integer(0), 1);

    // Subtraction stores the absolute difference and reports the sign in the last slot: 5 - 7
    // gives 02 with -1, 7 - 5 gives 02 with 0. In the in-place form, code 5, that Integer moves
    // from slot 3 to slot 2.
    ASSERT_EQ(Call(libBigInt, 4, {Dyn(), Dyn(N(5)), Dyn(N(7)), Int(9)}), "");
    EXPECT_EQ(HexOf(Text(0)), "02");
    EXPECT_EQ(Integer(3), -1);
    ASSERT_EQ(Call(libBigInt, 4, {Dyn(), Dyn(N(7)), Dyn(N(5)), Int(9)}), "");
    EXPECT_EQ(HexOf(Text(0)), "02");
    EXPECT_EQ(Integer(3), 0);
    ASSERT_EQ(Call(libBigInt, 5, {Dyn(N(5)), Dyn(N(7)), Int(9)}), "");
    EXPECT_EQ(HexOf(Text(0)), "02");
    EXPECT_EQ(Integer(2), -1);

    // Code 12 overwrites both operands, the dividend with the quotient and the divisor with the
    // remainder: 17 = 3 * 5 + 2. A zero divisor empties both.
    ASSERT_EQ(Call(libBigInt, 12, {Dyn(N(17)), Dyn(N(5))}), "");
    EXPECT_EQ(HexOf(Text(0)), "03");
    EXPECT_EQ(HexOf(Text(1)), "02");
    ASSERT_EQ(Call(libBigInt, 12, {Dyn(N(17)), Dyn()}), "");
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(Text(1), "");
    EXPECT_EQ(LibError(), 0x4F01);

    ASSERT_EQ(Call(libBigInt, 13, {Dyn(), Dyn(N(0x1234)), Int(0)}), "");
    EXPECT_EQ(HexOf(Text(0)), "1234");
    ASSERT_EQ(Call(libBigInt, 13, {Dyn(), Dyn(N(0x1234)), Int(-1)}), "");
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(LibError(), 0x4F03);
    // 36 bits are four whole bytes and four bits: 0x81 becomes 0x0810 followed by four zero bytes.
    // The right shift below takes 0x81 followed by five zero bytes, 40 bits, down by 41 and so
    // drops one bit of 0x81, leaving 0x40.
    ASSERT_EQ(Call(libBigInt, 14, {Dyn(N(0x81)), Int(36)}), "");
    EXPECT_EQ(HexOf(Text(0)), "081000000000");
    ASSERT_EQ(Call(libBigInt, 15, {Dyn(), Dyn(N(0x810000000000)), Int(41)}), "");
    EXPECT_EQ(HexOf(Text(0)), "40");
    ASSERT_EQ(Call(libBigInt, 16, {Dyn(N(0x8100)), Int(32767)}), "");
    EXPECT_EQ(Text(0), "");
    // Shifting out every bit is an ordinary result of 0. Only the negative count above is an
    // error.
    EXPECT_EQ(LibError(), 0);

    ASSERT_EQ(Call(libBigInt, 23, {Dyn(), Dyn(N(7)), Dyn(), Dyn(N(1))}), "");
    EXPECT_EQ(HexOf(Text(0)), "01");
    // 4^13 = 67108864 = 135027 * 497 + 445. Code 24 computes the same power but writes it over the
    // base in slot 0.
    ASSERT_EQ(Call(libBigInt, 23, {Dyn(), Dyn(N(4)), Dyn(N(13)), Dyn(N(497))}), "");
    EXPECT_EQ(HexOf(Text(0)), HexOf(N(445)));
    ASSERT_EQ(Call(libBigInt, 24, {Dyn(N(4)), Dyn(N(13)), Dyn(N(497))}), "");
    EXPECT_EQ(HexOf(Text(0)), HexOf(N(445)));
    ASSERT_EQ(Call(libBigInt, 23, {Dyn("x"), Dyn(N(4)), Dyn(N(13)), Dyn()}), "");
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(LibError(), 0x4F01);

    // 2 is a square modulo 7, since 3 * 3 = 9, and gives 1; 3 is not and gives -1. The symbol is
    // undefined for the even modulus 8, which gives 0 with 0x4F06.
    ASSERT_EQ(Call(libBigInt, 31, {Int(9), Dyn(N(2)), Dyn(N(7))}), "");
    EXPECT_EQ(Integer(0), 1);
    ASSERT_EQ(Call(libBigInt, 31, {Int(9), Dyn(N(3)), Dyn(N(7))}), "");
    EXPECT_EQ(Integer(0), -1);
    ASSERT_EQ(Call(libBigInt, 31, {Int(9), Dyn(N(3)), Dyn(N(8))}), "");
    EXPECT_EQ(Integer(0), 0);
    EXPECT_EQ(LibError(), 0x4F06);
}

TEST_F(LibraryTest, BigIntModularPowerAgreesWithPython) {
    if (!HavePython()) GTEST_SKIP() << "python3 not available";
    // A 1024-bit modular power through the library, checked against Python's pow.
    std::string x(128, '\0'), e(128, '\0'), mod(128, '\0');
    // The modulus bytes run from FF down to 80, so it has the full 1024 bits and is even. This
    // takes the power through the case where methods that need an odd modulus do not apply
    // directly.
    for (size_t i = 0; i < 128; ++i) {
        x[i] = char(i * 7 + 1);
        e[i] = char(i * 13 + 5);
        mod[i] = char(255 - i);
    }
    ASSERT_EQ(Call(libBigInt, 23, {Dyn(), Dyn(x), Dyn(e), Dyn(mod)}), "");
    const auto out = RunPython(
        "import sys\n"
        "x, e, m = (int(t, 16) for t in open(sys.argv[1]).read().split())\n"
        "print('%x' % pow(x, e, m))\n",
        HexOf(x) + " " + HexOf(e) + " " + HexOf(mod));
    ASSERT_TRUE(out.has_value());
    // HexOf writes two digits for each byte, whereas Python's %x drops leading zeros, so they are
    // stripped here before the texts are compared. Python's print adds the newline.
    std::string ours = HexOf(Text(0));
    while (!ours.empty() && ours[0] == '0') ours.erase(0, 1);
    EXPECT_EQ(ours + "\n", *out);
}

// ---- SHA and MD5 ------------------------------------------------------------------------------

TEST_F(LibraryTest, OneCallDigestsOfAbc) {
    const struct {
        uint8_t library, sub;
        const char* digest;
    } cases[] = {
        {libSHA, 0, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {libSHA, 10, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {libSHA, 20, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {libSHA, 30,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {libSHA, 40,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {libMD5, 0, "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) {
        // LibError starts at 0x4711 so that the check below can tell an untouched value from one
        // set to 0.
        ASSERT_EQ(Call(c.library, c.sub, {Dyn(), Fix(3, "abc")}, 0x4711), "");
        EXPECT_EQ(HexOf(Text(0)), c.digest) << int(c.library) << " " << int(c.sub);
        EXPECT_EQ(LibError(), 0x4711);
        EXPECT_EQ(m.sp, pushed);
    }
    // Fixed-length results: cut to 10 bytes, or zero-filled to 40.
    ASSERT_EQ(Call(libSHA, 10, {Fix(10), Dyn("abc")}), "");
    // Digests are left-aligned: a short string keeps the first bytes and a long one is zero-filled
    // at the end. BigInt results go the other way and keep their last bytes.
    EXPECT_EQ(HexOf(Text(0)), "ba7816bf8f01cfea4141");
    ASSERT_EQ(Call(libSHA, 10, {Fix(40, std::string(40, 'x')), Dyn("abc")}), "");
    EXPECT_EQ(HexOf(Text(0)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad0000000000000000");
    // An empty data string.
    ASSERT_EQ(Call(libMD5, 0, {Dyn(), Dyn()}), "");
    EXPECT_EQ(HexOf(Text(0)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(LibraryTest, IncrementalDigestsEqualTheOneCallForm) {
    const struct {
        uint8_t library, base;
    } groups[] = {{libSHA, 0}, {libSHA, 10}, {libSHA, 20}, {libSHA, 30}, {libSHA, 40}, {libMD5, 0}};
    for (const auto& g : groups) {
        // The group's base code hashes in one call, base + 1 starts, base + 2 adds data and base +
        // 3 writes the digest. The start call has no slots, so the one-call digest is slot 0 and
        // the incremental one is slot 5.
        ASSERT_EQ(Calls({{{Dyn(), Fix(3, "abc")}, {g.library, g.base}},
                         {{}, {g.library, uint8_t(g.base + 1)}},
                         {{Fix(1, "a")}, {g.library, uint8_t(g.base + 2)}},
                         {{Dyn("b")}, {g.library, uint8_t(g.base + 2)}},
                         {{Fix(1, "c")}, {g.library, uint8_t(g.base + 2)}},
                         {{Dyn()}, {g.library, uint8_t(g.base + 3)}}}),
                  "");
        EXPECT_EQ(HexOf(Text(5)), HexOf(Text(0))) << int(g.library) << " " << int(g.base);
        // Without this check two empty results would count as equal.
        EXPECT_FALSE(Text(0).empty());
    }
}

// The start and update calls pass no context slot, so the library itself must hold the unfinished
// hash. Each Calls loads a new program, and the hash has to survive that as well as the MD5 call.
TEST_F(LibraryTest, ContextsPersistBetweenRunsAndAlgorithmsAreIndependent) {
    // Run 1 starts SHA-256 and feeds "ab"; an MD5 one-call hash in between does not disturb it.
    ASSERT_EQ(Calls({{{}, {libSHA, 11}}, {{Fix(2, "ab")}, {libSHA, 12}}, {{Dyn(), Fix(1, "z")}, {libMD5, 0}}}), "");
    // Run 2, after a reset of the program, finishes the message.
    ASSERT_EQ(Calls({{{Fix(1, "c")}, {libSHA, 12}}, {{Dyn()}, {libSHA, 13}}}), "");
    EXPECT_EQ(HexOf(Text(1)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(LibraryTest, TimeAndClockBytes) {
    const uint32_t before = uint32_t(std::time(nullptr));
    ASSERT_EQ(Call(libSHA, 4, {Dyn()}), "");
    const uint32_t after = uint32_t(std::time(nullptr));
    const std::string t = Text(0);
    // The first four bytes are the seconds, low byte first, and must lie between the two readings
    // taken around the call. The last four are covered by the size check alone.
    ASSERT_EQ(t.size(), 8u);
    // Each char goes through uint8_t before it is widened. Where char is signed, a byte such as
    // 0x80 would otherwise extend its sign into the higher bytes and spoil the sum.
    const uint32_t seconds = uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 |
                             uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[3])) << 24;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

}  // namespace
