// The editor component: VQ-Basic colouring, files in tabs (open, edit, save, save all, close
// with its question), find and go to line, the director texts (also from another process) and
// the reports to the host.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLineEdit>
#include <QSpinBox>

#include <Qsci/qsciscintilla.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "devenv/CaldrithInterface.h"
#include "devenv/editor/Caldrith.h"
#include "devenv/editor/Editor.h"
#include "devenv/editor/VQBasicLexer.h"
#include "guikit/KitChannels.h"
#include "devenv/tests/QtPrinting.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

using caldrith::VQBasicLexer;
namespace commands = caldrith::commands;

// Writes the styles of a line as text, one digit for each byte, so that a failure can be read
// beside the source line. This holds for style numbers from 0 to 9.
std::string StylesOf(const QByteArray& line) {
    std::string out;
    for (int style : VQBasicLexer::StyleLine(line)) out += static_cast<char>('0' + style);
    return out;
}

TEST(VQBasicLexer, StylesOfLines) {
    // 0 default, 1 comment, 2 keyword, 3 string, 4 number, 5 directive; one digit per byte.
    struct Case {
        const char* line;
        std::string styles;
    };
    // The expected digits are split at the token borders and joined by the compiler. In the first
    // row "Print" gives five 2s and the blank a 0; the string gives nine 3s, its two quotes
    // included; "; a% + b% " gives ten 0s and the comment five 1s. In the directive row the quoted
    // name and the blank before the comment keep the directive's style: 8 + 1 + 9 + 1 = 19.
    const Case cases[] = {
        {"Print \"a + b =\"; a% + b% ' sum",
         "22222" "0" "333333333" "0000000000" "11111"},
        {"x& = &HFF + 10 - 2.5E3", "00000" "4444" "000" "44" "000" "44444"},
        {"  Rem Print \"no\"", "00" + std::string(14, '1')},
        {"s$ = Chr$(65) + UCase$(t$)", "00000" "2222" "0" "44" "0" "000" "222222" "0" "00" "0"},
        {"n& = Val&(s$)", "00000" "2222" "0" "00" "0"},
        {"#Include \"lib.inc\" ' note", std::string(19, '5') + "111111"},
        // Keywords without case; a name that begins with one is no keyword.
        {"PRINT Printer; forx", "22222" "0" "0000000" "00" "0000"},
        // A string that the line ends.
        {"Print \"open", "22222" "0" "33333"},
        // Chr without its $ is not the compiler's keyword.
        {"Chr(1)", "000" "0" "4" "0"},
        {"If a And &B101 Then", "22" "000" "222" "0" "44444" "0" "2222"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(StylesOf(c.line), c.styles);
    }
}

TEST(VQBasicLexer, KeywordsAreTheCompilersOwn) {
    // A few of the compiler's spellings, with and without type characters, in any case.
    for (const char* word : {"Print", "print", "CHR$", "Val&", "Val!", "LBound", "WEnd", "Declare",
                             "Loader", "ApplicationID", "InKey$"}) {
        EXPECT_TRUE(VQBasicLexer::IsKeyword(word)) << word;
    }
    // Near misses. "Val" and "Chr" lack the type character with which they are keywords above;
    // "Printer" and "Application" are longer or shorter than a keyword, and "Sub1" has a digit
    // added.
    for (const char* word : {"Chr", "Printer", "Val", "Foo", "Sub1", "Application"}) {
        EXPECT_FALSE(VQBasicLexer::IsKeyword(word)) << word;
    }
}

// ---- the editor inside a host widget ----

QStringList reports;
// Passed to the editor as a plain function pointer, which cannot carry a capture, so the texts are
// collected in a variable outside the fixture. The length comes from the size field; no
// terminating zero is relied on.
void Record(const caldrith::CopyData* data) {
    reports << QString::fromUtf8(QByteArray(data->data, static_cast<qsizetype>(data->size)));
}

std::string EditorReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Replaces the whole file. The temporary stream is closed at the end of the statement, so the
// bytes are on disk before the editor opens the file.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the editor in this process inside host_, on two files that differ on purpose: "first
// prog.bas" has CR LF line ends and a blank in its name, "notes.txt" has LF. A test calls Start
// once SetUp has written the files; TearDown releases the editor.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UsePrivateIpcFolder();
        // The list outlives each test, so reports left by an earlier one would otherwise be
        // counted here.
        reports.clear();
        WriteFile(folder_ / "first prog.bas", "Print 1\r\nPrint 2\r\n' end\r\n");
        WriteFile(folder_ / "notes.txt", "one\ntwo\nthree\nfour\n");
        host_.resize(640, 400);
    }
    void TearDown() override {
        if (dll_) dll_->FreeResources();
        // Events still queued after the release are handled while host_ and the folder exist; both
        // are destroyed only after TearDown.
        testsupport::ProcessEvents();
    }
    // The files are appended to the command line as they are, so the caller supplies the blank
    // before each name and the quotes around it. An empty string starts the editor with one
    // untitled buffer.
    void Start(const QString& files) {
        dll_ = caldrith::SciTEDllInterface::InitSciTE(&host_, &host_, QStringLiteral("libcaldrith.so -director.hwnd=7") + files,
                                                      &Record);
        ASSERT_NE(dll_, nullptr);
    }
    QString Path(const char* name) const { return QString::fromStdString(folder_ / name); }
    caldrith::Editor& editor() { return dll_->editor(); }

    testsupport::TempFolder folder_{"editor"};
    QWidget host_;
    // Released through FreeResources, not by delete. A test that releases it early has to set it
    // to null, or TearDown would release it a second time.
    caldrith::SciTEDllInterface* dll_ = nullptr;
};

