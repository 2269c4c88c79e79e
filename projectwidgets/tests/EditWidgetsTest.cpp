// The path, list and optional-number fields: their forms and defaults, what the validators
// refuse, the shown texts and the signals, and the file and list dialogs answered by a script.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "projectwidgets/FileEditWidget.h"
#include "projectwidgets/IntOrEmptyValidator.h"
#include "projectwidgets/StringListEditWidget.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace projectwidgets {
namespace {

using testsupport::ScriptedPrompt;

// The canonical path has links resolved, so expected strings built from it match the canonical
// paths the file field shows for existing files, even when the temporary folder itself lies behind
// a link. The folder must exist: for a missing one canonicalPath() gives an empty string.
QString Path(const testsupport::TempFolder& folder)
{
    return QDir(QString::fromStdString(folder.path.string())).canonicalPath();
}

// Creates the parent folders first, because opening a file for writing does not make them. A file
// that already exists is emptied. The ASSERT below leaves just this helper, so after a failure the
// calling test still runs on.
void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Types a text into the line edit over what it holds and finishes editing with Return.
void EditRetype(QLineEdit* edit, const QString& text)
{
    // With everything selected, one Delete empties the field. An empty text then types nothing, so
    // Return finishes the edit on a cleared field, which is how the tests enter "no value".
    edit->selectAll();
    testsupport::PressKey(edit, Qt::Key_Delete);
    testsupport::TypeText(edit, text);
    testsupport::PressKey(edit, Qt::Key_Return);
}

// Presses a button of the dialog's button box and answers with the dialog's result.
int Press(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    // A missing box or button is reported with ADD_FAILURE, since the ASSERT macros need a
    // function returning void. Rejected is then returned, so the caller sees a cancelled dialog
    // instead of a null dereference.
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!box || !box->button(which)) {
        ADD_FAILURE() << "no such button";
        return QDialog::Rejected;
    }
    // click() runs the connected slots before it returns, so the result read on the next line is
    // already the one set by this button.
    box->button(which)->click();
    return dialog.result();
}

// ---- FileEditWidget ---------------------------------------------------------------------------

class FileEdit : public ::testing::Test {
protected:
    // The order of these members matters: root is computed from folder, and the spy attaches to
    // widget, so each must be declared after what it uses. Destruction runs in reverse and the spy
    // goes before the widget it watches.
    testsupport::TempFolder folder{"file-edit"};
    QString root = Path(folder);
    FileEditWidget widget;
    QSignalSpy changed{&widget, &FileEditWidget::FileChanged};

    // Qt gives keyboard focus to visible widgets, and the tests below set focus on the line and
    // type into it.
    void SetUp() override { widget.show(); }
    QLineEdit* Line() { return widget.findChild<QLineEdit*>(QStringLiteral("lineEditFile")); }
    // Reads the first argument of the latest signal. At least one signal must have been recorded,
    // as last() must not be called on an empty list; the tests check the count or trigger a change
    // first.
    QFileInfo LastFile() { return changed.last().at(0).value<QFileInfo>(); }
    bool LastHas() { return changed.last().at(1).toBool(); }
};

TEST_F(FileEdit, FormAndDefaults)
{
    EXPECT_EQ(widget.objectName(), QStringLiteral("FileEditWidget"));
    ASSERT_NE(Line(), nullptr);
    auto* button = widget.findChild<QPushButton*>(QStringLiteral("pushButtonEdit"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("..."));
    EXPECT_LE(button->maximumWidth(), 40);
    auto* grid = widget.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), Line());
    EXPECT_EQ(grid->itemAtPosition(0, 1)->widget(), button);
    EXPECT_EQ(grid->contentsMargins(), QMargins());
    EXPECT_EQ(widget.minimumWidth(), 80);
    EXPECT_EQ(widget.minimumHeight(), 20);
    EXPECT_EQ(widget.maximumHeight(), 20);
    EXPECT_NE(Line()->validator(), nullptr);

    EXPECT_FALSE(widget.HasFile());
    EXPECT_FALSE(widget.HasReferenceDirectory());
    EXPECT_FALSE(widget.Directory());
    EXPECT_TRUE(widget.IsOpenDialog());
    EXPECT_TRUE(widget.NameFilter().isEmpty());
    EXPECT_TRUE(widget.FileDialogTitle().isEmpty());
    // The unset reference folder still reads as a default QDir, which stands for the current
    // folder. The value alone therefore cannot tell "unset" from "set to the current folder";
    // HasReferenceDirectory() does.
    EXPECT_EQ(widget.ReferenceDirectory(), QDir());
    EXPECT_TRUE(Line()->text().isEmpty());
}

