// The main window over a fake program side: which run actions each program state enables, the
// run dispatch, shortcuts, zoom, the save question, the close hand-shake with the development
// environment, the File menu's Edit Source entries, the free-memory window and the About box.
// Expected values come from the action tables and texts the windows are built to.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "debugwindows/FastTextEdit.h"
#include "debugwindows/FreeMemoryDialog.h"
#include "debugwindows/IOWindow.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/MainWindow.h"
#include "debugwindows/ProgramSignals.h"
#include "debugwindows/tests/FakeProgram.h"
#include "guikit/KitChannels.h"
#include "guikit/WindowTag.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/PromptFileDialogs.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using debugwindows::MainForm;
using debugwindows::test::FakeDebugger;
using debugwindows::test::FakeHost;
using testsupport::ScriptedPrompt;

class TestWindow : public debugwindows::MainWindow {
public:
    TestWindow(FakeHost& host, projects::BaseProject& project) : MainWindow(host, host, project) {}
    int prepared = 0, remoteRuns = 0, remotePauses = 0, compiles = 0;
    std::vector<QString> recompileOffers;

    void FileCompile() override { ++compiles; }
    void ViewExecutionPoint() override {}

protected:
    void PrepareRun() override {
        ++prepared;
        EnableRunActions(dbg::psRunning);
    }
    void RequestRemoteRun() override { ++remoteRuns; }
    void RequestRemotePause() override { ++remotePauses; }
    void OfferRecompile(const QString&, const QString& message) override { recompileOffers.push_back(message); }
};

struct MainWindowFixture : ::testing::Test {
    // A question that a test does not script fails it instead of waiting for a user.
    ScriptedPrompt unexpected;
    FakeHost host;
    FakeDebugger debugger;
    debugwindows::test::TestProject project;
    std::unique_ptr<TestWindow> window;

    void SetUp() override {
        projectwidgets::UsePromptFileDialogs();
        window = std::make_unique<TestWindow>(host, project.project);
    }
    MainForm& form() { return window->Form(); }
    void Load(int state) {
        host.debugger = &debugger;
        debugger.State() = state;
    }
};

// The run actions per program state: Run, Run to Cursor, the steps, Restart, Pause.
TEST_F(MainWindowFixture, RunActionsFollowTheProgramState) {
    struct Row {
        int state;
        bool run, cursor, step, restart, pause;
    };
    const Row table[] = {
        {1, true, true, true, false, false},    {2, false, false, false, false, false},
        {3, false, false, false, false, true},  {4, true, true, false, false, true},
        {5, true, true, true, true, false},     {6, false, false, false, true, true},
        {0, false, false, false, false, true},  {7, false, false, false, false, true},
        {8, false, false, false, false, true},  {42, false, false, false, false, true},
    };
    MainForm& f = form();
    for (const Row& r : table) {
        SCOPED_TRACE(r.state);
        window->EnableRunActions(r.state);
        EXPECT_EQ(f.actionRun->isEnabled(), r.run);
        EXPECT_EQ(f.actionRunToCursor->isEnabled(), r.cursor);
        for (QAction* step : {f.actionStepOver, f.actionStepInto, f.actionStepOutOf, f.actionStepToCard,
                              f.actionStepToTerminal})
            EXPECT_EQ(step->isEnabled(), r.step) << step->objectName().toStdString();
        EXPECT_EQ(f.actionRestart->isEnabled(), r.restart);
        EXPECT_EQ(f.actionPause->isEnabled(), r.pause);
    }
    // A stop reported by the program thread brings the table's state for the machine's state.
    Load(dbg::psPaused);
    window->UpdateForm();
    EXPECT_TRUE(f.actionRestart->isEnabled());
    EXPECT_FALSE(f.actionPause->isEnabled());
    host.debugger = nullptr;
    window->UpdateForm();
    EXPECT_FALSE(f.actionRun->isEnabled());
    EXPECT_TRUE(f.actionPause->isEnabled());
}

