// halvery's main window: the form's menus and docks, the text size, the compiler-message links,
// the open multi-projects kept in the settings, the Project menu's commands and the closing
// question, with the real editor inside and a scripted prompt.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "debugwindows/FreeMemoryDialog.h"
#include "devenv/ExampleProjects.h"
#include "devenv/MainWindow.h"
#include "guikit/KitChannels.h"
#include "projects/CompilerRuns.h"
#include "projects/SvDevEnvironment.h"
#include "devenv/tests/TreeTestSupport.h"
#include "testsupport/PrivateIpcFolder.h"

namespace {

using namespace treetest;
using devenv::MainWindow;
using testsupport::ScriptedPrompt;

// Separators come back as "-", so one comparison covers both the entries and the grouping of a
// menu. The texts keep their "&" mnemonic marks, which means that a moved access key fails a test
// as well.
QStringList MenuTexts(const QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// Holds a real main window over a recording link, which notes the requests meant for the editor as
// texts and command numbers. The window takes the link by reference, so the link is declared
// before it and outlives it.
struct MainWindowTest : ProjectsTree {
    testsupport::TempFolder settingsFolder{"halvery-settings"};
    RecordingLink link;
    std::unique_ptr<MainWindow> window;

    MainWindowTest() {
        testsupport::UsePrivateIpcFolder();
        // QSettings::setPath does not reach QSettings objects that already exist, so both formats
        // are redirected before the window is built. Otherwise a test could read and overwrite the
        // settings of the user who runs it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(settingsFolder.path));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Q(settingsFolder.path));
        window = std::make_unique<MainWindow>(link);
        // Puts the fixture's own services in place of the window's, so a test decides what counts
        // as running by filling services.running. The build test below switches back to the
        // window's own services.
        window->ProjectsTree()->SetServices(&services);
    }
    // The order matters: the editor frees its resources while the window still exists, then both
    // pointers to it, the link's and the host widget's, are cleared, and the window is destroyed
    // last. A test that leaves no editor in the link skips the first step.
    ~MainWindowTest() override {
        if (link.Editor) {
            link.Editor->FreeResources();
            link.Editor = nullptr;
        }
        window->HostWidget()->Editor = nullptr;
        window.reset();
    }
    devenv::ProjectsTreeWidget* Tree() const { return window->ProjectsTree(); }
};

TEST_F(MainWindowTest, FormMenusAndDocks) {
    const devenv::MainForm& form = window->Form();
    EXPECT_EQ(window->windowTitle(), "Selvandor Development Environment");
    QStringList titles;
    for (QAction* a : window->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Project", "&Edit", "&Search", "&View", "&Options", "&Language",
                                   "&Buffers", "&Help"}));
    EXPECT_EQ(MenuTexts(form.menuProject),
              QStringList({"&New Project", "&Open Project...", "&Remove All", "-", "Re&fresh", "-", "&Stop All"}));
    EXPECT_EQ(MenuTexts(form.menuZoom), QStringList({"Zoom &In (Ctrl+Mouse Wheel Up)", "Zoom &Out (Ctrl+Mouse Wheel Down)",
                                                 "&Restore Default Zoom"}));
    // The environment's own items come first where the editor adds its own.
    EXPECT_EQ(MenuTexts(form.menuWindow).mid(0, 2), QStringList({"Compiler O&utput", "&Zoom"}));
    // More than two actions means that the editor's entries have been merged into this menu behind
    // the two checked above.
    EXPECT_GT(form.menuWindow->actions().size(), 2);
    EXPECT_EQ(MenuTexts(form.menuOptions).first(), "Environment...");
    EXPECT_EQ(MenuTexts(form.menuHelp), QStringList({"Selvandor &Manual", "&Example Projects", "SciTE Editor &Help", "-",
                                                 "About &Halvery", "About &Qt", "About &SciTE"}));
    EXPECT_EQ(form.actionZoomIn->shortcut(), QKeySequence(QStringLiteral("Ctrl++")));
    EXPECT_EQ(form.actionRestoreDefaultZoom->shortcut(), QKeySequence(QStringLiteral("Ctrl+/")));
    // The features are a set of flags, so the bit is tested by itself. The projects dock cannot be
    // closed, while the compiler output can be, and therefore needs a menu entry that brings it
    // back.
    EXPECT_FALSE(form.dockWidgetProjectsTree->features() & QDockWidget::DockWidgetClosable);
    EXPECT_TRUE(form.dockWidgetCompilerOutput->features() & QDockWidget::DockWidgetClosable);
    EXPECT_EQ(window->dockWidgetArea(form.dockWidgetProjectsTree), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(form.dockWidgetCompilerOutput), Qt::BottomDockWidgetArea);
    // With openLinks on, QTextBrowser would itself load the target of a clicked link and replace
    // the compiler output. Turned off, a click arrives just as the anchorClicked signal, which the
    // window turns into editor requests.
    EXPECT_FALSE(form.CompilerOutputText->openLinks());
    // The dock area's context menu offers only the compiler output.
    std::unique_ptr<QMenu> popup(window->createPopupMenu());
    EXPECT_EQ(MenuTexts(popup.get()), QStringList({"Compiler O&utput"}));
    // View > Compiler Output follows the dock.
    window->show();
    // Closing the dock directly, not through the menu, shows that the check mark follows the
    // dock's state and does not merely count its own triggers.
    form.dockWidgetCompilerOutput->close();
    EXPECT_FALSE(form.actionViewCompilerOutput->isChecked());
    form.actionViewCompilerOutput->trigger();
    // isVisible is true only when the ancestors are shown too, which is why the window had to be
    // shown before this part.
    EXPECT_TRUE(form.dockWidgetCompilerOutput->isVisible());
    EXPECT_TRUE(form.actionViewCompilerOutput->isChecked());
}