TEST_F(FileEdit, ShowsPathsRelativeToTheReferenceFolderAndReadsThemBack)
{
    Touch(root + "/p/src/a.bas");
    widget.SetReferenceDirectory(QDir(root + "/p"));
    EXPECT_EQ(changed.count(), 0);  // no signal for the folder
    widget.SetFile(QFileInfo(root + "/p/src/a.bas"));
    EXPECT_EQ(Line()->text(), QDir::toNativeSeparators(QStringLiteral("src/a.bas")));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(LastFile().absoluteFilePath(), root + "/p/src/a.bas");
    EXPECT_TRUE(LastHas());

    // Leaving the field with the shown text unchanged names the same file.
    Line()->setFocus();
    // Return reports the file again even though the text did not change, so the count goes from 1
    // to 2. The shown "src/a.bas" is resolved against root/p and gives the same absolute path as
    // before.
    testsupport::PressKey(Line(), Qt::Key_Return);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(widget.File().absoluteFilePath(), root + "/p/src/a.bas");

    // A typed relative name is taken in the reference folder, and the text stays as typed.
    EditRetype(Line(), QStringLiteral("b.bas"));
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(widget.File().absoluteFilePath(), root + "/p/b.bas");
    // Nothing has created b.bas, so HasFile() tells that a name is set, not that the file is on
    // disk.
    EXPECT_TRUE(widget.HasFile());
    EXPECT_TRUE(LastHas());
    EXPECT_EQ(Line()->text(), QStringLiteral("b.bas"));

    // An absolute name stays what it is.
    EditRetype(Line(), root + "/elsewhere/c.bas");
    EXPECT_EQ(widget.File().absoluteFilePath(), root + "/elsewhere/c.bas");

    // A cleared field is no file.
    EditRetype(Line(), QString());
    // The five signals are SetFile, Return on the unchanged text, "b.bas", the absolute name and
    // now the cleared field.
    ASSERT_EQ(changed.count(), 5);
    EXPECT_FALSE(widget.HasFile());
    EXPECT_FALSE(LastHas());

    // Without the reference folder the whole path is shown.
    widget.SetFile(QFileInfo(root + "/p/src/a.bas"));
    // Dropping the folder redraws the text from the stored file, so "src/a.bas" turns into the
    // full path without another SetFile.
    widget.ClearReferenceDirectory();
    EXPECT_FALSE(widget.HasReferenceDirectory());
    EXPECT_EQ(Line()->text(), QDir::toNativeSeparators(root + "/p/src/a.bas"));
}

TEST_F(FileEdit, MissingFilesShowTheirAbsolutePathAndExistingOnesTheCanonical)
{
    // The current folder belongs to the whole process, so it is put back right after SetFile. The
    // relative name is given while root is current, and the checks afterwards still expect a path
    // under root.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root);
    widget.SetFile(QFileInfo(QStringLiteral("missing/x.bas")));
    QDir::setCurrent(previous);
    EXPECT_EQ(Line()->text(), QDir::toNativeSeparators(root + "/missing/x.bas"));

    widget.SetReferenceDirectory(QDir(root + "/p"));
    // Nothing in this test has created root/p yet, so the relative text must come out without the
    // reference folder existing: one step up from p, then down to missing/x.bas.
    EXPECT_EQ(Line()->text(), QDir::toNativeSeparators(QStringLiteral("../missing/x.bas")));

    // An existing file through a folder link is shown by the path it really has.
    Touch(root + "/real/y.bas");
    QDir().mkpath(root + "/p");
    // The link makes root/p/link/y.bas and root/real/y.bas the same file. Taken literally the path
    // would show as "link/y.bas" from root/p; resolved first, it becomes "../real/y.bas". The
    // folder p has to exist before the link can be placed in it.
    ASSERT_TRUE(QFile::link(root + "/real", root + "/p/link"));
    widget.SetFile(QFileInfo(root + "/p/link/y.bas"));
    EXPECT_EQ(Line()->text(), QDir::toNativeSeparators(QStringLiteral("../real/y.bas")));
}

