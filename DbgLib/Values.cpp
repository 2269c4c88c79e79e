/*
 * Carries a debugger value from a type record and program memory to a result on screen. SetType
 * gives a value its kind, LoadValue then reads that kind from memory, and FormatValue turns the
 * outcome into text. For operators, ConvertValue must first bring both operands to Long or both to
 * Single, since ApplyNumeric picks its arithmetic from the left operand alone. ChildCount and
 * ChildExpression open arrays, user-defined types and long strings one level at a time, reusing
 * SetType and LoadValue for each child. Throughout, an Integer sits in the 32-bit word
 * sign-extended and a Single as its raw bits. User-visible faults leave as UserException, broken
 * internal assumptions as VQ_INTERNAL_ERROR.
 */
#include "DbgLib/Values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "DbgLib/Tokens.h"
#include "errors/Errors.h"
#include "pcode/Arithmetic.h"

namespace dbg {

UserException::UserException(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

namespace {

// The result is cut to 127 characters, so text of unbounded length, such as the hex bytes of a
// string, has to be built by appending piece by piece.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Nesting of user-defined types deeper than this can only come from a damaged type table.
constexpr int MaxTypeNesting = 64;

// A user-defined type ends where its last member ends, so only that member is followed, recursing
// when it is itself a user-defined type. A last member at offset 6 of kind Long gives 6 + 4 = 10.
// This relies on the members being stored in order of offset. A null record, as an unresolved
// element or member type would give, raises the user error.
uint32_t TypeSizeAt(const TypeRecord* t, int depth) {
    if (!t || depth > MaxTypeNesting) throw UserException("Invalid expression");
    switch (t->kind) {
    case vkByte: return 1;
    case vkInteger: return 2;
    case vkLong: return 4;
    case vkSingle: return 4;
    case vkString: return 2;  // the address of the string's data
    case vkFixedString: return t->length;
    case vkArray: return 0;
    case vkUserType: {
        if (t->memberCount == 0 || !t->firstMember) return 0;
        const TypeRecord& last = t->firstMember[t->memberCount - 1];
        return uint32_t(last.offset) + TypeSizeAt(last.memberType, depth + 1);
    }
    default: VQ_INTERNAL_ERROR();  // a member record has no size of its own
    }
}

// Single to Long: the whole part, moved away from zero only by a fraction beyond one half.
int32_t SingleToLong(float x) {
    // A fraction of exactly one half stays with the truncated part: 2.5 gives 2 and 3.5 gives 3,
    // while 2.75 gives 3 and -2.75 gives -3.
    const double value = x;
    double whole = std::trunc(value);
    const double fraction = value - whole;
    if (fraction < -0.5) whole -= 1;
    if (fraction > 0.5) whole += 1;
    // The range is tested in double, where both limits are exact, and before the cast, because
    // casting an out-of-range value to int32_t is undefined.
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0))  // NaN fails too
        throw UserException("Overflow converting Single to Long");
    return int32_t(whole);
}

bool IsString(int32_t kind) { return kind == vkString || kind == vkFixedString; }

// Kinds without a plain name give an empty string; ArrayTypeText handles fixed strings and
// user-defined types before it asks here.
const char* ScalarName(int32_t kind) {
    switch (kind) {
    case vkByte: return "Byte";
    case vkInteger: return "Integer";
    case vkLong: return "Long";
    case vkSingle: return "Single";
    case vkString: return "String";
    default: return "";
    }
}

}  // namespace

// The word holds the bit pattern, not a rounded number: 1.0 is stored as 0x3F800000.
float VQBasicExpression::Single() const { return std::bit_cast<float>(word); }

// The address is left as it was, unlike in SetNumber, which is why ApplyNumeric clears it on its
// own.
void VQBasicExpression::SetSingle(float value) {
    kind = vkSingle;
    type = nullptr;
    word = std::bit_cast<uint32_t>(value);
}

void VQBasicExpression::SetNumber(int32_t value) {
    type = nullptr;
    address = NoAddress;
    word = uint32_t(value);
    KindForValue(*this);
}

void VQBasicExpression::SetString(std::string bytes) {
    kind = vkFixedString;
    type = nullptr;
    address = NoAddress;
    // The cut comes before the length is stored, so fixedLength matches the text and fits its 16
    // bits.
    if (bytes.size() > ValueAreaSize) bytes.resize(ValueAreaSize);
    fixedLength = uint16_t(bytes.size());
    text = std::move(bytes);
}

