// A terminal program compiled by drevlin, checked against its project and loaded by the program
// handler, run on the program thread with its console window: output with colours and
// scrolling, a line typed with the line editor, the end of the program; and a stop while the
// program waits for a key.
#include <QDeadlineTimer>
#include <QFileInfo>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <mutex>

#include "DbgLib/TerminalDebugger.h"
#include "machine/CardTrafficLog.h"
#include "projects/ApplicationSettings.h"
#include "projects/CompilerRuns.h"
#include "projects/TerminalProject.h"
#include "runtime/RunTimeStart.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/TermProg.h"
#include "testsupport/SimulatedCardServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

const char* const kProgram =
    "Option Explicit\r\n"
    "Public who As String, i As Integer\r\n"
    "For i = 1 To 30\r\n"
    "    Print \"Line\"; i\r\n"
    "Next\r\n"
    "Print \"Name? \";\r\n"
    "Line Input who\r\n"
    "Print \"Hello, \"; who\r\n"
    "FgCol = 14\r\n"
    "BgCol = 1\r\n"
    "Print \"Bye\"\r\n";

// Answers every message box with Cancel and keeps what it was asked.
class CancellingPrompt : public guikit::UserPrompt {
public:
    QMessageBox::StandardButton Message(guikit::PromptKind, QWidget*, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        asked.push_back({title, text});
        return QMessageBox::Cancel;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString ExistingFolder(QWidget*, const QString&, const QString&) override { return {}; }
    int RunDialog(QDialog&) override { return QDialog::Rejected; }
    std::vector<std::pair<QString, QString>> asked;
};

// The program thread's reports, kept.
class Reports : public dbg::ProgramThreadListener, public termdbg::TerminalWindow {
public:
    void MessageBox(int type, const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex);
        messages += std::to_string(type) + " " + title + ": " + text + "\n";
    }
    dbg::ProgramThreadListener* ThreadListener() override { return this; }
    std::string Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::mutex mutex;
    std::string messages;
};

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::StartRunTime({});
        projects::SetCompilerRunSettings({QString::fromStdString(std::string(VQ_BINARY_DIR) + "/bin/drevlin"), 30000, 30000});
        ASSERT_NO_FATAL_FAILURE(Compile("greet", kProgram));
        data.SetProject(&project);
        data.SetHandler(&handler);
        data.SetWindow(&reports);
        handler.SetWindow(&reports);
        data.InstallHooks();
    }

    // Makes the source the project's program and compiles it with the project's options.
    void Compile(const std::string& name, const char* source) {
        std::ofstream(folder.path / (name + ".bas"), std::ios::binary) << source;
        project.Application()->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / (name + ".bas")).string())));
        QByteArray out, err;
        int exitCode = -1;
        ASSERT_EQ(project.Compile(project.Application(), nullptr, true, out, err, exitCode), 0) << out.toStdString();
    }

    // Waits until the condition holds, running the GUI's events meanwhile.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        if (!testsupport::WaitUntil(condition, 20000)) return false;
        testsupport::ProcessEvents();
        return true;
    }

    // The screen as shown, for failure messages.
    std::string Screen() {
        std::string text;
        for (int32_t row = 0; row < console.Rows(); ++row) text += console.ShownRowText(row).trimmed().toStdString() + "\n";
        return text + reports.Messages();
    }

    Reports reports;
    testsupport::TempFolder folder{"tovanel"};
    projects::TerminalProject project;
    termdbg::TerminalApplicationData data;
    termdbg::ConsoleWindow console;
    termdbg::TerminalProgramHandler handler{data, project, console};
};

