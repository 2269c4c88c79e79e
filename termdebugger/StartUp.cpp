/*
 * Brings the debugger up: the shared objects are tied together, then the command line is read and
 * the project it names is opened. StartUp runs this as guarded steps, ParseCommandLine picks the
 * argument, and OpenTerminalProject loads the project and then its program. The routes through
 * them end in SettleProject, so that what start-up itself changes does not count as an edit.
 */
#include "termdebugger/StartUp.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <string>

#include "debugwindows/ProgramFiles.h"
#include "guikit/UserPrompt.h"
#include "projects/ProjectPath.h"
#include "projects/TerminalProject.h"
#include "runtime/RunTimeStart.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/TermProg.h"

namespace termdbg {

using guikit::Prompt;
using guikit::PromptKind;

namespace {

// The window shows what the project holds now, and the project counts as unchanged.
void SettleProject(TerminalDebuggerProcess& process) {
    process.window.SaveSettings();
    // Comes after the save, so that whatever the save changes in the project is cleared too.
    process.project.ClearModified();
}

}  // namespace

bool OpenTerminalProject(TerminalDebuggerProcess& process, const QString& argument) {
    const QString path = QString::fromStdString(
        projects::ProjectPathFromArgument(argument.toStdString(), QDir::currentPath().toStdString(), ".VQT"));
    // The window is shown before the message, which uses it as its parent.
    if (!process.project.LoadFrom(path)) {
        process.window.Show();
        Prompt().Message(PromptKind::warning, process.window.Widget(), QStringLiteral("VQT File Error"),
                         QStringLiteral("Couldn't load file %1").arg(path));
        SettleProject(process);
        return false;
    }
    process.data.UpdateTitle();
    // Only now: the argument above was resolved against the folder the debugger was started in.
    QDir::setCurrent(process.project.ProjectFileInfo().absolutePath());
    // The result is not used: a project whose program cannot be loaded still counts as opened.
    process.handler.CheckAndLoad();
    process.window.RestoreSettings();
    SettleProject(process);
    return true;
}

bool ParseCommandLine(TerminalDebuggerProcess& process, int argc, const char* const* argv) {
    if (argc <= 1) {
        process.window.Show();
        SettleProject(process);
        return true;
    }
    std::optional<std::string> project;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (!argument.empty() && argument[0] == '-') {
            process.window.Show();
            Prompt().Message(PromptKind::warning, process.window.Widget(), QStringLiteral("Terminal Debugger"),
                             QStringLiteral("Invalid parameter"));
            SettleProject(process);
            continue;
        }
        // A later name replaces an earlier one: "-x a b" gives one warning and opens only b.
        project = argument;
    }
    if (project) OpenTerminalProject(process, QString::fromLocal8Bit(project->c_str()));
    return true;
}

bool StartUp(TerminalDebuggerProcess& process, int argc, const char* const* argv) {
    process.data.SetProject(&process.project);
    process.data.SetHandler(&process.handler);
    process.data.SetWindow(&process.window);
    // Needed before a project is opened: until then the handler talks to its own window that does
    // nothing.
    process.handler.SetWindow(&process.window);
    process.window.BeginStartUp();
    const bool started = debugwindows::RunStartUpSteps(
        [&] {
            // The terminal run time with the host's readers; simulated cards are the card
            // debugger's, reached through the pipe readers.
            runtime::StartRunTime({});
            process.data.InstallHooks();
            SettleProject(process);
            ParseCommandLine(process, argc, argv);
            // Follows the command line, because the program whose sources are shown is loaded
            // there.
            process.window.LoadSource();
            process.window.Show();
        },
        [&] {
            process.window.Show();
            return process.window.Widget();
        });
    process.window.EndStartUp();
    return started;
}

}  // namespace termdbg