void KindForValue(VQBasicExpression& value) {
    const int32_t v = int32_t(value.word);
    // The unsigned comparison keeps negatives out of Byte: -1 is 0xFFFFFFFF here, fails this test
    // and becomes an Integer.
    if (value.word <= 255)
        value.kind = vkByte;
    else if (v >= -32768 && v <= 32767)
        value.kind = vkInteger;
    else
        value.kind = vkLong;
}

// Works by narrowing the cases: string kinds are merged, an array becomes an Integer, small
// integers become Long, and the switch then sees just Long, Single or String. The kind is changed
// along the way, so after an exception the value may already differ from what was passed in; a
// Byte refused as a String is left as a Long.
void ConvertValue(const ProgramAccess& program, VQBasicExpression& value, int32_t target) {
    if (value.kind == vkLibraryProcedure || value.kind == vkCardCommand)
        throw UserException("Invalid expression");
    // Fixed and variable strings count as one kind here, so a conversion between them changes the
    // kind and leaves the text alone.
    if (target == vkFixedString) target = vkString;
    if (value.kind == vkFixedString) value.kind = vkString;
    if (value.kind == target) return;
    if (target == vkArray) throw UserException("Array expected");
    // Outside an array context an array stands for its data address, read as a signed 16-bit
    // number: data at 0x9000 gives -28672, and an unallocated array gives 0. Other numeric targets
    // then continue from that Integer.
    if (value.kind == vkArray) {
        const uint16_t data = value.address == NoAddress ? 0 : ArrayData(program, value.address);
        value.word = uint32_t(int32_t(int16_t(data)));
        value.kind = vkInteger;
        value.type = nullptr;
        value.text.clear();
        if (target == vkInteger) return;
    }
    if (value.kind == vkUserType) throw UserException("User-defined type not allowed");
    if (target == vkUserType) throw UserException("User-defined type expected");
    // Byte and Integer widen to Long (the word already holds them that way).
    if (value.kind == vkByte || value.kind == vkInteger) value.kind = vkLong;
    if (value.kind == target) return;
    switch (target) {
    case vkByte:
    case vkInteger:
    case vkLong: {
        if (value.kind == vkString) throw UserException("String type not allowed");
        if (value.kind == vkSingle) value.word = uint32_t(SingleToLong(value.Single()));
        value.kind = vkLong;
        const int32_t v = int32_t(value.word);
        // The upper limit is 65535 rather than 32767, so unsigned 16-bit values are accepted and
        // wrap to the same bits: 40000 becomes -25536 and 65535 becomes -1. The cast back to 32
        // bits restores the sign extension.
        if (target == vkInteger) {
            if (v < -32768 || v > 65535) throw UserException("Arithmetic overflow");
            value.word = uint32_t(int32_t(int16_t(uint16_t(v))));
        } else if (target == vkByte) {
            if (v < 0 || v > 255) throw UserException("Arithmetic overflow");
        }
        value.kind = target;
        return;
    }
    // Only a Long gets past the string test, because a Single has already returned as matching the
    // target. Longs that need more than 24 significant bits are rounded.
    case vkSingle:
        if (value.kind == vkString) throw UserException("String type not allowed");
        value.SetSingle(float(int32_t(value.word)));
        return;
    // Strings have returned earlier as matching the target, so what arrives here is a number, and
    // numbers are not turned into text.
    case vkString:
        throw UserException("String expected");
    default:
        VQ_INTERNAL_ERROR();
    }
}

void CheckDivisor(const VQBasicExpression& divisor) {
    // A Single is compared by value because negative zero has a nonzero word, 0x80000000.
    const bool zero = divisor.kind == vkSingle ? divisor.Single() == 0.0f : divisor.word == 0;
    if (zero) throw UserException("Divide by zero");
}

