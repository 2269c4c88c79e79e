/*
 * Checks how the machine's Single (32-bit float) instructions and its conversions between numbers
 * and text behave, down to exact bit patterns and error messages. Most tests assemble a small
 * program that pushes operands from memory at Vars, runs one instruction and pops the result back
 * into memory. Run returns an empty string on success or the error text with its PC, so results
 * are read only after a run that came back empty. The SingleText tests call SingleToText directly
 * and need no program.
 */
#include "testsupport/MachineTestSupport.h"

#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <optional>

using pcode::Opcode;
using namespace machine;
using namespace testsupport;

namespace {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class SingleTest : public MachineTest {
protected:
    // Applies a one- or two-operand instruction to Singles (or raw bit patterns) in memory.
    std::string Apply(Opcode op, uint32_t left, std::optional<uint32_t> right, int resultSize = 4) {
        // Each OpW takes three bytes, an opcode and a word, so the tested opcode sits at 0003 with
        // one operand and at 0006 with two. The PCs in the expected error texts depend on this
        // layout.
        Assembler a;
        a.OpW(Opcode::PUELW, Vars);
        if (right) a.OpW(Opcode::PUELW, Vars + 4);
        a.Op(op);
        // A resultSize other than 4 pops a Word instead of a Long, for instructions such as CVTRW;
        // read it with Word, not with Result.
        a.OpW(resultSize == 4 ? Opcode::POELW : Opcode::POEWW, Vars + 8).Op(Opcode::EXIT);
        Load(a);
        m.WriteLong(Vars, left);
        if (right) m.WriteLong(Vars + 4, *right);
        return Run();
    }
    // Meaningful only after an Apply that returned "" and popped four bytes.
    float Result() { return std::bit_cast<float>(Long(Vars + 8)); }
};

TEST_F(SingleTest, Arithmetic) {
    ASSERT_EQ(Apply(Opcode::ADDR, Bits(1.5f), Bits(2.25f)), "");
    EXPECT_EQ(Result(), 3.75f);
    ASSERT_EQ(Apply(Opcode::SUBR, Bits(1.0f), Bits(1.0f)), "");
    // Zero results are compared as bits, because -0.0f == 0.0f would hide a wrong sign.
    EXPECT_EQ(Long(Vars + 8), 0u);
    ASSERT_EQ(Apply(Opcode::MULR, Bits(-0.0f), Bits(5.0f)), "");
    EXPECT_EQ(Long(Vars + 8), 0u);  // negative zero is pushed as 0
    ASSERT_EQ(Apply(Opcode::DIVR, Bits(1.0f), Bits(3.0f)), "");
    EXPECT_EQ(Result(), 1.0f / 3.0f);
    ASSERT_EQ(Apply(Opcode::NEGR, Bits(2.0f), std::nullopt), "");
    EXPECT_EQ(Result(), -2.0f);
    ASSERT_EQ(Apply(Opcode::SQRTR, Bits(2.0f), std::nullopt), "");
    EXPECT_EQ(Result(), std::sqrt(2.0f));
    ASSERT_EQ(Apply(Opcode::SQRTR, Bits(-0.0f), std::nullopt), "");
    EXPECT_EQ(Long(Vars + 8), 0u);

    // A negative zero divisor counts as zero.
    EXPECT_EQ(Apply(Opcode::DIVR, Bits(1.0f), Bits(-0.0f)), "PCode error 2 at PC=0006");
    EXPECT_EQ(Apply(Opcode::SQRTR, Bits(-1.0f), std::nullopt), "PCode error 11 at PC=0003");
    // A not-a-number operand is refused with error 9, before any sum is stored.
    EXPECT_EQ(Apply(Opcode::ADDR, 0x7FC00000, Bits(1.0f)), "PCode error 9 at PC=0006");

    // The largest Single doubled is infinity: pushed, then rejected by the next reader only.
    ASSERT_EQ(Apply(Opcode::ADDR, Bits(FLT_MAX), Bits(FLT_MAX)), "");
    EXPECT_EQ(Long(Vars + 8), 0x7F800000u);
    EXPECT_EQ(Apply(Opcode::NEGR, 0x7F800000, std::nullopt), "PCode error 9 at PC=0003");
    // Unlike NEGR, ABSR accepts an infinity and just clears its sign: 0xFF800000 becomes
    // 0x7F800000.
    ASSERT_EQ(Apply(Opcode::ABSR, 0xFF800000, std::nullopt), "");
    EXPECT_EQ(Long(Vars + 8), 0x7F800000u);
}

TEST_F(SingleTest, ComparisonOnTheBits) {
    struct Case {
        float left, right;
        int16_t result;
    };
    for (const Case& c : {Case{-0.0f, 0.0f, 0}, Case{1.0f, 2.0f, -1}, Case{-1.0f, -2.0f, 1},
                          Case{-1.0f, 0.5f, -1}, Case{0.5f, -1.0f, 1}, Case{-3.0f, -3.0f, 0}}) {
        ASSERT_EQ(Apply(Opcode::COMPR, Bits(c.left), Bits(c.right)), "");
        // The Word result is expected in the high half of the popped Long with zeros below it, so
        // -1 reads back as 0xFFFF0000.
        EXPECT_EQ(Long(Vars + 8), uint32_t(uint16_t(c.result)) << 16) << c.left << " " << c.right;
    }
}

TEST_F(SingleTest, ConversionsRoundHalfTowardZero) {
    struct Case {
        float in;
        int32_t out;
        bool overflow;
    };
    // Exact halves go toward zero (2.5 to 2, -2.5 to -2), anything beyond a half goes to the
    // nearer integer (2.51 to 3, -2.75 to -3). 3e9 is above the Long range, while -2147483648 is
    // its lowest value and still fits.
    for (const Case& c : {Case{2.5f, 2, false}, Case{2.51f, 3, false}, Case{-2.5f, -2, false},
                          Case{-0.5f, 0, false}, Case{-2.75f, -3, false}, Case{3e9f, 0, true},
                          Case{-2147483648.0f, INT32_MIN, false}}) {
        SCOPED_TRACE(c.in);
        for (bool check : {true, false}) {
            Load(Assembler()
                     .OpW(Opcode::PUELW, Vars)
                     .Op(Opcode::CVTRL)
                     .OpW(Opcode::POELW, Vars + 8)
                     .Op(Opcode::EXIT));
            m.WriteLong(Vars, Bits(c.in));
            m.overflowCheck = check;
            const std::string failure = Run();
            // With the check off, an overflowing conversion must only run to the end; the value it
            // leaves is deliberately not compared.
            if (check && c.overflow) {
                EXPECT_EQ(failure, "PCode error 10 at PC=0003");
            } else {
                EXPECT_EQ(failure, "");
                if (!c.overflow) {
                    EXPECT_EQ(int32_t(Long(Vars + 8)), c.out);
                }
            }
        }
    }
    // 40000 passes the Long conversion and overflows the Integer one.
    EXPECT_EQ(Apply(Opcode::CVTRW, Bits(40000.0f), std::nullopt, 2), "PCode error 10 at PC=0003");
    ASSERT_EQ(Apply(Opcode::CVTRW, Bits(-1234.4f), std::nullopt, 2), "");
    EXPECT_EQ(int16_t(Word(Vars + 8)), -1234);
    // 16777217 is 2^24 + 1, which a Single's 24-bit significand cannot hold, so it rounds to the
    // even neighbour 16777216.
    ASSERT_EQ(Apply(Opcode::CVTLR, 16777217, std::nullopt), "");
    EXPECT_EQ(Result(), 16777216.0f);

    // The Word is signed: 0x8000 must convert to -32768, not 32768.
    Load(Assembler().OpW(Opcode::PUCWW, 0x8000).Op(Opcode::CVTWR).OpW(Opcode::POELW, Vars).Op(
        Opcode::EXIT));
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(std::bit_cast<float>(Long(Vars)), -32768.0f);
}

TEST(SingleText, SevenSignificantDigitsInTheMachinesForm) {
    // Plain notation covers 0.012345 up to seven integer digits; 0.0012345 and 12345678 already
    // take an exponent, written without a plus sign or leading zeros. Negative zero loses its
    // sign. The literal 9999999.5f is itself stored as 10000000, hence 1.000000E7.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.000000"},         {-0.0f, "0.000000"},        {0.1f, "0.1000000"},
        {1234567.0f, "1234567"},    {12345678.0f, "1.234568E7"}, {0.00012f, "1.200000E-4"},
        {0.0012345f, "1.234500E-3"}, {0.012345f, "0.01234500"},  {1.5e20f, "1.500000E20"},
        {1.5e-5f, "1.500000E-5"},   {-2.5f, "-2.500000"},       {-0.00012f, "-1.200000E-4"},
        {9999999.5f, "1.000000E7"}, {-FLT_MAX, "-3.402823E38"}, {1e-45f, "1.401298E-45"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(TerminalMachine::SingleToText(value), text);
}

// Values a program can store but not compute with: the texts of "%#.7G" (C99 7.19.6.1), with the
// sign of a not-a-number kept as glibc's printf keeps it.
TEST(SingleText, InfinityAndNotANumber) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x7F800000u, "INF"}, {0xFF800000u, "-INF"}, {0x7FC00000u, "NAN"},
        {0x7F800001u, "NAN"}, {0xFFC00000u, "-NAN"}, {0xFFFFFFFFu, "-NAN"},
    };
    for (const auto& [bits, text] : cases)
        EXPECT_EQ(TerminalMachine::SingleToText(std::bit_cast<float>(bits)), text) << bits;
}

