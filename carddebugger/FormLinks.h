// What the main window calls in parts of the card debugger that live apart from it: the compile
// dialog, the loads of a multi-application card's applications, the file-system viewer and the
// download to a real card. Until a part exists, its entry says so in a message box
// ("not implemented: ...") and does nothing else.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace projects {
class CardProject;
}

namespace carddbg {

class SelvandorProgramHandler;

// The compile dialog, created once with the window as parent and kept.
class CompileDialogLink {
public:
    virtual ~CompileDialogLink() = default;
    // Hands the dialog the project and the application tab to select (-1: none chosen), runs it
    // modally and returns its result: 1 when the program was compiled and is to be loaded.
    virtual int Execute(projects::CardProject& project, int application) = 0;
};
std::unique_ptr<CompileDialogLink> MakeCompileDialog(QWidget* parent, SelvandorProgramHandler& handler);

// The program handler's loads of a multi-application card's applications into the simulated
// card (through the in-process reader 300).
void LoadAllApplications(SelvandorProgramHandler& handler, QWidget* parent);
void LoadApplication(SelvandorProgramHandler& handler, QWidget* parent, int index, bool first);
void ReloadApplications(SelvandorProgramHandler& handler, QWidget* parent);

// The file-system viewer shown (true) or hidden; false when it cannot be shown.
bool ShowFileSystemViewer(QWidget* parent, bool visible);
// Download to Real Card: the download dialog, or for a multi-application program the
// application-loader dialog.
void RunDownloadDialog(QWidget* parent, bool multiApplication);

// The message of a part that is not built: a critical box "not implemented: <what>".
void ReportNotImplemented(QWidget* parent, const QString& what);

}  // namespace carddbg
