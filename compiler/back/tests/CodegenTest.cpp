// Expression code generation: the P-code of constants, variables of each storage class, operators
// with their shortcuts, comparisons, truth values and assignments. Every expected byte sequence
// is worked out by hand from the instruction table (PUFWB 0x18, INCW 0x41, JLTWB 0x52 ...), the
// storage-class table and the shapes that the code generator gives.
#include "compiler/back/BackEnd.h"
#include "compiler/back/Codegen.h"
#include "compiler/back/tests/BackEndTestSupport.h"
#include "compiler/front/Expression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace compiler {
namespace {

using backend_test::Bytes;
using backend_test::ErrorText;
using backend_test::MakeCompilation;
using backend_test::RunStep;
using testing::ElementsAreArray;

// A compilation with a few variables: Integer locals a, b, c and d at frame offsets 2, 4, 6 and
// 8, a Single local s at 10, Public Integers p at RAMDATA 0 and q at 2, and two Public String*2
// variables f1 (RAMDATA 4) and f2 (RAMDATA 6). RAMDATA is placed at 0x40 and the code at 0.
class CodegenTest : public testing::Test {
public:  // the case tables build their trees through these
    // Starts a test or a table case from an empty compilation. Assigning c releases the previous
    // one, and the variables come from its arena, so trees must be built after this call and not
    // kept across a second one. Fresh regions also let each expected sequence begin at code
    // address 0.
    void Use(uint32_t type, uint32_t version)
    {
        c = MakeCompilation(type, version);
        c->options.outputNames[outList] = "prog.lst";  // generated labels keep their names
        Region& frame = c->backEnd.StaticRegion("FRAME");
        Region& ramdata = c->backEnd.StaticRegion("RAMDATA");
        DataType* integer = GetScalarType(*c, dkInteger);
        uint16_t offset = 2;
        // The loop hands out 2, 4, 6 and 8, one word for each Integer. The third local is the
        // member cc because c already names the compilation.
        for (VariableSymbol** local : {&a, &b, &cc, &d}) {
            *local = Local(integer, offset);
            offset = static_cast<uint16_t>(offset + 2);
        }
        // The Single follows d, which takes offsets 8 and 9, so its pushes read 19 0A.
        s = Local(GetScalarType(*c, dkSingle), 10);
        DataType* fixed2 = MakeType<FixedStringType>(*c, uint16_t{2});
        for (auto [variable, name, variableType] :
             {std::tuple{&p, "p", integer}, {&q, "q", integer}, {&f1, "f1", fixed2}, {&f2, "f2", fixed2}}) {
            *variable = c->symbols.arena.Make<VariableSymbol>();
            (*variable)->Init(*c, scPublic, name);
            (*variable)->type = variableType;
            // The order of allocation fixes the addresses that the tests expect: with RAMDATA at
            // 0x40, p lies at 0x40, q at 0x42, f1 at 0x44 and f2 at 0x46. A variable added before
            // these would shift them all.
            ramdata.AllocateVariable(**variable, variableType->Size());
        }
        (void)frame;
    }

    // Makes a variable whose label is set directly at a frame offset instead of being allocated in
    // the region. The caller therefore has to choose offsets that don't overlap. All locals carry
    // the same name and are told apart by their pointers.
    VariableSymbol* Local(DataType* type, uint16_t offset)
    {
        auto* variable = c->symbols.arena.Make<VariableSymbol>();
        variable->Init(*c, scPrivate, nullptr);
        variable->name = "local";
        variable->type = type;
        c->backEnd.StaticRegion("FRAME").DefineLabelAt(*variable, offset);
        return variable;
    }

    Label& NewLabel(const char* name) { return *c->symbols.arena.Make<Label>(lkLabel, name); }
    ExpressionPtr Var(VariableSymbol* variable) { return MakeNode<Exp_Variable>(*c, variable); }
    // The first *c is for MakeNode and the second is the constant's own constructor argument.
    // Exp_Variable needs no compilation, so Var passes only one.
    ExpressionPtr Int(int32_t value) { return MakeNode<Exp_Constant>(*c, *c, value); }
    ExpressionPtr Sng(float value) { return MakeNode<Exp_Constant>(*c, *c, value); }
    // Takes the operator's table row between the operands, so a tree reads like the source
    // expression, while MakeBinaryOp wants the row last.
    ExpressionPtr Op(ExpressionPtr left, int row, ExpressionPtr right)
    {
        return MakeBinaryOp(*c, std::move(left), std::move(right), row);
    }

