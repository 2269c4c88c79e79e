// The compiler's data types and variables. Every value, variable, parameter and expression node
// carries a DataType; types are interned, so two equal types are always one object and are
// compared by identity.
#pragma once

#include "compiler/back/BackEnd.h"
#include "compiler/front/SymbolTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compiler {

class Compilation;

class DataType : public Link {
public:
    explicit DataType(DataKind kind) : kind(kind) {}

    virtual uint16_t Size() const = 0;
    virtual bool IsScalar() const = 0;
    virtual bool IsString() const { return false; }
    virtual bool IsFixedSize() const = 0;
    // Reads one initial value (a constant expression) into the region, high byte first.
    virtual void ParseInitialData(Compilation& c, Region& region) const;
    virtual bool SameType(const DataType& other) const = 0;

    DataKind kind;
};

// Byte, Integer, Long, Single, String and the comparison-result kind.
class ScalarType : public DataType {
public:
    using DataType::DataType;
    uint16_t Size() const override;
    bool IsScalar() const override { return true; }
    bool IsString() const override { return kind == dkString; }
    bool IsFixedSize() const override { return kind != dkString; }
    void ParseInitialData(Compilation& c, Region& region) const override;
    bool SameType(const DataType& other) const override { return other.kind == kind; }
};

// String*n: n bytes held in place.
class FixedStringType : public DataType {
public:
    explicit FixedStringType(uint16_t length) : DataType(dkFixedString), length(length) {}
    uint16_t Size() const override { return length; }
    bool IsScalar() const override { return false; }
    bool IsString() const override { return true; }
    bool IsFixedSize() const override { return true; }
    void ParseInitialData(Compilation& c, Region& region) const override;
    bool SameType(const DataType& other) const override;

    uint16_t length;
};

// An array; its bounds are not part of the type. The type's size is that of its descriptor.
class ArrayType : public DataType {
public:
    ArrayType(DataType* element, uint16_t dimensions, bool dynamic, bool wideBounds)
        : DataType(dkArray), element(element), dimensions(dimensions), dynamic(dynamic),
          wideBounds(wideBounds)
    {
    }
    uint16_t Size() const override;
    bool IsScalar() const override { return false; }
    bool IsFixedSize() const override { return false; }
    bool SameType(const DataType& other) const override;

    DataType* element;
    uint16_t dimensions;  // 0: any number (array parameters)
    bool dynamic;
    bool wideBounds;  // each dimension's bounds take two words in the descriptor instead of one
};

// A member of a user-defined type.
class MemberType : public DataType {
public:
    MemberType(std::string name, uint16_t offset, DataType* type)
        : DataType(dkMember), name(std::move(name)), offset(offset), type(type)
    {
    }
    uint16_t Size() const override { return type->Size(); }
    bool IsScalar() const override { return type->IsScalar(); }
    bool IsFixedSize() const override { return type->IsFixedSize(); }
    void ParseInitialData(Compilation& c, Region& region) const override
    {
        type->ParseInitialData(c, region);
    }
    bool SameType(const DataType&) const override { return false; }

    std::string name;
    uint16_t offset;  // within the user-defined type
    DataType* type;
};

// A user-defined type (Type ... End Type).
class DefinedType : public DataType {
public:
    explicit DefinedType(std::string name) : DataType(dkDefined), name(std::move(name)) {}
    uint16_t Size() const override;
    bool IsScalar() const override { return false; }
    bool IsFixedSize() const override { return true; }
    void ParseInitialData(Compilation& c, Region& region) const override;
    bool SameType(const DataType& other) const override;
    int CountMembers() const { return static_cast<int>(members.size()); }
    // The member of that name, compared without case, or null.
    const MemberType* FindMember(const std::string& memberName) const;

    std::string name;
    std::vector<std::unique_ptr<MemberType>> members;  // in declaration order
};

// The symbol of a user-defined type's name (token kind 29).
class TypeNameSymbol : public Symbol {
public:
    explicit TypeNameSymbol(std::string name) : Symbol(29, std::move(name)) {}
    DataType* type = nullptr;
};

// Every type of a compilation, newest first, and the default kinds of names.
class TypeTable {
public:
    TypeTable();
    TypeTable(const TypeTable&) = delete;
    TypeTable& operator=(const TypeTable&) = delete;

    DataType* head = nullptr;  // the list of interned types
    // The kind of a name without type suffix, by its first character (upper-cased); every letter
    // starts as Integer, and DefByte ... DefString change letter ranges.
    DataKind defaultKinds[256];
    std::vector<std::unique_ptr<DataType>> owned;
    // The interned scalar type of each kind, once it has been asked for (types are never
    // removed, and interning keeps one of each).
    DataType* scalars[dkCondition + 1] = {};
};

// Storage classes of variables.
enum StorageClass : uint8_t {
    scEeprom = 0,
    scPublic = 1,
    scStatic = 2,
    scPrivate = 3,     // parameters and locals: the procedure's frame
    scReference = 4,   // a frame slot holding the address (String function results, arrays)
};

// A variable (token kind 25).
class VariableSymbol : public Label {
public:
    VariableSymbol() : Label(25) {}

