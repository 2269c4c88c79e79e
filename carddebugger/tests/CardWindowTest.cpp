// Brolwick's main window: where it goes on the desktop, how it dresses the shared form for the
// card, its Card and Insert in Virtual Reader menus, and the whole debugger end to end: the window
// opens a card project of examples/card/ (compiled by drevlin) through the start-up, serves the
// card on a virtual reader, quellaro runs the terminal half against it, a breakpoint in the card
// command stops the card while the terminal waits, Step Into and Run go on from the window's
// actions, and the terminal prints what examples/card/counter.txt says. Closing the window saves
// the card's EEPROM in the project, so a new start goes on counting.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QLabel>
#include <QMessageBox>
#include <QWindow>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "DbgLib/CardDebugger.h"
#include "carddebugger/AppLoadDialog.h"
#include "carddebugger/AppLoadWindow.h"
#include "carddebugger/FormLinks.h"
#include "cardcomm/IFDPipeReader.h"
#include "cardcomm/VqIpc.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardDebuggerApplication.h"
#include "carddebugger/CardFileSystem.h"
#include "carddebugger/CompileDialog.h"
#include "carddebugger/FileViewDialog.h"
#include "carddebugger/Hooks.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/tests/CounterExample.h"
#include "carddebugger/SelvandorForm.h"
#include "carddebugger/StartUp.h"
#include "debugwindows/FreeMemoryDialog.h"
#include "debugwindows/MainForm.h"
#include "debugwindows/ProgramSignals.h"
#include "errors/Errors.h"
#include "guikit/KitChannels.h"
#include "guikit/WindowTag.h"
#include "machine/DebugFileReader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/CloseRequest.h"
#include "testsupport/gui/GuiTest.h"

namespace {

namespace fs = std::filesystem;
using carddbg::test::kCardExamples;
const std::string kWindowBin = std::string(VQ_BINARY_DIR) + "/bin/";

// The frame's right edge lands on the available area's right edge (QRect::right is the last
// pixel); the top stays; a frame wider than the area keeps its left edge inside it.
TEST(WindowPlacement, RightEdgeOfTheAvailableArea) {
    struct Row {
        QRect available, frame;
        QPoint expected;
    };
    const Row table[] = {
        {{0, 0, 1280, 800}, {0, 0, 600, 400}, {680, 0}},          // 1279 - 600 + 1
        {{0, 0, 1280, 800}, {100, 50, 600, 400}, {680, 50}},      // placed anywhere before
        {{0, 24, 1280, 776}, {0, 0, 600, 400}, {680, 0}},         // a panel at the top
        {{1280, 0, 1920, 1080}, {0, 0, 800, 600}, {2400, 0}},     // a second screen to the right
        {{64, 0, 1216, 800}, {0, 0, 600, 400}, {680, 0}},         // a panel on the left
        {{0, 0, 1280, 800}, {0, 0, 1280, 400}, {0, 0}},           // exactly as wide
        {{0, 0, 1280, 800}, {0, 0, 1500, 400}, {0, 0}},           // wider: left edge kept in
        {{1280, 0, 1920, 1080}, {0, 0, 2000, 600}, {1280, 0}},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(testing::Message() << r.available.x() << "," << r.frame.width());
        EXPECT_EQ(carddbg::RightEdgePosition(r.available, r.frame), r.expected);
    }
}

TEST(BuildStates, TabLook) {
    struct Row {
        int state;
        bool known;
        std::string suffix, icon;
        bool enabled;
    };
    const Row table[] = {{0, true, " [UNCOMPILED]", "RedApp16", false},
                         {1, true, " [COMPILED]", "AmberApp16", true},
                         {2, true, " [LOADED]", "GreenApp16", true},
                         {3, false, "", "", false},
                         {-1, false, "", "", false}};
    for (const Row& r : table) {
        const carddbg::BuildStateLook look = carddbg::LookOfBuildState(r.state);
        EXPECT_EQ(look.known, r.known) << r.state;
        EXPECT_EQ(look.suffix, r.suffix) << r.state;
        EXPECT_EQ(look.icon, r.icon) << r.state;
        EXPECT_EQ(look.enabled, r.enabled) << r.state;
    }
}

using carddbg::test::ExpectedLines;
using carddbg::test::ReadFile;

// One start of brolwick in this process: the objects main makes, the start-up with a command
// line, the window shown.
template <class Window = carddbg::SelvandorForm>
struct BasicBrolwick {
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::SelvandorProgramHandler handler{data, project};
    Window window{data, handler, project};
    carddbg::CardDebuggerProcess process{data, handler, window, project};

