// The P5CC/P5CD modular arithmetic co-processor: every operation against python3's integers
// (operands from a fixed generator, the expected results computed from the operations'
// definitions), and the unit's control: start codes, busy time and waiting, the command list,
// the clock table, operand bounds, and the memory that division and inversion leave behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/P5CxChip.h"
#include "testsupport/ChipHarness.h"
#include "testsupport/Oracles.h"

namespace {

using cardsim::P5CxChip;
using testsupport::ExecutionStateOf;
using Words = std::vector<uint32_t>;

constexpr int kCoprocNone = 0;
constexpr uint32_t kPattern = 0xA5A5A5A5;

// Word offsets of the operands in co-processor RAM (640 words on the P5CD081), and of an EEPROM
// operand within bank 1.
constexpr uint32_t kAAt = 0, kBAt = 160, kCAt = 320, kRAt = 480, kEepromAt = 8;
constexpr uint8_t kBank = 1;

int CoprocStateOf(const std::function<void()>& f) { return ExecutionStateOf(f); }

uint32_t Get(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void Put(uint8_t* p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

std::string CoprocHex(const Words& words) {
    std::string text;
    char word[9];
    for (size_t i = words.size(); i-- > 0;) {
        std::snprintf(word, sizeof word, "%08x", words[i]);
        text += word;
    }
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

// A chip whose co-processor is driven through parameter set 1.
struct Coprocessor {
    Coprocessor() { chip.Reset(); }
    uint8_t* Ram(uint32_t word) { return chip.CoprocessorRam() + 4 * word; }
    uint8_t* Eeprom(uint32_t word) { return chip.Eeprom() + kBank * 0x4000 + 4 * word; }
    void Put(uint8_t* at, const Words& words) {
        for (size_t i = 0; i < words.size(); ++i) ::Put(at + 4 * i, words[i]);
    }
    Words Read(uint8_t* at, uint32_t count) {
        Words words(count);
        for (uint32_t i = 0; i < count; ++i) words[i] = Get(at + 4 * i);
        return words;
    }
    // Parameter set 1: command, operand word offsets and lengths (12 bits each), bank. The C
    // offset's low byte is also the constant k.
    struct Offsets {
        uint32_t a = kAAt, b = kBAt, c = kCAt, r = kRAt;
    };
    void Set(uint8_t command, uint32_t lenA, uint32_t lenB, Offsets o, uint8_t bank = kBank) {
        chip.WriteModelSfr(0x99, command);
        chip.WriteModelSfr(0xA1, static_cast<uint8_t>(o.a));
        chip.WriteModelSfr(0xA4, static_cast<uint8_t>(o.b));
        chip.WriteModelSfr(0xA9, static_cast<uint8_t>(o.c));
        chip.WriteModelSfr(0xAC, static_cast<uint8_t>(o.r));
        chip.WriteModelSfr(0xF9, static_cast<uint8_t>(lenA));
        chip.WriteModelSfr(0xFC, static_cast<uint8_t>(lenB));
        chip.WriteModelSfr(0x9C, bank);
        chip.WriteModelSfr(0x1AA, static_cast<uint8_t>(((lenA >> 8) << 4) | (o.a >> 8)));
        chip.WriteModelSfr(0x1AD, static_cast<uint8_t>(((lenB >> 8) << 4) | (o.b >> 8)));
        chip.WriteModelSfr(0x1A5, static_cast<uint8_t>(((o.c >> 8) << 4) | (o.r >> 8)));
    }
    // The operands at their usual places, the one that the select names in the EEPROM bank.
    void Parameters(uint8_t command, uint32_t lenA, uint32_t lenB, uint8_t k = 0, uint32_t rAt = kRAt) {
        Offsets o;
        o.r = rAt;
        if ((command & 3) == 1) o.a = kEepromAt;
        if ((command & 3) == 2) o.b = kEepromAt;
        if ((command & 3) == 3) o.c = kEepromAt;
        const unsigned op = command >> 4, variant = (command >> 2) & 3;
        if (op == 2 || op == 6 || (op == 5 && variant == 1)) o.c = k;
        Set(command, lenA, lenB, o);
    }
    int Start(uint8_t control = 0x01) {
        return ExecutionStateOf([&] { chip.WriteModelSfr(0xA0, control); });
    }
    bool Carry() { return chip.sfr[0xA0] & 0x20; }
    bool Zero() { return chip.ExtendedSfr(0x1A0) & 0x02; }

    cardsim::P5CD081 chip;
};

// ---- Arithmetic against python3 ---------------------------------------------------------------

// Each line "op variant lenA lenB k A B C" (hex numbers) gives "words R carry zero": R as hex,
// carry and zero as 0/1, or "-" where the operation leaves the flag alone.
const char* const kOracle = R"(
import sys
def mask(w): return (1 << (32 * w)) - 1
def words(x, n): return [(x >> (32 * i)) & 0xFFFFFFFF for i in range(n)]
def wordwise(f, xs, ys): return sum(f(x, y) << (32 * i) for i, (x, y) in enumerate(zip(xs, ys)))
LOGIC = [lambda x, y: x & y, lambda x, y: x | y, lambda x, y: x ^ y]
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op, var, la, lb, k = (int(x) for x in f[:5])
    A, B, C = (int(x, 16) for x in f[5:8])
    carry = zero = '-'
    if op == 0:
        n = la + lb
        R = A * B + (C if var == 1 else 0)
    elif op == 1:
        if var == 1:
            B, n = A, la
        else:
            n = lb
        R = 0
        for i in reversed(range(la)):
            R = (R << 32) + B * ((A >> (32 * i)) & 0xFFFFFFFF)
            while R > mask(n):
                R = (R & mask(n)) + (R >> (32 * n)) * C
        # 2^(32n) is C modulo N = 2^(32n) - C, so R stays congruent to A x B.
        N = (1 << (32 * n)) - C
        assert R % N == A * B % N and R <= mask(n)
    elif op == 2 and var < 3:
        n = lb
        R = wordwise(LOGIC[var], [k * 0x01010101] * lb, words(B, lb))
    elif op == 2:
        n = la
        R = A + k
        carry = int(R > mask(la))
    elif op == 3 and var < 3:
        n = lb
        R = wordwise(LOGIC[var], words(C, lb), words(B, lb))
    elif op == 3:
        n = la
        R = A + C
        carry = int(R > mask(la))
    elif op == 5:
        if var == 3:
            n, a, c = la + lb, A * B, C
        elif var == 2:
            n, a, c = la, 1 << (32 * la), C
        else:
            n, a, c = la, A, (k if var == 1 else C)
        carry = int(c != 0) if var == 2 else int(a < c)
        R = (a - c) % (1 << (32 * n))
    elif op == 6:
        n = la + 1 if var == 0 else la
        R = A << k if var == 0 else A >> k
    elif op == 7:
        q, r = divmod(A, B)
        n, R = (la - lb + 1, q) if var == 0 else (lb, r)
    elif op == 8:
        n, R = la, pow(B, -1, A)
    R &= mask(n)
    if op in (2, 3) or (op == 5 and var != 3):
        zero = int(R == 0)
    print(n, '%x' % R, carry, zero)
)";

// Operand values: random words, or a shape that drives a carry, a borrow or an inverse.
enum class Shape { Random, AllOnes, TopThree, TopHigh, TopOne, One, Zero, Prime127 };

struct CoprocCase {
    const char* what;
    uint8_t command;  // operation << 4 | variant << 2 | EEPROM select
    uint32_t lenA, lenB;
    uint8_t k;
    Shape a = Shape::Random, b = Shape::Random, c = Shape::Random;
};

// A fixed linear congruential generator, so that every run uses the same operands.
struct Generator {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    }
    Words Make(uint32_t count, Shape shape) {
        Words w(count);
        for (uint32_t& x : w) x = Next();
        if (count == 0) return w;
        switch (shape) {
            case Shape::Random: break;
            case Shape::AllOnes: w.assign(count, 0xFFFFFFFF); break;
            case Shape::TopThree: w.back() = 3; break;
            case Shape::TopHigh: w.back() = 0x80000000; break;
            case Shape::TopOne: w.back() = 1; break;
            case Shape::One: w.assign(count, 0); w[0] = 1; break;
            case Shape::Zero: w.assign(count, 0); break;
            case Shape::Prime127: w = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}; break;  // 2^127 - 1
        }
        return w;
    }
};

// Words of C that each operation reads, and words of R that it writes.
uint32_t CWords(unsigned op, unsigned variant, uint32_t lenA, uint32_t lenB) {
    switch (op) {
        case 0: return variant == 1 ? lenB : 0;
        case 1: return (variant == 1 ? lenA : lenB) - 1;
        case 3: return variant == 3 ? lenA : lenB;
        case 5: return variant == 1 ? 0 : variant == 3 ? lenB : lenA;
        default: return 0;
    }
}

uint32_t RWords(unsigned op, unsigned variant, uint32_t lenA, uint32_t lenB) {
    switch (op) {
        case 0: return lenA + lenB;
        case 1: return variant == 1 ? lenA : lenB;
        case 2:
        case 3: return variant == 3 ? lenA : lenB;
        case 5: return variant == 3 ? lenA + lenB : lenA;
        case 6: return variant == 0 ? lenA + 1 : lenA;
        case 7: return variant == 0 ? lenA - lenB + 1 : lenB;
        default: return lenA;
    }
}

TEST(P5CxCoprocessor, OperationsAgreeWithPythonIntegers) {
    if (!testsupport::HavePython()) GTEST_SKIP() << "python3 is not installed";
    using S = Shape;
    const CoprocCase cases[] = {
        {"0/0 A x B", 0x00, 2, 3, 0},
        {"0/0 A from EEPROM", 0x01, 3, 5, 0},
        {"0/0 B from EEPROM, one word each", 0x02, 1, 1, 0},
        {"0/1 A x B + C, C from EEPROM", 0x07, 4, 4, 0, S::AllOnes, S::AllOnes, S::AllOnes},
        {"0/1 long B", 0x04, 1, 9, 0},
        {"1/0 modular product", 0x10, 4, 4, 0},
        {"1/0 C from EEPROM", 0x13, 3, 5, 0},
        {"1/0 A from EEPROM, lenA = lenB = 3", 0x11, 3, 3, 0},
        {"1/0 large C", 0x10, 2, 3, 0, S::AllOnes, S::AllOnes, S::AllOnes},
        {"1/1 square", 0x14, 4, 0, 0},
        {"1/1 square, C from EEPROM", 0x17, 7, 0, 0},
        {"1/2", 0x1B, 4, 6, 0},
        {"2/0 k AND B", 0x20, 0, 4, 0x5A},
        {"2/1 k OR B, B from EEPROM", 0x26, 0, 3, 0x81},
        {"2/2 k XOR B", 0x28, 0, 5, 0xFF},
        {"2/0 k AND B is zero", 0x20, 0, 2, 0x00},
        {"2/3 A + k with carry out", 0x2C, 3, 0, 0x01, S::AllOnes},
        {"2/3 A + k, A from EEPROM", 0x2D, 3, 0, 0xC0},
        {"3/0 C AND B, C from EEPROM", 0x33, 0, 4, 0},
        {"3/1 C OR B, B from EEPROM", 0x36, 0, 3, 0},
        {"3/2 C XOR B", 0x38, 0, 6, 0},
        {"3/3 A + C", 0x3C, 5, 0, 0},
        {"3/3 A + C with carry out", 0x3C, 2, 0, 0, S::AllOnes, S::Random, S::TopOne},
        {"5/0 A - C with borrow", 0x50, 4, 0, 0, S::TopThree, S::Random, S::TopHigh},
        {"5/0 A - C, C from EEPROM", 0x53, 4, 0, 0, S::AllOnes, S::Random, S::TopOne},
        {"5/0 A - A is zero", 0x50, 2, 0, 0, S::AllOnes, S::Random, S::AllOnes},
        {"5/1 A - k, A from EEPROM", 0x55, 2, 0, 0x77},
        {"5/1 1 - k with borrow", 0x54, 2, 0, 0x02, S::One},
        {"5/2 complement", 0x58, 3, 0, 0},
        {"5/2 complement of 0, C from EEPROM", 0x5B, 5, 0, 0, S::Random, S::Random, S::Zero},
        {"5/3 A x B - C", 0x5C, 2, 4, 0},
        {"5/3 A x B - C with borrow, B from EEPROM", 0x5E, 1, 2, 0, S::Random, S::One, S::AllOnes},
        {"6/0 shift left", 0x60, 5, 0, 37},
        {"6/1 shift right, A from EEPROM", 0x65, 5, 0, 70},
        {"7/0 quotient", 0x70, 6, 3, 0},
        {"7/1 remainder", 0x74, 5, 2, 0},
        {"8/0 inverse modulo 2^127 - 1", 0x80, 4, 4, 0, S::Prime127},
    };
    Generator gen;
    std::string input;
    struct Outcome {
        Words r;
        bool carry, zero;
    };
    std::vector<Outcome> outcomes;
    for (const CoprocCase& c : cases) {
        SCOPED_TRACE(c.what);
        Coprocessor co;
        const unsigned op = c.command >> 4, variant = (c.command >> 2) & 3, select = c.command & 3;
        const Words a = gen.Make(c.lenA, c.a);
        const Words b = gen.Make(c.lenB, c.b);
        Words cw = gen.Make(CWords(op, variant, c.lenA, c.lenB), c.c);
        co.Put(select == 1 ? co.Eeprom(kEepromAt) : co.Ram(kAAt), a);
        co.Put(select == 2 ? co.Eeprom(kEepromAt) : co.Ram(kBAt), b);
        co.Put(select == 3 ? co.Eeprom(kEepromAt) : co.Ram(kCAt), cw);
        co.Parameters(c.command, c.lenA, c.lenB, c.k);
        co.chip.ExtendedSfr(0x1A0) |= 0x02;  // the zero flag set and, by the start, the carry:
        ASSERT_EQ(co.Start(0x21), kCoprocNone);    // an operation that leaves them keeps 1
        outcomes.push_back({co.Read(co.Ram(kRAt), RWords(op, variant, c.lenA, c.lenB)), co.Carry(), co.Zero()});
        input += std::to_string(op) + " " + std::to_string(variant) + " " + std::to_string(c.lenA) + " " +
                 std::to_string(c.lenB) + " " + std::to_string(c.k) + " " + CoprocHex(a) + " " + CoprocHex(b) + " " +
                 CoprocHex(cw) + "\n";
    }
    const auto out = testsupport::RunPython(kOracle, input);
    ASSERT_TRUE(out) << "the python3 oracle failed on\n" << input;
    std::istringstream lines(*out);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        uint32_t words = 0;
        std::string r, carry, zero;
        ASSERT_TRUE(lines >> words >> r >> carry >> zero);
        EXPECT_EQ(outcomes[i].r.size(), words);
        EXPECT_EQ(CoprocHex(outcomes[i].r), r);
        EXPECT_EQ(outcomes[i].carry, carry != "0");  // "-": the start's carry (1) stays
        EXPECT_EQ(outcomes[i].zero, zero != "0");    // "-": the preset zero flag stays
    }
}

