// The terminal settings page and dialog: the form, the page with and without a project, filling
// from a project without changing it, every edit going into the project, a COM port outside the
// reader list, a project file loaded when it is first given, and the dialog around the page.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "projects/ApplicationSettings.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"
#include "projectwidgets/ApplicationSettingsWidget.h"
#include "projectwidgets/FileEditWidget.h"
#include "termdebugger/TerminalSettingsWidget.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using termdbg::TerminalSettingsDialog;
using termdbg::TerminalSettingsWidget;

// Qt takes file names as QString, so the paths of the temporary folder are converted here.
QString Path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The texts in index order, so that comparing the list checks the position of each entry as well
// as its wording.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// Ports are numbered from 1 on the page, so the first text belongs to COM1 and the fourth to COM4.
QStringList ReaderModeTexts(const TerminalSettingsWidget& page) {
    QStringList texts;
    for (int port = 1; port <= 4; ++port) texts << page.ReaderModeBox(port)->currentText();
    return texts;
}

// A page that has not been given a project is fully enabled and already shows its lists. The tool
// tips are compared in full, spacing included, so a change of wording on the form has to be made
// here too.
TEST(TerminalSettingsPage, FormAndANewPageBeforeAnyProject) {
    const projects::ReaderList readers = projects::SvDevEnvironment::AllReaders();
    // The COM port box is expected to stand at index 1, which takes at least two readers.
    ASSERT_GE(readers.size(), 2);
    TerminalSettingsWidget page;
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.GetProject(), nullptr);
    EXPECT_EQ(page.ApplicationGroup()->title(), "Compiler Options");
    EXPECT_EQ(page.PreferencesGroup()->title(), "Run-time Options");
    EXPECT_EQ(page.CardReadersGroup()->title(), "Card Reader Options");
    for (QGroupBox* group : {page.ApplicationGroup(), page.PreferencesGroup(), page.CardReadersGroup()})
        EXPECT_TRUE(group->isEnabled());
    EXPECT_EQ(page.ApplicationPage()->Settings(), nullptr);
    EXPECT_EQ(page.ParamsEdit()->toolTip(), "Parameters passed to program's Param$() array when executed in debugger");
    EXPECT_EQ(page.ParamsEdit()->whatsThis(), page.ParamsEdit()->toolTip());
    EXPECT_EQ(page.LogFileEdit()->toolTip(), "Communication  between Terminal and Selvandor is logged to this file");
    EXPECT_EQ(page.LogFileEdit()->FileDialogTitle(), "Select Log File");
    EXPECT_EQ(page.LogFileEdit()->NameFilter(), "Any File (*);;Log File (*.log);;Text File (*.txt)");
    EXPECT_FALSE(page.LogFileEdit()->IsOpenDialog());
    EXPECT_FALSE(page.LogFileEdit()->Directory());
    EXPECT_EQ(page.SaveEepromBox()->text(), "Save EEPROM");
    EXPECT_EQ(page.SaveEepromBox()->statusTip(), "Save Terminal program 'EEPROM' data area to DBG file on exit");
    EXPECT_EQ(page.ComPortBox()->toolTip(), "Initial value of ComPort variable");
    QStringList readerTexts;
    for (const projects::ReaderInfo& reader : readers) readerTexts << reader.Text();
    // One entry per reader in the list's own order. Later tests rely on this when they use an
    // index of the box as an index into the list.
    EXPECT_EQ(Items(page.ComPortBox()), readerTexts);
    for (int port = 1; port <= 4; ++port) {
        EXPECT_EQ(page.ReaderModeBox(port)->objectName(), QStringLiteral("COM%1ComboBox").arg(port));
        // The order of the entries is part of the contract: Real is 0, Auto is 1 and Virtual is 2,
        // the same numbers the project stores as modes.
        EXPECT_EQ(Items(page.ReaderModeBox(port)), QStringList({"Real", "Auto", "Virtual"}));
    }
    // The reader boxes get their entries after the constructor's own fill: the first is current.
    EXPECT_EQ(ReaderModeTexts(page), QStringList({"Real", "Real", "Real", "Real"}));
    EXPECT_EQ(page.ComPortBox()->currentIndex(), 1);
    EXPECT_EQ(page.HelpButton()->text(), "...");
    EXPECT_FALSE(page.HelpButton()->icon().isNull());
    EXPECT_TRUE(page.HelpButton()->toolTip().startsWith(
        "When the Terminal Program  opens a Card Reader on COM1-COM4 from inside the Tovanel debugger"));
    for (const char* row : {"Opens a real, physical card reader", "First Virtual; if that fails, then Real",
                            "Opens a Virtual Card Reader"})
        EXPECT_TRUE(page.HelpButton()->toolTip().contains(QLatin1String(row))) << row;
    page.HelpButton()->click();  // shows the tool tip; changes nothing
    EXPECT_EQ(page.GetProject(), nullptr);
}

