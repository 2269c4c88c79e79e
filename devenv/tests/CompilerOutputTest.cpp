// The compiler output browser: texts shown exactly as given (escaped), message links that carry
// any file name and line, the context menu's states, the text size, Ctrl with the wheel, the
// insertion point behind the user's selection, and Save to File with its failures.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextFragment>
#include <QWheelEvent>

#include <fstream>
#include <sstream>
#include <vector>

#include "devenv/CompilerOutputBrowser.h"
#include "testsupport/gui/RecordingEditor.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using devenv::CompilerOutputBrowser;

// The anchor targets of the document, in order.
QStringList Anchors(const QTextDocument* document) {
    QStringList hrefs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // A target is listed once per fragment, not once per link: a link whose characters differ
        // in format would appear more than once. The tests below add each link in a single colour
        // and count on one entry for each.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor()) hrefs << format.anchorHref();
        }
    }
    return hrefs;
}

using testsupport::RecordingEditor;

TEST(CompilerOutputBrowser, ShowsMarkupInTextsAsText) {
    CompilerOutputBrowser browser;
    const QString texts[] = {
        QStringLiteral("<b>bold</b> & <i>"),
        QStringLiteral("Error: \"<script>\" </span><a href=\"x\">y</a>"),
        QStringLiteral("&nbsp;&amp;"),
    };
    QString expected;
    // Taken as HTML, each text would come out differently: tags would vanish, the stray end tag
    // and the anchor would be swallowed, and the third text would show two characters instead of
    // eleven.
    for (const QString& text : texts) {
        browser.AddText(text, QStringLiteral("red"));
        browser.AddLineBreak();
        expected += text + QChar(QChar::LineSeparator);
    }
    // A break can come back as a newline or as a line separator, depending on how the browser
    // stores it, so both sides are brought to newlines first. The break after the last text counts
    // too.
    EXPECT_EQ(browser.toPlainText().replace(QChar(QChar::LineSeparator), QChar(u'\n')),
              expected.replace(QChar(QChar::LineSeparator), QChar(u'\n')));
    // The second text holds a complete anchor element, so this list would have an entry if the
    // text were parsed as markup.
    EXPECT_TRUE(Anchors(browser.document()).isEmpty());
}

TEST(CompilerOutputBrowser, LinksCarryAnyFileNameAndLine) {
    struct Case {
        QString file;
        int line;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("/home/u/prog.bas"), 12},
        {QStringLiteral("/tmp/a line 7.bas"), 3},
        {QStringLiteral("/tmp/odd #?%&\"<>'.bas"), 1},
        {QStringLiteral("rel/Straße ünï.bas"), 0},
        {QStringLiteral("/tmp/x.bas?line=99"), 5},
        {QStringLiteral("/tmp/only-file.bas"), -1},
    };
    CompilerOutputBrowser browser;
    for (const Case& c : cases) {
        browser.AddLink(c.file, devenv::CompilerMessageLink(c.file, c.line), QStringLiteral("red"));
        browser.AddLineBreak();
    }
    const QStringList hrefs = Anchors(browser.document());
    // The loop below indexes hrefs with the positions of the cases, so a differing count has to
    // end the test here.
    ASSERT_EQ(hrefs.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file.toStdString());
        // The target is parsed from the string stored in the document, not from the QUrl handed to
        // AddLink, so the escaping is tested on the way in and on the way out.
        const std::optional<devenv::SourcePosition> position = devenv::ParseCompilerMessageLink(QUrl(hrefs[i]));
        ASSERT_TRUE(position);
        EXPECT_EQ(position->file, cases[i].file);
        EXPECT_EQ(position->line, cases[i].line);
    }
}

TEST(CompilerOutputBrowser, OtherLinksAreNotMessageLinks) {
    // The second text has the same kind of line query but another scheme; the last has a scheme
    // and nothing after it, so there is no file to open.
    for (const char* text : {"prog.bas line 3", "http://example.org/x.bas?line=1", "file:///tmp/x.bas", "vqsource:"}) {
        EXPECT_FALSE(devenv::ParseCompilerMessageLink(QUrl(QString::fromLatin1(text)))) << text;
    }
}

