// Programs started and watched through a pidfd.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "guikit/ProcessWatch.h"
#include "testsupport/TempFolder.h"

namespace {

using guikit::ProcessWatch;

TEST(ProcessWatch, ReportsTheEndOfAStartedProgram) {
    testsupport::TempFolder folder("watch");
    ProcessWatch watch;
    // Runs in the given folder until ended by its id.
    ASSERT_TRUE(watch.Start("/bin/sh", {"-c", "pwd > where; exec sleep 60"},
                            folder.path.string()));
    EXPECT_TRUE(watch.Running());
    EXPECT_FALSE(watch.WaitForEnd(50));
    EXPECT_EQ(kill(watch.Pid(), SIGTERM), 0);
    EXPECT_TRUE(watch.WaitForEnd(10000));
    EXPECT_FALSE(watch.Running());
    EXPECT_EQ(watch.ExitCode(), std::nullopt);  // ended by a signal

    std::string where;
    std::getline(std::ifstream(folder / "where"), where);
    EXPECT_EQ(where, folder.path.string());

    ProcessWatch exits;
    ASSERT_TRUE(exits.Start("/bin/sh", {"-c", "exit 7"}, ""));
    EXPECT_TRUE(exits.WaitForEnd(10000));
    EXPECT_EQ(exits.ExitCode(), 7);
    EXPECT_FALSE(exits.Running());
}

TEST(ProcessWatch, AProgramThatCannotBeStartedIsNoWatch) {
    ProcessWatch watch;
    EXPECT_FALSE(watch.Start("/nonexistent/Brolwick", {"a.vqp"}, ""));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(watch.Watching());
    EXPECT_FALSE(watch.Running());
    EXPECT_FALSE(watch.Attach(-1));
}

// Makes the next process get the id `pid` (root only): the kernel hands out the number after
// the last one given. The process ends when the write end of endPipe is closed.
pid_t ForkWithPid(pid_t pid, const int endPipe[2]) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    if (!last) return -1;
    last << (pid - 1) << std::flush;
    if (!last) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(endPipe[1]);
        char c;
        while (read(endPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    return child;
}

TEST(ProcessWatch, AReusedProcessIdIsNotMistakenForTheWatchedProgram) {
    int firstPipe[2];
    int otherPipe[2];
    ASSERT_EQ(pipe2(firstPipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(otherPipe, O_CLOEXEC), 0);
    const pid_t first = fork();
    if (first == 0) {
        close(firstPipe[1]);
        close(otherPipe[1]);
        char c;
        while (read(firstPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ASSERT_GT(first, 0);
    ProcessWatch watch;
    ASSERT_TRUE(watch.Attach(first));
    EXPECT_TRUE(watch.Running());
    // The watched process ends and its parent (not the watch) collects it: its number is free.
    close(firstPipe[1]);
    ASSERT_EQ(waitpid(first, nullptr, 0), first);

    pid_t other = -1;
    // Other processes of the machine may take the number first; a few tries.
    for (int attempt = 0; attempt < 20 && other != first; ++attempt) {
        if (other > 0) {
            kill(other, SIGKILL);
            waitpid(other, nullptr, 0);
        }
        other = ForkWithPid(first, otherPipe);
        if (other < 0) break;
    }
    close(firstPipe[0]);
    close(otherPipe[0]);
    if (other != first) {
        close(otherPipe[1]);
        if (other > 0) waitpid(other, nullptr, 0);
        GTEST_SKIP() << "cannot give a new process the ended process's id here (needs root)";
    }
    // The number belongs to a live, different process now, where a check by number would say
    // the watched one runs.
    EXPECT_EQ(kill(first, 0), 0);
    EXPECT_FALSE(watch.Running());
    EXPECT_TRUE(watch.WaitForEnd(0));
    close(otherPipe[1]);  // lets the other process end
    waitpid(other, nullptr, 0);
}

}  // namespace
