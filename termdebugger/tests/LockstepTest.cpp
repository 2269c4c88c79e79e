// Tovanel and brolwick in lockstep: tovanel's window in this process runs the terminal program of
// the counter example of examples/card/ against the card that brolwick's window serves on a
// virtual reader in a process of its own (termdebugger/showcase/LockstepCardSide.cpp, its user
// scripted over stdin). A breakpoint in the card command stops the card while tovanel waits for the answer;
// run and pause requests of either debugger reach the other; the terminal prints what
// examples/card/counter.txt says.
#include <QDeadlineTimer>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DbgLib/TerminalDebugger.h"
#include "cardcomm/Reader.h"
#include "debugwindows/MainForm.h"
#include "pcode/MachineModel.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "projects/TerminalProject.h"
#include "termdebugger/ApplicationData.h"
#include "termdebugger/ConsoleWindow.h"
#include "termdebugger/StartUp.h"
#include "termdebugger/TermProg.h"
#include "termdebugger/TerminalForm.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

namespace fs = std::filesystem;
const fs::path kCardExamples = fs::path(VQ_EXAMPLES_DIR) / "card";
constexpr int kReader = 202;
constexpr int kCardBreakpointLine = 7;  // "n = Count" in the Increment command

// The card side's process: commands go to its stdin, its report lines come from its stdout.
class CardSide {
public:
    CardSide(const std::string& project, int breakpointLine) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        const std::string program = std::string(VQ_BINARY_DIR) + "/bin/tovanel_lockstep_card";
        const std::string line = std::to_string(breakpointLine);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
            execl(program.c_str(), program.c_str(), project.c_str(), line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ~CardSide() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) testsupport::WaitChild(pid_, 20);
        if (out_ >= 0) close(out_);
    }
    void Send(const std::string& command) {
        const std::string text = command + "\n";
        ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    // The next report line; Qt's events run meanwhile. Empty after 30 s without one.
    std::string NextLine() {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, size_t(n));
                continue;
            }
            if (n == 0) break;  // the card side is gone
            testsupport::ProcessEvents();
            QTest::qWait(5);
        }
        return {};
    }
    // Closes its input (the card side's "quit") and gives its exit code, -1 when it did not exit.
    int Quit() {
        close(in_);
        in_ = -1;
        const int status = testsupport::WaitChild(pid_, 30);
        pid_ = -1;
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Lockstep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::UsePrivateIpcFolder(); }

    void SetUp() override {
        projects::SetCompilerRunSettings(
            {QString::fromStdString(std::string(VQ_BINARY_DIR) + "/bin/drevlin"), 30000, 30000});
        for (const char* name : {"counter.bas", "counter-terminal.bas"})
            fs::copy_file(kCardExamples / name, folder.path / name);
        QByteArray out, err;
        int exitCode = -1;
        // The card project on the virtual reader.
        projects::CardProject card;
        card.Application(0)->SetSourceFile(QFileInfo(Path("counter.bas")));
        card.SetVirtualReader(kReader);
        card.SetProjectFileName(Path("counter.VQC"));
        ASSERT_TRUE(card.Save());
        ASSERT_EQ(card.Compile(card.Application(0), nullptr, true, out, err, exitCode), 0) << out.toStdString();
        // The terminal project on the same reader number.
        projects::TerminalProject terminal;
        terminal.Application()->SetSourceFile(QFileInfo(Path("counter-terminal.bas")));
        terminal.SetComPort(kReader);
        terminal.SetProjectFileName(Path("counter-terminal.VQT"));
        ASSERT_EQ(terminal.Compile(terminal.Application(), nullptr, true, out, err, exitCode), 0) << out.toStdString();
        ASSERT_TRUE(terminal.Save());
    }

    QString Path(const char* name) const { return QString::fromStdString((folder.path / name).string()); }

    template <typename Condition>
    static bool WaitFor(Condition condition) {
        QDeadlineTimer deadline(30000);
        while (!condition()) {
            if (deadline.hasExpired()) return false;
            testsupport::ProcessEvents();
            QTest::qWait(5);
        }
        testsupport::ProcessEvents();
        return true;
    }

    testsupport::TempFolder folder{"lockstep"};
};

