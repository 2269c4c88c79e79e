// Placement of variables and arrays in the regions, on the terminal (16-bit data addresses, bounds
// as two words) and on the Ambrel 3.3 card (8-bit RAM addresses, packed bounds). The expected
// bytes follow from the descriptor layout (data reference, element size, dimension byte, bounds)
// and the length before each data block.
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

// Typed as uint32_t so that it can stand beside the cast mtTerminal in one initializer list and be
// compared directly with the machine number of a case.
constexpr uint32_t kVarAmbrel = mtAmbrel;
constexpr uint32_t kAmbrelVersion = 3;  // VQ3.3

// Cuts the region at writePosition, so bytes that the vector may hold behind that point do not
// enter a comparison. writePosition must not exceed the size of the vector, or the end iterator is
// invalid.
Bytes Contents(const Region& region)
{
    return Bytes(region.bytes.begin(), region.bytes.begin() + region.writePosition);
}

// Fixture for tests that feed source text from memory, so no folder is needed. A test calls
// Prepare first, declares symbols with Declare, then gives them storage through AllocateVariable
// or Place and inspects the regions. The compilation holds a pointer to locals, which is a member
// here, so neither may be used without the other.
class VariableTest : public ::testing::Test {
protected:
    // May be called several times in one test. Each call replaces the compilation and with it the
    // arena and the regions, so a symbol, type or region reference taken before the call must not
    // be used after it. The bounds member is not reset here.
    void Prepare(uint32_t machine = mtTerminal, uint32_t version = 0)
    {
        c = PrepareCompiler(machine, version);
        c->symbols.local = &locals;
        BTreeInit(locals);
    }
    // The body runs before the members are destroyed, so the table is cleared while the
    // compilation, whose arena made the symbols in it, still exists.
    ~VariableTest() override { BTreeClear(locals); }

    // Makes the symbol and enters its name, but gives it no storage. Its address means something
    // only after AllocateVariable, AllocateInitialisedVariable or PlaceVariable has run. The arena
    // owns the symbol, so the reference lives as long as the current compilation.
    VariableSymbol& Declare(const char* name, StorageClass storage, DataType* type)
    {
        auto* variable = c->symbols.arena.Make<VariableSymbol>();
        variable->type = type;
        variable->Init(*c, storage, name);
        return *variable;
    }
    DataType* Scalar(DataKind kind) { return GetScalarType(*c, kind); }
    Region& Static(const char* name) { return c->backEnd.StaticRegion(name); }

    // Declares an array with the bounds and initial data of the text (the text after "(").
    ReadResult Place(VariableSymbol& variable, const std::string& text,
                     const std::function<void(ArrayBounds&)>& adjust = nullptr)
    {
        // Parsing and placement both run inside the catch, so an error from either comes back as
        // text in the result. PlaceVariable goes on reading where ParseArrayBounds stopped, which
        // is how the "= 1, 2" behind the closing parenthesis reaches it.
        return CatchCompilerExit(*c, [&] {
            c->source.OpenText(text);
            ParseArrayBounds(*c, bounds);
            // Runs between parsing and placement, the point where a statement can still change the
            // bounds, for example mark them dynamic. The default is an empty function, and calling
            // that would throw.
            if (adjust)
                adjust(bounds);
            PlaceVariable(*c, variable, bounds);
        });
    }

    // Declared before locals, so it is destroyed after it.
    std::unique_ptr<Compilation> c;
    SymbolTable locals;
    ArrayBounds bounds;
};

