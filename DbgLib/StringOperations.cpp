/*
 * Evaluates the string part of a debugger expression. The functions share one Parser: each takes
 * its tokens from it, parses nested arguments as full expressions, converts them to the kind it
 * needs and writes the result into the caller's value. String results are cut to the program's
 * limit where they can grow, and comparisons and numeric functions replace the value with a
 * number. Wrong arguments such as a negative length end the evaluation with a UserException,
 * whereas a subscript or start position past the end of the text gives an empty string.
 */
#include "DbgLib/StringOperations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>

#include "DbgLib/Evaluator.h"
#include "DbgLib/Tokens.h"
#include "errors/Errors.h"
#include "machine/TerminalMachine.h"

namespace dbg {

namespace {

// A negative program maximum counts as 0, so the conversion to size_t cannot turn it into a huge
// limit. ValueAreaSize caps the result whatever the program says.
size_t MaxLength(const Parser& parser) {
    const int max = parser.Program().MaxStringLength();
    return std::min(size_t(max < 0 ? 0 : max), ValueAreaSize);
}

// The value is reset first, so no text or address of its former content survives. The word is
// stored sign-extended: -1 becomes 0xFFFFFFFF, which keeps the number right when it is read as 32
// bits.
void SetInteger(VQBasicExpression& value, int16_t v) {
    value = VQBasicExpression();
    value.kind = vkInteger;
    value.word = uint32_t(int32_t(v));
}

// Parses one whole expression and converts it to a string. The comma or parenthesis behind it is
// left for the caller to consume.
std::string StringArgument(Parser& parser) {
    VQBasicExpression v;
    parser.ParseFull(v);
    ConvertValue(parser.Program(), v, vkString);
    return v.text;
}

// For vkInteger the low 16 bits are sign-extended, so a word of 0x0000FFFF comes back as -1 and
// the callers' tests for negative arguments work. Other kinds return the whole word.
int32_t NumberArgument(Parser& parser, int32_t kind) {
    VQBasicExpression v;
    parser.ParseFull(v);
    ConvertValue(parser.Program(), v, kind);
    return kind == vkInteger ? int32_t(int16_t(v.word)) : int32_t(v.word);
}

// Zero bytes count as blanks here, so the trim functions also remove zero padding. IsSpace, used
// for scanning numbers, instead accepts tab to carriage return and stops at a zero byte.
bool IsBlank(char c) { return c == ' ' || c == '\0'; }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The scan of a signed decimal or hexadecimal number: white space, a sign, digits (for
// hexadecimal an optional 0x); values beyond 32 bits saturate. False when no digit was found.
bool ScanInteger(std::string_view s, bool hexadecimal, uint32_t& result) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // The prefix is skipped only when a hexadecimal digit follows it. A bare "0x" therefore reads
    // as the digit 0 and stops at the x, which still counts as a number.
    if (hexadecimal && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])))
        i += 2;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < s.size(); ++i, ++digits) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hexadecimal && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hexadecimal && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * (hexadecimal ? 16 : 10) + uint64_t(d);
        // The clamped value is one above the 32-bit range, so the tests below can tell overflow
        // from a true 0xFFFFFFFF. Another digit multiplies it by at most 16, which 64 bits hold,
        // and it is clamped again.
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturated; keeps the loop bounded
    }
    // The caller's result stays untouched when there was no digit.
    if (digits == 0) return false;
    if (hexadecimal) {
        const uint32_t u = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
        // The negation is modulo 2^32: "-1" gives 0xFFFFFFFF.
        result = negative ? 0u - u : u;
    } else {
        // The negative range reaches one further than the positive one: "-2147483648" is kept
        // exactly, while "3000000000" becomes 2147483647.
        const int64_t limit = negative ? 2147483648ll : 2147483647ll;
        const int64_t magnitude = std::min<int64_t>(int64_t(v), limit);
        result = uint32_t(int32_t(negative ? -magnitude : magnitude));
    }
    return true;
}

// Scans a floating-point number after optional white space and one sign. Text behind the number is
// ignored, and text that starts no number gives 0.
float ScanSingle(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // A second sign gives 0, as in "+-5". The check is made here because from_chars would itself
    // accept a minus.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) return 0;
    // Digits or a point must follow: "inf" and "nan" are no numbers to the terminal's Val!.
    if (i >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) return 0;
    float v = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
    // from_chars leaves v unchanged when the number is out of range, so the result has to be
    // chosen here. "1e99" gives infinity and "1e-99" gives 0.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero.
        size_t e = s.find_first_of("eE", i);
        const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        v = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (r.ec != std::errc()) {
        // Reached for a point without digits, such as ".".
        v = 0;
    }
    // The sign was taken off before the conversion and is applied last, so "-1e99" gives negative
    // infinity.
    return negative ? -v : v;
}

// Builds the message with the function's name before the token is tested, so a missing parenthesis
// is reported for the function the user typed.
void Open(Parser& parser, const char* name) {
    char message[64];
    std::snprintf(message, sizeof message, "%s: missing left parenthesis", name);
    parser.ExpectToken(tkLeftParen, message);
}

