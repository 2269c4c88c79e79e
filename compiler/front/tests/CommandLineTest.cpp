/*
 * Checks the compiler's command line from two sides. The first group runs the whole driver in a
 * temporary folder and compares exit code, standard output and standard error with exact texts;
 * one of its tests calls CompilerMain directly to read the output mode it settles on. The second
 * group hands arguments to ParseOptions and reads the resulting fields of a fresh Compilation.
 * Smaller tests then cover number syntax, the statistics lines and the clipping of a card
 * configuration's EEPROM blocks. The driver tests share a source that cannot compile, so reaching
 * its error shows that the command line was accepted.
 */
#include "FrontEndTestSupport.h"

#include "compiler/front/CommandLine.h"
#include "compiler/front/CompilerEntry.h"
#include "compiler/front/CompilerMain.h"
#include "compiler/front/VQRegistry.h"
#include "platform/ArgumentList.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests compare standard output with this whole text, so output printed after the banner makes
// them fail as well.
const char* const kBanner =
    "\nDrevlin VQ-Basic Compiler Version 7.23\nCopyright (c) Velmora. All rights reserved.\n\n";
// The leading space belongs to the text, because the hint is appended straight to the message in
// front of the line end.
const char* const kHint = " (type Drevlin for command-line syntax)";
// Every compilation of prog.bas ends at the same error of its second line, on every target.
const char* const kNotCompiled = "Error: prog.bas line 2:\nLOOP and EXIT DO not allowed outside DO-loop\n";

// Each test gets its own folder with prog.bas in it. A run that gets through its options ends with
// exit code 1 and kNotCompiled, so an accepted command line is recognised by that error and not by
// success.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { folder_.Write("prog.bas", "Rem a program\nLoop\n"); }

    // Runs the driver in the test's folder, so relative names on the command line mean files
    // written through folder_. Settings passed by the caller come first and the registry folder is
    // added behind them.
    RunResult Run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> settings = environment;
        settings.push_back("VQ_REGISTRY_DIR=" + (folder_.path / "registry").string());
        return RunDrevlin(folder_.path, arguments, settings);
    }

    TempFolder folder_;
};

// The usage text is a normal result: it goes to standard output with exit code 0, and standard
// error stays empty. The first comparison covers just the head of the text and the second covers
// it whole, so a change to the parameter list fails the second one alone.
TEST_F(CommandLineTest, NoArgumentsPrintsTheUsageText)
{
    RunResult result = Run({});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, StartsWith(std::string(kBanner) +
                                       "\nUsage: Drevlin [param [param...]] input-file [param [param...]]\n"));
    EXPECT_EQ(result.out,
              std::string(kBanner) +
                  "\nUsage: Drevlin [param [param...]] input-file [param [param...]]\n\n"
                  "    input-file:  The VQ-Basic source file (.BAS)\n\n"
                  "         param: -CT                Compile for Terminal (default)\n"
                  "                -C1.1              Compile for Lumet Selvandor VQ1.1\n"
                  "                -C3.x              Compile for Ambrel Selvandor VQ3.x\n"
                  "                -CFconfig-file     Compile for card in config-file (.VQF)\n"
                  "                -CM                Compile for Pluvane Selvandor\n\n"
                  "                -Dsymbol[=val]     Define symbol (default val=1)\n"
                  "                -E[exe-file]       Win32 Console application (.EXE)\n"
                  "                -Ipath             Search path for #Include files\n\n"
                  "                -OA[app-file]      Application file (.APP)\n"
                  "                -OC[commlist-file] Command List file (.CLF)\n"
                  "                -OD[debug-file]    Debug file (.DBG)\n"
                  "                -OE[error-file]    Error file (.ERR)\n"
                  "                -OI[image-file]    Image file (.IMG)\n"
                  "                -OL[list-file]     List file (.LST)\n"
                  "                -OM[map-file]      Map file (.MAP)\n"
                  "                -OS[seq-file]      Load Sequence file (.SEQ)\n"
                  "                -OT[calltree-file] Call Tree file (.CTR)\n\n"
                  "                -Sstack-size       Set size of P-Code stack\n"
                  "                -Hheap-size        Set size of Application File heap\n"
                  "                -Nxxxx...          Serial Number of Pluvane Selvandor\n"
                  "                -Sstate            Set card state = [L]oad/[P]ers/[T]est/[R]un\n"
                  "                -X                 Delete output files if compilation fails\n");
    EXPECT_EQ(result.err, "");
}

