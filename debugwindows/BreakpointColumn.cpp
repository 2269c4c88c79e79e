/*
 * Paints a column beside a program listing that marks source lines, P-code lines, breakpoints and
 * the execution point, and shows the debugger's registers in a label floating over a scroll area.
 * The column keeps one byte of flag bits per listing line: UpdateMarks works them out from the
 * debugger, and painting reads only those bytes. A click changes breakpoints in the debugger and
 * then rebuilds the marks, so the column never edits a breakpoint flag directly. SetMetrics has to
 * supply the line height before anything can be drawn or clicked.
 */
#include "debugwindows/BreakpointColumn.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <functional>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"

namespace debugwindows {

namespace {
constexpr int kBaseSize = 50;

// A base picture scaled to `size`, or drawn afresh above the base size.
QPixmap Sized(const QPixmap& base, int size, const std::function<QPixmap(int)>& draw) {
    // Integer division can give zero at tiny line heights, for example h / 3 with h = 2, so an
    // empty picture is a normal result.
    if (size <= 0) return QPixmap();
    if (size > kBaseSize) return draw(size);
    return base.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

QPixmap DrawArrow(int a) {
    QPixmap pixmap(a, a);
    pixmap.fill(Qt::transparent);
    // For a = 50 this gives b = 25, d = 5 and m = 8: the tip is at (45, 25), the head spans y 5 to
    // 45 and the shaft y 17 to 33. d is both the pen width and the inset, which leaves room for
    // the outer half of the stroke.
    const int b = a / 2, d = (a + 5) / 10, m = a / 6;
    QPainterPath path;
    path.moveTo(2 * b - d, b);
    path.lineTo(b, d);
    path.lineTo(b, b - m);
    path.lineTo(d, b - m);
    path.lineTo(d, b + m);
    path.lineTo(b, b + m);
    path.lineTo(b, 2 * b - d);
    path.closeSubpath();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, d, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
    return pixmap;
}

QPixmap DrawBall(int a, const QColor& colour) {
    QPixmap pixmap(a, a);
    pixmap.fill(Qt::transparent);
    // The highlight sits up and left of the centre. Beyond the radius the gradient stays at its
    // last colour, so the lower right edge is in full colour.
    QRadialGradient gradient(a / 3.0, a / 3.0, a / 2.0);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, colour);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(0, 0, a, a);
    return pixmap;
}

VQBreakpointWindow::VQBreakpointWindow(WindowContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      arrow_(DrawArrow(kBaseSize)),
      blueBall_(DrawBall(kBaseSize, Qt::blue)),
      redBall_(DrawBall(kBaseSize, Qt::red)) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("* { background: white }"));
}

// Gives null without a listing or for a line outside it; callers need that check because
// lineCount_ is set separately from the listing.
dbg::ListingRecord* VQBreakpointWindow::Record(int line) {
    if (!listing_ || line < 0 || size_t(line) >= listing_->size()) return nullptr;
    return &(*listing_)[size_t(line)];
}

// Leaves every mark zero on both paths and keeps marks_ exactly lineCount_ long, which the
// indexing elsewhere relies on.
void VQBreakpointWindow::SetLineCount(int count) {
    if (count < 0) count = 0;
    if (count == lineCount_) std::fill(marks_.begin(), marks_.end(), 0);
    else marks_.assign(size_t(count), 0);
    lineCount_ = count;
}

void VQBreakpointWindow::SetMetrics(int topMargin, int count, int lineHeight) {
    topMargin_ = topMargin;
    lineHeight_ = lineHeight;
    // With an unchanged count the marks survive, so a new line height alone needs no new pass
    // through the debugger.
    if (count != lineCount_) SetLineCount(count);
    if (count != 0) {
        setFixedSize(7 * lineHeight / 3, count * lineHeight + 2 * topMargin);
    } else {
        hide();
    }
}

void VQBreakpointWindow::UpdateMarks() {
    std::fill(marks_.begin(), marks_.end(), 0);
    dbg::Debugger* debugger = context_.data.CurrentDebugger();
    if (!debugger) return;
    const bool executionShown = context_.data.ExecutionPointVisible();
    const uint32_t e = executionShown ? debugger->GetExecutionAddress() : 0;
    for (int i = 0; i < lineCount_; ++i) {
        dbg::ListingRecord* record = Record(i);
        if (!record) break;
        int64_t address = debugger->FirstLineAddress(*record);
        // A line without an address keeps mark 0, which also makes mousePressEvent ignore it.
        if (address < 0) continue;
        uint8_t mark = 0;
        const bool source = record->kind == dbg::lkSource;
        if (executionShown && record->address <= e && e <= record->lastAddress) {
            if (source) mark |= lmExecutionLine;
            else if (record->kind == dbg::lkInstruction) mark |= lmExecutionInstruction;
        }
        mark |= source ? lmSourceCode : lmPcodeLine;
        const int64_t first = address;
        // The first address is tested first and the search stops at the first hit. For a source
        // line at 100, 104 and 108, breakpoints at 100 and 108 give lmFirstAddressBreak, while one
        // at 108 alone gives lmOtherBreak. A P-code line always gets lmOtherBreak.
        for (; address >= 0; address = debugger->NextLineAddress(*record)) {
            if (debugger->IsBreakpoint(uint32_t(address))) {
                mark |= source && address == first ? lmFirstAddressBreak : lmOtherBreak;
                break;
            }
        }
        marks_[size_t(i)] = mark;
    }
    show();
    update();
}

void VQBreakpointWindow::ClearMarks() {
    // Only the execution flags go; line kinds and breakpoints stay visible.
    for (uint8_t& mark : marks_) mark &= uint8_t(~(lmExecutionLine | lmExecutionInstruction));
    update();
}

void VQBreakpointWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || lineHeight_ <= 0) return;
    const QPoint at = event->position().toPoint();
    if (at.x() < 0 || at.x() >= width() || at.y() < topMargin_) return;
    const int line = (at.y() - topMargin_) / lineHeight_;
    if (line >= lineCount_) return;
    dbg::ListingRecord* record = Record(line);
    dbg::Debugger* debugger = context_.data.CurrentDebugger();
    const uint8_t mark = marks_[size_t(line)];
    if (!record || !debugger || !(mark & (lmSourceCode | lmPcodeLine))) return;
    // A source line may have breakpoints at several addresses, so one click clears them all. In
    // the other cases only the line's first address is toggled.
    if ((mark & (lmFirstAddressBreak | lmOtherBreak)) && record->kind == dbg::lkSource) {
        for (int64_t a = debugger->FirstLineAddress(*record); a >= 0; a = debugger->NextLineAddress(*record))
            debugger->ClearBreakpoint(uint32_t(a));
    } else {
        const int64_t address = debugger->FirstLineAddress(*record);
        if (address >= 0) debugger->ToggleBreakpoint(uint32_t(address));
    }
    UpdateMarks();
}

