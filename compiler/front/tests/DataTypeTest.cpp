// Data types: interning, sizes, names, the type after "As", compatibility, the conversion code,
// packed array bounds and initial data. Opcode bytes come from the P-code instruction table as the
// instruction set defines it (CVTCW 0x07, CVTWC 0x08, CVTWL 0x09, CVTLW 0x0A, CVTWR 0x72,
// CVTRW 0x73, CVTLR 0x74, CVTRL 0x75).
#include "FrontEndTestSupport.h"

#include "compiler/front/DataTypes.h"
#include "compiler/front/Expression.h"

#include <gmock/gmock.h>

#include <functional>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using Bytes = std::vector<uint8_t>;

// Exercises the compiler's type functions directly, mostly through tables whose rows pair an input
// with a result or with a piece of the error text. Steps that may end the compilation run under
// CatchCompilerExit, which hands back the exit code and messages for comparison. The fixture keeps
// the current compilation in c; Run puts a fresh one there, so types obtained earlier belong to a
// compilation that is gone. The declaration tests at the end instead write a source file, parse
// it, and look the resulting types up in the global symbol tree.
class DataTypeTest : public ::testing::Test {
protected:
    void SetUp() override { c = PrepareCompiler(); }

    // Runs a step on a fresh compilation of the machine; the exit code and the messages.
    ReadResult Run(const std::function<void(Compilation&)>& step, uint32_t machine = mtTerminal,
                   uint32_t version = 0)
    {
        // The assignment destroys the previous Compilation, so a test must not use types or
        // references taken from it after this point. The new one stays in c when Run returns,
        // which lets ConversionCode read the generated bytes afterwards.
        c = PrepareCompiler(machine, version);
        return CatchCompilerExit(*c, [&] { step(*c); });
    }

    // Builds a user type with an Integer at offset 0 and a Long at secondOffset, then interns it
    // in c. The default offset 2 places the Long directly behind the two-byte Integer. The result
    // may be an equal type interned earlier instead of the object built here, so callers compare
    // pointers.
    DataType* MakePoint(const char* name, const char* second, uint16_t secondOffset = 2)
    {
        auto point = std::make_unique<DefinedType>(name);
        point->members.push_back(std::make_unique<MemberType>("x", 0, GetScalarType(*c, dkInteger)));
        // The offset is stored as given and not computed from the first member, so a test can
        // build an inconsistent layout on purpose.
        point->members.push_back(
            std::make_unique<MemberType>(second, secondOffset, GetScalarType(*c, dkLong)));
        return InternType(*c, std::move(point));
    }

    // Owns the compilation in which the current types are interned; it must be in place before
    // MakePoint is called.
    std::unique_ptr<Compilation> c;
};

TEST_F(DataTypeTest, EqualTypesAreOneObject)
{
    // These checks compare pointers, not contents: interning promises that equal types share one
    // address, so other code can test for equality with a plain pointer comparison.
    EXPECT_EQ(GetScalarType(*c, dkInteger), GetScalarType(*c, dkInteger));
    EXPECT_NE(GetScalarType(*c, dkInteger), GetScalarType(*c, dkLong));
    EXPECT_EQ(MakeType<FixedStringType>(*c, 4), MakeType<FixedStringType>(*c, 4));
    EXPECT_NE(MakeType<FixedStringType>(*c, 4), MakeType<FixedStringType>(*c, 5));
    ArrayBounds two;
    two.dims = 2;
    DataType* integer = GetScalarType(*c, dkInteger);
    EXPECT_EQ(MakeArrayType(*c, integer, &two), MakeArrayType(*c, integer, &two));
    // Missing bounds are a distinct type from two given dimensions, even with the same element
    // type.
    EXPECT_NE(MakeArrayType(*c, integer, &two), MakeArrayType(*c, integer, nullptr));
    two.dynamic = true;
    // Both sides use the bounds that have just become dynamic, so the element type alone separates
    // them here.
    EXPECT_NE(MakeArrayType(*c, integer, &two), MakeArrayType(*c, GetScalarType(*c, dkLong), &two));

    // Two declarations of equal user types (names compared without case) give one type.
    DataType* first = MakePoint("Pt", "y");
    EXPECT_EQ(MakePoint("PT", "Y"), first);
    EXPECT_NE(MakePoint("Pt", "z"), first);
    EXPECT_NE(MakePoint("Other", "y"), first);
    // Equal members at different offsets cannot happen in a sound type.
    EXPECT_THROW(MakePoint("Pt", "y", 3), InternalFault);

    // An array needs an element type as well as a kind, so GetScalarType refuses dkArray. Under
    // Run the failure arrives as message text instead of an exception.
    ReadResult result = Run([](Compilation& c) { GetScalarType(c, dkArray); });
    EXPECT_THAT(result.err, HasSubstr("Internal compiler error"));
}