    bool Start(const std::vector<std::string>& arguments) {
        std::vector<const char*> argv{"brolwick"};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        carddbg::CardIoHook.store(&carddbg::LogReaderTraffic);
        return carddbg::StartUp(process, int(argv.size()), argv.data());
    }
    ~BasicBrolwick() { carddbg::CardIoHook.store(nullptr); }
    debugwindows::MainForm& form() { return window.Form(); }
};
using Brolwick = BasicBrolwick<>;

// Brolwick's window with something run in the middle of the start-up: after the card has been
// inserted and the project's settings restored, just before the start-up saves them.
class WindowWithAStartHook : public carddbg::SelvandorForm {
public:
    using SelvandorForm::SelvandorForm;
    void RestoreSettings() override {
        SelvandorForm::RestoreSettings();
        if (afterRestore) std::exchange(afterRestore, nullptr)();
    }
    std::function<void()> afterRestore;
};

class CardWindow : public ::testing::Test {
protected:
    static constexpr int kReader = 202;

    static void SetUpTestSuite() {
        testsupport::UsePrivateIpcFolder();
        folder = new testsupport::TempFolder("cardwindow");
        for (const char* name : {"counter.bas", "counter-terminal.bas"})
            fs::copy_file(kCardExamples / name, folder->path / name);
        int status = 0;
        terminalCompile = new std::string(testsupport::RunCommand(
            "cd " + testsupport::ShellQuote(folder->path.string()) + " && env -u VQPORT " + kWindowBin +
                "drevlin -OI counter-terminal.bas 2>&1",
            &status));
        if (testsupport::ExitCode(status) == 0) terminalCompile->clear();
        projects::SetCompilerRunSettings({QString::fromStdString(kWindowBin + "drevlin"), 30000, 30000});
    }
    static void TearDownTestSuite() {
        delete folder;
        delete terminalCompile;
    }
    void SetUp() override { previous = QDir::currentPath(); }
    void TearDown() override { QDir::setCurrent(previous); }

    // Brolwick opens a project argument with the extension ".VQC" (upper case).
    static std::string ProjectPath() { return (folder->path / "counter.VQC").string(); }

    // The project file of the counter card on reader 202, its program compiled by drevlin.
    static void MakeProject() { MakeProjectOf("counter.bas", ProjectPath()); }
    // The project file `path` of the card program `source` (in the folder) on reader 202, the
    // program compiled by drevlin.
    static void MakeProjectOf(const char* source, const std::string& path) {
        projects::CardProject project;
        project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString((folder->path / source).string())));
        project.SetVirtualReader(kReader);
        project.SetProjectFileName(QString::fromStdString(path));
        ASSERT_TRUE(project.Save());
        QByteArray out, err;
        int exitCode = -1;
        ASSERT_EQ(project.Compile(project.Application(0), nullptr, true, out, err, exitCode), 0) << out.toStdString();
    }

    // quellaro with the terminal program against the card on kReader; the window's event loop
    // runs meanwhile. Its output.
    static std::string RunTerminal() {
        EXPECT_EQ(testsupport::WaitChildServing(StartTerminal(), 120000), 0);
        return ReadFile(TerminalOutput());
    }
    // quellaro started with the terminal program's image (the counter's by default), its output
    // into TerminalOutput().
    static pid_t StartTerminal(const char* image = "counter-terminal.IMG") {
        return testsupport::detail::StartShell("cd " + testsupport::ShellQuote(folder->path.string()) +
                                                   " && exec env -u VQPORT " + kWindowBin + "quellaro -P" +
                                                   std::to_string(kReader) + " " + image + " > " +
                                                   testsupport::ShellQuote(TerminalOutput()) + " 2>&1",
                                               -1, -1);
    }
    // quellaro with a terminal program against the card on kReader while no event of the window
    // is handled: quellaro is no debugger, so the card that stops at its first instruction is let
    // run on from here; `between` is called between two looks at the card. Its output.
    static std::string RunTerminalWithoutEvents(dbg::CardDebugger& card, const char* image = "counter-terminal.IMG",
                                                const std::function<void()>& between = {}) {
        const pid_t terminal = StartTerminal(image);
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(ended = waitpid(terminal, &status, WNOHANG) == terminal) &&
               std::chrono::steady_clock::now() < deadline) {
            if (card.State().load() == dbg::psPaused) card.Run();
            if (between)
                between();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!ended) status = testsupport::WaitChild(terminal, 1, true);  // killed and reaped
        EXPECT_EQ(testsupport::ExitCode(status), 0);
        return ReadFile(TerminalOutput());
    }
    static std::string TerminalOutput() { return (folder->path / "terminal.out").string(); }

    static testsupport::TempFolder* folder;
    static std::string* terminalCompile;
    QString previous;
};
testsupport::TempFolder* CardWindow::folder = nullptr;
std::string* CardWindow::terminalCompile = nullptr;

