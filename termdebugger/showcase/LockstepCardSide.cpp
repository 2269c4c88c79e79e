// The card side of the lockstep test: brolwick's objects, start-up and window as its main builds
// them, serving a card project on its virtual reader, with a user at the window scripted over
// stdin. Arguments: the project file and the source line of the card breakpoint. Every stop of
// the card is written to stdout as "stop <line>"; the lines "run" and "pause" on stdin trigger
// the window's Run and Pause, "query" writes the card's pause flag as "pause <0|1>", "quit" ends the event loop.
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdio>
#include <iostream>
#include <string>

#include "DbgLib/CardDebugger.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardDebuggerApplication.h"
#include "carddebugger/Hooks.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SelvandorForm.h"
#include "carddebugger/StartUp.h"
#include "debugwindows/ProgramSignals.h"
#include "machine/DebugFileReader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"

namespace {

// The source line of a code address by the debug file's line records, -1 outside the source.
int LineOf(const machine::DebugFile& file, uint32_t address) {
    int line = -1;
    for (size_t i = 0; i + 1 < file.lines.size() && file.lines[i].address <= address; ++i)
        line = int16_t(file.lines[i].file) >= 0 ? int(file.lines[i].line) : -1;
    return line;
}

uint32_t AddressOfLine(const machine::DebugFile& file, int line) {
    for (const auto& l : file.lines)
        if (int16_t(l.file) >= 0 && int(l.line) == line) return l.address;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROJECT.VQC BREAKPOINT-LINE\n", argv[0]);
        return 2;
    }
    int qtArgc = 1;
    carddbg::CardDebuggerApplication app(qtArgc, argv);
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler(data, project);
    carddbg::SelvandorForm window(data, handler, project);
    carddbg::CardIoHook.store(&carddbg::LogReaderTraffic);
    carddbg::CardDebuggerProcess process{data, handler, window, project};
    const char* startArgv[] = {"brolwick", argv[1]};
    if (!carddbg::StartUp(process, 2, startArgv) || handler.Debugger() == nullptr) {
        std::printf("error start-up\n");
        return 1;
    }
    dbg::CardDebugger& card = *handler.Debugger();
    const std::string debugFile = QFileInfo(project.Application(0)->DebugFile()).absoluteFilePath().toStdString();
    const machine::DebugFile lines = machine::DebugFile::Read(debugFile);
    const uint32_t breakpoint = AddressOfLine(lines, std::stoi(argv[2]));
    if (breakpoint == 0) {
        std::printf("error no code on line %s\n", argv[2]);
        return 1;
    }
    card.SetBreakpoint(breakpoint);
    window.show();

    QObject::connect(&window.Signals(), &debugwindows::ProgramSignals::UpdateFormSignal, &window, [&] {
        if (card.State().load() != dbg::psPaused) return;
        std::printf("stop %d\n", LineOf(lines, card.GetPCRegister()));
        std::fflush(stdout);
    }, Qt::QueuedConnection);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        std::string command;
        if (!std::getline(std::cin, command) || command == "quit") {
            input.setEnabled(false);
            // Ends the loop without closing the window: closing would ask to save the project.
            QCoreApplication::exit(0);
        } else if (command == "run") {
            window.Run();
        } else if (command == "pause") {
            window.Pause();
        } else if (command == "query") {
            std::printf("pause %d\n", card.Request().pause.load() ? 1 : 0);
            std::fflush(stdout);
        } else if (command.rfind("shot ", 0) == 0) {
            window.resize(900, 760);
            const QDeadlineTimer deadline(10000);
            while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const QDeadlineTimer settle(600);  // let the views settle
            while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const bool saved = window.grab().save(QString::fromStdString(command.substr(5)), "PNG");
            std::printf(saved ? "shot\n" : "error shot\n");
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    const int result = QApplication::exec();
    project.ClearModified();
    carddbg::CardIoHook.store(nullptr);
    return result;
}
