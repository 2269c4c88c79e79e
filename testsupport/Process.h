// Running outside programs from tests: is a tool there, and what does a shell command print.
#pragma once

#include <poll.h>
#include <unistd.h>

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

// Reads from the descriptor (a pseudo-terminal's master side, say) until the marker has come, the
// other side is gone, or nothing came for `milliseconds`; returns all that was read.
inline std::string ReadUntil(int fd, const std::string& marker, int milliseconds) {
    std::string out;
    while (out.find(marker) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

}  // namespace testsupport
