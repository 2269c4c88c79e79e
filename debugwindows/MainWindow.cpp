/*
 * Builds the debuggers' main window, wires its actions, and turns them into calls on the program
 * handler, the current debugger and the child views. News from the program comes in through
 * ProgramSignals over queued connections, after which the slots bring the run actions and views up
 * to date. Whether a program is loaded is asked afresh through context_.data, whose machine or
 * debugger can be null, so methods test it or the program state first. Layout and options travel
 * to and from the project in SaveSettings and RestoreSettings, and AskSaveProject stores them
 * before it looks at the modified flag. During start-up, close requests can be held back until the
 * layout has settled.
 */
#include "debugwindows/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"
#include "debugwindows/BreakpointColumn.h"
#include "debugwindows/CallStackTree.h"
#include "debugwindows/EvalTree.h"
#include "debugwindows/IOWindow.h"
#include "debugwindows/FastTextEdit.h"
#include "debugwindows/FreeMemoryDialog.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/ProgramSignals.h"
#include "debugwindows/WatchesTree.h"
#include "errors/Errors.h"
#include "guikit/KitChannels.h"
#include "guikit/UserPrompt.h"
#include "projects/BaseProject.h"
#include "projects/DebuggerSettings.h"
#include "projects/EditorLink.h"
#include "projects/SvDevEnvironment.h"
#include "projectwidgets/RegistryDialog.h"
#include "projectwidgets/SelvandorManual.h"

