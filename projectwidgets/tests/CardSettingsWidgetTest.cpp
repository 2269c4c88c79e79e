// The card settings page and dialog over the tests' configuration folder: the form and the
// reader lists of the environment, binding single- and multi-application projects, the update
// depth, card type changes, the application tabs (add, remove with its question, move, build
// states), LoadIcon, and a real card project changed through the page, saved and read back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>

#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/ApplicationSettingsWidget.h"
#include "projectwidgets/CardSettingsDialog.h"
#include "projectwidgets/CardSettingsWidget.h"
#include "projectwidgets/CardTypeWidget.h"
#include "projectwidgets/tests/SettingsEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace projectwidgets {
namespace {

using projects::ApplicationSettings;
using projects::CardProject;
using projects::SvDevEnvironment;
using projectwidgets_test::Config;
using testsupport::ScriptedPrompt;

// Collects the entries in order, so that one comparison covers their texts, their order and their
// number.
QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items.append(box->itemText(i));
    return items;
}

// Gives the readers in the same form as Items, so that a box can be compared with what the
// environment reports on this machine.
QStringList Texts(const projects::ReaderList& readers)
{
    QStringList texts;
    for (const projects::ReaderInfo& reader : readers) texts.append(reader.Text());
    return texts;
}

// The tab texts from left to right, which must match the order of the project's applications.
QStringList TabTexts(const QTabWidget* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i) texts.append(tabs->tabText(i));
    return texts;
}

// QIcon has no comparison of its own, so icons are compared by their pixels at 16 by 16. Two icons
// without a picture would both give a null image and count as equal, which is why missing icons
// are checked separately.
QImage IconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

// A multi-application project with applications a.bas, (none), c.bas.
void MakePluvane(CardProject& project)
{
    // The target comes first, so that the project is already a multi-application one when the
    // other applications are added.
    project.SetTarget(Config(projects::ctPluvane, "VQ2.3"));
    project.Application(0)->SetSourceFile(QFileInfo("/work/apps/a.bas"));
    // Left without a source file on purpose: its tab has to fall back to a text made from its
    // position.
    project.AddApplication();
    project.AddApplication()->SetSourceFile(QFileInfo("/work/apps/c.bas"));
    // The setup itself modifies the project. Clearing the flag lets the tests see changes made by
    // the page.
    project.ClearModified();
}

