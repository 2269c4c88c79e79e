// The build driver against a fake compiler (a shell script that answers per source file): the
// classification of the compiler's messages, the order of a multi-project build and where a
// failure ends it, running projects skipped, up-to-date skips, a missing source, a missing
// compiler and a compiler that hangs (ended by the run's time limit).
#include <gtest/gtest.h>

#include <QColor>
#include <QTextBlock>
#include <QTextFragment>
#include <QTreeWidgetItem>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "devenv/BuildDriver.h"
#include "devenv/TreeItems.h"
#include "devenv/CompilerOutputBrowser.h"
#include "devenv/ExampleProjects.h"
#include "devenv/Project.h"
#include "testsupport/gui/RecordingEditor.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/ProjectMessages.h"
#include "projects/TerminalProject.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using devenv::BuildDriver;
using enum devenv::TreeItemKind;
using enum devenv::TreeItemRole;
using devenv::ClassifiedLine;

TEST(BuildDriverLines, ClassifiesTheCompilersMessages) {
    struct Case {
        const char* line;
        // The part in front of the link, or the whole line when there is no link.
        const char* text;
        // Given back as raw text: the row with the "<a href=x>" name expects its markup unescaped
        // at this stage.
        const char* link;
        const char* after;
        // The running colour after the call, which is also what the next row starts with.
        const char* colour;
    };
    // In order: the colour carries over from one line to the next.
    const Case cases[] = {
        {"Compiling prog.bas", "Compiling prog.bas", "", "", "black"},
        {"Error:no blank", "Error:no blank", "", "", "black"},
        {"error: lower case", "error: lower case", "", "", "black"},
        {"Warning: prog.bas line 3:", "Warning: ", "prog.bas line 3", ":", "DarkGoldenRod"},
        {"Variable x is never used", "Variable x is never used", "", "", "DarkGoldenRod"},
        {"Error: prog.bas line 12:", "Error: ", "prog.bas line 12", ":", "red"},
        {"Undefined symbol", "Undefined symbol", "", "", "red"},
        {"Error: Out of memory", "Error: Out of memory", "", "", "red"},
        {"Warning: no position", "Warning: no position", "", "", "DarkGoldenRod"},
        {"Error: :", "Error: ", "", "", "red"},
        {"Warning: <a href=x>y</a> line 2:", "Warning: ", "<a href=x>y</a> line 2", ":", "DarkGoldenRod"},
    };
    // Must equal "black", which the first three rows expect before any prefix has changed it.
    QString colour = devenv::colours::plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The colour is passed in and changed in place, so the check on it below reads the state
        // left for the next row.
        const ClassifiedLine shown = devenv::ClassifyErrorLine(QString::fromUtf8(c.line), colour);
        EXPECT_EQ(shown.text, QString::fromUtf8(c.text));
        EXPECT_EQ(shown.linkText, QString::fromUtf8(c.link));
        EXPECT_EQ(shown.after, QString::fromUtf8(c.after));
        EXPECT_EQ(colour, QString::fromUtf8(c.colour));
    }
}

TEST(BuildDriverLines, SplitsALinkTextAtItsLastLineWord) {
    struct Case {
        const char* text;
        const char* folder;
        const char* file;
        // 0 when the word "line" is there without a number after it, -1 when the word itself is
        // missing.
        int line;
    };
    const Case cases[] = {
        {"prog.bas line 12", "/src", "/src/prog.bas", 12},
        {"/abs/my line 3.bas line 4", "/src", "/abs/my line 3.bas", 4},
        {"sub/inc.bas line 1", "/src", "/src/sub/inc.bas", 1},
        {"prog.bas line x", "/src", "/src/prog.bas", 0},
        {"prog.bas", "/src", "/src/prog.bas", -1},
        {"//net//x/../y.bas line 2", "/src", "/net/y.bas", 2},
    };
    for (const Case& c : cases) {
        const devenv::LinkTarget target = devenv::SplitLinkText(QString::fromUtf8(c.text), QString::fromUtf8(c.folder));
        EXPECT_EQ(target.file, QString::fromUtf8(c.file)) << c.text;
        EXPECT_EQ(target.line, c.line) << c.text;
    }
}

