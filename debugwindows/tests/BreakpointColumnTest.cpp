// The mark column and the register line over examples/arrays.bas stopped at line 49: marks from
// the listing, breakpoints set and cleared by mouse, seen as pixels of the grabbed column.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <vector>

#include "debugwindows/BreakpointColumn.h"
#include "debugwindows/tests/ViewFixture.h"
#include "testsupport/gui/GuiTest.h"

namespace debugwindows {
namespace {

constexpr int kHeight = 24;  // line height of the column under test
constexpr int kMargin = 2;

bool Reddish(QRgb c) { return qRed(c) > 180 && qRed(c) - qGreen(c) > 60 && qRed(c) - qBlue(c) > 60; }
bool Bluish(QRgb c) { return qBlue(c) > 180 && qBlue(c) - qRed(c) > 60 && qBlue(c) - qGreen(c) > 60; }
bool White(QRgb c) { return qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245; }

class BreakpointColumnTest : public testing::StoppedArrays {
protected:
    // The listing of a view mode, as the source view keeps it, and the column over it.
    void Show(int viewMode) {
        program.debugger.Request().viewMode = viewMode;
        program.debugger.LocateSourceLine(0, 1, viewMode, nullptr);
        const int n = program.debugger.FillListing(viewMode, nullptr, 0);
        listing.assign(size_t(n), dbg::ListingRecord{});
        program.debugger.FillListing(viewMode, listing.data(), n);
        column.SetListing(&listing);
        column.SetLineCount(n);
        column.SetMetrics(kMargin, n, kHeight);
        column.UpdateMarks();
    }
    int Line(int sourceLine) const {
        for (size_t i = 0; i < listing.size(); ++i)
            if (listing[i].kind == dbg::lkSource && int(listing[i].lineNumber) == sourceLine) return int(i);
        ADD_FAILURE() << "no listing line for " << sourceLine;
        return 0;
    }
    void Click(int line, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(&column, button, Qt::NoModifier, QPoint(5, kMargin + line * kHeight + kHeight / 2));
    }
    // The column's pixel at (x, y) within a line.
    QRgb Pixel(int line, int x, int y) {
        const QImage image = column.grab().toImage();
        return image.pixel(x, kMargin + line * kHeight + y);
    }
    // Probes: inside the large ball only (h = 24: the large ball spans 2..22, the small ones
    // 6..18 and 8..16), and the lower right part of the smallest ball, where every ball has
    // its full colour.
    QRgb LargeBallOnly(int line) { return Pixel(line, 4, kHeight / 2); }
    QRgb BallBody(int line) { return Pixel(line, 14, 14); }

