// Single instructions and the instructions that turn numbers into text and back. Number text is
// always in the C locale's form, whatever locale the process runs in.
#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "machine/TerminalMachine.h"
#include "pcode/PCode.h"

using cardcomm::pcDivideByZero;
using cardcomm::pcInvalidReal;
using cardcomm::pcNegativeSqrt;

using pcode::Opcode;
namespace machine {

namespace {

constexpr uint32_t NegativeZero = 0x80000000u;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsCSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Characters of the text that form a number: optional white space, digits with an optional
// point and more digits (or a point and at least one digit), then optionally "E" or "e", an
// optional "-" and at least one digit. 0 when the text does not form one; a sign is not counted.
uint32_t NumberTextLength(const uint8_t* text) {
    uint32_t i = 0;
    while (IsCSpace(text[i])) ++i;
    if (IsDigit(text[i])) {
        while (IsDigit(text[i])) ++i;
        if (text[i] == '.')
            for (++i; IsDigit(text[i]);) ++i;
    } else if (text[i] == '.' && IsDigit(text[i + 1])) {
        for (++i; IsDigit(text[i]);) ++i;
    } else {
        return 0;
    }
    if (text[i] == 'E' || text[i] == 'e') {
        ++i;
        if (text[i] == '-') ++i;
        if (!IsDigit(text[i])) return 0;
        while (IsDigit(text[i])) ++i;
    }
    return i;
}

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// The value of the decimal number at the start of a zero-terminated text, as the C run time's
// atof reads one: white space, a sign, digits with a point, an exponent with a sign; 0 when
// there is none. Hexadecimal numbers, "inf" and "nan" are no decimal numbers (glibc's strtod
// would read them).
double DecimalValue(const uint8_t* text) {
    uint32_t i = 0;
    while (IsCSpace(text[i])) ++i;
    const uint32_t start = i;
    if (text[i] == '+' || text[i] == '-') ++i;
    uint32_t digits = 0;
    for (; IsDigit(text[i]); ++i) ++digits;
    if (text[i] == '.')
        for (++i; IsDigit(text[i]); ++i) ++digits;
    if (digits == 0) return 0.0;
    if (text[i] == 'E' || text[i] == 'e') {
        uint32_t e = i + 1;
        if (text[e] == '+' || text[e] == '-') ++e;
        if (IsDigit(text[e])) {
            while (IsDigit(text[e])) ++e;
            i = e;
        }
    }
    const std::string number(reinterpret_cast<const char*>(text) + start, i - start);
    return strtod_l(number.c_str(), nullptr, CLocale());
}

}  // namespace

float TerminalMachine::PopSingle() {
    const uint32_t bits = PopLong();
    if ((bits & 0x7F800000u) == 0x7F800000u) RaisePCodeError(pcInvalidReal);
    return std::bit_cast<float>(bits);
}

void TerminalMachine::PushSingle(double value) {
    uint32_t bits = std::bit_cast<uint32_t>(float(value));
    if (bits == NegativeZero) bits = 0;
    PushLong(bits);
}

std::string TerminalMachine::SingleToText(float value) {
    if (value == 0) return "0.000000";
    // What "%#.7G" gives for the values without digits; the rules below change none of them. A
    // program can store such a value, and the debuggers show it.
    if (std::isinf(value)) return std::signbit(value) ? "-INF" : "INF";
    if (std::isnan(value)) return std::signbit(value) ? "-NAN" : "NAN";
    // "%#.7G": seven significant digits, trailing zeros kept; the exponent of the rounded value
    // chooses between the fixed and the exponent form.
    const double x = value;
    char scientific[32];
    const auto sci = std::to_chars(scientific, scientific + sizeof scientific, x,
                                   std::chars_format::scientific, 6);
    *sci.ptr = 0;
    char* e = std::strchr(scientific, 'e');
    const int exponent = std::atoi(e + 1);
    std::string text;
    if (exponent < -4 || exponent >= 7) {
        // The exponent is written without "+" and without leading zeros.
        text.assign(scientific, e);
        text += 'E';
        if (exponent < 0) text += '-';
        text += std::to_string(exponent < 0 ? -exponent : exponent);
        return text;
    }
    char fixed[48];
    const auto fix = std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed,
                                   6 - exponent);
    text.assign(fixed, fix.ptr);  // with precision 0 there is no point to remove
    // Small values take the exponent form: 0.0001234567 becomes 1.234567E-4.
    const size_t sign = text[0] == '-' ? 1 : 0;
    const char* suffix = nullptr;
    size_t digits = 0;
    if (text.compare(sign, 5, "0.000") == 0) {
        suffix = "E-4";
        digits = sign + 5;
    } else if (text.compare(sign, 4, "0.00") == 0) {
        suffix = "E-3";
        digits = sign + 4;
    }
    if (suffix) {
        const std::string significant = text.substr(digits, 7);
        text = text.substr(0, sign) + significant.substr(0, 1) + "." + significant.substr(1, 6) +
               suffix;
    }
    return text;
}

