// The parts of the compiler that are not built yet end the compilation with "not implemented";
// none of them may let a compilation look successful. Each case here is replaced by the real
// behaviour's tests when its part is built.
#include "FrontEndTestSupport.h"

#include "compiler/front/BackEnd.h"
#include "compiler/front/Placeholders.h"

#include <functional>

namespace {

using namespace frontend_test;

struct StandInCase {
    const char* what;  // the text that message 27 names
    std::function<void()> call;
};

// Runs one stand-in and returns what it printed; expects the error exit.
std::string RunStandIn(const std::function<void()>& call)
{
    ReadResult result = CatchCompilerExit(call);
    EXPECT_EQ(result.exitCode, 1);
    return result.err;
}

TEST(StandInTest, BackEndOperationsReportNotImplemented)
{
    ResetCompilerState();
    ResetBackEnd();
    TerminalImage terminal;
    SelvandorImage card;
    AppFileImage application;
    Region region("EEPDATA", 1);
    const uint8_t bytes[2] = {1, 2};
    const StandInCase cases[] = {
        {"Region contents", [&] { region.PutBytes(bytes, 2); }},
        {"Region placement", [&] { region.Place(0x100); }},
        {"Library linking", [&] { region.LinkLibraryReferences(); }},
        {"Library linking", [] { ResolveLibraryImports(); }},
        {"Library linking", [] { DropUnusedModules(); }},
        {"Library file reader", [] { ReadLibraryFile(nullptr, nullptr); }},
        {"Call-tree analysis", [&] { AnalyseCallTree(MainCodeRegion(), card); }},
        {"Comparison workaround", [] { EmitCompareWorkaround(MainCodeRegion(), 44); }},
        {"Image layout", [&] { terminal.Finish(); }},
        {"Image layout", [&] { card.Finish(); }},
        {"Image layout", [&] { application.Finish(); }},
        {"Component lock check", [] { CheckComponentLocks(); }},
        {"Load sequence file", [&] { WriteLoadSequenceFile(card, "x.SEQ"); }},
        {"Executable", [] { WriteExecutable("x.EXE"); }},
        {"Map file", [] { WriteMapFile("x.MAP"); }},
        {"Image file", [] { WriteImageFile("x.IMG"); }},
        {"Debug file", [] { WriteDebugFile("x.DBG"); }},
        {"Application file", [&] { WriteApplicationFile(application, "x.APP"); }},
        {"Command list file", [] { WriteCommandListFile("x.CLF"); }},
        {"Image statistics", [&] { CollectImageStatistics(terminal); }},
    };
    for (const StandInCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunStandIn(c.call), std::string("Error: ") + c.what + ": not implemented. Sorry!\n");
    }
}

using StandInSourceTest = InFolderTest;

// The statement compiler reads the whole program, so that the pre-processor and the lexer report
// what they find, and then says that the statements themselves are not compiled.
TEST_F(StandInSourceTest, StatementCompiler)
{
    PrepareCompiler();
    folder_.Write("prog.bas", "x = = 1\n#If 0\n#EndIf\n");
    SourceInput input;
    gSourceInput = &input;
    std::string err = RunStandIn([&] {
        input.OpenSourceFile("prog.bas");
        CompileProgram();
    });
    EXPECT_EQ(err, "Error: Statement compiler: not implemented. Sorry!\n");
    PrepareCompiler();
    folder_.Write("prog.bas", "x = 1\n#Error Stop\n");
    err = RunStandIn([&] {
        input.OpenSourceFile("prog.bas");
        CompileProgram();
    });
    EXPECT_EQ(err, "Error: prog.bas line 2:\n#Error Stop\n");
    gSourceInput = nullptr;
}

TEST_F(StandInSourceTest, ImplicitVariableDeclaration)
{
    PrepareCompiler();
    SourceInput input;
    gSourceInput = &input;
    input.OpenText("newname = 1");
    EXPECT_EQ(RunStandIn([&] { input.AcceptVariable(); }),
              "Error: Implicit variable declaration: not implemented. Sorry!\n");
    gSourceInput = nullptr;
}

