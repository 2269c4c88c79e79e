/*
 * Converts singles to output text and reads numbers from the start of a text. FormatSingle lets
 * the C library round to seven significant digits, then reshapes exponents and small values.
 * ValDecimal and ValHex share ReadLong, which builds the value digit by digit and flags overflow;
 * ValSingle takes its value from strtof_l and its character count from a separate scan. Text
 * without a number gives zero.
 */
#include "oldrunner/NumberText.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace oldrunner {

std::string FormatSingle(float value) {
    // Negative zero also compares equal to 0, so it prints without a sign.
    if (value == 0) return "0.000000";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%#.7G", double(value));
    std::string text = buffer;
    // The # flag keeps the point even with no decimals: 1234567 comes out as "1234567." and loses
    // it here.
    if (!text.empty() && text.back() == '.') text.pop_back();
    const size_t e = text.find('E');
    if (e != std::string::npos) {
        std::string mantissa = text.substr(0, e);
        std::string exponent = text.substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        const size_t firstDigit = exponent.find_first_not_of('0');
        // Leading zeros go, so "1.000000E+10" becomes "1.000000E10" and "E-05" becomes "E-5".
        exponent = firstDigit == std::string::npos ? "0" : exponent.substr(firstDigit);
        text = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    const size_t sign = text[0] == '-' ? 1 : 0;
    const std::string_view body = std::string_view(text).substr(sign);
    // The longer prefix must be tested first, since "0.000" also begins with "0.00". For 0.00123
    // the text "0.001230000" gives the digits 1230000 and ends as "1.230000E-3".
    const char* exponent = body.starts_with("0.000") ? "E-4" : body.starts_with("0.00") ? "E-3" : nullptr;
    if (exponent) {
        const size_t first = body.find_first_not_of("0.");
        std::string digits;
        for (size_t i = first; i < body.size() && digits.size() < 7; ++i)
            if (std::isdigit(static_cast<unsigned char>(body[i]))) digits.push_back(body[i]);
        digits.resize(7, '0');
        text = text.substr(0, sign) + digits[0] + "." + digits.substr(1) + exponent;
    }
    return text;
}

namespace {

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

LongValue ReadLong(std::string_view text, bool hex) {
    LongValue out;
    size_t i = 0;
    bool negative = false;
    while (i < text.size() && (text[i] == ' ' || text[i] == '-')) {
        if (text[i] == '-') negative = !negative;
        ++i;
    }
    uint64_t magnitude = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], hex);
        if (d < 0) break;
        if (magnitude != 0 || d != 0) ++significant;
        // Growth stops once the value passes 32 bits, so 64 bits cannot overflow however long the
        // text is; the remaining digits are still counted as used.
        if (magnitude <= 0xFFFFFFFFull) magnitude = magnitude * (hex ? 16 : 10) + uint64_t(d);
    }
    out.used = uint8_t(std::min<size_t>(i, 255));
    if (hex) {
        // Eight significant digits fit as a bit pattern, so FFFFFFFF reads as -1 without overflow;
        // leading zeros do not count towards the eight.
        out.overflow = significant > 8 || (negative && magnitude > 0x80000000ull);
    } else {
        out.overflow = magnitude > (negative ? 2147483648ull : 2147483647ull);
    }
    const uint32_t bits = uint32_t(magnitude);
    // Negating in unsigned arithmetic keeps -2147483648 well defined.
    out.value = int32_t(negative ? 0u - bits : bits);
    return out;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

LongValue ValDecimal(std::string_view text) { return ReadLong(text, false); }
LongValue ValHex(std::string_view text) { return ReadLong(text, true); }

SingleValue ValSingle(std::string_view text) {
    SingleValue out;
    // Created once and kept, so the process locale cannot change the decimal point.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // strtof_l needs a terminated string, which a view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const float v = strtof_l(copy.c_str(), &end, c);
    out.value = end == copy.c_str() ? 0.0f : v;
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '-') {
        ++i;
        while (i < text.size() && IsSpace(text[i])) ++i;
    }
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    // The scan takes no plus sign: "1E+5" has the value 100000, but used is 2, the count up to and
    // including the E.
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < text.size() && text[i] == '-') ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    out.used = uint8_t(std::min<size_t>(i, 255));
    return out;
}

}  // namespace oldrunner
