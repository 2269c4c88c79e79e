#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using ::testing::HasSubstr;

// A case either compiles or fails: CheckConditionals takes a non-empty message to mean exit code
// 1. A directive that only warns therefore doesn't fit here and belongs in a DirectiveCase.
struct ConditionalCase {
    const char* source;
    // In compile order with one blank between them, so "a c" means that b was excluded. Cases with
    // a message leave this unchecked.
    const char* names;    // names of the compiled lines
    const char* message;  // the error or warning printed, empty when none
};

class PreprocessorTest : public InFolderTest {
protected:
    // Taking the array by reference keeps its length N, which the range-for needs; a decayed
    // pointer would have lost it.
    template <size_t N>
    void CheckConditionals(const ConditionalCase (&cases)[N])
    {
        for (const ConditionalCase& c : cases) {
            // Adds the program's text to a failure, as the expectations below are shared by the
            // whole table and their line alone would not tell which case broke.
            SCOPED_TRACE(c.source);
            ReadResult result = Read(c.source);
            // Lines ahead of an error may already have been compiled, as a is in "a\n#If 1\nb\n",
            // so the names are compared only for programs that should succeed.
            if (!*c.message) {
                EXPECT_EQ(result.names, c.names);
            }
            EXPECT_EQ(result.err, c.message);
            EXPECT_EQ(result.exitCode, *c.message ? 1 : 0);
        }
    }

    // Starts from a new compilation and overwrites prog.bas, so neither settings nor source carry
    // over from an earlier call. The compilation stays in comp for the caller to inspect. Tests
    // that must change it before the source is read can't use this and repeat the three steps
    // themselves.
    ReadResult Read(const std::string& source, uint32_t machineType = 0, uint32_t version = 0)
    {
        comp = PrepareCompiler(machineType, version);
        folder_.Write("prog.bas", source);
        return ReadSourceFile(*comp, "prog.bas");
    }
};


TEST_F(PreprocessorTest, ConditionalNesting)
{
    // The first true branch wins and closes the rest: with conditions 0, 0, 2, 3 only c is
    // compiled, although 3 is also non-zero. An unclosed #If is reported at the last line read
    // (3), not where it was opened (2). For "#EndIf x" without an #If, the missing block is
    // reported before the surplus parameter.
    const ConditionalCase cases[] = {
        {"#If 1\na\n#Else\nb\n#EndIf\nc\n", "a c", ""},
        {"#If 0\na\n#Else\nb\n#End If\nc\n", "b c", ""},
        {"#If 0\na\n#ElseIf 1\nb\n#Else\nc\n#EndIf\n", "b", ""},
        {"#If 1\na\n#ElseIf 1\nb\n#Else\nc\n#EndIf\n", "a", ""},
        {"#If 0\na\n#ElseIf 0\nb\n#ElseIf 2\nc\n#ElseIf 3\nd\n#EndIf\n", "c", ""},
        {"#If 1\n#If 0\na\n#Else\nb\n#EndIf\n#Else\nc\n#EndIf\n", "b", ""},
        // Inside an excluded region nested conditions are not evaluated.
        {"#If 0\n#If notconstant\na\n#ElseIf alsonot\nb\n#EndIf\n#EndIf\nc\n", "c", ""},
        {"#If \"\"\na\n#EndIf\n#If \"x\"\nb\n#EndIf\n#If -1\nc\n#EndIf\n#If 0.0\nd\n#EndIf\n", "b c", ""},
        {"#IfDef TerminalProgram\na\n#EndIf\n#IfDef v\nb\n#EndIf\n#IfNotDef v\nc\n#EndIf\n", "a c", ""},
        {"#If 0\na\n#ElseIfDef TerminalProgram\nb\n#ElseIfNotDef TerminalProgram\nc\n#EndIf\n", "b", ""},
        // Blanks before and after "#", comments after a directive.
        {"  #  If 1 ' why\na\n # EndIf : Rem done\n", "a", ""},
        {"#If 1 : ' comment\na\n#EndIf\n", "a", ""},
        // Errors.
        {"#Else\n", "", "Error: prog.bas line 1:\nELSE without IF\n"},
        {"#ElseIf 1\n", "", "Error: prog.bas line 1:\nELSE without IF\n"},
        {"#If 1\n#Else\n#Else\n#EndIf\n", "", "Error: prog.bas line 3:\nELSE without IF\n"},
        {"#If 1\n#Else\n#ElseIf 1\n#EndIf\n", "", "Error: prog.bas line 3:\nELSE without IF\n"},
        {"#EndIf\n", "", "Error: prog.bas line 1:\nEND IF outside IF-block\n"},
        {"a\n#If 1\nb\n", "", "Error: prog.bas line 3:\nMissing #ENDIF directive\n"},
        {"#If x\n#EndIf\n", "", "Error: prog.bas line 1:\nCan't evaluate constant expression\n"},
        {"#If 1 2\n#EndIf\n", "", "Error: prog.bas line 1:\nToo many parameters in pre-processor directive\n"},
        {"#EndIf x\n", "", "Error: prog.bas line 1:\nEND IF outside IF-block\n"},
        {"#If 1\n#EndIf x\n", "", "Error: prog.bas line 2:\nToo many parameters in pre-processor directive\n"},
        {"#IfDef Dim\n#EndIf\n", "", "Error: prog.bas line 1:\nSymbol expected after #IFDEF or #IFNDEF\n"},
        {"#IfDef\n#EndIf\n", "", "Error: prog.bas line 1:\nSymbol expected after #IFDEF or #IFNDEF\n"},
        {"#End Loop\n", "", "Error: prog.bas line 1:\nUnrecognised pre-processor directive\n"},
        {"#PCODE\n", "", "Error: prog.bas line 1:\nUnrecognised pre-processor directive\n"},
        // An unknown directive in an excluded region is ignored.
        {"#If 0\n#PCODE\n#EndIf\na\n", "a", ""},
    };
    CheckConditionals(cases);
}

