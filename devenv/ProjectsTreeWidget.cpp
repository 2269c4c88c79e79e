/*
 * Shows the opened multi-projects as a tree: a project item holds a terminal group and a card
 * group, with sub-projects, applications and source files below. Items keep raw pointers to the
 * project objects plus recorded file times, so RefreshTree can compare them with the disk and
 * rebuild where they differ. Menu actions work on contextItem_, which the context menu, a double
 * click or the Delete key sets first, and which must be cleared before its item is deleted. While
 * busy_ is set, RefreshTree and the debugger timer do nothing, so an action can hold items across
 * a dialog. Builds and debuggers run through services_, which may be null.
 */
#include "devenv/ProjectsTreeWidget.h"

#include <QAbstractEventDispatcher>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QToolBar>
#include <QUrl>
#include <QWheelEvent>

#include <exception>

#include "DbgLib/DebugInfo.h"
#include "devenv/ConfirmRemoveDialog.h"
#include "devenv/MainWindow.h"
#include "devenv/ProjectSettingsDialog.h"
#include "guikit/UserPrompt.h"
#include "devenv/CaldrithInterface.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/CardSettingsWidget.h"

namespace devenv {

using projects::ApplicationSettings;
using projects::BaseProject;
using projects::CardProject;
using projects::TerminalProject;

namespace {

// Canonical paths are the keys by which files are compared here. Qt returns an empty string for a
// file that does not exist, so a lookup has to treat empty apart, as FindSubProject does.
QString CanonicalPath(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

// Builds a fresh QFileInfo from the path instead of using the given one, whose cached state may be
// older than the disk. A null pointer gives an empty path.
QString CanonicalPath(const QFileInfo* file) { return file ? QFileInfo(file->absoluteFilePath()).canonicalFilePath() : QString(); }

// The cast is unchecked: the caller must know from the item's kind and the role which type was
// stored. Project pointers are stored as BaseProject* and read back as derived types, which relies
// on the base sitting at the start of the object.
template <class T>
T* Pointer(const QTreeWidgetItem* item, int role) {
    return item ? static_cast<T*>(item->data(0, role).value<void*>()) : nullptr;
}

// The item stores only the address and does not own the object, so it has to be rewritten when the
// project replaces the object.
void SetPointer(QTreeWidgetItem* item, int role, void* pointer) {
    item->setData(0, role, QVariant::fromValue(pointer));
}

// These are the kinds that have a check box and can be started or stopped themselves; applications
// and source files depend on the item above them.
bool IsSubProject(int kind) { return kind == TerminalItem || kind == CardItem || kind == PluvaneCardItem; }


}  // namespace

// Gives 2 for a missing file, 1 for a changed or never recorded time and 0 for no change. Any
// difference counts, not just a newer time: stored 10:00 against 09:00 on disk gives 1, so an
// older copy put back in place is noticed too.
int CompareFileTimes(bool exists, const QVariant& stored, const QDateTime& modified) {
    if (!exists) return 2;
    // Items store an empty variant when the file was missing, so a file that appears later lands
    // here and counts as changed.
    if (!stored.isValid() || stored.typeId() != QMetaType::QDateTime) return 1;
    return stored.toDateTime() == modified ? 0 : 1;
}

// ---- Construction

QAction* ProjectsTreeWidget::NewAction(const QString& text, void (ProjectsTreeWidget::*slot)()) {
    // The tree owns the action. The slot takes no argument, so the checked flag of the triggered
    // signal is dropped.
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

// The actions must exist before the menus that list them, and the tool bar before anything
// positions it. The timer starts early but can fire only once the event loop runs.
ProjectsTreeWidget::ProjectsTreeWidget(QWidget* parent) : QTreeWidget(parent), fontSize_(font().pointSize()) {
    setObjectName(QStringLiteral("ProjectsTree"));
    setColumnCount(1);
    auto* header = new QTreeWidgetItem();
    header->setText(0, QStringLiteral("1"));
    setHeaderItem(header);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDropIndicatorShown(false);
    setIndentation(16);
    setUniformRowHeights(true);
    // DoubleClicked expands and collapses items itself; with Qt's own handling on as well, a
    // double click would toggle twice.
    setExpandsOnDoubleClick(false);
    setHeaderHidden(true);

    // The timer is a member, not a heap object: it is destroyed before the QObject base deletes
    // its children and leaves the child list at that moment, so it is not deleted twice.
    timer_.setParent(this);
    // The tree also works without a main window; it then gets no font size changes.
    if (MainWindow* window = MainWindow::Instance) {
        connect(window, &MainWindow::FontSizeChanged, this, &ProjectsTreeWidget::SetFontSize);
    }
    // The single column follows its contents, so that opening or closing a branch adjusts the
    // width that can be scrolled.
    connect(this, &QTreeWidget::itemExpanded, this, &ProjectsTreeWidget::Resize);
    connect(this, &QTreeWidget::itemCollapsed, this, &ProjectsTreeWidget::Resize);
    connect(this, &QWidget::customContextMenuRequested, this, &ProjectsTreeWidget::ContextMenuRequested);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &ProjectsTreeWidget::DoubleClicked);
    connect(this, &QTreeWidget::itemClicked, this, &ProjectsTreeWidget::ItemClicked);
    connect(&timer_, &QTimer::timeout, this, &ProjectsTreeWidget::CheckForStopped);
    timer_.start(1000);

    // Actions created with an empty text get it in PrepareContextMenu, since their wording depends
    // on the item clicked.
    actionAddNew_ = NewAction({}, &ProjectsTreeWidget::AddNew);
    actionAddExisting_ = NewAction({}, &ProjectsTreeWidget::AddExisting);
    actionBuild_ = NewAction({}, &ProjectsTreeWidget::Build);
    actionRebuild_ = NewAction({}, &ProjectsTreeWidget::Rebuild);
    actionStart_ = NewAction({}, &ProjectsTreeWidget::Start);
    actionStartChecked_ = NewAction(tr("Start Checked"), &ProjectsTreeWidget::StartChecked);
    actionStop_ = NewAction({}, &ProjectsTreeWidget::Stop);
    actionSettings_ = NewAction(tr("Settings"), &ProjectsTreeWidget::Settings);
    actionEdit_ = NewAction(tr("Edit"), &ProjectsTreeWidget::Edit);
    actionRemove_ = NewAction({}, &ProjectsTreeWidget::Remove);
    actionShowInExplorer_ = NewAction(tr("Show in Explorer"), &ProjectsTreeWidget::ShowInExplorer);

    // A null entry stands for a separator. The same action object sits in several menus, so its
    // text and enabled state are shared between them and must be set again each time a menu is
    // prepared.
    auto menu = [this](std::initializer_list<QAction*> actions) {
        auto* m = new QMenu(this);
        for (QAction* a : actions) {
            if (a) m->addAction(a);
            else m->addSeparator();
        }
        return m;
    };
    projectMenu_ = menu({actionSettings_, nullptr, actionBuild_, actionRebuild_, nullptr, actionStart_,
                         actionStartChecked_, actionStop_, nullptr, actionRemove_, nullptr, actionShowInExplorer_});
    groupMenu_ = menu({actionSettings_, nullptr, actionAddNew_, actionAddExisting_, nullptr, actionBuild_,
                       actionRebuild_, nullptr, actionStart_, actionStartChecked_, actionStop_});
    subProjectMenu_ = menu({actionSettings_, nullptr, actionBuild_, actionRebuild_, nullptr, actionStart_,
                            actionStop_, nullptr, actionRemove_, nullptr, actionShowInExplorer_});
    applicationMenu_ = menu({actionSettings_, nullptr, actionBuild_, actionRebuild_, nullptr, actionRemove_});
    mainSourceMenu_ = menu({actionBuild_, actionRebuild_, nullptr, actionEdit_, nullptr, actionShowInExplorer_});
    sourceMenu_ = menu({actionEdit_, nullptr, actionShowInExplorer_});

    toolBar_ = new QToolBar(this);
    toolBar_->setIconSize(QSize(12, 12));
    // Wide enough for the two buttons of 20 pixels each, with 2 pixels left over.
    toolBar_->setFixedSize(42, 20);
    toolBar_->setFloatable(false);
    // No handle: the two buttons fill the small bar.
    toolBar_->setMovable(false);
    toolBar_->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; }"));
    // The bar lies on top of the tree, so without a filled background the rows would show through.
    toolBar_->setAutoFillBackground(true);
    QAction* collapse = toolBar_->addAction(projectwidgets::LoadIcon(QStringLiteral(":/icons/MinusButton.png")), QString());
    collapse->setToolTip(tr("Collapse One Level"));
    connect(collapse, &QAction::triggered, this, &ProjectsTreeWidget::CollapseTree);
    QAction* expand = toolBar_->addAction(projectwidgets::LoadIcon(QStringLiteral(":/icons/PlusButton.png")), QString());
    expand->setToolTip(tr("Expand One Level"));
    connect(expand, &QAction::triggered, this, &ProjectsTreeWidget::ExpandTree);
    for (QAction* a : {collapse, expand}) {
        if (QWidget* button = toolBar_->widgetForAction(a)) button->setFixedSize(20, 18);
    }
    // The bar is an ordinary child of the tree and must be stacked above the viewport to be seen
    // and clicked.
    toolBar_->raise();

