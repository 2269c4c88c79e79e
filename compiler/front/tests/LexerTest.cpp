/*
 * Checks how source text is cut into tokens, by turning the token stream into one compact string
 * and comparing it together with the exit code and the text on standard error. Text from memory or
 * from a file goes through the same scanning loop, which reads, consumes and describes one token
 * at a time until the end of file or a compiler exit. Further tests call look-ahead, push-back,
 * token descriptions and name formatting directly. Keywords are entered in the symbols of a
 * compilation, so the same word can scan differently depending on which sets have been entered.
 */
#include "FrontEndTestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using ::testing::HasSubstr;

// One token in a compact form: I<value><d|b> for integers (decimal or based), F<value>, S'<text>',
// N<name> for undeclared names, K<id> for keywords and symbols, P<kind> for punctuation, EOL, EOF.
std::string Describe(const Token& token)
{
    // Only numbers and kinds are formatted here, which stay short, such as I4294967295d; names and
    // strings of free length are joined as std::string instead.
    char buffer[64];
    switch (token.kind) {
    case tkEndOfLine: return "EOL";
    case tkEndOfFile: return "EOF";
    case tkInteger:
        snprintf(buffer, sizeof buffer, "I%u%c", token.value, token.decimal ? 'd' : 'b');
        return buffer;
    // The %g format keeps six significant digits, so 4294967296E0 appears as F4.29497e+09 and
    // 99999999999.5 as F1e+11.
    case tkFloat: snprintf(buffer, sizeof buffer, "F%g", static_cast<double>(token.single)); return buffer;
    case tkString: return "S'" + token.name + "'";
    case tkNewName: return "N" + token.name;
    default:
        // Kinds from 24 up are written with K and lower ones with P, so "#" gives P23 and Dim
        // gives K50.
        snprintf(buffer, sizeof buffer, token.kind >= 24 ? "K%d" : "P%d", token.kind);
        return buffer;
    }
}

// Result of one scan. After an error, tokens holds what was read before it, and exitCode stays 0
// when only warnings were printed.
struct Scan {
    std::string tokens;
    int exitCode = 0;
    std::string err;
};

// Reads to the end of file, which is itself included in the result. CompilerExit is caught inside
// the capture, so the error text is collected and standard error restored on that path too.
Scan ScanTokens(SourceInput& input)
{
    Scan scan;
    testing::internal::CaptureStderr();
    try {
        // The bound ends the loop even if the end of file never comes; a scan cut off this way
        // lacks the final EOF and fails the comparison.
        for (int guard = 0; guard < 100; ++guard) {
            Token* token = input.ReadToken();
            // The token is consumed before it is described, so its pointer must stay valid after
            // SkipToken.
            input.SkipToken();
            if (!scan.tokens.empty())
                scan.tokens += ' ';
            scan.tokens += Describe(*token);
            if (token->kind == tkEndOfFile)
                break;
        }
    } catch (const CompilerExit& exit) {
        scan.exitCode = exit.code;
    }
    scan.err = testing::internal::GetCapturedStderr();
    return scan;
}

// Scans text from memory. No file is open, so the expected messages carry no file name or line
// number.
Scan ScanText(Compilation& c, const std::string& text)
{
    SourceInput& input = c.source;
    input.OpenText(text);
    Scan scan = ScanTokens(input);
    return scan;
}

// One line of input with its expected outcome. A message with error false is a warning, and the
// tokens are still compared; with error true the tokens are left empty and not compared.
struct LexerCase {
    const char* text;
    const char* tokens;   // expected tokens (when no error)
    const char* message;  // expected warning or error text, or empty
    bool error;
};

class LexerTest : public ::testing::Test {
protected:
    std::unique_ptr<Compilation> comp = PrepareCompiler();
};