// Conditions and values of directives are whole constant expressions: operators between
// operands are evaluated, and a fault in them is reported, never taken for the end of the line.
TEST_F(PreprocessorTest, ConstantExpressionsWithOperators)
{
    // The values are chosen so that a wrong reading changes the outcome. 2 + 3 * 4 is 14 only if
    // the product comes first; from left to right it would be 20 and the comparison would fail. 1
    // And 2 works on bits, 01 and 10, where a logical And of two non-zero values would be true.
    const ConditionalCase cases[] = {
        {"#If 1 + 2\na\n#EndIf\n", "a", ""},
        {"#If TerminalProgram = 1\na\n#EndIf\n#If TerminalProgram <> 1\nb\n#EndIf\n", "a", ""},
        // 1 And 2 is 0.
        {"#If (1 And 2)\na\n#EndIf\nb\n", "b", ""},
        // (7 Mod 2 = 1) And (3 > 2): comparisons bind tighter than And.
        {"#If 7 Mod 2 = 1 And 3 > 2\na\n#EndIf\n", "a", ""},
        {"#If 2 + 3 * 4 = 14\na\n#EndIf\n", "a", ""},
        {"#If 1 / 0\n#EndIf\n", "", "Error: prog.bas line 1:\nDivision by zero\n"},
        {"#If 1 +\n#EndIf\n", "", "Error: prog.bas line 1:\nSyntax error in expression\n"},
        {"#If 1 + x\n#EndIf\n", "", "Error: prog.bas line 1:\nCan't evaluate constant expression\n"},
    };
    CheckConditionals(cases);
    // Shows that directive values take the same expressions as conditions: a reader that stopped
    // after the first operand would leave 40.
    Read("#Stack 40 * 2\n");
    EXPECT_EQ(comp->options.stackSize, 80);
}