TEST_F(EditorTest, OpensTheCommandLinesFilesInTabsAndSavesEdits) {
    Start(QStringLiteral(" \"%1\" \"%2\"").arg(Path("first prog.bas"), Path("notes.txt")));
    EXPECT_EQ(dll_->DirectorWindow(), 7u);
    ASSERT_EQ(editor().BufferCount(), 2);
    EXPECT_EQ(editor().FilePath(0), Path("first prog.bas"));
    EXPECT_EQ(editor().FilePath(1), Path("notes.txt"));
    EXPECT_EQ(editor().CurrentIndex(), 1);
    // The first reports name the editor's process and fill the Language menu.
    ASSERT_GE(reports.size(), 3);
    EXPECT_EQ(reports[0], QStringLiteral("identity:%1").arg(getpid()));
    EXPECT_EQ(reports[1], QStringLiteral("setmenuitem:6,0,1400,&VQ-Basic"));
    EXPECT_EQ(reports[2], QStringLiteral("setmenuitem:6,1,1401,Text"));

    // Typing into the current buffer and saving it; its line ends stay LF.
    QsciScintilla* notes = editor().Current();
    notes->setCursorPosition(1, 0);
    testsupport::TypeText(notes, QStringLiteral("2a"));
    testsupport::PressKey(notes, Qt::Key_Return);
    EXPECT_TRUE(editor().Modified(1));
    dll_->Command(commands::save);
    EXPECT_FALSE(editor().Modified(1));
    EXPECT_EQ(EditorReadFile(folder_ / "notes.txt"), "one\n2a\ntwo\nthree\nfour\n");

    // Two buffers changed: Save All writes both; CR LF stays CR LF.
    editor().Buffer(0)->insertAt(QStringLiteral("Rem top\r\n"), 0, 0);
    // With this, buffer 0 is changed as well as the current buffer 1, so Save All has to reach a
    // buffer that is not in front. Each inserted line carries the line end of its own file.
    notes->insertAt(QStringLiteral("zero\n"), 0, 0);
    dll_->Command(commands::saveAll);
    EXPECT_EQ(EditorReadFile(folder_ / "first prog.bas"), "Rem top\r\nPrint 1\r\nPrint 2\r\n' end\r\n");
    EXPECT_EQ(EditorReadFile(folder_ / "notes.txt"), "zero\none\n2a\ntwo\nthree\nfour\n");

    // Opening a file that is open makes its tab current.
    EXPECT_TRUE(editor().Open(Path("first prog.bas")));
    // The count stays at 2 while the current index goes from 1 to 0: the file is found among the
    // open ones and not loaded again.
    EXPECT_EQ(editor().BufferCount(), 2);
    EXPECT_EQ(editor().CurrentIndex(), 0);
}

