// The ASCII-hex frames of the Pondrel and GemCore serial readers: bytes as hex pairs between
// STX and ETX, with an exclusive-or check byte. Only those two drivers include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "errors/Errors.h"

namespace cardcomm::hexframes {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;

// A frame being built: bytes as upper-case hex pairs, with their running exclusive-or.
struct HexFrameWriter {
    std::vector<uint8_t> characters;
    uint8_t check = 0;

    void Put(uint8_t byte) {
        static const char digits[] = "0123456789ABCDEF";
        check ^= byte;
        characters.push_back(uint8_t(digits[byte >> 4]));
        characters.push_back(uint8_t(digits[byte & 15]));
    }
    void Put(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) Put(bytes[i]);
    }
    // The check byte (which also clears the running check).
    void PutCheck() { Put(check); }
};

// The value of a hex digit, -1 for anything else.
inline int HexDigit(uint8_t c, bool lowerCase) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (lowerCase && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hex digits; swCardReaderError when they are not.
inline uint8_t HexPair(const uint8_t* characters, bool lowerCase) {
    const int high = HexDigit(characters[0], lowerCase);
    const int low = HexDigit(characters[1], lowerCase);
    if (high < 0 || low < 0) throw CommsException(swCardReaderError);
    return uint8_t(high << 4 | low);
}

}  // namespace cardcomm::hexframes
