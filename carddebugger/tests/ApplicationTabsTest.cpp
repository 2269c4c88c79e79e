// The main window's view of a multi-application (Pluvane) project: the tab bar above the source
// view with one tab per application, the Application menu rebuilt from the build states each time
// it opens, moving a tab, and the question before an application is removed.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QTabBar>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DbgLib/PluvaneDebugger.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardThread.h"
#include "cardsim/SelvandorMachine.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SelvandorForm.h"
#include "debugwindows/MainForm.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"
#include "machine/DebugFileReader.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/MultiApplicationCardMemory.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/Process.h"
#include "testsupport/ScriptedPluvaneCard.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

// A configuration folder with one Pluvane card file, named before the environment first reads
// VQCONFIG (once per process). Only the name matters; the default target stays the built-in one.
const testsupport::TempFolder& ConfigFolder() {
    static const testsupport::TempFolder folder{"pluvane-configuration"};
    return folder;
}
const bool kConfigFolderNamed = [] {
    std::ofstream(ConfigFolder() / "VQ23.MCF") << "configuration";
    // The card type of applications compiled with -CM (VM type 6, version 0).
    std::ofstream(ConfigFolder() / "VQ60.MCF") << "configuration";
    setenv("VQCONFIG", ConfigFolder().path.c_str(), 1);
    return true;
}();

// Answers every question with No and notes its title and text ("title|text"); anything else
// fails the test.
struct AnswerNo : guikit::UserPrompt {
    QMessageBox::StandardButton Message(guikit::PromptKind kind, QWidget*, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        EXPECT_EQ(kind, guikit::PromptKind::question);
        asked.push_back(title + QLatin1Char('|') + text);
        return QMessageBox::No;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return Unexpected(); }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return Unexpected(); }
    QString ExistingFolder(QWidget*, const QString&, const QString&) override { return Unexpected(); }
    int RunDialog(QDialog&) override {
        ADD_FAILURE() << "unexpected dialog";
        return QDialog::Rejected;
    }
    static QString Unexpected() {
        ADD_FAILURE() << "unexpected file dialog";
        return {};
    }
    std::vector<QString> asked;
};

struct ApplicationTabs : ::testing::Test {
    static void SetUpTestSuite() { testsupport::UsePrivateIpcFolder(); }

    // Two applications: a.bas not compiled, b.bas compiled.
    void SetUp() override {
        ASSERT_TRUE(kConfigFolderNamed);
        const projects::SelvandorConfig* pluvane =
            projects::SvDevEnvironment::FindConfig(projects::ctPluvane, QStringLiteral("VQ2.3"), QString());
        ASSERT_NE(pluvane, nullptr);
        project.SetTarget(pluvane);
        ASSERT_TRUE(project.IsPluvane());
        while (project.ApplicationCount() < 2) project.AddApplication();
        for (int i = 0; i < 2; ++i) {
            project.Application(i)->SetSourceFile(QFileInfo(Path(i)));
            project.Application(i)->SetBuildState(i);
        }
    }
    QString Path(int i) const {
        return QString::fromStdString((folder.path / (i == 0 ? "a.bas" : "b.bas")).string());
    }
    // The submenu of application i in the Application menu, as it opens.
    QMenu* Submenu(int i) {
        QMenu* menu = window.Form().menuApplication;
        emit menu->aboutToShow();
        const QList<QAction*> entries = menu->actions();
        return entries.size() > 4 + i ? entries[4 + i]->menu() : nullptr;
    }

    testsupport::TempFolder folder{"apptabs"};
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler{data, project};
    carddbg::SelvandorForm window{data, handler, project};
};

