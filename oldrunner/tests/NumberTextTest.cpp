// Number texts: FormatSingle against glibc's "%#.7G" with the runner's rewriting rules applied by
// hand (the "%#.7G" column was produced with python3), and the VAL conversions against strtod in
// the C locale.
#include "oldrunner/NumberText.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <bit>
#include <cstdlib>

namespace oldrunner {
namespace {

// The rows show the rules: a plus sign and leading zeros go from the exponent (E+08 becomes E8), a
// point at the end goes (1234567.), and small values move to an exponent: 0.05 stays as it is,
// 0.005 becomes 5.000000E-3.
TEST(FormatSingle, RewritesTheCLibraryText) {
    struct Case {
        uint32_t bits;
        const char* glibc;     // "%#.7G" of the value
        const char* expected;  // after the rules
    } cases[] = {
        {0x3FC00000, "1.500000", "1.500000"},
        {0x3AA137F4, "0.001230000", "1.230000E-3"},
        {0x501502F9, "1.000000E+10", "1.000000E10"},
        {0x4CEB79A3, "1.234568E+08", "1.234568E8"},
        {0xBF000000, "-0.5000000", "-0.5000000"},
        {0x3D4CCCCD, "0.05000000", "0.05000000"},
        {0x3BA3D70A, "0.005000000", "5.000000E-3"},
        {0x3A03126F, "0.0005000000", "5.000000E-4"},
        {0xB900F990, "-0.0001230000", "-1.230000E-4"},
        {0x3727C5AC, "1.000000E-05", "1.000000E-5"},
        {0x4996B438, "1234567.", "1234567"},
        {0x4B3C614E, "1.234568E+07", "1.234568E7"},
        {0x42C80000, "100.0000", "100.0000"},
        {0x7F7FFFFF, "3.402823E+38", "3.402823E38"},
        {0x000116C2, "9.999946E-41", "9.999946E-41"},
    };
    for (const auto& c : cases) {
        const float v = std::bit_cast<float>(c.bits);
        char text[64];
        std::snprintf(text, sizeof text, "%#.7G", double(v));
        // Checks the table against the C library in use, so a difference there is not mistaken for
        // an error in FormatSingle.
        EXPECT_STREQ(text, c.glibc) << c.expected;
        EXPECT_EQ(FormatSingle(v), c.expected);
    }
    EXPECT_EQ(FormatSingle(0.0f), "0.000000");
    // Negative zero loses its sign, which the C library's text would keep.
    EXPECT_EQ(FormatSingle(-0.0f), "0.000000");
}

TEST(ValSingle, ValueIsStrtodsAndCountFollowsTheRunnersRule) {
    // An explicit C locale keeps the decimal point of the reference independent of the process's
    // locale.
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    struct Case {
        const char* text;
        // Value and count follow separate rules. "0x10" has strtod's value 16 but counts just the
        // "0"; "12e" counts the unfinished exponent; "  -  2.5e3xyz" counts 2 + 1 + 2 + 5 = 10
        // characters although its value is 0.
        int used;
    } cases[] = {
        {"1.5", 3},
        {"  -  2.5e3xyz", 10},  // strtod takes no blank after the sign: value 0
        {"-2.5E-2", 7},
        {"abc", 0},
        {".5", 2},
        {"12e", 3},
        {"+7", 0},               // a plus sign is not counted, though the value is 7
        {"1e40", 4},             // beyond a single: infinity
        {"0x10", 1},
        {"", 0},
    };
    for (const auto& k : cases) {
        char* end = nullptr;
        const double reference = strtod_l(k.text, &end, c);
        const float expected = end == k.text ? 0.0f : float(reference);
        const SingleValue v = ValSingle(k.text);
        // Comparing bits also tells 0 from -0, so a minus sign without a converted number must not
        // leave a negative zero.
        EXPECT_EQ(std::bit_cast<uint32_t>(v.value), std::bit_cast<uint32_t>(expected)) << k.text;
        EXPECT_EQ(v.used, k.used) << k.text;
    }
    freelocale(c);
}

TEST(ValLong, DecimalAndHexadecimal) {
    struct Case {
        bool hex;
        const char* text;
        int32_t value;
        // Blanks, signs and digits all count, also on overflow: "  --5" uses 2 + 2 + 1 = 5, and
        // its two minus signs cancel out.
        int used;
        // Hexadecimal takes 80000000 as a bit pattern, giving INT32_MIN, but with a minus sign
        // anything above that magnitude overflows. Leading zeros do no harm: 0000000FF has nine
        // digits and is 255, while 123456789 overflows.
        bool overflow;
    } cases[] = {
        {false, "123", 123, 3, false},
        {false, "  --5", 5, 5, false},
        {false, " -12ab", -12, 4, false},
        {false, "-2147483648", INT32_MIN, 11, false},
        {false, "2147483647", INT32_MAX, 10, false},
        {false, "2147483648", 0, 10, true},
        {false, "-2147483649", 0, 11, true},
        {false, "x", 0, 0, false},
        {true, "ffFF", 0xFFFF, 4, false},
        {true, "80000000", INT32_MIN, 8, false},
        {true, "-80000000", INT32_MIN, 9, false},
        {true, "-80000001", 0, 9, true},
        {true, "123456789", 0, 9, true},
        {true, "0000000FF", 255, 9, false},
    };
    for (const auto& k : cases) {
        const LongValue v = k.hex ? ValHex(k.text) : ValDecimal(k.text);
        EXPECT_EQ(v.overflow, k.overflow) << k.text;
        // The value after an overflow is left unchecked; the 0 in those rows is a filler.
        if (!k.overflow) {
            EXPECT_EQ(v.value, k.value) << k.text;
        }
        EXPECT_EQ(v.used, k.used) << k.text;
    }
}

}  // namespace
}  // namespace oldrunner
