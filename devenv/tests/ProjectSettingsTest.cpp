// The project settings dialog and its page: tabs per sub-project, the corner menu's six adds, the
// removal with its question and file deletion, and the dialog run by the tree's Settings command;
// every file dialog and question answered by a scripted prompt.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

#include <functional>

#include "devenv/ProjectSettingsDialog.h"
#include "devenv/tests/TreeTestSupport.h"
#include "projectwidgets/CardSettingsWidget.h"
#include "termdebugger/TerminalSettingsWidget.h"

namespace settingstest {

using namespace treetest;
using devenv::ProjectSettingsDialog;
using devenv::ProjectSettingsWidget;
using testsupport::ScriptedPrompt;

// The demo folder of the tree tests (Demo.vqp: Host.vqt, Tool.vqt, Reader/Reader.vqc, Key.vqc)
// and one dialog, reused as the main window reuses its one.
struct ProjectSettingsPage : ProjectsTree {
    // The two pointers below are initialized from this dialog, and members are initialized in the
    // order of their declaration, so it has to stay first.
    ProjectSettingsDialog dialog;
    ProjectSettingsWidget* page = dialog.Widget();
    QTabWidget* tabs = page->Tabs();

    // The project gets the fixture's owner as its parent, so no test has to delete it. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    Project* Load(const std::filesystem::path& path) {
        auto* project = new Project(QFileInfo(Q(path)), &owner);
        EXPECT_TRUE(project->EnsureLoaded()) << path;
        return project;
    }
    QStringList TabTexts() const {
        QStringList texts;
        for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
        return texts;
    }
    // A missing entry is reported as a failure by name and gives a null pointer. The caller
    // triggers the result directly, so the texts have to match the menu exactly.
    QAction* MenuEntry(const QString& text) const {
        for (QAction* action : page->AddButton()->menu()->actions()) {
            if (action->text() == text) return action;
        }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }
    // Answers the confirm-remove dialog after checking its question and check box.
    static ScriptedPrompt::DialogScript Confirm(const QString& text, bool checkBoxShown, bool tick, bool accept) {
        // Captures by copy because the script runs later, when the prompt shows the dialog and the
        // parameters of Confirm are gone.
        return [=](QDialog& d) {
            auto* box = d.findChild<QCheckBox*>(QStringLiteral("DeletePermanently"));
            EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("TextLabel"))->text(), text);
            // isHidden tells whether the box itself has been hidden. isVisible would also be false
            // merely because its dialog is not on screen.
            EXPECT_EQ(!box->isHidden(), checkBoxShown) << text.toStdString();
            if (tick) box->setChecked(true);
            return accept ? QDialog::Accepted : QDialog::Rejected;
        };
    }
};

