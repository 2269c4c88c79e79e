// The registry dialog over a registry of its own: its form, what Exec shows of VQPORT, VQINC and
// VQZOOM, what OK writes back (and what it leaves alone), Reset and Cancel, and a failing write.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <functional>

#include "compiler/front/VQRegistry.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/RegistryDialog.h"
#include "projectwidgets/StringListEditWidget.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace projectwidgets {
namespace {

using projects::SvDevEnvironment;
using testsupport::ScriptedPrompt;

// HasValue opens this key directly, so it can tell a missing value from one that is stored but
// empty.
const char16_t* const kKitKey = u"Software\\Velmora\\SelvandorV7";

// Googletest builds a new fixture for each test, so every test starts from its own registry folder
// and its own dialog. Within one test the same dialog object may be run several times, which is
// how the tests check that a later opening shows what the registry holds.
class RegistryDialogTest : public ::testing::Test {
protected:
    // The order of these three members matters. The folder must exist before its path goes into
    // VQ_REGISTRY_DIR, and the variable must be set before the dialog is constructed. Destruction
    // runs the other way: the dialog goes first, then the variable, then the folder.
    testsupport::TempFolder folder{"registry-dialog"};
    testsupport::ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder.path.string()};
    RegistryDialog dialog;

    // A missing child is recorded as a non-fatal failure and null is still returned, so a caller
    // that wants the test to go on must check the pointer before using it.
    template <typename T>
    T* Child(const char* name)
    {
        T* child = dialog.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // Runs Exec with a script that edits the form and then presses OK or Cancel.
    void Run(const std::function<void(RegistryDialog&)>& edit, QDialogButtonBox::StandardButton press)
    {
        // The script has to be queued before Exec, which does not return until the dialog is
        // finished. The button's click() runs the connected slots before it returns, so
        // shown.result() already holds Accepted or Rejected when the script hands it back.
        ScriptedPrompt prompt;
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& shown) {
            EXPECT_EQ(&shown, &dialog);
            edit(dialog);
            Child<QDialogButtonBox>("buttonBox")->button(press)->click();
            return shown.result();
        }));
        dialog.Exec();
    }
    // The combo box index of a reader's text.
    int IndexOf(const char* text)
    {
        // findText gives -1 when no entry has exactly this text. The failure is recorded, but the
        // -1 is still returned to the test.
        const int index = dialog.PortBox()->findText(QLatin1String(text));
        EXPECT_GE(index, 0) << text;
        return index;
    }
    // Opening the key and reading the value are both inside the try, so a missing key counts as a
    // missing value. Any other VQRegistryException gives false as well.
    static bool HasValue(const char16_t* name)
    {
        try {
            compiler::VQRegistry key(1, kKitKey, false, false);
            char16_t buffer[600];
            // The size passed is in bytes: 600 units of two bytes make 1200.
            key.ReadString(name, buffer, sizeof buffer);
            return true;
        } catch (const compiler::VQRegistryException&) {
            return false;
        }
    }
};

