// Brolwick's main window over the counter example of examples/card/: the card project compiled
// by drevlin and opened as brolwick opens it, the card served on virtual reader 201, quellaro
// running the terminal half, and the card stopped at a breakpoint in its command with the I/O
// window showing the traffic so far; or, at that stop, the window's free-memory window or its
// file-system viewer. For tools/screenshots.
//
//   brolwick_showcase [--view free-memory|file-system] [--screenshot FILE.png]
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>

#include "DbgLib/CardDebugger.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/FileViewDialog.h"
#include "carddebugger/Hooks.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SelvandorForm.h"
#include "carddebugger/StartUp.h"
#include "debugwindows/FreeMemoryDialog.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/SourceView.h"
#include "machine/DebugFileReader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"

namespace {

// The project and the terminal must name the same reader: the project gets the number, quellaro
// gets it as -P201.
constexpr int kReader = 201;
// Counted in counter.bas of the examples folder, so an edit above that line there must be matched
// here.
constexpr uint16_t kBreakpointLine = 7;  // "n = Count" in the command

int Fail(const char* text) {
    std::fprintf(stderr, "brolwick_showcase: %s\n", text);
    return 1;
}

// Tests the condition before the deadline, so one that already holds returns true at once, and one
// met during the last round of events still counts. Events are processed between the tests, which
// keeps the windows alive during the wait.
bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

}  // namespace