TEST_F(ProjectSettingsPage, ShowsOneTabPerSubProjectAndTheCornerMenu) {
    Project* demo = Load(root / "Demo.vqp");
    page->SetProject(demo);
    EXPECT_EQ(TabTexts(), QStringList({"Host", "Tool", "Reader", "Key"}));
    // Filling the page with a project that has sub-projects must not count as a change. An empty
    // one is treated differently, as the next test shows.
    EXPECT_FALSE(demo->IsModified());
    EXPECT_TRUE(tabs->tabsClosable());
    EXPECT_TRUE(tabs->isMovable());
    // Terminal programs first, then cards, each page showing its sub-project.
    EXPECT_EQ(devenv::TerminalProgramOfPage(tabs->widget(1)), demo->TerminalPrograms()[1].project);
    auto* cardPage = qobject_cast<projectwidgets::CardSettingsWidget*>(tabs->widget(3));
    ASSERT_NE(cardPage, nullptr);
    // Cards follow the terminal programs, so tab 3 is the card with index 1 behind the two
    // programs.
    EXPECT_EQ(cardPage->GetProject(), demo->Cards()[1].project);
    // A card's page gives null here, which lets a caller tell the two kinds of page apart.
    EXPECT_EQ(devenv::TerminalProgramOfPage(cardPage), nullptr);
    // A terminal program's tab is its settings page, showing that program.
    auto* terminalPage = qobject_cast<termdbg::TerminalSettingsWidget*>(tabs->widget(0));
    ASSERT_NE(terminalPage, nullptr);
    EXPECT_EQ(terminalPage->GetProject(), demo->TerminalPrograms()[0].project);

    QToolButton* button = page->AddButton();
    EXPECT_EQ(tabs->cornerWidget(Qt::TopRightCorner), button);
    // InstantPopup opens the menu on a plain press, so the button needs no action of its own.
    EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
    EXPECT_FALSE(button->icon().isNull());
    QStringList entries;
    for (QAction* action : button->menu()->actions()) entries << action->text();
    EXPECT_EQ(entries, QStringList({"New Terminal Program", "Existing Terminal Program (*.VQT)",
                                    "Existing Terminal source file (*.BAS)", "New Selvandor",
                                    "Existing Selvandor (*.VQC)", "Existing Selvandor source file (*.BAS)"}));

    EXPECT_EQ(page->CurrentProject(), demo->TerminalPrograms()[0].project);
    EXPECT_TRUE(dialog.SelectProject(demo->Cards()[1].project));
    EXPECT_EQ(tabs->currentIndex(), 3);
    CardProject stranger;
    // An unknown project gives false and leaves the selection alone, which the next check
    // confirms.
    EXPECT_FALSE(dialog.SelectProject(&stranger));
    EXPECT_EQ(dialog.CurrentProject(), demo->Cards()[1].project);

    EXPECT_EQ(dialog.windowTitle(), "Project Settings");
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    // Close is the only button: additions and removals take effect as they are made, and there is
    // nothing to confirm or take back at the end.
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Close);
    EXPECT_EQ(dialog.property("Project").value<devenv::Project*>(), demo);
    EXPECT_EQ(dialog.property("Widget").value<devenv::ProjectSettingsWidget*>(), page);
}

TEST_F(ProjectSettingsPage, AnEmptyMultiProjectGetsAnUnnamedCardAndTheCounterGoesOn) {
    MakeMultiProject(root / "Empty.vqp", {}, {});
    MakeMultiProject(root / "Other.vqp", {}, {});
    Project* empty = Load(root / "Empty.vqp");
    Project* other = Load(root / "Other.vqp");
    EXPECT_FALSE(empty->IsModified());
    page->SetProject(empty);
    // Showing a multi-project without sub-projects adds an untitled, unchecked card, so the page
    // always starts with a tab. That is a real change, so the project becomes modified although
    // the user has done nothing yet.
    EXPECT_EQ(TabTexts(), QStringList({"[Unnamed 1]"}));
    ASSERT_EQ(empty->Cards().size(), 1);
    EXPECT_FALSE(empty->Cards()[0].checked);
    EXPECT_FALSE(empty->Cards()[0].project->IsTitled());
    EXPECT_TRUE(empty->TerminalPrograms().isEmpty());
    EXPECT_TRUE(empty->IsModified());
    EXPECT_EQ(page->CurrentProject(), empty->Cards()[0].project);
    // The counter belongs to the page, across the multi-projects it shows.
    page->SetProject(other);
    EXPECT_EQ(TabTexts(), QStringList({"[Unnamed 2]"}));
    page->SetProject(empty);
    // The number belongs to the tab and not to the card: the same untitled card was shown as 1 and
    // now gets 3, after the other project used 2. The card count below shows that no second one
    // was added.
    EXPECT_EQ(TabTexts(), QStringList({"[Unnamed 3]"}));
    EXPECT_EQ(empty->Cards().size(), 1);
}

