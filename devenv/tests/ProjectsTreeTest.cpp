// The project tree: items built from a multi-project, the refresh by file times (red and black
// entries), the context menu's texts and states, the actions and the settings commands, each
// with a scripted prompt.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QMenu>
#include <QTabWidget>
#include <QUrl>

#include "devenv/ConfirmRemoveDialog.h"
#include "devenv/ProjectSettingsDialog.h"
#include "devenv/tests/TreeTestSupport.h"

namespace {

using namespace treetest;
using devenv::ProjectsTreeWidget;
using testsupport::ScriptedPrompt;

// Stands in for the user in the remove dialog. It finds the check box by its object name, ticks it
// only when asked and returns Accepted as the dialog's result. If the box is missing, the test
// fails but the script still answers, because the pointer is tested again before use.
int Confirm(QDialog& dialog, bool tick) {
    auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("DeletePermanently"));
    EXPECT_NE(box, nullptr);
    if (box && tick) box->setChecked(true);
    return QDialog::Accepted;
}

// ---- File times

TEST(FileTimes, ComparisonTable) {
    // A fixed instant rather than the current time, so the offsets in the rows are exact: a file
    // one millisecond newer than the stored time already counts as changed, and so does one 60
    // seconds newer.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000);
    struct Case {
        bool exists;
        QVariant stored;
        QDateTime modified;
        // 0 means that the stored time equals the file's, 1 that it differs or that no usable time
        // is stored, 2 that the file does not exist. A missing file gives 2 whatever was stored,
        // even when the two times are equal.
        int expected;
    } cases[] = {
        {true, QVariant(t), t, 0},
        {true, QVariant(t), t.addMSecs(1), 1},
        {true, QVariant(t.addSecs(-60)), t, 1},
        {true, QVariant(), t, 1},                             // nothing stored
        {true, QVariant(QStringLiteral("yesterday")), t, 1},  // not a date-time
        {false, QVariant(t), t, 2},
        {false, QVariant(), QDateTime(), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(devenv::CompareFileTimes(c.exists, c.stored, c.modified), c.expected)
            << c.exists << " " << c.stored.toString().toStdString();
    }
}

// ---- Items

TEST_F(ProjectsTree, ShowsGroupsSubProjectsCheckBoxesAndSources) {
    Open(root / "Demo.vqp", true);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = Top();
    EXPECT_EQ(top->type(), devenv::ProjectItem);
    EXPECT_EQ(top->text(0), "Demo.vqp");
    // The tooltip holds the canonical path and is more than display text: the context menu test
    // passes it to services.running to mark a sub-project as running.
    EXPECT_EQ(top->toolTip(0), Canonical(root / "Demo.vqp"));
    EXPECT_EQ(tree->currentItem(), top);
    EXPECT_TRUE(top->isExpanded() && Terminals()->isExpanded() && Cards()->isExpanded());
    EXPECT_EQ(Terminals()->text(0), "Terminal Programs");
    EXPECT_EQ(Cards()->text(0), "Selvandors");
    EXPECT_EQ(Texts(Terminals()), QStringList({"Host.vqt", "Tool.vqt"}));
    EXPECT_EQ(Texts(Cards()), QStringList({"Reader.vqc", "Key.vqc"}));
    // The boxes mirror the marks in the multi-project file, where an entry is written with [x] or
    // [ ] before its path. Host.vqt is the checked terminal program and Tool.vqt the unchecked
    // one; later tests rely on this.
    EXPECT_EQ(Terminals()->child(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Terminals()->child(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Cards()->child(0)->type(), devenv::CardItem);
    EXPECT_EQ(Cards()->child(0)->toolTip(0), Canonical(root / "Reader/Reader.vqc"));
    // Without a debug file: the program's source alone, as main source.
    QTreeWidgetItem* host = Terminals()->child(0);
    ASSERT_EQ(host->childCount(), 1);
    EXPECT_EQ(host->child(0)->type(), devenv::MainSourceItem);
    EXPECT_EQ(host->child(0)->toolTip(0), Canonical(root / "Host.bas"));
    // The item must carry a valid source time from the start, since an empty stored value compares
    // as changed in the table above.
    EXPECT_TRUE(host->child(0)->data(0, devenv::SourceTimeRole).toDateTime().isValid());
    EXPECT_EQ(Texts(Cards()->child(0)), QStringList({"Reader.bas"}));
}

// Top-level items are numbered in the order of opening, so index 1 is Empty.vqp until Demo.vqp is
// opened again and moves behind it.
TEST_F(ProjectsTree, EmptyMultiProjectAndReplacingTheSameFile) {
    MakeMultiProject(root / "Empty.vqp", {}, {});
    Open(root / "Demo.vqp");
    Open(root / "Empty.vqp");
    EXPECT_EQ(Terminals(1)->childCount(), 0);
    EXPECT_EQ(Cards(1)->childCount(), 0);
    EXPECT_TRUE(Top(1)->isExpanded() && Terminals(1)->isExpanded() && Cards(1)->isExpanded());
    // The same file through another path replaces the one shown; it goes to the end.
    QPointer<Project> first = tree->Projects().first();
    // The path is spelled with a detour through Reader, so a plain string comparison would miss
    // the match and show Demo.vqp twice.
    Open(root / "Reader/../Demo.vqp");
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(Top(0)->text(0), "Empty.vqp");
    EXPECT_EQ(Top(1)->text(0), "Demo.vqp");
    // A QPointer becomes null when its object is destroyed. This shows that the replaced project
    // was deleted and not merely taken off the list.
    EXPECT_TRUE(first.isNull());
}

// ---- Refresh

TEST_F(ProjectsTree, VanishedMultiProjectIsReportedAndLeaves) {
    Open(root / "Demo.vqp");
    MakeMultiProject(root / "Other.vqp", {}, {});
    Open(root / "Other.vqp");
    // Taken while the file still exists, because resolving a canonical path needs the file on disk
    // and the expected warning text is built after the removal.
    const QString path = Canonical(root / "Demo.vqp");
    std::filesystem::remove(root / "Demo.vqp");
    ScriptedPrompt prompt;
    // The answer is queued before the refresh, since the warning comes up inside RefreshTree and
    // has to be answered there.
    prompt.Then(QMessageBox::Ok);
    tree->RefreshTree();
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title, "Project File Not Found");
    EXPECT_EQ(prompt.asked()[0].text,
              "Project file " + path + " no longer exists, and has been removed from the Projects list");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(Top()->text(0), "Other.vqp");
    // The list of projects and the top-level items must shrink together; a project left in the
    // list would have no item.
    EXPECT_EQ(tree->Projects().size(), 1);
}

TEST_F(ProjectsTree, VanishedCardLeavesSilentlyAndTheMultiProjectIsSaved) {
    Open(root / "Demo.vqp");
    QTreeWidgetItem* host = Terminals()->child(0);
    std::filesystem::remove(root / "Reader/Reader.vqc");
    tree->RefreshTree();  // no prompt: an unscripted one would fail
    EXPECT_EQ(Texts(Cards()), QStringList({"Key.vqc"}));
    // Compares the item pointer, not the text: a refresh that rebuilt the whole project would show
    // the same names with new items, and any selection or fold state would be lost.
    EXPECT_EQ(Terminals()->child(0), host);  // the other group is untouched
    // Reads the file back without an explicit save, so the refresh itself must have written the
    // shortened list of cards.
    const QByteArray vqp = FileBytes(root / "Demo.vqp");
    EXPECT_FALSE(vqp.contains("Reader.vqc")) << vqp.toStdString();
    EXPECT_TRUE(vqp.contains("Key.vqc"));
}

TEST_F(ProjectsTree, ChangedSubProjectIsReloadedOnceAndKeepsItsItem) {
    Project* project = Open(root / "Demo.vqp");
    QTreeWidgetItem* key = Cards()->child(1);
    // Another program gives the card a second source file.
    {
        // A second CardProject on the same file plays the other program. The tree's own object
        // learns nothing of the edit, so only the file on disk can tell the refresh about it.
        CardProject edited;
        ASSERT_TRUE(edited.LoadFrom(Q(root / "Key.vqc")));
        edited.Application(0)->SetSourceFile(QFileInfo(Q(root / "Other.bas")));
        WriteText(root / "Other.bas", "Print 1\n");
        ASSERT_TRUE(edited.SaveTo(Q(root / "Key.vqc")));
    }
    // Sets a file time that differs clearly from the stored one. The save alone might fall within
    // the file system's time resolution of the first load and go unnoticed.
    Touch(root / "Key.vqc", 5);
    tree->RefreshTree();
    // The reload happens under the existing item, so pointers to it stay valid while its children
    // are replaced.
    ASSERT_EQ(Cards()->child(1), key);
    // The stored time has to move on with the reload. With the old time left in place, the next
    // refresh would find the file changed again and reload it once more.
    EXPECT_EQ(key->data(0, devenv::ProjectTimeRole).toDateTime(), QFileInfo(Q(root / "Key.vqc")).lastModified());
    EXPECT_EQ(project->Cards()[1].project->Application(0)->SourceFile().fileName(), "Other.bas");
    EXPECT_EQ(Texts(key), QStringList({"Other.bas"}));
    // Fetched only after the first refresh, because the reload has just replaced the children.
    QTreeWidgetItem* source = key->child(0);
    tree->RefreshTree();
    EXPECT_EQ(key->child(0), source);  // nothing changed: nothing rebuilt
}

TEST_F(ProjectsTree, RunningDebuggersAreRedAndTurnBlackWhenTheyEnd) {
    Open(root / "Demo.vqp");
    // The set holds the canonical paths of the sub-projects whose debugger runs. It is filled
    // before the refresh, which reads it to choose the colours.
    services.running.insert(Canonical(root / "Tool.vqt"));
    tree->RefreshTree();
    EXPECT_EQ(Terminals()->child(1)->foreground(0).color(), QColor(Qt::red));
    EXPECT_EQ(Terminals()->child(0)->foreground(0).color(), QColor(Qt::black));
    services.running.clear();
    services.ended = true;
    // No RefreshTree follows here: CheckForStopped alone has to turn the entry black once the
    // debugger has ended.
    tree->CheckForStopped();
    EXPECT_EQ(Terminals()->child(1)->foreground(0).color(), QColor(Qt::black));
}

TEST_F(ProjectsTree, AddedEntryAppearsAtTheEndAndTheItemsBeforeItStay) {
    Project* project = Open(root / "Demo.vqp");
    QTreeWidgetItem* host = Terminals()->child(0);
    QTreeWidgetItem* tool = Terminals()->child(1);
    MakeSubProject<TerminalProject>(root / "Third.vqt");
    // Adds the entry to the project object directly, behind the tree's back. The refresh has to
    // notice that the project now has three terminal programs while the tree shows two.
    project->AddTerminalProgram(QFileInfo(Q(root / "Third.vqt")), false)->Load();
    tree->RefreshTree();
    EXPECT_EQ(Texts(Terminals()), QStringList({"Host.vqt", "Tool.vqt", "Third.vqt"}));
    EXPECT_EQ(Terminals()->child(0), host);
    EXPECT_EQ(Terminals()->child(1), tool);
}

// A compiled program shows the debug file's source table; a new compile with another include
// rebuilds its children and leaves the other items alone.
TEST_F(ProjectsTree, SourcesComeFromTheDebugFileAndFollowARecompile) {
    const QString drevlin = QStringLiteral(VQ_BINARY_DIR "/bin/drevlin");
    // Without the compiler there is no debug file to read, so the test is skipped rather than
    // failed.
    if (!QFileInfo::exists(drevlin)) GTEST_SKIP() << "drevlin is not built";
    projects::SetCompilerRunSettings({drevlin, 30000, 30000});
    // Both include files exist from the start and Host.bas names only one.inc, so the include line
    // is all that changes the source table in the second compile.
    WriteText(root / "Host.bas", "#Include \"one.inc\"\nPrint \"x\"\n");
    WriteText(root / "one.inc", "Const A = 1\n");
    WriteText(root / "two.inc", "Const B = 2\n");
    Project* project = Open(root / "Demo.vqp");
    TerminalProject* host = project->TerminalPrograms()[0].project;
    QByteArray out, err;
    int code = -1;
    // Compile returns 0 on success. Its two output buffers are printed on failure, since the
    // return code alone would not show what the compiler rejected.
    ASSERT_EQ(host->Compile(host->Application(), nullptr, true, out, err, code), 0) << out.toStdString() << err.toStdString();
    tree->RefreshTree();
    QTreeWidgetItem* hostItem = Terminals()->child(0);
    EXPECT_EQ(Texts(hostItem), QStringList({"Host.bas", "one.inc"}));
    EXPECT_EQ(hostItem->child(0)->type(), devenv::MainSourceItem);
    EXPECT_EQ(hostItem->child(1)->type(), devenv::SourceItem);
    // The group is folded by hand as a marker. If the next refresh rebuilt or reopened more than
    // the children of Host.vqt, the group would be open again at the end.
    Cards()->setExpanded(false);

    WriteText(root / "Host.bas", "#Include \"two.inc\"\nPrint \"x\"\n");
    Touch(root / "Host.bas", 5);
    ASSERT_EQ(host->Compile(host->Application(), nullptr, true, out, err, code), 0);
    // The debug file gets a larger value than the source (10 against 5), so that it differs from
    // the time stored at the last refresh and is also newer than the source it was compiled from.
    Touch(QFileInfo(host->Application()->DebugFile()).absoluteFilePath().toStdString(), 10);
    tree->RefreshTree();
    // hostItem was fetched before the second compile and is used again here, so the refresh must
    // keep the program's item and replace only its children.
    EXPECT_EQ(Texts(hostItem), QStringList({"Host.bas", "two.inc"}));
    EXPECT_FALSE(Cards()->isExpanded());
}

// While the settings dialog is open the refresh is dropped; it runs when the dialog has closed.
TEST_F(ProjectsTree, RefreshWaitsWhileTheSettingsDialogIsOpen) {
    Open(root / "Demo.vqp");
    tree->SetContextItem(Top());
    ScriptedPrompt prompt;
    // The script runs while the dialog is open, inside the call to Settings below. What it
    // captures by reference must therefore outlive that call.
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        EXPECT_TRUE(tree->Busy());
        std::filesystem::remove(root / "Tool.vqt");
        tree->RefreshTree();
        services.ended = true;
        tree->CheckForStopped();
        // Both ways into a refresh have been tried by now, the direct call and the debugger check,
        // and Tool.vqt is still listed although its file is gone.
        EXPECT_EQ(Terminals()->childCount(), 2);
        return QDialog::Rejected;
    }));
    tree->Settings();
    EXPECT_FALSE(tree->Busy());
    // The test calls no refresh after the dialog, so Settings must have run it before returning;
    // otherwise Tool.vqt would still be here.
    EXPECT_EQ(Texts(Terminals()), QStringList({"Host.vqt"}));
}

