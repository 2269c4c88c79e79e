// Helpers of the front-end tests: temporary folders, running drevlin as a process, and reading a
// source through the source input in-process.
#pragma once

#include "compiler/front/Compilation.h"
#include "compiler/front/Keywords.h"
#include "compiler/front/Messages.h"
#include "compiler/front/SourceInput.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace compiler::frontend_test {

namespace fs = std::filesystem;

// A fresh folder, removed at the end; the settings registry of the process points into it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vqfront-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        path = pattern;
        fs::create_directories(path / "registry");
        setenv("VQ_REGISTRY_DIR", (path / "registry").c_str(), 1);
    }
    ~TempFolder()
    {
        unsetenv("VQ_REGISTRY_DIR");
        testsupport::KeepTestFolder(path);
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Writes a file (folders created) and returns its path.
    fs::path Write(const std::string& relative, const std::string& text) const
    {
        fs::path file = path / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(path / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& relative) const { return fs::exists(path / relative); }
    // A temporary file of an unfinished write is left somewhere in the folder.
    bool HasTemporaryFiles() const
    {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
            if (entry.path().extension() == ".tmp")
                return true;
        }
        return false;
    }

    fs::path path;
};

// A test that runs in a fresh folder as its working folder.
class InFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        fs::current_path(folder_.path);
    }
    void TearDown() override { fs::current_path(old_); }

    TempFolder folder_;
    fs::path old_;
    std::unique_ptr<Compilation> comp;  // of the test's latest in-process reading
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs drevlin in the folder with the arguments; environment settings come first ("NAME=value").
inline RunResult RunDrevlin(const fs::path& folder, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {})
{
    std::string command = "cd " + Quote(folder.string()) + " && env";
    for (const std::string& setting : environment)
        command.append(" ").append(Quote(setting));
    command.append(" ").append(Quote(std::string(VQ_BINARY_DIR) + "/bin/drevlin"));
    for (const std::string& argument : arguments)
        command.append(" ").append(Quote(argument));
    fs::path out = folder / ".drevlin-out";
    fs::path err = folder / ".drevlin-err";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    int status = testsupport::RunShell(command);
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    result.out = slurp(out);
    result.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

// A fresh compilation for an in-process reading: the machine, the keywords and the symbols the
// driver predefines for a terminal or card program.
inline std::unique_ptr<Compilation> PrepareCompiler(uint32_t machineType = 0, uint32_t version = 0)
{
    auto c = std::make_unique<Compilation>();
    SelectBuiltInMachine(machineType, version, c->machine);
    EnterKeywords(c->symbols);
    c->options.outputMode = outputSentences;
    // Tests compare the code as the statements emit it; the optimiser's own tests switch it on.
    c->backEnd.optimise = false;
    if (machineType == mtTerminal)
        BTreeAdd(c->symbols.global, c->symbols.arena.Make<ConstantSymbol>("TerminalProgram", dkLong, 1));
    return c;
}

// The outcome of reading a whole source: the undeclared names read, in order, the exit code of
// an error (0 when none) and what was printed on the standard error stream.
struct ReadResult {
    std::string names;
    int exitCode = 0;
    std::string err;
};

// Runs a step that may end the compilation as the driver ends it (an operation that is not built
// yet reported as message 27): the exit code of an error (0 when none) and what was printed on
// the standard error stream.
template <class Step>
ReadResult CatchCompilerExit(Compilation& c, Step step)
{
    ReadResult result;
    testing::internal::CaptureStderr();
    try {
        try {
            step();
        } catch (const NotImplemented& missing) {
            ReportFatalError(c, 27, missing.what);
        }
    } catch (const CompilerExit& exit) {
        result.exitCode = exit.code;
    }
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

inline ReadResult ReadAllNames(Compilation& c)
{
    std::string names;
    ReadResult result = CatchCompilerExit(c, [&] {
        for (;;) {
            Token* token = c.source.ReadToken();
            c.source.SkipToken();
            if (token->kind == tkEndOfFile)
                break;
            if (token->kind == tkNewName)
                names += (names.empty() ? "" : " ") + token->name;
        }
    });
    result.names = names;
    return result;
}

inline ReadResult ReadSourceFile(Compilation& c, const std::string& path)
{
    ReadResult result = CatchCompilerExit(c, [&] { c.source.OpenSourceFile(path); });
    if (result.exitCode == 0)
        result = ReadAllNames(c);
    return result;
}

// Reads a whole source as the compile pass does, then writes its listing.
inline ReadResult ListSourceFile(Compilation& c, const std::string& path,
                                 const std::string& listingPath)
{
    SourceInput& input = c.source;
    return CatchCompilerExit(c, [&] {
        input.OpenSourceFile(path);
        while (input.ReadToken()->kind != tkEndOfFile)
            input.SkipToken();
        input.PrepareListingPass();
        input.WriteListing(listingPath);
    });
}

}  // namespace compiler::frontend_test
