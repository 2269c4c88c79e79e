// The card debugger's engine end to end, without windows: a card project for the counter example
// of examples/card/ is compiled by drevlin and loaded by the program handler, which serves the
// card on virtual reader 203; quellaro runs the terminal half of the example against it over the
// simulated-reader link. A breakpoint in the card command stops the card while the terminal
// waits, a step goes on from there, and the terminal prints what examples/card/counter.txt says.
// The count lives in the card's EEPROM: saved in the project, it survives a new load.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "DbgLib/CardDebugger.h"
#include "carddebugger/ApplicationData.h"
#include "carddebugger/CardThread.h"
#include "carddebugger/Hooks.h"
#include "carddebugger/ProgramHandler.h"
#include "carddebugger/SavedCardMemory.h"
#include "cardcomm/Crc.h"
#include "carddebugger/tests/CounterExample.h"
#include "cardcomm/IFDPipeReader.h"
#include "machine/DebugFileReader.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "projects/CompilerRuns.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSessionReader = 203;
using carddbg::test::kCardExamples;

using carddbg::test::ExpectedLines;
using carddbg::test::ReadFile;

// Plays the windows: it notes each stop of the card thread and answers it, on a thread of its
// own while the test waits for the terminal program.
class Windows : public carddbg::CardThreadListener {
public:
    void UpdateForm() override {
        std::lock_guard lock(mutex_);
        ++stops_;
        changed_.notify_all();
    }
    void MessageBox(int, const std::string&, const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }

    // Answers stops until `stop` is set: at `breakpoint` a step into by line, else Run. Each stop
    // at the breakpoint and the line of the stop after its step are recorded.
    void Serve(dbg::CardDebugger& debugger, uint32_t breakpoint, const machine::DebugFile& lines) {
        int handled = 0;
        bool stepping = false;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stops_ > handled || done_; });
                if (stops_ <= handled) return;
                ++handled;
            }
            // The stop is reported just before the state turns to paused.
            while (debugger.State().load() != dbg::psPaused && !Done()) std::this_thread::yield();
            const uint32_t pc = debugger.GetPCRegister();
            if (stepping) {
                linesAfterStep.push_back(LineOf(lines, pc));
                stepping = false;
            }
            if (pc == breakpoint) {
                ++breakpointStops;
                stepping = true;
                debugger.StepInto(dbg::vmSource);
            } else {
                debugger.Run();
            }
        }
    }
    void Finish() {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    bool Done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    static int LineOf(const machine::DebugFile& file, uint32_t address) {
        int line = -1;
        for (size_t i = 0; i + 1 < file.lines.size() && file.lines[i].address <= address; ++i)
            line = int16_t(file.lines[i].file) >= 0 ? int(file.lines[i].line) : -1;
        return line;
    }

    int breakpointStops = 0;
    std::vector<int> linesAfterStep;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int stops_ = 0;
    bool done_ = false;
    std::vector<std::string> messages_;
};

class CardSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::UsePrivateIpcFolder();
        folder = new testsupport::TempFolder("cardsession");
        for (const char* name : {"counter.bas", "counter-terminal.bas"})
            fs::copy_file(kCardExamples / name, folder->path / name);
        const std::string bin = std::string(VQ_BINARY_DIR) + "/bin/";
        int status = 0;
        terminalCompile = new std::string(testsupport::RunCommand(
            "cd " + testsupport::ShellQuote(folder->path.string()) + " && env -u VQPORT " + bin +
                "drevlin -OI counter-terminal.bas 2>&1",
            &status));
        if (testsupport::ExitCode(status) == 0) terminalCompile->clear();
        projects::SetCompilerRunSettings({QString::fromStdString(bin + "drevlin"), 30000, 30000});
    }
    static void TearDownTestSuite() {
        delete folder;
        delete terminalCompile;
    }

    QString ProjectPath() const { return QString::fromStdString((folder->path / "counter.vqc").string()); }

    // A project of the card program `source` (in the folder) on `reader`, its program compiled.
    static void MakeCardProject(projects::CardProject& project, const char* source, int reader) {
        project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString((folder->path / source).string())));
        project.SetVirtualReader(reader);
        QByteArray out, err;
        int exitCode = -1;
        ASSERT_EQ(project.Compile(project.Application(0), nullptr, true, out, err, exitCode), 0) << out.toStdString();
    }
    // The application data and the program handler over a project.
    struct Handler {
        explicit Handler(projects::CardProject& project) : handler(data, project) {
            data.SetProject(&project);
            data.SetHandler(&handler);
        }
        carddbg::SelvandorApplicationData data;
        carddbg::SelvandorProgramHandler handler;
    };

    // Writes the project file of the counter card on reader 203 and compiles its program.
    void MakeProject() {
        projects::CardProject project;
        ASSERT_EQ(project.TargetShortName(), "VQ3.9");
        project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString((folder->path / "counter.bas").string())));
        project.SetVirtualReader(kSessionReader);
        project.SetProjectFileName(ProjectPath());
        ASSERT_TRUE(project.Save());
        QByteArray out, err;
        int exitCode = -1;
        ASSERT_EQ(project.Compile(project.Application(0), nullptr, true, out, err, exitCode), 0) << out.toStdString();
    }

    // Runs the terminal program in quellaro against the served card while `windows` answers
    // the card's stops; returns what quellaro printed.
    std::string RunTerminal(carddbg::SelvandorProgramHandler& handler, Windows& windows, uint32_t breakpoint) {
        const machine::DebugFile lines = machine::DebugFile::Read((folder->path / "counter.DBG").string());
        std::thread gui([&] { windows.Serve(*handler.Debugger(), breakpoint, lines); });
        const std::string output = (folder->path / "terminal.out").string();
        const pid_t pid = testsupport::detail::StartShell(
            "cd " + testsupport::ShellQuote(folder->path.string()) + " && exec env -u VQPORT " +
                std::string(VQ_BINARY_DIR) + "/bin/quellaro -P" + std::to_string(kSessionReader) +
                " counter-terminal.IMG > " + testsupport::ShellQuote(output) + " 2>&1",
            -1, -1);
        const int status = testsupport::WaitChild(pid, 120, true);
        windows.Finish();
        gui.join();
        EXPECT_EQ(testsupport::ExitCode(status), 0);
        return ReadFile(output);
    }

    static testsupport::TempFolder* folder;
    static std::string* terminalCompile;
};
testsupport::TempFolder* CardSession::folder = nullptr;
std::string* CardSession::terminalCompile = nullptr;

TEST_F(CardSession, BreakpointStepAndTheEepromAcrossARestart) {
    ASSERT_EQ(*terminalCompile, "");
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    testsupport::ScriptedPrompt prompt;  // no question is expected
    const machine::DebugFile debugFile = machine::DebugFile::Read((folder->path / "counter.DBG").string());
    // "n = Count", the command's second line.
    uint32_t breakpoint = 0;
    for (const auto& l : debugFile.lines)
        if (int16_t(l.file) >= 0 && l.line == 7) {
            breakpoint = l.address;
            break;
        }
    ASSERT_NE(breakpoint, 0u);

    {
        projects::CardProject project;
        ASSERT_TRUE(project.LoadFrom(ProjectPath()));
        carddbg::SelvandorApplicationData data;
        data.SetProject(&project);
        Windows windows;
        carddbg::SelvandorProgramHandler handler(data, project);
        data.SetHandler(&handler);
        handler.SetThreadListener(&windows);
        ASSERT_TRUE(handler.LoadCardProgram(true));
        ASSERT_NE(handler.Thread(), nullptr);
        EXPECT_EQ(handler.InsertedReader(), kSessionReader);
        EXPECT_EQ(data.Title(), "Selvandor Program on COM203: counter.vqc");
        handler.Debugger()->SetBreakpoint(breakpoint);

        EXPECT_EQ(RunTerminal(handler, windows, breakpoint), ExpectedLines(1, 3));
        EXPECT_EQ(windows.breakpointStops, 3);
        // Each step from "n = Count" goes on to the next line, "End Command".
        EXPECT_EQ(windows.linesAfterStep, (std::vector<int>{8, 8, 8}));
        EXPECT_TRUE(windows.Messages().empty());

        handler.SaveCardMemory();
        EXPECT_TRUE(project.IsModified());
        ASSERT_TRUE(project.Save());
    }

    // A new session on the saved project: the count goes on from 3.
    {
        projects::CardProject project;
        ASSERT_TRUE(project.LoadFrom(ProjectPath()));
        carddbg::SelvandorApplicationData data;
        data.SetProject(&project);
        Windows windows;
        carddbg::SelvandorProgramHandler handler(data, project);
        data.SetHandler(&handler);
        handler.SetThreadListener(&windows);
        ASSERT_TRUE(handler.LoadCardProgram(true));
        EXPECT_EQ(RunTerminal(handler, windows, 0xFFFFFFFF), ExpectedLines(4, 3));
        EXPECT_TRUE(windows.Messages().empty());
    }
    EXPECT_TRUE(prompt.asked().empty());
}

}  // namespace

