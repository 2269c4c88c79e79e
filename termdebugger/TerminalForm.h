// Tovanel's main window: the debugger main window both debuggers share, adapted to terminal
// programs. It hides the card-only parts of the form, offers the initial COM port of the project
// (every reader of the environment, grouped by kind), keeps the program console's placement with
// the window settings, starts the program thread on the first run and passes run and pause
// requests to the card side through the program's current reader, and opens the compile dialog.
#pragma once

#include <QRect>

#include <optional>

#include "debugwindows/MainWindow.h"
#include "projects/WindowSettings.h"
#include "termdebugger/TermProg.h"

class QActionGroup;
class QMenu;
class QSignalMapper;

namespace termdbg {

class ConsoleWindow;
class TerminalCompileDialog;

// The console window's place on the screen, in Qt's terms.
struct ConsolePlace {
    QRect normal;  // the normal (restored) frame rectangle
    Qt::WindowStates states;
    bool operator==(const ConsolePlace&) const = default;
};
// The stored record of a place: full length, the normal rectangle (right and bottom exclusive)
// and the show command (1 normal, 2 minimized, 3 maximized).
projects::WindowPlacement PlacementOf(const ConsolePlace& place);
// The place a stored record gives; nothing for an empty record or one whose rectangle is empty.
std::optional<ConsolePlace> PlaceOf(const projects::WindowPlacement& placement);

// The group of a reader number in the COM-port menu: serial ports, PC/SC readers, contact and
// contactless simulated readers fall into different groups.
constexpr int ReaderGroup(int number) { return number / 50; }

class TerminalForm : public debugwindows::MainWindow, public TerminalWindow {
    Q_OBJECT
public:
    TerminalForm(TerminalApplicationData& data, TerminalProgramHandler& handler, projects::TerminalProject& project,
                 ConsoleWindow& console, QWidget* parent = nullptr);
    ~TerminalForm() override;

    QMenu* ComPortMenu() const { return comPortMenu_; }
    QActionGroup* ComPortActions() const { return comPorts_; }
    TerminalCompileDialog* CompileDialog() const { return compileDialog_; }

    // ---- TerminalWindow -----------------------------------------------------------------------
    QWidget* Widget() override { return this; }
    void EnableRunActions(int programState) override { MainWindow::EnableRunActions(programState); }
    void RefreshViews() override;
    void LoadSource() override;
    void ClearProgram() override;
    void SetTitles(const QString& window, const QString& console) override;
    void LogTraffic(int readerNumber, const uint8_t* bytes, uint16_t length, int kind) override;
    void Show() override;
    void BeginStartUp() override { HoldCloseRequests(true); }
    void EndStartUp() override { MainWindow::EndStartUp(); }
    void SaveSettings() override;
    void RestoreSettings() override;
    dbg::ProgramThreadListener* ThreadListener() override;

public slots:
    void FileCompile() override;
    void ViewExecutionPoint() override;
    void SetComPort(int reader);
    void CheckComPort();

protected:
    void PrepareRun() override;
    void RequestRemoteRun() override;
    void RequestRemotePause() override;
    void OfferRecompile(const QString& fileName, const QString& message) override;

private:
    // Calls `request` on the open reader of the program's current ComPort value, if there is
    // one, under the reader table's lock: the program thread may close that reader meanwhile.
    void RequestOfCurrentReader(void (cardcomm::CardReader::*request)());
    // The console exists once a loaded program has given it a screen.
    bool ConsoleExists() const;
    void ShowConsole();

    TerminalApplicationData& data_;
    TerminalProgramHandler& handler_;
    projects::TerminalProject& project_;
    ConsoleWindow& console_;
    TerminalCompileDialog* compileDialog_ = nullptr;
    QMenu* comPortMenu_ = nullptr;
    QActionGroup* comPorts_ = nullptr;
    QSignalMapper* mapper_ = nullptr;
};

}  // namespace termdbg
