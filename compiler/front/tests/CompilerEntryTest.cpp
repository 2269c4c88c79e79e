/*
 * Runs the compiler's entry point in-process on small programs written to a temporary folder, then
 * checks the return code, the diagnostics and the files left behind. Run does the directory switch
 * and stream capture and leaves the printed text in out and err. Tests that pass a Collector
 * compare structured diagnostics, and the one that passes no sink compares stderr text. The option
 * test compiles nothing: it checks how key and value pairs turn into arguments.
 */
#include "FrontEndTestSupport.h"

#include "compiler/front/CompilerEntry.h"

#include <gmock/gmock.h>

#include <set>
#include <stdexcept>

namespace compiler {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Diagnostic; failed comparisons then show the fields.
void PrintTo(const Diagnostic& d, std::ostream* out)
{
    *out << d.kind << " " << d.code << " " << d.file << ":" << d.line << " " << d.text;
}

}  // namespace compiler

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

// Collects what the compiler reports.
struct Collector : DiagnosticSink {
    void Report(const Diagnostic& d) override { seen.push_back(d); }
    std::vector<Diagnostic> seen;
};


// Runs the entry in the folder; stderr must stay empty.
class CompilerEntryTest : public ::testing::Test {
protected:
    int Run(const CompilerOptionValues& options, DiagnosticSink* sink)
    {
        // The current directory belongs to the whole process, so it is put back after the call for
        // later tests.
        const fs::path before = fs::current_path();
        fs::current_path(folder_.path);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = Compile(options, sink);
        // Fetching the text also ends the capture, which must happen before the next Run can start
        // one.
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        fs::current_path(before);
        return code;
    }
    TempFolder folder_;
    std::string out, err;
};

TEST_F(CompilerEntryTest, MessagesGoToTheSinkWithCodeFileAndLine)
{
    folder_.Write("warn.bas", "#Message hello\nConst A = 4294967296\nLoop\n");
    Collector sink;
    EXPECT_EQ(Run({"warn", {{"OutputMode", "D"}, {"ErrorFile", ""}}}, &sink), 1);
    EXPECT_EQ(err, "");
    const std::vector<Diagnostic> expected = {
        {Diagnostic::kindText, 0, "", 0, "#Message hello"},
        {Diagnostic::kindWarning, 171, "warn.bas", 2, "Constant too large"},
        {Diagnostic::kindError, 123, "warn.bas", 3, "LOOP and EXIT DO not allowed outside DO-loop"},
    };
    EXPECT_EQ(sink.seen, expected);
    // With a sink the messages are not written anywhere else.
    EXPECT_FALSE(fs::exists(folder_.path / "warn.ERR"));

    // Errors of the options themselves have no position.
    sink.seen.clear();
    EXPECT_EQ(Run({"", {{"StackSize", "1"}}}, &sink), 1);
    // ASSERT stops the test here, since indexing an empty vector below would be undefined.
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0], (Diagnostic{Diagnostic::kindError, 5, "", 0, "No input file on command line"}));
}

TEST_F(CompilerEntryTest, WithoutASinkTheMessagesArePrintedAsDrevlinPrintsThem)
{
    folder_.Write("warn.bas", "Const A = 4294967296\nLoop\n");
    EXPECT_EQ(Run({"warn", {{"OutputMode", "D"}}}, nullptr), 1);
    EXPECT_EQ(err, "Warning: warn.bas line 1:\nConstant too large\n"
                   "Error: warn.bas line 2:\nLOOP and EXIT DO not allowed outside DO-loop\n");
}

TEST_F(CompilerEntryTest, OptionsBecomeTheArgumentsOfTheCommandLine)
{
    const CompilerOptionValues options{
        "app.bas",
        {{"Target", "3.9"}, {"IncludePath", "C:/inc"}, {"IncludePath", "D:/lib"}, {"Define", "DEBUG"},
         {"DebugFile", ""}, {"ImageFile", "out.img"}, {"StackSize", "200"}, {"CardState", "L"},
         {"DeleteOnFailure", ""}}};
    // Each value is glued to its prefix in the order given, repeated keys repeat the argument, and
    // the input file comes last. StackSize 200 and CardState L share the letters -S, giving -S200
    // and -SL.
    EXPECT_EQ(options.Arguments(),
              (std::vector<std::string>{"-C3.9", "-IC:/inc", "-ID:/lib", "-DDEBUG", "-OD", "-OIout.img",
                                        "-S200", "-SL", "-X", "app.bas"}));
    // What a settings page lists: every command-line option, each key once.
    std::set<std::string> keys;
    for (const CompilerOptionInfo& option : CompilerOptionTable()) {
        EXPECT_TRUE(keys.insert(option.key).second) << option.key;
        EXPECT_EQ(option.prefix[0], '-');
        EXPECT_NE(std::string(option.help), "");
    }
    for (const char* letters : {"-C", "-D", "-E", "-F", "-H", "-I", "-N", "-OA", "-OC", "-OD", "-OE",
                                "-OI", "-OL", "-OM", "-OS", "-OT", "-P", "-S", "-V", "-X"}) {
        bool found = false;
        for (const CompilerOptionInfo& option : CompilerOptionTable())
            found = found || std::string(option.prefix) == letters;
        EXPECT_TRUE(found) << letters;
    }

    struct Bad {
        CompilerOptionValue option;
    };
    // An unknown key, a value on a plain switch and two empty values where one is required;
    // DebugFile above accepts an empty value.
    for (const Bad& bad : {Bad{{"NoSuchOption", "x"}}, Bad{{"DeleteOnFailure", "yes"}},
                           Bad{{"StackSize", ""}}, Bad{{"IncludePath", ""}}})
        EXPECT_THROW((CompilerOptionValues{"a.bas", {bad.option}}.Arguments()), std::invalid_argument)
            << bad.option.key;
}

TEST_F(CompilerEntryTest, AGoodProgramWritesTheRequestedFiles)
{
    folder_.Write("good.bas", "Public x%\nx% = 1\n");
    Collector sink;
    EXPECT_EQ(Run({"good", {{"DebugFile", ""}, {"OutputMode", "D"}}}, &sink), 0);
    EXPECT_TRUE(sink.seen.empty());
    EXPECT_TRUE(fs::exists(folder_.path / "good.DBG"));
}

}  // namespace