TEST_F(ProgramRun, OutputColoursScrollingAndTheLineEditor) {
    testsupport::ScriptedPrompt prompt;  // no question is expected
    ASSERT_TRUE(handler.CheckAndLoad());
    dbg::TerminalDebugger& d = *handler.Debugger();
    EXPECT_EQ(d.State().load(), dbg::psLoaded);
    handler.StartThread();
    d.Run();
    // The program waits at its question on the last row, after 30 lines that scrolled.
    ASSERT_TRUE(WaitFor([&] { return console.ShownRowText(24).startsWith("Name? "); })) << Screen();
    EXPECT_TRUE(console.ShownRowText(0).startsWith("Line 7 ")) << console.ShownRowText(0).toStdString();
    EXPECT_EQ(console.ShownCursorColumn(), 6);
    EXPECT_EQ(console.ShownCursorRow(), 24);
    // The line editor: a mistyped name mended with Backspace.
    QTest::keyClicks(&console, "Adx");
    QTest::keyClick(&console, Qt::Key_Backspace);
    QTest::keyClicks(&console, "a");
    QTest::keyClick(&console, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return d.State().load() == dbg::psPaused; }));
    // 30 lines, the question, the greeting and "Bye", then the cursor's empty row.
    EXPECT_TRUE(console.ShownRowText(21).startsWith("Name? Ada ")) << console.ShownRowText(21).toStdString();
    EXPECT_TRUE(console.ShownRowText(22).startsWith("Hello, Ada ")) << console.ShownRowText(22).toStdString();
    EXPECT_TRUE(console.ShownRowText(23).startsWith("Bye ")) << console.ShownRowText(23).toStdString();
    EXPECT_TRUE(console.ShownRowText(0).startsWith("Line 10 ")) << console.ShownRowText(0).toStdString();
    EXPECT_EQ(console.ShownCell(0, 23).attribute, 0x1E);  // yellow on blue
    EXPECT_EQ(console.ShownCell(0, 22).attribute, 0x07);
    EXPECT_EQ(console.ShownCursorColumn(), 0);
    EXPECT_EQ(console.ShownCursorRow(), 24);
    handler.UnloadProgram();
    EXPECT_EQ(handler.Debugger(), nullptr);
}

TEST_F(ProgramRun, AStopWhileTheProgramWaitsForAKeyEndsTheThread) {
    testsupport::ScriptedPrompt prompt;
    ASSERT_TRUE(handler.CheckAndLoad());
    dbg::TerminalDebugger& d = *handler.Debugger();
    handler.StartThread();
    d.Run();
    ASSERT_TRUE(WaitFor([&] { return console.ShownRowText(24).startsWith("Name? "); })) << Screen();
    handler.StopThread();
    EXPECT_EQ(handler.Thread(), nullptr);
    // A restart brings the same program back to its start, and it runs again.
    handler.Restart();
    EXPECT_EQ(d.State().load(), dbg::psLoaded);
    handler.StartThread();
    d.Run();
    ASSERT_TRUE(WaitFor([&] { return console.ShownRowText(24).startsWith("Name? "); })) << Screen();
    handler.UnloadProgram();
}

TEST_F(ProgramRun, AnUntrappedPCodeErrorWarnsAndEndsTheThread) {
    ASSERT_NO_FATAL_FAILURE(Compile("divide", "Option Implicit\r\ni% = 0\r\nj% = 10 / i%\r\nPrint \"after\"\r\n"));
    testsupport::ScriptedPrompt prompt;
    ASSERT_TRUE(handler.CheckAndLoad());
    dbg::TerminalDebugger& d = *handler.Debugger();
    handler.StartThread();
    d.Run();
    ASSERT_TRUE(WaitFor([&] { return !handler.Thread()->Running(); })) << Screen();
    EXPECT_EQ(reports.Messages().rfind("2 Terminal Program: P-Code error 2 (pcDivideByZero) at PC=", 0), 0u)
        << reports.Messages();
    EXPECT_EQ(d.State().load(), dbg::psEnded);
    EXPECT_FALSE(console.ShownRowText(0).startsWith("after"));
    handler.UnloadProgram();
}

// With the project's EEPROM option the program's end writes its EEPROM data into the debug file,
// so the next load of the program starts from there.
TEST_F(ProgramRun, TheEndSavesTheEepromIntoTheDebugFile) {
    ASSERT_NO_FATAL_FAILURE(Compile("count", "Eeprom Count As Integer = 0\r\nCount = Count + 1\r\nPrint \"Count\"; Count\r\n"));
    project.SetSaveEeprom(true);
    testsupport::ScriptedPrompt prompt;
    for (const char* expected : {"Count 1", "Count 2"}) {
        ASSERT_TRUE(handler.CheckAndLoad());
        dbg::TerminalDebugger& d = *handler.Debugger();
        handler.StartThread();
        d.Run();
        ASSERT_TRUE(WaitFor([&] { return d.State().load() == dbg::psPaused; })) << Screen();
        EXPECT_EQ(console.ShownRowText(0).trimmed(), expected) << Screen();
        handler.UnloadProgram();
    }
}

