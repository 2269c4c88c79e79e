/*
 * Checks the conversion of Unix times to 100 ns ticks counted from 1601, then the same conversion
 * applied to a real file's modification time.
 */
#include "platform/FileTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using platform::FileTimeFromTimespec;

// The epoch row is 11644473600 seconds times 10000000 ticks. Nanoseconds are divided by 100 and
// cut, so 150 gives 1 tick; times before 1601 give 0 instead of wrapping around.
TEST(FileTime, KnownTimes) {
    struct Case {
        timespec time;
        uint64_t fileTime;
    } cases[] = {
        {{0, 0}, 116444736000000000ull},                  // 1970-01-01, the Unix epoch
        {{946684800, 0}, 0x01BF53EB256D4000ull},          // 2000-01-01 00:00 UTC
        {{946684800, 999999999}, 0x01BF53EB256D4000ull + 9999999},  // ticks are truncated
        {{946684800, 150}, 0x01BF53EB256D4000ull + 1},
        {{-11644473600, 0}, 0},                           // 1601-01-01 itself
        {{-11644473601, 0}, 0},                           // before it
        {{-11644473599, 0}, 10000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.tv_sec);
        EXPECT_EQ(FileTimeFromTimespec(c.time), c.fileTime);
    }
}

TEST(FileTime, OfAFileIsItsModificationTime) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vqfiletime-" + std::to_string(::getpid())))
            .string();
    std::ofstream(path) << "x";
    // 2000-01-01 00:00:00.5 UTC as access and modification time.
    const timespec times[2] = {{946684800, 500000000}, {946684800, 500000000}};
    // Setting the time explicitly makes the result independent of the clock; the half second must
    // appear as 5000000 ticks.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(platform::FileLastWriteTime(path), 0x01BF53EB256D4000ull + 5000000);
    std::remove(path.c_str());
    // A missing file gives no value rather than 0, which is itself a valid time.
    EXPECT_EQ(platform::FileLastWriteTime(path), std::nullopt);
}

}  // namespace
