// The code digest of a card image and the search table derived from a machine's digest list: the
// back end hashes a stretch of the image's EEPROM contents, finds the digest in the machine's list
// and stores the table for the position found.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace compiler {

using DigestEntry = std::array<uint8_t, 8>;

// A Davies-Meyer chain over single DES: each 7-byte chunk of the data, spread over the seven high
// bits of the eight key bytes, enciphers the running value, which is then XORed into it. The last
// chunk ends at the data's last byte and may overlap the one before. The data must hold at least 7
// bytes (std::invalid_argument otherwise).
DigestEntry DesChunkHash(std::span<const uint8_t> data);

// The search table for position k of a list of n digests (k = n when the digest is not in the
// list): records of two entries each (16 bytes), taken from `entries`, which holds the list and the
// entries behind it that the table refers to. Empty for n below 2; n = 2 and an entry index beyond
// `entries` throw std::invalid_argument.
std::vector<uint8_t> BuildSearchTable(uint32_t n, std::span<const DigestEntry> entries, uint32_t k);

}  // namespace compiler