TEST_F(MainWindowFixture, RunDispatchByState) {
    // No program: the other debugger is asked to run, and to pause.
    window->Run();
    EXPECT_EQ(window->remoteRuns, 1);
    window->Pause();
    EXPECT_EQ(window->remotePauses, 1);
    EXPECT_EQ(window->prepared, 0);

    Load(dbg::psRunning);
    window->Run();
    window->RunRequested();
    EXPECT_EQ(debugger.runs, 0);
    EXPECT_EQ(window->remoteRuns, 1);

    Load(dbg::psCardWaits);
    window->Run();
    EXPECT_EQ(window->remoteRuns, 2);
    window->RunRequested();
    EXPECT_EQ(debugger.runs, 0);

    for (int state : {dbg::psLoaded, dbg::psPaused}) {
        Load(state);
        window->Run();
        window->RunRequested();
    }
    EXPECT_EQ(debugger.runs, 4);
    EXPECT_EQ(window->prepared, 4);

    // Pause with a program sets the request's pause before asking the other side.
    window->Pause();
    EXPECT_TRUE(debugger.Request().pause.load());
    EXPECT_EQ(window->remotePauses, 2);

    // Steps pass the run request's view mode.
    debugger.Request().viewMode = dbg::vmPcodeOnly;
    window->StepInto();
    window->StepOver();
    window->StepOutOf();
    window->StepToCard();
    window->StepToTerminal();
    EXPECT_EQ(debugger.steps, (std::vector<std::string>{"into 2", "over 2", "out", "across", "across"}));

    // Run to Cursor without a line under the cursor changes nothing.
    debugger.Request().runToTarget = -1;
    const int runs = debugger.runs;
    window->RunToCursor();
    EXPECT_EQ(debugger.runs, runs);
    EXPECT_EQ(debugger.Request().runToTarget.load(), -1);
}

TEST_F(MainWindowFixture, ProgramThreadReportsArriveAsQueuedSignals) {
    Load(dbg::psRunning);
    debugger.Request().pause = true;
    // Reported from another thread, delivered in this one when the event loop runs.
    std::thread reporter([&] {
        window->Signals().RemoteProgramRunning();
        window->Signals().UpdateForm();
    });
    reporter.join();
    EXPECT_TRUE(debugger.Request().pause.load());
    const int titles = host.titles;
    testsupport::ProcessEvents();
    EXPECT_FALSE(debugger.Request().pause.load());
    EXPECT_EQ(host.titles, titles + 1);
    EXPECT_FALSE(form().actionRun->isEnabled());
    EXPECT_TRUE(form().actionPause->isEnabled());

    debugger.Request().runToTarget = 0x40;
    window->RemoteProgramPaused();
    EXPECT_EQ(debugger.Request().runToTarget.load(), -1);
    EXPECT_TRUE(form().actionRun->isEnabled());
    EXPECT_FALSE(form().actionPause->isEnabled());
}