// The caller must have made the kinds equal. The left operand's address and type go first, since
// the result is a computed value that no longer stands for a place in memory.
void ApplyNumeric(VQBasicExpression& left, int op, const VQBasicExpression& right) {
    left.address = NoAddress;
    left.type = nullptr;
    if (left.kind == vkSingle &&
        (op == tkMod || op == tkAnd || op == tkXor || op == tkOr)) {
        // Integer operators on Singles work on the operands rounded to Longs.
        VQBasicExpression a, b;
        // The temporaries are Longs, so the nested call takes the integer path and does not
        // recurse again. 7.6 Mod 3 becomes 8 Mod 3 and yields 2 as a Byte. The rounding raises the
        // overflow error if either operand does not fit a Long.
        a.word = uint32_t(SingleToLong(left.Single()));
        b.word = right.kind == vkSingle ? uint32_t(SingleToLong(right.Single())) : right.word;
        a.kind = b.kind = vkLong;
        ApplyNumeric(a, op, b);
        left.word = a.word;
        left.kind = a.kind;
        return;
    }
    if (left.kind == vkSingle) {
        // Both operands are widened to double, so the operation is narrowed to Single just once,
        // at the end.
        const double a = left.Single(), b = right.Single();
        if (IsComparison(op)) {
            bool r = false;
            switch (op) {
            case tkLess: r = a < b; break;
            case tkLessEqual: r = a <= b; break;
            case tkGreater: r = a > b; break;
            case tkGreaterEqual: r = a >= b; break;
            case tkEqual: r = a == b; break;
            case tkNotEqual: r = a != b; break;
            default: break;
            }
            // True is -1, all bits set, so And, Or and Xor also serve as logical operators on
            // comparison results. The kind is Integer for true and false alike, whereas the Long
            // path below leaves false as Byte 0.
            left.kind = vkInteger;
            left.word = r ? 0xFFFFFFFFu : 0;
            return;
        }
        double r = 0;
        switch (op) {
        case tkMultiply: r = a * b; break;
        case tkDivide:
            CheckDivisor(right);
            r = a / b;
            break;
        case tkPlus: r = a + b; break;
        case tkMinus: r = a - b; break;
        default: VQ_INTERNAL_ERROR();
        }
        // Beyond the Single's range the result is infinite (a plain conversion would be undefined).
        if (std::fabs(r) > double(std::numeric_limits<float>::max()))
            r = std::copysign(double(std::numeric_limits<float>::infinity()), r);
        left.SetSingle(float(r));
        return;
    }
    const int32_t a = int32_t(left.word), b = int32_t(right.word);
    // Sums, differences and products use the unsigned copies so that overflow wraps instead of
    // being undefined: 2147483647 + 1 gives -2147483648. Ordering comparisons need the signed
    // copies.
    const uint32_t ua = left.word, ub = right.word;
    uint32_t r = 0;
    switch (op) {
    case tkMultiply: r = ua * ub; break;
    case tkPlus: r = ua + ub; break;
    case tkMinus: r = ua - ub; break;
    case tkDivide:
        // The lowest Long divided by -1 wraps to itself instead of trapping the host.
        CheckDivisor(right);
        r = uint32_t(pcode::CheckedDivide<int32_t>(a, b).value);
        break;
    case tkMod:
        CheckDivisor(right);
        r = uint32_t(pcode::CheckedRemainder<int32_t>(a, b).value);
        break;
    case tkLess: r = a < b ? ~0u : 0; break;
    case tkLessEqual: r = a <= b ? ~0u : 0; break;
    case tkGreater: r = a > b ? ~0u : 0; break;
    case tkGreaterEqual: r = a >= b ? ~0u : 0; break;
    case tkEqual: r = a == b ? ~0u : 0; break;
    case tkNotEqual: r = a != b ? ~0u : 0; break;
    case tkAnd: r = ua & ub; break;
    case tkXor: r = ua ^ ub; break;
    case tkOr: r = ua | ub; break;
    default: VQ_INTERNAL_ERROR();
    }
    left.word = r;
    // The result takes the smallest kind that holds it, so two Longs can yield a Byte: 100000 -
    // 99999 is Byte 1.
    KindForValue(left);
}

void CompareUserTypes(const ProgramAccess& program, VQBasicExpression& left, int op,
                      const VQBasicExpression& right) {
    if (right.kind != vkUserType) throw UserException("User-defined type expected");
    // Types match by record address, so two separate records with identical members are still
    // incompatible.
    if (right.type != left.type) throw UserException("Incompatible user-defined types");
    const uint32_t size = TypeSize(left.type);
    // An operand without storage compares as all zero bytes. The comparison covers raw memory, so
    // a String member counts as its two-byte data address and not as its characters.
    auto bytes = [&](const VQBasicExpression& v) {
        return v.address == NoAddress ? std::string(size, '\0') : program.BytesAt(v.address, size);
    };
    const bool equal = bytes(left) == bytes(right);
    bool r;
    if (op == tkEqual)
        r = equal;
    else if (op == tkNotEqual)
        r = !equal;
    else
        VQ_INTERNAL_ERROR();
    // The left value is reset only after both operands have been read, because its type and
    // address are needed until then.
    left = VQBasicExpression();
    left.kind = vkInteger;
    left.word = r ? ~0u : 0;
}

