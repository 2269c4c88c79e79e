// The shared 16/32-bit arithmetic: values and overflow at the edges of each operation.
#include <gtest/gtest.h>

#include <cstdint>

#include "pcode/Arithmetic.h"

using namespace pcode;

namespace {

// The exact types matter: CheckedNegate(WordMin) and its like deduce their 16-bit or 32-bit
// version from these constants.
constexpr std::int16_t WordMin = -32768, WordMax = 32767;
constexpr std::int32_t LongMin = INT32_MIN, LongMax = INT32_MAX;

// One row of a table-driven test; op points to one instance of a checked operation, so rows for
// different operations share a list.
template <typename T>
struct BinaryCase {
    const char* what;
    Checked<T> (*op)(T, T);
    T left, right;
    // The expected value counts on overflow too: it is the true result cut to the width of T, not
    // something left undefined.
    T value;
    bool overflow;
};

// Callers must name T, since the nested braces of the rows have no type from which it could be
// deduced.
template <typename T>
void ExpectCases(std::initializer_list<BinaryCase<T>> cases) {
    for (const auto& c : cases) {
        // The operation runs once for each row, so value and flag are checked on the same result.
        const Checked<T> r = c.op(c.left, c.right);
        EXPECT_EQ(r.value, c.value) << c.what << " " << c.left << ", " << c.right;
        EXPECT_EQ(r.overflow, c.overflow) << c.what << " " << c.left << ", " << c.right;
    }
}

// Rows sit in pairs on both sides of an edge. 181 * 181 = 32761 still fits in 32767, while 182 *
// 182 = 33124 does not. 0 - (-32768) = 32768 overflows, while -1 - (-32768) = 32767 just fits.
// Division cuts toward zero and the remainder takes the sign of the dividend: -7 = 2 * -3 - 1.
TEST(Arithmetic, IntegerOperations) {
    using T = std::int16_t;
    // WordMin / -1 is the special row: the quotient 32768 wraps to -32768, yet the overflow flag
    // stays false.
    ExpectCases<T>({
        {"add", CheckedAdd<T>, WordMax, 1, WordMin, true},
        {"add", CheckedAdd<T>, WordMin, -1, WordMax, true},
        {"add", CheckedAdd<T>, WordMax, WordMin, -1, false},
        {"add", CheckedAdd<T>, -20000, -12768, WordMin, false},
        {"subtract", CheckedSubtract<T>, WordMin, 1, WordMax, true},
        {"subtract", CheckedSubtract<T>, 0, WordMin, WordMin, true},
        {"subtract", CheckedSubtract<T>, -1, WordMin, WordMax, false},
        {"multiply", CheckedMultiply<T>, 256, 128, WordMin, true},
        {"multiply", CheckedMultiply<T>, -256, 128, WordMin, false},
        {"multiply", CheckedMultiply<T>, 181, 181, 32761, false},
        {"multiply", CheckedMultiply<T>, 182, 182, -32412, true},  // 33124 - 65536
        {"multiply", CheckedMultiply<T>, WordMin, -1, WordMin, true},
        {"divide", CheckedDivide<T>, -7, 2, -3, false},
        {"divide", CheckedDivide<T>, 7, -2, -3, false},
        {"divide", CheckedDivide<T>, WordMin, -1, WordMin, false},  // computed in 32 bits
        {"remainder", CheckedRemainder<T>, -7, 2, -1, false},
        {"remainder", CheckedRemainder<T>, 7, -2, 1, false},
        {"remainder", CheckedRemainder<T>, WordMin, -1, 0, false},
        {"divide", CheckedDivide<T>, WordMax, -1, -WordMax, false},
        {"remainder", CheckedRemainder<T>, -5, -1, 0, false},
    });
}

// The same edges at 32 bits, with one rule that differs from Integer: LongMin / -1 reports
// overflow, and so does its remainder although that value is 0. The row 5 and -1 shows that the
// divisor -1 alone does not raise the flag.
TEST(Arithmetic, LongOperations) {
    using T = std::int32_t;
    // 65536 * 32768 is 2^31, one more than LongMax, so it wraps to LongMin; the negative product
    // is exactly LongMin and fits.
    ExpectCases<T>({
        {"add", CheckedAdd<T>, LongMax, 1, LongMin, true},
        {"add", CheckedAdd<T>, LongMin, LongMax, -1, false},
        {"subtract", CheckedSubtract<T>, LongMin, 1, LongMax, true},
        {"subtract", CheckedSubtract<T>, 0, LongMin, LongMin, true},
        {"multiply", CheckedMultiply<T>, 65536, 32768, LongMin, true},
        {"multiply", CheckedMultiply<T>, -65536, 32768, LongMin, false},
        {"multiply", CheckedMultiply<T>, 46341, 46341, -2147479015, true},  // 2147488281 - 2^32
        {"divide", CheckedDivide<T>, -7, 2, -3, false},
        {"divide", CheckedDivide<T>, LongMin, -1, LongMin, true},
        {"remainder", CheckedRemainder<T>, -7, 2, -1, false},
        {"remainder", CheckedRemainder<T>, LongMin, -1, 0, true},
        {"remainder", CheckedRemainder<T>, LongMin, 1, 0, false},
        {"divide", CheckedDivide<T>, LongMax, -1, -LongMax, false},
        {"divide", CheckedDivide<T>, LongMin, 1, LongMin, false},
        {"remainder", CheckedRemainder<T>, 5, -1, 0, false},
    });
}

// Each case runs the same edge at both widths, so a single overflow flag serves the Integer and
// the Long result.
TEST(Arithmetic, UnaryOperations) {
    // The operations run while this array is filled; the loop below only compares. A literal such
    // as -5 is an int and picks the 32-bit version, so the 16-bit calls name their type.
    const struct {
        const char* what;
        Checked<std::int16_t> word;
        std::int16_t wordValue;
        Checked<std::int32_t> wide;
        std::int32_t longValue;
        bool overflow;
    } cases[] = {
        {"negate lowest", CheckedNegate(WordMin), WordMin, CheckedNegate(LongMin), LongMin, true},
        {"negate highest", CheckedNegate(WordMax), -WordMax, CheckedNegate(LongMax), -LongMax,
         false},
        {"absolute lowest", CheckedAbsolute(WordMin), WordMin, CheckedAbsolute(LongMin), LongMin,
         true},
        {"absolute -5", CheckedAbsolute<std::int16_t>(-5), 5, CheckedAbsolute(-5), 5, false},
        {"absolute 0", CheckedAbsolute<std::int16_t>(0), 0, CheckedAbsolute(0), 0, false},
        {"increment highest", CheckedIncrement(WordMax), WordMin, CheckedIncrement(LongMax),
         LongMin, true},
        {"increment -1", CheckedIncrement<std::int16_t>(-1), 0, CheckedIncrement(-1), 0, false},
    };
    for (const auto& c : cases) {
        // The message gives only the case; the expression in the failure text, c.word or c.wide,
        // tells which width failed.
        EXPECT_EQ(c.word.value, c.wordValue) << c.what;
        EXPECT_EQ(c.word.overflow, c.overflow) << c.what;
        EXPECT_EQ(c.wide.value, c.longValue) << c.what;
        EXPECT_EQ(c.wide.overflow, c.overflow) << c.what;
    }
}

TEST(Arithmetic, UnsignedAdditionAndNarrowing) {
    // 0xFFFF + 1 = 0x10000 keeps its low 16 bits, 0. The sum 0x8000 + 0x7FFF = 0xFFFF is the
    // largest that passes, so the flag means a carry out of 16 bits and has nothing to do with the
    // sign.
    EXPECT_EQ(CheckedAddUnsigned(0xFFFF, 1).value, 0);
    EXPECT_TRUE(CheckedAddUnsigned(0xFFFF, 1).overflow);
    EXPECT_EQ(CheckedAddUnsigned(0x8000, 0x7FFF).value, 0xFFFF);
    EXPECT_FALSE(CheckedAddUnsigned(0x8000, 0x7FFF).overflow);

    // An Integer to a Byte keeps the low 8 bits; -256 to 255 pass.
    const struct {
        // The accepted range covers signed and unsigned bytes and more: -256 is 0xFF00 and gives 0
        // without overflow, while -257 is 0xFEFF and gives 255 with overflow.
        std::int16_t in;
        std::uint8_t out;
        bool overflow;
    } bytes[] = {{-1, 255, false}, {256, 0, true}, {255, 255, false}, {-256, 0, false},
                 {-257, 255, true}};
    for (const auto& c : bytes) {
        EXPECT_EQ(CheckedWordToByte(c.in).value, c.out) << c.in;
        EXPECT_EQ(CheckedWordToByte(c.in).overflow, c.overflow) << c.in;
    }
    // Here only the signed 16-bit range passes. 32768 is 0x8000 and turns into -32768; -32769 ends
    // in 0x7FFF and turns into 32767.
    const struct {
        std::int32_t in;
        std::int16_t out;
        bool overflow;
    } words[] = {{32767, 32767, false}, {32768, WordMin, true}, {-32768, WordMin, false},
                 {-32769, WordMax, true}, {0x12345678, 0x5678, true}};
    for (const auto& c : words) {
        EXPECT_EQ(CheckedLongToWord(c.in).value, c.out) << c.in;
        EXPECT_EQ(CheckedLongToWord(c.in).overflow, c.overflow) << c.in;
    }
}

// Usable where the compiler folds constants.
static_assert(CheckedAdd<std::int16_t>(1, 2).value == 3);
// A plain signed LongMax * 2 is undefined and so no constant expression. This line compiles only
// while the multiplication detects the overflow without running into it.
static_assert(CheckedMultiply<std::int32_t>(LongMax, 2).overflow);

}  // namespace