TEST_F(ApplicationTabs, OneTabPerApplicationAboveTheSource) {
    window.show();
    QTabBar& tabs = window.ApplicationTabs();
    window.BuildApplicationTabs();
    EXPECT_FALSE(tabs.isHidden());
    EXPECT_TRUE(window.Form().menuApplication->menuAction()->isVisible());
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.tabText(0), "a.bas");
    EXPECT_EQ(tabs.tabText(1), "b.bas");
    EXPECT_EQ(tabs.tabToolTip(1), Path(1));
    EXPECT_FALSE(tabs.isTabEnabled(0));  // not compiled
    EXPECT_TRUE(tabs.isTabEnabled(1));
    EXPECT_TRUE(tabs.tabsClosable());
    EXPECT_TRUE(tabs.isMovable());

    // Moving a tab reorders the project's applications.
    window.ApplicationTabMoved(0, 1);
    EXPECT_EQ(project.Application(0)->SourceFile().absoluteFilePath(), Path(1));

    // Without applications the bar goes again.
    project.RemoveApplication(1);
    project.RemoveApplication(0);
    window.BuildApplicationTabs();
    EXPECT_TRUE(tabs.isHidden());
}

TEST_F(ApplicationTabs, TheApplicationMenuFollowsTheBuildStates) {
    QMenu* uncompiled = Submenu(0);
    ASSERT_NE(uncompiled, nullptr);
    EXPECT_EQ(uncompiled->title(), Path(0));
    const QList<QAction*> first = uncompiled->actions();
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[0]->text(), "&View");
    EXPECT_FALSE(first[0]->isEnabled());
    EXPECT_EQ(first[1]->text(), "&Compile...");
    EXPECT_TRUE(first[1]->isEnabled());
    EXPECT_EQ(first[2]->text(), "&Load");
    EXPECT_FALSE(first[2]->isEnabled());
    EXPECT_EQ(first[3]->text(), "&Remove...");
    EXPECT_EQ(first[3]->data().toInt(), 0);
    const QList<QAction*> second = Submenu(1)->actions();
    EXPECT_TRUE(second[0]->isEnabled());
    EXPECT_TRUE(second[2]->isEnabled());
    EXPECT_EQ(second[2]->data().toInt(), 1);
    // One application is not compiled: no Load All; none loaded: no Unload All.
    EXPECT_FALSE(window.Form().actionLoadAllApps->isEnabled());
    EXPECT_FALSE(window.Form().actionUnloadAll->isEnabled());

    // The menu is built afresh each time it opens: still 3 + separator + 2 entries.
    project.Application(0)->SetBuildState(1);
    project.Application(1)->SetBuildState(2);
    ASSERT_NE(Submenu(1), nullptr);
    EXPECT_EQ(window.Form().menuApplication->actions().size(), 6);
    EXPECT_FALSE(Submenu(1)->actions()[2]->isEnabled());  // loaded: no Load
    EXPECT_TRUE(window.Form().actionLoadAllApps->isEnabled());
    EXPECT_TRUE(window.Form().actionUnloadAll->isEnabled());
}

TEST_F(ApplicationTabs, RemovingAnApplicationAsksFirst) {
    AnswerNo prompt;
    const guikit::ScopedPrompt installed(prompt);
    window.BuildApplicationTabs();
    emit window.ApplicationTabs().tabCloseRequested(1);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0], "Remove Application|Remove application " + Path(1) + "?");
    EXPECT_EQ(project.ApplicationCount(), 2);
    EXPECT_EQ(window.ApplicationTabs().count(), 2);
}

// Load All reloads the project first: a card configuration that is none is reported by the
// program load, and the application load that needs it says so in its own box.
TEST_F(ApplicationTabs, LoadAllReportsABadCardConfiguration) {
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok).Then(QMessageBox::Ok);
    project.Application(0)->SetBuildState(1);
    emit window.Form().menuApplication->aboutToShow();
    ASSERT_TRUE(window.Form().actionLoadAllApps->isEnabled());
    window.Form().actionLoadAllApps->trigger();
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].what, "critical");
    EXPECT_EQ(prompt.asked()[0].title, "Program Load Error");
    EXPECT_EQ(prompt.asked()[0].text, project.TargetConfigFile()->absoluteFilePath() + " is not a Velmora Image File");
    EXPECT_EQ(prompt.asked()[1].what, "critical");
    EXPECT_EQ(prompt.asked()[1].title, "Load Application");
    EXPECT_EQ(prompt.asked()[1].text, QString::fromLatin1(cardcomm::FileErrorName(cardcomm::feNotVQFile)));
    EXPECT_EQ(handler.Debugger(), nullptr);
}