namespace {

// The terminal debugger's pause request reaches the card's run request and is passed on to the
// terminal debugger's own pause event.
TEST_F(CardSession, APauseRequestFromTheTerminalDebugger) {
    ASSERT_NO_FATAL_FAILURE(MakeProject());
    testsupport::ScriptedPrompt prompt;
    projects::CardProject project;
    ASSERT_TRUE(project.LoadFrom(ProjectPath()));
    carddbg::SelvandorApplicationData data;
    data.SetProject(&project);
    carddbg::SelvandorProgramHandler handler(data, project);
    data.SetHandler(&handler);
    ASSERT_TRUE(handler.LoadCardProgram(true));
    ASSERT_FALSE(handler.Debugger()->Request().pause.load());

    const uint32_t terminal = 4242;
    data.OpenTerminalRequestEvents(terminal);
    cardcomm::VQIPC::EventSemaphore terminalPause(cardcomm::IfdRequestEventName(false, terminal).Text(), true, false,
                                                  true);
    cardcomm::VQIPC::EventSemaphore cardPause(cardcomm::IccRequestEventName(false, kSessionReader).Text(), false, false,
                                              true);
    cardPause.Set(true);
    ASSERT_TRUE(terminalPause.Wait(20000));
    EXPECT_TRUE(handler.Debugger()->Request().pause.load());
}

}  // namespace