// The other side paused: Run comes on with a program; Pause goes off except while the program's
// command waits on the other side (state 4), where the run-action table keeps it on.
TEST_F(MainWindowFixture, RemotePauseLeavesPauseOnOnlyWhileTheCommandWaits) {
    const struct {
        int state;
        bool pause;
    } rows[] = {{dbg::psRunning, false}, {dbg::psCardWaits, true}, {dbg::psPaused, false},
                {dbg::psLoaded, false}, {dbg::psEnded, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        Load(row.state);
        debugger.Request().pause = true;
        window->RemoteProgramRunning();
        window->RemoteProgramPaused();
        EXPECT_FALSE(debugger.Request().pause.load());
        EXPECT_TRUE(form().actionRun->isEnabled());
        EXPECT_TRUE(form().actionRunToCursor->isEnabled());
        EXPECT_EQ(form().actionPause->isEnabled(), row.pause);
    }
    host.debugger = nullptr;
    window->RemoteProgramRunning();
    window->RemoteProgramPaused();
    EXPECT_FALSE(form().actionRun->isEnabled());
    EXPECT_FALSE(form().actionPause->isEnabled());
}

TEST_F(MainWindowFixture, ShortcutsAndToolTips) {
    MainForm& f = form();
    struct Key {
        QAction* action;
        const char* key;
    };
    const Key keys[] = {{f.actionRun, "F9"},        {f.actionStepOver, "F8"}, {f.actionStepInto, "F7"},
                        {f.actionStepOutOf, "F6"},  {f.actionStepToCard, "F5"}, {f.actionRunToCursor, "F4"},
                        {f.actionRestart, "F3"},    {f.actionPause, "F2"},    {f.actionEvaluate, "F10"},
                        {f.actionSelvandorManual, "F1"}};
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(k.action->shortcut(), QKeySequence(QString::fromLatin1(k.key)));
        // They work in every window of the program, the free-memory window included.
        EXPECT_EQ(k.action->shortcutContext(), Qt::ApplicationShortcut);
        EXPECT_FALSE(k.action->autoRepeat());
    }
    EXPECT_EQ(f.actionZoomIn->shortcut(), QKeySequence(QStringLiteral("Ctrl++")));
    EXPECT_EQ(f.actionZoomOut->shortcut(), QKeySequence(QStringLiteral("Ctrl+-")));
    EXPECT_EQ(f.actionRestoreDefaultZoom->shortcut(), QKeySequence(QStringLiteral("Ctrl+/")));
    // Step to Terminal names F5 in blue but has no shortcut; Step to Card has F5 in green.
    EXPECT_TRUE(f.actionStepToTerminal->shortcut().isEmpty());
    EXPECT_EQ(f.actionStepToTerminal->toolTip(), QStringLiteral("Step to Terminal <span style=\"color:#0000A0;\">F5"));
    EXPECT_EQ(f.actionStepToCard->toolTip(), QStringLiteral("Step to Card <span style=\"color:#00A000;\">F5"));
    // A fresh window: registers shown with P-code only, I/O unchecked, docks hidden.
    EXPECT_TRUE(f.actionViewRegistersAuto->isChecked());
    EXPECT_FALSE(f.actionViewRegistersShow->isChecked());
    EXPECT_FALSE(f.actionIO->isChecked());
    EXPECT_TRUE(f.dockWidgetIO->isHidden());

    // F9 pressed in the free-memory window runs the program.
    Load(dbg::psPaused);
    window->show();
    window->ViewFreeMemory(true);
    QApplication::setActiveWindow(&window->FreeMemoryWindow());
    testsupport::PressKey(&window->FreeMemoryWindow(), Qt::Key_F9);
    EXPECT_EQ(debugger.runs, 1);
}