// With -V as the sole argument the banner is the whole answer and the exit code is 0. Together
// with another parameter it no longer ends the run, so the missing input file becomes an error.
TEST_F(CommandLineTest, VersionAlone)
{
    RunResult result = Run({"-V"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, kBanner);
    result = Run({"-V", "-CT"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string("Error: No input file on command line") + kHint + "\n");
}

// The message is held without the "Error: " prefix, the hint and the line end; the loop adds
// these, since the hint depends on the output mode.
struct ErrorCase {
    std::vector<std::string> arguments;
    const char* message;
};

// Every command-line message with its exact text, in output mode 0 (with the hint) and after
// -FD (without it); the exit code is 1 in both.
TEST_F(CommandLineTest, CommandLineErrors)
{
    folder_.Write("other.bas", "");
    // This file exists, so the search for it succeeds and the rejection must come from the reader.
    // That keeps its message apart from the "not found" one that -CFmissing gives.
    folder_.Write("bad.vqf", "not a configuration");
    // The second line opens a quotation mark and never closes it; the expected message names the
    // text behind that mark.
    folder_.Write("responses.txt", "-CT\n\"prog.bas\n");
    // -S serves two options: text that starts like a number is a stack size, and a letter is a
    // card state. So -S12X fails as an integer, -SQ as a parameter, and -S50 with -S60 or -SL with
    // -ST as duplicates. The three serial numbers have 15 digits, 17 digits, and 16 characters of
    // which the last is no hexadecimal digit. Cases that test a limit or an output file for one
    // kind of machine name that machine first, as another target would give a different error.
    const ErrorCase cases[] = {
        {{"-Q"}, "Invalid parameter \"-Q\""},
        {{"prog", "-"}, "Invalid parameter \"-\""},
        {{"prog", "-FX"}, "Invalid parameter \"-FX\""},
        {{"prog", "-OZ"}, "Invalid parameter \"-OZ\""},
        {{"prog", "-CF"}, "Invalid parameter \"-CF\""},
        {{"prog", "-SQ"}, "Invalid parameter \"-SQ\""},
        {{"prog", "-P"}, "Invalid parameter \"-P\""},
        {{"prog", "-C2"}, "-C2: unknown machine type"},
        {{"prog", "-C3x1"}, "-C3x1: unknown machine type"},
        {{"prog", "-C3.10"}, "-C3.10: unknown machine sub-type"},
        {{"prog", "-C1.2"}, "-C1.2: unknown machine sub-type"},
        {{"prog", "-CT1"}, "-CT1: unknown machine sub-type"},
        {{"prog", "-C3"}, "-C3: unknown machine sub-type"},
        {{"prog", "other"}, "\"other\": too many input files"},
        {{"-CT"}, "No input file on command line"},
        {{"prog", "-CT", "-C1.1"}, "-C1.1: duplicate parameter"},
        {{"prog", "-OI", "-OIx"}, "-OIx: duplicate parameter"},
        {{"prog", "-E", "-E"}, "-E: duplicate parameter"},
        {{"prog", "-S50", "-S60"}, "-S60: duplicate parameter"},
        {{"prog", "-C3.1", "-SL", "-ST"}, "-ST: duplicate parameter"},
        {{"prog", "-Pa", "-Pb"}, "-Pb: duplicate parameter"},
        {{"prog", "-C3.1", "-S300"}, "Requested stack size too large"},
        {{"prog", "-CM", "-H40000"}, "Requested heap size too large"},
        {{"prog", "-CM", "-H-1"}, "Requested heap size too small"},
        {{"prog", "-H100"}, "Heap size request not allowed for this machine type"},
        {{"prog", "-D1X"}, "-D1X: invalid pre-defined symbol \"1X\""},
        {{"prog", "-DA;B-C"}, "-DA;B-C: invalid pre-defined symbol \"B-C\""},
        {{"prog", "-S12X"}, "-S12X: invalid integer constant"},
        {{"prog", "-DA=&H123456789"}, "-DA=&H123456789: invalid integer constant"},
        {{"prog", "-S&O19"}, "Octal digit greater than 7"},
        {{"prog", "-I"}, "Space not allowed following \"-I\""},
        {{"prog", "-DA=\"x"}, "-DA=\"x: quotation mark mismatch"},
        {{"prog", "-DA=\"x\"y"}, "-DA=\"x\"y: quotation mark mismatch"},
        {{"prog", "-CM", "-N0123456789ABCDE"}, "-N0123456789ABCDE: Card Serial Number must consist of 16 hexadecimal digits"},
        {{"prog", "-CM", "-N0123456789ABCDEF0"}, "-N0123456789ABCDEF0: Card Serial Number must consist of 16 hexadecimal digits"},
        {{"prog", "-CM", "-N0123456789ABCDEG"}, "-N0123456789ABCDEG: Card Serial Number must consist of 16 hexadecimal digits"},
        {{"prog", "-OC"}, "Can't create .CML file for this machine type"},
        {{"prog", "-OS"}, "Can't create .SEQ file for this machine type"},
        {{"prog", "-OA"}, "Can't create .APP file for this machine type"},
        {{"prog", "-CM", "-E"}, "Can't create .EXE file for this machine type"},
        {{"prog", "-CM", "-OS"}, "Can't create .SEQ file for this machine type"},
        {{"prog", "-C3.1", "-OA"}, "Can't create .APP file for this machine type"},
        {{"prog", "-CFmissing"}, "Configuration file \"missing.VQF\" not found"},
        {{"prog", "-CFbad.vqf"}, "bad.vqf: invalid card configuration file"},
        {{"prog", "-SL"}, "#STATE directive not allowed for this machine type"},
        {{"prog", "-C3.1", "-SPers"}, "State PERS is not supported in this Selvandor"},
        {{"@nothere.txt"}, "\"@nothere.txt\": file \"nothere.txt\" not found"},
        {{"@responses.txt"}, "prog.bas: matching quote expected at end of line"},
        {{"prog", "-CE"}, "-CE: unknown machine sub-type"},
    };
    for (const ErrorCase& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += argument + " ";
        // The joined arguments label a failure, since the expectations below have the same source
        // lines for every case.
        SCOPED_TRACE(line);
        RunResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, kBanner);
        EXPECT_EQ(result.err, std::string("Error: ") + c.message + kHint + "\n");

        // -FD has to be the first argument: the banner is decided there, and an -F option further
        // along the line comes too late to hold it back. The expected empty output depends on this
        // order.
        std::vector<std::string> quiet = {"-FD"};
        quiet.insert(quiet.end(), c.arguments.begin(), c.arguments.end());
        result = Run(quiet);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("Error: ") + c.message + "\n");
    }
}

