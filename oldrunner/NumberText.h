// Number texts of the older runner: the single-precision output text and the VAL conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oldrunner {

// The text of a single: "0.000000" for zero, else "%#.7G" without a trailing point, exponents
// without a plus sign or leading zeros, and values below 0.01 written with exponent -3 or -4.
std::string FormatSingle(float value);

struct LongValue {
    int32_t value = 0;
    uint8_t used = 0;     // characters consumed
    bool overflow = false;
};

// Leading blanks and minus signs (each flips the sign), then decimal digits.
LongValue ValDecimal(std::string_view text);
// The same with hexadecimal digits; eight digits from 0x80000000 up read as a negative long.
LongValue ValHex(std::string_view text);

struct SingleValue {
    float value = 0;
    uint8_t used = 0;
};

// The C library's reading of a float (C locale, 0 when nothing converts); the count of
// characters is worked out by the runner's own rule, not from the conversion.
SingleValue ValSingle(std::string_view text);

}  // namespace oldrunner
