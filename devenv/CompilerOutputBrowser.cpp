#include "devenv/CompilerOutputBrowser.h"

#include <QContextMenuEvent>
#include <QKeySequence>
#include <QSaveFile>
#include <QUrlQuery>
#include <QWheelEvent>

#include "guikit/UserPrompt.h"
#include "projects/EditorLink.h"
#include "projects/SvDevEnvironment.h"

namespace devenv {

namespace {

constexpr char kLinkScheme[] = "vqsource";

}  // namespace

QUrl CompilerMessageLink(const QString& file, int line) {
    QUrl link;
    link.setScheme(QString::fromLatin1(kLinkScheme));
    // The path is kept as data: every character that could end or change it is encoded.
    link.setPath(QString::fromLatin1(QUrl::toPercentEncoding(file, "/")), QUrl::TolerantMode);
    if (line >= 0) link.setQuery(QStringLiteral("line=%1").arg(line));
    return link;
}

std::optional<SourcePosition> ParseCompilerMessageLink(const QUrl& link) {
    if (!link.isValid() || link.scheme() != QLatin1String(kLinkScheme)) return std::nullopt;
    SourcePosition position;
    position.file = link.path(QUrl::FullyDecoded);
    if (position.file.isEmpty()) return std::nullopt;
    const QUrlQuery query(link);
    if (query.hasQueryItem(QStringLiteral("line"))) {
        bool ok = false;
        const int line = query.queryItemValue(QStringLiteral("line")).toInt(&ok);
        position.line = ok && line >= 0 ? line : 0;
    }
    return position;
}

bool OpenCompilerMessageLink(const QUrl& link, projects::SciTEInterface& editor) {
    const std::optional<SourcePosition> position = ParseCompilerMessageLink(link);
    return position && editor.ShowSourcePosition(position->file, position->line, -1);
}

CompilerOutputBrowser::CompilerOutputBrowser(QWidget* parent)
    : QTextBrowser(parent),
      fontSize_(font().pointSize()),
      insertion_(document()),
      menu_(new QMenu(this)) {
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    copy_ = menu_->addAction(QStringLiteral("&Copy"), this, &QTextEdit::copy);
    copy_->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    selectAll_ = menu_->addAction(QStringLiteral("Select &All"), this, &QTextEdit::selectAll);
    selectAll_->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    clear_ = menu_->addAction(QStringLiteral("Clea&r"), this, &CompilerOutputBrowser::Clear);
    menu_->addSeparator();
    save_ = menu_->addAction(QStringLiteral("Save to &File"), this, &CompilerOutputBrowser::SaveToFile);
}

void CompilerOutputBrowser::InsertHtml(const QString& html) {
    if (insertion_.isNull() || insertion_.document() != document()) {
        insertion_ = QTextCursor(document());
        insertion_.movePosition(QTextCursor::End);
    }
    insertion_.insertHtml(html);
}

void CompilerOutputBrowser::AddText(const QString& text, const QString& colour) {
    InsertHtml(QStringLiteral("<span style=\"color:%1\">%2</span>")
                              .arg(colour.toHtmlEscaped(), text.toHtmlEscaped()));
}

void CompilerOutputBrowser::AddLink(const QString& text, const QUrl& link, const QString& colour) {
    InsertHtml(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                              .arg(link.toString(QUrl::FullyEncoded).toHtmlEscaped(), colour.toHtmlEscaped(),
                                   text.toHtmlEscaped()));
}

void CompilerOutputBrowser::AddSpaces(int count) {
    if (count <= 0) return;
    InsertHtml(QStringLiteral("&nbsp;").repeated(count));
}

void CompilerOutputBrowser::AddLineBreak() {
    InsertHtml(QStringLiteral("<br>"));
}

void CompilerOutputBrowser::ScrollToEnd() {
    QTextCursor visible = textCursor();
    visible.movePosition(QTextCursor::End);
    setTextCursor(visible);
    ensureCursorVisible();
}

void CompilerOutputBrowser::UpdateActions() {
    const bool hasText = !document()->isEmpty();
    copy_->setEnabled(textCursor().hasSelection());
    selectAll_->setEnabled(hasText);
    clear_->setEnabled(hasText);
    save_->setEnabled(hasText);
}

void CompilerOutputBrowser::SetFontSize(int size) {
    if (size == fontSize_) return;
    if (environmentFontSize && size != environmentFontSize()) return;
    fontSize_ = size;
    QFont changed = font();
    changed.setPointSize(size);
    setFont(changed);
}

void CompilerOutputBrowser::Clear() {
    clear();
    insertion_ = QTextCursor(document());
}

void CompilerOutputBrowser::SaveToFile() {
    const QString title = QStringLiteral("Save to File");
    const QString name = guikit::Prompt().SaveFileName(this, title, projects::SvDevEnvironment::LastDirectory(),
                                                       QStringLiteral("Text Files (*.txt);;All Files (*)"));
    if (name.isEmpty()) return;
    projects::SvDevEnvironment::SetLastDirectoryFromFile(QFileInfo(name));
    // Written beside the target and renamed over it when complete, so a failed save never
    // destroys an older file of that name.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        guikit::Prompt().Message(guikit::PromptKind::critical, this, title, QStringLiteral("Can't open file ") + name);
        return;
    }
    const QByteArray bytes = toPlainText().toLatin1();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        guikit::Prompt().Message(guikit::PromptKind::critical, this, title, QStringLiteral("Error writing to file"));
    }
}

void CompilerOutputBrowser::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if ((event->modifiers() & Qt::ControlModifier) && delta != 0) {
        if (delta > 0 && zoomIn) zoomIn();
        if (delta < 0 && zoomOut) zoomOut();
        event->accept();
        return;
    }
    QTextBrowser::wheelEvent(event);
}

void CompilerOutputBrowser::contextMenuEvent(QContextMenuEvent* event) {
    UpdateActions();
    menu_->popup(event->globalPos());
}

}  // namespace devenv