TEST_F(FileEdit, ClearFileKeepsTheOldFileInTheSignal)
{
    widget.SetFile(QFileInfo(root + "/a.bas"));
    widget.ClearFile();
    ASSERT_EQ(changed.count(), 2);
    // The signal and File() both still carry the old path after clearing, so a receiver must look
    // at the flag, or at HasFile(), before using the file.
    EXPECT_EQ(LastFile().absoluteFilePath(), root + "/a.bas");
    EXPECT_FALSE(LastHas());
    EXPECT_FALSE(widget.HasFile());
    EXPECT_EQ(widget.File().absoluteFilePath(), root + "/a.bas");
    EXPECT_TRUE(Line()->text().isEmpty());
}

TEST_F(FileEdit, ValidatorRefusesOnlyAnExistingFileWhereAFolderIsWanted)
{
    Touch(root + "/p/file.bas");
    QDir().mkpath(root + "/p/sub");
    widget.SetReferenceDirectory(QDir(root + "/p"));
    // Fetched once and used for all cases, so the same validator object has to follow later
    // SetDirectory calls. It also has to know the reference folder, since "file.bas" is found to
    // exist only under root/p.
    const QValidator* validator = Line()->validator();
    struct Case {
        const char* text;
        bool folderWanted;
        QValidator::State expected;
    };
    // Of the combinations listed, one is refused: an existing file while a folder is wanted. The
    // reverse, the folder "sub" while a file is wanted, passes, and so do missing names and the
    // empty text in folder mode.
    const Case cases[] = {
        {"file.bas", true, QValidator::Invalid},  // relative to the reference folder
        {"sub", true, QValidator::Acceptable},
        {"missing", true, QValidator::Acceptable},
        {"", true, QValidator::Acceptable},
        {"file.bas", false, QValidator::Acceptable},
        {"sub", false, QValidator::Acceptable},
        {"missing", false, QValidator::Acceptable},
    };
    for (const Case& c : cases) {
        widget.SetDirectory(c.folderWanted);
        // validate() takes its text and position by non-const reference, so each case needs its
        // own variables, not temporaries.
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        EXPECT_EQ(validator->validate(text, pos), c.expected)
            << c.text << (c.folderWanted ? " (folder wanted)" : "");
    }
    QString absolute = root + "/p/file.bas";
    int pos = 0;
    widget.SetDirectory(true);
    EXPECT_EQ(validator->validate(absolute, pos), QValidator::Invalid);

    // The refused name cannot be typed to an end.
    Line()->setFocus();
    // A folder is still wanted here. QLineEdit drops a keystroke that would make the text Invalid:
    // "file.ba" names nothing and passes, but the final "s" would complete the existing file's
    // name and is refused.
    testsupport::TypeText(Line(), QStringLiteral("file.bas"));
    EXPECT_NE(Line()->text(), QStringLiteral("file.bas"));
}