// Checks the page before a project is bound: disabled groups, fixed texts, and the choices that
// come from the environment and not from a project.
TEST(CardSettingsPage, FormWithoutProjectAndTheEnvironmentsReaders)
{
    CardSettingsWidget page;
    EXPECT_EQ(page.GetProject(), nullptr);
    // Mode is 0 without a project, 1 when the tabs are in use and 2 when the single page is; the
    // tests below go through all three.
    EXPECT_EQ(page.Mode(), 0);
    EXPECT_FALSE(page.ShowApplicationState);
    for (QGroupBox* group : {page.CardTypeGroup(), page.PreferencesGroup(), page.ApplicationGroup()})
        EXPECT_FALSE(group->isEnabled()) << group->objectName().toStdString();
    EXPECT_EQ(page.CardTypeGroup()->title(), "Card Type");
    EXPECT_EQ(page.PreferencesGroup()->title(), "Preferences");
    EXPECT_EQ(page.ApplicationGroup()->title(), "Application");
    EXPECT_EQ(page.CardTypeGroup()->minimumWidth(), 350);
    EXPECT_EQ(page.CardType()->objectName(), "widgetCardType");
    const struct {
        const char* name;
        const char* text;
    } labels[] = {{"label", "Card State"}, {"label_2", "Virtual Reader"}, {"label_3", "Physical Reader"}};
    for (const auto& l : labels) {
        // The search starts at the preferences group, not at the page, because the application
        // panel on the same page has children named label, label_2 and label_3 as well.
        auto* label = page.PreferencesGroup()->findChild<QLabel*>(QLatin1String(l.name));
        ASSERT_NE(label, nullptr) << l.name;
        EXPECT_EQ(label->text(), l.text);
    }

    // The card states in drevlin's order, TEST selected.
    EXPECT_EQ(Items(page.CardStateBox()), (QStringList{"LOAD", "PERS", "TEST", "RUN"}));
    // Counted from 0, index 2 is TEST.
    EXPECT_EQ(page.CardStateBox()->currentIndex(), 2);
    // The readers: serial ports (and PC/SC readers, whatever this machine has) for the physical
    // reader, the simulated ones for the virtual reader; the first selected.
    EXPECT_EQ(Items(page.ComPortBox()), Texts(SvDevEnvironment::PhysicalReaders()));
    // The start of the list is also compared with fixed names, since the check above would pass if
    // box and environment were wrong in the same way. Further entries depend on the machine and
    // are left out.
    EXPECT_EQ(Items(page.ComPortBox()).mid(0, 4), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(Items(page.VirtualReaderBox()),
              (QStringList{"COM201: Virtual Reader 201", "COM202: Virtual Reader 202",
                           "COM203: Virtual Reader 203", "COM204: Virtual Reader 204",
                           "COM251: Virtual Reader (RF) 251", "COM252: Virtual Reader (RF) 252",
                           "COM253: Virtual Reader (RF) 253", "COM254: Virtual Reader (RF) 254"}));
    EXPECT_EQ(page.ComPortBox()->currentIndex(), 0);
    EXPECT_EQ(page.VirtualReaderBox()->currentIndex(), 0);
    EXPECT_EQ(page.VirtualReaderBox()->toolTip(),
              "Automatically inserts the card in a Virtual Reader when the Selvandor Program is "
              "loaded");
    EXPECT_EQ(page.ComPortBox()->toolTip(),
              "This COM port is used by default when a real, physical card reader is opened, "
              "e.g. for download");
    // The page is not shown in this test, so isVisible would be false for both. isHidden tells
    // which of the two the page itself has hidden.
    EXPECT_FALSE(page.SinglePage()->isHidden());
    EXPECT_TRUE(page.Tabs()->isHidden());
    EXPECT_TRUE(page.Tabs()->tabsClosable());
    EXPECT_TRUE(page.Tabs()->isMovable());
    EXPECT_EQ(page.Tabs()->cornerWidget(Qt::TopRightCorner), page.AddButton());
    EXPECT_EQ(IconImage(page.AddButton()->icon()), IconImage(LoadIcon("BlackPlus")));
}

// A bare name is looked up as a PNG below ":/icons/", while a name that is already a resource path
// is taken as it is.
TEST(CardSettingsPage, LoadIconNamesAndMissingIcons)
{
    EXPECT_FALSE(LoadIcon("BlueApp16").isNull());
    EXPECT_EQ(IconImage(LoadIcon("BlueApp16")), IconImage(LoadIcon(":/icons/BlueApp16.png")));
    // Two different icons must give different pixels, or the icon comparisons in the tab tests
    // would prove nothing.
    EXPECT_NE(IconImage(LoadIcon("BlueApp16")), IconImage(LoadIcon("RedApp16")));
    for (const char* name : {"BlackPlus", "RedApp16", "AmberApp16", "GreenApp16", "Vqcard16"})
        EXPECT_FALSE(LoadIcon(name).pixmap(16, 16).isNull()) << name;
    // Checks the pixmap and not the icon, because a QIcon made from a missing file need not be
    // null itself.
    EXPECT_TRUE(LoadIcon("NoSuchIcon").pixmap(16, 16).isNull());
    // A resource path is used unchanged, not put below ":/icons/".
    EXPECT_TRUE(LoadIcon(":/BlueApp16.png").pixmap(16, 16).isNull());
}

// The project gets values that differ from the page's defaults, so the test sees both that they
// are shown and that showing them writes nothing back.
TEST(CardSettingsPage, BindingASingleApplicationProjectChangesNothingInIt)
{
    CardProject project;
    project.SetTarget(Config(projects::ctSorvik, "VQ7.4", "A"));
    project.SetCardState(projects::stateRun);
    project.SetVirtualReader(252);
    project.SetComPort(3);
    // With its one application removed, the project forces the page to supply one when it is
    // bound.
    project.RemoveApplication(0);
    ASSERT_EQ(project.ApplicationCount(), 0);
    project.ClearModified();

    CardSettingsWidget page;
    page.SetProject(&project);
    EXPECT_EQ(page.Mode(), 2);
    // The default application the page supplies does not mark the project modified.
    ASSERT_EQ(project.ApplicationCount(), 1);
    // The panel edits the project's own application object, not a copy of it.
    EXPECT_EQ(page.SinglePage()->Settings(), project.Application(0));
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(page.CardStateBox()->currentText(), "RUN");
    EXPECT_EQ(page.VirtualReaderBox()->currentText(), "COM252: Virtual Reader (RF) 252");
    EXPECT_EQ(page.ComPortBox()->currentText(), "COM3");
    EXPECT_EQ(page.CardType()->FamilyList()->currentItem()->text(), "Sorvik Selvandor");
    EXPECT_EQ(page.CardType()->RevisionList()->currentItem()->text(), "REV A");
    EXPECT_EQ(page.CurrentApplication(), 0);
    EXPECT_EQ(page.CurrentApplicationWidget(), page.SinglePage());
    for (QGroupBox* group : {page.CardTypeGroup(), page.PreferencesGroup(), page.ApplicationGroup()})
        EXPECT_TRUE(group->isEnabled());
    // Filling the card type lists selects rows in them. The target must come through that
    // unchanged, including its revision.
    EXPECT_EQ(project.Target(), Config(projects::ctSorvik, "VQ7.4", "A"));

    // States outside 1 to 4 and unknown readers leave the controls as they are.
    CardProject odd;
    // A second project is bound straight after the first, without unbinding, so anything left over
    // from the first would show.
    odd.SetTarget(Config(projects::ctSorvik, "VQ5.5"));
    odd.SetCardState(5);
    odd.SetComPort(77);
    odd.ClearModified();
    page.SetProject(&odd);
    // RUN and COM3 are still those of the first project: state 5 and port 77 match no entry, so
    // the boxes do not move.
    EXPECT_EQ(page.CardStateBox()->currentText(), "RUN");
    EXPECT_EQ(page.ComPortBox()->currentText(), "COM3");
    // What the boxes show differs from what the project holds here. The project keeps its 5 and
    // 77, because a value that cannot be shown is not replaced by the one on display.
    EXPECT_EQ(odd.CardState(), 5);
    EXPECT_EQ(odd.ComPort(), 77);
    EXPECT_FALSE(odd.IsModified());
    // The other project's application is on the page, not the first one's.
    EXPECT_EQ(page.SinglePage()->Settings(), odd.Application(0));

    page.SetProject(nullptr);
    EXPECT_EQ(page.Mode(), 0);
    // The inner panel is unbound together with the page, so it holds no pointer into a project
    // that may go away.
    EXPECT_EQ(page.SinglePage()->Settings(), nullptr);
    EXPECT_FALSE(page.ApplicationGroup()->isEnabled());
    page.CardStateBox()->setCurrentIndex(0);  // no project: nothing to write
    EXPECT_EQ(odd.CardState(), 5);
}

// The rule under test is that tab number i edits application number i, after binding, after adding
// and after a move.
TEST(CardSettingsPage, AMultiApplicationProjectShowsOneTabPerApplication)
{
    CardProject project;
    MakePluvane(project);
    CardSettingsWidget page;
    page.SetProject(&project);
    EXPECT_EQ(page.Mode(), 1);
    EXPECT_TRUE(page.SinglePage()->isHidden());
    EXPECT_FALSE(page.Tabs()->isHidden());
    // The application without a source file is named by its position counted from 1, so index 1
    // gives [App 2].
    EXPECT_EQ(TabTexts(page.Tabs()), (QStringList{"a.bas", "[App 2]", "c.bas"}));
    EXPECT_EQ(page.Tabs()->tabToolTip(0), "/work/apps/a.bas");
    EXPECT_TRUE(page.Tabs()->tabToolTip(1).isEmpty());
    for (int i = 0; i < 3; ++i) {
        auto* tab = qobject_cast<ApplicationSettingsWidget*>(page.Tabs()->widget(i));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->Settings(), project.Application(i));
        EXPECT_TRUE(tab->AppBox()->isEnabled());
    }
    EXPECT_FALSE(project.IsModified());

    page.SetCurrentApplication(2);
    EXPECT_EQ(page.CurrentApplication(), 2);
    // Three tabs have the indexes 0 to 2, so 3 is out of range and the current tab stays.
    page.SetCurrentApplication(3);  // no such tab
    EXPECT_EQ(page.CurrentApplication(), 2);
    EXPECT_EQ(page.CurrentApplicationWidget()->Settings(), project.Application(2));

    // The corner button appends a default application; its tab is not made current.
    page.AddButton()->click();
    ASSERT_EQ(project.ApplicationCount(), 4);
    EXPECT_TRUE(project.IsModified());
    // The new application is the fourth and has no source file, hence [App 4].
    EXPECT_EQ(TabTexts(page.Tabs()).last(), "[App 4]");
    EXPECT_EQ(page.CurrentApplication(), 2);

    // A drag of the first tab to the end moves the application with it.
    ApplicationSettings* first = project.Application(0);
    // Moving through the tab bar sends the same tabMoved signal as a drag with the mouse. The
    // first application goes to index 3 and the other three each move down by one.
    page.Tabs()->tabBar()->moveTab(0, 3);
    EXPECT_EQ(project.Application(3), first);
    // Checks each position, since the applications that shifted must still match their tabs as
    // well as the one that was moved.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(qobject_cast<ApplicationSettingsWidget*>(page.Tabs()->widget(i))->Settings(),
                  project.Application(i));
}

