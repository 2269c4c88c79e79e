// Single arithmetic of image B on the SLE44C80S model and of the AT90SC3232C card (AvrCardSingle):
// every Single instruction on operands that show rounding to nearest even, subnormals, infinity,
// -0 and the errors. Expected bit patterns
// were worked out with exact rational arithmetic (python3 fractions), not with the card.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>

#include "AvrProgramCard.h"
#include "ProgramCard.h"
#include "testsupport/Bytes.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

// Widening to int64_t happens from an unsigned value, so a pattern with the sign bit set, such as
// 0x80000000, reaches Long as a positive number and is not sign-extended.
Bytes SingleS(uint32_t bits) { return Long(int64_t(bits)); }

// One P-code snippet with its input and the answer owed. An empty result marks an error case:
// RunCases reads sw only then, and otherwise expects 0x9000.
struct SingleCase {
    const char* what;
    // Must leave its result in the parameter area, since the answer is those 8 bytes.
    std::vector<std::pair<Opcode, Bytes>> code;  // between ENTER 0 and EXIT
    Bytes params;                                // 8 bytes: left at FP-10, right at FP-6
    Bytes result;                                // the parameter area after the command
    uint16_t sw = 0x9000;                        // with an empty result
};

// left OP right into left; the answer is the result and the right operand.
SingleCase Binary(const char* what, Opcode op, uint32_t left, uint32_t right, int64_t result)
{
    // The operands 0xF6 and 0xFA are the signed offsets -10 and -6 from FP. The left operand is
    // pushed first, so for SUBR and DIVR it is the minuend or dividend; the pop at 0xF6 overwrites
    // it with the result.
    SingleCase c{what,
           {{Opcode::PUFLB, {0xF6}}, {Opcode::PUFLB, {0xFA}}, {op, {}}, {Opcode::POFLB, {0xF6}}},
           Concat({SingleS(left), SingleS(right)}),
           {}};
    // The sign of result tells the two kinds of case apart: zero or more is a bit pattern, a
    // negative number is a negated status word. So -0x6402 expects status 0x6402 and no data. It
    // takes an int64_t, because patterns such as 0xC0700000 would not stay positive in 32 signed
    // bits.
    if (result >= 0)
        c.result = Concat({SingleS(uint32_t(result)), SingleS(right)});
    else
        c.sw = uint16_t(-result);
    return c;
}

// OP on the first Single; the answer is the result and the second parameter unchanged.
SingleCase Unary(const char* what, Opcode op, uint32_t operand, int64_t result)
{
    // The filler 0x01020304 at FP-6 must come back unchanged, which shows that the instruction and
    // the pop wrote only to the first four bytes.
    SingleCase c{what, {{Opcode::PUFLB, {0xF6}}, {op, {}}, {Opcode::POFLB, {0xF6}}},
           Concat({SingleS(operand), SingleS(0x01020304)}), {}};
    // The same convention as in Binary: a negative result is a negated status word.
    if (result >= 0)
        c.result = Concat({SingleS(uint32_t(result)), SingleS(0x01020304)});
    else
        c.sw = uint16_t(-result);
    return c;
}

// COMPR: the Integer result and the Integer 0 into the left place.
SingleCase Compare(const char* what, uint32_t left, uint32_t right, int result)
{
    // POFLB stores four bytes at once, so the Integer and the zero word behind it replace the
    // whole left operand. For 1 < 2 the answer is Word(-1), Word(0) and then the untouched right
    // operand.
    return {what,
            {{Opcode::PUFLB, {0xF6}}, {Opcode::PUFLB, {0xFA}}, {Opcode::COMPR, {}},
             {Opcode::POFLB, {0xF6}}},
            Concat({SingleS(left), SingleS(right)}),
            Concat({Word(result), Word(0), SingleS(right)})};
}

