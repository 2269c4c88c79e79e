// The IDEA block cipher (128-bit key, 64-bit block, eight rounds and an output step). Subkeys
// are produced on the fly from a rotating key register, and decryption divides modulo 65537
// instead of precomputing inverse subkeys.
#pragma once

#include <cstdint>

namespace crypto {

class IDEA {
public:
    // The work of one block; built on the caller's stack and wiped afterwards.
    struct Context {
        uint16_t key[8];   // the key register, word 0 most significant
        int position;      // index of the current subkey in the register, 0-7
        uint16_t data[4];  // X1..X4, transformed in place
    };

    // Key: 8 words, data and output: 4 words, each an IDEA (big-endian) word in host order.
    static void EncryptBlock(Context& context, const uint16_t* key, const uint16_t* input, uint16_t* output);
    static void DecryptBlock(Context& context, const uint16_t* key, const uint16_t* input, uint16_t* output);

    // Step the subkey position; the register rotates left (right) by 25 bits when it wraps.
    static void NextSubkey(Context& context);
    static void PreviousSubkey(Context& context);
    // Register and position on subkey 52, the first one decryption needs.
    static void SeekLastSubkey(Context& context);

    // a*b and a/b modulo 65537; the word 0 stands for 65536.
    static uint16_t Multiply(uint16_t a, uint16_t b);
    static uint16_t Divide(uint16_t a, uint16_t b);
};

}  // namespace crypto