void TerminalMachine::ExecuteNumber(uint8_t opcode) {
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::COMPR: {
        // On the bits: -0 counts as 0; negative numbers order inversely to their bit patterns.
        uint32_t rightBits = PopLong();
        uint32_t leftBits = PopLong();
        if (rightBits == NegativeZero) rightBits = 0;
        if (leftBits == NegativeZero) leftBits = 0;
        const int32_t right = int32_t(rightBits);
        const int32_t left = int32_t(leftBits);
        int result;
        if (left >= 0)
            result = left > right ? 1 : left == right ? 0 : -1;
        else if (right >= 0)
            result = -1;
        else
            result = left > right ? -1 : left == right ? 0 : 1;
        PushWord(uint16_t(int16_t(result)));
        PushWord(0);
        break;
    }
    case Opcode::CVTWR:
        PushSingle(int16_t(PopWord()));
        break;
    case Opcode::CVTLR:
        PushSingle(float(int32_t(PopLong())));
        break;
    case Opcode::CVTRL:
    case Opcode::CVTRW: {
        const double x = PopSingle();
        // Round half toward zero; only the low 32 bits of the integer part count.
        const double m = std::fabs(x);
        const double whole = std::trunc(m);
        uint32_t t = uint32_t(std::fmod(whole, 4294967296.0));
        if (m - whole > 0.5) ++t;
        const uint32_t r = x < 0 ? uint32_t(0u - t) : t;
        PushLong(r);
        const double rounded = int32_t(r);
        if (rounded > x + 1 || rounded < x - 1) CheckOverflow();
        if (opcode == uint8_t(Opcode::CVTRW)) {
            const int32_t v = int32_t(PopLong());
            PushWord(uint16_t(v));
            if (v < -32768 || v > 32767) CheckOverflow();
        }
        break;
    }
    case Opcode::ADDR:
    case Opcode::SUBR:
    case Opcode::MULR:
    case Opcode::DIVR: {
        // Computed in double and rounded once to Single: exact for these operations.
        const double right = PopSingle();
        const double left = PopSingle();
        double v;
        switch (static_cast<Opcode>(opcode)) {
        case Opcode::ADDR: v = left + right; break;
        case Opcode::SUBR: v = left - right; break;
        case Opcode::MULR: v = left * right; break;
        default:
            if (right == 0) RaisePCodeError(pcDivideByZero);
            v = left / right;
            break;
        }
        PushSingle(v);
        break;
    }
    case Opcode::NEGR:
        PushSingle(-double(PopSingle()));
        break;
    case Opcode::ABSR:
        PushLong(PopLong() & 0x7FFFFFFFu);
        break;
    case Opcode::SQRTR: {
        const double x = PopSingle();
        if (x < 0) RaisePCodeError(pcNegativeSqrt);
        PushSingle(std::sqrt(x));
        break;
    }
    case Opcode::STRL_S:
    case Opcode::HEX_S: {
        const StringReference destination = PopStringRef();
        const uint32_t v = PopLong();
        char* out = reinterpret_cast<char*>(workBuffer);
        std::to_chars_result r;
        if (opcode == uint8_t(Opcode::STRL_S)) {
            r = std::to_chars(out, out + 16, int32_t(v));
        } else {
            // Upper-case digits; a negative value as its 32-bit two's complement.
            r = std::to_chars(out, out + 16, v, 16);
            for (char* p = out; p < r.ptr; ++p)
                if (*p >= 'a' && *p <= 'f') *p = char(*p - 32);
        }
        StoreString(destination, uint32_t(r.ptr - out));
        break;
    }
    case Opcode::STRR_S: {
        const StringReference destination = PopStringRef();
        const std::string text = SingleToText(PopSingle());
        std::memcpy(workBuffer, text.data(), text.size());
        StoreString(destination, uint32_t(text.size()));
        break;
    }
    case Opcode::VALL_S:
    case Opcode::VALHL_S: {
        PopStringToBuffer();
        const bool hex = opcode == uint8_t(Opcode::VALHL_S);
        uint32_t i = 0;
        bool negative = false;
        while (workBuffer[i] == ' ' || workBuffer[i] == '-') {
            if (workBuffer[i] == '-') negative = !negative;
            ++i;
        }
        uint32_t v = 0;
        bool overflow = false;
        for (;; ++i) {
            const int digit = hex ? HexDigit(workBuffer[i])
                                  : (IsDigit(workBuffer[i]) ? workBuffer[i] - '0' : -1);
            if (digit < 0) break;
            if (hex) {
                if (v >= 0x10000000u) overflow = true;
                v = v * 16 + uint32_t(digit);
            } else {
                if (v > 214748364u) overflow = true;
                v = v * 10 + uint32_t(digit);
            }
        }
        if (negative) {
            if (v > 0x80000000u) overflow = true;
            v = 0u - v;
        } else if (!hex && v > 0x7FFFFFFFu) {
            overflow = true;
        }
        PushLong(v);
        PushWord(uint16_t(i));
        if (overflow) CheckOverflow();
        break;
    }
    case Opcode::VALR_S: {
        PopStringToBuffer();
        PushSingle(DecimalValue(workBuffer));
        PushWord(uint16_t(NumberTextLength(workBuffer)));
        break;
    }
    default:
        VQ_INTERNAL_ERROR();
    }
}

}  // namespace machine
