// The file-system viewer's hex dump of a data file ("File") or a key value ("Key").
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace carddbg {

// "%1 contains no data" for no bytes; otherwise one line per 16 bytes: the offset "%04X:", each
// byte " %02X" with " -" before the ninth (two spaces on a line of 8 bytes or fewer), padding so
// that the characters always start in column 59, then each byte as a character when it lies in
// 32..126, else ".". Every line ends with "\n".
std::string HexDumpText(std::span<const uint8_t> bytes, const std::string& kindWord);

}  // namespace carddbg
