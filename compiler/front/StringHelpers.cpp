/*
 * Converts texts between UTF-8 and UTF-16 and supplies file times. Each conversion builds its
 * complete result in a temporary string first; the buffer forms then cut that at a character
 * boundary, while the copy forms allocate its exact length. A null text counts as empty, except as
 * a file name, where it raises the same exception as a missing file.
 */
#include "compiler/front/StringHelpers.h"

#include "platform/FileNames.h"
#include "platform/FileTime.h"
#include "platform/TextConversion.h"

#include "errors/Errors.h"

#include <cstring>
#include <optional>
#include <string>

namespace compiler {

using cardcomm::FileException;
using cardcomm::feFileNotFound;

namespace {

size_t WideTextLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

std::string ToUtf8(const char16_t* text, size_t count) {
    return platform::Utf16ToUtf8Replacing(std::u16string_view(text, count));
}

std::u16string ToUtf16(const char* text, size_t count) {
    return platform::Utf8ToUtf16Replacing(std::string_view(text, count));
}

// The length of the longest start of the text within capacity that ends on a whole character.
size_t WholeCharacters(const std::string& text, size_t capacity) {
    if (text.size() <= capacity) return text.size();
    // Here text[n] is the first byte left out. If it is a continuation byte, the cut would split a
    // character, so n steps back to its lead byte. With the bytes 61 C3 A9 and capacity 2, text[2]
    // is A9, n becomes 1, and only the 61 is kept.
    size_t n = capacity;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

size_t WholeCharacters(const std::u16string& text, size_t capacity) {
    if (text.size() <= capacity) return text.size();
    size_t n = capacity;
    if (n > 0 && text[n] >= 0xDC00 && text[n] <= 0xDFFF) --n;  // not between the two halves of a pair
    return n;
}

}  // namespace

int NarrowLength(const char16_t* text) {
    // Null gives 0, whereas an empty text gives 1 for its terminator.
    if (!text) return 0;
    return int(ToUtf8(text, WideTextLength(text)).size() + 1);
}

int WideLength(const char* text) {
    if (!text) return 0;
    return int(ToUtf16(text, std::strlen(text)).size() + 1);
}

char* WideToNarrow(const char16_t* text, char* buffer, int size) {
    if (size <= 0 || !buffer) return nullptr;
    size_t written = 0;
    if (text) {
        const std::string narrow = ToUtf8(text, WideTextLength(text));
        written = WholeCharacters(narrow, size_t(size - 1));
        std::memcpy(buffer, narrow.data(), written);
    }
    // The terminator goes directly behind the converted text, which may end well before the last
    // element of the buffer.
    buffer[written] = 0;
    buffer[size - 1] = 0;
    return buffer;
}

char16_t* NarrowToWide(const char* text, char16_t* buffer, int size) {
    if (size <= 0 || !buffer) return nullptr;
    size_t written = 0;
    if (text) {
        const std::u16string wide = ToUtf16(text, std::strlen(text));
        written = WholeCharacters(wide, size_t(size - 1));
        std::memcpy(buffer, wide.data(), written * sizeof(char16_t));
    }
    buffer[written] = 0;
    buffer[size - 1] = 0;
    return buffer;
}

std::unique_ptr<char[]> WideToNarrowCopy(const char16_t* text, int count, int* length) {
    // Any negative count means up to the terminator. An explicit count is taken as it is, so zeros
    // inside that range are converted too, and the text must really hold that many units.
    size_t units = !text ? 0 : count < 0 ? WideTextLength(text) : size_t(count);
    const std::string narrow = units ? ToUtf8(text, units) : std::string();
    auto copy = std::make_unique<char[]>(narrow.size() + 1);
    std::memcpy(copy.get(), narrow.c_str(), narrow.size() + 1);
    if (length) *length = int(narrow.size());
    return copy;
}

std::unique_ptr<char16_t[]> NarrowToWideCopy(const char* text, int count, int* length) {
    size_t bytes = !text ? 0 : count < 0 ? std::strlen(text) : size_t(count);
    const std::u16string wide = bytes ? ToUtf16(text, bytes) : std::u16string();
    auto copy = std::make_unique<char16_t[]>(wide.size() + 1);
    std::memcpy(copy.get(), wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    if (length) *length = int(wide.size());
    return copy;
}

std::unique_ptr<char16_t[]> NarrowToWideString(const char* text) {
    return NarrowToWideCopy(text, -1, nullptr);
}

int NarrowToWideInPlace(const char* text, char16_t* buffer) {
    size_t bytes = text ? std::strlen(text) : 0;
    const std::u16string wide = bytes ? ToUtf16(text, bytes) : std::u16string();
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
    // Two zeros are written but only the first is counted in the result, so the next text of a
    // list can start at buffer plus the returned value and overwrite the second.
    buffer[wide.size()] = 0;
    buffer[wide.size() + 1] = 0;
    return int(wide.size() + 1);
}

uint64_t FileLastWriteTime(const char* fileName) {
    if (!fileName) throw FileException(feFileNotFound);
    std::optional<uint64_t> time = platform::FileLastWriteTime(platform::ResolveExistingPath(fileName));
    if (!time) throw FileException(feFileNotFound);
    return *time;
}

uint64_t FileTimeFromUnixTime(int32_t seconds) {
    // The seconds are widened before the multiplication, since the product would overflow 32 bits
    // from 215 seconds on. Negative values give times before 1970: -1 lies 10000000 units below
    // the epoch.
    return uint64_t(int64_t(platform::kFileTimeOfUnixEpoch) + int64_t(seconds) * 10000000LL);
}

}  // namespace compiler
