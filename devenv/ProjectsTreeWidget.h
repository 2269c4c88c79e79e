// The project tree of halvery's "Projects" dock: every open multi-project as a top-level item,
// under it the group of terminal programs and the group of cards, under a multi-application card
// its applications and under every program or application its source files. Items carry the
// canonical path of their file as tool tip (their identity for the process table, the refresh
// and the file browser) and the files' times when they were built, so that a refresh rebuilds
// only what changed on disk. A sub-project is shown red while its debugger runs.
//
// Starting, watching and stopping debuggers and building belong to other parts of the window;
// the tree reaches them through TreeServices, which the main window sets.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QTreeWidget>
#include <QVariant>

#include <memory>

#include "devenv/Project.h"
#include "devenv/TreeItems.h"
#include "projects/ApplicationSettings.h"

class QAction;
class QMenu;
class QToolBar;

namespace devenv {

class ProjectSettingsDialog;

// The comparison behind the refresh: 0 the file exists and its time equals the stored one, 1 it
// exists and differs (also when nothing or no date-time is stored), 2 it does not exist.
int CompareFileTimes(bool exists, const QVariant& stored, const QDateTime& modified);

// What the tree asks of the debugger processes and of the build driver. Keys are the canonical
// project paths (the sub-project items' tool tips).
class TreeServices {
public:
    virtual ~TreeServices() = default;
    virtual bool IsDebuggerRunning(const QString& key) = 0;
    // True when the debugger no longer runs afterwards (also when none was started).
    virtual bool StopDebugger(const QString& key) = 0;
    // Starts Brolwick for a card project, Tovanel for a terminal program.
    virtual void StartDebugger(projects::BaseProject* project, bool card) = 0;
    // One round of the process watch: true when a debugger was seen to have ended.
    virtual bool CheckForStopped() = 0;
    // Build or Rebuild of the tree's context item.
    virtual void Build(class ProjectsTreeWidget& tree, bool rebuild) = 0;
};

class ProjectsTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit ProjectsTreeWidget(QWidget* parent = nullptr);
    ~ProjectsTreeWidget() override;

    // The services in use; the tree does not own them. Without services no debugger runs and
    // Start, Build and Rebuild do nothing (the main window sets its own).
    void SetServices(TreeServices* services) { services_ = services; }
    TreeServices* Services() const { return services_; }
    // The settings dialog of Settings and Add New: the main window's when there is one, else one
    // of the tree's own.
    ProjectSettingsDialog* SettingsDialog();

    // ---- Projects shown
    // Shows a multi-project; one already shown for the same file is replaced.
    void AddProject(Project* project, bool select);
    // Removes its item and destroys the project.
    void RemoveProject(Project* project);
    // Removes every item; the projects stay with their Qt parent.
    void ClearProjects();
    const QList<Project*>& Projects() const { return projects_; }
    Project* ProjectOfItem(QTreeWidgetItem* item) const;
    QTreeWidgetItem* ContextItem() const { return contextItem_; }
    void SetContextItem(QTreeWidgetItem* item) { contextItem_ = item; }
    bool SingleTarget() const { return singleTarget_; }
    bool Busy() const { return busy_; }
    int FontSize() const { return fontSize_; }

    // ---- Item builders
    void SetProjectItemData(QTreeWidgetItem* item, projects::BaseProject* project);
    QTreeWidgetItem* AddTerminalItem(QTreeWidgetItem* group, projects::TerminalProject* project, bool checked);
    QTreeWidgetItem* AddCardItem(QTreeWidgetItem* group, projects::CardProject* project, bool checked);
    void AddApplicationItems(QTreeWidgetItem* cardItem, projects::CardProject* card);
    // One application of a multi-application card, with its source files below it.
    void AddApplicationItem(QTreeWidgetItem* cardItem, projects::CardProject* card,
                            projects::ApplicationSettings* application);
    void AddSourceFileItems(QTreeWidgetItem* item, projects::BaseProject* project,
                            projects::ApplicationSettings* application);
    QTreeWidgetItem* AddSourceFileItem(QTreeWidgetItem* parent, const QString& file, bool main);

