// Brolwick's start-up without its window: the command line, the project it opens, and the
// messages of a project that cannot be loaded or whose program is not compiled.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QFileInfo>

#include <filesystem>

#include "carddebugger/ApplicationData.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/StartUp.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

// Each test gets its own temporary folder as the current directory, so relative names on the
// command line resolve there and no project file is found by accident. Start runs the real
// start-up code on the fixture's objects, and the tests then read the outcome from the project,
// handler and data.
class StartUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::UsePrivateIpcFolder(); }
    void SetUp() override {
        previous = QDir::currentPath();
        QDir::setCurrent(Folder());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time the folder object goes.
    void TearDown() override { QDir::setCurrent(previous); }
    QString Folder() const { return QString::fromStdString(folder.path.string()); }
    bool Start(std::vector<const char*> arguments) {
        // The program name takes index 0, as in main. The array has no closing null pointer, so
        // the count passed along is its only limit.
        arguments.insert(arguments.begin(), "brolwick");
        return carddbg::StartUp(process, int(arguments.size()), arguments.data());
    }

    // Declaration order matters: handler is built from data and project, and process from data,
    // handler, window and project. Members are constructed from top to bottom and destroyed in
    // reverse, so the objects referred to must stay above their users.
    testsupport::TempFolder folder{"cardstart"};
    QString previous;
    projects::CardProject project;
    carddbg::SelvandorApplicationData data;
    carddbg::CardWindow window;
    carddbg::SelvandorProgramHandler handler{data, project};
    carddbg::CardDebuggerProcess process{data, handler, window, project};
};

// With no project named, start-up still succeeds: the project has no file and counts as
// unmodified, there is no debugger, and the title carries no project name after "Selvandor
// Program".
TEST_F(StartUp, WithoutArguments) {
    testsupport::ScriptedPrompt prompt;
    ASSERT_TRUE(Start({}));
    EXPECT_EQ(project.ProjectFile(), nullptr);
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(project.TargetShortName(), "VQ3.9");
    EXPECT_EQ(handler.Debugger(), nullptr);
    data.UpdateTitle();
    EXPECT_EQ(data.Title(), "Selvandor Program");
}

// Neither file exists. The failed load of the first is reported, then the surplus argument, and
// start-up still returns true. Exactly two boxes means that no load of y.vqc was reported.
TEST_F(StartUp, TwoArgumentsOpenTheFirstAndWarn) {
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok).Then(QMessageBox::Ok);
    ASSERT_TRUE(Start({"x.vqc", "y.vqc"}));
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title, "VQC File Error");
    // The message gives the full path with the extension as .VQC, although the argument was
    // written x.vqc. The canonical path is expected because the current directory may be reported
    // with symbolic links resolved.
    EXPECT_EQ(prompt.asked()[0].text, "Couldn't load file " + QDir(Folder()).canonicalPath() + "/x.VQC");
    EXPECT_EQ(prompt.asked()[1].title, "Selvandor Debugger");
    EXPECT_EQ(prompt.asked()[1].text, "Too many parameters");
    EXPECT_FALSE(project.IsModified());
}

// Unlike a missing project file, a missing response file is fatal: Start returns false after one
// critical box. The wording is only checked for being present.
TEST_F(StartUp, AnUnreadableResponseFileEndsTheStart) {
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    EXPECT_FALSE(Start({"@missing.txt"}));
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "critical");
    EXPECT_EQ(prompt.asked()[0].title, "Fatal Error");
    EXPECT_FALSE(prompt.asked()[0].text.isEmpty());
}

TEST_F(StartUp, AProjectWhoseProgramIsNotCompiled) {
    // Only the name is used; the source file is never created, and neither is a compiled demo.DBG.
    const QString source = Folder() + "/demo.bas";
    {
        // The project is written and its object destroyed before start-up, so what the fixture's
        // own project holds afterwards has been read from disk.
        projects::CardProject demo;
        demo.Application(0)->SetSourceFile(QFileInfo(source));
        demo.SetVirtualReader(0);
        demo.SetProjectFileName(Folder() + "/demo.vqc");
        ASSERT_TRUE(demo.Save());
    }
    testsupport::ScriptedPrompt prompt;
    // The box offers to compile, and Cancel declines. Start-up still succeeds with the project
    // open but no debugger.
    prompt.Then(QMessageBox::Cancel);
    ASSERT_TRUE(Start({"demo"}));  // a relative name without extension: demo.VQC, found case-blind
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "warning");
    EXPECT_EQ(prompt.asked()[0].title, "Selvandor Program");
    // This is code 4 of the ProgramFileErrors table with its path flag set: the box puts the path
    // and a colon before the bare text.
    EXPECT_EQ(prompt.asked()[0].text,
              QFileInfo(Folder() + "/demo.DBG").absoluteFilePath() + ": file not found. Please compile");
    EXPECT_EQ(handler.Debugger(), nullptr);
    // The project keeps the name it was opened under.
    EXPECT_EQ(data.Title().toStdString(), "Selvandor Program: demo.VQC");
    // Loading again, not from an opening, fails without a message.
    EXPECT_FALSE(handler.CheckAndLoad());
    EXPECT_EQ(prompt.asked().size(), 1u);
}