void Comma(Parser& parser, const char* name) {
    char message[64];
    std::snprintf(message, sizeof message, "%s: comma expected after first argument", name);
    parser.ExpectToken(tkComma, message);
}

void Close(Parser& parser) { parser.ExpectToken(tkRightParen, "Missing right parenthesis"); }

}  // namespace

// Bytes compare as signed values, so 0x80 (-128) sorts before "A" (65). When one string is the
// beginning of the other the shorter one is less: "AB" against "ABC" gives -1.
int CompareStrings(std::string_view left, std::string_view right) {
    const size_t n = std::min(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
        const int a = int8_t(left[i]), b = int8_t(right[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
}

// The result replaces the left operand. An operator that is neither plus nor a comparison is
// refused before the right operand is parsed, and the right operand is converted to a string, so a
// number may stand there if ConvertValue accepts it.
void ApplyStringOperator(Parser& parser, VQBasicExpression& left, int op, int precedence,
                         bool equalsAllowed) {
    if (op != tkPlus && !IsComparison(op)) throw UserException("Invalid string operation");
    VQBasicExpression right;
    parser.ParseBinary(right, precedence, equalsAllowed);
    ConvertValue(parser.Program(), right, vkString);
    // The result is computed and no longer stands for a variable in memory, so it must not keep
    // the left operand's address.
    left.address = NoAddress;
    if (op == tkPlus) {
        left.text += right.text;
        // A sum that is too long is cut, not refused: with a maximum of 10, joining 7 and 6
        // characters keeps the first 10.
        if (left.text.size() > MaxLength(parser)) left.text.resize(MaxLength(parser));
        left.fixedLength = uint16_t(left.text.size());
        return;
    }
    const int c = CompareStrings(left.text, right.text);
    bool r;
    switch (op) {
    case tkLess: r = c < 0; break;
    case tkLessEqual: r = c <= 0; break;
    case tkGreater: r = c > 0; break;
    case tkGreaterEqual: r = c >= 0; break;
    case tkEqual: r = c == 0; break;
    case tkNotEqual: r = c != 0; break;
    default: VQ_INTERNAL_ERROR();
    }
    // True is -1, all bits set, and false is 0. The string operand is replaced by this Integer.
    SetInteger(left, r ? -1 : 0);
}

// Without a left parenthesis the value stays as it is, so this can be called after a string value
// whether or not a subscript follows. Positions count from 1: for "ABC", index 2 gives "B" and
// index 4 an empty string.
void ParseStringSubscript(Parser& parser, VQBasicExpression& value) {
    if (!parser.AcceptToken(tkLeftParen)) return;
    const int32_t index = NumberArgument(parser, vkInteger);
    Close(parser);
    if (index < 0) throw UserException("Negative string subscript");
    if (index == 0) throw UserException("Zero string subscript not allowed");
    value.text = size_t(index) > value.text.size() ? std::string() : value.text.substr(size_t(index) - 1, 1);
    value.fixedLength = uint16_t(value.text.size());
    value.address = NoAddress;
}

// Cases with a string result leave the switch with the right parenthesis still unread, and the
// common end consumes it and stores the text. Cases with a numeric result close the parenthesis
// themselves and return. Either way the caller's value is written only after the closing
// parenthesis was found. A new case must follow one of the two patterns.
void ParseStringFunction(Parser& parser, VQBasicExpression& value, int keyword) {
    const ProgramAccess& program = parser.Program();
    std::string result;
    switch (keyword) {
    case tkMid: {
        Open(parser, "Mid$");
        result = StringArgument(parser);
        Comma(parser, "Mid$");
        const int32_t start = NumberArgument(parser, vkInteger);
        if (start < 0) throw UserException("Mid$: negative 'start' parameter");
        if (start == 0) throw UserException("Mid$: zero 'start' parameter not allowed");
        // The start counts from 1: Mid$("ABCDE", 3) gives "CDE". The length test comes first
        // because substr throws for a position beyond the end.
        result = size_t(start) <= result.size() ? result.substr(size_t(start) - 1) : std::string();
        if (parser.AcceptToken(tkComma)) {
            const int32_t n = NumberArgument(parser, vkInteger);
            if (n < 0) throw UserException("Mid$: negative 'len' parameter");
            // The optional length can only shorten: Mid$("ABCDE", 3, 2) gives "CD". Without the
            // test, resize would pad a short result with zero bytes.
            if (result.size() > size_t(n)) result.resize(size_t(n));
        }
        break;
    }
    case tkLeft:
    case tkRight: {
        const char* name = keyword == tkLeft ? "Left$" : "Right$";
        Open(parser, name);
        result = StringArgument(parser);
        Comma(parser, name);
        const int32_t n = NumberArgument(parser, vkInteger);
        if (n < 0)
            throw UserException(keyword == tkLeft ? "Left$: negative 'len' parameter"
                                                  : "Right$: negative 'len' parameter");
        // A length not below the text's size keeps the whole text. The test also keeps the
        // subtraction for Right$ from wrapping: for 5 characters and a length of 2 it starts at
        // offset 3.
        if (result.size() > size_t(n))
            result = keyword == tkLeft ? result.substr(0, size_t(n))
                                       : result.substr(result.size() - size_t(n));
        break;
    }
    case tkLTrim:
    case tkRTrim:
    case tkTrim: {
        Open(parser, keyword == tkLTrim ? "LTrim$" : keyword == tkRTrim ? "RTrim$" : "Trim$");
        result = StringArgument(parser);
        // LTrim$ skips this step and RTrim$ the next one, so Trim$ takes both.
        if (keyword != tkLTrim)
            while (!result.empty() && IsBlank(result.back())) result.pop_back();
        if (keyword != tkRTrim) {
            size_t first = 0;
            while (first < result.size() && IsBlank(result[first])) ++first;
            result.erase(0, first);
        }
        break;
    }
    case tkLCase:
    case tkUCase:
        Open(parser, keyword == tkLCase ? "LCase$" : "UCase$");
        result = StringArgument(parser);
        for (char& c : result) {
            // Only the letters A to Z and a to z change, whatever the locale. Other bytes pass
            // through.
            if (keyword == tkLCase && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (keyword == tkUCase && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        break;
    case tkAsc: {
        Open(parser, "Asc");
        const std::string s = StringArgument(parser);
        if (s.empty()) throw UserException("Asc: zero-length string");
        Close(parser);
        value = VQBasicExpression();
        value.kind = vkByte;
        // The cast through uint8_t keeps bytes from 0x80 up positive: 0xE9 gives 233.
        value.word = uint8_t(s[0]);
        return;
    }
    case tkLen: {
        Open(parser, "Len");
        const std::string s = StringArgument(parser);
        Close(parser);
        SetInteger(value, int16_t(s.size()));
        return;
    }
    case tkStringFn: {
        Open(parser, "String$");
        int32_t n = NumberArgument(parser, vkInteger);
        if (n < 0) throw UserException("String$: negative 'len' parameter");
        Comma(parser, "String$");
        VQBasicExpression c;
        parser.ParseFull(c);
        char fill;
        // The fill is the first character of a string or a number converted to a byte: String$(3,
        // "AB") and String$(3, 65) both give "AAA".
        if (c.kind == vkString || c.kind == vkFixedString) {
            if (c.text.empty()) throw UserException("String$: second parameter is zero-length string");
            fill = c.text[0];
        } else {
            ConvertValue(program, c, vkByte);
            fill = char(c.word);
        }
        // A count above the maximum string length is reduced to it without an error.
        result.assign(std::min(size_t(n), MaxLength(parser)), fill);
        break;
    }
    case tkChr: {
        Open(parser, "Chr$");
        result.assign(1, char(NumberArgument(parser, vkByte)));
        break;
    }
    case tkSpace: {
        Open(parser, "Space$");
        const int32_t n = NumberArgument(parser, vkInteger);
        if (n < 0) throw UserException("Space$: negative 'len' parameter");
        result.assign(std::min(size_t(n), MaxLength(parser)), ' ');
        break;
    }
    case tkStr: {
        Open(parser, "Str$");
        VQBasicExpression x;
        parser.ParseFull(x);
        // A Single gets its text from the terminal machine's own conversion, so the debugger
        // prints it as the machine's function does. Every other kind goes through Long.
        if (x.kind == vkSingle) {
            result = machine::TerminalMachine::SingleToText(x.Single());
        } else {
            ConvertValue(program, x, vkLong);
            result = std::to_string(int32_t(x.word));
        }
        break;
    }
    case tkHex: {
        Open(parser, "Hex$");
        // The Long is printed as unsigned without leading zeros: 255 gives "FF". The longest
        // result, 8 digits and the terminator, fits the buffer.
        const uint32_t x = uint32_t(NumberArgument(parser, vkLong));
        char text[16];
        std::snprintf(text, sizeof text, "%X", x);
        result = text;
        break;
    }
    case tkValLong:
    case tkValHex: {
        Open(parser, keyword == tkValLong ? "Val&" : "ValH");
        const std::string s = StringArgument(parser);
        Close(parser);
        uint32_t v = 0;
        if (!ScanInteger(s, keyword == tkValHex, v)) v = 0;  // no number: 0
        value = VQBasicExpression();
        value.SetNumber(int32_t(v));
        return;
    }
    case tkValSingle: {
        Open(parser, "Val!");
        const std::string s = StringArgument(parser);
        Close(parser);
        value = VQBasicExpression();
        value.SetSingle(ScanSingle(s));
        return;
    }
    default:
        VQ_INTERNAL_ERROR();
    }
    Close(parser);
    value = VQBasicExpression();
    value.SetString(std::move(result));
}

}  // namespace dbg
