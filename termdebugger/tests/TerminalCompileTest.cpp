// Tovanel's compile and size dialogs: the bar arithmetic as a table, the size dialog's form, the
// compile dialog's first placement beside the main window as a table, Compile against a fake
// drevlin (a script that answers with prepared output, error text and exit code) for each way a
// compile ends, a real drevlin on examples/hello.bas, and File > Compile in the main window.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <filesystem>
#include <fstream>

#include "debugwindows/MainForm.h"
#include "projects/ApplicationSettings.h"
#include "projects/CompilerRuns.h"
#include "projects/EditorLink.h"
#include "projects/ProjectMessages.h"
#include "projects/TerminalProject.h"
#include "runtime/RunTimeStart.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/TerminalCompileDialog.h"
#include "termdebugger/TerminalForm.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"
#include "testsupport/gui/RecordingEditor.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPrompt;
using termdbg::TerminalCompileDialog;

// The compiler from the build tree, used by the two tests that really compile; the FakeCompile
// tests put a script in its place.
const std::string kDrevlin = std::string(VQ_BINARY_DIR) + "/bin/drevlin";

// The rows sit in pairs on both sides of a rounding step. 327 bytes give 65468 / 65536 = 0 and 328
// give 65568 / 65536 = 1; 65208 bytes give 6553568, just short of 100 * 65536 = 6553600, and 65209
// give 6553668.
TEST(SizeBars, ShareOfTheAddressSpaceRoundedToTheNearestPercent) {
    struct Case {
        long long bytes;
        int percent;
    };
    // (bytes * 100 + 32768) / 65536: half a percent is 327.68 bytes.
    const Case cases[] = {{0, 0}, {327, 0}, {328, 1}, {983, 1}, {984, 2}, {32768, 50}, {65208, 99}, {65209, 100},
                          {65536, 100}};
    for (const Case& c : cases) EXPECT_EQ(termdbg::SizePercent(c.bytes), c.percent) << c.bytes;
}

// Checks the form first with its initial texts, then once more while ShowSizes has it open.
// Changing the order would lose the check of the six zeros, since ShowSizes overwrites the labels.
TEST(SizeBars, FormAndShownSizes) {
    termdbg::TerminalBarsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Compilation Successful");
    EXPECT_EQ(dialog.size(), QSize(246, 123));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.CodeSizeLabel()->text(), "Code size: 000000");
    EXPECT_EQ(dialog.DataSizeLabel()->text(), "Data size: 000000");
    for (QLabel* label : {dialog.CodeSizeLabel(), dialog.DataSizeLabel()}) {
        EXPECT_EQ(label->minimumWidth(), 100);
        EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    for (QProgressBar* bar : {dialog.CodeSizeBar(), dialog.DataSizeBar()}) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->alignment(), Qt::AlignCenter);
    }
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_TRUE(buttons->centerButtons());

    ScriptedPrompt prompt;
    QStringList seen;
    // The script runs while the dialog is open, so it records what the user would see at that
    // moment; the comparison waits until ShowSizes has returned.
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        seen << dialog.CodeSizeLabel()->text() << QString::number(dialog.CodeSizeBar()->value())
             << dialog.DataSizeLabel()->text() << QString::number(dialog.DataSizeBar()->value());
        return int(QDialog::Accepted);
    }));
    // 13107 bytes are 19.9997 percent of 65536 and show as 20; 328 bytes are just over half a
    // percent and show as 1.
    dialog.ShowSizes(13107, 328);
    EXPECT_EQ(seen, QStringList({"Code size: 13107", "20", "Data size: 328", "1"}));
}

