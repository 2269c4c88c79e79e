// The I/O window with card traffic of three readers (T=0 with the simulated card's ATR, T=1 and
// contactless), logged from a thread of its own as a program thread would, for tools/screenshots.
//
//   debugwindows_io_showcase [--screenshot FILE.png]
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDockWidget>
#include <QMainWindow>
#include <QWindow>

#include "DbgLib/ProgramInterfaces.h"
#include "debugwindows/IOWindow.h"
#include "projects/TerminalProject.h"

namespace {

// Answers as a terminal debugger with no program loaded: both debugger pointers are null, and the
// I/O window shows only what is logged to it.
class NoProgramData : public dbg::VQMDApplicationData {
public:
    bool IsTerminal() const override { return true; }
    dbg::Debugger* CurrentDebugger() override { return nullptr; }
    dbg::VQBasicDebugger* CurrentMachine() override { return nullptr; }
    std::string DefaultSourceFile() override { return {}; }
    std::vector<std::string> SourceFileList() override { return {}; }
    void UpdateTitle() override {}
    bool ExecutionPointVisible() const override { return false; }
    const char* ProgramName() const override { return "Terminal Program"; }
};

// Every request throws, so an attempt to control a program from this showcase shows up at once
// instead of passing unnoticed.
class NoProgramHandler : public dbg::VQMDProgramHandler {
public:
    bool CheckAndLoad() override { throw std::logic_error("program handler: not implemented"); }
    bool LoadProgram() override { throw std::logic_error("program handler: not implemented"); }
    void Restart() override { throw std::logic_error("program handler: not implemented"); }
    void StartThread() override { throw std::logic_error("program handler: not implemented"); }
    void StopThread() override { throw std::logic_error("program handler: not implemented"); }
    void UnloadProgram() override { throw std::logic_error("program handler: not implemented"); }
};

// One call of LogTraffic: port tells the three readers apart, and kind is one of the io constants.
struct Event {
    int port;
    int kind;
    std::vector<uint8_t> bytes;
};

const std::vector<Event>& Session() {
    using namespace debugwindows;
    // Built once, on the first call, which comes from the program thread; C++ makes the
    // initialisation of a local static thread-safe. The order of the entries is the order in which
    // they are logged.
    static const std::vector<Event> events = {
        {1, ioAtr, {0x3B, 0xFD, 0x13, 0x00, 0xFF, 0xC0, 0x80, 0x31, 0x80, 0x75, 0x56, 0x51,
                    0x34, 0x2E, 0x31, 0x20, 0x52, 0x53, 0x41, 0x2D, 0x41, 0x45, 0x53, 0xA3}},
        {1, ioCommand, {0x00, 0xA4, 0x04, 0x00, 0x07}},
        {1, ioResponse, {0xA4}},
        {1, ioCommand, {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10}},
        {1, ioResponse, {0x61, 0x12}},
        {1, ioCommand, {0x00, 0xC0, 0x00, 0x00, 0x12}},
        {1, ioResponse, {0xC0, 0x6F, 0x10, 0x84, 0x07, 0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10,
                         0xA5, 0x05, 0x50, 0x03, 0x56, 0x51, 0x34, 0x90, 0x00}},
        {1, ioCommand, {0x80, 0xCA, 0x9F, 0x17, 0x04}},
        {1, ioResponse, {0xCA, 0x9F, 0x17, 0x01, 0x03, 0x90, 0x00}},
        {2, ioAtr, {0x3B, 0x80, 0x01, 0x81}},
        {2, ioCommand, {0x00, 0x00, 0x0A, 0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x62, 0x6D}},
        {2, ioResponse, {0x00, 0x00, 0x02, 0x90, 0x00, 0x92}},
        {2, ioCommand, {0x00, 0x40, 0x05, 0x00, 0xB0, 0x00, 0x00, 0x08, 0xFD}},
        {2, ioResponse, {0x00, 0x40, 0x0A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00, 0x52}},
        {3, ioContactlessCommand, {0x07, 0x26}},
        {3, ioContactlessResponse, {0x08, 0x04, 0x00}},
        {3, ioContactlessCommand, {0x00, 0x02, 0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x11, 0x22, 0x00}},
        {3, ioContactlessResponse, {0x08, 0x02, 0x90, 0x00, 0x33, 0x44}},
        {3, ioContactlessCommand, {0x00, 0xC2, 0xE0, 0xB4, 0x00}},
        {3, ioContactlessResponse, {0x08, 0xC2, 0xE0, 0xB4}},
    };
    return events;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before QApplication is built, because that removes the options it knows from argc
    // and argv. A Qt option on the command line is therefore refused with status 2.
    if (argc != 1 && !(argc == 3 && std::strcmp(argv[1], "--screenshot") == 0)) {
        std::fprintf(stderr, "usage: debugwindows_io_showcase [--screenshot FILE.png]\n");
        return 2;
    }
    QApplication app(argc, argv);
    NoProgramData data;
    NoProgramHandler handler;
    projects::TerminalProject project;
    debugwindows::Zoom zoom;
    // No main window is given, so that pointer stays null. The context and what it refers to are
    // declared before the window and so outlive the view inside it.
    debugwindows::WindowContext context{data, handler, project, zoom};

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tovanel - card traffic"));
    auto* io = new debugwindows::IOWindowEdit(context);
    io->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    auto* dock = new QDockWidget(QStringLiteral("I/O"), &window);
    // The dock takes ownership of the view and the window owns the dock, so neither is deleted
    // here.
    dock->setWidget(io);
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    window.resize(900, 520);
    window.show();

    std::thread program([io] {
        // The length is passed as 16 bits, so an entry must stay below 65536 bytes.
        for (const Event& e : Session()) io->LogTraffic(e.port, e.bytes.data(), uint16_t(e.bytes.size()), e.kind);
    });
    // The GUI thread handles no events while it waits here, so the logging must not depend on it.
    // After the join all the traffic has been logged, and the picture cannot miss any of it.
    program.join();

    if (argc == 1) return QApplication::exec();

    const QDeadlineTimer deadline(10000);
    // The window handle may not exist yet, hence the first test. After ten seconds the picture is
    // taken even if the window was never reported as exposed, so the tool cannot hang on such a
    // platform.
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    // The view is brought up to date before the cursor moves, so the picture begins at the top of
    // the whole log. The events handled afterwards let the scrolling take effect before the grab.
    io->ForceUpdate();
    io->moveCursor(QTextCursor::Start);
    QCoreApplication::processEvents();
    // Written as PNG whatever the file's extension; a file that cannot be written gives status 1.
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "debugwindows_io_showcase: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