    // These connections need a dock that exists already when the tree is built; without one,
    // resizeEvent still keeps the bar in place.
    if (MainWindow* window = MainWindow::Instance; window && window->ProjectsDock()) {
        connect(window->ProjectsDock(), &QDockWidget::dockLocationChanged, this, &ProjectsTreeWidget::PositionToolbar);
        connect(window->ProjectsDock(), &QDockWidget::topLevelChanged, this, &ProjectsTreeWidget::PositionToolbar);
    }
}

ProjectsTreeWidget::~ProjectsTreeWidget() = default;


// With a main window its dialog is shared; otherwise the tree creates one at the first call and
// keeps it as its child.
ProjectSettingsDialog* ProjectsTreeWidget::SettingsDialog() {
    if (MainWindow* window = MainWindow::Instance) return window->ProjectSettings();
    if (!ownDialog_) ownDialog_ = new ProjectSettingsDialog(this);
    return ownDialog_;
}

// ---- Projects and items

Project* ProjectsTreeWidget::ProjectOfItem(QTreeWidgetItem* item) const {
    // Climbs to the top-level item, because sub-project items use the same role for their own
    // object and only the top item holds the multi-project. Null gives null.
    if (!item) return nullptr;
    while (item->parent()) item = item->parent();
    return Pointer<Project>(item, ProjectRole);
}

// The tree takes over the project: RemoveProject deletes it later. When another object for the
// same file is already shown, the new one replaces it and the old one is deleted.
void ProjectsTreeWidget::AddProject(Project* project, bool select) {
    const QString path = CanonicalPath(project->ProjectFile());
    // Loops over a copy, because RemoveProject changes projects_.
    for (Project* shown : QList<Project*>(projects_)) {
        if (shown != project && CanonicalPath(shown->ProjectFile()) == path) RemoveProject(shown);
    }
    projects_.append(project);
    auto* item = new QTreeWidgetItem(ProjectItem);
    SetProjectItemData(item, project);
    item->setIcon(0, projectwidgets::LoadIcon(QStringLiteral("VQProj16")));
    addTopLevelItem(item);
    // The order is fixed: terminal programs are child 0 and cards child 1. The refresh, start,
    // stop and count code finds the groups by these indexes.
    auto* terminals = new QTreeWidgetItem(item, TerminalGroupItem);
    terminals->setText(0, tr("Terminal Programs"));
    terminals->setIcon(0, projectwidgets::LoadIcon(QStringLiteral("Vqterm16")));
    for (const auto& entry : project->TerminalPrograms()) AddTerminalItem(terminals, entry.project, entry.checked);
    auto* cards = new QTreeWidgetItem(item, CardGroupItem);
    cards->setText(0, tr("Selvandors"));
    cards->setIcon(0, projectwidgets::LoadIcon(QStringLiteral("Vqcard16")));
    for (const auto& entry : project->Cards()) AddCardItem(cards, entry.project, entry.checked);
    // An item can only be expanded once it belongs to a tree, so this has to follow
    // addTopLevelItem.
    item->setExpanded(true);
    terminals->setExpanded(true);
    cards->setExpanded(true);
    if (select) {
        scrollToItem(item);
        setCurrentItem(item);
    }
    Resize();
}

// An item leaves the tree: the context item must not point into it afterwards.
static void ForgetContext(QTreeWidgetItem*& context, QTreeWidgetItem* removed) {
    // Climbs from the context item to the root, so removing a whole project also clears a context
    // that points to a source file deep inside it. It must run before the delete, while the parent
    // links are still valid.
    for (QTreeWidgetItem* i = context; i; i = i->parent()) {
        if (i == removed) {
            context = nullptr;
            return;
        }
    }
}

// Deletes the project object along with its item, so every pointer to it is invalid afterwards.
// The item goes first because it and its children point into the object; a project without an item
// is still deleted.
void ProjectsTreeWidget::RemoveProject(Project* project) {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (ProjectOfItem(item) != project) continue;
        ForgetContext(contextItem_, item);
        // Taking the item out shifts the indexes, so the loop ends right after. Deleting it
        // deletes its children as well.
        delete takeTopLevelItem(i);
        break;
    }
    projects_.removeAll(project);
    delete project;
}

// Unlike RemoveProject, this empties the list and the tree without deleting the project objects.
void ProjectsTreeWidget::ClearProjects() {
    projects_.clear();
    contextItem_ = nullptr;
    clear();
}

// The tool tip is more than a hint: its canonical path is the key for file time checks, for
// matching items with projects and for finding the debugger. It is empty when the file is missing.
void ProjectsTreeWidget::SetProjectItemData(QTreeWidgetItem* item, BaseProject* project) {
    const QFileInfo* file = project->ProjectFile();
    QFileInfo info = file ? QFileInfo(file->absoluteFilePath()) : QFileInfo();
    item->setText(0, info.fileName());
    item->setToolTip(0, info.exists() ? info.canonicalFilePath() : QString());
    SetPointer(item, ProjectRole, project);
    // Reads the file's state again, so that the recorded time is current and not the one cached by
    // the checks above.
    info.refresh();
    item->setData(0, ProjectTimeRole, info.exists() ? QVariant(info.lastModified()) : QVariant());
}

