// The example projects: the version of a folder, the examples a kit folder offers and their
// menu, the first copy, the version question with each answer, the copy's failures, and the
// kit's own examples opened as multi-projects.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devenv/ExampleProjects.h"
#include "devenv/Project.h"
#include "projects/ApplicationSettings.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

namespace fs = std::filesystem;

// Drives the example functions of devenv against temporary folders, which Write fills, making
// missing parent folders on the way. The folder reading and the menu are tested alone first. The
// copy tests then share a fixture with a kit folder and a user folder, and look at the path
// PrepareExample returns and at the files left behind. A ScriptedPrompt holds the answers and
// records what was asked, so it is set up before the call that may ask. The last test runs the
// built examples through the same copy and loads the result.
void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// fails when the file is missing.
std::string ExamplesReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

QString ExamplesQ(const std::string& text) { return QString::fromStdString(text); }

TEST(ExampleProjects, ReadsTheVersionOfAFolder) {
    testsupport::TempFolder folder("version");
    struct Case {
        const char* text;  // null: no file
        int version;
    };
    // Leading blanks are skipped and reading stops after the number, so "  12 and more" gives 12.
    // Text without a number counts as 0, the same as having no version file.
    const Case cases[] = {{nullptr, 0}, {"3\n", 3}, {"  12 and more", 12}, {"none", 0}, {"", 0}, {"-5", -5}};
    int n = 0;
    for (const Case& c : cases) {
        // A fresh folder per case, named 0 to 5, keeps one case's version file from being read by
        // the next.
        const std::string dir = folder / std::to_string(n++);
        fs::create_directory(dir);
        if (c.text) Write(dir + "/version", c.text);
        EXPECT_EQ(devenv::ReadExampleVersion(ExamplesQ(dir)), c.version) << (c.text ? c.text : "(no file)");
    }
    // A missing folder gives -1, unlike an existing folder without a version file, which gives 0.
    EXPECT_EQ(devenv::ReadExampleVersion(ExamplesQ(folder / "missing")), -1);
    fs::create_directories(folder / "unreadable/version");  // a "version" that cannot be read
    EXPECT_EQ(devenv::ReadExampleVersion(ExamplesQ(folder / "unreadable")), -2);
}

TEST(ExampleProjects, OffersFoldersWithTheirProjectFile) {
    testsupport::TempFolder kit("kit");
    // An example needs a project file named like its folder. foo and Bar qualify; NoProject holds
    // another name, .hidden starts with a dot, and Top.VQP lies outside any sub-folder.
    Write(kit / "foo/foo.VQP", "");
    Write(kit / "Bar/Bar.VQP", "");
    Write(kit / "NoProject/other.VQP", "");
    Write(kit / ".hidden/.hidden.VQP", "");
    Write(kit / "Top.VQP", "");
    // The list is sorted: Bar comes before foo although foo was created first.
    EXPECT_EQ(devenv::ListExamples(ExamplesQ(kit.path)), QStringList({"Bar", "foo"}));

    // Declared before the actions it is parent of, so it is destroyed after them. The other way
    // round, the window would delete actions that live on the stack.
    QWidget window;
    QAction action(QStringLiteral("&Example Projects"), &window);
    QStringList opened;
    devenv::CreateExamplesMenu(&action, &window, ExamplesQ(kit.path), [&](const QString& name) { opened << name; });
    ASSERT_TRUE(action.menu());
    EXPECT_TRUE(action.isEnabled());
    const QList<QAction*> entries = action.menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1]->text(), QStringLiteral("foo"));
    // Entry 1 is foo by the sorted order. The callback has to run within trigger(), as the next
    // line already reads its result.
    entries[1]->trigger();
    EXPECT_EQ(opened, QStringList{"foo"});

    QAction none(QStringLiteral("&Example Projects"), &window);
    devenv::CreateExamplesMenu(&none, &window, ExamplesQ(kit / "no-such-folder"), [](const QString&) {});
    EXPECT_FALSE(none.isEnabled());
    EXPECT_EQ(none.menu(), nullptr);
}

class ExampleCopyTest : public ::testing::Test {
protected:
    testsupport::TempFolder kit{"kit"};
    testsupport::TempFolder user{"user"};