// ---- Context menu

struct MenuCase {
    const char* item;     // "project", "terminals", "cards", "Host.vqt", ...
    QStringList running;  // sub-project files whose debugger runs
    QStringList expected; // texts of the enabled entries, in menu order
};

TEST_F(ProjectsTree, ContextMenuTextsAndStates) {
    Open(root / "Demo.vqp");
    // Maps the three fixed words to the top item and its groups and looks up any other name by its
    // exact text at every depth. The match must be exact to keep Host.bas apart from Host.vqt. An
    // unknown name gives null, which the callers assert on.
    auto itemNamed = [&](const QString& name) -> QTreeWidgetItem* {
        if (name == "project") return Top();
        if (name == "terminals") return Terminals();
        if (name == "cards") return Cards();
        const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    };
    // The texts follow from what runs. With Tool.vqt running, Host.vqt is the one stopped terminal
    // program, so Build, Rebuild and Start name it and Stop names Tool.vqt. With no card running
    // there are two candidates, and the texts say All. Start Checked needs a checked sub-project
    // that is stopped: it is missing in the second row because Host.vqt, the only checked terminal
    // program, already runs, and in the fifth because Key.vqc is unchecked.
    const MenuCase cases[] = {
        {"terminals", {"Tool.vqt"},
         {"Settings", "Add New Terminal Program", "Add Existing Terminal Program...", "Build Host.vqt",
          "Rebuild Host.vqt", "Start Host.vqt", "Start Checked", "Stop Tool.vqt"}},
        {"terminals", {"Host.vqt"},
         {"Settings", "Add New Terminal Program", "Add Existing Terminal Program...", "Build Tool.vqt",
          "Rebuild Tool.vqt", "Start Tool.vqt", "Stop Host.vqt"}},
        {"cards", {},
         {"Settings", "Add New Selvandor", "Add Existing Selvandor...", "Build All Selvandors",
          "Rebuild All Selvandors", "Start All Selvandors", "Start Checked"}},
        {"project", {"Host.vqt", "Tool.vqt", "Reader.vqc", "Key.vqc"},
         {"Settings", "Stop All", "Remove Project", "Show in Explorer"}},
        {"project", {"Host.vqt", "Tool.vqt", "Reader.vqc"},
         {"Settings", "Build Key.vqc", "Rebuild Key.vqc", "Start Key.vqc", "Stop All", "Remove Project",
          "Show in Explorer"}},
        {"Host.vqt", {"Host.vqt"}, {"Stop", "Remove from Project", "Show in Explorer"}},
        {"Reader.vqc", {}, {"Settings", "Build", "Rebuild", "Start", "Remove from Project", "Show in Explorer"}},
        {"Host.bas", {"Host.vqt"}, {"Edit", "Show in Explorer"}},
        {"Key.bas", {}, {"Build", "Rebuild", "Edit", "Show in Explorer"}},
    };
    for (const MenuCase& c : cases) {
        // The set is shared by all rows, so the running debuggers of the previous row must go
        // first.
        services.running.clear();
        for (const QString& name : c.running) {
            QTreeWidgetItem* item = itemNamed(name);
            ASSERT_NE(item, nullptr) << name.toStdString();
            services.running.insert(item->toolTip(0));
        }
        QTreeWidgetItem* item = itemNamed(QString::fromLatin1(c.item));
        ASSERT_NE(item, nullptr) << c.item;
        // Texts and states are worked out in this call for the debuggers running at this moment,
        // so it must come after the set is filled.
        QMenu* menu = tree->PrepareContextMenu(item);
        ASSERT_NE(menu, nullptr) << c.item;
        QStringList enabled;
        for (QAction* a : menu->actions()) {
            // Separators are actions of the menu too and have to be left out, or they would add
            // empty texts to the list.
            if (!a->isSeparator() && a->isEnabled()) enabled << a->text();
        }
        EXPECT_EQ(enabled, c.expected) << c.item << " with " << c.running.join(',').toStdString();
    }
    // Exactly one stopped sub-project names the menu's one target.
    services.running = {Canonical(root / "Tool.vqt")};
    // SingleTarget reflects the last prepared menu, so the menu is prepared anew after each
    // change. With Tool.vqt running, one of two programs is stopped and the answer is true; with
    // none running, two are stopped and it is false.
    tree->PrepareContextMenu(Terminals());
    EXPECT_TRUE(tree->SingleTarget());
    services.running.clear();
    tree->PrepareContextMenu(Terminals());
    EXPECT_FALSE(tree->SingleTarget());
}

