// The shrinking generator: two Galois shift registers, register B selecting which output bits
// of register A make the key stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm {

class SG_LFSR {
public:
    SG_LFSR() = default;
    SG_LFSR(const SG_LFSR&) = default;
    SG_LFSR& operator=(const SG_LFSR&) = default;
    // Wipes the registers (the key stream's state).
    ~SG_LFSR();

    // The polynomials are set by the owner.
    uint32_t polynomialA = 0;
    uint32_t registerA = 1;
    uint32_t polynomialB = 0;
    uint32_t registerB = 1;

    // registerA = a AND 0x7FFFFFFF (1 if that is 0); registerB = b (1 if 0).
    void Init(uint32_t a, uint32_t b);
    // XORs each byte with the next key-stream byte (first output bit the most significant).
    // Returns false when register B has fallen to zero, which yields no output bits ever again
    // (a polynomial B that leads there); the bytes from that point on are left unchanged.
    [[nodiscard]] bool Crypt(uint8_t* data, size_t length);
};

}  // namespace cardcomm
