// A terminal program compiled by drevlin, checked against its project and loaded by the program
// handler, run on the program thread with its console window: output with colours and
// scrolling, a line typed with the line editor, the end of the program; and a stop while the
// program waits for a key.
#include <QDeadlineTimer>
#include <QFileInfo>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "DbgLib/TerminalDebugger.h"
#include "projects/ApplicationSettings.h"
#include "projects/CompilerRuns.h"
#include "projects/TerminalProject.h"
#include "runtime/RunTimeStart.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/TermProg.h"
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
        std::ofstream(folder.path / "greet.bas", std::ios::binary) << kProgram;
        project.Application()->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "greet.bas").string())));
        QByteArray out, err;
        int exitCode = -1;
        ASSERT_EQ(project.Compile(project.Application(), nullptr, true, out, err, exitCode), 0) << out.toStdString();
        data.SetProject(&project);
        data.SetHandler(&handler);
        handler.SetWindow(&reports);
    }

    // Waits until the condition holds, running the GUI's events meanwhile.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        QDeadlineTimer deadline(20000);
        while (!condition()) {
            if (deadline.hasExpired()) return false;
            testsupport::ProcessEvents();
            QTest::qWait(5);
        }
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