TEST_F(PreprocessorTest, IncludeFileThatLeavesAnIfOpen)
{
    folder_.Write("open.bas", "#If 1\nx\n");
    // The #EndIf here would balance the #If if nesting were counted across files. It doesn't help,
    // because a file has to close the conditionals it opens.
    ReadResult result = Read("#Include \"open.bas\"\n#EndIf\n");
    EXPECT_EQ(result.exitCode, 1);
    // Reported when the include file ends, at its last line.
    EXPECT_EQ(result.err, "Error: open.bas line 2:\nMissing #ENDIF directive\n");
}

// #Include and #Pragma Patch check the end of their line themselves before reading the file; a
// comment there, also one after ": Rem", passes both that check and the one after the directive.
TEST_F(PreprocessorTest, CommentAfterADirectiveThatReadsAFile)
{
    folder_.Write("inc.bas", "included\n");
    folder_.Write("patch.bin", "\x01\x02");
    // Covers the name with and without quotes, and a Rem with no text after it.
    const char* sources[] = {
        "#Include \"inc.bas\" : Rem the definitions\nafter\n",
        "#Include inc.bas ' the definitions\nafter\n",
        "#Include \"inc.bas\" : Rem\nafter\n",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        ReadResult result = Read(source);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.names, "included after");
    }
    // The patch file's bytes are not source lines, so only "after" appears among the names.
    ReadResult result = Read("#Pragma Patch \"patch.bin\" At &H100 : Rem the fix\nafter\n", 3, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.names, "after");
    // The counterpart to the cases above: a colon followed by anything but a comment is still
    // refused, and the error names the including file.
    result = Read("#Include \"inc.bas\" : x\n");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nToo many parameters in pre-processor directive\n");
}

TEST_F(PreprocessorTest, ErrorAndMessageShowTheWholeLine)
{
    // #Message prints its line, leading blanks included, and reading goes on to b. #Error prints
    // its line the same way but ends the compilation, so c is missing from the names.
    ReadResult result = Read("a\n  #Message Hello there\nb\n #Error Stop here\nc\n");
    EXPECT_EQ(result.names, "a b");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "  #Message Hello there\nError: prog.bas line 4:\n #Error Stop here\n");
}

// Unlike ConditionalCase, the message may be a warning; its first word decides which exit code is
// expected.
struct DirectiveCase {
    const char* source;
    uint32_t machineType;
    uint32_t version;
    const char* message;
};