TEST_F(VariableTest, PlainVariablesByStorageClass)
{
    // Both machines must give the same addresses: the width of a data address changes descriptors
    // and length fields, not the place of a plain variable.
    for (uint32_t machine : {uint32_t(mtTerminal), kVarAmbrel}) {
        SCOPED_TRACE(machine);
        Prepare(machine, machine == kVarAmbrel ? kAmbrelVersion : 0);
        VariableSymbol& e = Declare("e", scEeprom, Scalar(dkInteger));
        VariableSymbol& f = Declare("f&", scEeprom, Scalar(dkLong));
        VariableSymbol& p = Declare("p@", scPublic, Scalar(dkByte));
        VariableSymbol& s = Declare("s", scStatic, Scalar(dkInteger));
        VariableSymbol& local = Declare("local!", scPrivate, Scalar(dkSingle));
        // The order of this list fixes the addresses, because each region hands out bytes in
        // sequence without alignment. In EEPDATA the Integer takes 0-1 and the Long 2-5; in
        // RAMDATA the Byte of the Public variable takes 0 and the Static Integer follows at the
        // odd address 1; the frame holds just the four bytes of the Single.
        for (VariableSymbol* variable : {&e, &f, &p, &s, &local})
            AllocateVariable(*c, *variable);
        EXPECT_EQ(e.address, 0);
        EXPECT_EQ(f.address, 2);
        EXPECT_EQ(Contents(Static("EEPDATA")), Bytes(6, 0));
        EXPECT_EQ(p.address, 0);
        EXPECT_EQ(s.address, 1);
        EXPECT_EQ(Contents(Static("RAMDATA")), Bytes(3, 0));
        EXPECT_EQ(local.address, 0);
        EXPECT_EQ(Contents(Static("FRAME")), Bytes(4, 0));
        EXPECT_FALSE(e.libraryData);
        // Names: Eeprom and Public in the global table, the others in the local one.
        EXPECT_TRUE(BTreeFind(c->symbols.global, "E"));
        // Found by a capital letter although declared in lower case, so the lookup ignores case.
        EXPECT_TRUE(BTreeFind(locals, "S"));
        EXPECT_FALSE(BTreeFind(c->symbols.global, "s"));
    }
}

TEST_F(VariableTest, ReadOnlyAndLibraryData)
{
    Prepare();
    VariableSymbol& fixed = Declare("fixed", scEeprom, Scalar(dkInteger));
    fixed.readOnly = true;
    AllocateVariable(*c, fixed);
    EXPECT_EQ(Contents(Static("EEPDATA")).size(), 2u);  // the terminal keeps no data in CONST

    Prepare();
    // This option bit decides the region, not the machine type: the compilation is for the
    // terminal as before, yet the read-only Integer now goes to CONST and EEPDATA stays empty.
    c->machine.optionByte |= pcode::moSystemAreaAtTop;  // as a card configuration may set it
    VariableSymbol& constant = Declare("constant", scEeprom, Scalar(dkInteger));
    constant.readOnly = true;
    AllocateVariable(*c, constant);
    EXPECT_EQ(Contents(Static("CONST")).size(), 2u);
    EXPECT_TRUE(Static("EEPDATA").IsEmpty());

    Prepare();
    // A nesting count above zero sends Eeprom variables to LIBDATA, with or without a value. Only
    // the one without a value gets the libraryData flag. The Long fills bytes 0-3 with zeros, so
    // the Integer starts at 4 and stores &H1234 as 0x12, 0x34.
    c->options.libDataNesting = 1;
    VariableSymbol& plain = Declare("plain", scEeprom, Scalar(dkLong));
    VariableSymbol& given = Declare("given", scEeprom, Scalar(dkInteger));
    AllocateVariable(*c, plain);
    ReadResult result = CatchCompilerExit(*c, [&] {
        c->source.OpenText("&H1234");
        AllocateInitialisedVariable(*c, given);
    });
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(plain.libraryData);
    EXPECT_FALSE(given.libraryData);
    EXPECT_THAT(Contents(Static("LIBDATA")), ElementsAreArray({0, 0, 0, 0, 0x12, 0x34}));
    EXPECT_EQ(given.address, 4);

    // A String initialised in RAM keeps its data there.
    Prepare();
    VariableSymbol& text = Declare("text$", scPublic, Scalar(dkString));
    result = CatchCompilerExit(*c, [&] {
        c->source.OpenText("\"\"");
        AllocateInitialisedVariable(*c, text);
    });
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(text.stringState, 0);
    EXPECT_THAT(Contents(Static("RAMDATA")), ElementsAreArray({0, 0}));

    Prepare();
    VariableSymbol& slot = Declare("slot", scPrivate, Scalar(dkInteger));
    // Changed only after Init, so the symbol is entered as an ordinary Private one and the fault
    // arises in AllocateVariable, the one call inside the catch. A reference has no storage of its
    // own to allocate there.
    slot.storageClass = scReference;
    result = CatchCompilerExit(*c, [&] { AllocateVariable(*c, slot); });
    EXPECT_THAT(result.err, HasSubstr("Internal compiler error"));
}

