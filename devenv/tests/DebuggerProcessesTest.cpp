// The debugger processes as the project tree drives them (Start, Start Checked, Stop and the
// process watch through the main window's services), against fake debuggers: this test program
// itself, started under the names "tovanel" and "brolwick" with VQ_FAKE_DEBUGGER set, serves the
// window tag as a debugger's main window does. A file "<project file>.refuse" makes it refuse
// the first close request (the user cancelled its save question) and accept the next;
// "<project file>.quit" makes it end on its own, serving no window, once "<project file>.end"
// exists (so that the test sees it started before it ends, however slow the machine).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTreeWidgetItem>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "devenv/CompilerOutputBrowser.h"
#include "devenv/DebuggerProcesses.h"
#include "devenv/MainWindow.h"
#include "devenv/tests/TreeTestSupport.h"
#include "guikit/KitChannels.h"
#include "testsupport/PrivateIpcFolder.h"

namespace {

using namespace treetest;

std::vector<std::string> CommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

// The fake debugger: records its argument and working folder beside the project, then serves
// its window tag until a close request is accepted.
int FakeDebugger() {
    const std::vector<std::string> arguments = CommandLine();
    if (arguments.size() != 2) return 2;
    const std::string project = arguments[1];
    std::ofstream(project + ".started") << project << "\n" << std::filesystem::current_path().string() << "\n";
    if (std::filesystem::exists(project + ".quit")) {
        // Bounded, so that a fake whose test failed early does not linger.
        for (int wait = 0; wait < 3000 && !std::filesystem::exists(project + ".end"); ++wait) usleep(10'000);
        return 0;
    }
    int argc = 1;
    char name[] = "fake-debugger";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const bool card = std::filesystem::path(arguments[0]).filename() == "brolwick";
    int refusals = std::filesystem::exists(project + ".refuse") ? 1 : 0;
    std::unique_ptr<guikit::WindowTagServer> server;
    server = std::make_unique<guikit::WindowTagServer>(
        card ? guikit::ProgramKind::brolwick : guikit::ProgramKind::tovanel, [&] {
            const uint32_t word = server->Word();
            const bool accept = refusals-- <= 0;
            server->AnswerClose(word, accept);
            if (accept) QCoreApplication::quit();
        });
    if (!server->Listen()) return 3;
    return app.exec();
}

const bool kFakeDebugger = [] {
    if (std::getenv("VQ_FAKE_DEBUGGER")) _exit(FakeDebugger());
    return false;
}();

std::string DebuggerReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class DebuggerProcessesTest : public ProjectsTree {
protected:
    testsupport::TempFolder programs{"debuggers"};
    devenv::CompilerOutputBrowser output;
    devenv::WindowTreeServices windowServices{*tree, output, {}};
    devenv::DebuggerProcesses& debuggers = windowServices.debuggers;

    void SetUp() override {
        (void)kFakeDebugger;
        testsupport::UsePrivateIpcFolder();
        setenv("VQ_FAKE_DEBUGGER", "1", 1);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::filesystem::create_symlink(self, programs / "tovanel");
        std::filesystem::create_symlink(self, programs / "brolwick");
        debuggers.programFolder = QString::fromStdString(programs.path);
        tree->SetServices(&windowServices);
        Open(root / "Demo.vqp");
    }
    void TearDown() override {
        // Fakes still running are ours: end them by their own ids.
        for (const QString& key : debuggers.Keys()) {
            const pid_t pid = debuggers.Pid(key);
            if (pid > 0 && debuggers.IsDebuggerRunning(key)) kill(pid, SIGTERM);
        }
        unsetenv("VQ_FAKE_DEBUGGER");
        tree->SetServices(&services);
    }

    // The sub-project item of the file (relative to the multi-project's folder).
    QTreeWidgetItem* Item(const std::string& file) {
        const QString key = Key(file);
        for (QTreeWidgetItem* group : {Terminals(), Cards()})
            for (int i = 0; i < group->childCount(); ++i)
                if (group->child(i)->toolTip(0) == key) return group->child(i);
        ADD_FAILURE() << "no item for " << file;
        return nullptr;
    }
    void On(QTreeWidgetItem* item, void (devenv::ProjectsTreeWidget::*command)()) {
        tree->SetContextItem(item);
        (tree.get()->*command)();
    }
    bool Red(const std::string& file) { return Item(file)->foreground(0).color() == QColor(Qt::red); }
    QString Key(const std::string& file) { return Canonical(root / file); }
    bool Serving(const std::string& file) {
        return testsupport::WaitUntil([&] { return guikit::ReadWindowTag(debuggers.Pid(Key(file)), 200).has_value(); });
    }
};

using devenv::ProjectsTreeWidget;

TEST_F(DebuggerProcessesTest, StartsEachDebuggerWithItsProjectAndStopsThemByHandshake) {
    WriteText(root / "Host.vqt.refuse", "");
    On(Top(), &ProjectsTreeWidget::StartChecked);
    ASSERT_EQ(debuggers.Keys(), QStringList({Key("Host.vqt"), Key("Reader/Reader.vqc")}));
    ASSERT_TRUE(Serving("Host.vqt"));
    ASSERT_TRUE(Serving("Reader/Reader.vqc"));
    EXPECT_TRUE(Red("Host.vqt"));
    EXPECT_TRUE(Red("Reader/Reader.vqc"));
    EXPECT_FALSE(Red("Tool.vqt"));
    // Each got the absolute path of its project, in the project's folder.
    EXPECT_EQ(DebuggerReadFile(root / "Host.vqt.started"), (root / "Host.vqt").string() + "\n" + root.string() + "\n");
    EXPECT_EQ(DebuggerReadFile(root / "Reader/Reader.vqc.started"),
              (root / "Reader/Reader.vqc").string() + "\n" + (root / "Reader").string() + "\n");
    EXPECT_EQ(guikit::KindOf(*guikit::ReadWindowTag(debuggers.Pid(Key("Host.vqt")))), 3u);
    EXPECT_EQ(guikit::KindOf(*guikit::ReadWindowTag(debuggers.Pid(Key("Reader/Reader.vqc")))), 2u);

    // The refusing one stays, and stopping it touches nothing else.
    On(Item("Host.vqt"), &ProjectsTreeWidget::Stop);
    EXPECT_EQ(debuggers.Entry(Key("Host.vqt"))->closeState, guikit::CloseAnswer::refused);
    EXPECT_TRUE(debuggers.IsDebuggerRunning(Key("Host.vqt")));
    EXPECT_TRUE(debuggers.IsDebuggerRunning(Key("Reader/Reader.vqc")));
    EXPECT_TRUE(Red("Host.vqt"));

    const pid_t closing = debuggers.Pid(Key("Reader/Reader.vqc"));
    On(Item("Reader/Reader.vqc"), &ProjectsTreeWidget::Stop);
    EXPECT_FALSE(debuggers.IsDebuggerRunning(Key("Reader/Reader.vqc")));
    EXPECT_NE(kill(closing, 0), 0);  // ended and collected
    EXPECT_FALSE(Red("Reader/Reader.vqc"));
    EXPECT_TRUE(debuggers.IsDebuggerRunning(Key("Host.vqt")));

    // Asked again, the first one closes.
    On(Item("Host.vqt"), &ProjectsTreeWidget::Stop);
    EXPECT_TRUE(debuggers.Keys().isEmpty());
    EXPECT_FALSE(Red("Host.vqt"));
}

TEST_F(DebuggerProcessesTest, StopWithoutARunningDebuggerIsDoneAtOnce) {
    EXPECT_TRUE(debuggers.StopDebugger(Key("nothing.vqt")));
    WriteText(root / "Host.vqt.quit", "");
    On(Item("Host.vqt"), &ProjectsTreeWidget::Start);
    const pid_t pid = debuggers.Pid(Key("Host.vqt"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(root / "Host.vqt.started"); }));
    WriteText(root / "Host.vqt.end", "");
    // Whether it has ended yet or not, the stop finds no window that refuses.
    EXPECT_TRUE(debuggers.StopDebugger(Key("Host.vqt")));
    EXPECT_TRUE(debuggers.Keys().isEmpty());
}

// The tree's process watch drops the ended debuggers and shows them stopped.
TEST_F(DebuggerProcessesTest, TheWatchDropsEndedDebuggersAndTheTreeShowsThem) {
    WriteText(root / "Host.vqt.quit", "");
    WriteText(root / "Tool.vqt.quit", "");
    On(Terminals(), &ProjectsTreeWidget::Start);
    ASSERT_EQ(debuggers.Keys().size(), 2);
    WriteText(root / "Host.vqt.end", "");
    WriteText(root / "Tool.vqt.end", "");
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        tree->CheckForStopped();
        return debuggers.Keys().isEmpty();
    }));
    EXPECT_FALSE(Red("Host.vqt"));
    EXPECT_FALSE(Red("Tool.vqt"));
    EXPECT_FALSE(debuggers.CheckForStopped());
}

