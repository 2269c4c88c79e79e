// Bitwise CRCs with the register shifted right (reflected), no table and no final XOR. The
// Update forms continue from the value in *crc; the plain forms start from 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm {

// 16-bit register, polynomial 0xCA00.
void Crc16Update(uint16_t* crc, const void* data, size_t length);
uint16_t Crc16(const void* data, size_t length);
// 32-bit register, polynomial 0xA3000000.
void Crc32Update(uint32_t* crc, const void* data, size_t length);
uint32_t Crc32(const void* data, size_t length);
// The reflected CCITT polynomial 0x8408. Started from 0x6363 it gives CRC_A of ISO/IEC 14443-3.
void Crc16CcittUpdate(uint16_t* crc, const void* data, size_t length);
uint16_t Crc16Ccitt(const void* data, size_t length);

}  // namespace cardcomm