TEST_F(DataTypeTest, SizesAndProperties)
{
    // Size and IsFixedSize are independent: a String has a size of 2 and still does not count as
    // fixed, while a condition has size 0 and does.
    const struct {
        DataKind kind;
        uint16_t size;
        bool isString;
        bool fixedSize;
    } scalars[] = {
        {dkByte, 1, false, true},   {dkInteger, 2, false, true}, {dkLong, 4, false, true},
        {dkSingle, 4, false, true}, {dkString, 2, true, false},  {dkCondition, 0, false, true},
    };
    for (const auto& scalar : scalars) {
        DataType* type = GetScalarType(*c, scalar.kind);
        EXPECT_EQ(type->Size(), scalar.size) << scalar.kind;
        EXPECT_EQ(type->IsString(), scalar.isString) << scalar.kind;
        EXPECT_EQ(type->IsFixedSize(), scalar.fixedSize) << scalar.kind;
        EXPECT_TRUE(type->IsScalar());
    }
    // Length 0 is a valid fixed string. It stays a string of fixed size, but unlike String it is
    // not a scalar.
    DataType* zero = MakeType<FixedStringType>(*c, 0);
    EXPECT_EQ(zero->Size(), 0);
    EXPECT_TRUE(zero->IsString() && zero->IsFixedSize() && !zero->IsScalar());
    // Two bytes for the Integer x and four for the Long y, without padding.
    EXPECT_EQ(MakePoint("Pt", "y")->Size(), 6);

    // The descriptor: 4 bytes, then per dimension one packed word, or two words where the
    // machine has wide array bounds (the terminal).
    ArrayBounds three;
    three.dims = 3;
    // On the terminal three dimensions take 4 + 3 * 4 = 16 bytes; the card below needs 4 + 3 * 2 =
    // 10 for the same bounds.
    EXPECT_EQ(MakeArrayType(*c, GetScalarType(*c, dkByte), &three)->Size(), 4 + 3 * 4);
    // The bounds can be shared, but the array type is made again from the card's compilation
    // because the size depends on the machine and Run has replaced c.
    Run([&](Compilation& card) {
        EXPECT_EQ(MakeArrayType(card, GetScalarType(card, dkByte), &three)->Size(), 4 + 3 * 2);
    }, mtAmbrel, 3);
}

