// The picture of a shown widget for tools/screenshots, taken once its window is on the screen.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace carddbg::showcase {

// Waits up to 10 s for the window to be exposed, then writes the PNG; false (with a message
// naming `program`) when it cannot be written.
inline bool Shoot(QWidget& widget, const char* path, const char* program) {
    const QDeadlineTimer deadline(10000);
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    if (widget.grab().save(QString::fromLocal8Bit(path), "PNG")) return true;
    std::fprintf(stderr, "%s: cannot write %s\n", program, path);
    return false;
}

}  // namespace carddbg::showcase