// On its first opening the dialog goes 50 pixels right of and below the main window, and is pulled
// back when its frame would cross the right or bottom edge of the available area. The two
// directions are clamped independently, which the rows with only one flag set show.
TEST(CompileDialogPlacement, FirstOpeningBesideTheMainWindowInsideTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    struct Case {
        const char* what;
        QPoint main;       // the main window's position, relative to the area's corner
        bool clampRight;   // the dialog's frame ends at the area's right edge
        bool clampBottom;  // ... at its bottom edge
    };
    const Case cases[] = {
        {"inside", {100, 80}, false, false},
        {"near the right edge", {area.width() - 60, 80}, true, false},
        {"near the bottom edge", {100, area.height() - 60}, false, true},
        {"near the corner", {area.width() - 10, area.height() - 10}, true, true},
    };
    for (const Case& c : cases) {
        QMainWindow main;
        main.move(area.topLeft() + c.main);
        // The expected place is worked out from the position the window reports, not from the one
        // asked for, because the window system may put it elsewhere.
        const QPoint mainAt = main.pos();
        // Placement happens once per dialog, so each row needs a new one.
        TerminalCompileDialog dialog(&main, nullptr);
        ScriptedPrompt prompt;
        QPoint shownAt;
        QSize frame;
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& d) {
            shownAt = d.pos();
            // The size is taken with the frame while the dialog is open, because the window border
            // counts when the dialog is held against an edge.
            frame = d.frameGeometry().size();
            return 0;
        }));
        EXPECT_EQ(dialog.Exec(), 0) << c.what;
        EXPECT_TRUE(dialog.Placed());
        ASSERT_TRUE(frame.isValid()) << c.what;
        // With the main window 60 pixels before the right edge, an offset of 50 leaves 10 pixels
        // for the dialog, so its left side becomes the right edge minus the frame width.
        const int x = c.clampRight ? area.x() + area.width() - frame.width() : mainAt.x() + 50;
        const int y = c.clampBottom ? area.y() + area.height() - frame.height() : mainAt.y() + 50;
        EXPECT_EQ(shownAt, QPoint(x, y)) << c.what;

        // Later openings keep where the user left it.
        dialog.move(area.topLeft() + QPoint(7, 9));
        prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& d) {
            shownAt = d.pos();
            return 0;
        }));
        // The first Exec has set Placed, so this one must leave the moved position alone instead
        // of going back to the 50 pixel offset.
        dialog.Exec();
        EXPECT_EQ(shownAt, area.topLeft() + QPoint(7, 9)) << c.what;
    }
}

using testsupport::RecordingEditor;

// The compile dialog over a project whose compiler is a script answering with the files
// out.txt, err.txt and exit.txt of the test's folder.
class FakeCompile : public ::testing::Test {
protected:
    void SetUp() override {
        // With the editor running, a compile first sends it the save command, which the tests find
        // at the head of its sent list.
        editor.running = true;
        const fs::path script = folder.path / "fake-drevlin";
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete before it is made executable and run. It ignores its arguments, writes the
        // error text before the output, and takes its exit code from exit.txt, which must
        // therefore exist before a compile.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "cd '" << folder.path.string() << "'\n"
                                 "[ -f err.txt ] && cat err.txt >&2\n"
                                 "[ -f out.txt ] && cat out.txt\n"
                                 "exit $(cat exit.txt)\n";
        fs::permissions(script, fs::perms::owner_all);
        // The run settings are shared by the whole process; the old ones are kept so that TearDown
        // can put them back for later tests.
        previous = projects::SetCompilerRunSettings({QString::fromStdString(script.string()), 30000, 30000});
        // Only the name is needed here: prog.bas is never written, as the script does not open it.
        project.Application()->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "prog.bas").string())));
        dialog.SetProject(&project);
    }
    void TearDown() override { projects::SetCompilerRunSettings(previous); }

    // Call this before Compile, since the script reads the three files when it runs. Opening them
    // truncates them, so a second call in the same test fully replaces the first answer.
    void Answer(const std::string& out, const std::string& err, int exit) {
        std::ofstream(folder.path / "out.txt") << out;
        std::ofstream(folder.path / "err.txt") << err;
        std::ofstream(folder.path / "exit.txt") << exit;
    }

    // Clicks a button of the message box by its text.
    static ScriptedPrompt::DialogScript Click(const char* button) {
        // The lambda keeps only the pointer to the text, so callers pass string literals. The cast
        // holds only for message boxes; do not queue this for the compile or sizes dialog.
        return [button](QDialog& box) {
            // The text is compared with its ampersand, so "&Cancel" matches and "Cancel" clicks
            // nothing.
            for (QAbstractButton* b : static_cast<QMessageBox&>(box).buttons())
                if (b->text() == QLatin1String(button)) b->click();
            return 0;
        };
    }

    testsupport::TempFolder folder{"tovanel-compile"};
    projects::CompilerRunSettings previous;
    projects::TerminalProject project;
    RecordingEditor editor;  // running unless a test says otherwise
    // Declared last so that it is destroyed first: it points to the editor and the project, which
    // must outlive it.
    TerminalCompileDialog dialog{nullptr, &editor};
};