// ---- Control, timing and refusals -------------------------------------------------------------

TEST(P5CxCoprocessor, StartCodesAndTiming) {
    Coprocessor co;
    co.Put(co.Ram(kAAt), {1, 2});
    co.Put(co.Ram(kBAt), {3, 4, 5});
    // SFR 0xA0 keeps bits 3-7 of a refused start; 3 and 5 are no start codes, bit 3 holds.
    for (uint8_t control : {0x03, 0x05, 0x09, 0x0A}) {
        co.Parameters(0x00, 2, 3);
        EXPECT_EQ(co.Start(control), cardcomm::esCCPError) << int(control);
        EXPECT_EQ(co.chip.sfr[0xA0], control & 0xF8);
    }
    co.Parameters(0x00, 2, 2);
    EXPECT_EQ(co.Start(), cardcomm::esCCPError);  // not two 2-word operands
    EXPECT_EQ(co.Read(co.Ram(kRAt), 1)[0], 0u);   // nothing computed
    // 2 x 3 words: 5 result words, 7 x 5 = 35 co-processor cycles, at clock row 0 with the
    // co-processor clock divisor (6 x 8) 35 x 5 / 48 + 1 = 4 CPU cycles.
    co.chip.sfr[0xD9] = 0x00;
    co.chip.cycleCount = 1000;
    co.Parameters(0x00, 2, 3);
    EXPECT_EQ(co.Start(), kCoprocNone);
    EXPECT_EQ(co.chip.coprocessor.wordCount, 5);
    EXPECT_EQ(co.chip.coprocessor.endTime, 1004u);
    EXPECT_EQ(co.chip.sfr[0xA0] & 0x10, 0x10);
    EXPECT_EQ(co.Read(co.Ram(kRAt), 5), (Words{3, 10, 13, 10, 0}));
    // Busy until the cycle count passes the end time; a read performs the update.
    co.chip.cycleCount = 1004;
    EXPECT_EQ(co.chip.ReadSfr(0xA0) & 0x10, 0x10);
    EXPECT_EQ(CoprocStateOf([&] { co.chip.XdataPointer(0x8000); }), cardcomm::esMemoryCollision);
    co.chip.cycleCount = 1005;
    EXPECT_EQ(co.chip.ReadSfr(0xA0) & 0x10, 0);
    EXPECT_EQ(CoprocStateOf([&] { co.chip.XdataPointer(0x8000); }), kCoprocNone);
    // The fixed divisors (SFR 0xA0 bit 7): index 1 is 48; indexes 4 and 5 are refused.
    co.chip.sfr[0xD9] = 0x20;
    EXPECT_EQ(co.Start(0x81), kCoprocNone);
    EXPECT_EQ(co.chip.coprocessor.endTime, 1005u + 35 * 5 / 48 + 1);
    co.chip.sfr[0xD9] = 0x80;
    EXPECT_EQ(co.Start(0x81), cardcomm::esInvalidSFR);
    co.chip.sfr[0xD9] = 0xA0;
    EXPECT_EQ(co.Start(0x81), cardcomm::esInvalidSFR);
}

