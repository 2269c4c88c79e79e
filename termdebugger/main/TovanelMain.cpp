// tovanel, the terminal-program debugger: the application data, the project, the console and the
// program handler, the main window over them, then start-up and the event loop.
#include <QApplication>

#include <cstdio>

#include "projects/TerminalProject.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/StartUp.h"
#include "termdebugger/TermProg.h"
#include "termdebugger/TerminalForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    termdbg::TerminalApplicationData data;
    projects::TerminalProject project;
    termdbg::ConsoleWindow console;
    termdbg::TerminalProgramHandler handler(data, project, console);
    termdbg::TerminalForm window(data, handler, project, console);
    // The development environment reads the window's tag and asks it to close over this channel.
    QString error;
    if (!window.ServeWindowTag(guikit::ProgramKind::tovanel, &error))
        std::fprintf(stderr, "tovanel: window tag channel: %s\n", error.toLocal8Bit().constData());
    termdbg::TerminalDebuggerProcess process{data, handler, window, project};
    if (!termdbg::StartUp(process, argc, argv)) return 1;
    return app.exec();
}
