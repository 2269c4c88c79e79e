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
#include <cstring>
#include <span>

namespace cardcomm {

// The one-shot digest of any context type of the shape above.
template <typename Hash>
typename Hash::DigestValue OneShotDigest(std::span<const std::uint8_t> data) {
    Hash h;
    h.Update(data);
    return h.Final();
}

// The block loop of every context: appends `length` bytes (zeros for null data) to the open block,
// which holds `filled` bytes, and calls compress() on each block that becomes full. The caller
// counts the bytes.
template <std::size_t BlockSize, typename Compress>
void FeedBlocks(std::uint8_t* block, std::size_t filled, const std::uint8_t* data,
                std::size_t length, Compress compress) {
    while (length > 0) {
        const std::size_t take = length < BlockSize - filled ? length : BlockSize - filled;
        if (data) {
            std::memcpy(block + filled, data, take);
            data += take;
        } else {
            std::memset(block + filled, 0, take);
        }
        length -= take;
        filled += take;
        if (filled == BlockSize) {
            compress();
            filled = 0;
        }
    }
}

// The same, but whole blocks of the caller's data go to compressBlocks(data, count) where they
// lie, without a copy through the open block.
template <std::size_t BlockSize, typename Compress, typename CompressBlocks>
void FeedBlocks(std::uint8_t* block, std::size_t filled, const std::uint8_t* data,
                std::size_t length, Compress compress, CompressBlocks compressBlocks) {
    if (data && filled > 0) {
        const std::size_t take = length < BlockSize - filled ? length : BlockSize - filled;
        FeedBlocks<BlockSize>(block, filled, data, take, compress);
        filled = (filled + take) % BlockSize;
        data += take;
        length -= take;
    }
    if (data && filled == 0 && length >= BlockSize) {
        const std::size_t count = length / BlockSize;
        compressBlocks(data, count);
        data += count * BlockSize;
        length -= count * BlockSize;
    }
    FeedBlocks<BlockSize>(block, filled, data, length, compress);
}

}  // namespace cardcomm
