// The hashes of the RSA schemes, chosen by digest length, and MGF1.
#include <algorithm>
#include <variant>

#include "cardcomm/Sha1.h"
#include "cardcomm/Sha2.h"
#include "crypto/Rsa.h"
#include "crypto/RsaHasher.h"

namespace crypto {

// Maps a digest length to one of five SHA contexts held in a variant, and builds one-shot hashing
// and MGF1 masking on it. The constructor picks the alternative; Update and Final reach it through
// std::visit and do nothing when none was picked. RsaHash and RsaMgf1 therefore test Valid first,
// so an unsupported length returns false with the output untouched.
RsaHasher::RsaHasher(size_t hLen) {
    switch (hLen) {
        case 20: context_.emplace<cardcomm::SHA1>(); break;
        case 28: context_.emplace<cardcomm::SHA224>(); break;
        case 32: context_.emplace<cardcomm::SHA256>(); break;
        case 48: context_.emplace<cardcomm::SHA384>(); break;
        case 64: context_.emplace<cardcomm::SHA512>(); break;
        // The variant stays at std::monostate, index 0, which Valid reports as false.
        default: break;
    }
}

void RsaHasher::Update(const uint8_t* data, size_t length) {
    // Lets callers pass a null pointer with length 0, such as an empty label.
    if (length == 0) return;
    std::visit(
        [&](auto& c) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, std::monostate>) c.Update({data, length});
        },
        context_);
}

void RsaHasher::Final(uint8_t* out) {
    std::visit(
        [&](auto& c) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, std::monostate>) {
                const auto digest = c.Final();
                std::copy(digest.begin(), digest.end(), out);
            }
        },
        context_);
}

bool RsaHash(const uint8_t* data, size_t length, uint8_t* out, size_t hLen) {
    RsaHasher hasher(hLen);
    if (!hasher.Valid()) return false;
    hasher.Update(data, length);
    hasher.Final(out);
    return true;
}

bool RsaMgf1(size_t hLen, uint8_t* target, size_t targetLength, const uint8_t* seed, size_t seedLength) {
    RsaHasher seeded(hLen);
    if (!seeded.Valid()) return false;
    // The seed is hashed once; each block continues a copy of that context with its counter.
    seeded.Update(seed, seedLength);
    uint8_t block[64];
    // With hLen 32 and 70 target bytes, counters 0, 1 and 2 mask 32, 32 and 6 bytes.
    for (uint32_t counter = 0; targetLength > 0; ++counter) {
        RsaHasher h(seeded);
        const uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8), uint8_t(counter)};
        h.Update(c, 4);
        h.Final(block);
        const size_t n = std::min(targetLength, hLen);
        // XOR undoes itself, so the same seed both masks and unmasks.
        for (size_t i = 0; i < n; ++i) target[i] ^= block[i];
        target += n;
        targetLength -= n;
    }
    return true;
}

}  // namespace crypto
