// What the card debugger's picture programs share: a prompt that answers at once, so that the
// dialogs stay open for the picture, and the picture of a widget once its window is exposed.
#pragma once

#include <cstdio>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QWidget>
#include <QWindow>

#include "guikit/UserPrompt.h"

namespace carddbg::showcase {

// Answers every message with OK and shows every dialog without waiting for it.
class ShowOnlyPrompt : public guikit::UserPrompt {
public:
    QMessageBox::StandardButton Message(guikit::PromptKind, QWidget*, const QString&, const QString&,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        return QMessageBox::Ok;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString ExistingFolder(QWidget*, const QString&, const QString&) override { return {}; }
    int RunDialog(QDialog& dialog) override {
        dialog.show();
        return QDialog::Accepted;
    }
};

// Writes the widget as a PNG once it is on the screen; false (with a line on standard error
// naming the program) when the file cannot be written.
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
