// halvery with the real debuggers, on a display (Xvfb): opens the kit's example multi-projects
// "Errors" and "Counter" (from the kit's examples folder, copied into a temporary user folder), builds Errors (its compiler
// error becomes a link that opens the source at the line in the editor), builds Counter, starts
// brolwick and tovanel on Counter's card pair, sees both running (red) in the tree and stops
// both through the window-tag close hand-shake. Each step is checked; the exit code is 0 only
// when every check held. With --screenshot FILE.png the screen is written at three moments:
// FILE.build.png, FILE.png (both debuggers running) and FILE.stopped.png.
//
//   halvery_debuggers_scenario [--screenshot FILE.png]
//
// The kit is this program's own folder: the debuggers, the compiler and "Examples".
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QUrlQuery>
#include <QWindow>

#include "devenv/CaldrithInterface.h"
#include "devenv/CompilerOutputBrowser.h"
#include "devenv/ExampleProjects.h"
#include "devenv/MainWindow.h"
#include "devenv/ProjectsTreeWidget.h"
#include "devenv/StartUp.h"
#include "guikit/KitChannels.h"
#include "guikit/UserPrompt.h"

namespace {

int failures = 0;

void Check(bool condition, const char* what) {
    std::fprintf(stderr, "%s: %s\n", condition ? "ok" : "FAILED", what);
    if (!condition) ++failures;
}

template <class Condition>
bool WaitFor(Condition condition, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void Settle(int ms) {
    WaitFor([] { return false; }, ms);
}

// The whole screen, so that the debuggers' windows show beside halvery's.
void Shoot(const QString& png) {
    if (png.isEmpty()) return;
    Settle(700);
    QScreen* screen = QGuiApplication::primaryScreen();
    const bool written = screen && screen->grabWindow(0).save(png, "PNG");
    Check(written, qPrintable(QStringLiteral("picture %1 written").arg(png)));
}

// Presses a key on the display after the delay, as a person at the debugger's question box
// would: through the X test extension (python3 and libXtst), in a process of its own so that
// halvery may be busy meanwhile.
void PressKeyLater(const char* keysym, int delayMs) {
    static const char script[] =
        "import ctypes, sys, time\n"
        "time.sleep(int(sys.argv[2]) / 1000)\n"
        "x = ctypes.cdll.LoadLibrary('libX11.so.6')\n"
        "t = ctypes.cdll.LoadLibrary('libXtst.so.6')\n"
        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
        "d = ctypes.c_void_p(x.XOpenDisplay(None))\n"
        "code = x.XKeysymToKeycode(d, x.XStringToKeysym(sys.argv[1].encode()))\n"
        "t.XTestFakeKeyEvent(d, code, True, 0)\n"
        "t.XTestFakeKeyEvent(d, code, False, 0)\n"
        "x.XFlush(d)\n"
        "x.XCloseDisplay(d)\n";
    QProcess::startDetached(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script),
                                                        QString::fromLatin1(keysym), QString::number(delayMs)});
}

// Resizes the main window of brolwick (its title begins "Selvandor Program") by 40 x 30 pixels
// once it is shown, as a person dragging its corner would: a change of the window layout that
// brolwick keeps in its project. Through Xlib (python3), as the key presses above; the person
// takes a moment after the window appears. Whether the window was found within 10 s.
bool ResizeBrolwickWindow() {
    static const char script[] =
        "import ctypes, re, subprocess, sys, time\n"
        "def shown():\n"
        "    tree = subprocess.run(['xwininfo', '-root', '-children'], capture_output=True, text=True).stdout\n"
        "    m = re.search(r'(0x[0-9a-f]+) \"Selvandor Program[^\"]*\": \\(\"brolwick\" \"brolwick\"\\)\\s+(\\d+)x(\\d+)', tree)\n"
        "    if m and 'IsViewable' in subprocess.run(['xwininfo', '-id', m.group(1)], capture_output=True, text=True).stdout:\n"
        "        return m\n"
        "m = None\n"
        "for i in range(100):\n"
        "    m = shown()\n"
        "    if m: break\n"
        "    time.sleep(0.1)\n"
        "if not m: sys.exit(1)\n"
        "time.sleep(0.3)\n"
        "x = ctypes.cdll.LoadLibrary('libX11.so.6')\n"
        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
        "d = ctypes.c_void_p(x.XOpenDisplay(None))\n"
        "x.XResizeWindow(d, ctypes.c_ulong(int(m.group(1), 16)), int(m.group(2)) + 40, int(m.group(3)) + 30)\n"
        "x.XFlush(d)\n"
        "x.XCloseDisplay(d)\n";
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)}) == 0;
}

