/*
 * Edits a multi-project as a row of tabs, one settings page per sub-project, inside a dialog with
 * a Close button. Each page itself holds the link to its sub-project, and every lookup goes
 * through the page rather than through a tab number. Adding first puts the sub-project into the
 * multi-project, then builds its page and brings it to the front; removing destroys the page first
 * and the sub-project after it. SetProject has to come first: without a project the adding methods
 * return -1 and the removing ones refuse.
 */
#include "devenv/ProjectSettingsDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "devenv/ConfirmRemoveDialog.h"
#include "projects/ApplicationSettings.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/CardSettingsWidget.h"
#include "termdebugger/TerminalSettingsWidget.h"

namespace devenv {

using projects::BaseProject;
using projects::CardProject;
using projects::SvDevEnvironment;
using projects::TerminalProject;

namespace {

using TerminalPage = termdbg::TerminalSettingsWidget;

CardProject* CardOfPage(QWidget* page) {
    // The cast gives null for a page of the other kind and for a null page, so the callers may
    // pass the current widget even when there are no tabs.
    auto* card = qobject_cast<projectwidgets::CardSettingsWidget*>(page);
    return card ? card->GetProject() : nullptr;
}

BaseProject* SubProjectOfPage(QWidget* page) {
    if (CardProject* card = CardOfPage(page)) return card;
    return TerminalProgramOfPage(page);
}

}  // namespace

QWidget* MakeTerminalSettingsPage(QWidget* parent, TerminalProject* program) {
    auto* page = new TerminalPage(parent);
    page->SetProject(program);
    return page;
}

TerminalProject* TerminalProgramOfPage(QWidget* page) {
    auto* terminal = qobject_cast<TerminalPage*>(page);
    return terminal ? terminal->GetProject() : nullptr;
}

ProjectSettingsWidget::ProjectSettingsWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ProjectSettingsWidget"));
    resize(341, 213);
    setWindowTitle(tr("Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("containerWidget"));
    tabs_->setTabsClosable(true);
    // A moved tab changes only the order shown here; the lists in the multi-project keep theirs. A
    // tab index is therefore no index into those lists.
    tabs_->setMovable(true);
    layout->addWidget(tabs_);

    addButton_ = new QToolButton(tabs_);
    addButton_->setObjectName(QStringLiteral("addButton"));
    addButton_->setIcon(projectwidgets::LoadIcon(QStringLiteral("BlackPlus")));
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addMenu_ = new QMenu(addButton_);
    // The slot type takes no argument, so the checked flag of triggered is dropped and cannot end
    // up as a parameter. For the overloaded names, qOverload<> picks the versions that ask for a
    // file. The returned tab index is ignored here.
    auto entry = [this](const QString& text, int (ProjectSettingsWidget::*slot)()) {
        connect(addMenu_->addAction(text), &QAction::triggered, this, slot);
    };
    entry(tr("New Terminal Program"), &ProjectSettingsWidget::AddNewTerm);
    entry(tr("Existing Terminal Program (*.VQT)"), qOverload<>(&ProjectSettingsWidget::AddExistingTerm));
    entry(tr("Existing Terminal source file (*.BAS)"), qOverload<>(&ProjectSettingsWidget::AddExistingTermFromSource));
    entry(tr("New Selvandor"), &ProjectSettingsWidget::AddNewCard);
    entry(tr("Existing Selvandor (*.VQC)"), qOverload<>(&ProjectSettingsWidget::AddExistingCard));
    entry(tr("Existing Selvandor source file (*.BAS)"), qOverload<>(&ProjectSettingsWidget::AddExistingCardFromSource));
    addButton_->setMenu(addMenu_);
    tabs_->setCornerWidget(addButton_, Qt::TopRightCorner);
    // The signal carries the tab's index, and the int overload is the one that asks before it
    // removes.
    connect(tabs_, &QTabWidget::tabCloseRequested, this, qOverload<int>(&ProjectSettingsWidget::Remove));
}

void ProjectSettingsWidget::SetProject(Project* project) {
    // The sub-project in front stays in front when the same multi-project is shown again.
    BaseProject* current = project == project_ ? CurrentProject() : nullptr;
    // The sub-project in front had to be read before this point, as it is found through a page
    // that ClearTabs deletes.
    project_ = project;
    // The pages go before EnsureLoaded runs, because that call can destroy sub-projects that fail
    // to load, and the old pages would still point at them.
    ClearTabs();
    if (!project) return;
    // The result is not needed: sub-projects that failed are already out of the lists, and the
    // others get their tabs.
    project->EnsureLoaded();
    // An empty multi-project gets one unnamed card, so at least one tab is shown, in keeping with
    // Remove, which refuses to take the last sub-project. This counts as a change to the
    // multi-project.
    if (project->TerminalPrograms().isEmpty() && project->Cards().isEmpty()) project->AddNewCard(false);
    // The loops walk copies, so a change to the project's lists while a page is being built cannot
    // invalidate the iteration.
    for (const auto& entry : TerminalProgramList(project->TerminalPrograms())) AddTerminalTab(entry.project);
    for (const auto& entry : CardList(project->Cards())) AddCardTab(entry.project);
    // Used only for comparing addresses. If loading has dropped this sub-project, no page matches
    // and the tab selection stays as it is.
    if (current) SelectProject(current);
}

bool ProjectSettingsWidget::SelectProject(BaseProject* project) {
    for (int i = 0; i < tabs_->count(); ++i) {
        if (SubProjectOfPage(tabs_->widget(i)) == project) {
            tabs_->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

BaseProject* ProjectSettingsWidget::CurrentProject() const { return SubProjectOfPage(tabs_->currentWidget()); }

int ProjectSettingsWidget::AddTab(QWidget* page, BaseProject* project, const QIcon& icon) {
    // Only the last suffix is cut off, so "lamp.v2.vqc" gives the tab "lamp.v2". The counter moves
    // on for untitled sub-projects only, and ClearTabs does not set it back: a single untitled
    // card shown as 1 is shown as 2 after the next SetProject.
    const QString text = project->IsTitled() ? project->ProjectFileInfo().completeBaseName()
                                             : tr("[Unnamed ") + QString::number(++unnamed_) + QStringLiteral("]");
    return tabs_->addTab(page, icon, text);
}

int ProjectSettingsWidget::AddCardTab(CardProject* card) {
    auto* page = new projectwidgets::CardSettingsWidget(this);
    page->SetProject(card);
    // The icon is chosen once, when the tab is made; a later change of the card does not update it
    // here.
    return AddTab(page, card, projectwidgets::LoadIcon(card->IsPluvane() ? QStringLiteral("FilledJigsaw16")
                                                                         : QStringLiteral("Vqcard16")));
}

int ProjectSettingsWidget::AddTerminalTab(TerminalProject* program) {
    return AddTab(MakeTerminalSettingsPage(this, program), program, projectwidgets::LoadIcon(QStringLiteral("Vqterm16")));
}

void ProjectSettingsWidget::ClearTabs() {
    while (tabs_->count() > 0) {
        // Index 0 each time, since the remaining tabs move up after a removal. removeTab only
        // takes the page out of the tab widget without destroying it, hence the delete.
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        delete page;
    }
}

int ProjectSettingsWidget::MakeCurrent(int index) {
    // Passes the index through so that the adding methods can select the new tab and return its
    // index in one step.
    tabs_->setCurrentIndex(index);
    return index;
}

// ---- Removing

bool ProjectSettingsWidget::Remove(int index, bool withoutAsking) {
    if (index < 0 || !project_) return false;
    // Counts both kinds together and keeps at least one sub-project. With one card and one program
    // either may go; after that the count is 1 and the next call returns false before any question
    // is asked.
    if (project_->Cards().size() + project_->TerminalPrograms().size() < 2) return false;
    QWidget* page = tabs_->widget(index);
    // An index past the last tab yields no page and ends here.
    if (!page) return false;
    const QString name = tabs_->tabText(index);
    CardProject* card = CardOfPage(page);
    TerminalProject* program = card ? nullptr : TerminalProgramOfPage(page);
    // Both kinds are brought to their common base for the steps they share; card and program stay
    // apart because each is removed from its own list.
    BaseProject* sub = card ? static_cast<BaseProject*>(card) : program;
    if (!sub) return false;

    bool deleteFile = false;
    if (!withoutAsking) {
        const QString title = card ? QStringLiteral("Remove Selvandor") : QStringLiteral("Remove Terminal Program");
        const QString text = (card ? QStringLiteral("Remove Selvandor %1 from project?")
                                   : QStringLiteral("Remove Terminal program %1 from project?")).arg(name);
        // The choice to delete the file is offered only for a sub-project that has one. Any answer
        // other than 1 leaves everything unchanged. When nothing is asked, deleteFile stays false
        // and the file remains on disk.
        if (ConfirmRemoveDialog::Ask(this, title, text, sub->IsTitled() ? &deleteFile : nullptr) != 1) return false;
    }
    tabs_->removeTab(index);
    // The path is copied now, because the sub-project no longer exists when the file is deleted
    // below.
    const QString path = deleteFile ? sub->ProjectFileInfo().absoluteFilePath() : QString();
    // The page goes before its sub-project: a page left behind would point at a destroyed project
    // while the warning below runs its event loop.
    delete page;
    if (card) project_->RemoveCard(card);
    else project_->RemoveTerminalProgram(program);
    // Comes last, when neither the tab nor the sub-project exists any more; whatever becomes of
    // the file, the removal from the project stands.
    if (deleteFile) ConfirmRemoveDialog::DeleteConfirmedFile(this, path);
    return true;
}

bool ProjectSettingsWidget::Remove(int index) { return Remove(index, false); }

int ProjectSettingsWidget::Remove(bool withoutAsking) {
    // Without tabs the current index is -1, which the other overload refuses. On success the
    // result is the former index, and 0 is a valid one, so callers must compare with -1.
    const int index = tabs_->currentIndex();
    return Remove(index, withoutAsking) ? index : -1;
}

int ProjectSettingsWidget::Remove() { return Remove(false); }

// ---- Adding

int ProjectSettingsWidget::AddNewCard() {
    if (!project_) return -1;
    CardProject* card = project_->AddNewCard(false);
    // The untouched new card should not count as modified by itself. The multi-project stays
    // marked, since its list did change.
    card->ClearModified();
    return MakeCurrent(AddCardTab(card));
}

int ProjectSettingsWidget::AddNewTerm() {
    if (!project_) return -1;
    TerminalProject* program = project_->AddNewTerminalProgram(false);
    program->ClearModified();
    return MakeCurrent(AddTerminalTab(program));
}

int ProjectSettingsWidget::AddExistingCard(CardProject* card) {
    if (!project_) return -1;
    // A card passed in must already be in the multi-project: this method then only adds its tab.
    // Only a card chosen in the file dialog is appended to the list here. A cancelled dialog gives
    // an empty path and changes nothing.
    if (!card) {
        const QString path = SvDevEnvironment::OpenFileDialog(this, CardProject::CaptionFormat(), CardProject::FileFilter());
        if (path.isEmpty()) return -1;
        card = project_->AddCard(QFileInfo(path), false);
    }
    return MakeCurrent(AddCardTab(card));
}

int ProjectSettingsWidget::AddExistingCard() { return AddExistingCard(nullptr); }

int ProjectSettingsWidget::AddExistingTerm(TerminalProject* program) {
    if (!project_) return -1;
    // The same rule as for cards: a given program is expected to be in the list already.
    if (!program) {
        const QString path =
            SvDevEnvironment::OpenFileDialog(this, TerminalProject::CaptionFormat(), TerminalProject::FileFilter());
        if (path.isEmpty()) return -1;
        program = project_->AddTerminalProgram(QFileInfo(path), false);
    }
    return MakeCurrent(AddTerminalTab(program));
}

int ProjectSettingsWidget::AddExistingTerm() { return AddExistingTerm(nullptr); }

namespace {

// The project file named after a source file, beside it.
QFileInfo ProjectFileFor(const QFileInfo& source, const char* extension) {
    // Only the last suffix is replaced: "lamp.v2.bas" with ".vqc" becomes "lamp.v2.vqc" in the
    // same folder.
    return QFileInfo(QDir(source.absolutePath()).filePath(source.completeBaseName() + QLatin1String(extension)));
}

// A sub-project for the source: a new untitled one when the project file exists already (so that
// the file is never overwritten; the name is asked when it is first saved), else one that names
// the file, loaded with its defaults.
template <class SubProject>
SubProject* SubProjectFor(Project& multi, const QFileInfo& file, SubProject* (Project::*addNew)(bool),
                          SubProject* (Project::*addFile)(const QFileInfo&, bool)) {
    if (file.exists()) {
        SubProject* sub = (multi.*addNew)(false);
        // An untitled sub-project has no file to read, so it is marked as loaded instead of being
        // loaded.
        sub->SetLoaded(true);
        return sub;
    }
    SubProject* sub = (multi.*addFile)(file, false);
    sub->Load();
    return sub;
}

}  // namespace

int ProjectSettingsWidget::AddExistingCardFromSource(const QFileInfo& source) {
    if (!project_) return -1;
    // For "lamp.bas" the card names "lamp.vqc" beside it, or stays untitled if that file exists.
    // Either way it is in the multi-project's list afterwards. AddCard has two overloads, so the
    // one taking a file must be picked explicitly.
    CardProject* card = SubProjectFor<CardProject>(*project_, ProjectFileFor(source, ".vqc"), &Project::AddNewCard,
                                                   qOverload<const QFileInfo&, bool>(&Project::AddCard));
    projects::ApplicationSettings* application =
        card->ApplicationCount() > 0 ? card->Application(0) : card->AddApplication();
    application->SetSourceFile(QFileInfo(source.absoluteFilePath()));
    // The card is not null and already listed, so this opens no file dialog and only makes the
    // tab.
    return AddExistingCard(card);
}

int ProjectSettingsWidget::AddExistingTermFromSource(const QFileInfo& source) {
    if (!project_) return -1;
    TerminalProject* program =
        SubProjectFor<TerminalProject>(*project_, ProjectFileFor(source, ".vqt"), &Project::AddNewTerminalProgram,
                                       qOverload<const QFileInfo&, bool>(&Project::AddTerminalProgram));
    // Unlike a card, a terminal program is asked for its one application directly, with no count
    // to check.
    program->Application()->SetSourceFile(QFileInfo(source.absoluteFilePath()));
    return AddExistingTerm(program);
}

QString ProjectSettingsWidget::AskSourceFile() {
    return SvDevEnvironment::OpenFileDialog(this, SvDevEnvironment::SourceFileTitle(), SvDevEnvironment::SourceFileFilter());
}

int ProjectSettingsWidget::AddExistingCardFromSource() {
    // Checked before the dialog opens, so that nobody is asked for a file that could not be added.
    if (!project_) return -1;
    const QString path = AskSourceFile();
    return path.isEmpty() ? -1 : AddExistingCardFromSource(QFileInfo(path));
}

int ProjectSettingsWidget::AddExistingTermFromSource() {
    if (!project_) return -1;
    const QString path = AskSourceFile();
    return path.isEmpty() ? -1 : AddExistingTermFromSource(QFileInfo(path));
}

// ---- The dialog

ProjectSettingsDialog::ProjectSettingsDialog(QWidget* parent) : QDialog(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ProjectSettingsDialog"));
    // Blocks the application's other windows while the dialog is open, so the project tree cannot
    // be used to remove a sub-project whose page is showing.
    setWindowModality(Qt::ApplicationModal);
    resize(333, 276);
    setWindowIcon(projectwidgets::LoadIcon(QStringLiteral("VQProj16")));
    // Child widgets inherit this locale, so those without one of their own format numbers the same
    // way whatever the system setting.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setWindowTitle(tr("Project Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    widget_ = new ProjectSettingsWidget(this);
    widget_->setObjectName(QStringLiteral("widget"));
    layout->addWidget(widget_);
    // Close has the reject role, so the dialog ends through reject(). Nothing here undoes edits on
    // that way out: what was added or removed stays so.
    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

ProjectSettingsDialog::~ProjectSettingsDialog() = default;

}  // namespace devenv
