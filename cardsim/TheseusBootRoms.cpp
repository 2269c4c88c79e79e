/*
 * Writes small fixed 8051 programs into a chip's ROM and OTP buffers, each time filling the buffer
 * first and then laying code pieces over it.
 */
#include "cardsim/TheseusBootRoms.h"

#include <cstring>
#include <initializer_list>

namespace cardsim {

namespace {

struct Code {
    uint16_t address;
    std::initializer_list<uint8_t> bytes;
};

// Nothing is bounds-checked, so the target must reach past the last piece.
void Place(uint8_t* target, std::initializer_list<Code> code) {
    for (const Code& c : code) std::memcpy(target + c.address, c.bytes.begin(), c.bytes.size());
}

}  // namespace

void FillTheseusBootRom(uint8_t* rom, size_t size, bool cipherGold128) {
    std::memset(rom, 0, size);
    Place(rom, {
        {0x0000, {0x75, 0xA9, 0x01}},
        {0x0003, {0x02, 0x00, 0x30}},
        {0x000B, {0x02, 0x80, 0x0B}},
        {0x0013, {0x02, 0x80, 0x13}},
        {0x001B, {0x02, 0x80, 0x1B}},
        {0x0023, {0x02, 0x80, 0x23}},
        {0x002B, {0x02, 0x80, 0x2B}},
        {0x0030, {0x75, 0xA9, 0x00}},
    });
    // The three-byte instruction at 0x0030 falls through to 0x0033, so both variants continue
    // there.
    if (cipherGold128)
        Place(rom, {{0x0033, {0x75, 0x9A, 0x00, 0x02, 0x80, 0x00}}});
    else
        Place(rom, {{0x0033, {0x02, 0x80, 0x00}}});
}

void FillCipherGold128OtpBlock(uint8_t* otp) {
    std::memset(otp, 0xFF, kCipherGold128OtpBlockSize);
    Place(otp, {
        {0x0000, {0x02, 0x80, 0x03, 0x80, 0xFE}},
        {0x000B, {0x32}},
        {0x0013, {0x32}},
        {0x001B, {0x32}},
        {0x0023, {0x32}},
        {0x002B, {0x32}},
    });
}

}  // namespace cardsim