// A file that can't be opened gives an empty string and no error. Compiled() relies on this: while
// no compiler has run there is no log file, and the result is "".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The text fragments of the output with their colours.
struct Piece {
    QString text;
    // One of the four names known to Pieces(), or empty for another colour, so an unexpected
    // colour fails a comparison.
    QString colour;
    // Empty for text that is not a link.
    QString href;
};
// Flattens the document to its visible pieces in reading order. A fragment is a run of text in one
// format, so a line with a link becomes several pieces, while lines of one colour parted by line
// breaks may share a fragment and have to be split here.
std::vector<Piece> Pieces(const QTextDocument* document) {
    std::vector<Piece> pieces;
    const std::vector<std::pair<QColor, QString>> names = {{QColor("blue"), "blue"},
                                                           {QColor("black"), "black"},
                                                           {QColor("red"), "red"},
                                                           {QColor("DarkGoldenRod"), "DarkGoldenRod"}};
    // next() after the last block gives an invalid block, which ends the loop.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            QString colour;
            for (const auto& [value, name] : names)
                if (format.foreground().color() == value) colour = name;
            // Line breaks inside a block are stored as the line separator character, not as a
            // newline.
            const QStringList parts = it.fragment().text().split(QChar(QChar::LineSeparator));
            for (const QString& part : parts) {
                // Non-breaking blanks would make text that looks the same compare unequal.
                // Trimming also removes the blank that ends "Error: ", so the tests expect
                // "Error:", and pieces of blanks alone are dropped.
                const QString text = QString(part).replace(QChar(QChar::Nbsp), QChar(u' ')).trimmed();
                if (!text.isEmpty()) pieces.push_back({text, colour, format.isAnchor() ? format.anchorHref() : QString()});
            }
        }
    }
    return pieces;
}

// Lets a test declare the program up to date without a real compiled file on disk.
class TestTerminal : public projects::TerminalProject {
public:
    using TerminalProject::TerminalProject;
    bool upToDate = false;
    // The flag can only force a yes. While it is false the real check still decides.
    bool IsUpToDate(projects::ApplicationSettings* settings) override {
        return upToDate || TerminalProject::IsUpToDate(settings);
    }
};

// A card whose applications are those of a multi-application card when it has more than one.
class TestCard : public projects::CardProject {
public:
    using CardProject::CardProject;
    bool IsPluvane() const override { return ApplicationCount() > 1; }
};

// A tree of sub-project items over projects in a temporary folder, and a fake compiler that
// for the source NAME.bas writes NAME.err to standard error and NAME.out to standard output,
// exits with the number in NAME.exit (0 without it), hangs when NAME.hang exists, and logs
// the source's name.
class BuildDriverTest : public ::testing::Test {
protected:
    // Declared first because the initializer of log needs its path, and members are initialized in
    // the order of declaration.
    testsupport::TempFolder folder{"build"};
    QString log = QString::fromStdString(folder / "compiled.log");
    // Handed to the driver in SetUp, so it is declared ahead of it and outlives it.
    devenv::CompilerOutputBrowser output;
    // Owns the projects made by Terminal() and Card(). The tree items hold bare pointers to them.
    std::vector<std::unique_ptr<projects::BaseProject>> projects;
    // Owns the top items only; a QTreeWidgetItem deletes its children itself.
    std::vector<std::unique_ptr<QTreeWidgetItem>> roots;
    // Item texts such as "b.vqt", not paths, since the hook in SetUp compares with the text of
    // column 0.
    QStringList running;
    int refreshes = 0;
    // Counts the requests to show the compiler output; requests to hide it are not counted.
    int shown = 0;
    std::vector<std::pair<QTreeWidgetItem*, projects::BaseProject*>> settingsAsked;
    // Only the text of a message is kept, without its kind or title.
    std::vector<QString> messages;
    // The settings and the sink live outside the fixture, so the old ones are kept here for
    // TearDown.
    projects::CompilerRunSettings previousSettings;
    projects::ProjectMessageSink previousSink;
    std::unique_ptr<BuildDriver> driver;

