// What the engine's tests share: compiling a program with drevlin in a folder, and reading where
// the debug file's line records put an address, independently of the debugger.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "machine/DebugFileReader.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"

namespace dbgtest {

// Runs drevlin in the folder with the options; "" on success, else its output.
inline std::string Compile(const std::filesystem::path& folder, const std::string& options) {
    int status = 0;
    const std::string output = testsupport::RunCommand(
        "cd " + testsupport::ShellQuote(folder.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
            testsupport::ShellQuote((folder / "registry").string()) + " " +
            testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") + " " + options + " 2>&1",
        &status);
    return testsupport::ExitCode(status) == 0 ? std::string() : output;
}

// The line records of a debug file, read by the machine's reader.
struct LineRecords {
    machine::DebugFile file;

    // The (file, line) of the record whose range holds an address; file -2 for code without a
    // source line, -3 outside the code.
    std::pair<int, int> LineOf(uint32_t address) const {
        std::pair<int, int> key{-3, 0};
        for (size_t i = 0; i + 1 < file.lines.size() && file.lines[i].address <= address; ++i)
            key = {int(int16_t(file.lines[i].file)), int(file.lines[i].line)};
        return key;
    }
    // The source line of an address, -1 when it has none.
    int SourceLine(uint32_t address) const {
        const auto key = LineOf(address);
        return key.first >= 0 ? key.second : -1;
    }
    // The first code address of a source line.
    uint32_t AddressOfLine(int line) const {
        for (const auto& l : file.lines)
            if (int16_t(l.file) >= 0 && int(l.line) == line) return l.address;
        ADD_FAILURE() << "no line record for line " << line;
        return 0;
    }
};

}  // namespace dbgtest