TEST_F(CardWindow, TheFormDressedForTheCard) {
    testsupport::ScriptedPrompt prompt;
    Brolwick b;
    ASSERT_TRUE(b.Start({}));
    debugwindows::MainForm& f = b.form();
    EXPECT_EQ(b.window.TagWord(), guikit::MakeTagWord(guikit::ProgramKind::brolwick));
    EXPECT_EQ(guikit::KindOf(b.window.TagWord()), 2u);
    EXPECT_EQ(b.window.windowTitle(), "Selvandor Program");
    EXPECT_EQ(f.actionNew->text(), "&New Selvandor...");
    EXPECT_EQ(f.actionOpen->text(), "&Open Selvandor...");
    EXPECT_EQ(f.actionProgramSettings->text(), "Selvandor &Program...");
    EXPECT_EQ(f.actionAboutDebugger->text(), "About &Brolwick...");
    EXPECT_EQ(f.actionRun->toolTip(), "Run <span style=\"color:#0000A0;\">F9");
    EXPECT_EQ(f.actionPause->toolTip(), "Pause <span style=\"color:#0000A0;\">F2");
    EXPECT_FALSE(f.actionRun->icon().isNull());
    EXPECT_FALSE(f.actionStepToCard->isVisible());
    EXPECT_FALSE(f.actionRestart->isVisible());
    EXPECT_FALSE(f.menuSettings->actions().contains(f.actionCOMPort));
    // A single-application project: no tab bar, no Application menu.
    EXPECT_TRUE(b.window.ApplicationTabs().isHidden());
    EXPECT_FALSE(f.menuApplication->menuAction()->isVisible());
    // Without a program the Card menu's entries are off, and the View menu's.
    emit f.menuCard->aboutToShow();
    EXPECT_FALSE(f.menuInsertCard->isEnabled());
    EXPECT_FALSE(f.actionRemoveCard->isEnabled());
    emit f.menuView->aboutToShow();
    EXPECT_EQ(f.actionFileSystem->text(), "&File System");
    EXPECT_FALSE(f.actionExecutionPoint->isEnabled());
    EXPECT_TRUE(prompt.asked().empty());
}

// A FatalError that escapes an event handler is shown, and the program goes on.
TEST(FatalErrorsInHandlers, AreShownAndTheEventCountsAsHandled) {
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    EXPECT_FALSE(carddbg::DeliverShowingFatalErrors([]() -> bool { throw cardcomm::FatalError("not implemented: %s", "x"); }));
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "critical");
    EXPECT_EQ(prompt.asked()[0].title, "Fatal Error");
    EXPECT_EQ(prompt.asked()[0].text, "not implemented: x");
    EXPECT_TRUE(carddbg::DeliverShowingFatalErrors([] { return true; }));
    EXPECT_THROW(carddbg::DeliverShowingFatalErrors([]() -> bool { throw std::runtime_error("other"); }),
                 std::runtime_error);
}

// Card > Download to Real Card opens the download dialog, the same one each time.
TEST_F(CardWindow, DownloadToRealCardOpensTheDownloadDialog) {
    testsupport::ScriptedPrompt prompt;
    QDialog* first = nullptr;
    QDialog* second = nullptr;
    prompt.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog& d) {
        first = &d;
        return int(QDialog::Rejected);
    }));
    prompt.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog& d) {
        second = &d;
        return int(QDialog::Rejected);
    }));
    Brolwick b;
    ASSERT_TRUE(b.Start({}));
    b.form().actionDownloadToCard->trigger();
    b.form().actionDownloadToCard->trigger();
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].what, "dialog");
    EXPECT_EQ(prompt.asked()[0].title, "Selvandor Download");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->parentWidget(), &b.window);
}