// A message either names the file in its text or leaves that to the caller through withPath. Code
// 103 offers a recompile but has the path in its text already, so its flag is false. Code 111 gets
// the general wording with the number in it.
TEST(ProgramFileErrors, Table) {
    struct Case {
        int code;
        const char* text;
        bool offer;
        bool withPath;
    };
    const Case cases[] = {
        {0, "", false, false},
        {4, "file not found. Please compile", true, true},
        {8, "/p/a.DBG: file read error", false, false},
        {32, "Insufficient memory", false, false},
        {101, "/p/a.DBG: unknown version (software update required)", false, false},
        {102, "obsolete version (please re-compile)", true, true},
        {103, "/p/a.DBG is not a Selvandor Program image. Please re-compile", true, false},
        {104, "/p/a.DBG is not a Velmora Image File", false, false},
        {105, "/p/a.DBG: error in file", false, false},
        {107, "/p/a.DBG contains an unrecognised library", false, false},
        {108, "/p/a.DBG: unsupported library version (software update required)", false, false},
        {109, "/p/a.DBG: library data missing - use Velmora .DEF files to include libraries", false, false},
        {110, "/p/a.DBG: bad library data", false, false},
        {111, "/p/a.DBG: error 111 loading file", false, false},
        {112, "/p/a.DBG: source file not found", false, false},
        {113, "source has changed. Please re-compile", true, true},
    };
    for (const Case& c : cases) {
        const carddbg::ProgramFileError e = carddbg::ProgramFileErrorMessage("/p/a.DBG", c.code);
        EXPECT_EQ(e.text, c.text) << c.code;
        EXPECT_EQ(e.offerRecompile, c.offer) << c.code;
        // The flag is compared only where a recompile is offered; in the other rows its value in
        // the table is a filler.
        if (c.offer) {
            EXPECT_EQ(e.withPath, c.withPath) << c.code;
        }
    }
}

}  // namespace

namespace {

// The search takes the first line that starts with "Error: " and ends in a colon, passing over
// banners and warnings, and copes with both CR LF and LF. Without a readable number the line is 0,
// and a " line x" part is still cut from the file name. If no line fits, found is false and file
// holds the last line of the output, as "last" shows.
TEST(CompilationErrors, FirstErrorLine) {
    struct Case {
        const char* output;
        bool found;
        const char* file;
        int line;
    };
    const Case cases[] = {
        {"Drevlin\r\nError: /p/card.bas line 12:\r\nUndefined symbol\r\n", true, "/p/card.bas", 12},
        {"Error: /p/card.bas line x:\nmore", true, "/p/card.bas", 0},
        {"Error: /p/inc.def:\nbad file", true, "/p/inc.def", 0},
        {"Warning: /p/a.bas line 3:\nError: /p/b.bas line 4:\n", true, "/p/b.bas", 4},
        {"error: /p/a.bas line 3:\nlast", false, "last", 0},  // letter case counts
        {"Error: /p/a.bas line 3\nlast", false, "last", 0},   // no final colon
    };
    for (const Case& c : cases) {
        const carddbg::CompilationError e = carddbg::FindCompilationError(c.output);
        EXPECT_EQ(e.found, c.found) << c.output;
        EXPECT_EQ(e.file.toStdString(), c.file) << c.output;
        EXPECT_EQ(e.line, c.line) << c.output;
    }
}

TEST(CompilationErrors, TheBoxAnswers) {
    // Builds a script that presses the button whose text matches exactly, including the & of its
    // shortcut key. The text is captured as a bare pointer, so it must outlive the script; the
    // callers pass string literals.
    auto click = [](const char* text) {
        return testsupport::ScriptedPrompt::DialogScript([text](QDialog& dialog) {
            // The cast is valid only while the scripted dialog really is a QMessageBox.
            for (QAbstractButton* b : static_cast<QMessageBox&>(dialog).buttons())
                if (b->text() == QLatin1String(text)) b->click();
            return 0;
        });
    };
    testsupport::ScriptedPrompt prompt;
    // The scripts are used in order, one for each call below: Edit Source returns 0, Compiler
    // Options 1 and Cancel 2.
    prompt.Then(click("&Edit Source")).Then(click("Compiler &Options")).Then(click("&Cancel"));
    QString file;
    // Starting at -1 makes the later 7 proof that the call filled it in.
    int line = -1;
    EXPECT_EQ(carddbg::ShowCompilationError(nullptr, "Error: /p/a.bas line 7:\nbad", file, line), 0);
    // File and line are checked straight after the first call, since the later calls reuse the
    // same variables and would find the values already there.
    EXPECT_EQ(file.toStdString(), "/p/a.bas");
    EXPECT_EQ(line, 7);
    EXPECT_EQ(carddbg::ShowCompilationError(nullptr, "Error: /p/a.bas line 7:\nbad", file, line), 1);
    EXPECT_EQ(carddbg::ShowCompilationError(nullptr, "Error: /p/a.bas line 7:\nbad", file, line), 2);
    ASSERT_EQ(prompt.asked().size(), 3u);
    EXPECT_EQ(prompt.asked()[0].title.toStdString(), "Compilation Error");
}

}  // namespace
