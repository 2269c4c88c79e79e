// The source view over examples/arrays.bas (71 lines, procedures Swap, SortUp, Total and
// PrintRow before the main program at line 49), and its menu texts.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <set>
#include <string>
#include <vector>

#include "debugwindows/BreakpointColumn.h"
#include "debugwindows/SourceView.h"
#include "debugwindows/tests/ViewFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace debugwindows {
namespace {

// Positions 1 to 9 give the digit as accelerator and 10 to 35 a letter, so 10 is A and 35 is Z (35
// - 10 = 25, the last letter). From 36 on the name stands alone, which is why the shortening cases
// use 36.
TEST(SourceMenuTexts, AcceleratorsAndShortenedNames) {
    const struct {
        int k;
        const char* name;
        const char* text;
    } cases[] = {
        {1, "main.bas", "&1 main.bas"},
        {9, "x.c", "&9 x.c"},
        {10, "x.c", "&A x.c"},
        {35, "x.c", "&Z x.c"},
        {36, "x.c", "x.c"},
        // 40 characters, first separator at 2, 8 after the last: kept up to the first separator.
        {36, "C:/Projects/Selvandor/cards/src/main.bas", "C:/...vandor/cards/src/main.bas"},
        // A file name of 39 characters: its last 28.
        {36, "/home/user/averyveryverylongfilenameforthetest.bas", "...rylongfilenameforthetest.bas"},
        // First separator at 26, 21 after the last: the first 7, then the whole file name.
        {36, "abcdefghijklmnopqrstuvwxyz/folder/program_file_name.bas", "abcdefg...program_file_name.bas"},
        // 32 characters stay whole.
        {36, "abcdefghijklmnopqrstuvwxyz/x.bas", "abcdefghijklmnopqrstuvwxyz/x.bas"},
    };
    for (const auto& c : cases) EXPECT_EQ(SourceFileMenuText(c.name, c.k).toStdString(), c.text) << c.name;
    EXPECT_EQ(ProcedureMenuText("Main Procedure", 2).toStdString(), "&2 Main Procedure");
    // An ampersand in the name is doubled, since a Qt menu takes a single one as the mark of an
    // accelerator. Position 11 is the second letter, B.
    EXPECT_EQ(ProcedureMenuText("Pay&", 11).toStdString(), "&B Pay&&");
    EXPECT_EQ(ProcedureMenuText("Late", 36).toStdString(), "Late");
}

class SourceViewTest : public testing::StoppedArrays {
protected:
    void SetUp() override {
        testing::StoppedArrays::SetUp();
        // QAction::setMenu takes no ownership, so TearDown deletes these menus.
        for (QAction* action : {&editSource, &sourceFile, &procedure}) action->setMenu(new QMenu);
        // Without this setChecked(true) would have no effect, and the P-code test relies on the
        // check mark.
        pcode.setCheckable(true);
        links.editSource = &editSource;
        links.sourceFile = &sourceFile;
        links.procedure = &procedure;
        links.pcode = &pcode;
        links.watches = &watches;
        links.setSourceFile = [this](const QString& path) { shownFile = path.toStdString(); };
        links.enableRunActions = [this](int state) { runState = state; };
        links.evaluate = [this](const QString& text) { evaluated.push_back(text.toStdString()); };
        area = std::make_unique<VQSourceScrollArea>(view.context, links);
        area->resize(600, 400);
        // The area has to be on screen, or the check that the breakpoint column is hidden after
        // ClearProgram would hold for any view.
        area->show();
    }
    void TearDown() override {
        // The view goes first, while the menus and recording members its links refer to still
        // exist.
        area.reset();
        for (QAction* action : {&editSource, &sourceFile, &procedure}) delete action->menu();
    }
    VQSourceWindow& Source() { return *area->SourceWindow(); }
    std::string TextLine(int i) { return Source().document()->findBlockByNumber(i).text().toStdString(); }
    std::vector<std::string> Entries(QAction& action) {
        std::vector<std::string> texts;
        for (QAction* entry : action.menu()->actions()) texts.push_back(entry->text().toStdString());
        return texts;
    }