TEST_F(FakeCompile, TheDialogIsTheSettingsDialogWithACompileButton) {
    EXPECT_EQ(dialog.windowTitle(), "Terminal Settings");
    EXPECT_EQ(dialog.CompileButton()->text(), "&Compile");
    // In Qt a button with the action role neither accepts nor rejects the dialog by itself, so
    // whether a compile closes the dialog is left to the compile code.
    EXPECT_EQ(dialog.ButtonBox()->buttonRole(dialog.CompileButton()), QDialogButtonBox::ActionRole);
    EXPECT_NE(dialog.ButtonBox()->button(QDialogButtonBox::Close), nullptr);
    EXPECT_EQ(dialog.BarsDialog()->parent(), &dialog);
    EXPECT_EQ(dialog.Project(), &project);
}

// The sizes are found although the two parts stand on separate lines ending in CR LF. With exit
// code 0 and no error text, the sizes dialog is the only prompt, and the compile dialog then
// closes with result 1.
TEST_F(FakeCompile, WithoutWarningsOnlyTheSizesThenTheDialogCloses) {
    Answer("C:13107\r\nD:328\r\n", "", 0);
    ScriptedPrompt prompt;
    QStringList sizes;
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        sizes << dialog.BarsDialog()->CodeSizeLabel()->text() << dialog.BarsDialog()->DataSizeLabel()->text();
        return int(QDialog::Accepted);
    }));
    dialog.CompileButton()->click();
    EXPECT_EQ(sizes, QStringList({"Code size: 13107", "Data size: 328"}));
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "dialog");
    EXPECT_EQ(prompt.asked()[0].title, "Compilation Successful");
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(editor.sent, QStringList({"menucommand:504"}));  // the editor saves its files first
}

// Error text together with exit code 0 counts as a warning, not as an error. The answers are used
// in the order they are queued, so the message box must come first and the sizes second.
TEST_F(FakeCompile, WarningsComeBeforeTheSizes) {
    Answer("C:100 D:200\n", "Warning: prog.bas line 3:\nUnused variable X\n", 0);
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok).Then(ScriptedPrompt::DialogScript([](QDialog&) { return 1; }));
    dialog.CompileButton()->click();
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title, "Compilation Warning");
    EXPECT_EQ(prompt.asked()[0].text, "Warning: prog.bas line 3:\nUnused variable X\n");
    EXPECT_EQ(prompt.asked()[1].title, "Compilation Successful");
    EXPECT_EQ(dialog.result(), 1);
}

// Exit code 0 is a success even when no sizes can be read from the output. The raw output is shown
// in place of the sizes dialog, and the result is still 1.
TEST_F(FakeCompile, OutputWithoutASizeLineIsUnexpectedAndStillCloses) {
    Answer("compiled\n", "", 0);
    ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    dialog.CompileButton()->click();
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title, "Unexpected Compiler Output");
    EXPECT_EQ(prompt.asked()[0].text, "compiled\n");
    EXPECT_EQ(dialog.result(), 1);
}

