/*
 * Appends coloured text to a plain-text view through a private cursor and keeps the view's font in
 * step with a shared zoom. Size changes, from the zoom's signal or a direct call, pass through
 * ApplyFontSize, where the zoom follower decides whether the size is taken. Wheel events go to
 * that follower first and reach the normal scrolling only if it declines them.
 */
#include "debugwindows/FastTextEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QBrush>
#include <QFontMetrics>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>

namespace debugwindows {

FastTextEdit::FastTextEdit(WindowContext& context, QWidget* parent) : FastTextEdit(context.zoom, parent) {
    context_ = &context;
}

FastTextEdit::FastTextEdit(Zoom& zoom, QWidget* parent)
    : QPlainTextEdit(parent), context_(nullptr), zoom_(zoom, font().pointSize()), cursor_(document()) {
    connect(&zoom, &Zoom::FontSizeChanged, this, &FastTextEdit::SetFontSize);
}

FastTextEdit::~FastTextEdit() = default;

void FastTextEdit::InsertText(const QString& text) { cursor_.insertText(text); }

void FastTextEdit::SetTextColor(Qt::GlobalColor colour) { SetTextColor(QColor(colour)); }

void FastTextEdit::SetTextColor(const QColor& colour) {
    QTextCharFormat format = cursor_.charFormat();
    format.setForeground(QBrush(colour));
    cursor_.setCharFormat(format);
}

int FastTextEdit::LineSpacing() const { return QFontMetrics(font()).lineSpacing(); }

QSize FastTextEdit::ContentSize() const {
    const QSizeF layout = document()->documentLayout()->documentSize();
    const int width = int(std::lround(layout.width()));
    // The plain-text layout reports its height in lines, not pixels, hence the multiplication: 10
    // lines at a spacing of 15 with a margin of 4 give 150 + 8 + 1 = 159.
    const int height = LineSpacing() * int(std::lround(layout.height())) +
                       2 * int(document()->documentMargin()) + 1;
    return {width, height};
}

bool FastTextEdit::ApplyFontSize(int size) {
    if (!zoom_.Accept(size)) return false;
    QFont zoomed = font();
    zoomed.setPointSize(size);
    setFont(zoomed);
    return true;
}

void FastTextEdit::SetFontSize(int size) { ApplyFontSize(size); }

void FastTextEdit::wheelEvent(QWheelEvent* event) {
    if (!zoom_.HandleWheel(event)) QPlainTextEdit::wheelEvent(event);
}

}  // namespace debugwindows