TEST_F(DebuggerProcessesTest, StartCheckedTakesCheckedStoppedOnes) {
    On(Item("Reader/Reader.vqc"), &ProjectsTreeWidget::StartChecked);  // a card item: nothing at all
    EXPECT_TRUE(debuggers.Keys().isEmpty());
    On(Top(), &ProjectsTreeWidget::StartChecked);
    EXPECT_EQ(debuggers.Keys(), QStringList({Key("Host.vqt"), Key("Reader/Reader.vqc")}));
    const pid_t first = debuggers.Pid(Key("Host.vqt"));
    // Start on the whole project starts only those not running.
    On(Top(), &ProjectsTreeWidget::Start);
    EXPECT_EQ(debuggers.Keys().size(), 4);
    EXPECT_EQ(debuggers.Pid(Key("Host.vqt")), first);
    for (const char* file : {"Host.vqt", "Tool.vqt", "Reader/Reader.vqc", "Key.vqc"}) ASSERT_TRUE(Serving(file)) << file;
    for (const QString& key : debuggers.Keys()) EXPECT_TRUE(debuggers.StopDebugger(key));
}

// Also shows the order of a start: terminal programs before cards.
TEST_F(DebuggerProcessesTest, AFailedStartIsToldAndNotRecorded) {
    debuggers.programFolder = QString::fromStdString(root / "no-programs");
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok).Then(QMessageBox::Ok);
    On(Top(), &ProjectsTreeWidget::StartChecked);
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].what, "critical");
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Tovanel"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Unable to start Tovanel debugger"));
    EXPECT_EQ(prompt.asked()[1].title, QStringLiteral("Brolwick"));
    EXPECT_EQ(prompt.asked()[1].text, QStringLiteral("Unable to start Brolwick debugger"));
    EXPECT_TRUE(debuggers.Keys().isEmpty());
}

}  // namespace
