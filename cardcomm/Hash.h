// What every hash context of the kit shares: one shape for SHA-1, SHA-224/256/384/512 and MD5.
//
//   Hash h;                  // started (Init)
//   h.Update(bytes);         // any number of pieces, in message order
//   h.UpdateZeros(n);        // n zero bytes
//   auto digest = h.Final(); // the digest; the next message starts with Init
//   Hash::Digest(bytes);     // the same in one call
//
// Contexts are plain values: no allocation, copied by value (a copy taken in the middle of a
// message finishes on its own).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cardcomm {

// The one-shot digest of any context type of the shape above.
template <typename Hash>
typename Hash::DigestValue OneShotDigest(std::span<const std::uint8_t> data) {
    Hash h;
    h.Update(data);
    return h.Final();
}

}  // namespace cardcomm