// Constant expressions: only single operands (numbers, strings, constants, signs, Not and
// parentheses) are evaluated so far; an operator between operands is not silently taken for the
// end of the expression.
TEST_F(StandInSourceTest, OperatorsInConstantExpressions)
{
    const char* sources[] = {
        "#If 1 + 2\n#EndIf\n",
        "#If TerminalProgram = 1\n#EndIf\n",
        "#If (1 And 2)\n#EndIf\n",
        "#Stack 40 * 2\n",
        "#If 7 Mod 2\n#EndIf\n",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        PrepareCompiler();
        folder_.Write("prog.bas", source);
        ReadResult result = ReadSourceFile("prog.bas");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "Error: prog.bas line 1:\nOperators in constant expressions: not implemented. Sorry!\n");
    }
}

// The pragmas of the card's protocols, ATR, ATS and clocks.
TEST_F(StandInSourceTest, Pragmas)
{
    const struct {
        const char* pragma;
        const char* what;
    } cases[] = {
        {"T=0, T=1", "#Pragma T="},
        {"ATR(&H3B)", "#Pragma ATR"},
        {"ATS(&H05)", "#Pragma ATS"},
        {"CLOCK(4)", "#Pragma CLOCK"},
        {"RFCLOCK(4)", "#Pragma RFCLOCK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pragma);
        PrepareCompiler(3, 1);
        folder_.Write("prog.bas", std::string("#Pragma ") + c.pragma + "\n");
        ReadResult result = ReadSourceFile("prog.bas");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  std::string("Error: prog.bas line 1:\n") + c.what + ": not implemented. Sorry!\n");
    }
}

// The Intel HEX reader and the card-configuration reader do not exist yet: a file that is there
// is not called invalid.
TEST_F(StandInSourceTest, FileReaders)
{
    folder_.Write("patch.hex", ":0100000001FE\n:00000001FF\n");
    PrepareCompiler(3, 1);
    folder_.Write("prog.bas", "#Pragma Patch \"patch.hex\" Hex\n");
    ReadResult result = ReadSourceFile("prog.bas");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nIntel Hex file reader: not implemented. Sorry!\n");
    // A missing file is still reported as such.
    PrepareCompiler(3, 1);
    folder_.Write("prog.bas", "#Pragma Patch \"none.hex\" Hex\n");
    result = ReadSourceFile("prog.bas");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nFile \"none.hex\" not found\n");

    PrepareCompiler(1, 1);
    folder_.Write("x.lib", "library");
    folder_.Write("prog.bas", "#Library \"x.lib\"\n");
    result = ReadSourceFile("prog.bas");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nLibrary file reader: not implemented. Sorry!\n");
}

// A compilation through the driver never ends with success or statistics while the statements
// are not compiled, whatever the program holds; no output file appears.
TEST(StandInDriverTest, NoCompilationSucceeds)
{
    TempFolder folder;
    folder.Write("prog.bas", "x = = 1\n");
    folder.Write("card.vqf", "any contents");
    const std::vector<std::string> environment = {"VQ_REGISTRY_DIR=" +
                                                  (folder.path / "registry").string()};
    RunResult result = RunDrevlin(folder.path, {"prog.bas", "-OI"}, environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\nDrevlin VQ-Basic Compiler Version 7.23\n"
                          "Copyright (c) Velmora. All rights reserved.\n\n");
    EXPECT_EQ(result.err, "Error: Statement compiler: not implemented. Sorry!\n");
    EXPECT_FALSE(folder.Exists("prog.IMG"));
    // Silent mode (-FF without outputs) prints only the file list, and fails all the same.
    result = RunDrevlin(folder.path, {"-FF", "prog.bas"}, environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "prog.bas\n");
    EXPECT_EQ(result.err, "");
    // A card configuration file is found but not read.
    result = RunDrevlin(folder.path, {"-FI", "prog.bas", "-CFcard.vqf"}, environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "Error: Card configuration file reader (card.vqf): not implemented. Sorry!\n");
}

}  // namespace
