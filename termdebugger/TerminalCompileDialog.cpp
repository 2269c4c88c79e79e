/*
 * Runs the compiler from the terminal settings dialog and reports the result. Compile has the
 * editor save its files, starts the project's compiler and sorts the outcome into error, warning
 * and success; after a success the code and data sizes go to a small dialog with two bars. The
 * bars dialog is created once and reused for each compilation.
 */
#include "termdebugger/TerminalCompileDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "debugwindows/CompileSupport.h"
#include "guikit/UserPrompt.h"
#include "projects/CompilerRuns.h"
#include "projects/EditorLink.h"
#include "projects/TerminalProject.h"

namespace termdbg {

using guikit::Prompt;
using guikit::PromptKind;

// Percentage of 64 KB, rounded to nearest by adding half the divisor: 327 bytes give 0, 328 give 1
// and 32768 give 50. The parameter is long long so that the multiplication by 100 does not
// overflow an int.
int SizePercent(long long bytes) { return int((bytes * 100 + 32768) / 65536); }

namespace {

QLabel* SizeLabel(QWidget* parent, const char* objectName, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setMinimumWidth(100);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QProgressBar* SizeBar(QWidget* parent, const char* objectName) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(objectName));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setAlignment(Qt::AlignCenter);
    return bar;
}

// A size above the address space (never from drevlin) shows a full bar rather than none.
void ShowSize(QLabel* label, QProgressBar* bar, const QString& format, int bytes) {
    label->setText(format.arg(bytes));
    // The label keeps the true number: 70000 bytes work out at 107 percent, shown as a full bar
    // beside "70000".
    bar->setValue(std::clamp(SizePercent(bytes), 0, 100));
}

}  // namespace

TerminalBarsDialog::TerminalBarsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TerminalBarsDialog"));
    resize(246, 123);
    setModal(true);
    setWindowTitle(tr("Compilation Successful"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    // The zeros only stand in until ShowSizes replaces the text.
    codeSizeLabel_ = SizeLabel(this, "CodeSizeLabel", tr("Code size: 000000"));
    codeSizeBar_ = SizeBar(this, "CodeSizeBar");
    dataSizeLabel_ = SizeLabel(this, "DataSizeLabel", tr("Data size: 000000"));
    dataSizeBar_ = SizeBar(this, "DataSizeBar");
    layout->addWidget(codeSizeLabel_, 0, 0);
    layout->addWidget(codeSizeBar_, 0, 1);
    layout->addWidget(dataSizeLabel_, 1, 0);
    layout->addWidget(dataSizeBar_, 1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons, 2, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TerminalBarsDialog::ShowSizes(int codeSize, int dataSize) {
    ShowSize(codeSizeLabel_, codeSizeBar_, tr("Code size: %1"), codeSize);
    ShowSize(dataSizeLabel_, dataSizeBar_, tr("Data size: %1"), dataSize);
    Prompt().RunDialog(*this);
}

TerminalCompileDialog::TerminalCompileDialog(QWidget* parent, projects::SciTEInterface* editor)
    : TerminalSettingsDialog(parent), editor_(editor) {
    // A button with ActionRole neither accepts nor rejects the dialog, so Compile itself decides
    // whether it closes.
    compile_ = ButtonBox()->addButton(tr("&Compile"), QDialogButtonBox::ActionRole);
    connect(compile_, &QPushButton::clicked, this, &TerminalCompileDialog::Compile);
    // A child of this dialog, which deletes it.
    bars_ = new TerminalBarsDialog(this);
}

TerminalCompileDialog::~TerminalCompileDialog() = default;

int TerminalCompileDialog::Exec() {
    // Placed at the first call only; later calls leave the dialog where it is.
    if (!placed_) {
        debugwindows::PlaceCompileDialog(*this);
        placed_ = true;
    }
    return Prompt().RunDialog(*this);
}

// Closes the dialog with result 1 after a successful compilation, with or without warnings. After
// an error it mostly stays open, so that the options can be corrected and the compilation
// repeated. Without a project nothing happens.
void TerminalCompileDialog::Compile() {
    projects::TerminalProject* project = Project();
    if (!project) return;
    // The compiler works on the files on disk, so changes still open in the editor have to be
    // saved first.
    if (editor_ && editor_->Running()) editor_->MenuCommand(debugwindows::kSaveAllEditorCommand);
    QByteArray standardOutput, standardError;
    // Starts as a failure, so a run that sets no exit code is not taken for a success.
    int exitCode = -1;
    // A result above 1 ends the attempt here, with the dialog still open; otherwise the exit code
    // decides.
    if (project->Compile(project->Application(), this, true, standardOutput, standardError, exitCode) > 1) return;
    if (exitCode != 0) {
        QString file;
        int line = 0;
        switch (debugwindows::ShowCompilationError(this, debugwindows::CompilerOutputText(standardError), file, line)) {
        case 0:
            // The dialog stays open behind the editor, which is sent to the reported file and
            // line.
            if (editor_) editor_->ShowSourcePosition(file, line, -1);
            return;
        case 1: return;  // the options are on this dialog's page
        default: done(1);
        }
        return;
    }
    if (!standardError.isEmpty())
        Prompt().Message(PromptKind::warning, this, tr("Compilation Warning"),
                         debugwindows::CompilerOutputText(standardError));
    int codeSize = 0, dataSize = 0;
    // Output without a readable usage line is shown as it is, but the compilation still counts as
    // successful because the exit code was 0.
    if (projects::ParseTerminalUsageLine(standardOutput, codeSize, dataSize))
        bars_->ShowSizes(codeSize, dataSize);
    else
        Prompt().Message(PromptKind::warning, this, tr("Unexpected Compiler Output"),
                         debugwindows::CompilerOutputText(standardOutput));
    done(1);
}

}  // namespace termdbg