TEST_F(SingleTest, NumberTextInstructions) {
    // The three result strings use slots two bytes apart, each passed by address after the number
    // to convert.
    const uint16_t Out = Vars + 0x20;
    Assembler a;
    a.Long(Vars, uint32_t(-42)).Long(Vars + 4, Bits(0.00012f));
    a.OpW(Opcode::PUELW, Vars).PushVar(Out).Op(Opcode::STRL_S);
    a.OpW(Opcode::PUELW, Vars).PushVar(Out + 2).Op(Opcode::HEX_S);
    a.OpW(Opcode::PUELW, Vars + 4).PushVar(Out + 4).Op(Opcode::STRR_S);
    a.Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(DynamicText(Out), "-42");
    // HEX_S shows the two's complement of the Long: -42 is 0xFFFFFFD6.
    EXPECT_EQ(DynamicText(Out + 2), "FFFFFFD6");
    EXPECT_EQ(DynamicText(Out + 4), "1.200000E-4");
}

// For VALL_S and VALHL_S, count is the number of characters read, blanks and signs included: "
// -12ab" stops after 4. For VALR_S a count of 0 does not mean that nothing was read: "-1.5" yields
// -1.5 with count 0.
struct ValueCase {
    Opcode op;
    std::string text;
    uint32_t value;
    uint16_t count;
    bool overflow;
};

