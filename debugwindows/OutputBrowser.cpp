/*
 * Builds and reads links that carry a file name and a line number, and implements a read-only HTML
 * view that text is appended to. Appending goes through a separate text cursor, so new output
 * leaves the user's selection alone, while scrolling moves the visible cursor. The view calls the
 * optional zoom functions on Ctrl + wheel and takes a new size through SetFontSize, so the wheel
 * handler itself doesn't touch the font.
 */
#include "debugwindows/OutputBrowser.h"

#include <QAction>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWheelEvent>

#include <utility>

#include "debugwindows/SaveText.h"

namespace debugwindows {

namespace {

const QString kLinkScheme = QStringLiteral("vqsource");

}  // namespace

QUrl SourceLink(const SourcePlace& place) {
    QUrl link;
    link.setScheme(kLinkScheme);
    link.setPath(QStringLiteral("place"));
    // Every byte outside the unreserved set is percent-encoded, so '&', '=', '#' and '+' in a
    // file name stay part of the file field.
    const QString query = QStringLiteral("file=") + QString::fromLatin1(QUrl::toPercentEncoding(place.file)) +
                          QStringLiteral("&line=") + QString::number(place.line);
    link.setQuery(query, QUrl::StrictMode);
    return link;
}

bool ParseSourceLink(const QUrl& link, SourcePlace& place) {
    if (link.scheme() != kLinkScheme || link.path() != QLatin1String("place")) return false;
    const QString query = link.query(QUrl::FullyEncoded);
    QString file, line;
    bool haveFile = false, haveLine = false;
    for (const QString& field : query.split(QLatin1Char('&'))) {
        if (field.startsWith(QLatin1String("file=")) && !haveFile) {
            file = QUrl::fromPercentEncoding(field.mid(5).toLatin1());
            haveFile = true;
        } else if (field.startsWith(QLatin1String("line=")) && !haveLine) {
            line = field.mid(5);
            haveLine = true;
        }
    }
    bool ok = false;
    const int number = line.toInt(&ok);
    // A missing or empty line field needs no test of its own, because toInt then leaves ok false.
    if (!haveFile || !ok) return false;
    place = {file, number};
    return true;
}

void TextViewMenu::Update(bool hasSelection, bool empty) const {
    copy->setEnabled(hasSelection);
    selectAll->setEnabled(!empty);
    clear->setEnabled(!empty);
    save->setEnabled(!empty);
}

// The menu is a child of owner and is deleted with it; the returned struct only borrows the
// pointers.
TextViewMenu MakeTextViewMenu(QWidget* owner, std::function<void()> copy, std::function<void()> selectAll,
                              std::function<void()> clear, std::function<void()> save) {
    TextViewMenu m;
    m.menu = new QMenu(owner);
    m.copy = m.menu->addAction(QCoreApplication::translate("TextViewMenu", "&Copy"), owner, std::move(copy));
    m.copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    m.selectAll = m.menu->addAction(QCoreApplication::translate("TextViewMenu", "Select &All"), owner, std::move(selectAll));
    m.selectAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    m.clear = m.menu->addAction(QCoreApplication::translate("TextViewMenu", "Clea&r"), owner, std::move(clear));
    m.menu->addSeparator();
    m.save = m.menu->addAction(QCoreApplication::translate("TextViewMenu", "Save to &File"), owner, std::move(save));
    return m;
}

OutputBrowser::OutputBrowser(QWidget* parent)
    : QTextBrowser(parent), fontSize_(font().pointSize()), insertion_(document()) {
    setReadOnly(true);
    // With link opening on, a click would make the browser load the address in place of the
    // output; anchorClicked is still emitted.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    menu_ = MakeTextViewMenu(
        this, [this] { copy(); }, [this] { selectAll(); }, [this] { Clear(); }, [this] { SaveToFile(); });
}

void OutputBrowser::AddHtml(const QString& html) {
    // A cursor belongs to one document, so after the view gets another one, appending restarts at
    // that document's end.
    if (insertion_.isNull() || insertion_.document() != document()) {
        insertion_ = QTextCursor(document());
        insertion_.movePosition(QTextCursor::End);
    }
    insertion_.insertHtml(html);
}

void OutputBrowser::AddSpaces(int count) {
    // HTML collapses ordinary spaces, hence the non-breaking ones; zero or a negative count adds
    // nothing.
    if (count > 0) AddHtml(QStringLiteral("&nbsp;").repeated(count));
}

void OutputBrowser::AddLineBreak() { AddHtml(QStringLiteral("<br>")); }

void OutputBrowser::ScrollToEnd() {
    // Moving this cursor drops the user's selection.
    QTextCursor visible = textCursor();
    visible.movePosition(QTextCursor::End);
    setTextCursor(visible);
    ensureCursorVisible();
}

void OutputBrowser::UpdateActions() { menu_.Update(textCursor().hasSelection(), document()->isEmpty()); }

void OutputBrowser::SetFontSize(int size) {
    // If the zoom has already reached 14 when a queued 12 arrives, the 12 is dropped.
    if (size <= 0 || size == fontSize_ || (zoomFontSize && zoomFontSize() != size)) return;
    fontSize_ = size;
    QFont changed = font();
    changed.setPointSize(size);
    setFont(changed);
}

void OutputBrowser::Clear() {
    clear();
    insertion_ = QTextCursor(document());
}

void OutputBrowser::SaveToFile() { SaveTextToFile(this, toPlainText()); }

void OutputBrowser::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely horizontal wheel movement has delta 0 and goes to the base class.
    if ((event->modifiers() & Qt::ControlModifier) && delta != 0 && zoomIn && zoomOut) {
        if (delta > 0)
            zoomIn();
        else
            zoomOut();
        event->accept();
        return;
    }
    QTextBrowser::wheelEvent(event);
}

void OutputBrowser::contextMenuEvent(QContextMenuEvent* event) {
    UpdateActions();
    menu_.menu->popup(event->globalPos());
}

}  // namespace debugwindows
