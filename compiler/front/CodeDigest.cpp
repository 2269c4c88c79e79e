/*
 * Chains DES over 7-byte chunks into an 8-byte digest, and copies digest pairs, selected level by
 * level, into a table for one list position. Both functions keep their state in locals.
 */
#include "compiler/front/CodeDigest.h"

#include "cardcomm/Des.h"

#include <bit>
#include <stdexcept>

namespace compiler {

namespace {

constexpr size_t kChunk = 7;

// Bit j of chunk byte i becomes bit i + 1 of key byte j; bit 0 (the parity bit) stays 0.
DigestEntry ChunkKey(const uint8_t* chunk)
{
    DigestEntry key{};
    for (size_t i = 0; i < kChunk; ++i) {
        for (size_t j = 0; j < 8; ++j) {
            if ((chunk[i] >> j) & 1)
                key[j] = static_cast<uint8_t>(key[j] | (1u << (i + 1)));
        }
    }
    return key;
}

}  // namespace

DigestEntry DesChunkHash(std::span<const uint8_t> data)
{
    if (data.size() < kChunk)
        throw std::invalid_argument("DesChunkHash: fewer than 7 bytes");
    DigestEntry hash{};
    size_t position = 0;
    size_t remaining = data.size();
    for (;;) {
        const DigestEntry key = ChunkKey(data.data() + position);
        cardcomm::DES des;
        des.SetKey(key.data(), 8);
        // Enciphers a copy because the old value is still needed for the XOR.
        DigestEntry block = hash;
        des.EncryptBlock(block.data());
        for (size_t i = 0; i < hash.size(); ++i)
            hash[i] ^= block[i];
        if (remaining <= kChunk)
            return hash;
        remaining -= kChunk;
        // A short rest moves the window by only that much, so the last chunk is still full: 10
        // bytes give chunks at 0 and 3, 14 bytes at 0 and 7.
        position += remaining < kChunk ? remaining : kChunk;
    }
}

std::vector<uint8_t> BuildSearchTable(uint32_t n, std::span<const DigestEntry> entries, uint32_t k)
{
    std::vector<uint8_t> table;
    if (n < 2)
        return table;
    if (n == 2)
        throw std::invalid_argument("BuildSearchTable: a list of 2 digests is not supported");
    const uint32_t b = std::bit_floor(n - 1);
    // For n = 5, b is 4 and c is 1; c is at least 1, since b is at most n - 1.
    const uint32_t c = n - b;
    auto record = [&](uint32_t first, uint32_t second) {
        for (uint32_t index : {first, second}) {
            if (index >= entries.size())
                throw std::invalid_argument("BuildSearchTable: entry index beyond the list");
            table.insert(table.end(), entries[index].begin(), entries[index].end());
        }
    };
    uint32_t m;
    if (k < 2 * c) {
        const uint32_t pair = k & ~1u;
        record(pair, pair + 1);
        m = (pair / 2) & ~1u;
        if (m == c - 1)
            record(m + n, 2 * c);
        else
            record(m + n, m + n + 1);
    } else {
        // With n = 5 and k = 3, j is 3: entries 3 and 4 are recorded and m becomes 2; the loop
        // then sets m to 0 and records entries 6 and 7.
        const uint32_t j = n % 2 == 0 ? (k & ~1u) : ((k - 1) | 1u);
        if (j == 2 * c - 1)
            record(2 * n - b - 1, 2 * c);
        else
            record(j, j + 1);
        m = b - n + j;
    }
    uint32_t base = c + n;
    for (uint32_t step = b / 2; step > 1; step /= 2) {
        m = (m / 2) & ~1u;
        record(m + base, m + base + 1);
        base += step;
    }
    return table;
}

}  // namespace compiler