// ---- Starting, stopping, double click, check boxes, Delete

TEST_F(ProjectsTree, StartStartCheckedStopAndDoubleClick) {
    Open(root / "Demo.vqp");
    // Reader.vqc is checked but already running, which separates "checked" from "checked and
    // stopped" in the next step.
    services.running.insert(Canonical(root / "Reader/Reader.vqc"));
    tree->SetContextItem(Top());
    tree->StartChecked();  // checked and stopped: Host only (Reader runs)
    EXPECT_EQ(services.started, QStringList({"terminal Host.vqt"}));
    tree->Start();  // the rest that do not run, terminal programs first
    // The list grows over the calls, so Host.vqt appearing once means that Start passed over it:
    // StartChecked had already set it running. Reader.vqc is missing because it ran from the
    // beginning.
    EXPECT_EQ(services.started, QStringList({"terminal Host.vqt", "terminal Tool.vqt", "card Key.vqc"}));
    EXPECT_EQ(Terminals()->child(1)->foreground(0).color(), QColor(Qt::red));
    tree->SetContextItem(Cards());
    tree->Stop();
    // Stop on a group reaches its own sub-projects only, in project order. The terminal programs
    // go on running, which the double click below depends on.
    EXPECT_EQ(services.stopped, QStringList({"Reader.vqc", "Key.vqc"}));
    EXPECT_EQ(Cards()->child(0)->foreground(0).color(), QColor(Qt::black));
    // A double click stops a running sub-project and starts a stopped one.
    tree->DoubleClicked(Terminals()->child(0));
    EXPECT_EQ(services.stopped.last(), "Host.vqt");
    tree->DoubleClicked(Terminals()->child(0));
    EXPECT_EQ(services.started.last(), "terminal Host.vqt");
    // On a group it folds and unfolds.
    tree->DoubleClicked(Cards());
    EXPECT_FALSE(Cards()->isExpanded());
}