// Integers keep their low 32 bits when they are too large: 4294967300 is 4294967296 + 4, so it
// gives 4 and a warning, and &H100000001 gives 1. A type suffix belongs to the name, so Val& is a
// single keyword token. Rem is a token of its own and is followed directly by EOF, while a comment
// begun with an apostrophe leaves only the EOL.
TEST_F(LexerTest, TokensOfOneLine)
{
    const LexerCase cases[] = {
        // Numbers in every base.
        {"12 0", "I12d I0d EOL EOF", "", false},
        {"&H1F &hff", "I31b I255b EOL EOF", "", false},
        {"&O17 &17 &o0", "I15b I15b I0b EOL EOF", "", false},
        {"4294967295", "I4294967295d EOL EOF", "", false},
        {"4294967296", "I0d EOL EOF", "Warning: Constant too large\n", false},
        {"4294967300", "I4d EOL EOF", "Warning: Constant too large\n", false},
        {"&HFFFFFFFF", "I4294967295b EOL EOF", "", false},
        {"&H100000001", "I1b EOL EOF", "Warning: Constant too large\n", false},
        {"&O37777777777", "I4294967295b EOL EOF", "", false},
        {"&O40000000001", "I1b EOL EOF", "Warning: Constant too large\n", false},
        {"&H", "", "Error: Invalid numerical constant\n", true},
        {"&HG", "", "Error: Invalid numerical constant\n", true},
        {"&O9", "", "Error: Invalid numerical constant\n", true},
        {"&O19", "", "Error: Octal digit greater than 7\n", true},
        {"&X1", "", "Error: Constant base must be &H (hex) or &O (octal)\n", true},
        {".5 1. 1E+5 1e-5 2.5E3", "F0.5 F1 F100000 F1e-05 F2500 EOL EOF", "", false},
        // Digits past the integer range that turn out to begin a float give no range warning.
        {"99999999999.5 4294967296E0", "F1e+11 F4.29497e+09 EOL EOF", "", false},
        {"1E", "", "Error: Invalid SINGLE constant\n", true},
        {"1.5E+", "", "Error: Invalid SINGLE constant\n", true},
        {"a.b", "Na P13 Nb EOL EOF", "", false},
        // Strings.
        {"\"abc\" \"\" \"a'b:c\"", "S'abc' S'' S'a'b:c' EOL EOF", "", false},
        {"\"abc", "", "Error: Closing quote not found\n", true},
        // Names with type suffixes and keywords in any case.
        {"x$ y% z! w& v@ n1a", "Nx$ Ny% Nz! Nw& Nv@ Nn1a EOL EOF", "", false},
        {"Val&(x)", "K82 P7 Nx P8 EOL EOF", "", false},
        {"dim DIM Dim", "K50 K50 K50 EOL EOF", "", false},
        {"If Print PcscReader Rem", "K105 K150 K185 K36 EOF", "", false},
        {"Loader ACR Privilege Flag", "NLoader NACR NPrivilege NFlag EOL EOF", "", false},
        {"TerminalProgram", "K24 EOL EOF", "", false},
        // A name ends at the first byte that is no ASCII letter or digit: the neighbours of the
        // letter and digit ranges and bytes above 0x7F.
        {"Az09 zA90@", "NAz09 NzA90@ EOL EOF", "", false},
        {"a[", "", "Error: Invalid character\n", true},
        {"Z`", "", "Error: Invalid character\n", true},
        {"z{", "", "Error: Invalid character\n", true},
        {"ab\xC4" "cd", "", "Error: Invalid character\n", true},
        {"\xE4x", "", "Error: Invalid character\n", true},
        // Blanks are space, tab, vertical tab, form feed and carriage return, also at the end.
        {"\ta\vb\fc\rd \t\v", "Na Nb Nc Nd EOL EOF", "", false},
        {"a\x01", "", "Error: Invalid character\n", true},
        // Punctuation and comparisons.
        {"( ) + - * / , : ; = < <= > >= <> #", "P7 P8 P9 P10 P11 P12 P14 P15 P16 P21 P17 P18 P19 P20 P22 P23 EOL EOF", "", false},
        // Comments close the line.
        {"x : Rem y z", "Nx P15 K36 EOF", "", false},
        {"x ' comment y", "Nx EOL EOF", "", false},
        {"' only a comment", "EOL EOF", "", false},
        {"a $", "", "Error: Invalid character\n", true},
        // A continuation with no further line.
        {"a _", "", "Error: End of file after line continuation\n", true},
    };
    for (const LexerCase& c : cases) {
        SCOPED_TRACE(c.text);
        // An error can stop a scan in the middle of a line, so each case starts with a fresh
        // compilation.
        comp = PrepareCompiler();
        Scan scan = ScanText(*comp, c.text);
        if (c.error) {
            EXPECT_EQ(scan.exitCode, 1);
        } else {
            EXPECT_EQ(scan.exitCode, 0);
            EXPECT_EQ(scan.tokens, c.tokens);
        }
        // The text is compared for successful cases too, so an unexpected warning fails the test.
        EXPECT_EQ(scan.err, c.message);
    }
}