    // The code after placement and address resolution.
    Bytes Placed()
    {
        // Placement must come before ResolveAddresses, which needs final addresses to fill in
        // operands and jump distances. FRAME isn't placed, since its operands are already frame
        // offsets. Call this only once all labels used by the code are defined.
        c->backEnd.StaticRegion("RAMDATA").Place(0x40);
        PCodeRegion& code = c->backEnd.MainCodeRegion();
        code.Place(0);
        code.ResolveAddresses();
        return code.bytes;
    }

    std::unique_ptr<Compilation> c;
    // Plain pointers into the arena of c, set again by each Use.
    VariableSymbol *a = nullptr, *b = nullptr, *cc = nullptr, *d = nullptr, *s = nullptr;
    VariableSymbol *p = nullptr, *q = nullptr, *f1 = nullptr, *f2 = nullptr;
};

TEST_F(CodegenTest, ValuesOfOperatorsWithAndWithoutShortcuts)
{
    // The requested kind can differ from the kind in which the operator works. For 1 + a as Long
    // the addition is done in Integer (18 02 41) and only the result is widened (09). For a / b on
    // Lumet both operands are widened first, divided as Longs, and the quotient is narrowed again
    // by 0A.
    struct Case {
        const char* name;
        uint32_t type, version;
        // A function rather than a finished tree, because the variables don't exist until Use has
        // run for the case.
        std::function<ExpressionPtr(CodegenTest&)> tree;
        DataKind requested;
        Bytes code;
    } cases[] = {
        {"a + 1: INCW", mtAmbrel, 3, [](CodegenTest& t) { return t.Op(t.Var(t.a), opAdd, t.Int(1)); },
         dkInteger, {0x18, 0x02, 0x41}},
        {"a + 2: two INCW", mtAmbrel, 3, [](CodegenTest& t) { return t.Op(t.Var(t.a), opAdd, t.Int(2)); },
         dkInteger, {0x18, 0x02, 0x41, 0x41}},
        {"a + 3: ADDW", mtAmbrel, 3, [](CodegenTest& t) { return t.Op(t.Var(t.a), opAdd, t.Int(3)); },
         dkInteger, {0x18, 0x02, 0x0C, 0x03, 0x2D}},
        {"1 + a as Long: INCW then CVTWL", mtAmbrel, 3,
         [](CodegenTest& t) { return t.Op(t.Int(1), opAdd, t.Var(t.a)); }, dkLong,
         {0x18, 0x02, 0x41, 0x09}},
        {"0 - a: NEGW", mtAmbrel, 3, [](CodegenTest& t) { return t.Op(t.Int(0), opSubtract, t.Var(t.a)); },
         dkInteger, {0x18, 0x02, 0x3D}},
        {"0 - a on Lumet: SUBW", mtLumet, 1,
         [](CodegenTest& t) { return t.Op(t.Int(0), opSubtract, t.Var(t.a)); }, dkInteger,
         {0x0C, 0x00, 0x18, 0x02, 0x2F}},
        {"a - (-1): INCW", mtAmbrel, 3, [](CodegenTest& t) { return t.Op(t.Var(t.a), opSubtract, t.Int(-1)); },
         dkInteger, {0x18, 0x02, 0x41}},
        {"s - (-1) in Single: SUBR", mtAmbrel, 3,
         [](CodegenTest& t) { return t.Op(t.Var(t.s), opSubtract, t.Int(-1)); }, dkSingle,
         {0x19, 0x0A, 0x0E, 0xFF, 0xFF, 0x72, 0x77}},
        {"a * 0 with a pure: the zero", mtAmbrel, 3,
         [](CodegenTest& t) { return t.Op(t.Var(t.a), opMultiply, t.Int(0)); }, dkInteger, {0x0C, 0x00}},
        {"a * 0 with a side effect: MULW", mtAmbrel, 3,
         [](CodegenTest& t) {
             ExpressionPtr left = t.Var(t.a);
             // Set by hand on a plain variable to imitate an operand that calls something. The
             // product is zero either way, but such an operand must still be evaluated, so the
             // push of a and MULW stay.
             left->hasCall = true;
             return t.Op(std::move(left), opMultiply, t.Int(0));
         },
         dkInteger, {0x18, 0x02, 0x0C, 0x00, 0x31}},
        {"a * -1: NEGW", mtAmbrel, 3, [](CodegenTest& t) { return t.Op(t.Var(t.a), opMultiply, t.Int(-1)); },
         dkInteger, {0x18, 0x02, 0x3D}},
        {"a / b on Lumet: Long division", mtLumet, 1,
         [](CodegenTest& t) { return t.Op(t.Var(t.a), opDivide, t.Var(t.b)); }, dkInteger,
         {0x18, 0x02, 0x09, 0x18, 0x04, 0x09, 0x34, 0x0A}},
        {"a / b elsewhere: DIVW", mtAmbrel, 3,
         [](CodegenTest& t) { return t.Op(t.Var(t.a), opDivide, t.Var(t.b)); }, dkInteger,
         {0x18, 0x02, 0x18, 0x04, 0x33}},
        {"a Xor -1: NOTW", mtAmbrel, 3, [](CodegenTest& t) { return t.Op(t.Var(t.a), opXor, t.Int(-1)); },
         dkInteger, {0x18, 0x02, 0x43}},
        {"a And 0 with a pure: the zero", mtAmbrel, 3,
         [](CodegenTest& t) { return t.Op(t.Var(t.a), opAnd, t.Int(0)); }, dkInteger, {0x0C, 0x00}},
        {"a Shl 2: the shift call", mtAmbrel, 3,
         [](CodegenTest& t) { return t.Op(t.Var(t.a), opShl, t.Int(2)); }, dkInteger,
         {0x18, 0x02, 0x0C, 0x02, 0x06, 0x58, 0x00}},
        {"static p on a card: PURWB", mtAmbrel, 3, [](CodegenTest& t) { return t.Var(t.p); }, dkInteger,
         {0x10, 0x40}},
        {"static q on the terminal: PUEWW", mtTerminal, 0, [](CodegenTest& t) { return t.Var(t.q); },
         dkInteger, {0x14, 0x00, 0x42}},
        {"a + q as Single", mtTerminal, 0, [](CodegenTest& t) { return t.Op(t.Var(t.a), opAdd, t.Var(t.q)); },
         dkSingle, {0x18, 0x02, 0x14, 0x00, 0x42, 0x2D, 0x72}},
        {"-s: NEGR", mtAmbrel, 3,
         [](CodegenTest& t) { return MakeNode<Exp_UnaryOp>(*t.c, t.s->type, tkMinus, t.Var(t.s)); },
         dkSingle, {0x19, 0x0A, 0x7A}},
    };
    for (const Case& test : cases) {
        Use(test.type, test.version);
        ExpressionPtr tree = test.tree(*this);
        // RunStep catches a compile error and reports it in the result, so an unexpected one fails
        // with its case name and message.
        auto result = RunStep([&] { tree->GenerateValue(*c, test.requested); });
        ASSERT_FALSE(result.ended) << test.name << ": " << result.err;
        EXPECT_THAT(Placed(), ElementsAreArray(test.code)) << test.name;
    }
}

TEST_F(CodegenTest, ConstantsOfEachKind)
{
    // Values wider than a word are pushed high word first, each half in its shortest form: 0x12345
    // gives 0C 01 for 0x0001 and 0E 23 45 for 0x2345. The byte after 0C is sign-extended, so 200
    // as a low word needs 0D C8. Single 3.0 is shorter as a word plus a conversion, while 0.5 is
    // no whole number and needs its bit pattern.
    struct Case {
        const char* name;
        std::function<ExpressionPtr(CodegenTest&)> constant;
        DataKind requested;
        Bytes code;
    } cases[] = {
        {"Single 3.0: word and CVTWR", [](CodegenTest& t) { return t.Sng(3.0f); }, dkSingle,
         {0x0C, 0x03, 0x72}},
        {"Single 0.5: its bit pattern 3F000000", [](CodegenTest& t) { return t.Sng(0.5f); }, dkSingle,
         {0x0E, 0x3F, 0x00, 0x0C, 0x00}},
        {"Single 0: its bit pattern", [](CodegenTest& t) { return t.Sng(0.0f); }, dkSingle,
         {0x0C, 0x00, 0x0C, 0x00}},
        {"Long 0x12345: high and low words", [](CodegenTest& t) { return t.Int(0x12345); }, dkLong,
         {0x0C, 0x01, 0x0E, 0x23, 0x45}},
        {"Integer -1: the word pattern FFFF", [](CodegenTest& t) { return t.Int(-1); }, dkInteger,
         {0x0E, 0xFF, 0xFF}},
        {"Byte 200: PUCCB", [](CodegenTest& t) { return t.Int(200); }, dkByte, {0x0B, 0xC8}},
        {"200 as Long", [](CodegenTest& t) { return t.Int(200); }, dkLong, {0x0C, 0x00, 0x0D, 0xC8}},
        {"the empty string: three zero bytes", [](CodegenTest& t) {
             // An unsigned zero length and a null data pointer make the empty string, where Int
             // and Sng pass a single value.
             return MakeNode<Exp_Constant>(*t.c, *t.c, 0u, nullptr);
         }, dkString, {0x01, 0x03}},
    };
    for (const Case& test : cases) {
        Use(mtAmbrel, 3);
        ExpressionPtr constant = test.constant(*this);
        constant->GenerateValue(*c, test.requested);
        EXPECT_THAT(Placed(), ElementsAreArray(test.code)) << test.name;
    }
}

// The code pushes -1 before comparing. When a < b holds, the jump to $True001 skips INCW and the
// -1 stays; otherwise INCW raises it to 0. Both paths meet at the store with one word left on the
// stack.
TEST_F(CodegenTest, AComparisonAsAValueIsMinusOneOrZero)
{
    Use(mtAmbrel, 3);
    // x = (a < b), x at frame offset 6.
    ExpressionPtr comparison = Op(Var(a), opLess, Var(b));
    // The target is cc at frame offset 6, hence the closing 28 06. Jump distances count from the
    // byte after the jump: JLTWB fills 6 and 7, so it counts from 8.
    Exp_Variable target(cc);
    target.CompileAssign(*c, *comparison);
    // PUCWB FF; a; b; JLTWB $True001 (11 - 8 = 3); JUMPB $False001 (10 - 10 = 0);
    // $False001: INCW; $True001: POFWB 06.
    EXPECT_THAT(Placed(), ElementsAreArray(Bytes{0x0C, 0xFF, 0x18, 0x02, 0x18, 0x04, 0x52, 0x03,
                                                  0x49, 0x00, 0x41, 0x28, 0x06}));
    Token* found = nullptr;
    // The list runs from the newest label to the oldest, so the last one visited is the first that
    // was made. An empty list leaves found null, which the assertion below catches before the name
    // is read.
    for (const Link* item = c->backEnd.MainCodeRegion().labels; item; item = item->next)
        found = const_cast<Label*>(static_cast<const Label*>(item));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<Label*>(found)->name, "$False001");  // the oldest label of the region
}

