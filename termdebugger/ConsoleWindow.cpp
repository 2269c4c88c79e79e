/*
 * Gives the terminal program a text screen and a keyboard inside a Qt widget. Output goes into
 * cells_, and Show copies it with the size and cursor into a second set of fields under
 * shownLock_; painting reads only that copy, so it can run while the program writes. Keys travel
 * the other way: the key event turns them into codes, QueueKey stores them under keyLock_ and
 * wakes a program waiting in WaitForKey. CancelKeyWaits ends such a wait with an exception and
 * stays in force until AllowKeyWaits.
 */
#include "termdebugger/ConsoleWindow.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>
#include <chrono>

namespace termdbg {

using machine::ConsoleCell;

ConsoleWindow::ConsoleWindow(QWidget* parent) : QWidget(parent) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the background with this attribute set, so paintEvent has to fill the
    // whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    Open(0, 0);
}

ConsoleWindow::~ConsoleWindow() = default;

// Zero or a negative size selects the default, and a larger one is cut to the maximum. The old
// text, the cursor position and keys still queued are all lost, but a cancellation of key waits
// remains. Row pointers handed out earlier are no longer valid.
void ConsoleWindow::Open(int32_t columns, int32_t rows) {
    columns_ = columns <= 0 ? DefaultColumns : std::min(columns, MaxColumns);
    rows_ = rows <= 0 ? DefaultRows : std::min(rows, MaxRows);
    cells_.assign(size_t(columns_) * size_t(rows_), ConsoleCell{});
    cursorColumn_ = cursorRow_ = 0;
    {
        std::lock_guard lock(keyLock_);
        keys_.clear();
    }
    Show(false);
    updateGeometry();
}

void ConsoleWindow::CancelKeyWaits() {
    {
        std::lock_guard lock(keyLock_);
        cancelled_ = true;
    }
    // Notified after the lock is released, so a woken thread does not run straight into it.
    keyArrived_.notify_all();
}

void ConsoleWindow::AllowKeyWaits() {
    std::lock_guard lock(keyLock_);
    cancelled_ = false;
}

void ConsoleWindow::QueueKey(uint16_t key) {
    // GetKey returns 0 for no key, so 0 must not enter the queue.
    if (key == 0) return;
    {
        std::lock_guard lock(keyLock_);
        // A full queue drops the new key and keeps the older ones.
        if (keys_.size() >= KeyQueueSize) return;
        keys_.push_back(key);
    }
    keyArrived_.notify_all();
}

bool ConsoleWindow::WaitForKey(uint32_t milliseconds) {
    std::unique_lock lock(keyLock_);
    // Testing the condition inside the wait covers spurious wake-ups and a key that came before
    // the wait began.
    const auto ready = [this] { return !keys_.empty() || cancelled_; };
    if (milliseconds == NoTimeLimit)
        keyArrived_.wait(lock, ready);
    else
        keyArrived_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    // Cancellation wins even when keys are queued or the time has run out. The exception leaves
    // the queue untouched.
    if (cancelled_) throw KeyWaitCancelled{};
    return !keys_.empty();
}

uint16_t ConsoleWindow::GetKey(uint32_t milliseconds) {
    if (!WaitForKey(milliseconds)) return 0;
    std::lock_guard lock(keyLock_);
    // WaitForKey has released the lock by now, so another reader or ClearKeyQueue may have emptied
    // the queue; that counts as no key.
    if (keys_.empty()) return 0;
    const uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
}

void ConsoleWindow::ClearKeyQueue() {
    std::lock_guard lock(keyLock_);
    keys_.clear();
}

// The pointer covers columns_ cells, and writes through it appear only after the next Show.
ConsoleCell* ConsoleWindow::Row(int32_t row) {
    if (row < 0 || row >= rows_) return nullptr;
    return cells_.data() + size_t(row) * size_t(columns_);
}

void ConsoleWindow::FillCells(uint8_t character, uint8_t attribute) {
    std::fill(cells_.begin(), cells_.end(), ConsoleCell{character, attribute});
}

void ConsoleWindow::Refresh() { Show(false); }

// Blanks only the shown copy. The cells keep their text, and the next Refresh or cursor move
// brings it back; FillCells is what changes them.
void ConsoleWindow::ClearScreen() { Show(true); }

// The position is not checked here; one outside the screen is stored and simply not painted.
void ConsoleWindow::SetCursorPosition(int32_t column, int32_t row) {
    cursorColumn_ = column;
    cursorRow_ = row;
    Show(false);
}

