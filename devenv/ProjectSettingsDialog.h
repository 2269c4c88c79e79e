// The "Project Settings" dialog of a multi-project: one tab per sub-project, terminal programs
// first, each holding that sub-project's settings page; every edit goes straight into the
// project objects, so the dialog has only Close. Built so far: the tabs, their pages for cards,
// choosing and reading the current sub-project. The terminal program's page and the corner
// menu that adds and removes sub-projects are not built: a terminal tab says so.
#pragma once

#include <QDialog>
#include <QPointer>

#include "devenv/Project.h"

class QDialogButtonBox;
class QTabWidget;

namespace devenv {

class ProjectSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ProjectSettingsWidget(QWidget* parent = nullptr);

    Project* GetProject() const { return project_; }
    // Shows the multi-project (loading it; one without sub-projects gets a new card) or none.
    void SetProject(Project* project);
    // Makes the tab of the sub-project current; false when no tab shows it.
    bool SelectProject(projects::BaseProject* project);
    // The sub-project of the current tab, or null.
    projects::BaseProject* CurrentProject() const;
    int AddCardTab(projects::CardProject* card);
    int AddTerminalTab(projects::TerminalProject* program);
    void ClearTabs();
    QTabWidget* Tabs() const { return tabs_; }

private:
    int AddTab(QWidget* page, projects::BaseProject* project, const QIcon& icon);

    QTabWidget* tabs_;
    QPointer<Project> project_;
    int unnamed_ = 0;
};

class ProjectSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProjectSettingsDialog(QWidget* parent = nullptr);
    ~ProjectSettingsDialog() override;

    Project* GetProject() const { return widget_->GetProject(); }
    bool SelectProject(projects::BaseProject* project) { return widget_->SelectProject(project); }
    projects::BaseProject* CurrentProject() const { return widget_->CurrentProject(); }
    ProjectSettingsWidget* Widget() const { return widget_; }

public slots:
    void SetProject(Project* project) { widget_->SetProject(project); }

private:
    ProjectSettingsWidget* widget_;
    QDialogButtonBox* buttonBox_;
};

}  // namespace devenv
