// A program started by a GUI program (a debugger started by Halvery), watched through a pidfd:
// the watch follows the process itself, never a number that the system may give to another
// process once it has ended. Nothing is ever ended by name.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace guikit {

class ProcessWatch {
public:
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch& operator=(ProcessWatch&& other) noexcept;

    // Starts the program detached (a session of its own, so it outlives us) in the working
    // folder, with the arguments after the program name. False when it could not be started
    // (errno tells why).
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& workingFolder);
    // Watches a process that runs already. False when there is none with that id.
    bool Attach(pid_t pid);

    pid_t Pid() const { return pid_; }
    bool Watching() const { return pidfd_ >= 0; }
    // Polls with time-out 0: true while the process runs. Once it has ended the watch lets go
    // of it (and collects its exit status when it is our child).
    bool Running();
    // Waits up to the time for the end; true when the process has ended.
    bool WaitForEnd(int milliseconds);
    // The exit status of a started program seen to end normally.
    std::optional<int> ExitCode() const { return exitCode_; }

private:
    void Release();
    void Reset();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool child_ = false;
    std::optional<int> exitCode_;
};

}  // namespace guikit
