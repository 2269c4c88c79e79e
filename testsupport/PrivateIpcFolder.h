// Gives a test process its own folder for named pipes and events, so that parallel tests never
// meet each other's objects: XDG_RUNTIME_DIR points at a fresh private folder for the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace testsupport {

inline void UsePrivateIpcFolder() {
    static TempFolder folder("ipc");
    setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
}

// Runs body in a child process; its exit status is 0 when body returned true. The child ends
// with _exit, so it never runs the parent's test framework on exit.
inline pid_t StartChild(const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        _exit(ok ? 0 : 1);
    }
    return pid;
}

// The child's exit status (0 = its body returned true), or -1 when it did not exit normally or
// still ran after `seconds` (it is killed then).
inline int JoinChild(pid_t pid, int seconds = kChildDeadlineSeconds) {
    bool killed = false;
    const int status = WaitChild(pid, seconds, false, &killed);
    if (status < 0 || killed || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testsupport
