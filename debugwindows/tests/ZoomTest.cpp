// The common text zoom: the zoom steps, the rule by which a view takes a new size, Ctrl+wheel,
// and the text view's own cursor for coloured appending.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>
#include <QWheelEvent>

#include <vector>

#include "debugwindows/FastTextEdit.h"
#include "debugwindows/WindowContext.h"
#include "debugwindows/tests/FakeProgram.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using debugwindows::FastTextEdit;
using debugwindows::Zoom;

// Every zoom-in step from the default 8 up to where it stops, as listed for the zoom actions.
TEST(ZoomSteps, InFromTheDefaultOutToTheSmallest) {
    Zoom zoom;
    ASSERT_EQ(zoom.FontSize(), 8);
    std::vector<int> sizes;
    for (int i = 0; i < 20; ++i) {
        zoom.ZoomIn();
        sizes.push_back(zoom.FontSize());
    }
    const std::vector<int> expected = {9,  10, 11, 12, 14, 16, 18, 20, 22, 24,
                                       27, 30, 33, 36, 40, 44, 48, 48, 48, 48};
    EXPECT_EQ(sizes, expected);

    struct Case {
        int from;
        int in, out;
    };
    // size + size/12 + 1 below 48; size - ((size-1)/12 + 1) from 3 on.
    const Case cases[] = {{47, 51, 43}, {48, 48, 44}, {51, 51, 46}, {3, 4, 2}, {2, 3, 2}, {13, 15, 11}, {12, 14, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Zoom z;
        z.SetFontSize(c.from);
        z.ZoomIn();
        EXPECT_EQ(z.FontSize(), c.in);
        z.SetFontSize(c.from);
        z.ZoomOut();
        EXPECT_EQ(z.FontSize(), c.out);
    }
    // From 47 the next step is 51, then nothing more.
    zoom.SetFontSize(47);
    zoom.ZoomIn();
    zoom.ZoomIn();
    EXPECT_EQ(zoom.FontSize(), 51);
    zoom.RestoreDefaultZoom();
    EXPECT_EQ(zoom.FontSize(), 8);
}

// A view without a main window.
struct ViewFixture : ::testing::Test {
    debugwindows::test::FakeHost host;
    debugwindows::test::TestProject project;
    Zoom zoom;
    debugwindows::WindowContext context{host, host, project.project, zoom};
};

TEST_F(ViewFixture, AViewTakesOnlyTheCurrentSizeAndNeverItsOwnAgain) {
    // Views built while the zoom is 8 take it (a view starts from its font's own size).
    FastTextEdit view(context);
    FastTextEdit built(context);
    ASSERT_EQ(zoom.FontSize(), 8);
    view.SetFontSize(8);
    built.SetFontSize(8);
    ASSERT_EQ(built.font().pointSize(), 8);

    // ... is sent a late 12 while the zoom is already at 14: dropped; the 14 applies.
    {
        QSignalBlocker quiet(&zoom);
        zoom.SetFontSize(14);
    }
    built.SetFontSize(12);
    EXPECT_EQ(built.font().pointSize(), 8);
    built.SetFontSize(14);
    EXPECT_EQ(built.font().pointSize(), 14);
    EXPECT_EQ(built.FontSize(), 14);

    // Its own recorded size does nothing, even when it is the zoom's size: a font changed
    // meanwhile stays as it is.
    QFont other = built.font();
    other.setPointSize(20);
    built.setFont(other);
    built.SetFontSize(14);
    EXPECT_EQ(built.font().pointSize(), 20);

    // The zoom's signal reaches every view.
    zoom.ZoomIn();
    EXPECT_EQ(zoom.FontSize(), 16);
    EXPECT_EQ(built.font().pointSize(), 16);
    EXPECT_EQ(view.font().pointSize(), 16);
}

void Wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at(5, 5);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

TEST_F(ViewFixture, ControlWheelZoomsAndAZeroDeltaScrollsAsWithoutControl) {
    FastTextEdit view(context);
    QString lines;
    for (int i = 0; i < 300; ++i) lines += QStringLiteral("line %1\n").arg(i);
    view.setPlainText(lines);
    view.resize(200, 100);
    view.show();
    zoom.SetFontSize(10);

    Wheel(view.viewport(), 120, Qt::ControlModifier);
    EXPECT_EQ(zoom.FontSize(), 11);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    Wheel(view.viewport(), -120, Qt::ControlModifier);
    EXPECT_EQ(zoom.FontSize(), 10);

    // Without Control the wheel scrolls, and with Control a zero delta changes no size.
    Wheel(view.viewport(), -120, Qt::NoModifier);
    const int scrolled = view.verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    Wheel(view.viewport(), 0, Qt::ControlModifier);
    EXPECT_EQ(zoom.FontSize(), 10);
}

TEST_F(ViewFixture, ColouredTextGoesInAtTheViewsOwnCursorLeavingTheSelection) {
    FastTextEdit view(context);
    view.InsertText(QStringLiteral("first "));
    // The user selects "irs".
    QTextCursor user = view.textCursor();
    user.setPosition(1);
    user.setPosition(4, QTextCursor::KeepAnchor);
    view.setTextCursor(user);

    view.SetTextColor(Qt::darkGray);
    view.InsertText(QStringLiteral("grey"));
    view.SetTextColor(QColor(0xA0, 0x40, 0x00));
    view.InsertText(QStringLiteral(" brown"));

    EXPECT_EQ(view.toPlainText(), QStringLiteral("first grey brown"));
    EXPECT_EQ(view.textCursor().selectionStart(), 1);
    EXPECT_EQ(view.textCursor().selectionEnd(), 4);
    // The colour of a character: the format of the fragment that holds it.
    auto colourAt = [&](int position) {
        QTextCursor probe(view.document());
        probe.setPosition(position + 1);
        return probe.charFormat().foreground().color();
    };
    EXPECT_EQ(colourAt(6), QColor(Qt::darkGray));
    EXPECT_EQ(colourAt(9), QColor(Qt::darkGray));
    EXPECT_EQ(colourAt(11), QColor(0xA0, 0x40, 0x00));
    EXPECT_NE(colourAt(0), QColor(Qt::darkGray));
}

TEST_F(ViewFixture, TheContentSizeCoversEveryLine) {
    FastTextEdit view(context);
    view.setPlainText(QStringLiteral("a\nbb\nccc"));
    const QSize size = view.ContentSize();
    // Three lines of the font's line spacing, twice the document margin, one more pixel.
    EXPECT_EQ(size.height(), 3 * view.LineSpacing() + 2 * int(view.document()->documentMargin()) + 1);
    EXPECT_GT(size.width(), 0);
}

}  // namespace