// Puts all cases into one card program, one command per case, and runs them in a single session.
// The case number travels in the one-byte INS, so a table can hold at most 256 cases.
template <class CardT>
void RunCases(const std::vector<SingleCase>& cases)
{
    CardProgram p;
    AddCaseCommands(p, cases.size(), [&](size_t k) { return cases[k].code; });
    CardT card(p);
    std::vector<Bytes> apdus;
    // INS k has to select the command made from cases[k]. Lc and Le are both 8, the size of the
    // two Singles.
    for (size_t k = 0; k < cases.size(); ++k)
        apdus.push_back(Concat({{0x80, uint8_t(k), 0, 0, 8}, cases[k].params, {8}}));
    const auto answers = card.Session(apdus);
    // Stops here on a wrong count, because the loop below indexes cases by the answer number.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t k = 0; k < answers.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        EXPECT_EQ(answers[k].sw, cases[k].result.empty() ? cases[k].sw : 0x9000);
        // Compared in error cases too: there the result is empty, so the card must send no data
        // with the error status.
        EXPECT_EQ(answers[k].data, cases[k].result);
    }
}

constexpr uint32_t kOne = 0x3F800000, kSingleTwo = 0x40000000, kInf = 0x7F800000, kNaN = 0x7FC00000;
constexpr uint32_t kMinusZero = 0x80000000, kMax = 0x7F7FFFFF, kMinNormal = 0x00800000;
// Negated status words, for the result argument of Binary and Unary.
constexpr int64_t kInvalidReal = -0x6409, kOverflow = -0x640A;

// An infinite or not-a-number operand is an error, but a sum that overflows gives infinity with
// 0x9000. The ties: 2^-24 is half a unit in the last place of 1, so 0x3F800000 stays as the even
// neighbour while 0x3F800001 moves up to 0x3F800002. In 123456.7 - 123456.6 the operands differ by
// 13 units of 2^-7, exactly 0.1015625 or 0x3DD00000.
template <class CardT>
void AdditionAndSubtraction()
{
    RunCases<CardT>({
        Binary("1.5 + 2.25", Opcode::ADDR, 0x3FC00000, 0x40100000, 0x40700000),
        Binary("1 + 2^-24 ties to even", Opcode::ADDR, kOne, 0x33800000, kOne),
        Binary("(1 + 2^-23) + 2^-24 ties up", Opcode::ADDR, 0x3F800001, 0x33800000, 0x3F800002),
        Binary("1 + 2^-100 keeps 1", Opcode::ADDR, kOne, 0x0D800000, kOne),
        Binary("-1 + 0", Opcode::ADDR, 0xBF800000, 0, 0xBF800000),
        Binary("largest + largest: infinity", Opcode::ADDR, kMax, kMax, kInf),
        Binary("infinity + 1", Opcode::ADDR, kInf, kOne, kInvalidReal),
        Binary("1 + not-a-number", Opcode::ADDR, kOne, kNaN, kInvalidReal),
        Binary("1 - 1 is +0", Opcode::SUBR, kOne, kOne, 0),
        Binary("-1 - -1 is +0", Opcode::SUBR, 0xBF800000, 0xBF800000, 0),
        Binary("3 - 5", Opcode::SUBR, 0x40400000, 0x40A00000, 0xC0000000),
        Binary("123456.7 - 123456.6", Opcode::SUBR, 0x47F1205A, 0x47F1204D, 0x3DD00000),
        Binary("1.5 * 2^-126 - 2^-126: subnormal", Opcode::SUBR, 0x00C00000, kMinNormal, 0x00400000),
        Binary("-0 - 0 is +0", Opcode::SUBR, kMinusZero, 0, 0),
    });
}
TEST(CardSingle, AdditionAndSubtraction) { AdditionAndSubtraction<Card>(); }
TEST(AvrCardSingle, AdditionAndSubtraction) { AdditionAndSubtraction<AvrProgramCard>(); }