    // Installs the fake compiler and the recording sink before the driver is made, so that no test
    // starts the real compiler unless it asks for it.
    void SetUp() override {
        const std::string script = folder / "fake-drevlin";
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // before it is run. For "t2.bas" the script logs "t2", copies t2.err and t2.out if they
        // exist and exits with the number in t2.exit. The name is logged before the hang, so a
        // hanging source still shows in the log. "exec" lets sleep take over the shell's process,
        // which keeps the number in the .pid file that of the hanging process.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do case \"$a\" in *.bas) src=\"${a%.bas}\";; esac; done\n"
                                 "echo \"$(basename \"$src\")\" >> '"
                              << log.toStdString()
                              << "'\n"
                                 "[ -f \"$src.hang\" ] && { echo $$ > \"$src.pid\"; exec sleep 600; }\n"
                                 "[ -f \"$src.err\" ] && cat \"$src.err\" >&2\n"
                                 "[ -f \"$src.out\" ] && cat \"$src.out\"\n"
                                 "[ -f \"$src.exit\" ] && exit $(cat \"$src.exit\")\n"
                                 "exit 0\n";
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        previousSettings = projects::SetCompilerRunSettings({QString::fromStdString(script)});
        // The sink captures this fixture, so it must be taken out again before the fixture is
        // destroyed.
        previousSink = projects::SetProjectMessageSink(
            [this](projects::ProjectMessageKind, QObject*, const QString&, const QString& text) { messages.push_back(text); });
        devenv::BuildHooks hooks;
        // Asked per item, which lets a test mark one sub-project of a tree as running and leave
        // its neighbours free.
        hooks.isDebuggerRunning = [this](QTreeWidgetItem* item) { return running.contains(item->text(0)); };
        hooks.refreshTree = [this] { ++refreshes; };
        hooks.showCompilerOutput = [this](bool show) { shown += show ? 1 : 0; };
        hooks.editProjectSettings = [this](QTreeWidgetItem* item, projects::BaseProject* project) {
            settingsAsked.emplace_back(item, project);
        };
        driver = std::make_unique<BuildDriver>(output, nullptr, hooks);
    }
    // Also undoes the compiler and the sink that single tests install for themselves. If the sink
    // stayed, a message in a later test would reach a destroyed fixture.
    void TearDown() override {
        projects::SetCompilerRunSettings(previousSettings);
        projects::SetProjectMessageSink(previousSink);
    }

    // Writes the files the fake compiler looks for, and leaves out those with default values:
    // Source("t2", "bad", {}, 1) makes t2.bas, t2.err and t2.exit but no t2.out. The exit code is
    // independent of the messages, so a failure needs it set explicitly.
    void Source(const std::string& name, const std::string& err = {}, const std::string& out = {}, int exit = 0) {
        std::ofstream(folder / (name + ".bas")) << "Rem " << name << "\n";
        if (!err.empty()) std::ofstream(folder / (name + ".err")) << err;
        if (!out.empty()) std::ofstream(folder / (name + ".out")) << out;
        if (exit != 0) std::ofstream(folder / (name + ".exit")) << exit;
    }
    // Sets the source's name without creating the file; that is up to Source(). The returned
    // pointer stays valid as the list grows, because only the owning pointers move.
    TestTerminal* Terminal(const std::string& name) {
        auto project = std::make_unique<TestTerminal>(QFileInfo(QString::fromStdString(folder / (name + ".vqt"))));
        project->Application()->SetSourceFile(QFileInfo(QString::fromStdString(folder / (name + ".bas"))));
        auto* raw = project.get();
        projects.push_back(std::move(project));
        return raw;
    }
    // One application compiles NAME.bas, several compile NAME-1.bas, NAME-2.bas and so on, so
    // Card("multi", 3) needs sources named "multi-1" to "multi-3".
    projects::CardProject* Card(const std::string& name, int applications = 1) {
        auto project = std::make_unique<TestCard>(QFileInfo(QString::fromStdString(folder / (name + ".vqc"))));
        while (project->ApplicationCount() < applications) project->AddApplication();
        for (int i = 0; i < applications; ++i) {
            // Applications are indexed from 0 but the file names count from 1.
            const std::string source = applications == 1 ? name : name + "-" + std::to_string(i + 1);
            project->Application(i)->SetSourceFile(QFileInfo(QString::fromStdString(folder / (source + ".bas"))));
        }
        auto* raw = project.get();
        projects.push_back(std::move(project));
        return raw;
    }
    // With a parent the new item belongs to it; without one the caller must take ownership.
    static QTreeWidgetItem* Item(QTreeWidgetItem* parent, int kind, const QString& text, QObject* project = nullptr) {
        auto* item = parent ? new QTreeWidgetItem(parent, kind) : new QTreeWidgetItem(kind);
        item->setText(0, text);
        // The parameter makes the pointer a QObject pointer before its type is dropped. An untyped
        // pointer can only be read back as the type it was made from, so storing a derived pointer
        // directly would be wrong if the base lay at another address.
        if (project) item->setData(0, ProjectRole, QVariant::fromValue(static_cast<void*>(project)));
        return item;
    }
    // A multi-project item with the terminal programs and cards given by name.
    QTreeWidgetItem* MultiProject(const std::vector<std::string>& terminals, const std::vector<std::string>& cards) {
        // This top item carries no project of its own; only the sub-project items below the two
        // groups do.
        roots.push_back(std::unique_ptr<QTreeWidgetItem>(Item(nullptr, ProjectItem, "demo.vqp")));
        QTreeWidgetItem* root = roots.back().get();
        QTreeWidgetItem* terminalGroup = Item(root, TerminalGroupItem, "Terminal Programs");
        QTreeWidgetItem* cardGroup = Item(root, CardGroupItem, "Selvandors");
        for (const std::string& name : terminals) Item(terminalGroup, TerminalItem, QString::fromStdString(name + ".vqt"), Terminal(name));
        for (const std::string& name : cards) Item(cardGroup, CardItem, QString::fromStdString(name + ".vqc"), Card(name));
        return root;
    }
    // A null project leaves the item without project data, for a test that sets it in its own way.
    QTreeWidgetItem* Single(int kind, const std::string& name, QObject* project) {
        roots.push_back(std::unique_ptr<QTreeWidgetItem>(Item(nullptr, kind, QString::fromStdString(name), project)));
        return roots.back().get();
    }
    // One source name per line in the order of the compiler runs, without folder or extension.
    std::string Compiled() { return ReadFile(log.toStdString()); }
    QString Path(const std::string& name) { return QString::fromStdString(folder / name); }
};