TEST_F(EditorTest, ClosingAModifiedBufferAsksWhetherToSave) {
    struct Case {
        QMessageBox::StandardButton answer;
        bool closed;
        std::string onDisk;
    };
    const Case cases[] = {
        {QMessageBox::Yes, true, "changed\none\ntwo\nthree\nfour\n"},
        {QMessageBox::No, true, "one\ntwo\nthree\nfour\n"},
        {QMessageBox::Cancel, false, "one\ntwo\nthree\nfour\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Written again for each case, because the answer Yes leaves the changed text on disk and
        // the next case would start from it.
        WriteFile(folder_ / "notes.txt", "one\ntwo\nthree\nfour\n");
        Start(QStringLiteral(" \"%1\" \"%2\"").arg(Path("first prog.bas"), Path("notes.txt")));
        // The file named last on the command line is the current buffer, so index 1 is the one
        // that the close command acts on.
        editor().Buffer(1)->insertAt(QStringLiteral("changed\n"), 0, 0);
        testsupport::ScriptedPrompt prompt;
        prompt.Then(c.answer);
        editor().Current()->setFocus();
        dll_->Command(commands::close);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].what, "question");
        EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Save changes to \"%1\"?").arg(Path("notes.txt")));
        EXPECT_EQ(editor().BufferCount(), c.closed ? 1 : 2);
        EXPECT_EQ(EditorReadFile(folder_ / "notes.txt"), c.onDisk);
        // An unmodified buffer closes without a question.
        dll_->FreeResources();
        // Lets the next round start a new editor, and keeps TearDown from releasing this one again
        // after the last round.
        dll_ = nullptr;
    }
}

TEST_F(EditorTest, ExitAsksForEveryModifiedBufferAndReportsClosing) {
    Start(QStringLiteral(" \"%1\" \"%2\"").arg(Path("first prog.bas"), Path("notes.txt")));
    editor().Buffer(0)->insertAt(QStringLiteral("x"), 0, 0);
    editor().Buffer(1)->insertAt(QStringLiteral("y"), 0, 0);
    {
        // Cancelled at the second question: nothing closes further, no "closing:".
        testsupport::ScriptedPrompt prompt;
        // The files at the end show who was asked when: "notes.txt", the current tab, comes first
        // and is closed with No, its "y" lost; "first prog.bas" comes second and Cancel keeps it.
        // What was closed before the Cancel is not brought back, hence one buffer.
        prompt.Then(QMessageBox::No).Then(QMessageBox::Cancel);
        reports.clear();
        dll_->Command(commands::exit);
        EXPECT_EQ(prompt.asked().size(), 2u);
        EXPECT_FALSE(reports.contains(QStringLiteral("closing:")));
        EXPECT_EQ(editor().BufferCount(), 1);
    }
    {
        testsupport::ScriptedPrompt prompt;
        // One answer is enough, since only "first prog.bas" is left. Yes saves its "x", which the
        // file's content below confirms.
        prompt.Then(QMessageBox::Yes);
        dll_->Command(commands::exit);
        EXPECT_EQ(reports.last(), QStringLiteral("closing:"));
    }
    EXPECT_EQ(EditorReadFile(folder_ / "first prog.bas"), "xPrint 1\r\nPrint 2\r\n' end\r\n");
    EXPECT_EQ(EditorReadFile(folder_ / "notes.txt"), "one\ntwo\nthree\nfour\n");
}

TEST_F(EditorTest, UntitledBufferIsSavedUnderTheChosenName) {
    Start({});
    ASSERT_EQ(editor().BufferCount(), 1);
    editor().Current()->setText(QString::fromUtf8("Print \"\xce\xa9\"\r\n"));
    testsupport::ScriptedPrompt prompt;
    prompt.Then(Path("new.bas"));
    dll_->Command(commands::save);
    EXPECT_EQ(editor().FilePath(0), Path("new.bas"));
    // The Greek letter comes back as the same two bytes, so a new buffer is saved as UTF-8, and
    // its CR LF stays as it was set.
    EXPECT_EQ(EditorReadFile(folder_ / "new.bas"), "Print \"\xce\xa9\"\r\n");
}

TEST_F(EditorTest, FindAndGoToThroughTheirDialogs) {
    Start(QStringLiteral(" \"%1\"").arg(Path("notes.txt")));
    QsciScintilla* buffer = editor().Current();
    testsupport::ScriptedPrompt prompt;
    // The script stands in for the user: it fills the dialog's field and returns the dialog's
    // result. It finds the field by its object name, so renaming "findText", or "line" further
    // down, in the dialogs breaks this test.
    prompt.Then(testsupport::ScriptedPrompt::DialogScript([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("findText"))->setText(QStringLiteral("t"));
        return int(QDialog::Accepted);
    }));
    dll_->Command(commands::find);
    int line = -1;
    int index = -1;
    buffer->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);  // "two"
    EXPECT_EQ(buffer->selectedText(), QStringLiteral("t"));
    dll_->Command(commands::findNext);
    buffer->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 2);  // "three"
    // The "t" of "three" is selected at this point. The backward search must pass over that match
    // and return to "two"; starting from the end of the selection would find the same "t" again.
    dll_->Command(commands::findPrevious);
    buffer->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);

    prompt.Then(testsupport::ScriptedPrompt::DialogScript([](QDialog& dialog) {
        dialog.findChild<QSpinBox*>(QStringLiteral("line"))->setValue(4);
        return int(QDialog::Accepted);
    }));
    dll_->Command(commands::goTo);
    buffer->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(index, 0);
}

