// The compile dialog and its output: the pure pieces as tables (source places, links, the HTML of
// compiler lines, the EEPROM percentage, the dialog's first position), then the dialog against a
// real drevlin on the counter example of examples/card/, once clean and once with an error, and
// Compile All with its links into the editor.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "carddebugger/ApplicationData.h"
#include "carddebugger/CompileDialog.h"
#include "carddebugger/CompilerOutput.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/tests/CounterExample.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/EditorLink.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"
#include "testsupport/gui/RecordingEditor.h"

namespace {

namespace fs = std::filesystem;
using carddbg::SourcePlace;

using carddbg::test::kCardExamples;
const std::string kDrevlin = std::string(VQ_BINARY_DIR) + "/bin/drevlin";

// The anchors of a piece of output HTML: each href, unescaped.
QStringList Links(const QString& html) {
    // The pattern stops at the closing quote, so a captured href is still HTML-escaped. Reading it
    // back as rich text turns &amp; into & again, and the result can go straight into a QUrl.
    QStringList links;
    static const QRegularExpression anchor(QStringLiteral("<a href=\"([^\"]*)\""));
    for (auto m = anchor.globalMatch(html); m.hasNext();)
        links << QTextDocumentFragment::fromHtml(m.next().captured(1)).toPlainText();
    return links;
}

TEST(SourcePlaces, SplitTable) {
    struct Case {
        const char* text;
        // The line number expected back when the text has no " line " at all: "/p/card.bas" gives
        // -1 or 0 depending on this argument. Once " line " is found but no usable number follows,
        // the result is 0 whatever noLine is, as "/p/card.bas line x" shows with -1.
        int noLine;
        SourcePlace place;
    };
    // Besides plain text after " line ", a negative number and one too large for an int
    // (99999999999) also count as no number and give 0. The file part is still cut at the
    // separator in those cases.
    const Case cases[] = {
        {"/p/card.bas line 12", -1, {"/p/card.bas", 12}},
        {"/p/card.bas", -1, {"/p/card.bas", -1}},
        {"/p/card.bas", 0, {"/p/card.bas", 0}},
        {"/p/card.bas line x", -1, {"/p/card.bas", 0}},
        // A file name with " line " in it: the last " line " before a number separates.
        {"/p/a line 3.bas line 40", -1, {"/p/a line 3.bas", 40}},
        {"/p/a line 3/b line x.bas line 5", -1, {"/p/a line 3/b line x.bas", 5}},
        {"/p/a line 3.bas", 0, {"/p/a", 0}},
        {"/p/card.bas line -4", -1, {"/p/card.bas", 0}},
        {"/p/card.bas line 99999999999", -1, {"/p/card.bas", 0}},
        {"", -1, {"", -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(carddbg::SplitSourcePlace(c.text, c.noLine), c.place) << c.text;
}

TEST(SourcePlaces, LinksCarryAnyFileName) {
    // These names hold characters with a meaning in a URL or in HTML: & and = would split the
    // query, # would start a fragment, and %41 would decode to A if it were not escaped itself. A
    // line of -1 must survive the trip as well.
    const SourcePlace places[] = {
        {"/p/card.bas", 12},
        {"/p/a&line=9.bas", 3},
        {"/p/x line 3 y.bas", -1},
        {"/p/<b>\"q\"'.bas", 1},
        {"/p/sp ace#frag?.bas+%41", 7},
        {QStringLiteral("/p/\u00FCber.bas"), 2},
    };
    for (const SourcePlace& place : places) {
        SourcePlace back;
        ASSERT_TRUE(carddbg::ParseSourceLink(carddbg::SourceLink(place), back)) << place.file.toStdString();
        EXPECT_EQ(back, place) << place.file.toStdString();
        // Through its text form, as the output's anchor carries it.
        const QUrl reparsed(carddbg::SourceLink(place).toString(QUrl::FullyEncoded));
        // The variable back still holds the equal value from the first trip, so it is the return
        // value that shows the text form was really parsed.
        ASSERT_TRUE(carddbg::ParseSourceLink(reparsed, back));
        EXPECT_EQ(back, place) << place.file.toStdString();
    }
    // Each text breaks one condition of a source link: another scheme, another path, no line, no
    // file, and finally a plain place that is no link at all.
    SourcePlace none;
    for (const char* text : {"http://x/place?file=a&line=1", "vqsource:other?file=a&line=1", "vqsource:place?file=a",
                             "vqsource:place?line=2", "/p/a.bas line 3"})
        EXPECT_FALSE(carddbg::ParseSourceLink(QUrl(QString::fromLatin1(text)), none)) << text;
}

// CompilerLineHtml takes the colour by reference and updates it. On standard error, "Warning: "
// and "Error: " switch it and other lines keep it; a line of standard output sets it back to black
// and gets no link, even if it starts with "Error: ".
TEST(CompilerLines, ColoursTextsAndLinks) {
    struct Case {
        const char* line;
        bool standardError;
        const char* colour;  // in force after the line
        const char* text;    // what the line shows
        int links;
        SourcePlace place;   // of the link, when there is one
    };
    // One run of standard error, then standard output: the colour carries from line to line.
    const Case cases[] = {
        {"Drevlin 7.23", true, "black", "Drevlin 7.23", 0, {}},
        {"Warning: /p/a.bas line 3:", true, "DarkGoldenRod", "Warning: /p/a.bas line 3:", 1, {"/p/a.bas", 3}},
        {"Variable <x> & \"y\" not used", true, "DarkGoldenRod", "Variable <x> & \"y\" not used", 0, {}},
        {"Error: /p/<b>&c line 2.bas line 12:", true, "red", "Error: /p/<b>&c line 2.bas line 12:", 1,
         {"/p/<b>&c line 2.bas", 12}},
        {"Undefined symbol", true, "red", "Undefined symbol", 0, {}},
        {"Error: /p/inc.def:", true, "red", "Error: /p/inc.def:", 1, {"/p/inc.def", -1}},
        {"Error: out of memory", true, "red", "Error: out of memory", 0, {}},
        {"Warning: no position", true, "DarkGoldenRod", "Warning: no position", 0, {}},
        {"Error: ", true, "red", "Error: ", 0, {}},
        {"E:1234", false, "black", "E:1234", 0, {}},
        {"Error: /p/a.bas line 1:", false, "black", "Error: /p/a.bas line 1:", 0, {}},
    };
    // Declared outside the loop because the cases form one sequence. "Undefined symbol" is
    // expected in red only because an error line precedes it, so reordering the rows changes the
    // expected colours.
    QString colour = QStringLiteral("black");
    for (const Case& c : cases) {
        const QString html = carddbg::CompilerLineHtml(QString::fromUtf8(c.line), colour, c.standardError);
        EXPECT_EQ(colour.toStdString(), c.colour) << c.line;
        // Converting the HTML back to plain text checks the escaping: an unescaped <x> would be
        // taken for a tag and vanish from the text.
        EXPECT_EQ(QTextDocumentFragment::fromHtml(html).toPlainText().toStdString(), c.text) << c.line;
        const QStringList links = Links(html);
        // This assertion stops the test on a wrong count, so links[0] below is read only when
        // exactly one link exists.
        ASSERT_EQ(links.size(), c.links) << c.line << " " << html.toStdString();
        if (c.links == 1) {
            SourcePlace place;
            ASSERT_TRUE(carddbg::ParseSourceLink(QUrl(links[0]), place)) << links[0].toStdString();
            EXPECT_EQ(place, c.place) << c.line;
            // Qt gives an anchor its own link colour unless a style overrides it, so the line's
            // colour has to appear as an inline style too.
            EXPECT_TRUE(html.contains(QStringLiteral("style=\"color:%1\"").arg(colour))) << html.toStdString();
        }
    }
}

// Adding half the size before dividing rounds to the nearest percent: 49 of 10000 gives (5000 +
// 4900) / 10000 = 0, while 50 gives 10000 / 10000 = 1. A size of 0 yields 0 instead of a division
// by zero, and the result is not capped: 4000 of 3000 gives 401500 / 3000 = 133.
TEST(EepromUsage, PercentTable) {
    struct Case {
        int used, size, percent;
    };
    // (size / 2 + used * 100) / size, worked out by hand.
    const Case cases[] = {
        {1000, 3000, 33}, {1500, 3000, 50}, {0, 8192, 0},      {1, 200, 1},  {2999, 3000, 100},
        {3000, 3000, 100}, {49, 10000, 0},  {50, 10000, 1},    {5, 0, 0},    {32767, 32768, 100},
        {65535, 65535, 100}, {4000, 3000, 133},
    };
    for (const Case& c : cases) EXPECT_EQ(carddbg::EepromPercent(c.used, c.size), c.percent) << c.used << "/" << c.size;
}

TEST(CompileDialogPlace, FirstPositionTable) {
    struct Case {
        QRect area;
        QPoint main;
        QSize frame;
        QPoint expected;
    };
    // The dialog goes 50 pixels right of and below the main window, is then pulled back inside the
    // right and bottom edges, and last of all kept from going left of or above the area. With main
    // x 1500 and width 400, 1550 + 400 passes 1920, so x becomes 1520. In the 300 pixel wide area
    // the second step gives -100 and the last one 0, so their order matters. The edge is x plus
    // width, one more than QRect::right() returns.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {100, 100}, {400, 300}, {150, 150}},
        // Would reach the right edge: ends at it.
        {{0, 0, 1920, 1080}, {1500, 100}, {400, 300}, {1520, 150}},
        {{0, 0, 1920, 1080}, {1470, 730}, {400, 300}, {1520, 780}},
        {{0, 0, 1920, 1080}, {1469, 729}, {400, 300}, {1519, 779}},
        // Never left of or above the area.
        {{0, 0, 1920, 1080}, {-300, -300}, {400, 300}, {0, 0}},
        {{0, 0, 300, 200}, {0, 0}, {400, 300}, {0, 0}},
        // An area that does not start at 0 (a second screen, a top panel).
        {{1920, 24, 1280, 1000}, {1900, 0}, {400, 300}, {1950, 50}},
        {{1920, 24, 1280, 1000}, {3000, 900}, {400, 300}, {2800, 724}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carddbg::CompileDialogPosition(c.area, c.main, c.frame), c.expected)
            << c.main.x() << "," << c.main.y();
}

using testsupport::RecordingEditor;

TEST(CompileAppsOutputView, AppendsFollowsTheZoomAndOpensLinks) {
    debugwindows::Zoom zoom;
    RecordingEditor editor;
    // The output receives the addresses of the zoom and the editor, so both are declared before it
    // and are destroyed after it.
    carddbg::CompileAppsOutput output(&zoom, &editor);
    QString colour = QStringLiteral("black");
    // AddText takes HTML, so plain text such as this path has to be escaped by the caller, and the
    // line break is added as a tag after the escaping.
    output.AddText(QStringLiteral("Compiling application /p/a&b.bas").toHtmlEscaped() + "<br>", "blue");
    // The second line has no prefix of its own and continues in the colour that the error line
    // left in the shared variable.
    for (const char* line : {"Error: /p/a&b line 1.bas line 9:", "Bad <thing>"}) {
        output.AddSpaces(4);
        output.AddText(carddbg::CompilerLineHtml(QString::fromLatin1(line), colour, true), colour);
        output.AddLineBreak();
    }
    EXPECT_EQ(output.toPlainText().toStdString(),
              "Compiling application /p/a&b.bas\n    Error: /p/a&b line 1.bas line 9:\n    Bad <thing>\n");
    // The link is taken from the view's own HTML, not from the string passed in, so it has gone
    // through Qt's parsing and writing of the document.
    const QStringList links = Links(output.toHtml());
    ASSERT_EQ(links.size(), 1);
    output.CompilerErrorClicked(QUrl(links[0]));
    EXPECT_EQ(editor.sent, QStringList({"open:/p/a&b line 1.bas", "goto:9"}));
    // A link of another form opens nothing.
    output.CompilerErrorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    // Still the two entries of the valid link: the recording is never cleared, so a rejected link
    // shows as an unchanged count.
    EXPECT_EQ(editor.sent.size(), 2);

    zoom.SetFontSize(14);
    EXPECT_EQ(output.FontSize(), 14);
    EXPECT_EQ(output.font().pointSize(), 14);
    output.SetFontSize(20);  // not the zoom's size: dropped
    EXPECT_EQ(output.FontSize(), 14);

    output.Clear();
    EXPECT_TRUE(output.toPlainText().isEmpty());
}

TEST(BarDialog, ShowsTheUsage) {
    carddbg::SelvandorBarDialog dialog;
    testsupport::ScriptedPrompt prompt;
    QString label;
    int value = -1;
    // Runs in place of the user while the dialog is up, so it reads the label and the bar as they
    // are shown, and then accepts the dialog.
    const auto look = [&](QDialog&) {
        label = dialog.Label()->text();
        value = dialog.Bar()->value();
        return int(QDialog::Accepted);
    };
    // Queued twice because each of the two ShowEepromUsage calls below brings up the dialog once.
    prompt.Then(testsupport::ScriptedPrompt::DialogScript(look)).Then(testsupport::ScriptedPrompt::DialogScript(look));
    dialog.ShowEepromUsage(1000, 3000);
    EXPECT_EQ(label.toStdString(), "EEPROM used: 1000 bytes out of 3000");
    EXPECT_EQ(value, 33);
    dialog.ShowEepromUsage(4000, 3000);  // more than the EEPROM: the bar stays full
    EXPECT_EQ(label.toStdString(), "EEPROM used: 4000 bytes out of 3000");
    // EepromPercent gives 133 for these numbers; the bar stops at 100, while the label keeps the
    // real byte counts.
    EXPECT_EQ(value, 100);
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[0].title.toStdString(), "Compilation Successful");
}

// ---- Against drevlin ---------------------------------------------------------------------------

class CompileDialogRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SetCompilerRunSettings returns the settings it replaces. They are kept for the whole
        // suite and put back at its end, so tests outside this suite do not run with these values.
        previous = new projects::CompilerRunSettings(
            projects::SetCompilerRunSettings({QString::fromStdString(kDrevlin), 30000, 30000}));
    }
    static void TearDownTestSuite() {
        projects::SetCompilerRunSettings(*previous);
        delete previous;
    }

    // A project of one application with the source `name` in the folder, a copy of the counter
    // example with `change` applied (the text of line 6 replaced when not empty).
    QString WriteSource(const std::string& name, const std::string& line6) {
        std::ifstream in(kCardExamples / "counter.bas");
        std::ostringstream out;
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) out << (n == 6 && !line6.empty() ? line6 : line) << "\n";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a compiler reads it.
        std::ofstream(folder.path / name) << out.str();
        return QString::fromStdString((folder.path / name).string());
    }