// The check box mirrors the flag in the project's list; StartChecked reads the box, and
// ItemClicked writes it back to the project.
QTreeWidgetItem* ProjectsTreeWidget::AddTerminalItem(QTreeWidgetItem* group, TerminalProject* project, bool checked) {
    auto* item = new QTreeWidgetItem(TerminalItem);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    SetProjectItemData(item, project);
    group->addChild(item);
    AddSourceFileItems(item, project, project->Application());
    return item;
}

// A Pluvane card gets a level of application items, each with its own sources. Any other card
// shows the sources of application 0 directly below itself.
QTreeWidgetItem* ProjectsTreeWidget::AddCardItem(QTreeWidgetItem* group, CardProject* project, bool checked) {
    const bool pluvane = project->IsPluvane();
    auto* item = new QTreeWidgetItem(pluvane ? PluvaneCardItem : CardItem);
    if (pluvane) item->setIcon(0, projectwidgets::LoadIcon(QStringLiteral("FilledJigsaw16")));
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    SetProjectItemData(item, project);
    group->addChild(item);
    if (project->IsPluvane()) AddApplicationItems(item, project);
    else AddSourceFileItems(item, project, project->Application(0));
    return item;
}

// An application item holds its object under ApplicationRole and nothing under ProjectRole; its
// card is found through the parent item.
void ProjectsTreeWidget::AddApplicationItem(QTreeWidgetItem* cardItem, CardProject* card,
                                            ApplicationSettings* application) {
    const QFileInfo source = application->SourceFile();
    auto* item = new QTreeWidgetItem(ApplicationItem);
    item->setText(0, source.fileName());
    item->setIcon(0, projectwidgets::LoadIcon(QStringLiteral("BlueApp16")));
    item->setToolTip(0, CanonicalPath(source.absoluteFilePath()));
    SetPointer(item, ApplicationRole, application);
    cardItem->addChild(item);
    AddSourceFileItems(item, card, application);
}

void ProjectsTreeWidget::AddApplicationItems(QTreeWidgetItem* cardItem, CardProject* card) {
    for (int i = 0; i < card->ApplicationCount(); ++i) {
        ApplicationSettings* application = card->Application(i);
        // Applications without a source file get no item, so an item's index need not equal the
        // application's index. Code that needs the index asks the card for it.
        if (!application || !application->HasSourceFile()) continue;
        AddApplicationItem(cardItem, card, application);
    }
}

// Takes the file list from the debug file if there is one, else from the project's own listing,
// else shows just the source file. The first file becomes the main source item, the only one with
// a recorded time.
void ProjectsTreeWidget::AddSourceFileItems(QTreeWidgetItem* item, BaseProject* project, ApplicationSettings* application) {
    if (!application || !application->HasSourceFile()) return;
    try {
        QFileInfo debug(application->DebugFile());
        if (!application->DebugFile().isEmpty() && debug.exists()) {
            debug.refresh();
            // Recorded before the file is read: if reading fails, the next refresh still finds the
            // same time and leaves the item alone until the debug file changes.
            item->setData(0, DebugTimeRole, debug.lastModified());
            const dbg::CompilerInfo info = dbg::ReadCompilerInfo(debug.absoluteFilePath().toStdString());
            const QDir base = debug.absoluteDir();
            for (size_t i = 0; i < info.files.size(); ++i) {
                const QString name = QString::fromUtf8(info.files[i].name.c_str());
                // Relative names count from the debug file's folder, and absolute ones stay as
                // they are. From /p/out the name ../main.c becomes /p/main.c.
                AddSourceFileItem(item, QDir::cleanPath(base.absoluteFilePath(name)), i == 0);
            }
        } else {
            const QStringList files = project->ListSourceFiles(application);
            if (files.isEmpty()) {
                AddSourceFileItem(item, application->SourceFile().absoluteFilePath(), true);
            } else {
                for (qsizetype i = 0; i < files.size(); ++i) AddSourceFileItem(item, files[i], i == 0);
            }
        }
    } catch (...) {
        // A damaged or unreadable debug file: the children added so far stay.
    }
}

QTreeWidgetItem* ProjectsTreeWidget::AddSourceFileItem(QTreeWidgetItem* parent, const QString& file, bool main) {
    const QFileInfo info(file);
    auto* item = new QTreeWidgetItem(main ? MainSourceItem : SourceItem);
    item->setText(0, info.fileName());
    item->setToolTip(0, info.exists() ? info.canonicalFilePath() : QString());
    // RefreshSourceFileItems checks only child 0, so other sources need no time.
    if (main) item->setData(0, SourceTimeRole, info.exists() ? QVariant(info.lastModified()) : QVariant());
    parent->addChild(item);
    return item;
}

// Adds to the counts it is given, so a caller can sum both groups of a project. The first names
// serve the texts for exactly one sub-project.
void ProjectsTreeWidget::CountSubProjects(QTreeWidgetItem* group, Counts& counts) {
    if (!group) return;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* child = group->child(i);
        if (IsDebuggerRunning(child)) {
            if (counts.running++ == 0) counts.firstRunning = child->text(0);
        } else {
            if (counts.stopped++ == 0) counts.firstStopped = child->text(0);
            // Checked items count only while stopped, since a running one leaves nothing for Start
            // Checked to do.
            if (child->checkState(0) == Qt::Checked) counts.anyChecked = true;
        }
    }
}

// ---- Refresh

int ProjectsTreeWidget::CompareFileTime(QTreeWidgetItem* item, int role) const {
    // Works on the path in the tool tip. An item without one, whose file was missing when it was
    // described, gives 2 like a vanished file.
    const QString path = item->toolTip(0);
    QFileInfo info(path);
    info.refresh();
    const bool exists = !path.isEmpty() && info.exists();
    return CompareFileTimes(exists, item->data(0, role), exists ? info.lastModified() : QDateTime());
}

// Brings the tree in line with the disk. It may delete items and whole projects, so callers must
// not use an item or project pointer held from before without checking it again.
void ProjectsTreeWidget::RefreshTree() {
    // The message below runs an event loop in which the timer could call this again; the flag
    // makes such a nested call return at once.
    if (busy_) return;
    busy_ = true;
    for (int i = 0; i < topLevelItemCount();) {
        QTreeWidgetItem* item = topLevelItem(i);
        Project* project = Pointer<Project>(item, ProjectRole);
        const int c = CompareFileTime(item, ProjectTimeRole);
        // The message comes first because it needs the item's path. After the removal both item
        // and project are gone, and the next project has moved to index i, so i is not advanced.
        if (c == 2) {
            guikit::Prompt().Message(
                guikit::PromptKind::warning, this, tr("Project File Not Found"),
                tr("Project file %1 no longer exists, and has been removed from the Projects list").arg(item->toolTip(0)));
            RemoveProject(project);
            continue;
        }
        if (c == 1) {
            project->EnsureLoaded();
            SetProjectItemData(item, project);
        }
        // Done even when the project file is unchanged, since sub-project, debug and source files
        // change independently of it.
        RefreshProjectItem(item, project);
        ++i;
    }
    busy_ = false;
}

