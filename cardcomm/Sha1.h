// SHA-1 (FIPS 180-1) in the shape of cardcomm/Hash.h. HMAC-SHA-1 is Hmac<SHA1> (cardcomm/Hmac.h).
// The blocks go through the processor's SHA instructions where it has them (cardcomm/ShaEngines.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cardcomm/Hash.h"

namespace cardcomm {

class SHA1 {
public:
    static constexpr std::size_t BlockSize = 64;
    static constexpr std::size_t DigestSize = 20;
    using DigestValue = std::array<std::uint8_t, DigestSize>;

    SHA1() { Init(); }
    void Init();
    void Update(std::span<const std::uint8_t> data);
    void UpdateZeros(std::size_t count);
    DigestValue Final();
    static DigestValue Digest(std::span<const std::uint8_t> data) {
        return OneShotDigest<SHA1>(data);
    }

private:
    void Take(const std::uint8_t* data, std::size_t length);  // null data: zeros

    std::uint32_t count_;        // bytes hashed so far (messages below 2^29 bytes)
    std::uint8_t buffer_[64];    // the open block
    std::uint32_t h_[5];         // chaining value
};

}  // namespace cardcomm