    void SetUp() override {
        Write(kit / "Demo/Demo.VQP", "kit project");
        Write(kit / "Demo/demo.bas", "kit source");
        // This file and the sub-folder below exist only to show that the copy leaves them out.
        Write(kit / "Demo/.secret", "hidden");
        Write(kit / "Demo/sub/inner.bas", "sub-folder");
    }
    // Gives the path of the project in the user's folder, or an empty string when nothing is to be
    // opened.
    QString Prepare() { return devenv::PrepareExample("Demo", ExamplesQ(kit.path), ExamplesQ(user.path), nullptr); }
    QString UserProject() { return ExamplesQ(user / "Demo/Demo.VQP"); }
};

TEST_F(ExampleCopyTest, FirstUseCopiesWithoutAQuestion) {
    testsupport::ScriptedPrompt prompt;
    EXPECT_EQ(Prepare(), UserProject());
    EXPECT_EQ(ExamplesReadFile(user / "Demo/Demo.VQP"), "kit project");
    EXPECT_EQ(ExamplesReadFile(user / "Demo/demo.bas"), "kit source");
    EXPECT_FALSE(fs::exists(user / "Demo/.secret"));
    EXPECT_FALSE(fs::exists(user / "Demo/sub"));
    EXPECT_TRUE(prompt.asked().empty());
}

TEST_F(ExampleCopyTest, EqualVersionsOpenTheUsersCopyAsItIs) {
    // The empty round must come first: it writes no version files, so both sides read as 0. The
    // files written for "4" stay in the folders afterwards.
    for (const char* version : {"", "4"}) {
        SCOPED_TRACE(version);
        if (*version) {
            Write(kit / "Demo/version", version);
            Write(user / "Demo/version", version);
        }
        // Differs from the kit's "kit project", so an overwritten copy would show.
        Write(user / "Demo/Demo.VQP", "mine");
        testsupport::ScriptedPrompt prompt;
        EXPECT_EQ(Prepare(), UserProject());
        EXPECT_EQ(ExamplesReadFile(user / "Demo/Demo.VQP"), "mine");
    }
}

TEST_F(ExampleCopyTest, OtherVersionsAsk) {
    struct Case {
        const char* kitVersion;
        const char* userVersion;
        QMessageBox::StandardButton answer;
        const char* word;
        bool opens;
        const char* project;  // the user's project file afterwards
    };
    const Case cases[] = {
        {"3", "2", QMessageBox::Yes, "more recent", true, "kit project"},
        {"2", "3", QMessageBox::Yes, "previous", true, "kit project"},
        {"3", "2", QMessageBox::No, "more recent", true, "mine"},
        {"3", "2", QMessageBox::Cancel, "more recent", false, "mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kitVersion) + " " + c.userVersion + " " + c.word);
        // Written anew for every case, because a Yes before it has put the kit's files into the
        // user's folder.
        Write(kit / "Demo/version", c.kitVersion);
        Write(user / "Demo/version", c.userVersion);
        Write(user / "Demo/Demo.VQP", "mine");
        // The kit has no such file. It must survive a Yes too: the copy replaces files by name and
        // does not empty the folder.
        Write(user / "Demo/notes.txt", "the user's own");
        testsupport::ScriptedPrompt prompt;
        prompt.Then(c.answer);
        EXPECT_EQ(Prepare(), c.opens ? UserProject() : QString());
        // Stops here on a wrong count, since the lines below index the first prompt.
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].what, "question");
        EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Selvandor Development Environment"));
        const QString text = prompt.asked()[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Different version of example Demo available.")));
        // Both %1 marks take the same word, as in "A previous version of example code is
        // available. Use this previous version".
        EXPECT_TRUE(text.contains(QStringLiteral("A %1 version of example code is available. Use this %1 version")
                                      .arg(QString::fromLatin1(c.word))));
        EXPECT_EQ(ExamplesReadFile(user / "Demo/Demo.VQP"), c.project);
        EXPECT_EQ(ExamplesReadFile(user / "Demo/notes.txt"), "the user's own");
        // The version file is copied along, so after a Yes both sides are equal and the next use
        // would not ask again.
        if (c.answer == QMessageBox::Yes) {
            EXPECT_EQ(ExamplesReadFile(user / "Demo/version"), c.kitVersion);
        }
    }
}

