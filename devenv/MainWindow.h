// halvery's main window as far as it is built: the editor in its centre, the menu bar of the
// form with the editor's menus mirrored into it, and the Help menu's editor commands. The
// project tree, the compiler output and the project commands are not built yet: their docks
// say so, and a request to open a multi-project is reported as not implemented.
#pragma once

#include <QMainWindow>
#include <QString>

#include "devenv/CaldrithInterface.h"

class QCloseEvent;

namespace devenv {

class MainWindow : public QMainWindow {
public:
    // Builds the window, mirrors the editor's menus and starts the editor inside it.
    explicit MainWindow(CaldrithInterface& editor);

    // Opens a multi-project (select and quiet as the project tree takes them).
    void openProject(const QString& file, bool select, bool quiet);
    // A mirrored editor menu item was chosen.
    void SciTEMenuItemClicked(int command);
    // True when the program may end.
    bool AboutToClose();
    SciTEHostWidget* HostWidget() const { return host_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CaldrithInterface& editor_;
    SciTEHostWidget* host_;
};

}  // namespace devenv
