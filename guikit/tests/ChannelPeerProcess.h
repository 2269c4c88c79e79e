// The channel tests' second process (tests/peer/ChannelPeer.cpp): started with a pipe on its
// standard output, read line by line with deadlines, and ended by its process id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Runs a peer program for one test and follows it through two descriptors: the read end of a pipe
// on its standard output, and a pidfd that tells when it ends. The constructor sets up both.
// ReadLine cuts lines out of buffer_, which carries bytes over between calls. WaitExit collects
// the exit code into status_, and Running, Kill9 and the destructor build on that one collection.
extern char** environ;

namespace guikit_test {

inline std::string PeerProgram() { return std::string(VQ_BINARY_DIR) + "/tests/guikit_channel_peer"; }

class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> arguments) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec; the copy made at descriptor 1 is not, so the peer
        // keeps just its standard output.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        arguments.insert(arguments.begin(), PeerProgram());
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end gone, read returns 0 once the peer has ended,
        // rather than waiting on.
        close(fds[1]);
        out_ = fds[0];
        if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    ~PeerProcess() {
        // An empty status_ means the peer is not collected yet, so pid_ still names it; after
        // collection the number may belong to another process.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (pidfd_ >= 0) close(pidfd_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of its output; nothing when none comes before the deadline or it ended.
    std::optional<std::string> ReadLine(int milliseconds = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // One read can bring several lines: after "first\nready\n" the second call is answered
            // from buffer_ without a read.
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p {out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Its exit code once it has ended within the deadline (-1: killed by a signal).
    std::optional<int> WaitExit(int milliseconds = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!status_) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // waitpid yields the status once, so it is kept: exit code 1 is stored as 1, an
                // end by SIGKILL as -1.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            // Checked after waitpid, so a deadline of 0 still gets one look at the process.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            pollfd p {pidfd_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        }
        return status_;
    }

    bool Running() { return !WaitExit(0); }

    void Kill9() {
        kill(pid_, SIGKILL);
        WaitExit();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int pidfd_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace guikit_test
