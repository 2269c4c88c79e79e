// What the main window and the compile dialog share around the parts of the card debugger that
// are built apart from them: a part that is missing says so in a message box
// ("not implemented: ...") and does nothing else.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace projects {
class CardProject;
}

namespace carddbg {

// Runs a load of applications into the simulated card; a FatalError (a part that is not built)
// or a FileException escaping it is shown in a critical box titled "Load Application" instead of
// leaving the event handler.
void RunApplicationLoad(QWidget* parent, const std::function<void()>& load);

// Download to Real Card: the download dialog of the main window (created on first use as its
// child and kept), or for a multi-application program the application-loader dialog.
void RunDownloadDialog(QWidget* mainWindow, projects::CardProject& project, bool multiApplication);

// The message of a part that is not built: a critical box "not implemented: <what>".
void ReportNotImplemented(QWidget* parent, const QString& what);

}  // namespace carddbg
