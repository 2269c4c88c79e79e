// Tovanel's start-up: the terminal project bound to the application data, the readers' hooks and
// the request watchers installed, the command line read and its project opened.
#pragma once

#include <QString>

namespace projects {
class TerminalProject;
}

namespace termdbg {

class TerminalApplicationData;
class TerminalProgramHandler;
class TerminalWindow;

// The objects start-up works on; all outlive the event loop.
struct TerminalDebuggerProcess {
    TerminalApplicationData& data;
    TerminalProgramHandler& handler;
    TerminalWindow& window;
    projects::TerminalProject& project;
};

// True when the event loop may run; a FatalError or another exception on the way is shown
// ("Fatal Error") and gives false.
bool StartUp(TerminalDebuggerProcess& process, int argc, const char* const* argv);
// Refuses every argument that begins with "-" ("Invalid parameter", once each) and opens the
// last other one; always true.
bool ParseCommandLine(TerminalDebuggerProcess& process, int argc, const char* const* argv);
// Opens the project a command-line argument names (its absolute folder, "/", its name without
// the last extension and ".VQT", unless that is the argument itself) and loads its program;
// true when the project file was loaded.
bool OpenTerminalProject(TerminalDebuggerProcess& process, const QString& argument);

}  // namespace termdbg
