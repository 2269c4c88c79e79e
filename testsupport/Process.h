// Running outside programs from tests: is a tool there, what does a shell command print, and
// waiting for a child process. Every wait has a deadline: a child that runs past it is killed
// (with the processes it started, where it leads a process group) and the wait reports a
// failure, so that a hung program fails its test instead of holding up the whole suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace testsupport {

// Seconds a test waits for a child process unless it asks for another limit. Well above what
// the slowest child (a compile and run under the sanitizers) needs, and below the suite's
// per-test limit, so that the test itself reports the hang.
constexpr int kChildDeadlineSeconds = 300;

// Waits until the child ends or the deadline passes; a child still running then is killed
// (SIGKILL; its whole process group when group is set) and reaped. Returns the wait status,
// or -1 when pid is not a child; *killed tells whether the deadline struck.
inline int WaitChild(pid_t pid, int seconds = kChildDeadlineSeconds, bool group = false,
                     bool* killed = nullptr) {
    if (killed) *killed = false;
    if (pid <= 0) return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // A pidfd becomes readable when the child ends: no polling loop with pauses.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0) close(pidfd);
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            std::fprintf(stderr, "child process %d still ran after %d s: killed\n", int(pid), seconds);
            kill(group ? -pid : pid, SIGKILL);
            if (group) kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (killed) *killed = true;
            break;
        }
        const int slice = left > 1000 ? 1000 : static_cast<int>(left);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, slice);
        } else {
            poll(nullptr, 0, slice > 10 ? 10 : slice);  // no pidfds on this kernel
        }
    }
    if (pidfd >= 0) close(pidfd);
    return status;
}

namespace detail {

// Starts "/bin/sh -c command" as the leader of a new process group; its standard output goes to
// outputFd when that is not negative, and closeFd is closed in the child. Spawned rather than
// forked: a fork copies the page tables of the test process (large under the sanitizers), and
// every page that the test writes afterwards faults once more, which costs the test far more than
// the command it runs. Returns -1 when the shell could not be started.
inline pid_t StartShell(const std::string& command, int outputFd, int closeFd) {
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        if (outputFd != 1) posix_spawn_file_actions_addclose(&actions, outputFd);
    }
    if (closeFd >= 0 && closeFd != outputFd) posix_spawn_file_actions_addclose(&actions, closeFd);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                  const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace detail

// Runs a shell command; its standard output, and its wait status in `status` when asked (-1
// when it could not be started). A command still running after `seconds` is killed with the
// processes it started.
inline std::string RunCommand(const std::string& cmd, int* status = nullptr,
                              int seconds = kChildDeadlineSeconds) {
    std::string out;
    if (status) *status = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return out;
    const pid_t pid = detail::StartShell(cmd, fds[1], fds[0]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return out;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, left > 1000 ? 1000 : static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
    // A child that closed its output is ending: it gets at least a second for that.
    const int result = WaitChild(pid, left > 1 ? static_cast<int>(left) : 1, true);
    if (status) *status = result;
    return out;
}

// std::system with the deadline: runs a shell command with the test's standard output and
// returns its wait status (-1 when it could not be started).
inline int RunShell(const std::string& cmd, int seconds = kChildDeadlineSeconds) {
    const pid_t pid = detail::StartShell(cmd, -1, -1);
    if (pid < 0) return -1;
    return WaitChild(pid, seconds, true);
}

inline bool HaveTool(const std::string& name) {
    return RunShell("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Reads from the descriptor (a pseudo-terminal's master side, say) until the marker has come, the
// other side is gone, or nothing came for `milliseconds`; returns all that was read.
inline std::string ReadUntil(int fd, const std::string& marker, int milliseconds) {
    std::string out;
    while (out.find(marker) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

}  // namespace testsupport