// And is compiled as control flow, with no truth value on the stack. A true first comparison goes
// on to $Cond001, where the second is tested; a false one jumps straight to No, so c and d are not
// read.
TEST_F(CodegenTest, TwoComparisonsJoinedByAndBranchThroughOneConditionLabel)
{
    Use(mtAmbrel, 3);
    ExpressionPtr condition = Op(Op(Var(a), opLess, Var(b)), opAnd, Op(Var(cc), opGreaterEqual, Var(d)));
    Label &yes = NewLabel("Yes"), &no = NewLabel("No");
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    // Yes and No are still undefined here. The jumps to them are forward references, which Placed
    // resolves after the labels are set.
    condition->GenerateBranch(*c, &yes, &no);
    code.DefineLabel(yes);
    // One byte between the labels puts Yes at 16 and No at 17, so a jump to the wrong one would
    // show up as a different distance.
    code.Emit(pcode::Opcode::NOP);
    code.DefineLabel(no);
    // a b JLTWB $Cond001 at 4 (8 - 6 = 2); JUMPB No at 6 (17 - 8 = 9); $Cond001 at 8: c d JGEWB Yes
    // at 12 (16 - 14 = 2); JUMPB No at 14 (17 - 16 = 1); Yes at 16: NOP; No at 17.
    EXPECT_THAT(Placed(), ElementsAreArray(Bytes{0x18, 0x02, 0x18, 0x04, 0x52, 0x02, 0x49, 0x09,
                                                  0x18, 0x06, 0x18, 0x08, 0x51, 0x02, 0x49, 0x01,
                                                  0x00}));
    Token* cond = nullptr;
    for (const Link* item = code.labels; item; item = item->next) {
        // The generated label is found by its address, so this has to run after Placed, with the
        // code at 0. Address 8 is where the second comparison begins.
        if (static_cast<const Label*>(item)->address == 8)
            cond = const_cast<Label*>(static_cast<const Label*>(item));
    }
    ASSERT_NE(cond, nullptr);
    EXPECT_EQ(cond->name, "$Cond001");
}

