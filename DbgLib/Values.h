// The evaluator's values: the value record, its kinds, how a value is read from the program's
// memory, the conversions between kinds, the numeric operators, the size of a type, array
// descriptors, the display texts of a value and its child items (array elements, members, slices
// of a long string).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DbgLib/ProgramAccess.h"

namespace dbg {

// A fault in what the user typed or in the program state it needs; the windows show the text
// in place of the value.
struct UserException {
    char text[128];
    // printf-style; the formatted message is cut to its first 127 characters.
    explicit UserException(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

enum ValueKind : int32_t {
    vkByte = 0,
    vkInteger = 1,
    vkLong = 2,
    vkSingle = 3,
    vkString = 4,
    vkFixedString = 5,
    vkArray = 6,
    vkUserType = 7,
    vkMember = 8,  // a type-table record only, never the kind of a value
    vkLibraryProcedure = 9,
    vkCardCommand = 10,
};

// No data-memory address: a computed value, or a variable without storage yet.
constexpr uint16_t NoAddress = 0xFFFF;
// The longest string a value holds.
constexpr size_t ValueAreaSize = 16384;
// Strings longer than this show as "String*n" and open into slices of this many characters.
constexpr size_t StringSlice = 64;

// The kind of a value and the type record it has (none for computed scalars and strings). A
// user-defined type is identified by its record.
struct VQBasicType {
    int32_t kind = vkByte;
    const TypeRecord* type = nullptr;
    uint16_t fixedLength = 0;  // fixed-length string
    uint8_t dimensions = 0;    // array
    uint16_t memberCount = 0;  // user-defined type
};

struct ExpressionResult {
    virtual ~ExpressionResult() = default;
};

class VQBasicExpression : public VQBasicType, public ExpressionResult {
public:
    uint16_t address = NoAddress;
    // Numbers; the two bytes of kinds 9 and 10 (first in the low byte).
    uint32_t word = 0;
    // Strings (at most ValueAreaSize bytes) and an array's type text.
    std::string text;

    int32_t Signed() const { return int32_t(word); }
    float Single() const;
    void SetSingle(float value);
    // A computed number: kind by KindForValue, no address.
    void SetNumber(int32_t value);
    // A computed string of kind vkFixedString without an address.
    void SetString(std::string bytes);
};

using Value = std::unique_ptr<VQBasicExpression>;

// 0-255 Byte, else -32,768..32,767 Integer, else Long.
void KindForValue(VQBasicExpression& value);
// Converts in place or raises the conversion's UserException.
void ConvertValue(const ProgramAccess& program, VQBasicExpression& value, int32_t target);
// "Divide by zero" for a zero Long or Single (either sign).
void CheckDivisor(const VQBasicExpression& divisor);
// Applies a numeric operator (token kinds 12-25 of the parser) to two operands that are both
// Long or both Single; the result replaces the left operand.
void ApplyNumeric(VQBasicExpression& left, int op, const VQBasicExpression& right);
// = and <> of two user-defined type values; any other operator is an internal error.
void CompareUserTypes(const ProgramAccess& program, VQBasicExpression& left, int op,
                      const VQBasicExpression& right);

// The Single display rule of P-code ("%#.7g"), the same in every locale.
std::string SingleText(float value);

// The size in bytes of a variable of the type.
uint32_t TypeSize(const TypeRecord* type);
// Fills the value's kind and type description from a type record.
void SetType(VQBasicExpression& value, const TypeRecord* type);
// Reads a value of the value's kind from memory at `address` (NoAddress: zero). `inPlace`
// allows the string that a SYSTEM call is building to be read where it stands.
void LoadValue(const ProgramAccess& program, VQBasicExpression& value, uint16_t address,
               bool inPlace = true);

struct Bounds {
    int16_t lower = 0, upper = 0;
};
// The bounds of dimension `dimension` (from 0) of the array descriptor at the address; both 0
// when the array has no data.
Bounds ArrayBounds(const ProgramAccess& program, uint16_t descriptor, int dimension);
// The data address of the array whose descriptor is at the address (0: not allocated).
inline uint16_t ArrayData(const ProgramAccess& program, uint16_t descriptor) {
    return program.WordAt(descriptor);
}
// Writes the array's type text into the value.
void ArrayTypeText(const ProgramAccess& program, VQBasicExpression& value);

// The display text of a value, decimal or hexadecimal.
std::string FormatValue(const ProgramAccess& program, const VQBasicExpression& value,
                        bool hexadecimal);
// The number of child items of a value.
uint32_t ChildCount(const ProgramAccess& program, const VQBasicExpression& value);
// Child n (0 to ChildCount - 1) of a value, and its name suffix ("(1 To 64)", "(1,0)", ".x").
Value ChildExpression(const ProgramAccess& program, const VQBasicExpression& value, uint32_t n,
                      std::string& name);

}  // namespace dbg