// File > Compile runs the compile dialog on the project: its Compile button builds the program
// with drevlin and the window loads it again onto the same reader. View > File System shows the
// viewer with the file system of the card in the simulator.
TEST_F(CardWindow, CompileDialogAndFileSystemViewer) {
    ASSERT_EQ(*terminalCompile, "");
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    testsupport::ScriptedPrompt prompt;
    Brolwick b;
    ASSERT_TRUE(b.Start({ProjectPath()}));
    ASSERT_NE(b.handler.Debugger(), nullptr);
    const QString debugFile = b.project.Application(0)->DebugFile();
    ASSERT_TRUE(QFile::remove(debugFile));

    carddbg::SelvandorCompileDialog& dialog = b.window.CompileDialog();
    QDialog* shown = nullptr;
    projects::CardProject* given = nullptr;
    prompt.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog& d) {
        shown = &d;
        given = dialog.Project();
        dialog.CompileButton()->click();
        return dialog.result();
    }));
    prompt.Then(testsupport::ScriptedPrompt::DialogScript([](QDialog&) { return int(QDialog::Accepted); }));
    b.form().actionCompile->trigger();
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(shown, &dialog);
    EXPECT_EQ(given, &b.project);
    EXPECT_EQ(prompt.asked()[1].what, "dialog");  // the EEPROM bar
    EXPECT_TRUE(QFileInfo::exists(debugFile));
    EXPECT_EQ(b.project.Application(0)->BuildState(), 1);
    ASSERT_NE(b.handler.Debugger(), nullptr);
    EXPECT_EQ(b.handler.InsertedReader(), kReader);
    EXPECT_EQ(b.window.windowTitle(), "Selvandor Program on COM202: counter.VQC");

    // The card's file system as the reader finds it in the simulated card's memory.
    dbg::CardDebugger& debugger = *b.handler.Debugger();
    carddbg::CardFileSystem expected;
    ASSERT_TRUE(expected.Read(carddbg::ViewOfCard(debugger.Card(), debugger.EepromBlockHeaderSize(), debugger.longStrings)));
    ASSERT_FALSE(expected.Nodes().empty());

    carddbg::FileViewDialog& viewer = b.window.FileSystemViewer();
    EXPECT_FALSE(viewer.isVisible());
    ASSERT_FALSE(b.form().actionFileSystem->isChecked());
    b.form().actionFileSystem->trigger();
    EXPECT_TRUE(viewer.isVisible());
    ASSERT_EQ(viewer.DirectoryTreeWidget->topLevelItemCount(), 1);
    QTreeWidgetItem* root = viewer.DirectoryTreeWidget->topLevelItem(0);
    EXPECT_EQ(root->text(0), "\\");
    EXPECT_EQ(root->type(), carddbg::ckDirectory);
    EXPECT_EQ(viewer.FileSystem().Nodes().size(), expected.Nodes().size());
    EXPECT_TRUE(viewer.AttributesText->toPlainText().startsWith("Root Directory\n"));
    // The viewer's views follow the window's text zoom.
    const int size = b.window.FontSize();
    b.window.ZoomIn();
    ASSERT_NE(b.window.FontSize(), size);
    EXPECT_EQ(viewer.DirectoryTreeWidget->TextSize(), b.window.FontSize());
    EXPECT_EQ(viewer.AttributesText->TextSize(), b.window.FontSize());
    EXPECT_EQ(viewer.ContentsText->FontSize(), b.window.FontSize());
    b.form().actionFileSystem->trigger();
    EXPECT_FALSE(viewer.isVisible());
    b.form().actionFileSystem->trigger();
    ASSERT_TRUE(viewer.isVisible());
    viewer.reject();  // closed by its title bar
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_FALSE(b.form().actionFileSystem->isChecked());
    EXPECT_EQ(prompt.asked().size(), 2u);
}

TEST_F(CardWindow, InsertInVirtualReaderMovesTheCard) {
    ASSERT_EQ(*terminalCompile, "");
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    testsupport::ScriptedPrompt prompt;
    Brolwick b;
    ASSERT_TRUE(b.Start({ProjectPath()}));
    debugwindows::MainForm& f = b.form();
    ASSERT_NE(b.handler.Debugger(), nullptr);
    EXPECT_EQ(b.handler.InsertedReader(), kReader);
    EXPECT_EQ(b.window.windowTitle(), "Selvandor Program on COM202: counter.VQC");

    emit f.menuCard->aboutToShow();
    EXPECT_TRUE(f.menuInsertCard->isEnabled());
    EXPECT_TRUE(f.actionRemoveCard->isEnabled());
    emit f.menuInsertCard->aboutToShow();
    for (QAction* reader : f.menuInsertCard->actions())
        EXPECT_EQ(reader->isEnabled(), reader != f.actionCOM202) << reader->objectName().toStdString();

    f.actionCOM254_RF->trigger();
    EXPECT_EQ(b.handler.InsertedReader(), 254);
    EXPECT_EQ(b.project.VirtualReader(), 254);
    EXPECT_EQ(b.window.windowTitle(), "Selvandor Program on COM254: counter.VQC");
    emit f.menuInsertCard->aboutToShow();
    EXPECT_TRUE(f.actionCOM202->isEnabled());
    EXPECT_FALSE(f.actionCOM254_RF->isEnabled());

    f.actionRemoveCard->trigger();
    EXPECT_EQ(b.handler.InsertedReader(), 0);
    EXPECT_EQ(b.project.VirtualReader(), 0);
    EXPECT_EQ(b.window.windowTitle(), "Selvandor Program: counter.VQC");
    emit f.menuCard->aboutToShow();
    EXPECT_TRUE(f.menuInsertCard->isEnabled());
    EXPECT_FALSE(f.actionRemoveCard->isEnabled());  // loaded, card not inserted
    EXPECT_TRUE(prompt.asked().empty());
}

