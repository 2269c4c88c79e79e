// Brolwick's compile dialog: the card settings dialog with Compile, Compile All, Load, Load All,
// Unload All and Close in place of OK and Cancel. Compile runs drevlin for the current
// application through the card project and reports the EEPROM usage, the application's usage,
// the warnings or the error with a way to its source line; Compile All writes the output of every
// application into the Compile All window, where each error place is a link into the editor.
// Load, Load All and Unload All (multi-application cards) go through the program handler.
//
// The main window creates the dialog once and opens it through ShowCompileDialog.
#pragma once

#include <QPushButton>

#include <functional>

#include "debugwindows/WindowContext.h"
#include "projectwidgets/CardSettingsDialog.h"

class QCloseEvent;

namespace projects {
class SciTEInterface;
}

namespace carddbg {

class CompilerOutputDialog;
class SelvandorBarDialog;
class SelvandorProgramHandler;

// What the dialog reaches outside itself; every member may be null (missing: nothing happens).
struct CompileDialogLinks {
    SelvandorProgramHandler* handler = nullptr;  // Load, Load All, Unload All
    projects::SciTEInterface* editor = nullptr;  // the editor of "&Edit Source" and the links
    debugwindows::Zoom* zoom = nullptr;          // the main window's zoom, for the output
    std::function<void()> buildApplicationTabs;  // the main window's application tab bar
};

class SelvandorCompileDialog : public projectwidgets::CardSettingsDialog {
    Q_OBJECT
public:
    SelvandorCompileDialog(QWidget* parent, CompileDialogLinks links);
    ~SelvandorCompileDialog() override;

    // Shows the dialog modally (through the prompt service); 1 when a program was compiled and
    // is to be loaded.
    int Execute();
    void UpdateButtons();
    // True when the user cancelled the removal of applications without a source file.
    bool RemoveAppsWithoutSource();

    CompilerOutputDialog* OutputDialog() const { return outputDialog_; }
    SelvandorBarDialog* BarDialog() const { return barDialog_; }
    QPushButton* CompileButton() const { return compile_; }
    QPushButton* CompileAllButton() const { return compileAll_; }
    QPushButton* LoadButton() const { return load_; }
    QPushButton* LoadAllButton() const { return loadAll_; }
    QPushButton* UnloadAllButton() const { return unloadAll_; }
    QPushButton* CloseButton() const { return close_; }

public slots:
    void Compile();
    void CompileAll();
    void Load();
    void LoadAll();
    void UnloadAll();
    void CardTypeChanged();
    void CloseRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool IsMultiApplication() const;
    void RefreshTabs();
    // Runs a load of the program handler; a failure of a part not built yet is shown, never lost.
    void RunHandlerAction(const std::function<void(SelvandorProgramHandler&)>& action);

    CompileDialogLinks links_;
    CompilerOutputDialog* outputDialog_;
    QPushButton* compile_;
    QPushButton* compileAll_;
    QPushButton* load_;
    QPushButton* loadAll_;
    QPushButton* unloadAll_;
    QPushButton* close_;
    SelvandorBarDialog* barDialog_;
    bool placed_ = false;
};

// File > Compile of the main window: remembers the inserted reader, runs the dialog on the
// project with the tab of the application index (-1: none chosen), then either loads the program
// again (result 1) or puts the card back into the project's reader and, on a multi-application
// card, reloads the applications. Returns the dialog's result: on 1 the caller shows the program
// again in the source view.
int ShowCompileDialog(SelvandorCompileDialog& dialog, SelvandorProgramHandler& handler,
                      projects::CardProject& project, int index);

}  // namespace carddbg
