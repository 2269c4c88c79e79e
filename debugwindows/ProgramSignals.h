// The one way from a program thread to the windows: the engine's reports (stopped, running,
// paused, a message box) become queued signals, delivered in the GUI thread. The adapter keeps
// nothing of the debugger, so a signal delivered after the program was unloaded only makes the
// window read the current (maybe absent) debugger again.
#pragma once

#include <QObject>
#include <QString>

#include <string>

#include "DbgLib/ProgramThread.h"

namespace debugwindows {

class ProgramSignals : public QObject, public dbg::ProgramThreadListener {
    Q_OBJECT
public:
    explicit ProgramSignals(QObject* parent = nullptr) : QObject(parent) {}

    // Program thread.
    void UpdateForm() override { emit UpdateFormSignal(); }
    void UpdateIOWindow() override { emit UpdateIOWindowSignal(); }
    void RemoteProgramRunning() override { emit RemoteProgramRunningSignal(); }
    void RemoteProgramPaused() override { emit RemoteProgramPausedSignal(); }
    void MessageBox(int type, const std::string& title, const std::string& text) override {
        emit MessageBoxSignal(type, QString::fromStdString(title), QString::fromStdString(text));
    }

signals:
    // Connect with Qt::QueuedConnection: the receivers live in the GUI thread.
    void UpdateFormSignal();
    void UpdateIOWindowSignal();
    void RemoteProgramRunningSignal();
    void RemoteProgramPausedSignal();
    void MessageBoxSignal(int type, QString title, QString text);
};

}  // namespace debugwindows