// A load of an application through reader 300 reports into the window's application-load
// window: the counter program is no application, so the load fails after the card's answer to
// reset, which shows under "ResetCard"; afterwards the window's button reads "OK".
TEST_F(CardWindow, LoadsThroughReaderThreeHundredReportInTheLoadWindow) {
    ASSERT_EQ(*terminalCompile, "");
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    testsupport::ScriptedPrompt prompt;
    Brolwick b;
    ASSERT_TRUE(b.Start({ProjectPath()}));
    ASSERT_NE(b.handler.Debugger(), nullptr);
    carddbg::AppLoadWindow& loadWindow = b.window.LoadWindow();
    EXPECT_EQ(loadWindow.windowTitle(), "Pluvane Loader");
    EXPECT_FALSE(loadWindow.isVisible());
    b.project.Application(0)->SetBuildState(1);
    prompt.Then(QMessageBox::Ok);
    EXPECT_FALSE(b.handler.LoadApplication(&b.window, 0, true));
    EXPECT_EQ(loadWindow.Button().text(), "Cancel");
    b.handler.EndApplicationLoads();
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, "Download Error");
    EXPECT_EQ(prompt.asked()[0].text, "feCardType");
    EXPECT_TRUE(loadWindow.isVisible());
    EXPECT_EQ(loadWindow.windowTitle(), "Application Loader");
    EXPECT_EQ(loadWindow.Button().text(), "OK");
    ASSERT_GE(loadWindow.Tree().topLevelItemCount(), 1);
    QTreeWidgetItem* reset = loadWindow.Tree().topLevelItem(0);
    EXPECT_EQ(reset->text(0), "ResetCard");
    ASSERT_GE(reset->childCount(), 1);
    EXPECT_TRUE(reset->child(0)->text(0).startsWith("ATR: 3B")) << reset->child(0)->text(0).toStdString();
    EXPECT_EQ(carddbg::LoaderMessage::Current(), nullptr);
    testsupport::Click(&loadWindow.Button());
    EXPECT_FALSE(loadWindow.isVisible());
}

// Download to Real Card of a multi-application program opens the window's application loader
// dialog; it is made once and kept.
TEST_F(CardWindow, AMultiApplicationDownloadOpensTheApplicationLoader) {
    testsupport::ScriptedPrompt prompt;
    Brolwick b;
    ASSERT_TRUE(b.Start({}));
    carddbg::AppLoadDialog* shown = nullptr;
    auto record = [&](QDialog& dialog) {
        shown = qobject_cast<carddbg::AppLoadDialog*>(&dialog);
        return int(QDialog::Rejected);
    };
    prompt.Then(testsupport::ScriptedPrompt::DialogScript(record)).Then(testsupport::ScriptedPrompt::DialogScript(record));
    carddbg::RunDownloadDialog(&b.window, b.project, true);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, &b.window.ApplicationLoaderDialog());
    EXPECT_EQ(shown->parentWidget(), &b.window);
    carddbg::RunDownloadDialog(&b.window.ApplicationTabs(), b.project, true);  // from any widget of the window
    EXPECT_EQ(shown, &b.window.ApplicationLoaderDialog());
    EXPECT_EQ(prompt.asked().size(), 2u);
    QWidget stranger;
    EXPECT_THROW(carddbg::RunApplicationLoaderDialog(&stranger), cardcomm::FatalError);
}