    std::vector<dbg::ListingRecord> listing;
    VQBreakpointWindow column{view.context};
};

TEST_F(BreakpointColumnTest, MarksOfTheSourceListing) {
    Show(dbg::vmSource);
    const std::vector<uint8_t>& marks = column.Marks();
    EXPECT_EQ(marks[size_t(Line(5))], 0) << "blank line";
    EXPECT_EQ(marks[size_t(Line(8))], lmSourceCode);
    EXPECT_EQ(marks[size_t(Line(49))], lmSourceCode | lmExecutionLine);
    EXPECT_EQ(column.width(), 7 * kHeight / 3);
    EXPECT_EQ(column.height(), int(listing.size()) * kHeight + 2 * kMargin);

    EXPECT_TRUE(White(BallBody(Line(5))));
    EXPECT_TRUE(Bluish(BallBody(Line(8))));
    EXPECT_TRUE(White(LargeBallOnly(Line(8))));
    // The arrow stands right of the ball, between h and 2h: its black outline.
    const QImage image = column.grab().toImage();
    int dark = 0;
    for (int x = kHeight; x < 2 * kHeight; ++x)
        for (int y = 0; y < kHeight; ++y)
            if (qGray(image.pixel(x, kMargin + Line(49) * kHeight + y)) < 60) ++dark;
    EXPECT_GT(dark, 10);
    for (int x = kHeight; x < 2 * kHeight; ++x) EXPECT_TRUE(White(image.pixel(x, kMargin + Line(8) * kHeight + 12)));

    // A run starts: the arrow goes, the marks stay.
    column.ClearMarks();
    EXPECT_EQ(column.Marks()[size_t(Line(49))], lmSourceCode);
}

TEST_F(BreakpointColumnTest, ClicksSetAndClearBreakpoints) {
    Show(dbg::vmSource);
    dbg::Debugger& d = program.debugger;
    const uint32_t first = program.AddressOfLine(8);

    Click(Line(8));
    EXPECT_TRUE(d.IsBreakpoint(first));
    EXPECT_EQ(column.Marks()[size_t(Line(8))], lmSourceCode | lmFirstAddressBreak);
    EXPECT_TRUE(Reddish(LargeBallOnly(Line(8))));
    EXPECT_TRUE(Reddish(BallBody(Line(8))));

    Click(Line(8));
    EXPECT_FALSE(d.IsBreakpoint(first));
    EXPECT_TRUE(Bluish(BallBody(Line(8))));

    // A breakpoint on the line's second instruction: the small red ball; a click removes every
    // breakpoint of the line.
    const uint32_t second = first + d.InstructionLength(first);
    ASSERT_LT(second, program.AddressOfLine(9));
    d.SetBreakpoint(second);
    column.UpdateMarks();
    EXPECT_EQ(column.Marks()[size_t(Line(8))], lmSourceCode | lmOtherBreak);
    EXPECT_TRUE(White(LargeBallOnly(Line(8))));
    EXPECT_TRUE(Reddish(BallBody(Line(8))));
    d.SetBreakpoint(first);
    Click(Line(8));
    EXPECT_FALSE(d.IsBreakpoint(first));
    EXPECT_FALSE(d.IsBreakpoint(second));

    // Ignored: the right button, a line without code, below the last line.
    Click(Line(9), Qt::RightButton);
    EXPECT_FALSE(d.IsBreakpoint(program.AddressOfLine(9)));
    Click(Line(5));
    QTest::mouseClick(&column, Qt::LeftButton, Qt::NoModifier, QPoint(5, column.height() - 1));
    for (uint32_t a = d.LowestCodeAddress(); a < d.HighestCodeAddress(); ++a) ASSERT_FALSE(d.IsBreakpoint(a)) << a;
}

TEST_F(BreakpointColumnTest, InstructionLinesInTheViewWithPcode) {
    Show(dbg::vmSourceWithPcode);
    const uint32_t pc = program.AddressOfLine(49);
    int instruction = -1;
    for (size_t i = 0; i < listing.size(); ++i)
        if (listing[i].kind == dbg::lkInstruction && listing[i].address == pc) instruction = int(i);
    ASSERT_GE(instruction, 0);
    EXPECT_EQ(column.Marks()[size_t(Line(49))], lmSourceCode | lmExecutionLine);
    EXPECT_EQ(column.Marks()[size_t(instruction)], lmPcodeLine | lmExecutionInstruction);
    EXPECT_TRUE(Bluish(Pixel(instruction, 12, 13)));

    Click(instruction);
    EXPECT_TRUE(program.debugger.IsBreakpoint(pc));
    EXPECT_EQ(column.Marks()[size_t(instruction)], lmPcodeLine | lmOtherBreak | lmExecutionInstruction);
    EXPECT_EQ(column.Marks()[size_t(Line(49))], lmSourceCode | lmExecutionLine | lmFirstAddressBreak);
    Click(instruction);
    EXPECT_FALSE(program.debugger.IsBreakpoint(pc));
}

TEST_F(BreakpointColumnTest, RegisterLineFollowsItsModeAndThePcodeAction) {
    program.RunTo(37);  // inside PrintRow: a frame of its own
    QScrollArea area;
    area.resize(400, 300);
    QAction pcode("P-Code");
    pcode.setCheckable(true);
    VQRegisterLabel label(view.context, area, &pcode);
    area.show();

    label.UpdateRegisters();
    EXPECT_FALSE(label.isVisible()) << "Auto without P-code";
    pcode.setChecked(true);
    label.UpdateRegisters();
    ASSERT_TRUE(label.isVisible());
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  " <font color=\"grey\">PC:</font>%04X<br><font color=\"grey\">SP:</font>%04X"
                  "<br><font color=\"grey\">FP:</font>%04X",
                  program.AddressOfLine(37), unsigned(program.debugger.Machine().sp),
                  unsigned(program.debugger.Machine().fp));
    EXPECT_EQ(label.text().toStdString(), expected);
    EXPECT_EQ(label.y(), 1);
    EXPECT_EQ(label.x() + label.width() + 1, area.width() - (area.verticalScrollBar()->isVisible() ? area.verticalScrollBar()->width() : 0));

    label.SetDisplayMode(VQRegisterLabel::Hide);
    label.UpdateRegisters();
    EXPECT_FALSE(label.isVisible());
    label.SetDisplayMode(VQRegisterLabel::Show);
    pcode.setChecked(false);
    label.UpdateRegisters();
    EXPECT_TRUE(label.isVisible());
    view.data.debugger = nullptr;
    label.UpdateRegisters();
    EXPECT_FALSE(label.isVisible()) << "no program, no registers";
}

}  // namespace
}  // namespace debugwindows