// ---- A multi-application program loaded over a scripted card ------------------------------------

const char* const kTabSources[] = {
    "Command &H80 &H10 Add(X As Byte)\n    X = X + 1\n    X = X + 2\nEnd Command\n",
    "Command &H80 &H20 Twice(X As Integer)\n    X = X * 2\nEnd Command\n",
    "Command &H80 &H30 Three(X As Integer)\n    X = X * 3\nEnd Command\n",
};

// Applications a, b and c compiled with -CM; the card holds a and b as application files. The
// handler builds the multi-application debugger over that card whatever the configuration file.
struct PluvaneTabs : ::testing::Test {
    static void SetUpTestSuite() { testsupport::UsePrivateIpcFolder(); }

    void SetUp() override {
        ASSERT_TRUE(kConfigFolderNamed);
        for (int i = 0; i < 3; ++i) {
            std::ofstream(folder / Name(i, ".bas")) << kTabSources[i];
            int code = -1;
            const std::string output = testsupport::RunKitProgram(VQ_BINARY_DIR, folder.path.string(), "drevlin",
                                                                  "-CM -OA -OD " + Name(i, ".bas"), code);
            ASSERT_EQ(code, 0) << output;
        }
        testsupport::MultiApplicationCard scripted;
        for (int i = 0; i < 2; ++i)
            components[i] = testsupport::AddComponent(scripted, 0x10, 1, std::string(1, char('A' + i)),
                                                      testsupport::Hex("00 00 00"), ReadBytes(Name(i, ".APP")));
        laidOut = testsupport::LayOutComponents(scripted);
        handler.SetDebuggerFactory([this](const std::string& path) -> std::unique_ptr<dbg::CardDebugger> {
            EXPECT_EQ(QString::fromStdString(path), project.TargetConfigFile()->absoluteFilePath());
            return testsupport::ScriptedPluvaneDebugger(laidOut, chip);
        });
        const projects::SelvandorConfig* pluvane =
            projects::SvDevEnvironment::FindConfig(projects::ctPluvane, QStringLiteral("VQ6.0"), QString());
        ASSERT_NE(pluvane, nullptr);
        project.SetTarget(pluvane);
        project.SetVirtualReader(0);
        SetApplications({0, 1, 2});
    }
    void SetApplications(const std::vector<int>& sources) {
        while (project.ApplicationCount() < int(sources.size())) project.AddApplication();
        while (project.ApplicationCount() > int(sources.size())) project.RemoveApplication(project.ApplicationCount() - 1);
        for (size_t i = 0; i < sources.size(); ++i)
            project.Application(int(i))->SetSourceFile(QFileInfo(Path(sources[i])));
    }
    std::string Name(int i, const char* extension) const { return std::string(1, char('a' + i)) + extension; }
    QString Path(int i) const { return QString::fromStdString(folder / Name(i, ".bas")); }
    std::vector<uint8_t> ReadBytes(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    uint16_t Record(int i) const { return testsupport::ApplicationAt(laidOut, components[i]).record; }
    dbg::PluvaneDebugger& Pluvane() { return *handler.Pluvane(); }
    int BuildState(int i) { return project.Application(i)->BuildState(); }

    testsupport::TempFolder folder{"pluvanetabs"};
    uint16_t components[2] = {};
    testsupport::ComponentMemory laidOut;
    testsupport::ScriptedPluvaneChip* chip = nullptr;
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler{data, project};
    carddbg::SelvandorForm window{data, handler, project};
};

TEST_F(PluvaneTabs, EachApplicationOnTheCardGetsItsTab) {
    window.show();
    ASSERT_TRUE(handler.CheckAndLoad());
    ASSERT_NE(handler.Pluvane(), nullptr);
    EXPECT_EQ(Pluvane().FileCount(), 3);
    // a and b are on the card, c is only compiled.
    EXPECT_EQ(BuildState(0), 2);
    EXPECT_EQ(BuildState(1), 2);
    EXPECT_EQ(BuildState(2), 1);
    EXPECT_EQ(Pluvane().CurrentFile(), 0);
    EXPECT_EQ(Pluvane().CurrentApplication(), Record(0));
    EXPECT_EQ(handler.Debugger()->State().load(), dbg::psStopRequested);

    window.UpdateForm();
    QTabBar& tabs = window.ApplicationTabs();
    ASSERT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.currentIndex(), 0);
    EXPECT_EQ(tabs.tabText(1), "b.bas");
    EXPECT_EQ(tabs.tabToolTip(1), Path(1) + " [LOADED]");
    EXPECT_EQ(tabs.tabToolTip(2), Path(2) + " [COMPILED]");
    EXPECT_TRUE(tabs.isTabEnabled(2));
    emit window.Form().menuView->aboutToShow();
    EXPECT_EQ(window.Form().actionFileSystem->text(), "&Files && Components");