void ProjectsTreeWidget::RefreshProjectItem(QTreeWidgetItem* projectItem, Project* project) {
    RefreshGroup(projectItem->child(0), project, false);
    RefreshGroup(projectItem->child(1), project, true);
}

// Keeps items as long as item i and list entry i stand for the same file; from the first mismatch
// on, the remaining items are deleted and made anew from the list. With items a, b, c and the list
// a, c, item a stays, b does not match c, so b and c go and c is added again.
void ProjectsTreeWidget::RefreshGroup(QTreeWidgetItem* group, Project* project, bool card) {
    if (!group) return;
    // Brings both kinds of list into one form and can be called again after a removal, when the
    // earlier copy still holds the removed pointer.
    auto entries = [&]() -> QList<std::pair<BaseProject*, bool>> {
        QList<std::pair<BaseProject*, bool>> list;
        if (card) for (const auto& e : project->Cards()) list.append({e.project, e.checked});
        else for (const auto& e : project->TerminalPrograms()) list.append({e.project, e.checked});
        return list;
    };
    QList<std::pair<BaseProject*, bool>> list = entries();
    int i = 0;
    while (i < list.size() && i < group->childCount()) {
        QTreeWidgetItem* child = group->child(i);
        BaseProject* sub = list[i].first;
        // A file that vanished has no canonical path any more: its item is known by its project.
        const QString canonical = CanonicalPath(sub->ProjectFile());
        if (child->toolTip(0) != canonical && !(canonical.isEmpty() && Pointer<BaseProject>(child, ProjectRole) == sub)) break;
        // Red marks a sub-project whose debugger runs.
        child->setForeground(0, IsDebuggerRunning(child) ? QBrush(Qt::red) : QBrush(Qt::black));
        // A reloaded project may hold a new object for the same file, so the address is renewed
        // before anything reads it from the item.
        SetPointer(child, ProjectRole, sub);
        const int c = CompareFileTime(child, ProjectTimeRole);
        // The file vanished: the sub-project leaves the project, which is saved so that it no
        // longer lists it, and then the item goes. Entry and item i are both gone, so the loop
        // continues with the same i.
        if (c == 2) {
            if (card) project->RemoveCard(static_cast<CardProject*>(sub));
            else project->RemoveTerminalProgram(static_cast<TerminalProject*>(sub));
            project->SaveIfModified();
            ForgetContext(contextItem_, child);
            delete group->takeChild(i);
            list = entries();
            continue;
        }
        // Reads the changed file again and records its new time, so the next pass finds it
        // unchanged.
        if (c == 1) {
            sub->Load();
            SetProjectItemData(child, sub);
        }
        if (!card) {
            auto* program = static_cast<TerminalProject*>(sub);
            RefreshSourceFileItems(child, program, program->Application());
        } else {
            auto* cardProject = static_cast<CardProject*>(sub);
            if (cardProject->IsPluvane()) RefreshApplicationItems(child, cardProject);
            else RefreshSourceFileItems(child, cardProject, cardProject->Application(0));
        }
        ++i;
    }
    // Index i stays the same, because each removal moves the next leftover item into its place.
    while (group->childCount() > i) {
        QTreeWidgetItem* child = group->child(i);
        ForgetContext(contextItem_, child);
        delete group->takeChild(i);
    }
    // Starts at the first entry that has no item, which also covers sub-projects newly added to
    // the project.
    for (int k = i; k < list.size(); ++k) {
        if (card) AddCardItem(group, static_cast<CardProject*>(list[k].first), list[k].second);
        else AddTerminalItem(group, static_cast<TerminalProject*>(list[k].first), list[k].second);
    }
}

// The same scheme as RefreshGroup one level lower: matching items stay up to the first difference,
// and the rest is rebuilt.
void ProjectsTreeWidget::RefreshApplicationItems(QTreeWidgetItem* cardItem, CardProject* card) {
    int i = 0;
    for (; i < card->ApplicationCount() && i < cardItem->childCount(); ++i) {
        ApplicationSettings* application = card->Application(i);
        QTreeWidgetItem* child = cardItem->child(i);
        if (!application || child->toolTip(0) != CanonicalPath(application->SourceFile().absoluteFilePath())) break;
        // Loading a card again may replace its application objects although the source is the
        // same, so the stored address is renewed.
        SetPointer(child, ApplicationRole, application);
        RefreshSourceFileItems(child, card, application);
    }
    while (cardItem->childCount() > i) {
        ForgetContext(contextItem_, cardItem->child(i));
        delete cardItem->takeChild(i);
    }
    for (; i < card->ApplicationCount(); ++i) {
        ApplicationSettings* application = card->Application(i);
        if (!application || !application->HasSourceFile()) continue;
        AddApplicationItem(cardItem, card, application);
    }
}

// Rebuilds the source items unless nothing relevant changed. With a debug file its recorded time
// decides; without one, the main source must have its recorded time and still be the program's
// source.
void ProjectsTreeWidget::RefreshSourceFileItems(QTreeWidgetItem* item, BaseProject* project, ApplicationSettings* application) {
    const QString debugPath = application ? application->DebugFile() : QString();
    QFileInfo debug(debugPath);
    if (!debugPath.isEmpty() && debug.exists()) {
        debug.refresh();
        const QVariant stored = item->data(0, DebugTimeRole);
        // An item built before the first compilation has no debug time, so it falls through and
        // gets the full list from the new debug file.
        if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime() == debug.lastModified()) return;
    } else if (item->childCount() > 0 && CompareFileTime(item->child(0), SourceTimeRole) == 0 &&
               (!application || item->child(0)->toolTip(0) == CanonicalPath(application->SourceFile().absoluteFilePath()))) {
        // Unchanged, and still the program's source: a reloaded project may name another one.
        return;
    }
    // Holds back painting while the children are replaced, so the empty state in between is not
    // seen.
    setUpdatesEnabled(false);
    while (item->childCount() > 0) {
        ForgetContext(contextItem_, item->child(0));
        delete item->takeChild(0);
    }
    AddSourceFileItems(item, project, application);
    setUpdatesEnabled(true);
}

// ---- Debuggers

bool ProjectsTreeWidget::IsDebuggerRunning(QTreeWidgetItem* item) {
    // Debuggers are identified by the canonical project file path in the tool tip. Without a path
    // or without services nothing counts as running.
    if (!item || item->toolTip(0).isEmpty() || !services_) return false;
    return services_->IsDebuggerRunning(item->toolTip(0));
}

bool ProjectsTreeWidget::StopDebugger(QTreeWidgetItem* item) {
    // With nothing that could be stopped the result is true, so a caller does not take it for a
    // failure.
    if (!item || item->toolTip(0).isEmpty() || !services_) return true;
    return services_->StopDebugger(item->toolTip(0));
}