TEST_F(DataTypeTest, KindsOfNames)
{
    // A suffix decides the kind. Without one the default kind of the first letter applies, which
    // is Integer for both a and zed until a test changes the table.
    const struct {
        const char* name;
        DataKind kind;
    } cases[] = {
        {"a", dkInteger}, {"a@", dkByte},   {"a%", dkInteger}, {"a&", dkLong},
        {"a!", dkSingle}, {"a$", dkString}, {"zed", dkInteger},
    };
    for (const auto& name : cases)
        EXPECT_EQ(KindOfName(*c, name.name), name.kind) << name.name;
    // The table is indexed by the capital letter, yet the lower-case name s below finds this
    // entry. The suffix in s% still overrides the default.
    c->types.defaultKinds[static_cast<unsigned char>('S')] = dkString;
    EXPECT_EQ(KindOfName(*c, "s"), dkString);
    EXPECT_EQ(KindOfName(*c, "s%"), dkInteger);
    EXPECT_EQ(std::string({KindSuffix(dkByte), KindSuffix(dkInteger), KindSuffix(dkLong),
                           KindSuffix(dkSingle), KindSuffix(dkString)}),
              "@%&!$");
    // A kind without a suffix character gives 0, so callers must test for it before appending the
    // result to a name.
    EXPECT_EQ(KindSuffix(dkArray), 0);
}

TEST_F(DataTypeTest, TypeNames)
{
    const struct {
        const char* text;
        DataKind kind;
        uint16_t size;
        const char* message;  // error, or empty
        // Rows that omit the machine run on the terminal, where String*255 is accepted. The
        // mtAmbrel rows show the lower limit there: 254 passes and 255 fails. The length is a
        // constant expression, so String*2 + 2 gives 4.
        uint32_t machine = mtTerminal;
    } cases[] = {
        {"Byte", dkByte, 1, ""},
        {"Single", dkSingle, 4, ""},
        {"String", dkString, 2, ""},
        {"String * 0", dkFixedString, 0, ""},
        {"String*255", dkFixedString, 255, ""},
        {"String*2 + 2", dkFixedString, 4, ""},
        {"String*255", dkFixedString, 0, "String too long (max. 254)", mtAmbrel},
        {"String*254", dkFixedString, 254, "", mtAmbrel},
        {"String*-1", dkFixedString, 0, "Negative numbers not allowed here"},
        {"Nothing", dkInteger, 0, "Invalid type declaration"},
        {"Dim", dkInteger, 0, "Invalid type declaration"},
    };
    for (const auto& name : cases) {
        SCOPED_TRACE(name.text);
        DataType* type = nullptr;
        ReadResult result = Run([&](Compilation& c) {
            c.source.OpenText(name.text);
            // When ParseTypeName ends the compilation this assignment never happens and type stays
            // null, so the error rows must leave the loop body before type is dereferenced.
            type = ParseTypeName(c);
        }, name.machine, name.machine == mtAmbrel ? 3 : 0);
        if (*name.message) {
            EXPECT_THAT(result.err, HasSubstr(name.message));
            continue;
        }
        // ASSERT and not EXPECT, because an unexpected error would leave type null for the checks
        // that follow.
        ASSERT_EQ(result.err, "");
        EXPECT_EQ(type->kind, name.kind);
        EXPECT_EQ(type->Size(), name.size);
    }
    // A user type by its name.
    DataType* point = MakePoint("Pt", "y");
    // Registers the name by hand, as a declaration would, in the compilation left by the last row.
    // The symbol comes from that compilation's arena, so the test does not free it. The lookup
    // with pt then has to ignore case and return the very same type object.
    auto* symbol = c->symbols.arena.Make<TypeNameSymbol>("Pt");
    symbol->type = point;
    BTreeAdd(c->symbols.global, symbol);
    c->source.OpenText("pt");
    EXPECT_EQ(ParseTypeName(*c), point);
}

