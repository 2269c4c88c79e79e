/*
 * Formats bytes as lines of offset, hex values and characters.
 */
#include "carddebugger/HexDump.h"

#include <algorithm>
#include <cstdio>

namespace carddbg {

std::string HexDumpText(std::span<const uint8_t> bytes, const std::string& kindWord) {
    if (bytes.empty()) return kindWord + " contains no data";
    std::string text;
    char field[8];
    for (size_t line = 0; line < bytes.size(); line += 16) {
        const size_t n = std::min<size_t>(16, bytes.size() - line);
        // The mask keeps the offset at four digits, so the line at 0x10000 shows 0000 again.
        std::snprintf(field, sizeof field, "%04X:", unsigned(line & 0xFFFF));
        text += field;
        for (size_t i = 0; i < n; ++i) {
            if (i == 8) text += " -";
            std::snprintf(field, sizeof field, " %02X", bytes[line + i]);
            text += field;
        }
        if (n <= 8) text += "  ";
        // Offset 5, bytes 3 * n, separator 2 and this padding make 58 for n from 1 to 16; a full
        // line gets 3 spaces.
        text.append(51 - 3 * n, ' ');
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = bytes[line + i];
            text += b >= 32 && b <= 126 ? char(b) : '.';
        }
        text += '\n';
    }
    return text;
}

}  // namespace carddbg