// Size, cursor and cells change together under the lock, so the painter never indexes new cells
// with an old column count. The cells themselves have no lock, so the thread that writes them must
// be the one that calls this.
void ConsoleWindow::Show(bool blank) {
    {
        std::lock_guard lock(shownLock_);
        if (blank)
            shown_.assign(cells_.size(), ConsoleCell{});
        else
            shown_ = cells_;
        shownColumns_ = columns_;
        shownRows_ = rows_;
        shownCursorColumn_ = cursorColumn_;
        shownCursorRow_ = cursorRow_;
    }
    // Any thread may show the screen; the repaint is the GUI thread's.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

ConsoleCell ConsoleWindow::ShownCell(int32_t column, int32_t row) const {
    std::lock_guard lock(shownLock_);
    // The bounds are those of the shown copy, which may differ from columns_ and rows_ while Open
    // is at work.
    if (column < 0 || column >= shownColumns_ || row < 0 || row >= shownRows_) return ConsoleCell{};
    return shown_[size_t(row) * size_t(shownColumns_) + size_t(column)];
}

QString ConsoleWindow::ShownRowText(int32_t row) const {
    std::lock_guard lock(shownLock_);
    QString text;
    if (row < 0 || row >= shownRows_) return text;
    for (int32_t column = 0; column < shownColumns_; ++column)
        text += QChar(shown_[size_t(row) * size_t(shownColumns_) + size_t(column)].character);
    return text;
}

int32_t ConsoleWindow::ShownCursorColumn() const {
    std::lock_guard lock(shownLock_);
    return shownCursorColumn_;
}

int32_t ConsoleWindow::ShownCursorRow() const {
    std::lock_guard lock(shownLock_);
    return shownCursorRow_;
}

QColor ConsoleWindow::PaletteColour(int index) {
    // The standard text-mode palette.
    static const QRgb colours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    return QColor(colours[index & 15]);
}

QSize ConsoleWindow::CellSize() const {
    const QFontMetrics metrics(font());
    // At least one pixel each way, so a font without usable metrics does not give empty cells.
    return QSize(std::max(1, metrics.horizontalAdvance(QLatin1Char('M'))), std::max(1, metrics.height()));
}

QSize ConsoleWindow::sizeHint() const {
    const QSize cell = CellSize();
    std::lock_guard lock(shownLock_);
    // The suggested size stops at 132 columns and 60 rows so that a huge screen does not ask for a
    // huge window; paintEvent leaves out cells beyond the widget's edge.
    return QSize(cell.width() * std::min(shownColumns_, 132), cell.height() * std::min(shownRows_, 60));
}

void ConsoleWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QSize cell = CellSize();
    const int ascent = QFontMetrics(font()).ascent();
    std::lock_guard lock(shownLock_);
    for (int32_t row = 0; row < shownRows_ && row * cell.height() < height(); ++row) {
        for (int32_t column = 0; column < shownColumns_ && column * cell.width() < width(); ++column) {
            const ConsoleCell c = shown_[size_t(row) * size_t(shownColumns_) + size_t(column)];
            const QRect box(column * cell.width(), row * cell.height(), cell.width(), cell.height());
            // The high four bits of the attribute are the background and the low four the text:
            // 0x1F gives white, entry 15, on blue, entry 1.
            painter.fillRect(box, PaletteColour(c.attribute >> 4));
            if (c.character != ' ' && c.character != 0) {
                painter.setPen(PaletteColour(c.attribute & 15));
                painter.drawText(box.left(), box.top() + ascent, QString(QChar(c.character)));
            }
        }
    }
    if (shownCursorColumn_ >= 0 && shownCursorColumn_ < shownColumns_ && shownCursorRow_ >= 0 &&
        shownCursorRow_ < shownRows_) {
        // The cursor is a bar at the bottom of its cell, a sixth of the height but at least 2
        // pixels: 3 for a cell of 18.
        const int underline = std::max(2, cell.height() / 6);
        painter.fillRect(shownCursorColumn_ * cell.width(), (shownCursorRow_ + 1) * cell.height() - underline,
                         cell.width(), underline, PaletteColour(7));
    }
}

// The order of the tests matters. Enter, Backspace, Tab and Escape have fixed codes whatever the
// modifiers, and then a typed character is taken as it is. Only what remains, including keys held
// with Ctrl or Alt, becomes a virtual-key code with flags. The result 0 means the key has no code.
uint16_t ConsoleWindow::KeyCode(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Escape: return 27;
    default: break;
    }
    // A key that produces one Latin-1 character: that character.
    if (text.size() == 1 && text[0].unicode() >= 1 && text[0].unicode() <= 255 &&
        !(modifiers & (Qt::ControlModifier | Qt::AltModifier)))
        return text[0].unicode();
    // Keys without a character: the Windows virtual-key code.
    struct Virtual {
        int qt;
        uint16_t code;
    };
    static const Virtual keys[] = {
        {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23},  {Qt::Key_Home, 0x24},
        {Qt::Key_Left, 0x25},   {Qt::Key_Up, 0x26},       {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28},
        {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E},
    };
    uint16_t code = 0;
    for (const Virtual& k : keys)
        if (k.qt == qtKey) code = k.code;
    // The function keys are consecutive: F5 gives 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) code = uint16_t(0x70 + (qtKey - Qt::Key_F1));
    // Letters get here when they produced no usable character, as with Ctrl+C, which becomes 'C'
    // with KeyWithoutCharacter and KeyCtrl.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) code = uint16_t('A' + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) code = uint16_t('0' + (qtKey - Qt::Key_0));
    if (code == 0) return 0;
    code |= KeyWithoutCharacter;
    if (modifiers & Qt::ShiftModifier) code |= KeyShift;
    if (modifiers & Qt::ControlModifier) code |= KeyCtrl;
    if (modifiers & Qt::AltModifier) code |= KeyAlt;
    return code;
}

void ConsoleWindow::keyPressEvent(QKeyEvent* event) {
    const uint16_t key = KeyCode(event->key(), event->modifiers(), event->text());
    if (key == 0) {
        // A key without a code goes to the base class, which leaves it for the parent widget to
        // handle.
        QWidget::keyPressEvent(event);
        return;
    }
    QueueKey(key);
    event->accept();
}

}  // namespace termdbg