TEST_F(LexerTest, ReadingPastTheEndKeepsReturningEndOfFile)
{
    SourceInput& input = comp->source;
    // The text has no line break, yet an end of line is still delivered before the end of file.
    input.OpenText("x");
    EXPECT_EQ(input.ReadToken()->kind, tkNewName);
    input.SkipToken();
    EXPECT_EQ(input.ReadToken()->kind, tkEndOfLine);
    input.SkipToken();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(input.ReadToken()->kind, tkEndOfFile);
        input.SkipToken();
    }
}

TEST_F(LexerTest, MultiApplicationKeywordsOnlyOnThePluvaneCard)
{
    comp = PrepareCompiler(6, 0);
    // These words are entered by a separate call after PrepareCompiler; without it they scan as
    // plain names, as a case in TokensOfOneLine shows.
    EnterLoaderKeywords(comp->symbols);
    EXPECT_EQ(ScanText(*comp, "Loader ACR Privilege Flag").tokens, "K188 K197 K198 K199 EOL EOF");
}

TEST_F(LexerTest, FileSectionKeywordsOnlyWhileSwitchedOn)
{
    // The same compilation serves all three scans. Having read Create as an undeclared name must
    // not keep it from becoming a keyword once the set is entered, and leaving the set must turn
    // it back into a name.
    EXPECT_EQ(ScanText(*comp, "Create LCPublicKey").tokens, "NCreate NLCPublicKey EOL EOF");
    EnterFileSectionKeywords(comp->symbols);
    EXPECT_EQ(ScanText(*comp, "Create LCPublicKey").tokens, "K190 K213 EOL EOF");
    LeaveFileSectionKeywords(comp->symbols);
    EXPECT_EQ(ScanText(*comp, "Create").tokens, "NCreate EOL EOF");
}

TEST_F(LexerTest, ContinuationLinesAcrossAFile)
{
    TempFolder folder;
    // Empty tokens mark a case that must end in an error. In the others no EOL may appear between
    // the joined lines: blank lines are skipped, and a "#" that starts a continued line is an
    // ordinary token, not a directive.
    struct Case {
        const char* source;
        const char* tokens;
        const char* message;
    } cases[] = {
        {"a _\n b\n", "Na Nb EOL EOF", ""},
        {"a _ ' comment\n b\n", "Na Nb EOL EOF", ""},
        // Names hold no "_": the rest of the line after it is ignored with a warning.
        {"a_b\n c\n", "Na Nc EOL EOF", "Warning: prog.bas line 1:\nText after line continuation character ignored\n"},
        {"a _ c\n b\n", "Na Nb EOL EOF", "Warning: prog.bas line 1:\nText after line continuation character ignored\n"},
        {"a _\n#b\n", "Na P23 Nb EOL EOF", ""},
        {"a _\n\n   \n b\n", "Na Nb EOL EOF", ""},
        // The file has ended, so the error carries no position.
        {"a _\n", "", "Error: End of file after line continuation\n"},
    };
    fs::path old = fs::current_path();
    // Opening the file by its bare name makes the warnings begin with "prog.bas" rather than a
    // temporary path.
    fs::current_path(folder.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        comp = PrepareCompiler();
        folder.Write("prog.bas", c.source);
        SourceInput& input = comp->source;
        input.OpenSourceFile("prog.bas");
        Scan scan = ScanTokens(input);
        if (*c.tokens)
            EXPECT_EQ(scan.tokens, c.tokens);
        else
            EXPECT_EQ(scan.exitCode, 1);
        EXPECT_EQ(scan.err, c.message);
    }
    // Must come before folder is destroyed at the end of the test. The loop uses only EXPECT
    // checks, so a failed comparison still reaches this line.
    fs::current_path(old);
}