    // Choosing a tab shows that application; c has no application on the card.
    tabs.setCurrentIndex(1);
    EXPECT_EQ(Pluvane().CurrentFile(), 1);
    EXPECT_EQ(Pluvane().CurrentApplication(), Record(1));
    tabs.setCurrentIndex(2);
    EXPECT_EQ(Pluvane().CurrentFile(), 2);
    EXPECT_EQ(Pluvane().CurrentApplication(), 0);
    // The card runs a: the window shows a's tab at the next refresh.
    chip->Put(testsupport::ScriptedPluvaneLayout::kRunningApplication, Record(0));
    Pluvane().SyncPosition();
    window.UpdateForm();
    EXPECT_EQ(tabs.currentIndex(), 0);
}

// Paused, the execution point shows only in the tab of the application that runs.
TEST_F(PluvaneTabs, TheExecutionPointShowsInTheRunningApplication) {
    data.SetHandler(&handler);
    ASSERT_TRUE(handler.CheckAndLoad());
    chip->Put(testsupport::ScriptedPluvaneLayout::kRunningApplication, Record(1));
    handler.Debugger()->State().store(dbg::psPaused);
    window.ApplicationTabs().setCurrentIndex(0);
    EXPECT_FALSE(data.ExecutionPointVisible());
    window.ApplicationTabs().setCurrentIndex(1);
    EXPECT_TRUE(data.ExecutionPointVisible());
    handler.Debugger()->State().store(dbg::psRunning);
    window.ApplicationTabs().setCurrentIndex(0);
    EXPECT_TRUE(data.ExecutionPointVisible());
    handler.Debugger()->State().store(dbg::psStopRequested);
    data.SetHandler(nullptr);
}

TEST_F(PluvaneTabs, BreakpointsBelongToTheirTab) {
    ASSERT_TRUE(handler.CheckAndLoad());
    QTabBar& tabs = window.ApplicationTabs();
    dbg::PluvaneDebugger& d = Pluvane();
    const uint32_t inA = d.Lines().at(1).address;
    tabs.setCurrentIndex(0);
    d.ToggleBreakpoint(inA);
    EXPECT_TRUE(d.IsBreakpoint(inA));
    tabs.setCurrentIndex(1);
    const uint32_t inB = d.Lines().at(1).address;
    EXPECT_FALSE(d.IsBreakpoint(inA));
    d.ToggleBreakpoint(inB);
    tabs.setCurrentIndex(0);
    EXPECT_TRUE(d.IsBreakpoint(inA));
    EXPECT_EQ(d.IsBreakpoint(inB), inA == inB);

    // Moving a's tab behind b's moves its debug file and breakpoints with it.
    window.ApplicationTabMoved(0, 1);
    EXPECT_EQ(project.Application(1)->SourceFile().absoluteFilePath(), Path(0));
    EXPECT_EQ(d.CurrentFile(), 1);
    EXPECT_EQ(d.FileRecord(1)->path, QFileInfo(Path(0)).absolutePath().toStdString() + "/a.DBG");
    EXPECT_TRUE(d.IsBreakpoint(inA));
}