// The first message line gives three pieces: "Error:", the link and the colon. The next line has
// no prefix and keeps the red, its carriage return is gone, and "<X>" survives as text, so it was
// not taken for markup. "Code size" is black although the line before it was a warning: standard
// output does not inherit the colour of the error text.
TEST_F(BuildDriverTest, ShowsErrorsAsColouredLinesToTheSource) {
    Source("prog", "Error: prog.bas line 3:\nUndefined symbol <X>\r\nWarning: no position\n",
           "Code size: 31 bytes\n", 1);
    QTreeWidgetItem* item = Single(TerminalItem, "prog.vqt", Terminal("prog"));
    driver->Rebuild(item, false);

    const std::vector<Piece> pieces = Pieces(output.document());
    const std::vector<std::pair<QString, QString>> expected = {
        {"Compiling project " + Path("prog.vqt"), "blue"},
        {"Error:", "red"},
        {"prog.bas line 3", "red"},
        {":", "red"},
        {"Undefined symbol <X>", "red"},
        {"Warning: no position", "DarkGoldenRod"},
        {"Code size: 31 bytes", "black"},
    };
    // Stops the test here on a wrong count, since the loop and the link check below index into the
    // list.
    ASSERT_EQ(pieces.size(), expected.size()) << output.toPlainText().toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pieces[i].text, expected[i].first) << i;
        EXPECT_EQ(pieces[i].colour, expected[i].second) << i;
    }
    // Piece 2 is the link. Its address must lead back to the full path and the line, although the
    // compiler named the file without a folder.
    const std::optional<devenv::SourcePosition> position = devenv::ParseCompilerMessageLink(QUrl(pieces[2].href));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->file, Path("prog.bas"));
    EXPECT_EQ(position->line, 3);
    // The tree is refreshed once even though the compile failed.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(shown, 1);
}

