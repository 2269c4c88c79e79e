// Conversions between wide texts (UTF-16, char16_t) and multi-byte texts, and the file times
// of the kit.
//
// The multi-byte form is UTF-8, the kit's text encoding on Linux. The conversions report no
// errors: a malformed UTF-8 sequence or a lone UTF-16 surrogate becomes U+FFFD. Lengths count
// bytes (multi-byte) or UTF-16 units (wide). A conversion into a buffer that is too small stops
// before the first character that does not fit whole, so a result is never a split character.
#pragma once

#include <cstdint>
#include <memory>

namespace compiler {

// Bytes of the UTF-8 form of the zero-terminated text, terminator included.
int NarrowLength(const char16_t* text);
// UTF-16 units of the wide form of the zero-terminated text, terminator included.
int WideLength(const char* text);

// Converts the zero-terminated text into buffer, at most size - 1 bytes, and terminates the
// result; buffer[size - 1] is 0 in any case. Size 0 (or less) writes nothing and gives null.
char* WideToNarrow(const char16_t* text, char* buffer, int size);
// The same towards UTF-16; size counts units.
char16_t* NarrowToWide(const char* text, char16_t* buffer, int size);

// Converts count units (or, for -1, the whole zero-terminated text) into a new array of the
// exact length plus the terminator; *length (when given) receives the converted length without
// the terminator.
std::unique_ptr<char[]> WideToNarrowCopy(const char16_t* text, int count, int* length);
// The same towards UTF-16, for count bytes or -1.
std::unique_ptr<char16_t[]> NarrowToWideCopy(const char* text, int count, int* length);
// NarrowToWideCopy of the whole zero-terminated text.
std::unique_ptr<char16_t[]> NarrowToWideString(const char* text);

// Converts the text with its terminator into buffer and puts one more 0 unit behind it (a list
// that ends in two zeros). Returns the units written by the conversion, terminator included.
// The buffer must hold WideLength(text) + 1 units.
int NarrowToWideInPlace(const char* text, char16_t* buffer);

// ---- File times --------------------------------------------------------------------------------
// A file time counts 100-nanosecond units since 1 January 1601 UTC.

// The last-write time of the file or folder. A name that does not exist as written is looked
// up once more without regard to ASCII case in its folder. Throws FileException(feFileNotFound)
// when nothing is found.
uint64_t FileLastWriteTime(const char* fileName);
// The file time of a time in seconds since 1 January 1970 UTC.
uint64_t FileTimeFromUnixTime(int32_t seconds);

}  // namespace compiler