// Runs once a second. A tick that falls into a busy phase is skipped, and the next one after it
// checks again.
void ProjectsTreeWidget::CheckForStopped() {
    if (busy_ || !services_) return;
    if (services_->CheckForStopped()) RefreshTree();
}

// Starts the sub-projects that are not running yet, on request only the checked ones. The group's
// kind tells the debugger service whether they are cards.
void ProjectsTreeWidget::StartGroup(QTreeWidgetItem* group, bool checkedOnly) {
    if (!group) return;
    const bool card = group->type() == CardGroupItem;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* child = group->child(i);
        if (checkedOnly && child->checkState(0) != Qt::Checked) continue;
        if (IsDebuggerRunning(child)) continue;
        auto* project = Pointer<BaseProject>(child, ProjectRole);
        if (project && services_) services_->StartDebugger(project, card);
    }
}

void ProjectsTreeWidget::StopGroup(QTreeWidgetItem* group) {
    if (!group) return;
    for (int i = 0; i < group->childCount(); ++i) StopDebugger(group->child(i));
}

// For a project or group, starts all sub-projects whatever their check boxes say; for a single
// sub-project, just that one. Other kinds are ignored.
void ProjectsTreeWidget::Start() {
    QTreeWidgetItem* item = contextItem_;
    if (!item) return;
    switch (item->type()) {
    case ProjectItem:
        StartGroup(item->child(0), false);
        StartGroup(item->child(1), false);
        break;
    case TerminalGroupItem:
    case CardGroupItem: StartGroup(item, false); break;
    case TerminalItem:
    case CardItem:
    case PluvaneCardItem:
        if (services_) services_->StartDebugger(Pointer<BaseProject>(item, ProjectRole), item->type() != TerminalItem);
        break;
    default: return;
    }
    // Must come last: the refresh may delete the item used above.
    RefreshTree();
}

// Applies to projects and groups only, because the check boxes select among several sub-projects.
void ProjectsTreeWidget::StartChecked() {
    QTreeWidgetItem* item = contextItem_;
    if (!item) return;
    if (item->type() == ProjectItem) {
        StartGroup(item->child(0), true);
        StartGroup(item->child(1), true);
    } else if (item->type() == TerminalGroupItem || item->type() == CardGroupItem) {
        StartGroup(item, true);
    } else {
        return;
    }
    RefreshTree();
}

// Takes a project, a group or a single sub-project. The refresh at the end also turns the stopped
// items black again.
void ProjectsTreeWidget::Stop() {
    QTreeWidgetItem* item = contextItem_;
    if (!item) return;
    if (item->type() == ProjectItem) {
        StopGroup(item->child(0));
        StopGroup(item->child(1));
    } else if (item->type() == TerminalGroupItem || item->type() == CardGroupItem) {
        StopGroup(item);
    } else if (IsSubProject(item->type())) {
        StopDebugger(item);
    } else {
        return;
    }
    RefreshTree();
}

// Looks through one project, or through all of them for null, and stops at the first running
// debugger.
bool ProjectsTreeWidget::IsAnyRunning(QTreeWidgetItem* projectItem) {
    RefreshTree();
    auto anyIn = [this](QTreeWidgetItem* top) {
        for (int g = 0; g < 2 && top; ++g) {
            QTreeWidgetItem* group = top->child(g);
            for (int i = 0; group && i < group->childCount(); ++i) {
                if (IsDebuggerRunning(group->child(i))) return true;
            }
        }
        return false;
    };
    if (projectItem) return anyIn(projectItem);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (anyIn(topLevelItem(i))) return true;
    }
    return false;
}

// True means that the caller may go on, not that something was stopped: it is also true when
// nothing ran. Without ask, the debuggers are stopped with no question.
bool ProjectsTreeWidget::StopRunningProjects(bool ask, QTreeWidgetItem* projectItem) {
    // The refresh drops the items of a project whose file vanished: the caller's item with them.
    const Project* project = projectItem ? ProjectOfItem(projectItem) : nullptr;
    RefreshTree();
    // Only the address is compared and the object is not touched, since the refresh may have
    // deleted it.
    if (project && !projects_.contains(const_cast<Project*>(project))) return false;
    // Collected after the refresh, because that may remove top-level items.
    QList<QTreeWidgetItem*> tops;
    if (projectItem) tops.append(projectItem);
    else for (int i = 0; i < topLevelItemCount(); ++i) tops.append(topLevelItem(i));
    if (ask) {
        Counts counts;
        for (QTreeWidgetItem* top : tops) {
            CountSubProjects(top->child(0), counts);
            CountSubProjects(top->child(1), counts);
        }
        if (counts.running == 0) return true;
        const bool one = counts.running == 1;
        const QString title = one ? tr("Running Project") : tr("Running Projects");
        // Without a particular project, stopping is optional: Yes stops, No lets them run and
        // still returns true, Cancel returns false. For a single project there is no such choice,
        // so the message offers just OK and Cancel.
        if (!projectItem) {
            const QString text = one ? tr("Stop project %1?").arg(counts.firstRunning) : tr("Stop running projects?");
            const auto answer = guikit::Prompt().Message(guikit::PromptKind::question, this, title, text,
                                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            if (answer == QMessageBox::No) return true;
            if (answer != QMessageBox::Yes) return false;
        } else {
            const QString text = one ? tr("Project %1 must be stopped").arg(counts.firstRunning)
                                     : tr("Running projects must be stopped");
            const auto answer = guikit::Prompt().Message(guikit::PromptKind::information, this, title, text,
                                                         QMessageBox::Ok | QMessageBox::Cancel);
            if (answer != QMessageBox::Ok) return false;
        }
    }
    for (QTreeWidgetItem* top : tops) {
        StopGroup(top->child(0));
        StopGroup(top->child(1));
    }
    RefreshTree();
    return true;
}

// ---- Actions

BaseProject* ProjectsTreeWidget::FindSubProject(Project* project, const QString& path, bool card) const {
    // Compares canonical paths, so different spellings of one file match. A path that does not
    // exist gives null at once; otherwise its empty key would match entries whose file is missing.
    const QString wanted = CanonicalPath(path);
    if (!project || wanted.isEmpty()) return nullptr;
    if (card) {
        for (const auto& e : project->Cards()) if (CanonicalPath(e.project->ProjectFile()) == wanted) return e.project;
    } else {
        for (const auto& e : project->TerminalPrograms()) if (CanonicalPath(e.project->ProjectFile()) == wanted) return e.project;
    }
    return nullptr;
}

namespace {
// Holds the tree's refresh off (window activation, the debugger timer) while an action waits for
// the user: a refresh may drop the items and projects that the action holds.
class BusyScope {
public:
    // Remembers the earlier value instead of assuming false: when scopes are nested, the end of
    // the inner one leaves the flag set for the outer one.
    explicit BusyScope(bool& busy) : busy_(busy), before_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = before_; }
    // A copy would restore the flag a second time, at the wrong moment.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
    bool before_;
};
}  // namespace