TEST(CompilerOutputBrowser, LinkOpensTheFileAtTheLineInTheEditor) {
    RecordingEditor editor;
    editor.running = true;
    EXPECT_TRUE(devenv::OpenCompilerMessageLink(devenv::CompilerMessageLink(QStringLiteral("/src/a b.bas"), 42), editor));
    // The order matters: "goto:" moves the cursor in the editor's current buffer, so the file has
    // to be opened, and thereby made current, first.
    EXPECT_EQ(editor.sent, QStringList({QStringLiteral("open:/src/a b.bas"), QStringLiteral("goto:42")}));
    editor.sent.clear();
    // With line -1 only the file is opened; a "goto:" here would move the cursor of a file that
    // may already be open.
    EXPECT_TRUE(devenv::OpenCompilerMessageLink(devenv::CompilerMessageLink(QStringLiteral("/src/c.bas"), -1), editor));
    EXPECT_EQ(editor.sent, QStringList({QStringLiteral("open:/src/c.bas")}));
    editor.sent.clear();
    EXPECT_FALSE(devenv::OpenCompilerMessageLink(QUrl(QStringLiteral("http://x/y")), editor));
    EXPECT_TRUE(editor.sent.isEmpty());
}

TEST(CompilerOutputBrowser, ClickOnALinkReportsItWithoutNavigating) {
    CompilerOutputBrowser browser;
    browser.resize(400, 200);
    // The click needs real coordinates, so the browser gets a size and is shown before the
    // cursor's rectangle is asked for.
    browser.show();
    const QUrl link = devenv::CompilerMessageLink(QStringLiteral("/src/prog.bas"), 7);
    browser.AddText(QStringLiteral("Error: "), QStringLiteral("red"));
    browser.AddLink(QStringLiteral("prog.bas line 7"), link, QStringLiteral("red"));
    QSignalSpy clicked(&browser, &QTextBrowser::anchorClicked);
    QTextCursor at(browser.document());
    // "Error: " takes positions 0 to 6 and the link starts at 7, so position 10 lies inside
    // "prog.bas". The rectangle is in viewport coordinates, which is why the click goes to the
    // viewport.
    at.setPosition(10);
    const QPoint point = browser.cursorRect(at).center();
    QTest::mouseClick(browser.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toUrl(), link);
    // QTextBrowser follows a clicked link by loading it as its new source, which would replace the
    // compiler's output. The source must stay empty and the text unchanged.
    EXPECT_TRUE(browser.source().isEmpty());
    EXPECT_TRUE(browser.toPlainText().startsWith(QStringLiteral("Error: prog.bas line 7")));
}

TEST(CompilerOutputBrowser, MenuFollowsTextAndSelection) {
    CompilerOutputBrowser browser;
    const auto states = [&] {
        // The enabled states are brought up to date only by this call, so it comes before they are
        // read. The vector's order is Copy, Select All, Clear, Save.
        browser.UpdateActions();
        return std::vector<bool>{browser.CopyAction()->isEnabled(), browser.SelectAllAction()->isEnabled(),
                                 browser.ClearAction()->isEnabled(), browser.SaveAction()->isEnabled()};
    };
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false}));
    browser.AddText(QStringLiteral("Compiling project /p.vqt"), QStringLiteral("blue"));
    EXPECT_EQ(states(), (std::vector<bool>{false, true, true, true}));
    browser.selectAll();
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true, true}));
    // Clearing takes the selection away with the text, so Copy must go off together with the other
    // three.
    browser.Clear();
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false}));
    QStringList texts;
    for (const QAction* a : browser.ContextMenu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, QStringList({"&Copy", "Select &All", "Clea&r", "-", "Save to &File"}));
}

