// The Evaluate dialog over examples/arrays.bas stopped before line 49, where
// values(1 To 6) holds 31, -4, 15, 9, 26, 0 and i is still 0 (the source's initial values).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "debugwindows/EvalTree.h"
#include "debugwindows/tests/ViewFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace debugwindows {
namespace {

// Each test gets a fresh dialog over the stopped program. The helpers read the value tree itself,
// so the checks compare the text the dialog displays, not the debugger's values.
class EvaluateDialogTest : public testing::StoppedArrays {
protected:
    // Fetched on every call instead of being kept, so a check made after a new evaluation cannot
    // use an outdated item pointer.
    QTreeWidgetItem* Top() { return dialog.ValueTree()->topLevelItem(0); }
    std::vector<std::string> Children() {
        std::vector<std::string> texts;
        for (int i = 0; i < Top()->childCount(); ++i) texts.push_back(Top()->child(i)->text(0).toStdString());
        return texts;
    }
    // Selecting everything first makes the first key replace the old expression. The keys arrive
    // one by one and no Return follows, so a result seen right after this call comes from
    // evaluation during typing.
    void Type(const QString& text) {
        dialog.ExpressionText()->selectAll();
        QTest::keyClicks(dialog.ExpressionText(), text);
    }

    // Built from the fixture's view, which as a base class member is constructed before the dialog
    // and destroyed after it.
    EvaluateDialog dialog{view.context};
};

TEST_F(EvaluateDialogTest, ArraysOpenTheDialogAndNumbersCollapseIt) {
    dialog.ShowExpression("values");
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(Top()->text(0).toStdString(), "Array (1 To 6) As Integer");
    EXPECT_EQ(Children(), (std::vector<std::string>{"values(1): 31", "values(2): -4", "values(3): 15",
                                                    "values(4): 9", "values(5): 26", "values(6): 0"}));
    EXPECT_TRUE(dialog.Expanded());
    const int expandedHeight = dialog.height();

    // A scalar has no elements, so the six children must go and the dialog must shrink below the
    // height noted above.
    Type("i");
    EXPECT_EQ(Top()->text(0).toStdString(), "0");
    EXPECT_EQ(Top()->childCount(), 0);
    EXPECT_FALSE(dialog.Expanded());
    EXPECT_LT(dialog.height(), expandedHeight);
    EXPECT_EQ(dialog.minimumHeight(), dialog.maximumHeight()) << "one row, fixed";
}

TEST_F(EvaluateDialogTest, ErrorsShowOnlyOnReturn) {
    dialog.ShowDialog();
    Type("1 +");
    EXPECT_EQ(Top()->text(0).toStdString(), "");
    QTest::keyClick(dialog.ExpressionText(), Qt::Key_Return);
    EXPECT_EQ(Top()->text(0).toStdString(), "Unexpected end of line");
    EXPECT_TRUE(dialog.isVisible());
    // Typing again must blank the message left by the previous Return, even though the new text is
    // invalid too.
    Type("1 2");
    EXPECT_EQ(Top()->text(0).toStdString(), "");
    // Key_Enter is the keypad key, Key_Return the main one; both must report the error.
    QTest::keyClick(dialog.ExpressionText(), Qt::Key_Enter);
    EXPECT_EQ(Top()->text(0).toStdString(), "Invalid expression");
    // A valid expression needs no Return: values(2) is -4, and -4 * 2 gives -8.
    Type("values(2) * 2");
    EXPECT_EQ(Top()->text(0).toStdString(), "-8");

    QTest::keyClick(dialog.ExpressionText(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(EvaluateDialogTest, CheckBoxesSwitchToHexadecimal) {
    dialog.ShowExpression("values");
    // The space key on the top item ticks it: it and every child show hexadecimal.
    dialog.ValueTree()->setCurrentItem(Top());
    QTest::keyClick(dialog.ValueTree(), Qt::Key_Space);
    EXPECT_EQ(Top()->checkState(0), Qt::Checked);
    EXPECT_EQ(dialog.HexState(), Qt::Checked);
    // Integers show as four digits in 16-bit two's complement: -4 is 65536 - 4 = 65532, or FFFC.
    EXPECT_EQ(Children(), (std::vector<std::string>{"values(1): &H001F", "values(2): &HFFFC", "values(3): &H000F",
                                                    "values(4): &H0009", "values(5): &H001A", "values(6): &H0000"}));
    // Unticking one child makes the top item partially checked; the others stay hexadecimal.
    Top()->child(1)->setCheckState(0, Qt::Unchecked);
    // Setting the check state in code produces no click, so the click handler is called directly
    // to update the texts and the top item.
    dialog.ValueTree()->ItemClicked(Top()->child(1));
    EXPECT_EQ(Top()->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(Children()[0], "values(1): &H001F");
    EXPECT_EQ(Children()[1], "values(2): -4");

    // Starts from the mixed state: clearing the flag must also untick the children that were still
    // hexadecimal.
    dialog.SetHex(false);
    EXPECT_EQ(Top()->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Children()[0], "values(1): 31");
}

TEST_F(EvaluateDialogTest, CopyAllIndentsTheElements) {
    dialog.ShowExpression("values");
    dialog.ValueTree()->CopyAll();
    // Elements are indented by three spaces, and every line ends in a line break, the last one
    // included.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "Array (1 To 6) As Integer\n   values(1): 31\n   values(2): -4\n   values(3): 15\n"
              "   values(4): 9\n   values(5): 26\n   values(6): 0\n");
}

TEST_F(EvaluateDialogTest, AddToWatchesNeedsAnExpression) {
    QSignalSpy added(&dialog, &EvaluateDialog::AddToWatchesRequested);
    // With an empty expression the button must emit nothing and leave the dialog open.
    dialog.ShowExpression("");
    QTest::mouseClick(dialog.AddToWatchesButton(), Qt::LeftButton);
    EXPECT_EQ(added.count(), 0);
    EXPECT_TRUE(dialog.isVisible());

    // Set before typing, to show that the hexadecimal choice outlasts a change of expression and
    // travels as the signal's first argument, ahead of the expression text.
    dialog.SetHex(true);
    Type("values(3)");
    QTest::mouseClick(dialog.AddToWatchesButton(), Qt::LeftButton);
    ASSERT_EQ(added.count(), 1);
    EXPECT_TRUE(added[0][0].toBool());
    EXPECT_EQ(added[0][1].toByteArray(), QByteArray("values(3)"));
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(EvaluateDialogTest, NothingChangesWithoutAProgram) {
    dialog.ShowExpression("values");
    // The pointer is cleared after the first evaluation, so the array text must stay; with a
    // program, typing i would show 0.
    view.data.debugger = nullptr;
    Type("i");
    EXPECT_EQ(Top()->text(0).toStdString(), "Array (1 To 6) As Integer");
}

}  // namespace
}  // namespace debugwindows