// Checks the form as the constructor leaves it, without running Exec, so the zoom of 8 and the
// reader list are there before any registry value is shown.
TEST_F(RegistryDialogTest, Form)
{
    EXPECT_EQ(dialog.objectName(), QStringLiteral("RegistryDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Registry Variables"));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    const struct {
        const char* name;
        const char* text;
    } labels[] = {
        {"label", "VQPORT"},
        {"label_6", "The initial value of the ComPort variable in Terminal programs"},
        {"label_2", "VQINC"},
        {"label_5", "The directories searched by the Drevlin compiler for included files"},
        {"label_7", "Reset VQINC to default value"},
        {"label_3", "VQZOOM"},
        {"label_4", "The default text size in all programs. Initially, text size is 8pt."},
    };
    for (const auto& l : labels) {
        if (QLabel* label = Child<QLabel>(l.name)) {
            EXPECT_EQ(label->text(), QLatin1String(l.text));
        }
    }
    for (const char* name : {"label", "label_2", "label_3"}) {
        QLabel* label = Child<QLabel>(name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter) << name;
        EXPECT_GE(label->minimumWidth(), 50) << name;
    }
    EXPECT_EQ(Child<QPushButton>("ResetVQINCButton")->text(), QStringLiteral("Reset"));
    auto* list = Child<StringListEditWidget>("StringListVQINC");
    EXPECT_EQ(list->Separator(), QStringLiteral(";"));
    EXPECT_GE(list->minimumWidth(), 100);
    auto* zoom = Child<QSpinBox>("SpinBoxVQZOOM");
    EXPECT_EQ(zoom->minimum(), 2);
    EXPECT_EQ(zoom->maximum(), 48);
    EXPECT_EQ(zoom->value(), 8);
    auto* box = Child<QDialogButtonBox>("buttonBox");
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // One entry per reader: the serial ports first, the simulated readers whatever PC/SC holds.
    auto* port = Child<QComboBox>("ComboBoxVQPORT");
    const projects::ReaderList readers = SvDevEnvironment::AllReaders();
    // Stops the test on a different count, because the checks below use fixed positions and the
    // last index.
    ASSERT_EQ(port->count(), readers.size());
    // Indexes 0 and 3 pin COM1 and COM4, so every other reader starts at 4 or later. COM201 gets
    // only a lower bound because the entries ahead of it may vary from one PC to another.
    EXPECT_EQ(port->itemText(0), QStringLiteral("COM1"));
    EXPECT_EQ(port->itemText(3), QStringLiteral("COM4"));
    EXPECT_GE(port->findText(QStringLiteral("COM201: Virtual Reader 201")), 4);
    EXPECT_EQ(port->itemText(port->count() - 1), QStringLiteral("COM254: Virtual Reader (RF) 254"));

    // Tab order: the button box's buttons, then the port, then the zoom.
    const auto nextTab = [](QWidget* from) {
        // The focus chain is a ring of all the window's widgets, including labels and containers
        // that Tab skips. The loop passes over those and ends at the starting widget if it finds
        // no other tab stop.
        QWidget* w = from->nextInFocusChain();
        while (w != from && !(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
        return w;
    };
    // Which of OK and Cancel comes last depends on the platform's button layout. The last one is
    // found as the button whose next tab stop lies outside the box. If there is none, afterBox
    // stays null and the comparison fails.
    QWidget* afterBox = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        if (!box->isAncestorOf(nextTab(b))) afterBox = nextTab(b);
    }
    EXPECT_EQ(afterBox, port);
    EXPECT_EQ(nextTab(port), zoom);
}

// COM1 and 8 are only what the form shows for missing values. Pressing OK on them must not turn
// them into stored values, so both getters still report -1 afterwards.
TEST_F(RegistryDialogTest, AbsentValuesAreShownAsDefaultsAndOkWritesNothing)
{
    // The starting values differ from the expected ones, so the test also fails if the script does
    // not run.
    int shownIndex = -1;
    int shownZoom = 0;
    QString shownInclude = QStringLiteral("unset");
    Run([&](RegistryDialog& d) {
        shownIndex = d.PortBox()->currentIndex();
        shownZoom = d.ZoomBox()->value();
        shownInclude = d.IncludeList()->String();
    }, QDialogButtonBox::Ok);
    EXPECT_EQ(shownIndex, 0);
    EXPECT_EQ(shownZoom, 8);
    EXPECT_TRUE(shownInclude.isEmpty());
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), -1);
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), -1);
    EXPECT_FALSE(HasValue(u"VQINC"));
}