TEST_F(ProjectsTree, CheckBoxReachesTheFileAtOnce) {
    Open(root / "Demo.vqp");
    QTreeWidgetItem* key = Cards()->child(1);
    // The state is set first and the click reported second, as with a real click, so that
    // ItemClicked finds the new state and can carry it to the project and its file.
    key->setCheckState(0, Qt::Checked);
    tree->ItemClicked(key);
    EXPECT_TRUE(FileBytes(root / "Demo.vqp").contains("[x]Key.vqc"));
}

TEST_F(ProjectsTree, StopRunningProjectsAsksAsTheCallerWants) {
    Open(root / "Demo.vqp");
    const QString tool = Canonical(root / "Tool.vqt");
    struct Case {
        bool forOneProject;
        QMessageBox::StandardButton answer;
        // The result tells the caller whether to go on, not whether anything was stopped. No lets
        // the caller continue with the debugger still running, while Cancel calls the whole action
        // off.
        bool expected;
        bool stops;
    } cases[] = {
        {false, QMessageBox::No, true, false},
        {false, QMessageBox::Cancel, false, false},
        {false, QMessageBox::Yes, true, true},
        {true, QMessageBox::Cancel, false, false},
        {true, QMessageBox::Ok, true, true},
    };
    for (const Case& c : cases) {
        // Set again for every row, because a Yes or Ok empties the set.
        services.running = {tool};
        services.stopped.clear();
        ScriptedPrompt prompt;
        prompt.Then(c.answer);
        // The first argument asks before stopping. The second limits the check to one project;
        // there the debugger has to stop, so the prompt is a notice with Ok or Cancel and offers
        // no way to leave it running.
        EXPECT_EQ(tree->StopRunningProjects(true, c.forOneProject ? Top() : nullptr), c.expected);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].what, c.forOneProject ? "information" : "question");
        EXPECT_EQ(prompt.asked()[0].title, "Running Project");
        EXPECT_EQ(prompt.asked()[0].text, c.forOneProject ? "Project Tool.vqt must be stopped" : "Stop project Tool.vqt?");
        EXPECT_EQ(services.running.isEmpty(), c.stops);
    }
    // Two running: the plural texts; none running: no question at all.
    services.running = {tool, Canonical(root / "Key.vqc")};
    {
        ScriptedPrompt prompt;
        prompt.Then(QMessageBox::No);
        EXPECT_TRUE(tree->StopRunningProjects(true, nullptr));
        EXPECT_EQ(prompt.asked()[0].title, "Running Projects");
        EXPECT_EQ(prompt.asked()[0].text, "Stop running projects?");
    }
    services.running.clear();
    // No scripted prompt is alive here, so a question would fail the test.
    EXPECT_TRUE(tree->StopRunningProjects(true, nullptr));
    // Without asking every sub-project is stopped.
    services.running = {tool};
    EXPECT_TRUE(tree->StopRunningProjects(false, nullptr));
    EXPECT_TRUE(services.running.isEmpty());
}

