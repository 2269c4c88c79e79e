// Tovanel's main window: the console placement record, the COM-port menu, the window's tag and
// form, and a plain terminal example (examples/hello.bas, compiled by drevlin) run to a
// breakpoint and stepped, with the program's output in its console window.
#include <QActionGroup>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

#include <filesystem>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

#include "DbgLib/TerminalDebugger.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/Reader.h"
#include "debugwindows/MainForm.h"
#include "guikit/KitChannels.h"
#include "machine/DebugFileReader.h"
#include "pcode/MachineModel.h"
#include "projects/ApplicationSettings.h"
#include "projects/CompilerRuns.h"
#include "projects/SvDevEnvironment.h"
#include "projects/TerminalProject.h"
#include "runtime/RunTimeStart.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/StartUp.h"
#include "termdebugger/TerminalForm.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/CloseRequest.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using termdbg::ConsolePlace;
using termdbg::PlaceOf;
using termdbg::PlacementOf;

TEST(ConsolePlacement, QtPlaceAndStoredRecord) {
    struct Case {
        QRect normal;
        Qt::WindowStates states;
        uint32_t showCmd;
        int32_t left, top, right, bottom;
    };
    // Win32 rectangles end one past the last pixel; show commands 1 normal, 2 minimized, 3
    // maximized.
    const Case cases[] = {
        {QRect(10, 20, 640, 400), Qt::WindowNoState, 1, 10, 20, 650, 420},
        {QRect(0, 0, 1, 1), Qt::WindowMinimized, 2, 0, 0, 1, 1},
        {QRect(-5, 7, 300, 200), Qt::WindowMaximized, 3, -5, 7, 295, 207},
    };
    for (const Case& c : cases) {
        const projects::WindowPlacement p = PlacementOf({c.normal, c.states});
        EXPECT_EQ(p.length, 44u);
        EXPECT_EQ(p.showCmd, c.showCmd);
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.top, c.top);
        EXPECT_EQ(p.right, c.right);
        EXPECT_EQ(p.bottom, c.bottom);
        const std::optional<ConsolePlace> back = PlaceOf(p);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->normal, c.normal);
        EXPECT_EQ(back->states, c.states);
    }
}

TEST(ConsolePlacement, EmptyOrDegenerateRecordsGiveNoPlace) {
    projects::WindowPlacement none;  // length 0: no placement stored
    none.right = 100;
    none.bottom = 100;
    EXPECT_FALSE(PlaceOf(none));
    projects::WindowPlacement flat;
    flat.length = 44;
    flat.left = 50;
    flat.right = 50;
    flat.bottom = 10;
    EXPECT_FALSE(PlaceOf(flat));
    projects::WindowPlacement odd = flat;  // an unknown show command restores normally
    odd.right = 60;
    odd.showCmd = 9;
    ASSERT_TRUE(PlaceOf(odd));
    EXPECT_EQ(PlaceOf(odd)->states, Qt::WindowNoState);
}

class TerminalMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::StartRunTime({});
        data.SetProject(&project);
        data.SetHandler(&handler);
        window = std::make_unique<termdbg::TerminalForm>(data, handler, project, console);
        data.SetWindow(window.get());
        handler.SetWindow(window.get());
    }
    void TearDown() override {
        window.reset();
        project.ClearModified();
    }

    // examples/hello.bas as the project's program, compiled by drevlin.
    void CompileHello() {
        projects::SetCompilerRunSettings(
            {QString::fromStdString(std::string(VQ_BINARY_DIR) + "/bin/drevlin"), 30000, 30000});
        const std::filesystem::path source = folder.path / "hello.bas";
        std::filesystem::copy_file(std::string(VQ_EXAMPLES_DIR) + "/hello.bas", source);
        project.Application()->SetSourceFile(QFileInfo(QString::fromStdString(source.string())));
        QByteArray out, err;
        int exitCode = -1;
        ASSERT_EQ(project.Compile(project.Application(), nullptr, true, out, err, exitCode), 0) << out.toStdString();
    }

    template <typename Condition>
    bool WaitFor(Condition condition) {
        if (!testsupport::WaitUntil(condition, 20000)) return false;
        testsupport::ProcessEvents();
        return true;
    }

    testsupport::ScriptedPrompt unexpected;  // a question the test does not script fails it
    testsupport::TempFolder folder{"tovanel-window"};
    projects::TerminalProject project;
    termdbg::TerminalApplicationData data;
    termdbg::ConsoleWindow console;
    termdbg::TerminalProgramHandler handler{data, project, console};
    std::unique_ptr<termdbg::TerminalForm> window;
};

