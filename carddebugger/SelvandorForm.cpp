/*
 * Runs the main window of the card debugger: on top of the general debugger window it adds
 * application tabs, a card file viewer, compile and load windows and the reader menus. User
 * actions go to the program handler, which calls back into the window, while run ends and card
 * resets reach it from the card thread as queued signals. An application has the same index in the
 * project, the debugger's debug files and the tabs, so moving or removing one must change them
 * together. Its build state (0 uncompiled, 1 compiled, 2 loaded) decides which entries and tabs
 * are enabled.
 */
#include "carddebugger/SelvandorForm.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <optional>

#include "DbgLib/CardDebugger.h"
#include "DbgLib/PluvaneDebugger.h"
#include "carddebugger/AppLoadDialog.h"
#include "carddebugger/AppLoadWindow.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardFileSystem.h"
#include "carddebugger/CompileDialog.h"
#include "carddebugger/FileViewDialog.h"
#include "carddebugger/FormLinks.h"
#include "debugwindows/BreakpointColumn.h"
#include "debugwindows/IOWindow.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/ProgramSignals.h"
#include "debugwindows/SourceView.h"
#include "guikit/UserPrompt.h"
#include "guikit/WindowTag.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/WindowSettings.h"
#include "projectwidgets/CardSettingsWidget.h"

// The resources of a static library are linked only when referenced: this is the reference.
static void InitCardIcons() { Q_INIT_RESOURCE(carddebugger_icons); }

