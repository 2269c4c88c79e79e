// File times in the FILETIME form that the kit's files and messages carry: 100-ns ticks since
// 1601-01-01 00:00 UTC.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// The FILETIME of the Unix epoch, 1970-01-01 00:00 UTC.
constexpr uint64_t kFileTimeOfUnixEpoch = 116444736000000000ull;

// The FILETIME of a time given as seconds and nanoseconds since the Unix epoch; times before
// 1601 give 0.
uint64_t FileTimeFromTimespec(const timespec& time);

// The last-modification time (st_mtim) of a file; nullopt when it cannot be read.
std::optional<uint64_t> FileLastWriteTime(const std::string& path);

}  // namespace platform