TEST_F(FileEdit, TheButtonAsksThroughThePromptAndACancelChangesNothing)
{
    Touch(root + "/chosen.bas");
    auto* button = widget.findChild<QPushButton*>(QStringLiteral("pushButtonEdit"));
    {
        ScriptedPrompt prompt;
        // The answers are used up in order, one for each click: first a path, then an empty
        // string, which counts as a cancel.
        prompt.Then(root + "/chosen.bas").Then(QString());
        testsupport::Click(button);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(widget.File().absoluteFilePath(), root + "/chosen.bas");
        EXPECT_TRUE(widget.HasFile());
        EXPECT_EQ(Line()->text(), QDir::toNativeSeparators(root + "/chosen.bas"));
        testsupport::Click(button);  // cancelled
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(widget.File().absoluteFilePath(), root + "/chosen.bas");
        ASSERT_EQ(prompt.asked().size(), 2u);
        EXPECT_EQ(prompt.asked()[0].what, "open");
        // FileDialogTitle() is empty by default, so this title comes from the widget's own
        // fallback.
        EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Open BASIC Source File"));
    }
    {
        ScriptedPrompt prompt;
        prompt.Then(root + "/new.img");
        widget.SetSaveDialog();
        // The "%1" is filled with the word for the dialog's mode, so after SetSaveDialog() the
        // title reads "Save Image File".
        widget.SetFileDialogTitle(QStringLiteral("%1 Image File"));
        testsupport::Click(button);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].what, "save");
        EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Save Image File"));
        EXPECT_EQ(widget.File().absoluteFilePath(), root + "/new.img");
    }
}

// ---- StringListEditWidget ---------------------------------------------------------------------

class StringListEdit : public ::testing::Test {
protected:
    StringListEditWidget widget;
    // StringListChanged is overloaded, one signal carrying the list and one the joined text, so
    // qOverload has to pick which of the two each spy records.
    QSignalSpy lists{&widget, qOverload<QStringList>(&StringListEditWidget::StringListChanged)};
    QSignalSpy texts{&widget, qOverload<QString>(&StringListEditWidget::StringListChanged)};

    void SetUp() override { widget.show(); }
    QLineEdit* Line() { return widget.findChild<QLineEdit*>(QStringLiteral("lineEdit")); }
};