// ---- Add Existing, Remove, Edit, Show in Explorer

TEST_F(ProjectsTree, AddExistingWarnsForAListedFileAndAppendsANewOneUnchecked) {
    Open(root / "Demo.vqp");
    tree->SetContextItem(Terminals());
    {
        ScriptedPrompt prompt;
        // The chosen path leads to the listed Host.vqt by another spelling. The duplicate must
        // still be recognised, while the warning quotes the path as it was chosen.
        prompt.Then(Q(root / "Reader/../Host.vqt")).Then(QMessageBox::Ok);
        tree->AddExisting();
        EXPECT_EQ(prompt.asked()[0].what, "open");
        EXPECT_EQ(prompt.asked()[0].title, "Open Terminal Program");
        EXPECT_EQ(prompt.asked()[1].title, "Add Terminal Program");
        EXPECT_EQ(prompt.asked()[1].text, "Project already contains Terminal Program " + Q(root / "Reader/../Host.vqt"));
    }
    EXPECT_EQ(Terminals()->childCount(), 2);
    MakeSubProject<TerminalProject>(root / "More/More.vqt");
    {
        ScriptedPrompt prompt;
        prompt.Then(Q(root / "More/More.vqt"));
        tree->AddExisting();
    }
    EXPECT_EQ(Texts(Terminals()), QStringList({"Host.vqt", "Tool.vqt", "More.vqt"}));
    EXPECT_EQ(Terminals()->child(2)->checkState(0), Qt::Unchecked);
    // The entry is written relative to the folder of the multi-project file, with a forward slash,
    // and without a check mark.
    EXPECT_TRUE(FileBytes(root / "Demo.vqp").contains("[ ]More/More.vqt"));
    // Cancelled: nothing.
    ScriptedPrompt prompt;
    prompt.Then(QString());
    tree->AddExisting();
    EXPECT_EQ(Terminals()->childCount(), 3);
}

