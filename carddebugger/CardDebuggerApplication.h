// Brolwick's Qt application. A FatalError that a menu action or another event handler lets
// escape (a part of the kit that is not built yet says "not implemented: ..." so) is shown in a
// "Fatal Error" box and the event counts as handled, instead of unwinding through the event loop,
// which would end the process.
#pragma once

#include <QApplication>

#include <functional>

namespace carddbg {

// Runs deliver and returns its result; a FatalError it throws is shown ("Fatal Error", the
// error's text) and gives false. Other exceptions pass on.
bool DeliverShowingFatalErrors(const std::function<bool()>& deliver);

class CardDebuggerApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace carddbg
