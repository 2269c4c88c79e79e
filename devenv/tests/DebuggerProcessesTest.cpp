// The debugger processes against fake debuggers: this test program itself, started under the
// names "tovanel" and "brolwick" with VQ_FAKE_DEBUGGER set, serves the window tag as a debugger's
// main window does. A project named "*refuse*" makes it refuse the first close request (the user
// cancelled its save question) and accept the next; "*quit*" makes it end on its own at once.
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

#include "devenv/BuildDriver.h"
#include "devenv/TreeItems.h"
#include "devenv/DebuggerProcesses.h"
#include "guikit/KitChannels.h"
#include "projects/CardProject.h"
#include "projects/TerminalProject.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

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
    if (project.find("quit") != std::string::npos) return 0;
    int argc = 1;
    char name[] = "fake-debugger";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const bool card = std::filesystem::path(arguments[0]).filename() == "brolwick";
    int refusals = project.find("refuse") != std::string::npos ? 1 : 0;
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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
using enum devenv::TreeItemKind;
using enum devenv::TreeItemRole;


class DebuggerProcessesTest : public ::testing::Test {
protected:
    testsupport::TempFolder programs{"debuggers"};
    testsupport::TempFolder work{"projects"};
    devenv::DebuggerProcesses debuggers;
    std::vector<std::unique_ptr<projects::BaseProject>> projects;
    std::unique_ptr<QTreeWidgetItem> root;
    int refreshes = 0;

    void SetUp() override {
        (void)kFakeDebugger;
        testsupport::UsePrivateIpcFolder();
        setenv("VQ_FAKE_DEBUGGER", "1", 1);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::filesystem::create_symlink(self, programs / "tovanel");
        std::filesystem::create_symlink(self, programs / "brolwick");
        debuggers.programFolder = QString::fromStdString(programs.path);
        debuggers.refreshTree = [this] { ++refreshes; };
        std::filesystem::create_directory(work / "sub");
    }
    void TearDown() override {
        // Fakes still running are ours: end them by their own ids.
        for (const QString& key : debuggers.Keys()) {
            const pid_t pid = debuggers.Pid(key);
            if (pid > 0 && debuggers.IsDebuggerRunning(key)) kill(pid, SIGTERM);
        }
        unsetenv("VQ_FAKE_DEBUGGER");
    }

    template <class Project>
    Project* Make(const std::string& file) {
        std::ofstream(work / file) << "";
        projects.push_back(std::make_unique<Project>(QFileInfo(QString::fromStdString(work / file))));
        return static_cast<Project*>(projects.back().get());
    }
    QTreeWidgetItem* Child(QTreeWidgetItem* parent, int kind, projects::BaseProject* project, bool checked) {
        auto* item = new QTreeWidgetItem(parent, kind);
        item->setText(0, project->ProjectFileInfo().fileName());
        item->setToolTip(0, devenv::DebuggerProcesses::KeyOf(*project));
        item->setData(0, ProjectRole, QVariant::fromValue(static_cast<void*>(project)));
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        return item;
    }
    // A multi-project item over the terminal programs and cards given by file name.
    QTreeWidgetItem* MultiProject(const std::vector<std::pair<std::string, bool>>& terminals,
                                  const std::vector<std::pair<std::string, bool>>& cards) {
        root = std::make_unique<QTreeWidgetItem>(ProjectItem);
        auto* terminalGroup = new QTreeWidgetItem(root.get(), TerminalGroupItem);
        auto* cardGroup = new QTreeWidgetItem(root.get(), CardGroupItem);
        for (const auto& [file, checked] : terminals)
            Child(terminalGroup, TerminalItem, Make<projects::TerminalProject>(file), checked);
        for (const auto& [file, checked] : cards) Child(cardGroup, CardItem, Make<projects::CardProject>(file), checked);
        return root.get();
    }
    QString Key(const std::string& file) { return QFileInfo(QString::fromStdString(work / file)).canonicalFilePath(); }
    bool Serving(const std::string& file) {
        return testsupport::WaitUntil([&] { return guikit::ReadWindowTag(debuggers.Pid(Key(file)), 200).has_value(); });
    }
};