// The zero is never pushed: a single push of a and JZRWB replace two pushes and a word comparison.
TEST_F(CodegenTest, EqualityWithZeroBranchesOnTheOtherOperand)
{
    Use(mtAmbrel, 3);
    ExpressionPtr condition = Op(Var(a), opEqual, Int(0));
    Label &yes = NewLabel("Yes"), &no = NewLabel("No");
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    condition->GenerateBranch(*c, &yes, &no);
    // No comes first here, unlike in the And test, so it directly follows the final jump. The
    // expected bytes keep that jump, with distance 0, instead of dropping it.
    code.DefineLabel(no);
    code.Emit(pcode::Opcode::NOP);
    code.DefineLabel(yes);
    // a; JZRWB Yes (7 - 4 = 3); JUMPB No (6 - 6 = 0); No: NOP; Yes:
    EXPECT_THAT(Placed(), ElementsAreArray(Bytes{0x18, 0x02, 0x4B, 0x03, 0x49, 0x00, 0x00}));
}

TEST_F(CodegenTest, LongComparisonsReduceWithCompl)
{
    Use(mtAmbrel, 3);
    // 70000 doesn't fit an Integer, so a is widened too and the operands are compared as Longs.
    // COMPL then reduces them to a form that the word jump JNEWB can branch on.
    ExpressionPtr condition = Op(Var(a), opNotEqual, Int(70000));
    Label &yes = NewLabel("Yes"), &no = NewLabel("No");
    PCodeRegion& code = c->backEnd.MainCodeRegion();
    condition->GenerateBranch(*c, &yes, &no);
    // Nothing is emitted between the labels, so both stand at 14, the end of the code. The
    // distances 2 and 0 differ only because the jumps end at 12 and 14.
    code.DefineLabel(yes);
    code.DefineLabel(no);
    // a as Long (PUFWB 02, CVTWL); 70000 = 0x00011170 (PUCWB 01, PUCWW 11 70); COMPL;
    // JNEWB Yes (14 - 12 = 2); JUMPB No (14 - 14 = 0).
    EXPECT_THAT(Placed(), ElementsAreArray(Bytes{0x18, 0x02, 0x09, 0x0C, 0x01, 0x0E, 0x11, 0x70,
                                                  0x03, 0x4E, 0x02, 0x49, 0x00}));
}

