/*
 * Builds a C string from a pattern by putting texts or decimal numbers in place of the first %1
 * and the first %2. The pattern constructors all go through Build, with numbers first turned into
 * text by a temporary Number. Each object owns its malloc'ed text: copying duplicates it and the
 * destructor frees it. A null pattern or a failed allocation ends in Fail.
 */
#include "cardcomm/AsciiName.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/Errors.h"

namespace cardcomm {

namespace {

// The internal errors of this module name it as "asciiname" with fixed line numbers, so that
// reports stay the same whatever the source file is called.
[[noreturn]] void Fail(int line) { ThrowInternalError(line, "asciiname"); }

// A 64-bit long needs at most 20 characters and the terminator. A temporary Number lives until the
// Build call that uses its text has returned.
struct Number {
    char text[24];
    explicit Number(long value) { std::snprintf(text, sizeof text, "%ld", value); }
};

char* Duplicate(const char* text, int failureLine) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (!copy) Fail(failureLine);
    std::memcpy(copy, text, length);
    return copy;
}

}  // namespace

void AsciiName::Build(const char* pattern, const char* first, const char* second) {
    if (!pattern) Fail(66);
    const char* at1 = first ? std::strstr(pattern, "%1") : nullptr;
    const char* at2 = second ? std::strstr(pattern, "%2") : nullptr;
    size_t length = std::strlen(pattern) + 1;
    // The marker's two characters go away. An empty replacement wraps below zero, but the unsigned
    // sum wraps back: "%1" with "" needs 3 - 2 = 1 byte.
    if (at1) length += std::strlen(first) - 2;
    if (at2) length += std::strlen(second) - 2;
    text_ = static_cast<char*>(std::malloc(length));
    if (!text_) Fail(96);
    char* out = text_;
    for (const char* p = pattern; *p;) {
        if (p == at1 || p == at2) {
            const char* replacement = p == at1 ? first : second;
            const size_t n = std::strlen(replacement);
            std::memcpy(out, replacement, n);
            out += n;
            p += 2;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
}

AsciiName::AsciiName(const char* pattern) { Build(pattern, nullptr, nullptr); }
AsciiName::AsciiName(const char* pattern, const char* first) { Build(pattern, first, nullptr); }
AsciiName::AsciiName(const char* pattern, long first) {
    Build(pattern, Number(first).text, nullptr);
}
AsciiName::AsciiName(const char* pattern, const char* first, const char* second) {
    Build(pattern, first, second);
}
AsciiName::AsciiName(const char* pattern, const char* first, long second) {
    Build(pattern, first, Number(second).text);
}
AsciiName::AsciiName(const char* pattern, long first, const char* second) {
    Build(pattern, Number(first).text, second);
}
AsciiName::AsciiName(const char* pattern, long first, long second) {
    Build(pattern, Number(first).text, Number(second).text);
}

AsciiName::AsciiName(const AsciiName& other) : text_(Duplicate(other.text_, 148)) {}

AsciiName& AsciiName::operator=(const AsciiName& other) {
    // Copy first, so that assigning a name to itself never reads freed text.
    char* copy = Duplicate(other.text_, 159);
    // Freed after the copy has succeeded, so a failed allocation leaves the old name in place.
    std::free(text_);
    text_ = copy;
    return *this;
}

AsciiName::~AsciiName() { std::free(text_); }

}  // namespace cardcomm