TEST_F(MainWindowTest, TextSizeSteps) {
    ASSERT_EQ(window->FontSize, 8);  // no VQZOOM value
    QList<int> sizes;
    // The step grows with the size: 1 up to 12, 2 up to 24, 3 up to 36 and 4 up to 48. From 8 that
    // takes 17 steps to reach 48 (4 + 6 + 4 + 3), and the eighteenth shows that the size then
    // stays.
    for (int i = 0; i < 18; ++i) {
        window->ZoomIn();
        sizes << window->FontSize;
    }
    EXPECT_EQ(sizes, QList<int>({9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 27, 30, 33, 36, 40, 44, 48, 48}));
    // The window hands its size on to the projects tree, so the two must agree after zooming in
    // either direction.
    EXPECT_EQ(Tree()->FontSize(), 48);
    window->RestoreDefaultZoom();
    sizes.clear();
    // From the default 8, six steps of 1 lead down to 2. The seventh leaves the size there, so it
    // cannot reach zero, which is no valid point size for a font.
    for (int i = 0; i < 7; ++i) {
        window->ZoomOut();
        sizes << window->FontSize;
    }
    EXPECT_EQ(sizes, QList<int>({7, 6, 5, 4, 3, 2, 2}));
    EXPECT_EQ(Tree()->font().pointSize(), 2);
    // 47 goes past 48 once.
    window->FontSize = 47;
    // The limit is tested before the step and the result is not cut back: 47 is below 48, so the
    // step of 4 is still taken and gives 51. The next call finds 51 beyond the limit and changes
    // nothing.
    window->ZoomIn();
    EXPECT_EQ(window->FontSize, 51);
    window->ZoomIn();
    EXPECT_EQ(window->FontSize, 51);
    // Ctrl and the wheel zoom and do not scroll.
    window->RestoreDefaultZoom();
    // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user, so
    // exactly one step from 8 to 9 is expected.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    // The event goes to the viewport because that is the widget under the mouse in a scroll area;
    // the tree receives its wheel events by way of it.
    QCoreApplication::sendEvent(Tree()->viewport(), &wheel);
    EXPECT_EQ(window->FontSize, 9);
}

