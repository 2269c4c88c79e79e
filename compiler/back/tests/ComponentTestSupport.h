// Helpers of the tests that compile card programs with drevlin: a program in a fresh folder, its
// exit code and messages, and the sections of the image or debug file it wrote.
#pragma once

#include "testsupport/Bytes.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace compiler::component_test {

using testsupport::Bytes;

struct Compiled {
    int code = -1;
    std::string output;  // drevlin's standard output and error
};

// Writes `source` as prog.bas into the folder and compiles it with the options.
inline Compiled CompileIn(const testsupport::TempFolder& folder, const std::string& source,
                          const std::string& options)
{
    std::ofstream(folder / "prog.bas", std::ios::binary) << source;
    int status = 0;
    Compiled result;
    result.output = testsupport::RunCommand(
        "cd " + testsupport::ShellQuote(folder.path.string()) + " && env VQ_REGISTRY_DIR=" +
            testsupport::ShellQuote(folder / "registry") + " " +
            testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") + " " + options +
            " prog.bas 2>&1",
        &status);
    result.code = testsupport::ExitCode(status);
    return result;
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data of the first section with the tag inside the file's outer section; empty when none.
inline Bytes SectionData(const Bytes& file, const char* tag)
{
    auto le32 = [&](size_t at) {
        return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16) | uint32_t(file[at + 3]) << 24;
    };
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = le32(at + 4);
        if (std::string(file.begin() + long(at), file.begin() + long(at) + 4) == tag)
            return Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + length));
        at += 8 + length;
    }
    return {};
}

}  // namespace compiler::component_test
