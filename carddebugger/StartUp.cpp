/*
 * Binds the application data to the project and handler, installs the terminal-state hook, then
 * opens the project named on the command line while the window holds close requests. StartUp
 * drives it: ReadCommandLine picks the argument, OpenCardProject loads it, and SettleProject
 * follows each stage so that the layout written into the project does not count as a user's
 * change. The window is shown before a warning appears, since it is the message's parent.
 * ReportTerminalState is reached through the hook and finds its objects through the application
 * data.
 */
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

// The window's layout as shown now goes into the project without counting as a change (a change
// made before stays when keepChange is set). The card's EEPROM is saved after that: where it
// differs from what the project holds, the project is changed.
void SettleProject(CardDebuggerProcess& process, bool keepChange) {
    // Read before SaveSettings, which can itself mark the project changed.
    const bool modified = keepChange && process.project.IsModified();
    process.window.SaveSettings();
    if (!modified) process.project.ClearModified();
    process.handler.SaveCardMemory();
}

}  // namespace

void ReportTerminalState(int code) {
    SelvandorApplicationData* data = SelvandorApplicationData::Current();
    SelvandorProgramHandler* handler = data ? data->Handler() : nullptr;
    SelvandorProgramThread* thread = handler ? handler->Thread() : nullptr;
    // Data, handler or thread may each be absent, as before a program is loaded; the notice is
    // then dropped.
    if (!thread) return;
    if (code == tsRunning) thread->CardListener().RemoteProgramRunning();
    if (code == tsPaused) thread->CardListener().RemoteProgramPaused();
    if (code == tsEnded) thread->CardListener().RemoteProgramEnded();
}

bool OpenCardProject(CardDebuggerProcess& process, const QString& argument) {
    // A relative argument counts from the directory the program was started in, so this must come
    // before setCurrent below.
    const QString path =
        QString::fromStdString(ProjectPathFromArgument(argument.toStdString(), QDir::currentPath().toStdString()));
    if (!process.project.LoadFrom(path)) {
        process.window.Show();
        Prompt().Message(PromptKind::warning, process.window.Widget(), QStringLiteral("VQC File Error"),
                         QStringLiteral("Couldn't load file %1").arg(path));
        SettleProject(process, false);
        return false;
    }
    process.data.UpdateTitle();
    process.window.SetTitle(process.data.Title());
    // From here relative paths count from the project's folder, including those used while the
    // program loads.
    QDir::setCurrent(process.project.ProjectFileInfo().absolutePath());
    process.handler.LoadCardProgram(true);
    process.window.RestoreSettings();
    // A project that opening itself changed (a reader given up, say) stays changed.
    SettleProject(process, true);
    dbg::CardDebugger* debugger = process.handler.Debugger();
    if (debugger && debugger->State().load() != dbg::psNoProgram) process.handler.RestoreCardMemory();
    return true;
}

bool ReadCommandLine(CardDebuggerProcess& process, int argc, const char* const* argv) {
    const CardCommandLine line = ReadCardCommandLine(argc, argv);
    if (!line.project) {
        process.window.Show();
        SettleProject(process, false);
        return true;
    }
    // The result is not needed: a failed load has already been shown to the user, and start-up
    // goes on without a project.
    OpenCardProject(process, QString::fromStdString(*line.project));
    if (!line.tooManyParameters) return true;
    process.window.Show();
    Prompt().Message(PromptKind::warning, process.window.Widget(), QStringLiteral("Selvandor Debugger"),
                     QStringLiteral("Too many parameters"));
    SettleProject(process, false);
    return false;
}

bool StartUp(CardDebuggerProcess& process, int argc, const char* const* argv) {
    process.data.SetProject(&process.project);
    // ReportTerminalState looks the handler up here, so it is set before the hook is stored.
    process.data.SetHandler(&process.handler);
    projects::SetDefaultCardTarget(process.project);
    TerminalStateHook.store(&ReportTerminalState);
    process.window.BeginStartUp();
    SettleProject(process, false);
    const bool started = debugwindows::RunStartUpSteps(
        [&] {
            ReadCommandLine(process, argc, argv);
            process.window.ClearSourceMenus();
            process.window.Show();
        },
        [&] {
            // A failure can come before the first step has shown the window, so it is shown here
            // before serving as the error message's parent.
            process.window.Show();
            return process.window.Widget();
        });
    // Reached after a failed start too, so close requests do not stay held.
    process.window.EndStartUp();
    return started;
}

}  // namespace carddbg