TEST_F(PluvaneTabs, RemovingTheApplicationOnShowShowsTheNextOne) {
    ASSERT_TRUE(handler.CheckAndLoad());
    window.ApplicationTabs().setCurrentIndex(2);
    ASSERT_EQ(Pluvane().CurrentFile(), 2);
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Yes);
    // c is compiled, not loaded: only its debug file goes; b before it is shown.
    window.RemoveApplication(2);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(project.ApplicationCount(), 2);
    ASSERT_NE(handler.Pluvane(), nullptr);
    EXPECT_EQ(Pluvane().FileCount(), 2);
    EXPECT_EQ(Pluvane().CurrentFile(), 1);
    EXPECT_EQ(window.ApplicationTabs().count(), 2);
    EXPECT_EQ(window.ApplicationTabs().currentIndex(), 1);
}

// Removing an application that is not on show keeps the one on show (its index shifted).
TEST_F(PluvaneTabs, RemovingAnotherApplicationKeepsTheOneOnShow) {
    ASSERT_TRUE(handler.CheckAndLoad());
    window.ApplicationTabs().setCurrentIndex(2);
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Yes);
    // a was on the card: all applications are unloaded and the project loaded afresh, which
    // finds b and c still compiled and b still on the card.
    window.RemoveApplication(0);
    ASSERT_NE(handler.Pluvane(), nullptr);
    EXPECT_EQ(project.ApplicationCount(), 2);
    EXPECT_EQ(Pluvane().CurrentFile(), 1);
    EXPECT_EQ(Pluvane().FileRecord(1)->path, QFileInfo(Path(2)).absolutePath().toStdString() + "/c.DBG");
    EXPECT_EQ(window.ApplicationTabs().currentIndex(), 1);
}

// After the compile dialog the debug files are read again; the application on show stays.
TEST_F(PluvaneTabs, ReloadingKeepsTheApplicationOnShow) {
    ASSERT_TRUE(handler.CheckAndLoad());
    window.ApplicationTabs().setCurrentIndex(1);
    dbg::PluvaneDebugger* before = handler.Pluvane();
    handler.ReloadApplications();
    EXPECT_EQ(handler.Pluvane(), before);  // the card and what it holds stay
    EXPECT_EQ(Pluvane().FileCount(), 3);
    EXPECT_EQ(Pluvane().CurrentFile(), 1);
    EXPECT_EQ(Pluvane().CurrentApplication(), Record(1));
    EXPECT_EQ(Pluvane().Matches().size(), 2u);
}

// A debug file of a single-application program in a multi-application project: recompilation
// is offered once; the second try fails without asking again.
TEST_F(PluvaneTabs, ASingleApplicationDebugFileAsksForARecompilation) {
    std::ofstream(folder / "single.bas") << kTabSources[1];
    int code = -1;
    const std::string output =
        testsupport::RunKitProgram(VQ_BINARY_DIR, folder.path.string(), "drevlin", "-C3.3 -OD single.bas", code);
    ASSERT_EQ(code, 0) << output;
    project.Application(1)->SetSourceFile(QFileInfo(QString::fromStdString(folder / "single.bas")));
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Cancel);
    EXPECT_FALSE(handler.CheckAndLoad());
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].text, QString::fromStdString(folder / "single.DBG") +
                                          ": This is a single-application debug file! Please re-compile");
    EXPECT_EQ(handler.Debugger(), nullptr);
}

// ---- The multi-application card of the kit under the debugger ----------------------------------

constexpr int kPluvaneReader = 204;

const char* const kCardSources[2] = {
    "Dir \"\\\"\n  Lock = Open\n  Application \"A\"\n    Lock = Open\nEnd Dir\n"
    "Command &H80 &H10 Add(X As Integer)\n    X = X + 1\nEnd Command\n",
    "Dir \"\\\"\n  Lock = Open\n  Application \"B\"\n    Lock = Open\nEnd Dir\n"
    "Command &H82 &H20 Twice(X As Integer)\n    X = X * 2\nEnd Command\n",
};
// The command lines, "X = X + 1" and "X = X * 2".
constexpr int kCommandLine = 7;

