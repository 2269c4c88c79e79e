// The main window both debuggers share. It owns the form (menus, tool bar, docks), turns the
// actions into calls on the current debugger, the program handler and the application data,
// keeps the text zoom, stores and restores the window layout in the project, asks to save a
// modified project and answers the development environment's close request on the window-tag
// channel. The program thread reaches it only through the queued signals of ProgramSignals.
//
// Everything that differs between the card and the terminal debugger is reached through the
// virtual operations below and through the application data and program handler.
#pragma once

#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "debugwindows/SourceView.h"
#include "debugwindows/WindowContext.h"
#include "guikit/WindowTag.h"

class QActionGroup;
class QLabel;

namespace guikit {
class WindowTagServer;
}

namespace projects {
class SciTEInterface;
}

namespace projectwidgets {
class RegistryDialog;
}

namespace debugwindows {

struct MainForm;
class AboutDialog;
class EvaluateDialog;
class FreeMemoryDialog;
class ProgramSignals;

// The run actions enabled for a program state (the same table for every window).
struct RunActionStates {
    bool run, runToCursor, step, restart, pause;
    bool operator==(const RunActionStates&) const = default;
};
RunActionStates RunActionsFor(int programState);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The context's main window becomes this one before the form is built.
    MainWindow(dbg::VQMDApplicationData& data, dbg::VQMDProgramHandler& handler,
               projects::BaseProject& project, QWidget* parent = nullptr);
    ~MainWindow() override;

    WindowContext& Context() { return context_; }
    MainForm& Form() { return *form_; }
    int FontSize() const { return zoom_.FontSize(); }
    FreeMemoryDialog& FreeMemoryWindow() { return *freeMemory_; }
    EvaluateDialog& EvaluateWindow() { return *evaluate_; }
    // The adapter the program thread reports through (its listener).
    ProgramSignals& Signals() { return *signals_; }

    // The window tag word that the development environment reads and writes (tag, kind, state);
    // a debugger form sets the kind. ServeWindowTag serves it on the window-tag channel.
    uint32_t TagWord() const;
    void SetTagWord(uint32_t word) { tagWord_ = word; }
    bool ServeWindowTag(guikit::ProgramKind kind, QString* error = nullptr);
    // While start-up runs, a close requested on the window-tag channel is kept (its requester has
    // had its first answer) and carried out from the event loop once the hold ends.
    void HoldCloseRequests(bool hold);
    // Whether close requests are held: from the start-up's begin until its layout is settled.
    bool CloseRequestsHeld() const { return closeRequestsHeld_; }
    // The end of start-up (close requests held until now): once the window system has shown the
    // window, the place and layout it got are taken into the project's settings without counting
    // as a change of the project (the program's data saved then still counts); then a kept close
    // request is carried out.
    void EndStartUp();

    void EnableRunActions(int state);
    // The ProgramState of the current machine, -1 without one.
    int ProgramState();
    projects::SciTEInterface& EditorLink();
    QMessageBox::StandardButton AskSaveProject();
    virtual void RestoreSettings();
    // The window layout and view options into the project's settings.
    virtual void SaveSettings();
    // What the project keeps of the loaded program beside the settings (the card debugger: the
    // card's EEPROM). Its changes are changes of the project, also when the start-up settles.
    virtual void SaveProgramData() {}

signals:
    void FontSizeChanged(int size);

public slots:
    virtual void UpdateForm();
    void RemoteProgramRunning();
    void RemoteProgramPaused();
    void DisplayMessageBox(int type, const QString& title, const QString& text);
    void CardReset();
    void FileMenu();
    void FileNew();
    void FileOpen();
    void FileSave();
    void FileSaveAs();
    void FileEditCurrentFile();
    void FileEdit();
    virtual void FileCompile() = 0;
    void FileExit();
    void ViewPCode(bool on);
    void ViewLocalVariables();
    virtual void ViewExecutionPoint() = 0;
    void ViewIO(bool on);
    virtual void ViewFileSystem(bool on);
    void ViewFreeMemory(bool on);
    void ViewRegistersShow();
    void ViewRegistersHide();
    void ViewRegistersAuto();
    void ZoomIn();
    void ZoomOut();
    void RestoreDefaultZoom();
    void Run();
    void RunRequested();
    void StepOver();
    void StepInto();
    void StepOutOf();
    void StepToCard();
    void StepToTerminal();
    void RunToCursor();
    void Restart();
    void Pause();
    void Evaluate();
    void ProgramSettings();
    void Environment(bool checked);
    void SelvandorManual();
    void AboutDebugger();
    void AboutQt();
    void SetSourceFile(const QString& path);
    void FileEditSource(const QString& path);
    void FileEditSource(int fileIndex);
    void ViewSourceFile(int fileIndex);
    void ViewProcedure(uint32_t address);
    // The source view shows the code address (a call-stack frame's position).
    void ShowCodeAddress(uint32_t address);

protected:
    // Called before every run or step started here (debugger-specific).
    virtual void PrepareRun() = 0;
    virtual void RequestRemoteRun() = 0;
    virtual void RequestRemotePause() = 0;
    // A source file changed since the program was compiled: offer to compile it again.
    virtual void OfferRecompile(const QString& fileName, const QString& message) = 0;
    // Stops the program thread of a loaded program (the program handler's StopThread).
    void StopProgramThread();

    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // The dock and tool-bar area's menu: Watches, Call Stack, I/O and the tool bar's entry.
    QMenu* createPopupMenu() override;

private:
    struct EditorLinkParts;
    void ClearProgram();
    void LoadProgram();
    void AddToWatches(bool hexadecimal, const QByteArray& expression);
    // The views in their refresh order after a stop.
    void RefreshViews();
    void SetRegisterMode(int mode);
    void StartRun();
    void SettleShownLayout();

    Zoom zoom_;
    WindowContext context_;
    SourceViewLinks links_;
    std::unique_ptr<MainForm> form_;
    EvaluateDialog* evaluate_ = nullptr;
    ProgramSignals* signals_ = nullptr;
    FreeMemoryDialog* freeMemory_ = nullptr;
    AboutDialog* about_ = nullptr;
    projectwidgets::RegistryDialog* registryDialog_ = nullptr;
    QActionGroup* registerModes_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QFileInfo currentSourceFile_;
    bool currentSourceFileValid_ = false;
    uint32_t tagWord_ = 0;
    bool closeRequestsHeld_ = false;
    bool closeRequestKept_ = false;
    bool awaitingFirstExpose_ = false;
    std::unique_ptr<guikit::WindowTagServer> tagServer_;
    std::unique_ptr<EditorLinkParts> editorLink_;
};

}  // namespace debugwindows
