// Builds image files byte by byte for the tests, so that damaged files can be made on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "testsupport/Bytes.h"
#include "testsupport/TempFolder.h"

namespace testsupport {


inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Le16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A section with the given tag and data; `length` overrides the length field.
inline Bytes Section(const char* tag, const Bytes& data, int64_t length = -1) {
    Bytes b(tag, tag + 4);
    Le32(b, length < 0 ? uint32_t(data.size()) : uint32_t(length));
    Append(b, data);
    return b;
}

// A whole file: the outer section around the inner ones.
inline Bytes File(const char* tag, std::initializer_list<Bytes> sections, int64_t length = -1) {
    Bytes inner;
    for (const auto& s : sections) Append(inner, s);
    return Section(tag, inner, length);
}

inline Bytes Vers(uint8_t a = 7, uint8_t b = 23, uint8_t c = 7, uint8_t d = 8) {
    return Section("VERS", {a, b, c, d});
}
inline Bytes Vmtp(const Bytes& data) { return Section("VMTP", data); }
inline Bytes TerminalVmtp() { return Vmtp({0, 0}); }

// A segment list: start, length, then segments given as (address, bytes).
struct Segment {
    unsigned address;
    Bytes bytes;
};
inline Bytes SegmentList(unsigned start, unsigned length, std::initializer_list<Segment> segments) {
    Bytes b;
    Le16(b, start);
    Le16(b, length);
    Le16(b, unsigned(segments.size()));
    for (const auto& s : segments) {
        Le16(b, s.address);
        Le16(b, unsigned(s.bytes.size()));
        Append(b, s.bytes);
    }
    return b;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
