// The expression parser: precedence, the kind of each node, constant folding and its messages.
// Expected values are worked out by hand from the operator rules (32-bit folding, truncating
// division, the rotate widths, the typing of a constant by its value).
#include "FrontEndTestSupport.h"

#include "compiler/front/Expression.h"

#include <gmock/gmock.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using ::testing::HasSubstr;

// What one call of Parse leaves behind. After a compile error inside the parser, node stays null
// and nextKind stays -1, so a test looks at exitCode before it touches the node. The node belongs
// to the compilation that parsed it, so a Parsed must be gone before c is replaced.
struct Parsed {
    ExpressionPtr node;
    int32_t nextKind = -1;  // the token after the expression
    int exitCode = 0;
    std::string err;
};

class ExpressionTest : public ::testing::Test {
protected:
    // Each test starts with a compilation of its own. The table tests make another for each row,
    // which also drops all that was declared in the old one.
    void SetUp() override { c = PrepareCompiler(); }

    // Parses text as one expression in the current compilation, so names given to Declare before
    // the call are known to it. Opening the text happens inside the catch too, so that an error in
    // its first token is reported the same way as one further on.
    Parsed Parse(const std::string& text, int flags = 0)
    {
        Parsed parsed;
        ReadResult result = CatchCompilerExit(*c, [&] {
            c->source.OpenText(text);
            parsed.node = ParseExpression(*c, flags);
            // Asked only to move the reader's view to the token after the expression; the answer
            // is not used. CurrentTokenPointer then shows where the parser stopped.
            c->source.IsNext(tkInvalid);
            parsed.nextKind = c->source.CurrentTokenPointer()->kind;
        });
        parsed.exitCode = result.exitCode;
        parsed.err = result.err;
        return parsed;
    }

    // The variable lives in the arena of the current compilation, so it must be declared again
    // after c is replaced. The type suffix is part of the name, but the type itself comes from the
    // argument. No storage is allocated, since these tests look at nodes and not at code.
    VariableSymbol* Declare(const char* name, DataType* type)
    {
        auto* variable = c->symbols.arena.Make<VariableSymbol>();
        variable->type = type;
        variable->Init(*c, scPublic, name);
        return variable;
    }
    DataType* Scalar(DataKind kind) { return GetScalarType(*c, kind); }

    std::unique_ptr<Compilation> c;
};

// The EXPECT notes a failure but does not stop the test, so the caller must have made sure that
// there is a node. The reference points into parsed and is good only as long as that lives.
const Exp_Constant& Constant(const Parsed& parsed)
{
    EXPECT_TRUE(parsed.node && parsed.node->IsConstant()) << parsed.err;
    return static_cast<const Exp_Constant&>(*parsed.node);
}

// Gives the node as a binary operator, to look at its row and operands. It takes an Expression
// rather than a Parsed, so that a test can also go down into an operand, as in Binary(*top.left).
const Exp_BinaryOp& Binary(const Expression& node)
{
    EXPECT_EQ(node.kind, ekBinaryOp);
    return static_cast<const Exp_BinaryOp&>(node);
}

// Constants keep a Single as its bit pattern, so expected values are compared as bits, exactly and
// without a tolerance: 1.5 is 0x3FC00000.
uint32_t Bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

struct FoldCase {
    const char* text;
    // Negative integers stand here in two's complement: -3 is 0xFFFFFFFD.
    uint32_t value;        // integer value or Single bit pattern
    // The kind follows from the value of the result, not from the operands: 200 + 100 has two Byte
    // operands, but 300 needs an Integer, and 60000 needs a Long.
    DataKind kind;
    const char* warning;   // part of the warning printed, or empty
};