// Subnormals are covered on both sides: 2^-130 is 2^19 units of 2^-149, hence 0x00080000, and 3
// units divided by 4 are 0.75 of a unit, which rounds to 1. A zero divisor of either sign gives
// 0x6402, even for 0 / 0, and a product of zero with a negative number is expected as +0.
template <class CardT>
void MultiplicationAndDivision()
{
    RunCases<CardT>({
        Binary("1.5 * -2.5", Opcode::MULR, 0x3FC00000, 0xC0200000, 0xC0700000),
        Binary("3 * 0.1", Opcode::MULR, 0x40400000, 0x3DCCCCCD, 0x3E99999A),
        Binary("(1 + 2^-23)^2 rounds", Opcode::MULR, 0x3F800001, 0x3F800001, 0x3F800002),
        Binary("largest mantissas", Opcode::MULR, 0x3FFFFFFF, 0x3FFFFFFF, 0x407FFFFE),
        Binary("2^-100 * 2^-30: subnormal", Opcode::MULR, 0x0D800000, 0x30800000, 0x00080000),
        Binary("subnormal * 2^23", Opcode::MULR, 0x00000003, 0x4B000000, 0x01400000),
        Binary("2^100 * 2^100: infinity", Opcode::MULR, 0x71800000, 0x71800000, kInf),
        Binary("0 * -5 is +0", Opcode::MULR, 0, 0xC0A00000, 0),
        Binary("1 / 3", Opcode::DIVR, kOne, 0x40400000, 0x3EAAAAAB),
        Binary("10 / 3", Opcode::DIVR, 0x41200000, 0x40400000, 0x40555555),
        Binary("7 / -2", Opcode::DIVR, 0x40E00000, 0xC0000000, 0xC0600000),
        Binary("(1 + 2^-23) / (1 + 3 * 2^-23)", Opcode::DIVR, 0x3F800001, 0x3F800003, 0x3F7FFFFC),
        Binary("subnormal / 4 rounds up", Opcode::DIVR, 0x00000003, 0x40800000, 0x00000001),
        Binary("0 / 5", Opcode::DIVR, 0, 0x40A00000, 0),
        Binary("5 / 0", Opcode::DIVR, 0x40A00000, 0, -0x6402),
        Binary("5 / -0", Opcode::DIVR, 0x40A00000, kMinusZero, -0x6402),
        Binary("0 / 0", Opcode::DIVR, 0, 0, -0x6402),
        Binary("1 / infinity", Opcode::DIVR, kOne, kInf, kInvalidReal),
    });
}
TEST(CardSingle, MultiplicationAndDivision) { MultiplicationAndDivision<Card>(); }
TEST(AvrCardSingle, MultiplicationAndDivision) { MultiplicationAndDivision<AvrProgramCard>(); }

// NEGR refuses infinity where ABSR lets it pass, and neither NEGR nor SQRTR may return -0. The
// root of the largest Single lies just under the midpoint between 0x5F7FFFFF and 2^64, so it must
// round down. Pairs of negative numbers are compared both ways because their bit patterns order
// opposite to their values.
template <class CardT>
void SignSquareRootAndComparison()
{
    RunCases<CardT>({
        Unary("NEGR 2.5", Opcode::NEGR, 0x40200000, 0xC0200000),
        Unary("NEGR 0", Opcode::NEGR, 0, 0),
        Unary("NEGR -0", Opcode::NEGR, kMinusZero, 0),
        Unary("NEGR infinity", Opcode::NEGR, kInf, kInvalidReal),
        Unary("ABSR -2.5", Opcode::ABSR, 0xC0200000, 0x40200000),
        Unary("ABSR -infinity needs no check", Opcode::ABSR, 0xFF800000, kInf),
        Unary("SQRTR 4", Opcode::SQRTR, 0x40800000, kSingleTwo),
        Unary("SQRTR 2", Opcode::SQRTR, kSingleTwo, 0x3FB504F3),
        Unary("SQRTR 10", Opcode::SQRTR, 0x41200000, 0x404A62C2),
        Unary("SQRTR 0.5", Opcode::SQRTR, 0x3F000000, 0x3F3504F3),
        Unary("SQRTR largest", Opcode::SQRTR, kMax, 0x5F7FFFFF),
        Unary("SQRTR smallest subnormal", Opcode::SQRTR, 0x00000001, 0x1A3504F3),
        Unary("SQRTR -0", Opcode::SQRTR, kMinusZero, 0),
        Unary("SQRTR -1", Opcode::SQRTR, 0xBF800000, -0x640B),
        Unary("SQRTR not-a-number", Opcode::SQRTR, kNaN, kInvalidReal),
        Compare("1 < 2", kOne, kSingleTwo, -1),
        Compare("2 > 1", kSingleTwo, kOne, 1),
        Compare("-0 = 0", kMinusZero, 0, 0),
        Compare("0 = -0", 0, kMinusZero, 0),
        Compare("-1 > -2", 0xBF800000, 0xC0000000, 1),
        Compare("-2 < -1", 0xC0000000, 0xBF800000, -1),
        Compare("-1 < 1", 0xBF800000, kOne, -1),
        Compare("1 > -1", kOne, 0xBF800000, 1),
        Compare("infinity compares by its bits", kInf, kMax, 1),
    });
}
TEST(CardSingle, SignSquareRootAndComparison) { SignSquareRootAndComparison<Card>(); }
TEST(AvrCardSingle, SignSquareRootAndComparison) { SignSquareRootAndComparison<AvrProgramCard>(); }

