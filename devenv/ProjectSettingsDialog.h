// The "Project Settings" dialog of a multi-project: one tab per sub-project, terminal programs
// first, each holding that sub-project's own settings page; every edit goes straight into the
// project objects, so the dialog has only Close. The corner button's menu adds new or existing
// sub-projects, or makes one for an existing source file; closing a tab removes its sub-project
// (after the confirm-remove question, optionally deleting its file). The page never removes the
// last sub-project.
#pragma once

#include <QDialog>
#include <QFileInfo>
#include <QPointer>

#include "devenv/Project.h"

class QDialogButtonBox;
class QMenu;
class QTabWidget;
class QToolButton;

namespace devenv {

// The settings page of a terminal program, parent the given widget, showing the program; and
// the program that such a page shows (null for any other widget).
QWidget* MakeTerminalSettingsPage(QWidget* parent, projects::TerminalProject* program);
projects::TerminalProject* TerminalProgramOfPage(QWidget* page);

class ProjectSettingsWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(devenv::Project* Project READ GetProject WRITE SetProject)
public:
    explicit ProjectSettingsWidget(QWidget* parent = nullptr);

    devenv::Project* GetProject() const { return project_; }
    // Makes the tab of the sub-project current; false (no change) when no tab shows it.
    bool SelectProject(projects::BaseProject* project);
    // The sub-project of the current tab, or null.
    projects::BaseProject* CurrentProject() const;
    // Append a tab with the sub-project's page; the new tab's index.
    int AddCardTab(projects::CardProject* card);
    int AddTerminalTab(projects::TerminalProject* program);
    void ClearTabs();

    QTabWidget* Tabs() const { return tabs_; }
    QToolButton* AddButton() const { return addButton_; }

public slots:
    // Shows the multi-project (loading it; one without sub-projects gets a new card) or none.
    void SetProject(devenv::Project* project);

    // Removes the sub-project of tab index after asking (unless withoutAsking, which never
    // deletes a file); false with no change for a bad index, without a multi-project, for its
    // last sub-project, or when the user does not confirm.
    bool Remove(int index, bool withoutAsking);
    bool Remove(int index);
    // The same on the current tab: the removed tab's index, or -1.
    int Remove(bool withoutAsking);
    int Remove();

    // Each add gives the new current tab's index, or -1 without a multi-project or when the user
    // cancels the file dialog.
    int AddNewCard();
    int AddNewTerm();
    // With an object: a tab for a sub-project the multi-project already lists. Without: appends
    // the .vqc / .vqt that the user opens.
    int AddExistingCard(projects::CardProject* card);
    int AddExistingCard();
    int AddExistingTerm(projects::TerminalProject* program);
    int AddExistingTerm();
    // A sub-project for the source file, named after it in its folder; untitled when a project
    // file of that name exists already. Without a file: the source the user opens.
    int AddExistingCardFromSource(const QFileInfo& source);
    int AddExistingCardFromSource();
    int AddExistingTermFromSource(const QFileInfo& source);
    int AddExistingTermFromSource();

private:
    int AddTab(QWidget* page, projects::BaseProject* project, const QIcon& icon);
    int MakeCurrent(int index);
    // The source file the user opens; empty when cancelled.
    QString AskSourceFile();

    QTabWidget* tabs_;
    QToolButton* addButton_;
    QMenu* addMenu_;
    QPointer<devenv::Project> project_;
    // Numbers the tabs of untitled sub-projects; only grows.
    int unnamed_ = 0;
};

class ProjectSettingsDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(devenv::Project* Project READ GetProject WRITE SetProject)
    Q_PROPERTY(devenv::ProjectSettingsWidget* Widget READ Widget)
public:
    explicit ProjectSettingsDialog(QWidget* parent = nullptr);
    ~ProjectSettingsDialog() override;

    devenv::Project* GetProject() const { return widget_->GetProject(); }
    bool SelectProject(projects::BaseProject* project) { return widget_->SelectProject(project); }
    projects::BaseProject* CurrentProject() const { return widget_->CurrentProject(); }
    devenv::ProjectSettingsWidget* Widget() const { return widget_; }

public slots:
    void SetProject(devenv::Project* project) { widget_->SetProject(project); }

private:
    ProjectSettingsWidget* widget_;
    QDialogButtonBox* buttonBox_;
};

}  // namespace devenv
