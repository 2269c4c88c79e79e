// The chaining modes shared by the AES and DES contexts, for N-byte blocks: one block by mode
// (0 ECB, 1 CBC, 2 CFB-N, 3 OFB-N) on a chaining register, and CBC with ciphertext stealing.
// encipher(block) and decipher(block) run the cipher on N bytes in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cardcomm {

namespace blockmodes {

template <size_t N>
inline void Xor(uint8_t* dst, const uint8_t* src) {
    for (size_t i = 0; i < N; ++i) dst[i] ^= src[i];
}

template <size_t N, class Encipher>
void EncryptInMode(uint32_t mode, uint8_t* reg, uint8_t* block, Encipher&& encipher) {
    switch (mode) {
    case 1:  // CBC: the register becomes the ciphertext block
        Xor<N>(block, reg);
        encipher(block);
        std::memcpy(reg, block, N);
        break;
    case 2:  // CFB
        encipher(reg);
        Xor<N>(block, reg);
        std::memcpy(reg, block, N);
        break;
    case 3:  // OFB
        encipher(reg);
        Xor<N>(block, reg);
        break;
    default:
        encipher(block);
        break;
    }
}

template <size_t N, class Encipher, class Decipher>
void DecryptInMode(uint32_t mode, uint8_t* reg, uint8_t* block, Encipher&& encipher,
                   Decipher&& decipher) {
    uint8_t cipher[N];
    switch (mode) {
    case 1:
        std::memcpy(cipher, block, N);
        decipher(block);
        Xor<N>(block, reg);
        std::memcpy(reg, cipher, N);
        break;
    case 2:
        std::memcpy(cipher, block, N);
        encipher(reg);
        Xor<N>(block, reg);
        std::memcpy(reg, cipher, N);
        break;
    case 3:
        encipher(reg);
        Xor<N>(block, reg);
        break;
    default:
        decipher(block);
        break;
    }
}

// CBC with ciphertext stealing: the last, partial plaintext block is enciphered over the
// chaining value and written as the last full block of the buffer, so the ciphertext keeps the
// plaintext's length.

// encipher(block) enciphers N bytes in place. chain ends as the last N ciphertext bytes.
// Buffers shorter than one block are left alone.
template <size_t N, class Encipher>
void CtsEncrypt(uint8_t* chain, uint8_t* data, size_t length, Encipher&& encipher) {
    if (length < N) return;
    const size_t rest = length % N;
    const size_t whole = length - rest;
    for (size_t i = 0; i < whole; i += N) {
        for (size_t j = 0; j < N; ++j) data[i + j] ^= chain[j];
        encipher(data + i);
        std::memcpy(chain, data + i, N);
    }
    if (rest) {
        for (size_t i = 0; i < rest; ++i) chain[i] ^= data[whole + i];
        encipher(chain);
        std::memcpy(data + length - N, chain, N);
    }
}

template <size_t N, class Decipher>
void CtsDecrypt(uint8_t* chain, uint8_t* data, size_t length, Decipher&& decipher) {
    if (length < N) return;
    uint8_t last[N];
    std::memcpy(last, data + length - N, N);
    const size_t rest = length % N;
    size_t whole = length - rest;
    if (rest) {
        // The last N bytes are E(previous ciphertext block XOR the zero-filled partial block);
        // the r bytes in front of them are the kept head of that previous block.
        uint8_t* tail = data + length - N;
        const uint8_t* head = tail - rest;
        uint8_t block[N];
        std::memcpy(block, tail, N);
        decipher(block);
        // Rotating left by r moves the overwritten part of the previous ciphertext block to the
        // front and the r bytes that hide the plaintext tail to the end.
        uint8_t rotated[N];
        for (size_t i = 0; i < N; ++i) rotated[i] = block[(i + rest) % N];
        for (size_t i = 0; i < rest; ++i) rotated[N - rest + i] ^= head[i];
        std::memcpy(tail, rotated, N);
    }
    // The complete blocks, from the last to the first, so each still sees its predecessor.
    while (whole) {
        whole -= N;
        uint8_t* block = data + whole;
        decipher(block);
        const uint8_t* previous = whole ? block - N : chain;
        for (size_t j = 0; j < N; ++j) block[j] ^= previous[j];
    }
    std::memcpy(chain, last, N);
}

}  // namespace blockmodes

}  // namespace cardcomm