TEST_F(ExpressionTest, ConstantsFoldWithTheirTypeByValue)
{
    // The narrow rotates turn only the low part and keep the rest. -32767 is 0xFFFF8001; its low
    // word 0x8001 turned left by 1 is 0x0003, which gives 0xFFFF0003, or -65533. &H181 RorB 1
    // turns 0x81 into 0xC0 below the unchanged 0x01. Rotate counts wrap at the width, so 17 on 16
    // bits is 1. -8 ShrL 1 starts from 0xFFF8 and gives 0x7FFC. &HFFFF is 65535 and not -1, so its
    // Not is 0xFFFF0000. 5.5 Mod 2 truncates 5.5 to 5 first.
    const FoldCase cases[] = {
        {"3 + 4 * 2", 11, dkByte, ""},
        {"200 + 100", 300, dkInteger, ""},
        {"30000 + 30000", 60000, dkLong, ""},
        {"(2 + 3) * 4", 20, dkByte, ""},
        {"10 - 2 - 3", 5, dkByte, ""},
        {"100 / 7 * 7", 98, dkByte, ""},
        {"++5", 5, dkByte, ""},
        // Division truncates toward zero, the remainder has the sign of the dividend.
        {"-7 / 2", uint32_t(-3), dkInteger, ""},
        {"-7 Mod 2", uint32_t(-1), dkInteger, ""},
        {"7 Mod -2", 1, dkByte, ""},
        // Shifts: counts of 32 or more, and the rotate widths 16, 32 and 8.
        {"1 Shl 40", 0, dkByte, ""},
        {"-8 Shr 40", uint32_t(-1), dkInteger, ""},
        {"-8 Shr 1", uint32_t(-4), dkInteger, ""},
        // A logical shift of an Integer works on its 16 bits, as the machine's does; a Long's on
        // 32.
        {"-8 ShrL 1", 0x7FFC, dkInteger, ""},
        {"-8 ShrL 16", 0, dkByte, ""},
        {"&H8FFFFFF8 ShrL 1", 0x47FFFFFC, dkLong, ""},
        {"1 Rol 17", 2, dkByte, ""},
        {"&H10000 Rol 33", 131072, dkLong, ""},
        {"-32767 Rol 1", uint32_t(-65533), dkLong, ""},
        {"1 RolB 9", 2, dkByte, ""},
        {"&H181 RorB 1", 0x1C0, dkInteger, ""},
        // Comparisons give -1 and 0; a = b = c compares (a = b) with c.
        {"2 < 3", uint32_t(-1), dkInteger, ""},
        {"2 > 3", 0, dkByte, ""},
        {"1 + 2 = 3", uint32_t(-1), dkInteger, ""},
        {"3 = 3 = -1", uint32_t(-1), dkInteger, ""},
        {"1.5 < 2", uint32_t(-1), dkInteger, ""},
        // Precedence of the logical operators and of Not.
        {"Not 0 And 5", 5, dkByte, ""},
        {"1 Or 2 And 3", 3, dkByte, ""},
        {"6 Xor 3 Or 8", 13, dkByte, ""},
        {"&HFFFF And 255", 255, dkByte, ""},
        // Unary operators.
        {"-(-32768)", 32768, dkLong, ""},
        {"Abs(-5)", 5, dkByte, ""},
        {"Not 0", uint32_t(-1), dkInteger, ""},
        {"Not &HFFFF", uint32_t(-65536), dkLong, ""},
        {"Sqrt(16)", Bits(4.0f), dkSingle, ""},
        {"-1.5", Bits(-1.5f), dkSingle, ""},
        // Single arithmetic, and the Single operands of integer-only operators.
        {"1.5 * 2", Bits(3.0f), dkSingle, ""},
        {"1.5 + 2.25", Bits(3.75f), dkSingle, ""},
        {"7 / 2.0", Bits(3.5f), dkSingle, ""},
        {"5.5 Mod 2", 1, dkByte, "SINGLE converted to LONG - may cause run-time overflow"},
        {"Not 1.5", uint32_t(-2), dkInteger, "SINGLE converted to LONG - may cause run-time overflow"},
    };
    for (const FoldCase& fold : cases) {
        SCOPED_TRACE(fold.text);
        // The previous row's Parsed went out of scope at the end of its round, so no node is left
        // when its compilation goes.
        c = PrepareCompiler();
        Parsed parsed = Parse(fold.text);
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
        const Exp_Constant& constant = Constant(parsed);
        EXPECT_EQ(constant.value, fold.value);
        EXPECT_EQ(constant.Kind(), fold.kind);
        // The whole text must have been used up; a parser that stopped early could still return a
        // plausible constant.
        EXPECT_EQ(parsed.nextKind, tkEndOfLine);
        // A row without a warning demands that nothing at all was printed, so an unexpected
        // warning fails it too.
        if (*fold.warning)
            EXPECT_THAT(parsed.err, HasSubstr(fold.warning));
        else
            EXPECT_EQ(parsed.err, "");
    }
}