const char kPluvaneTerminal[] =
    "Declare Command &H80 &H10 Add(X As Integer)\n"
    "Declare Command &H82 &H20 Twice(X As Integer)\n"
    "Dim X As Integer\n"
    "ResetCard\n"
    "X = 5\nCall Add(X)\nPrint X; \" \"; Hex$(SW1SW2)\nCall Twice(X)\nPrint X; \" \"; Hex$(SW1SW2)\n"
    "Call Add(X)\nPrint X; \" \"; Hex$(SW1SW2)\n";

// Plays the windows during the session: at each stop of the card thread it notes the program
// counter, the debug file on show and the application that the card says runs, then runs on.
class StopRecorder : public carddbg::CardThreadListener {
public:
    struct Stop {
        uint32_t pc;
        int file;
        uint16_t running;
    };
    void UpdateForm() override {
        std::lock_guard lock(mutex_);
        ++stops_;
        changed_.notify_all();
    }
    void Serve(dbg::PluvaneDebugger& debugger) {
        for (int handled = 0;; ++handled) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stops_ > handled || done_; });
                if (stops_ <= handled) return;
            }
            while (debugger.State().load() != dbg::psPaused && !Finished()) std::this_thread::yield();
            stops.push_back({debugger.GetPCRegister(), debugger.CurrentFile(), debugger.RunningApplication()});
            debugger.Run();
        }
    }
    void Finish() {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    bool Finished() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    std::vector<Stop> stops;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int stops_ = 0;
    bool done_ = false;
};