TEST_F(DataTypeTest, AssignmentCompatibility)
{
    // The types are built once and shared by the rows, so the loop calls CatchCompilerExit
    // directly; Run would replace the compilation they belong to.
    DataType* integer = GetScalarType(*c, dkInteger);
    DataType* string = GetScalarType(*c, dkString);
    DataType* fixed = MakeType<FixedStringType>(*c, 3);
    DataType* point = MakePoint("Pt", "y");
    DataType* other = MakePoint("Other", "y");
    ArrayBounds one;
    one.dims = 1;
    DataType* integers = MakeArrayType(*c, integer, &one);
    // An array type without bounds serves as a target that accepts an Integer array of one
    // dimension.
    DataType* anyIntegers = MakeArrayType(*c, integer, nullptr);
    // Same bounds as integers but another element type. Scalars of these kinds convert to each
    // other, whereas arrays with different elements are refused.
    DataType* longs = MakeArrayType(*c, GetScalarType(*c, dkLong), &one);
    const struct {
        DataType* target;
        DataType* source;
        const char* message;
    } cases[] = {
        {string, fixed, ""},
        {fixed, string, ""},
        {GetScalarType(*c, dkLong), GetScalarType(*c, dkSingle), ""},
        {point, point, ""},
        {anyIntegers, integers, ""},
        {string, integer, "STRING expected"},
        {integer, fixed, "STRING type not allowed"},
        {point, other, "User-defined type \"Pt\" expected"},
        {point, integer, "User-defined type \"Pt\" expected"},
        {integer, point, "User-defined type not allowed here"},
        {integers, integer, "Array argument expected"},
        {integers, longs, "Incompatible array types in procedure argument"},
    };
    for (const auto& check : cases) {
        // The target comes first, and the direction matters for the message: a String target with
        // an Integer source reports "STRING expected", while an Integer target with a string
        // source reports "STRING type not allowed".
        ReadResult result = CatchCompilerExit(*c, [&] { CheckTypeCompatible(*c, check.target, check.source); });
        if (*check.message)
            EXPECT_THAT(result.err, HasSubstr(check.message));
        else
            EXPECT_EQ(result.err, "");
    }
}

TEST_F(DataTypeTest, ConversionCode)
{
    // Byte converts by way of Integer: Byte to Long is CVTCW then CVTWL, and Long to Byte is CVTLW
    // then CVTWC. Long and Single convert directly in one instruction. Equal kinds, and the two
    // string kinds between each other, need no code.
    const struct {
        DataKind from;
        DataKind to;
        Bytes code;
        const char* message;
    } cases[] = {
        {dkByte, dkInteger, {0x07}, ""},
        {dkByte, dkLong, {0x07, 0x09}, ""},
        {dkByte, dkSingle, {0x07, 0x72}, ""},
        {dkInteger, dkByte, {0x08}, ""},
        {dkLong, dkByte, {0x0A, 0x08}, ""},
        {dkSingle, dkByte, {0x73, 0x08}, ""},
        {dkLong, dkInteger, {0x0A}, ""},
        {dkSingle, dkInteger, {0x73}, ""},
        {dkInteger, dkLong, {0x09}, ""},
        {dkSingle, dkLong, {0x75}, ""},
        {dkInteger, dkSingle, {0x72}, ""},
        {dkLong, dkSingle, {0x74}, ""},
        {dkLong, dkLong, {}, ""},
        {dkFixedString, dkString, {}, ""},
        {dkString, dkFixedString, {}, ""},
        {dkString, dkInteger, {}, "STRING type not allowed"},
        {dkFixedString, dkByte, {}, "STRING type not allowed"},
        {dkSingle, dkString, {}, "STRING expected"},
        {dkDefined, dkInteger, {}, "User-defined type not allowed here"},
        {dkLong, dkDefined, {}, "User-defined type not allowed here"},
    };
    for (const auto& conversion : cases) {
        SCOPED_TRACE(testing::Message() << conversion.from << " to " << conversion.to);
        ReadResult result = Run([&](Compilation& c) { GenerateConversion(c, conversion.from, conversion.to); });
        const Region& code = c->backEnd.MainCodeRegion();
        // Compares the bytes up to writePosition, the end of what was generated. The check runs
        // for the error rows too, so a refused conversion must not leave a partial sequence
        // behind.
        EXPECT_THAT(Bytes(code.bytes.begin(), code.bytes.begin() + code.writePosition),
                    ElementsAreArray(conversion.code));
        if (*conversion.message)
            EXPECT_THAT(result.err, HasSubstr(conversion.message));
        else
            EXPECT_EQ(result.err, "");
    }
}