TEST_F(ProjectsTree, RemoveCardWithItsFileKeepsSourcesAndDebugFile) {
    Open(root / "Demo.vqp");
    // Puts a debug file beside the card so that there is one to keep; its content does not matter
    // here.
    WriteText(root / "Reader/Reader.dbg", "x");
    tree->SetContextItem(Cards()->child(0));
    ScriptedPrompt prompt;
    prompt.Then(ScriptedPrompt::DialogScript([](QDialog& d) { return Confirm(d, true); }));
    tree->Remove();
    EXPECT_EQ(prompt.asked()[0].what, "dialog");
    EXPECT_EQ(prompt.asked()[0].title, "Remove Selvandor");
    // The tick deletes the card's project file alone. Sources and debug file may hold work that
    // the project file cannot bring back, so both are checked to survive.
    EXPECT_FALSE(std::filesystem::exists(root / "Reader/Reader.vqc"));
    EXPECT_TRUE(std::filesystem::exists(root / "Reader/Reader.bas"));
    EXPECT_TRUE(std::filesystem::exists(root / "Reader/Reader.dbg"));
    EXPECT_EQ(Texts(Cards()), QStringList({"Key.vqc"}));
    EXPECT_FALSE(FileBytes(root / "Demo.vqp").contains("Reader"));
    // The context item was the removed card. It must be cleared, or the next menu action would use
    // a deleted item.
    EXPECT_EQ(tree->ContextItem(), nullptr);
}

// A refresh while the question is open (window activation, the debugger timer) would drop the
// item that Remove holds when its file vanished meanwhile; it waits for the action instead.
TEST_F(ProjectsTree, NoRefreshWhileRemoveAsks) {
    Open(root / "Demo.vqp");
    tree->SetContextItem(Cards()->child(0));
    ScriptedPrompt prompt;
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& d) {
        // The file vanishes and a refresh is asked for while Remove still holds the card's item.
        // Had the refresh run now, Remove would return from the dialog to a deleted item.
        std::filesystem::remove(root / "Reader/Reader.vqc");
        tree->RefreshTree();
        EXPECT_EQ(Texts(Cards()), QStringList({"Reader.vqc", "Key.vqc"}));
        return Confirm(d, false);
    }));
    tree->Remove();
    // Remove finishes with the item it held, although the file was already gone and the box was
    // left unticked.
    EXPECT_EQ(Texts(Cards()), QStringList({"Key.vqc"}));
    EXPECT_EQ(tree->ContextItem(), nullptr);
    tree->RefreshTree();
    EXPECT_EQ(Texts(Cards()), QStringList({"Key.vqc"}));
}

TEST_F(ProjectsTree, RemoveProjectChangesItsFileOnlyWhenTicked) {
    Open(root / "Demo.vqp");
    // The exact bytes are kept, to show later that removing a project from the tree without the
    // tick does not rewrite its file.
    const QByteArray before = FileBytes(root / "Demo.vqp");
    {
        ScriptedPrompt prompt;
        prompt.Then(ScriptedPrompt::DialogScript([](QDialog&) { return QDialog::Rejected; }));
        tree->SetContextItem(Top());
        tree->Remove();
    }
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    {
        ScriptedPrompt prompt;
        prompt.Then(ScriptedPrompt::DialogScript([](QDialog& d) { return Confirm(d, false); }));
        // The Delete key works on the current item, so this one is set here instead of the context
        // item that the menu actions use.
        tree->setCurrentItem(Top());
        testsupport::PressKey(tree.get(), Qt::Key_Delete);  // Delete removes as the menu does
        EXPECT_EQ(prompt.asked()[0].title, "Remove Project");
    }
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    EXPECT_EQ(FileBytes(root / "Demo.vqp"), before);
    Open(root / "Demo.vqp");
    ScriptedPrompt prompt;
    prompt.Then(ScriptedPrompt::DialogScript([](QDialog& d) { return Confirm(d, true); }));
    tree->SetContextItem(Top());
    tree->Remove();
    EXPECT_FALSE(std::filesystem::exists(root / "Demo.vqp"));
}