namespace {

std::mutex commandMutex;
std::condition_variable commandSeen;
int commands = 0;
void NoteCommand(const uint8_t*, uint16_t, int kind) {
    if (kind != carddbg::tkCommand) return;
    std::lock_guard lock(commandMutex);
    ++commands;
    commandSeen.notify_all();
}

// A card program that never answers: the card thread is stopped in the middle of its command.
TEST_F(CardSession, StoppingACardThatLoops) {
    std::ofstream(folder->path / "spin.bas", std::ios::binary) << "Command &H80 &H04 Spin()\n"
                                                                  "    Do\n"
                                                                  "    Loop\n"
                                                                  "End Command\n";
    projects::CardProject project;
    ASSERT_NO_FATAL_FAILURE(MakeCardProject(project, "spin.bas", 204));
    testsupport::ScriptedPrompt prompt;
    Handler session(project);
    carddbg::SelvandorProgramHandler& handler = session.handler;
    ASSERT_TRUE(handler.LoadCardProgram(false));
    carddbg::CardIoHook.store(&NoteCommand);

    // A terminal that runs (state word 1) resets the card and sends the command.
    cardcomm::VQIPC::IpcInstance link(true, 0, cardcomm::IpcPipeName(204).Text());
    link.Connect(20000);
    auto send = [&](std::vector<uint8_t> record) {
        link.SendMessage(cardcomm::VQIPC::IpcMessage(record.data(), uint32_t(record.size())), 20000);
    };
    const uint32_t pid = uint32_t(getpid());
    send({3, 0, 8, 0, 0, 0, 0, 0, 7, 23, 7, 20, uint8_t(pid), uint8_t(pid >> 8), uint8_t(pid >> 16), uint8_t(pid >> 24)});
    EXPECT_EQ(link.ReceiveMessage(20000).Data()[0], 7);
    send({4, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(link.ReceiveMessage(20000).Data()[0], 9);
    send({5, 0, 5, 0, 1, 0, 0, 0, 0x80, 0x04, 0, 0, 0});
    {
        std::unique_lock lock(commandMutex);
        ASSERT_TRUE(commandSeen.wait_for(lock, std::chrono::seconds(20), [] { return commands > 0; }));
    }
    handler.StopThread();
    EXPECT_EQ(handler.Thread(), nullptr);
    EXPECT_EQ(handler.Debugger()->State().load(), dbg::psIdle);
    carddbg::CardIoHook.store(nullptr);
}

}  // namespace

namespace {

// The card's EEPROM area as the project's saved record gives it back: the area as loaded with the
// record applied.
std::vector<uint8_t> SavedImage(const projects::CardProject& project, const std::vector<uint8_t>& loaded) {
    carddbg::SavedMemoryRecord record;
    QByteArray block;
    project.GetEeprom(record.startCrc, record.maskCrc, block);
    std::vector<uint8_t> image = loaded;
    if (block.isEmpty()) return image;
    record.block.assign(block.begin(), block.end());
    EXPECT_TRUE(carddbg::ApplySavedMemory(image, loaded, cardcomm::Crc32(loaded.data(), loaded.size()), record));
    return image;
}

// Saves taken while a long command runs: the card program writes its 96-byte text one byte at a
// time, alternately all "A" and all "B", so a save that read the card in the middle of one of those
// writes would hold a mixed or a partly written text. Every save holds the text whole.
TEST_F(CardSession, SavesWhileACommandRunsHoldWholeTexts) {
    constexpr int kReader = 201;
    constexpr size_t kTextLength = 96;
    std::ofstream(folder->path / "fill.bas", std::ios::binary) << "Public I As Integer\n"
                                                                  "Eeprom Text As String * 96\n"
                                                                  "Command &H80 &H08 Fill(n As Integer)\n"
                                                                  "    For I = 1 To n\n"
                                                                  "        Text = String$(96, \"A\")\n"
                                                                  "        Text = String$(96, \"B\")\n"
                                                                  "    Next\n"
                                                                  "End Command\n";
    std::ofstream(folder->path / "fill-terminal.bas", std::ios::binary)
        << "Declare Command &H80 &H08 Fill(n As Integer)\n"
           "ResetCard\n"
           "Fill 3000\n"
           "Print \"status \"; Hex$(SW1); Right$(\"0\" + Hex$(SW2), 2)\n";
    int compiled = 0;
    const std::string compile = testsupport::RunCommand("cd " + testsupport::ShellQuote(folder->path.string()) +
                                                            " && env -u VQPORT " + std::string(VQ_BINARY_DIR) +
                                                            "/bin/drevlin -OI fill-terminal.bas 2>&1",
                                                        &compiled);
    ASSERT_EQ(testsupport::ExitCode(compiled), 0) << compile;
    projects::CardProject project;
    ASSERT_NO_FATAL_FAILURE(MakeCardProject(project, "fill.bas", kReader));
    testsupport::ScriptedPrompt prompt;
    Handler session(project);
    carddbg::SelvandorProgramHandler& handler = session.handler;
    ASSERT_TRUE(handler.LoadCardProgram(false));
    dbg::CardDebugger& debugger = *handler.Debugger();
    // The card thread waits for a terminal: the area is as loaded.
    const cardsim::SelvandorMachine& card = debugger.Card();
    const std::vector<uint8_t> loaded(card.memory + card.eepromStart, card.memory + card.eepromEnd);

    // Whether an image holds the text whole: every byte that differs from the area as loaded lies
    // in one run of the text's length, all of them "A" or all "B" (or none differs yet).
    std::vector<size_t> firstChanges;
    auto whole = [&](const std::vector<uint8_t>& image) {
        std::vector<size_t> changed;
        for (size_t i = 0; i < image.size(); ++i)
            if (image[i] != loaded[i]) changed.push_back(i);
        if (changed.empty()) return true;
        if (changed.size() != kTextLength || changed.back() - changed.front() != kTextLength - 1) return false;
        const uint8_t letter = image[changed.front()];
        if (letter != 'A' && letter != 'B') return false;
        if (firstChanges.empty()) firstChanges = changed;
        return changed == firstChanges &&
               std::all_of(changed.begin(), changed.end(), [&](size_t i) { return image[i] == letter; });
    };

    // quellaro runs the terminal half: one Fill of 3000 rounds.
    const pid_t terminal = testsupport::detail::StartShell(
        "cd " + testsupport::ShellQuote(folder->path.string()) + " && exec env -u VQPORT " +
            std::string(VQ_BINARY_DIR) + "/bin/quellaro -P" + std::to_string(kReader) + " fill-terminal.IMG > " +
            testsupport::ShellQuote((folder->path / "fill.out").string()) + " 2>&1",
        -1, -1);
    int saves = 0, broken = 0, status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(ended = waitpid(terminal, &status, WNOHANG) == terminal) && std::chrono::steady_clock::now() < deadline) {
        // quellaro is no debugger: the card stops at its first instruction and is let run on.
        if (debugger.State().load() == dbg::psPaused) debugger.Run();
        if (debugger.State().load() == dbg::psRunning) ++saves;
        handler.SaveCardMemory();
        if (!whole(SavedImage(project, loaded))) ++broken;
    }
    if (!ended) status = testsupport::WaitChild(terminal, 1, true);  // killed and reaped
    EXPECT_EQ(testsupport::ExitCode(status), 0);
    EXPECT_EQ(ReadFile(folder->path / "fill.out"), "status 9000\n");
    handler.SaveCardMemory();
    const std::vector<uint8_t> last = SavedImage(project, loaded);
    EXPECT_TRUE(whole(last));
    ASSERT_EQ(firstChanges.size(), kTextLength);
    EXPECT_EQ(last[firstChanges.front()], 'B');
    EXPECT_GT(saves, 10);
    EXPECT_EQ(broken, 0) << "of " << saves << " saves";
    EXPECT_TRUE(prompt.asked().empty());
}

}  // namespace
