// Brolwick's main window: the debugger window both debuggers share, plus what only the card side
// has: the card-coloured run actions, the Card menu (insert the simulated card into a virtual
// reader, remove it), the window tag of kind 2, the application tabs and the Application menu of a
// multi-application project, and the run and pause requests passed on to the terminal debugger.
// The program handler reaches it as its CardWindow, the card thread through CardThreadSignals.
// Everything here runs in the GUI thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSignalMapper>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "carddebugger/CardThread.h"
#include "carddebugger/ProgramHandler.h"
#include "debugwindows/MainWindow.h"

class QTabBar;

namespace projects {
class CardProject;
}

namespace debugwindows {
class ProgramSignals;
}

namespace carddbg {

class AppLoadDialog;
class AppLoadWindow;
class FileViewDialog;
class LoaderMessage;
class SelvandorApplicationData;
class SelvandorCompileDialog;

// Where the window's frame goes at start: moved horizontally so that its right edge lies on the
// right edge of the available area, the top unchanged. A frame wider than the area starts at the
// area's left edge instead, so its title bar stays reachable.
QPoint RightEdgePosition(const QRect& available, const QRect& frame);

// How an application's build state shows on its tab and in the Application menu.
struct BuildStateLook {
    bool known = false;       // states other than 0, 1 and 2 leave the tab as it is
    const char* suffix = "";  // after the source path in the tab's tool tip
    const char* icon = "";    // the icon's name (projectwidgets::LoadIcon)
    bool enabled = false;     // the tab can be chosen
};
BuildStateLook LookOfBuildState(int state);

// The card thread's notices as queued signals: those of every program thread through the main
// window's own adapter, the card's two here.
class CardThreadSignals : public QObject, public CardThreadListener {
    Q_OBJECT
public:
    CardThreadSignals(debugwindows::ProgramSignals& window, QObject* parent);

    void UpdateForm() override;
    void UpdateIOWindow() override;
    void RemoteProgramRunning() override;
    void RemoteProgramPaused() override;
    void MessageBox(int type, const std::string& title, const std::string& text) override;
    void RemoteProgramEnded() override { emit RemoteProgramEndedSignal(); }
    void CardReset() override { emit CardResetSignal(); }

signals:
    void RemoteProgramEndedSignal();
    void CardResetSignal();

private:
    debugwindows::ProgramSignals& window_;
};

class SelvandorForm : public debugwindows::MainWindow, public CardWindow {
    Q_OBJECT
public:
    // Registers itself with the program handler (window and card-thread listener) and with the
    // card traffic log.
    SelvandorForm(SelvandorApplicationData& data, SelvandorProgramHandler& handler, projects::CardProject& project,
                  QWidget* parent = nullptr);
    ~SelvandorForm() override;

    QTabBar& ApplicationTabs() { return *tabs_; }
    SelvandorCompileDialog& CompileDialog() { return *compileDialog_; }
    FileViewDialog& FileSystemViewer() { return *fileView_; }
    CardThreadSignals& CardSignals() { return *cardSignals_; }

    // CardWindow: what the program handler asks of the window.
    QWidget* Widget() override { return this; }
    void EnableRunActions(int programState) override { MainWindow::EnableRunActions(programState); }
    void RefreshViews() override;
    void ClearProgram() override;
    void BuildApplicationTabs() override;
    void SetTitle(const QString& title) override { setWindowTitle(title); }
    void Show() override { show(); }
    void BeginStartUp() override { HoldCloseRequests(true); }
    void EndStartUp() override { MainWindow::EndStartUp(); }
    void SaveSettings() override;
    void RestoreSettings() override;
    // The card's EEPROM into the project.
    void SaveProgramData() override;
    void ClearSourceMenus() override;
    // A load through reader 300 reports into the application-load window, its card traffic too.
    machine::AppLoaderMessage* BeginApplicationLoad(const std::string& debugFile, bool first) override;
    void LoaderTraffic(const uint8_t* bytes, int length, int kind) override;
    void EndApplicationLoad() override;
    void ApplicationLoadsEnded() override;

    AppLoadWindow& LoadWindow() { return *loadWindow_; }
    // Made on the first use (Download to Real Card of a multi-application program).
    AppLoadDialog& ApplicationLoaderDialog();

    void ShowCompileDialog(int index);
    void ViewApplication(int index);
    void RemoveApplication(int index);
    void UpdateApplicationTabs();

public slots:
    void UpdateForm() override;
    void FileCompile() override;
    void ViewExecutionPoint() override;
    void ViewFileSystem(bool checked) override;
    void ApplicationMenu();
    void AddApplication();
    void LoadAllApps();
    void UnloadAllApps();
    void AppView();
    void AppCompile();
    void AppLoad();
    void AppRemove();
    void ViewMenu();
    void CardMenu();
    void InsertCardMenu();
    void InsertCard(int readerNumber);
    void RemoveCard();
    void DownloadToCard();
    void ApplicationTabChange(int index);
    void ApplicationTabClose(int index);
    void ApplicationTabMoved(int from, int to);
    void RemoteProgramEnded();

protected:
    void PrepareRun() override;
    void RequestRemoteRun() override;
    void RequestRemotePause() override;
    void OfferRecompile(const QString& fileName, const QString& message) override;

private:
    // The index an application submenu's action carries.
    int ActionIndex() const;
    // The application to show after application `removed` is removed (its index afterwards),
    // -1 for none: the one on show, else the next compiled one after it, else the nearest
    // compiled one before it.
    int NextApplicationOnShow(int removed);
    void LoadSourceView(bool keepPcode);

    SelvandorApplicationData& data_;
    SelvandorProgramHandler& handler_;
    projects::CardProject& project_;
    SelvandorCompileDialog* compileDialog_ = nullptr;
    FileViewDialog* fileView_ = nullptr;
    AppLoadWindow* loadWindow_ = nullptr;
    AppLoadDialog* appLoadDialog_ = nullptr;
    // The loader's sink while an application is loaded through reader 300.
    std::unique_ptr<LoaderMessage> loaderMessage_;
    QSignalMapper insertCardMapper_;
    QTabBar* tabs_ = nullptr;
    CardThreadSignals* cardSignals_ = nullptr;
};

// The card-traffic hook of the card-side readers: each event goes to the I/O window of the form
// that exists (none: dropped). Called on the card thread.
void LogReaderTraffic(const uint8_t* bytes, uint16_t length, int kind);

}  // namespace carddbg
