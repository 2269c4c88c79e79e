// Tovanel and brolwick side by side over the counter example of examples/card/: tovanel's main
// window and program console in this process run the terminal program against the card that
// brolwick's window serves on a virtual reader in a process of its own
// (tovanel_lockstep_card); the card stops at a breakpoint in its second command while tovanel
// waits for the answer, the first answer printed in tovanel's console. The picture puts tovanel's window with its console on the left and brolwick's
// window on the right. For tools/screenshots.
//
//   tovanel_lockstep_showcase [--screenshot FILE.png]
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <functional>

#include "DbgLib/TerminalDebugger.h"
#include "debugwindows/MainForm.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/TerminalProject.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/StartUp.h"
#include "termdebugger/TermProg.h"
#include "termdebugger/TerminalForm.h"

namespace {

constexpr int kReader = 201;
constexpr int kBreakpointLine = 7;  // "n = Count" in the card's command

int Fail(const char* text) {
    std::fprintf(stderr, "tovanel_lockstep_showcase: %s\n", text);
    return 1;
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The card side's next report line, or an empty one after the time-out.
QString NextLine(QProcess& cardSide, int milliseconds) {
    WaitFor([&] { return cardSide.canReadLine() || cardSide.state() == QProcess::NotRunning; }, milliseconds);
    return cardSide.canReadLine() ? QString::fromUtf8(cardSide.readLine()).trimmed() : QString();
}

bool Compile(projects::BaseProject& project, projects::ApplicationSettings* application) {
    QByteArray out, err;
    int exitCode = -1;
    return project.Save() && project.Compile(application, nullptr, true, out, err, exitCode) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    qputenv("VQ_REGISTRY_DIR", work.filePath(QStringLiteral("registry")).toUtf8());
    QDir(work.path()).mkpath(QStringLiteral("registry"));
    QApplication app(argc, argv);
    QString screenshot;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = QString::fromLocal8Bit(argv[i + 1]);

    const QString bin = QCoreApplication::applicationDirPath();
    const QDir folder(work.path());
    for (const char* name : {"counter.bas", "counter-terminal.bas"})
        QFile::copy(QStringLiteral(VQ_EXAMPLES_DIR "/card/") + QLatin1String(name), folder.filePath(QLatin1String(name)));
    projects::SetCompilerRunSettings({bin + QStringLiteral("/drevlin"), 30000, 30000});
    {
        projects::CardProject card;
        card.Application(0)->SetSourceFile(QFileInfo(folder.filePath(QStringLiteral("counter.bas"))));
        card.SetVirtualReader(kReader);
        card.SetProjectFileName(folder.filePath(QStringLiteral("counter.VQC")));
        if (!Compile(card, card.Application(0))) return Fail("the card program did not compile");
        projects::TerminalProject terminal;
        terminal.Application()->SetSourceFile(QFileInfo(folder.filePath(QStringLiteral("counter-terminal.bas"))));
        terminal.SetComPort(kReader);
        terminal.SetProjectFileName(folder.filePath(QStringLiteral("counter-terminal.VQT")));
        if (!Compile(terminal, terminal.Application()) || !terminal.Save())
            return Fail("the terminal program did not compile");
    }

    QProcess cardSide;
    cardSide.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cardSide.start(bin + QStringLiteral("/tovanel_lockstep_card"),
                   {folder.filePath(QStringLiteral("counter.VQC")), QString::number(kBreakpointLine)});
    if (NextLine(cardSide, 60000) != QStringLiteral("ready")) return Fail("the card side did not start");

    termdbg::TerminalApplicationData data;
    projects::TerminalProject project;
    termdbg::ConsoleWindow console;
    termdbg::TerminalProgramHandler handler(data, project, console);
    termdbg::TerminalForm window(data, handler, project, console);
    termdbg::TerminalDebuggerProcess process{data, handler, window, project};
    const std::string path = folder.filePath(QStringLiteral("counter-terminal.VQT")).toStdString();
    const char* arguments[] = {"tovanel", path.c_str()};
    if (!termdbg::StartUp(process, 2, arguments) || !handler.Debugger()) return Fail("the project did not open");
    window.resize(760, 520);
    console.resize(760, 300);
    dbg::TerminalDebugger& terminal = *handler.Debugger();

    // Tovanel runs; the card stops at its breakpoint in the first command. Tovanel's Run, while it
    // waits, asks brolwick to run: the card answers and stops again in the second command, with
    // the first answer printed in tovanel's console.
    const QString stop = QStringLiteral("stop %1").arg(kBreakpointLine);
    auto stoppedWhileTheTerminalWaits = [&] {
        return NextLine(cardSide, 60000) == stop &&
               WaitFor([&] { return terminal.State().load() == dbg::psCardWaits; }, 10000);
    };
    int result = 0;
    window.Form().actionRun->trigger();
    bool stopped = stoppedWhileTheTerminalWaits();
    if (stopped) {
        window.Form().actionRun->trigger();
        stopped = stoppedWhileTheTerminalWaits();
    }
    if (!stopped) {
        result = Fail("the card did not stop at the breakpoint while the terminal waits");
    } else if (screenshot.isEmpty()) {
        result = QApplication::exec();
    } else {
        const QString cardShot = folder.filePath(QStringLiteral("brolwick.png"));
        cardSide.write(("shot " + cardShot + "\n").toUtf8());
        const bool cardSaved = NextLine(cardSide, 30000) == QStringLiteral("shot");
        WaitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000);
        WaitFor([] { return false; }, 600);  // let the views settle
        const QPixmap tovanel = window.grab();
        const QPixmap programConsole = console.grab();
        const QImage brolwick(cardShot);
        if (!cardSaved || brolwick.isNull()) {
            result = Fail("brolwick's picture is missing");
        } else {
            constexpr int kGap = 8;
            const int left = qMax(tovanel.width(), programConsole.width());
            QImage picture(left + kGap + brolwick.width(),
                           qMax(tovanel.height() + kGap + programConsole.height(), brolwick.height()),
                           QImage::Format_RGB32);
            picture.fill(QColor(0x40, 0x40, 0x48));
            QPainter painter(&picture);
            painter.drawPixmap(0, 0, tovanel);
            painter.drawPixmap(0, tovanel.height() + kGap, programConsole);
            painter.drawImage(left + kGap, 0, brolwick);
            painter.end();
            result = picture.save(screenshot, "PNG") ? 0 : 1;
        }
    }
    // The card answers, so that the terminal's thread ends; then the card side ends.
    cardSide.write("run\n");
    handler.UnloadProgram();
    cardSide.closeWriteChannel();
    if (!cardSide.waitForFinished(30000)) cardSide.kill();
    return result;
}
