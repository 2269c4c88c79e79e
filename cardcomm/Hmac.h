// HMAC (RFC 2104) over any hash context of the shape of cardcomm/Hash.h: Hmac<SHA1>,
// Hmac<SHA256>, Hmac<MD5> ... A key longer than one block is replaced by its digest. The key
// blocks and hash states derived from the key are wiped when the object is freed or started again.
#pragma once

#include "cardcomm/SecureWipe.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cardcomm {

template <typename Hash>
class Hmac {
public:
    static constexpr std::size_t BlockSize = Hash::BlockSize;
    static constexpr std::size_t DigestSize = Hash::DigestSize;
    using DigestValue = typename Hash::DigestValue;

    explicit Hmac(std::span<const std::uint8_t> key) { Init(key); }
    Hmac(const Hmac&) = default;
    Hmac& operator=(const Hmac&) = default;
    ~Hmac() { Wipe(); }

    // Starts a message under the key; the key need not outlive the call.
    void Init(std::span<const std::uint8_t> key) {
        Wipe();
        std::array<std::uint8_t, BlockSize> block{};
        if (key.size() > BlockSize) {
            const DigestValue digest = Hash::Digest(key);
            for (std::size_t i = 0; i < digest.size(); ++i) block[i] = digest[i];
        } else {
            for (std::size_t i = 0; i < key.size(); ++i) block[i] = key[i];
        }
        for (std::size_t i = 0; i < BlockSize; ++i) {
            outerKey_[i] = std::uint8_t(block[i] ^ 0x5C);
            block[i] ^= 0x36;
        }
        inner_.Init();
        inner_.Update(block);
        SecureWipe(block.data(), block.size());
    }
    void Update(std::span<const std::uint8_t> data) { inner_.Update(data); }
    DigestValue Final() {
        const DigestValue innerDigest = inner_.Final();
        Hash outer;
        outer.Update(outerKey_);
        outer.Update(innerDigest);
        const DigestValue mac = outer.Final();
        SecureWipe(&outer, sizeof outer);
        return mac;
    }
    static DigestValue Digest(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> data) {
        Hmac h(key);
        h.Update(data);
        return h.Final();
    }

private:
    void Wipe() {
        SecureWipe(&inner_, sizeof inner_);
        SecureWipe(outerKey_.data(), outerKey_.size());
    }

    Hash inner_;
    std::array<std::uint8_t, BlockSize> outerKey_{};
};

}  // namespace cardcomm