// Follows the held token step by step. IsNext reads a token and holds it without consuming it,
// Accept consumes it only when the kind matches, and a refused token stays held for the next call.
// The order of the calls matters, since each step relies on what the previous one left held.
TEST_F(LexerTest, LookAheadAndPushBack)
{
    SourceInput& input = comp->source;
    input.OpenText("a b c");
    EXPECT_TRUE(input.IsNext(tkNewName));
    EXPECT_TRUE(input.IsNext(tkNewName));  // nothing consumed
    EXPECT_TRUE(input.Accept(tkNewName));
    Token* a = input.CurrentTokenPointer();
    EXPECT_EQ(a->name, "a");
    EXPECT_FALSE(input.Accept(tkInteger));  // b is held now
    // A given token goes in front of the held one.
    input.UngetToken(a);
    // Now a is read again first, and b, which was held before, comes after it.
    EXPECT_TRUE(input.Accept(tkNewName));
    EXPECT_EQ(input.CurrentTokenPointer()->name, "a");
    EXPECT_TRUE(input.Accept(tkNewName));
    EXPECT_EQ(input.CurrentTokenPointer()->name, "b");
    // Re-holding the consumed token reads it again.
    input.UngetToken();
    EXPECT_TRUE(input.Accept(tkNewName));
    EXPECT_EQ(input.CurrentTokenPointer()->name, "b");
    testing::internal::CaptureStderr();
    input.IsNext(tkNewName);  // c held
    int code = 0;
    try {
        // Without an argument, UngetToken needs nothing to be held. Here c is still waiting, so
        // the call ends with an internal error, whereas handing over a in front of b was accepted
        // above.
        input.UngetToken();  // a token is already held
    } catch (const CompilerExit& exit) {
        code = exit.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Internal compiler error: file TOKEN, line 55\n");
}

TEST_F(LexerTest, ExpectNamesTheMissingKind)
{
    SourceInput& input = comp->source;
    input.OpenText("x");
    testing::internal::CaptureStderr();
    // The message names the kind that was asked for, not the name x that was found. EXPECT_THROW
    // takes the exception, so the captured text can still be fetched.
    EXPECT_THROW(input.Expect(tkLeftParen), CompilerExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Left parenthesis '(' expected\n");
}

TEST_F(LexerTest, DescribeToken)
{
    SourceInput& input = comp->source;
    EXPECT_STREQ(input.DescribeToken(kwDim), "Dim");
    EXPECT_STREQ(input.DescribeToken(kwPcscReader), "PcscReader");
    EXPECT_STREQ(input.DescribeToken(tkEndOfLine), "End of line");
    EXPECT_STREQ(input.DescribeToken(tkNotEqual), "'<>'");
    EXPECT_STREQ(input.DescribeToken(tkLabel), "Label");
    EXPECT_STREQ(input.DescribeToken(300), "Token type 300");
    // The name of this keyword is known only while the file section set is entered; until then the
    // description falls back to the number, as for the unknown kind 300.
    EXPECT_STREQ(input.DescribeToken(kwLCPublicKey), "Token type 213");
    EnterFileSectionKeywords(comp->symbols);
    EXPECT_STREQ(input.DescribeToken(kwLCPublicKey), "LCPublicKey");
    LeaveFileSectionKeywords(comp->symbols);
}

TEST_F(LexerTest, GeneratedNamesOnlyWhenTheyAreShown)
{
    Label label;
    Token::FormatName(&label, comp->KeepsSymbolNames(), "$EndPrint%03u", 7u);
    EXPECT_EQ(label.name, "");
    Token::FormatName(&label, comp->KeepsSymbolNames(), "Line %d", 120);
    EXPECT_EQ(label.name, "Line 120");
    comp->options.outputNames[outList] = "prog.LST";
    Token::FormatName(&label, comp->KeepsSymbolNames(), "$Temp%03u%c", 3u, 'S');
    EXPECT_EQ(label.name, "$Temp003S");
}

}  // namespace