template <class CardT>
void Conversions()
{
    // The Integer takes two bytes at FP-10 and the Single goes to FP-6, so input and result both
    // appear in the answer.
    auto fromWord = [](const char* what, int v, uint32_t bits) {
        return SingleCase{what, {{Opcode::PUFWB, {0xF6}}, {Opcode::CVTWR, {}}, {Opcode::POFLB, {0xFA}}},
                    Concat({Word(v), Bytes(6, 0)}), Concat({Word(v), Word(0), SingleS(bits)})};
    };
    // sw 0x9000: the Integer v, else the status word alone.
    auto toWord = [](const char* what, uint32_t bits, int v, uint16_t sw = 0x9000) {
        // POFWB writes only two bytes at FP-6; the last two keep the zeros they were sent with.
        SingleCase c{what, {{Opcode::PUFLB, {0xF6}}, {Opcode::CVTRW, {}}, {Opcode::POFWB, {0xFA}}},
               Concat({SingleS(bits), Bytes(4, 0)}), {}, sw};
        // For any other status the result stays empty and v is ignored, which makes RunCases check
        // sw.
        if (sw == 0x9000)
            c.result = Concat({SingleS(bits), Word(v), Word(0)});
        return c;
    };
    // CVTLR and CVTRL go through Unary with the Long given as its unsigned pattern: -2.5 ties to
    // -2, written 0xFFFFFFFE. The range is lopsided, so -2^31 converts while 2^31 overflows.
    RunCases<CardT>({
        fromWord("CVTWR -3", -3, 0xC0400000),
        fromWord("CVTWR 32767", 32767, 0x46FFFE00),
        fromWord("CVTWR 0", 0, 0),
        Unary("CVTLR 2^24 + 1 ties to even", Opcode::CVTLR, 16777217, 0x4B800000),
        Unary("CVTLR 2^24 + 3 ties up", Opcode::CVTLR, 16777219, 0x4B800002),
        Unary("CVTLR -2^31", Opcode::CVTLR, 0x80000000, 0xCF000000),
        Unary("CVTLR -1", Opcode::CVTLR, 0xFFFFFFFF, 0xBF800000),
        Unary("CVTRL 2.5", Opcode::CVTRL, 0x40200000, 2),
        Unary("CVTRL 2.51", Opcode::CVTRL, 0x4020A3D7, 3),
        Unary("CVTRL -2.5", Opcode::CVTRL, 0xC0200000, 0xFFFFFFFE),
        Unary("CVTRL -0.5", Opcode::CVTRL, 0xBF000000, 0),
        Unary("CVTRL 1e-30", Opcode::CVTRL, 0x0DA24260, 0),
        Unary("CVTRL -2^31", Opcode::CVTRL, 0xCF000000, 0x80000000),
        Unary("CVTRL 2^31", Opcode::CVTRL, 0x4F000000, kOverflow),
        Unary("CVTRL 3e9", Opcode::CVTRL, 0x4F32D05E, kOverflow),
        Unary("CVTRL infinity", Opcode::CVTRL, kInf, kInvalidReal),
        toWord("CVTRW 32767.4", 0x46FFFECD, 32767),
        toWord("CVTRW -32768", 0xC7000000, -32768),
        toWord("CVTRW 40000 passes CVTRL, then overflows", 0x471C4000, 0, 0x640A),
    });
}
TEST(CardSingle, Conversions) { Conversions<Card>(); }
TEST(AvrCardSingle, Conversions) { Conversions<AvrProgramCard>(); }

}  // namespace