// What the machine would refuse at run time is not folded: a zero divisor is a compile error, an
// overflow of the 32-bit arithmetic is left to the machine.
TEST_F(ExpressionTest, WhatWouldTrapIsNeverFolded)
{
    // The last text shows that the check sees folded operands: (2 - 2) / 5 folds to 0 without
    // complaint, then the divisor (3 - 3) folds to 0 and is refused.
    for (const char* text : {"1 / 0", "7 Mod 0", "1.5 / 0.0", "1 / 0.0", "(2 - 2) / 5 / (3 - 3)"}) {
        SCOPED_TRACE(text);
        c = PrepareCompiler();
        Parsed parsed = Parse(text);
        EXPECT_EQ(parsed.exitCode, 1);
        EXPECT_THAT(parsed.err, HasSubstr("Division by zero"));
    }
    // Each result or quotient falls outside 32 bits: &H7FFFFFFF + 1 is 2^31, -2147483647 - 2 is
    // one below the smallest Long, and &H10000 squared is 2^32. For &H80000000 Mod -1 the
    // remainder 0 would fit, but the quotient 2^31 of the same division does not.
    for (const char* text : {"&H7FFFFFFF + 1", "-2147483647 - 2", "&H10000 * &H10000",
                             "&H80000000 / -1", "&H80000000 Mod -1"}) {
        SCOPED_TRACE(text);
        c = PrepareCompiler();
        Parsed parsed = Parse(text);
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
        const Exp_BinaryOp& node = Binary(*parsed.node);
        EXPECT_EQ(node.computeKind, dkLong);
        // Only the top operator stays unfolded; its operands were already folded, including the
        // signed -2147483647.
        EXPECT_TRUE(node.left->IsConstant() && node.right->IsConstant());
    }
    {
        // A node lives no longer than its compilation: this one goes before the next is made.
        c = PrepareCompiler();
        // &H80000000 is -2^31, whose negation 2^31 does not fit in a Long, so the minus stays as a
        // node.
        Parsed negation = Parse("-&H80000000");
        ASSERT_EQ(negation.exitCode, 0) << negation.err;
        EXPECT_EQ(negation.node->kind, ekUnaryOp);
    }
    // A constant expression that is left to run time is not a constant.
    c = PrepareCompiler();
    // Plain Parse accepts this same text above; only a caller that insists on a constant turns the
    // unfolded node into an error.
    ReadResult result = CatchCompilerExit(*c, [&] {
        c->source.OpenText("&H7FFFFFFF + 1");
        ParseConstantExpression(*c, 0);
    });
    EXPECT_THAT(result.err, HasSubstr("Can't evaluate constant expression"));
}

// An expression that must end the compilation, with a part of the message it prints. The tests of
// variable references use it as well.
struct ExpressionErrorCase {
    const char* text;
    const char* message;
};

TEST_F(ExpressionTest, ErrorsInExpressions)
{
    // The shifts refuse a Single operand outright, unlike Mod and Not, which convert it to Long
    // with a warning. The two casts at the end show both halves of the rule: the value must be
    // numeric and the target a fixed-length string.
    const ExpressionErrorCase cases[] = {
        {"1.5 Shl 1", "Expression must be an integer"},
        {"1 Shl 1.5", "Expression must be an integer"},
        {"1 + \"a\"", "STRING type not allowed"},
        {"-\"a\"", "STRING type not allowed"},
        {"Sqrt(-1)", "Square root of negative number"},
        {"(1 + 2", "Parenthesis mismatch"},
        {"1 +", "Syntax error in expression"},
        {"*", "Syntax error in expression"},
        {"Abs 5", "expected"},
        {"\"A\" As String*1", "Type cast '<constant> As String*<len>' must be from numeric type"},
        {"1 As Long", "Type cast '<constant> As <type>' must be to fixed-length string"},
    };
    for (const ExpressionErrorCase& error : cases) {
        SCOPED_TRACE(error.text);
        c = PrepareCompiler();
        Parsed parsed = Parse(error.text);
        EXPECT_EQ(parsed.exitCode, 1);
        EXPECT_THAT(parsed.err, HasSubstr(error.message));
    }
}