TEST_F(EditorTest, DirectorTextsAndTheirAnswers) {
    Start(QStringLiteral(" \"%1\"").arg(Path("notes.txt")));
    struct Case {
        const char* text;
        bool answer;
        int line;    // the cursor afterwards (0-based)
        int column;
    };
    const Case cases[] = {
        {"goto:3", true, 2, 0},
        {"goto:2,2", true, 1, 2},
        {"goto:99", true, 4, 0},     // beyond the end: the last line (the empty one after four)
        {"goto:1,50", true, 0, 3},   // beyond the line's end: its end
        {"goto:x", false, 0, 3},
        {"goto:1,2,3", false, 0, 3},
        {"unknown:1", false, 0, 3},
        {"no colon", false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dll_->Director(QString::fromLatin1(c.text)), c.answer);
        int line = -1;
        int index = -1;
        editor().Current()->getCursorPosition(&line, &index);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(index, c.column);
    }
    // "director:" goes back to the host unchanged; "open:" opens another tab.
    reports.clear();
    // The answer is true although the editor does nothing with the text itself; handing it to the
    // host, prefix included, counts as handled.
    EXPECT_TRUE(dll_->Director(QStringLiteral("director:openproject /p/a b.vqp")));
    EXPECT_EQ(reports, QStringList({QStringLiteral("director:openproject /p/a b.vqp")}));
    EXPECT_TRUE(dll_->Director(QStringLiteral("open:") + Path("first prog.bas")));
    EXPECT_EQ(editor().BufferCount(), 2);
    EXPECT_EQ(editor().FilePath(editor().CurrentIndex()), Path("first prog.bas"));
}

TEST_F(EditorTest, GotoFromAnotherProcessMovesTheCursor) {
    Start(QStringLiteral(" \"%1\"").arg(Path("notes.txt")));
    // The other process speaks the channel's frames on a plain socket: probe, then the text.
    const QByteArray path = guikit::ChannelPath(guikit::kEditorChannel).toLocal8Bit();
    const QByteArray probe = guikit::Frame("P");
    const QByteArray text = guikit::Frame("Dgoto:3,1");
    const QByteArray probeAnswer = guikit::Frame(QByteArray("P") + guikit::kDirectorIdentification);
    const QByteArray textAnswer = guikit::Frame("R1");
    const pid_t child = testsupport::StartChild([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The copy leaves out the terminating zero, which the zeroed address supplies. This needs
        // a path shorter than sun_path.
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        // No allocation after the fork: fixed buffers only.
        auto expect = [&](const QByteArray& answer) {
            char received[128];
            size_t have = 0;
            const size_t want = static_cast<size_t>(answer.size());
            // A stream socket may deliver an answer in pieces, so reading goes on until the full
            // length is there. End of stream or an error counts as failure. The answer must fit
            // into the 128 bytes of the buffer.
            while (have < want) {
                const ssize_t n = read(fd, received + have, want - have);
                if (n <= 0) return false;
                have += static_cast<size_t>(n);
            }
            return std::memcmp(received, answer.constData(), want) == 0;
        };
        if (write(fd, probe.constData(), static_cast<size_t>(probe.size())) != probe.size()) return false;
        // The probe's answer is awaited before the text is sent, so the two exchanges stay apart
        // and a wrong answer shows at its own step.
        if (!expect(probeAnswer)) return false;
        if (write(fd, text.constData(), static_cast<size_t>(text.size())) != text.size()) return false;
        return expect(textAnswer);
    });
    ASSERT_GT(child, 0);
    // The editor lives in this process and the child blocks until it is answered, so the wait has
    // to keep serving events; a plain waitpid would leave both waiting for each other.
    EXPECT_EQ(testsupport::WaitChildServing(child), 0);
    int line = -1;
    int index = -1;
    editor().Current()->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(index, 1);
}