void ProjectsTreeWidget::AddExisting() {
    const BusyScope busy(busy_);
    QTreeWidgetItem* item = contextItem_;
    Project* project = ProjectOfItem(item);
    // Also covers a null item, which has no project, so the type can be read below.
    if (!project) return;
    const int kind = item->type();
    if (kind == TerminalGroupItem || kind == CardGroupItem) {
        const bool card = kind == CardGroupItem;
        const QString path = projects::SvDevEnvironment::OpenFileDialog(
            this, card ? CardProject::CaptionFormat() : TerminalProject::CaptionFormat(),
            card ? CardProject::FileFilter() : TerminalProject::FileFilter());
        if (!path.isEmpty()) {
            // A file that the project lists already is refused, as a second entry would make two
            // items for one file.
            if (FindSubProject(project, path, card)) {
                guikit::Prompt().Message(guikit::PromptKind::warning, this,
                                         card ? tr("Add Selvandor") : tr("Add Terminal Program"),
                                         (card ? tr("Project already contains Selvandor %1")
                                               : tr("Project already contains Terminal Program %1")).arg(path));
                return;
            }
            if (card) {
                CardProject* sub = project->AddCard(QFileInfo(path), false);
                // Loading comes before the item is made, since AddCardItem asks the card for its
                // kind and applications to build the children. The new entry starts unchecked.
                sub->Load();
                AddCardItem(item, sub, false);
            } else {
                TerminalProject* sub = project->AddTerminalProgram(QFileInfo(path), false);
                sub->Load();
                AddTerminalItem(item, sub, false);
            }
        }
    }
    project->SaveIfModified();
}

// Asks first, then changes the project objects, and deletes the item last, because the item
// supplies the pointers needed on the way.
void ProjectsTreeWidget::Remove() {
    const BusyScope busy(busy_);
    QTreeWidgetItem* item = contextItem_;
    if (!item) return;
    const int kind = item->type();
    QString title, text;
    const QString name = item->text(0);
    switch (kind) {
    case ProjectItem:
        title = tr("Remove Project");
        text = tr("Remove %1 from project list?").arg(name);
        break;
    case TerminalItem:
        title = tr("Remove Terminal Program");
        text = tr("Remove Terminal program %1 from project?").arg(name);
        break;
    case CardItem:
    case PluvaneCardItem:
        title = tr("Remove Selvandor");
        text = tr("Remove Selvandor %1 from project?").arg(name);
        break;
    case ApplicationItem:
        title = tr("Remove Application");
        text = tr("Remove Application %1 from Selvandor?").arg(name);
        break;
    default: return;
    }
    bool deleteFile = false;
    // An application gets no option to delete a file, so null is passed for it; the other kinds
    // report the user's choice in deleteFile.
    if (!ConfirmRemoveDialog::Ask(this, title, text, kind == ApplicationItem ? nullptr : &deleteFile)) return;

    if (kind == ApplicationItem) {
        QTreeWidgetItem* cardItem = item->parent();
        auto* card = Pointer<CardProject>(cardItem, ProjectRole);
        auto* application = Pointer<ApplicationSettings>(item, ApplicationRole);
        // The card removes by index, while the item knows only the object. Item positions cannot
        // stand in, as applications without a source have no item.
        const int index = card ? card->IndexOfApplication(application) : -1;
        if (index >= 0) {
            card->RemoveApplication(index);
            card->SaveIfModified();
        }
        ForgetContext(contextItem_, item);
        delete cardItem->takeChild(cardItem->indexOfChild(item));
        return;
    }
    auto* sub = Pointer<BaseProject>(item, ProjectRole);
    // The path comes from the sub-project, so the file is deleted while that object is still
    // listed and alive.
    if (deleteFile && sub && sub->ProjectFile()) {
        ConfirmRemoveDialog::DeleteConfirmedFile(this, sub->ProjectFile()->absoluteFilePath());
    }
    // RemoveProject deletes object and item together, so nothing may touch either after it.
    if (kind == ProjectItem) {
        RemoveProject(static_cast<Project*>(sub));
        return;
    }
    // Found by climbing the parents, so this must happen while the item is still in the tree.
    Project* project = ProjectOfItem(item);
    if (kind == TerminalItem) project->RemoveTerminalProgram(static_cast<TerminalProject*>(sub));
    else project->RemoveCard(static_cast<CardProject*>(sub));
    project->SaveIfModified();
    QTreeWidgetItem* group = item->parent();
    ForgetContext(contextItem_, item);
    delete group->takeChild(group->indexOfChild(item));
}

void ProjectsTreeWidget::Edit() {
    // The source path is taken from the tool tip. Without an interface instance nothing happens.
    if (!contextItem_) return;
    if (auto* link = CaldrithInterface::Instance()) link->ShowSourcePosition(contextItem_->toolTip(0), -1, -1);
}

// Projects and sub-projects supply the path of their project file, sources the one in their tool
// tip. Groups and applications leave it empty, and nothing opens.
void ProjectsTreeWidget::ShowInExplorer() {
    QTreeWidgetItem* item = contextItem_;
    if (!item) return;
    QString path;
    if (item->type() == ProjectItem || IsSubProject(item->type())) {
        auto* project = Pointer<BaseProject>(item, ProjectRole);
        if (project && project->ProjectFile()) path = project->ProjectFile()->absoluteFilePath();
    } else if (item->type() == MainSourceItem || item->type() == SourceItem) {
        path = item->toolTip(0);
    }
    if (path.isEmpty()) return;
    // The desktop's file manager shows the folder that holds the file; the path travels as a
    // URL, never through a command line.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void ProjectsTreeWidget::Build() {
    RunBuild(false);
}

void ProjectsTreeWidget::Rebuild() {
    RunBuild(true);
}

void ProjectsTreeWidget::RunBuild(bool rebuild) {
    if (!services_) return;
    {
        // The build walks the items of the tree: a refresh in between (after a compilation, on the
        // debugger timer) could drop the items it walks. The tree is refreshed once at the end.
        const BusyScope busy(busy_);
        services_->Build(*this, rebuild);
    }
    // Stands outside the block on purpose: while the scope is alive busy_ is set, and the refresh
    // would return without doing anything.
    RefreshTree();
}

// Runs the dialog, then tidies up the project it edited, saves it and refreshes. The tree is not
// refreshed during the dialog, so edits show up in it only afterwards.
void ProjectsTreeWidget::ExecSettingsDialog(ProjectSettingsDialog* dialog) {
    busy_ = true;
    guikit::Prompt().RunDialog(*dialog);
    if (Project* project = dialog->GetProject()) {
        // New sub-projects that never got a file stay only when the user names one now.
        auto unsaved = [](BaseProject* sub) { return !sub->IsTitled() && !(sub->IsModified() && sub->SaveIfModified()); };
        // Collected first and removed afterwards, so that the list is not changed while it is
        // being walked. An untitled sub-project that was not modified goes without a save; a
        // modified one stays if its save succeeds.
        QList<TerminalProject*> programs;
        for (const auto& e : TerminalProgramList(project->TerminalPrograms())) {
            if (unsaved(e.project)) programs.append(e.project);
        }
        for (TerminalProject* program : programs) project->RemoveTerminalProgram(program);
        QList<CardProject*> cards;
        for (const auto& e : CardList(project->Cards())) {
            if (unsaved(e.project)) cards.append(e.project);
        }
        for (CardProject* card : cards) project->RemoveCard(card);
        // Comes after the cleanup, so the saved project does not list the sub-projects just
        // dropped.
        project->SaveIfModified();
    }
    // Cleared outright, not restored: AddNew calls this inside its own BusyScope, and with the
    // flag still set the refresh below would do nothing.
    busy_ = false;
    RefreshTree();
}

