// The counter example of examples/card/ as the card debugger's tests use it: where it lies, a
// file's bytes, and lines of the output that counter.txt says its terminal program prints.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace carddbg::test {

// VQ_TEST_DATA_DIR is <source>/carddebugger/tests/data.
inline const std::filesystem::path kCardExamples =
    std::filesystem::path(VQ_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "examples" / "card";

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of the example's expected output from `first` (1-based), `count` of them.
inline std::string ExpectedLines(int first, int count) {
    std::istringstream all(ReadFile(kCardExamples / "counter.txt"));
    std::string line, lines;
    for (int n = 1; std::getline(all, line); ++n)
        if (n >= first && n < first + count) lines += line + "\n";
    return lines;
}

}  // namespace carddbg::test
