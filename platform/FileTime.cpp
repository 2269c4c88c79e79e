/*
 * Converts Unix times to 100-ns ticks, moving the seconds to the 1601 epoch before scaling them.
 */
#include "platform/FileTime.h"

#include <sys/stat.h>

namespace platform {

uint64_t FileTimeFromTimespec(const timespec& time) {
    constexpr int64_t kTicksPerSecond = 10000000;
    constexpr int64_t kEpochSeconds = int64_t(kFileTimeOfUnixEpoch / kTicksPerSecond);
    const int64_t seconds = int64_t(time.tv_sec) + kEpochSeconds;
    if (seconds < 0) return 0;
    // One second and 250 ns after the Unix epoch give 11644473601 * 10000000 + 2.
    return uint64_t(seconds) * kTicksPerSecond + uint64_t(time.tv_nsec / 100);
}

std::optional<uint64_t> FileLastWriteTime(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileTimeFromTimespec(st.st_mtim);
}

}  // namespace platform