std::string SingleText(float value) {
    // "%#.7g": seven significant digits with trailing zeros and the point kept; the exponent of
    // the rounded value chooses between the fixed and the exponent form.
    if (std::isinf(value)) return std::signbit(value) ? "-inf" : "inf";
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    const double x = value;
    char scientific[32];
    // Six decimals plus the leading digit make seven significant digits, and to_chars ignores the
    // locale. One byte of the buffer is held back for the terminator that strchr and atoi need.
    const auto sci = std::to_chars(scientific, scientific + sizeof scientific - 1, x,
                                   std::chars_format::scientific, 6);
    *sci.ptr = 0;
    const char* e = std::strchr(scientific, 'e');
    // Taking the exponent from the rounded text matters at the edges: a value just below 0.00001
    // prints as 1.000000e-05, with the exponent it has after rounding.
    const int exponent = std::atoi(e + 1);
    if (exponent < -4 || exponent >= 7) return scientific;
    char fixed[48];
    // The decimals fill up to seven significant digits: 1234.5 has exponent 3 and three decimals,
    // giving 1234.500. For 1000000 none are left, so the point is added by hand, giving
    // "1000000.".
    const auto fix = std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed,
                                   6 - exponent);
    std::string text(fixed, fix.ptr);
    if (text.find('.') == std::string::npos) text += '.';
    return text;
}

uint32_t TypeSize(const TypeRecord* type) { return TypeSizeAt(type, 0); }

// Word, text and address are not touched, so a load or an address must follow. The dimension count
// is zeroed because it comes from the array's descriptor, not from the type record.
void SetType(VQBasicExpression& value, const TypeRecord* type) {
    if (!type) throw UserException("Invalid expression");
    if (type->kind == vkMember) VQ_INTERNAL_ERROR();
    value.kind = type->kind;
    value.type = type;
    value.fixedLength = type->kind == vkFixedString ? type->length : 0;
    value.dimensions = 0;
    value.memberCount = type->kind == vkUserType ? type->memberCount : 0;
}

// The kind, and for fixed strings the length, must be set beforehand, as they decide how many
// bytes are read.
void LoadValue(const ProgramAccess& program, VQBasicExpression& value, uint16_t address,
               bool inPlace) {
    value.address = address;
    value.word = 0;
    value.text.clear();
    if (address == NoAddress) {
        if (value.kind == vkFixedString) value.text.assign(value.fixedLength, '\0');
        return;
    }
    switch (value.kind) {
    case vkByte: value.word = program.ByteAt(address); break;
    case vkInteger: value.word = uint32_t(int32_t(int16_t(program.WordAt(address)))); break;
    case vkLong:
    case vkSingle: value.word = program.LongAt(address); break;
    case vkFixedString: value.text = program.BytesAt(address, value.fixedLength); break;
    case vkString: {
        const uint16_t pc = program.PCRegister();
        if (inPlace && program.FPRegister() == 0 && program.CodeByte(pc) == 6) {
            // A system call is building the string where it stands.
            int length = program.ByteAt(0x46) + 71 - program.CodeByte(uint32_t(pc) + 2);
            if (length < 0) length = 0;
            length %= 256;
            value.kind = vkFixedString;
            value.text = program.BytesAt(address, size_t(length));
            value.fixedLength = uint16_t(value.text.size());
            break;
        }
        const uint16_t data = program.WordAt(address);
        if (data == 0) break;
        size_t length;
        uint32_t first;
        // The data starts with its length, a word with long strings and a byte otherwise. The
        // start is computed in 32 bits so that a prefix at the very top of memory runs past the
        // end, leaving the text empty, instead of wrapping to address 0.
        if (program.LongStrings()) {
            length = program.WordAt(data);
            first = uint32_t(data) + 2;
        } else {
            length = program.ByteAt(data);
            first = uint32_t(data) + 1;
        }
        if (length > ValueAreaSize) length = ValueAreaSize;
        if (first < ProgramAccess::MemorySize) value.text = program.BytesAt(uint16_t(first), length);
        break;
    }
    default: break;  // arrays and user-defined types are not read
    }
}