// Builds the six pictures once per line height and keeps them in sets_. The indexes are the ones
// paintEvent uses: 0 and 1 are arrows, 2 and 4 blue balls, 3 and 5 red balls.
const VQBreakpointWindow::PixmapSet& VQBreakpointWindow::SetFor(int h) {
    const auto found = sets_.find(h);
    if (found != sets_.end()) return found->second;
    PixmapSet set;
    const int s = 4 * h / 5;
    const auto arrow = [](int size) { return DrawArrow(size); };
    const auto blue = [](int size) { return DrawBall(size, Qt::blue); };
    const auto red = [](int size) { return DrawBall(size, Qt::red); };
    set[0] = {h, 0, Sized(arrow_, h, arrow)};
    // For h = 20, s is 16 and the arrow covers x 24 to 40, ending at 2 * h, inside the column
    // width of 46.
    set[1] = {2 * h - s, (h - s) / 2, Sized(arrow_, s, arrow)};
    const auto ball = [h](const QPixmap& base, int size, const std::function<QPixmap(int)>& draw) {
        const int offset = (h + 1 - size) / 2;
        return Placed{offset, offset, Sized(base, size, draw)};
    };
    set[2] = ball(blueBall_, h / 2, blue);
    set[3] = ball(redBall_, 5 * h / 6, red);
    set[4] = ball(blueBall_, h / 3, blue);
    set[5] = ball(redBall_, h / 2, red);
    return sets_.emplace(h, std::move(set)).first->second;
}

void VQBreakpointWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (lineHeight_ <= 0) return;
    const PixmapSet& set = SetFor(lineHeight_);
    for (int i = 0; i < lineCount_ && size_t(i) < marks_.size(); ++i) {
        const uint8_t mark = marks_[size_t(i)];
        const int y0 = topMargin_ + i * lineHeight_;
        const auto draw = [&](const Placed& p) { painter.drawPixmap(p.x, y0 + p.y, p.pixmap); };
        // The arrow is drawn before the ball, so the ball stays visible on top. A breakpoint ball
        // takes the place of the plain blue one.
        if (mark & lmExecutionLine) draw(set[0]);
        else if (mark & lmExecutionInstruction) draw(set[1]);
        if (mark & lmFirstAddressBreak) draw(set[3]);
        else if (mark & lmOtherBreak) draw(set[5]);
        else if (mark & lmSourceCode) draw(set[2]);
        else if (mark & lmPcodeLine) draw(set[4]);
    }
}

// The parent is the scroll area itself, not its viewport, so the label does not move with the
// scrolled contents.
VQRegisterLabel::VQRegisterLabel(WindowContext& context, QScrollArea& area, const QAction* pcode)
    : QLabel(&area), context_(context), area_(area), pcode_(pcode) {
    setAutoFillBackground(true);
    setFrameStyle(QFrame::Box | QFrame::Raised);
    setLineWidth(2);
    setMargin(3);
    setTextFormat(Qt::RichText);
    hide();
    raise();
    connect(area.verticalScrollBar(), &QScrollBar::valueChanged, this, &VQRegisterLabel::SetPosition);
    connect(area.horizontalScrollBar(), &QScrollBar::valueChanged, this, &VQRegisterLabel::SetPosition);
    connect(&context.zoom, &Zoom::FontSizeChanged, this, &VQRegisterLabel::SetFontSize);
}

void VQRegisterLabel::SetPosition() {
    if (!isVisible()) return;
    // With an area 400 wide, a label of 120 and a scroll bar of 16, x is 279 and then 263.
    int x = area_.width() - width() - 1;
    if (area_.verticalScrollBar()->isVisible()) x -= area_.verticalScrollBar()->width();
    move(x, 1);
    update();
}

void VQRegisterLabel::UpdateRegisters() {
    dbg::Debugger* debugger = context_.data.CurrentDebugger();
    const bool pcodeShown = pcode_ && pcode_->isChecked();
    // Without a program there are no registers to show, whatever the mode.
    if (mode_ == Hide || (mode_ == Auto && !pcodeShown) || !debugger) {
        hide();
        return;
    }
    debugger->SyncPosition();
    setText(QString::fromStdString(debugger->RegistersHtml()));
    // The order matters: SetPosition does nothing while the label is hidden, and it needs the
    // width that adjustSize has just set.
    show();
    raise();
    adjustSize();
    SetPosition();
}

void VQRegisterLabel::SetFontSize(int size) {
    QFont zoomed = font();
    zoomed.setPointSize(size);
    setFont(zoomed);
    // A hidden label only takes the font; UpdateRegisters sizes and places it when it is next
    // shown.
    if (isVisible()) {
        adjustSize();
        SetPosition();
    }
}

void VQRegisterLabel::wheelEvent(QWheelEvent* event) {
    ZoomFollower wheel(context_.zoom, font().pointSize());
    if (!wheel.HandleWheel(event)) QLabel::wheelEvent(event);
}

}  // namespace debugwindows
