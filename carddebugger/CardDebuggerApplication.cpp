/*
 * Passes Qt's event delivery through one try block, so a FatalError ends in a message box and a
 * false result.
 */
#include "carddebugger/CardDebuggerApplication.h"

#include "errors/Errors.h"
#include "guikit/UserPrompt.h"

namespace carddbg {

bool DeliverShowingFatalErrors(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (const cardcomm::FatalError& e) {
        guikit::Prompt().Message(guikit::PromptKind::critical, QApplication::activeWindow(),
                                 QStringLiteral("Fatal Error"), QString::fromLatin1(e.text));
        return false;
    }
}

bool CardDebuggerApplication::notify(QObject* receiver, QEvent* event) {
    // The lambda defers the base class call so that it runs inside the wrapper's try block.
    return DeliverShowingFatalErrors([&] { return QApplication::notify(receiver, event); });
}

}  // namespace carddbg