TEST_F(ProjectSettingsPage, RemoveRefusesSilently) {
    ScriptedPrompt prompt;  // no question may be asked
    // No multi-project: nothing to remove or add to.
    EXPECT_FALSE(page->Remove(0, true));
    EXPECT_EQ(page->Remove(), -1);
    for (int result : {page->AddNewCard(), page->AddNewTerm(), page->AddExistingCard(), page->AddExistingTerm(),
                       page->AddExistingCardFromSource(), page->AddExistingTermFromSource()}) {
        EXPECT_EQ(result, -1);
    }
    // The one sub-project: its tab's close button does nothing.
    MakeMultiProject(root / "One.vqp", {}, {"[ ]Key.vqc"});
    Project* one = Load(root / "One.vqp");
    page->SetProject(one);
    // Emits the signal of the tab's close button. The last sub-project cannot be removed this way,
    // so no question is asked and the project stays unmodified.
    emit tabs->tabCloseRequested(0);
    EXPECT_EQ(TabTexts(), QStringList({"Key"}));
    EXPECT_EQ(one->Cards().size(), 1);
    EXPECT_FALSE(one->IsModified());
    // Indexes without a tab.
    page->SetProject(Load(root / "Demo.vqp"));
    EXPECT_FALSE(page->Remove(-1));
    // The four tabs have the indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_FALSE(page->Remove(4));
    EXPECT_EQ(tabs->count(), 4);
    EXPECT_TRUE(prompt.asked().empty());
}

TEST_F(ProjectSettingsPage, RemovesAfterAskingAndDeletesTheFileOnlyWhenTicked) {
    // Covers the combinations that matter: accepted without the tick, ticked but cancelled,
    // removed without asking, and accepted with the tick. Tool has to come last, because its file
    // is really deleted and a later load of Demo.vqp would no longer find it.
    struct Case {
        const char* tab;
        bool withoutAsking, tick, accept;
        const char* title;
        const char* text;
        bool removed, fileDeleted;
        std::filesystem::path file;
    } cases[] = {
        {"Key", false, false, true, "Remove Selvandor", "Remove Selvandor Key from project?", true, false, root / "Key.vqc"},
        {"Reader", false, true, false, "Remove Selvandor", "Remove Selvandor Reader from project?", false, false,
         root / "Reader/Reader.vqc"},
        {"Host", true, false, false, nullptr, nullptr, true, false, root / "Host.vqt"},
        {"Tool", false, true, true, "Remove Terminal Program", "Remove Terminal program Tool from project?", true, true,
         root / "Tool.vqt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        // The removals are never saved, so each round reads the unchanged Demo.vqp and starts
        // again with four sub-projects.
        Project* demo = Load(root / "Demo.vqp");
        page->SetProject(demo);
        const int index = static_cast<int>(TabTexts().indexOf(QString::fromUtf8(c.tab)));
        ASSERT_GE(index, 0);
        ScriptedPrompt prompt;
        // No answer is queued for a removal without asking, since no dialog should appear for it.
        if (!c.withoutAsking) prompt.Then(Confirm(QString::fromUtf8(c.text), true, c.tick, c.accept));
        EXPECT_EQ(page->Remove(index, c.withoutAsking), c.removed);
        EXPECT_EQ(TabTexts().contains(QString::fromUtf8(c.tab)), !c.removed);
        EXPECT_EQ(demo->Cards().size() + demo->TerminalPrograms().size(), c.removed ? 3 : 4);
        EXPECT_EQ(demo->IsModified(), c.removed);
        // For Reader the box is ticked but the dialog is cancelled: the tick alone must not delete
        // the file.
        EXPECT_EQ(std::filesystem::exists(c.file), !c.fileDeleted);
        if (!c.withoutAsking) {
            ASSERT_EQ(prompt.asked().size(), 1u);
            EXPECT_EQ(prompt.asked()[0].title, QString::fromUtf8(c.title));
        }
        // Only the project file goes: its program stays.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(c.file).replace_extension(".bas")));
    }
}

TEST_F(ProjectSettingsPage, RemovingAnUntitledSubProjectAsksWithoutTheCheckBoxAndDeletesNothing) {
    Project* demo = Load(root / "Demo.vqp");
    page->SetProject(demo);
    const int index = page->AddNewCard();
    // A new sub-project goes to the end, behind the four tabs with the indexes 0 to 3.
    EXPECT_EQ(index, 4);
    EXPECT_EQ(tabs->tabText(index), "[Unnamed 1]");
    std::vector<std::filesystem::path> before;
    // The listing is taken after the card was added, so the comparison covers the removal alone.
    // An untitled card has no file, which is also why the question comes without its check box.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) before.push_back(entry.path());
    ScriptedPrompt prompt;
    prompt.Then(Confirm("Remove Selvandor [Unnamed 1] from project?", false, false, true));
    EXPECT_TRUE(page->Remove(index));
    EXPECT_EQ(TabTexts(), QStringList({"Host", "Tool", "Reader", "Key"}));
    EXPECT_EQ(demo->Cards().size(), 2);
    std::vector<std::filesystem::path> after;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) after.push_back(entry.path());
    EXPECT_EQ(after, before);
    // The current tab, without asking: its index.
    tabs->setCurrentIndex(2);
    // The argument is a bool, so this picks the overload for the current tab and returns the index
    // of the removed one. A plain number would pick the overload that takes an index.
    EXPECT_EQ(page->Remove(true), 2);
    EXPECT_EQ(TabTexts(), QStringList({"Host", "Tool", "Key"}));
}