// Two bytes fit one stack word, so the string is read with the same opcode 0x10 as the Integer p
// and stored by a single pop, without pushing addresses or lengths.
TEST_F(CodegenTest, TwoByteFixedStringsMoveThroughTheStackWithoutCopy)
{
    Use(mtAmbrel, 3);
    Exp_Variable target(f2);
    Exp_Variable source(f1);
    target.CompileAssign(*c, source);
    // PURWB f1 (0x44), PORWB f2 (0x46).
    EXPECT_THAT(Placed(), ElementsAreArray(Bytes{0x10, 0x44, 0x22, 0x46}));
}

TEST_F(CodegenTest, SystemVariablesAreReadWhereTheModelPutsThem)
{
    for (uint32_t type : {mtTerminal, mtAmbrel}) {
        // The image for the model must be initialised before the lookup, since that is what enters
        // SW1SW2 among the global symbols. The image objects end with their blocks; the later
        // steps use only what was stored in the compilation.
        Use(type, type == mtAmbrel ? 3 : 0);
        if (type == mtTerminal) {
            TerminalImage image;
            InitTerminalImage(*c, image);
        } else {
            SelvandorImage image;
            InitCardRam(*c, image);
        }
        Token* found = nullptr;
        ASSERT_TRUE(BTreeFind(c->symbols.global, "SW1SW2", &found));
        Exp_Variable status(static_cast<VariableSymbol*>(found));
        status.GenerateValue(*c, dkInteger);
        // With RAMSYS at 0 the variable's offset in the region is its address: 13 gives 00 0D and
        // 86 gives 56. It is done here because Placed places only RAMDATA and the code.
        c->backEnd.StaticRegion("RAMSYS").Place(0);
        // The terminal's data-area offset 13 by a 16-bit address; the card's RAM address 86.
        Bytes expected = type == mtTerminal ? Bytes{0x14, 0x00, 0x0D} : Bytes{0x10, 0x56};
        EXPECT_THAT(Placed(), ElementsAreArray(expected));
    }
}