// Settings are edited only while the project's debuggers are stopped, so the user is asked to stop
// them first, and Cancel ends the action.
void ProjectsTreeWidget::Settings() {
    QTreeWidgetItem* item = contextItem_;
    if (!item) return;
    QTreeWidgetItem* top = item;
    while (top->parent()) top = top->parent();
    if (!StopRunningProjects(true, top)) return;
    RefreshTree();
    // The refresh may have taken the items away with a vanished file.
    if (!contextItem_ || indexOfTopLevelItem(top) < 0) return;
    // Read again, because the refresh works on the same member. The top item has just been found
    // in the tree, so its project is valid.
    item = contextItem_;
    Project* project = ProjectOfItem(top);
    ProjectSettingsDialog* dialog = SettingsDialog();
    dialog->SetProject(project);
    switch (item->type()) {
    case ProjectItem: break;
    // A group opens the dialog on one of its own kind: a current tab that fits is kept, otherwise
    // the first of the group is selected. With a card tab in front, Settings on the terminal group
    // switches to the first terminal program.
    case TerminalGroupItem:
        if (!project->TerminalPrograms().isEmpty()) {
            BaseProject* current = dialog->CurrentProject();
            if (!current || current->ConfigType() != projects::ctTerminal) {
                dialog->SelectProject(project->TerminalPrograms().first().project);
            }
        }
        break;
    case CardGroupItem:
        if (!project->Cards().isEmpty()) {
            BaseProject* current = dialog->CurrentProject();
            if (!current || current->ConfigType() == projects::ctTerminal) dialog->SelectProject(project->Cards().first().project);
        }
        break;
    default:
        // Items without a project pointer leave the current tab as it is.
        if (auto* sub = Pointer<BaseProject>(item, ProjectRole)) dialog->SelectProject(sub);
        break;
    }
    ExecSettingsDialog(dialog);
}

// Creates the sub-project's file at once under the name the user picks, adds its item and opens
// the settings on it.
void ProjectsTreeWidget::AddNew() {
    const BusyScope busy(busy_);
    QTreeWidgetItem* item = contextItem_;
    Project* project = ProjectOfItem(item);
    if (!project || (item->type() != TerminalGroupItem && item->type() != CardGroupItem)) return;
    const bool card = item->type() == CardGroupItem;
    ProjectSettingsDialog* dialog = SettingsDialog();
    QObject* parent = MainWindow::Instance ? static_cast<QObject*>(MainWindow::Instance) : this;
    const QString path = projects::SvDevEnvironment::NewFileDialog(
        parent, card ? CardProject::CaptionFormat() : TerminalProject::CaptionFormat(),
        card ? CardProject::FileFilter() : TerminalProject::FileFilter());
    if (path.isEmpty()) return;
    // The picked file belongs to the project already. Its old item and entry are taken out first,
    // so the new sub-project replaces it instead of standing beside it.
    if (BaseProject* old = FindSubProject(project, path, card)) {
        for (int i = 0; i < item->childCount(); ++i) {
            if (Pointer<BaseProject>(item->child(i), ProjectRole) != old) continue;
            ForgetContext(contextItem_, item->child(i));
            delete item->takeChild(i);
            break;
        }
        if (card) project->RemoveCard(static_cast<CardProject*>(old));
        else project->RemoveTerminalProgram(static_cast<TerminalProject*>(old));
    }
    BaseProject* sub;
    if (card) sub = project->AddNewCard(false);
    else sub = project->AddNewTerminalProgram(false);
    // Named and saved before the item is made: path and time can be recorded only for a file on
    // disk, and the next refresh would drop an item without them.
    sub->SetProjectFileName(path);
    sub->Save();
    if (card) AddCardItem(item, static_cast<CardProject*>(sub), false);
    else AddTerminalItem(item, static_cast<TerminalProject*>(sub), false);
    // Sets the project before selecting, because the new sub-project needs a tab before it can be
    // made current. The project itself is saved after the dialog, in ExecSettingsDialog.
    dialog->SetProject(project);
    dialog->SelectProject(sub);
    ExecSettingsDialog(dialog);
}

// ---- Menu, clicks, keys, zoom

QMenu* ProjectsTreeWidget::PrepareContextMenu(QTreeWidgetItem* item) {
    // Stored even when null, so that an action cannot work on the item of an earlier click.
    contextItem_ = item;
    if (!item) return nullptr;
    // The menus share these actions, and the last item may have left some disabled; the cases
    // below switch off only what does not fit.
    for (QAction* a : {actionSettings_, actionBuild_, actionRebuild_, actionStart_, actionStartChecked_, actionStop_}) {
        a->setEnabled(true);
    }
    const int kind = item->type();
    // Build and start texts follow the stopped sub-projects, the stop text the running ones. With
    // one stopped, named a, and two running, the menu shows "Build a" and "Stop All". With none
    // stopped, build and start are disabled.
    auto groupTexts = [&](const Counts& counts, const QString& all) {
        if (counts.stopped == 1) {
            actionBuild_->setText(tr("Build %1").arg(counts.firstStopped));
            actionRebuild_->setText(tr("Rebuild %1").arg(counts.firstStopped));
            actionStart_->setText(tr("Start %1").arg(counts.firstStopped));
            singleTarget_ = true;
        } else {
            actionBuild_->setText(tr("Build All%1").arg(all));
            actionRebuild_->setText(tr("Rebuild All%1").arg(all));
            actionStart_->setText(tr("Start All%1").arg(all));
            singleTarget_ = false;
        }
        actionStop_->setText(counts.running == 1 ? tr("Stop %1").arg(counts.firstRunning) : tr("Stop All%1").arg(all));
        const bool none = counts.stopped == 0;
        actionBuild_->setEnabled(!none);
        actionRebuild_->setEnabled(!none);
        actionStart_->setEnabled(!none);
        actionStop_->setEnabled(counts.running > 0);
        actionStartChecked_->setEnabled(counts.anyChecked);
    };
    switch (kind) {
    case ProjectItem: {
        actionRemove_->setText(tr("Remove Project"));
        Counts counts;
        CountSubProjects(item->child(0), counts);
        CountSubProjects(item->child(1), counts);
        groupTexts(counts, QString());
        return projectMenu_;
    }
    case TerminalGroupItem:
    case CardGroupItem: {
        const QString name = kind == TerminalGroupItem ? tr("Terminal Program") : tr("Selvandor");
        actionAddNew_->setText(tr("Add New %1").arg(name));
        actionAddExisting_->setText(tr("Add Existing %1...").arg(name));
        Counts counts;
        CountSubProjects(item, counts);
        // The suffix brings its own leading space, which gives "Build All Terminal Programs"; a
        // project passes an empty one and gets "Build All".
        groupTexts(counts, QStringLiteral(" ") + name + QStringLiteral("s"));
        return groupMenu_;
    }
    case TerminalItem:
    case CardItem:
    case PluvaneCardItem: {
        const bool pluvane = kind == PluvaneCardItem;
        actionBuild_->setText(pluvane ? tr("Build All Applications") : tr("Build"));
        actionRebuild_->setText(pluvane ? tr("Rebuild All Applications") : tr("Rebuild"));
        actionStart_->setText(tr("Start"));
        actionStop_->setText(tr("Stop"));
        actionRemove_->setText(tr("Remove from Project"));
        // Start and stop exclude each other, and settings and builds wait until the debugger has
        // stopped.
        const bool running = IsDebuggerRunning(item);
        actionSettings_->setEnabled(!running);
        actionBuild_->setEnabled(!running);
        actionRebuild_->setEnabled(!running);
        actionStart_->setEnabled(!running);
        actionStop_->setEnabled(running);
        return subProjectMenu_;
    }
    case ApplicationItem: {
        actionBuild_->setText(tr("Build Application"));
        actionRebuild_->setText(tr("Rebuild Application"));
        actionRemove_->setText(tr("Remove from Card"));
        // The card's debugger decides: while it runs, the card's settings and programs stay as
        // they are.
        const bool running = IsDebuggerRunning(item->parent());
        actionSettings_->setEnabled(!running);
        actionBuild_->setEnabled(!running);
        actionRebuild_->setEnabled(!running);
        return applicationMenu_;
    }
    case MainSourceItem: {
        actionBuild_->setText(tr("Build"));
        actionRebuild_->setText(tr("Rebuild"));
        const bool running = IsDebuggerRunning(item->parent());
        actionBuild_->setEnabled(!running);
        actionRebuild_->setEnabled(!running);
        return mainSourceMenu_;
    }
    case SourceItem: return sourceMenu_;
    default: return nullptr;
    }
}

