// UTF-8 and UTF-16 conversion. Text is UTF-8 in memory; texts that a file format stores as
// "wide" are UTF-16 code units (char16_t), little-endian on disk.
//
// The strict conversions refuse every malformed input as a whole: overlong UTF-8 forms, encoded
// surrogates (U+D800..U+DFFF) in UTF-8, code points above U+10FFFF, truncated or stray
// continuation bytes, and unpaired surrogates in UTF-16. The replacing conversions put U+FFFD in
// place of each malformed unit instead, for texts that are shown rather than interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Strict forms: nullopt when the input is malformed anywhere.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// Replacing forms: every malformed sequence becomes U+FFFD (a malformed UTF-8 sequence costs one
// replacement per byte that cannot start a character).
std::u16string Utf8ToUtf16Replacing(std::string_view text);
std::string Utf16ToUtf8Replacing(std::u16string_view text);

// UTF-16 code units in their little-endian byte form and back; an odd byte count drops the last
// byte.
std::vector<uint8_t> Utf16LeBytes(std::u16string_view units);
std::u16string Utf16FromLeBytes(const uint8_t* bytes, size_t count);

}  // namespace platform
