// Running outside programs from tests: is a tool there, and what does a shell command print.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline bool HaveTool(const std::string& name) {
    const std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; its standard output, and its exit status in `status` when asked
// (-1 when it could not be started).
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int result = pclose(p);
    if (status) *status = result;
    return out;
}

}  // namespace testsupport