TEST(CompilerOutputBrowser, OutputGoesToTheEndWhateverTheUserSelected) {
    CompilerOutputBrowser browser;
    browser.AddText(QStringLiteral("first"), QStringLiteral("black"));
    QTextCursor selection(browser.document());
    selection.setPosition(1);
    // Positions 1 to 3 select "ir". Output written through the user's cursor would replace it and
    // give "f+secondst" instead of "first+second".
    selection.setPosition(3, QTextCursor::KeepAnchor);
    browser.setTextCursor(selection);
    browser.AddText(QStringLiteral("+second"), QStringLiteral("black"));
    EXPECT_EQ(browser.toPlainText(), QStringLiteral("first+second"));
    browser.Clear();
    browser.AddText(QStringLiteral("again"), QStringLiteral("black"));
    EXPECT_EQ(browser.toPlainText(), QStringLiteral("again"));
}

TEST(CompilerOutputBrowser, FollowsOnlyTheEnvironmentsTextSize) {
    CompilerOutputBrowser browser;
    // Three more than the present size, so that it differs both from the starting size and from
    // the start + 1 that must be ignored.
    int environment = browser.FontSize() + 3;
    browser.zoomFontSize = [&] { return environment; };
    const int start = browser.FontSize();
    browser.SetFontSize(start + 1);  // not the environment's size
    EXPECT_EQ(browser.FontSize(), start);
    browser.SetFontSize(environment);
    EXPECT_EQ(browser.FontSize(), environment);
    EXPECT_EQ(browser.font().pointSize(), environment);
}

TEST(CompilerOutputBrowser, CtrlWheelZoomsThePlainWheelScrolls) {
    CompilerOutputBrowser browser;
    int in = 0, out = 0;
    browser.zoomIn = [&] { ++in; };
    browser.zoomOut = [&] { ++out; };
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        // The event goes to the viewport, where a scroll area receives its wheel events. An angle
        // delta of 120 is one notch up, -120 one notch down.
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(browser.viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    wheel(-120, Qt::ControlModifier);
    wheel(-120, Qt::ControlModifier);
    wheel(120, Qt::NoModifier);
    // One notch up and two down were turned with Ctrl. The fourth, without Ctrl, must reach
    // neither callback, or this count would be 2.
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 2);
}

std::string OutputReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A missing file and an empty one both give an empty string, so a test that must tell them
    // apart asks for the file's existence.
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(CompilerOutputBrowser, SavesTheTextAsLatin1) {
    testsupport::TempFolder folder("output");
    const std::string path = folder / "out.txt";
    CompilerOutputBrowser browser;
    browser.AddText(QStringLiteral("Grüße € <ok>"), QStringLiteral("black"));
    {
        testsupport::ScriptedPrompt prompt;
        prompt.Then(QString());  // cancelled
        browser.SaveToFile();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        // A prompt of its own for the second save, so that asked() holds this question alone and
        // not the cancelled one.
        testsupport::ScriptedPrompt prompt;
        prompt.Then(QString::fromStdString(path));
        browser.SaveToFile();
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Save to File"));
    }
    // Latin-1 has ü as FC and ß as DF, but no euro sign, which becomes a question mark. The
    // literal is split after DF because the following "e" would be read as another hexadecimal
    // digit.
    EXPECT_EQ(OutputReadFile(path), "Gr\xFC\xDF" "e ? <ok>");
}

TEST(CompilerOutputBrowser, SaveFailuresAreTold) {
    testsupport::TempFolder folder("output");
    const QString missing = QString::fromStdString(folder / "no-such-folder/out.txt");
    CompilerOutputBrowser browser;
    browser.AddText(QStringLiteral("text"), QStringLiteral("black"));
    testsupport::ScriptedPrompt prompt;
    // Two answers in the order of the questions: the file name, then the button that dismisses the
    // error message. The folder does not exist, so the file cannot be created.
    prompt.Then(missing).Then(QMessageBox::Ok);
    browser.SaveToFile();
    ASSERT_EQ(prompt.asked().size(), 2u);
    EXPECT_EQ(prompt.asked()[1].what, "critical");
    EXPECT_EQ(prompt.asked()[1].title, QStringLiteral("Save to File"));
    EXPECT_EQ(prompt.asked()[1].text, QStringLiteral("Can't open file ") + missing);
}

}  // namespace