TEST_F(CodegenTest, ArrayElementsAreReadAndWrittenThroughTheirAddress)
{
    Use(mtAmbrel, 3);
    ArrayBounds bounds;
    bounds.dims = 1;
    bounds.upper[0] = 9;
    auto* array = c->symbols.arena.Make<VariableSymbol>();
    array->Init(*c, scPublic, "list");
    array->type = MakeArrayType(*c, GetScalarType(*c, dkInteger), &bounds);
    // The fixture's four Publics fill RAMDATA 0 to 7, so the array starts at 8, which becomes 0x48
    // in the code.
    c->backEnd.StaticRegion("RAMDATA").AllocateVariable(*array, array->type->Size());  // at 8

    // Builds a new node for each use, because the index expressions are moved into the node and
    // can't be shared between the read and the write.
    auto element = [&] {
        std::vector<ExpressionPtr> indexes;
        indexes.push_back(Var(a));
        return Exp_ArrayElement(array, std::move(indexes));
    };
    Exp_ArrayElement read = element();
    // The elements are Integers but a Long is requested, so CVTWL follows the indirect read. Read
    // and write go into the same region, and the expected bytes hold both in turn: 0 to 6 and 7 to
    // 14.
    read.GenerateValue(*c, dkLong);
    Exp_ArrayElement written = element();
    // The value is generated before the element's address, which leaves the address on top of the
    // stack for POINW. The temporary constant lives until the end of this statement, long enough
    // for the call.
    written.CompileAssign(*c, *Int(7));
    // a (PUFWB 02), the descriptor's address (PUCWC 48), ARRAY, PUINW, CVTWL;
    // then 7 (PUCWB 07), a, the address, ARRAY, POINW.
    EXPECT_THAT(Placed(), ElementsAreArray(Bytes{0x18, 0x02, 0x0D, 0x48, 0x55, 0x1F, 0x09, 0x0C, 0x07,
                                                  0x18, 0x02, 0x0D, 0x48, 0x55, 0x2B}));
    // ARRAY carries the number of indexes it takes from the stack, for the stack analysis.
    const Fixup* count = c->backEnd.MainCodeRegion().FindFixupAt(4);
    // Offset 4 is the ARRAY byte of the read: it follows two two-byte pushes, the index and the
    // descriptor's address.
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->kind, fixValue);
    EXPECT_EQ(count->value, 1u);
}

TEST_F(CodegenTest, MismatchesAndDivisionByZeroAreCompileErrors)
{
    struct Case {
        const char* name;
        // Builds the tree as well as generating it, so an error raised in either phase is caught
        // by the same RunStep.
        std::function<void(CodegenTest&)> step;
        const char* message;
    } cases[] = {
        {"a / 0", [](CodegenTest& t) { t.Op(t.Var(t.a), opDivide, t.Int(0))->GenerateValue(*t.c, dkInteger); },
         "Division by zero"},
        {"a Mod 0", [](CodegenTest& t) { t.Op(t.Var(t.a), opMod, t.Int(0))->GenerateValue(*t.c, dkInteger); },
         "Division by zero"},
        {"a string into an Integer",
         [](CodegenTest& t) {
             auto* text = t.c->symbols.arena.Make<VariableSymbol>();
             text->Init(*t.c, scPublic, "t$");
             text->type = GetScalarType(*t.c, dkString);
             // Gives the string variable a place in RAMDATA like any other Public, so the error
             // comes from its kind and not from a missing address.
             t.c->backEnd.StaticRegion("RAMDATA").AllocateVariable(*text, 2);
             Exp_Variable(text).GenerateValue(*t.c, dkInteger);
         },
         "STRING type not allowed"},
        {"an Integer as a string", [](CodegenTest& t) { t.Var(t.a)->GenerateValue(*t.c, dkString); },
         "STRING expected"},
        {"a constant on the left", [](CodegenTest& t) { t.Int(5)->GenerateStore(*t.c); },
         "Not allowed on the left of an assignment statement"},
    };
    for (const Case& test : cases) {
        // The previous case ended in the middle of code generation, so nothing of its compilation
        // is reused.
        Use(mtAmbrel, 3);
        auto result = RunStep([&] { test.step(*this); });
        EXPECT_TRUE(result.ended) << test.name;
        // The whole message text must match. Both checks are EXPECT, so one failing case doesn't
        // hide the results of the others.
        EXPECT_EQ(ErrorText(result), test.message) << test.name;
    }
}

}  // namespace
}  // namespace compiler
