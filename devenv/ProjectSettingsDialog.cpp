#include "devenv/ProjectSettingsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "projectwidgets/CardSettingsWidget.h"

namespace devenv {

namespace {

const char* const kProjectProperty = "subProject";

projects::BaseProject* ProjectOfPage(const QWidget* page) {
    return page ? static_cast<projects::BaseProject*>(page->property(kProjectProperty).value<void*>()) : nullptr;
}

}  // namespace

ProjectSettingsWidget::ProjectSettingsWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ProjectSettingsWidget"));
    resize(341, 213);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("containerWidget"));
    tabs_->setMovable(true);
    layout->addWidget(tabs_);
}

void ProjectSettingsWidget::SetProject(Project* project) {
    // The sub-project in front stays in front when it is shown again.
    projects::BaseProject* current = project == project_ ? CurrentProject() : nullptr;
    project_ = project;
    ClearTabs();
    if (!project) return;
    project->EnsureLoaded();
    if (project->TerminalPrograms().isEmpty() && project->Cards().isEmpty()) project->AddNewCard(false);
    for (const auto& entry : project->TerminalPrograms()) AddTerminalTab(entry.project);
    for (const auto& entry : project->Cards()) AddCardTab(entry.project);
    if (current) SelectProject(current);
}

bool ProjectSettingsWidget::SelectProject(projects::BaseProject* project) {
    for (int i = 0; i < tabs_->count(); ++i) {
        if (ProjectOfPage(tabs_->widget(i)) == project) {
            tabs_->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

projects::BaseProject* ProjectSettingsWidget::CurrentProject() const { return ProjectOfPage(tabs_->currentWidget()); }

int ProjectSettingsWidget::AddTab(QWidget* page, projects::BaseProject* project, const QIcon& icon) {
    page->setProperty(kProjectProperty, QVariant::fromValue(static_cast<void*>(project)));
    const QString text = project->IsTitled() ? project->ProjectFileInfo().completeBaseName()
                                             : tr("[Unnamed ") + QString::number(++unnamed_) + QStringLiteral("]");
    return tabs_->addTab(page, icon, text);
}

int ProjectSettingsWidget::AddCardTab(projects::CardProject* card) {
    auto* page = new projectwidgets::CardSettingsWidget(this);
    page->SetProject(card);
    return AddTab(page, card, projectwidgets::LoadIcon(card->IsPluvane() ? QStringLiteral("FilledJigsaw16")
                                                                         : QStringLiteral("Vqcard16")));
}

int ProjectSettingsWidget::AddTerminalTab(projects::TerminalProject* program) {
    auto* page = new QLabel(tr("Not implemented: the settings page of a terminal program."), this);
    page->setObjectName(QStringLiteral("TerminalSettingsNotImplemented"));
    page->setAlignment(Qt::AlignCenter);
    return AddTab(page, program, projectwidgets::LoadIcon(QStringLiteral("Vqterm16")));
}

void ProjectSettingsWidget::ClearTabs() {
    while (tabs_->count() > 0) {
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        delete page;
    }
}

ProjectSettingsDialog::ProjectSettingsDialog(QWidget* parent) : QDialog(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ProjectSettingsDialog"));
    setWindowModality(Qt::ApplicationModal);
    resize(333, 276);
    setWindowIcon(projectwidgets::LoadIcon(QStringLiteral("VQProj16")));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setWindowTitle(tr("Project Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    widget_ = new ProjectSettingsWidget(this);
    widget_->setObjectName(QStringLiteral("widget"));
    layout->addWidget(widget_);
    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

ProjectSettingsDialog::~ProjectSettingsDialog() = default;

}  // namespace devenv