// Covers a change from absent to stored and then from stored to another value, including a return
// to the defaults.
TEST_F(RegistryDialogTest, OkWritesWhatChanged)
{
    // The combo box works with positions while the registry holds the reader number: choosing this
    // entry stores 202, not its index.
    const int virtual202 = IndexOf("COM202: Virtual Reader 202");
    Run([&](RegistryDialog& d) {
        d.PortBox()->setCurrentIndex(virtual202);
        d.ZoomBox()->setValue(9);
        d.IncludeList()->SetStringList(QStringList{"/opt/inc", "/home/me/inc"});
    }, QDialogButtonBox::Ok);
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), 202);
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), 9);
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), QStringLiteral("/opt/inc;/home/me/inc"));

    // Read back on the next opening; choosing COM1 (the default shown entry) is written too,
    // since the registry held a value.
    int shownIndex = -1;
    int shownZoom = 0;
    QStringList shownList;
    Run([&](RegistryDialog& d) {
        shownIndex = d.PortBox()->currentIndex();
        shownZoom = d.ZoomBox()->value();
        shownList = d.IncludeList()->StringList();
        d.PortBox()->setCurrentIndex(0);
        d.ZoomBox()->setValue(8);
    }, QDialogButtonBox::Ok);
    EXPECT_EQ(shownIndex, virtual202);
    EXPECT_EQ(shownZoom, 9);
    EXPECT_EQ(shownList, (QStringList{"/opt/inc", "/home/me/inc"}));
    // Index 0 is COM1, stored as 1. With nothing stored the same choice would have written
    // nothing.
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), 1);
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), 8);  // 8 over a stored 9 is a change
}

// The first run leaves the zoom at 8 with nothing stored, so the value stays absent. The second
// sets 9, which differs from the default and is written.
TEST_F(RegistryDialogTest, AbsentZoomIsWrittenOnlyWhenNotTheDefault)
{
    Run([](RegistryDialog& d) { d.ZoomBox()->setValue(8); }, QDialogButtonBox::Ok);
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), -1);
    Run([](RegistryDialog& d) { d.ZoomBox()->setValue(9); }, QDialogButtonBox::Ok);
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), 9);

    // Entries outside 2 to 48 cannot be made.
    QSpinBox* zoom = dialog.ZoomBox();
    // The spin box clamps what setValue gives it to its range: 49 becomes 48 and 1 becomes 2.
    zoom->setValue(49);
    EXPECT_EQ(zoom->value(), 48);
    zoom->setValue(1);
    EXPECT_EQ(zoom->value(), 2);
}

// No reader has number 77, so the form falls back to index 0. Unlike an absent value, the stored
// 77 differs from the COM1 shown, and OK replaces it with 1 although the user touched nothing.
TEST_F(RegistryDialogTest, AnUnknownPortShowsTheFirstReaderAndOkWritesOne)
{
    ASSERT_TRUE(SvDevEnvironment::SetVQPORT(77));
    int shownIndex = -1;
    Run([&](RegistryDialog& d) { shownIndex = d.PortBox()->currentIndex(); }, QDialogButtonBox::Ok);
    EXPECT_EQ(shownIndex, 0);
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), 1);

    // A known port unchanged keeps its value.
    ASSERT_TRUE(SvDevEnvironment::SetVQPORT(251));
    Run([&](RegistryDialog& d) { shownIndex = d.PortBox()->currentIndex(); }, QDialogButtonBox::Ok);
    EXPECT_EQ(shownIndex, IndexOf("COM251: Virtual Reader (RF) 251"));
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), 251);
}

// The stored text "/a;;/b" splits into three entries with an empty one in the middle. An untouched
// OK must leave it as it was, without dropping that entry.
TEST_F(RegistryDialogTest, AClearedListDeletesTheValueAndInnerEmptyFoldersAreKept)
{
    ASSERT_TRUE(SvDevEnvironment::SetVQINC(QStringLiteral("/a;;/b")));
    QStringList shown;
    Run([&](RegistryDialog& d) { shown = d.IncludeList()->StringList(); }, QDialogButtonBox::Ok);
    EXPECT_EQ(shown, (QStringList{"/a", "", "/b"}));
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), QStringLiteral("/a;;/b"));

    // Cleared in the list editor and OK: the value is gone.
    Run([&](RegistryDialog& d) {
        // This second prompt answers the list editor, which opens while the outer script is still
        // running. Edit returns only once the editor is closed, so the list is already empty when
        // Run presses OK.
        ScriptedPrompt editor;
        editor.Then(ScriptedPrompt::DialogScript([](QDialog& list) {
            list.findChild<QPlainTextEdit*>()->clear();
            return int(QDialog::Accepted);
        }));
        d.IncludeList()->Edit();
    }, QDialogButtonBox::Ok);
    // Looks for the value itself, because an empty string left in the registry would not count as
    // deleted.
    EXPECT_FALSE(HasValue(u"VQINC"));
}