TEST_F(DataTypeTest, PackedArrayBounds)
{
    // The word holds the lower bound as a six-bit two's complement number in the top bits and
    // upper minus lower in the low ten. For 1 To 2 that is 1 << 10 plus 1, or 0x0401; for -1 To 0
    // the top bits are all ones, giving 0xFC01. The field widths explain the limits: -32 to 31 for
    // the lower bound and a span of at most 1023, so -32 To 991 just fits as 0x83FF.
    const struct {
        int32_t lower;
        int32_t upper;
        uint16_t packed;
        const char* message;
    } cases[] = {
        {0, 10, 0x000A, ""},
        {1, 2, 0x0401, ""},
        {-1, 0, 0xFC01, ""},
        {-32, 991, 0x83FF, ""},
        {31, 31, 0x7C00, ""},
        {-33, 0, 0, "Subscript lower bound too small (minimum -32)"},
        {32, 40, 0, "Subscript lower bound too big (maximum 31)"},
        {5, 4, 0, "Subscript upper bound less than lower bound"},
        {0, 1024, 0, "Subscript upper bound too big (maximum = lower bound + 1023)"},
    };
    for (const auto& bounds : cases) {
        SCOPED_TRACE(testing::Message() << bounds.lower << " To " << bounds.upper);
        uint16_t packed = 0;
        // packed is assigned only if PackBounds returns, so the error rows check the message and
        // not the value.
        ReadResult result = Run([&](Compilation& c) { packed = PackBounds(c, bounds.lower, bounds.upper); });
        if (*bounds.message) {
            EXPECT_THAT(result.err, HasSubstr(bounds.message));
        } else {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(packed, bounds.packed);
        }
    }
}

TEST_F(DataTypeTest, InitialData)
{
    const struct {
        // A function instead of a type pointer, because each row runs in a new compilation and its
        // type has to be interned there.
        std::function<DataType*(Compilation&)> type;
        const char* text;
        // Numbers are written high byte first, so -2 as an Integer is FF FE and 1 as a Single is
        // the IEEE pattern 3F 80 00 00. Byte takes both signed and unsigned values, -128 to 255,
        // and Integer likewise reaches 65535. Fixed strings may mix byte values with text and are
        // filled with zeros: 1, 2, "X" in four bytes becomes 1, 2, 'X', 0, while 1, 2, "XYZ" needs
        // five and fails.
        Bytes bytes;
        const char* message;
    } cases[] = {
        {[](Compilation& c) { return GetScalarType(c, dkByte); }, "-128", {0x80}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkByte); }, "255", {0xFF}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkByte); }, "-129", {}, "Constant too large"},
        {[](Compilation& c) { return GetScalarType(c, dkByte); }, "256", {}, "Constant too large"},
        {[](Compilation& c) { return GetScalarType(c, dkByte); }, "1.5", {}, "Incompatible types"},
        {[](Compilation& c) { return GetScalarType(c, dkInteger); }, "65535", {0xFF, 0xFF}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkInteger); }, "-2", {0xFF, 0xFE}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkInteger); }, "65536", {}, "Constant too large"},
        {[](Compilation& c) { return GetScalarType(c, dkInteger); }, "\"A\"", {}, "Incompatible types"},
        {[](Compilation& c) { return GetScalarType(c, dkLong); }, "&H12345678", {0x12, 0x34, 0x56, 0x78}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkSingle); }, "1", {0x3F, 0x80, 0x00, 0x00}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkSingle); }, "0.5", {0x3F, 0x00, 0x00, 0x00}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkSingle); }, "-2", {0xC0, 0x00, 0x00, 0x00}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkString); }, "\"\"", {0x00, 0x00}, ""},
        {[](Compilation& c) { return GetScalarType(c, dkString); }, "1", {}, "Incompatible types"},
        {[](Compilation& c) { return MakeType<FixedStringType>(c, 4); }, "\"AB\"", {'A', 'B', 0, 0}, ""},
        {[](Compilation& c) { return MakeType<FixedStringType>(c, 4); }, "1, 2, \"X\"", {1, 2, 'X', 0}, ""},
        {[](Compilation& c) { return MakeType<FixedStringType>(c, 4); }, "\"ABCDE\"", {},
         "Fixed-length string initialisation value too long"},
        {[](Compilation& c) { return MakeType<FixedStringType>(c, 4); }, "1, 2, \"XYZ\"", {},
         "Fixed-length string initialisation value too long"},
        {[](Compilation& c) { return MakeType<FixedStringType>(c, 2); }, "-1, 300", {}, "Constant too large"},
        {[](Compilation& c) { return MakeType<FixedStringType>(c, 2); }, "1.5", {}, "Incompatible types"},
    };
    for (const auto& data : cases) {
        SCOPED_TRACE(data.text);
        Bytes written;
        ReadResult result = Run([&](Compilation& c) {
            // The region lives only as long as the step, so its bytes are copied to written before
            // the step returns. After an error the copy is not reached.
            Region region(c, "TEST", regionEeprom);
            c.source.OpenText(data.text);
            data.type(c)->ParseInitialData(c, region);
            written.assign(region.bytes.begin(), region.bytes.begin() + region.writePosition);
        });
        if (*data.message) {
            EXPECT_THAT(result.err, HasSubstr(data.message));
            EXPECT_EQ(result.exitCode, 1);
            continue;
        }
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(written, ElementsAreArray(data.bytes));
    }
}