namespace {

// A random finite Single: any bit pattern, or one near 1 (where sums cancel and round).
uint32_t RandomSingle(std::mt19937& random)
{
    uint32_t bits = random();
    // Odd patterns keep sign and mantissa but get an exponent field of 118 to 137, so their
    // magnitude runs from 2^-9 to just below 2^11.
    if (bits & 1)
        bits = (bits & 0x807FFFFF) | ((118 + (bits >> 24) % 20) << 23);
    // Exponent 255 would be infinity or not-a-number, which the card answers with an error.
    // Clearing bit 30 turns the field into 127, a magnitude from 1 to just below 2.
    if (((bits >> 23) & 0xFF) == 0xFF)
        bits &= 0xBFFFFFFF;
    return bits;
}

// The host can yield -0, for example from 0 * -5, where the card owes +0; the two are made equal
// before comparing.
uint32_t Bits(float f)
{
    const uint32_t b = std::bit_cast<uint32_t>(f);
    return b == 0x80000000 ? 0 : b;
}

// The card against the host's IEEE arithmetic (round to nearest even, subnormals kept) on
// random operands.
template <class CardT>
void AgreesWithIeeeArithmeticOnRandomOperands()
{
    const Opcode ops[] = {Opcode::ADDR, Opcode::SUBR, Opcode::MULR, Opcode::DIVR, Opcode::SQRTR};
    CardProgram p;
    // The index in ops serves as the INS byte, both here and in the APDUs below.
    for (size_t k = 0; k < std::size(ops); ++k) {
        const std::string name = "r" + std::to_string(k);
        p.commands.push_back({0x80, uint8_t(k), 8, name});
        p.Label(name).Op(Opcode::ENTER, {0}).Op(Opcode::PUFLB, {0xF6});
        // The square root takes one operand; a second push would make it work on the wrong one.
        if (ops[k] != Opcode::SQRTR)
            p.Op(Opcode::PUFLB, {0xFA});
        p.Op(ops[k]).Op(Opcode::POFLB, {0xF6}).Op(Opcode::EXIT);
    }
    CardT card(p);
    // A fixed seed gives the same operands in each run and on both cards, so a failing command
    // number can be reproduced.
    std::mt19937 random(2026);
    std::vector<Bytes> apdus;
    std::vector<uint32_t> expected;
    for (int n = 0; n < 100; ++n) {
        for (size_t k = 0; k < std::size(ops); ++k) {
            uint32_t a = RandomSingle(random), b = RandomSingle(random);
            const float x = std::bit_cast<float>(a), y = std::bit_cast<float>(b);
            float r = 0;
            switch (ops[k]) {
            case Opcode::ADDR: r = x + y; break;
            case Opcode::SUBR: r = x - y; break;
            case Opcode::MULR: r = x * y; break;
            case Opcode::DIVR:
                // Also true for -0. The divisor becomes 1 to keep 0x6402 out of the run, and the
                // quotient is taken from b, since y still holds the old value.
                if (y == 0)
                    b = 0x3F800000;
                r = x / std::bit_cast<float>(b);
                break;
            default:
                // A negative operand would end in an error status. The sign is cleared in a
                // itself, so the card gets the same operand as the host.
                a &= 0x7FFFFFFF;
                r = std::sqrt(std::bit_cast<float>(a));
                break;
            }
            apdus.push_back(Concat({{0x80, uint8_t(k), 0, 0, 8}, SingleS(a), SingleS(b), {8}}));
            expected.push_back(Bits(r));
        }
    }
    const auto answers = card.Session(apdus);
    ASSERT_EQ(answers.size(), apdus.size());
    for (size_t n = 0; n < answers.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "command " << n << ": " << testsupport::ToHex(apdus[n]));
        // Must stop the test on an error status, since such an answer may lack the four bytes that
        // the next line reads.
        ASSERT_EQ(answers[n].sw, 0x9000);
        // Only the result is compared; the four bytes behind it are the second parameter.
        EXPECT_EQ(Bytes(answers[n].data.begin(), answers[n].data.begin() + 4), SingleS(expected[n]));
    }
}
TEST(CardSingle, AgreesWithIeeeArithmeticOnRandomOperands) { AgreesWithIeeeArithmeticOnRandomOperands<Card>(); }
TEST(AvrCardSingle, AgreesWithIeeeArithmeticOnRandomOperands) { AgreesWithIeeeArithmeticOnRandomOperands<AvrProgramCard>(); }

}  // namespace
