// The terminal is put back when the process ends by a signal: Ctrl-C typed on the terminal,
// SIGTERM, or a crash.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/Terminal.h"
#include "testsupport/Process.h"

namespace {

// A child on its own pseudo-terminal enters key mode, says READY and waits; the parent ends it
// the given way and checks that the restore text came out and the terminal modes are back.
void CheckRestoredAfter(const std::function<void(pid_t, int)>& end) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!platform::EnterKeyMode(0, 1, "RESTORED")) _exit(3);
        const char ready[] = "READY";
        if (write(1, ready, sizeof ready - 1) < 0) _exit(4);
        for (;;) pause();
    }
    const std::string ready = testsupport::ReadUntil(master, "READY", 3000);
    ASSERT_NE(ready.find("READY"), std::string::npos) << ready;
    termios during{};
    ASSERT_EQ(tcgetattr(master, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    end(child, master);
    EXPECT_NE(testsupport::ReadUntil(master, "RESTORED", 3000).find("RESTORED"), std::string::npos);
    bool killed = false;
    const int status = testsupport::WaitChild(child, 60, false, &killed);
    ASSERT_FALSE(killed);
    ASSERT_GE(status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO);
    close(master);
}

TEST(Terminal, CtrlCPutsTheTerminalBack) {
    CheckRestoredAfter([](pid_t, int master) {
        const char ctrlC = 3;
        ASSERT_EQ(write(master, &ctrlC, 1), 1);
    });
}

TEST(Terminal, TermAndCrashSignalsPutTheTerminalBack) {
    for (int signal : {SIGTERM, SIGSEGV})
        CheckRestoredAfter([signal](pid_t child, int) { ASSERT_EQ(kill(child, signal), 0); });
}

TEST(Terminal, AnotherDescriptorIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(platform::IsTerminal(fds[0]));
    EXPECT_FALSE(platform::EnterKeyMode(fds[0], fds[1], ""));
    int columns = 0, rows = 0;
    EXPECT_FALSE(platform::TerminalSize(fds[1], columns, rows));
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