// The close request is emitted directly, in place of a click on a tab's close button. Three cases
// follow: the question answered with No, answered with Yes, and not asked.
TEST(CardSettingsPage, RemovingAnApplicationAsksAndTheLastOneStays)
{
    CardProject project;
    MakePluvane(project);
    CardSettingsWidget page;
    page.SetProject(&project);
    // Remembered before the removals, to check later that the remaining application is the same
    // object.
    ApplicationSettings* third = project.Application(2);
    {
        ScriptedPrompt prompt;
        // The answer is queued before the request, because the question is asked while the signal
        // is being handled.
        prompt.Then(QMessageBox::No);
        emit page.Tabs()->tabCloseRequested(0);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].what, "question");
        EXPECT_EQ(prompt.asked()[0].title, "Remove Application?");
        EXPECT_EQ(prompt.asked()[0].text, "Remove application \"a.bas\"?");
    }
    EXPECT_EQ(project.ApplicationCount(), 3);
    EXPECT_FALSE(project.IsModified());
    {
        ScriptedPrompt prompt;
        // Two requests for index 0 need two answers. The first removes a.bas, the application
        // without a source moves up to index 0, and the second request removes that one, so c.bas
        // is left.
        prompt.Then(QMessageBox::Yes).Then(QMessageBox::Yes);
        emit page.Tabs()->tabCloseRequested(0);
        emit page.Tabs()->tabCloseRequested(0);
    }
    ASSERT_EQ(project.ApplicationCount(), 1);
    EXPECT_EQ(project.Application(0), third);
    EXPECT_TRUE(project.IsModified());
    EXPECT_EQ(TabTexts(page.Tabs()), QStringList{"c.bas"});
    {
        // No answer is queued here: closing the last tab must not even ask.
        ScriptedPrompt nothingAsked;
        emit page.Tabs()->tabCloseRequested(0);
        EXPECT_TRUE(nothingAsked.asked().empty());
    }
    EXPECT_EQ(project.ApplicationCount(), 1);
}

