// The runner's command CRC and DES operations. The cipher is the kit's single-key DES context:
// one schedule, a chaining mode (0 ECB, 1 CBC, 2 CFB, 3 OFB) and its register; two-key triple
// DES builds K2's schedule for each block and leaves K1's schedule in the context.
#pragma once

#include "cardcomm/Des.h"

#include <cstddef>
#include <cstdint>

namespace oldrunner {

using DesContext = cardcomm::SingleKeyDES;

// Reflected 16-bit CRC with polynomial 0xCA00, started from 0, no final XOR.
uint16_t LegacyCommandCrc(const uint8_t* bytes, size_t count);

void DesSetKey(DesContext& context, const uint8_t* key);  // 8 bytes
void DesEncryptBlock(DesContext& context, uint8_t* block);
void DesDecryptBlock(DesContext& context, uint8_t* block);
// With a 16-byte key two-key triple DES (E K1, D K2, E K1), without one single DES.
void DesEncryptBlock3(DesContext& context, const uint8_t* key, uint8_t* block);
void DesDecryptBlock3(DesContext& context, const uint8_t* key, uint8_t* block);
// One block by the context's chaining mode; an unknown mode leaves the block as it is.
void DesEncryptInMode(DesContext& context, uint8_t* block);
void DesDecryptInMode(DesContext& context, uint8_t* block);

// CBC in place that keeps the data's length (at least 8): a last partial block is mixed into the
// final chaining value, which overwrites the last 8 bytes. `key` (16 bytes) selects triple DES.
void DesCbcEncrypt(DesContext& context, const uint8_t* key, uint8_t* chain, uint8_t* data, size_t length);
void DesCbcDecrypt(DesContext& context, const uint8_t* key, uint8_t* chain, uint8_t* data, size_t length);
// The same under a single-DES key set first.
void DesCbcEncryptWithKey(DesContext& context, const uint8_t* singleKey, uint8_t* chain, uint8_t* data,
                          size_t length);
void DesCbcDecryptWithKey(DesContext& context, const uint8_t* singleKey, uint8_t* chain, uint8_t* data,
                          size_t length);

// CBC-MAC from a zero register with 0x80 00.. padding (a whole padding block after whole blocks).
void DesMac(DesContext& context, const uint8_t* key, const uint8_t* data, size_t length, uint8_t* mac);
void DesMacWithKey(DesContext& context, const uint8_t* singleKey, const uint8_t* data, size_t length,
                   uint8_t* mac);

}  // namespace oldrunner