TEST_F(MainWindowTest, CompilerMessageLinkOpensTheFileAtTheLine) {
    emit window->CompilerOutput()->anchorClicked(devenv::CompilerMessageLink(QStringLiteral("/p/a b.bas"), 12));
    EXPECT_EQ(link.texts, QStringList({"open:/p/a b.bas", "goto:12"}));
    // A link of another kind opens nothing.
    emit window->CompilerOutput()->anchorClicked(QUrl(QStringLiteral("/p/a.bas line 12")));
    EXPECT_EQ(link.texts.size(), 2);
}

// The compiler message links in the output, in order.
QList<QUrl> OutputLinks(const QTextBrowser* output) {
    QList<QUrl> links;
    // Character formats belong to fragments, so the walk goes through each block's fragments and
    // not its whole text. A link whose text changes format midway consists of several fragments
    // and is listed once for each.
    for (QTextBlock block = output->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor()) links << QUrl(format.anchorHref());
        }
    }
    return links;
}

TEST_F(MainWindowTest, BuildOfAnExampleShowsTheErrorAsALinkToTheEditor) {
    // Names the compiler from this build tree, so the messages come from a real compiler run and
    // not from a prepared text.
    projects::SetCompilerRunSettings({QStringLiteral(VQ_BINARY_DIR "/bin/drevlin")});
    // The fixture's services are replaced by the window's own here, since the build has to run and
    // write to the compiler output.
    Tree()->SetServices(&window->Services());
    ScriptedPrompt prompt;
    const QString file = devenv::PrepareExample(QStringLiteral("Errors"), QStringLiteral(VQ_BINARY_DIR "/bin/Examples"),
                                                Q(folder.path / "user"), nullptr);
    ASSERT_FALSE(file.isEmpty());
    // The card's source gets a fault in its eighth line, "    a = a * a".
    const QString source = QFileInfo(file).absolutePath() + "/errors.bas";
    QFile text(source);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    // The file is opened without the Text flag and Latin-1 maps each byte to one character, so
    // reading and writing back leave all other bytes, line ends included, as they were.
    QString body = QString::fromLatin1(text.readAll());
    text.close();
    // QString::replace does nothing when the text is not found. Without this check a changed
    // example would compile cleanly and the test would fail later, at the missing link, with a
    // misleading message.
    ASSERT_TRUE(body.contains("    a = a * a"));
    body.replace("    a = a * a", "    a = a * * a");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
    text.write(body.toLatin1());
    text.close();

    ASSERT_NE(window->openProject(QFileInfo(file), true, false), nullptr);
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    // The build command works on the tree's context item, so the item is set first, as a right
    // click on the multi-project would do. The output is read directly after the trigger, so the
    // build has to be finished when trigger returns.
    Tree()->SetContextItem(Tree()->topLevelItem(0));
    Tree()->ActionBuild()->trigger();

    const QString shown = window->CompilerOutput()->toPlainText();
    EXPECT_TRUE(shown.contains("Compiling project " + QFileInfo(file).absolutePath() + "/errors.VQC")) << shown.toStdString();
    const QList<QUrl> links = OutputLinks(window->CompilerOutput());
    ASSERT_FALSE(links.isEmpty()) << shown.toStdString();
    const std::optional<devenv::SourcePosition> position = devenv::ParseCompilerMessageLink(links.first());
    ASSERT_TRUE(position.has_value()) << links.first().toString().toStdString();
    // The compiler may spell the path differently from the test, for example through a symbolic
    // link, so both sides are resolved to their canonical form before they are compared.
    EXPECT_EQ(QFileInfo(position->file).canonicalFilePath(), QFileInfo(source).canonicalFilePath());
    EXPECT_EQ(position->line, 8);

    // Drops whatever the link has recorded up to now, so that the comparison below sees just the
    // two requests of this click.
    link.texts.clear();
    emit window->CompilerOutput()->anchorClicked(links.first());
    EXPECT_EQ(link.texts, QStringList({"open:" + position->file, "goto:8"}));
}

