// halvery's main window: the editor in its centre with its menus mirrored into the form's menu
// bar, the project tree in the "Projects" dock on the left and the compiler output in a dock at
// the bottom; the Project, View, Options and Help commands of the environment; the Qt settings
// (window layout, the open multi-projects, the last file folder); the text size of tree and
// output; the links from compiler messages to the editor; and the orderly end.
#pragma once

#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "devenv/BuildDriver.h"
#include "devenv/CaldrithInterface.h"
#include "devenv/CompilerOutputBrowser.h"
#include "devenv/DebuggerProcesses.h"
#include "devenv/Project.h"
#include "devenv/ProjectsTreeWidget.h"
#include "guikit/KitChannels.h"

#include <memory>

class QAction;
class QCloseEvent;
class QDockWidget;
class QMenu;

namespace debugwindows {
class AboutDialog;
}

namespace projectwidgets {
class RegistryDialog;
}

namespace devenv {

class ProjectSettingsDialog;

// What the project tree reaches through the window: the debugger processes and the build driver.
class WindowTreeServices : public TreeServices {
public:
    WindowTreeServices(ProjectsTreeWidget& tree, CompilerOutputBrowser& output, BuildHooks hooks);
    bool IsDebuggerRunning(const QString& key) override { return debuggers.IsDebuggerRunning(key); }
    bool StopDebugger(const QString& key) override { return debuggers.StopDebugger(key); }
    void StartDebugger(projects::BaseProject* project, bool card) override;
    bool CheckForStopped() override { return debuggers.CheckForStopped(); }
    void Build(ProjectsTreeWidget& tree, bool rebuild) override;

    DebuggerProcesses debuggers;
    BuildDriver builder;
};

// The form: actions, menus, the editor host and the two docks, in the order they are made.
struct MainForm {
    QAction* actionViewCompilerOutput;
    QAction* actionOpenProject;
    QAction* actionNewProject;
    QAction* actionSelvandorManual;
    QAction* actionAboutHalvery;
    QAction* actionExamples;
    QAction* actionZoomIn;
    QAction* actionZoomOut;
    QAction* actionRestoreDefaultZoom;
    QAction* actionRemoveAllProjects;
    QAction* actionAboutQt;
    QAction* actionAboutSciTE;
    QAction* actionSciTEHelp;
    QAction* actionRefresh;
    QAction* actionStopAllProjects;
    QAction* actionEnvironment;
    QWidget* CentralWidget;
    SciTEHostWidget* SciTEHostWindow;
    QMenuBar* menuBar;
    QMenu* menuWindow;
    QMenu* menuZoom;
    QMenu* menuFile;
    QMenu* menuEdit;
    QMenu* menuHelp;
    QMenu* menuProject;
    QMenu* menuSearch;
    QMenu* menuOptions;
    QMenu* menuLanguage;
    QMenu* menuBuffers;
    QDockWidget* dockWidgetProjectsTree;
    ProjectsTreeWidget* ProjectsTree;
    QDockWidget* dockWidgetCompilerOutput;
    CompilerOutputBrowser* CompilerOutputText;

    // Builds everything on the window (the tree needs MainWindow::Instance set).
    void SetupUi(QMainWindow* window);
    void RetranslateUi(QMainWindow* window);
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window, reads the settings, mirrors the editor's menus and starts the editor
    // inside it.
    explicit MainWindow(CaldrithInterface& editor);
    ~MainWindow() override;

    // The one main window while it exists, set by its constructor.
    static MainWindow* Instance;
    // The text size of the project tree and the compiler output.
    int FontSize = 8;

    const MainForm& Form() const { return form_; }
    QDockWidget* ProjectsDock() const { return form_.dockWidgetProjectsTree; }
    ProjectsTreeWidget* ProjectsTree() const { return form_.ProjectsTree; }
    // The compiler output: a browser that does not follow its links itself.
    CompilerOutputBrowser* CompilerOutput() const { return form_.CompilerOutputText; }
    // The tree's services: the debugger processes and the build driver of the window.
    WindowTreeServices& Services() const { return *services_; }
    // Built on the first call, then kept.
    ProjectSettingsDialog* ProjectSettings();
    SciTEHostWidget* HostWidget() const { return form_.SciTEHostWindow; }
    // After the window is first shown: the tree's tool bar finds its place.
    void FinishStartUp();
    // Writes the open multi-projects and the last file folder (nothing while reading).
    void writeProjectList();
    // The dock area's context menu: only the compiler output's entry.
    QMenu* createPopupMenu() override;
    // The window's tag word (kind 1); ServeWindowTag serves it on the window-tag channel, where a
    // close request closes the window as its close button does.
    uint32_t TagWord() const;
    bool ServeWindowTag(QString* error = nullptr);

signals:
    void FontSizeChanged(int size);

public slots:
    void showCompilerOutput(bool show);
    Project* newProject();
    Project* openProject();
    Project* openProject(const QFileInfo& file, bool select = false, bool quiet = false);
    void ProjectMenuOpened();
    void RemoveAllProjects();
    void Refresh();
    void StopAllProjects();
    void ZoomIn();
    void ZoomOut();
    void RestoreDefaultZoom();
    void Environment();
    void SelvandorManual();
    void SciTEHelp();
    void AboutHalvery();
    void AboutQt();
    void AboutSciTE();
    void CompilerErrorClicked(const QUrl& url);
    void readSettings();
    void SciTEMenuItemClicked(int command);
    bool AboutToClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void SetFontSize(int size);

    void OpenExample(const QString& name);

    CaldrithInterface& editor_;
    MainForm form_{};
    std::unique_ptr<WindowTreeServices> services_;
    QPointer<ProjectSettingsDialog> projectSettings_;
    QPointer<projectwidgets::RegistryDialog> registryDialog_;
    QPointer<debugwindows::AboutDialog> about_;
    std::unique_ptr<guikit::WindowTagServer> tagServer_;
    bool reading_ = false;
};

}  // namespace devenv