TEST_F(FakeCompile, AnErrorByTheButtonChosen) {
    const std::string error = "Error: /p/prog.bas line 7:\nSyntax error\n";
    struct Case {
        const char* button;
        bool closes;
        QStringList editor;  // what reaches the editor after the save command
    };
    const Case cases[] = {
        {"&Edit Source", false, {"open:/p/prog.bas", "goto:7"}},
        {"Compiler &Options", false, {}},
        {"&Cancel", true, {}},
    };
    for (const Case& c : cases) {
        Answer("", error, 1);
        editor.sent.clear();
        // The same dialog serves all rows, so the result and the editor's list are cleared first;
        // otherwise a row could pass on what an earlier one left.
        dialog.setResult(0);
        ScriptedPrompt prompt;
        prompt.Then(Click(c.button));
        dialog.CompileButton()->click();
        ASSERT_EQ(prompt.asked().size(), 1u) << c.button;
        EXPECT_EQ(prompt.asked()[0].title, "Compilation Error") << c.button;
        EXPECT_EQ(dialog.result(), c.closes ? 1 : 0) << c.button;
        // The save command is sent before the compiler runs, so it is present whichever button is
        // chosen afterwards.
        EXPECT_EQ(editor.sent, QStringList({"menucommand:504"}) + c.editor) << c.button;
    }
    // After "Compiler &Options" the page can be changed and Compile given again.
    Answer("C:1 D:2", "", 0);
    ScriptedPrompt prompt;
    prompt.Then(ScriptedPrompt::DialogScript([](QDialog&) { return 1; }));
    // The Cancel row left the result at 1, so it goes back to 0 to make the last check depend on
    // this compile. Its output "C:1 D:2" has no line end and is still read.
    dialog.setResult(0);
    dialog.CompileButton()->click();
    EXPECT_EQ(dialog.result(), 1);
}

TEST_F(FakeCompile, NoSourceFileLeavesTheDialogOpen) {
    std::vector<QString> messages;
    // The sink captures a local vector by reference, so the former sink has to be back in place
    // before the test ends.
    const projects::ProjectMessageSink before = projects::SetProjectMessageSink(
        [&](projects::ProjectMessageKind, QObject*, const QString&, const QString& text) { messages.push_back(text); });
    project.Application()->ClearSourceFile();
    dialog.setResult(0);
    dialog.CompileButton()->click();
    projects::SetProjectMessageSink(before);
    EXPECT_EQ(messages, std::vector<QString>{"No source file specified"});
    // Without a source file the attempt ends with the message alone, and the result stays at the 0
    // set above.
    EXPECT_EQ(dialog.result(), 0);
}

TEST(RealCompile, HelloShowsTheSizesDrevlinReports) {
    testsupport::TempFolder folder{"tovanel-compile-real"};
    const projects::CompilerRunSettings previous =
        projects::SetCompilerRunSettings({QString::fromStdString(kDrevlin), 30000, 30000});
    // The program is copied so that the files a compile writes land in the temporary folder and
    // not among the examples.
    fs::copy_file(std::string(VQ_EXAMPLES_DIR) + "/hello.bas", folder.path / "hello.bas");
    // The summary as drevlin prints it for the program, run by hand.
    int status = 0;
    // Standard error is dropped so that the summary holds only what drevlin prints as normal
    // output. The expected sizes come from this run, so the test needs no change when the
    // compiler's code size does.
    const std::string summary = testsupport::RunCommand(
        "cd " + testsupport::ShellQuote(folder.path.string()) + " && " + kDrevlin + " -FD hello.bas 2>/dev/null", &status);
    ASSERT_EQ(testsupport::ExitCode(status), 0) << summary;
    // The pattern accepts any white space between the two sizes, or none, so it fits both a single
    // line and two lines.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("C:(\\d+)\\s*D:(\\d+)")).match(QString::fromStdString(summary));
    ASSERT_TRUE(m.hasMatch()) << summary;

    projects::TerminalProject project;
    project.Application()->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "hello.bas").string())));
    TerminalCompileDialog dialog(nullptr, nullptr);
    dialog.SetProject(&project);
    ScriptedPrompt prompt;
    QStringList sizes;
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        sizes << dialog.BarsDialog()->CodeSizeLabel()->text() << dialog.BarsDialog()->DataSizeLabel()->text();
        return 1;
    }));
    // Compile is called directly here; the button's path to it is covered by the FakeCompile
    // tests.
    dialog.Compile();
    projects::SetCompilerRunSettings(previous);
    EXPECT_EQ(sizes, QStringList({"Code size: " + m.captured(1), "Data size: " + m.captured(2)}));
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_TRUE(QFileInfo::exists(project.Application()->DebugFile()));
}