// Runs the built compiler in place of the script, to check that its real message format is one the
// driver can turn into links.
TEST_F(BuildDriverTest, TheCompilersMessagesLinkToTheSourceLine) {
    projects::SetCompilerRunSettings({QStringLiteral(VQ_BINARY_DIR "/bin/drevlin")});
    std::ofstream(folder / "bad.bas") << "Print \"a\"\nx = \n";
    TestTerminal* project = Terminal("bad");
    // Calls the step for a single application directly, without a tree item, and a failed compile
    // is reported as false.
    EXPECT_FALSE(driver->RebuildApplication(project, project->Application()));
    std::vector<Piece> links;
    for (const Piece& piece : Pieces(output.document()))
        if (!piece.href.isEmpty()) links.push_back(piece);
    ASSERT_FALSE(links.empty()) << output.toPlainText().toStdString();
    EXPECT_EQ(links.back().colour, "red");
    const std::optional<devenv::SourcePosition> position = devenv::ParseCompilerMessageLink(QUrl(links.back().href));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->file, Path("bad.bas"));
    EXPECT_EQ(position->line, 2);
}

TEST_F(BuildDriverTest, EmptyOutputAddsOnlyTheProgressLine) {
    Source("quiet");
    QTreeWidgetItem* item = Single(TerminalItem, "quiet.vqt", Terminal("quiet"));
    driver->Rebuild(item, false);
    EXPECT_EQ(output.toPlainText().trimmed(), "Compiling project " + Path("quiet.vqt"));
    // Shows that the compiler did run, so the missing output does not come from a skipped build.
    EXPECT_EQ(Compiled(), "quiet\n");
}

TEST_F(BuildDriverTest, MultiProjectOrderAndWhereFailuresEndIt) {
    // t3 and c2 would compile without error, so their absence from the log can only come from the
    // build having ended before them.
    for (const char* ok : {"t1", "t3", "c2"}) Source(ok);
    Source("t2", "Error: t2.bas line 1:\nbad\n", {}, 1);
    Source("c1", "Error: c1.bas line 1:\nbad\n", {}, 1);
    driver->Build(MultiProject({"t1", "t2", "t3"}, {"c1", "c2"}), false);
    // The second terminal program ends the terminal programs only; the first card ends all.
    EXPECT_EQ(Compiled(), "t1\nt2\nc1\n");
    // A compile error is shown in the output only; it does not also raise a message.
    EXPECT_TRUE(messages.empty());
}

// Any failing application ends the card, here the second of three with exit code 2. The third
// neither reaches the log nor gets a progress line.
TEST_F(BuildDriverTest, MultiApplicationCardStopsAtTheFirstFailure) {
    for (const char* ok : {"multi-1", "multi-3"}) Source(ok);
    Source("multi-2", "Error: multi-2.bas line 9:\nbad\n", {}, 2);
    QTreeWidgetItem* item = Single(PluvaneCardItem, "multi.vqc", Card("multi", 3));
    driver->Rebuild(item, false);
    EXPECT_EQ(Compiled(), "multi-1\nmulti-2\n");
    const QString text = output.toPlainText();
    EXPECT_TRUE(text.contains("Compiling application " + Path("multi-1.bas")));
    EXPECT_TRUE(text.contains("Compiling application " + Path("multi-2.bas")));
    EXPECT_FALSE(text.contains(Path("multi-3.bas")));
}

// With single target off, a skipped project gets a line in the output and one box sums up: two
// skipped are counted, a single one is named. With it on, a and c are passed over without line or
// box and only b is compiled.
TEST_F(BuildDriverTest, RunningProjectsAreSkippedAndCounted) {
    struct Case {
        std::vector<std::string> terminals;
        QStringList running;
        bool singleTarget;
        std::string compiled;
        // Lines in the compiler output, counted apart from the box.
        int skippedLines;
        QString box;  // empty: no box
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c", "d"}, {"b.vqt", "d.vqt"}, false, "a\nc\n", 2, "2 projects are running, and could not be built"},
        {{"a", "b", "c"}, {"b.vqt"}, false, "a\nc\n", 1, "Project b.vqt is running, and could not be built"},
        {{"a", "b", "c"}, {"a.vqt", "c.vqt"}, true, "b\n", 0, {}},
    };
    for (const char* name : {"a", "b", "c", "d"}) Source(name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compiled);
        // The script appends to the log, so without this the names from the previous case would be
        // counted again. The output is cleared for the same reason.
        std::filesystem::remove(log.toStdString());
        output.Clear();
        running = c.running;
        testsupport::ScriptedPrompt prompt;
        // An answer is queued only where a box is expected.
        if (!c.box.isEmpty()) prompt.Then(QMessageBox::Ok);
        driver->Build(MultiProject(c.terminals, {}), c.singleTarget);
        EXPECT_EQ(Compiled(), c.compiled);
        EXPECT_EQ(output.toPlainText().count(QStringLiteral("is running, and could not be built")), c.skippedLines);
        if (!c.box.isEmpty()) {
            ASSERT_EQ(prompt.asked().size(), 1u);
            EXPECT_EQ(prompt.asked()[0].what, "warning");
            EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Project Build"));
            EXPECT_EQ(prompt.asked()[0].text, c.box);
        }
    }
}