    // Kind 25, no address, flags cleared, string state 1; with a name, SetName.
    void Init(Compilation& c, StorageClass storage, const char* variableName);
    // Stores the name and enters the variable into the global symbol table (classes 0 and 1) or
    // the local one (classes 2 to 4).
    void SetName(Compilation& c, const std::string& variableName);

    // Code generation of a variable access (the code generator's). `offset` is the byte offset
    // added to the variable's address (a member, a part of a value); a null type is the
    // variable's own.
    void GeneratePushAddress(Compilation& c, uint16_t offset);
    void GenerateLoadBytes(Compilation& c, int width, uint16_t offset);
    void GenerateStoreBytes(Compilation& c, int width, uint16_t offset);
    void GeneratePushValue(Compilation& c, const DataType* valueType, uint16_t offset);
    void GenerateStore(Compilation& c, const DataType* valueType, uint16_t offset);
    // Before a part of the string is overwritten in place: gives a string whose bytes may be
    // shared (an initial value) a copy of its own, by the string-copy state.
    void GenerateStorageCode(Compilation& c);

    DataType* type = nullptr;
    StorageClass storageClass = scPublic;
    bool at = false;           // declared AT a fixed address
    bool predefined = false;   // a system variable, never initialised by the source
    bool readOnly = false;
    bool libraryData = false;  // an uninitialised Eeprom variable placed in LIBDATA
    bool temporary = false;    // a compiler temporary of the procedure's frame
    uint8_t stringState = 1;   // 0 when the variable's String data lies in a RAM region
};

// The bounds of an array declaration.
struct ArrayBounds {
    bool constant = false;  // all bounds are constants not yet emitted as code
    bool dynamic = false;   // the data is allocated at run time (or on the heap)
    bool noBounds = false;  // "()" or parentheses holding only commas
    bool open = false;      // the last dimension's upper bound comes from the initial values
    uint16_t dims = 0;      // 1 to 32
    int32_t lower[32] = {};
    int32_t upper[32] = {};
};

// Type suffix characters.
constexpr char kByteSuffix = '@';
constexpr char kIntegerSuffix = '%';
constexpr char kLongSuffix = '&';
constexpr char kSingleSuffix = '!';
constexpr char kStringSuffix = '$';

// Returns the one object equal to the new type: an existing one (the new one is deleted) or the
// new one, entered at the head of the list.
DataType* InternType(Compilation& c, std::unique_ptr<DataType> type);
template <class T, class... Arguments>
DataType* MakeType(Compilation& c, Arguments&&... arguments)
{
    return InternType(c, std::make_unique<T>(std::forward<Arguments>(arguments)...));
}
// Kinds 0 to 4 and 9; any other kind is an internal error.
DataType* GetScalarType(Compilation& c, DataKind kind);
DataKind KindOfName(const Compilation& c, const std::string& name);
// The suffix of kinds 0 to 4, else 0.
char KindSuffix(DataKind kind);
// The type after "As"; error 81 when there is none.
DataType* ParseTypeName(Compilation& c);
// The symbol table of the procedure being compiled; at the top level the main program's, which is
// opened when needed.
SymbolTable& LocalSymbolTable(Compilation& c);
// The check of an assignment or argument; numeric kinds are always compatible here.
void CheckTypeCompatible(Compilation& c, const DataType* target, const DataType* source);
// Emits the instructions that convert the value on top of the stack from one kind to another.
void CommonKind(Compilation& c, DataKind from, DataKind to);
inline void GenerateConversion(Compilation& c, DataKind from, DataKind to)
{
    CommonKind(c, from, to);
}
// Kind 6 with the bounds' dimension count and dynamic flag (null: any count, dynamic).
DataType* MakeArrayType(Compilation& c, DataType* element, const ArrayBounds* bounds);
// The packed descriptor word of one dimension: lower * 1024 + (upper - lower).
uint16_t PackBounds(Compilation& c, int32_t lower, int32_t upper);

// Placement of a variable without initial data: the region of its storage class, then a label and
// zero bytes of its size.
void AllocateVariable(Compilation& c, VariableSymbol& variable);
// The same region, the label, then the type's initial data.
void AllocateInitialisedVariable(Compilation& c, VariableSymbol& variable);
// Parses the bounds after the "(" of an array declaration, up to and including ")".
void ParseArrayBounds(Compilation& c, ArrayBounds& bounds);
// Pushes one dimension's bounds: two words with wide bounds, else the packed word.
void GenerateBounds(Compilation& c, int32_t lower, int32_t upper);
// Writes one dimension's bounds into a region in the same two forms.
void PutBounds(Compilation& c, Region& region, int32_t lower, int32_t upper);
// Places an array variable (its type on entry is the element type), its descriptor and its data
// with the initial values after "="; returns the array type, which becomes the variable's type.
DataType* PlaceVariable(Compilation& c, VariableSymbol& variable, ArrayBounds& bounds);
// The run-time allocation of ReDim.
void GenerateArrayAllocation(Compilation& c, const ArrayType& type, VariableSymbol& variable,
                             const ArrayBounds& bounds);

// User-defined types.
void ParseTypeDeclaration(Compilation& c);
// Follows "." member selections from a user-defined type; adds their offsets.
DataType* ParseMemberAccess(Compilation& c, DataType* type, uint16_t& offset);

}  // namespace compiler
