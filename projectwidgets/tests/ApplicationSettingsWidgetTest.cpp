// The application settings panel: its form and no-settings state, what the size fields refuse,
// the enabling rules by program kind and target, the constants and include lists, the update
// depth, and a real terminal project changed through the panel, saved and read back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/TerminalProject.h"
#include "projectwidgets/ApplicationSettingsWidget.h"
#include "projectwidgets/FileEditWidget.h"
#include "projectwidgets/StringListEditWidget.h"
#include "projectwidgets/tests/SettingsEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace projectwidgets {
namespace {

using projects::ApplicationSettings;
using projects::CardProject;
using projects::TerminalProject;
using projectwidgets_test::Config;
using testsupport::ScriptedPrompt;

// Looks a child up by object name and type. A miss is recorded as a failure but does not stop the
// test: the null pointer still goes back to the caller, so a caller that carries on has to check
// it before use, as the label and check box loops below do.
template <typename T>
T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Replaces the text the way a user does, key by key. A plain setText would go past the validator
// and would not emit editingFinished, so nothing typed this way would be tested as real input.
void Retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    // Deletes the selected old text as a step of its own, so that an empty new text leaves the
    // field empty instead of unchanged.
    testsupport::PressKey(edit, Qt::Key_Delete);
    testsupport::TypeText(edit, text);
    // Return makes the line edit emit editingFinished, but not while a validator rates the text as
    // less than acceptable. The out-of-range case in the size test depends on this.
    testsupport::PressKey(edit, Qt::Key_Return);
}

// Checks a panel that has never been bound: fixed texts, default check marks, and groups that stay
// disabled until there are settings to edit.
TEST(ApplicationSettingsPanel, FormAndTheStateWithoutSettings)
{
    ApplicationSettingsWidget panel;
    EXPECT_EQ(panel.Settings(), nullptr);
    const struct {
        const char* name;
        const char* text;
    } labels[] = {{"label", "Source File"},   {"label_2", "Include Paths"},
                  {"label_3", "Constants"},   {"label_4", "Stack Size"},
                  {"HeapSizeLabel", "Heap Size"}};
    // A label that is not found is reported by Child and skipped here, so the remaining labels are
    // still compared.
    for (const auto& l : labels) {
        if (auto* label = Child<QLabel>(panel, l.name)) {
            EXPECT_EQ(label->text(), l.text) << l.name;
        }
    }
    // The extensions are those of drevlin's options (the check box of the image file reads as
    // the compiler names it, without a stray parenthesis).
    const struct {
        const char* name;
        const char* text;
    } boxes[] = {{"checkBoxDebug", "Debug File (.DBG)"},   {"checkBoxMap", "Map File (.MAP)"},
                 {"checkBoxImage", "Image File (.IMG)"},   {"checkBoxList", "Listing File (.LST)"},
                 {"checkBoxApp", "Application File (.APP)"}, {"checkBoxExe", "Executable (.EXE)"}};
    for (const auto& b : boxes) {
        auto* box = Child<QCheckBox>(panel, b.name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), b.text);
        // The expected state is computed from the name: true for checkBoxDebug, false for the
        // other five. The std::string makes this a comparison of characters; two const char
        // pointers would be compared by address.
        EXPECT_EQ(box->isChecked(), std::string(b.name) == "checkBoxDebug") << b.name;
    }
    EXPECT_FALSE(panel.DebugBox()->isEnabled());
    for (const char* group : {"groupBoxBasics", "groupBoxOutputOptions", "groupBoxAdvanced"})
        EXPECT_FALSE(Child<QGroupBox>(panel, group)->isEnabled()) << group;
    EXPECT_EQ(Child<QGroupBox>(panel, "groupBoxBasics")->title(), "Input Options");
    EXPECT_EQ(Child<QGroupBox>(panel, "groupBoxOutputOptions")->title(), "Output Files");
    EXPECT_EQ(Child<QGroupBox>(panel, "groupBoxAdvanced")->title(), "Advanced Options");
    EXPECT_EQ(panel.SourceFile()->toolTip(), "Main VQ-Basic source file");
    EXPECT_TRUE(panel.SourceFile()->IsOpenDialog());
    EXPECT_FALSE(panel.SourceFile()->HasFile());
    EXPECT_EQ(panel.Includes()->toolTip(), "Include file search paths");
    EXPECT_EQ(panel.Includes()->DialogTitle(), "Include file search paths");
    EXPECT_EQ(panel.Constants()->toolTip(), "Pre-defined constants");
    EXPECT_EQ(panel.Constants()->DialogTitle(), "Pre-defined constants");
    EXPECT_TRUE(panel.Includes()->StringList().isEmpty());
    // A size that is not set shows as an empty field, not as 0 or -1. The empty text is the
    // counterpart of the stored value -1, which the next test checks.
    EXPECT_TRUE(panel.StackSizeEdit()->text().isEmpty());
    EXPECT_TRUE(panel.HeapSizeEdit()->text().isEmpty());
}

