// Runs a python3 script as an independent oracle: the script reads its input from a file named
// by its first argument and prints its answer on standard output.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "crypto/BigNumber.h"

inline bool HavePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// The script's standard output, or nothing when it could not be run or failed.
inline std::optional<std::string> RunPython(const std::string& script, const std::string& input) {
    char dir[] = "/tmp/vqoracleXXXXXX";
    if (!mkdtemp(dir)) return std::nullopt;
    const std::string scriptPath = std::string(dir) + "/oracle.py";
    const std::string inputPath = std::string(dir) + "/input.txt";
    std::ofstream(scriptPath) << script;
    std::ofstream(inputPath) << input;
    const std::string command = "python3 " + scriptPath + " " + inputPath;
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        std::array<char, 4096> chunk;
        size_t got;
        while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
    }
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(scriptPath.c_str());
    std::remove(inputPath.c_str());
    rmdir(dir);
    if (status != 0) return std::nullopt;
    return output;
}

inline std::string Hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

inline std::string Hex(const crypto::BigNumber& n) {
    std::ostringstream os;
    os << std::hex << n;
    return os.str();
}