    struct Counts {
        int running = 0, stopped = 0;
        bool anyChecked = false;
        QString firstRunning, firstStopped;
    };
    void CountSubProjects(QTreeWidgetItem* group, Counts& counts);

    // ---- Refresh
    void RefreshTree();
    int CompareFileTime(QTreeWidgetItem* item, int role) const;
    void RefreshProjectItem(QTreeWidgetItem* projectItem, Project* project);
    void RefreshApplicationItems(QTreeWidgetItem* cardItem, projects::CardProject* card);
    void RefreshSourceFileItems(QTreeWidgetItem* item, projects::BaseProject* project,
                                projects::ApplicationSettings* application);

    // ---- Debuggers and actions
    bool IsDebuggerRunning(QTreeWidgetItem* item);
    bool StopDebugger(QTreeWidgetItem* item);
    bool IsAnyRunning(QTreeWidgetItem* projectItem);
    bool StopRunningProjects(bool ask, QTreeWidgetItem* projectItem);
    projects::BaseProject* FindSubProject(Project* project, const QString& path, bool card) const;
    void ExecSettingsDialog(ProjectSettingsDialog* dialog);
    void PositionToolbarLater();

    // The context menu of an item as it would pop up, without showing it (null for none).
    QMenu* PrepareContextMenu(QTreeWidgetItem* item);
    QAction* ActionAddNew() const { return actionAddNew_; }
    QAction* ActionAddExisting() const { return actionAddExisting_; }
    QAction* ActionBuild() const { return actionBuild_; }
    QAction* ActionRebuild() const { return actionRebuild_; }
    QAction* ActionStart() const { return actionStart_; }
    QAction* ActionStartChecked() const { return actionStartChecked_; }
    QAction* ActionStop() const { return actionStop_; }
    QAction* ActionSettings() const { return actionSettings_; }
    QAction* ActionEdit() const { return actionEdit_; }
    QAction* ActionRemove() const { return actionRemove_; }
    QAction* ActionShowInExplorer() const { return actionShowInExplorer_; }
    QToolBar* ToolBar() const { return toolBar_; }

public slots:
    void ContextMenuRequested(const QPoint& position);
    void Resize();
    void DoubleClicked(QTreeWidgetItem* item);
    void ItemClicked(QTreeWidgetItem* item);
    void SetFontSize(int size);
    void CollapseAll();
    void AddNew();
    void AddExisting();
    void Build();
    void Rebuild();
    void Start();
    void StartChecked();
    void Stop();
    void Settings();
    void Edit();
    void Remove();
    void ShowInExplorer();
    void CheckForStopped();
    void CollapseTree();
    void ExpandTree();
    void PositionToolbar();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void StartGroup(QTreeWidgetItem* group, bool checkedOnly);
    void RunBuild(bool rebuild);
    void StopGroup(QTreeWidgetItem* group);
    void CollapseOneLevel(QTreeWidgetItem* item);
    void ExpandOneLevel(QTreeWidgetItem* item);
    void RefreshGroup(QTreeWidgetItem* group, Project* project, bool card);
    QAction* NewAction(const QString& text, void (ProjectsTreeWidget::*slot)());

    QList<Project*> projects_;
    bool busy_ = false;
    int fontSize_;
    QMenu* projectMenu_;
    QMenu* groupMenu_;
    QMenu* subProjectMenu_;
    QMenu* applicationMenu_;
    QMenu* mainSourceMenu_;
    QMenu* sourceMenu_;
    QAction* actionAddNew_;
    QAction* actionAddExisting_;
    QAction* actionBuild_;
    QAction* actionRebuild_;
    QAction* actionStart_;
    QAction* actionStartChecked_;
    QAction* actionStop_;
    QAction* actionSettings_;
    QAction* actionEdit_;
    QAction* actionRemove_;
    QAction* actionShowInExplorer_;
    QTreeWidgetItem* contextItem_ = nullptr;
    QTimer timer_;
    QToolBar* toolBar_;
    bool singleTarget_ = false;
    TreeServices* services_ = nullptr;
    QPointer<ProjectSettingsDialog> ownDialog_;
};

}  // namespace devenv
