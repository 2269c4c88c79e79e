// Tovanel's start-up: titles, the command line, the project file a path names, and the hooks and
// request callbacks through which the readers and the card debugger reach the terminal program.
#include <QSignalSpy>

#include <filesystem>

#include "DbgLib/TerminalDebugger.h"
#include "projects/ApplicationSettings.h"
#include "projects/ProjectPath.h"
#include "projects/TerminalProject.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/StartUp.h"
#include "termdebugger/TermProg.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

// Each title is a fixed prefix; a colon, a space and the file name follow only when the name isn't
// empty.
TEST(TerminalTitles, WithAndWithoutAProjectFile) {
    EXPECT_EQ(termdbg::TerminalTitle(""), "Terminal Program");
    EXPECT_EQ(termdbg::TerminalTitle("demo.VQT"), "Terminal Program: demo.VQT");
    EXPECT_EQ(termdbg::ConsoleTitle(""), "Terminal Program Console");
    EXPECT_EQ(termdbg::ConsoleTitle("demo.VQT"), "Terminal Program Console: demo.VQT");
}

TEST(TerminalProjectPath, EveryFormButAnAbsolutePathWithoutExtensionGetsVqt) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    // A relative argument is joined to the given folder and its ".." steps are folded away, so
    // sub/../demo.Vqt gives /work/here/demo.VQT. Whatever extension is there gives way to .VQT,
    // even .txt. Backslashes count as separators, and "C\x\demo.vqt" has no colon after the C, so
    // it is taken as a relative path.
    const Case cases[] = {
        {"demo.vqt", "/work/here/demo.VQT"},
        {"sub/../demo.Vqt", "/work/here/demo.VQT"},
        {"/p/demo.VQT", "/p/demo.VQT"},
        {"/p/demo", "/p/demo"},
        {"/p/demo.txt", "/p/demo.VQT"},
        {"demo", "/work/here/demo.VQT"},
        {"C\\x\\demo.vqt", "/work/here/C/x/demo.VQT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(projects::ProjectPathFromArgument(c.argument, "/work/here", ".VQT"), c.expected) << c.argument;
}

// The window's side as start-up drives it.
class RecordingWindow : public termdbg::TerminalWindow {
public:
    void Show() override { ++shown; }
    void SaveSettings() override { ++saves; }
    void RestoreSettings() override { ++restores; }
    void SetTitles(const QString& window, const QString& console) override {
        windowTitle = window;
        consoleTitle = console;
    }
    // Counters rather than flags, so that a test can tell one call from two.
    int shown = 0, saves = 0, restores = 0;
    QString windowTitle, consoleTitle;
};

// The handler and the process are built from references to the other members, so those are
// declared before them and outlive them on destruction.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        data.SetProject(&project);
        data.SetHandler(&handler);
        data.SetWindow(&window);
        handler.SetWindow(&window);
        // A project whose program has not been compiled: opening it offers a compile.
        projects::TerminalProject saved;
        // Only the name of demo.bas goes into the project; neither the source nor a demo.DBG is
        // created in the temporary folder. That is why opening the project leads to the compile
        // question.
        saved.Application()->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "demo.bas").string())));
        saved.SetProjectFileName(QString::fromStdString((folder.path / "demo.VQT").string()));
        // A fatal failure here keeps the test body from running without its project file.
        ASSERT_TRUE(saved.Save());
    }
    // Takes the arguments by value because the program name has to go in front as argv[0]. The
    // pointers are collected only after that insertion, which may move the strings, and they stay
    // valid until the call returns.
    bool Parse(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "tovanel");
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        return termdbg::ParseCommandLine(process, int(argv.size()), argv.data());
    }
    std::string Demo(const char* name) const { return (folder.path / name).string(); }

    testsupport::TempFolder folder{"tovanel-start"};
    projects::TerminalProject project;
    termdbg::TerminalApplicationData data;
    termdbg::ConsoleWindow console;
    termdbg::TerminalProgramHandler handler{data, project, console};
    RecordingWindow window;
    termdbg::TerminalDebuggerProcess process{data, handler, window, project};
};

TEST_F(StartUpTest, NoArgumentLeavesTheProjectUntitled) {
    testsupport::ScriptedPrompt prompt;
    EXPECT_TRUE(Parse({}));
    EXPECT_EQ(project.ProjectFile(), nullptr);
    EXPECT_EQ(window.shown, 1);
    EXPECT_FALSE(project.IsModified());
}

