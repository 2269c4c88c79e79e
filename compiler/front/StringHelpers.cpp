#include "compiler/front/StringHelpers.h"

#include "platform/FileNames.h"

#include "cardcomm/errors/Errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace compiler {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character from [p, end); a malformed sequence yields U+FFFD and consumes
// its first byte only.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
    unsigned char lead = *p++;
    if (lead < 0x80) return lead;
    int extra;
    char32_t code;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    if (end - p < extra) return kReplacement;
    for (int i = 0; i < extra; ++i)
        if ((p[i] & 0xC0) != 0x80) return kReplacement;
    for (int i = 0; i < extra; ++i) code = (code << 6) | (p[i] & 0x3F);
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return kReplacement;
    p += extra;
    return code;
}

// Decodes one UTF-16 character from [p, end); a lone surrogate yields U+FFFD.
char32_t DecodeUtf16(const char16_t*& p, const char16_t* end) {
    char16_t unit = *p++;
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    if (unit >= 0xDC00 || p == end || *p < 0xDC00 || *p > 0xDFFF) return kReplacement;
    char32_t code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(*p) - 0xDC00);
    ++p;
    return code;
}

int EncodeUtf8(char32_t code, char* out) {
    if (code < 0x80) {
        out[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = char(0xE0 | (code >> 12));
        out[1] = char(0x80 | ((code >> 6) & 0x3F));
        out[2] = char(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (code >> 18));
    out[1] = char(0x80 | ((code >> 12) & 0x3F));
    out[2] = char(0x80 | ((code >> 6) & 0x3F));
    out[3] = char(0x80 | (code & 0x3F));
    return 4;
}

int EncodeUtf16(char32_t code, char16_t* out) {
    if (code < 0x10000) {
        out[0] = char16_t(code);
        return 1;
    }
    code -= 0x10000;
    out[0] = char16_t(0xD800 + (code >> 10));
    out[1] = char16_t(0xDC00 + (code & 0x3FF));
    return 2;
}

size_t WideTextLength(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Converts [text, text + count) into out, writing at most capacity bytes of whole characters;
// with out null only counts. Returns the bytes (that would be) written.
size_t ToUtf8(const char16_t* text, size_t count, char* out, size_t capacity) {
    const char16_t* p = text;
    const char16_t* end = text + count;
    size_t written = 0;
    char bytes[4];
    while (p < end) {
        int n = EncodeUtf8(DecodeUtf16(p, end), bytes);
        if (out) {
            if (written + size_t(n) > capacity) break;
            std::memcpy(out + written, bytes, size_t(n));
        }
        written += size_t(n);
    }
    return written;
}

size_t ToUtf16(const char* text, size_t count, char16_t* out, size_t capacity) {
    auto p = reinterpret_cast<const unsigned char*>(text);
    auto end = p + count;
    size_t written = 0;
    char16_t units[2];
    while (p < end) {
        int n = EncodeUtf16(DecodeUtf8(p, end), units);
        if (out) {
            if (written + size_t(n) > capacity) break;
            std::memcpy(out + written, units, size_t(n) * sizeof(char16_t));
        }
        written += size_t(n);
    }
    return written;
}

uint64_t FileTimeFromTimespec(const timespec& time) {
    return FileTimeFromUnixTime(0) + uint64_t(int64_t(time.tv_sec) * 10000000) +
           uint64_t(time.tv_nsec / 100);
}

}  // namespace

int NarrowLength(const char16_t* text) {
    if (!text) return 0;
    return int(ToUtf8(text, WideTextLength(text), nullptr, 0) + 1);
}

int WideLength(const char* text) {
    if (!text) return 0;
    return int(ToUtf16(text, std::strlen(text), nullptr, 0) + 1);
}

char* WideToNarrow(const char16_t* text, char* buffer, int size) {
    if (size <= 0 || !buffer) return nullptr;
    size_t written = text ? ToUtf8(text, WideTextLength(text), buffer, size_t(size - 1)) : 0;
    buffer[written] = 0;
    buffer[size - 1] = 0;
    return buffer;
}

char16_t* NarrowToWide(const char* text, char16_t* buffer, int size) {
    if (size <= 0 || !buffer) return nullptr;
    size_t written = text ? ToUtf16(text, std::strlen(text), buffer, size_t(size - 1)) : 0;
    buffer[written] = 0;
    buffer[size - 1] = 0;
    return buffer;
}

std::unique_ptr<char[]> WideToNarrowCopy(const char16_t* text, int count, int* length) {
    size_t units = !text ? 0 : count < 0 ? WideTextLength(text) : size_t(count);
    size_t bytes = units ? ToUtf8(text, units, nullptr, 0) : 0;
    auto copy = std::make_unique<char[]>(bytes + 1);
    if (units) ToUtf8(text, units, copy.get(), bytes);
    copy[bytes] = 0;
    if (length) *length = int(bytes);
    return copy;
}

std::unique_ptr<char16_t[]> NarrowToWideCopy(const char* text, int count, int* length) {
    size_t bytes = !text ? 0 : count < 0 ? std::strlen(text) : size_t(count);
    size_t units = bytes ? ToUtf16(text, bytes, nullptr, 0) : 0;
    auto copy = std::make_unique<char16_t[]>(units + 1);
    if (bytes) ToUtf16(text, bytes, copy.get(), units);
    copy[units] = 0;
    if (length) *length = int(units);
    return copy;
}

std::unique_ptr<char16_t[]> NarrowToWideString(const char* text) {
    return NarrowToWideCopy(text, -1, nullptr);
}

int NarrowToWideInPlace(const char* text, char16_t* buffer) {
    size_t bytes = text ? std::strlen(text) : 0;
    size_t units = bytes ? ToUtf16(text, bytes, buffer, SIZE_MAX) : 0;
    buffer[units] = 0;
    buffer[units + 1] = 0;
    return int(units + 1);
}

uint64_t FileLastWriteTime(const char* fileName) {
    if (!fileName) throw FileException(feFileNotFound);
    struct stat info {};
    if (::stat(platform::ResolveExistingPath(fileName).c_str(), &info) != 0) throw FileException(feFileNotFound);
    return FileTimeFromTimespec(info.st_mtim);
}

uint64_t FileTimeFromUnixTime(int32_t seconds) {
    return uint64_t((int64_t(seconds) + 11644473600LL) * 10000000LL);
}

}  // namespace compiler
