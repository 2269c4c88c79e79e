// The I/O window: the log of the card traffic of the debugged program's readers, one coloured
// line per answer to reset, command and response. Readers report in the program thread through
// LogTraffic, which classifies and stores the event and, at most once until the GUI thread has
// rendered, emits the queued UpdateRequested; the GUI thread renders what was stored.
#pragma once

#include <QString>

#include <cstdint>

#include "debugwindows/FastTextEdit.h"
#include "debugwindows/IOTraffic.h"
#include "debugwindows/OutputBrowser.h"
#include "machine/EngineListener.h"

class QAction;
class QMenu;

namespace debugwindows {

class IOWindowEdit : public FastTextEdit {
    Q_OBJECT
public:
    IOWindowEdit(WindowContext& context, QWidget* parent = nullptr);
    ~IOWindowEdit() override;

    // Program thread (or any one thread at a time): one event of a reader; kind as IoTrafficKind.
    void LogTraffic(int port, const uint8_t* bytes, uint16_t length, int kind);

    bool ToolTipActive() const { return toolTipActive_; }
    IoTrafficLog& Store() { return log_; }

signals:
    // Emitted from the program thread; connected queued to Update().
    void UpdateRequested();

public slots:
    // Renders when the window is visible.
    void Update();
    // Renders at once.
    void ForceUpdate();
    void ActivateToolTip();
    void Clear();
    void SaveAsText();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    size_t ShowMessage(uint8_t type, uint8_t split, const uint8_t* data, size_t length);

    IoTrafficLog log_;
    bool toolTipActive_ = true;
    QString savedToolTip_;
    TextViewMenu menu_;
    QAction* toolTipSwitch_ = nullptr;
};

// Sends the card traffic that an engine reports (machine::ForwardCardTraffic) to an I/O window,
// with the reader's number as the port; the card debugger passes port 0.
class IOTrafficForwarder : public machine::EngineListener {
public:
    IOTrafficForwarder(IOWindowEdit& window, bool fixedPortZero) : window_(window), portZero_(fixedPortZero) {}
    void CardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) override;

private:
    IOWindowEdit& window_;
    bool portZero_;
};

}  // namespace debugwindows
