// The IDEA block cipher (Lai and Massey): 16-byte key, 8-byte block, eight rounds and an output
// transformation, 16-bit words in big-endian byte order.
#pragma once

#include <cstdint>

namespace oldrunner {

void IdeaEncrypt(const uint8_t key[16], uint8_t block[8]);
void IdeaDecrypt(const uint8_t key[16], uint8_t block[8]);

}  // namespace oldrunner
