// SHA-1 as the older runner's libraries use it: a context that hashes in pieces, on the kit's
// SHA-1 (cardcomm/Sha1.h). Both put the byte count times 8 modulo 2^32 into the padding (the
// upper half of the length field is 0), the same as the standard below 512 MiB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cardcomm/Sha1.h"

namespace oldrunner {

class Sha1Context {
public:
    static constexpr size_t kDigestSize = cardcomm::SHA1::DigestSize;
    using Digest = cardcomm::SHA1::DigestValue;

    void Init() { sha_.Init(); }
    // A null pointer stands for `count` zero bytes.
    void Update(const uint8_t* bytes, size_t count);
    Digest Final() { return sha_.Final(); }

    static Digest Of(const uint8_t* bytes, size_t count);

private:
    cardcomm::SHA1 sha_;
};

}  // namespace oldrunner