TEST_F(StringListEdit, FormAndDefaults)
{
    EXPECT_EQ(widget.objectName(), QStringLiteral("StringListEditWidget"));
    ASSERT_NE(Line(), nullptr);
    auto* button = widget.findChild<QPushButton*>(QStringLiteral("pushButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("..."));
    EXPECT_LE(button->maximumWidth(), 40);
    auto* row = widget.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->contentsMargins(), QMargins());
    EXPECT_EQ(widget.minimumWidth(), 80);
    EXPECT_EQ(widget.maximumHeight(), 20);
    EXPECT_EQ(widget.Separator(), QStringLiteral(";"));
    EXPECT_EQ(widget.DialogTitle(), QStringLiteral("Edit Items"));
    EXPECT_TRUE(widget.StringList().isEmpty());
    EXPECT_TRUE(widget.String().isEmpty());
}

TEST_F(StringListEdit, JoinsAndSplitsAtTheSeparator)
{
    struct Case {
        QStringList list;
        const char* joined;
    };
    // The results fit a rule where a separator is added once there is text before it: {"", "",
    // "a"} gives "a", while {"a", "", "b"} gives "a;;b". The text can therefore hold less than the
    // list, and splitting it again need not restore the same items.
    const Case joins[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a;b"},
        {{"", "a"}, "a"},        // a leading empty item leaves no trace
        {{"", "", "a"}, "a"},
        {{"a", "", "b"}, "a;;b"},  // an inner one does
        {{"a", ""}, "a;"},
        {{""}, ""},
    };
    for (const Case& c : joins) {
        widget.SetStringList(c.list);
        EXPECT_EQ(widget.String(), QString::fromLatin1(c.joined)) << c.list.join('|').toStdString();
        EXPECT_EQ(Line()->text(), QString::fromLatin1(c.joined));
    }

    widget.SetStringList(QStringLiteral("a;;b"));
    EXPECT_EQ(widget.StringList(), (QStringList{"a", "", "b"}));
    EXPECT_EQ(Line()->text(), QStringLiteral("a;;b"));
    EXPECT_EQ(Line()->cursorPosition(), 0);  // a long list shows its start
    widget.SetStringList(QString());
    // An empty text becomes a list of one empty item, not an empty list, although both are shown
    // as an empty line.
    EXPECT_EQ(widget.StringList(), QStringList{QString()});
    widget.SetStringList(QStringLiteral("A;a"));
    EXPECT_EQ(widget.StringList(), (QStringList{"A", "a"}));

    // Another separator shows the same list differently and emits nothing.
    widget.SetStringList(QStringList{"x", "y"});
    // The calls above have already emitted, so the spies are emptied to count just what the
    // separator change causes.
    lists.clear();
    texts.clear();
    widget.SetSeparator(QStringLiteral(", "));
    EXPECT_EQ(Line()->text(), QStringLiteral("x, y"));
    EXPECT_EQ(widget.String(), QStringLiteral("x, y"));
    EXPECT_EQ(lists.count(), 0);
    EXPECT_EQ(texts.count(), 0);
    // The whole separator has to match: with ", " the comma in "2,3" has no space after it and
    // stays part of the item.
    widget.SetStringList(QStringLiteral("1, 2,3"));
    EXPECT_EQ(widget.StringList(), (QStringList{"1", "2,3"}));
}

TEST_F(StringListEdit, SignalsComeInPairsAndOnlyForAChangedLine)
{
    // Both signals write into one record, because two separate spies could count them but not show
    // that the list comes before the text.
    std::vector<std::string> order;
    QObject::connect(&widget, qOverload<QStringList>(&StringListEditWidget::StringListChanged),
                     [&](const QStringList& l) { order.push_back("list:" + l.join('|').toStdString()); });
    QObject::connect(&widget, qOverload<QString>(&StringListEditWidget::StringListChanged),
                     [&](const QString& t) { order.push_back("text:" + t.toStdString()); });
    widget.SetStringList(QStringList{"a", "b"});
    widget.SetStringList(QStringList{"a", "b"});  // the same list emits again
    EXPECT_EQ(order, (std::vector<std::string>{"list:a|b", "text:a;b", "list:a|b", "text:a;b"}));

    // Editing the line to the same list emits nothing; to another list, both signals.
    order.clear();
    Line()->setFocus();
    // Unlike the file field, which reports again on Return, this one stays silent while the line
    // is unchanged.
    testsupport::PressKey(Line(), Qt::Key_Return);
    EXPECT_TRUE(order.empty());
    // The typed text splits into four items, the first one empty. The line is then rewritten from
    // that list, and the leading empty item disappears from the text while it stays in
    // StringList().
    EditRetype(Line(), QStringLiteral(";c;;d"));
    EXPECT_EQ(widget.StringList(), (QStringList{"", "c", "", "d"}));
    EXPECT_EQ(order, (std::vector<std::string>{"list:|c||d", "text:c;;d"}));
    EXPECT_EQ(Line()->text(), QStringLiteral("c;;d"));
}

TEST_F(StringListEdit, TheEditDialogShowsOneItemALineAndDropsEmptyLines)
{
    widget.SetStringList(QStringLiteral("a;;b"));
    widget.SetDialogTitle(QStringLiteral("Include file search paths"));
    lists.clear();
    texts.clear();
    QString shown;
    QString title;
    {
        ScriptedPrompt prompt;
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), QStringLiteral("DialogEditStringList"));
            EXPECT_EQ(dialog.parent(), &widget);
            title = dialog.windowTitle();
            auto* edit = dialog.findChild<QPlainTextEdit*>(QStringLiteral("plainTextEdit"));
            shown = edit ? edit->toPlainText() : QString();
            return Press(dialog, QDialogButtonBox::Ok);
        }));
        testsupport::Click(widget.findChild<QPushButton*>(QStringLiteral("pushButton")));
    }
    EXPECT_EQ(title, QStringLiteral("Include file search paths"));
    // Each item is followed by a line break, so the empty middle item shows as a blank line.
    // Accepting drops that line: the list shrinks from three items to two without an edit, which
    // is why one pair of signals is expected.
    EXPECT_EQ(shown, QStringLiteral("a\n\nb\n"));
    EXPECT_EQ(widget.StringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(Line()->text(), QStringLiteral("a;b"));
    EXPECT_EQ(lists.count(), 1);
    EXPECT_EQ(texts.count(), 1);

    // Lines typed in the dialog; Cancel keeps the list and emits nothing.
    {
        ScriptedPrompt prompt;
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& dialog) {
                  // The blank lines vanish, but the space within "y z" does not split the item.
                  dialog.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("x\n\ny z\n\n"));
                  return Press(dialog, QDialogButtonBox::Ok);
              }))
            .Then(ScriptedPrompt::DialogScript([&](QDialog& dialog) {
                dialog.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("gone"));
                return Press(dialog, QDialogButtonBox::Cancel);
            }));
        widget.Edit();
        EXPECT_EQ(widget.StringList(), (QStringList{"x", "y z"}));
        widget.Edit();
        EXPECT_EQ(widget.StringList(), (QStringList{"x", "y z"}));
        // One list signal came from the button round and one from the accepted Edit(); the
        // cancelled one added none.
        EXPECT_EQ(lists.count(), 2);
    }
    // One dialog, kept for later openings.
    EXPECT_EQ(widget.findChildren<DialogEditStringList*>().size(), 1);
}

