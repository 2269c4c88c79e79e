// Compiler runs of the projects: command lines, fake compilers that fail, hang or are missing,
// a real compile of an example through drevlin with its size summary and errors, the source-list
// run and the up-to-date check against the debug file with file times moved by utimensat.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/ProjectMessages.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"
#include "projects/tests/CoreApplication.h"
#include "testsupport/TempFolder.h"

namespace {

using namespace projects;

// The build passes both folders in as string macros. The examples are found relative to the test
// data, three levels up.
const std::string kDrevlin = std::string(VQ_BINARY_DIR) + "/bin/drevlin";
const std::string kExamples = std::string(VQ_TEST_DATA_DIR) + "/../../../examples";

// One call of the message sink, without the parent object it was given.
struct Message {
    ProjectMessageKind kind;
    QString title, text;
};

// Sets the compiler and its limits and records the messages for the test's lifetime.
struct RunFixture : ::testing::Test {
    testsupport::TempFolder folder{"compile"};
    std::vector<Message> messages;
    CompilerRunSettings previousSettings;
    ProjectMessageSink previousSink;

    // The sink and the compiler settings are shared by the whole process, so the previous ones are
    // kept for TearDown.
    void SetUp() override {
        projects_test::CoreApplication();
        // The lambda captures the fixture, so it must not stay installed after the test; TearDown
        // puts the old sink back.
        previousSink = SetProjectMessageSink([this](ProjectMessageKind kind, QObject*, const QString& title,
                                                    const QString& text) { messages.push_back({kind, title, text}); });
        previousSettings = SetCompilerRunSettings({QString::fromStdString(kDrevlin)});
    }
    // GoogleTest calls this even after a failed ASSERT in the test body, so a test that stops
    // early does not pass its compiler or sink on to the next one.
    void TearDown() override {
        SetCompilerRunSettings(previousSettings);
        SetProjectMessageSink(previousSink);
    }
    // The settings returned by this call are dropped on purpose: previousSettings must keep the
    // ones from before SetUp, however often a test changes the compiler.
    void UseCompiler(const std::string& program, int startMs = 30000, int finishMs = 30000) {
        SetCompilerRunSettings({QString::fromStdString(program), startMs, finishMs});
    }
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = folder / name;
        // The temporary stream closes at the end of this statement. A script still open for
        // writing could not be started on Linux.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Working on a copy makes the compiler's output files land in the test's folder instead of
    // beside the example.
    std::string Copy(const std::string& from, const std::string& name) {
        const std::string to = folder / name;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
};

// The parsers fill their results as they go, so a refused line can still leave numbers behind. The
// table fixes those leftovers too: "E:5 S: 6" fails with 5 and 0.
TEST(SummaryParsers, AcceptExactlyTheCompilersLines) {
    struct Case {
        const char* text;
        bool ok;
        int first, second;
    };
    // White space may follow the second number and may be missing between the two parts, but it
    // may not come first or stand after a colon. Other text at the end is refused although both
    // numbers were read. The value 99999999999 is beyond the int maximum of 2147483647 and leaves
    // 0.
    const Case eeprom[] = {
        {"E:1234\nS:8192\n", true, 1234, 8192},
        {"E:5 S:6", true, 5, 6},
        {"E:5\r\nS:6\r\n\t ", true, 5, 6},
        {"E:5S:6", true, 5, 6},
        {" E:5 S:6", false, 0, 0},
        {"E:5S:6x", false, 5, 6},
        {"E: 5 S:6", false, 0, 0},
        {"E:5 S: 6", false, 5, 0},
        {"E:1234\nS:8192\nC:7\n", false, 1234, 8192},
        {"E5 S:6", false, 0, 0},
        {"E:", false, 0, 0},
        {"", false, 0, 0},
        {"E:99999999999 S:1", false, 0, 0},
    };
    for (const Case& c : eeprom) {
        // Both start at 0 in each row, so a 0 in the table means that the parser stored nothing or
        // stored 0.
        int used = 0, size = 0;
        EXPECT_EQ(ParseEepromUsageLine(QByteArrayView(c.text), used, size), c.ok) << c.text;
        EXPECT_EQ(used, c.first) << c.text;
        EXPECT_EQ(size, c.second) << c.text;
    }
    int code = 0, data = 0;
    EXPECT_TRUE(ParseTerminalUsageLine("C:31\nD:809\n", code, data));
    EXPECT_EQ(code, 31);
    EXPECT_EQ(data, 809);
    // The terminal summary uses the letters C and D, so a line in the card's E and S form must not
    // pass for one.
    EXPECT_FALSE(ParseTerminalUsageLine("E:31\nS:809\n", code, data));
    int bytes = 0;
    EXPECT_TRUE(ParseApplicationUsageLine("A:812\r\n", bytes));
    EXPECT_EQ(bytes, 812);
    // Text after the number makes the line fail, while the line end in the case above is accepted.
    EXPECT_FALSE(ParseApplicationUsageLine("A:812 bytes", bytes));
    EXPECT_FALSE(ParseApplicationUsageLine("A:", bytes));
}

TEST(OutputLines, RunsOfLineEndsSeparateAndNulEndsALine) {
    // The four characters between the names count as one separator, so no empty line appears
    // between them.
    EXPECT_EQ(SplitOutputLines(QByteArrayView("a.bas\r\n\r\ninc\\b.inc\n")), QStringList({"a.bas", "inc\\b.inc"}));
    EXPECT_EQ(SplitOutputLines(QByteArrayView("\n\r\n")), QStringList());
    // The explicit length of 8 carries the view past the NUL; without it the text would end at
    // "ab". The rest of that line, "cd", is dropped, and the next line is still found.
    EXPECT_EQ(SplitOutputLines(QByteArrayView(std::string_view("ab\0cd\nef", 8))), QStringList({"ab", "ef"}));
    EXPECT_EQ(SplitOutputLines(QByteArrayView("last")), QStringList({"last"}));
}

// Compares whole lists, so the order of the arguments is tested along with their presence.
TEST(CompileArguments, TerminalProgramInTheOrderTheCompilerExpects) {
    TerminalProject project;
    ApplicationSettings& settings = *project.Application();
    settings.SetSourceFile(QFileInfo("C:/w/app.bas"));
    settings.SetIncludePaths({"C:/inc", "D:/lib"});
    // B is set before A, yet -DA=2 comes out before -DB, so the arguments do not follow the order
    // of the calls. A constant with an empty value is passed without an equals sign.
    settings.SetConstant("B", "");
    settings.SetConstant("A", "2");
    settings.SetImageFile(true);
    settings.SetListingFile(true);
    settings.SetMapFile(true);
    settings.SetAppFile(true);
    settings.SetExeFile(true);
    settings.SetStackSize(200);
    settings.SetHeapSize(300);
    // The heap size and the application file are set but add no argument here. With debug true the
    // list starts with -FD, with false it starts with -FI.
    EXPECT_EQ(TerminalCompileArguments(settings, true),
              QStringList({"-FD", "-X", "C:/w/app.bas", "-IC:/inc", "-ID:/lib", "-DA=2", "-DB", "-OD", "-OI",
                           "-OL", "-OM", "-E", "-S200"}));
    settings.SetExeFile(false);
    // A stack size of -1 takes the -S argument away.
    settings.SetStackSize(-1);
    settings.SetImageFile(false);
    EXPECT_EQ(TerminalCompileArguments(settings, false),
              QStringList({"-FI", "-X", "C:/w/app.bas", "-IC:/inc", "-ID:/lib", "-DA=2", "-DB", "-OD", "-OL", "-OM"}));
    // The source-list run takes the same source, include folders and constants, but neither -X nor
    // the output options. The empty first argument adds nothing to the list.
    EXPECT_EQ(SourceListArguments(QString(), settings),
              QStringList({"-FF", "C:/w/app.bas", "-IC:/inc", "-ID:/lib", "-DA=2", "-DB"}));
}

TEST_F(RunFixture, CompilersThatFailHangOrAreMissing) {
    TerminalProject project;
    ApplicationSettings& settings = *project.Application();
    QByteArray out, err;
    // A value that none of the scripts returns, so the check below can tell that Compile left it
    // alone.
    int exitCode = 99;

    // No source file: code 2, the warning, and no process (the script would leave a mark).
    const std::string mark = folder / "started";
    UseCompiler(Script("marking", "touch '" + mark + "'"));
    // A null settings argument means the project's own program settings, as the runs on prog.bas
    // further down show.
    EXPECT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 2);
    EXPECT_FALSE(std::filesystem::exists(mark));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, ProjectMessageKind::warning);
    EXPECT_EQ(messages[0].text, "No source file specified");
    // The title ends in a blank because there is no file name to put after it.
    EXPECT_EQ(messages[0].title, "Compiling ");
    EXPECT_EQ(exitCode, 99);
    // A source set to an empty file is no source either: the same warning, no process.
    settings.SetSourceFile(QFileInfo(QString::fromStdString(folder / "prog.bas")));
    settings.SetSourceFile(QFileInfo());
    messages.clear();
    EXPECT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 2);
    EXPECT_FALSE(std::filesystem::exists(mark));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "No source file specified");

    // The file prog.bas is not created. The scripts do not read it; only its name and folder
    // matter.
    settings.SetSourceFile(QFileInfo(QString::fromStdString(folder / "prog.bas")));
    // A compiler that fails: code 1 with its output, run in the source's folder.
    UseCompiler(Script("failing", "echo \"out $1 $(pwd)\"; echo 'Error: prog.bas line 3:' >&2; exit 3"));
    // The return value gives the kind of outcome, 1 for a compiler that failed, while exitCode
    // carries the compiler's own status, here 3.
    EXPECT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 1);
    // The script echoes its first argument and its working folder, which shows -FD for a debug run
    // and the folder of the source. The error text arrives separately in err.
    EXPECT_EQ(out, QByteArray("out -FD " + QByteArray::fromStdString(folder.path.string()) + "\n"));
    EXPECT_EQ(err, QByteArray("Error: prog.bas line 3:\n"));
    EXPECT_EQ(exitCode, 3);
    // One that is killed by a signal never counts as success.
    UseCompiler(Script("crashing", "kill -SEGV $$"));
    // Only the return value is checked, since a killed process has no exit status of its own.
    EXPECT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 1);

    // One that hangs is stopped at the end limit: code 4.
    messages.clear();
    // With exec the shell becomes the sleep process, so stopping the compiler leaves no sleeping
    // child behind. The limit of 200 ms keeps the test far below the 60 seconds of the sleep.
    UseCompiler(Script("hanging", "exec sleep 60"), 30000, 200);
    EXPECT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 4);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, ProjectMessageKind::critical);
    EXPECT_EQ(messages[0].title, "Compiling prog.bas");
    EXPECT_EQ(messages[0].text, "Compiler unresponsive");

    // One that is missing does not start: code 3.
    messages.clear();
    UseCompiler(folder / "no-such-compiler");
    EXPECT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 3);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to start compiler");
    // The source-list run has no error code; with a compiler that cannot start, its list is empty.
    EXPECT_TRUE(project.ListProgramSourceFiles(nullptr).isEmpty());
}