// The fill sets controls whose change signals normally write to the project. The test clears the
// modified flag, gives the project to the page and expects the flag to be still clear, so filling
// must not be mistaken for an edit.
TEST(TerminalSettingsPage, FillingFromAProjectChangesNothingAndNoProjectShowsAuto) {
    const projects::ReaderList readers = projects::SvDevEnvironment::AllReaders();
    // The project uses the third reader, so that the expected index 2 differs from the index 1
    // shown without a project.
    ASSERT_GE(readers.size(), 3);
    testsupport::TempFolder folder{"terminal-settings"};
    projects::TerminalProject project;
    // The file name gives the project a folder, against which the log file is later shown as
    // logs/traffic.log instead of by its full path.
    project.SetProjectFileName(Path(folder.path / "term.vqt"));
    project.Application()->SetSourceFile(QFileInfo(Path(folder.path / "prog.bas")));
    project.SetParameters("-a b");
    project.SetLogFile(QFileInfo(Path(folder.path / "logs" / "traffic.log")));
    project.SetSaveEeprom(true);
    project.SetComPort(readers[2].Number());
    project.SetReaderMode(1, projects::readerReal);
    project.SetReaderMode(2, projects::readerVirtual);
    // Port 3 is left out on purpose: it must show the default, Auto, between two ports set to
    // Virtual.
    project.SetReaderMode(4, projects::readerVirtual);
    project.ClearModified();

    TerminalSettingsWidget page;
    page.SetProject(&project);
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(page.GetProject(), &project);
    EXPECT_EQ(page.ParamsEdit()->text(), "-a b");
    EXPECT_TRUE(page.LogFileEdit()->HasFile());
    EXPECT_EQ(page.LogFileEdit()->LineEdit()->text(), "logs/traffic.log");  // relative to the project
    EXPECT_TRUE(page.SaveEepromBox()->isChecked());
    EXPECT_EQ(page.ComPortBox()->currentIndex(), 2);
    EXPECT_EQ(ReaderModeTexts(page), QStringList({"Real", "Virtual", "Auto", "Virtual"}));
    EXPECT_EQ(page.ApplicationPage()->Settings(), project.Application());

    // Taking the project away clears the page without touching the project. The reader boxes now
    // show Auto, whereas on a new page they show Real, because this fill comes after their entries
    // exist.
    page.SetProject(nullptr);
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(page.GetProject(), nullptr);
    EXPECT_TRUE(page.ParamsEdit()->text().isEmpty());
    EXPECT_FALSE(page.LogFileEdit()->HasFile());
    EXPECT_FALSE(page.LogFileEdit()->HasReferenceDirectory());
    EXPECT_FALSE(page.SaveEepromBox()->isChecked());
    EXPECT_EQ(page.ComPortBox()->currentIndex(), 1);
    EXPECT_EQ(ReaderModeTexts(page), QStringList({"Auto", "Auto", "Auto", "Auto"}));
    EXPECT_EQ(page.ApplicationPage()->Settings(), nullptr);
    // Without a project the controls write nowhere.
    page.SaveEepromBox()->setChecked(true);
    // The box stands at Auto, so going to index 0 is a real change and emits its signal; the same
    // holds for ticking the empty box above.
    page.ReaderModeBox(1)->setCurrentIndex(0);
    EXPECT_FALSE(project.IsModified());
}