// A user type's members in order; members not given are zeros up to the type's size.
TEST_F(DataTypeTest, InitialDataOfUserTypes)
{
    // The Integer x takes two bytes and the Long y four. In the second row y is not given, so its
    // four bytes are zeros behind the FF FF of -1.
    const struct {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"1, 2", {0x00, 0x01, 0x00, 0x00, 0x00, 0x02}},
        {"-1", {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& data : cases) {
        SCOPED_TRACE(data.text);
        // The order matters: the compilation is replaced first, then the type and the region are
        // made in it. Both are tied to this compilation, and the region is destroyed at the end of
        // the pass, before the next one replaces c.
        c = PrepareCompiler();
        DataType* point = MakePoint("Pt", "y");
        Region region(*c, "TEST", regionEeprom);
        ReadResult result = CatchCompilerExit(*c, [&] {
            c->source.OpenText(data.text);
            point->ParseInitialData(*c, region);
        });
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(Bytes(region.bytes.begin(), region.bytes.begin() + region.writePosition),
                    ElementsAreArray(data.bytes));
    }
}

using TypeDeclarationTest = InFolderTest;

// Reads the source's type declarations ("Type" first on each) as the statement parser hands them on.
ReadResult DeclareTypes(Compilation& c, const std::string& path)
{
    // Accept consumes the word Type, so ParseTypeDeclaration starts at the name. It must also
    // leave the source at the start of the next declaration, or the loop would stop early. Reading
    // ends quietly at the first token that is not Type.
    return CatchCompilerExit(c, [&] {
        c.source.OpenSourceFile(path);
        while (c.source.Accept(kwType))
            ParseTypeDeclaration(c);
    });
}

TEST_F(TypeDeclarationTest, MembersInOrderWithTheirOffsets)
{
    comp = PrepareCompiler();
    // Covers the ways to separate members: commas, line ends and colons, with a Rem line and an
    // empty line in between. Members get their kind from As or from a suffix, and the suffix stays
    // part of the stored name, as in y&.
    folder_.Write("prog.bas",
                  "Type Pt\n  x As Integer, y&\n  Rem comment\n\n  tag As String*3\nEnd Type\n"
                  "Type Q : p As Pt, b@ : End Type\n");
    ReadResult result = DeclareTypes(*comp, "prog.bas");
    ASSERT_EQ(result.err, "");
    Token* symbol = nullptr;
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "PT", &symbol));
    // Checked before the casts below, since static_cast does not verify that the symbol really is
    // a type name.
    ASSERT_EQ(symbol->kind, tkTypeName);
    const auto* point = static_cast<const DefinedType*>(static_cast<TypeNameSymbol*>(symbol)->type);
    ASSERT_EQ(point->kind, dkDefined);
    ASSERT_EQ(point->CountMembers(), 3);
    // Each offset is the sum of the sizes before it: x takes 2 bytes, so y& starts at 2, and its 4
    // bytes put tag at 6. The three bytes of tag then end the type at 9. The types can be compared
    // by pointer because they are interned in the same compilation.
    const struct {
        const char* name;
        uint16_t offset;
        DataType* type;
    } expected[] = {
        {"x", 0, GetScalarType(*comp, dkInteger)},
        {"y&", 2, GetScalarType(*comp, dkLong)},
        {"tag", 6, MakeType<FixedStringType>(*comp, 3)},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(point->members[i]->name, expected[i].name);
        EXPECT_EQ(point->members[i]->offset, expected[i].offset);
        EXPECT_EQ(point->members[i]->type, expected[i].type);
    }
    EXPECT_EQ(point->Size(), 9);
    ASSERT_TRUE(BTreeFind(comp->symbols.global, "q", &symbol));
    const auto* outer = static_cast<const DefinedType*>(static_cast<TypeNameSymbol*>(symbol)->type);
    ASSERT_EQ(outer->CountMembers(), 2);
    // The nested member refers to the same Pt object that the symbol holds, not to a copy of it.
    EXPECT_EQ(outer->members[0]->type, point);
    // The Byte follows the nine bytes of p at once, at an odd offset, which makes the whole type
    // 10 bytes long.
    EXPECT_EQ(outer->members[1]->offset, 9);
    EXPECT_EQ(outer->Size(), 10);
}