TEST(P5CxCoprocessor, BusyBitTestWaitsForTheEndTime) {
    Coprocessor co;
    co.Parameters(0x00, 16, 16);  // (33 x 33) co-processor cycles: 1089 x 24 / 216 + 1 = 122
    // MOV 0xA0,#1; JB 0xA4,$ (falls through at once); JNB 0xA4,+2 (jumps)
    const uint8_t program[] = {0x75, 0xA0, 0x01, 0x20, 0xA4, 0xFD, 0x30, 0xA4, 0x02};
    for (size_t i = 0; i < sizeof program; ++i) *co.chip.CodePointer(P5CxChip::kCodeStart + i) = program[i];
    co.chip.pc = P5CxChip::kCodeStart;
    co.chip.Step();
    const uint64_t endTime = co.chip.coprocessor.endTime;
    EXPECT_GT(endTime, co.chip.cycleCount + 10);
    co.chip.Step();
    EXPECT_EQ(co.chip.pc, P5CxChip::kCodeStart + 6);
    EXPECT_EQ(co.chip.cycleCount, endTime + 2);  // waited, then JB's own 2 cycles
    EXPECT_EQ(co.chip.sfr[0xA0] & 0x10, 0);
    co.chip.Step();
    EXPECT_EQ(co.chip.pc, P5CxChip::kCodeStart + 11);
}