// "<constant> As String*n": the big-endian bytes of the 32-bit value, the last n of them or n
// bytes ending in them.
TEST_F(ExpressionTest, ConstantCastToFixedString)
{
    // A type name as the length stands for its size, so String*Integer keeps the last 2 bytes of
    // 41 42 43 44, "CD". For a length of 6 two zero bytes go in front. Texts that begin with zero
    // bytes need the explicit length of std::string, as a plain literal would end at the first
    // zero.
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"&H4142 As String*2", "AB"},
        {"65 As String*4", std::string("\0\0\0A", 4)},
        {"&H41424344 As String*Long", "ABCD"},
        {"&H41424344 As String*Integer", "CD"},
        {"&H41 As String*Byte", "A"},
        {"&H41424344 As String*6", std::string("\0\0ABCD", 6)},
        {"-1 As String*2", "\xFF\xFF"},
    };
    for (const auto& cast : cases) {
        SCOPED_TRACE(cast.text);
        c = PrepareCompiler();
        Parsed parsed = Parse(cast.text);
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
        const Exp_Constant& constant = Constant(parsed);
        EXPECT_EQ(constant.Text(), cast.bytes);
        ASSERT_EQ(constant.Kind(), dkFixedString);
        // The type must carry the length too, as it is kept apart from the bytes.
        EXPECT_EQ(constant.type->Size(), cast.bytes.size());
    }
}

// The typed constant readers convert with the range warnings, and never stop for them.
TEST_F(ExpressionTest, TypedConstantsAndTheirWarnings)
{
    // Runs one typed reader on text in a new compilation and returns its value with what was
    // printed. The readers passed in evaluate *c only when called, so they see the new
    // compilation. When a reader ends in a compile error, value stays at its zero, so those cases
    // check only the message.
    auto read = [&](const char* text, auto parse) {
        c = PrepareCompiler();
        decltype(parse()) value{};
        ReadResult result = CatchCompilerExit(*c, [&] {
            c->source.OpenText(text);
            value = parse();
        });
        return std::make_pair(value, result);
    };
    // The value is kept at 300 and not cut to a Byte; only the warning tells of the range.
    auto [byteValue, byteResult] = read("300", [&] { return ParseConstant(*c, dkByte, 0)->value; });
    EXPECT_EQ(byteValue, 300u);
    EXPECT_THAT(byteResult.err, HasSubstr("Warning"));
    EXPECT_THAT(byteResult.err, HasSubstr("Constant too large"));
    // A Long out of range is clamped to the nearest end: 1E10 becomes 2147483647, and -1E10 the
    // smallest Long.
    auto [longValue, longResult] = read("1E10", [&] { return ParseLongConstant(*c); });
    EXPECT_EQ(longValue, 2147483647);
    EXPECT_THAT(longResult.err, HasSubstr("Constant too large"));
    auto [negative, negativeResult] = read("-1E10", [&] { return ParseLongConstant(*c); });
    EXPECT_EQ(negative, -2147483647 - 1);
    // A fraction is dropped toward zero without a warning.
    auto [truncated, truncatedResult] = read("-2.75", [&] { return ParseLongConstant(*c); });
    EXPECT_EQ(truncated, -2);
    EXPECT_EQ(truncatedResult.err, "");
    // An Integer constant may be written as an unsigned 16-bit value: 65535 is 0xFFFF and reads as
    // -1 with no warning. 65536 is the first value above that range.
    auto [word, wordResult] = read("65535", [&] { return ParseIntegerConstant(*c); });
    EXPECT_EQ(word, -1);
    EXPECT_EQ(wordResult.err, "");
    auto [over, overResult] = read("65536", [&] { return ParseIntegerConstant(*c); });
    EXPECT_THAT(overResult.err, HasSubstr("Constant too large"));
    auto [single, singleResult] = read("3", [&] { return ParseSingleConstant(*c); });
    EXPECT_EQ(single, 3.0f);
    auto [text, textResult] = read("\"AB\"", [&] { return ParseStringConstant(*c); });
    EXPECT_EQ(text, "AB");
    // &H4100 gives the bytes 41 00, and the second is the refused null character.
    auto [zero, zeroResult] = read("&H4100 As String*2", [&] { return ParseStringConstant(*c); });
    EXPECT_THAT(zeroResult.err, HasSubstr("Null character in string not allowed here"));
    auto [number, numberResult] = read("1", [&] { return ParseStringConstant(*c); });
    EXPECT_THAT(numberResult.err, HasSubstr("STRING expected"));
    auto [string, stringResult] = read("\"A\"", [&] { return ParseLongConstant(*c); });
    EXPECT_THAT(stringResult.err, HasSubstr("STRING expected"));
}