// The build states reach the tabs through UpdateTabs, and only while ShowApplicationState is set.
// The same states are therefore shown twice, first with the flag off and then with it on.
TEST(CardSettingsPage, UpdateTabsShowsTheBuildStatesWhenAsked)
{
    CardProject project;
    MakePluvane(project);
    CardSettingsWidget page;
    page.SetProject(&project);
    project.Application(0)->SetBuildState(1);
    // The application without a source file gets the same state as the third one, so that a
    // difference between their tabs can come only from the missing file.
    project.Application(1)->SetBuildState(2);
    project.Application(2)->SetBuildState(2);
    page.UpdateTabs();
    EXPECT_EQ(page.Tabs()->tabToolTip(0), "/work/apps/a.bas");
    // With the flag off, state 1 leaves no trace: the tool tip is the bare path and the icon is
    // the neutral blue one.
    EXPECT_EQ(IconImage(page.Tabs()->tabIcon(0)), IconImage(LoadIcon("BlueApp16")));

    page.ShowApplicationState = true;
    // Added to the project directly, so the page learns of it at the next UpdateTabs. Its build
    // state is not set, which makes it the uncompiled case.
    project.AddApplication()->SetSourceFile(QFileInfo("/work/apps/d.bas"));  // no tab yet
    page.UpdateTabs();
    EXPECT_EQ(TabTexts(page.Tabs()), (QStringList{"a.bas", "[App 2]", "c.bas", "d.bas"}));
    // State 1 shows as COMPILED with the amber icon, state 2 as LOADED with the green one, and the
    // fresh application as UNCOMPILED with the red one.
    EXPECT_EQ(page.Tabs()->tabToolTip(0), "/work/apps/a.bas [COMPILED]");
    EXPECT_EQ(IconImage(page.Tabs()->tabIcon(0)), IconImage(LoadIcon("AmberApp16")));
    EXPECT_EQ(page.Tabs()->tabToolTip(2), "/work/apps/c.bas [LOADED]");
    EXPECT_EQ(IconImage(page.Tabs()->tabIcon(2)), IconImage(LoadIcon("GreenApp16")));
    EXPECT_EQ(page.Tabs()->tabToolTip(3), "/work/apps/d.bas [UNCOMPILED]");
    EXPECT_EQ(IconImage(page.Tabs()->tabIcon(3)), IconImage(LoadIcon("RedApp16")));
    // Without a source file: the position, no tool tip, whatever the state.
    EXPECT_TRUE(page.Tabs()->tabToolTip(1).isEmpty());
    EXPECT_EQ(IconImage(page.Tabs()->tabIcon(1)), IconImage(LoadIcon("BlueApp16")));

    // Applications removed behind the page lose their tabs.
    project.RemoveApplication(3);
    // The last application was removed first, so index 2 still means c.bas here.
    project.RemoveApplication(2);
    page.UpdateTabs();
    EXPECT_EQ(TabTexts(page.Tabs()), (QStringList{"a.bas", "[App 2]"}));
}

