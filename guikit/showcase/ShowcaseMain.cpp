// A small window of the kit's own: the source view of a program with a breakpoint mark and the
// kit's icons on its tool bar. tools/screenshots photographs it until the GUI programs bring
// their own scenes.
//
//   guikit_showcase SOURCE LINE [--screenshot FILE.png]
#include <cstdio>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>

#include <Qsci/qsciscintilla.h>

#include "guikit/Icons.h"

// Accepts 3 arguments, program name included, or 5 with --screenshot in fourth place. Returns 2
// for a wrong command line, 1 when the source cannot be read or the picture cannot be written, and
// 0 after a picture; without --screenshot the result is that of the event loop.
int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--screenshot") == 0)) {
        std::fprintf(stderr, "usage: guikit_showcase SOURCE LINE [--screenshot FILE.png]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    const int breakLine = std::atoi(argv[2]);  // 1-based
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "guikit_showcase: cannot read %s\n", argv[1]);
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Brolwick - %1").arg(QFileInfo(source).fileName()));
    for (const char* menu : {"&File", "&Edit", "&View", "&Debug", "&Help"}) {
        window.menuBar()->addMenu(QString::fromLatin1(menu));
    }
    QToolBar* tools = window.addToolBar(QStringLiteral("Debug"));
    tools->setIconSize(QSize(24, 24));
    for (const QString& name : guikit::KitIconNames()) {
        tools->addAction(guikit::KitIcon(name), name);
    }

    QFont mono(QStringLiteral("DejaVu Sans Mono"), 10);
    auto* view = new QsciScintilla;
    view->setFont(mono);
    view->setMarginsFont(mono);
    view->setText(QString::fromLatin1(file.readAll()));
    view->setReadOnly(true);
    view->setMarginType(0, QsciScintilla::SymbolMargin);
    view->setMarginWidth(0, 22);
    view->setMarginLineNumbers(1, true);
    // The margin becomes as wide as this text in the margin font, room for five digits, so the
    // font is set first.
    view->setMarginWidth(1, QStringLiteral("00000"));
    const int breakpoint = view->markerDefine(guikit::KitIcon(QStringLiteral("breakpoint")).pixmap(16, 16).toImage());
    // A Background marker draws no symbol but colours the whole line, so the line gets two
    // markers: this one and the icon in margin 0.
    const int lineMark = view->markerDefine(QsciScintilla::Background);
    view->setMarkerBackgroundColor(QColor(0xF6, 0xD5, 0xD4), lineMark);
    view->markerAdd(breakLine - 1, breakpoint);
    view->markerAdd(breakLine - 1, lineMark);
    view->setCursorPosition(breakLine - 1, 0);
    // The window takes ownership of the view, which was made without a parent.
    window.setCentralWidget(view);
    window.statusBar()->addWidget(new QLabel(QFileInfo(source).absoluteFilePath()));
    window.resize(900, 480);
    window.show();

    if (argc == 3) return QApplication::exec();

    // Photograph once the window is on the screen.
    const QDeadlineTimer deadline(10000);
    // Ends when the window is exposed or after 10 seconds; in the second case the picture is taken
    // all the same.
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Lets events that are still queued, such as a first paint or layout, run before the grab.
    QCoreApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[4]), "PNG")) {
        std::fprintf(stderr, "guikit_showcase: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