TEST_F(RunFixture, CompilesAnExampleAndChecksItIsUpToDate) {
    // Runs the real compiler, which SetUp has already selected.
    const std::string source = Copy(kExamples + "/hello.bas", "hello.bas");
    TerminalProject project;
    ApplicationSettings& settings = *project.Application();
    settings.SetSourceFile(QFileInfo(QString::fromStdString(source)));
    // The odd capital in the second folder is there for the letter-case check further down.
    settings.SetIncludePaths({QString::fromStdString(folder.path.string()), "/usr/Include"});
    settings.SetConstant("FAST", "");
    settings.SetConstant("LEVEL", "2");
    settings.SetImageFile(true);
    settings.SetStackSize(200);
    EXPECT_FALSE(project.IsUpToDate(nullptr));  // nothing compiled yet

    QByteArray out, err;
    int exitCode = -1;
    // An ASSERT, because everything below depends on the files of this compile. A failure prints
    // the compiler's error text.
    ASSERT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 0) << err.toStdString();
    EXPECT_EQ(exitCode, 0);
    int code = 0, data = 0;
    EXPECT_TRUE(ParseTerminalUsageLine(out, code, data)) << out.toStdString();
    EXPECT_GT(code, 0);
    EXPECT_GT(data, 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "hello.DBG"));
    EXPECT_TRUE(std::filesystem::exists(folder / "hello.IMG"));
    // The list names only the program itself, with its full path.
    EXPECT_EQ(project.ListProgramSourceFiles(nullptr), QStringList({QString::fromStdString(source)}));

    // The starting point for the checks below: each one changes a single setting, expects a
    // mismatch or a match, and puts the setting back.
    ASSERT_TRUE(project.IsUpToDate(nullptr));
    // Include folders that differ only in letter case still match; another order does not.
    settings.SetIncludePaths({QString::fromStdString(folder.path.string()), "/usr/include"});
    EXPECT_TRUE(project.IsUpToDate(nullptr));
    settings.SetIncludePaths({"/usr/include", QString::fromStdString(folder.path.string())});
    EXPECT_FALSE(project.IsUpToDate(nullptr));
    // Restores the compiled order, so that the next mismatch can only come from the stack size.
    settings.SetIncludePaths({QString::fromStdString(folder.path.string()), "/usr/Include"});
    // Another stack size, another constant value, another output flag.
    settings.SetStackSize(201);
    EXPECT_FALSE(project.IsUpToDate(nullptr));
    settings.SetStackSize(200);
    settings.SetConstant("LEVEL", "3");
    EXPECT_FALSE(project.IsUpToDate(nullptr));
    settings.SetConstant("LEVEL", "2");
    settings.SetMapFile(true);
    EXPECT_FALSE(project.IsUpToDate(nullptr));
    settings.SetMapFile(false);
    // Shows that undoing the changes is enough to match again, without a new compile.
    ASSERT_TRUE(project.IsUpToDate(nullptr));

    // The source's time moved by a second is an edit; moved back, it matches again.
    struct stat before {};
    ASSERT_EQ(stat(source.c_str(), &before), 0);
    // utimensat takes the access time first and the modification time second, so only the second
    // entry is moved. Both come from stat with their nanoseconds, so the old time can be restored
    // exactly.
    timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    // The text of the source is unchanged, so the file time alone makes the program out of date.
    EXPECT_FALSE(project.IsUpToDate(nullptr));
    times[1] = before.st_mtim;
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    EXPECT_TRUE(project.IsUpToDate(nullptr));
    std::filesystem::remove(source);
    // A source that no longer exists is not up to date, although the debug file is still there.
    EXPECT_FALSE(project.IsUpToDate(nullptr));
}