// Build and Rebuild share the skipping but word it differently: "Project Rebuild" and "rebuilt"
// here, "Project Build" and "built" in the test above.
TEST_F(BuildDriverTest, RebuildNamesItsOwnSkips) {
    Source("a");
    running = {"b.vqt"};
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    driver->Rebuild(MultiProject({"a", "b"}, {}), false);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Project Rebuild"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Project b.vqt is running, and could not be rebuilt"));
}

TEST_F(BuildDriverTest, BuildSkipsUpToDateProgramsRebuildDoesNot) {
    Source("fresh");
    TestTerminal* project = Terminal("fresh");
    // Stays set for both calls, so the difference between them comes from the command alone.
    project->upToDate = true;
    QTreeWidgetItem* item = Single(TerminalItem, "fresh.vqt", project);
    driver->Build(item, false);
    // No compiler runs here, so the log does not exist yet and reads as empty.
    EXPECT_EQ(Compiled(), "");
    EXPECT_TRUE(output.toPlainText().contains("Project " + Path("fresh.vqt") + " is up to date"));
    driver->Rebuild(item, false);
    EXPECT_EQ(Compiled(), "fresh\n");
}

// The source item has no project data, so the driver has to find the project through the item's
// parent.
TEST_F(BuildDriverTest, MainSourceItemBuildsItsProgram) {
    Source("main");
    QTreeWidgetItem* program = Single(TerminalItem, "main.vqt", nullptr);
    // The project held as a QObject pointer does as well as an untyped one.
    program->setData(0, ProjectRole, QVariant::fromValue(static_cast<QObject*>(Terminal("main"))));
    QTreeWidgetItem* source = Item(program, MainSourceItem, "main.bas");
    driver->Rebuild(source, false);
    EXPECT_EQ(Compiled(), "main\n");
}

TEST_F(BuildDriverTest, MissingSourceOpensTheProjectSettings) {
    TestTerminal* project = Terminal("nosource");
    // Terminal() always names a source, so it has to be taken away again.
    project->Application()->ClearSourceFile();
    QTreeWidgetItem* item = Single(TerminalItem, "nosource.vqt", project);
    driver->Rebuild(item, false);
    EXPECT_EQ(messages, std::vector<QString>{"No source file specified"});
    ASSERT_EQ(settingsAsked.size(), 1u);
    // The hook gets the item together with its project, so the settings can be opened for the
    // right entry.
    EXPECT_EQ(settingsAsked[0].first, item);
    EXPECT_EQ(settingsAsked[0].second, project);
    // Nothing was compiled, so the tree is left as it is.
    EXPECT_EQ(refreshes, 0);
}

TEST_F(BuildDriverTest, MissingCompilerIsToldAndNothingMoreShown) {
    Source("prog");
    // A path in the temporary folder at which no file is made, so starting it must fail.
    projects::SetCompilerRunSettings({Path("no-such-compiler")});
    QTreeWidgetItem* item = Single(TerminalItem, "prog.vqt", Terminal("prog"));
    driver->Rebuild(item, false);
    EXPECT_EQ(messages, std::vector<QString>{"Unable to start compiler"});
    // The progress line is written before the start is tried and stays. The output is shown for
    // it, but the tree is not refreshed.
    EXPECT_EQ(output.toPlainText().trimmed(), "Compiling project " + Path("prog.vqt"));
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(shown, 1);
}

TEST_F(BuildDriverTest, CompileMessagesReachThePrompt) {
    Source("prog");
    projects::SetCompilerRunSettings({Path("no-such-compiler")});
    // Has to come after SetUp, whose sink would otherwise record the message in place of the
    // prompt. TearDown puts back the sink from before the test.
    devenv::ShowProjectMessagesThroughPrompt();
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    driver->Rebuild(Single(TerminalItem, "prog.vqt", Terminal("prog")), false);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].what, "critical");
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Unable to start compiler"));
}