TEST_F(ProjectsTree, RemoveLastApplicationOfAMultiApplicationCard) {
    // A card of a multi-application target is not in this environment's catalogue; the
    // application item is built by hand under the card item as the tree builds it.
    Project* project = Open(root / "Demo.vqp");
    CardProject* card = project->Cards()[0].project;
    QTreeWidgetItem* cardItem = Cards()->child(0);
    while (cardItem->childCount()) delete cardItem->takeChild(0);
    tree->AddApplicationItems(cardItem, card);
    ASSERT_EQ(cardItem->childCount(), 1);
    EXPECT_EQ(cardItem->child(0)->type(), devenv::ApplicationItem);
    EXPECT_EQ(Texts(cardItem->child(0)), QStringList({"Reader.bas"}));
    tree->SetContextItem(cardItem->child(0));
    ScriptedPrompt prompt;
    prompt.Then(ScriptedPrompt::DialogScript([](QDialog& d) {
        // An application has no project file of its own to delete, so the box is hidden. isHidden
        // is asked rather than isVisible, because the latter is also false whenever the dialog
        // itself is not shown.
        EXPECT_TRUE(d.findChild<QCheckBox*>(QStringLiteral("DeletePermanently"))->isHidden());
        EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("TextLabel"))->text(), "Remove Application Reader.bas from Selvandor?");
        return QDialog::Accepted;
    }));
    tree->Remove();
    EXPECT_EQ(prompt.asked()[0].title, "Remove Application");
    // Only the application's item goes; the card's own item stays, even with no application left.
    EXPECT_EQ(cardItem->childCount(), 0);
    // The card file was written at once without the application's program.
    EXPECT_FALSE(FileBytes(root / "Reader/Reader.vqc").contains("Reader.bas"));
}

// Records the URLs that the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Qt finds this slot by the name given as a string to setUrlHandler. Renaming it, or changing
    // its QUrl parameter, would compile and fail only at run time.
    void Open(const QUrl& url) { urls << url; }
};

TEST_F(ProjectsTree, EditAndShowInExplorer) {
    RecordingLink link;
    Open(root / "Demo.vqp");
    QTreeWidgetItem* source = Terminals()->child(0)->child(0);
    tree->DoubleClicked(source);
    // A double click on a source asks the editor to open it through the link; it does not start or
    // stop the program above it.
    EXPECT_EQ(link.texts, QStringList({"open:" + Canonical(root / "Host.bas")}));

    UrlRecorder recorder;
    // Takes over the file scheme, so that no real file manager window opens during the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "Open");
    tree->SetContextItem(Cards()->child(0));
    tree->ShowInExplorer();
    tree->SetContextItem(Cards());  // a group: nothing
    tree->ShowInExplorer();
    tree->SetContextItem(source);
    tree->ShowInExplorer();
    // The handler must go before the recorder leaves scope, and before the ASSERT below, which
    // returns from the test on failure and would leave Qt with a pointer to a destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Three calls but two URLs, since the group has no folder to show. The card gives the folder
    // of its file, the source the folder that contains it.
    ASSERT_EQ(recorder.urls.size(), 2);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(Q(root / "Reader")));
    EXPECT_EQ(recorder.urls[1], QUrl::fromLocalFile(Canonical(root)));
}

TEST(ConfirmRemoveDialog, CheckBoxAndResult) {
    struct Case {
        bool withFlag, tick, accept;
        int result;
        bool flag;
    } cases[] = {
        {false, false, true, 1, false},
        {false, false, false, 0, false},
        {true, true, true, 1, true},
        {true, false, true, 1, false},
        {true, true, false, 0, false},  // ticked, then Cancel
    };
    for (const Case& c : cases) {
        ScriptedPrompt prompt;
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& d) {
            auto* box = d.findChild<QCheckBox*>(QStringLiteral("DeletePermanently"));
            // The box is offered only when the caller passes a flag to receive its state.
            EXPECT_EQ(box->isHidden(), !c.withFlag);
            EXPECT_FALSE(box->isChecked());  // unchecked at every call
            EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("TextLabel"))->text(), "Remove it?");
            if (c.tick) box->setChecked(true);
            return c.accept ? QDialog::Accepted : QDialog::Rejected;
        }));
        // Starts as true, so the rows that expect false prove that Ask writes the flag itself,
        // also when the dialog is cancelled after a tick.
        bool flag = true;
        EXPECT_EQ(devenv::ConfirmRemoveDialog::Ask(nullptr, "Remove Thing", "Remove it?", c.withFlag ? &flag : nullptr), c.result);
        EXPECT_EQ(prompt.asked()[0].title, "Remove Thing");
        if (c.withFlag) {
            EXPECT_EQ(flag, c.flag);
        }
    }
}

// ---- Settings and Add New

TEST_F(ProjectsTree, SettingsChoosesThePageByTheItem) {
    // A project with one card and no terminal programs. It is opened first and so has index 0;
    // Demo.vqp has index 1.
    MakeMultiProject(root / "Cards.vqp", {}, {"[ ]Key.vqc"});
    Open(root / "Cards.vqp");
    Open(root / "Demo.vqp");
    // Opens the settings for an item, notes the file name of the page in front and cancels.
    // Settings returns only after the dialog has closed, so the name is filled in by the time it
    // is returned.
    auto current = [this](QTreeWidgetItem* item) {
        QString shown;
        ScriptedPrompt prompt;
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& d) {
            auto* dialog = static_cast<devenv::ProjectSettingsDialog*>(&d);
            EXPECT_EQ(d.windowTitle(), "Project Settings");
            shown = dialog->CurrentProject() ? dialog->CurrentProject()->ProjectFileInfo().fileName() : QString();
            return QDialog::Rejected;
        }));
        tree->SetContextItem(item);
        tree->Settings();
        return shown;
    };
    // No terminal programs: the page that showing the project left in front.
    EXPECT_EQ(current(Terminals(0)), "Key.vqc");
    // The following checks depend on their order, because the page left in front by one call
    // decides what a group shows in the next. An item of a sub-project picks its own page
    // regardless.
    EXPECT_EQ(current(Terminals(1)->child(1)), "Tool.vqt");
    EXPECT_EQ(current(Cards(1)), "Reader.vqc");  // after a terminal program: the first card
    EXPECT_EQ(current(Cards(1)->child(1)), "Key.vqc");
    EXPECT_EQ(current(Cards(1)), "Key.vqc");     // after a card: it stays
    EXPECT_EQ(current(Terminals(1)), "Host.vqt");
    // A running debugger of the project: refusing to stop it opens nothing.
    services.running = {Canonical(root / "Host.vqt")};
    ScriptedPrompt prompt;
    // Only the refusal is scripted. If the settings dialog opened all the same, it would be a
    // second prompt, and the count below would no longer be 1.
    prompt.Then(QMessageBox::Cancel);
    tree->SetContextItem(Top(1));
    tree->Settings();
    EXPECT_EQ(prompt.asked().size(), 1u);
}

