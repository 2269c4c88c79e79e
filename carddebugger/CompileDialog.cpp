/*
 * Compiles a card project's applications from a dialog and passes loads on to the program handler.
 * Compile handles the current application and Compile All goes through them in order, both after
 * saving the editor's files; afterwards the tabs are refreshed or the dialog closes. Both ways of
 * closing first pass RemoveAppsWithoutSource, which can keep the dialog open. ShowCompileDialog
 * sets the project and tab, runs Execute and uses its result to choose between loading the program
 * and moving the card to another reader.
 */
#include "carddebugger/CompileDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>

#include "carddebugger/CompilerOutput.h"
#include "carddebugger/FormLinks.h"
#include "carddebugger/ProgramHandler.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/EditorLink.h"
#include "projectwidgets/CardSettingsWidget.h"
#include "projectwidgets/CardTypeWidget.h"

namespace carddbg {

using guikit::Prompt;
using guikit::PromptKind;

using debugwindows::CompilerOutputText;

SelvandorCompileDialog::SelvandorCompileDialog(QWidget* parent, CompileDialogLinks links)
    : CardSettingsDialog(parent), links_(std::move(links)) {
    outputDialog_ = new CompilerOutputDialog(links_.zoom, links_.editor, this);
    Widget()->ShowApplicationState = true;
    QDialogButtonBox* box = ButtonBox();
    // Removes the standard buttons. The new ones all have ActionRole, so a click neither accepts
    // nor rejects the dialog by itself; Close can therefore check for missing source files first.
    box->clear();
    compile_ = box->addButton(tr("&Compile"), QDialogButtonBox::ActionRole);
    compileAll_ = box->addButton(tr("Compile &All"), QDialogButtonBox::ActionRole);
    load_ = box->addButton(tr("&Load"), QDialogButtonBox::ActionRole);
    loadAll_ = box->addButton(tr("Loa&d All"), QDialogButtonBox::ActionRole);
    unloadAll_ = box->addButton(tr("&Unload All"), QDialogButtonBox::ActionRole);
    close_ = box->addButton(tr("Close"), QDialogButtonBox::ActionRole);
    connect(compile_, &QPushButton::clicked, this, &SelvandorCompileDialog::Compile);
    connect(compileAll_, &QPushButton::clicked, this, &SelvandorCompileDialog::CompileAll);
    connect(load_, &QPushButton::clicked, this, &SelvandorCompileDialog::Load);
    connect(loadAll_, &QPushButton::clicked, this, &SelvandorCompileDialog::LoadAll);
    connect(unloadAll_, &QPushButton::clicked, this, &SelvandorCompileDialog::UnloadAll);
    connect(close_, &QPushButton::clicked, this, &SelvandorCompileDialog::CloseRequested);
    connect(GetCardTypeWidget(), &projectwidgets::CardTypeWidget::CardTypeChanged, this,
            &SelvandorCompileDialog::CardTypeChanged);
    barDialog_ = new SelvandorBarDialog(this);
}

SelvandorCompileDialog::~SelvandorCompileDialog() = default;

bool SelvandorCompileDialog::IsMultiApplication() const { return Project() && Project()->IsPluvane(); }

void SelvandorCompileDialog::RefreshTabs() { Widget()->UpdateTabs(); }

// Places the dialog on the first call only, so later openings keep the position the user gave it.
int SelvandorCompileDialog::Execute() {
    if (!placed_) {
        debugwindows::PlaceCompileDialog(*this);
        placed_ = true;
    }
    UpdateButtons();
    projects::CardProject* project = Project();
    if (project && project->IsPluvane()) {
        // A multi-application project without applications gets one, so that there is a tab to
        // fill in.
        if (project->ApplicationCount() == 0) project->AddApplication();
        RefreshTabs();
    }
    const int result = Prompt().RunDialog(*this);
    // Runs whatever the result, since applications may have been added or removed in the dialog.
    if (links_.buildApplicationTabs) links_.buildApplicationTabs();
    return result;
}

void SelvandorCompileDialog::UpdateButtons() {
    const bool multi = IsMultiApplication();
    compileAll_->setVisible(multi);
    load_->setVisible(multi);
    loadAll_->setVisible(multi);
    unloadAll_->setVisible(multi);
}

void SelvandorCompileDialog::CardTypeChanged() { UpdateButtons(); }

void SelvandorCompileDialog::Compile() {
    projects::CardProject* project = Project();
    if (!project) return;
    // The compiler works on the files on disk, so unsaved edits have to be written first.
    if (links_.editor && links_.editor->Running()) links_.editor->MenuCommand(debugwindows::kSaveAllEditorCommand);
    // With no application chosen the index is -1, which becomes 0, the first application.
    projects::ApplicationSettings* application = project->Application(std::max(CurrentApplication(), 0));
    if (!application) return;
    // Cleared before the run and set to 1 only after exit code 0, so a failed compile does not
    // keep an earlier success.
    application->SetBuildState(0);
    QByteArray standardOutput, standardError;
    int exitCode = -1;
    const int result = project->Compile(application, this, true, standardOutput, standardError, exitCode);
    // From 2 on there is no compiler output to report; the dialog stays open and the build state
    // stays 0.
    if (result >= 2) return;
    if (exitCode != 0) {
        QString file;
        int line = 0;
        switch (ShowCompilationError(this, CompilerOutputText(standardError), file, line)) {
        case 0:
            if (links_.editor) links_.editor->ShowSourcePosition(file, line, -1);
            break;
        case 1: break;
        default: done(1);
        }
        return;
    }
    application->SetBuildState(1);
    // Warnings do not stop the flow: the usage report still follows.
    if (!standardError.isEmpty())
        Prompt().Message(PromptKind::warning, this, tr("Compilation Warning"), CompilerOutputText(standardError));
    int used = 0, size = 0, bytes = 0;
    // The two usage lines are tried in turn; output that fits neither is shown as it came, though
    // the compile counts as successful.
    if (projects::ParseEepromUsageLine(standardOutput, used, size))
        barDialog_->ShowEepromUsage(used, size);
    else if (projects::ParseApplicationUsageLine(standardOutput, bytes))
        Prompt().Message(PromptKind::information, this, tr("Compilation Successful"),
                         tr("Application EEPROM usage: %1 bytes").arg(bytes));
    else
        Prompt().Message(PromptKind::warning, this, tr("Unexpected Compiler Output"), CompilerOutputText(standardOutput));
    // A multi-application card stays in the dialog, where loading has its own buttons. Otherwise
    // result 1 closes it and makes ShowCompileDialog load the program.
    if (IsMultiApplication())
        RefreshTabs();
    else
        done(1);
}

void SelvandorCompileDialog::CompileAll() {
    projects::CardProject* project = Project();
    if (!project) return;
    if (links_.editor && links_.editor->Running()) links_.editor->MenuCommand(debugwindows::kSaveAllEditorCommand);
    CompileAppsOutput* output = outputDialog_->Output();
    output->Clear();
    // Shown without waiting, so the loop below fills the window while it is open.
    outputDialog_->show();
    for (int i = 0; i < project->ApplicationCount(); ++i) {
        projects::ApplicationSettings* application = project->Application(i);
        // The path is escaped before the line break is added, so characters such as & in a folder
        // name show as text and the break stays markup.
        output->AddText(tr("Compiling application %1").arg(application->SourceFile().absoluteFilePath()).toHtmlEscaped() +
                            QStringLiteral("<br>"),
                        QStringLiteral("blue"));
        QByteArray standardOutput, standardError;
        int exitCode = 0;
        const int result = project->Compile(application, this, false, standardOutput, standardError, exitCode);
        // Starts black again for each application and is shared by both write calls below.
        QString colour = QStringLiteral("black");
        const auto write = [&](const QByteArray& bytes, bool standardErrorLines) {
            for (const QString& line : projects::SplitOutputLines(bytes)) {
                const QString html = CompilerLineHtml(line, colour, standardErrorLines);
                output->AddSpaces(4);
                output->AddText(html, colour);
                output->AddLineBreak();
            }
        };
        // From 2 on nothing is written, yet the loop goes on with the next application; a result
        // of 1 writes its output and then ends the loop.
        if (result < 2) {
            write(standardError, true);
            write(standardOutput, false);
        }
        // Lets the window paint this application's output before the next compile starts.
        QCoreApplication::processEvents();
        if (result == 1) break;
    }
    output->ScrollToEnd();
    RefreshTabs();
}

// Without a handler nothing happens. The action runs inside RunApplicationLoad, so the three load
// buttons share one way of running.
void SelvandorCompileDialog::RunHandlerAction(const std::function<void(SelvandorProgramHandler&)>& action) {
    if (!links_.handler) return;
    RunApplicationLoad(this, [&] { action(*links_.handler); });
}

void SelvandorCompileDialog::Load() {
    RunHandlerAction([this](SelvandorProgramHandler& handler) {
        handler.LoadApplication(this, std::max(CurrentApplication(), 0), true);
        handler.EndApplicationLoads();
    });
    RefreshTabs();
}

void SelvandorCompileDialog::LoadAll() {
    RunHandlerAction([](SelvandorProgramHandler& handler) { handler.LoadAllApplications(); });
    RefreshTabs();
}

void SelvandorCompileDialog::UnloadAll() {
    RunHandlerAction([](SelvandorProgramHandler& handler) { handler.UnloadAll(true); });
    RefreshTabs();
}

// Returns true only when the user cancels, which tells the callers to keep the dialog open.
// Nothing missing, no project or a single-application card gives false without a question.
bool SelvandorCompileDialog::RemoveAppsWithoutSource() {
    projects::CardProject* project = Project();
    if (!project || !project->IsPluvane()) return false;
    int missing = 0;
    for (int i = 0; i < project->ApplicationCount(); ++i)
        if (!project->Application(i)->HasSourceFile()) ++missing;
    if (missing == 0) return false;
    // One missing file gives "Missing Source File", two give "Missing Source Files".
    const QString plural = missing == 1 ? QString() : QStringLiteral("s");
    const QMessageBox::StandardButton answer =
        Prompt().Message(PromptKind::warning, this, tr("Missing Source File%1").arg(plural),
                         tr("Application%1 with no source file specified will be removed").arg(plural),
                         QMessageBox::Ok | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return true;
    // Runs from the last index down because a removal moves later applications forward. Going up
    // with 1 and 2 missing, removing 1 would put the old 2 at index 1, and the loop would pass
    // over it.
    for (int i = project->ApplicationCount() - 1; i >= 0; --i)
        if (!project->Application(i)->HasSourceFile()) project->RemoveApplication(i);
    RefreshTabs();
    return false;
}

void SelvandorCompileDialog::CloseRequested() {
    if (!RemoveAppsWithoutSource()) accept();
}

// Closing the window itself gets the same check as the Close button; an ignored event leaves the
// dialog open.
void SelvandorCompileDialog::closeEvent(QCloseEvent* event) {
    if (RemoveAppsWithoutSource())
        event->ignore();
    else
        event->accept();
}

int ShowCompileDialog(SelvandorCompileDialog& dialog, SelvandorProgramHandler& handler,
                      projects::CardProject& project, int index) {
    // Read before the dialog runs, because the user can choose another reader in it.
    const int inserted = handler.InsertedReader();
    dialog.SetProject(&project);
    dialog.SetCurrentApplication(index);
    const int result = dialog.Execute();
    if (result == 1) {
        handler.CheckAndLoad();
    } else {
        const int reader = project.VirtualReader();
        // The card moves only for a real change: with reader 1 inserted and 2 now in the project
        // it is removed and inserted in 2, while 0 or 1 leaves it where it is.
        if (reader != 0 && reader != inserted) {
            handler.RemoveCard(true);
            handler.InsertCard(reader);
        }
        if (handler.Pluvane()) handler.ReloadApplications();
    }
    handler.RefreshTitle();
    return result;
}

}  // namespace carddbg