TEST_F(MainWindowTest, OpenProjectsAreKeptInTheSettings) {
    ASSERT_NE(window->openProject(QFileInfo(Q(root / "Demo.vqp")), true, false), nullptr);
    MakeMultiProject(root / "Second.vqp", {}, {});
    ASSERT_NE(window->openProject(QFileInfo(Q(root / "Second.vqp"))), nullptr);
    EXPECT_EQ(Tree()->topLevelItemCount(), 2);
    // AboutToClose is what writes the list of open projects. Clearing the tree afterwards does not
    // touch the stored list, so readSettings still finds both entries.
    ASSERT_TRUE(window->AboutToClose());
    // Read back: the projects in order; a remembered file that vanished is reported and dropped.
    Tree()->ClearProjects();
    std::filesystem::remove(root / "Second.vqp");
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Ok);
        // Demo.vqp is loaded silently and Second.vqp, just deleted, costs one message. A missing
        // file does not stop the reading of the others.
        window->readSettings();
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].title, "Load Project Failed");
        EXPECT_EQ(prompt.asked()[0].text,
                  "File " + Q(root / "Second.vqp") + " not found. Project has been removed from list");
    }
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(Tree()->topLevelItem(0)->text(0), "Demo.vqp");
    // Quiet: no message.
    EXPECT_EQ(window->openProject(QFileInfo(Q(root / "Second.vqp")), false, true), nullptr);
}

TEST_F(MainWindowTest, PartlyLoadableProjectIsOpenedOnlyOnYes) {
    // The section header lacks its closing bracket, so the file exists but cannot be parsed. This
    // is a different case from a missing file.
    WriteText(root / "bad.vqp", "[VQC\r\n0=A.vqc\r\n");
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        ScriptedPrompt prompt;
        prompt.Then(answer);
        // Even the quiet call asks here: the last argument suppresses the message about a missing
        // file, but not a question whose answer decides the result.
        devenv::Project* project = window->openProject(QFileInfo(Q(root / "bad.vqp")), false, true);
        EXPECT_EQ(prompt.asked()[0].what, "question");
        EXPECT_EQ(prompt.asked()[0].text, "Project \"bad.vqp\" could not be fully loaded. Do you want to open it anyway?");
        EXPECT_EQ(project != nullptr, answer == QMessageBox::Yes);
    }
    // One item after both rounds: No has left nothing behind in the tree, and Yes has added the
    // project although it could not be fully loaded.
    EXPECT_EQ(Tree()->topLevelItemCount(), 1);
}

TEST_F(MainWindowTest, NewProjectWritesAnEmptyFileAndSelectsIt) {
    window->openProject(QFileInfo(Q(root / "Demo.vqp")));
    ScriptedPrompt prompt;
    // The scripted answer is the file name chosen in the save dialog. newProject writes that file
    // at once, so it exists before anything is added to the project.
    prompt.Then(Q(root / "Fresh.vqp"));
    ASSERT_NE(window->newProject(), nullptr);
    EXPECT_EQ(prompt.asked()[0].title, "New Halvery Project");
    EXPECT_TRUE(std::filesystem::exists(root / "Fresh.vqp"));
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(Tree()->currentItem(), Tree()->topLevelItem(1));
    EXPECT_TRUE(Tree()->topLevelItem(0)->isExpanded());  // the others are not collapsed
}

