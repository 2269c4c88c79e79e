// Brolwick's start-up: the card project bound to the application data, the readers' hooks, the
// command line read and its project opened.
#pragma once

#include <QString>

namespace projects {
class CardProject;
}

namespace carddbg {

class CardWindow;
class SelvandorApplicationData;
class SelvandorProgramHandler;

// The objects start-up works on; all outlive the event loop.
struct CardDebuggerProcess {
    SelvandorApplicationData& data;
    SelvandorProgramHandler& handler;
    CardWindow& window;
    projects::CardProject& project;
};

// True when the event loop may run; a FatalError or another exception on the way is shown
// ("Fatal Error") and gives false.
bool StartUp(CardDebuggerProcess& process, int argc, const char* const* argv);
// True when the command line held at most one argument.
bool ReadCommandLine(CardDebuggerProcess& process, int argc, const char* const* argv);
// Opens the project named by a command-line argument (see ProjectPathFromArgument) and loads its
// program; true when the project file was loaded.
bool OpenCardProject(CardDebuggerProcess& process, const QString& argument);

// The terminal-state hook: the terminal debugger's program runs (0), paused (1) or ended (2);
// told to the card thread's listener, when a card thread exists.
void ReportTerminalState(int code);

}  // namespace carddbg