// Reset changes only the list on the form. The registry is checked inside the script, between
// Reset and the closing button, and again after Cancel.
TEST_F(RegistryDialogTest, ResetThenCancelKeepsTheStoredFolders)
{
    ASSERT_TRUE(SvDevEnvironment::SetVQINC(QStringLiteral("/mine")));
    // The default folders are expected below the directory of the running test program, with
    // symbolic links resolved, and in the fixed order listed further down.
    const QString base = QDir(QCoreApplication::applicationDirPath()).canonicalPath();
    QStringList afterReset;
    Run([&](RegistryDialog& d) {
        d.ResetButton()->click();
        afterReset = d.IncludeList()->StringList();
        EXPECT_EQ(SvDevEnvironment::GetVQINC(), QStringLiteral("/mine"));
    }, QDialogButtonBox::Cancel);
    EXPECT_EQ(afterReset, (QStringList{base + "/inc", base + "/lib", base + "/lib/curves",
                                       base + "/inc/ATRs"}));
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), QStringLiteral("/mine"));

    // The dialog object still exists from the cancelled run, so this opening shows that the list
    // is loaded again from the registry and the abandoned reset is forgotten.
    QStringList shown;
    Run([&](RegistryDialog& d) { shown = d.IncludeList()->StringList(); }, QDialogButtonBox::Cancel);
    EXPECT_EQ(shown, QStringList{"/mine"});

    // Reset and OK stores the kit's folders.
    Run([&](RegistryDialog& d) { d.ResetButton()->click(); }, QDialogButtonBox::Ok);
    EXPECT_EQ(SvDevEnvironment::GetVQINC(), afterReset.join(';'));
}

// All three fields are changed before Cancel. The stored zoom must stay 12 and the two absent
// values must stay absent.
TEST_F(RegistryDialogTest, CancelWritesNothing)
{
    ASSERT_TRUE(SvDevEnvironment::SetVQZOOM(12));
    Run([&](RegistryDialog& d) {
        d.PortBox()->setCurrentIndex(IndexOf("COM203: Virtual Reader 203"));
        d.ZoomBox()->setValue(20);
        d.IncludeList()->SetStringList(QStringList{"/x"});
    }, QDialogButtonBox::Cancel);
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), -1);
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), 12);
    EXPECT_FALSE(HasValue(u"VQINC"));
}

// The outcome shows the order of the writes: port, then include folders, then zoom. Values written
// before the failure are not rolled back.
TEST_F(RegistryDialogTest, AFailingWriteReachesTheCallerAndStopsTheLaterWrites)
{
    // A value must be stored when the dialog opens, so that the emptied list counts as a change
    // and OK tries to delete it.
    ASSERT_TRUE(SvDevEnvironment::SetVQINC(QStringLiteral("/old")));
    ScriptedPrompt prompt;
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& shown) {
        dialog.PortBox()->setCurrentIndex(IndexOf("COM204: Virtual Reader 204"));
        dialog.IncludeList()->SetStringList(QStringList{});
        dialog.ZoomBox()->setValue(30);
        // Someone else deletes the value meanwhile: deleting it again fails.
        EXPECT_TRUE(SvDevEnvironment::SetVQINC(QString()));
        Child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        return shown.result();
    }));
    EXPECT_THROW(dialog.Exec(), compiler::VQRegistryException);
    EXPECT_EQ(SvDevEnvironment::GetVQPORT(), 204);  // written before the failure
    // The form held 30 when OK was pressed, but the exception left Exec before the zoom was
    // stored.
    EXPECT_EQ(SvDevEnvironment::GetVQZOOM(), -1);   // after it: not written
}

}  // namespace
}  // namespace projectwidgets