TEST_F(MainWindowFixture, MenusInTheirOrder) {
    QStringList titles;
    for (QAction* a : window->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Application", "&View", "&Run", "&Card", "&Settings", "&Help"}));
    QStringList run;
    for (QAction* a : form().menuRun->actions()) run << (a->isSeparator() ? QStringLiteral("---") : a->text());
    EXPECT_EQ(run, (QStringList{"&Run", "---", "Step &Over", "Step &Into", "Step O&ut Of", "Step to C&ard",
                                "Step to &Terminal", "Run to &Cursor", "Re&start", "---", "&Pause", "---",
                                "E&valuate..."}));
    QStringList tools;
    for (QAction* a : form().toolBar->actions()) tools << (a->isSeparator() ? QStringLiteral("---") : a->objectName());
    EXPECT_EQ(tools, (QStringList{"actionRun", "---", "actionStepOver", "actionStepInto", "actionStepOutOf",
                                  "actionStepToTerminal", "actionStepToCard", "actionRunToCursor", "actionRestart",
                                  "---", "actionPause"}));
    // The View menu ends with the tool bar's show/hide entry.
    EXPECT_EQ(form().menuView->actions().last(), form().toolBar->toggleViewAction());
}

TEST_F(MainWindowFixture, ZoomStartsFromTheRegistryAndTheDefaultIgnoresIt) {
    // No VQZOOM: 8.
    EXPECT_EQ(window->FontSize(), 8);
    ASSERT_TRUE(projects::SvDevEnvironment::SetVQZOOM(14));
    TestWindow zoomed(host, project.project);
    EXPECT_EQ(zoomed.FontSize(), 14);
    QSignalSpy sizes(&zoomed, &debugwindows::MainWindow::FontSizeChanged);
    zoomed.Form().actionZoomIn->trigger();
    EXPECT_EQ(zoomed.FontSize(), 16);
    zoomed.Form().actionRestoreDefaultZoom->trigger();
    EXPECT_EQ(zoomed.FontSize(), 8);
    zoomed.ZoomOut();
    EXPECT_EQ(zoomed.FontSize(), 7);
    ASSERT_EQ(sizes.count(), 3);
    EXPECT_EQ(sizes.at(2).at(0).toInt(), 7);
    // The form's text views follow.
    EXPECT_EQ(zoomed.Form().IOWindow->font().pointSize(), 7);
    projects::SvDevEnvironment::SetVQZOOM(8);
}

TEST_F(MainWindowFixture, SaveQuestionAndTheWindowLayout) {
    // An untitled change: the plain question; Cancel keeps everything.
    project.project.SetModified();
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Cancel);
        EXPECT_EQ(window->AskSaveProject(), QMessageBox::Cancel);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].what, "question");
        EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Save Project File"));
        EXPECT_EQ(prompt.asked()[0].text,
                  QStringLiteral("Project test.vqt has been modified. Do you want to save the changes?"));
    }
    // Yes saves; afterwards nothing is asked.
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Yes);
        EXPECT_EQ(window->AskSaveProject(), QMessageBox::Yes);
        EXPECT_FALSE(project.project.IsModified());
        EXPECT_EQ(window->AskSaveProject(), QMessageBox::No);
    }
    // Only the layout changed (the free-memory window in hexadecimal): that is a change to save.
    window->FreeMemoryWindow().SetHexadecimal(true);
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::No);
        EXPECT_EQ(window->AskSaveProject(), QMessageBox::No);
        EXPECT_TRUE(project.project.GetWindowSettings().FreeMemHex());
    }
    // Save As stores the project without the layout, Save with it.
    project.project.ClearModified();
    window->FreeMemoryWindow().SetHexadecimal(false);
    {
        ScriptedPrompt prompt;
        prompt.Then(QString(project.folder.filePath(QStringLiteral("copy.vqt"))));
        window->FileSaveAs();
    }
    EXPECT_TRUE(project.project.GetWindowSettings().FreeMemHex());
    window->FileSave();
    EXPECT_FALSE(project.project.GetWindowSettings().FreeMemHex());
}

TEST_F(MainWindowFixture, CloseHandShakeWithTheDevelopmentEnvironment) {
    const uint32_t asked = guikit::MakeTagWord(guikit::ProgramKind::tovanel, guikit::closeRequested);
    struct Case {
        QMessageBox::StandardButton answer;
        uint32_t state;
        bool closes;
    };
    const Case cases[] = {{QMessageBox::Cancel, guikit::closeRefused, false},
                          {QMessageBox::No, guikit::closeNone, true},
                          {QMessageBox::Yes, guikit::closeNone, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        TestWindow w(host, project.project);
        w.show();
        w.SetTagWord(asked);
        project.project.SetModified();
        ScriptedPrompt prompt;
        prompt.Then(c.answer);
        EXPECT_EQ(w.close(), c.closes);
        EXPECT_EQ(w.TagWord(), guikit::WithState(asked, c.state));
        EXPECT_EQ(guikit::KindOf(w.TagWord()), uint32_t(guikit::ProgramKind::tovanel));
    }
    // A close by the user leaves the word alone, whatever the answer.
    TestWindow w(host, project.project);
    w.show();
    const uint32_t plain = guikit::MakeTagWord(guikit::ProgramKind::tovanel);
    w.SetTagWord(plain);
    project.project.SetModified();
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Cancel);
    EXPECT_FALSE(w.close());
    EXPECT_EQ(w.TagWord(), plain);
}

// The same over the window-tag channel, as the development environment asks from its process.
TEST_F(MainWindowFixture, CloseRequestedOverTheWindowTagChannel) {
    testsupport::UsePrivateIpcFolder();
    ASSERT_TRUE(window->ServeWindowTag(guikit::ProgramKind::tovanel));
    window->show();
    EXPECT_EQ(window->TagWord(), guikit::MakeTagWord(guikit::ProgramKind::tovanel));
    auto ask = [&] {
        std::atomic<bool> done{false};
        guikit::CloseAnswer answer = guikit::CloseAnswer::noAnswerYet;
        std::thread environment([&] {
            answer = guikit::RequestWindowClose(getpid(), 5000);
            done = true;
        });
        const bool answered = testsupport::WaitUntil([&] { return done.load(); }, 10000);
        environment.join();
        EXPECT_TRUE(answered);
        return answer;
    };
    project.project.SetModified();
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Cancel);
        EXPECT_EQ(ask(), guikit::CloseAnswer::refused);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(guikit::StateOf(window->TagWord()), uint32_t(guikit::closeRefused));
    }
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::No);
    EXPECT_EQ(ask(), guikit::CloseAnswer::closed);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(guikit::StateOf(window->TagWord()), uint32_t(guikit::closeNone));
}