TEST_F(SingleTest, TextToNumbers) {
    // Integer overflow keeps the low 32 bits: hexadecimal 100000000 gives 0, and -80000001 gives
    // 7FFFFFFF. Decimal 2147483648 overflows, yet -2147483648 has the same bits and does not;
    // hexadecimal text may use all 32 bits, so FFFFFFFF is accepted. Two minus signs cancel, and a
    // tab, unlike a space, ends the reading at once.
    const ValueCase cases[] = {
        {Opcode::VALL_S, " -12ab", uint32_t(-12), 4, false},
        {Opcode::VALL_S, "--7", 7, 3, false},
        {Opcode::VALL_S, "\t5", 0, 0, false},
        {Opcode::VALL_S, "2147483647", 2147483647, 10, false},
        {Opcode::VALL_S, "2147483648", 0x80000000, 10, true},
        {Opcode::VALL_S, "-2147483648", 0x80000000, 11, false},
        {Opcode::VALL_S, "99999999999", uint32_t(99999999999ull), 11, true},
        {Opcode::VALHL_S, "FFFFFFFF", 0xFFFFFFFF, 8, false},
        {Opcode::VALHL_S, "-1aG", uint32_t(-0x1A), 3, false},
        {Opcode::VALHL_S, "100000000", 0, 9, true},
        {Opcode::VALHL_S, "-80000001", 0x7FFFFFFF, 9, true},
        {Opcode::VALR_S, " 1.5e3x", Bits(1500.0f), 6, false},
        {Opcode::VALR_S, "-1.5", Bits(-1.5f), 0, false},
        {Opcode::VALR_S, ".25", Bits(0.25f), 3, false},
        {Opcode::VALR_S, "5.", Bits(5.0f), 2, false},
        {Opcode::VALR_S, "1e+5", Bits(100000.0f), 0, false},
        {Opcode::VALR_S, "2E-1", Bits(0.2f), 4, false},
        {Opcode::VALR_S, "-0", 0, 0, false},
        // Only decimal numbers: hexadecimal text, "inf" and "nan" read as 0.
        {Opcode::VALR_S, "0x10", 0, 1, false},
        {Opcode::VALR_S, "inf", 0, 0, false},
        {Opcode::VALR_S, " nan", 0, 0, false},
        {Opcode::VALR_S, "+2.5e1", Bits(25.0f), 0, false},
        {Opcode::VALR_S, "3e", Bits(3.0f), 0, false},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Overflowing texts are run both ways: unchecked they must deliver the wrapped value and
        // its count, checked they must fail.
        for (bool check : {false, true}) {
            Assembler a;
            a.Data(Vars + 0x20, c.text).PushRef(uint16_t(c.text.size()), Vars + 0x20).Op(c.op);
            // The count lies on top of the stack and the value below it, so the Word has to be
            // popped first.
            a.OpW(Opcode::POEWW, Vars).OpW(Opcode::POELW, Vars + 4).Op(Opcode::EXIT);
            Load(a);
            m.overflowCheck = check;
            const std::string failure = Run();
            if (check && c.overflow) {
                EXPECT_EQ(failure, "PCode error 10 at PC=" + [&] {
                    char pc[8];
                    // The code before the tested opcode takes 4 bytes plus the text, then 6 for
                    // PushRef. For the ten characters of "2147483648" that is 20, printed as 0014.
                    std::snprintf(pc, sizeof pc, "%04X", unsigned(4 + c.text.size() + 6));
                    return std::string(pc);
                }());
                continue;
            }
            ASSERT_EQ(failure, "");
            EXPECT_EQ(Word(Vars), c.count);
            EXPECT_EQ(Long(Vars + 4), c.value);
        }
    }
}

TEST_F(SingleTest, NumberTextIgnoresTheUsersLocale) {
    // A locale whose decimal separator is a comma, when the system has one.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    bool switched = false;
    // The first locale the system knows wins. C.UTF-8 comes last since it uses a decimal point, so
    // with it the test no longer exercises a comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            switched = true;
            break;
        }
    // Under a comma locale, plain printf formatting would give "2,500000", and strtof would stop
    // reading "2.5" after the 2.
    EXPECT_EQ(TerminalMachine::SingleToText(2.5f), "2.500000");
    Assembler a;
    a.Data(Vars + 0x20, "2.5").PushRef(3, Vars + 0x20).Op(Opcode::VALR_S);
    a.OpW(Opcode::POEWW, Vars).OpW(Opcode::POELW, Vars + 4).Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Long(Vars + 4), Bits(2.5f));
    if (switched) std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
