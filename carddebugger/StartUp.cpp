#include "carddebugger/StartUp.h"

#include <QDir>
#include <QFileInfo>

#include "DbgLib/CardDebugger.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardThread.h"
#include "carddebugger/CommandLine.h"
#include "carddebugger/Hooks.h"
#include "carddebugger/ProgramHandler.h"
#include "debugwindows/ProgramFiles.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"
#include "projects/CardProject.h"

namespace carddbg {

using guikit::Prompt;
using guikit::PromptKind;

namespace {

// The window shows what the project holds now, and the project counts as unchanged.
void SettleProject(CardDebuggerProcess& process) {
    process.window.SaveSettings();
    process.project.ClearModified();
}

}  // namespace

void ReportTerminalState(int code) {
    SelvandorApplicationData* data = SelvandorApplicationData::Current();
    SelvandorProgramHandler* handler = data ? data->Handler() : nullptr;
    SelvandorProgramThread* thread = handler ? handler->Thread() : nullptr;
    if (!thread) return;
    if (code == tsRunning) thread->CardListener().RemoteProgramRunning();
    if (code == tsPaused) thread->CardListener().RemoteProgramPaused();
    if (code == tsEnded) thread->CardListener().RemoteProgramEnded();
}

bool OpenCardProject(CardDebuggerProcess& process, const QString& argument) {
    const QString path =
        QString::fromStdString(ProjectPathFromArgument(argument.toStdString(), QDir::currentPath().toStdString()));
    if (!process.project.LoadFrom(path)) {
        process.window.Show();
        Prompt().Message(PromptKind::warning, process.window.Widget(), QStringLiteral("VQC File Error"),
                         QStringLiteral("Couldn't load file %1").arg(path));
        SettleProject(process);
        return false;
    }
    process.data.UpdateTitle();
    process.window.SetTitle(process.data.Title());
    QDir::setCurrent(process.project.ProjectFileInfo().absolutePath());
    process.handler.LoadCardProgram(true);
    process.window.RestoreSettings();
    const bool modified = process.project.IsModified();
    process.window.SaveSettings();
    if (!modified) process.project.ClearModified();
    dbg::CardDebugger* debugger = process.handler.Debugger();
    if (debugger && debugger->State().load() != dbg::psNoProgram) process.handler.RestoreCardMemory();
    return true;
}

bool ReadCommandLine(CardDebuggerProcess& process, int argc, const char* const* argv) {
    const CardCommandLine line = ReadCardCommandLine(argc, argv);
    if (!line.project) {
        process.window.Show();
        SettleProject(process);
        return true;
    }
    OpenCardProject(process, QString::fromStdString(*line.project));
    if (!line.tooManyParameters) return true;
    process.window.Show();
    Prompt().Message(PromptKind::warning, process.window.Widget(), QStringLiteral("Selvandor Debugger"),
                     QStringLiteral("Too many parameters"));
    SettleProject(process);
    return false;
}

bool StartUp(CardDebuggerProcess& process, int argc, const char* const* argv) {
    process.data.SetProject(&process.project);
    process.data.SetHandler(&process.handler);
    projects::SetDefaultCardTarget(process.project);
    TerminalStateHook.store(&ReportTerminalState);
    process.window.BeginStartUp();
    SettleProject(process);
    const bool started = debugwindows::RunStartUpSteps(
        [&] {
            ReadCommandLine(process, argc, argv);
            process.window.ClearSourceMenus();
            process.window.Show();
        },
        [&] {
            process.window.Show();
            return process.window.Widget();
        });
    process.window.EndStartUp();
    return started;
}

}  // namespace carddbg