    // Googletest builds a new fixture object for each test, so every test gets its own folder,
    // whereas the static settings below are shared by the suite.
    testsupport::TempFolder folder{"compiledialog"};
    static projects::CompilerRunSettings* previous;
};
projects::CompilerRunSettings* CompileDialogRun::previous = nullptr;

TEST_F(CompileDialogRun, ACleanCompileShowsTheEepromUsageAndEndsWithOne) {
    const QString source = WriteSource("counter.bas", "");
    projects::CardProject project;
    project.Application(0)->SetSourceFile(QFileInfo(source));
    // The summary as drevlin prints it for the same program and target.
    std::string command = "cd " + testsupport::ShellQuote(folder.path.string()) + " && " + kDrevlin;
    // The arguments come from the project's own CardCompileArguments, and the file names in them
    // are quoted for the shell.
    for (const QString& argument : projects::CardCompileArguments(project, *project.Application(0), true))
        command += " " + testsupport::ShellQuote(argument.toStdString());
    int status = 0;
    // Standard error is dropped so that the pattern below, which must match the whole output, sees
    // the summary alone.
    const std::string summary = testsupport::RunCommand(command + " 2>/dev/null", &status);
    ASSERT_EQ(testsupport::ExitCode(status), 0) << summary;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^E:(\\d+)\\s+S:(\\d+)\\s*$")).match(QString::fromStdString(summary));
    ASSERT_TRUE(m.hasMatch()) << summary;
    const long used = m.captured(1).toLong(), size = m.captured(2).toLong();
    // The size is the divisor in the expected percentage further down.
    ASSERT_GT(size, 0);

    RecordingEditor editor;
    // With this flag set, Compile sends the editor a command before compiling.
    // AnErrorOffersItsSourceLine leaves the flag at its default and expects no such entry.
    editor.running = true;
    carddbg::SelvandorCompileDialog dialog(nullptr, {nullptr, &editor, nullptr, {}});
    dialog.SetProject(&project);
    dialog.UpdateButtons();
    // The dialog has not been shown yet, so isVisible() would be false for every button.
    // isVisibleTo() tells whether a button would appear once its dialog does.
    EXPECT_FALSE(dialog.CompileAllButton()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.LoadButton()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.CompileButton()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.CloseButton()->isVisibleTo(&dialog));

    testsupport::ScriptedPrompt prompt;
    QString label;
    int value = -1;
    // The label and value are copied while the bar dialog is up, because Compile returns only
    // after it has been answered.
    prompt.Then(testsupport::ScriptedPrompt::DialogScript([&](QDialog&) {
        label = dialog.BarDialog()->Label()->text();
        value = dialog.BarDialog()->Bar()->value();
        return int(QDialog::Accepted);
    }));
    dialog.Compile();
    EXPECT_EQ(label, QStringLiteral("EEPROM used: %1 bytes out of %2").arg(used).arg(size));
    // The same rounding as EepromPercent, written out here from the numbers that the direct run
    // printed.
    EXPECT_EQ(value, int((size / 2 + used * 100) / size));
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(project.Application(0)->BuildState(), 1);
    EXPECT_EQ(editor.sent, QStringList({"menucommand:504"}));  // the editor saves its files first
    EXPECT_TRUE(QFileInfo::exists(project.Application(0)->DebugFile()));
}