TEST_F(RunFixture, CompileErrorsComeBackWithFileAndLine) {
    const std::string source = folder / "bad.bas";
    std::ofstream(source) << "Print \"x\"\nFoo(\n";
    TerminalProject project;
    project.Application()->SetSourceFile(QFileInfo(QString::fromStdString(source)));
    QByteArray out, err;
    int exitCode = 0;
    EXPECT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 1);
    EXPECT_NE(exitCode, 0);
    // The compiler's message carries the full path of the source as it was given, followed by the
    // line number.
    EXPECT_NE(err.indexOf("Error: " + QByteArray::fromStdString(source) + " line 2:"), -1) << err.toStdString();
    // Errors in the program come back through the return value and err. The sink is for runs that
    // cannot start, hang or have no source.
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(project.IsUpToDate(nullptr));
}

// ---- Card projects: these need the built-in card configurations of the environment ----------

const SelvandorConfig* FindTarget(const char* name) {
    projects_test::CoreApplication();
    try {
        return SvDevEnvironment::FindBuiltInConfig(name);
    } catch (const std::exception& e) {
        // ADD_FAILURE works in a function that returns a value, where ASSERT macros do not. It
        // records the reason, and the null result lets the caller stop.
        ADD_FAILURE() << "the environment gives no card configurations: " << e.what();
        return nullptr;
    }
}

