/*
 * Turns user actions in the main window into calls on a project, a program handler and a console
 * window, all three held by reference. A port choice goes into the project, a first run starts the
 * handler's program thread, and a finished compile makes the handler load the program again. In
 * the other direction, the handler and the data reach the window through its TerminalWindow
 * methods. Whatever touches the console depends on the handler having opened it, so those methods
 * test ConsoleExists() first. The destructor must end the thread before it takes the window away
 * from the handler and the data.
 */
#include "termdebugger/TerminalForm.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QSignalMapper>

#include <atomic>
#include <cstdint>

#include "DbgLib/Debugger.h"
#include "DbgLib/TerminalDebugger.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/Reader.h"
#include "debugwindows/BreakpointColumn.h"
#include "debugwindows/IOWindow.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/ProgramSignals.h"
#include "pcode/MachineModel.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/TerminalCompileDialog.h"

namespace termdbg {

namespace {

// Show commands of the stored placement record.
constexpr uint32_t kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3;

}  // namespace

// Minimized is tested before maximized, so a console with both flags set is stored as minimized
// and its maximized flag is lost.
projects::WindowPlacement PlacementOf(const ConsolePlace& place) {
    projects::WindowPlacement p;
    p.length = projects::WindowPlacement::kRecordLength;
    p.showCmd = place.states.testFlag(Qt::WindowMinimized)   ? kShowMinimized
                : place.states.testFlag(Qt::WindowMaximized) ? kShowMaximized
                                                             : kShowNormal;
    p.left = place.normal.left();
    p.top = place.normal.top();
    // QRect::right() is left + width - 1, so the exclusive edge is computed from the width: left
    // 100 and width 640 give 740, where right() would give 739.
    p.right = place.normal.left() + place.normal.width();
    p.bottom = place.normal.top() + place.normal.height();
    return p;
}

std::optional<ConsolePlace> PlaceOf(const projects::WindowPlacement& placement) {
    if (placement.length == 0) return std::nullopt;
    // Equal edges count as empty too, so the rectangle built below is at least one pixel wide and
    // high.
    if (placement.right <= placement.left || placement.bottom <= placement.top) return std::nullopt;
    ConsolePlace place;
    place.normal = QRect(placement.left, placement.top, placement.right - placement.left,
                         placement.bottom - placement.top);
    // Reverses PlacementOf; a show command other than minimized or maximized gives a normal
    // window.
    place.states = placement.showCmd == kShowMinimized   ? Qt::WindowMinimized
                   : placement.showCmd == kShowMaximized ? Qt::WindowMaximized
                                                         : Qt::WindowNoState;
    return place;
}

TerminalForm::TerminalForm(TerminalApplicationData& data, TerminalProgramHandler& handler,
                           projects::TerminalProject& project, ConsoleWindow& console, QWidget* parent)
    : MainWindow(data, handler, project, parent), data_(data), handler_(handler), project_(project), console_(console) {
    SetTagWord(guikit::MakeTagWord(guikit::ProgramKind::tovanel));
    // The console is a window of its own; closing the main window ends the program.
    console_.setAttribute(Qt::WA_QuitOnClose, false);
    // The window is the dialog's parent, so Qt deletes the dialog together with it.
    compileDialog_ = new TerminalCompileDialog(this, &EditorLink());

    debugwindows::MainForm& f = Form();
    f.actionFileSystem->setVisible(false);
    f.actionStepToTerminal->setVisible(false);
    // Taking a menu's action off the bar hides the whole menu, while the menu and its actions
    // still exist for code that refers to them.
    menuBar()->removeAction(f.menuApplication->menuAction());
    menuBar()->removeAction(f.menuCard->menuAction());
    f.actionNew->setText(tr("&New Terminal Program..."));
    f.actionOpen->setText(tr("&Open Terminal Program..."));
    f.actionProgramSettings->setText(tr("Terminal &Program..."));
    f.actionAboutDebugger->setText(tr("About &Tovanel..."));

    comPortMenu_ = new QMenu(this);
    f.actionCOMPort->setMenu(comPortMenu_);
    comPorts_ = new QActionGroup(this);
    comPorts_->setExclusive(true);
    mapper_ = new QSignalMapper(this);
    // Without this flag a first reader outside group 0 would put a separator at the top of the
    // menu. Later separators appear where number / 50 changes: between 49 and 50, for example, but
    // not between 50 and 99. Readers of one group must therefore follow each other in the list.
    bool first = true;
    int group = 0;
    for (const projects::ReaderInfo& reader : projects::SvDevEnvironment::AllReaders()) {
        const int number = reader.Number();
        if (!first && ReaderGroup(number) != group) comPortMenu_->addSeparator();
        first = false;
        group = ReaderGroup(number);
        QAction* action = comPortMenu_->addAction(reader.Text());
        action->setCheckable(true);
        action->setData(number);
        comPorts_->addAction(action);
        // map() is overloaded, and qOverload<>() picks the form without arguments. The mapper then
        // finds the number by the sending action, which is why each action also needs its
        // setMapping() call.
        connect(action, &QAction::triggered, mapper_, qOverload<>(&QSignalMapper::map));
        mapper_->setMapping(action, number);
    }
    connect(mapper_, &QSignalMapper::mappedInt, this, &TerminalForm::SetComPort);
    // The check marks are brought up to date each time the menu opens, because the project's port
    // can also be changed on the settings page.
    connect(comPortMenu_, &QMenu::aboutToShow, this, &TerminalForm::CheckComPort);
    // A run request of the card side arrives on a wait thread; the run starts here.
    connect(&data_.runWatcher, &projects::SvDevEventCallback::EventSignal, this, &MainWindow::RunRequested,
            Qt::QueuedConnection);
}

TerminalForm::~TerminalForm() {
    // The thread reports to this window's signals: it ends first, and nothing reaches the window
    // afterwards.
    StopProgramThread();
    // The handler and the data may live longer than the window, so neither may keep a pointer to
    // it.
    handler_.SetWindow(nullptr);
    data_.SetWindow(nullptr);
}

void TerminalForm::SetComPort(int reader) { project_.SetComPort(reader); }

// setChecked() does not emit triggered(), so updating the marks never calls SetComPort(). If the
// project's port is not in the list, no entry stays checked.
void TerminalForm::CheckComPort() {
    const int current = project_.ComPort();
    for (QAction* action : comPorts_->actions()) action->setChecked(action->data().toInt() == current);
}

bool TerminalForm::ConsoleExists() const { return handler_.ConsoleOpened(); }

// Does nothing before the console has been opened, so callers need no test of their own.
void TerminalForm::ShowConsole() {
    if (ConsoleExists() && !console_.isVisible()) console_.show();
}

void TerminalForm::RefreshViews() {
    ShowConsole();
    UpdateForm();
}

void TerminalForm::LoadSource() { Form().SourceWindow->LoadProgram(false); }

void TerminalForm::ClearProgram() { Form().SourceWindow->ClearProgram(); }

void TerminalForm::SetTitles(const QString& window, const QString& console) {
    setWindowTitle(window);
    console_.setWindowTitle(console);
}

void TerminalForm::LogTraffic(int readerNumber, const uint8_t* bytes, uint16_t length, int kind) {
    TerminalWindow::LogTraffic(readerNumber, bytes, length, kind);
    Form().IOWindow->LogTraffic(readerNumber, bytes, length, kind);
}

void TerminalForm::Show() {
    show();
    ShowConsole();
}

dbg::ProgramThreadListener* TerminalForm::ThreadListener() { return &Signals(); }

void TerminalForm::RestoreSettings() {
    if (!ConsoleExists()) return;
    if (const std::optional<ConsolePlace> place = PlaceOf(project_.GetWindowSettings().ConsolePlacement())) {
        // The normal rectangle is set before the state, so a maximized or minimized console still
        // has this rectangle to return to.
        console_.setGeometry(place->normal);
        console_.setWindowState(place->states);
    }
    MainWindow::RestoreSettings();
    // The console is shown last, when its place is already set, so that it does not appear
    // elsewhere first and then jump.
    ShowConsole();
}

void TerminalForm::SaveSettings() {
    projects::WindowPlacement placement;
    // normalGeometry() gives the restored rectangle even while the console is maximized; its
    // current size would otherwise be stored as the normal one.
    if (ConsoleExists()) placement = PlacementOf({console_.normalGeometry(), console_.windowState()});
    project_.GetWindowSettings().SetConsolePlacement(placement);
    MainWindow::SaveSettings();
}

// Only the loaded state starts the thread; a run that continues from a pause uses the thread that
// is already there.
void TerminalForm::PrepareRun() {
    if (ProgramState() == dbg::psLoaded) handler_.StartThread();
    MainWindow::EnableRunActions(dbg::psRunning);
    // Pause and run-to requests left from before must not affect the new run, so both are reset;
    // -1 means no target.
    if (dbg::Debugger* d = data_.CurrentDebugger()) {
        d->Request().pause = false;
        d->Request().runToTarget = -1;
    }
    Form().BreakpointWindow->ClearMarks();
}

// Shared by the run and pause requests, which differ only in the member function they pass.
// Without a debugger or program memory there is no ComPort value to read, and the request is
// dropped.
void TerminalForm::RequestOfCurrentReader(void (cardcomm::CardReader::*request)()) {
    dbg::TerminalDebugger* d = handler_.Debugger();
    if (!d) return;
    machine::ImageFileTerminalMachine& m = d->Machine();
    if (!m.memory) return;
    // The running program may store a new ComPort at any time: the byte is read atomically, and
    // whichever number it gives is looked up under the table's lock.
    uint8_t& comPort = *m.Mem(uint32_t(m.dataStart) + pcode::SystemVariables::ComPort, 1);
    // Relaxed order is enough because only this one byte matters; no other data is read on the
    // strength of it.
    const int number = std::atomic_ref<uint8_t>(comPort).load(std::memory_order_relaxed);
    m.cardReaders.VisitReader(number, [request](cardcomm::CardReader& reader) { (reader.*request)(); });
}

void TerminalForm::RequestRemoteRun() { RequestOfCurrentReader(&cardcomm::CardReader::RequestRun); }

void TerminalForm::RequestRemotePause() { RequestOfCurrentReader(&cardcomm::CardReader::RequestPause); }

void TerminalForm::OfferRecompile(const QString& fileName, const QString& message) {
    handler_.OfferRecompile(fileName, message);
}

void TerminalForm::FileCompile() {
    // Binding the project at every opening fills the page again, so changes made elsewhere, such
    // as a port chosen in the menu, show up.
    compileDialog_->SetProject(&project_);
    if (compileDialog_->Exec() == 1) {
        handler_.CheckAndLoad();
        Form().SourceWindow->LoadProgram(false);
    }
    // Reader kinds changed on the dialog's page apply to the loaded program at once.
    handler_.ApplyReaderModes();
    data_.UpdateTitle();
}

// The program counter is looked up only while the program is loaded or paused; during a run it
// keeps moving, and the command does nothing.
void TerminalForm::ViewExecutionPoint() {
    dbg::Debugger* d = data_.CurrentDebugger();
    const int state = ProgramState();
    if (d && (state == dbg::psPaused || state == dbg::psLoaded)) Form().SourceWindow->ShowAddress(d->GetPC());
}

}  // namespace termdbg