TEST_F(MainWindowTest, ProjectMenuStatesAndRemoveAll) {
    ASSERT_TRUE(testsupport::MenuAction(window->menuBar(), {"Project", "Remove All"}, true));
    EXPECT_FALSE(window->Form().actionRemoveAllProjects->isEnabled());
    EXPECT_FALSE(window->Form().actionStopAllProjects->isEnabled());
    window->openProject(QFileInfo(Q(root / "Demo.vqp")));
    services.running = {Canonical(root / "Key.vqc")};
    // The menu is looked up again after the state has changed and before the actions are read.
    // Remove All depends on a listed project, Stop All on something running, here the card
    // Key.vqc.
    testsupport::MenuAction(window->menuBar(), {"Project", "Remove All"}, true);
    EXPECT_TRUE(window->Form().actionRemoveAllProjects->isEnabled());
    EXPECT_TRUE(window->Form().actionStopAllProjects->isEnabled());
    ASSERT_TRUE(testsupport::TriggerMenu(window.get(), {"Project", "Stop All"}));  // no question
    EXPECT_TRUE(services.running.isEmpty());
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::No);
        ASSERT_TRUE(testsupport::TriggerMenu(window.get(), {"Project", "Remove All"}));
        EXPECT_EQ(prompt.asked()[0].title, "Remove All Projects");
        EXPECT_EQ(prompt.asked()[0].text, "Remove all projects from list?");
    }
    // The answer No must leave the list untouched, so the same command can be repeated below with
    // Yes.
    EXPECT_EQ(Tree()->topLevelItemCount(), 1);
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Yes);
    ASSERT_TRUE(testsupport::TriggerMenu(window.get(), {"Project", "Remove All"}));
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    // Remove All empties the list; the multi-project's file stays on disk.
    EXPECT_TRUE(std::filesystem::exists(root / "Demo.vqp"));
}

TEST_F(MainWindowTest, ClosingAsksWhileADebuggerRuns) {
    window->openProject(QFileInfo(Q(root / "Demo.vqp")));
    services.running = {Canonical(root / "Host.vqt")};
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Cancel);
        // Cancel makes AboutToClose return false, and the caller must then keep the window open.
        // No lets the closing go on without stopping the program, as the last block shows.
        EXPECT_FALSE(window->AboutToClose());
        EXPECT_EQ(prompt.asked()[0].text, "Stop project Host.vqt?");
    }
    {
        // The editor's Exit asks the same and is not passed on.
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Cancel);
        window->SciTEMenuItemClicked(caldrith::commands::exit);
        // The exit command must not reach the editor after Cancel, or the editor would quit
        // although the user chose to stay.
        EXPECT_FALSE(link.commands.contains(int(caldrith::commands::exit)));
    }
    {
        // Answered: the editor's Exit goes on to the editor.
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::No);
        window->SciTEMenuItemClicked(caldrith::commands::exit);
        EXPECT_TRUE(link.commands.contains(int(caldrith::commands::exit)));
    }
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::No);
    EXPECT_TRUE(window->AboutToClose());
    EXPECT_EQ(services.running.size(), 1);  // left running
    // Constructed with organization and application names, QSettings uses the native format and
    // the user scope, so this reads from the folder the fixture redirected them to.
    QSettings settings(QStringLiteral("Velmora"), QStringLiteral("Halvery"));
    EXPECT_TRUE(settings.contains(QStringLiteral("geometry")));
    // QSettings numbers the entries of an array from 1, so the first open project is found under
    // index 1, not 0.
    EXPECT_EQ(settings.value(QStringLiteral("ProjectList/1/ProjectFile")).toString(), Q(root / "Demo.vqp"));
}