TEST_F(CompileDialogRun, AnErrorOffersItsSourceLine) {
    // A file name that holds " line " and '&': the place still reaches the editor whole.
    const QString source = WriteSource("a&b line 2.bas", "    Count = Count +");
    projects::CardProject project;
    project.Application(0)->SetSourceFile(QFileInfo(source));
    RecordingEditor editor;
    carddbg::SelvandorCompileDialog dialog(nullptr, {nullptr, &editor, nullptr, {}});
    dialog.SetProject(&project);

    testsupport::ScriptedPrompt prompt;
    QString text;
    // Builds a script that stores the box's text and clicks the button with the given caption. The
    // caption includes the & of the shortcut, because text() returns it. The button name is
    // captured by value since the script runs after this call has returned.
    const auto click = [&](const char* button) {
        return testsupport::ScriptedPrompt::DialogScript([&text, button](QDialog& box) {
            text = static_cast<QMessageBox&>(box).text();
            for (QAbstractButton* b : static_cast<QMessageBox&>(box).buttons())
                if (b->text() == QLatin1String(button)) b->click();
            return box.result();
        });
    };
    // One answer for each of the two Compile calls below: the first edits the source, the second
    // cancels.
    prompt.Then(click("&Edit Source")).Then(click("&Cancel"));
    // Sets a known result first, so that the later check for 0 shows that choosing Edit Source did
    // not finish the dialog.
    dialog.setResult(0);
    dialog.Compile();
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title.toStdString(), "Compilation Error");
    EXPECT_TRUE(text.startsWith(QStringLiteral("Error: %1 line 6:").arg(source))) << text.toStdString();
    EXPECT_EQ(editor.sent, QStringList({"open:" + source, "goto:6"}));
    // The failed compile leaves the build state at 0, where a successful one sets it to 1.
    EXPECT_EQ(project.Application(0)->BuildState(), 0);
    EXPECT_EQ(dialog.result(), 0);  // the dialog stays open

    dialog.Compile();  // Cancel closes it with 1
    EXPECT_EQ(dialog.result(), 1);
}