TEST(DialogEditStringListTest, FinishedCarriesTheListAndWhetherItWasAccepted)
{
    DialogEditStringList dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Dialog"));
    dialog.SetStringList(QStringList{"one", "two"});
    EXPECT_EQ(dialog.TextEdit()->toPlainText(), QStringLiteral("one\ntwo\n"));
    // QDialog has its own finished(int), so the overload carrying the list and the accepted flag
    // is named explicitly.
    QSignalSpy spy(&dialog, qOverload<QStringList, bool>(&DialogEditStringList::finished));
    // open() returns at once, unlike exec(), so the test can accept or reject the dialog itself
    // without a script.
    dialog.open();
    dialog.accept();
    dialog.open();
    dialog.reject();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), (QStringList{"one", "two"}));
    EXPECT_TRUE(spy.at(0).at(1).toBool());
    EXPECT_FALSE(spy.at(1).at(1).toBool());
}

// ---- IntOrEmptyValidator ----------------------------------------------------------------------

TEST(IntOrEmptyValidatorTest, AcceptsEmptyOrANumberInRangeAndFixesUpTheRest)
{
    const IntOrEmptyValidator validator(0, 131072);
    struct Case {
        const char* text;
        bool acceptable;
        bool refusedOutright;  // Invalid rather than Intermediate
        const char* fixedUp;   // the fixup's result for a text refused outright
    };
    // A null fixedUp leaves the fixup unchecked, whereas "" expects it to empty the text. For
    // numbers above the range the table requires just that they are not acceptable, leaving open
    // whether the state is Invalid or Intermediate.
    const Case cases[] = {
        {"", true, false, ""},
        {"0", true, false, nullptr},
        {"12", true, false, nullptr},
        {"131072", true, false, nullptr},
        {"a", false, true, ""},
        {"12a", false, true, ""},
        {"-1", false, true, ""},  // below a range that starts at 0
        {"131073", false, false, nullptr},  // too big: not acceptable
        {"9999999", false, false, nullptr},
    };
    for (const Case& c : cases) {
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        const QValidator::State state = validator.validate(text, pos);
        EXPECT_EQ(state == QValidator::Acceptable, c.acceptable) << c.text;
        if (c.refusedOutright) {
            EXPECT_EQ(state, QValidator::Invalid) << c.text;
        }
        if (c.fixedUp) {
            // fixup() changes its argument in place, and validate() was free to change text, so
            // the fixup starts from a fresh copy of the case.
            QString fixed = QString::fromLatin1(c.text);
            validator.fixup(fixed);
            EXPECT_EQ(fixed, QString::fromLatin1(c.fixedUp)) << c.text;
        }
    }
    // Without bounds given, the empty text must still be acceptable.
    const IntOrEmptyValidator unbounded;
    QString empty;
    int pos = 0;
    EXPECT_EQ(unbounded.validate(empty, pos), QValidator::Acceptable);
}

}  // namespace
}  // namespace projectwidgets
