// Independent oracles for the tests: the openssl command line, python3 scripts and pari-gp. Each returns
// nothing when the tool is missing or fails, so that a test can tell "no oracle" from a wrong
// answer.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include "testsupport/Bytes.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace testsupport {

// Runs `openssl <arguments>` with `input` on standard input; its standard output.
inline std::optional<Bytes> Openssl(const std::string& arguments, const Bytes& input) {
    if (!HaveTool("openssl")) return std::nullopt;
    TempFolder dir("openssl");
    const std::string inName = dir / "input";
    std::ofstream(inName, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    int status = -1;
    const std::string out =
        RunCommand("openssl " + arguments + " < '" + inName + "' 2>/dev/null", &status);
    if (status != 0) return std::nullopt;
    return Bytes(out.begin(), out.end());
}

inline bool HavePython() { return HaveTool("python3"); }

// Runs a python3 script that reads its input from the file named by its first argument and
// prints its answer on standard output; that output. The python3 on the path is tried first,
// then the system's own, which is the one that sees the python3-* modules of the distribution.
inline std::optional<std::string> RunPython(const std::string& script, const std::string& input) {
    TempFolder dir("python");
    const std::string scriptPath = dir / "oracle.py";
    const std::string inputPath = dir / "input.txt";
    std::ofstream(scriptPath) << script;
    std::ofstream(inputPath) << input;
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        int status = -1;
        std::string output = RunCommand(std::string(python) + " '" + scriptPath + "' '" + inputPath +
                                            "' 2>/dev/null",
                                        &status);
        if (status == 0) return output;
    }
    return std::nullopt;
}

inline bool HavePari() { return HaveTool("gp"); }

// Runs a pari-gp script quietly; its standard output.
inline std::optional<std::string> RunGp(const std::string& script) {
    if (!HavePari()) return std::nullopt;
    TempFolder dir("gp");
    const std::string scriptPath = dir / "oracle.gp";
    std::ofstream(scriptPath) << script << "\nquit\n";
    int status = -1;
    std::string output = RunCommand("gp -q -f --default parisizemax=200000000 < '" + scriptPath + "' 2>&1", &status);
    if (status != 0) return std::nullopt;
    return output;
}

}  // namespace testsupport