namespace debugwindows {

namespace {

// Bounds the event loop in SaveSettings; handlers that keep posting new events could otherwise
// keep it going without end.
constexpr int kSettingsEventRounds = 30;
constexpr char kVersion[] = "7.23";

// Messages of the editor link, shown through the prompt service.
class PromptLinkMessages : public projects::EditorLinkMessages {
public:
    explicit PromptLinkMessages(QWidget* window) : window_(window) {}
    void Show(Kind kind, const QString& title, const QString& text) override {
        // Two kinds reach the prompt service: whatever is not critical is shown as a warning.
        guikit::Prompt().Message(kind == Kind::critical ? guikit::PromptKind::critical : guikit::PromptKind::warning,
                                 window_, title, text);
    }

private:
    // Passed to the prompt service with the message; not owned.
    QWidget* window_;
};

}  // namespace

// Maps a program state to the enabled flags of the run actions. The values are positional, so they
// must follow the member order of RunActionStates. For example, psCardWaits sets the first, second
// and last flag, while psPaused sets the first four. A state that matches no case gets the same
// row as psRunning.
RunActionStates RunActionsFor(int programState) {
    switch (programState) {
    case dbg::psLoaded: return {true, true, true, false, false};
    case dbg::psIdle: return {false, false, false, false, false};
    case dbg::psRunning: return {false, false, false, false, true};
    case dbg::psCardWaits: return {true, true, false, false, true};
    case dbg::psPaused: return {true, true, true, true, false};
    case dbg::psEnded: return {false, false, false, true, true};
    default: return {false, false, false, false, true};
    }
}

// Keeps the editor link together with the message sink it points at. The member order matters:
// messages is built before link takes its address, and it is destroyed after link.
struct MainWindow::EditorLinkParts {
    explicit EditorLinkParts(QWidget* window) : messages(window), link(&messages) {}
    PromptLinkMessages messages;
    projects::SciTEInterface link;
};

// The order of the steps matters. SetUp must come first because the code below reads the pointers
// it puts into the form. The source view receives links_ while it is still empty and keeps it, so
// links_ is filled right afterwards. editorLink_ comes last, so EditorLink() must not be called
// before the constructor is done.
MainWindow::MainWindow(dbg::VQMDApplicationData& data, dbg::VQMDProgramHandler& handler,
                       projects::BaseProject& project, QWidget* parent)
    : QMainWindow(parent), context_{data, handler, project, zoom_, this}, form_(std::make_unique<MainForm>()) {
    connect(&zoom_, &Zoom::FontSizeChanged, this, &MainWindow::FontSizeChanged);
    signals_ = new ProgramSignals(this);
    // Queued explicitly, as are the three connections below: the slot runs later from the window's
    // event loop and not inside the emitting call, so a program thread does not touch widgets
    // itself.
    connect(signals_, &ProgramSignals::UpdateFormSignal, this, &MainWindow::UpdateForm, Qt::QueuedConnection);
    connect(signals_, &ProgramSignals::RemoteProgramRunningSignal, this, &MainWindow::RemoteProgramRunning,
            Qt::QueuedConnection);
    connect(signals_, &ProgramSignals::RemoteProgramPausedSignal, this, &MainWindow::RemoteProgramPaused,
            Qt::QueuedConnection);
    connect(signals_, &ProgramSignals::MessageBoxSignal, this, &MainWindow::DisplayMessageBox, Qt::QueuedConnection);

    MainForm& f = *form_;
    f.SetUp(this, context_, links_);
    data.UpdateTitle();

    // The actions exist once SetUp has run, so their links cannot be filled earlier.
    links_.editSource = f.actionEditSource;
    links_.sourceFile = f.actionSourceFile;
    links_.procedure = f.actionProcedure;
    links_.pcode = f.actionPCode;
    links_.watches = f.actionWatches;
    links_.callStack = f.actionCallStack;
    links_.localVariables = f.actionLocalVariables;
    links_.freeMemory = f.actionFreeMemory;
    // These callbacks capture the window and look up members such as evaluate_ when they are
    // called. They can therefore be set before the evaluate dialog exists, but evaluate must not
    // be called until it does.
    links_.setSourceFile = [this](const QString& path) { SetSourceFile(path); };
    links_.enableRunActions = [this](int state) { EnableRunActions(state); };
    links_.editSourceFile = [this](int index) { FileEditSource(index); };
    links_.viewSourceFile = [this](int index) { ViewSourceFile(index); };
    links_.viewProcedure = [this](uint32_t address) { ViewProcedure(address); };
    links_.clearCallStack = [this] { form_->CallStackWindow->Fill(false); };
    links_.evaluate = [this](const QString& text) { evaluate_->ShowExpression(text); };
    links_.offerRecompile = [this](const QString& file, const QString& message) { OfferRecompile(file, message); };
    f.RegisterLine->SetPcodeAction(f.actionPCode);

    evaluate_ = new EvaluateDialog(context_, this);
    connect(evaluate_, &EvaluateDialog::AddToWatchesRequested, this, &MainWindow::AddToWatches);
    freeMemory_ = new FreeMemoryDialog(context_, this);
    freeMemory_->SetViewAction(f.actionFreeMemory);

    statusLabel_ = new QLabel();
    statusBar()->addWidget(statusLabel_, 0);
    // Needs statusLabel_, made just above. The empty path puts the Edit Current File action into
    // its first state.
    SetSourceFile(QString());
    setAttribute(Qt::WA_AlwaysShowToolTips);


    // The save actions and the source file list are worked out when the menu opens, so they follow
    // the project as it is at that moment.
    connect(f.menuFile, &QMenu::aboutToShow, this, &MainWindow::FileMenu);
    f.actionEditSource->setMenu(new QMenu(this));
    connect(f.actionNew, &QAction::triggered, this, &MainWindow::FileNew);
    connect(f.actionOpen, &QAction::triggered, this, &MainWindow::FileOpen);
    connect(f.actionSave, &QAction::triggered, this, &MainWindow::FileSave);
    connect(f.actionSaveAs, &QAction::triggered, this, &MainWindow::FileSaveAs);
    connect(f.actionEditCurrentFile, &QAction::triggered, this, &MainWindow::FileEditCurrentFile);
    connect(f.actionEdit, &QAction::triggered, this, &MainWindow::FileEdit);
    connect(f.actionCompile, &QAction::triggered, this, &MainWindow::FileCompile);
    connect(f.actionExit, &QAction::triggered, this, &MainWindow::FileExit);

    f.menuView->addSeparator();
    f.menuView->addAction(f.toolBar->toggleViewAction());
    f.actionSourceFile->setMenu(new QMenu(this));
    f.actionProcedure->setMenu(new QMenu(this));

    // The three docks share one tabbed area where the Watches dock lies (bottom).
    tabifyDockWidget(f.dockWidgetWatches, f.dockWidgetCallStack);
    // Tabbing chains the docks: Call Stack goes onto Watches, then I/O onto Call Stack, so they
    // end up in one area.
    tabifyDockWidget(f.dockWidgetCallStack, f.dockWidgetIO);
    // Hidden before visibilityChanged is connected, so this first hiding does not run the slots
    // below.
    for (QDockWidget* dock : {f.dockWidgetIO, f.dockWidgetCallStack, f.dockWidgetWatches}) dock->hide();
    // In a tabbed area Qt also reports a dock as invisible when another tab covers it, so the
    // check mark follows the tab in front and the view learns that it is covered. There is no loop
    // back into the dock, because setChecked emits toggled and the dock is driven by triggered.
    connect(f.dockWidgetIO, &QDockWidget::visibilityChanged, f.actionIO, &QAction::setChecked);
    connect(f.dockWidgetIO, &QDockWidget::visibilityChanged, f.IOWindow, &QWidget::setVisible);
    connect(f.dockWidgetCallStack, &QDockWidget::visibilityChanged, f.actionCallStack, &QAction::setChecked);
    connect(f.dockWidgetCallStack, &QDockWidget::visibilityChanged, f.CallStackWindow, &CallStackTree::setVisibility);
    connect(f.dockWidgetWatches, &QDockWidget::visibilityChanged, f.actionWatches, &QAction::setChecked);
    connect(f.dockWidgetWatches, &QDockWidget::visibilityChanged, f.WatchesWindow, &WatchesTree::setVisibility);
    connect(f.actionIO, &QAction::triggered, this, &MainWindow::ViewIO);
    connect(f.actionIO, &QAction::triggered, f.dockWidgetIO, &QWidget::raise);
    // Slots run in the order they were connected, so the dock is made visible before raise brings
    // its tab to the front.
    connect(f.actionWatches, &QAction::triggered, f.dockWidgetWatches, &QWidget::setVisible);
    connect(f.actionWatches, &QAction::triggered, f.dockWidgetWatches, &QWidget::raise);
    connect(f.actionCallStack, &QAction::triggered, f.dockWidgetCallStack, &QWidget::setVisible);
    connect(f.actionCallStack, &QAction::triggered, f.dockWidgetCallStack, &QWidget::raise);

    connect(f.actionPCode, &QAction::triggered, this, &MainWindow::ViewPCode);
    connect(f.actionLocalVariables, &QAction::triggered, this, &MainWindow::ViewLocalVariables);
    connect(f.actionExecutionPoint, &QAction::triggered, this, &MainWindow::ViewExecutionPoint);
    connect(f.actionFileSystem, &QAction::triggered, this, &MainWindow::ViewFileSystem);
    connect(f.actionFreeMemory, &QAction::triggered, this, &MainWindow::ViewFreeMemory);
    connect(f.actionViewRegistersShow, &QAction::triggered, this, &MainWindow::ViewRegistersShow);
    connect(f.actionViewRegistersHide, &QAction::triggered, this, &MainWindow::ViewRegistersHide);
    connect(f.actionViewRegistersAuto, &QAction::triggered, this, &MainWindow::ViewRegistersAuto);
    // An action group is exclusive by default, so checking one register mode unchecks the other
    // two.
    registerModes_ = new QActionGroup(this);
    for (QAction* a : {f.actionViewRegistersShow, f.actionViewRegistersHide, f.actionViewRegistersAuto})
        registerModes_->addAction(a);

    connect(f.actionZoomIn, &QAction::triggered, this, &MainWindow::ZoomIn);
    connect(f.actionZoomOut, &QAction::triggered, this, &MainWindow::ZoomOut);
    connect(f.actionRestoreDefaultZoom, &QAction::triggered, this, &MainWindow::RestoreDefaultZoom);
    connect(f.actionRun, &QAction::triggered, this, &MainWindow::Run);
    connect(f.actionStepOver, &QAction::triggered, this, &MainWindow::StepOver);
    connect(f.actionStepInto, &QAction::triggered, this, &MainWindow::StepInto);
    connect(f.actionStepOutOf, &QAction::triggered, this, &MainWindow::StepOutOf);
    connect(f.actionStepToCard, &QAction::triggered, this, &MainWindow::StepToCard);
    connect(f.actionStepToTerminal, &QAction::triggered, this, &MainWindow::StepToTerminal);
    connect(f.actionRunToCursor, &QAction::triggered, this, &MainWindow::RunToCursor);
    connect(f.actionRestart, &QAction::triggered, this, &MainWindow::Restart);
    connect(f.actionEvaluate, &QAction::triggered, this, &MainWindow::Evaluate);
    connect(f.actionPause, &QAction::triggered, this, &MainWindow::Pause);
    connect(f.actionProgramSettings, &QAction::triggered, this, &MainWindow::ProgramSettings);
    connect(f.actionSelvandorManual, &QAction::triggered, this, &MainWindow::SelvandorManual);
    connect(f.actionAboutDebugger, &QAction::triggered, this, &MainWindow::AboutDebugger);
    connect(f.actionAboutQt, &QAction::triggered, this, &MainWindow::AboutQt);
    connect(f.actionEnvironment, &QAction::triggered, this, &MainWindow::Environment);
    connect(f.CallStackWindow, &CallStackTree::ShowAddress, this, &MainWindow::ShowCodeAddress);

    // Comes after the views are built and FontSizeChanged is connected, so that the first size can
    // reach them. A stored value of 0 or below, such as -1 for an absent one, gives the default
    // size.
    const int zoom = projects::SvDevEnvironment::GetVQZOOM();
    zoom_.SetFontSize(zoom > 0 ? zoom : Zoom::kDefaultSize);

    editorLink_ = std::make_unique<EditorLinkParts>(this);
}

MainWindow::~MainWindow() {
    // A program thread still running would report to this window's adapter after it is gone.
    StopProgramThread();
}

// Runs from closeEvent and again from the destructor, which covers a window that is destroyed
// without an accepted close. With no current machine there is nothing to stop.
void MainWindow::StopProgramThread() {
    if (context_.data.CurrentMachine()) context_.handler.StopThread();
}

projects::SciTEInterface& MainWindow::EditorLink() { return editorLink_->link; }

// The word lives in the tag server once there is one, and in tagWord_ before that.
uint32_t MainWindow::TagWord() const { return tagServer_ ? tagServer_->Word() : tagWord_; }

// Starts answering requests from outside to close this window. While requests are held, one is
// merely noted, and several leave a single note. The server object stays in place even when Listen
// returns false, so TagWord and closeEvent use it from here on.
bool MainWindow::ServeWindowTag(guikit::ProgramKind kind, QString* error) {
    tagServer_ = std::make_unique<guikit::WindowTagServer>(kind, [this] {
        if (closeRequestsHeld_)
            closeRequestKept_ = true;
        else
            close();
    });
    return tagServer_->Listen(error);
}

void MainWindow::HoldCloseRequests(bool hold) {
    closeRequestsHeld_ = hold;
    if (hold || !closeRequestKept_) return;
    // Cleared before the close is posted, so one kept request leads to one close, even if requests
    // are held and released again later.
    closeRequestKept_ = false;
    // Posted, so that the window the start-up shows last is the one that closes.
    QTimer::singleShot(0, this, [this] { close(); });
}

// Ends the start-up in one of three ways. A window that is not shown has no layout to wait for, so
// close requests are released at once. An exposed or minimized one is settled on the next turn of
// the event loop. Otherwise eventFilter waits for the first exposure. In the last two cases
// requests stay held until SettleShownLayout is done.
void MainWindow::EndStartUp() {
    QWindow* window = windowHandle();
    if (!window || !isVisible()) {
        HoldCloseRequests(false);
        return;
    }
    // A minimized window is not exposed until the user restores it: its layout is settled now.
    if (window->isExposed() || isMinimized()) {
        QTimer::singleShot(0, this, [this] { SettleShownLayout(); });
        return;
    }
    awaitingFirstExpose_ = true;
    // Expose events go to the QWindow and not to the widget, so the filter has to sit there.
    window->installEventFilter(this);
}

// Waits once for the window's first real exposure. Qt also sends Expose when a window stops being
// exposed, hence the isExposed test. The event is passed on to the base class, so the window still
// handles it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (awaitingFirstExpose_ && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        awaitingFirstExpose_ = false;
        windowHandle()->removeEventFilter(this);
        // After the events that come with the exposure (the final place, the layout).
        QTimer::singleShot(0, this, [this] { SettleShownLayout(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

// Makes the layout the window really got the starting point for later comparisons. SaveSettings
// can mark the project as modified although the user changed nothing, so a flag that was clear
// before is cleared again. SaveProgramData runs after that, so a change it makes still counts.
// Close requests are released last, when a kept one meets the settled state.
void MainWindow::SettleShownLayout() {
    // A project that opening itself changed (a reader given up, say) stays changed.
    const bool modified = context_.project.IsModified();
    SaveSettings();
    if (!modified) context_.project.ClearModified();
    SaveProgramData();
    HoldCloseRequests(false);
}

// Gives a snapshot of the machine's state, or -1 without a machine. The state is read atomically,
// and a running program can change it right after the call.
int MainWindow::ProgramState() {
    dbg::VQBasicDebugger* machine = context_.data.CurrentMachine();
    return machine ? machine->State().load() : -1;
}

void MainWindow::EnableRunActions(int state) {
    const RunActionStates on = RunActionsFor(state);
    MainForm& f = *form_;
    f.actionRun->setEnabled(on.run);
    f.actionRunToCursor->setEnabled(on.runToCursor);
    // The step actions share one flag and go on and off together.
    for (QAction* a : {f.actionStepOver, f.actionStepInto, f.actionStepOutOf, f.actionStepToCard, f.actionStepToTerminal})
        a->setEnabled(on.step);
    f.actionRestart->setEnabled(on.restart);
    f.actionPause->setEnabled(on.pause);
}

// Brings the whole window in line with the program. It runs as a queued slot and is also called
// directly by Restart and RestoreSettings. Without a machine it falls back to the no-program
// display.
void MainWindow::UpdateForm() {
    if (!context_.data.CurrentMachine()) {
        ClearProgram();
        return;
    }
    EnableRunActions(ProgramState());
    context_.data.UpdateTitle();
    try {
        RefreshViews();
    } catch (const cardcomm::FileException& e) {
        // Just the out-of-date code becomes an offer to recompile; other file errors go on to the
        // caller unchanged. The exception breaks off RefreshViews, so views after the one that
        // threw keep their old contents.
        if (e.code != cardcomm::feOutOfDate) throw;
        OfferRecompile(QString(), tr("Source file has changed. Please re-compile"));
    }
}

// The source view returns every window to the no-program state (run actions for state 0).
void MainWindow::ClearProgram() { form_->SourceWindow->ClearProgram(); }

void MainWindow::RefreshViews() {
    MainForm& f = *form_;
    f.SourceWindow->ShowExecutionPoint();
    f.IOWindow->Update();
    f.CallStackWindow->Refresh();
    f.WatchesWindow->Refresh();
    f.RegisterLine->UpdateRegisters();
    evaluate_->Update();
    freeMemory_->Update();
}

// Shows the dock before refreshing: a dock that was hidden or covered reports its new visibility
// to the tree through visibilityChanged, and the refresh comes after that.
void MainWindow::AddToWatches(bool hexadecimal, const QByteArray& expression) {
    form_->WatchesWindow->AddWatch(0, projects::WatchEntry(hexadecimal, expression.toStdString()));
    form_->dockWidgetWatches->show();
    form_->dockWidgetWatches->raise();
    form_->WatchesWindow->Refresh();
}

void MainWindow::RemoteProgramRunning() {
    if (dbg::VQBasicDebugger* machine = context_.data.CurrentMachine()) {
        // The program is under way again, so an earlier pause request must not stay behind and
        // stop it.
        machine->Request().pause = false;
        form_->actionPause->setEnabled(true);
    } else {
        form_->actionPause->setEnabled(false);
    }
    form_->actionRun->setEnabled(false);
    form_->actionRunToCursor->setEnabled(false);
}

// Ends a remote run on this side. The pause request and the run-to-cursor target are both dropped;
// -1 means no target, so the next plain run does not stop at an old cursor line. The step and
// restart actions are left as they are.
void MainWindow::RemoteProgramPaused() {
    const bool loaded = context_.data.CurrentMachine() != nullptr;
    if (loaded) {
        context_.data.CurrentMachine()->Request().pause = false;
        context_.data.CurrentMachine()->Request().runToTarget = -1;
    }
    form_->actionRun->setEnabled(loaded);
    form_->actionRunToCursor->setEnabled(loaded);
    // A program whose command waits on the other side (state 4) can still be asked to pause once
    // the answer arrives, as the run-action table has it; otherwise Pause goes off.
    form_->actionPause->setEnabled(loaded && ProgramState() == dbg::psCardWaits);
}

// Shows a message sent from the program side. Types 0 and 1 both appear as information, and a type
// outside 0 to 4 shows nothing.
void MainWindow::DisplayMessageBox(int type, const QString& title, const QString& text) {
    guikit::PromptKind kind;
    switch (type) {
    case 0:
    case 1: kind = guikit::PromptKind::information; break;
    case 2: kind = guikit::PromptKind::warning; break;
    case 3: kind = guikit::PromptKind::critical; break;
    case 4: kind = guikit::PromptKind::question; break;
    default: return;
    }
    guikit::Prompt().Message(kind, this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    // Type 3 ends the application, but after the message call, so the user sees the reason first.
    if (type == 3) QCoreApplication::quit();
}

// Puts the run actions into the same state as for a running program.
void MainWindow::CardReset() { EnableRunActions(dbg::psRunning); }

// Asks whether to save a modified project, and saves it on Yes. An unmodified project gives No
// without a question, so callers need to test just for Cancel, which means they must stop what
// they were about to do.
QMessageBox::StandardButton MainWindow::AskSaveProject() {
    // Stored before IsModified is asked, because a moved dock or a changed option reaches the
    // project here and may be what modifies it.
    SaveSettings();
    SaveProgramData();
    projects::BaseProject& project = context_.project;
    if (!project.IsModified()) return QMessageBox::No;
    // The close may have been requested from outside while this window lies behind others, so it
    // comes forward before the question.
    raise();
    activateWindow();
    QString text = tr("Project has been modified. Do you want to save the changes?");
    if (const QFileInfo* file = project.ProjectFile())
        text = tr("Project %1 has been modified. Do you want to save the changes?").arg(file->fileName());
    const QMessageBox::StandardButton answer =
        guikit::Prompt().Message(guikit::PromptKind::question, this, tr("Save Project File"), text,
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) project.Save();
    return answer;
}

void MainWindow::FileMenu() {
    MainForm& f = *form_;
    projects::BaseProject& project = context_.project;
    const bool modified = project.IsModified();
    const bool titled = project.IsTitled();
    // Save needs changes and a file name, Save As just one of the two. An untitled project with
    // changes offers Save As alone, as does a titled one without changes; an untitled, unchanged
    // project offers neither.
    f.actionSaveAs->setEnabled(modified || titled);
    f.actionSave->setEnabled(modified && titled);
    if (context_.data.CurrentMachine()) return;  // the source view keeps the program's files there
    QMenu* menu = f.actionEditSource->menu();
    // Clearing also deletes the entries the menu owns, and their connections go with them, so the
    // list does not grow each time the menu opens.
    menu->clear();
    const std::vector<std::string> files = context_.data.SourceFileList();
    f.actionEditSource->setEnabled(!files.empty());
    for (const std::string& file : files) {
        const QString path = QString::fromStdString(file);
        QAction* entry = menu->addAction(path);
        // The path is captured by value, because the loop variable is gone by the time the entry
        // is clicked.
        connect(entry, &QAction::triggered, this, [this, path] { FileEditSource(path); });
    }
}

void MainWindow::FileEditSource(const QString& path) { EditorLink().ShowSourcePosition(path, -1, -1); }

// Turns an index into the debugger's file list into a path. Without a debugger, or with an index
// below 0 or past the end, nothing happens.
void MainWindow::FileEditSource(int fileIndex) {
    dbg::Debugger* d = context_.data.CurrentDebugger();
    if (!d || fileIndex < 0 || size_t(fileIndex) >= d->Files().size()) return;
    FileEditSource(QString::fromStdString(d->Files()[size_t(fileIndex)].name));
}

void MainWindow::ViewSourceFile(int fileIndex) { form_->SourceWindow->ShowSourceFile(uint16_t(fileIndex)); }

void MainWindow::ViewProcedure(uint32_t address) { form_->SourceWindow->ShowAddress(address); }

// Cancel leaves the project and the program as they are. Otherwise the program is unloaded and the
// window emptied before the settings are stored, so the fresh project receives the emptied layout.
// The modified flag is cleared after that storing, and before FileCompile, so that the new project
// starts out unmodified.
void MainWindow::FileNew() {
    if (AskSaveProject() == QMessageBox::Cancel) return;
    MainForm& f = *form_;
    for (QDockWidget* dock : {f.dockWidgetIO, f.dockWidgetWatches, f.dockWidgetCallStack}) dock->hide();
    context_.project.Reset();
    context_.handler.UnloadProgram();
    ClearProgram();
    SaveSettings();
    SaveProgramData();
    context_.project.ClearModified();
    FileCompile();
}

void MainWindow::FileOpen() {
    if (AskSaveProject() == QMessageBox::Cancel) return;
    if (!context_.project.Open()) return;
    // Set before the program is loaded, so that relative paths resolve from the project's folder.
    if (const QFileInfo* file = context_.project.ProjectFile()) QDir::setCurrent(file->absolutePath());
    context_.handler.CheckAndLoad();
    LoadProgram();
    // Comes last, because it ends by refreshing the views for the loaded program and showing the
    // window.
    RestoreSettings();
}

void MainWindow::LoadProgram() { form_->SourceWindow->LoadProgram(false); }

void MainWindow::FileSave() {
    // The project must receive the current layout and program data before it is written, or the
    // file would hold older values.
    SaveSettings();
    SaveProgramData();
    context_.project.Save();
}

void MainWindow::FileSaveAs() { context_.project.SaveAs(); }

void MainWindow::FileEditCurrentFile() {
    // currentSourceFile_ may still hold an earlier file when the flag is off, so the flag decides.
    if (currentSourceFileValid_) EditorLink().ShowSourcePosition(currentSourceFile_.absoluteFilePath(), -1, -1);
}

void MainWindow::FileEdit() {
    const QString path = projects::SvDevEnvironment::OpenFileDialog(
        this, projects::SvDevEnvironment::SourceFileTitle(), projects::SvDevEnvironment::SourceFileFilter());
    // An empty path means the user cancelled the dialog.
    if (!path.isEmpty()) EditorLink().ShowSourcePosition(path, -1, -1);
}

void MainWindow::FileExit() {
    if (AskSaveProject() != QMessageBox::Cancel) QCoreApplication::quit();
}

void MainWindow::ViewPCode(bool on) { form_->SourceWindow->SetViewMode(on); }

void MainWindow::ViewLocalVariables() {
    form_->CallStackWindow->Fill(true);
    form_->dockWidgetCallStack->show();
    form_->dockWidgetCallStack->raise();
}

void MainWindow::ViewIO(bool on) {
    form_->dockWidgetIO->setVisible(on);
    if (!on) return;
    form_->IOWindow->ForceUpdate();
    form_->dockWidgetIO->raise();
}

void MainWindow::ViewFileSystem(bool on) { static_cast<void>(on); }

void MainWindow::ViewFreeMemory(bool on) {
    if (on)
        freeMemory_->ShowWindow();
    else
        freeMemory_->hide();
}

// Sets the mode and redraws at once, so the choice shows without waiting for the program to stop.
// SaveSettings later reads the mode back from the register line.
void MainWindow::SetRegisterMode(int mode) {
    form_->RegisterLine->SetDisplayMode(mode);
    form_->RegisterLine->UpdateRegisters();
}

void MainWindow::ViewRegistersShow() { SetRegisterMode(projects::WindowSettings::ShowRegistersShow); }
void MainWindow::ViewRegistersHide() { SetRegisterMode(projects::WindowSettings::ShowRegistersHide); }
void MainWindow::ViewRegistersAuto() { SetRegisterMode(projects::WindowSettings::ShowRegistersAuto); }

void MainWindow::ZoomIn() { zoom_.ZoomIn(); }
void MainWindow::ZoomOut() { zoom_.ZoomOut(); }
void MainWindow::RestoreDefaultZoom() { zoom_.RestoreDefaultZoom(); }

// Needs a current debugger, which is not tested here. Run and RunRequested call it in psLoaded or
// psPaused, states that ProgramState reports from an existing machine.
void MainWindow::StartRun() {
    PrepareRun();
    context_.data.CurrentDebugger()->Run();
}

// Starts a loaded or paused program here and ignores the request while it runs. In other states,
// such as psCardWaits or -1 for no machine, it is the other side that is asked to run.
void MainWindow::Run() {
    const int state = ProgramState();
    if (state == dbg::psLoaded || state == dbg::psPaused)
        StartRun();
    else if (state != dbg::psRunning)
        RequestRemoteRun();
}

// Differs from Run in one point: outside psLoaded and psPaused it does nothing, where Run would
// ask the other side.
void MainWindow::RunRequested() {
    const int state = ProgramState();
    if (state == dbg::psLoaded || state == dbg::psPaused) StartRun();
}

void MainWindow::StepOver() {
    if (!context_.data.CurrentDebugger()) return;
    PrepareRun();
    dbg::Debugger& d = *context_.data.CurrentDebugger();
    // The view mode is read at the moment of the step, so a change of view takes effect with the
    // next step.
    d.StepOver(d.Request().viewMode.load());
}

void MainWindow::StepInto() {
    if (!context_.data.CurrentDebugger()) return;
    PrepareRun();
    dbg::Debugger& d = *context_.data.CurrentDebugger();
    d.StepInto(d.Request().viewMode.load());
}

void MainWindow::StepOutOf() {
    if (!context_.data.CurrentDebugger()) return;
    PrepareRun();
    context_.data.CurrentDebugger()->StepOutOf();
}

void MainWindow::StepToCard() {
    if (!context_.data.CurrentDebugger()) return;
    PrepareRun();
    context_.data.CurrentDebugger()->StepAcross();
}

// Both actions end in the same StepAcross call; they differ in the menu entry alone.
void MainWindow::StepToTerminal() { StepToCard(); }

void MainWindow::RunToCursor() {
    // The 64-bit result leaves room for a negative value meaning that the cursor line has no
    // address. Address 0 is therefore a valid target, while -1 beeps.
    const int64_t target = form_->SourceWindow->CursorLineAddress();
    if (target < 0) {
        QApplication::beep();
        return;
    }
    const int state = ProgramState();
    if (state == dbg::psRunning) return;
    if (state == dbg::psLoaded || state == dbg::psPaused) {
        PrepareRun();
        // Set between PrepareRun and Run, so that the target is in place when the program starts
        // to move.
        context_.data.CurrentDebugger()->Request().runToTarget = int32_t(target);
        context_.data.CurrentDebugger()->Run();
        return;
    }
    // The program cannot be started from here now, so the target is stored first and applies once
    // the other side lets it go on. RemoteProgramPaused resets it to -1.
    if (dbg::Debugger* d = context_.data.CurrentDebugger()) d->Request().runToTarget = int32_t(target);
    RequestRemoteRun();
}

void MainWindow::Restart() {
    context_.handler.Restart();
    UpdateForm();
}

// Asks on both sides: the flag is for a program on this side, and the remote request goes out even
// when no machine is loaded. The flag is cleared again by RemoteProgramRunning or
// RemoteProgramPaused.
void MainWindow::Pause() {
    if (dbg::VQBasicDebugger* machine = context_.data.CurrentMachine()) machine->Request().pause = true;
    RequestRemotePause();
}

void MainWindow::Evaluate() { evaluate_->ShowDialog(); }

void MainWindow::ProgramSettings() { FileCompile(); }

// Applies the stored zoom just when the dialog changed it. With 10 before and 12 after, the size
// becomes 12; with 10 both times, the zoom in use is left alone.
void MainWindow::Environment(bool checked) {
    static_cast<void>(checked);
    const int before = projects::SvDevEnvironment::GetVQZOOM();
    if (!registryDialog_) registryDialog_ = new projectwidgets::RegistryDialog(this);
    registryDialog_->Exec();
    const int after = projects::SvDevEnvironment::GetVQZOOM();
    // A value that is absent or unreadable afterwards (-1) is no font size.
    if (after != before && after > 0) zoom_.SetFontSize(after);
}

void MainWindow::SelvandorManual() { projectwidgets::OpenSelvandorManual(this); }

void MainWindow::AboutDebugger() {
    // Built on the first call and reused, so the choice between the terminal and the other texts
    // is made once.
    if (!about_) {
        about_ = new AboutDialog(this);
        const bool terminal = context_.data.IsTerminal();
        about_->setWindowTitle(terminal ? tr("About tovanel") : tr("About brolwick"));
        about_->SetProgramName(terminal ? tr("<font size=\"4\"><b>Velmora Terminal Debugger</b>")
                                        : tr("<font size=\"4\"><b>Velmora Selvandor Debugger</b>"));
        about_->SetVersion(tr("<font size=\"4\"><b>Version %1</b>").arg(QLatin1String(kVersion)));
    }
    guikit::Prompt().RunDialog(*about_);
}

void MainWindow::AboutQt() { QMessageBox::aboutQt(this); }

// The status bar shows the path exactly as given, while the edit action falls back on the default
// source file. With an empty path and a default of main.c, the label is empty and the action reads
// "Edit main.c". When both are empty, the action is disabled.
void MainWindow::SetSourceFile(const QString& path) {
    statusLabel_->setText(path);
    QString file = path;
    if (file.isEmpty()) file = QString::fromStdString(context_.data.DefaultSourceFile());
    if (file.isEmpty()) {
        form_->actionEditCurrentFile->setEnabled(false);
        form_->actionEditCurrentFile->setText(tr("&Edit Current File"));
        currentSourceFileValid_ = false;
        return;
    }
    currentSourceFile_ = QFileInfo(file);
    form_->actionEditCurrentFile->setEnabled(true);
    form_->actionEditCurrentFile->setText(tr("&Edit %1").arg(currentSourceFile_.fileName()));
    currentSourceFileValid_ = true;
}

void MainWindow::ShowCodeAddress(uint32_t address) { form_->SourceWindow->ShowAddress(address); }

// Reads back what SaveSettings stored, so a new setting has to be added to both. It also refreshes
// the form and shows the window, after the geometry is in place so that it appears where it was
// left.
void MainWindow::RestoreSettings() {
    const projects::WindowSettings& s = context_.project.GetWindowSettings();
    MainForm& f = *form_;
    // ActivateToolTip takes no target state, so it is called just when the present state differs
    // from the stored one.
    if (f.IOWindow->ToolTipActive() != s.IOToolTipEnabled()) f.IOWindow->ActivateToolTip();
    f.CallStackHexCheckBox->setCheckState(s.CallStackHex() ? Qt::Checked : Qt::Unchecked);
    evaluate_->SetHex(s.EvalDialogHex());
    const int mode = s.ShowRegisters();
    SetRegisterMode(mode);
    // A stored mode that is neither Show nor Hide checks the Auto action.
    QAction* modeAction = mode == projects::WindowSettings::ShowRegistersShow   ? f.actionViewRegistersShow
                          : mode == projects::WindowSettings::ShowRegistersHide ? f.actionViewRegistersHide
                                                                                : f.actionViewRegistersAuto;
    // setChecked does not emit triggered, so the mode set above is not applied a second time.
    modeAction->setChecked(true);
    restoreGeometry(s.Geometry());
    // The version 0 must equal the one given to saveState, or Qt refuses the state. Docks and tool
    // bar are matched by object name, so renaming one loses its saved place.
    restoreState(s.State(), 0);
    freeMemory_->SetHexadecimal(s.FreeMemHex());
    freeMemory_->restoreGeometry(s.FreeMemGeometry());
    freeMemory_->setVisible(s.FreeMemVisible());
    f.actionFreeMemory->setChecked(freeMemory_->isVisible());
    UpdateForm();
    show();
}

// Copies the window's layout and options into the project's settings; writing the project file is
// left to Save. The loop below can run queued slots and user input, so a caller must not rely on
// program state it read before this call.
void MainWindow::SaveSettings() {
    // Pending layout changes first (at most 30 rounds, fewer when a round finds nothing to do).
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        for (int round = 0; round < kSettingsEventRounds; ++round) {
            QCoreApplication::sendPostedEvents();
            if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
        }
    }
    projects::WindowSettings& s = context_.project.GetWindowSettings();
    s.SetIOToolTipEnabled(form_->IOWindow->ToolTipActive());
    s.SetCallStackHex(form_->CallStackHexCheckBox->checkState() == Qt::Checked);
    s.SetEvalDialogHex(evaluate_->HexState() == Qt::Checked);
    s.SetShowRegisters(form_->RegisterLine->DisplayMode());
    s.SetGeometry(saveGeometry());
    s.SetState(saveState(0));
    s.SetFreeMemHex(freeMemory_->IsHexadecimal());
    s.SetFreeMemGeometry(freeMemory_->saveGeometry());
    s.SetFreeMemVisible(freeMemory_->isVisible());
}

// Asks about unsaved changes, then accepts or refuses the close and reports the outcome to whoever
// requested it.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Taken before the question, whose dialog runs an event loop in which the word may change. The
    // answer thus belongs to the request that was pending when the close began.
    const uint32_t wordAtStart = TagWord();
    const bool accepted = AskSaveProject() != QMessageBox::Cancel;
    if (accepted) {
        // The program thread ends before the window goes, so it never reports to a closed window.
        StopProgramThread();
        event->accept();
    } else {
        event->ignore();
    }
    if (tagServer_)
        tagServer_->AnswerClose(wordAtStart, accepted);
    else if (guikit::StateOf(wordAtStart) == guikit::closeRequested)
        tagWord_ = guikit::WithState(wordAtStart, accepted ? guikit::closeNone : guikit::closeRefused);
}

// Replaces Qt's standard context menu for docks and tool bars. It offers the window's own dock
// actions, so their slots run here too, such as the forced update in ViewIO. Qt hands ownership of
// the menu to the caller.
QMenu* MainWindow::createPopupMenu() {
    auto* menu = new QMenu(this);
    menu->addActions({form_->actionWatches, form_->actionCallStack, form_->actionIO});
    menu->addSeparator();
    menu->addAction(form_->toolBar->toggleViewAction());
    return menu;
}

}  // namespace debugwindows

// ProgramSignals.h has no source of its own: its meta-object code is built here.
#include "moc_ProgramSignals.cpp"