// The page has no apply step: each control writes to the project as soon as its edit is finished.
// The flag is checked to be clear after SetProject, so the modified state at the end can come only
// from the edits.
TEST(TerminalSettingsPage, EveryEditGoesIntoTheProject) {
    const projects::ReaderList readers = projects::SvDevEnvironment::AllReaders();
    ASSERT_GE(readers.size(), 2);
    projects::TerminalProject project;
    project.ClearModified();
    TerminalSettingsWidget page;
    page.SetProject(&project);
    ASSERT_FALSE(project.IsModified());

    page.ParamsEdit()->setText("one two");
    // setText does not emit editingFinished in Qt, so the test emits it as leaving the field
    // would.
    emit page.ParamsEdit()->editingFinished();
    EXPECT_EQ(project.Parameters(), "one two");

    // Turning over the current state gives a change signal whatever the project's default is.
    page.SaveEepromBox()->setChecked(!project.SaveEeprom());
    EXPECT_EQ(project.SaveEeprom(), page.SaveEepromBox()->isChecked());

    page.ComPortBox()->setCurrentIndex(readers.size() - 1);
    EXPECT_EQ(project.ComPort(), readers.last().Number());
    page.ComPortBox()->setCurrentIndex(0);
    EXPECT_EQ(project.ComPort(), readers.first().Number());

    // Each port's box sets that port's mode, and only that one.
    struct Case {
        // The modes expected for ports 1 to 4 after the row. The project is not reset between
        // rows, so they build up from four times Auto: row 1 gives 0,1,1,1, and row 2 keeps that 0
        // while setting port 2 to 2, giving 0,2,1,1.
        int port, index;
        int modes[4];
    };
    const Case cases[] = {
        {1, 0, {0, 1, 1, 1}},
        {2, 2, {0, 2, 1, 1}},
        {3, 0, {0, 2, 0, 1}},
        {4, 2, {0, 2, 0, 2}},
        {1, 1, {1, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        page.ReaderModeBox(c.port)->setCurrentIndex(c.index);
        // All four ports are read after each change, so a box connected to the wrong port shows up
        // as well as one connected to none.
        for (int port = 1; port <= 4; ++port)
            EXPECT_EQ(project.ReaderMode(port), c.modes[port - 1]) << "port " << c.port << " index " << c.index;
    }
    EXPECT_TRUE(project.IsModified());

    // A log file typed, then cleared in the editor: the project's log file goes with it.
    page.LogFileEdit()->LineEdit()->setText("/tmp/traffic.log");
    // Setting the text from code does not end the editing, so the step that takes the typed name
    // over is called directly, here and again after the clear.
    page.LogFileEdit()->EditLineFinished();
    ASSERT_TRUE(project.HasLogFile());
    EXPECT_EQ(project.LogFile().absoluteFilePath(), "/tmp/traffic.log");
    page.LogFileEdit()->LineEdit()->clear();
    page.LogFileEdit()->EditLineFinished();
    EXPECT_FALSE(project.HasLogFile());
}

// A number that is not in the list leaves the box without a selection, at index -1. The project
// must keep its 77 and stay unmodified, or merely opening the page would lose the setting; only a
// choice by the user replaces it.
TEST(TerminalSettingsPage, AComPortOutsideTheReaderListShowsNothingUntilOneIsChosen) {
    const projects::ReaderList readers = projects::SvDevEnvironment::AllReaders();
    ASSERT_GE(readers.size(), 2);
    projects::TerminalProject project;
    project.SetComPort(77);  // no reader has this number
    project.ClearModified();
    TerminalSettingsWidget page;
    page.SetProject(&project);
    EXPECT_EQ(page.ComPortBox()->currentIndex(), -1);
    EXPECT_EQ(project.ComPort(), 77);
    EXPECT_FALSE(project.IsModified());
    page.ComPortBox()->setCurrentIndex(1);
    EXPECT_EQ(project.ComPort(), readers[1].Number());
    EXPECT_TRUE(project.IsModified());
}

TEST(TerminalSettingsPage, AProjectNotLoadedYetIsLoadedWhenGiven) {
    testsupport::TempFolder folder{"terminal-settings-load"};
    const QString file = Path(folder.path / "saved.vqt");
    {
        // The saving project lives in its own block and is gone before the file is read, so the
        // values below can only come from the file.
        projects::TerminalProject saved;
        saved.SetProjectFileName(file);
        saved.SetParameters("from the file");
        saved.SetReaderMode(3, projects::readerVirtual);
        ASSERT_TRUE(saved.Save());
    }
    // Building a project from a file name does not read the file yet; SetProject does that before
    // it fills the page.
    projects::TerminalProject project{QFileInfo(file)};
    ASSERT_FALSE(project.IsLoaded());
    TerminalSettingsWidget page;
    page.SetProject(&project);
    EXPECT_TRUE(project.IsLoaded());
    // Neither reading the file nor filling the page from it counts as a change, so the user is not
    // left with an unsaved project just by looking at it.
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(page.ParamsEdit()->text(), "from the file");
    EXPECT_EQ(page.ReaderModeBox(3)->currentText(), "Virtual");
}

// The dialog adds a title, a Close button and the Project property around the page. The edits go
// to the project through the page itself, so there is no OK or Cancel whose effect would need
// checking.
TEST(TerminalSettingsDialogTest, FrameAroundThePage) {
    projects::TerminalProject project;
    project.SetParameters("x");
    project.ClearModified();
    TerminalSettingsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Terminal Settings");
    EXPECT_EQ(dialog.size(), QSize(269, 236));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(dialog.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.Widget()->objectName(), "widget");
    ASSERT_EQ(dialog.ButtonBox()->buttons().size(), 1);
    EXPECT_EQ(dialog.ButtonBox()->standardButtons(), QDialogButtonBox::Close);
    EXPECT_EQ(dialog.Project(), nullptr);
    // Setting it by name goes through Qt's property system, and the project must reach both the
    // dialog and the page inside it. If the name were not declared on the class, Qt would only add
    // a dynamic property and Project() would stay null.
    dialog.setProperty("Project", QVariant::fromValue(&project));
    EXPECT_EQ(dialog.Project(), &project);
    EXPECT_EQ(dialog.Widget()->ParamsEdit()->text(), "x");
    EXPECT_EQ(dialog.property("Widget").value<TerminalSettingsWidget*>(), dialog.Widget());
    dialog.show();
    // Close has the reject role in Qt, so the dialog hides with the result Rejected, and the
    // project is still unmodified after it.
    dialog.ButtonBox()->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(project.IsModified());
}

}  // namespace