// brolwick over the multi-application card that the kit's configuration Pluvan/VQ61.MCF builds:
// both applications go onto the card through reader 300 and get their tabs; with a breakpoint in
// each application's command, a terminal program calling the commands of both stops the card in
// the application that runs, with that application's debug file current.
TEST(PluvaneCardUnderTheDebugger, ABreakpointInEachApplicationStopsWhereTheCardRunsIt) {
    ASSERT_TRUE(kConfigFolderNamed);
    testsupport::UsePrivateIpcFolder();
    testsupport::TempFolder folder{"pluvanecard"};
    const std::string configuration = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";
    std::vector<uint32_t> breakpoints;
    for (int i = 0; i < 2; ++i) {
        const std::string name(1, char('a' + i));
        std::ofstream(folder / (name + ".bas")) << kCardSources[i];
        int code = -1;
        const std::string output = testsupport::RunKitProgram(VQ_BINARY_DIR, folder.path.string(), "drevlin",
                                                              "-CM -OA -OD " + name + ".bas", code);
        ASSERT_EQ(code, 0) << output;
        const machine::DebugFile lines = machine::DebugFile::Read((folder / (name + ".DBG")));
        uint32_t at = 0;
        for (const auto& l : lines.lines)
            if (int16_t(l.file) >= 0 && l.line == kCommandLine) {
                at = l.address;
                break;
            }
        ASSERT_NE(at, 0u) << name;
        breakpoints.push_back(at);
    }
    std::ofstream(folder / "term.bas") << kPluvaneTerminal;
    int code = -1;
    std::string output = testsupport::RunKitProgram(VQ_BINARY_DIR, folder.path.string(), "drevlin", "-OI term.bas", code);
    ASSERT_EQ(code, 0) << output;

    projects::CardProject project;
    const projects::SelvandorConfig* pluvane =
        projects::SvDevEnvironment::FindConfig(projects::ctPluvane, QStringLiteral("VQ6.0"), QString());
    ASSERT_NE(pluvane, nullptr);
    project.SetTarget(pluvane);
    project.SetVirtualReader(0);
    project.AddApplication();
    for (int i = 0; i < 2; ++i)
        project.Application(i)->SetSourceFile(
            QFileInfo(QString::fromStdString(folder / (std::string(1, char('a' + i)) + ".bas"))));
    project.SetProjectFileName(QString::fromStdString((folder / "cards.vqc")));
    carddbg::SelvandorApplicationData data;
    data.SetProject(&project);
    carddbg::SelvandorProgramHandler handler{data, project};
    data.SetHandler(&handler);
    // The card of the kit's configuration, whatever file the project names for it.
    handler.SetDebuggerFactory([&](const std::string&) -> std::unique_ptr<dbg::CardDebugger> {
        std::unique_ptr<cardsim::SelvandorMachine> card = cardsim::CreateSelvandorMachine(configuration);
        const dbg::MultiApplicationLayout layout = dbg::MultiApplicationLayoutOf(*card);
        return std::make_unique<dbg::PluvaneDebugger>(std::move(card), layout);
    });
    carddbg::SelvandorForm window{data, handler, project};
    testsupport::ScriptedPrompt prompt;  // no question is expected

    ASSERT_TRUE(handler.CheckAndLoad());
    EXPECT_EQ(project.Application(0)->BuildState(), 1);
    handler.LoadAllApplications();
    EXPECT_EQ(project.Application(0)->BuildState(), 2);
    EXPECT_EQ(project.Application(1)->BuildState(), 2);
    dbg::PluvaneDebugger& d = *handler.Pluvane();
    d.Card().SetState(3);  // TEST: the debugger walks the applications of a card past LOAD
    d.MatchApplications();
    const std::vector<dbg::PluvaneDebugger::Match> matches = d.Matches();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].file, 0);
    EXPECT_EQ(matches[1].file, 1);
    window.UpdateForm();
    QTabBar& tabs = window.ApplicationTabs();
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.tabText(0), "a.bas");
    EXPECT_EQ(tabs.tabText(1), "b.bas");

    // A breakpoint in each tab, on the command line of its application.
    for (int i = 0; i < 2; ++i) {
        tabs.setCurrentIndex(i);
        ASSERT_EQ(d.CurrentFile(), i);
        d.SetBreakpoint(breakpoints[size_t(i)]);
    }

    StopRecorder recorder;
    handler.SetThreadListener(&recorder);
    project.SetVirtualReader(kPluvaneReader);
    handler.ResetAndInsertCard(0);
    ASSERT_EQ(handler.InsertedReader(), kPluvaneReader);
    std::thread serving([&] { recorder.Serve(d); });
    const std::string printed = (folder / "terminal.out");
    const pid_t pid = testsupport::detail::StartShell(
        "cd " + testsupport::ShellQuote(folder.path.string()) + " && exec env -u VQPORT VQ_REGISTRY_DIR=" +
            testsupport::ShellQuote(folder / "registry") + " " + std::string(VQ_BINARY_DIR) + "/bin/quellaro -P" +
            std::to_string(kPluvaneReader) + " term.IMG > " + testsupport::ShellQuote(printed) + " 2>&1",
        -1, -1);
    const int status = testsupport::WaitChild(pid, 120, true);
    recorder.Finish();
    serving.join();
    handler.RemoveCard(true);
    EXPECT_EQ(testsupport::ExitCode(status), 0);
    std::ifstream in(printed);
    output.assign(std::istreambuf_iterator<char>(in), {});
    // 5 + 1, then doubled, then + 1.
    std::istringstream words(output);
    EXPECT_EQ(std::vector<std::string>(std::istream_iterator<std::string>(words), {}),
              (std::vector<std::string>{"6", "FFFF9000", "12", "FFFF9000", "13", "FFFF9000"}))
        << output;
    // Every stop shows the debug file of the application that the card runs. The card stops
    // first at the first instruction it runs (no Run was asked yet), then at the breakpoints: Add
    // runs in A, Twice in B, Add in A again. Both commands lie at the same program address, so
    // the breakpoint that stops is the running application's own.
    std::vector<int> files;
    for (const StopRecorder::Stop& stop : recorder.stops) {
        ASSERT_GE(stop.file, 0);
        ASSERT_LT(stop.file, 2);
        EXPECT_EQ(stop.running, matches[size_t(stop.file)].record);
        if (stop.pc == breakpoints[size_t(stop.file)]) files.push_back(stop.file);
    }
    EXPECT_EQ(files, (std::vector<int>{0, 1, 0}));
    EXPECT_LE(recorder.stops.size(), 4u);
    EXPECT_TRUE(prompt.asked().empty());
}

}  // namespace
