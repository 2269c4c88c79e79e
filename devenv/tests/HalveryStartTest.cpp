// halvery's command line, and the program itself in two processes: the second start forwards
// its files and projects to the first and ends with its exit code; a lock left by a killed
// halvery is taken over by the next one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "devenv/StartUp.h"
#include "projects/EditorLink.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

extern char** environ;

namespace {

TEST(HalveryCommandLine, ProjectsFilesAndErrors) {
    struct Case {
        QStringList arguments;
        QStringList projects;
        QStringList files;
        const char* error;  // nullptr: valid
    };
    const Case cases[] = {
        {{"-Pa.vqp"}, {"a.vqp"}, {}, nullptr},
        {{"-P", "a.vqp"}, {"a.vqp"}, {}, nullptr},
        {{"-pa.vqp"}, {"a.vqp"}, {}, nullptr},
        {{"-p", "a.vqp"}, {"a.vqp"}, {}, nullptr},
        {{"-P", "-x"}, {"-x"}, {}, nullptr},
        {{"b.bas", "-Pp.vqp", "a.bas", "-P", "q.vqp"}, {"p.vqp", "q.vqp"}, {"b.bas", "a.bas"}, nullptr},
        {{QString::fromUtf8("\xce\xa9.bas")}, {}, {QString::fromUtf8("\xce\xa9.bas")}, nullptr},
        {{}, {}, {}, nullptr},
        {{"a.bas", "-P"}, {}, {}, "Empty -P parameter"},
        {{"a.bas", "-Q"}, {}, {}, "Invalid command-line parameter -Q"},
        {{"-"}, {}, {}, "Invalid command-line parameter -"},
        {{"-Pa.vqp", "-qx"}, {}, {}, "Invalid command-line parameter -qx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QString message;
        const std::optional<devenv::HalveryCommandLine> line = devenv::ParseHalveryCommandLine(c.arguments, &message);
        if (c.error) {
            EXPECT_FALSE(line);
            EXPECT_EQ(message, QString::fromLatin1(c.error));
        } else {
            ASSERT_TRUE(line);
            EXPECT_EQ(line->projects, c.projects);
            EXPECT_EQ(line->files, c.files);
        }
    }
}

// One halvery process with its standard error on a pipe, ended by its id.
class Halvery {
public:
    Halvery(std::vector<std::string> arguments, const std::string& folder) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        arguments.insert(arguments.begin(), std::string(VQ_BINARY_DIR) + "/bin/halvery");
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The relative names of the command line are taken against the folder.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        err_ = fds[0];
    }
    ~Halvery() {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGKILL);
            testsupport::WaitChild(pid_, 10);
        }
        if (err_ >= 0) close(err_);
    }
    pid_t pid() const { return pid_; }

    // Reads standard error until a line contains the text; whether one did before the deadline.
    bool WaitForLine(const std::string& text, int milliseconds = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            size_t end;
            while ((end = buffer_.find('\n')) != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                lines_.push_back(line);
                if (line.find(text) != std::string::npos) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p {err_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(err_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    std::optional<int> WaitExit(int seconds = 30) {
        if (!exit_) {
            bool killed = false;
            const int status = testsupport::WaitChild(pid_, seconds, false, &killed);
            if (killed) {
                // Killed and reaped at the deadline: the pid is no longer ours to signal.
                exit_ = -1;
                return std::nullopt;
            }
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return exit_;
    }
    void Kill9() {
        if (!exit_) kill(pid_, SIGKILL);
        WaitExit();
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::optional<int> exit_;
};

class HalveryProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", ipc_.path.c_str(), 1);
        setenv("VQ_BATCH_PROMPT", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The started programs keep their Qt settings (the open multi-projects) here.
        previousConfig_ = getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(getenv("XDG_CONFIG_HOME")) : std::nullopt;
        setenv("XDG_CONFIG_HOME", (folder_.path / "config").c_str(), 1);
        std::filesystem::create_directory(folder_.path / "src");
        std::ofstream(folder_ / "src/prog \xce\xa9.bas") << "Print 1\r\nPrint 2\r\nPrint 3\r\n";
    }
    void TearDown() override {
        unsetenv("VQ_BATCH_PROMPT");
        if (previousConfig_) setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    std::optional<std::string> previousConfig_;

    // Waits until a halvery serves its editor.
    static bool EditorUp() {
        return testsupport::WaitUntil([] {
            projects::SciTEInterface probe;
            return projects::SciTEInterface::HostRunning() && probe.FindEditor();
        }, 20000);
    }

    testsupport::TempFolder ipc_{"halvery-ipc"};
    testsupport::TempFolder folder_{"halvery"};
};

TEST_F(HalveryProcessTest, SecondStartForwardsAndAKilledFirstIsReplaced) {
    const std::string folder = folder_.path.string();
    Halvery first({}, folder);
    ASSERT_TRUE(EditorUp());

    // Files first, then projects, each made absolute against the second start's folder. The
    // project cannot be fully loaded: the running environment asks, also when opening quietly.
    std::ofstream(folder_ / "multi.vqp") << "[VQC\r\n0=A.vqc\r\n";
    Halvery second({"-P", "multi.vqp", "src/prog \xce\xa9.bas"}, folder);
    EXPECT_EQ(second.WaitExit(), 0);
    const std::string file = folder + "/src/prog \xce\xa9.bas";
    EXPECT_TRUE(first.WaitForLine("caldrith: opened " + file));
    EXPECT_TRUE(first.WaitForLine("question: Load Project Failed: Project \"multi.vqp\" could not be fully loaded. "
                                  "Do you want to open it anyway?"));

    // Nothing to forward: a warning and exit code 1.
    Halvery empty({}, folder);
    EXPECT_TRUE(empty.WaitForLine("warning: halvery: Halvery is already running"));
    EXPECT_EQ(empty.WaitExit(), 1);

    // Another program puts the cursor on a line of the file.
    {
        projects::SciTEInterface link;
        EXPECT_TRUE(link.ShowSourcePosition(QString::fromStdString(file), 3, -1));
    }

    // Killed: its lock stays behind, naming a dead process; the next start takes it over.
    first.Kill9();
    EXPECT_FALSE(projects::SciTEInterface::HostRunning());
    Halvery next({}, folder);
    ASSERT_TRUE(EditorUp());
    // Its editor's Exit ends it with exit code 0.
    {
        projects::SciTEInterface link;
        ASSERT_TRUE(link.Connect());
        link.MenuCommand(140);
    }
    EXPECT_EQ(next.WaitExit(), 0);
}

TEST_F(HalveryProcessTest, AnInvalidCommandLineEndsWithExitCodeOne) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"a.bas", "-Q"}, "critical: halvery: Invalid command-line parameter -Q"},
        {{"-P"}, "critical: halvery: Empty -P parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Halvery halvery(c.arguments, folder_.path.string());
        EXPECT_TRUE(halvery.WaitForLine(c.message));
        EXPECT_EQ(halvery.WaitExit(), 1);
        EXPECT_FALSE(projects::SciTEInterface::HostRunning());
    }
}

}  // namespace