// The reports of a finished compile, from a stand-in compiler that prints what each case gives.
TEST_F(CompileDialogRun, TheReportsOfASuccessfulCompile) {
    const fs::path script = folder.path / "compiler.sh";
    // The script ignores its arguments and prints two environment variables. They serve as printf
    // formats, so a % in a case's text would be interpreted; the cases contain none.
    std::ofstream(script) << "#!/bin/sh\nprintf \"$FAKE_ERR\" >&2\nprintf \"$FAKE_OUT\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // Keeps the suite's drevlin settings, which must be restored at the end because the settings
    // are shared with the other tests.
    const projects::CompilerRunSettings real =
        projects::SetCompilerRunSettings({QString::fromStdString(script.string()), 30000, 30000});
    struct Case {
        const char* out;
        const char* err;
        std::vector<std::pair<std::string, std::string>> asked;  // kind and title of each prompt
        const char* lastText;
    };
    // "A:" alone leads to an information box, and "E:" with "S:" to the bar dialog. Anything else,
    // including "E:" without a size, is shown as it came under an "Unexpected Compiler Output"
    // warning. Text on standard error raises its own warning box first.
    const Case cases[] = {
        {"A:120\n", "", {{"information", "Compilation Successful"}}, "Application EEPROM usage: 120 bytes"},
        {"E:10\nS:100\n", "Warning: /p/a.bas line 2:\nunused\n",
         {{"warning", "Compilation Warning"}, {"dialog", "Compilation Successful"}}, ""},
        {"E:10\n", "", {{"warning", "Unexpected Compiler Output"}}, "E:10\n"},
        {"<b>x</b>", "", {{"warning", "Unexpected Compiler Output"}}, "<b>x</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // The compiler is started as a child process and inherits the environment, so the
        // variables have to be set before Compile.
        qputenv("FAKE_OUT", c.out);
        qputenv("FAKE_ERR", c.err);
        projects::CardProject project;
        project.Application(0)->SetSourceFile(QFileInfo(WriteSource("counter.bas", "")));
        carddbg::SelvandorCompileDialog dialog(nullptr, {});
        dialog.SetProject(&project);
        testsupport::ScriptedPrompt prompt;
        // The answers are queued in the expected order, and their kind must fit the prompt: a
        // script for the bar dialog, a button for a message box.
        for (const auto& a : c.asked) {
            if (a.first == "dialog")
                prompt.Then(testsupport::ScriptedPrompt::DialogScript([](QDialog&) { return 1; }));
            else
                prompt.Then(QMessageBox::Ok);
        }
        dialog.Compile();
        // Must stop the case on a mismatch, because the loop below indexes both lists up to the
        // same size.
        ASSERT_EQ(prompt.asked().size(), c.asked.size());
        for (size_t i = 0; i < c.asked.size(); ++i) {
            EXPECT_EQ(prompt.asked()[i].what, c.asked[i].first);
            EXPECT_EQ(prompt.asked()[i].title.toStdString(), c.asked[i].second);
        }
        // An empty lastText means that the text is not checked, as for the bar dialog, which has a
        // label instead.
        if (*c.lastText) {
            EXPECT_EQ(prompt.asked().back().text.toStdString(), c.lastText);
        }
        // Holds for every case, so even unexpected output counts as a finished compile as long as
        // the compiler did not fail.
        EXPECT_EQ(dialog.result(), 1);
        EXPECT_EQ(project.Application(0)->BuildState(), 1);
    }
    qunsetenv("FAKE_OUT");
    qunsetenv("FAKE_ERR");
    projects::SetCompilerRunSettings(real);
}

TEST_F(CompileDialogRun, CompileAllWritesLinksIntoTheOutput) {
    const QString good = WriteSource("counter.bas", "");
    // The <i> in the name would be swallowed as a tag if the path reached the output unescaped.
    const QString bad = WriteSource("bad <i>.bas", "    Count = Count +");
    projects::CardProject project;
    project.Application(0)->SetSourceFile(QFileInfo(good));
    project.AddApplication()->SetSourceFile(QFileInfo(bad));
    project.AddApplication()->SetSourceFile(QFileInfo(good));  // after the failure: not compiled
    RecordingEditor editor;
    carddbg::SelvandorCompileDialog dialog(nullptr, {nullptr, &editor, nullptr, {}});
    dialog.SetProject(&project);
    testsupport::ScriptedPrompt prompt;  // no question
    dialog.CompileAll();
    const QString shown = dialog.OutputDialog()->Output()->toPlainText();
    // Two headings for three applications: the run stops after the one that failed.
    EXPECT_EQ(shown.count(QStringLiteral("Compiling application ")), 2) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Compiling application " + good + "\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Compiling application " + bad + "\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Error: " + bad + " line 6:")) << shown.toStdString();
    const QStringList links = Links(dialog.OutputDialog()->Output()->toHtml());
    // Only the error line carries a link; the "Compiling application" lines show their paths as
    // plain text.
    ASSERT_EQ(links.size(), 1) << dialog.OutputDialog()->Output()->toHtml().toStdString();
    dialog.OutputDialog()->Output()->CompilerErrorClicked(QUrl(links[0]));
    EXPECT_EQ(editor.sent, QStringList({"open:" + bad, "goto:6"}));
    dialog.OutputDialog()->hide();
}

}  // namespace
