// Helpers of the fuzz targets: a fuzz input as a file on disk, and a loud stop when a property
// that must hold for every input does not.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testsupport/TempFolder.h"

namespace testsupport {

// One private folder per fuzzing process; the input is written into it under a fixed name.
inline const TempFolder& FuzzFolder() {
    static const TempFolder folder("fuzz");
    return folder;
}

inline std::string WriteFuzzFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = FuzzFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

// Stops the process so that the fuzzer (or the corpus replay) reports the input.
[[noreturn]] inline void FuzzFailure(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

// True when the text mentions a device or process file system: such names could make a reader
// block on a terminal or read forever, which is not a fault of the code under test.
inline bool NamesSpecialFiles(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("dev") != std::string::npos || lower.find("proc") != std::string::npos;
}

}  // namespace testsupport