// A scripted prompt that runs a check whenever a message box would be shown.
struct CheckingPrompt : ScriptedPrompt {
    std::function<void()> atMessage;
    QMessageBox::StandardButton Message(guikit::PromptKind kind, QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override {
        // Runs before the message is recorded and answered, so the check sees the state at the
        // moment the box would appear.
        if (atMessage) atMessage();
        return ScriptedPrompt::Message(kind, parent, title, text, buttons, defaultButton);
    }
};

TEST_F(ProjectSettingsPage, AFailedDeletionIsToldAndTheSubProjectGoesAllTheSame) {
    Project* demo = Load(root / "Demo.vqp");
    page->SetProject(demo);
    // The file disappears after loading, so the removal is possible but the deletion it asks for
    // must fail.
    std::filesystem::remove(root / "Key.vqc");
    // The pointer is kept for comparison only. The card may be destroyed by the time the check
    // runs, so it must not be followed.
    const CardProject* key = demo->Cards()[1].project;
    CheckingPrompt prompt;
    // The warning runs an event loop: by then no page may still show the destroyed card.
    prompt.atMessage = [&] {
        // findChildren searches the whole dialog, so it also finds a page that has left the tab
        // bar but still exists.
        for (auto* cardPage : dialog.findChildren<projectwidgets::CardSettingsWidget*>()) {
            EXPECT_NE(cardPage->GetProject(), key);
        }
    };
    // Two answers in the order of the boxes: first the confirmation with the tick, then the OK for
    // the warning that the file could not be deleted.
    prompt.Then(Confirm("Remove Selvandor Key from project?", true, true, true)).Then(QMessageBox::Ok);
    EXPECT_TRUE(page->Remove(static_cast<int>(TabTexts().indexOf("Key"))));
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[1].what, "warning");
    EXPECT_EQ(prompt.asked()[1].title, "Delete Failed");
    EXPECT_EQ(prompt.asked()[1].text, "Can't delete file " + Q(root / "Key.vqc"));
    EXPECT_EQ(TabTexts(), QStringList({"Host", "Tool", "Reader"}));
    ASSERT_EQ(demo->Cards().size(), 1);
}