TEST_F(TerminalMainWindow, TagFormTextsAndHiddenCardParts) {
    EXPECT_EQ(window->TagWord() & 0xFF, 0x30u);
    EXPECT_TRUE(guikit::HasKitTag(window->TagWord()));
    debugwindows::MainForm& f = window->Form();
    EXPECT_FALSE(f.actionFileSystem->isVisible());
    EXPECT_FALSE(f.actionStepToTerminal->isVisible());
    EXPECT_FALSE(window->menuBar()->actions().contains(f.menuCard->menuAction()));
    EXPECT_FALSE(window->menuBar()->actions().contains(f.menuApplication->menuAction()));
    EXPECT_EQ(f.actionNew->text(), "&New Terminal Program...");
    EXPECT_EQ(f.actionOpen->text(), "&Open Terminal Program...");
    EXPECT_EQ(f.actionProgramSettings->text(), "Terminal &Program...");
    EXPECT_EQ(f.actionAboutDebugger->text(), "About &Tovanel...");
}

TEST_F(TerminalMainWindow, ComPortMenuListsTheReadersInGroupsAndFollowsTheProject) {
    const projects::ReaderList readers = projects::SvDevEnvironment::AllReaders();
    ASSERT_FALSE(readers.isEmpty());
    QMenu* menu = window->ComPortMenu();
    ASSERT_EQ(window->Form().actionCOMPort->menu(), menu);
    // One entry per reader in order, a separator exactly where number / 50 changes.
    const QList<QAction*> entries = menu->actions();
    int reader = 0;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i]->isSeparator()) {
            ASSERT_GT(reader, 0);
            ASSERT_LT(reader, readers.size());
            EXPECT_NE(readers[reader - 1].Number() / 50, readers[reader].Number() / 50);
            continue;
        }
        ASSERT_LT(reader, readers.size());
        if (reader > 0 && readers[reader - 1].Number() / 50 != readers[reader].Number() / 50) {
            EXPECT_TRUE(i > 0 && entries[i - 1]->isSeparator()) << readers[reader].Number();
        }
        EXPECT_EQ(entries[i]->text(), readers[reader].Text());
        EXPECT_EQ(entries[i]->data().toInt(), readers[reader].Number());
        EXPECT_TRUE(entries[i]->isCheckable());
        ++reader;
    }
    EXPECT_EQ(reader, readers.size());

    auto checked = [&] {
        QList<int> numbers;
        for (QAction* a : window->ComPortActions()->actions())
            if (a->isChecked()) numbers << a->data().toInt();
        return numbers;
    };
    project.SetComPort(readers.last().Number());
    emit menu->aboutToShow();
    EXPECT_EQ(checked(), QList<int>{readers.last().Number()});
    project.SetComPort(77);  // no reader has this number
    emit menu->aboutToShow();
    EXPECT_TRUE(checked().isEmpty());

    project.ClearModified();
    window->ComPortActions()->actions().first()->trigger();
    EXPECT_EQ(project.ComPort(), readers.first().Number());
    EXPECT_TRUE(project.IsModified());
}