// Works in two stages: first the validator is called directly with a table of texts, then some
// texts are typed into a bound panel to see which of them reach the settings.
TEST(ApplicationSettingsPanel, SizeFieldsTakeAnEmptyTextOrZeroTo131072)
{
    ApplicationSettingsWidget panel;
    const QValidator* validator = panel.StackSizeEdit()->validator();
    ASSERT_NE(validator, nullptr);
    // Both size fields share one validator object, so the table below covers the heap size as well
    // as the stack size.
    EXPECT_EQ(panel.HeapSizeEdit()->validator(), validator);
    // The upper bound is inclusive. 131073 and 999999 have as many digits as 131072 and count as
    // unfinished, while 1000000 has one digit more and is refused at once. The empty text is a
    // deliberate case: a plain QIntValidator rates it Intermediate, and then Return could not
    // finish an edit that clears the field.
    const struct {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"", QValidator::Acceptable},        {"0", QValidator::Acceptable},
        {"4096", QValidator::Acceptable},    {"131072", QValidator::Acceptable},
        {"131073", QValidator::Intermediate}, {"999999", QValidator::Intermediate},
        {"1000000", QValidator::Invalid},    {"-1", QValidator::Invalid},
        {"12a", QValidator::Invalid},        {"abc", QValidator::Invalid},
        {"0x10", QValidator::Invalid},
    };
    for (const auto& c : cases) {
        // The validator takes the text and the cursor position by non-const reference and may
        // change them, so each case gets its own copies.
        QString text = QString::fromLatin1(c.text);
        int pos = int(text.size());
        EXPECT_EQ(validator->validate(text, pos), c.state) << c.text;
    }

    // Typed into a bound panel: only finished, valid texts reach the settings.
    CardProject project;
    // The settings belong to the project, which is declared after the panel and so is destroyed
    // before it. That is why the test unbinds the panel at its end.
    ApplicationSettings& app = *project.Application(0);
    app.SetStackSize(512);
    // The panel is shown before typing because keyboard focus goes to visible widgets.
    panel.show();
    panel.SetSettings(&app);
    EXPECT_EQ(panel.StackSizeEdit()->text(), "512");
    Retype(panel.StackSizeEdit(), "4096");
    EXPECT_EQ(app.StackSize(), 4096);
    // Every shorter text on the way (2, 20, up to 20000) is acceptable and 200000 itself is
    // Intermediate, so the field lets all six digits in. Return then emits nothing, and the stored
    // 4096 stays.
    Retype(panel.StackSizeEdit(), "200000");  // Return on an out-of-range number: not taken
    EXPECT_EQ(app.StackSize(), 4096);
    Retype(panel.StackSizeEdit(), "");
    // Clearing the field stores -1, which keeps "not set" apart from 0, a size the validator
    // accepts.
    EXPECT_EQ(app.StackSize(), -1);
    panel.SetSettings(nullptr);  // the project goes first
}