// File > Compile in the main window: a finished compile loads the program; the reader kinds of
// the page reach the loaded program even without a compile.
TEST(TerminalMainWindowCompile, FileCompileLoadsTheProgramAndAppliesReaderKinds) {
    runtime::StartRunTime({});
    testsupport::TempFolder folder{"tovanel-file-compile"};
    const projects::CompilerRunSettings previous =
        projects::SetCompilerRunSettings({QString::fromStdString(kDrevlin), 30000, 30000});
    fs::copy_file(std::string(VQ_EXAMPLES_DIR) + "/hello.bas", folder.path / "hello.bas");
    projects::TerminalProject project;
    termdbg::TerminalApplicationData data;
    termdbg::ConsoleWindow console;
    termdbg::TerminalProgramHandler handler{data, project, console};
    data.SetProject(&project);
    data.SetHandler(&handler);
    auto window = std::make_unique<termdbg::TerminalForm>(data, handler, project, console);
    // The handler is built before the window and the window needs the handler, so data and handler
    // are told of the window only now.
    data.SetWindow(window.get());
    handler.SetWindow(window.get());
    project.Application()->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "hello.bas").string())));

    ScriptedPrompt prompt;
    // Two scripts are queued because the dialogs nest: the click in this one starts the compile,
    // whose sizes dialog takes the next script before the click returns. The result set by the
    // compile is then handed back as this dialog's answer.
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& d) {
        EXPECT_EQ(static_cast<TerminalCompileDialog&>(d).Project(), &project);
        static_cast<TerminalCompileDialog&>(d).CompileButton()->click();
        return d.result();
    }));
    prompt.Then(ScriptedPrompt::DialogScript([](QDialog&) { return 1; }));  // the sizes
    window->Form().actionCompile->trigger();
    // The debugger exists only once a program is loaded, and the checks below use it, so the test
    // stops here if it is missing.
    ASSERT_NE(handler.Debugger(), nullptr);
    EXPECT_TRUE(window->CompileDialog()->Placed());

    // Reader kinds changed on the page without a compile apply to the loaded program.
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog& d) {
        // The entries of the box stand in the order of the mode values, so the constant serves as
        // the index.
        static_cast<TerminalCompileDialog&>(d).Widget()->ReaderModeBox(2)->setCurrentIndex(projects::readerVirtual);
        static_cast<TerminalCompileDialog&>(d).Widget()->ReaderModeBox(3)->setCurrentIndex(projects::readerReal);
        return 0;
    }));
    window->FileCompile();
    // portModes counts from 0 while the page counts ports from 1: port 2 is modes[1] and port 3 is
    // modes[2]. Port 1 was not touched and stays Auto.
    const auto& modes = handler.Debugger()->Machine().cardReaders.portModes;
    EXPECT_EQ(modes[0], int(projects::readerAuto));
    EXPECT_EQ(modes[1], int(projects::readerVirtual));
    EXPECT_EQ(modes[2], int(projects::readerReal));
    // The window refers to the handler, the project and the console, so it goes first, while they
    // and the prompt still exist.
    window.reset();
    projects::SetCompilerRunSettings(previous);
    project.ClearModified();
}

}  // namespace
