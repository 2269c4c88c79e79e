// Hex helpers and the openssl command-line oracle for the primitive tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Hex digits; blanks between them are ignored.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Runs `openssl <arguments>` with `input` on standard input and returns its standard output,
// or nothing when openssl is missing or fails.
inline std::optional<Bytes> Openssl(const std::string& arguments, const Bytes& input) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) return std::nullopt;
    char inName[] = "/tmp/vq-oracle-in-XXXXXX";
    const int fd = mkstemp(inName);
    if (fd < 0) return std::nullopt;
    const bool written = input.empty() ||
        write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    std::optional<Bytes> result;
    if (written) {
        const std::string command =
            "openssl " + arguments + " < " + inName + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            Bytes out;
            int c;
            while ((c = std::fgetc(pipe)) != EOF) out.push_back(static_cast<uint8_t>(c));
            if (pclose(pipe) == 0) result = out;
        }
    }
    unlink(inName);
    return result;
}