// A configuration file not found under its own name is searched in the folders of the user's
// VQCONFIG setting, then of the environment's; the reader's message names the file found.
TEST_F(CommandLineTest, ConfigurationSearchOrder)
{
    const std::string root = folder_.path.string();
    folder_.Write("reg/card.vqf", "x");
    folder_.Write("env/card.vqf", "x");
    {
        // The inner block ends the key object's life before the compiler runs.
        VQRegistry key(1, u"Software\\Velmora\\SelvandorV7", true, true);
        // The list holds an empty entry, a folder that does not exist and a folder with a trailing
        // slash. The search must pass over the first two, and the path in the message must show
        // one slash, not two, behind reg.
        key.WriteString(u"VQCONFIG", (";" + root + "/none;" + root + "/reg/").c_str());
    }
    const std::vector<std::string> environment = {"VQCONFIG=" + root + "/env"};
    RunResult result = Run({"-FI", "prog", "-CFcard"}, environment);
    // The option gives no extension and the file on disk is card.vqf, while the "not found"
    // message further down says card.VQF. The extension is therefore matched without regard to
    // case and the message shows the name as it is on disk.
    EXPECT_EQ(result.err, "Error: " + root + "/reg/card.vqf: invalid card configuration file\n");
    fs::remove(folder_.path / "reg/card.vqf");
    result = Run({"-FI", "prog", "-CFcard"}, environment);
    EXPECT_EQ(result.err, "Error: " + root + "/env/card.vqf: invalid card configuration file\n");
    fs::remove(folder_.path / "env/card.vqf");
    result = Run({"-FI", "prog", "-CFcard"}, environment);
    EXPECT_EQ(result.err, "Error: Configuration file \"card.VQF\" not found\n");
    // An absolute name is not searched.
    folder_.Write("reg/card.vqf", "x");
    // The registry's folder has a card.vqf again at this point, so a search by the last part of
    // the name would find it. The error shows that the absolute path was taken as it stands.
    result = Run({"-FI", "prog", "-CF/nowhere/card"}, environment);
    EXPECT_EQ(result.err, "Error: Configuration file \"/nowhere/card.VQF\" not found\n");
}

