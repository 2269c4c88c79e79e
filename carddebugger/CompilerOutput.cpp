/*
 * Renders compiler output for the screen and shows the outcome of a compile in two dialogs.
 * CompilerLineHtml escapes a line and updates the colour that its caller carries on to the next
 * line; AddText wraps such a fragment in a colour and adds it to the browser. The link made for a
 * located message comes back through CompilerErrorClicked, which parses it into a file and a line
 * and passes these to the editor. SelvandorBarDialog stands apart: it is meant to be run through
 * ShowEepromUsage, which first replaces its placeholder values.
 */
#include "carddebugger/CompilerOutput.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

#include "guikit/UserPrompt.h"
#include "projects/EditorLink.h"

namespace carddbg {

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
    // All three values go into one arg call: an encoded link can hold percent sequences such as
    // %20, which chained calls would take for place markers.
    return prefix.toHtmlEscaped() + QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>:")
                                        .arg(href.toHtmlEscaped(), colour, place.toHtmlEscaped());
}

int EepromPercent(int used, int size) {
    if (size <= 0) return 0;
    // The arithmetic is 64-bit because used * 100 leaves the int range from about 21.5 million on.
    // Adding half the size does the rounding: 2 of 3 gives (1 + 200) / 3 = 67.
    return int((int64_t(size) / 2 + int64_t(used) * 100) / size);
}

// ---- CompileAppsOutput ---------------------------------------------------------------------------

CompileAppsOutput::CompileAppsOutput(debugwindows::Zoom* zoom, projects::SciTEInterface* editor, QWidget* parent)
    : debugwindows::OutputBrowser(parent), editor_(editor) {
    if (zoom) {
        // The three callbacks keep the bare zoom pointer, so zoom has to live at least until their
        // last use.
        zoomFontSize = [zoom] { return zoom->FontSize(); };
        zoomIn = [zoom] { zoom->ZoomIn(); };
        zoomOut = [zoom] { zoom->ZoomOut(); };
        connect(zoom, &debugwindows::Zoom::FontSizeChanged, this, &CompileAppsOutput::SetFontSize);
    }
    connect(this, &QTextBrowser::anchorClicked, this, &CompileAppsOutput::CompilerErrorClicked);
}

void CompileAppsOutput::AddText(const QString& html, const QString& colour) {
    AddHtml(QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, html));
}

void CompileAppsOutput::CompilerErrorClicked(const QUrl& link) {
    SourcePlace place;
    if (!ParseSourceLink(link, place) || !editor_) return;
    editor_->ShowSourcePosition(place.file, place.line, -1);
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
    // More bytes used than available gives over 100 percent, and QProgressBar ignores a value
    // outside its range; without the clamp the bar would keep its former value.
    bar_->setValue(std::clamp(EepromPercent(used, size), 0, 100));
    guikit::Prompt().RunDialog(*this);
}

}  // namespace carddbg