// Binds one project of each kind and compares the enabled controls with a table, then changes the
// target of a project that is already bound.
TEST(ApplicationSettingsPanel, WhatCanBeChangedFollowsTheProgramAndTheTarget)
{
    CardProject single;
    single.SetTarget(Config(projects::ctSorvik, "VQ5.5"));
    CardProject multi;
    multi.SetTarget(Config(projects::ctPluvane, "VQ2.3"));
    // Stops here if the chosen configuration does not count as multi-application, since the second
    // row of the table would then test the wrong kind.
    ASSERT_TRUE(multi.IsPluvane());
    TerminalProject terminal;
    // The application file and the heap size go with a multi-application card, the executable with
    // a terminal program. The settings pointers lead into the three projects above, which outlive
    // the loop.
    const struct {
        const char* what;
        ApplicationSettings* settings;
        bool app, exe, heap;
    } cases[] = {
        {"single-application card", single.Application(0), false, false, false},
        {"multi-application card", multi.Application(0), true, false, true},
        {"terminal program", terminal.Application(), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new panel for each row, so that no enabled state is left over from the row before.
        ApplicationSettingsWidget panel;
        panel.SetSettings(c.settings);
        EXPECT_EQ(panel.AppBox()->isEnabled(), c.app);
        EXPECT_EQ(panel.ExeBox()->isEnabled(), c.exe);
        EXPECT_EQ(panel.HeapSizeEdit()->isEnabled(), c.heap);
        EXPECT_EQ(Child<QLabel>(panel, "HeapSizeLabel")->isEnabled(), c.heap);
        EXPECT_TRUE(panel.DebugBox()->isChecked());
        // The debug file is checked and locked for each of the three kinds, the same as in the
        // panel without settings.
        EXPECT_FALSE(panel.DebugBox()->isEnabled());
        for (QCheckBox* box : {panel.MapBox(), panel.ImageBox(), panel.ListBox()})
            EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
    }

    // The target changes behind the panel: UpdateEnabledSettings follows it and keeps the flags.
    ApplicationSettings& app = *single.Application(0);
    // Both values are stored while the target is still a single-application card. A disabled
    // control does not mean that its value is cleared, and the checks after the target change rely
    // on that.
    app.SetAppFile(true);
    app.SetHeapSize(300);
    ApplicationSettingsWidget panel;
    panel.SetSettings(&app);
    EXPECT_TRUE(panel.AppBox()->isChecked());
    EXPECT_FALSE(panel.AppBox()->isEnabled());
    single.SetTarget(Config(projects::ctPluvane, "VQ2.4"));
    panel.UpdateEnabledSettings();
    EXPECT_TRUE(panel.AppBox()->isEnabled());
    EXPECT_TRUE(panel.HeapSizeEdit()->isEnabled());
    EXPECT_EQ(panel.HeapSizeEdit()->text(), "300");
    EXPECT_TRUE(app.AppFile());
}

// Editing the constants replaces the whole set: what is missing from the new list is gone from the
// settings.
TEST(ApplicationSettingsPanel, ConstantsAreClearedAndSetAgainFromTheItems)
{
    CardProject project;
    ApplicationSettings& app = *project.Application(0);
    ApplicationSettingsWidget panel;
    panel.SetSettings(&app);
    project.ClearModified();
    // An item is split at its equals signs: A=B=C gives the name A and the value B, and the part
    // after the second sign is dropped. TRACE has no sign and gets an empty value. The names come
    // back sorted, not in the order given here.
    panel.Constants()->SetStringList(QStringList{"DEBUG=1", "TRACE", "A=B=C"});
    EXPECT_EQ(app.ConstantNames(), (QStringList{"A", "DEBUG", "TRACE"}));
    EXPECT_EQ(app.ConstantValue("A"), "B");
    EXPECT_EQ(app.ConstantValue("DEBUG"), "1");
    EXPECT_TRUE(app.ConstantValue("TRACE").isEmpty());
    // isEmpty is true for a null string too, so this second check is needed to tell a constant
    // with an empty value from a null result.
    EXPECT_FALSE(app.ConstantValue("TRACE").isNull());
    EXPECT_TRUE(project.IsModified());

    // Shown again in name order; a later item of the same name wins; names are not trimmed.
    ApplicationSettingsWidget again;
    // A second panel is needed to see the stored constants shown afresh, because binding the same
    // settings to the first one again does nothing.
    again.SetSettings(&app);
    EXPECT_EQ(again.Constants()->StringList(), (QStringList{"A=B", "DEBUG=1", "TRACE"}));
    // X is set to 1 and then to 2, so 2 remains. The space in front of Y is part of the name and
    // sorts it ahead of X.
    again.Constants()->SetStringList(QStringList{"X=1", "X=2", " Y"});
    EXPECT_EQ(app.ConstantNames(), (QStringList{" Y", "X"}));
    EXPECT_EQ(app.ConstantValue("X"), "2");

    // An empty item (two separators in a row) names no constant.
    Retype(again.Constants()->LineEdit(), "P=1;;Q");
    EXPECT_EQ(app.ConstantNames(), (QStringList{"P", "Q"}));

    // Reordering stores the same constants but marks the project modified; the same include
    // list again changes nothing.
    app.SetIncludePaths(QStringList{"inc", "lib"});
    ApplicationSettingsWidget third;
    third.SetSettings(&app);
    project.ClearModified();
    third.Constants()->SetStringList(QStringList{"Q", "P=1"});
    EXPECT_EQ(app.ConstantNames(), (QStringList{"P", "Q"}));
    EXPECT_TRUE(project.IsModified());
    // Cleared once more so that the next check sees the effect of the include list alone.
    project.ClearModified();
    third.Includes()->SetStringList(QStringList{"inc", "lib"});
    EXPECT_FALSE(project.IsModified());
}

// Filling the panel changes its controls, and controls report changes. Two applications with
// different values show whether such a report is wrongly written back, either to the old settings
// or to the new ones.
TEST(ApplicationSettingsPanel, FillingItselfWritesNothing)
{
    CardProject project;
    project.SetTarget(Config(projects::ctPluvane, "VQ2.3"));
    ApplicationSettings& first = *project.Application(0);
    first.SetStackSize(512);
    first.SetMapFile(true);
    first.SetConstant("N", "5");
    ApplicationSettings& second = *project.AddApplication();
    // The setters and AddApplication above count as changes to the project, so the flag is cleared
    // to give a known starting point.
    project.ClearModified();

    ApplicationSettingsWidget panel;
    panel.SetSettings(&first);
    EXPECT_TRUE(panel.MapBox()->isChecked());
    panel.SetSettings(&second);
    EXPECT_FALSE(project.IsModified());
    EXPECT_TRUE(panel.StackSizeEdit()->text().isEmpty());
    EXPECT_FALSE(panel.MapBox()->isChecked());
    EXPECT_TRUE(panel.Constants()->StringList().isEmpty());
    // The fields were just emptied for the second application. The first must keep its 512 and its
    // map flag, or the emptying was written to it.
    EXPECT_EQ(first.StackSize(), 512);
    EXPECT_TRUE(first.MapFile());

    // The same settings again do nothing; no settings: every writing slot does nothing.
    panel.SetSettings(&second);
    panel.SetSettings(nullptr);
    // Tries two ways in: a change of the box, which goes through its signal, and a direct call of
    // the slot, which does not depend on the box changing state.
    panel.MapBox()->setChecked(true);
    panel.OutMapChanged(Qt::Checked);
    EXPECT_FALSE(second.MapFile());
    EXPECT_FALSE(project.IsModified());
}

// One project object writes the file, a second is edited through the panel and saved, and a third
// reads the result, so the values checked at the end have passed through the file.
TEST(ApplicationSettingsPanel, ATerminalProjectChangedThroughThePanelIsSavedAndReadBack)
{
    testsupport::TempFolder folder{"terminal-panel"};
    // The temporary folder may be reached through a symbolic link. Resolving it here lets the path
    // be compared with canonicalFilePath later on.
    const QString base = QDir(QString::fromStdString(folder.path.string())).canonicalPath();
    QDir().mkpath(base + "/src");
    // Creates an empty file; the temporary QFile closes it at the end of the statement. The file
    // has to exist because canonicalFilePath returns an empty string for a missing one.
    QFile(base + "/src/main.bas").open(QIODevice::WriteOnly);
    const QString path = base + "/prog.vqt";

    {
        TerminalProject project;
        // The file old.bas is not created: its path is enough for the field to show it.
        project.Application()->SetSourceFile(QFileInfo(base + "/old.bas"));
        ASSERT_TRUE(project.SaveTo(path));
    }
    TerminalProject project{QFileInfo(path)};
    ASSERT_TRUE(project.Load());
    ApplicationSettingsWidget panel;
    panel.show();
    panel.SetSettings(project.Application());
    // The source shows relative to the project's folder.
    EXPECT_EQ(panel.SourceFile()->LineEdit()->text(), "old.bas");
    EXPECT_FALSE(project.IsModified());

    ScriptedPrompt prompt;
    // The answer is queued before the click, since the click itself asks for the file name.
    prompt.Then(base + "/src/main.bas");
    panel.SourceFile()->EditButton()->click();
    // The chosen absolute path is shown relative to the project's folder, with the separators of
    // the platform.
    EXPECT_EQ(panel.SourceFile()->LineEdit()->text(), QDir::toNativeSeparators("src/main.bas"));
    Retype(panel.Includes()->LineEdit(), "inc;/opt/lib");
    Retype(panel.Constants()->LineEdit(), "DEBUG=1;TRACE");
    panel.MapBox()->click();
    panel.ExeBox()->click();
    panel.ImageBox()->click();
    Retype(panel.StackSizeEdit(), "1024");
    EXPECT_TRUE(project.IsModified());
    ASSERT_TRUE(project.Save());

    TerminalProject loaded;
    ASSERT_TRUE(loaded.LoadFrom(path));
    const ApplicationSettings& app = *loaded.Application();
    EXPECT_EQ(app.SourceFile().canonicalFilePath(), base + "/src/main.bas");
    EXPECT_EQ(app.IncludePaths(), (QStringList{"inc", "/opt/lib"}));
    EXPECT_EQ(app.ConstantValue("DEBUG"), "1");
    EXPECT_EQ(app.ConstantNames(), (QStringList{"DEBUG", "TRACE"}));
    EXPECT_TRUE(app.MapFile());
    EXPECT_TRUE(app.ExeFile());
    EXPECT_TRUE(app.ImageFile());
    // The listing box was not clicked, so it shows that the other boxes do not set a neighbour's
    // flag.
    EXPECT_FALSE(app.ListingFile());
    EXPECT_EQ(app.StackSize(), 1024);

    // Clearing the source field clears the source file.
    Retype(panel.SourceFile()->LineEdit(), "");
    EXPECT_FALSE(project.Application()->HasSourceFile());
}

}  // namespace
}  // namespace projectwidgets