// Which names are taken depends on the target: TerminalProgram clashes with the default terminal
// target and Flag with -CM. Names clash regardless of case, and the message shows the predefined
// spelling Flag, not the flag of the option.
TEST_F(CommandLineTest, DefinitionsThatClashWithPredefinedNames)
{
    RunResult result = Run({"-FI", "prog", "-DTerminalProgram=2"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: Illegal redefinition of symbol \"TerminalProgram\"\n");
    result = Run({"-FI", "prog", "-CM", "-Dflag"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: Illegal redefinition of symbol \"Flag\"\n");
    // The same definition is accepted for the terminal target, so the run goes on to the error in
    // the source.
    result = Run({"-FI", "prog", "-Dflag"});
    EXPECT_EQ(result.err, std::string(kNotCompiled));
}

// A stack size that is too small is raised to the machine's minimum, here from 10 to 44, and the
// compilation continues. A size that is too large, such as -S300 for the same machine, is an error
// instead.
TEST_F(CommandLineTest, StackBelowTheMinimumIsAWarning)
{
    RunResult result = Run({"-FI", "prog", "-C3.1", "-S10"});
    EXPECT_EQ(result.err, std::string("Warning: Requested stack size too small for this machine. "
                                      "Size adjusted to 44\n") +
                              kNotCompiled);
}

TEST_F(CommandLineTest, OutputModes)
{
    // Mode 0 prints the banner, the other modes do not; the statistics lines of each mode are
    // StatisticsTest's.
    RunResult result = Run({"prog"});
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(result.err, kNotCompiled);
    // -FC selects the mode that also holds without an -F option, so the banner appears as in the
    // run above.
    result = Run({"-FC", "prog"});
    EXPECT_EQ(result.out, kBanner);
    result = Run({"-FD", "prog"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kNotCompiled);
    result = Run({"-FI", "prog", "-C3.1"});
    EXPECT_EQ(result.out, "");
    // Mode 3 lists the source files; without an output file it is silent.
    folder_.Write("inc.bas", "Loop\n");
    // The file is included twice under names that differ in case. The listing below has it once,
    // in the spelling of the first #Include, which shows that files are told apart without regard
    // to case.
    folder_.Write("main.bas", "#Include \"inc.bas\"\n#Include \"INC.BAS\"\n");
    result = Run({"-FF", "main"});
    EXPECT_EQ(result.out, "main.bas\ninc.bas\n");
    EXPECT_EQ(result.err, "");
    // Asking for a list file ends the silence: the file names are printed as before, and now the
    // error in the included file appears on standard error as well.
    result = Run({"-FF", "main", "-OL"});
    EXPECT_EQ(result.out, "main.bas\ninc.bas\n");
    EXPECT_EQ(result.err, "Error: inc.bas line 1:\nLOOP and EXIT DO not allowed outside DO-loop\n");
    // An option -F later on the line changes the mode too, but the banner is already out.
    result = Run({"prog", "-FD"});
    EXPECT_EQ(result.out, kBanner);
}

// The mode that the driver takes from the first argument and the options.
TEST_F(CommandLineTest, OutputModeOfTheDriver)
{
    // The input file does not exist, so each run ends with exit code 1 soon after the options are
    // read, and the mode can be checked without a compilation. Lower case -fd counts like -FD, and
    // the unknown -FX leaves the console mode in place.
    const std::string missing = (folder_.path / "missing").string();
    struct Case {
        std::vector<std::string> arguments;
        OutputMode mode;
    } cases[] = {
        {{missing}, outputConsole},
        {{"-FC", missing}, outputConsole},
        {{"-FD", missing}, outputShort},
        {{"-fd", missing}, outputShort},
        {{"-FI", missing}, outputSentences},
        {{"-FF", missing}, outputFileList},
        {{missing, "-FD"}, outputShort},
        {{"-FX", missing}, outputConsole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::vector<std::string> arguments = {"drevlin"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The pointers lead into the strings of arguments, so they are collected once that vector
        // is complete; adding to it afterwards could move the strings and leave the pointers
        // dangling.
        std::vector<char*> pointers;
        for (std::string& argument : arguments)
            pointers.push_back(argument.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A new Compilation for each case keeps the mode of the case before from showing through.
        auto compilation = std::make_unique<Compilation>();
        EXPECT_EQ(CompilerMain(*compilation, static_cast<int>(pointers.size()), pointers.data()), 1);
        // The texts are dropped, but both captures have to be closed here, because the next round
        // opens them again and GoogleTest allows one capture per stream at a time.
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(compilation->options.outputMode, c.mode);
    }
}

TEST_F(CommandLineTest, MessageFormatsByMode)
{
    folder_.Write("bad.bas", "Rem x\n#Error Stop\n");
    folder_.Write("warn.bas", "Const A = 4294967296\nLoop\n");
    RunResult result = Run({"bad"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: bad.bas line 2:\n#Error Stop\n");
    result = Run({"-FD", "warn"});
    EXPECT_EQ(result.err, "Warning: warn.bas line 1:\nConstant too large\n"
                          "Error: warn.bas line 2:\nLOOP and EXIT DO not allowed outside DO-loop\n");
    // Silent: no output file and mode 3 print nothing but the file names.
    result = Run({"-FF", "bad"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "bad.bas\n");
    EXPECT_EQ(result.err, "");
    result = Run({"-FF", "warn"});
    EXPECT_EQ(result.err, "");
    // Errors of the command line itself come before the silence is decided.
    result = Run({"-FF", "-Q"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: Invalid parameter \"-Q\"\n");
}

TEST_F(CommandLineTest, ErrorFileHoldsTheErrorOnly)
{
    // One source gives a warning and then an error, so the run shows where each of them goes: with
    // -OE the warning stays on standard error and the error moves to the file.
    folder_.Write("both.bas", "Const A = 4294967296\n#Error Stop\n");
    folder_.Write("prog.ERR", "an old error\n");
    RunResult result = Run({"-FI", "both", "-OE"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Warning: both.bas line 1:\nConstant too large\n");
    EXPECT_EQ(folder_.Read("both.ERR"), "Error: both.bas line 2:\n#Error Stop\n");
    // Checked after a failed compilation, when a temporary file could most easily be left behind.
    EXPECT_FALSE(folder_.HasTemporaryFiles());
    // The old error file is removed before compiling: it holds only this run's error.
    folder_.Write("prog.ERR", "an old error\n");
    result = Run({"-FI", "prog", "-OE"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(folder_.Read("prog.ERR"), kNotCompiled);
}

TEST_F(CommandLineTest, DeleteOutputsOfAnEarlierRun)
{
    // The prog outputs belong to another source than the one compiled below. They are there to
    // show that -X does not reach beyond the outputs named by its own run.
    folder_.Write("prog.LST", "old listing");
    folder_.Write("prog.IMG", "old image");
    folder_.Write("bad.bas", "#Error Stop\n");
    folder_.Write("bad.LST", "old listing");
    RunResult result = Run({"-FI", "bad", "-OL", "-X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(folder_.Exists("bad.LST"));
    // The image is requested as other.img, so the existing prog.IMG is no output of this run and
    // has to survive.
    result = Run({"-FI", "bad", "-OIother.img", "-X"});
    EXPECT_TRUE(folder_.Exists("prog.IMG"));
    // An output that cannot be removed is a warning; the compilation goes on.
    folder_.Write("bad.MAP/keep", "x");
    // bad.MAP is a folder with a file in it here, so removing it as a plain file fails. The
    // warning comes first and the compilation still reaches its own error.
    result = Run({"-FI", "bad", "-OM", "-X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Warning: Couldn't delete file \"bad.MAP\"\nError: bad.bas line 1:\n#Error Stop\n");
}

// In-process checks of the option parser's values.
class OptionValuesTest : public ::testing::Test {
protected:
    // Puts the arguments through ParseOptions and returns 0, or the exit code carried by the
    // CompilerExit that a fatal message throws. Each call replaces comp, so pointers to symbols or
    // options of an earlier call are no longer valid. What was printed to standard error is kept
    // in err_ for the caller.
    int Parse(std::vector<std::string> arguments)
    {
        // The list starts with a program name, as argv does. It is inserted before the pointers
        // are taken, because inserting moves the strings.
        arguments.insert(arguments.begin(), "drevlin");
        std::vector<const char*> pointers;
        for (const std::string& argument : arguments)
            pointers.push_back(argument.c_str());
        comp = std::make_unique<Compilation>();
        // The keywords go in before the options are read, because -D enters its names into the
        // same symbol table.
        EnterKeywords(comp->symbols);
        // The parser therefore starts from the mode of -FI in this fixture, so the default mode
        // cannot be read from comp afterwards; a test that wants it has to look at a fresh
        // CompilerOptions.
        comp->options.outputMode = outputSentences;
        testing::internal::CaptureStderr();
        int code = 0;
        try {
            platform::ArgumentList list(static_cast<int>(pointers.size()), pointers.data());
            ParseOptions(*comp, list);
        } catch (const CompilerExit& exit) {
            code = exit.code;
        }
        // Reached both after a normal return and after CompilerExit, so the capture is closed
        // before the next call opens one.
        err_ = testing::internal::GetCapturedStderr();
        return code;
    }

    std::string err_;
    std::unique_ptr<Compilation> comp = std::make_unique<Compilation>();
};

TEST_F(OptionValuesTest, OutputNames)
{
    // -OI stands in front of the input file, so its default name can be formed only after the
    // whole line is read. Default names drop the folder of the input: C:\src\prog.bas gives
    // prog.IMG. A given name gets the extension if it has none, as list becomes list.LST, and
    // keeps its own otherwise, as out.bin does.
    EXPECT_EQ(Parse({"-OI", "C:\\src\\prog.bas", "-OLlist", "-OMout.bin", "-OD", "-E"}), 0);
    EXPECT_EQ(comp->options.inputFileName, "C:\\src\\prog.bas");
    EXPECT_EQ(comp->options.outputNames[outImage], "prog.IMG");
    EXPECT_EQ(comp->options.outputNames[outList], "list.LST");
    EXPECT_EQ(comp->options.outputNames[outMap], "out.bin");
    EXPECT_EQ(comp->options.outputNames[outDebug], "prog.DBG");
    EXPECT_EQ(comp->options.outputNames[outExecutable], "prog.EXE");
    EXPECT_TRUE(comp->options.lineRecordsWanted);
    // The dot in the folder name dir.x must not be taken for the start of an extension, so the
    // image still gets .IMG. The line also lacks the options of the first one that ask for line
    // records, and the flag is off.
    EXPECT_EQ(Parse({"prog", "-OIdir.x/out"}), 0);
    EXPECT_EQ(comp->options.inputFileName, "prog.BAS");
    EXPECT_EQ(comp->options.outputNames[outImage], "dir.x/out.IMG");
    EXPECT_FALSE(comp->options.lineRecordsWanted);
}

TEST_F(OptionValuesTest, SymbolDefinitions)
{
    // One -D can hold several definitions separated by semicolons. A bare name gets the value 1,
    // while a name with = and nothing behind it becomes an empty text. Text that is no number
    // needs no quotation marks, and the marks round "two words" are not part of the value.
    ASSERT_EQ(Parse({"prog", "-DX", "-DA=&H10;B=\"two words\";C=;D=text;E!=-5"}), 0);
    // Looks the name up in the global symbols, which ignore case: "x" finds the X defined above.
    auto constant = [this](const char* name) {
        Token* symbol = nullptr;
        EXPECT_TRUE(BTreeFind(comp->symbols.global, name, &symbol)) << name;
        return symbol ? static_cast<ConstantSymbol*>(symbol) : nullptr;
    };
    EXPECT_EQ(constant("x")->value, 1u);
    EXPECT_EQ(constant("A")->value, 16u);
    EXPECT_EQ(constant("B")->valueKind, 4);
    EXPECT_EQ(constant("B")->text, "two words");
    EXPECT_EQ(constant("C")->valueKind, 4);
    EXPECT_EQ(constant("C")->text, "");
    EXPECT_EQ(constant("D")->text, "text");
    // The value field is unsigned, so -5 is stored as its 32-bit two's complement and has to be
    // cast back before it is compared.
    EXPECT_EQ(static_cast<int32_t>(constant("E!")->value), -5);
    // The texts of both -D options are joined with a semicolon and kept as written, quotation
    // marks included.
    EXPECT_EQ(comp->options.definitionText, "X;A=&H10;B=\"two words\";C=;D=text;E!=-5");
    // A second definition of the same name is refused even when the case differs, and the message
    // quotes the later spelling.
    EXPECT_EQ(Parse({"prog", "-DX", "-Dx"}), 1);
    EXPECT_EQ(err_, "Error: Illegal redefinition of symbol \"x\"\n");
}

TEST_F(OptionValuesTest, MachineStackStateAndSerialNumber)
{
    // Both meanings of -S stand side by side here without counting as duplicates: the number sets
    // the stack size and the letter, in lower case, sets the card state.
    ASSERT_EQ(Parse({"prog", "-C3.31", "-S100", "-sr"}), 0);
    EXPECT_EQ(comp->machine.name, "VQ3.31");
    EXPECT_EQ(comp->options.stackSize, 100);
    EXPECT_EQ(comp->options.cardState, 4);
    // -CE with one digit is another way to write a 3.x target: -CE5 gives the same machine name as
    // -C3.5 would. -CE alone is an unknown sub-type.
    ASSERT_EQ(Parse({"prog", "-CE5"}), 0);
    EXPECT_EQ(comp->machine.name, "VQ3.5");
    ASSERT_EQ(Parse({"prog"}), 0);
    EXPECT_EQ(comp->machine.type, 0u);
    EXPECT_EQ(comp->options.debugCardState, 3);
    // &O777 is octal: 7 * 64 + 7 * 8 + 7 = 511. The serial number is given in lower case and its
    // digit pairs become bytes from left to right. 65534 is the largest stack size taken for this
    // machine; the next value is refused below.
    ASSERT_EQ(Parse({"prog", "-CM", "-N0123456789abcdef", "-SP", "-H&O777", "-S65534"}), 0);
    const uint8_t serial[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_TRUE(std::equal(serial, serial + 8, comp->options.serialNumber));
    EXPECT_EQ(comp->options.cardState, 2);
    EXPECT_EQ(comp->options.heapSize, 511);
    EXPECT_EQ(comp->options.stackSize, 65534);
    EXPECT_EQ(Parse({"prog", "-CM", "-S65535"}), 1);
    EXPECT_EQ(err_, "Error: Invalid stack size\n");
    // Repeated -I options add up, joined with semicolons, and one option may itself hold a list.
    ASSERT_EQ(Parse({"prog", "-I/a", "-Ib;c"}), 0);
    EXPECT_EQ(comp->options.includeText, "/a;b;c");
}

// Every option of the entry's table, written as the entry writes it, is taken by the parser and
// sets what the table describes: the output files their help's extension, the choices each their
// state, the defaults what the parser takes without the option.
TEST_F(OptionValuesTest, EveryOptionOfTheTableIsParsed)
{
    // The key and value are those of the option table, not command-line text; the test turns them
    // into arguments. The function tells from the finished Compilation whether the option had its
    // effect.
    struct Case {
        const char* key;
        const char* value;
        std::vector<std::string> context;  // further arguments the option needs
        std::function<bool(const Compilation&)> sets;
    };
    const std::vector<Case> cases = {
        {"Target", "3.9", {}, [](const Compilation& c) { return c.machine.name == "VQ3.9"; }},
        {"Target", "M", {}, [](const Compilation& c) { return c.machine.type == mtPluvane; }},
        {"Define", "N=7", {}, [](const Compilation& c) { return c.options.definitionText == "N=7"; }},
        {"IncludePath", "inc", {},
         [](const Compilation& c) { return c.options.includeFolders == std::vector<std::string>{"inc"}; }},
        {"StackSize", "&H30", {}, [](const Compilation& c) { return c.options.stackSize == 48; }},
        {"HeapSize", "100", {"-CM"}, [](const Compilation& c) { return c.options.heapSize == 100; }},
        {"SerialNumber", "00000000000000FF", {"-CM"},
         [](const Compilation& c) { return c.options.serialNumberGiven && c.options.serialNumber[7] == 0xFF; }},
        {"DeleteOnFailure", "", {}, [](const Compilation& c) { return c.options.deleteOutputs; }},
        {"OptionText", "any words", {}, [](const Compilation& c) { return c.options.optionTextP == "any words"; }},
        {"Version", "", {}, [](const Compilation& c) { return c.options.versionFlag; }},
        {"OutputMode", "D", {}, [](const Compilation& c) { return c.options.outputMode == outputShort; }},
        {"OutputMode", "C", {}, [](const Compilation& c) { return c.options.outputMode == outputConsole; }},
        {"OutputMode", "I", {}, [](const Compilation& c) { return c.options.outputMode == outputSentences; }},
        {"OutputMode", "F", {}, [](const Compilation& c) { return c.options.outputMode == outputFileList; }},
        {"CardState", "L", {"-C3.9"}, [](const Compilation& c) { return c.options.cardState == stateLoad; }},
        {"CardState", "P", {"-CM"}, [](const Compilation& c) { return c.options.cardState == statePers; }},
        {"CardState", "T", {"-C3.9"}, [](const Compilation& c) { return c.options.cardState == stateTest; }},
        {"CardState", "R", {"-C3.9"}, [](const Compilation& c) { return c.options.cardState == stateRun; }},
    };
    // Collects the keys that were tried, so that the check near the end can fail for a table entry
    // that has neither a case above nor the kind outputFile. An option added to the table thus
    // needs a case here.
    std::set<std::string> covered;
    for (const Case& one : cases) {
        SCOPED_TRACE(std::string(one.key) + "=" + one.value);
        // The arguments are built by the code that the table's users rely on, so the test checks
        // its spelling of each option against the parser. The context goes behind them, which also
        // shows that a target may follow the option that depends on it.
        std::vector<std::string> arguments = CompilerOptionValues{"prog", {{one.key, one.value}}}.Arguments();
        arguments.insert(arguments.end(), one.context.begin(), one.context.end());
        ASSERT_EQ(Parse(arguments), 0) << err_;
        EXPECT_TRUE(one.sets(*comp));
        covered.insert(one.key);
        const CompilerOptionInfo* info = FindCompilerOption(one.key);
        ASSERT_NE(info, nullptr);
        if (info->kind == OptionKind::choice) {
            // The bars round both texts make the search match a whole choice: a value that is
            // merely part of a longer choice is not found.
            const std::string choices = std::string("|") + info->choices + "|";
            EXPECT_NE(choices.find(std::string("|") + one.value + "|"), std::string::npos);
        }
    }
    // A file option without a name names the output after the input with its help's extension;
    // the card outputs need a card target.
    for (const CompilerOptionInfo& info : CompilerOptionTable()) {
        if (info.kind != OptionKind::outputFile)
            continue;
        SCOPED_TRACE(info.key);
        const std::string help = info.help;
        // The extension is cut from the end of the help text. For "Image file (.IMG)", 17
        // characters long, open is 11, and substr(13, 17 - 11 - 3) gives the three letters IMG
        // without the dot and the closing bracket. The help of an output file therefore has to end
        // in this form.
        const size_t open = help.rfind("(.");
        ASSERT_NE(open, std::string::npos);
        const std::string extension = help.substr(open + 2, help.size() - open - 3);
        // Builds the line for this option, with a target that allows the output: an application
        // file needs -CM, a load sequence or command list file a 3.x card. Other outputs are tried
        // with the default terminal target.
        auto arguments = [&info](const char* name) {
            std::vector<std::string> list = CompilerOptionValues{"prog", {{info.key, name}}}.Arguments();
            const std::string key = info.key;
            if (key == "ApplicationFile")
                list.push_back("-CM");
            else if (key == "LoadSequenceFile" || key == "CommandListFile")
                list.push_back("-C3.9");
            return list;
        };
        ASSERT_EQ(Parse(arguments("")), 0) << err_;
        // The table does not tell which slot of outputNames an option fills, so every slot is
        // searched for the expected name.
        bool named = false;
        for (const std::string& name : comp->options.outputNames)
            named = named || name == "prog." + extension;
        EXPECT_TRUE(named) << extension;
        // And with a name of its own.
        ASSERT_EQ(Parse(arguments("out.x")), 0) << err_;
        // A count of exactly 1 also shows that the name did not end up in a second output, and
        // that its own extension was kept.
        EXPECT_EQ(std::count(comp->options.outputNames, std::end(comp->options.outputNames), "out.x"), 1);
        covered.insert(info.key);
    }
    for (const CompilerOptionInfo& info : CompilerOptionTable())
        EXPECT_TRUE(covered.count(info.key)) << info.key << " has no case";

    // The defaults are what the parser takes without the option.
    ASSERT_EQ(Parse({"prog"}), 0);
    EXPECT_STREQ(FindCompilerOption("Target")->defaultValue, "T");
    EXPECT_EQ(comp->machine.type, mtTerminal);
    EXPECT_STREQ(FindCompilerOption("OutputMode")->defaultValue, "C");
    EXPECT_EQ(CompilerOptions{}.outputMode, outputConsole);  // the fixture sets its own
    EXPECT_STREQ(FindCompilerOption("CardState")->defaultValue, "T");
    // For the terminal target the default state is found in debugCardState; cardState is what the
    // state option sets for a card.
    EXPECT_EQ(comp->options.debugCardState, stateTest);
}

TEST_F(OptionValuesTest, NumberSyntax)
{
    // This test decides between the two meanings of -S: a sign, a digit or an & with a valid
    // number behind it counts as a number, while the letter of a state does not. The length is
    // passed separately.
    EXPECT_TRUE(IsNumericText("+1", 2));
    EXPECT_TRUE(IsNumericText("&h1", 3));
    EXPECT_TRUE(IsNumericText("&7", 2));
    EXPECT_FALSE(IsNumericText("&X", 2));
    EXPECT_FALSE(IsNumericText("L", 1));
    comp = std::make_unique<Compilation>();
    // Signs add up: two minus signs cancel out, and a plus followed by a minus gives the negative
    // value, returned as its 32-bit two's complement 4294967284.
    EXPECT_EQ(ParseNumber(*comp, "-S", "--12", 4), 12u);
    EXPECT_EQ(ParseNumber(*comp, "-S", "+-12", 4), static_cast<uint32_t>(-12));
    // 2^32 - 1 is the largest value that fits, in decimal as in hexadecimal.
    EXPECT_EQ(ParseNumber(*comp, "-S", "4294967295", 10), 4294967295u);
    EXPECT_EQ(ParseNumber(*comp, "-S", "&HFFFFFFFF", 10), 4294967295u);
    // An & without a letter means octal: 1 * 8 + 7 = 15.
    EXPECT_EQ(ParseNumber(*comp, "-S", "&17", 3), 15u);
    testing::internal::CaptureStderr();
    // The three refusals are the first value past 32 bits in decimal, the same value in octal (4 *
    // 8^10 = 2^32) and a prefix without digits. The second argument of ParseNumber is the option
    // text that the message quotes, which is why it repeats the number.
    EXPECT_THROW(ParseNumber(*comp, "-S4294967296", "4294967296", 10), CompilerExit);
    EXPECT_THROW(ParseNumber(*comp, "-S&O40000000000", "&O40000000000", 13), CompilerExit);
    EXPECT_THROW(ParseNumber(*comp, "-S&H", "&H", 2), CompilerExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: -S4294967296: invalid integer constant\n"
              "Error: -S&O40000000000: invalid integer constant\n"
              "Error: -S&H: invalid integer constant\n");
}

// The machine type decides which of the figures are printed: code and data size for the terminal,
// used and total EEPROM for the Ambrel card, the application's EEPROM for the Pluvane one. The
// short mode prints a letter and a bare number per line. Percentages are rounded: 3000 of 8000 is
// 37.5 and appears as 38.
TEST(StatisticsTest, LinesByMachineAndMode)
{
    testing::internal::CaptureStdout();
    PrintStatistics(mtTerminal, outputConsole, 1234, 56, 0, 0, 0);
    PrintStatistics(mtTerminal, outputShort, 1234, 56, 0, 0, 0);
    PrintStatistics(mtAmbrel, outputSentences, 0, 0, 3000, 8000, 0);
    PrintStatistics(mtAmbrel, outputShort, 0, 0, 3000, 8000, 0);
    PrintStatistics(mtPluvane, outputConsole, 0, 0, 0, 0, 700);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Code size: 1234 bytes (2%)  Data size: 56 bytes (0%)\n"
              "C:1234\nD:56\n"
              "EEPROM usage: 3000 bytes out of 8000 (38%)\n"
              "E:3000\nS:8000\n"
              "Application EEPROM usage: 700 bytes\n");
}

}  // namespace

namespace {

// The EEPROM image of a card configuration: blocks land relative to the EEPROM start, and a
// block that reaches over either end of the image keeps the part inside it.
TEST(ConfigurationImageTest, BlocksAreClippedToTheImage)
{
    // The image covers 0x1000 to 0x1007. The block at 0x0FFE loses its first two bytes, so A2
    // lands at offset 0; the one at 0x1007 has room for C0 alone. The last two blocks lie wholly
    // outside and must leave no trace.
    CardConfiguration configuration;
    configuration.eepromImageSize = 8;
    configuration.eepromStart = 0x1000;
    configuration.blocks = {
        {0x0FFE, {0xA0, 0xA1, 0xA2, 0xA3}},  // starts before the EEPROM
        {0x1004, {0xB0, 0xB1}},
        {0x1007, {0xC0, 0xC1, 0xC2}},        // runs past its end
        {0x0F00, {0xD0}},                    // wholly before
        {0x2000, {0xE0}},                    // wholly after
    };
    // Offsets 2, 3 and 6 are reached by no block and keep the fill value 0xFF.
    EXPECT_EQ(ConfigurationImage(configuration),
              (std::vector<uint8_t>{0xA2, 0xA3, 0xFF, 0xFF, 0xB0, 0xB1, 0xFF, 0xC0}));
    // With this flag set the fill value is 0x00 instead of 0xFF. The blocks are cleared so that
    // the result shows nothing but the fill.
    configuration.machineFlags = 0x80;
    configuration.blocks.clear();
    EXPECT_EQ(ConfigurationImage(configuration), std::vector<uint8_t>(8, 0x00));
}

}  // namespace