TEST_F(PreprocessorTest, DirectivesThatSetCompilerValues)
{
    const DirectiveCase cases[] = {
        {"#Stack 300\n", 3, 1, "Error: prog.bas line 1:\nInvalid stack size\n"},
        {"#Stack -1\n", 0, 0, "Error: prog.bas line 1:\nInvalid stack size\n"},
        {"#Stack 10\n", 3, 1, "Warning: prog.bas line 1:\nRequested stack size too small for this machine. Size adjusted to 44\n"},
        {"#Stack 300\n", 0, 0, ""},
        {"#Heap 100\n", 0, 0, "Error: prog.bas line 1:\nHeap size request not allowed for this machine type\n"},
        {"#Heap -2\n", 6, 0, "Error: prog.bas line 1:\nRequested heap size too small\n"},
        {"#State PERS\n", 3, 1, "Error: prog.bas line 1:\nState PERS is not supported in this Selvandor\n"},
        {"#State LOAD\n", 0, 0, "Error: prog.bas line 1:\n#STATE directive not allowed for this machine type\n"},
        {"#State SLEEP\n", 3, 1, "Error: prog.bas line 1:\nInvalid state (must be LOAD, PERS, TEST, or RUN)\n"},
        {"#State PERS\n", 6, 0, ""},
        {"#Files 17\n", 3, 1, "Error: prog.bas line 1:\nInvalid parameter in #FILES directive (0-16 allowed)\n"},
        {"#Files 4\n", 1, 1, "Error: prog.bas line 1:\n#FILES directive only allowed in Ambrel and Sorvik Selvandors\n"},
        {"#Library \"x.lib\"\n", 0, 0, "Error: prog.bas line 1:\n#Library directive is no longer valid in Terminal programs\n"},
        {"#Library \"x.lib\"\n", 6, 0, "Error: prog.bas line 1:\n#Library directive is not allowed for this machine type\n"},
        {"#End LibData\n", 3, 1, "Error: prog.bas line 1:\nUnmatched #LIBDATA or #END LIBDATA directive\n"},
        {"#LibData\n#End LibData\n", 3, 1, ""},
        {"#Pragma Foo\n", 0, 0, "Error: prog.bas line 1:\nUnrecognised #Pragma directive for this machine type\n"},
        {"#Pragma SCREENWIDTH=100\n", 0, 0, "Warning: prog.bas line 1:\nScreenWidth less than 14 or greater than 80 may not work\n"},
        {"#Pragma SCREENWIDTH=0\n", 0, 0, "Error: prog.bas line 1:\nScreen size parameter out of range\n"},
        {"#Pragma SCREENWIDTH 40, SCREENWIDTH 40\n", 0, 0, "Error: prog.bas line 1:\nDuplicate ScreenWidth parameter\n"},
        {"#Pragma SCREENHEIGHT=25\n#Pragma SCREENHEIGHT=24\n", 0, 0, "Error: prog.bas line 2:\nDuplicate ScreenHeight parameter\n"},
        {"#Pragma SCREENWIDTH=40, FOO\n", 0, 0, "Error: prog.bas line 1:\nUnrecognised screen size parameter\n"},
        {"#Pragma SCREENHEIGHT=25\n", 3, 1, "Error: prog.bas line 1:\nInvalid in Selvandor program\n"},
        {"#Pragma UID(TRIPLE)\n", 0, 0, "Warning: prog.bas line 1:\n#Pragma UID() ignored (unsupported for this machine type)\n"},
        {"#Pragma ENABLE LONG\n", 0, 0, "Error: prog.bas line 1:\nUnrecognised #Pragma directive for this machine type\n"},
        {"#Option DISABLE LONG COMMAND\n", 0, 0, ""},
        {"#Pragma CodeBlock \"A\"\n", 0, 0, "Error: prog.bas line 1:\nCodeBlock directive not allowed in Terminal programs\n"},
        {"#Pragma CodeBlock \"A\"\n", 6, 0, "Error: prog.bas line 1:\nCodeBlock directive not allowed in Pluvane Selvandor programs\n"},
        {"#Pragma CodeBlock \"pcode\"\n", 3, 1, "Error: prog.bas line 1:\n\"PCODE\" is not a valid name for a CodeBlock\n"},
        {"#Pragma CodeBlock X\n", 3, 1, "Error: prog.bas line 1:\nCodeBlock name must be string constant in CodeBlock directive\n"},
        {"#Pragma CatchUndefinedCommands\n", 6, 0, ""},
        {"#Pragma CatchUndefinedCommands\n", 3, 1, "Error: prog.bas line 1:\nUnrecognised #Pragma directive for this machine type\n"},
        {"#Pragma Patch \"missing.bin\"\n", 3, 1, "Error: prog.bas line 1:\nFile \"missing.bin\" not found\n"},
    };
    for (const DirectiveCase& c : cases) {
        SCOPED_TRACE(c.source);
        ReadResult result = Read(c.source, c.machineType, c.version);
        EXPECT_EQ(result.err, c.message);
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        // "Warning: ..." and no message both give false and expect exit code 0.
        bool error = std::string(c.message).rfind("Error", 0) == 0;
        EXPECT_EQ(result.exitCode, error ? 1 : 0);
    }
}