// A refused option doesn't end the parsing: the project is opened whether "-x" stands before or
// after it, and the result is still true.
TEST_F(StartUpTest, OptionsAreRefusedOnceEachAndTheLastProjectIsOpened) {
    // other.vqt doesn't exist, yet its line expects just the compile question and no load error,
    // so only the last path named is opened.
    const std::vector<std::vector<std::string>> lines = {
        {Demo("demo.vqt"), "-x"},
        {"-x", Demo("demo.vqt")},
        {Demo("other.vqt"), Demo("demo.vqt")},
    };
    for (const auto& line : lines) {
        testsupport::ScriptedPrompt prompt;
        const bool refused = line[0] == "-x" || line[1] == "-x";
        // Answers are used in the order they are queued, so the one for the refusal must come
        // before the one for the compile question.
        if (refused) prompt.Then(QMessageBox::Ok);
        prompt.Then(QMessageBox::Cancel);  // no compile now
        EXPECT_TRUE(Parse(line));
        ASSERT_EQ(prompt.asked().size(), refused ? 2u : 1u);
        if (refused) {
            EXPECT_EQ(prompt.asked()[0].title, "Terminal Debugger");
            EXPECT_EQ(prompt.asked()[0].text, "Invalid parameter");
        }
        EXPECT_EQ(prompt.asked().back().title, "Terminal Program");
        // The debug file is looked for beside the project under the project's base name.
        EXPECT_EQ(prompt.asked().back().text, QString::fromStdString(Demo("demo.DBG")) + ": file not found. Please compile");
        ASSERT_NE(project.ProjectFile(), nullptr);
        // The argument ended in .vqt; the project carries the rebuilt upper-case extension.
        EXPECT_EQ(project.ProjectFile()->fileName(), "demo.VQT");
        EXPECT_EQ(window.windowTitle, "Terminal Program: demo.VQT");
        EXPECT_EQ(window.consoleTitle, "Terminal Program Console: demo.VQT");
    }
}

TEST_F(StartUpTest, AMissingProjectNamesTheRebuiltFileName) {
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    // A failed load is reported in a message box, while the parse still returns true and the
    // project stays unmodified.
    EXPECT_TRUE(Parse({Demo("absent.vqt")}));
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, "VQT File Error");
    EXPECT_EQ(prompt.asked()[0].text, QString::fromStdString("Couldn't load file " + Demo("absent.VQT")));
    EXPECT_FALSE(project.IsModified());
}

// The hooks act on the debugger that the handler made current, never on a later one.
TEST(TerminalHooks, RunCodesTransactionsAndRequests) {
    termdbg::TerminalApplicationData data;
    dbg::TerminalDebugger debugger;
    dbg::RunRequest& request = debugger.Request();

    // Without a current debugger nothing happens and nothing breaks.
    termdbg::TerminalApplicationData::OnTransaction(1);
    termdbg::TerminalApplicationData::UpdateRunCode(0);
    termdbg::TerminalApplicationData::OnPauseRequest(nullptr, 0);
    // With no debugger to ask, the answer is to run on.
    EXPECT_EQ(termdbg::TerminalApplicationData::QueryRunCode(), uint32_t(dbg::rcRun));

    data.SetHookTarget(&debugger, nullptr);
    request.code = dbg::rcStepAcross;
    // The code comes back as a plain number, so the test pins the value 7 as well as the name.
    EXPECT_EQ(termdbg::TerminalApplicationData::QueryRunCode(), 7u);
    // The card side's answer: 1 runs on, anything else stops after the command.
    request.stepFrame = 0x40;
    termdbg::TerminalApplicationData::UpdateRunCode(1);
    EXPECT_EQ(request.code.load(), dbg::rcRun);
    EXPECT_EQ(request.stepFrame.load(), 0);
    termdbg::TerminalApplicationData::UpdateRunCode(5);
    EXPECT_EQ(request.code.load(), dbg::rcNone);

    struct Transaction {
        int32_t before;
        int phase;
        int32_t after;
    };
    // Phase 1 turns running into waiting for the card and phase 0 turns it back. A requested stop
    // survives both phases; otherwise a transaction that begins or ends after the request would
    // wipe it out.
    const Transaction transactions[] = {
        {dbg::psRunning, 1, dbg::psCardWaits},
        {dbg::psCardWaits, 0, dbg::psRunning},
        {dbg::psStopRequested, 1, dbg::psStopRequested},
        {dbg::psStopRequested, 0, dbg::psStopRequested},
    };
    for (const Transaction& t : transactions) {
        debugger.State() = t.before;
        termdbg::TerminalApplicationData::OnTransaction(t.phase);
        EXPECT_EQ(debugger.State().load(), t.after) << t.before << " " << t.phase;
    }

    // A run request is taken while the program is paused or not yet started.
    QSignalSpy runs(&data.runWatcher, &projects::SvDevEventCallback::EventSignal);
    // Four states are tried and two signals expected: the running and card-waiting states drop the
    // request, the paused and loaded ones pass it on through the watcher.
    for (int32_t state : {int32_t(dbg::psRunning), int32_t(dbg::psCardWaits), int32_t(dbg::psPaused),
                          int32_t(dbg::psLoaded)}) {
        debugger.State() = state;
        termdbg::TerminalApplicationData::OnRunRequest(&data.runWatcher, 0);
    }
    EXPECT_EQ(runs.count(), 2);
    // The loop left the state at psLoaded; a pause request sets its flag even then.
    termdbg::TerminalApplicationData::OnPauseRequest(&data.pauseWatcher, 0);
    EXPECT_TRUE(request.pause.load());
    // The debugger is declared after data and so is destroyed first. Clearing the target keeps the
    // hooks from holding a pointer to it.
    data.SetHookTarget(nullptr, nullptr);
}

}  // namespace