Bounds ArrayBounds(const ProgramAccess& program, uint16_t descriptor, int dimension) {
    if (ArrayData(program, descriptor) == 0) return {};
    const uint32_t at = descriptor;
    // With long frames each dimension has two words from offset 4 on, lower bound then upper
    // bound.
    if (program.UsesLongFrames())
        return {int16_t(program.WordAt(at + 4 + 4 * uint32_t(dimension))),
                int16_t(program.WordAt(at + 6 + 4 * uint32_t(dimension)))};
    // Otherwise one word packs both: the top six bits are the signed lower bound and the low ten
    // bits the distance to the upper one. 0x0409 gives 1 To 10, and 0xFC02 gives -1 To 1.
    const int16_t w = int16_t(program.WordAt(at + 4 + 2 * uint32_t(dimension)));
    const int16_t lower = int16_t(w >> 10);
    return {lower, int16_t(lower + (w & 0x3FF))};
}

// Address, dimension count and type must already be set. The bounds come from the live descriptor,
// so the text describes the array as it is at this moment, for example "Array (1 To 10, 0 To 3) As
// Integer".
void ArrayTypeText(const ProgramAccess& program, VQBasicExpression& value) {
    std::string text = "Array (";
    const uint16_t data = value.address == NoAddress ? 0 : ArrayData(program, value.address);
    if (data == 0) {
        text += "unallocated";
    } else {
        for (int d = 0; d < value.dimensions; ++d) {
            if (d > 0) text += ", ";
            const Bounds b = ArrayBounds(program, value.address, d);
            text += Format("%d To %d", b.lower, b.upper);
            // At most eleven dimensions are written out before the text is shortened.
            if (d == 10 && d + 1 < value.dimensions) {
                text += ",...";
                break;
            }
        }
    }
    text += ") As ";
    const TypeRecord* element = value.type ? value.type->element : nullptr;
    if (element && element->kind == vkFixedString)
        text += Format("String*%d", element->length);
    else if (element && element->kind == vkUserType)
        text += element->name;
    else if (element)
        text += ScalarName(element->kind);
    value.text = text;
}

std::string FormatValue(const ProgramAccess& /*program*/, const VQBasicExpression& value,
                        bool hexadecimal) {
    switch (value.kind) {
    case vkByte:
        return hexadecimal ? Format("&H%02X", value.word & 0xFF) : Format("%u", value.word & 0xFF);
    case vkInteger:
        // The mask drops the sign extension, so -1 shows as &HFFFF and not as eight digits.
        return hexadecimal ? Format("&H%04X", value.word & 0xFFFF)
                           : Format("%d", int(int16_t(value.word)));
    case vkLong:
        return hexadecimal ? Format("&H%08X", value.word) : Format("%d", int32_t(value.word));
    case vkSingle:
        return hexadecimal ? Format("&H%08X", value.word) : SingleText(value.Single());
    case vkString:
    case vkFixedString: {
        if (hexadecimal && value.text.empty()) throw UserException("Empty string");
        // The same limit decides in ChildCount whether a string has children, so the strings shown
        // by length alone are those that can be opened.
        if (value.text.size() > StringSlice) return Format("String*%zu", value.text.size());
        std::string out;
        if (hexadecimal) {
            for (size_t i = 0; i < value.text.size(); ++i)
                out += Format(i ? " %02X" : "%02X", uint8_t(value.text[i]));
            return out;
        }
        out = "\"";
        // Zero bytes show as spaces, which keeps the text printable and its length unchanged.
        for (char c : value.text) out += c == '\0' ? ' ' : c;
        return out + "\"";
    }
    case vkArray: return value.text;
    case vkUserType: {
        return Format("Type %.*s", 256, value.type ? value.type->name.c_str() : "");
    }
    case vkLibraryProcedure:
        return Format("Plug-In Library procedure &H%02X &H%02X", value.word & 0xFF,
                      value.word >> 8 & 0xFF);
    case vkCardCommand:
        return Format("Command &H%02X &H%02X", value.word & 0xFF, value.word >> 8 & 0xFF);
    default: VQ_INTERNAL_ERROR();
    }
}