TEST_F(BuildDriverTest, HangingCompilerIsEndedAndCountsAsFailed) {
    Source("hang");
    Source("after");
    std::ofstream(folder / "hang.hang") << "";
    // Starts from the current settings to keep the path of the script; only the time limit is
    // changed, to 300 ms.
    projects::CompilerRunSettings limits = projects::GetCompilerRunSettings();
    limits.finishTimeoutMs = 300;
    projects::SetCompilerRunSettings(limits);
    driver->Build(MultiProject({"hang", "after"}, {}), false);
    EXPECT_EQ(messages, std::vector<QString>{"Compiler unresponsive"});
    EXPECT_EQ(Compiled(), "hang\n");  // the failure ended the terminal programs
    // The script wrote this number before it turned into sleep, so it names the process that hung.
    const pid_t pid = std::stoi(ReadFile(folder / "hang.pid"));
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for still counts as existing, so this also checks that the driver's side
    // collected it.
    EXPECT_NE(kill(pid, 0), 0);  // the hanging compiler was ended
}

// Uses a driver of its own, since the fixture's has no editor. The other hooks stay empty, so the
// build must also work without them. The editor is declared before the driver that points to it.
TEST_F(BuildDriverTest, EditorBuffersAreSavedFirst) {
    testsupport::RecordingEditor editor;
    editor.running = true;
    devenv::BuildHooks hooks;
    hooks.editor = &editor;
    BuildDriver withEditor(output, nullptr, hooks);
    Source("prog");
    withEditor.Rebuild(Single(TerminalItem, "prog.vqt", Terminal("prog")), false);
    // Compares the whole list, so a second command would fail as well.
    EXPECT_EQ(editor.sent, QStringList{"menucommand:504"});
    EXPECT_EQ(Compiled(), "prog\n");
}

// The whole way with the real compiler: a copied example is loaded, built through a tree and then
// found up to date from the files the first build left behind.
TEST_F(BuildDriverTest, AKitExampleBuildsAndIsThenUpToDate) {
    projects::SetCompilerRunSettings({QStringLiteral(VQ_BINARY_DIR "/bin/drevlin")});
    testsupport::ScriptedPrompt prompt;
    const QString file =
        devenv::PrepareExample(QStringLiteral("Counter"), QStringLiteral(VQ_BINARY_DIR "/bin/Examples"), Path(""), nullptr);
    // An empty name means the example could not be prepared.
    ASSERT_FALSE(file.isEmpty());
    devenv::Project project{QFileInfo(file)};
    // The lists of programs and cards are read below, so the project has to be loaded first.
    ASSERT_TRUE(project.EnsureLoaded());
    roots.push_back(std::unique_ptr<QTreeWidgetItem>(Item(nullptr, ProjectItem, "Counter.VQP", &project)));
    QTreeWidgetItem* terminals = Item(roots.back().get(), TerminalGroupItem, "Terminal Programs");
    QTreeWidgetItem* cards = Item(roots.back().get(), CardGroupItem, "Selvandors");
    // The sub-projects come from the loaded project here, not from the fixture's list. Their item
    // texts can be anything, because they matter only for the running check and nothing runs.
    for (const auto& entry : project.TerminalPrograms()) Item(terminals, TerminalItem, "t", entry.project);
    for (const auto& entry : project.Cards()) Item(cards, CardItem, "c", entry.project);

    driver->Build(roots.back().get(), false);
    const QString folder = QFileInfo(file).absolutePath();
    const QString first = output.toPlainText();
    EXPECT_TRUE(first.contains("Compiling project " + folder + "/counter-terminal.VQT")) << first.toStdString();
    EXPECT_TRUE(first.contains("Compiling project " + folder + "/counter.VQC")) << first.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/counter.IMG"));
    EXPECT_TRUE(messages.empty());

    // The second set of checks must see the lines of the second build alone.
    output.Clear();
    driver->Build(roots.back().get(), false);
    const QString second = output.toPlainText();
    EXPECT_TRUE(second.contains("Project " + folder + "/counter-terminal.VQT is up to date")) << second.toStdString();
    EXPECT_TRUE(second.contains("Project " + folder + "/counter.VQC is up to date")) << second.toStdString();
}

}  // namespace