TEST_F(ProjectsTree, AddNewReplacesACardOfTheSameFile) {
    Project* project = Open(root / "Demo.vqp");
    tree->SetContextItem(Cards());
    ScriptedPrompt prompt;
    // Two answers are queued: the file name for the new card, which is already in the project, and
    // the settings dialog that opens on it.
    prompt.Then(Q(root / "Key.vqc")).Then(ScriptedPrompt::DialogScript([](QDialog& d) {
        auto* dialog = static_cast<devenv::ProjectSettingsDialog*>(&d);
        EXPECT_EQ(dialog->CurrentProject()->ProjectFileInfo().fileName(), "Key.vqc");
        return QDialog::Rejected;
    }));
    tree->AddNew();
    EXPECT_EQ(prompt.asked()[0].what, "save");
    EXPECT_EQ(prompt.asked()[0].title, "New Selvandor");
    // The settings dialog was cancelled, yet the card has been replaced: that step does not depend
    // on the dialog's answer. The old entry is gone too, or Key.vqc would be listed twice.
    EXPECT_EQ(Texts(Cards()), QStringList({"Reader.vqc", "Key.vqc"}));
    ASSERT_EQ(project->Cards().size(), 2);
    EXPECT_FALSE(project->Cards()[1].checked);
    // The file holds a new card project: its program is gone.
    CardProject reread;
    ASSERT_TRUE(reread.LoadFrom(Q(root / "Key.vqc")));
    // Both forms of an empty card pass: one with no application at all and one whose first
    // application has no source file. The count is tested first so that Application(0) is not
    // asked for when there is none.
    EXPECT_FALSE(reread.ApplicationCount() > 0 && reread.Application(0)->HasSourceFile());
    EXPECT_EQ(FileBytes(root / "Demo.vqp").count("Key.vqc"), 1);
}

TEST_F(ProjectsTree, AddNewTerminalProgramAppendsAndCancelChangesNothing) {
    Project* project = Open(root / "Demo.vqp");
    tree->SetContextItem(Terminals());
    {
        ScriptedPrompt prompt;
        prompt.Then(QString());
        tree->AddNew();
    }
    // Cancelling the file question must leave the project object as it was, not just the tree.
    EXPECT_EQ(project->TerminalPrograms().size(), 2);
    ScriptedPrompt prompt;
    prompt.Then(Q(root / "New.vqt")).Then(ScriptedPrompt::DialogScript([](QDialog&) { return QDialog::Accepted; }));
    tree->AddNew();
    EXPECT_EQ(Texts(Terminals()), QStringList({"Host.vqt", "Tool.vqt", "New.vqt"}));
    EXPECT_TRUE(std::filesystem::exists(root / "New.vqt"));
    EXPECT_TRUE(FileBytes(root / "Demo.vqp").contains("[ ]New.vqt"));
    // From a sub-project item Add New does nothing.
    tree->SetContextItem(Terminals()->child(0));
    // Both scripted answers are used up by now, so any question asked here would fail the test.
    tree->AddNew();
}

// ---- Collapse and expand by one level

TEST_F(ProjectsTree, CollapseAndExpandOneLevel) {
    Open(root / "Demo.vqp");
    tree->expandAll();
    // Each call folds the deepest level that is still open, so three calls go from the programs
    // over the groups to the project.
    tree->CollapseTree();  // the programs close, the groups stay open
    EXPECT_TRUE(Terminals()->isExpanded());
    EXPECT_FALSE(Terminals()->child(0)->isExpanded());
    tree->CollapseTree();
    EXPECT_FALSE(Terminals()->isExpanded());
    EXPECT_TRUE(Top()->isExpanded());
    tree->CollapseTree();
    EXPECT_FALSE(Top()->isExpanded());
    // Expanding runs the other way, from the top down: the first call opens the project, the
    // second its groups, and the programs below stay closed.
    tree->ExpandTree();
    EXPECT_TRUE(Top()->isExpanded());
    EXPECT_FALSE(Terminals()->isExpanded());
    tree->ExpandTree();
    EXPECT_TRUE(Terminals()->isExpanded());
    EXPECT_FALSE(Terminals()->child(0)->isExpanded());
}

}  // namespace

#include "ProjectsTreeTest.moc"