// Operators over variables: the compute kind and the node's type.
TEST_F(ExpressionTest, KindsOfOperatorNodes)
{
    // Equality with &HFFFF can work on 16 bits because only the pattern counts: with i = -1 it
    // holds, while as Longs -1 and 65535 would differ. "<" and "+" need the value 65535, so they
    // go to Long. Byte operands are added as Integer, but RolB stays in Byte, since it turns just
    // 8 bits. And of two conditions stays a condition, while Xor makes them Integers.
    const struct {
        const char* text;
        int row;
        // The kind in which the operands are combined. It differs from the node's own type for
        // comparisons, which work on numbers but give a condition.
        DataKind computeKind;
        DataKind type;
        const char* warning;
    } cases[] = {
        {"i + 1", opAdd, dkInteger, dkInteger, ""},
        {"b@ + b@", opAdd, dkInteger, dkInteger, ""},
        {"i * 1.5", opMultiply, dkSingle, dkSingle, ""},
        {"l& Mod 2", opMod, dkLong, dkLong, ""},
        {"x! And 1", opAnd, dkLong, dkLong, "SINGLE converted to LONG"},
        {"x! / 2", opDivide, dkSingle, dkSingle, ""},
        // An Integer compared with or masked by &HFFFF works on 16 bits; a Long does not.
        {"i = &HFFFF", opEqual, dkInteger, dkCondition, ""},
        {"&HFFFF <> i", opNotEqual, dkInteger, dkCondition, ""},
        {"i And &H8000", opAnd, dkInteger, dkInteger, ""},
        {"l& = &HFFFF", opEqual, dkLong, dkCondition, ""},
        {"i + &HFFFF", opAdd, dkLong, dkLong, ""},
        {"i < &HFFFF", opLess, dkLong, dkCondition, ""},
        {"(i < 1) And (i > 0)", opAnd, dkCondition, dkCondition, ""},
        {"(i < 1) Xor (i > 0)", opXor, dkInteger, dkInteger, ""},
        {"b@ RolB 1", opRolB, dkByte, dkByte, ""},
        {"b@ Rol 1", opRol, dkInteger, dkInteger, ""},
        {"l& Shr b@", opShr, dkLong, dkLong, ""},
    };
    for (const auto& op : cases) {
        SCOPED_TRACE(op.text);
        c = PrepareCompiler();
        Declare("i", Scalar(dkInteger));
        Declare("b@", Scalar(dkByte));
        Declare("l&", Scalar(dkLong));
        Declare("x!", Scalar(dkSingle));
        Parsed parsed = Parse(op.text);
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
        const Exp_BinaryOp& node = Binary(*parsed.node);
        EXPECT_EQ(node.opIndex, op.row);
        EXPECT_EQ(node.computeKind, op.computeKind);
        EXPECT_EQ(node.Kind(), op.type);
        EXPECT_FALSE(node.isLValue);
        if (*op.warning)
            EXPECT_THAT(parsed.err, HasSubstr(op.warning));
        else
            EXPECT_EQ(parsed.err, "");
    }
}