TEST_F(VariableTest, ArrayBoundsAsParsed)
{
    // A single bound is the upper one, and the option base supplies the lower: "10)" gives 0 to 10
    // or 1 to 10. An empty last dimension is open, with lower and upper both at the base until
    // data sizes it. Commas alone, as in ",,)", count the dimensions but leave nothing open.
    const struct {
        const char* text;
        int32_t optionBase;
        bool explicitBase;
        uint16_t dims;
        std::vector<std::pair<int32_t, int32_t>> bounds;
        bool noBounds;
        bool open;
        const char* message;
    } cases[] = {
        {"10)", 0, false, 1, {{0, 10}}, false, false, ""},
        {"10)", 1, false, 1, {{1, 10}}, false, false, ""},
        {"1 To 2, -3 To 3)", 0, false, 2, {{1, 2}, {-3, 3}}, false, false, ""},
        {"2 * 3)", 0, false, 1, {{0, 6}}, false, false, ""},
        {")", 1, false, 1, {{1, 1}}, true, true, ""},
        {")", 5, true, 1, {{0, 0}}, true, true, ""},
        {",,)", 0, false, 3, {}, true, false, ""},
        {"1 To 2, )", 0, false, 2, {{1, 2}, {0, 0}}, false, true, ""},
        {"5 To 4)", 0, false, 0, {}, false, false, "Invalid array bounds: lower bound > upper bound"},
        {"10)", 0, true, 0, {}, false, false, "Subscript lower bound missing after OPTION BASE EXPLICIT"},
        {"0 To 1, )", 0, true, 2, {{0, 1}, {0, 0}}, false, true,
         "Option Base Explicit ignored (Option Base 0 assumed)"},
        {"1 2)", 0, false, 0, {}, false, false, "expected"},
    };
    for (const auto& parse : cases) {
        SCOPED_TRACE(parse.text);
        Prepare();
        // The explicit setting is a special value in the same field, so it replaces the base. The
        // 5 in the explicit row therefore never reaches the compiler, and the expected bounds
        // there are 0 to 0.
        c->options.optionBase = parse.explicitBase ? kOptionBaseExplicit : parse.optionBase;
        ReadResult result = CatchCompilerExit(*c, [&] {
            c->source.OpenText(parse.text);
            ParseArrayBounds(*c, bounds);
        });
        if (*parse.message) {
            EXPECT_THAT(result.err, HasSubstr(parse.message));
            // Exit code 1 means that parsing was broken off, so the bounds are incomplete and not
            // compared. The "ignored" message is only a warning: that case carries on and its
            // bounds must still be right.
            if (result.exitCode == 1)
                continue;
        } else {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(bounds.dims, parse.dims);
        EXPECT_EQ(bounds.noBounds, parse.noBounds);
        EXPECT_EQ(bounds.open, parse.open);
        // Holds for these rows because each bound given is a constant expression; a bound that
        // reads a variable is covered by RunTimeBoundsAndAllocation.
        EXPECT_EQ(bounds.constant, !parse.noBounds);
        // Compares just the bounds that a row lists. The row ",,)" lists none, so only its
        // dimension count and flags are checked.
        for (size_t i = 0; i < parse.bounds.size(); ++i) {
            EXPECT_EQ(bounds.lower[i], parse.bounds[i].first) << i;
            EXPECT_EQ(bounds.upper[i], parse.bounds[i].second) << i;
        }
    }
    // 32 dimensions at most, counted by bounds and by commas alike.
    std::string commas(31, ',');
    // Commas separate dimensions, so 31 of them make 32 empty ones, the most allowed. One comma
    // more makes 33 and must fail.
    Prepare();
    EXPECT_EQ(CatchCompilerExit(*c, [&] {
                  c->source.OpenText(commas + ")");
                  ParseArrayBounds(*c, bounds);
              }).err,
              "");
    EXPECT_EQ(bounds.dims, 32);
    Prepare();
    ReadResult commaResult = CatchCompilerExit(*c, [&] {
        c->source.OpenText(commas + ",)");
        ParseArrayBounds(*c, bounds);
    });
    EXPECT_THAT(commaResult.err, HasSubstr("Array has too many dimensions (maximum 32)"));
    std::string many = "1";
    // Adds 32 further bounds to the first, 33 in all, one too many.
    for (int i = 1; i < 33; ++i)
        many += ", 1";
    Prepare();
    ReadResult result = CatchCompilerExit(*c, [&] {
        c->source.OpenText(many + ")");
        ParseArrayBounds(*c, bounds);
    });
    EXPECT_THAT(result.err, HasSubstr("Array has too many dimensions (maximum 32)"));
}

// An empty data member means that the data block follows the descriptor in EEPDATA; otherwise it
// is expected in RAMDATA. The label position is that of the first element, behind the length
// field.
struct ArrayCase {
    const char* text;          // after "("
    uint32_t machine;
    StorageClass storage;
    DataKind element;
    Bytes descriptor;          // bytes of the descriptor's region
    Bytes data;                // bytes of the data's region, when it is another one
    uint16_t dataLabel;        // position of the data label in its region
};

// Eeprom arrays: descriptor and data block in EEPDATA; Public arrays: descriptor in EEPDATA, data
// in RAMDATA behind a RAM-width length.
TEST_F(VariableTest, ArraysWithData)
{
    // The label position is the descriptor size plus the length field. With one dimension the
    // terminal has 2 + 1 + 1 + 4 = 8 bytes, then a length word, so 10; the card packs the bounds
    // into one word, so 6 + 2 = 8. A packed word holds the lower bound from bit 10 upwards and
    // upper minus lower below it: 1 To 2 is 1 * 1024 + 1 = 0x0401. In RAM the card's length is a
    // single byte, which puts the label at 1 instead of 2.
    const ArrayCase cases[] = {
        // A(10) = 1, 2 under Option Base 0: 11 bytes behind a length of 11.
        {"10) = 1, 2", mtTerminal, scEeprom, dkByte,
         {0, 0, 1, 1, 0, 0, 0, 10, 0, 11, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 10},
        {"10) = 1, 2", kVarAmbrel, scEeprom, dkByte,
         {0, 0, 1, 1, 0x00, 0x0A, 0, 11, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 8},
        // Empty parentheses sized by the data: 0 To 2.
        {") = 1, 2, 3", mtTerminal, scEeprom, dkByte, {0, 0, 1, 1, 0, 0, 0, 2, 0, 3, 1, 2, 3}, {}, 10},
        // An open second dimension: five items over an extent of 2 give three rows.
        {"1 To 2, ) = 1, 2, 3, 4, 5", mtTerminal, scEeprom, dkByte,
         {0, 0, 1, 2, 0, 1, 0, 2, 0, 0, 0, 2, 0, 6, 1, 2, 3, 4, 5, 0}, {}, 14},
        {"1 To 2, ) = 1, 2, 3, 4, 5", kVarAmbrel, scEeprom, dkByte,
         {0, 0, 1, 2, 0x04, 0x01, 0x00, 0x02, 0, 6, 1, 2, 3, 4, 5, 0}, {}, 10},
        // Integer elements, high byte first; no initial data is zeros.
        {"1 To 2) = -2", mtTerminal, scEeprom, dkInteger,
         {0, 0, 2, 1, 0, 1, 0, 2, 0, 4, 0xFF, 0xFE, 0, 0}, {}, 10},
        {"2)", kVarAmbrel, scEeprom, dkInteger, {0, 0, 2, 1, 0, 2, 0, 6, 0, 0, 0, 0, 0, 0}, {}, 8},
        // Public: the descriptor in EEPROM, the data in RAM.
        {"3) = 1, 2", kVarAmbrel, scPublic, dkInteger, {0, 0, 2, 1, 0, 3},
         {8, 0, 1, 0, 2, 0, 0, 0, 0}, 1},
        {"3) = 1, 2", mtTerminal, scPublic, dkInteger, {0, 0, 2, 1, 0, 0, 0, 3},
         {0, 8, 0, 1, 0, 2, 0, 0, 0, 0}, 2},
        // Fixed strings take their own lists: "AB" fills one element, 1, 2 the next.
        {"1) = \"AB\", 1, 2", mtTerminal, scEeprom, dkFixedString,
         {0, 0, 3, 1, 0, 0, 0, 1, 0, 6, 'A', 'B', 0, 1, 2, 0}, {}, 10},
    };
    for (const ArrayCase& array : cases) {
        SCOPED_TRACE(testing::Message() << array.text << " on " << array.machine);
        Prepare(array.machine, array.machine == kVarAmbrel ? kAmbrelVersion : 0);
        // Made anew in each round because types belong to the compilation that Prepare has just
        // replaced. With a length of 3, "AB" is padded by one zero, and the list 1, 2 is padded
        // likewise in the second element.
        DataType* element = array.element == dkFixedString ? MakeType<FixedStringType>(*c, 3)
                                                           : Scalar(array.element);
        VariableSymbol& variable = Declare("A", array.storage, element);
        ReadResult result = Place(variable, array.text);
        ASSERT_EQ(result.err, "");
        // Placement replaces the declared element type by an array type that wraps it, so the
        // declared type is now found one level down.
        EXPECT_EQ(variable.type->kind, dkArray);
        EXPECT_EQ(static_cast<ArrayType*>(variable.type)->element, element);
        EXPECT_EQ(variable.storageClass, scEeprom);  // Public arrays with data are EEPROM data now
        Region& eepdata = Static("EEPDATA");
        EXPECT_THAT(Contents(eepdata), ElementsAreArray(array.descriptor));
        Region& dataRegion = array.data.empty() ? eepdata : Static("RAMDATA");
        if (!array.data.empty()) {
            EXPECT_THAT(Contents(dataRegion), ElementsAreArray(array.data));
        }
        // The descriptor's data reference is a word fix-up to the data label.
        EXPECT_EQ(variable.address, 0);
        // The first two descriptor bytes are still zero at this stage, so the byte comparison
        // above can't show where they point. The target of the fix-up does, and its address is an
        // offset within the region that holds the data.
        ASSERT_NE(eepdata.FindFixupAt(0), nullptr);
        const Label* data = eepdata.FindFixupAt(0)->target;
        EXPECT_EQ(data->name, "A Data");
        EXPECT_EQ(data->address, array.dataLabel);
        EXPECT_EQ(eepdata.FindFixupAt(0)->kind, fixWord);
    }
}

TEST_F(VariableTest, ArraysWithoutDataAndSizeLimits)
{
    // Empty parentheses without data: a dynamic array with an empty descriptor.
    Prepare();
    // The dimension byte 0x81 is the dynamic bit 0x80 plus one dimension, followed by zero bounds.
    // On the card, ",)" gives 0x82 and two packed words, so both descriptors come to eight bytes.
    VariableSymbol& dynamic = Declare("D", scEeprom, Scalar(dkLong));
    ASSERT_EQ(Place(dynamic, ")").err, "");
    EXPECT_THAT(Contents(Static("EEPDATA")), ElementsAreArray({0, 0, 4, 0x81, 0, 0, 0, 0}));
    EXPECT_TRUE(static_cast<ArrayType*>(dynamic.type)->dynamic);
    EXPECT_TRUE(c->backEnd.uninitialisedEepromData);
    Prepare(kVarAmbrel, kAmbrelVersion);
    VariableSymbol& ram = Declare("R", scPublic, Scalar(dkByte));
    ASSERT_EQ(Place(ram, ",)").err, "");
    EXPECT_THAT(Contents(Static("RAMDATA")), ElementsAreArray({0, 0, 1, 0x82, 0, 0, 0, 0}));
    EXPECT_EQ(ram.storageClass, scPublic);

    // Sizes are counted from bound 0: "16382)" is 16383 bytes and fits, "16383)" is one over, and
    // "5000)" of Long is 5001 * 4 = 20004. On the card a fixed RAM array passes with 255 bytes and
    // fails with 256, while a dynamic one passes with 127 and fails with 128. In the last row the
    // size is known only once the data is read: 128 Integers fill 64 rows of two, which is 256
    // bytes.
    const struct {
        const char* text;
        uint32_t machine;
        StorageClass storage;
        DataKind element;
        bool dynamic;  // declared dynamic by the statement
        const char* message;
    } cases[] = {
        {",) = 1", mtTerminal, scEeprom, dkByte, false, "A multi-dimensional empty array can't be initialised"},
        {"1 To 2, )", mtTerminal, scEeprom, dkByte, false, "Array has unknown size (initialisation data required)"},
        {"200, 200)", mtTerminal, scEeprom, dkByte, false, "Array too big (max 16383 bytes)"},
        {"16383)", mtTerminal, scEeprom, dkByte, false, "Array too big (max 16383 bytes)"},
        {"16382)", mtTerminal, scEeprom, dkByte, false, ""},
        {"5000)", mtTerminal, scEeprom, dkLong, false, "Array too big (max 16383 bytes)"},
        // RAM arrays on a card with 8-bit RAM addresses.
        {"255)", kVarAmbrel, scPublic, dkByte, false, "RAM array too big (max 127 bytes)"},
        {"254)", kVarAmbrel, scPublic, dkByte, false, ""},
        {"127)", kVarAmbrel, scPublic, dkByte, true, "RAM array too big (max 127 bytes)"},
        {"126)", kVarAmbrel, scPublic, dkByte, true, ""},
        {"255)", mtTerminal, scPublic, dkByte, false, ""},
        {"1 To 2, ) = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, "
         "23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, "
         "45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, "
         "67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, "
         "89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, "
         "109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, "
         "127, 128",
         kVarAmbrel, scPublic, dkInteger, false, "RAM array too big (max 127 bytes)"},
    };
    for (const auto& array : cases) {
        SCOPED_TRACE(testing::Message() << array.text << " on " << array.machine);
        Prepare(array.machine, array.machine == kVarAmbrel ? kAmbrelVersion : 0);
        VariableSymbol& variable = Declare("A", array.storage, Scalar(array.element));
        // Stands in for a statement that declares the array dynamic. The flag is only ever added,
        // so a dynamic result of the parser itself is kept.
        ReadResult result = Place(variable, array.text, [&](ArrayBounds& parsed) {
            parsed.dynamic = parsed.dynamic || array.dynamic;
        });
        if (*array.message)
            EXPECT_THAT(result.err, HasSubstr(array.message));
        else
            EXPECT_EQ(result.err, "");
    }

    // A read-only array needs its data at compile time.
    Prepare();
    VariableSymbol& readOnly = Declare("C", scEeprom, Scalar(dkByte));
    readOnly.readOnly = true;
    EXPECT_THAT(Place(readOnly, ")").err, HasSubstr("READONLY array can't be dynamic"));
}

// Bounds known only at run time are pushed as code (lower, upper; packed by BOUNDA where bounds
// are packed), and the array is allocated by ALLOCA with its address. Opcodes: PUCWB 0x0C,
// PUCWC 0x0D, PUCWW 0x0E, PURWB 0x10, PUEWW 0x14, CHKDIM 0x56, ALLOCA 0x57, BOUNDA 0x5A.
TEST_F(VariableTest, RunTimeBoundsAndAllocation)
{
    // The descriptor keeps zero bounds, since the values exist only at run time. The terminal
    // leaves lower and upper as two words for ALLOCA; the card joins them with BOUNDA first, so
    // ALLOCA finds one packed word per dimension. The array's address is pushed last in both.
    const struct {
        uint32_t machine;
        Bytes code;
        Bytes descriptor;
    } cases[] = {
        {mtTerminal, {0x0C, 0x00, 0x14, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x57}, {0, 0, 1, 0x81, 0, 0, 0, 0}},
        {kVarAmbrel, {0x0C, 0x00, 0x10, 0x00, 0x5A, 0x0D, 0x00, 0x57}, {0, 0, 1, 0x81, 0, 0}},
    };
    for (const auto& array : cases) {
        SCOPED_TRACE(array.machine);
        Prepare(array.machine, array.machine == kVarAmbrel ? kAmbrelVersion : 0);
        // Declared so that the bounds expression finds the name, but never allocated. RAMDATA
        // therefore holds nothing but the array descriptor, and the array's address operand is 0.
        VariableSymbol& n = Declare("n", scPublic, Scalar(dkInteger));
        VariableSymbol& variable = Declare("A", scPublic, Scalar(dkByte));
        ASSERT_EQ(Place(variable, "n)").err, "");
        EXPECT_THAT(Contents(c->backEnd.MainCodeRegion()), ElementsAreArray(array.code));
        EXPECT_THAT(Contents(Static("RAMDATA")), ElementsAreArray(array.descriptor));
        // Neither empty parentheses nor the statement asked for this: a bound that isn't constant
        // is enough to make the array dynamic.
        EXPECT_TRUE(static_cast<ArrayType*>(variable.type)->dynamic);
        // Offset 3 is the operand of the instruction that loads n on both machines: two bytes push
        // the lower bound, and the opcode takes the third.
        EXPECT_EQ(c->backEnd.MainCodeRegion().FindFixupAt(3)->target, &n);
    }
}

TEST_F(VariableTest, ReDimAllocation)
{
    // Constant bounds are packed by the compiler, so the card pushes 1 To 5 as the single word
    // 0x0404 (1 * 1024 + 4) and needs no BOUNDA. The terminal pushes 1 and 5 separately. If the
    // type leaves the number of dimensions open, the count can't be checked here, so CHKDIM with
    // the actual count 1 goes in front of ALLOCA; a known count that differs is a compile-time
    // error.
    const struct {
        uint32_t machine;
        uint16_t dimensions;  // of the array type; 0: any number
        const char* bounds;
        Bytes code;
        const char* message;
    } cases[] = {
        {kVarAmbrel, 1, "1 To 5)", {0x0E, 0x04, 0x04, 0x0D, 0x00, 0x57}, ""},
        {mtTerminal, 1, "1 To 5)", {0x0C, 0x01, 0x0C, 0x05, 0x0E, 0x00, 0x00, 0x57}, ""},
        {kVarAmbrel, 0, "1 To 5)", {0x0E, 0x04, 0x04, 0x0D, 0x00, 0x56, 0x01, 0x57}, ""},
        {kVarAmbrel, 1, "2, 3)", {}, "Wrong number of array subscripts"},
    };
    for (const auto& redim : cases) {
        SCOPED_TRACE(redim.bounds);
        Prepare(redim.machine, redim.machine == kVarAmbrel ? kAmbrelVersion : 0);
        ArrayBounds declared;
        declared.dims = redim.dimensions;
        declared.dynamic = true;
        // Without bounds the type accepts any number of dimensions, which is what a 0 in the table
        // asks for. Otherwise only the count and the dynamic flag of the declared bounds are
        // filled in.
        DataType* type = MakeArrayType(*c, Scalar(dkByte), redim.dimensions ? &declared : nullptr);
        // Left without storage, because only the generated code matters here; the address operand
        // in the expected bytes is therefore 0.
        VariableSymbol& variable = Declare("A", scPublic, type);
        ReadResult result = CatchCompilerExit(*c, [&] {
            c->source.OpenText(redim.bounds);
            ParseArrayBounds(*c, bounds);
            // Takes the freshly parsed bounds and the type separately, so the new subscripts can
            // be checked against the dimensions that the type was made with.
            GenerateArrayAllocation(*c, static_cast<const ArrayType&>(*type), variable, bounds);
        });
        if (*redim.message) {
            EXPECT_THAT(result.err, HasSubstr(redim.message));
            continue;
        }
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(Contents(c->backEnd.MainCodeRegion()), ElementsAreArray(redim.code));
    }
}

}  // namespace