// A command that the card side holds (a card stopped at a breakpoint): stopping the terminal
// program cancels the reader's wait and joins the thread.
TEST_F(ProgramRun, AStopWhileTheCardHoldsTheCommandEndsTheThread) {
    testsupport::UsePrivateIpcFolder();
    ASSERT_NO_FATAL_FAILURE(Compile("command", "Declare Command &H80 &H02 Increment(n As Integer)\r\n"
                                               "Option Implicit\r\nResetCard\r\nIncrement n%\r\n"
                                               "Print \"answered\"\r\n"));
    project.SetComPort(201);
    std::atomic<bool> arrived{false}, release{false};
    testsupport::SimulatedCardServer server(201);
    server.card = [&](const testsupport::SimulatedCardServer::Bytes&) {
        arrived = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return testsupport::SimulatedCardServer::Bytes{0x00, 0x00, 0x90, 0x00};
    };
    std::thread cardSide([&] {
        try {
            server.Serve(20000, [&] { return release.load(); });
        } catch (...) {
            // the terminal went away in the middle of the exchange
        }
    });
    testsupport::ScriptedPrompt prompt;
    ASSERT_TRUE(handler.CheckAndLoad());
    dbg::TerminalDebugger& d = *handler.Debugger();
    handler.StartThread();
    d.Run();
    const bool waiting = WaitFor([&] { return arrived.load() && d.State().load() == dbg::psCardWaits; });
    EXPECT_TRUE(waiting) << Screen();
    if (!waiting) release = true;  // let the card answer, so that the test ends
    handler.StopThread();
    EXPECT_EQ(handler.Thread(), nullptr);
    EXPECT_EQ(reports.Messages(), "");
    release = true;
    handler.UnloadProgram();
    cardSide.join();
}

// The project's log file records the card traffic of a run (what the card answers does not
// matter here).
TEST_F(ProgramRun, TheLogFileRecordsTheCardTraffic) {
    testsupport::UsePrivateIpcFolder();
    ASSERT_NO_FATAL_FAILURE(Compile("logged", "Declare Command &H80 &H02 Increment(n As Integer)\r\n"
                                              "Option Implicit\r\nResetCard\r\nIncrement n%\r\n"));
    project.SetComPort(202);
    const std::string log = (folder.path / "traffic.log").string();
    project.SetLogFile(QFileInfo(QString::fromStdString(log)));
    testsupport::SimulatedCardServer server(202);
    server.card = [](const testsupport::SimulatedCardServer::Bytes&) {
        return testsupport::SimulatedCardServer::Bytes{0x90, 0x00};
    };
    std::thread cardSide([&] {
        try {
            server.Serve(20000);
        } catch (...) {
        }
    });
    testsupport::ScriptedPrompt prompt;
    ASSERT_TRUE(handler.CheckAndLoad());
    dbg::TerminalDebugger& d = *handler.Debugger();
    handler.StartThread();
    d.Run();
    EXPECT_TRUE(WaitFor([&] { return d.State().load() == dbg::psPaused; })) << Screen();
    handler.UnloadProgram();
    machine::CloseLogFile();
    cardSide.join();
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ATR: 3B 00"), std::string::npos) << text;
    EXPECT_NE(text.find("-> 80 02 00 00 02"), std::string::npos) << text;  // the command's header
}

TEST_F(ProgramRun, ChangedCompilerOptionsOfferARecompileOnce) {
    project.Application()->SetStackSize(project.Application()->StackSize() + 256);
    CancellingPrompt prompt;
    const guikit::ScopedPrompt installed(prompt);
    EXPECT_FALSE(handler.CheckAndLoad());
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].first, "Terminal Program");
    EXPECT_TRUE(prompt.asked[0].second.endsWith("greet.DBG: compiler options have changed. Please re-compile"))
        << prompt.asked[0].second.toStdString();
    EXPECT_EQ(handler.Debugger(), nullptr);
}

}  // namespace
