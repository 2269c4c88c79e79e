// The main window over a real terminal program: examples/arrays.bas, compiled by drevlin with its
// debug file, stopped at breakpoints. The expected frames, variables and values are worked out
// from the program's source; where a line's code starts is read from the debug file by the
// machine's own reader, never from the debugger under the windows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "debugwindows/CallStackTree.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/WatchesTree.h"
#include "debugwindows/TerminalHost.h"
#include "machine/DebugFileReader.h"
#include "projects/DebuggerSettings.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using debugwindows::showcase::TerminalHost;
using debugwindows::showcase::TerminalWindow;
using testsupport::ScriptedPrompt;

const std::string kFolder = VQ_DEBUGGED_FOLDER;

// The first code address of a source line by the debug file's line records.
uint32_t AddressOfLine(int line) {
    static const machine::DebugFile file = machine::DebugFile::Read(kFolder + "/arrays.DBG");
    for (const auto& l : file.lines)
        if (int16_t(l.file) >= 0 && int(l.line) == line) return l.address;
    ADD_FAILURE() << "no line record for line " << line;
    return 0;
}
// The source line whose code holds an address.
int LineOf(uint32_t address) {
    static const machine::DebugFile file = machine::DebugFile::Read(kFolder + "/arrays.DBG");
    int line = -1;
    for (size_t i = 0; i + 1 < file.lines.size() && file.lines[i].address <= address; ++i)
        line = int16_t(file.lines[i].file) >= 0 ? int(file.lines[i].line) : -1;
    return line;
}

QStringList Texts(QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

struct ProgramWindows : ::testing::Test {
    ScriptedPrompt unexpected;  // a question the test does not script fails it
    QTemporaryDir folder;
    TerminalHost host{kFolder + "/arrays.DBG"};
    projects::TerminalProject project{QFileInfo(folder.filePath(QStringLiteral("arrays.vqt")))};
    std::unique_ptr<TerminalWindow> window;

    void SetUp() override {
        window = std::make_unique<TerminalWindow>(host, project);
        host.LoadProgram();
        window->resize(900, 700);
        window->show();
    }
    void TearDown() override {
        project.ClearModified();
        host.StopThread();
    }
    // Runs on the test's thread to the first breakpoint, then lets the window show the stop.
    void StopAt(std::initializer_list<int> lines) {
        dbg::TerminalDebugger& d = host.Debugger();
        for (int line : lines) d.SetBreakpoint(AddressOfLine(line));
        d.Run();
        ASSERT_EQ(d.ExecuteRequest(), dbg::TerminalDebugger::Outcome::Stopped);
        for (int line : lines) d.ClearBreakpoint(AddressOfLine(line));
        window->UpdateForm();
    }
    debugwindows::MainForm& form() { return window->Form(); }
};

TEST_F(ProgramWindows, CallStackOfANestedCall) {
    // Line 8 "keep = x" in Swap, called from SortUp (line 19), called from the main program
    // (line 51). The first pair of (31, -4, 15, 9, 26, 0) is out of order: Swap gets 31 and -4.
    StopAt({8});
    // Local Variables opens the innermost frame only.
    window->ViewLocalVariables();
    debugwindows::CallStackTree* tree = form().CallStackWindow;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Main Procedure"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("SortUp(a)"));
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QStringLiteral("Swap(x, y)"));
    // Parameters first, then the local variable (its value before line 8 ran: 0).
    EXPECT_EQ(Texts(tree->topLevelItem(2)), (QStringList{"x: 31", "y: -4", "keep: 0"}));
    EXPECT_TRUE(tree->topLevelItem(2)->isExpanded());
    EXPECT_FALSE(tree->topLevelItem(0)->isExpanded());
    // SortUp is in its first pass: k = 1, swapped = 0 (False).
    const QStringList sortUp = Texts(tree->topLevelItem(1));
    ASSERT_EQ(sortUp.size(), 3);
    EXPECT_TRUE(sortUp[0].startsWith(QStringLiteral("a: Array (1 To 6) As Integer"))) << sortUp[0].toStdString();
    EXPECT_EQ(sortUp.mid(1), (QStringList{"k: 1", "swapped: 0"}));
    // The array parameter opens into its elements.
    EXPECT_EQ(Texts(tree->topLevelItem(1)->child(0)),
              (QStringList{"a(1): 31", "a(2): -4", "a(3): 15", "a(4): 9", "a(5): 26", "a(6): 0"}));

    // Each frame keeps its code position: the main program's is the return into line 51.
    EXPECT_EQ(LineOf(tree->topLevelItem(0)->data(0, Qt::UserRole).toUInt()), 51);
    EXPECT_EQ(LineOf(tree->topLevelItem(1)->data(0, Qt::UserRole).toUInt()), 19);
    EXPECT_EQ(tree->topLevelItem(2)->data(0, Qt::UserRole).toUInt(), AddressOfLine(8));
    QSignalSpy shown(tree, &debugwindows::CallStackTree::ShowAddress);
    tree->DoubleClicked(tree->topLevelItem(0)->child(0) ? tree->topLevelItem(0)->child(0) : tree->topLevelItem(0));
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(LineOf(shown.at(0).at(0).toUInt()), 51);

    // In hexadecimal the label starts with the code address; values follow the items' state.
    form().CallStackHexCheckBox->click();
    char address[16];
    std::snprintf(address, sizeof address, "&H%04X: ", AddressOfLine(8));
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QString::fromLatin1(address) + QStringLiteral("Swap(x, y)"));
    EXPECT_EQ(Texts(tree->topLevelItem(2)), (QStringList{"x: &H001F", "y: &HFFFC", "keep: &H0000"}));
}