TEST_F(CardWindow, BreakpointStepAndTheEepromAcrossARestart) {
    ASSERT_EQ(*terminalCompile, "");
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    const machine::DebugFile lines = machine::DebugFile::Read((folder->path / "counter.DBG").string());
    // "n = Count", the command's second line; the step goes on to "End Command".
    uint32_t breakpoint = 0;
    for (const auto& l : lines.lines)
        if (int16_t(l.file) >= 0 && l.line == 7) {
            breakpoint = l.address;
            break;
        }
    ASSERT_NE(breakpoint, 0u);
    auto lineOf = [&](uint32_t address) {
        int line = -1;
        for (size_t i = 0; i + 1 < lines.lines.size() && lines.lines[i].address <= address; ++i)
            line = int16_t(lines.lines[i].file) >= 0 ? int(lines.lines[i].line) : -1;
        return line;
    };

    {
        testsupport::ScriptedPrompt prompt;
        prompt.Then(QMessageBox::Yes);  // save the project on closing
        Brolwick b;
        ASSERT_TRUE(b.Start({ProjectPath()}));
        // The start-up has settled the shown layout (from the event loop) before the terminal runs.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !b.window.CloseRequestsHeld(); }, 30000));
        ASSERT_NE(b.handler.Thread(), nullptr);
        dbg::CardDebugger& card = *b.handler.Debugger();
        card.SetBreakpoint(breakpoint);
        debugwindows::MainForm& f = b.form();

        // Each stop the card thread reports reaches the window queued; this answer comes after
        // the window's own, as a user's would: at the breakpoint Step Into, elsewhere Run.
        int breakpointStops = 0;
        bool stepping = false;
        std::vector<int> linesAfterStep;
        std::vector<bool> stepEnabled;
        std::vector<int> stopLines;
        QObject::connect(&b.window.Signals(), &debugwindows::ProgramSignals::UpdateFormSignal, &b.window,
                         [&] {
                             if (card.State().load() != dbg::psPaused) return;
                             const uint32_t pc = card.GetPCRegister();
                             if (stepping) {
                                 linesAfterStep.push_back(lineOf(pc));
                                 stepping = false;
                             }
                             stepEnabled.push_back(f.actionStepInto->isEnabled());
                             stopLines.push_back(lineOf(pc));
                             if (pc == breakpoint) {
                                 ++breakpointStops;
                                 stepping = true;
                                 f.actionStepInto->trigger();
                             } else {
                                 f.actionRun->trigger();
                             }
                         },
                         Qt::QueuedConnection);
        EXPECT_EQ(RunTerminal(), ExpectedLines(1, 3));
        EXPECT_EQ(breakpointStops, 3);
        EXPECT_EQ(linesAfterStep, (std::vector<int>{8, 8, 8}));
        // The card stops at its first instruction after the terminal's reset (the command's
        // header), then at the breakpoint and the line after each step.
        EXPECT_EQ(stopLines, (std::vector<int>{5, 7, 8, 7, 8, 7, 8}));
        EXPECT_EQ(stepEnabled, std::vector<bool>(7, true));
        b.window.close();
        EXPECT_FALSE(b.window.isVisible());
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].title, "Save Project File");
    }
    // The saved project holds the card's EEPROM.
    EXPECT_NE(ReadFile(ProjectPath()).find("[EEPROM]"), std::string::npos);

    // A new start on the saved project: the count goes on from 3.
    {
        testsupport::ScriptedPrompt prompt;
        Brolwick b;
        ASSERT_TRUE(b.Start({ProjectPath()}));
        QAction* run = b.form().actionRun;
        QObject::connect(&b.window.Signals(), &debugwindows::ProgramSignals::UpdateFormSignal, run, &QAction::trigger,
                         Qt::QueuedConnection);
        EXPECT_EQ(RunTerminal(), ExpectedLines(4, 3));
        EXPECT_TRUE(prompt.asked().empty());
    }
}

// Opening a project changes nothing in it: closing right after the start asks no save question,
// also when the window system places the window anew after the start-up (the move below, before
// any event is handled). A change the user makes (the call stack's hexadecimal box) still asks.
TEST_F(CardWindow, OpeningLeavesTheProjectUnmodified) {
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change);
        testsupport::ScriptedPrompt prompt;
        if (change) prompt.Then(QMessageBox::Cancel);
        Brolwick b;
        ASSERT_TRUE(b.Start({ProjectPath()}));
        b.window.move(b.window.pos() + QPoint(24, 16));
        b.window.show();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return b.window.windowHandle() && b.window.windowHandle()->isExposed(); }));
        testsupport::ProcessEvents();
        EXPECT_FALSE(b.project.IsModified());
        if (change) b.form().CallStackHexCheckBox->setChecked(!b.form().CallStackHexCheckBox->isChecked());
        EXPECT_EQ(b.window.close(), !change);
        ASSERT_EQ(prompt.asked().size(), change ? 1u : 0u);
        if (change) {
            EXPECT_EQ(prompt.asked()[0].title, "Save Project File");
        }
    }
}

