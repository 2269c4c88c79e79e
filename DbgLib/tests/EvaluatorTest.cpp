// The expression evaluator over a stopped program made by hand: every expected text below is
// worked out from the values placed in memory and the display rules (integers "%d", Integers in
// hexadecimal as four digits, Singles as "%#.7g", strings in double quotes), never taken from a
// run of the evaluator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbgLib/Evaluator.h"
#include "DbgLib/tests/FakeProgram.h"

namespace {

using dbg::testing::FakeProgram;

// The display text of an expression, or the text of the UserException it raises.
std::string EvaluatorShow(const dbg::ProgramAccess& program, const std::string& expression) {
    // Only a UserException becomes text. Anything else thrown leaves the function and fails the
    // test, so a crash-like error can't be mistaken for an expected message.
    try {
        size_t position = 0;
        return dbg::Evaluate(program, expression, position);
    } catch (const dbg::UserException& e) {
        return std::string("error: ") + e.text;
    }
}

// The expected text is a std::string so that a row can also be built by joining pieces. The
// expression is a plain C string and therefore ends at its first zero byte, which is why a row
// writes CHR$(0) when it needs one.
struct EvaluatorCase {
    const char* expression;
    std::string expected;
};

// Uses EXPECT_EQ and not ASSERT_EQ, so one wrong row doesn't hide the rows after it. The
// expression is added to the message because all rows fail on the same source line.
void CheckTable(const dbg::ProgramAccess& program, const std::vector<EvaluatorCase>& cases) {
    for (const EvaluatorCase& c : cases) EXPECT_EQ(EvaluatorShow(program, c.expression), c.expected) << c.expression;
}

// A program with variables of every kind in its global scope.
class Globals : public ::testing::Test {
protected:
    // Types are made first because a variable stores the index of its type. The constructor has
    // filled indices 0 to 4, so fixed4 gets 5, integers 6, longs2 7 and point 8, and the bare
    // numbers 0 to 4 below are Byte, Integer, Long, Single and String. Variables lie from 0x1000
    // and the data they point to from 0x2000; a new variable must not overlap either area.
    void SetUp() override {
        FakeProgram& p = program;
        const int fixed4 = p.FixedStringType(4);
        const int integers = p.ArrayType(1);
        const int longs2 = p.ArrayType(2, 2);
        // x is a two-byte Integer at offset 0 and y a four-byte Long at offset 2, so one Point
        // takes 6 bytes. The two members occupy type indices 9 and 10, right after the type
        // itself.
        const int point = p.UserType("Point", {{"x", 1, 0}, {"y", 2, 2}});
        const int strings = p.ArrayType(4);
        const int points = p.ArrayType(point);
        const int bytes12 = p.ArrayType(0, 12);

        p.Global(FakeProgram::Variable("b", 0x1000, 0));
        p.PutByte(0x1000, 200);
        p.Global(FakeProgram::Variable("i", 0x1002, 1));
        p.PutWord(0x1002, 0xFFFB);  // -5
        p.Global(FakeProgram::Variable("l", 0x1004, 2));
        p.PutLong(0x1004, 100000);
        p.Global(FakeProgram::Variable("s", 0x1008, 3));
        p.PutLong(0x1008, 0x40200000);  // 2.5
        p.Global(FakeProgram::Variable("str", 0x100C, 4));
        // The variable at 0x100C holds just the address 0x2000. There the length word 0005 comes
        // first and the characters start at 0x2002.
        p.PutString(0x100C, 0x2000, "Hello");
        p.Global(FakeProgram::Variable("fix", 0x1010, fixed4));
        // The explicit length 4 keeps the zero byte inside the text; without it the string would
        // end after "ab". The display shows that byte as a space, while the hexadecimal form shows
        // it as 00.
        p.PutBytes(0x1010, std::string("ab\0d", 4));
        p.Global(FakeProgram::Variable("arr", 0x1020, integers));
        p.PutArray(0x1020, 0x2100, {{1, 3}});
        p.PutWord(0x2100, 10);
        p.PutWord(0x2102, 20);
        p.PutWord(0x2104, 30);
        p.Global(FakeProgram::Variable("arr2", 0x1030, longs2));
        // The first subscript runs over 1 To 2 and the second over 0 To 2, which makes six Longs.
        p.PutArray(0x1030, 0x2200, {{1, 2}, {0, 2}});
        // The elements are stored with the first subscript changing fastest. arr2(2,1) is at (2 -
        // 1) + 2 * (1 - 0) = 3, the fourth Long, so its value is 4; arr2(1,2) is at 0 + 2 * 2 = 4
        // and holds 5.
        for (uint32_t n = 0; n < 6; ++n) p.PutLong(0x2200 + 4 * n, n + 1);
        p.Global(FakeProgram::Variable("empty", 0x1048, integers));
        // A data address of 0 is what marks the array as unallocated. The bounds are still filled
        // in, so the tests show that the evaluator goes by the address and not by the bounds.
        p.PutArray(0x1048, 0, {{1, 1}});
        p.Global(FakeProgram::Variable("pt", 0x1050, point));
        p.PutWord(0x1050, 7);
        p.PutLong(0x1052, uint32_t(-70000));
        p.Global(FakeProgram::Variable("pt2", 0x1060, point));
        p.PutWord(0x1060, 7);
        // pt2 repeats the bytes of pt at another address, so that pt = pt2 can be true only if
        // contents are compared.
        p.PutLong(0x1062, uint32_t(-70000));
        p.Global(FakeProgram::Variable("pt3", 0x1070, point));
        // y of pt3 is left at zero, so pt3 differs from pt in both members.
        p.PutWord(0x1070, 8);
        p.Global(FakeProgram::Variable("long", 0x1080, 4));
        // 65 characters is one more than the 64 that a child slice holds. The value is therefore
        // shown as String*65 and splits into two children, the second with the single "b".
        p.PutString(0x1080, 0x2300, std::string(64, 'a') + "b");
        // Nothing is written at 0x1082, so the string address stays 0 and the variable reads as an
        // empty string.
        p.Global(FakeProgram::Variable("nul", 0x1082, 4));
        // With my defined, the expression my_var can't be explained by a missing symbol: the error
        // must come from the underscore, which is no part of a name.
        p.Global(FakeProgram::Variable("my", 0x1084, 1));
        p.PutWord(0x1084, 1);
        p.Global(FakeProgram::Variable("x", 0x1088, 2));
        p.PutLong(0x1088, 255);
        p.Global(FakeProgram::Variable("strarr", 0x10A0, strings));
        // The elements of a string array are two-byte string addresses, so strarr(0) is a String
        // variable at 0x2400 and strarr(1) one at 0x2402.
        p.PutArray(0x10A0, 0x2400, {{0, 1}});
        p.PutString(0x2400, 0x2500, "one");
        p.PutString(0x2402, 0x2510, "two");
        p.Global(FakeProgram::Variable("pts", 0x10B0, points));
        p.PutArray(0x10B0, 0x2600, {{1, 2}});
        // Elements are 6 bytes apart and y lies 2 bytes into its element, which gives 0x2608. The
        // first element stays all zero.
        p.PutLong(0x2600 + 6 + 2, 12345);  // pts(2).y
        p.Global(FakeProgram::Variable("many", 0x10C0, bytes12));
        // Twelve dimensions are one more than the display prints: the expected text lists eleven
        // and then "...". The descriptor needs 4 + 12 * 4 = 52 bytes, so it runs up to 0x10F3.
        p.PutArray(0x10C0, 0x2700, std::vector<std::pair<int16_t, int16_t>>(12, {0, 0}));

        // Symbol data is stored low byte first, unlike the numbers in memory: {100, 0, 0, 0} is
        // 100.
        p.Global(FakeProgram::Symbol(0, "LIMIT", {100, 0, 0, 0}));
        // Read low byte first, the four bytes give 0x40490FDB, the Single nearest to pi, shown as
        // 3.141593.
        p.Global(FakeProgram::Symbol(1, "PI", {0xDB, 0x0F, 0x49, 0x40}));
        machine::DebugFile::Symbol greeting = FakeProgram::Symbol(2, "GREETING", {});
        // A string constant carries its text in bytes, not in the small data array that the
        // numeric constants use.
        greeting.bytes = "hi";
        p.Global(greeting);
        p.Global(FakeProgram::Procedure("Work", 0x0010, 0x0020));
        p.Global(FakeProgram::Symbol(5, "Plug", {0xC1, 0x02}));
        // The expected text shows &H80 and &H10, the third and fourth data bytes; for Plug above
        // it is the first two.
        p.Global(FakeProgram::Symbol(6, "Cmd", {0x40, 0x00, 0x80, 0x10}));
    }
    // GoogleTest builds a new fixture for each test, so a test may change this program without
    // affecting the others.
    FakeProgram program;
};

TEST_F(Globals, VariablesOfEveryKindShowTheirValues) {
    // The number of hexadecimal digits follows the kind of the value: two for a Byte, four for an
    // Integer, eight for a Long. x is a Long, so 255 gives &H000000FF. A Single shows its bit
    // pattern and a string its bytes. b + i is 200 - 5 = 195, and str(2) counts characters from 1.
    CheckTable(program, {
        {"b", "200"},
        {"b,X", "&HC8"},
        {"i", "-5"},
        {"i,X", "&HFFFB"},
        {"l", "100000"},
        {"l,x", "&H000186A0"},
        {"s", "2.500000"},
        {"s,X", "&H40200000"},
        {"str", "\"Hello\""},
        {"STR", "\"Hello\""},
        {"str,X", "48 65 6C 6C 6F"},
        {"fix", "\"ab d\""},
        {"fix,X", "61 62 00 64"},
        {"long", "String*65"},
        {"long,X", "String*65"},
        {"nul", "\"\""},
        {"nul,X", "error: Empty string"},
        {"x,X", "&H000000FF"},
        {"x , d ", "255"},
        {"x,Y", "error: Unsupported radix"},
        {"x,", "error: Unsupported radix"},
        {"x y", "error: Invalid expression"},
        {"PEEK(&H1000)", "200"},
        {"PEEK(4096) + 1", "201"},
        {"$cycles", "-1"},
        {"$CYCLES", "-1"},
        {"my_var", "error: Unexpected character '_'"},
        {"nosuch", "error: Symbol \"nosuch\" not found"},
        {"b + i", "195"},
        {"l * 2", "200000"},
        {"s * 2", "5.000000"},
        {"str + \"!\"", "\"Hello!\""},
        {"str(2)", "\"e\""},
        {"LEN(str)", "5"},
        {"fix = \"ab\" + CHR$(0) + \"d\"", "-1"},
    });
}

TEST_F(Globals, ConstantsProceduresAndCommands) {
    // A procedure evaluates to its start address, 0x0010 = 16. Plug and Cmd can be displayed but
    // have no value to calculate with, so using them as an operand or argument is an invalid
    // expression.
    CheckTable(program, {
        {"LIMIT", "100"},
        {"limit * 2", "200"},
        {"PI", "3.141593"},
        {"GREETING", "\"hi\""},
        {"Work", "16"},
        {"Plug", "Plug-In Library procedure &HC1 &H02"},
        {"Cmd", "Command &H80 &H10"},
        {"Plug + 1", "error: Invalid expression"},
        {"LEN(Cmd)", "error: Invalid expression"},
    });
}

TEST_F(Globals, ArraysTheirElementsAndBounds) {
    // With one dimension the message speaks of the array subscript; with more it gives the number
    // of the subscript, counted from 1. In LBOUND and UBOUND the second argument is likewise a
    // dimension counted from 1, and zero, negative and too large values each have their own
    // message.
    CheckTable(program, {
        {"arr", "Array (1 To 3) As Integer"},
        {"arr()", "Array (1 To 3) As Integer"},
        {"arr(2)", "20"},
        {"arr(1 + 2)", "30"},
        {"arr(0)", "error: Array subscript is too small (min. 1)"},
        {"arr(4)", "error: Array subscript is too big (max. 3)"},
        {"arr(1,2)", "error: Too many subscripts (array has 1 dimension)"},
        {"arr(1", "error: Missing right parenthesis"},
        {"arr2", "Array (1 To 2, 0 To 2) As Long"},
        {"arr2(2,1)", "4"},
        {"arr2(1,2)", "5"},
        {"arr2(1)", "error: Too few subscripts (array has 2 dimensions)"},
        {"arr2(3,0)", "error: Subscript 1 is too big (max. 2)"},
        {"arr2(1,-1)", "error: Subscript 2 is too small (min. 0)"},
        {"LBOUND(arr)", "1"},
        {"UBOUND(arr)", "3"},
        {"LBOUND(arr2, 2)", "0"},
        {"UBOUND(arr2, 2)", "2"},
        {"LBOUND(arr, 0)", "error: Zero subscript index not allowed"},
        {"LBOUND(arr, -1)", "error: Negative subscript index"},
        {"LBOUND(arr, 2)", "error: Invalid subscript index (array has 1 dimension)"},
        {"UBOUND(arr2, 3)", "error: Invalid subscript index (array has 2 dimensions)"},
        {"LBOUND(b)", "error: Array expected"},
        {"LBOUND arr", "error: LBound and RBound must be followed by left parenthesis"},
        {"empty", "Array (unallocated) As Integer"},
        {"empty(1)", "error: Array is not allocated"},
        {"UBOUND(empty)", "error: Array is not allocated"},
        {"arr + 0", "8448"},  // the data address &H2100
        {"strarr(1)", "\"two\""},
        {"strarr(0) + strarr(1)", "\"onetwo\""},
        {"pts(2).y", "12345"},
        {"pts(1)", "Type Point"},
        {"many", "Array (0 To 0, 0 To 0, 0 To 0, 0 To 0, 0 To 0, 0 To 0, 0 To 0, 0 To 0, "
                 "0 To 0, 0 To 0, 0 To 0,...) As Byte"},
    });
}

TEST_F(Globals, UserDefinedTypesTheirMembersAndComparison) {
    // Two records can be compared with = and <> and nothing else. The message depends on the side:
    // after a record on the left a record is expected, while a number on the left refuses a record
    // on the right.
    CheckTable(program, {
        {"pt", "Type Point"},
        {"pt.x", "7"},
        {"PT.Y", "-70000"},
        {"pt.y,X", "&HFFFEEE90"},
        {"pt.z", "error: Member \"z\" not found"},
        {"pt.", "error: Member name expected"},
        {"pt = pt2", "-1"},
        {"pt <> pt2", "0"},
        {"pt <> pt3", "-1"},
        {"pt = pt3", "0"},
        {"pt < pt2", "error: Invalid operation for user-defined type"},
        {"pt + 1", "error: Invalid operation for user-defined type"},
        {"pt = 1", "error: User-defined type expected"},
        {"1 + pt", "error: User-defined type not allowed"},
    });
}

TEST_F(Globals, ChildItemsOfStringsArraysAndTypes) {
    // Follows the steps by which a value is opened up: parse it, ask for the number of children,
    // then fetch each child by its zero-based index. ChildExpression also fills in the name, such
    // as "(1,0)" or ".x", which is the part that would be appended to the parent's expression.
    auto children = [&](const char* expression) {
        size_t position = 0;
        const dbg::Value v = dbg::ParseExpression(program, expression, position, true);
        std::vector<std::string> items;
        const uint32_t n = dbg::ChildCount(program, *v);
        for (uint32_t k = 0; k < n; ++k) {
            std::string name;
            const dbg::Value child = dbg::ChildExpression(program, *v, k, name);
            items.push_back(name + "=" + dbg::FormatValue(program, *child, false));
        }
        return items;
    };
    using Items = std::vector<std::string>;
    EXPECT_EQ(children("long"), (Items{"(1 To 64)=\"" + std::string(64, 'a') + "\"", "(65)=\"b\""}));
    // Children come in memory order, first subscript fastest, so the values must read 1 to 6
    // without a gap.
    EXPECT_EQ(children("arr2"),
              (Items{"(1,0)=1", "(2,0)=2", "(1,1)=3", "(2,1)=4", "(1,2)=5", "(2,2)=6"}));
    EXPECT_EQ(children("arr"), (Items{"(1)=10", "(2)=20", "(3)=30"}));
    // An unallocated array has no children even though its bounds say 1 To 1; otherwise elements
    // would be read from address 0.
    EXPECT_EQ(children("empty"), Items{});
    EXPECT_EQ(children("pt"), (Items{".x=7", ".y=-70000"}));
    EXPECT_EQ(children("strarr"), (Items{"(0)=\"one\"", "(1)=\"two\""}));
    EXPECT_EQ(children("pts"), (Items{"(1)=Type Point", "(2)=Type Point"}));
    // A five-character string is shown whole, so it has no slices to open.
    EXPECT_EQ(children("str"), Items{});
    EXPECT_EQ(children("b"), Items{});
    // A slice of a long string holds its 64 characters.
    size_t position = 0;
    const dbg::Value v = dbg::ParseExpression(program, "long", position, true);
    std::string name;
    EXPECT_EQ(dbg::ChildExpression(program, *v, 0, name)->text, std::string(64, 'a'));
}

TEST_F(Globals, MemoryNotAvailableStopsEveryParse) {
    // Even the constant 1, which reads no memory, must be refused, so the check can't depend on a
    // variable being touched.
    program.memoryAvailable = false;
    EXPECT_EQ(EvaluatorShow(program, "1"), "error: Application memory not available");
}

// Numbers, operators and constants: no symbols needed.
TEST(Expressions, NumbersOperatorsAndPrecedence) {
    FakeProgram program;
    // Rows with several operators are chosen so that another grouping usually gives another
    // result: 1 OR (2 XOR 3) is 1, but (1 OR 2) XOR 3 would be 0. Long arithmetic wraps, so
    // &H7FFFFFFF + 1 and &H80000000 / -1 both give -2147483648; the latter division overflows in
    // plain C++. Division cuts towards zero and MOD takes the sign of the left operand: -7 / 2 is
    // -3 and -7 MOD 2 is -1.
    CheckTable(program, {
        {"3 > 2", "-1"},
        {"2 > 2", "0"},
        {"2 >= 2", "-1"},
        {"1 + 2 * 3 = 7", "-1"},
        {"1 = 1 AND 0", "0"},
        {"5 > 3 = -1", "-1"},
        {"1 OR 2 XOR 3", "1"},  // XOR binds tighter than OR: 1 OR (2 XOR 3)
        {"6 AND 3 OR 8", "10"},
        {"10 - 4 - 3", "3"},
        {"-2 * 3", "-6"},
        {"--5", "5"},
        {"+ + 5", "5"},
        {"NOT 0", "-1"},
        {"NOT 0,X", "&HFFFFFFFF"},
        {"NOT -1", "0"},
        {"7 / 2", "3"},
        {"-7 / 2", "-3"},
        {"-7 MOD 2", "-1"},
        {"7 MOD -2", "1"},
        {"&H7FFFFFFF + 1", "-2147483648"},
        {"&H80000000 / -1", "-2147483648"},
        {"&H80000000 MOD -1", "0"},
        {"-&H80000000", "-2147483648"},
        {"1 / 0", "error: Divide by zero"},
        {"1 MOD 0", "error: Divide by zero"},
        {"1.5 / 0", "error: Divide by zero"},
        {"1 / (0.5 - 0.5)", "error: Divide by zero"},
        {"1 < 2", "-1"},
        {"2 < 1", "0"},
        {"1.5 < 2", "-1"},
        {"3 * 1.5", "4.500000"},
        {"1 / 3.0", "0.3333333"},
        {"3E38 * 10", "inf"},
        {"-3E38 * 10", "-inf"},
        {"7.5 MOD 2", "1"},    // the left operand made a Long first: 7 (halves go towards zero)
        {"7 MOD 2.6", "1"},    // both made Longs: 7 MOD 3
        {"2.5 AND 7", "2"},
        {"-(2.5)", "-2.500000"},
        {"ABS(-5)", "5"},
        {"ABS(-2.5)", "2.500000"},
        {"ABS(-&H80000000)", "-2147483648"},
        {"SQRT(2)", "1.414214"},
        {"SQRT(16)", "4.000000"},
        {"255,X", "&HFF"},
        {"256,X", "&H0100"},
        {"-1,X", "&HFFFF"},
        {"40000", "40000"},
        {"40000,X", "&H00009C40"},
        {"1,D", "1"},
        {"1 , x", "&H01"},
    });
}

TEST(Expressions, ConstantsOfEveryBase) {
    FakeProgram program;
    // Hexadecimal and octal constants may use all 32 bits and then read as negative, while decimal
    // ones stop at 2147483647. The limit is on the value, not on the digits: &H00000000FF is 255.
    // "%#.7g" changes to an exponent when the power of ten reaches 7, hence 1000.000 but
    // 1.000000e+07.
    CheckTable(program, {
        {"&H7FFFFFFF", "2147483647"},
        {"&H80000000", "-2147483648"},
        {"&HFFFFFFFF", "-1"},
        {"&hff", "255"},
        {"&H00000000FF", "255"},
        {"&H100000000", "error: Overflow (hexadecimal constant too large)"},
        {"&H", "error: &H not followed by hexadecimal digit"},
        {"&HG", "error: &H not followed by hexadecimal digit"},
        {"&17", "15"},
        {"&O17", "15"},
        {"&o17", "15"},
        {"&O37777777777", "-1"},
        {"&O40000000000", "error: Overflow (octal constant too large)"},
        {"&18", "error: '8' is invalid octal digit"},
        {"&O19", "error: '9' is invalid octal digit"},
        {"&O", "error: & or &O not followed by octal digit"},
        {"&9", "error: & or &O not followed by octal digit"},
        {"&Z", "error: Invalid base after '&'"},
        {"&", "error: Invalid base after '&'"},
        {"2147483647", "2147483647"},
        {"2147483648", "error: Overflow (decimal constant too large)"},
        {"1E3", "1000.000"},
        {"1.5", "1.500000"},
        {"1.5,X", "&H3FC00000"},
        {".5", "0.5000000"},
        {"1.", "1.000000"},
        {"1e-4", "0.0001000000"},
        {"1E7", "1.000000e+07"},
        {"123456789.0", "1.234568e+08"},
        {"0.1", "0.1000000"},
        {"1E", "error: Invalid exponent in floating-point constant"},
        {"1E+", "error: Invalid exponent in floating-point constant"},
        {"1.5Ex", "error: Invalid exponent in floating-point constant"},
        {"\"abc\"", "\"abc\""},
        {"\"\"", "\"\""},
        {"\"abc", "error: Closing quote not found"},
    });
}

TEST(Expressions, SyntaxErrors) {
    FakeProgram program;
    // A syntax error quotes the text from the offending token to the end of the line. PEEK takes
    // addresses up to &HFFFE, where the untouched memory holds 0. 3E9 is above 2147483647, so HEX$
    // fails in the conversion to Long.
    CheckTable(program, {
        {"", "error: Unexpected end of line"},
        {"   ", "error: Unexpected end of line"},
        {"1 +", "error: Unexpected end of line"},
        {"(1 + 2", "error: Missing right parenthesis"},
        {")", "error: \")\": syntax error"},
        {"1 + ) + 2", "error: \") + 2\": syntax error"},
        {"1 2", "error: Invalid expression"},
        {"#", "error: Unexpected character '#'"},
        {"1 : 2", "error: Invalid expression"},
        {"ABS 1", "error: Abs(X): missing left parenthesis"},
        {"ABS(\"a\")", "error: String type not allowed in Abs function"},
        {"ABS(1", "error: Missing right parenthesis"},
        {"SQRT 2", "error: Sqrt(X): missing left parenthesis"},
        {"SQRT(-1)", "error: Square root of negative number"},
        {"PEEK 1", "error: Peek must be followed by left parenthesis"},
        {"PEEK(-1)", "error: Invalid address"},
        {"PEEK(&HFFFF)", "error: Invalid address"},
        {"PEEK(&HFFFE)", "0"},
        {"1 + \"a\"", "error: String type not allowed"},
        {"-\"a\"", "error: String type not allowed"},
        {"HEX$(3E9)", "error: Overflow converting Single to Long"},
    });
    EXPECT_EQ(EvaluatorShow(program, std::string(255, 'a')), "error: Name too long (max 254 chars in debugger)");
    // A name of 254 characters passes the length check and fails later, in the lookup. The first
    // 15 characters of the message are enough to tell the two errors apart.
    EXPECT_EQ(EvaluatorShow(program, std::string(254, 'a')).substr(0, 15), "error: Symbol \"");
    EXPECT_EQ(EvaluatorShow(program, "\"" + std::string(16384, 'a') + "\""), "error: String too long");
    // LEN proves that the longest accepted literal arrives complete; displaying the value itself
    // would not show its characters.
    EXPECT_EQ(EvaluatorShow(program, "LEN(\"" + std::string(16383, 'a') + "\")"), "16383");
    // Nesting that would exhaust the stack is refused.
    EXPECT_EQ(EvaluatorShow(program, std::string(100000, '(') + "1"), "error: Expression too complex");
    // A chain of unary signs nests just as parentheses do, so it needs the same limit.
    EXPECT_EQ(EvaluatorShow(program, std::string(100000, '-') + "1"), "error: Expression too complex");
    EXPECT_EQ(EvaluatorShow(program, std::string(50, '(') + "1" + std::string(50, ')')), "1");
}

TEST(Expressions, ParseStopsAtTheFirstTokenNotConsumed) {
    FakeProgram program;
    const std::string text = "  1 + 2 ) rest";
    size_t position = 0;
    const dbg::Value v = dbg::ParseExpression(program, text, position, true);
    EXPECT_EQ(v->word, 3u);
    EXPECT_EQ(v->kind, dbg::vkByte);
    // The blank before the parenthesis is skipped as well, so position ends at 8, on the token
    // itself.
    EXPECT_EQ(text.substr(position), ") rest");
    // Without equals, = ends the expression.
    position = 0;
    // The last argument says whether = may act as a comparison. With false the parser stops at
    // index 2, on the equals sign, and returns the 4 before it.
    const dbg::Value w = dbg::ParseExpression(program, "4 = 5", position, false);
    EXPECT_EQ(w->word, 4u);
    EXPECT_EQ(position, 2u);
    // Inside parentheses = compares again.
    position = 0;
    // The flag holds for the outermost level only. Signed() is used because word is unsigned and
    // would show -1 as 4294967295.
    EXPECT_EQ(dbg::ParseExpression(program, "(4 = 4)", position, false)->Signed(), -1);
}

TEST(Expressions, KindsOfResults) {
    FakeProgram program;
    struct KindCase {
        const char* expression;
        int32_t kind;
    };
    // Whole-number results take the smallest kind that fits: Byte for 0 to 255, Integer down to
    // -32768 and up to 32767, Long beyond. That is why true (-1) is an Integer and false (0) a
    // Byte. NOT is an exception and stays Long: NOT -2 is 1 and would fit a Byte. The kind matters
    // to the user because it sets the number of hexadecimal digits.
    for (const KindCase& c : std::vector<KindCase>{
             {"255", dbg::vkByte},
             {"256", dbg::vkInteger},
             {"-1", dbg::vkInteger},
             {"32768", dbg::vkLong},
             {"-32769", dbg::vkLong},
             {"1 < 2", dbg::vkInteger},  // -1
             {"2 < 1", dbg::vkByte},     // 0
             {"1.5 < 1", dbg::vkInteger},
             {"NOT 0", dbg::vkLong},
             {"NOT -2", dbg::vkLong},
             {"1.5", dbg::vkSingle},
             {"1E3", dbg::vkSingle},
             {"\"a\"", dbg::vkString},
             {"\"a\" + \"b\"", dbg::vkString},
             {"LEN(\"abc\")", dbg::vkInteger},
             {"ASC(\"A\")", dbg::vkByte},
             {"\"a\" < \"b\"", dbg::vkInteger},
             {"\"b\" < \"a\"", dbg::vkInteger},
             {"VAL&(\"70000\")", dbg::vkLong},
             {"VAL!(\"2\")", dbg::vkSingle},
         }) {
        size_t position = 0;
        EXPECT_EQ(dbg::ParseExpression(program, c.expression, position, true)->kind, c.kind)
            << c.expression;
    }
}

TEST(Expressions, ConversionsBetweenKinds) {
    FakeProgram program;
    // v is taken by value, because ConvertValue changes its argument in place and text below is
    // converted several times.
    auto convert = [&](dbg::VQBasicExpression v, int32_t target) {
        try {
            dbg::ConvertValue(program, v, target);
            return dbg::FormatValue(program, v, false);
        } catch (const dbg::UserException& e) {
            return std::string("error: ") + e.text;
        }
    };
    auto number = [](int32_t n) {
        dbg::VQBasicExpression v;
        v.SetNumber(n);
        return v;
    };
    auto single = [](float f) {
        dbg::VQBasicExpression v;
        v.SetSingle(f);
        return v;
    };
    // Integer accepts -32768 to 65535, so that unsigned 16-bit values pass: 40000 keeps its bits
    // and reads as 40000 - 65536 = -25536. From 65536 on it is an overflow.
    EXPECT_EQ(convert(number(40000), dbg::vkInteger), "-25536");
    EXPECT_EQ(convert(number(65535), dbg::vkInteger), "-1");
    EXPECT_EQ(convert(number(65536), dbg::vkInteger), "error: Arithmetic overflow");
    EXPECT_EQ(convert(number(-32768), dbg::vkInteger), "-32768");
    EXPECT_EQ(convert(number(-32769), dbg::vkInteger), "error: Arithmetic overflow");
    // Byte has no such allowance for the other sign: -1 is refused and not turned into 255.
    EXPECT_EQ(convert(number(-1), dbg::vkByte), "error: Arithmetic overflow");
    EXPECT_EQ(convert(number(255), dbg::vkByte), "255");
    EXPECT_EQ(convert(number(-1), dbg::vkLong), "-1");
    // Rounds to the nearest whole number, with halves going towards zero: 2.5 gives 2 but 2.6
    // gives 3, and the same with the sign changed.
    EXPECT_EQ(convert(single(2.5f), dbg::vkLong), "2");
    EXPECT_EQ(convert(single(-2.5f), dbg::vkLong), "-2");
    EXPECT_EQ(convert(single(2.6f), dbg::vkLong), "3");
    EXPECT_EQ(convert(single(-2.6f), dbg::vkLong), "-3");
    EXPECT_EQ(convert(single(2.4f), dbg::vkLong), "2");
    EXPECT_EQ(convert(single(3e9f), dbg::vkLong), "error: Overflow converting Single to Long");
    // A NaN compares false with both limits, so a range check has to be written in a way that
    // still refuses it.
    EXPECT_EQ(convert(single(__builtin_nanf("")), dbg::vkLong),
              "error: Overflow converting Single to Long");
    EXPECT_EQ(convert(single(300.0f), dbg::vkByte), "error: Arithmetic overflow");
    EXPECT_EQ(convert(number(-7), dbg::vkSingle), "-7.000000");
    EXPECT_EQ(convert(number(7), dbg::vkString), "error: String expected");
    dbg::VQBasicExpression text;
    text.SetString("12");
    // The digits in the text don't help: a conversion never parses a string, which is left to VAL&
    // and VAL!.
    EXPECT_EQ(convert(text, dbg::vkLong), "error: String type not allowed");
    EXPECT_EQ(convert(text, dbg::vkSingle), "error: String type not allowed");
    EXPECT_EQ(convert(text, dbg::vkArray), "error: Array expected");
    EXPECT_EQ(convert(text, dbg::vkFixedString), "\"12\"");
    dbg::VQBasicExpression command;
    // Setting the kind alone is enough, as the conversion is refused because of it.
    command.kind = dbg::vkCardCommand;
    EXPECT_EQ(convert(command, dbg::vkLong), "error: Invalid expression");
}

}  // namespace
