// The string operators, the string subscript and the string functions. Expected texts are worked
// out from the function definitions (positions count from 1, bytes compare as signed numbers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbgLib/Evaluator.h"
#include "DbgLib/StringOperations.h"
#include "DbgLib/tests/FakeProgram.h"

namespace {

using dbg::testing::FakeProgram;

// Evaluates from the first character against a fake program, so these tests need neither compiler
// nor machine. An error the evaluator raises for the user comes back as text with the prefix
// "error: ", which lets the tables below mix results and messages.
std::string StringShow(const dbg::ProgramAccess& program, const std::string& expression) {
    try {
        size_t position = 0;
        return dbg::Evaluate(program, expression, position);
    } catch (const dbg::UserException& e) {
        return std::string("error: ") + e.text;
    }
}

struct StringCase {
    const char* expression;
    // Written as the evaluator shows it: strings keep their quotes, numbers stand plain, and
    // errors carry their prefix.
    const char* expected;
};

// Covers comparison, joining and subscripts, together with the operators that strings do not
// allow. A comparison gives -1 for true and 0 for false.
TEST(StringOperations, OperatorsAndSubscripts) {
    FakeProgram program;
    // A string that is the beginning of another is the smaller, so "ab" comes before "abc".
    // CHR$(200) is -56 as a signed byte and so sorts before "A", which is 65. Joining binds
    // tighter than comparing: "ab" + "cd" is built first and then equals "abcd". A subscript past
    // the end gives an empty string, while 0 and negative ones are errors. A subscript also works
    // on a bracketed result, so ("ab" + "cd")(3) is "c".
    for (const StringCase& c : std::vector<StringCase>{
             {"\"abc\" < \"abd\"", "-1"},
             {"\"ab\" < \"abc\"", "-1"},
             {"\"abc\" < \"ab\"", "0"},
             {"\"\" = \"\"", "-1"},
             {"\"\" < \"a\"", "-1"},
             {"CHR$(200) < \"A\"", "-1"},  // 0xC8 is negative as a signed byte
             {"\"A\" < CHR$(200)", "0"},
             {"\"b\" > \"a\"", "-1"},
             {"\"a\" >= \"b\"", "0"},
             {"\"a\" <= \"a\"", "-1"},
             {"\"a\" <> \"A\"", "-1"},
             {"\"ab\" + \"cd\" = \"abcd\"", "-1"},
             {"\"a\" + \"b\" + \"c\"", "\"abc\""},
             {"\"hello\"(1)", "\"h\""},
             {"\"hello\"(5)", "\"o\""},
             {"\"hello\"(9)", "\"\""},
             {"\"hello\"(0)", "error: Zero string subscript not allowed"},
             {"\"hello\"(-1)", "error: Negative string subscript"},
             {"\"hello\"(1", "error: Missing right parenthesis"},
             {"(\"ab\" + \"cd\")(3)", "\"c\""},
             {"\"a\" * 2", "error: Invalid string operation"},
             {"\"a\" AND \"b\"", "error: Invalid string operation"},
             {"\"a\" + 1", "error: String expected"},
             {"\"a\" < 1", "error: String expected"},
         })
        EXPECT_EQ(StringShow(program, c.expression), c.expected) << c.expression;
}

// Checks results, limits and messages of the string functions. The closing loop calls each listed
// name without a parenthesis; the message must spell the name exactly as in the list, so a change
// of its letter case there fails the test.
TEST(StringOperations, Functions) {
    FakeProgram program;
    // Lengths beyond the end are cut: MID$("abcde", 4, 9) is "de". The trim functions here remove
    // zero bytes as well as blanks, and case changes leave bytes 228 and 196 alone. HEX$ rounds
    // first: 2.6 becomes 3, but 2.5 becomes 2 and -2.5 becomes -2, shown as FFFFFFFE. The VAL
    // functions stop at the first character that does not fit, so " -2.5e1x" is -25, and no digits
    // give 0. VAL& holds a value that is too large at 2147483647, whereas VALH reads FFFFFFFF as
    // -1.
    for (const StringCase& c : std::vector<StringCase>{
             {"MID$(\"abcde\", 2, 3)", "\"bcd\""},
             {"MID$(\"abcde\", 5)", "\"e\""},
             {"MID$(\"abcde\", 6)", "\"\""},
             {"MID$(\"abcde\", 2, 0)", "\"\""},
             {"MID$(\"abcde\", 4, 9)", "\"de\""},
             {"MID$(\"abcde\", 0)", "error: Mid$: zero 'start' parameter not allowed"},
             {"MID$(\"abcde\", -1)", "error: Mid$: negative 'start' parameter"},
             {"MID$(\"abcde\", 1, -1)", "error: Mid$: negative 'len' parameter"},
             {"MID$(\"abcde\")", "error: Mid$: comma expected after first argument"},
             {"MID$ \"a\"", "error: Mid$: missing left parenthesis"},
             {"LEFT$(\"abc\", 5)", "\"abc\""},
             {"LEFT$(\"abc\", 2)", "\"ab\""},
             {"LEFT$(\"abc\", 0)", "\"\""},
             {"LEFT$(\"abc\", -1)", "error: Left$: negative 'len' parameter"},
             {"LEFT$(\"abc\")", "error: Left$: comma expected after first argument"},
             {"RIGHT$(\"abcde\", 2)", "\"de\""},
             {"RIGHT$(\"abc\", 9)", "\"abc\""},
             {"RIGHT$(\"abc\", -1)", "error: Right$: negative 'len' parameter"},
             {"RIGHT$(\"abc\")", "error: Right$: comma expected after first argument"},
             {"TRIM$(\"   \")", "\"\""},
             {"TRIM$(\" \" + CHR$(0) + \"a b\" + CHR$(0) + \" \")", "\"a b\""},
             {"LTRIM$(\"  a \")", "\"a \""},
             {"RTRIM$(\"  a \")", "\"  a\""},
             {"UCASE$(\"aZ1\" + CHR$(228))", "\"AZ1\xE4\""},
             {"LCASE$(\"aZ1\" + CHR$(196))", "\"az1\xC4\""},
             {"ASC(\"A\")", "65"},
             {"ASC(CHR$(200))", "200"},
             {"ASC(\"\")", "error: Asc: zero-length string"},
             {"LEN(\"abc\")", "3"},
             {"LEN(\"\")", "0"},
             {"STRING$(3, 65)", "\"AAA\""},
             {"STRING$(3, \"xy\")", "\"xxx\""},
             {"STRING$(0, 65)", "\"\""},
             {"STRING$(3, \"\")", "error: String$: second parameter is zero-length string"},
             {"STRING$(-1, 65)", "error: String$: negative 'len' parameter"},
             {"STRING$(3)", "error: String$: comma expected after first argument"},
             {"STRING$(3, 256)", "error: Arithmetic overflow"},
             {"CHR$(65)", "\"A\""},
             {"CHR$(256)", "error: Arithmetic overflow"},
             {"CHR$(-1)", "error: Arithmetic overflow"},
             {"SPACE$(2) + \"x\"", "\"  x\""},
             {"SPACE$(-1)", "error: Space$: negative 'len' parameter"},
             {"STR$(-5)", "\"-5\""},
             {"STR$(1.5)", "\"1.500000\""},
             {"STR$(\"a\")", "error: String type not allowed"},
             {"HEX$(-1)", "\"FFFFFFFF\""},
             {"HEX$(255)", "\"FF\""},
             {"HEX$(2.5)", "\"2\""},
             {"HEX$(-2.5)", "\"FFFFFFFE\""},
             {"HEX$(2.6)", "\"3\""},
             {"HEX$(-2.6)", "\"FFFFFFFD\""},
             {"VAL&(\"12abc\")", "12"},
             {"VAL&(\"  -42\")", "-42"},
             {"VAL&(\"+7\")", "7"},
             {"VAL&(\"99999999999\")", "2147483647"},
             {"VAL&(\"abc\")", "0"},
             {"VALH(\"ff\")", "255"},
             {"VALH(\"0x1F\")", "31"},
             {"VALH(\"FFFFFFFF\")", "-1"},
             {"VALH(\"\")", "0"},
             {"VAL!(\"1.5\")", "1.500000"},
             {"VAL!(\" -2.5e1x\")", "-25.00000"},
             {"VAL!(\"x\")", "0.000000"},
             // The terminal's own Val! reads no "inf" or "nan": no number, 0.
             {"VAL!(\"inf\")", "0.000000"},
             {"VAL!(\"-Infinity\")", "0.000000"},
             {"VAL!(\" nan\")", "0.000000"},
             {"VAL!(\".5\")", "0.5000000"},
             {"LEN \"a\"", "error: Len: missing left parenthesis"},
             {"LEN(\"a\"", "error: Missing right parenthesis"},
             {"LEN(1)", "error: String expected"},
         })
        EXPECT_EQ(StringShow(program, c.expression), c.expected) << c.expression;

    // Each function names itself when its parenthesis is missing.
    for (const char* name : {"Mid$", "Left$", "Right$", "LTrim$", "RTrim$", "Trim$", "LCase$",
                             "UCase$", "Asc", "Len", "String$", "Chr$", "Space$", "Str$", "Hex$",
                             "Val&", "ValH", "Val!"})
        EXPECT_EQ(StringShow(program, std::string(name) + " 1"),
                  std::string("error: ") + name + ": missing left parenthesis");
}

// Results that are too long are shortened silently, with no error, and the limit comes from the
// program being debugged.
TEST(StringOperations, ResultsAreCutToTheProgramsLongestString) {
    FakeProgram program;
    program.maxString = 254;  // a card of kinds 1 to 6
    // The two parts make 400 characters, of which 254 remain.
    EXPECT_EQ(StringShow(program, "LEN(STRING$(200, 65) + STRING$(200, 66))"), "254");
    // With 200 A's and 54 B's left, the last character is a B; dropping the whole second part
    // would give an A.
    EXPECT_EQ(StringShow(program, "RIGHT$(STRING$(200, 65) + STRING$(200, 66), 1)"), "\"B\"");
    // The limit also holds for a single function result, not just for joined strings.
    EXPECT_EQ(StringShow(program, "LEN(STRING$(300, 65))"), "254");
    EXPECT_EQ(StringShow(program, "LEN(SPACE$(1000))"), "254");
    // The same program object gets a new limit, so the evaluator has to read it afresh for the
    // next expression.
    program.maxString = 16384;
    // Now the full 400 characters fit and nothing is cut.
    EXPECT_EQ(StringShow(program, "LEN(STRING$(200, 65) + STRING$(200, 66))"), "400");
    EXPECT_EQ(StringShow(program, "LEN(SPACE$(30000))"), "16384");
}

TEST(StringOperations, ValReadsOnlyTheStringsCharacters) {
    // A string that fills memory up to its top: the scan stops at its end.
    FakeProgram program;
    // The word at 0x1000 points to 0xFFF0, where a length word of 14 is followed by the
    // characters. They start at 0xFFF2 and end at 0xFFFF, the last address of the 64 KB memory.
    program.Global(FakeProgram::Variable("tail", 0x1000, 4));
    program.PutWord(0x1000, 0xFFF0);
    program.PutWord(0xFFF0, 14);
    program.PutBytes(0xFFF2, std::string(14, '7'));
    EXPECT_EQ(StringShow(program, "LEN(tail)"), "14");
    // Fourteen sevens exceed a Long, so the result is held at its maximum. No character follows
    // the string in memory, so the scan must go by the length and not look for an end mark.
    EXPECT_EQ(StringShow(program, "VAL&(tail)"), "2147483647");
    // A shorter piece of the same text gives the plain number, since just its three characters are
    // read.
    EXPECT_EQ(StringShow(program, "VAL&(RIGHT$(tail, 3))"), "777");
    // A length that runs past the top of memory is cut there.
    program.PutWord(0xFFF0, 100);
    // From 0xFFF2 to the top there are 0x10000 - 0xFFF2 = 14 bytes, so 14 of the claimed 100
    // characters remain.
    EXPECT_EQ(StringShow(program, "LEN(tail)"), "14");
}

}  // namespace