// The card's EEPROM changes while brolwick starts: a terminal runs the counter's three commands
// after the card has been inserted, either before the start-up saves the project's settings or
// before the window's shown layout is settled. The layout saved then is no change, but the count
// in the EEPROM is: the project is modified, closing asks to save it, and the saved project holds
// the count (a new start goes on from 4).
TEST_F(CardWindow, EepromChangesDuringTheStartAreChangesOfTheProject) {
    ASSERT_EQ(*terminalCompile, "");
    for (const bool beforeTheFirstSave : {true, false}) {
        SCOPED_TRACE(beforeTheFirstSave);
        ASSERT_NO_FATAL_FAILURE(MakeProject());
        {
            testsupport::ScriptedPrompt prompt;
            prompt.Then(QMessageBox::Yes);
            BasicBrolwick<WindowWithAStartHook> b;
            std::string output;
            auto terminal = [&] {
                ASSERT_NE(b.handler.Thread(), nullptr);
                output = RunTerminalWithoutEvents(*b.handler.Debugger());
            };
            if (beforeTheFirstSave) b.window.afterRestore = terminal;
            ASSERT_TRUE(b.Start({ProjectPath()}));
            ASSERT_EQ(b.window.afterRestore, nullptr);
            if (!beforeTheFirstSave) {
                ASSERT_TRUE(b.window.CloseRequestsHeld()) << "the shown layout is settled from the event loop";
                terminal();
            }
            EXPECT_EQ(output, ExpectedLines(1, 3));
            ASSERT_TRUE(testsupport::WaitUntil([&] { return !b.window.CloseRequestsHeld(); }, 30000));
            EXPECT_TRUE(b.project.IsModified());
            b.window.close();
            ASSERT_EQ(prompt.asked().size(), 1u);
            EXPECT_EQ(prompt.asked()[0].title, "Save Project File");
        }
        testsupport::ScriptedPrompt prompt;
        Brolwick b;
        ASSERT_TRUE(b.Start({ProjectPath()}));
        EXPECT_FALSE(b.project.IsModified()) << "the EEPROM as saved is no change";
        EXPECT_EQ(RunTerminalWithoutEvents(*b.handler.Debugger()), ExpectedLines(4, 3));
        EXPECT_TRUE(prompt.asked().empty());
    }
}

// The file-system viewer and the free-memory window refresh while a card command runs that writes
// the card's EEPROM: alternately a file's 64 bytes all "A" and all "B", and an EEPROM string of 40
// bytes and an empty one. Each refresh shows one state between two of the card's instructions: the
// file whole (absent, empty, or all of one letter) and the EEPROM heap a sound chain of the size
// it had at the start.
TEST_F(CardWindow, ViewsRefreshedWhileACommandWritesTheEeprom) {
    std::ofstream(folder->path / "churn.bas", std::ios::binary) << "Eeprom Note As String\n"
                                                                   "Command &H80 &H0A Churn(n As Integer)\n"
                                                                   "    Dim i As Integer\n"
                                                                   "    Open \"LOG\" For Binary As #1\n"
                                                                   "    For i = 1 To n\n"
                                                                   "        Put #1, 1, String$(64, \"A\")\n"
                                                                   "        Note = String$(40, \"x\")\n"
                                                                   "        Put #1, 1, String$(64, \"B\")\n"
                                                                   "        Note = \"\"\n"
                                                                   "    Next\n"
                                                                   "    Close #1\n"
                                                                   "End Command\n";
    std::ofstream(folder->path / "churn-terminal.bas", std::ios::binary)
        << "Declare Command &H80 &H0A Churn(n As Integer)\n"
           "ResetCard\n"
           "Churn 1500\n"
           "Print \"status \"; Hex$(SW1); Right$(\"0\" + Hex$(SW2), 2)\n";
    int compiled = -1;
    const std::string compile =
        testsupport::RunKitProgram(VQ_BINARY_DIR, folder->path.string(), "drevlin", "-OI churn-terminal.bas", compiled);
    ASSERT_EQ(compiled, 0) << compile;
    const std::string project = (folder->path / "churn.VQC").string();
    ASSERT_NO_FATAL_FAILURE(MakeProjectOf("churn.bas", project));
    testsupport::ScriptedPrompt prompt;  // a "Bad File System" warning would be asked
    Brolwick b;
    ASSERT_TRUE(b.Start({project}));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !b.window.CloseRequestsHeld(); }, 30000));
    dbg::CardDebugger& card = *b.handler.Debugger();
    carddbg::FileViewDialog& viewer = b.window.FileSystemViewer();
    debugwindows::FreeMemoryDialog& memory = b.window.FreeMemoryWindow();
    viewer.ShowFileSystem();
    memory.ShowWindow();

    // What the views show now: LOG's bytes (none when it is absent), the EEPROM column's figures.
    auto logData = [&]() -> std::optional<std::vector<uint8_t>> {
        for (const auto& node : viewer.FileSystem().Nodes())
            if (node->kind == carddbg::ckDataFile && node->name == "LOG")
                return static_cast<const carddbg::DataFileNode&>(*node).data;
        return std::nullopt;
    };
    auto eepromColumn = [&] {
        return std::array<QString, 3>{memory.Value(1, 2)->text(), memory.Value(2, 2)->text(),
                                      memory.Value(3, 2)->text()};
    };
    const auto atStart = eepromColumn();
    ASSERT_FALSE(atStart[0].isEmpty()) << "a heap to show: " << atStart[1].toStdString();
    int refreshes = 0, broken = 0;
    const std::string output = RunTerminalWithoutEvents(card, "churn-terminal.IMG", [&] {
        const bool running = card.State().load() == dbg::psRunning;
        viewer.Update(false);
        memory.Update();
        if (!running) return;
        ++refreshes;
        const std::optional<std::vector<uint8_t>> data = logData();
        const bool whole = !viewer.FileSystem().Nodes().empty() &&
                           (!data || data->empty() || *data == std::vector<uint8_t>(64, 'A') ||
                            *data == std::vector<uint8_t>(64, 'B'));
        if (!whole || eepromColumn()[0] != atStart[0]) ++broken;
    });
    EXPECT_EQ(output, "status 9000\n");
    viewer.Update(false);
    memory.Update();
    EXPECT_EQ(logData(), std::vector<uint8_t>(64, 'B'));
    EXPECT_EQ(eepromColumn()[0], atStart[0]);
    EXPECT_GT(refreshes, 10);
    EXPECT_EQ(broken, 0) << "of " << refreshes << " refreshes";
    EXPECT_TRUE(prompt.asked().empty());
}

