// MD5 (RFC 1321) in the shape of cardcomm/Hash.h. HMAC-MD5 is Hmac<MD5> (cardcomm/Hmac.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cardcomm/Hash.h"

namespace cardcomm {

class MD5 {
public:
    static constexpr std::size_t BlockSize = 64;
    static constexpr std::size_t DigestSize = 16;
    using DigestValue = std::array<std::uint8_t, DigestSize>;

    MD5() { Init(); }
    void Init();
    void Update(std::span<const std::uint8_t> data);
    void UpdateZeros(std::size_t count);
    DigestValue Final();
    static DigestValue Digest(std::span<const std::uint8_t> data) {
        return OneShotDigest<MD5>(data);
    }

private:
    void Take(const std::uint8_t* data, std::size_t length);  // null data: zeros
    // One 64-byte block into the state.
    static void Transform(std::uint32_t state[4], const std::uint8_t block[64]);

    std::uint32_t count_[2];    // bytes hashed so far, low word first
    std::uint32_t state_[4];    // A, B, C, D
    std::uint8_t buffer_[64];
};

}  // namespace cardcomm
