/*
 * Starts a program or attaches to a running one and holds a pidfd on it until its end is noticed.
 * The descriptor decides the state: at 0 or above the process is watched, at -1 it is not. Start
 * and Attach first let go of the previous watch. Running and WaitForEnd poll the descriptor, and
 * the call that sees the end collects a child's exit status and closes it. The process number
 * stays readable after that, until the next reset.
 */
#include "guikit/ProcessWatch.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace guikit {

namespace {

int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ProcessWatch::~ProcessWatch() { Reset(); }

// The source is left with -1 and no child, so its destructor does not close the descriptor that
// now belongs here.
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      child_(std::exchange(other.child_, false)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)) {}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
    if (this != &other) {
        Reset();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        child_ = std::exchange(other.child_, false);
        exitCode_ = std::exchange(other.exitCode_, std::nullopt);
    }
    return *this;
}

void ProcessWatch::Reset() {
    // Only the watch ends here; the process itself runs on.
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    child_ = false;
    exitCode_.reset();
}

bool ProcessWatch::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingFolder) {
    Reset();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        // posix_spawn returns its error number instead of setting errno, which the caller reads.
        errno = result;
        return false;
    }
    // Our child cannot be reaped by anyone else, so its number stays its own until we collect
    // it: the pidfd is sure to name this process.
    pidfd_ = OpenPidfd(pid);
    if (pidfd_ < 0) {
        const int error = errno;
        waitpid(pid, nullptr, WNOHANG);
        errno = error;
        return false;
    }
    pid_ = pid;
    child_ = true;
    return true;
}

bool ProcessWatch::Attach(pid_t pid) {
    Reset();
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    pidfd_ = OpenPidfd(pid);
    if (pidfd_ < 0) return false;
    pid_ = pid;
    return true;
}

void ProcessWatch::Release() {
    if (child_) {
        siginfo_t info {};
        // With WNOHANG a child that has not ended leaves si_pid at the 0 set above. Only a normal
        // exit is recorded: exit(3) gives 3, while a child killed by a signal leaves the exit code
        // empty.
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0 &&
            info.si_pid != 0 && info.si_code == CLD_EXITED) {
            exitCode_ = info.si_status;
        }
    }
    close(pidfd_);
    pidfd_ = -1;
}

bool ProcessWatch::Running() { return pidfd_ >= 0 && !WaitForEnd(0); }

bool ProcessWatch::WaitForEnd(int milliseconds) {
    // Nothing watched counts as ended, also before the first Start or Attach.
    if (pidfd_ < 0) return true;
    pollfd p {pidfd_, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return false;
    // Readable (ended) or failed: either way the process is no longer watched.
    Release();
    return true;
}

}  // namespace guikit
