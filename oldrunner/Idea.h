// The IDEA block cipher (Lai and Massey) of the older runner's library, on the kit's cipher
// (crypto/Idea.h): 16-byte key, 8-byte block, 16-bit words in big-endian byte order.
#pragma once

#include <cstdint>

namespace oldrunner {

void IdeaEncrypt(const uint8_t key[16], uint8_t block[8]);
void IdeaDecrypt(const uint8_t key[16], uint8_t block[8]);

}  // namespace oldrunner