// Compiles both halves, opens the saved project as the debugger does, sets the breakpoint and only
// then starts the terminal. It runs the card on to the breakpoint and shows or grabs the chosen
// window.
int main(int argc, char** argv) {
    QTemporaryDir work;
    qputenv("VQ_REGISTRY_DIR", work.filePath(QStringLiteral("registry")).toUtf8());
    QDir(work.path()).mkpath(QStringLiteral("registry"));
    QApplication app(argc, argv);
    QString screenshot, view;
    // The bound keeps argv[i + 1] inside the array, so an option standing last, without its value,
    // is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = QString::fromLocal8Bit(argv[i + 1]);
        if (std::strcmp(argv[i], "--view") == 0) view = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (!view.isEmpty() && view != QLatin1String("free-memory") && view != QLatin1String("file-system"))
        return Fail("--view takes free-memory or file-system");

    const QString bin = QCoreApplication::applicationDirPath();
    const QDir folder(work.path());
    // Working on copies puts everything the compiler writes into the temporary folder and leaves
    // the examples as they are.
    for (const char* name : {"counter.bas", "counter-terminal.bas"})
        QFile::copy(QStringLiteral(VQ_EXAMPLES_DIR "/card/") + QLatin1String(name), folder.filePath(QLatin1String(name)));
    projects::SetCompilerRunSettings({bin + QStringLiteral("/drevlin"), 30000, 30000});
    const QString projectPath = folder.filePath(QStringLiteral("counter.VQC"));
    {
        // This project lives only in this block. The one opened below gets its contents from the
        // saved file alone.
        projects::CardProject project;
        project.Application(0)->SetSourceFile(QFileInfo(folder.filePath(QStringLiteral("counter.bas"))));
        project.SetVirtualReader(kReader);
        project.SetProjectFileName(projectPath);
        QByteArray out, err;
        int exitCode = -1;
        // The project is saved before it is compiled, and a failed save skips the compiler.
        if (!project.Save() || project.Compile(project.Application(0), nullptr, true, out, err, exitCode) != 0)
            return Fail("the card program did not compile");
    }
    // The card project does not contain the terminal program, so the compiler is run on it
    // directly. Its result is the counter-terminal.IMG that quellaro is given below.
    QProcess terminalCompile;
    terminalCompile.setWorkingDirectory(folder.path());
    terminalCompile.start(bin + QStringLiteral("/drevlin"), {QStringLiteral("-OI"), QStringLiteral("counter-terminal.bas")});
    if (!terminalCompile.waitForFinished(60000) || terminalCompile.exitCode() != 0)
        return Fail("the terminal program did not compile");

    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler(data, project);
    carddbg::SelvandorForm window(data, handler, project);
    // Installed before StartUp, so that no early traffic is missed.
    carddbg::CardIoHook.store(&carddbg::LogReaderTraffic);
    carddbg::CardDebuggerProcess process{data, handler, window, project};
    const std::string path = projectPath.toStdString();
    // Laid out like a command line, with the program's name first. The array points into path,
    // which therefore has to be a named variable that outlives the call.
    const char* arguments[] = {"brolwick", path.c_str()};
    if (!carddbg::StartUp(process, 2, arguments) || !handler.Debugger()) return Fail("the project did not open");
    window.resize(1100, 720);

    dbg::CardDebugger& card = *handler.Debugger();
    const machine::DebugFile lines = machine::DebugFile::Read(folder.filePath(QStringLiteral("counter.DBG")).toStdString());
    // Zero means not found. As the table is searched, entries with a negative file index are
    // skipped and the first one for the line is taken.
    uint32_t breakpoint = 0;
    for (const auto& l : lines.lines)
        if (int16_t(l.file) >= 0 && l.line == kBreakpointLine) {
            breakpoint = l.address;
            break;
        }
    if (breakpoint == 0) return Fail("no code for the breakpoint's line");
    // Set before the terminal is started, so the card cannot get through the command ahead of it.
    card.SetBreakpoint(breakpoint);
    debugwindows::MainForm& f = window.Form();
    f.SourceWindow->LoadProgram(false);
    f.actionIO->trigger();

    // The terminal: quellaro, started and ended here.
    QProcess terminal;
    // The image is named without a folder, so the terminal must be started in this one.
    terminal.setWorkingDirectory(folder.path());
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    terminal.start(bin + QStringLiteral("/quellaro"),
                   {QStringLiteral("-P%1").arg(kReader), QStringLiteral("counter-terminal.IMG")});
    // The card stops first at its first instruction after the terminal's reset: Run from there.
    const bool stopped = WaitFor(
        [&] {
            // WaitFor calls this repeatedly. The program counter is looked at only while the card
            // is paused.
            if (card.State().load() != dbg::psPaused) return false;
            if (card.GetPCRegister() == breakpoint) return true;
            // A pause anywhere else, such as the one at the first instruction, is run on from. The
            // false makes WaitFor process events and look again until the pause at the breakpoint.
            window.Run();
            return false;
        },
        60000);
    if (!stopped) {
        terminal.kill();
        terminal.waitForFinished();
        return Fail("the card did not stop at the breakpoint");
    }
    // Brings the window up to date with the stop before a view is opened over it.
    window.UpdateForm();
    // The View menu's window, over the card stopped at the breakpoint.
    QWidget* shown = &window;
    // The action is triggered before its window is asked for. With no --view, shown stays the main
    // window.
    if (view == QLatin1String("free-memory")) {
        f.actionFreeMemory->trigger();
        shown = &window.FreeMemoryWindow();
    } else if (view == QLatin1String("file-system")) {
        f.actionFileSystem->trigger();
        shown = &window.FileSystemViewer();
    }

    int result = 0;
    if (screenshot.isEmpty()) {
        result = QApplication::exec();
    } else {
        // The window handle is null until the native window exists, so it is tested before
        // isExposed.
        WaitFor([&] { return shown->windowHandle() && shown->windowHandle()->isExposed(); }, 10000);
        // The condition is never met, so this processes events for the full 600 milliseconds.
        WaitFor([] { return false; }, 600);  // let the views settle
        result = shown->grab().save(screenshot, "PNG") ? 0 : 1;
    }
    // The card's thread is stopped first and the hook cleared last, so the hook stays in place as
    // long as the card can run. The terminal is killed because the card stopped in mid-command and
    // its answer may never come.
    handler.StopThread();
    terminal.kill();
    terminal.waitForFinished();
    carddbg::CardIoHook.store(nullptr);
    return result;
}
