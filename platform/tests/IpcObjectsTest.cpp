// The shared event table: a table file that cannot be opened is a fatal error that names it,
// and the failure is not kept, so the table is mapped once the file can be opened.
#include "platform/IpcObjects.h"

#include "errors/Errors.h"
#include "testsupport/PrivateIpcFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Nothing else in this program maps the table, so the first Open here maps it.
TEST(IpcEventTable, ATableFileThatCannotBeOpenedIsAFatalErrorNamingIt) {
    testsupport::UsePrivateIpcFolder();
    const std::string path = platform::IpcFolder() + "/events.table";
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

}  // namespace
