// SHA-1 (FIPS 180-1) as the older runner's libraries use it: a context that hashes in pieces.
// The message length in the padding is the byte count times 8 modulo 2^32 (the upper half of
// the length field is 0), the same as the standard below 512 MiB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace oldrunner {

class Sha1Context {
public:
    static constexpr size_t kDigestSize = 20;
    using Digest = std::array<uint8_t, kDigestSize>;

    Sha1Context() { Init(); }
    void Init();
    // A null pointer stands for `count` zero bytes.
    void Update(const uint8_t* bytes, size_t count);
    Digest Final();

    static Digest Of(const uint8_t* bytes, size_t count);

private:
    void Compress();

    uint32_t state_[5] = {};
    uint8_t block_[64] = {};
    uint32_t count_ = 0;  // bytes hashed, modulo 2^32
};

}  // namespace oldrunner