// halvery's own window tag: kind 1, state 0, served on the window-tag channel; a close request
// asks the running-debugger question and is answered refused or closed from it.
TEST_F(MainWindowTest, ServesItsWindowTagAndAnswersACloseRequest) {
    ASSERT_TRUE(window->ServeWindowTag());
    window->show();
    // Runs a request on a second thread while this one waits in WaitUntil. The window lives on
    // this thread and has to answer from here, so a direct blocking call would wait for itself.
    auto fromAnotherProgram = [&](auto request) {
        std::atomic<bool> done{false};
        decltype(request()) answer{};
        std::thread other([&] {
            // The answer is stored before the flag is set, and it is read only after the join, so
            // the two threads never touch it at the same time.
            answer = request();
            done = true;
        });
        const bool answered = testsupport::WaitUntil([&] { return done.load(); }, 10000);
        // The join comes before the check of the wait: destroying a std::thread that is still
        // joinable ends the whole program, even when the wait has given up.
        other.join();
        EXPECT_TRUE(answered);
        return answer;
    };
    const std::optional<uint32_t> word = fromAnotherProgram([] { return guikit::ReadWindowTag(getpid(), 5000); });
    // 0x53, 0x56 and 0x4B are the letters S, V and K; the last byte, 0x10, holds kind 1 in its
    // upper half and state 0 in its lower half.
    ASSERT_TRUE(word.has_value());
    // "SVK" in bits 8-31, kind 1 in bits 4-7, state 0.
    EXPECT_EQ(*word, 0x5356'4B10u);

    window->openProject(QFileInfo(Q(root / "Demo.vqp")));
    services.running = {Canonical(root / "Host.vqt")};
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Cancel);
        EXPECT_EQ(fromAnotherProgram([] { return guikit::RequestWindowClose(getpid(), 5000); }),
                  guikit::CloseAnswer::refused);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].text, "Stop project Host.vqt?");
        // After the refusal the last byte is 0x12: the kind is still 1, but the state has gone
        // from 0 to 2. The accepted request below brings it back to 0.
        EXPECT_EQ(window->TagWord(), 0x5356'4B12u);
        EXPECT_TRUE(window->isVisible());
    }
    // Accepted: the editor is told to quit, whose end ends the program.
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::No);
    EXPECT_EQ(fromAnotherProgram([] { return guikit::RequestWindowClose(getpid(), 5000); }),
              guikit::CloseAnswer::closed);
    EXPECT_EQ(window->TagWord(), 0x5356'4B10u);
    EXPECT_TRUE(link.commands.contains(int(caldrith::commands::exit)));
}

// The Help menu: the manual below the kit's folder (the test program's folder has none: the
// warning), the About box built once and run again, and the editor's own help and About box.
TEST_F(MainWindowTest, HelpCommands) {
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    window->Form().actionSelvandorManual->trigger();
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Selvandor Manual Error"));
    const QString page = projects::SvDevEnvironment::InstallDir().absoluteFilePath(QStringLiteral("Doc/Selvman.html"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Selvandor Manual %1 not found").arg(page));

    QList<QDialog*> boxes;
    auto about = [&](QDialog& box) {
        boxes << &box;
        // static_cast makes no check at run time, so this script may be queued only for the
        // command that shows the About box.
        auto& dialog = static_cast<debugwindows::AboutDialog&>(box);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Halvery.exe"));
        EXPECT_EQ(dialog.ProgramNameLabel()->text(),
                  QStringLiteral("<font size=\"4\"><b>Velmora Selvandor Development Environment</b>"));
        EXPECT_EQ(dialog.VersionNumberLabel()->text(), QStringLiteral("<font size=\"4\"><b>Version 7.23</b>"));
        EXPECT_EQ(dialog.parent(), window.get());
        return int(QDialog::Accepted);
    };
    // The prompt uses up its answers in order, one per box, so each of the two triggers needs its
    // own copy of the script.
    prompt.Then(ScriptedPrompt::DialogScript(about)).Then(ScriptedPrompt::DialogScript(about));
    window->Form().actionAboutHalvery->trigger();
    window->Form().actionAboutHalvery->trigger();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], boxes[1]);

    link.commands.clear();
    window->Form().actionSciTEHelp->trigger();
    window->Form().actionAboutSciTE->trigger();
    // The order follows the two triggers: the help entry sends 903 and the About entry 902.
    EXPECT_EQ(link.commands, QList<int>({903, 902}));
}

}  // namespace