TEST_F(ProjectSettingsPage, AddsFromASourceFileNamedAfterItUnlessThatFileExists) {
    struct Case {
        bool card, projectFileExists;
    } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    Project* demo = Load(root / "Demo.vqp");
    page->SetProject(demo);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.card) + " " + std::to_string(c.projectFileExists));
        // Every round gets its own folder, Src0 to Src3, because all four use the same file name
        // and would otherwise find each other's files.
        const auto folder = root / ("Src" + std::to_string(n++));
        const auto source = folder / "Main.bas";
        const auto projectFile = folder / (c.card ? "Main.vqc" : "Main.vqt");
        WriteText(source, "Print \"main\"\n");
        // The content serves as a mark: if the page took over or overwrote the existing project
        // file, "keep" would be gone.
        if (c.projectFileExists) WriteText(projectFile, "keep");
        const int tabsBefore = tabs->count();
        ScriptedPrompt prompt;
        prompt.Then(Q(source));
        const int index = c.card ? page->AddExistingCardFromSource() : page->AddExistingTermFromSource();
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].what, "open");
        EXPECT_EQ(prompt.asked()[0].title, "Open BASIC Source File");
        // Additions always go to the end, so a terminal program added now stands behind the cards,
        // although a freshly filled page shows the programs first.
        EXPECT_EQ(index, tabsBefore);
        EXPECT_EQ(tabs->currentIndex(), index);
        BaseProject* sub = page->CurrentProject();
        ASSERT_NE(sub, nullptr);
        projects::ApplicationSettings* application;
        if (c.card) {
            ASSERT_EQ(demo->Cards().last().project, sub);
            EXPECT_FALSE(demo->Cards().last().checked);
            application = demo->Cards().last().project->Application(0);
        } else {
            ASSERT_EQ(demo->TerminalPrograms().last().project, sub);
            EXPECT_FALSE(demo->TerminalPrograms().last().checked);
            application = demo->TerminalPrograms().last().project->Application();
        }
        ASSERT_NE(application, nullptr);
        EXPECT_EQ(application->SourceFile().absoluteFilePath(), Q(source));
        EXPECT_TRUE(sub->IsLoaded());
        if (c.projectFileExists) {
            // Main.vqc or Main.vqt already exists, so the new sub-project stays untitled and does
            // not take over a file that may belong to another project. Otherwise it is named after
            // the source, Main.bas giving the tab "Main".
            EXPECT_FALSE(sub->IsTitled());
            EXPECT_TRUE(tabs->tabText(index).startsWith("[Unnamed ")) << tabs->tabText(index).toStdString();
            EXPECT_EQ(FileBytes(projectFile), "keep");
        } else {
            EXPECT_EQ(sub->ProjectFileInfo().absoluteFilePath(), Q(projectFile));
            EXPECT_EQ(tabs->tabText(index), "Main");
        }
    }
    // A cancelled choice changes nothing.
    const int count = tabs->count();
    ScriptedPrompt prompt;
    // An empty name stands for a cancelled dialog, one for each of the two calls. Both then return
    // -1 and add no tab.
    prompt.Then(QString()).Then(QString());
    EXPECT_EQ(page->AddExistingCardFromSource(), -1);
    EXPECT_EQ(page->AddExistingTermFromSource(), -1);
    EXPECT_EQ(tabs->count(), count);
}

