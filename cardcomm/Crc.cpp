/*
 * Computes CRCs bit by bit without a table, all through one template; the Update functions
 * continue from *crc, so data can arrive in consecutive pieces, while the one-shot forms start at
 * zero and apply no final XOR.
 */
#include "cardcomm/Crc.h"

namespace cardcomm {

namespace {

template <class T>
void Reflected(T* crc, T polynomial, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    T reg = *crc;
    for (size_t i = 0; i < length; ++i) {
        // The byte enters at the low end because the register shifts right, lowest bit first.
        reg ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<T>((reg >> 1) ^ polynomial) : static_cast<T>(reg >> 1);
    }
    *crc = reg;
}

}  // namespace

void Crc16Update(uint16_t* crc, const void* data, size_t length) {
    Reflected<uint16_t>(crc, 0xCA00, data, length);
}

uint16_t Crc16(const void* data, size_t length) {
    uint16_t crc = 0;
    Crc16Update(&crc, data, length);
    return crc;
}

void Crc32Update(uint32_t* crc, const void* data, size_t length) {
    Reflected<uint32_t>(crc, 0xA3000000u, data, length);
}

uint32_t Crc32(const void* data, size_t length) {
    uint32_t crc = 0;
    Crc32Update(&crc, data, length);
    return crc;
}

void Crc16CcittUpdate(uint16_t* crc, const void* data, size_t length) {
    // 0x8408 is 0x1021 bit-reversed, to suit the right shift.
    Reflected<uint16_t>(crc, 0x8408, data, length);
}

// The single byte 0x01 yields 0x1189; empty input yields 0.
uint16_t Crc16Ccitt(const void* data, size_t length) {
    uint16_t crc = 0;
    Crc16CcittUpdate(&crc, data, length);
    return crc;
}

}  // namespace cardcomm
