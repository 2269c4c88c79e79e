// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4) in the shape of cardcomm/Hash.h. SHA-224
// is the SHA-256 machinery started from its own initial value, its digest the leading 28 bytes;
// SHA-384 likewise over SHA-512 with 48 bytes.
//
// The message schedule is never held as a 64- or 80-word array: it lives in a ring of 16 words,
// expanded in place one word per round. SHA-224/256 blocks go through the processor's SHA
// instructions where it has them (cardcomm/ShaEngines.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cardcomm/Hash.h"

namespace cardcomm {

// Word is std::uint32_t for SHA-224/256, std::uint64_t for SHA-384/512.
template <typename Word, std::size_t DigestBytes>
class Sha2 {
public:
    static constexpr std::size_t BlockSize = 16 * sizeof(Word);
    static constexpr std::size_t DigestSize = DigestBytes;
    using DigestValue = std::array<std::uint8_t, DigestSize>;

    Sha2() { Init(); }
    void Init();
    void Update(std::span<const std::uint8_t> data);
    void UpdateZeros(std::size_t count);
    DigestValue Final();
    static DigestValue Digest(std::span<const std::uint8_t> data) {
        return OneShotDigest<Sha2>(data);
    }

private:
    void Take(const std::uint8_t* data, std::size_t length);  // null data: zeros
    void Transform();

    Word h_[8];            // chaining value
    Word count_[2];        // bytes hashed so far, low word first
    Word block_[16];       // the open block
};

using SHA224 = Sha2<std::uint32_t, 28>;
using SHA256 = Sha2<std::uint32_t, 32>;
using SHA384 = Sha2<std::uint64_t, 48>;
using SHA512 = Sha2<std::uint64_t, 64>;

extern template class Sha2<std::uint32_t, 28>;
extern template class Sha2<std::uint32_t, 32>;
extern template class Sha2<std::uint64_t, 48>;
extern template class Sha2<std::uint64_t, 64>;

}  // namespace cardcomm