TEST_F(TerminalMainWindow, ConsolePlacementGoesWithTheWindowSettingsOnceAConsoleExists) {
    // No console yet (no program was loaded): restoring changes nothing, the main window's own
    // settings included; saving stores an empty record.
    projects::WindowPlacement stored = PlacementOf({QRect(30, 40, 500, 300), Qt::WindowNoState});
    project.GetWindowSettings().SetConsolePlacement(stored);
    project.GetWindowSettings().SetShowRegisters(projects::WindowSettings::ShowRegistersHide);
    project.ClearModified();
    window->RestoreSettings();
    EXPECT_FALSE(console.isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Form().actionViewRegistersHide->isChecked());
    EXPECT_FALSE(project.IsModified());

    // With a console its place comes from the settings, and goes back into them.
    ASSERT_NO_FATAL_FAILURE(CompileHello());
    ASSERT_TRUE(handler.CheckAndLoad());
    window->RestoreSettings();
    EXPECT_TRUE(console.isVisible());
    EXPECT_TRUE(window->Form().actionViewRegistersHide->isChecked());
    const QRect placed = console.normalGeometry();
    EXPECT_EQ(placed, QRect(30, 40, 500, 300));
    console.setGeometry(placed.translated(15, 0));
    window->SaveSettings();
    const projects::WindowPlacement saved = project.GetWindowSettings().ConsolePlacement();
    EXPECT_EQ(saved.length, 44u);
    EXPECT_EQ(saved.showCmd, 1u);
    EXPECT_EQ(saved.left, placed.left() + 15);
    EXPECT_EQ(saved.right - saved.left, placed.width());
    EXPECT_TRUE(project.IsModified());
}

TEST_F(TerminalMainWindow, RunPauseAndRemoteRequestsWithoutAProgramDoNothing) {
    debugwindows::MainForm& f = window->Form();
    f.actionPause->setEnabled(true);
    f.actionPause->trigger();
    window->RunRequested();
    f.actionExecutionPoint->trigger();
    EXPECT_EQ(handler.Debugger(), nullptr);
    EXPECT_EQ(handler.Thread(), nullptr);
}

// A line's first code address by the debug file's line records.
uint32_t AddressOfLine(const std::string& debugFile, int line) {
    const machine::DebugFile file = machine::DebugFile::Read(debugFile);
    for (const auto& l : file.lines)
        if (int16_t(l.file) >= 0 && int(l.line) == line) return l.address;
    ADD_FAILURE() << "no line record for line " << line;
    return 0;
}

TEST_F(TerminalMainWindow, RunsAnExampleToABreakpointStepsAndTheConsoleShowsItsOutput) {
    ASSERT_NO_FATAL_FAILURE(CompileHello());
    ASSERT_TRUE(handler.CheckAndLoad());
    window->LoadSource();
    window->Show();
    EXPECT_TRUE(console.isVisible());
    dbg::TerminalDebugger& d = *handler.Debugger();
    const std::string debugFile = QFileInfo(project.Application()->DebugFile()).absoluteFilePath().toStdString();
    // Line 2 prints the greeting, line 3 the welcome.
    const uint32_t line3 = AddressOfLine(debugFile, 3);
    d.SetBreakpoint(line3);

    debugwindows::MainForm& f = window->Form();
    ASSERT_TRUE(f.actionRun->isEnabled());
    f.actionRun->trigger();
    ASSERT_TRUE(WaitFor([&] { return d.State().load() == dbg::psPaused; }));
    EXPECT_EQ(d.GetPC(), line3);
    EXPECT_TRUE(console.ShownRowText(0).startsWith("Hello, world! ")) << console.ShownRowText(0).toStdString();
    EXPECT_TRUE(console.ShownRowText(1).trimmed().isEmpty()) << console.ShownRowText(1).toStdString();
    EXPECT_TRUE(f.actionStepOver->isEnabled());

    d.ClearBreakpoint(line3);
    f.actionStepOver->trigger();
    ASSERT_TRUE(WaitFor([&] {
        return d.State().load() == dbg::psPaused && console.ShownRowText(1).startsWith("Welcome to VQ-Basic.");
    })) << console.ShownRowText(1).toStdString();
    EXPECT_NE(d.GetPC(), line3);
    EXPECT_TRUE(f.actionRun->isEnabled());
}