TEST_F(ProjectSettingsPage, TheMenuAddsNewAndExistingSubProjects) {
    treetest::MakeSubProject<CardProject>(root / "Extra/Extra.vqc");
    treetest::MakeSubProject<TerminalProject>(root / "Extra/Probe.vqt");
    struct Case {
        const char* entry;
        QString answer;       // the open dialog's answer; none for the new ones
        const char* dialog;   // its title
        const char* tab;
        bool card, untitled;
    } cases[] = {
        {"New Terminal Program", {}, nullptr, "[Unnamed 1]", false, true},
        {"Existing Selvandor (*.VQC)", Q(root / "Extra/Extra.vqc"), "Open Selvandor", "Extra", true, false},
        {"New Selvandor", {}, nullptr, "[Unnamed 2]", true, true},
        {"Existing Terminal Program (*.VQT)", Q(root / "Extra/Probe.vqt"), "Open Terminal Program", "Probe", false, false},
    };
    Project* demo = Load(root / "Demo.vqp");
    page->SetProject(demo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ScriptedPrompt prompt;
        if (c.dialog) prompt.Then(c.answer);
        // Clears the state left by the previous round, so that the check at the end proves the
        // change of this very addition.
        demo->ClearModified();
        const int before = tabs->count();
        MenuEntry(QString::fromUtf8(c.entry))->trigger();
        if (c.dialog) {
            ASSERT_EQ(prompt.asked().size(), 1u);
            EXPECT_EQ(prompt.asked()[0].title, QString::fromUtf8(c.dialog));
        }
        ASSERT_EQ(tabs->count(), before + 1);
        EXPECT_EQ(tabs->currentIndex(), before);
        // Only untitled sub-projects use up a number: the second new one is "[Unnamed 2]" although
        // an existing card was added in between.
        EXPECT_EQ(tabs->tabText(before), QString::fromUtf8(c.tab));
        BaseProject* sub = page->CurrentProject();
        if (c.card) {
            ASSERT_EQ(demo->Cards().last().project, sub);
            EXPECT_FALSE(demo->Cards().last().checked);
        } else {
            ASSERT_EQ(demo->TerminalPrograms().last().project, sub);
            EXPECT_FALSE(demo->TerminalPrograms().last().checked);
        }
        EXPECT_EQ(sub->IsTitled(), !c.untitled);
        if (c.untitled) {
            EXPECT_FALSE(sub->IsModified());  // only the multi-project is
        }
        EXPECT_TRUE(demo->IsModified());
    }
    // A cancelled open dialog changes nothing.
    ScriptedPrompt prompt;
    prompt.Then(QString()).Then(QString());
    const int count = tabs->count();
    EXPECT_EQ(page->AddExistingCard(), -1);
    EXPECT_EQ(page->AddExistingTerm(), -1);
    EXPECT_EQ(tabs->count(), count);
}

TEST_F(ProjectSettingsPage, ClosingATabInTheTreesSettingsDialogSavesTheMultiProjectWithoutIt) {
    Open(root / "Demo.vqp");
    // The context item decides which tab the settings dialog opens with; child 1 is Key.vqc, and
    // the script below checks for the tab "Key".
    tree->SetContextItem(Cards()->child(1));
    ScriptedPrompt prompt;
    prompt.Then(ScriptedPrompt::DialogScript([](QDialog& d) {
        auto* settings = qobject_cast<ProjectSettingsDialog*>(&d);
        EXPECT_NE(settings, nullptr);
        // Leaves the script early when the cast fails, since the failed EXPECT above does not stop
        // it and the next line would use a null pointer.
        if (!settings) return QDialog::Rejected;
        QTabWidget* shown = settings->Widget()->Tabs();
        EXPECT_EQ(shown->tabText(shown->currentIndex()), "Key");
        // The removal asks its question while this script is still running, so the two dialogs are
        // nested. The answer to the inner one has to be queued before Settings is called.
        emit shown->tabCloseRequested(shown->currentIndex());
        return QDialog::Rejected;
    }));
    prompt.Then(Confirm("Remove Selvandor Key from project?", true, false, true));
    tree->Settings();
    EXPECT_EQ(Texts(Cards()), QStringList({"Reader.vqc"}));
    // The dialog ended with Rejected, yet the removal is saved: the result of the dialog does not
    // take changes back. The card's own file remains, as the box was not ticked.
    EXPECT_FALSE(FileBytes(root / "Demo.vqp").contains("Key.vqc"));
    EXPECT_TRUE(std::filesystem::exists(root / "Key.vqc"));
}

}  // namespace settingstest