TEST_F(Lockstep, TovanelAndBrolwickRunTheCounterExampleTogether) {
    std::istringstream expectedText(ReadFile(kCardExamples / "counter.txt"));
    std::vector<std::string> expected;
    for (std::string line; std::getline(expectedText, line) && expected.size() < 3;) expected.push_back(line);
    ASSERT_EQ(expected.size(), 3u);

    CardSide cardSide((folder.path / "counter.VQC").string(), kCardBreakpointLine);
    ASSERT_EQ(cardSide.NextLine(), "ready");

    // Tovanel as its main builds it, started on the terminal project.
    testsupport::ScriptedPrompt unexpected;  // a question the test does not script fails it
    termdbg::TerminalApplicationData data;
    projects::TerminalProject project;
    termdbg::ConsoleWindow console;
    termdbg::TerminalProgramHandler handler(data, project, console);
    termdbg::TerminalForm window(data, handler, project, console);
    termdbg::TerminalDebuggerProcess process{data, handler, window, project};
    const std::string projectPath = (folder.path / "counter-terminal.VQT").string();
    const char* argv[] = {"tovanel", projectPath.c_str()};
    ASSERT_TRUE(termdbg::StartUp(process, 2, argv));
    ASSERT_NE(handler.Debugger(), nullptr);
    dbg::TerminalDebugger& terminal = *handler.Debugger();
    debugwindows::MainForm& f = window.Form();
    auto terminalState = [&] { return terminal.State().load(); };
    auto row = [&](int r) { return console.ShownRowText(r).trimmed().toStdString(); };

    // Tovanel runs; its commands carry the run code, so the card runs on from the reset and
    // stops at the breakpoint in the command while tovanel waits for the answer.
    ASSERT_TRUE(f.actionRun->isEnabled());
    f.actionRun->trigger();
    ASSERT_EQ(cardSide.NextLine(), "stop 7");
    ASSERT_TRUE(WaitFor([&] { return terminalState() == dbg::psCardWaits; })) << terminalState();
    EXPECT_EQ(row(0), "");

    // Tovanel's Pause sets its own pause flag and asks brolwick to pause over the reader; the
    // request reaches brolwick (its pause flag, cleared by the stop, is set) and comes back as
    // brolwick's pause request. The request is made here as the window's Pause makes it, without
    // setting tovanel's own flag, so that only the returning request can set it; one request only,
    // so that none is still on its way when brolwick runs.
    // (The window's Pause action is disabled at this point; Run is enabled once brolwick's
    // "paused" notice arrives.)
    ASSERT_TRUE(WaitFor([&] { return f.actionRun->isEnabled(); }));
    ASSERT_FALSE(terminal.Request().pause.load());
    cardcomm::CardReader* reader =
        terminal.Machine().cardReaders.FindReader(terminal.Machine().SysByte(pcode::SystemVariables::ComPort));
    ASSERT_NE(reader, nullptr);
    reader->RequestPause();
    ASSERT_TRUE(WaitFor([&] {
        cardSide.Send("query");
        return cardSide.NextLine() == "pause 1";
    }));
    ASSERT_TRUE(WaitFor([&] { return terminal.Request().pause.load(); }));
    // Brolwick's Run lets the card answer, and the card's "running" notice clears tovanel's pause
    // flag. When the answer comes before that notice, tovanel stops for its pause right after the
    // instruction that sent the command, before its Print; brolwick's Run, while its card waits
    // for the next command, then asks tovanel to run. When the notice comes first, tovanel runs
    // on. Either way the second command stops the card at the breakpoint and tovanel waits again.
    cardSide.Send("run");
    ASSERT_TRUE(WaitFor([&] { return terminalState() == dbg::psPaused || row(0) == expected[0]; }))
        << terminalState();
    if (terminalState() == dbg::psPaused) {
        EXPECT_EQ(row(0), "");
        cardSide.Send("run");
    }
    ASSERT_EQ(cardSide.NextLine(), "stop 7");
    ASSERT_TRUE(WaitFor([&] { return terminalState() == dbg::psCardWaits; })) << terminalState();
    EXPECT_EQ(row(0), expected[0]);

    // Brolwick's Pause reaches tovanel (its pause flag); tovanel's Run, while it waits, reaches
    // brolwick, whose card answers. Whether tovanel then stops for that pause depends on whether
    // the card's "running" notice, which clears the flag, comes before the answer or after it, so
    // the flag is cleared here and tovanel runs on to the third command, where the card stops at
    // its breakpoint again.
    cardSide.Send("pause");
    ASSERT_TRUE(WaitFor([&] { return terminal.Request().pause.load(); }));
    terminal.Request().pause = false;
    ASSERT_TRUE(WaitFor([&] { return f.actionRun->isEnabled(); }));
    f.actionRun->trigger();
    ASSERT_EQ(cardSide.NextLine(), "stop 7");
    ASSERT_TRUE(WaitFor([&] { return terminalState() == dbg::psCardWaits; })) << terminalState();
    EXPECT_EQ(row(0), expected[0]);
    EXPECT_EQ(row(1), expected[1]);

    // Brolwick runs the card on and both programs end.
    cardSide.Send("run");
    ASSERT_TRUE(WaitFor([&] { return row(2) == expected[2]; })) << row(2);
    ASSERT_TRUE(WaitFor([&] { return terminalState() != dbg::psRunning && terminalState() != dbg::psCardWaits; }));
    EXPECT_EQ(row(0), expected[0]);
    EXPECT_EQ(row(1), expected[1]);
    handler.UnloadProgram();
    EXPECT_EQ(cardSide.Quit(), 0);
    EXPECT_TRUE(unexpected.asked().empty());
}

}  // namespace
