// The program's console window: the screen copy drawn with its colours and cursor, the keys
// typed into it, and a key wait that a stop cancels.
#include <QKeyEvent>
#include <QTest>

#include <atomic>
#include <thread>

#include "termdebugger/ConsoleWindow.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using machine::Console;
using termdbg::ConsoleWindow;

// ConsoleWindow holds two screens: the copy that Row() gives for writing, and the shown one that
// ShownCell() reads. The test checks which calls carry the first over to the second.
TEST(ConsoleWindow, ShowsTheScreenCopyOnlyWhenAsked) {
    ConsoleWindow console;
    console.Open(0, 0);
    EXPECT_EQ(console.Columns(), 80);
    EXPECT_EQ(console.Rows(), 25);
    // Row() is indexed by row and then column, ShownCell() takes the column first, so both name
    // the same cell.
    console.Row(2)[5] = machine::ConsoleCell{'A', 0x1E};
    EXPECT_EQ(console.ShownCell(5, 2).character, ' ');  // not shown before a refresh
    // Moving the cursor also brings the shown screen up to date, without a call of Refresh().
    console.SetCursorPosition(6, 2);
    EXPECT_EQ(console.ShownCell(5, 2).character, 'A');
    EXPECT_EQ(console.ShownCell(5, 2).attribute, 0x1E);
    EXPECT_EQ(console.ShownCursorColumn(), 6);
    EXPECT_EQ(console.ShownCursorRow(), 2);
    // ClearScreen blanks what is shown, not the copy.
    console.ClearScreen();
    EXPECT_EQ(console.ShownCell(5, 2).character, ' ');
    EXPECT_EQ(console.Row(2)[5].character, 'A');
    console.Refresh();
    EXPECT_EQ(console.ShownCell(5, 2).character, 'A');
    // A program's own size.
    console.Open(40, 10);
    EXPECT_EQ(console.Columns(), 40);
    // Rows count from 0, so 10 is the first one past the end.
    EXPECT_EQ(console.Row(10), nullptr);
    EXPECT_EQ(console.ShownCell(5, 2).character, ' ');
    console.show();
    testsupport::ProcessEvents();  // paints without trouble
}

TEST(ConsoleWindow, KeyCodes) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        uint16_t code;
    };
    // Plain characters give their own code. In the other rows Shift, Control and Alt show up as
    // 0x200, 0x400 and 0x800 on top of 0x100: Shift+Down is 0x100 + 0x200 + 0x28 = 0x328. Alt+X
    // takes this form although the key has a text.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", 'a'},
        {Qt::Key_A, Qt::ShiftModifier, "A", 'A'},
        {Qt::Key_Return, Qt::NoModifier, "\r", 13},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", 8},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", 27},
        {Qt::Key_F1, Qt::NoModifier, "", 0x170},
        {Qt::Key_F10, Qt::NoModifier, "", 0x179},
        {Qt::Key_Left, Qt::NoModifier, "", 0x125},
        {Qt::Key_Down, Qt::ShiftModifier, "", 0x328},
        {Qt::Key_Home, Qt::ControlModifier, "", 0x524},
        {Qt::Key_X, Qt::AltModifier, "x", 0x958},
        {Qt::Key_Shift, Qt::ShiftModifier, "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConsoleWindow::KeyCode(c.key, c.modifiers, QString::fromLatin1(c.text)), c.code) << c.key;
}

TEST(ConsoleWindow, TypedKeysReachTheProgramThread) {
    ConsoleWindow console;
    console.Open(0, 0);
    QTest::keyClicks(&console, "Hi");
    QTest::keyClick(&console, Qt::Key_F2);
    QTest::keyClick(&console, Qt::Key_Return);
    std::vector<uint16_t> keys;
    std::thread program([&] {
        // The wait has no time limit, so a lost key would hang the join below instead of failing
        // an expectation.
        for (int i = 0; i < 4; ++i) keys.push_back(console.GetKey(Console::NoTimeLimit));
    });
    program.join();
    EXPECT_EQ(keys, (std::vector<uint16_t>{'H', 'i', 0x171, 13}));
    EXPECT_EQ(console.GetKey(0), 0);  // nothing left
}

TEST(ConsoleWindow, ACancelEndsAKeyWaitUntilAllowedAgain) {
    ConsoleWindow console;
    console.Open(0, 0);
    std::atomic<bool> cancelled{false};
    std::thread program([&] {
        // Caught inside the thread, since an exception that leaves a thread function ends the
        // whole process.
        try {
            console.GetKey(Console::NoTimeLimit);
        } catch (const termdbg::KeyWaitCancelled&) {
            cancelled = true;
        }
    });
    // This may run before the thread has reached GetKey(); the cancel stays in force, so the wait
    // ends in either order.
    console.CancelKeyWaits();
    program.join();
    EXPECT_TRUE(cancelled);
    EXPECT_THROW(console.WaitForKey(0), termdbg::KeyWaitCancelled);
    console.AllowKeyWaits();
    console.QueueKey('x');
    EXPECT_EQ(console.GetKey(Console::NoTimeLimit), 'x');
}

}  // namespace