QTreeWidgetItem* SubProjectItem(QTreeWidgetItem* project, int group) {
    QTreeWidgetItem* item = project ? project->child(group) : nullptr;
    return item && item->childCount() > 0 ? item->child(0) : nullptr;
}

bool Red(const QTreeWidgetItem* item) { return item && item->foreground(0).color() == QColor(Qt::red); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString png;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            png = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: halvery_debuggers_scenario [--screenshot FILE.png]\n");
            return 2;
        }
    }
    const QString examples = devenv::KitExamplesFolder();
    QString base = png;
    if (base.endsWith(QStringLiteral(".png"))) base.chop(4);
    QTemporaryDir temporary;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temporary.filePath(QStringLiteral("settings")));
    qputenv("VQ_REGISTRY_DIR", temporary.filePath(QStringLiteral("registry")).toLocal8Bit());
    devenv::BatchPrompt answering;
    guikit::ScopedPrompt prompt(answering);

    devenv::CaldrithInterface editor;
    devenv::MainWindow window(editor);
    devenv::WindowTreeServices& services = window.Services();
    services.debuggers.programFolder = QCoreApplication::applicationDirPath();
    devenv::ProjectsTreeWidget* tree = window.ProjectsTree();
    window.resize(900, 620);
    window.move(0, 0);
    window.show();
    window.FinishStartUp();
    WaitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000);

    const QString user = temporary.filePath(QStringLiteral("Examples"));
    const QString errorsFile = devenv::PrepareExample(QStringLiteral("Errors"), examples, user, &window);
    const QString counterFile = devenv::PrepareExample(QStringLiteral("Counter"), examples, user, &window);
    Check(!errorsFile.isEmpty() && !counterFile.isEmpty(), "the examples are copied into the user folder");
    // A mistake in the user's copy of the terminal program of Errors, on a line of its own.
    QFile source(QFileInfo(errorsFile).dir().filePath(QStringLiteral("errors-terminal.bas")));
    Check(source.open(QIODevice::Append) && source.write("Print 1 +\n") > 0, "a mistake is added to errors-terminal.bas");
    source.close();
    int mistakeLine = 0;
    if (source.open(QIODevice::ReadOnly)) mistakeLine = int(source.readAll().count('\n'));
    source.close();
    devenv::Project* errors = window.openProject(QFileInfo(errorsFile), true, false);
    devenv::Project* counter = window.openProject(QFileInfo(counterFile), true, false);
    Check(errors && counter && tree->topLevelItemCount() == 2, "both multi-projects are in the tree");
    if (failures) return 1;
    tree->expandAll();

    // Build Errors: the compiler's message is a link to the file and line.
    QTreeWidgetItem* errorsItem = tree->topLevelItem(0);
    QTreeWidgetItem* counterItem = tree->topLevelItem(1);
    if (errorsItem->text(0).contains(QStringLiteral("Counter"))) std::swap(errorsItem, counterItem);
    tree->SetContextItem(errorsItem);
    tree->Build();
    const QString html = window.CompilerOutput()->toHtml();
    const qsizetype href = html.indexOf(QStringLiteral("href=\""));
    Check(href >= 0, "the build of Errors shows a link on its error");
    if (href >= 0) {
        const qsizetype start = href + 6;
        QString href = html.mid(start, html.indexOf(QLatin1Char('"'), start) - start);
        href.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const QUrl link(href);
        std::fprintf(stderr, "link: %s\n", qPrintable(link.toString()));
        const QUrlQuery query(link);
        Check(query.queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded) == source.fileName() &&
                  query.queryItemValue(QStringLiteral("line")).toInt() == mistakeLine,
              "the link names errors-terminal.bas and the line of the mistake");
        window.CompilerErrorClicked(link);
    }
    Shoot(base.isEmpty() ? QString() : base + QStringLiteral(".build.png"));

    // Build Counter, then start its debuggers.
    tree->SetContextItem(counterItem);
    tree->Build();
    tree->SetContextItem(counterItem);
    tree->Start();
    QTreeWidgetItem* terminal = SubProjectItem(counterItem, 0);
    QTreeWidgetItem* card = SubProjectItem(counterItem, 1);
    Check(terminal && card, "Counter has a terminal program and a card");
    if (!terminal || !card) return 1;
    const QString terminalKey = terminal->toolTip(0);
    const QString cardKey = card->toolTip(0);
    auto kindServed = [&](const QString& key) -> uint32_t {
        const pid_t pid = services.debuggers.Pid(key);
        if (pid <= 0) return 0;
        const std::optional<uint32_t> word = guikit::ReadWindowTag(pid, 200);
        return word && guikit::HasKitTag(*word) ? guikit::KindOf(*word) : 0;
    };
    Check(WaitFor([&] { return kindServed(terminalKey) == 3; }, 20000), "tovanel runs and serves its window tag");
    Check(WaitFor([&] { return kindServed(cardKey) == 2; }, 20000), "brolwick runs and serves its window tag");
    tree->RefreshTree();
    Check(Red(terminal) && Red(card), "both sub-projects are shown running (red)");
    // halvery below the two debuggers' windows, Counter at the top of its tree.
    window.setGeometry(0, 470, 1280, 330);
    errorsItem->setExpanded(false);
    window.showCompilerOutput(false);
    Shoot(png);

    // Stop tovanel: asked through the close hand-shake, it closes.
    tree->SetContextItem(terminal);
    tree->Stop();
    Check(WaitFor([&] { return !services.debuggers.IsDebuggerRunning(terminalKey); }, 10000),
          "tovanel closed on the hand-shake");
    Check(services.debuggers.IsDebuggerRunning(cardKey), "brolwick still runs after tovanel's stop");

    // Stop brolwick after a change of its window (resized): it asks its own save question first;
    // answered Cancel, it refuses and runs on.
    Check(ResizeBrolwickWindow(), "brolwick's window is resized");
    tree->SetContextItem(card);
    tree->Stop();
    Check(services.debuggers.IsDebuggerRunning(cardKey), "brolwick has not closed while it asks");
    Shoot(base.isEmpty() ? QString() : base + QStringLiteral(".asking.png"));
    PressKeyLater("Escape", 0);
    auto cardState = [&]() -> int {
        const std::optional<uint32_t> word = guikit::ReadWindowTag(services.debuggers.Pid(cardKey), 200);
        return word ? int(guikit::StateOf(*word)) : -1;
    };
    Check(WaitFor([&] { return cardState() == guikit::closeRefused; }, 10000),
          "brolwick answered the close request refused (state 2)");
    tree->RefreshTree();
    Check(services.debuggers.IsDebuggerRunning(cardKey) && Red(card), "brolwick runs on and is shown running");

    // Asked again and answered No (do not save): it closes.
    PressKeyLater("n", 600);
    tree->Stop();
    Check(WaitFor([&] {
              tree->CheckForStopped();
              return !services.debuggers.IsDebuggerRunning(cardKey);
          }, 10000),
          "brolwick closed on the second hand-shake");
    // The next refresh (the watch's, or the window's on activation) shows them stopped.
    Check(WaitFor([&] {
              tree->RefreshTree();
              return !Red(terminal) && !Red(card);
          }, 5000),
          "both sub-projects are shown stopped (black)");
    Shoot(base.isEmpty() ? QString() : base + QStringLiteral(".stopped.png"));

    if (editor.Editor) {
        editor.Editor->FreeResources();
        editor.Editor = nullptr;
        window.HostWidget()->Editor = nullptr;
    }
    std::fprintf(stderr, "%s\n", failures ? "scenario FAILED" : "scenario passed");
    return failures ? 1 : 0;
}