TEST_F(TypeDeclarationTest, ErrorsInDeclarations)
{
    // Member names are compared without case, so A repeats a. The sizes 200 and 55 add up to 255,
    // one over the limit. Declaring Pt twice is an error even with identical members, although
    // interning would give both the same type object.
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"Type Pt\nEnd Type\n", "User-defined type contains no members"},
        {"Type Pt\n a(3)\nEnd Type\n", "Arrays are not allowed in defined types"},
        {"Type Pt\n s$\nEnd Type\n", "Members of defined types must have a fixed size"},
        {"Type Pt\n a, b, A\nEnd Type\n", "Duplicate member name A"},
        {"Type Pt\n a As String*200, b As String*55\nEnd Type\n",
         "User-defined type Pt is too big (max 254 bytes)"},
        {"Type Pt\n a\nEnd Sub\n", "expected"},
        {"Type Pt\n a\n", "expected"},
        {"Type Pt\n 1\nEnd Type\n", "found when symbol expected"},
        {"Type Pt\n a As Nothing\nEnd Type\n", "Invalid type declaration"},
        {"Type Pt\n a\nEnd Type\nType Pt\n a\nEnd Type\n", "Illegal redefinition of symbol \"Pt\""},
    };
    for (const auto& declaration : cases) {
        SCOPED_TRACE(declaration.source);
        // A fresh compilation for each row, since a Pt declared by an earlier row would otherwise
        // count as a redefinition.
        comp = PrepareCompiler();
        folder_.Write("prog.bas", declaration.source);
        ReadResult result = DeclareTypes(*comp, "prog.bas");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, HasSubstr(declaration.message));
    }
    // 254 bytes are allowed.
    comp = PrepareCompiler();
    folder_.Write("prog.bas", "Type Pt\n a As String*200, b As String*54\nEnd Type\n");
    EXPECT_EQ(DeclareTypes(*comp, "prog.bas").err, "");
}

}  // namespace