TEST_F(EditorTest, StateReportsFollowTheCommands) {
    Start(QStringLiteral(" \"%1\" \"%2\"").arg(Path("first prog.bas"), Path("notes.txt")));
    struct Case {
        int command;
        const char* report;
    };
    // The rows run in order on one editor. Wrap is switched on and then off again; line numbers
    // are shown at the start, so one command turns them off. A radio report gives the first id,
    // the last id and the chosen one: 430 to 432 with 431 is CR. The last row finds "notes.txt"
    // still set to Text, so the language belongs to the buffer.
    const Case cases[] = {
        {commands::wrap, "checkmenuitem:T,414"},
        {commands::wrap, "checkmenuitem:F,414"},
        {commands::readOnly, "checkmenuitem:T,416"},
        {commands::lineNumbers, "checkmenuitem:F,407"},
        {commands::eolCr, "checkmenuradioitem:430,432,431"},
        {commands::languageText, "checkmenuradioitem:1400,1401,1401"},
        // Changing to the other buffer reports its state: CR LF and VQ-Basic.
        {commands::previousBuffer, "checkmenuradioitem:430,432,430"},
        {commands::nextBuffer, "checkmenuradioitem:1400,1401,1401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        reports.clear();
        dll_->Command(c.command);
        // Looks for the report among all that came, since one command may send several, as a
        // change of buffer does.
        EXPECT_TRUE(reports.contains(QString::fromLatin1(c.report))) << reports.join(' ').toStdString();
    }
    // A command that this editor does not have says so.
    testsupport::ScriptedPrompt prompt;
    prompt.Then(QMessageBox::Ok);
    dll_->Command(131);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_TRUE(prompt.asked()[0].text.contains(QStringLiteral("not implemented")));
}

TEST_F(EditorTest, ColouringInsideTheEditor) {
    Start(QStringLiteral(" \"%1\"").arg(Path("first prog.bas")));
    QsciScintilla* buffer = editor().Current();
    testsupport::ProcessEvents();
    // Scintilla styles text lazily, as it comes to be shown, so the whole document, from 0 to the
    // end (-1), is styled before any style is read.
    buffer->SendScintilla(QsciScintilla::SCI_COLOURISE, 0, -1);
    // Positions are byte offsets into the text. "Print 1" with its CR LF takes 9 bytes, so 6 is
    // the digit, 9 the second "Print", 18 the apostrophe and 22 the last letter of the comment.
    auto styleAt = [&](int position) {
        return static_cast<int>(buffer->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, position));
    };
    // "Print 1\r\nPrint 2\r\n' end\r\n"
    EXPECT_EQ(styleAt(0), VQBasicLexer::styleKeyword);
    EXPECT_EQ(styleAt(6), VQBasicLexer::styleNumber);
    EXPECT_EQ(styleAt(9), VQBasicLexer::styleKeyword);
    EXPECT_EQ(styleAt(18), VQBasicLexer::styleComment);
    EXPECT_EQ(styleAt(22), VQBasicLexer::styleComment);
}

TEST(EditorCommandLine, Words) {
    // Quotes keep blanks inside a word and are removed from it; an empty pair still gives a word,
    // an empty one, so it is not dropped.
    EXPECT_EQ(caldrith::SplitCommandLine(QStringLiteral("libcaldrith.so -director.hwnd=12 \"a b.bas\" \"c.bas\" \"\"")),
              QStringList({QStringLiteral("libcaldrith.so"), QStringLiteral("-director.hwnd=12"),
                           QStringLiteral("a b.bas"), QStringLiteral("c.bas"), QString()}));
}

// halvery quotes the files of its command line for the editor, which splits them again: names
// with blanks and quotes (both allowed in Linux file names) come back whole.
TEST(EditorCommandLine, FileNamesRoundTrip) {
    // The hard cases for quoting: a name made of two quotes must not turn into an empty word, and
    // a name ending in a quote puts it right where the word's closing quote is expected.
    const QStringList files = {QStringLiteral("/tmp/a b.bas"), QStringLiteral("/tmp/say \"hi\".bas"),
                               QStringLiteral("\"\""), QStringLiteral("/tmp/end\"")};
    devenv::CaldrithInterface link;
    link.SetArguments(files);
    // Arguments is joined directly to the program name, so it has to bring its own leading blank,
    // or the first file would run into "libcaldrith.so".
    EXPECT_EQ(caldrith::SplitCommandLine(QStringLiteral("libcaldrith.so") + link.Arguments),
              QStringList(QStringLiteral("libcaldrith.so")) + files);
}

}  // namespace