TEST(P5CxCoprocessor, CarryZeroAndComplement) {
    Coprocessor co;
    // 5/2 on C = 1 (2 words): 2^64 - 1 and the borrow; the zero flag clears.
    co.Put(co.Ram(kCAt), {1, 0});
    co.Parameters(0x58, 2, 0);
    co.chip.ExtendedSfr(0x1A0) |= 0x02;
    EXPECT_EQ(co.Start(), kCoprocNone);
    EXPECT_EQ(co.Read(co.Ram(kRAt), 2), (Words{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_TRUE(co.Carry());
    EXPECT_FALSE(co.Zero());
    // Writing SFR 0xA0 with bit 4 clears the zero flag.
    co.chip.ExtendedSfr(0x1A0) |= 0x02;
    co.chip.cycleCount = co.chip.coprocessor.endTime + 1;
    EXPECT_EQ(co.Start(0x10), kCoprocNone);
    EXPECT_FALSE(co.Zero());
}

TEST(P5CxCoprocessor, RefusedParameters) {
    struct Case {
        const char* what;
        uint8_t command;
        uint32_t lenA, lenB;
        uint32_t rAt;
        int state;
    };
    const Case cases[] = {
        {"command 0x90", 0x90, 1, 1, kRAt, cardcomm::esCCPError},
        {"4/0", 0x40, 1, 1, kRAt, cardcomm::esNotImplemented},
        {"4/1", 0x44, 1, 1, kRAt, cardcomm::esCCPError},
        {"0/2", 0x08, 1, 1, kRAt, cardcomm::esCCPError},
        {"6/2", 0x68, 1, 1, kRAt, cardcomm::esCCPError},
        {"8/1", 0x84, 1, 1, kRAt, cardcomm::esCCPError},
        {"0/0 with C from EEPROM", 0x03, 1, 1, kRAt, cardcomm::esCCPError},
        {"1/1 with A from EEPROM", 0x15, 4, 0, kRAt, cardcomm::esCCPError},
        {"1/2 without C from EEPROM", 0x18, 2, 2, kRAt, cardcomm::esCCPError},
        {"7/0 with B from EEPROM", 0x72, 2, 1, kRAt, cardcomm::esCCPError},
        {"0/0 with B shorter than A", 0x00, 3, 2, kRAt, cardcomm::esCCPError},
        {"1/0 with lenB 1", 0x10, 1, 1, kRAt, cardcomm::esCCPError},
        {"1/0 3 x 3 with C from EEPROM", 0x13, 3, 3, kRAt, cardcomm::esCCPError},
        {"1/1 with lenA 3", 0x14, 3, 0, kRAt, cardcomm::esCCPError},
        {"5/3 3 x 3", 0x5C, 3, 3, kRAt, cardcomm::esCCPError},
        {"A of 0 words", 0x3C, 0, 0, kRAt, cardcomm::esCCPError},
        {"B of 0 words", 0x20, 1, 0, kRAt, cardcomm::esCCPError},
        {"R past the co-processor RAM", 0x3C, 2, 0, 639, cardcomm::esCCPError},
        {"R at the end of the co-processor RAM", 0x3C, 2, 0, 638, kCoprocNone},
        {"A of 4095 words", 0x3C, 4095, 0, kRAt, cardcomm::esCCPError},
        {"7/0 divisor with a zero top word", 0x70, 3, 2, kRAt, cardcomm::esCCPError},
        {"7/0 dividend shorter than divisor", 0x70, 1, 2, kRAt, cardcomm::esCCPError},
        {"8/0 even modulus", 0x80, 2, 2, kRAt, cardcomm::esCCPError},
        {"8/0 lengths differ", 0x80, 2, 1, kRAt, cardcomm::esCCPError},
    };
    for (const Case& c : cases) {
        Coprocessor co;
        co.Put(co.Ram(kAAt), {2, 7, 9});
        co.Put(co.Ram(kBAt), {1, 0, 0});
        co.Parameters(c.command, c.lenA, c.lenB, 0, c.rAt);
        EXPECT_EQ(co.Start(), c.state) << c.what;
        if (c.state != kCoprocNone) {
            EXPECT_EQ(co.chip.sfr[0xA0] & 0x10, 0) << c.what;
        }
    }
    // An EEPROM operand (here A of 0/1) must stay inside its bank and the EEPROM.
    struct Placement {
        uint8_t bank;
        uint32_t aAt, lenA;
        int state;
    };
    const Placement placements[] = {
        {1, 0xFFF, 1, kCoprocNone},                  // the last word of the 16 KB bank
        {1, 0xFFF, 2, cardcomm::esCCPError},   // one word past it
        {4, 0xFBF, 1, kCoprocNone},                  // bank 4 ends with the EEPROM at 0x13F00
        {4, 0xFC0, 1, cardcomm::esCCPError},
        {5, 0x000, 1, cardcomm::esCCPError},   // bank 5 starts past the EEPROM
    };
    for (const Placement& p : placements) {
        Coprocessor co;
        Coprocessor::Offsets o;
        o.a = p.aAt;
        co.Set(0x05, p.lenA, 3, o, p.bank);
        EXPECT_EQ(co.Start(), p.state) << int(p.bank) << " " << p.aAt << " " << p.lenA;
    }
}

TEST(P5CxCoprocessor, DivisionAndInversionLeaveTheirOperandAreas) {
    {
        Coprocessor co;  // 2^32 x 3 + 101 divided by 7 = 0x6DB6DB7C rest 1
        co.chip.sfr[0xD9] = 0;
        co.Put(co.Ram(kAAt), {101, 3, 0x11111111});
        co.Put(co.Ram(kBAt), {7, 0x22222222});
        co.Put(co.Ram(kRAt), {0, 0, 0, 0, 0, 0, 0x33333333});
        co.Parameters(0x70, 2, 1);
        EXPECT_EQ(co.Start(), kCoprocNone);
        // Quotient (2 words) over 6 pattern words at R, A's area remainder then quotient, B
        // patterned.
        EXPECT_EQ(co.Read(co.Ram(kRAt), 7), (Words{0x6DB6DB7C, 0, kPattern, kPattern, kPattern, kPattern, 0x33333333}));
        EXPECT_EQ(co.Read(co.Ram(kAAt), 3), (Words{1, 0x6DB6DB7C, 0}));
        EXPECT_EQ(co.Read(co.Ram(kBAt), 2), (Words{kPattern, 0x22222222}));
        // (lenA + 1) x 750 x (lenA - lenB + 1) = 4500 co-processor cycles; row 0: 4500 x 5 / 48 + 1.
        EXPECT_EQ(co.chip.coprocessor.endTime - co.chip.cycleCount, 469u);
    }
    {
        Coprocessor co;  // remainder variant: 2^32 x 3 + 106 = 7 x 0x6DB6DB7C + 6
        co.Put(co.Ram(kAAt), {106, 3});
        co.Put(co.Ram(kBAt), {7});
        co.Parameters(0x74, 2, 1);
        EXPECT_EQ(co.Start(), kCoprocNone);
        EXPECT_EQ(co.Read(co.Ram(kRAt), 6), (Words{6, kPattern, kPattern, kPattern, kPattern, kPattern}));
    }
    {
        Coprocessor co;  // 3^-1 modulo 7 = 5
        co.Put(co.Ram(kAAt), {7, 0x44444444});
        co.Put(co.Ram(kBAt), {3});
        co.Put(co.Ram(kCAt), {0x55555555, 0x66666666});
        co.Parameters(0x80, 1, 1);
        EXPECT_EQ(co.Start(), kCoprocNone);
        EXPECT_EQ(co.Read(co.Ram(kRAt), 1), (Words{5}));
        EXPECT_EQ(co.Read(co.Ram(kAAt), 2), (Words{1, 7}));  // 1, then the copy of A
        EXPECT_EQ(co.Read(co.Ram(kBAt), 1), (Words{1}));
        EXPECT_EQ(co.Read(co.Ram(kCAt), 2), (Words{kPattern, 0x66666666}));
    }
    {
        Coprocessor co;  // 3 has no inverse modulo 9: the gcd 3 stays in A's and B's areas
        co.Put(co.Ram(kAAt), {9});
        co.Put(co.Ram(kBAt), {3});
        co.Parameters(0x80, 1, 1);
        EXPECT_EQ(co.Start(), kCoprocNone);
        EXPECT_EQ(co.Read(co.Ram(kRAt), 1), (Words{kPattern}));
        EXPECT_EQ(co.Read(co.Ram(kAAt), 2), (Words{3, 9}));
        EXPECT_EQ(co.Read(co.Ram(kBAt), 1), (Words{3}));
    }
}

TEST(P5CxCoprocessor, CommandList) {
    Coprocessor co;
    co.Put(co.Ram(kAAt), {5});
    co.Put(co.Ram(kBAt), {6});
    // Two descriptors at XDATA 0x0100: A x B to R, then R + k(=1) to word 490.
    const uint8_t descriptors[22] = {
        0x00, kAAt, 1, 0x00, kBAt, 1, 0x00, kRAt & 0xFF, 0x00, 0x01, kBank,
        0x2C, kRAt & 0xFF, 1, 0x01, 0, 0, 0, 490 & 0xFF, 0x01, 0x01, kBank,
    };
    for (size_t i = 0; i < sizeof descriptors; ++i) *co.chip.XdataPointer(static_cast<uint16_t>(0x100 + i)) = descriptors[i];
    co.chip.WriteModelSfr(0x1A1, 2);
    co.chip.WriteModelSfr(0x1A2, 0x00);
    co.chip.WriteModelSfr(0x1A3, 0x01);
    co.chip.WriteModelSfr(0x1A4, 0x00);
    co.chip.sfr[0xA0] = 0;
    co.chip.sfr[0xD9] = 0;
    EXPECT_EQ(ExecutionStateOf([&] { co.chip.WriteModelSfr(0x1A0, 0x11); }), kCoprocNone);
    EXPECT_EQ(co.chip.ExtendedSfr(0x1A1), 0);
    EXPECT_EQ(co.chip.ExtendedSfr(0x1A2), 0x00);
    EXPECT_EQ(co.chip.ExtendedSfr(0x1A3), 0x01);
    EXPECT_EQ(co.chip.ExtendedSfr(0x1A4), 0x16);
    EXPECT_EQ(co.chip.ExtendedSfr(0x1A0) & 0x10, 0x10);
    EXPECT_EQ(co.Read(co.Ram(kRAt), 2), (Words{30, 0}));
    EXPECT_EQ(co.Read(co.Ram(490), 1), (Words{31}));
    // (3 x 3) + (4 + 9) co-processor cycles at row 0: 22 x 5 / 48 + 1.
    EXPECT_EQ(co.chip.coprocessor.endTime - co.chip.cycleCount, 22u * 5 / 48 + 1);
    EXPECT_EQ(co.chip.sfr[0xA0] & 0x10, 0x10);
    // Bits 2, 3, 5, 6, 7 are not implemented; a list needs SFR 0xA0 bits 0-3 clear.
    EXPECT_EQ(ExecutionStateOf([&] { co.chip.WriteModelSfr(0x1A0, 0x04); }), cardcomm::esNotImplemented);
    co.chip.sfr[0xA0] = 0x08;
    EXPECT_EQ(ExecutionStateOf([&] { co.chip.WriteModelSfr(0x1A0, 0x01); }), cardcomm::esCCPError);
    // While a list runs (bit 0 set) SFR 0xA0 cannot start an operation.
    co.chip.ExtendedSfr(0x1A0) |= 0x01;
    EXPECT_EQ(co.Start(), cardcomm::esCCPError);
}

TEST(P5CxCoprocessor, ClockRowsAboveTheSlowClockNeedTheNewP5CD) {
    auto run = [](P5CxChip& chip) {
        chip.Reset();
        chip.sfr[0xD9] = 11;  // f = 36
        chip.WriteModelSfr(0x99, 0x3C);
        chip.WriteModelSfr(0xF9, 1);
        chip.WriteModelSfr(0xAC, 10);
        return ExecutionStateOf([&] { chip.WriteModelSfr(0xA0, 0x01); });
    };
    cardsim::P5CC036 cc;
    cardsim::P5CD016 cd;
    EXPECT_EQ(run(cc), cardcomm::esInvalidSFR);
    EXPECT_EQ(cc.sfr[0xA0] & 0x10, 0);
    EXPECT_EQ(run(cd), kCoprocNone);
    EXPECT_EQ(cd.coprocessor.endTime - cd.cycleCount, 13u * 36 / (6 * 36) + 1);
}

}  // namespace