namespace {

// The number of elements of an array value, at most one per byte of memory.
uint32_t ElementCount(const ProgramAccess& program, const VQBasicExpression& value) {
    if (value.address == NoAddress || ArrayData(program, value.address) == 0) return 0;
    uint64_t count = 1;
    for (int d = 0; d < value.dimensions; ++d) {
        const Bounds b = ArrayBounds(program, value.address, d);
        const int64_t extent = int64_t(b.upper) - b.lower + 1;
        // An empty dimension makes the whole array empty, even when the product has already
        // reached the limit.
        if (extent <= 0) return 0;
        count *= uint64_t(extent);
        // Limiting the product at each step keeps it from overflowing 64 bits, however many
        // dimensions the descriptor claims.
        if (count > ProgramAccess::MemorySize) count = ProgramAccess::MemorySize;
    }
    return uint32_t(count);
}

}  // namespace

uint32_t ChildCount(const ProgramAccess& program, const VQBasicExpression& value) {
    switch (value.kind) {
    case vkString:
    case vkFixedString:
        // Rounds up to whole slices: 64 characters give no children, 65 give two and 130 give
        // three.
        return value.text.size() <= StringSlice
                   ? 0
                   : uint32_t((value.text.size() + StringSlice - 1) / StringSlice);
    case vkArray: return ElementCount(program, value);
    case vkUserType: return value.memberCount;
    default: return 0;
    }
}

// A child is complete on return, with its kind, its value or address, and its name suffix, and can
// be passed back in to open the next level. The index check comes first because the slice, element
// and member steps below rely on it.
Value ChildExpression(const ProgramAccess& program, const VQBasicExpression& value, uint32_t n,
                      std::string& name) {
    auto child = std::make_unique<VQBasicExpression>();
    if (n >= ChildCount(program, value)) VQ_INTERNAL_ERROR();
    if (IsString(value.kind)) {
        const size_t first = size_t(n) * StringSlice;
        // The last slice may be shorter: child 1 of a 65-character string holds one character and
        // is named "(65)". A slice never exceeds the limit, so it has no children of its own.
        const size_t length = std::min(StringSlice, value.text.size() - first);
        child->kind = vkString;
        child->text = value.text.substr(first, length);
        name = length == 1 ? Format("(%zu)", first + 1)
                           : Format("(%zu To %zu)", first + 1, first + length);
        return child;
    }
    uint16_t address;
    if (value.kind == vkArray) {
        const TypeRecord* element = value.type ? value.type->element : nullptr;
        // Elements lie one after another from the data address. A missing element type raises the
        // user error in TypeSize.
        address = uint16_t(ArrayData(program, value.address) + n * TypeSize(element));
        SetType(*child, element);
        name = "(";
        // The index is split with the first dimension varying fastest. In an array (1 To 2, 0 To
        // 2), child 3 gives 3 mod 2 = 1, so 2, then 3 / 2 = 1, so 1, and the name "(2,1)". No
        // extent is zero here, since ElementCount would have returned 0 and the index check
        // failed.
        uint32_t rest = n;
        for (int d = 0; d < value.dimensions; ++d) {
            const Bounds b = ArrayBounds(program, value.address, d);
            const uint32_t extent = uint32_t(int32_t(b.upper) - b.lower + 1);
            name += Format(d ? ",%d" : "%d", int(b.lower + int32_t(rest % extent)));
            rest /= extent;
        }
        name += ")";
    } else {
        if (!value.type || !value.type->firstMember) throw UserException("Invalid expression");
        const TypeRecord& member = value.type->firstMember[n];
        // A missing address is passed on as it is; adding an offset of 4 to 0xFFFF would wrap to
        // the real address 3.
        address = value.address == NoAddress ? NoAddress : uint16_t(value.address + member.offset);
        SetType(*child, member.memberType);
        name = "." + member.name;
    }
    if (child->kind == vkArray) {
        child->address = address;
        // The dimension count is the low seven bits of the descriptor's fourth byte and must be
        // set before ArrayTypeText loops over it.
        child->dimensions = address == NoAddress ? 0 : program.ByteAt(uint32_t(address) + 3) & 0x7F;
        ArrayTypeText(program, *child);
    } else if (child->kind == vkUserType) {
        // A nested user-defined type gets just its address; its members are read when it is opened
        // in turn.
        child->address = address;
    } else {
        // In-place reading is off, so a String child is followed through its data address even
        // while a system call is building a string.
        LoadValue(program, *child, address, false);
    }
    return child;
}

}  // namespace dbg