TEST_F(MainWindowFixture, AnAcceptedCloseStopsTheProgramThreadFirst) {
    Load(dbg::psRunning);
    window->show();
    const int stops = host.stops;
    // A refused close leaves the program running.
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Cancel);
        EXPECT_FALSE(window->close());
        EXPECT_EQ(host.stops, stops);
    }
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::No);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(host.stops, stops + 1);
}

TEST_F(MainWindowFixture, SourceFileNamesAndTheEditSourceMenu) {
    MainForm& f = form();
    QLabel* status = f.statusBar->findChild<QLabel*>();
    ASSERT_NE(status, nullptr);
    // No default source file: nothing to edit.
    window->SetSourceFile(QString());
    EXPECT_FALSE(f.actionEditCurrentFile->isEnabled());
    EXPECT_EQ(f.actionEditCurrentFile->text(), QStringLiteral("&Edit Current File"));
    // An empty path still names the default file in the menu, with an empty status label.
    host.defaultSource = "/some/where/MAIN.BAS";
    window->SetSourceFile(QString());
    EXPECT_EQ(status->text(), QString());
    EXPECT_TRUE(f.actionEditCurrentFile->isEnabled());
    EXPECT_EQ(f.actionEditCurrentFile->text(), QStringLiteral("&Edit MAIN.BAS"));
    window->SetSourceFile(QStringLiteral("/other/part.inc"));
    EXPECT_EQ(status->text(), QStringLiteral("/other/part.inc"));
    EXPECT_EQ(f.actionEditCurrentFile->text(), QStringLiteral("&Edit part.inc"));

    // Without a program, Edit Source lists the compiler's source files, or is disabled.
    emit f.menuFile->aboutToShow();
    EXPECT_FALSE(f.actionEditSource->isEnabled());
    host.sourceFiles = {"/p/a.bas", "/p/b.inc"};
    emit f.menuFile->aboutToShow();
    emit f.menuFile->aboutToShow();
    EXPECT_TRUE(f.actionEditSource->isEnabled());
    QStringList entries;
    for (QAction* a : f.actionEditSource->menu()->actions()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{"/p/a.bas", "/p/b.inc"}));
    // Save As is offered for a titled project, Save only when it is also modified.
    project.project.ClearModified();
    emit f.menuFile->aboutToShow();
    EXPECT_TRUE(f.actionSaveAs->isEnabled());
    EXPECT_FALSE(f.actionSave->isEnabled());
}

TEST_F(MainWindowFixture, ProgramMessagesAndTheManual) {
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok).Then(QMessageBox::Ok).Then(QMessageBox::Ok);
    window->DisplayMessageBox(1, QStringLiteral("T"), QStringLiteral("one"));
    window->DisplayMessageBox(2, QStringLiteral("T"), QStringLiteral("two"));
    window->DisplayMessageBox(9, QStringLiteral("T"), QStringLiteral("nothing"));
    window->SelvandorManual();
    ASSERT_EQ(prompt.asked().size(), 3u);
    EXPECT_EQ(prompt.asked()[0].what, "information");
    EXPECT_EQ(prompt.asked()[1].what, "warning");
    EXPECT_EQ(prompt.asked()[2].title, QStringLiteral("Selvandor Manual Error"));
    EXPECT_TRUE(prompt.asked()[2].text.startsWith(QStringLiteral("Selvandor Manual ")));
    EXPECT_TRUE(prompt.asked()[2].text.endsWith(QStringLiteral("Doc/Selvman.html not found")));
}