TEST_F(ExpressionTest, UnaryOperatorsOnVariables)
{
    // Minus and Not widen a Byte to an Integer, as a Byte has no negative values. Not takes a
    // Single as a Long, and Sqrt gives a Single even for an Integer.
    const struct {
        const char* text;
        int32_t op;
        DataKind type;
    } cases[] = {
        {"-b@", tkMinus, dkInteger},
        {"-x!", tkMinus, dkSingle},
        {"Abs(l&)", kwAbs, dkLong},
        {"Sqrt(i)", kwSqrt, dkSingle},
        {"Not b@", kwNot, dkInteger},
        {"Not l&", kwNot, dkLong},
        {"Not x!", kwNot, dkLong},
    };
    for (const auto& unary : cases) {
        SCOPED_TRACE(unary.text);
        c = PrepareCompiler();
        Declare("i", Scalar(dkInteger));
        Declare("b@", Scalar(dkByte));
        Declare("l&", Scalar(dkLong));
        Declare("x!", Scalar(dkSingle));
        Parsed parsed = Parse(unary.text);
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
        ASSERT_EQ(parsed.node->kind, ekUnaryOp);
        EXPECT_EQ(static_cast<const Exp_UnaryOp&>(*parsed.node).op, unary.op);
        EXPECT_EQ(parsed.node->Kind(), unary.type);
    }
    // Minus binds tighter than every binary operator: -i + 1 is (-i) + 1.
    c = PrepareCompiler();
    Declare("i", Scalar(dkInteger));
    Parsed parsed = Parse("-i + 1");
    // With the other grouping, -(i + 1), the top node would be the minus, and Binary would report
    // it.
    EXPECT_EQ(Binary(*parsed.node).left->kind, ekUnaryOp);
}

// Binary operators are left-associative, and flag 1 ends the expression before "=".
TEST_F(ExpressionTest, AssociativityAndTheEqualsFlag)
{
    // This test keeps one compilation throughout, so the nodes of all its Parse calls can live
    // side by side until the end.
    Declare("a", Scalar(dkInteger));
    Declare("b", Scalar(dkInteger));
    Declare("d", Scalar(dkInteger));
    Parsed chain = Parse("a = b = d");
    ASSERT_EQ(chain.exitCode, 0) << chain.err;
    // (a = b) = d has the inner comparison on the left and the plain variable d on the right;
    // grouping from the right would swap them.
    const Exp_BinaryOp& top = Binary(*chain.node);
    EXPECT_EQ(top.opIndex, opEqual);
    EXPECT_EQ(Binary(*top.left).opIndex, opEqual);
    EXPECT_EQ(top.right->kind, ekVariable);

    // The parser stops in front of "=" and leaves it unread for the caller, with a + 1 as the
    // whole expression.
    Parsed stop = Parse("a + 1 = b", pfNoEquals);
    ASSERT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(Binary(*stop.node).opIndex, opAdd);
    EXPECT_EQ(stop.nextKind, tkEqual);
    // Inside parentheses "=" is an operator again.
    Parsed inner = Parse("(a = 1) = b", pfNoEquals);
    EXPECT_EQ(Binary(*inner.node).opIndex, opEqual);
    EXPECT_EQ(inner.nextKind, tkEqual);

    // A bare variable can be assigned to, but parentheses turn it into a mere value.
    Parsed variable = Parse("a");
    EXPECT_TRUE(variable.node->isLValue);
    Parsed parenthesised = Parse("(a)");
    EXPECT_FALSE(parenthesised.node->isLValue);
}

// Adds a set of declared variables: arrays with a known and an open number of dimensions, a
// user-defined type, an Integer and a String. They belong to the compilation made in SetUp, so the
// tests here do not replace c; even after a compile error the next Parse goes on with the same
// one.
class ExpressionVariableTest : public ExpressionTest {
protected:
    void SetUp() override
    {
        ExpressionTest::SetUp();
        auto point = std::make_unique<DefinedType>("Pt");
        // The offsets are set by hand and must agree with the member sizes: x takes bytes 0 and 1,
        // so y starts at 2 and Pt is 6 bytes long.
        point->members.push_back(std::make_unique<MemberType>("x", 0, Scalar(dkInteger)));
        point->members.push_back(std::make_unique<MemberType>("y", 2, Scalar(dkLong)));
        pointType = InternType(*c, std::move(point));
        ArrayBounds one;
        // A is fixed to one subscript, while Any is made without bounds and so accepts any number
        // up to the limit of 32.
        one.dims = 1;
        Declare("A", MakeArrayType(*c, Scalar(dkInteger), &one));
        Declare("Any", MakeArrayType(*c, Scalar(dkByte), nullptr));
        Declare("p", pointType);
        Declare("i", Scalar(dkInteger));
        Declare("s$", Scalar(dkString));
    }
    DataType* pointType = nullptr;
};

