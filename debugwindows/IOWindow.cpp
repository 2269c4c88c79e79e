/*
 * Takes card traffic from the program thread and draws it as coloured text in the GUI thread.
 * LogTraffic stores an event and, when the store asks for it, emits a signal that is queued to
 * Update. ForceUpdate then lets the store replay its unshown messages through three callbacks that
 * clear, trim and append text. Show and hide events keep the store's visible flag in step with the
 * widget.
 */
#include "debugwindows/IOWindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

#include "debugwindows/SaveText.h"

namespace debugwindows {

IOWindowEdit::IOWindowEdit(WindowContext& context, QWidget* parent) : FastTextEdit(context, parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);

    menu_ = MakeTextViewMenu(
        this, [this] { copy(); }, [this] { selectAll(); }, [this] { Clear(); }, [this] { SaveAsText(); });
    menu_.menu->addSeparator();
    toolTipSwitch_ = menu_.menu->addAction(tr("Deacti&vate ToolTip"), this, &IOWindowEdit::ActivateToolTip);

    connect(this, &IOWindowEdit::UpdateRequested, this, &IOWindowEdit::Update, Qt::QueuedConnection);
}

IOWindowEdit::~IOWindowEdit() = default;

void IOWindowEdit::LogTraffic(int port, const uint8_t* bytes, uint16_t length, int kind) {
    if (log_.LogTraffic(port, bytes, length, kind)) emit UpdateRequested();
}

void IOWindowEdit::showEvent(QShowEvent* event) {
    log_.SetVisible(true);
    FastTextEdit::showEvent(event);
}

void IOWindowEdit::hideEvent(QHideEvent* event) {
    log_.SetVisible(false);
    FastTextEdit::hideEvent(event);
}

void IOWindowEdit::Update() {
    if (isVisible()) ForceUpdate();
}

void IOWindowEdit::ForceUpdate() {
    // Painting stays off until the whole batch is in, so a long backlog repaints once. The
    // callbacks run under the store's non-recursive mutex and must not call log_ themselves.
    setUpdatesEnabled(false);
    IoTrafficLog::Renderer renderer;
    renderer.clearText = [this] { clear(); };
    renderer.trimStart = [this](size_t characters) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::Start);
        // characterCount() includes the final paragraph mark, which cannot be selected: a count of
        // 101 allows position 100 at most.
        cursor.setPosition(int(std::min<size_t>(characters, size_t(document()->characterCount() - 1))),
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    };
    renderer.show = [this](uint8_t type, uint8_t split, const uint8_t* data, size_t length) {
        return ShowMessage(type, split, data, length);
    };
    log_.Render(renderer);
    setUpdatesEnabled(true);
}

size_t IOWindowEdit::ShowMessage(uint8_t type, uint8_t split, const uint8_t* data, size_t length) {
    // The mark counted by characterCount() is in both readings and cancels out. The store needs
    // the exact difference to trim this message later.
    const int before = document()->characterCount();
    moveCursor(QTextCursor::End);
    for (const IoTextRun& run : RenderIoMessage(type, split, data, length)) {
        SetTextColor(QColor::fromRgb(QRgb(run.colour)));
        InsertText(QString::fromLatin1(run.text.data(), qsizetype(run.text.size())));
    }
    moveCursor(QTextCursor::End);
    return size_t(document()->characterCount() - before);
}

void IOWindowEdit::Clear() {
    log_.Clear();
    clear();
}

void IOWindowEdit::ActivateToolTip() {
    if (toolTipActive_) {
        savedToolTip_ = toolTip();
        setToolTip(QString());
        toolTipSwitch_->setText(tr("Acti&vate ToolTip"));
        toolTipActive_ = false;
    } else {
        setToolTip(savedToolTip_);
        toolTipSwitch_->setText(tr("Deacti&vate ToolTip"));
        toolTipActive_ = true;
    }
}

void IOWindowEdit::SaveAsText() { SaveTextToFile(this, toPlainText()); }

void IOWindowEdit::contextMenuEvent(QContextMenuEvent* event) {
    menu_.Update(textCursor().hasSelection(), document()->isEmpty());
    menu_.menu->popup(event->globalPos());
}

void IOTrafficForwarder::CardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) {
    if (length < 0) return;
    // Clamped before the narrowing cast: 70000 bytes are logged as 65535, where the bare cast
    // would give 4464.
    window_.LogTraffic(portZero_ ? 0 : readerNumber, bytes, uint16_t(std::min(length, 0xFFFF)), kind);
}

}  // namespace debugwindows