TEST_F(MainWindowFixture, AboutBoxTexts) {
    for (bool terminal : {true, false}) {
        host.terminal = terminal;
        TestWindow w(host, project.project);
        ScriptedPrompt prompt;
        QString title, name, version;
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& box) {
            auto& about = static_cast<debugwindows::AboutDialog&>(box);
            title = about.windowTitle();
            name = about.ProgramNameLabel()->text();
            version = about.VersionNumberLabel()->text();
            return int(QDialog::Accepted);
        }));
        w.AboutDebugger();
        EXPECT_EQ(title, terminal ? QStringLiteral("About tovanel") : QStringLiteral("About brolwick"));
        EXPECT_EQ(name, terminal ? QStringLiteral("<font size=\"4\"><b>Velmora Terminal Debugger</b>")
                                 : QStringLiteral("<font size=\"4\"><b>Velmora Selvandor Debugger</b>"));
        EXPECT_EQ(version, QStringLiteral("<font size=\"4\"><b>Version 7.23</b>"));
    }
}

// Heap figures as the free-memory window shows them.
TEST_F(MainWindowFixture, FreeMemoryWindow) {
    debugwindows::FreeMemoryDialog& memory = window->FreeMemoryWindow();
    auto column = [&](int c) {
        return QStringList{memory.Value(1, c)->text(), memory.Value(2, c)->text(), memory.Value(3, c)->text()};
    };
    // No program: "Unavailable" in the middle of all three columns.
    window->ViewFreeMemory(true);
    EXPECT_TRUE(memory.isVisible());
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(column(c), (QStringList{"", "Unavailable", ""})) << c;

    Load(dbg::psPaused);
    debugger.heaps.ram = {dbg::HeapUsage::Valid, 256, 200, 16};
    debugger.heaps.eeprom = {dbg::HeapUsage::Valid, 255, 10, 9};
    debugger.heaps.application = {dbg::HeapUsage::BrokenChain, 1, 2, 3};
    memory.Refresh();
    EXPECT_EQ(column(1), (QStringList{"256", "200", "16"}));
    EXPECT_EQ(column(3), (QStringList{"", "*** BAD HEAP ***", ""}));
    memory.SetHexadecimal(true);  // refreshes the visible window
    EXPECT_EQ(column(1), (QStringList{"&H0100", "&H00C8", "&H0010"}));
    EXPECT_EQ(column(2), (QStringList{"&HFF", "&H0A", "&H09"}));

    // No application heap: the third column goes, and comes back with one.
    debugger.heaps.application = {dbg::HeapUsage::NoHeap, 0, 0, 0};
    memory.Refresh();
    EXPECT_TRUE(memory.ColumnTitle(3)->isHidden());
    EXPECT_TRUE(memory.Value(2, 3)->isHidden());
    debugger.heaps.application = {dbg::HeapUsage::Valid, 0x1234, 0x100, 0x80};
    memory.Refresh();
    EXPECT_FALSE(memory.ColumnTitle(3)->isHidden());
    EXPECT_EQ(column(3), (QStringList{"&H1234", "&H0100", "&H0080"}));

    // Closing it by its title bar unchecks View, Free Memory.
    form().actionFreeMemory->setChecked(true);
    memory.close();
    EXPECT_FALSE(form().actionFreeMemory->isChecked());
}

TEST_F(MainWindowFixture, DocksFollowTheirViewActions) {
    MainForm& f = form();
    window->show();
    f.actionWatches->trigger();
    EXPECT_TRUE(f.dockWidgetWatches->isVisible());
    EXPECT_TRUE(f.actionWatches->isChecked());
    f.dockWidgetWatches->close();
    EXPECT_FALSE(f.actionWatches->isChecked());
    window->ViewLocalVariables();
    EXPECT_TRUE(f.dockWidgetCallStack->isVisible());
    EXPECT_TRUE(f.actionCallStack->isChecked());
    // The pop-up menu of the dock area.
    std::unique_ptr<QMenu> popup(window->createPopupMenu());
    QStringList entries;
    for (QAction* a : popup->actions()) entries << (a->isSeparator() ? QStringLiteral("---") : a->objectName());
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries.mid(0, 4), (QStringList{"actionWatches", "actionCallStack", "actionIO", "---"}));
}

}  // namespace
