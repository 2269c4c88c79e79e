/*
 * Builds the main window around an embedded editor, a project tree and a compiler output pane, and
 * connects them. The constructor makes the form first, then the services the tree calls, then
 * restores the saved layout and projects, and starts the editor last. Menu commands go to the
 * tree, to dialogs or on to the editor, and the font size kept here is passed to the output pane
 * by a signal. Closing runs through one gate, AboutToClose, which must succeed before the editor
 * is told to quit; the saved project list is written there from what the tree shows.
 */
#include "devenv/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTextBrowser>

#include "debugwindows/FreeMemoryDialog.h"
#include "devenv/ExampleProjects.h"
#include "devenv/ProjectSettingsDialog.h"
#include "guikit/UserPrompt.h"
#include "projects/CardProject.h"
#include "projects/TerminalProject.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/CardSettingsWidget.h"
#include "projectwidgets/RegistryDialog.h"
#include "projectwidgets/SelvandorManual.h"

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one: it declares an
// external function that would then be looked up in the wrong scope.
static void InitDevenvIcons() { Q_INIT_RESOURCE(devenv_icons); }

namespace devenv {

namespace {

// Reading and writing both go through this one place, so they meet in the same store. QSettings
// cannot be copied; returning it by value works because the object is built directly in the
// caller's variable.
QSettings HalverySettings() { return QSettings(QStringLiteral("Velmora"), QStringLiteral("Halvery")); }

// Used at start when no zoom value is set, and by RestoreDefaultZoom.
constexpr int kDefaultFontSize = 8;

constexpr char kVersion[] = "7.23";

}  // namespace

// Set at the very start of the constructor, before the form is built, and cleared by the
// destructor if it still points to that window.
MainWindow* MainWindow::Instance = nullptr;

// ---- The tree's services

WindowTreeServices::WindowTreeServices(ProjectsTreeWidget& tree, CompilerOutputBrowser& output, BuildHooks hooks)
    : debuggers(&tree), builder(output, &tree, std::move(hooks)) {}

// The flag picks the debugger and the cast checks that the project is of the matching kind. A
// mismatch or a null project casts to null, and nothing is started.
void WindowTreeServices::StartDebugger(projects::BaseProject* project, bool card) {
    // The tree refreshes itself after its Start commands and its process checks.
    if (card) {
        if (auto* cardProject = qobject_cast<projects::CardProject*>(project)) debuggers.StartCardDebugger(cardProject);
    } else if (auto* program = qobject_cast<projects::TerminalProject*>(project)) {
        debuggers.StartTerminalDebugger(program);
    }
}

// Item and target are both read from the tree at the moment of the call, so the build works on the
// item the tree then holds as its context.
void WindowTreeServices::Build(ProjectsTreeWidget& tree, bool rebuild) {
    if (rebuild) {
        builder.Rebuild(tree.ContextItem(), tree.SingleTarget());
    } else {
        builder.Build(tree.ContextItem(), tree.SingleTarget());
    }
}

// ---- The form

void MainForm::SetupUi(QMainWindow* window) {
    // Comes before the icon is loaded below, since a resource can be found only once it is
    // registered.
    InitDevenvIcons();
    // A name given by the creator of the window is kept.
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(678, 530);
    window->setWindowIcon(projectwidgets::LoadIcon(QStringLiteral("VQProj16")));
    window->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    window->setIconSize(QSize(32, 32));

    // The window is the parent of each action and so deletes it; the form holds plain pointers.
    auto action = [window](const char* name) {
        auto* a = new QAction(window);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    actionViewCompilerOutput = action("actionViewCompilerOutput");
    // Starts checked to match the output dock, which is shown unless the saved state hides it;
    // readSettings sets the mark again after restoring.
    actionViewCompilerOutput->setCheckable(true);
    actionViewCompilerOutput->setChecked(true);
    actionOpenProject = action("actionOpenProject");
    actionNewProject = action("actionNewProject");
    actionSelvandorManual = action("actionSelvandorManual");
    actionAboutHalvery = action("actionAboutHalvery");
    actionExamples = action("actionExamples");
    actionZoomIn = action("actionZoomIn");
    actionZoomOut = action("actionZoomOut");
    actionRestoreDefaultZoom = action("actionRestoreDefaultZoom");
    actionRemoveAllProjects = action("actionRemoveAllProjects");
    actionAboutQt = action("actionAboutQt");
    actionAboutSciTE = action("actionAboutSciTE");
    actionSciTEHelp = action("actionSciTEHelp");
    actionRefresh = action("actionRefresh");
    actionStopAllProjects = action("actionStopAllProjects");
    actionEnvironment = action("actionEnvironment");

    CentralWidget = new QWidget(window);
    CentralWidget->setObjectName(QStringLiteral("CentralWidget"));
    auto* centralLayout = new QHBoxLayout(CentralWidget);
    centralLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    centralLayout->setSpacing(0);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    SciTEHostWindow = new SciTEHostWidget(CentralWidget);
    SciTEHostWindow->setObjectName(QStringLiteral("SciTEHostWindow"));
    SciTEHostWindow->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    SciTEHostWindow->setMinimumWidth(200);
    centralLayout->addWidget(SciTEHostWindow);
    window->setCentralWidget(CentralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(0, 0, 678, 21);
    auto menu = [this](const char* name) {
        auto* m = new QMenu(menuBar);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    menuWindow = menu("menuWindow");
    // A child of the View menu, not of the menu bar, so it is left out of the loop that fills the
    // bar and is added to View by its menuAction.
    menuZoom = new QMenu(menuWindow);
    menuZoom->setObjectName(QStringLiteral("menuZoom"));
    menuFile = menu("menuFile");
    menuEdit = menu("menuEdit");
    menuHelp = menu("menuHelp");
    menuProject = menu("menuProject");
    menuSearch = menu("menuSearch");
    menuOptions = menu("menuOptions");
    menuLanguage = menu("menuLanguage");
    menuBuffers = menu("menuBuffers");
    window->setMenuBar(menuBar);

    dockWidgetProjectsTree = new QDockWidget(window);
    // saveState and restoreState recognise a dock by its object name. Changing this name, or that
    // of the output dock, would make the saved layouts lose the dock's place.
    dockWidgetProjectsTree->setObjectName(QStringLiteral("dockWidgetProjectsTree"));
    dockWidgetProjectsTree->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The closable feature is left out, so the tree's dock has no close button. The output dock
    // keeps the default features, and its menu entry brings it back.
    dockWidgetProjectsTree->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // Made without a parent; setWidget below hands it to the dock, which then owns it together
    // with the tree inside.
    auto* treeContents = new QWidget();
    treeContents->setObjectName(QStringLiteral("dockWidgetContents_3"));
    auto* treeLayout = new QHBoxLayout(treeContents);
    treeLayout->setObjectName(QStringLiteral("horizontalLayout"));
    treeLayout->setSpacing(6);
    treeLayout->setContentsMargins(4, 4, 4, 4);
    dockWidgetProjectsTree->setWidget(treeContents);
    window->addDockWidget(Qt::LeftDockWidgetArea, dockWidgetProjectsTree);
    ProjectsTree = new ProjectsTreeWidget(treeContents);
    treeLayout->addWidget(ProjectsTree);

    dockWidgetCompilerOutput = new QDockWidget(window);
    dockWidgetCompilerOutput->setObjectName(QStringLiteral("dockWidgetCompilerOutput"));
    dockWidgetCompilerOutput->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* outputContents = new QWidget();
    outputContents->setObjectName(QStringLiteral("dockWidgetContents_5"));
    auto* outputLayout = new QHBoxLayout(outputContents);
    outputLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    outputLayout->setSpacing(6);
    outputLayout->setContentsMargins(4, 4, 4, 4);
    CompilerOutputText = new CompilerOutputBrowser(outputContents);
    CompilerOutputText->setObjectName(QStringLiteral("CompilerOutputText"));
    // The pane takes the focus by a click but is skipped when the user moves on with Tab.
    CompilerOutputText->setFocusPolicy(Qt::ClickFocus);
    // Long compiler lines stay whole and are scrolled sideways, so one message line remains one
    // line on screen.
    CompilerOutputText->setLineWrapMode(QTextEdit::NoWrap);
    outputLayout->addWidget(CompilerOutputText);
    dockWidgetCompilerOutput->setWidget(outputContents);
    window->addDockWidget(Qt::BottomDockWidgetArea, dockWidgetCompilerOutput);

    // This list sets the order in the bar, which differs from the order of creation above. File,
    // Edit, Search, Language and Buffers get no entries in this method; the constructor later
    // hands the bar to the editor's BuildMenus.
    for (QMenu* m : {menuFile, menuProject, menuEdit, menuSearch, menuWindow, menuOptions, menuLanguage,
                     menuBuffers, menuHelp}) {
        menuBar->addAction(m->menuAction());
    }
    menuProject->addAction(actionNewProject);
    menuProject->addAction(actionOpenProject);
    menuProject->addAction(actionRemoveAllProjects);
    menuProject->addSeparator();
    menuProject->addAction(actionRefresh);
    menuProject->addSeparator();
    menuProject->addAction(actionStopAllProjects);
    menuWindow->addAction(actionViewCompilerOutput);
    menuWindow->addAction(menuZoom->menuAction());
    menuZoom->addAction(actionZoomIn);
    menuZoom->addAction(actionZoomOut);
    menuZoom->addAction(actionRestoreDefaultZoom);
    menuOptions->addAction(actionEnvironment);
    menuHelp->addAction(actionSelvandorManual);
    menuHelp->addAction(actionExamples);
    menuHelp->addAction(actionSciTEHelp);
    menuHelp->addSeparator();
    menuHelp->addAction(actionAboutHalvery);
    menuHelp->addAction(actionAboutQt);
    menuHelp->addAction(actionAboutSciTE);
    // Has to come last, as it uses the actions, menus and docks made above.
    RetranslateUi(window);
}

void MainForm::RetranslateUi(QMainWindow* window) {
    // Looks every text up under the fixed context "MainWindow"; a translation filed under another
    // context is not found, and the English text is shown.
    auto tr = [](const char* text) { return QCoreApplication::translate("MainWindow", text); };
    window->setWindowTitle(tr("Selvandor Development Environment"));
    actionViewCompilerOutput->setText(tr("Compiler O&utput"));
    actionOpenProject->setText(tr("&Open Project..."));
    actionNewProject->setText(tr("&New Project"));
    actionSelvandorManual->setText(tr("Selvandor &Manual"));
    actionAboutHalvery->setText(tr("About &Halvery"));
    actionAboutHalvery->setToolTip(tr("About Halvery"));
    actionExamples->setText(tr("&Example Projects"));
    actionZoomIn->setText(tr("Zoom &In (Ctrl+Mouse Wheel Up)"));
    actionZoomIn->setShortcut(QKeySequence(tr("Ctrl++")));
    actionZoomOut->setText(tr("Zoom &Out (Ctrl+Mouse Wheel Down)"));
    actionZoomOut->setShortcut(QKeySequence(tr("Ctrl+-")));
    actionRestoreDefaultZoom->setText(tr("&Restore Default Zoom"));
    actionRestoreDefaultZoom->setShortcut(QKeySequence(tr("Ctrl+/")));
    actionRemoveAllProjects->setText(tr("&Remove All"));
    actionAboutQt->setText(tr("About &Qt"));
    actionAboutSciTE->setText(tr("About &SciTE"));
    actionSciTEHelp->setText(tr("SciTE Editor &Help"));
    actionRefresh->setText(tr("Re&fresh"));
    actionStopAllProjects->setText(tr("&Stop All"));
    actionEnvironment->setText(tr("Environment..."));
    menuWindow->setTitle(tr("&View"));
    menuZoom->setTitle(tr("&Zoom"));
    menuFile->setTitle(tr("&File"));
    menuEdit->setTitle(tr("&Edit"));
    menuHelp->setTitle(tr("&Help"));
    menuProject->setTitle(tr("&Project"));
    menuSearch->setTitle(tr("&Search"));
    menuOptions->setTitle(tr("&Options"));
    menuLanguage->setTitle(tr("&Language"));
    menuBuffers->setTitle(tr("&Buffers"));
    dockWidgetProjectsTree->setWindowTitle(tr("Projects"));
    dockWidgetCompilerOutput->setWindowTitle(tr("Compiler Output"));
}

// ---- The window

MainWindow::MainWindow(CaldrithInterface& editor) : editor_(editor) {
    Instance = this;
    form_.SetupUi(this);

    // The dock is the master of the check mark. setChecked emits toggled but not triggered, so
    // this does not call showCompilerOutput again and no loop arises.
    connect(form_.dockWidgetCompilerOutput, &QDockWidget::visibilityChanged, form_.actionViewCompilerOutput,
            &QAction::setChecked);
    // A dock tabbed behind another one also reports itself as not visible, so the pane is hidden
    // then too, and the menu mark goes off with it.
    connect(form_.dockWidgetCompilerOutput, &QDockWidget::visibilityChanged, form_.CompilerOutputText,
            &QWidget::setVisible);
    // The slots run in the order of their connection: the dock is shown first and raised after,
    // which brings it to the front when it shares its place with another dock.
    connect(form_.actionViewCompilerOutput, &QAction::triggered, this, &MainWindow::showCompilerOutput);
    connect(form_.actionViewCompilerOutput, &QAction::triggered, form_.dockWidgetCompilerOutput, &QWidget::raise);
    connect(form_.menuProject, &QMenu::aboutToShow, this, &MainWindow::ProjectMenuOpened);
    // The empty qOverload picks the version with the file dialog; the checked state that triggered
    // carries is dropped.
    connect(form_.actionOpenProject, &QAction::triggered, this, qOverload<>(&MainWindow::openProject));
    connect(form_.actionNewProject, &QAction::triggered, this, &MainWindow::newProject);
    connect(form_.actionSelvandorManual, &QAction::triggered, this, &MainWindow::SelvandorManual);
    connect(form_.actionAboutHalvery, &QAction::triggered, this, &MainWindow::AboutHalvery);
    connect(form_.actionZoomIn, &QAction::triggered, this, &MainWindow::ZoomIn);
    connect(form_.actionZoomOut, &QAction::triggered, this, &MainWindow::ZoomOut);
    connect(form_.actionRestoreDefaultZoom, &QAction::triggered, this, &MainWindow::RestoreDefaultZoom);
    connect(form_.actionRemoveAllProjects, &QAction::triggered, this, &MainWindow::RemoveAllProjects);
    connect(form_.actionAboutQt, &QAction::triggered, this, &MainWindow::AboutQt);
    connect(form_.actionAboutSciTE, &QAction::triggered, this, &MainWindow::AboutSciTE);
    connect(form_.actionSciTEHelp, &QAction::triggered, this, &MainWindow::SciTEHelp);
    connect(form_.actionRefresh, &QAction::triggered, this, &MainWindow::Refresh);
    connect(form_.actionStopAllProjects, &QAction::triggered, this, &MainWindow::StopAllProjects);
    connect(form_.actionEnvironment, &QAction::triggered, this, &MainWindow::Environment);
    connect(form_.CompilerOutputText, &QTextBrowser::anchorClicked, this, &MainWindow::CompilerErrorClicked);
    CompilerOutputBrowser* output = form_.CompilerOutputText;
    // The pane asks for the size and requests changes through these callbacks, but ZoomIn and
    // ZoomOut decide. The new size comes back by FontSizeChanged, so menu and mouse wheel share
    // one value.
    output->zoomFontSize = [this] { return FontSize; };
    output->zoomIn = [this] { ZoomIn(); };
    output->zoomOut = [this] { ZoomOut(); };
    connect(this, &MainWindow::FontSizeChanged, output, &CompilerOutputBrowser::SetFontSize);

    ProjectsTreeWidget* tree = form_.ProjectsTree;
    // The hooks keep plain pointers to the tree and the window. They live in services_, which is
    // destroyed before the child widgets, so the tree outlasts them.
    BuildHooks hooks;
    hooks.isDebuggerRunning = [tree](QTreeWidgetItem* item) { return tree->IsDebuggerRunning(item); };
    hooks.refreshTree = [tree] { tree->RefreshTree(); };
    hooks.showCompilerOutput = [this](bool show) { showCompilerOutput(show); };
    hooks.editProjectSettings = [tree](QTreeWidgetItem* item, projects::BaseProject* project) {
        // The dialog is given the top-level project of the item, found by climbing the parents,
        // and then selects the sub-project inside it. SetProject comes before SelectProject
        // because the selection is made within the project set.
        QTreeWidgetItem* top = item;
        while (top && top->parent()) top = top->parent();
        ProjectSettingsDialog* dialog = tree->SettingsDialog();
        dialog->SetProject(tree->ProjectOfItem(top));
        dialog->SelectProject(project);
        tree->ExecSettingsDialog(dialog);
    };
    // Just the address is passed on, so the editor object must outlive the window.
    hooks.editor = &editor_;
    // The services have to exist before the tree gets the pointer, and before readSettings adds
    // the first projects to the tree.
    services_ = std::make_unique<WindowTreeServices>(*tree, *output, std::move(hooks));
    tree->SetServices(services_.get());

    CreateExamplesMenu(form_.actionExamples, this, KitExamplesFolder(), [this](const QString& name) { OpenExample(name); });

    readSettings();
    // -1 stands for no zoom value. The output pane is connected to FontSizeChanged above, so it
    // receives this first size as well.
    const int zoom = projects::SvDevEnvironment::GetVQZOOM();
    SetFontSize(zoom == -1 ? kDefaultFontSize : zoom);

    // Set before Start, so the editor can already hand over a project file while it starts. Such a
    // project is selected, and a missing file is passed over without a message.
    editor_.openProject = [this](const QString& file) { openProject(QFileInfo(file), true, true); };
    editor_.BuildMenus(form_.menuBar);
    connect(&editor_.Mapper, &QSignalMapper::mappedInt, this, &MainWindow::SciTEMenuItemClicked);
    editor_.Start(this, form_.SciTEHostWindow);
    form_.SciTEHostWindow->Editor = editor_.Editor;
    // The editor may still be absent after Start, hence the test, which closeEvent makes too. The
    // editor window is fitted once to the size the host has now.
    if (editor_.Editor && editor_.Editor->EditorWindow()) {
        editor_.Editor->EditorWindow()->setGeometry(0, 0, form_.SciTEHostWindow->width(),
                                                    form_.SciTEHostWindow->height());
    }
}

MainWindow::~MainWindow() {
    // The tree is a child widget and is deleted by the base class, after services_ has already
    // gone. Without this step it would hold a dangling pointer while it is torn down.
    if (form_.ProjectsTree->Services() == services_.get()) form_.ProjectsTree->SetServices(nullptr);
    // The tree and the dialogs that reach the window through Instance go with it.
    if (Instance == this) Instance = nullptr;
}

ProjectSettingsDialog* MainWindow::ProjectSettings() {
    // Built at the first request and then reused; as a child of the window it is deleted with it.
    if (!projectSettings_) projectSettings_ = new ProjectSettingsDialog(this);
    return projectSettings_;
}

void MainWindow::FinishStartUp() { form_.ProjectsTree->PositionToolbarLater(); }

// The value is stored before the signal goes out, so a receiver that asks back through
// zoomFontSize gets the new size.
void MainWindow::SetFontSize(int size) {
    FontSize = size;
    emit FontSizeChanged(size);
}

// Hiding or showing the dock makes it emit visibilityChanged, which brings the menu's check mark
// in line whoever called.
void MainWindow::showCompilerOutput(bool show) { form_.dockWidgetCompilerOutput->setVisible(show); }

Project* MainWindow::newProject() {
    const QString path = projects::SvDevEnvironment::NewFileDialog(this, Project::CaptionFormat(), Project::FileFilter());
    if (path.isEmpty()) return nullptr;
    auto* project = new Project(this);
    // The name is given before the save, which needs a file to write to, and the project enters
    // the tree after both.
    project->SetProjectFileName(path);
    project->SaveIfModified();
    form_.ProjectsTree->AddProject(project, true);
    return project;
}

Project* MainWindow::openProject() {
    const QString path = projects::SvDevEnvironment::OpenFileDialog(this, Project::CaptionFormat(), Project::FileFilter());
    if (path.isEmpty()) return nullptr;
    return openProject(QFileInfo(path), false, false);
}

// Select collapses the tree and selects the project. Quiet silences just the message about a
// missing file; the question about a project that loads in part is asked all the same. Returns
// null when nothing was added to the tree.
Project* MainWindow::openProject(const QFileInfo& file, bool select, bool quiet) {
    if (!file.exists()) {
        if (!quiet) {
            guikit::Prompt().Message(guikit::PromptKind::warning, this, tr("Load Project Failed"),
                                     tr("File %1 not found. Project has been removed from list").arg(file.absoluteFilePath()));
        }
        return nullptr;
    }
    // The path is made absolute here, so a later change of the current directory cannot make the
    // project point to another file.
    auto* project = new Project(QFileInfo(file.absoluteFilePath()), this);
    // IsLoadOk reports on a load, so the load has to be done first.
    project->EnsureLoaded();
    if (!project->IsLoadOk()) {
        const auto answer = guikit::Prompt().Message(
            guikit::PromptKind::question, nullptr, tr("Load Project Failed"),
            tr("Project \"%1\" could not be fully loaded. Do you want to open it anyway?").arg(file.fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Whatever is not Yes counts as No, also closing the box. The project is not yet in the
        // tree and can be deleted directly.
        if (answer != QMessageBox::Yes) {
            delete project;
            return nullptr;
        }
    }
    // Collapsing comes before adding, so it closes the older projects and leaves the new one
    // alone.
    if (select) form_.ProjectsTree->CollapseAll();
    form_.ProjectsTree->AddProject(project, select);
    return project;
}

void MainWindow::ProjectMenuOpened() {
    // Both states are worked out anew each time the menu opens, so nothing has to update them when
    // projects come, go, start or stop.
    form_.actionRemoveAllProjects->setEnabled(form_.ProjectsTree->topLevelItemCount() > 0);
    form_.actionStopAllProjects->setEnabled(form_.ProjectsTree->IsAnyRunning(nullptr));
}

void MainWindow::RemoveAllProjects() {
    const auto answer = guikit::Prompt().Message(guikit::PromptKind::question, this, tr("Remove All Projects"),
                                                 tr("Remove all projects from list?"),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // With NoButton no default is named, and the message box picks one itself.
    if (answer == QMessageBox::Yes) form_.ProjectsTree->ClearProjects();
}

void MainWindow::Refresh() { form_.ProjectsTree->RefreshTree(); }

void MainWindow::StopAllProjects() { form_.ProjectsTree->StopRunningProjects(false, nullptr); }

void MainWindow::ZoomIn() {
    if (FontSize >= 48) return;
    // The step grows with the size: 8 goes to 9, 12 to 14 and 24 to 27. From 8 the steps reach
    // exactly 48, where zooming in stops.
    SetFontSize(FontSize + FontSize / 12 + 1);
}

void MainWindow::ZoomOut() {
    if (FontSize <= 2) return;
    // Undoes the steps of ZoomIn: 14 gives 13 - 1 = 12, and 48 gives 47 - 3 = 44, from which
    // ZoomIn leads back to 48. At 2 it stops.
    SetFontSize((FontSize - 1) - (FontSize - 1) / 12);
}

void MainWindow::RestoreDefaultZoom() { SetFontSize(kDefaultFontSize); }

void MainWindow::Environment() {
    const int before = projects::SvDevEnvironment::GetVQZOOM();
    if (!registryDialog_) registryDialog_ = new projectwidgets::RegistryDialog(this);
    registryDialog_->Exec();
    const int after = projects::SvDevEnvironment::GetVQZOOM();
    // The size is set just when the dialog changed the stored value. With 10 stored and the pane
    // zoomed to 14, leaving the dialog unchanged keeps 14, while storing 12 sets 12. A value that
    // was removed (-1) keeps the current size.
    if (after != before && after != -1) SetFontSize(after);
}

void MainWindow::SelvandorManual() { projectwidgets::OpenSelvandorManual(this); }

void MainWindow::SciTEHelp() { editor_.MenuCommand(caldrith::commands::help); }

void MainWindow::AboutHalvery() {
    // Built once, then only run again.
    if (!about_) {
        about_ = new debugwindows::AboutDialog(this);
        about_->setWindowTitle(tr("About Halvery.exe"));
        about_->SetProgramName(tr("<font size=\"4\"><b>Velmora Selvandor Development Environment</b>"));
        about_->SetVersion(tr("<font size=\"4\"><b>Version %1</b>").arg(QLatin1String(kVersion)));
    }
    guikit::Prompt().RunDialog(*about_);
}

void MainWindow::AboutQt() { QApplication::aboutQt(); }

void MainWindow::AboutSciTE() { editor_.MenuCommand(caldrith::commands::about); }

void MainWindow::CompilerErrorClicked(const QUrl& url) { OpenCompilerMessageLink(url, editor_); }

void MainWindow::OpenExample(const QString& name) {
    const QString file =
        PrepareExample(name, KitExamplesFolder(), projects::SvDevEnvironment::ExamplesDir().absolutePath(), this);
    // An empty path means that PrepareExample has told the user why or that the user cancelled, so
    // nothing more is said here.
    if (!file.isEmpty()) openProject(QFileInfo(file), true, false);
}

void MainWindow::readSettings() {
    // While this is set, writeProjectList returns at once. A write during the loading would
    // replace the saved list with the few projects opened so far.
    reading_ = true;
    QSettings settings = HalverySettings();
    // Without a saved value, as at the first start, the size and layout from SetupUi stay.
    if (settings.contains(QStringLiteral("geometry"))) restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    if (settings.contains(QStringLiteral("windowState"))) restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
    // The window is not shown yet, so isVisible would be false for the dock in any case.
    // isVisibleTo tells whether it will be seen once the window is.
    form_.actionViewCompilerOutput->setChecked(form_.dockWidgetCompilerOutput->isVisibleTo(this));
    QStringList files;
    const int count = settings.beginReadArray(QStringLiteral("ProjectList"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        files << settings.value(QStringLiteral("ProjectFile")).toString();
    }
    settings.endArray();
    // The list is read to its end before the first project is opened, so no question or load runs
    // inside the open settings array. A file that is not found does not reach the tree and
    // therefore drops out of the list at the next write.
    for (const QString& file : files) openProject(QFileInfo(file), false, false);
    // Restored after the projects are opened, so the saved folder is the one that stands at the
    // end.
    if (settings.contains(QStringLiteral("LastFileDir"))) {
        projects::SvDevEnvironment::SetLastDirectory(settings.value(QStringLiteral("LastFileDir")).toString());
    }
    reading_ = false;
}

void MainWindow::writeProjectList() {
    if (reading_) return;
    QSettings settings = HalverySettings();
    // The old array is removed whole. Writing 3 projects over 5 would otherwise leave the entries
    // of the last two behind in the store.
    settings.remove(QStringLiteral("ProjectList"));
    settings.beginWriteArray(QStringLiteral("ProjectList"));
    // Entries follow the order of the tree's list, and readSettings opens them in that order
    // again.
    const QList<Project*>& shown = form_.ProjectsTree->Projects();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        settings.setArrayIndex(static_cast<int>(i));
        const QFileInfo* file = shown[i]->ProjectFile();
        settings.setValue(QStringLiteral("ProjectFile"), file ? file->absoluteFilePath() : QString());
    }
    settings.endArray();
    settings.setValue(QStringLiteral("LastFileDir"), projects::SvDevEnvironment::LastDirectory());
}

// The gate for every way of closing. The running projects are stopped first; if that fails, the
// result is false, the window stays and none of the settings below is written.
bool MainWindow::AboutToClose() {
    if (!form_.ProjectsTree->StopRunningProjects(true, nullptr)) return false;
    QSettings settings = HalverySettings();
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    // The version 0 must match the one in readSettings, because restoreState rejects a state saved
    // under another version.
    settings.setValue(QStringLiteral("windowState"), saveState(0));
    writeProjectList();
    return true;
}

void MainWindow::SciTEMenuItemClicked(int command) {
    // Exit from the editor's menu passes the gate here. closeEvent calls the editor's command
    // directly instead, having passed the gate already, so the projects are not stopped and saved
    // twice.
    if (command == caldrith::commands::exit && !AboutToClose()) return;
    editor_.MenuCommand(command);
}

uint32_t MainWindow::TagWord() const {
    // Before ServeWindowTag has run there is no server to ask, and a word is made for the program
    // kind alone.
    return tagServer_ ? tagServer_->Word() : guikit::MakeTagWord(guikit::ProgramKind::halvery);
}

bool MainWindow::ServeWindowTag(QString* error) {
    // A close request that reaches the server runs close(), and closeEvent sends the answer back
    // through the same server. The server stays in place even when Listen fails, and the caller
    // learns of it by the result.
    tagServer_ = std::make_unique<guikit::WindowTagServer>(guikit::ProgramKind::halvery, [this] { close(); });
    return tagServer_->Listen(error);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Taken before AboutToClose, which can change things while it stops projects, so the answer
    // goes with the word that held when the close began.
    const uint32_t wordAtStart = TagWord();
    const bool accepted = AboutToClose();
    // Answered as soon as the decision is known, refusal included, and before the editor can hold
    // things up with questions about unsaved buffers.
    if (tagServer_) tagServer_->AnswerClose(wordAtStart, accepted);
    if (!accepted) {
        event->ignore();
        return;
    }
    // With an editor the close event is ignored even though the close was agreed to: the window
    // has to stay while the editor asks. Without one the event is accepted and Qt closes the
    // window.
    if (editor_.Editor) {
        // The editor quits (asking about unsaved buffers); its loop's end ends the program.
        editor_.MenuCommand(caldrith::commands::exit);
        event->ignore();
        return;
    }
    event->accept();
}

bool MainWindow::event(QEvent* event) {
    // Activation brings the tree in line with the files that changed meanwhile.
    if (event->type() == QEvent::WindowActivate) form_.ProjectsTree->RefreshTree();
    // The base class still gets each event, the activation too, as it does the window's normal
    // handling.
    return QMainWindow::event(event);
}

// Replaces Qt's own menu, which would list every dock and so let the user hide the project tree.
// The caller takes over the menu returned.
QMenu* MainWindow::createPopupMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(form_.actionViewCompilerOutput);
    return menu;
}

}  // namespace devenv