// Counts the run and pause requests that reach it.
class RequestCountingReader : public cardcomm::CardReader {
public:
    void Open() override {}
    void PowerDown() override {}
    void CheckCard() override {}
    void RequestRun() override { ++runs; }
    void RequestPause() override { ++pauses; }
    int runs = 0, pauses = 0;
};

// While the program's command waits on the card side (state 4), Run and Pause go to the reader of
// the program's current ComPort, and Pause stays on when the card side reports a pause.
TEST_F(TerminalMainWindow, RemoteRequestsReachTheReaderOfTheCurrentComPort) {
    ASSERT_NO_FATAL_FAILURE(CompileHello());
    ASSERT_TRUE(handler.CheckAndLoad());
    dbg::TerminalDebugger& d = *handler.Debugger();
    machine::ImageFileTerminalMachine& m = d.Machine();
    auto* reader = new RequestCountingReader;
    m.cardReaders.EnterReader(201, std::unique_ptr<cardcomm::CardReader>(reader));
    m.SetSysByte(pcode::SystemVariables::ComPort, 201);
    d.State() = dbg::psCardWaits;

    debugwindows::MainForm& f = window->Form();
    window->EnableRunActions(dbg::psCardWaits);
    ASSERT_TRUE(f.actionRun->isEnabled());
    ASSERT_TRUE(f.actionPause->isEnabled());
    f.actionRun->trigger();
    f.actionPause->trigger();
    EXPECT_EQ(reader->runs, 1);
    EXPECT_EQ(reader->pauses, 1);
    EXPECT_TRUE(d.Request().pause.load());
    window->RemoteProgramPaused();
    EXPECT_TRUE(f.actionRun->isEnabled());
    EXPECT_TRUE(f.actionPause->isEnabled());

    // Another ComPort without an open reader: nobody is asked.
    m.SetSysByte(pcode::SystemVariables::ComPort, 202);
    f.actionRun->trigger();
    f.actionPause->trigger();
    EXPECT_EQ(reader->runs, 1);
    EXPECT_EQ(reader->pauses, 1);
    d.State() = dbg::psLoaded;
}

// Started on a saved project while the development environment already asks it to close: the
// start-up opens the project without marking it changed (also when the window system places the
// window anew afterwards) and keeps the request; once the window is up, it closes without a save
// question and the asker hears "closed".
TEST_F(TerminalMainWindow, ACloseRequestDuringTheStartClosesTheUnchangedProject) {
    testsupport::UsePrivateIpcFolder();
    ASSERT_NO_FATAL_FAILURE(CompileHello());
    const std::string path = (folder.path / "hello.VQT").string();
    {
        projects::TerminalProject saved;
        saved.Application()->SetSourceFile(project.Application()->SourceFile());
        saved.SetProjectFileName(QString::fromStdString(path));
        ASSERT_TRUE(saved.Save());
    }
    ASSERT_TRUE(window->ServeWindowTag(guikit::ProgramKind::tovanel));
    testsupport::CloseRequest environment;
    termdbg::TerminalDebuggerProcess process{data, handler, *window, project};
    const char* argv[] = {"tovanel", path.c_str()};
    const bool started = termdbg::StartUp(process, 2, argv);
    window->move(window->pos() + QPoint(24, 16));  // placed anew by the window system
    EXPECT_TRUE(WaitFor([&] { return environment.Done(); }));
    environment.Join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(handler.Debugger() != nullptr);
    const auto stateOf = [](const std::optional<QByteArray>& word) {
        return word && word->size() == 5 ? int(uint8_t(word->at(1)) & 0xF) : -1;
    };
    EXPECT_EQ(stateOf(environment.first), int(guikit::closeRequested));
    EXPECT_EQ(stateOf(environment.answer), int(guikit::closeNone));
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