// Goes from one multi-application type to another, then to a single-application type and back, and
// checks that no application is lost on the way.
TEST(CardSettingsPage, ChoosingACardTypeSwitchesBetweenTabsAndTheSinglePage)
{
    CardProject project;
    MakePluvane(project);
    CardSettingsWidget page;
    page.SetProject(&project);
    CardTypeWidget* type = page.CardType();
    // Kept to tell whether the tabs are rebuilt: the same widget after a change of type means that
    // they were left alone.
    QWidget* firstTab = page.Tabs()->widget(0);

    // Another multi-application configuration keeps the tabs.
    type->TypeList()->setCurrentRow(1);  // Pluvane VQ2.4
    EXPECT_EQ(project.Target(), Config(projects::ctPluvane, "VQ2.4"));
    EXPECT_TRUE(project.IsModified());
    EXPECT_EQ(page.Tabs()->widget(0), firstTab);

    // A single-application configuration shows the first application; the others stay.
    type->FamilyList()->setCurrentRow(0);  // Ambrel VQ3.1
    EXPECT_EQ(project.Target(), SvDevEnvironment::FindBuiltInConfig("VQ3.1"));
    EXPECT_EQ(page.Mode(), 2);
    EXPECT_EQ(page.SinglePage()->Settings(), project.Application(0));
    EXPECT_FALSE(page.SinglePage()->AppBox()->isEnabled());
    // The applications that are no longer shown stay in the project. This is what lets the tabs
    // come back complete later.
    EXPECT_EQ(project.ApplicationCount(), 3);
    // The tabs are removed, not just hidden, so no panel besides the single page is still bound to
    // an application.
    EXPECT_EQ(page.Tabs()->count(), 0);

    // Back to a multi-application configuration: the tabs are built again from all of them.
    type->FamilyList()->setCurrentRow(2);
    EXPECT_EQ(page.Mode(), 1);
    EXPECT_EQ(TabTexts(page.Tabs()), (QStringList{"a.bas", "[App 2]", "c.bas"}));
    EXPECT_TRUE(qobject_cast<ApplicationSettingsWidget*>(page.CurrentApplicationWidget())
                    ->AppBox()
                    ->isEnabled());

    // AddApp on a single-application target does nothing.
    type->FamilyList()->setCurrentRow(1);
    // Calls the slot directly, because the add button sits in the corner of the tabs, which are
    // not in use for this target.
    page.AddApp();
    EXPECT_EQ(project.ApplicationCount(), 3);
}

