// brolwick, the card-program debugger: one card project (from the command line, @ response files
// allowed), its program in a simulated card served on a virtual reader, and the main window.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QScreen>

#include <cstdio>

#include "cardcomm/CardReaderManager.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardDebuggerApplication.h"
#include "carddebugger/Hooks.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SelvandorForm.h"
#include "carddebugger/StartUp.h"
#include "projects/CardProject.h"

int main(int argc, char** argv) {
    carddbg::CardDebuggerApplication app(argc, argv);
    // The physical readers (serial and PC/SC) that Download to Real Card opens.
    cardcomm::InstallHostReaders();
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler(data, project);
    carddbg::SelvandorForm window(data, handler, project);

    // The frame ends at the right edge of the desktop's available area.
    if (const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen())
        window.move(carddbg::RightEdgePosition(screen->availableGeometry(), window.frameGeometry()));
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        for (int pass = 0; pass < 30; ++pass)
            if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }

    QString error;
    if (!window.ServeWindowTag(guikit::ProgramKind::brolwick, &error))
        std::fprintf(stderr, "brolwick: the window tag is not served: %s\n", error.toLocal8Bit().constData());
    carddbg::CardIoHook.store(&carddbg::LogReaderTraffic);

    carddbg::CardDebuggerProcess process{data, handler, window, project};
    const bool started = carddbg::StartUp(process, argc, argv);
    int result = 1;
    if (started) {
        window.show();
        result = QApplication::exec();
    }
    carddbg::CardIoHook.store(nullptr);
    return result;
}
