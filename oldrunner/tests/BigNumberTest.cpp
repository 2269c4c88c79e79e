// Big numbers against python3's integers, and the edge cases of their byte forms and errors.
#include "Harness.h"

#include "oldrunner/BigNumber.h"

#include "testsupport/Oracles.h"

#include <sstream>

namespace oldrunner::test {
namespace {

// An odd digit count gets a leading 0 so that the digits pair up into bytes: "1" becomes "01".
// SetBytes takes the most significant byte first.
BigNumber FromHexNumber(const std::string& hex) {
    const auto bytes = FromHex(hex.size() % 2 ? "0" + hex : hex);
    BigNumber n;
    n.SetBytes(bytes.data(), bytes.size());
    return n;
}

// Bytes() gives the least significant byte first, hence the reversal. Leading zeros are dropped
// and zero becomes "0", the form python's %X prints, so results can be compared as text.
std::string ToHex(const BigNumber& n) {
    std::vector<uint8_t> bytes(n.Bytes(), n.Bytes() + n.ByteCount());
    std::reverse(bytes.begin(), bytes.end());
    const std::string hex = Hex(bytes);
    const size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

// python3 evaluates each expression over a and b (given in hex) and prints the result in hex.
std::vector<std::string> Python(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& expressions) {
    // The script opens the file named by its first argument, reads one pair per line and prints
    // one line per pair, with the values separated by spaces in the order of the expressions.
    const std::string script = "import sys\nfor line in open(sys.argv[1]):\n a, b = (int(x, 16) for x in line.split())\n print(' '.join('%X' % v for v in (" + expressions + ")))\n";
    std::string input;
    for (const auto& [a, b] : pairs) input += a + " " + b + "\n";
    std::vector<std::string> lines;
    // Without output the list stays empty, which the caller takes as a reason to skip.
    if (const auto output = testsupport::RunPython(script, input)) {
        std::istringstream text(*output);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
    }
    return lines;
}

TEST(OldBigNumber, ArithmeticAgreesWithPython) {
    // The pairs aim at edges: the first sum carries through all 64 bits to 10000000000000000,
    // while 1 over FFFFFFFF and DEADBEEF over DEADBEF0 have a divisor above the dividend, giving
    // quotient 0 and remainder a.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"FFFFFFFFFFFFFFFF", "1"},
        {"1", "FFFFFFFF"},
        {"E95E4A5F737059DC60DFC7AD95B3D8139515620F", "E95E4A5F737059DC60DF5991D45029409E60FC09"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF0000000000000001"},
        {"123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "FEDCBA9876543210"},
        {"100000000000000000000000000000000", "100000001"},
        {"DEADBEEF", "DEADBEF0"},
        {"8000000000000000000000000000000000000001", "80000000"},
    };
    // The shifts by 33, 67 and 37 are not multiples of 8, so bits must cross byte borders. The
    // order here must match the order in which the results are joined below.
    const auto expected = Python(pairs, "a + b, a * b, a * a, a // b, a % b, a % 0xFFFFFFFB, (a << 33) >> 33, a.bit_length(), a << 67, a >> 37");
    if (expected.size() != pairs.size()) GTEST_SKIP() << "python3 is needed";
    for (size_t i = 0; i < pairs.size(); ++i) {
        const BigNumber a = FromHexNumber(pairs[i].first), b = FromHexNumber(pairs[i].second);
        BigNumber sum = a, product = a, square = a, remainder = a, quotient, shifted = a, left = a, right = a;
        sum.Add(b);
        product.Multiply(b);
        // The number is its own operand here, so Multiply must not overwrite digits it still has
        // to read.
        square.Multiply(square);
        // DivMod leaves the remainder in the number itself and hands the quotient out through the
        // pointer.
        remainder.DivMod(b, &quotient);
        shifted.ShiftLeft(33);
        shifted.ShiftRight(33);
        left.ShiftLeft(67);
        right.ShiftRight(37);
        char modValue[16], bits[16];
        std::snprintf(modValue, sizeof modValue, "%X", a.ModValue(0xFFFFFFFBu));
        std::snprintf(bits, sizeof bits, "%zX", a.BitCount());
        const std::string got = ToHex(sum) + " " + ToHex(product) + " " + ToHex(square) + " " + ToHex(quotient) + " " +
                                ToHex(remainder) + " " + modValue + " " + ToHex(shifted) + " " + bits + " " +
                                ToHex(left) + " " + ToHex(right);
        EXPECT_EQ(got, expected[i]) << pairs[i].first << " " << pairs[i].second;
        // Subtraction undoes the addition.
        sum.Subtract(b);
        EXPECT_TRUE(sum.Equals(a));
    }
}

TEST(OldBigNumber, ByteFormsComparisonsAndErrors) {
    const uint8_t msbFirst[] = {0x00, 0x00, 0x01};
    BigNumber one;
    one.SetBytes(msbFirst, sizeof msbFirst);
    // The two leading zero bytes must not count towards the size.
    EXPECT_EQ(one.Used(), 1u);
    EXPECT_TRUE(one.EqualsValue(1));
    EXPECT_EQ(one.ByteCount(), 1u);
    EXPECT_EQ(one.BitCount(), 1u);
    const uint8_t lsbFirst[] = {0x78, 0x56, 0x34, 0x12, 0x01};
    const BigNumber raw(lsbFirst, sizeof lsbFirst);
    EXPECT_EQ(ToHex(raw), "112345678");
    // Bit 32 is the lowest bit of the fifth byte, 0x01; bit 33 is clear, and bit 1000, far beyond
    // the stored bytes, reads as clear too.
    EXPECT_TRUE(raw.TestBit(32));
    EXPECT_FALSE(raw.TestBit(33));
    EXPECT_FALSE(raw.TestBit(1000));

    BigNumber zero, otherZero(0u, 0u);
    EXPECT_TRUE(zero.EqualsValue(0));
    EXPECT_FALSE(one.EqualsValue(0));
    EXPECT_FALSE(zero.LessThan(otherZero));
    EXPECT_TRUE(zero.LessThan(one));
    EXPECT_EQ(zero.ModValue(7), 0u);
    BigNumber multiple = raw;
    multiple.MultiplyValue(1);
    EXPECT_TRUE(multiple.Equals(raw));
    multiple.MultiplyValue(0);
    EXPECT_TRUE(multiple.EqualsValue(0));

    BigNumber three(3, 1);
    try {
        // Numbers have no sign, so 3 - 5 must throw. The failure line after it is needed because a
        // call that returned normally would otherwise pass unnoticed.
        three.Subtract(BigNumber(5, 1));
        ADD_FAILURE() << "no exception";
    } catch (const BigNumberException& e) {
        EXPECT_EQ(e.code, 1);
    }
    try {
        three.SubtractValue(4);
        ADD_FAILURE() << "no exception";
    } catch (const BigNumberException& e) {
        // SubtractValue reports its underflow with a code of its own, 2 where Subtract gives 1.
        EXPECT_EQ(e.code, 2);
    }
    // The quotient starts at 9 so that the last check proves DivMod stores 0 even when the divisor
    // does not go into the dividend once.
    BigNumber small(5, 1), quotient(9, 1);
    small.DivMod(BigNumber(7, 1), &quotient);  // a dividend below the divisor stays as the remainder
    EXPECT_TRUE(small.EqualsValue(5));
    EXPECT_TRUE(quotient.EqualsValue(0));
}

}  // namespace
}  // namespace oldrunner::test
