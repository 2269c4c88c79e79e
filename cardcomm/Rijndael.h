// AES (Rijndael with 128-bit blocks) context with its chaining modes, CBC with ciphertext
// stealing, byte-wise CFB and the CBC MAC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardcomm {

class Rijndael {
public:
    enum Mode : uint32_t { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };

    // The block implementations. Every context of the process uses the one selected; Best (the
    // default) is the fastest that the processor supports: AesNi, else Avx2, else Ssse3, else
    // Bytewise. All but Bytewise are constant-time; Bytewise indexes its S-box by data and
    // serves only processors without byte-shuffle instructions.
    enum class Path { Best, Bytewise, Ssse3, Avx2, AesNi };
    // False (and the selection unchanged) when the processor lacks the path's instructions.
    static bool SelectPath(Path path);
    // The name of the implementation in use ("aes-ni", "avx2", "ssse3" or "bytewise").
    static const char* PathName();

    Rijndael() = default;
    Rijndael(const Rijndael&) = default;
    Rijndael& operator=(const Rijndael&) = default;
    // Wipes the key schedule and the chaining state.
    ~Rijndael();

    // Chaining mode of the block-in-mode operations. A zero-filled context is in ECB mode.
    uint32_t mode = ECB;
    uint32_t keyWords = 0;  // 4, 6 or 8
    uint32_t rounds = 0;    // 10, 12 or 14
    uint32_t keyBytes = 0;  // 4 * keyWords
    uint8_t state[16] = {};
    uint8_t roundKeys[240] = {};  // 16 * (rounds + 1) bytes used
    // Chaining value of CBC, CFB and OFB; running value of the MAC.
    uint8_t register_[16] = {};
    // Bytes of register_ used by the streaming CFB operations and by the MAC (0 to 16).
    uint32_t position = 0;

    // Key expansion for 4, 6 or 8 words; any other count leaves the context unchanged.
    void SetKey(const uint8_t* key, unsigned words);
    // register_ = iv, or zeros for null; position = 0.
    void SetIV(const uint8_t* iv);

    void EncryptBlock(uint8_t* block);
    void DecryptBlock(uint8_t* block);
    // One block by `mode`: ECB, CBC, CFB-128 or OFB-128.
    void EncryptBlockInMode(uint8_t* block);
    void DecryptBlockInMode(uint8_t* block);

    // Optional new key (null keeps the key; keyBytes / 4 words), SetIV(iv), then the
    // block-in-mode operation on every 16 bytes. count must be a multiple of 16.
    void Encrypt(const uint8_t* key, unsigned keyBytes, const uint8_t* iv, uint8_t* data,
                 size_t count);
    void Decrypt(const uint8_t* key, unsigned keyBytes, const uint8_t* iv, uint8_t* data,
                 size_t count);

    // CBC with ciphertext stealing (last partial block stolen from the one before it) on an
    // external 16-byte chaining value, which ends as the last 16 ciphertext bytes. The context
    // must be in ECB mode; length is at least 16.
    void EncryptCbcCts(uint8_t* chain, uint8_t* data, size_t length);
    void DecryptCbcCts(uint8_t* chain, uint8_t* data, size_t length);

    // Byte-wise CFB-128 that continues where the previous call stopped.
    void CfbEncrypt(uint8_t* data, size_t length);
    void CfbDecrypt(uint8_t* data, size_t length);

    // CBC MAC: the last block (complete or not) stays open until MacFinal.
    void MacInit(const uint8_t* key, unsigned keyBytes, const uint8_t* iv, bool encryptIv);
    void MacUpdate(const uint8_t* data, size_t length);
    // Appends the 0x80 padding byte (the zero bytes are implied by the register).
    void MacPad();
    // Optional MacPad; enciphers the register; with secondKey re-keys with it (same word count)
    // and enciphers again; writes 16 bytes to out.
    void MacFinal(bool pad, const uint8_t* secondKey, uint8_t* out);
    void Mac(const uint8_t* key, unsigned keyBytes, const uint8_t* iv, const uint8_t* data,
             size_t length, bool encryptIv, bool pad, const uint8_t* secondKey, uint8_t* out);
};

}  // namespace cardcomm
