// Runs a VQ-Basic program as a user would: drevlin compiles NAME.bas in a folder into NAME.IMG,
// then quellaro runs the image with standard output not a terminal, so that it prints exactly
// what the program prints. Both programs come from the build's bin folder (VQ_BINARY_DIR).
#pragma once

#include <sys/wait.h>

#include <fstream>
#include <string>

#include "testsupport/Process.h"

namespace testsupport {

struct ProgramRun {
    int compileCode = -1;
    std::string compileOutput;  // drevlin's standard output and error
    int runCode = -1;
    std::string output;         // quellaro's standard output
};

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs a program of the build's bin folder (drevlin, quellaro) in `folder` with the arguments
// (the registry in the folder, no VQPORT, no input); its output and error, the exit code in
// `exitCode`.
inline std::string RunKitProgram(const std::string& binaryFolder, const std::string& folder,
                                 const std::string& program, const std::string& arguments, int& exitCode) {
    int status = 0;
    const std::string output =
        RunCommand("cd " + ShellQuote(folder) + " && env -u VQPORT VQ_REGISTRY_DIR=" + ShellQuote(folder + "/registry") +
                       " " + ShellQuote(binaryFolder + "/bin/" + program) + " " + arguments + " </dev/null 2>&1",
                   &status);
    exitCode = ExitCode(status);
    return output;
}

// Writes `folder`/`name`.bas, compiles it with the options (before the file name) and -OI, and runs the image with
// `arguments` after its name (shell words) and `input` on standard input. No run when the
// compilation fails.
inline ProgramRun CompileAndRun(const std::string& binaryFolder, const std::string& folder,
                                const std::string& name, const std::string& source,
                                const std::string& compileOptions = "", const std::string& arguments = "",
                                const std::string& input = "") {
    std::ofstream(folder + "/" + name + ".bas", std::ios::binary) << source;
    std::ofstream(folder + "/.input", std::ios::binary) << input;
    const std::string environment = "cd " + ShellQuote(folder) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
                                    ShellQuote(folder + "/registry") + " ";
    ProgramRun run;
    int status = 0;
    run.compileOutput = RunCommand(environment + ShellQuote(binaryFolder + "/bin/drevlin") + " " +
                                       compileOptions + " " + name + ".bas -OI 2>&1",
                                   &status);
    run.compileCode = ExitCode(status);
    if (run.compileCode != 0) return run;
    run.output = RunCommand(environment + ShellQuote(binaryFolder + "/bin/quellaro") + " " + name + ".IMG " +
                                arguments + " <.input 2>/dev/null",
                            &status);
    run.runCode = ExitCode(status);
    return run;
}

}  // namespace testsupport