    QAction editSource{"Edit Source"}, sourceFile{"Source File"}, procedure{"Procedure"}, pcode{"P-Code"};
    QAction watches{"Watches"};
    SourceViewLinks links;
    std::unique_ptr<VQSourceScrollArea> area;
    std::string shownFile;
    // Starts at -1, so the 0 expected after ClearProgram cannot be the untouched initial value.
    int runState = -1;
    std::vector<std::string> evaluated;
};

TEST_F(SourceViewTest, LoadShowsTheSourceAtTheExecutionPoint) {
    Source().LoadProgram(false);
    EXPECT_GE(Source().LineCount(), 71);
    EXPECT_EQ(TextLine(48), "PrintRow \"Before:\", values()");
    EXPECT_EQ(Source().textCursor().blockNumber(), 48);
    // The expected address comes from the debug file's own line records, not from the debugger
    // that feeds the view.
    EXPECT_EQ(Source().CursorLineAddress(), int32_t(program.AddressOfLine(49)));
    // Terminal source text in dark green; line numbers two digits wide.
    const QTextBlock line49 = Source().document()->findBlockByNumber(48);
    // Stops the test here when there are no formats, since the next check reads the first one.
    ASSERT_FALSE(line49.textFormats().isEmpty());
    EXPECT_EQ(line49.textFormats()[0].format.foreground().color(), QColor(Qt::darkGreen));
    const QTextDocument& numbers = *area->LineNumberWindow()->document();
    EXPECT_EQ(numbers.blockCount(), Source().document()->blockCount());
    EXPECT_EQ(numbers.findBlockByNumber(0).text().toStdString(), " 1 ");
    EXPECT_EQ(numbers.findBlockByNumber(70).text().toStdString(), "71 ");
    // The line carries both marks at once: it has code, and execution stands there.
    EXPECT_EQ(area->BreakpointWindow()->Marks()[48], lmSourceCode | lmExecutionLine);
    EXPECT_NE(shownFile.find("arrays.bas"), std::string::npos);
    EXPECT_EQ(runState, program.debugger.State().load());

    // Menus: the one source file; the procedures with the main program named so.
    ASSERT_EQ(Entries(sourceFile).size(), 1u);
    EXPECT_EQ(Entries(sourceFile)[0].substr(0, 3), "&1 ");
    EXPECT_EQ(Entries(editSource), Entries(sourceFile));
    std::set<std::string> names;
    const std::vector<std::string> procedures = Entries(procedure);
    for (size_t i = 0; i < procedures.size(); ++i) {
        // The three-character prefix fits up to nine procedures. A tenth entry would start with
        // "&A " and fail this check.
        ASSERT_EQ(procedures[i].substr(0, 3), "&" + std::to_string(i + 1) + " ");
        names.insert(procedures[i].substr(3));
    }
    for (const char* name : {"Swap", "SortUp", "Total", "PrintRow", "Main Procedure"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_TRUE(procedure.isEnabled());
    EXPECT_TRUE(pcode.isEnabled());
    EXPECT_TRUE(watches.isEnabled());

    // Typing changes nothing.
    const QString before = Source().toPlainText();
    QTest::keyClicks(&Source(), "xy");
    QTest::keyClick(&Source(), Qt::Key_Delete);
    EXPECT_EQ(Source().toPlainText(), before);
}

TEST_F(SourceViewTest, ViewWithPcodeAndShownAddresses) {
    Source().LoadProgram(false);
    pcode.setChecked(true);
    Source().SetViewMode(true);
    EXPECT_GT(Source().LineCount(), 71);
    EXPECT_EQ(area->LineNumberWindow()->document()->blockCount(), Source().document()->blockCount());
    bool instructions = false;
    for (int i = 0; i < Source().LineCount(); ++i)
        if (Source().Listing()[size_t(i)].kind == dbg::lkInstruction) {
            instructions = true;
            EXPECT_EQ(area->LineNumberWindow()->document()->findBlockByNumber(i).text().toStdString(), "") << i;
        }
    // Without this, a listing with no instruction lines would pass the loop above unchecked.
    EXPECT_TRUE(instructions);

    // The first address of a source line selects the source line, not its instruction line.
    Source().ShowAddress(program.AddressOfLine(8));
    EXPECT_EQ(Source().textCursor().selectedText().toStdString(), "    keep = x");
    EXPECT_TRUE(pcode.isChecked());

    Source().ClearProgram();
    EXPECT_TRUE(Source().toPlainText().isEmpty());
    EXPECT_FALSE(pcode.isChecked());
    EXPECT_FALSE(pcode.isEnabled());
    EXPECT_FALSE(procedure.isEnabled());
    EXPECT_TRUE(procedure.menu()->actions().isEmpty());
    EXPECT_EQ(runState, 0);
    EXPECT_FALSE(area->BreakpointWindow()->isVisible());
}

TEST_F(SourceViewTest, SelectionsInOneLineAreEvaluated) {
    Source().LoadProgram(false);
    const QTextBlock line49 = Source().document()->findBlockByNumber(48);
    QTextCursor cursor(line49);
    // Cursor positions count from the start of the document, so the line's position is added to
    // the 20 characters before "values". The six characters from there are the selected word.
    const int start = line49.position() + int(std::string("PrintRow \"Before:\", ").size());
    cursor.setPosition(start);
    cursor.setPosition(start + 6, QTextCursor::KeepAnchor);
    Source().setTextCursor(cursor);
    Source().EvaluateSelection(true);
    cursor.setPosition(line49.position());
    cursor.setPosition(line49.next().position() + 2, QTextCursor::KeepAnchor);
    Source().setTextCursor(cursor);
    Source().EvaluateSelection(false);
    EXPECT_EQ(evaluated, std::vector<std::string>{"values"});
}

}  // namespace
}  // namespace debugwindows