TEST_F(ExampleCopyTest, FailuresAreToldAndNothingOpens) {
    struct Case {
        const char* name;
        // Run inside the loop, not while the table is built. Otherwise the second case's removal
        // would already spoil the kit for the first.
        std::function<void()> setUp;
        QString text;
    };
    const std::vector<Case> cases = {
        {"a file of the copy that cannot be replaced",
         [&] {
             Write(user / "Demo/Demo.VQP", "mine");
             Write(kit / "Demo/version", "2");
             // A non-empty folder in the place of demo.bas cannot be overwritten by a file.
             // Version 2 against none, read as 0, raises the question whose Yes starts the copy.
             fs::create_directories(user / "Demo/demo.bas/blocked");
         },
         QStringLiteral("Can't copy file demo.bas")},
        {"no project file in the kit's folder",
         [&] {
             // The kit stays without its project file from here on, so this case has to be the
             // last one.
             fs::remove(kit / "Demo/Demo.VQP");
         },
         QStringLiteral("Project file %1 not found").arg(ExamplesQ(kit / "Demo/Demo.VQP"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        testsupport::ScriptedPrompt prompt;
        // Answers are used in order. Only the first case has a user's copy and so gets the version
        // question before the warning; the second goes straight to the warning.
        if (fs::exists(user / "Demo/Demo.VQP")) prompt.Then(QMessageBox::Yes);
        prompt.Then(QMessageBox::Ok);
        EXPECT_EQ(Prepare(), QString());
        ASSERT_FALSE(prompt.asked().empty());
        EXPECT_EQ(prompt.asked().back().what, "warning");
        EXPECT_EQ(prompt.asked().back().title, QStringLiteral("Example Project"));
        EXPECT_EQ(prompt.asked().back().text, c.text);
        // Also removes the folder blocking demo.bas, so the next case starts as a first copy.
        fs::remove_all(user.path / "Demo");
    }
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    EXPECT_EQ(devenv::PrepareExample("Missing", ExamplesQ(kit.path), ExamplesQ(user.path), nullptr), QString());
    EXPECT_EQ(prompt.asked().back().text, QStringLiteral("Can't read directory %1").arg(ExamplesQ(kit / "Missing")));
}

TEST(KitExamples, OpenAsMultiProjectsWithTheirCardPairs) {
    const QString kit = QStringLiteral(VQ_BINARY_DIR "/bin/Examples");
    const QStringList examples = devenv::ListExamples(kit);
    // The full list is compared, so adding or renaming a kit example means changing this line.
    EXPECT_EQ(examples, QStringList({"Counter", "Errors", "Store"}));
    // Shared by the examples without a clash, as each is copied into a sub-folder of its own name.
    testsupport::TempFolder user("user");
    for (const QString& name : examples) {
        SCOPED_TRACE(name.toStdString());
        testsupport::ScriptedPrompt prompt;
        const QString file = devenv::PrepareExample(name, kit, ExamplesQ(user.path), nullptr);
        ASSERT_FALSE(file.isEmpty());
        // Read from the user's copy, so this also shows that the version file came along.
        EXPECT_EQ(devenv::ReadExampleVersion(QFileInfo(file).absolutePath()), 1);
        devenv::Project project{QFileInfo(file)};
        ASSERT_TRUE(project.EnsureLoaded());
        // Exactly one terminal program and one card are required before either is taken by index 0
        // below.
        ASSERT_EQ(project.TerminalPrograms().size(), 1);
        ASSERT_EQ(project.Cards().size(), 1);
        projects::TerminalProject* terminal = project.TerminalPrograms()[0].project;
        projects::CardProject* card = project.Cards()[0].project;
        // Loading the multi-project is followed by loading each part on its own, before its
        // application is asked for.
        ASSERT_TRUE(terminal->EnsureLoaded());
        ASSERT_TRUE(card->EnsureLoaded());
        // The source files must exist on disk, so a project naming a file that the copy left out
        // fails here.
        EXPECT_TRUE(terminal->Application()->SourceFile().isFile());
        EXPECT_TRUE(card->Application(0)->SourceFile().isFile());
        EXPECT_TRUE(project.TerminalPrograms()[0].checked);
    }
}

}  // namespace