TEST_F(ExpressionVariableTest, ArrayElementsMembersAndCasts)
{
    Parsed element = Parse("A(i + 1)");
    ASSERT_EQ(element.exitCode, 0) << element.err;
    ASSERT_EQ(element.node->kind, ekArrayElement);
    const auto& indexed = static_cast<const Exp_ArrayElement&>(*element.node);
    EXPECT_EQ(indexed.indexCount, 1);
    EXPECT_EQ(indexed.Kind(), dkInteger);
    EXPECT_TRUE(indexed.isLValue);

    // Empty parentheses name the array as a whole: a variable node, which cannot be assigned to as
    // an element can.
    Parsed whole = Parse("A()");
    ASSERT_EQ(whole.node->kind, ekVariable);
    EXPECT_EQ(whole.node->Kind(), dkArray);
    EXPECT_FALSE(whole.node->isLValue);

    // The member adds no node of its own; the variable node carries its offset and takes its type.
    Parsed member = Parse("p.y");
    ASSERT_EQ(member.exitCode, 0) << member.err;
    EXPECT_EQ(static_cast<const Exp_Variable&>(*member.node).memberOffset, 2);
    EXPECT_EQ(member.node->Kind(), dkLong);

    // String without a length takes the size of the variable, 2 for an Integer. A cast may also
    // read less than the whole, as with the 6-byte p below, but not more.
    Parsed toString = Parse("i As String");
    ASSERT_EQ(toString.exitCode, 0) << toString.err;
    EXPECT_EQ(toString.node->Kind(), dkFixedString);
    EXPECT_EQ(toString.node->type->Size(), 2);
    Parsed narrower = Parse("p As Integer");
    EXPECT_EQ(narrower.node->Kind(), dkInteger);

    // Two values of the same user-defined type can be compared for equality as a whole; "<" and
    // "+" on them are errors.
    Parsed comparison = Parse("p = p");
    ASSERT_EQ(comparison.exitCode, 0) << comparison.err;
    EXPECT_EQ(Binary(*comparison.node).computeKind, dkDefined);
    EXPECT_EQ(comparison.node->Kind(), dkCondition);

    std::string indexes = "Any(1";
    // One subscript is already in the text, so 31 more make the 32 that are still allowed.
    for (int i = 1; i < 32; ++i)
        indexes += ", 1";
    Parsed most = Parse(indexes + ")");
    EXPECT_EQ(most.exitCode, 0) << most.err;
}

TEST_F(ExpressionVariableTest, ErrorsOfVariableReferences)
{
    std::string tooMany = "Any(1";
    // 32 more after the first make 33, one past the limit.
    for (int i = 1; i < 33; ++i)
        tooMany += ", 1";
    // The type check comes before the operator check: p + 1 fails because 1 is not a Pt, while p +
    // p passes that and fails on the operator. The left operand decides which message comes: p = i
    // asks for a Pt, but 1 + p refuses a user-defined type.
    const ExpressionErrorCase cases[] = {
        {"A(1, 2)", "Wrong number of array subscripts"},
        {"A(1", "expected"},
        {"p.z", "\"z\" not a member of user-defined type"},
        {"p.+", "found when symbol expected"},
        {"i As Long", "<var> As <type>: <type> is bigger than <var>"},
        {"s$ As Byte", "<var> As <type>: <var> must be a fixed-size type"},
        {"p < p", "Operator does not take arguments of user-defined type"},
        {"p = i", "User-defined type \"Pt\" expected"},
        {"p + 1", "User-defined type \"Pt\" expected"},
        {"p + p", "Operator does not take arguments of user-defined type"},
        {"1 + p", "User-defined type not allowed here"},
    };
    for (const ExpressionErrorCase& error : cases) {
        SCOPED_TRACE(error.text);
        Parsed parsed = Parse(error.text);
        EXPECT_EQ(parsed.exitCode, 1);
        EXPECT_THAT(parsed.err, HasSubstr(error.message));
    }
    Parsed parsed = Parse(tooMany + ")");
    EXPECT_THAT(parsed.err, HasSubstr("Array has too many dimensions (maximum 32)"));
}