TEST_F(DebuggerProcessesTest, StartsEachDebuggerWithItsProjectAndStopsThemByHandshake) {
    QTreeWidgetItem* project = MultiProject({{"sub/refuse.vqt", true}}, {{"close.vqc", true}});
    debuggers.Start(project);
    EXPECT_EQ(refreshes, 1);
    ASSERT_EQ(debuggers.Keys(), QStringList({Key("close.vqc"), Key("sub/refuse.vqt")}));
    ASSERT_TRUE(Serving("sub/refuse.vqt"));
    ASSERT_TRUE(Serving("close.vqc"));
    // Each got the absolute path of its project, in the project's folder.
    EXPECT_EQ(ReadFile(work / "sub/refuse.vqt.started"), (work / "sub/refuse.vqt") + "\n" + (work / "sub") + "\n");
    EXPECT_EQ(ReadFile(work / "close.vqc.started"), (work / "close.vqc") + "\n" + work.path.string() + "\n");
    EXPECT_EQ(guikit::KindOf(*guikit::ReadWindowTag(debuggers.Pid(Key("sub/refuse.vqt")))), 3u);
    EXPECT_EQ(guikit::KindOf(*guikit::ReadWindowTag(debuggers.Pid(Key("close.vqc")))), 2u);

    // The refusing one stays, and stopping it touches nothing else.
    EXPECT_FALSE(debuggers.StopDebugger(Key("sub/refuse.vqt")));
    EXPECT_EQ(debuggers.Entry(Key("sub/refuse.vqt"))->closeState, guikit::CloseAnswer::refused);
    EXPECT_TRUE(debuggers.IsDebuggerRunning(Key("sub/refuse.vqt")));
    EXPECT_TRUE(debuggers.IsDebuggerRunning(Key("close.vqc")));

    const pid_t closing = debuggers.Pid(Key("close.vqc"));
    EXPECT_TRUE(debuggers.StopDebugger(Key("close.vqc")));
    EXPECT_FALSE(debuggers.IsDebuggerRunning(Key("close.vqc")));
    EXPECT_NE(kill(closing, 0), 0);  // ended and collected
    EXPECT_TRUE(debuggers.IsDebuggerRunning(Key("sub/refuse.vqt")));

    // Asked again, the first one closes.
    EXPECT_TRUE(debuggers.StopDebugger(Key("sub/refuse.vqt")));
    EXPECT_TRUE(debuggers.Keys().isEmpty());
}

TEST_F(DebuggerProcessesTest, StopWithoutARunningDebuggerIsDoneAtOnce) {
    EXPECT_TRUE(debuggers.StopDebugger(Key("nothing.vqt")));
    MultiProject({{"quit.vqt", true}}, {});
    debuggers.StartTerminalDebugger(static_cast<projects::TerminalProject*>(projects[0].get()));
    const pid_t pid = debuggers.Pid(Key("quit.vqt"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(work / "quit.vqt.started"); }));
    // Whether it has ended yet or not, the stop finds no window that refuses.
    EXPECT_TRUE(debuggers.StopDebugger(Key("quit.vqt")));
    EXPECT_TRUE(debuggers.Keys().isEmpty());
}

TEST_F(DebuggerProcessesTest, TheTimerDropsEndedDebuggersAndRefreshesOnce) {
    MultiProject({{"quit-a.vqt", true}, {"quit-b.vqt", true}}, {});
    debuggers.Start(root.get());
    ASSERT_EQ(debuggers.Keys().size(), 2);
    refreshes = 0;
    int drops = 0;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        drops += debuggers.CheckForStopped() ? 1 : 0;
        return debuggers.Keys().isEmpty();
    }));
    EXPECT_EQ(refreshes, drops);
    EXPECT_GE(drops, 1);
    EXPECT_FALSE(debuggers.CheckForStopped());
    EXPECT_EQ(refreshes, drops);
}

TEST_F(DebuggerProcessesTest, StartCheckedTakesCheckedStoppedOnes) {
    QTreeWidgetItem* project =
        MultiProject({{"t1.vqt", true}, {"t2.vqt", false}}, {{"c1.vqc", false}, {"c2.vqc", true}});
    debuggers.StartChecked(project->child(1)->child(1));  // a card item: nothing at all
    EXPECT_TRUE(debuggers.Keys().isEmpty());
    EXPECT_EQ(refreshes, 0);
    debuggers.StartChecked(project);
    EXPECT_EQ(debuggers.Keys(), QStringList({Key("c2.vqc"), Key("t1.vqt")}));
    const pid_t first = debuggers.Pid(Key("t1.vqt"));
    // Start on the whole project starts only those not running.
    debuggers.Start(project);
    EXPECT_EQ(debuggers.Keys().size(), 4);
    EXPECT_EQ(debuggers.Pid(Key("t1.vqt")), first);
    for (const char* file : {"t1.vqt", "t2.vqt", "c1.vqc", "c2.vqc"}) ASSERT_TRUE(Serving(file)) << file;
    for (const QString& key : debuggers.Keys()) EXPECT_TRUE(debuggers.StopDebugger(key));
}

// Also shows the order of a start: terminal programs before cards.
TEST_F(DebuggerProcessesTest, AFailedStartIsToldAndNotRecorded) {
    debuggers.programFolder = QString::fromStdString(work / "no-programs");
    MultiProject({{"t.vqt", true}}, {{"c.vqc", true}});
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok).Then(QMessageBox::Ok);
    debuggers.Start(root.get());
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].what, "critical");
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Tovanel"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Unable to start Tovanel debugger"));
    EXPECT_EQ(prompt.asked()[1].title, QStringLiteral("Brolwick"));
    EXPECT_EQ(prompt.asked()[1].text, QStringLiteral("Unable to start Brolwick debugger"));
    EXPECT_TRUE(debuggers.Keys().isEmpty());
}

}  // namespace