TEST_F(RunFixture, CardCompileArgumentsAndARealCardCompile) {
    const SelvandorConfig* ambrel = FindTarget("VQ3.9");
    // Stops here without a target, since the rest of the test depends on it.
    ASSERT_NE(ambrel, nullptr);
    CardProject project;
    project.SetTarget(ambrel);
    ApplicationSettings& settings = *project.Application(0);
    settings.SetSourceFile(QFileInfo("C:/w/app.bas"));
    settings.SetIncludePaths({"C:/inc", "D:/lib"});
    settings.SetImageFile(true);
    settings.SetListingFile(true);
    settings.SetAppFile(true);
    settings.SetStackSize(200);
    settings.SetHeapSize(300);
    // The target VQ3.9 appears as -C3.9, between -X and the source. As with a terminal program,
    // the heap size and the application file add nothing.
    EXPECT_EQ(CardCompileArguments(project, settings, true),
              QStringList({"-FD", "-X", "-C3.9", "C:/w/app.bas", "-IC:/inc", "-ID:/lib", "-OD", "-OI", "-OL", "-S200"}));

    const std::string source = Copy(kExamples + "/card/counter.bas", "counter.bas");
    // Swaps the made-up path for a real source and drops the made-up include folders before the
    // compiler runs; the image file stays switched on.
    settings.SetSourceFile(QFileInfo(QString::fromStdString(source)));
    settings.SetIncludePaths({});
    settings.SetListingFile(false);
    settings.SetAppFile(false);
    settings.SetStackSize(-1);
    QByteArray out, err;
    int exitCode = -1;
    ASSERT_EQ(project.Compile(nullptr, nullptr, true, out, err, exitCode), 0) << err.toStdString();
    int used = 0, size = 0;
    // A card program reports its size in the E and S form: EEPROM bytes used, then the total. The
    // numbers depend on the compiler, so only their relation is checked.
    EXPECT_TRUE(ParseEepromUsageLine(out, used, size)) << out.toStdString();
    EXPECT_GT(used, 0);
    EXPECT_LT(used, size);
    EXPECT_TRUE(project.IsUpToDate(nullptr));
    // Another card state than the compiled one (Test) is out of date.
    project.SetCardState(stateRun);
    EXPECT_FALSE(project.IsUpToDate(nullptr));
    // Back to the compiled state, so that the last check fails because of the target alone.
    project.SetCardState(stateTest);
    // So is another target.
    project.SetTarget(FindTarget("VQ3.8"));
    EXPECT_FALSE(project.IsUpToDate(nullptr));
}

}  // namespace