// As with the terminal project, three project objects are used: one writes the file, one is edited
// through the dialog, and one reads the saved result.
TEST(CardSettingsPage, ACardProjectChangedThroughThePageIsSavedAndReadBack)
{
    testsupport::TempFolder folder{"card-page"};
    const QString path = QString::fromStdString(folder / "card.vqc");
    {
        CardProject project;
        project.SetTarget(SvDevEnvironment::FindBuiltInConfig("VQ3.9"));
        project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString(folder / "card.bas")));
        ASSERT_TRUE(project.SaveTo(path));
    }
    CardProject project{QFileInfo(path)};
    // Constructing a project from a file only names the file. The test needs it unloaded to show
    // that the dialog does the loading.
    ASSERT_FALSE(project.IsLoaded());
    CardSettingsDialog dialog;
    dialog.SetProject(&project);  // loads it
    ASSERT_TRUE(project.IsLoaded());
    // Neither the loading nor the filling of the page counts as a change.
    EXPECT_FALSE(project.IsModified());
    CardSettingsWidget& page = *dialog.Widget();
    EXPECT_EQ(page.CardType()->TypeList()->currentItem()->text(), "VQ3.9");

    // Entries are picked by text, so the test does not depend on their positions. A text that is
    // not found gives -1, which would leave the box without a selection.
    page.CardStateBox()->setCurrentIndex(page.CardStateBox()->findText("PERS"));
    page.VirtualReaderBox()->setCurrentIndex(
        page.VirtualReaderBox()->findText("COM203: Virtual Reader 203"));
    page.ComPortBox()->setCurrentIndex(page.ComPortBox()->findText("COM2"));
    // The family goes first: the revision row chosen next belongs to the configuration that this
    // selection makes current.
    page.CardType()->FamilyList()->setCurrentRow(1);    // Sorvik VQ5.5
    page.CardType()->RevisionList()->setCurrentRow(2);  // REV I
    // Clicked after the change of type, so the test also shows that the single page still edits
    // the project's application under its new target.
    page.SinglePage()->MapBox()->click();
    page.SinglePage()->ListBox()->click();
    EXPECT_TRUE(project.IsModified());
    ASSERT_TRUE(project.Save());

    // An empty project reads the file, so none of the values below can come from the object that
    // was edited.
    CardProject loaded;
    ASSERT_TRUE(loaded.LoadFrom(path));
    EXPECT_EQ(loaded.CardState(), projects::statePers);
    EXPECT_EQ(loaded.VirtualReader(), 203);
    EXPECT_EQ(loaded.ComPort(), 2);
    EXPECT_EQ(loaded.Target(), Config(projects::ctSorvik, "VQ5.5", "I"));
    ASSERT_EQ(loaded.ApplicationCount(), 1);
    EXPECT_TRUE(loaded.Application(0)->MapFile());
    EXPECT_TRUE(loaded.Application(0)->ListingFile());
    // The image box was not touched, so its flag must still be off next to the two that were
    // clicked.
    EXPECT_FALSE(loaded.Application(0)->ImageFile());
    // The source file was set before the first save and has to survive the change of card type and
    // the second save.
    EXPECT_EQ(loaded.Application(0)->SourceFile().fileName(), "card.bas");
}

// The dialog adds a title and a Close button, and its accessors lead to the page inside. The test
// checks both sides and then closes the dialog in two ways.
TEST(CardSettingsDialogTest, AFrameThatPassesThroughAndWritesNothing)
{
    CardProject project;
    MakePluvane(project);
    CardSettingsDialog dialog;
    EXPECT_EQ(dialog.objectName(), "CardSettingsDialog");
    EXPECT_EQ(dialog.windowTitle(), "Card Settings");
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(dialog.ButtonBox()->standardButtons(), QDialogButtonBox::Close);
    EXPECT_EQ(dialog.Widget()->objectName(), "widget");
    EXPECT_EQ(dialog.GetCardTypeWidget(), dialog.Widget()->CardType());
    EXPECT_EQ(dialog.Project(), nullptr);
    // Reads the page through Qt's property system by name, a different route from the direct call
    // it is compared with.
    EXPECT_EQ(dialog.property("Widget").value<CardSettingsWidget*>(), dialog.Widget());

    // Binds the project by property name; the getter and the current tab below show that it
    // reached the page.
    dialog.setProperty("Project", QVariant::fromValue(&project));
    EXPECT_EQ(dialog.Project(), &project);
    dialog.SetCurrentApplication(1);
    EXPECT_EQ(dialog.CurrentApplication(), 1);

    // The Close button and the title bar's close both reject; nothing is written.
    ScriptedPrompt prompt;
    // The script is given the dialog in place of a user and must be queued before RunDialog, which
    // would otherwise have nothing to press the button.
    prompt.Then(ScriptedPrompt::DialogScript([](QDialog& shown) {
        shown.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Close)->click();
        // Hands on the result that the click has left in the dialog, so the check below tests the
        // button and not a fixed value.
        return shown.result();
    }));
    EXPECT_EQ(guikit::Prompt().RunDialog(dialog), QDialog::Rejected);
    // The dialog has to be visible again first: QDialog turns a close into a reject only while it
    // is shown.
    dialog.show();
    dialog.close();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(project.IsModified());
}

}  // namespace
}  // namespace projectwidgets