TEST_F(ProgramWindows, AFunctionsLabelLeavesOutItsResult) {
    window->ViewLocalVariables();
    // Line 30 "sum = sum + a(k)" in Total, called from the main program's line 50.
    StopAt({30});
    debugwindows::CallStackTree* tree = form().CallStackWindow;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Total(a)"));
    EXPECT_EQ(LineOf(tree->topLevelItem(0)->data(0, Qt::UserRole).toUInt()), 50);
    // The frames that stay keep their items: the main program's item survives the next stop.
    QTreeWidgetItem* outer = tree->topLevelItem(0);
    StopAt({8});
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0), outer);
}

TEST_F(ProgramWindows, WatchesEvaluateAndAreEditedInPlace) {
    projects::DebuggerSettings* watches = project.GetDebuggerSettings();
    ASSERT_NE(watches, nullptr);
    watches->AppendWatch(projects::WatchEntry(false, "x * 2 + y"));
    watches->AppendWatch(projects::WatchEntry(false, "nosuchname"));
    debugwindows::WatchesTree* tree = form().WatchesWindow;
    form().actionWatches->trigger();
    ASSERT_TRUE(tree->isVisible());
    // Without a stopped program there is nothing to evaluate.
    host.UnloadProgram();
    window->UpdateForm();
    tree->Refresh();
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("x * 2 + y: Not available"));
    host.LoadProgram();
    StopAt({8});
    // 31 * 2 + (-4); an unknown name shows the evaluator's message, never stops the list.
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("x * 2 + y: 58"));
    EXPECT_TRUE(tree->topLevelItem(1)->text(0).startsWith(QStringLiteral("nosuchname: ")));
    EXPECT_NE(tree->topLevelItem(1)->text(0), QStringLiteral("nosuchname: "));
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QString());

    // Ticking a watch switches it to hexadecimal and stores that in the project.
    project.ClearModified();
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    tree->Refresh();
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("x * 2 + y: &H3A"));
    EXPECT_TRUE(watches->Watch(0).enabled);
    EXPECT_TRUE(project.IsModified());

    // Typing on the empty line and Return stores a new watch and opens a new empty line.
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(2));
    tree->StartItemEdit(tree->topLevelItem(2));
    ASSERT_EQ(tree->EditedItem(), tree->topLevelItem(2));
    auto editor = [&] { return tree->findChild<QLineEdit*>(); };
    ASSERT_NE(editor(), nullptr);
    testsupport::TypeText(editor(), QStringLiteral("keep + 1"));
    testsupport::PressKey(editor(), Qt::Key_Return);
    testsupport::ProcessEvents();
    ASSERT_EQ(watches->WatchCount(), 3);
    EXPECT_EQ(watches->Watch(2).expression.value_or(""), "keep + 1");
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QStringLiteral("keep + 1: 1"));
    EXPECT_EQ(tree->topLevelItem(3)->text(0), QString());
    // The new empty line is open for the next watch; Escape leaves it empty.
    EXPECT_EQ(tree->EditedItem(), tree->topLevelItem(3));
    ASSERT_NE(editor(), nullptr);
    testsupport::PressKey(editor(), Qt::Key_Escape);
    testsupport::ProcessEvents();
    EXPECT_EQ(tree->EditedItem(), nullptr);
    ASSERT_EQ(watches->WatchCount(), 3);

    // Delete on the empty line removes nothing; on a watch it removes that watch.
    tree->setCurrentItem(tree->topLevelItem(3));
    testsupport::PressKey(tree, Qt::Key_Delete);
    ASSERT_EQ(watches->WatchCount(), 3);
    tree->setCurrentItem(tree->topLevelItem(1));
    testsupport::PressKey(tree, Qt::Key_Delete);
    ASSERT_EQ(watches->WatchCount(), 2);
    EXPECT_EQ(watches->Watch(1).expression.value_or(""), "keep + 1");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("keep + 1: 1"));

    // Clearing a watch's text while editing it deletes the watch.
    testsupport::ProcessEvents();  // closed editors go
    tree->StartItemEdit(tree->topLevelItem(0));
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("x * 2 + y"));
    editor()->clear();
    testsupport::PressKey(editor(), Qt::Key_Return);
    testsupport::ProcessEvents();
    ASSERT_EQ(watches->WatchCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("keep + 1: 1"));
}

TEST_F(ProgramWindows, ACloseWhileTheProgramRunsStopsItsThreadFirst) {
    // The program thread runs the whole program in a loop of requests; a breakpoint inside a
    // loop keeps it reporting stops to the window while the window closes.
    host.StartThread();
    dbg::TerminalDebugger& d = host.Debugger();
    d.SetBreakpoint(AddressOfLine(39));
    d.Run();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return d.State().load() == dbg::psPaused; }));
    // The layout is stored and the project saved, so the close asks nothing.
    window->SaveSettings();
    project.ClearModified();
    d.Run();  // running again: another stop report is on its way
    EXPECT_TRUE(window->close());
    // The thread is gone before the window: no report can reach the window any more.
    EXPECT_EQ(d.State().load(), dbg::psIdle);
    window.reset();
    testsupport::ProcessEvents();
}

}  // namespace
