// A fresh private folder per test, removed with the object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// With VQ_KEEP_TEST_FOLDERS set to a folder, a test folder about to be removed is copied there
// (under its own name), so that what a test run wrote can be used again:
// bench/compare-compiler-output compiles the test programs this way.
inline void KeepTestFolder(const std::filesystem::path& path) {
    const char* keep = std::getenv("VQ_KEEP_TEST_FOLDERS");
    if (!keep || !*keep) return;
    std::error_code ignored;
    std::filesystem::copy(path, std::filesystem::path(keep) / path.filename(),
                          std::filesystem::copy_options::recursive, ignored);
}

class TempFolder {
public:
    // The name only makes the folder easier to recognise; mkdtemp keeps parallel runs apart.
    explicit TempFolder(const std::string& name = "test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("vq-" + name + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path = pattern;
    }
    ~TempFolder() {
        KeepTestFolder(path);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

}  // namespace testsupport