// Key names the terminal's key table: a String array with the bounds 0 to 255.
TEST_F(ExpressionTest, KeyIsTheKeyTableArray)
{
    TerminalImage image;
    InitTerminalImage(*c, image);
    // 255 is the last subscript within the bounds. Below, Key without parentheses stands for the
    // whole table.
    Parsed element = Parse("Key(255)");
    ASSERT_EQ(element.exitCode, 0) << element.err;
    EXPECT_EQ(element.node->type->kind, dkString);
    Parsed whole = Parse("Key");
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(whole.node->type->kind, dkArray);
}

// An undeclared name cannot be part of a constant expression.
TEST_F(ExpressionTest, ConstantExpressionsRefuseVariables)
{
    Declare("i", Scalar(dkInteger));
    // The declared i and the unknown newname must end in the same message.
    for (const char* text : {"i + 1", "1 + newname"}) {
        SCOPED_TRACE(text);
        c = PrepareCompiler();
        Declare("i", Scalar(dkInteger));
        ReadResult result = CatchCompilerExit(*c, [&] {
            c->source.OpenText(text);
            ParseConstantExpression(*c, 0);
        });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, HasSubstr("Can't evaluate constant expression"));
    }
}

// The node memory: a freed node's memory serves the next node of its size step, nodes of other
// steps never share it, a size past the largest step goes to the general allocator, and nodes
// from several blocks are all distinct. Each node goes back to the pool it came from.
TEST(ExpressionNodePoolTest, ReusesFreedMemoryPerSizeStep)
{
    // Two pools, to show that Free, which is given only the pointer, finds the pool a node came
    // from.
    ExpressionNodePool pool;
    ExpressionNodePool other;
    void* a = pool.Allocate(40);
    void* b = pool.Allocate(48);  // the same 16-byte step as 40
    void* elsewhere = other.Allocate(40);
    EXPECT_NE(a, b);
    ExpressionNodePool::Free(a);
    // Sizes are rounded up to multiples of 16, so 33 and 40 both take 48 bytes, and the memory
    // freed as 40 fits a request for 33.
    EXPECT_EQ(pool.Allocate(33), a);  // 33 to 48 share a step
    ExpressionNodePool::Free(elsewhere);
    EXPECT_NE(pool.Allocate(40), elsewhere);  // the other pool's memory stays there
    EXPECT_EQ(other.Allocate(40), elsewhere);
    ExpressionNodePool::Free(b);
    // 56 rounds up to 64. b is free at this moment but has only 48 bytes, so it must stay in its
    // own step until the next request for 48.
    void* larger = pool.Allocate(56);  // the next step: not b
    EXPECT_NE(larger, b);
    EXPECT_EQ(pool.Allocate(48), b);
    void* large = pool.Allocate(ExpressionNodePool::kLargest + 1);
    // Writes every byte asked for, so a block that is too short does not go unnoticed by a memory
    // checker.
    std::memset(large, 0xA5, ExpressionNodePool::kLargest + 1);
    ExpressionNodePool::Free(large);

    std::vector<unsigned char*> nodes;
    // All 1000 nodes are held at once, so none can be reused memory and the pool has to take
    // further blocks.
    for (int i = 0; i < 1000; ++i) {
        auto* node = static_cast<unsigned char*>(pool.Allocate(ExpressionNodePool::kLargest));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(node) % ExpressionNodePool::kGrain, 0u);
        // Each node is filled with its own number modulo 256. The first and last bytes are checked
        // only after all are written, so a node that overlapped a neighbour would show the
        // neighbour's value.
        std::memset(node, i & 0xFF, ExpressionNodePool::kLargest);
        nodes.push_back(node);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        ASSERT_EQ(nodes[i][0], i & 0xFF) << i;
        ASSERT_EQ(nodes[i][ExpressionNodePool::kLargest - 1], i & 0xFF) << i;
    }
    for (unsigned char* node : nodes)
        ExpressionNodePool::Free(node);
}

}  // namespace