void ProjectsTreeWidget::ContextMenuRequested(const QPoint& position) {
    // popup returns at once, so the chosen action runs later and finds its target in contextItem_.
    // A click on empty space has no item and gives no menu.
    if (QMenu* menu = PrepareContextMenu(itemAt(position))) menu->popup(viewport()->mapToGlobal(position));
}

void ProjectsTreeWidget::Resize() { resizeColumnToContents(0); }

// Sets the context item first, because Start, Stop and Edit take their target from it.
void ProjectsTreeWidget::DoubleClicked(QTreeWidgetItem* item) {
    contextItem_ = item;
    if (!item) return;
    const int kind = item->type();
    if (IsSubProject(kind)) {
        if (IsDebuggerRunning(item)) Stop();
        else Start();
    } else if (kind == MainSourceItem || kind == SourceItem) {
        Edit();
    } else {
        item->setExpanded(!item->isExpanded());
    }
}

// Also fires for clicks beside the check box, so it simply passes the box's present state to the
// project.
void ProjectsTreeWidget::ItemClicked(QTreeWidgetItem* item) {
    if (!item || !IsSubProject(item->type())) return;
    Project* project = ProjectOfItem(item);
    if (!project) return;
    const bool checked = item->checkState(0) == Qt::Checked;
    if (item->type() == TerminalItem) project->SetTerminalProgramChecked(Pointer<TerminalProject>(item, ProjectRole), checked);
    else project->SetCardChecked(Pointer<CardProject>(item, ProjectRole), checked);
    project->SaveIfModified();
}

// Delete works on the current item, which therefore becomes the context item that Remove reads.
// Groups and source files cannot be removed and pass to the base class.
void ProjectsTreeWidget::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* item = currentItem();
    if (event->key() == Qt::Key_Delete && item &&
        (item->type() == ProjectItem || IsSubProject(item->type()) || item->type() == ApplicationItem)) {
        contextItem_ = item;
        Remove();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// Ctrl with the wheel zooms the main window, and the tree's own font follows through
// FontSizeChanged. The event is then accepted so the tree does not scroll as well.
void ProjectsTreeWidget::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if ((event->modifiers() & Qt::ControlModifier) && delta != 0) {
        if (MainWindow* window = MainWindow::Instance) {
            if (delta > 0) window->ZoomIn();
            else window->ZoomOut();
        }
        event->accept();
        return;
    }
    QTreeWidget::wheelEvent(event);
}

void ProjectsTreeWidget::SetFontSize(int size) {
    if (size == fontSize_) return;
    // The main window's size is the one that counts; a call with any other value is ignored.
    if (MainWindow::Instance && MainWindow::Instance->FontSize != size) return;
    fontSize_ = size;
    QFont f = font();
    f.setPointSize(size);
    setFont(f);
    Resize();
}

void ProjectsTreeWidget::CollapseAll() {
    for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setExpanded(false);
}

// Closes the deepest open level of each branch: an item closes only when no child with children is
// open. With a project and its groups open and all below closed, the first call closes the groups,
// the second the project.
void ProjectsTreeWidget::CollapseOneLevel(QTreeWidgetItem* item) {
    bool any = false;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (child->treeWidget() && child->isExpanded() && child->childCount() > 0) {
            CollapseOneLevel(child);
            any = true;
        }
    }
    if (!any) item->setExpanded(false);
}

// The counterpart: goes down through open items and opens the first closed ones it meets.
void ProjectsTreeWidget::ExpandOneLevel(QTreeWidgetItem* item) {
    if (item->childCount() == 0) return;
    if (item->treeWidget() && item->isExpanded()) {
        for (int i = 0; i < item->childCount(); ++i) ExpandOneLevel(item->child(i));
        return;
    }
    item->setExpanded(true);
    // Children may still be marked open from earlier; closing them makes just one new level
    // appear.
    for (int i = 0; i < item->childCount(); ++i) item->child(i)->setExpanded(false);
}

void ProjectsTreeWidget::CollapseTree() {
    for (int i = 0; i < topLevelItemCount(); ++i) CollapseOneLevel(topLevelItem(i));
}

void ProjectsTreeWidget::ExpandTree() {
    for (int i = 0; i < topLevelItemCount(); ++i) ExpandOneLevel(topLevelItem(i));
}

void ProjectsTreeWidget::PositionToolbar() {
    // Places the bar at the top right, 1 pixel from the edges, and left of a visible scroll bar. A
    // width of 300 gives x = 300 - 42 - 1 = 257, or 240 with a scroll bar of 17.
    int x = width() - toolBar_->width() - 1;
    if (verticalScrollBar()->isVisible()) x -= verticalScrollBar()->width();
    toolBar_->move(x, 1);
}

// Lets pending layout events run first, so that width and scroll bar are settled. It stops when no
// events are left, and after 30 passes at the latest, so a steady stream of events cannot hold it
// up.
void ProjectsTreeWidget::PositionToolbarLater() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int pass = 0; pass < 30 && dispatcher; ++pass) {
        if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
    PositionToolbar();
}

void ProjectsTreeWidget::resizeEvent(QResizeEvent* event) {
    PositionToolbar();
    QTreeWidget::resizeEvent(event);
}

}  // namespace devenv