namespace carddbg {

namespace {

// The I/O window of the one form, for the card-traffic hook on the card thread.
std::atomic<debugwindows::IOWindowEdit*> trafficWindow{nullptr};

const QString kSourceAreaStyle = QStringLiteral("QScrollArea { border: 1px solid #898C95;border-top: 1px;}");

// Empty for a null application or one without a source file, so menus and tabs can use the result
// without a test of their own.
QString SourcePath(const projects::ApplicationSettings* application) {
    return application && application->HasSourceFile() ? application->SourceFile().absoluteFilePath() : QString();
}

}  // namespace

// With an available area from x = 0 to 1919 and a frame 400 wide, left is 1919 - 400 + 1 = 1520. A
// frame wider than the area starts at the area's left edge, so its title stays reachable from
// there; the top is kept as it is.
QPoint RightEdgePosition(const QRect& available, const QRect& frame) {
    // QRect::right() is the last pixel, so a frame of width w starting at right - w + 1 ends there.
    const int left = std::max(available.left(), available.right() - frame.width() + 1);
    return {left, frame.top()};
}

// The last value tells whether the application's tab can be selected, which needs at least a
// compiled program. Callers test known before they use the rest, so a state outside 0 to 2 leaves
// a tab or menu entry as it was.
BuildStateLook LookOfBuildState(int state) {
    switch (state) {
    case 0: return {true, " [UNCOMPILED]", "RedApp16", false};
    case 1: return {true, " [COMPILED]", "AmberApp16", true};
    case 2: return {true, " [LOADED]", "GreenApp16", true};
    default: return {};
    }
}

// The pointer is loaded once, so the test and the call see the same value; while no form has
// registered its I/O window the traffic is dropped.
void LogReaderTraffic(const uint8_t* bytes, uint16_t length, int kind) {
    if (debugwindows::IOWindowEdit* window = trafficWindow.load()) window->LogTraffic(0, bytes, length, kind);
}

// ---- The card thread's notices ------------------------------------------------------------------

CardThreadSignals::CardThreadSignals(debugwindows::ProgramSignals& window, QObject* parent)
    : QObject(parent), window_(window) {}

// These notices are handed to the main window's own signal object; the end of a run and the card
// reset are signals of this class, connected in the form's constructor.
void CardThreadSignals::UpdateForm() { window_.UpdateForm(); }
void CardThreadSignals::UpdateIOWindow() { window_.UpdateIOWindow(); }
void CardThreadSignals::RemoteProgramRunning() { window_.RemoteProgramRunning(); }
void CardThreadSignals::RemoteProgramPaused() { window_.RemoteProgramPaused(); }
void CardThreadSignals::MessageBox(int type, const std::string& title, const std::string& text) {
    window_.MessageBox(type, title, text);
}

// ---- Construction -------------------------------------------------------------------------------

SelvandorForm::SelvandorForm(SelvandorApplicationData& data, SelvandorProgramHandler& handler,
                             projects::CardProject& project, QWidget* parent)
    : MainWindow(data, handler, project, parent), data_(data), handler_(handler), project_(project),
      insertCardMapper_(this) {
    InitCardIcons();
    SetTagWord(guikit::MakeTagWord(guikit::ProgramKind::brolwick));
    compileDialog_ = new SelvandorCompileDialog(
        this, {&handler_, &EditorLink(), &Context().zoom, [this] { BuildApplicationTabs(); }});
    fileView_ = new FileViewDialog(Context().zoom, this);
    loadWindow_ = new AppLoadWindow(this);
    // The debugger is fetched from the handler at each call and not captured, because the handler
    // owns it and replaces it when a program is loaded. Without a program the viewer gets nullopt.
    fileView_->SetViewSource([this]() -> std::optional<CardMemoryView> {
        dbg::CardDebugger* debugger = handler_.Debugger();
        if (!debugger) return std::nullopt;
        return ViewOfCard(debugger->Card(), debugger->EepromBlockHeaderSize(), debugger->longStrings);
    });
    fileView_->SetPageSwap([this](bool swapIn) {
        if (dbg::CardDebugger* debugger = handler_.Debugger())
            swapIn ? debugger->SwapInApplicationPage() : debugger->SwapOutApplicationPage();
    });
    // The card thread may run the card program meanwhile: the viewer reads between two of its
    // instructions.
    fileView_->SetMemoryReader([this](const std::function<void()>& read) { handler_.ReadProgramMemory(read); });
    // Closed by its title bar: the View menu's toggle goes off with it.
    connect(fileView_, &QDialog::finished, this, [this] { Form().actionFileSystem->setChecked(false); });
    debugwindows::MainForm& f = Form();

    tabs_ = new QTabBar(this);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    tabs_->setExpanding(false);
    f.verticalLayout->insertWidget(0, tabs_, 0);
    tabs_->hide();
    // Changing tabs from code emits currentChanged as well, so the methods that build or select
    // tabs block the bar's signals first; otherwise each change would come back through
    // ApplicationTabChange into ViewApplication.
    connect(tabs_, &QTabBar::currentChanged, this, &SelvandorForm::ApplicationTabChange);
    connect(tabs_, &QTabBar::tabCloseRequested, this, &SelvandorForm::ApplicationTabClose);
    connect(tabs_, &QTabBar::tabMoved, this, &SelvandorForm::ApplicationTabMoved);

    // The run actions in the card's colours, their keys in blue.
    struct CardLook {
        QAction* action;
        const char* icon;
        const char* toolTip;
    };
    const CardLook looks[] = {
        {f.actionRun, "CardRun", "Run <span style=\"color:#0000A0;\">F9"},
        {f.actionStepOver, "CardStepOver", "Step Over <span style=\"color:#0000A0;\">F8"},
        {f.actionStepInto, "CardStepInto", "Step Into <span style=\"color:#0000A0;\">F7"},
        {f.actionStepOutOf, "CardStepOutOf", "Step Out Of <span style=\"color:#0000A0;\">F6"},
        {f.actionRunToCursor, "CardStepToCursor", "Run to Cursor <span style=\"color:#0000A0;\">F4"},
        {f.actionPause, "CardPause", "Pause <span style=\"color:#0000A0;\">F2"},
    };
    for (const CardLook& look : looks) {
        look.action->setIcon(QIcon(QStringLiteral(":/ToolbarIcons/Images/%1.svg").arg(QLatin1String(look.icon))));
        look.action->setToolTip(QString::fromLatin1(look.toolTip));
    }
    f.actionStepToCard->setVisible(false);
    f.actionRestart->setVisible(false);
    f.actionNew->setText(tr("&New Selvandor..."));
    f.actionOpen->setText(tr("&Open Selvandor..."));
    f.actionProgramSettings->setText(tr("Selvandor &Program..."));
    f.actionAboutDebugger->setText(tr("About &Brolwick..."));

    connect(f.menuApplication, &QMenu::aboutToShow, this, &SelvandorForm::ApplicationMenu);
    connect(f.actionAddApp, &QAction::triggered, this, &SelvandorForm::AddApplication);
    connect(f.actionLoadAllApps, &QAction::triggered, this, &SelvandorForm::LoadAllApps);
    connect(f.actionUnloadAll, &QAction::triggered, this, &SelvandorForm::UnloadAllApps);
    connect(f.menuView, &QMenu::aboutToShow, this, &SelvandorForm::ViewMenu);
    connect(f.menuCard, &QMenu::aboutToShow, this, &SelvandorForm::CardMenu);
    connect(f.menuInsertCard, &QMenu::aboutToShow, this, &SelvandorForm::InsertCardMenu);
    connect(f.actionRemoveCard, &QAction::triggered, this, &SelvandorForm::RemoveCard);
    connect(f.actionDownloadToCard, &QAction::triggered, this, &SelvandorForm::DownloadToCard);
    f.menuSettings->removeAction(f.actionCOMPort);

    const std::pair<QAction*, int> readers[] = {
        {f.actionCOM1, 1},        {f.actionCOM2, 2},        {f.actionCOM3, 3},        {f.actionCOM4, 4},
        {f.actionCOM201, 201},    {f.actionCOM202, 202},    {f.actionCOM203, 203},    {f.actionCOM204, 204},
        {f.actionCOM251_RF, 251}, {f.actionCOM252_RF, 252}, {f.actionCOM253_RF, 253}, {f.actionCOM254_RF, 254},
    };
    for (const auto& [action, number] : readers) {
        // QSignalMapper::map() is overloaded; qOverload<>() picks the version without arguments,
        // which finds the action through sender(). The mapping also serves backwards:
        // InsertCardMenu looks up the action that belongs to the inserted reader.
        connect(action, &QAction::triggered, &insertCardMapper_, qOverload<>(&QSignalMapper::map));
        insertCardMapper_.setMapping(action, number);
    }
    connect(&insertCardMapper_, &QSignalMapper::mappedInt, this, &SelvandorForm::InsertCard);

    // The card thread reports through queued signals; the handler reaches the window directly.
    cardSignals_ = new CardThreadSignals(Signals(), this);
    connect(cardSignals_, &CardThreadSignals::RemoteProgramEndedSignal, this, &SelvandorForm::RemoteProgramEnded,
            Qt::QueuedConnection);
    connect(cardSignals_, &CardThreadSignals::CardResetSignal, this, &MainWindow::CardReset, Qt::QueuedConnection);
    // Registered after the dialogs have been made, since the handler's calls use them: UpdateForm
    // needs the file viewer and BeginApplicationLoad the load window.
    handler_.SetWindow(this);
    handler_.SetThreadListener(cardSignals_);
    // A run request of the terminal debugger, emitted on the watcher's wait thread.
    connect(&data_.runWatcher, &projects::SvDevEventCallback::EventSignal, this, &MainWindow::RunRequested,
            Qt::QueuedConnection);
    trafficWindow.store(f.IOWindow);

    // Hidden until BuildApplicationTabs finds a multi-application project.
    f.menuApplication->menuAction()->setVisible(false);
    data_.UpdateTitle();
    setWindowTitle(data_.Title());
}

// Once the thread has ended, the links that lead to this window are cut before its parts are
// deleted. The load dialog and the loader message both refer to the load window, so that window
// goes last.
SelvandorForm::~SelvandorForm() {
    // The card thread reports to this window until it has ended.
    StopProgramThread();
    debugwindows::IOWindowEdit* mine = Form().IOWindow;
    // Clears the hook only while it still holds this form's I/O window, so a pointer stored by
    // another form would survive.
    trafficWindow.compare_exchange_strong(mine, nullptr);
    handler_.SetThreadListener(nullptr);
    handler_.SetWindow(nullptr);
    delete compileDialog_;
    compileDialog_ = nullptr;
    delete fileView_;
    fileView_ = nullptr;
    delete appLoadDialog_;
    appLoadDialog_ = nullptr;
    loaderMessage_.reset();
    delete loadWindow_;
    loadWindow_ = nullptr;
}

// ---- What the program handler asks of the window ------------------------------------------------

void SelvandorForm::RefreshViews() { MainWindow::UpdateForm(); }

void SelvandorForm::ClearProgram() { Form().SourceWindow->ClearProgram(); }

void SelvandorForm::ClearSourceMenus() { LoadSourceView(false); }

// ViewApplication passes true when it switches between debug files; after a compile, a load or an
// unload the callers pass false.
void SelvandorForm::LoadSourceView(bool keepPcode) { Form().SourceWindow->LoadProgram(keepPcode); }

void SelvandorForm::SaveSettings() {
    projects::WindowSettings& s = project_.GetWindowSettings();
    s.SetFilesWindowGeometry(fileView_->saveGeometry());
    s.SetFilesWindowVisible(fileView_->isVisible());
    MainWindow::SaveSettings();
}

void SelvandorForm::SaveProgramData() { handler_.SaveCardMemory(); }

// Also brings back the card's EEPROM, although saving it is a step of its own in SaveProgramData.
// It comes last, after the window settings.
void SelvandorForm::RestoreSettings() {
    const projects::WindowSettings& s = project_.GetWindowSettings();
    fileView_->restoreGeometry(s.FilesWindowGeometry());
    fileView_->setVisible(s.FilesWindowVisible());
    if (fileView_->isVisible()) Form().actionFileSystem->setChecked(true);
    MainWindow::RestoreSettings();
    handler_.RestoreCardMemory();
}

// RefreshViews runs just the base class part of this; the title, the tabs and the file viewer are
// brought up to date here alone.
void SelvandorForm::UpdateForm() {
    MainWindow::UpdateForm();
    data_.UpdateTitle();
    setWindowTitle(data_.Title());
    UpdateApplicationTabs();
    fileView_->Update(false);
}

// ---- Loads through reader 300 --------------------------------------------------------------------

machine::AppLoaderMessage* SelvandorForm::BeginApplicationLoad(const std::string& debugFile, bool first) {
    // Drops the message of an earlier load first, so that nothing stale is left if reading the
    // debug file throws.
    loaderMessage_.reset();
    auto message = std::make_unique<LoaderMessage>(*loadWindow_);
    // Throws FileException when the debug file cannot be read. It therefore comes before the
    // title, the busy state and the reset of the load window, which a failed start leaves alone.
    message->ReadFile(debugFile);
    if (first) {
        loadWindow_->setWindowTitle(QStringLiteral("Application Loader"));
        loadWindow_->SetBusy(true);
    }
    loadWindow_->Reset(first);
    loaderMessage_ = std::move(message);
    // The form keeps ownership: the pointer is good until EndApplicationLoad or the next
    // BeginApplicationLoad.
    return loaderMessage_.get();
}

void SelvandorForm::LoaderTraffic(const uint8_t* bytes, int length, int kind) {
    LoaderMessage::CardTraffic(0, bytes, length, kind);
}

// Ends one application, not the run: the window stays busy until ApplicationLoadsEnded, so several
// applications can report into it one after another.
void SelvandorForm::EndApplicationLoad() {
    loadWindow_->CloseSourceFile();
    loadWindow_->ScrollToBottom();
    loadWindow_->AdjustWidth();
    loaderMessage_.reset();
}

void SelvandorForm::ApplicationLoadsEnded() { loadWindow_->SetBusy(false); }

AppLoadDialog& SelvandorForm::ApplicationLoaderDialog() {
    // Made at first use and then kept until the form is destroyed.
    if (!appLoadDialog_) appLoadDialog_ = new AppLoadDialog(this, project_, *loadWindow_);
    return *appLoadDialog_;
}

// ---- The debugger-specific operations -----------------------------------------------------------

void SelvandorForm::PrepareRun() {
    EnableRunActions(dbg::psRunning);
    if (dbg::Debugger* debugger = data_.CurrentDebugger()) {
        // A pause request or a run-to target left from the run before would otherwise still be in
        // force when the new run begins.
        debugger->Request().pause = false;
        debugger->Request().runToTarget = -1;
    }
    Form().BreakpointWindow->ClearMarks();
}

void SelvandorForm::RequestRemoteRun() { data_.SignalTerminalRequest(true); }

void SelvandorForm::RequestRemotePause() { data_.SignalTerminalRequest(false); }

void SelvandorForm::OfferRecompile(const QString& fileName, const QString& message) {
    handler_.OfferRecompile(fileName, message);
}

void SelvandorForm::FileCompile() {
    const dbg::PluvaneDebugger* pluvane = handler_.Pluvane();
    // The dialog opens at the application on show; a program that is not a multi-application one
    // has no such index and passes -1.
    ShowCompileDialog(pluvane ? pluvane->CurrentFile() : -1);
    UpdateForm();
}

void SelvandorForm::ViewExecutionPoint() {
    // The execution point stands still only while the program is paused; SyncPosition has to come
    // before the address is read.
    if (ProgramState() != dbg::psPaused) return;
    dbg::Debugger* debugger = data_.CurrentDebugger();
    debugger->SyncPosition();
    Form().SourceWindow->ShowAddress(debugger->GetPC());
}

void SelvandorForm::ViewFileSystem(bool checked) {
    // hide() does not emit QDialog::finished, so switching the viewer off here does not run the
    // constructor's handler that clears the menu toggle.
    if (checked)
        fileView_->ShowFileSystem();
    else
        fileView_->hide();
}

// ---- Compile dialog ------------------------------------------------------------------------------

void SelvandorForm::ShowCompileDialog(int index) {
    // The carddbg:: prefix is needed because this method hides the free function of the same name.
    // Only a result of 1 reloads the source view, but the title is refreshed either way.
    if (carddbg::ShowCompileDialog(*compileDialog_, handler_, project_, index) == 1) LoadSourceView(false);
    data_.UpdateTitle();
    setWindowTitle(data_.Title());
}

// ---- Applications --------------------------------------------------------------------------------

int SelvandorForm::ActionIndex() const {
    // Reads the index that ApplicationMenu stored in the action. It works only inside a slot
    // called by that action, since sender() is null otherwise and the result is then -1.
    const auto* action = qobject_cast<const QAction*>(sender());
    return action ? action->data().toInt() : -1;
}

void SelvandorForm::ApplicationMenu() {
    QMenu* menu = Form().menuApplication;
    const QList<QAction*> entries = menu->actions();
    // The first three entries are fixed; what follows was added at the last opening and is built
    // afresh each time. The loop walks a copy of the list, so removing entries does not disturb
    // it.
    for (qsizetype i = 3; i < entries.size(); ++i) {
        QAction* entry = entries[i];
        menu->removeAction(entry);
        // A submenu owns the action that stands for it and takes it along when deleted, while a
        // separator belongs to the menu and must be deleted itself. removeAction alone would free
        // neither.
        if (QMenu* submenu = entry->menu())
            submenu->deleteLater();
        else if (entry->parent() == menu)
            entry->deleteLater();
    }
    const int count = project_.ApplicationCount();
    if (count > 0) menu->addSeparator();
    bool anyUncompiled = false, anyLoaded = false;
    for (int i = 0; i < count; ++i) {
        const projects::ApplicationSettings* application = project_.Application(i);
        const int state = application->BuildState();
        anyUncompiled = anyUncompiled || state == 0;
        anyLoaded = anyLoaded || state == 2;
        QMenu* submenu = menu->addMenu(SourcePath(application));
        const BuildStateLook look = LookOfBuildState(state);
        if (look.known) submenu->menuAction()->setIcon(projectwidgets::LoadIcon(QLatin1String(look.icon)));
        auto add = [&](const QString& text, void (SelvandorForm::*slot)(), bool enabled) {
            QAction* action = submenu->addAction(text);
            action->setData(i);
            action->setEnabled(enabled);
            connect(action, &QAction::triggered, this, slot);
        };
        add(tr("&View"), &SelvandorForm::AppView, state != 0);
        add(tr("&Compile..."), &SelvandorForm::AppCompile, true);
        // An uncompiled application has nothing to load and a loaded one is already on the card,
        // so only state 1 allows it.
        add(tr("&Load"), &SelvandorForm::AppLoad, state == 1);
        add(tr("&Remove..."), &SelvandorForm::AppRemove, true);
    }
    // Loading all needs every application compiled, unloading needs just one on the card: states
    // 1, 2 and 0 disable the first and enable the second.
    Form().actionLoadAllApps->setEnabled(count > 0 && !anyUncompiled);
    Form().actionUnloadAll->setEnabled(anyLoaded);
}

void SelvandorForm::AddApplication() {
    project_.AddApplication();
    // The new application is the last one: if there were two, the dialog opens at index 2.
    ShowCompileDialog(project_.ApplicationCount() - 1);
}

void SelvandorForm::LoadAllApps() {
    // Noted before the load, which works through reader 300; afterwards the card goes back into
    // the reader it was in, or into none if this was 0.
    const int inserted = handler_.InsertedReader();
    RunApplicationLoad(this, [this] { handler_.LoadAllApplications(); });
    // The applications now on the card with their debug files.
    if (dbg::PluvaneDebugger* pluvane = handler_.Pluvane()) pluvane->MatchApplications();
    LoadSourceView(false);
    if (inserted != 0) handler_.InsertCard(inserted);
    UpdateForm();
}

void SelvandorForm::UnloadAllApps() {
    handler_.UnloadAll(true);
    LoadSourceView(false);
    UpdateForm();
}

void SelvandorForm::AppView() { ViewApplication(ActionIndex()); }

void SelvandorForm::AppCompile() { ShowCompileDialog(ActionIndex()); }

void SelvandorForm::AppLoad() {
    // Taken before the load starts, because sender() is tied to the running slot and should not be
    // relied on inside the callback.
    const int index = ActionIndex();
    const int inserted = handler_.InsertedReader();
    RunApplicationLoad(this, [this, index] {
        // A single load is a run of one: it passes true as the first application and must end the
        // run itself, which LoadAllApplications does on its own.
        handler_.LoadApplication(this, index, true);
        handler_.EndApplicationLoads();
    });
    // The application just loaded with its debug file, so that its tab shows it on the card.
    if (dbg::PluvaneDebugger* pluvane = handler_.Pluvane()) pluvane->MatchApplications();
    ViewApplication(index);
    if (inserted != 0) handler_.InsertCard(inserted);
}

void SelvandorForm::AppRemove() { RemoveApplication(ActionIndex()); }

void SelvandorForm::ViewApplication(int index) {
    dbg::PluvaneDebugger* pluvane = handler_.Pluvane();
    // When there is no multi-application card or the debug file cannot be selected, the source
    // view and the current tab stay as they are.
    if (!pluvane || !pluvane->SelectDebugFile(index)) return;
    LoadSourceView(true);
    const QSignalBlocker quiet(tabs_);
    tabs_->setCurrentIndex(index);
}

void SelvandorForm::RemoveApplication(int index) {
    projects::ApplicationSettings* application = project_.Application(index);
    if (!application) return;
    if (guikit::Prompt().Message(guikit::PromptKind::question, this, tr("Remove Application"),
                                 tr("Remove application %1?").arg(SourcePath(application)),
                                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    dbg::PluvaneDebugger* pluvane = handler_.Pluvane();
    // Worked out before the removal, from the old indexes and build states, but given as an index
    // that is valid afterwards.
    const int shown = NextApplicationOnShow(index);
    // Copied now because the application must not be used once the project has removed it.
    const int state = application->BuildState();
    project_.RemoveApplication(index);
    // An application on the card can't be taken off by dropping its debug file, so the card is
    // unloaded and reloaded; otherwise removing the debug file keeps the debugger's indexes in
    // line with the project's.
    if (state == 2)
        handler_.UnloadAll(true);
    else if (pluvane)
        pluvane->RemoveDebugFile(index);
    BuildApplicationTabs();
    // With nothing left to show, the program is checked and loaded again from the project.
    if (shown == -1)
        handler_.CheckAndLoad();
    else
        ViewApplication(shown);
}

// Gives the index, counted after the removal, of the application to show, or -1 if there is none.
// If another one is on show it stays: with 3 on show and 1 removed, the result is 2.
int SelvandorForm::NextApplicationOnShow(int removed) {
    const dbg::PluvaneDebugger* pluvane = handler_.Pluvane();
    if (!pluvane) return -1;
    const int current = pluvane->CurrentFile();
    if (current != removed) return current > removed ? current - 1 : current;
    const int count = std::min(project_.ApplicationCount(), pluvane->FileCount());
    // Compiled applications after the removed one are preferred, and they move down by one:
    // removing 1 with 2 compiled gives 1. Those before it, tried next from the nearest down, keep
    // their index.
    for (int i = removed + 1; i < count; ++i)
        if (project_.Application(i)->BuildState() != 0) return i - 1;
    for (int i = removed - 1; i >= 0; --i)
        if (project_.Application(i)->BuildState() != 0) return i;
    return -1;
}

void SelvandorForm::BuildApplicationTabs() {
    Form().menuApplication->menuAction()->setVisible(project_.IsPluvane());
    const int count = project_.ApplicationCount();
    if (!project_.IsPluvane() || count == 0) {
        if (!tabs_->isHidden()) {
            tabs_->hide();
            Form().SourceScrollArea->setStyleSheet(kSourceAreaStyle);
        }
        return;
    }
    // Tabs are matched to applications by position: existing ones get a new name, missing ones are
    // added and surplus ones removed from the end. With the signals blocked, none of this switches
    // the application on show.
    const QSignalBlocker quiet(tabs_);
    for (int i = 0; i < count; ++i) {
        const projects::ApplicationSettings* application = project_.Application(i);
        const QString path = SourcePath(application);
        const QString name = QFileInfo(path).fileName();
        if (i < tabs_->count())
            tabs_->setTabText(i, name);
        else
            tabs_->addTab(projectwidgets::LoadIcon(QStringLiteral("BlueApp16")), name);
        tabs_->setTabToolTip(i, path);
        tabs_->setTabEnabled(i, application->BuildState() != 0);
    }
    while (tabs_->count() > count) tabs_->removeTab(tabs_->count() - 1);
    if (tabs_->isHidden()) {
        Form().SourceScrollArea->setStyleSheet(kSourceAreaStyle);
        tabs_->show();
    }
}

void SelvandorForm::UpdateApplicationTabs() {
    const dbg::PluvaneDebugger* pluvane = handler_.Pluvane();
    if (!pluvane || tabs_->count() == 0) return;
    const QSignalBlocker quiet(tabs_);
    tabs_->setCurrentIndex(pluvane->CurrentFile());
    for (int i = 0; i < tabs_->count(); ++i) {
        const projects::ApplicationSettings* application = project_.Application(i);
        // BuildApplicationTabs hides the bar without removing its tabs when no application is
        // left, so there can be more tabs than applications.
        if (!application) break;
        const BuildStateLook look = LookOfBuildState(application->BuildState());
        if (!look.known) continue;
        tabs_->setTabToolTip(i, SourcePath(application) + QLatin1String(look.suffix));
        tabs_->setTabIcon(i, projectwidgets::LoadIcon(QLatin1String(look.icon)));
        tabs_->setTabEnabled(i, look.enabled);
    }
}

void SelvandorForm::ApplicationTabChange(int index) {
    // The tab bar reports -1 when it has no current tab.
    if (index >= 0) ViewApplication(index);
}

// The tab bar merely asks for the close; nothing changes if the user answers No to the question.
void SelvandorForm::ApplicationTabClose(int index) { RemoveApplication(index); }

void SelvandorForm::ApplicationTabMoved(int from, int to) {
    // The bar has already moved the tab, so the project and the debugger's files follow with the
    // same two positions; otherwise a tab would select another application's debug file.
    project_.MoveApplication(from, to);
    if (dbg::PluvaneDebugger* pluvane = handler_.Pluvane()) pluvane->MoveDebugFile(from, to);
}

// ---- View and Card menus -------------------------------------------------------------------------

void SelvandorForm::ViewMenu() {
    // A doubled ampersand shows as one; a single one marks the shortcut key.
    Form().actionFileSystem->setText(handler_.Pluvane() ? tr("&Files && Components") : tr("&File System"));
    Form().actionExecutionPoint->setEnabled(data_.CurrentDebugger() && ProgramState() == dbg::psPaused);
}

void SelvandorForm::CardMenu() {
    const int state = ProgramState();
    const bool loaded = data_.CurrentDebugger() && state != dbg::psNoProgram;
    Form().menuInsertCard->setEnabled(loaded);
    Form().menuInsertCard->menuAction()->setEnabled(loaded);
    // Unlike inserting, removing is also off while a stop is under way.
    Form().actionRemoveCard->setEnabled(loaded && state != dbg::psStopRequested);
}

void SelvandorForm::InsertCardMenu() {
    // With no card inserted the lookup gives null, which equals no action, so every reader can be
    // chosen; otherwise the current one is disabled.
    const QObject* inserted = insertCardMapper_.mapping(handler_.InsertedReader());
    for (QAction* action : Form().menuInsertCard->actions()) action->setEnabled(action != inserted);
}

void SelvandorForm::InsertCard(int readerNumber) {
    // The card leaves its present reader first, since it is in one reader at a time.
    handler_.RemoveCard(true);
    handler_.InsertCard(readerNumber);
}

void SelvandorForm::RemoveCard() { handler_.RemoveCard(true); }

void SelvandorForm::DownloadToCard() {
    // A multi-application program is loaded application by application.
    dbg::CardDebugger* debugger = handler_.Debugger();
    // Without a loaded program the project alone decides; with one, a debugger of type 6 is
    // enough.
    RunDownloadDialog(this, project_, project_.IsPluvane() || (debugger && debugger->VmType() == 6));
}

void SelvandorForm::RemoteProgramEnded() {
    // This arrives through a queued connection, so the program may have been unloaded by then.
    // Clearing the requests keeps them from reaching into the next run.
    if (dbg::Debugger* debugger = data_.CurrentDebugger()) {
        debugger->Request().pause = false;
        debugger->Request().runToTarget = -1;
    }
    Form().actionPause->setEnabled(false);
}

}  // namespace carddbg