TEST_F(PreprocessorTest, SettingsTakeTheirValues)
{
    // The value is raised to 44, the size named in the warning for this machine, rather than kept
    // at 10.
    Read("#Stack 10\n", 3, 1);
    EXPECT_EQ(comp->options.stackSize, 44);
    Read("#Stack 100\n", 3, 1);
    EXPECT_EQ(comp->options.stackSize, 100);
    // Read would build a new compilation and lose the preset size, so the steps are written out to
    // set stackSize between building and reading.
    comp = PrepareCompiler(3, 1);
    comp->options.stackSize = 60;  // -S on the command line wins
    folder_.Write("prog.bas", "#Stack 100\n");
    ReadSourceFile(*comp, "prog.bas");
    EXPECT_EQ(comp->options.stackSize, 60);
    // The first #State wins; the later LOAD doesn't replace RUN.
    Read("#State RUN\n#State LOAD\n", 3, 1);
    EXPECT_EQ(comp->options.cardState, stateRun);
    Read("#Files 16\n", 3, 1);
    EXPECT_EQ(comp->options.filesCount, 16);
    // A value may follow "=" or just a blank. The width of 100 is stored even though it draws a
    // warning.
    Read("#Pragma SCREENWIDTH=100, SCREENHEIGHT 30\n", 0, 0);
    EXPECT_EQ(comp->options.screenWidth, 100);
    EXPECT_EQ(comp->options.screenHeight, 30);
    Read("#Pragma Allow9XXX\n#Pragma CatchUndefinedCommands\n", 6, 0);
    EXPECT_EQ(comp->machine.pragmaFlagByte, 0x05);
    Read("#Heap 500\n", 6, 0);
    EXPECT_EQ(comp->options.heapSize, 500);
    EXPECT_TRUE(comp->options.heapRequested);
}

TEST_F(PreprocessorTest, UidSettings)
{
    struct Case {
        const char* source;
        // Expected after failed programs too: when DOUBLE clashes with an earlier SINGLE, the
        // setting stays at SINGLE's 1. Values don't simply add up: RANDOM is 5 and DOUBLE is 2,
        // but the pair gives 6, while 7 is TRIPLE.
        int setting;
        const char* message;
    } cases[] = {
        {"#Pragma UID(TRIPLE)\n", 7, ""},
        {"#Pragma UID(RANDOM)\n", 5, ""},
        {"#Pragma UID(DOUBLE)\n", 2, ""},
        {"#Pragma UID(random, double)\n", 6, ""},
        {"#Pragma UID(SINGLE, DOUBLE)\n", 0, "Error: prog.bas line 1:\nInvalid combination of UID parameters\n"},
        {"#Pragma UID(QUAD)\n", 0, "Error: prog.bas line 1:\nUnrecognised UID parameter\n"},
        {"#Pragma UID(SINGLE)\n#Pragma UID(DOUBLE)\n", 1, "Error: prog.bas line 2:\nUID declaration incompatible with earlier declaration\n"},
        {"#Pragma UID SINGLE\n", 0, "Error: prog.bas line 1:\nLeft parenthesis '(' expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Built by hand because uidPlace has to be set before the source is read.
        comp = PrepareCompiler(3, 1);
        comp->machine.uidPlace = 0x10;  // a contactless chip
        folder_.Write("prog.bas", c.source);
        ReadResult result = ReadSourceFile(*comp, "prog.bas");
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(comp->options.uidSetting, c.setting);
    }
}

TEST_F(PreprocessorTest, DuplicateCodeBlockIsSkippedWithAWarning)
{
    // Names are compared without regard to case, so "ALPHA" repeats "Alpha"; the warning quotes
    // the later spelling.
    ReadResult result = Read("#Pragma CodeBlock \"Alpha\", \"Beta\"\n#Pragma CodeBlock \"ALPHA\"\n", 3, 1);
    EXPECT_EQ(result.err, "Warning: prog.bas line 2:\nDuplicate CodeBlock \"ALPHA\"\n");
    // The chain runs in reverse order of declaration after the PCODE region.
    PCodeRegion* region = comp->backEnd.MainCodeRegion().NextCodeRegion();
    // ASSERT rather than EXPECT, because going on with a null region would crash on the next line.
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->name, "Beta");
    region = region->NextCodeRegion();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->name, "Alpha");
    // The chain is main region, Beta, Alpha, end: the duplicate has added no third block.
    EXPECT_EQ(region->NextCodeRegion(), nullptr);
}

}  // namespace
