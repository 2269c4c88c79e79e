// The shared event table: a table file that cannot be opened is a fatal error that names it,
// and the failure is not kept, so the table is mapped once the file can be opened; programs
// killed in the middle of event calls leave the table working for the others.
#include "platform/IpcObjects.h"

#include "errors/Errors.h"
#include "testsupport/PrivateIpcFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// Nothing else in this program maps the table, so the first Open here maps it.
TEST(IpcEventTable, ATableFileThatCannotBeOpenedIsAFatalErrorNamingIt) {
    testsupport::UsePrivateIpcFolder();
    const std::string path = platform::IpcFolder() + "/events2.table";
    // The table is never opened through a symbolic link.
    ASSERT_EQ(symlink("/nonexistent-events-table", path.c_str()), 0);
    platform::IpcEvent event;
    try {
        event.Open("table test", false, false, false);
        ADD_FAILURE() << "the event opened through a symbolic link";
    } catch (const cardcomm::FatalError& e) {
        EXPECT_EQ(std::string(e.text), "cannot open " + path);
    }
    EXPECT_FALSE(event.IsOpen());
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(event.Open("table test", false, false, false), platform::IpcEventResult::ok);
    EXPECT_TRUE(event.IsOpen());
}

// Children killed while they wait on an event, and while they set and pulse one in a tight loop
// with a waiter of their own, some inside a wake-up: the events of this process still wake their
// waiters afterwards (a waiter or a wake-up that a dead process left in the table's wake-up state
// would hang the Set or the wait below).
TEST(IpcEventTable, ProgramsKilledInsideEventCallsLeaveItWorking) {
    testsupport::UsePrivateIpcFolder();
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::IpcEvent e, never;
            e.Open("killed in a call", false, false, true);
            never.Open("never set", false, false, true);
            std::thread([&] { platform::WaitIpcEvents({&never}, false, -1); }).detach();
            for (;;) {
                if (round % 2 == 0) pause();
                e.Pulse();
                e.Set();
                platform::WaitIpcEvents({&e}, false, 0);
            }
        }
        usleep(1000 + 150 * round);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    platform::IpcEvent event;
    ASSERT_EQ(event.Open("after the kills", false, false, true), platform::IpcEventResult::ok);
    int woken = -2;
    std::thread waiter([&] { woken = platform::WaitIpcEvents({&event}, false, -1); });
    usleep(20000);
    event.Set();
    waiter.join();
    EXPECT_EQ(woken, 0);
}

}  // namespace
