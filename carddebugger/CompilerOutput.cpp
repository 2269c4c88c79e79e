#include "carddebugger/CompilerOutput.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSpacerItem>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "debugwindows/SaveText.h"
#include "guikit/UserPrompt.h"
#include "projects/EditorLink.h"

namespace carddbg {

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
    if (!haveFile || !ok) return false;
    place = {file, number};
    return true;
}

QString CompilerLineHtml(const QString& line, QString& colour, bool standardError) {
    if (!standardError) {
        colour = QStringLiteral("black");
        return line.toHtmlEscaped();
    }
    QString prefix;
    if (line.startsWith(QLatin1String("Error: "))) {
        colour = QStringLiteral("red");
        prefix = QStringLiteral("Error: ");
    } else if (line.startsWith(QLatin1String("Warning: "))) {
        colour = QStringLiteral("DarkGoldenRod");
        prefix = QStringLiteral("Warning: ");
    }
    if (prefix.isEmpty() || !line.endsWith(QLatin1Char(':')) || line.size() <= prefix.size())
        return line.toHtmlEscaped();
    const QString place = line.mid(prefix.size(), line.size() - prefix.size() - 1);
    const QString href = SourceLink(SplitSourcePlace(place, -1)).toString(QUrl::FullyEncoded);
    return prefix.toHtmlEscaped() + QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>:")
                                        .arg(href.toHtmlEscaped(), colour, place.toHtmlEscaped());
}

int EepromPercent(int used, int size) {
    if (size <= 0) return 0;
    return int((int64_t(size) / 2 + int64_t(used) * 100) / size);
}

// ---- CompileAppsOutput ---------------------------------------------------------------------------

CompileAppsOutput::CompileAppsOutput(debugwindows::Zoom* zoom, projects::SciTEInterface* editor, QWidget* parent)
    : QTextBrowser(parent), zoom_(zoom), editor_(editor), fontSize_(font().pointSize()), cursor_(document()) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    if (zoom_) connect(zoom_, &debugwindows::Zoom::FontSizeChanged, this, &CompileAppsOutput::SetFontSize);
    menu_ = new QMenu(this);
    copy_ = menu_->addAction(tr("&Copy"), this, &QTextBrowser::copy);
    copy_->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    selectAll_ = menu_->addAction(tr("Select &All"), this, &QTextBrowser::selectAll);
    selectAll_->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    clear_ = menu_->addAction(tr("Clea&r"), this, &CompileAppsOutput::Clear);
    menu_->addSeparator();
    save_ = menu_->addAction(tr("Save to &File"), this, &CompileAppsOutput::SaveToFile);
    connect(this, &QTextBrowser::anchorClicked, this, &CompileAppsOutput::CompilerErrorClicked);
}

void CompileAppsOutput::AddText(const QString& html, const QString& colour) {
    cursor_.insertHtml(QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, html));
}

void CompileAppsOutput::AddSpaces(int count) {
    QString spaces;
    for (int i = 0; i < count; ++i) spaces += QStringLiteral("&nbsp;");
    cursor_.insertHtml(spaces);
}

void CompileAppsOutput::AddLineBreak() { cursor_.insertHtml(QStringLiteral("<br>")); }

void CompileAppsOutput::ScrollToEnd() {
    QTextCursor end = textCursor();
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    ensureCursorVisible();
}

void CompileAppsOutput::SetFontSize(int size) {
    // Only the zoom's current size is applied; a late value is dropped.
    if (size <= 0 || size == fontSize_ || (zoom_ && zoom_->FontSize() != size)) return;
    fontSize_ = size;
    QFont f = font();
    f.setPointSize(size);
    setFont(f);
}

void CompileAppsOutput::CompilerErrorClicked(const QUrl& link) {
    SourcePlace place;
    if (!ParseSourceLink(link, place) || !editor_) return;
    editor_->ShowSourcePosition(place.file, place.line, -1);
}

void CompileAppsOutput::Clear() {
    document()->clear();
    cursor_ = QTextCursor(document());
}

void CompileAppsOutput::SaveToFile() { debugwindows::SaveTextToFile(this, toPlainText()); }

void CompileAppsOutput::wheelEvent(QWheelEvent* event) {
    if (zoom_ && (event->modifiers() & Qt::ControlModifier) && event->angleDelta().y() != 0) {
        if (event->angleDelta().y() > 0)
            zoom_->ZoomIn();
        else
            zoom_->ZoomOut();
        event->accept();
        return;
    }
    QTextBrowser::wheelEvent(event);
}

void CompileAppsOutput::contextMenuEvent(QContextMenuEvent* event) {
    const bool empty = document()->isEmpty();
    copy_->setEnabled(textCursor().hasSelection());
    selectAll_->setEnabled(!empty);
    clear_->setEnabled(!empty);
    save_->setEnabled(!empty);
    menu_->popup(event->globalPos());
}

// ---- The two result dialogs ----------------------------------------------------------------------

namespace {

// The centred OK button box "buttonBox" at the end of a result dialog.
void AddOkButton(QDialog& dialog, QVBoxLayout& layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, &dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout.addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
}

}  // namespace

CompilerOutputDialog::CompilerOutputDialog(debugwindows::Zoom* zoom, projects::SciTEInterface* editor, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CompilerOutputDialog"));
    setWindowModality(Qt::ApplicationModal);
    resize(400, 300);
    setWindowTitle(tr("Compile All"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(4, 4, 4, 4);
    output_ = new CompileAppsOutput(zoom, editor, this);
    output_->setObjectName(QStringLiteral("CompileAppsBrowser"));
    layout->addWidget(output_);
    AddOkButton(*this, *layout);
}

SelvandorBarDialog::SelvandorBarDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SelvandorBarDialog"));
    resize(265, 103);
    setMinimumWidth(100);
    setModal(true);
    setWindowTitle(tr("Compilation Successful"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    label_ = new QLabel(tr("EEPROM used: 00000 bytes out of 00000"), this);
    label_->setObjectName(QStringLiteral("EepromUsedLabel"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("EepromUsedBar"));
    bar_->setMinimumWidth(120);
    bar_->setRange(0, 100);
    bar_->setValue(24);
    bar_->setAlignment(Qt::AlignCenter);
    layout->addWidget(bar_);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    AddOkButton(*this, *layout);
}

void SelvandorBarDialog::ShowEepromUsage(int used, int size) {
    label_->setText(tr("EEPROM used: %1 bytes out of %2").arg(used).arg(size));
    bar_->setValue(std::clamp(EepromPercent(used, size), 0, 100));
    guikit::Prompt().RunDialog(*this);
}

}  // namespace carddbg
