// The main window over examples/arrays.bas stopped at a breakpoint in Swap (called by SortUp),
// with the watch and call-stack windows filled, for tools/screenshots.
//
//   debugwindows_showcase [--screenshot FILE.png]
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDockWidget>
#include <QTemporaryDir>
#include <QWindow>

#include "debugwindows/MainForm.h"
#include "debugwindows/TerminalHost.h"
#include "projects/DebuggerSettings.h"

namespace {

// The first code address of a source line, -1 when the line has no code.
int64_t AddressOfLine(const dbg::Debugger& d, uint32_t line) {
    for (const dbg::LineEntry& e : d.Lines())
        if (e.fileIndex < dbg::NoSourceLine && e.line == line) return e.address;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir registry;
    qputenv("VQ_REGISTRY_DIR", registry.path().toUtf8());
    QApplication app(argc, argv);
    QString screenshot;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = QString::fromLocal8Bit(argv[i + 1]);

    const QString folder = QStringLiteral(VQ_DEBUGGED_FOLDER);
    QDir::setCurrent(folder);
    debugwindows::showcase::TerminalHost host((folder + QStringLiteral("/arrays.DBG")).toStdString());
    host.SetDefaultSourceFile((folder + QStringLiteral("/arrays.bas")).toStdString());
    projects::TerminalProject project(QFileInfo(registry.filePath(QStringLiteral("arrays.vqt"))));
    projects::DebuggerSettings* watches = project.GetDebuggerSettings();
    watches->AppendWatch(projects::WatchEntry(false, "values"));
    watches->AppendWatch(projects::WatchEntry(false, "keep"));
    watches->AppendWatch(projects::WatchEntry(true, "x * 2 + y"));

    debugwindows::showcase::TerminalWindow window(host, project);
    host.LoadProgram();
    // Stopped at "keep = x" in Swap, called from SortUp, called from the main program.
    dbg::TerminalDebugger& d = host.Debugger();
    const int64_t line = AddressOfLine(d, 8);
    if (line < 0) {
        std::fprintf(stderr, "debugwindows_showcase: no code for line 8 of arrays.bas\n");
        return 1;
    }
    d.SetBreakpoint(uint32_t(line));
    d.Run();
    if (d.ExecuteRequest() != dbg::TerminalDebugger::Outcome::Stopped) {
        std::fprintf(stderr, "debugwindows_showcase: the program did not stop at line 8\n");
        return 1;
    }
    window.resize(1100, 720);
    window.show();
    debugwindows::MainForm& f = window.Form();
    // Watches below the source, the call stack beside it.
    window.addDockWidget(Qt::RightDockWidgetArea, f.dockWidgetCallStack);
    f.dockWidgetWatches->show();
    f.dockWidgetCallStack->show();
    window.resizeDocks({f.dockWidgetCallStack}, {360}, Qt::Horizontal);
    window.UpdateForm();
    window.ViewLocalVariables();

    if (screenshot.isEmpty()) return app.exec();
    const QDeadlineTimer deadline(10000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The trees open their items animated: let the animation finish.
    const QDeadlineTimer settled(600);
    while (!settled.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return window.grab().save(screenshot, "PNG") ? 0 : 1;
}
