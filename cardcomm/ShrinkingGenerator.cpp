#include "cardcomm/ShrinkingGenerator.h"

#include "cardcomm/SecureWipe.h"

namespace cardcomm {

SG_LFSR::~SG_LFSR() {
    SecureWipe(&registerA, sizeof registerA);
    SecureWipe(&registerB, sizeof registerB);
}

namespace {

// One Galois step; returns the bit 0 from before the step.
inline uint32_t Step(uint32_t& reg, uint32_t polynomial) {
    const uint32_t out = reg & 1;
    reg = out ? (reg >> 1) ^ polynomial : reg >> 1;
    return out;
}

}  // namespace

void SG_LFSR::Init(uint32_t a, uint32_t b) {
    registerA = a & 0x7FFFFFFF;
    if (registerA == 0) registerA = 1;
    registerB = b ? b : 1;
}

bool SG_LFSR::Crypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t stream = 0;
        for (int bit = 0; bit < 8; ++bit) {
            for (;;) {
                // A register B of 0 stays 0 and never selects a bit again; any other value
                // with bit 0 clear moves towards a set bit or towards 0.
                if (registerB == 0) return false;
                const uint32_t a = Step(registerA, polynomialA);
                if (Step(registerB, polynomialB)) {
                    stream = static_cast<uint8_t>((stream << 1) | a);
                    break;
                }
            }
        }
        data[i] ^= stream;
    }
    return true;
}

}  // namespace cardcomm