// A close that the development environment asks for while the start-up still runs is kept and
// carried out once the window is up; its asker hears "closed".
TEST_F(CardWindow, ACloseRequestDuringTheStartIsKept) {
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    testsupport::ScriptedPrompt prompt;
    Brolwick b;
    ASSERT_TRUE(b.window.ServeWindowTag(guikit::ProgramKind::brolwick));
    // The request goes out before the start-up runs; the start-up's own event rounds receive it.
    testsupport::CloseRequest environment;
    const bool started = b.Start({ProjectPath()});
    b.window.show();  // as brolwick's main does before its event loop
    EXPECT_TRUE(testsupport::WaitUntil([&] { return environment.Done(); }, 30000));
    environment.Join();
    ASSERT_TRUE(started);
    const auto stateOf = [](const std::optional<QByteArray>& word) {
        return word && word->size() == 5 ? int(uint8_t(word->at(1)) & 0xF) : -1;
    };
    EXPECT_EQ(stateOf(environment.first), int(guikit::closeRequested));
    EXPECT_EQ(stateOf(environment.answer), int(guikit::closeNone));
    EXPECT_FALSE(b.window.isVisible());
    EXPECT_TRUE(prompt.asked().empty());
}

// The program itself: brolwick opens the project named on its command line, serves its window
// tag (kind 2) and the card, and quellaro's terminal program runs against it. The card stops at
// its first instruction; the run requests a terminal debugger would send let it go on.
TEST_F(CardWindow, TheProgramServesTheCard) {
    ASSERT_EQ(*terminalCompile, "");
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    const pid_t brolwick = testsupport::detail::StartShell(
        "cd " + testsupport::ShellQuote(folder->path.string()) + " && exec " + kWindowBin + "brolwick counter.VQC", -1, -1);
    // The tag is answered once the start-up has inserted the card.
    std::optional<uint32_t> tag;
    for (int attempt = 0; attempt < 300 && !tag; ++attempt) {
        tag = guikit::ReadWindowTag(brolwick, 1000);
        if (!tag) usleep(200000);
    }
    if (tag) {
        EXPECT_EQ(*tag, guikit::MakeTagWord(guikit::ProgramKind::brolwick));
        cardcomm::VQIPC::EventSemaphore runRequest(cardcomm::IccRequestEventName(true, kReader).Text(), false, false,
                                                   true);
        const pid_t terminal = StartTerminal();
        int status = -1;
        bool ended = false;
        for (int round = 0; round < 1200 && !ended; ++round) {
            ended = waitpid(terminal, &status, WNOHANG) == terminal;
            runRequest.Set(true);
            usleep(100000);
        }
        if (!ended) testsupport::WaitChild(terminal, 1);  // killed and reaped
        EXPECT_TRUE(ended);
        EXPECT_EQ(testsupport::ExitCode(status), 0);
        EXPECT_EQ(ReadFile(TerminalOutput()), ExpectedLines(1, 3));
    }
    kill(brolwick, SIGTERM);
    testsupport::WaitChild(brolwick, 30);
    EXPECT_TRUE(tag.has_value());
}

}  // namespace
