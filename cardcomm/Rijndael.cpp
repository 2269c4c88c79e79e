/*
 * Runs AES through a table of functions, the engine, that is shared by the whole process and
 * picked on first use. The byte-oriented engine is defined here and is the last choice. A context
 * holds the expanded key, which must be set before any block is processed, and one chaining
 * register with a position. The block modes, streaming CFB and the MAC all use that register, so a
 * context can carry only one such stream at a time and each new stream starts by setting the IV.
 */
#include "cardcomm/Rijndael.h"

#include "cardcomm/AesEngines.h"
#include "cardcomm/BlockModes.h"
#include "cardcomm/SecureWipe.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace cardcomm {

namespace {

// Indexed by i / words in SetKey, so entry 0 is never used. A 4-word key reaches entry 10, at word
// 40.
constexpr uint8_t kRcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                               0x20, 0x40, 0x80, 0x1b, 0x36};

// ---- The byte-oriented engine ---------------------------------------------------------------

using aes::kInvSbox;
using aes::kSbox;

// Doubles in the AES field: a bit shifted out at the top is folded back as 0x1b, so 0x57 gives
// 0xAE and 0xAE gives 0x47.
inline uint8_t Xtime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

inline void AddRoundKey(uint8_t* s, const uint8_t* key) { blockmodes::Xor<16>(s, key); }

// Byte i of the state is row i % 4, column i / 4 (the FIPS 197 input order).
inline void SubBytesShiftRows(uint8_t* s) {
    // A separate array is needed because the row shifts read bytes from other columns: t[1] comes
    // from s[5].
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[4 * c + r] = kSbox[s[4 * ((c + r) & 3) + r]];
    std::memcpy(s, t, 16);
}

inline void InvSubBytesShiftRows(uint8_t* s) {
    // Moves each byte back to where SubBytesShiftRows took it from: s[1] goes to t[5].
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[4 * ((c + r) & 3) + r] = kInvSbox.table[s[4 * c + r]];
    std::memcpy(s, t, 16);
}

inline void MixColumns(uint8_t* s) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        // Shares one sum among the four rows. For the first, a0 ^ all is a1 ^ a2 ^ a3, and adding
        // twice (a0 ^ a1) gives 2*a0 + 3*a1 + a2 + a3. The copies above matter because col is
        // overwritten on the way.
        const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        col[0] = a0 ^ all ^ Xtime(a0 ^ a1);
        col[1] = a1 ^ all ^ Xtime(a1 ^ a2);
        col[2] = a2 ^ all ^ Xtime(a2 ^ a3);
        col[3] = a3 ^ all ^ Xtime(a3 ^ a0);
    }
}

// InvMixColumns as a pre-multiplication by {04}x^2 + {05} followed by MixColumns.
inline void InvMixColumns(uint8_t* s) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        // Two doublings multiply by 4, so col[0] becomes 5*col[0] + 4*col[2]. Both u and v must be
        // taken before any column byte changes.
        const uint8_t u = Xtime(Xtime(col[0] ^ col[2]));
        const uint8_t v = Xtime(Xtime(col[1] ^ col[3]));
        col[0] ^= u;
        col[1] ^= v;
        col[2] ^= u;
        col[3] ^= v;
    }
    MixColumns(s);
}

void EncryptBytewise(const uint8_t* roundKeys, unsigned rounds, uint8_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* s = blocks + 16 * i;
        AddRoundKey(s, roundKeys);
        for (unsigned round = 1; round < rounds; ++round) {
            SubBytesShiftRows(s);
            MixColumns(s);
            AddRoundKey(s, roundKeys + 16 * round);
        }
        // The last round has no MixColumns, so it stands outside the loop.
        SubBytesShiftRows(s);
        AddRoundKey(s, roundKeys + 16 * rounds);
    }
}

void DecryptBytewise(const uint8_t* roundKeys, unsigned rounds, uint8_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* s = blocks + 16 * i;
        AddRoundKey(s, roundKeys + 16 * rounds);
        // Undoes encryption step by step with the same schedule read backwards. The round key is
        // removed before InvMixColumns, so no separate decryption schedule is needed. rounds must
        // be at least 1 for the countdown to end.
        for (unsigned round = rounds - 1; round > 0; --round) {
            InvSubBytesShiftRows(s);
            AddRoundKey(s, roundKeys + 16 * round);
            InvMixColumns(s);
        }
        InvSubBytesShiftRows(s);
        AddRoundKey(s, roundKeys);
    }
}

void EncryptCbcBytewise(const uint8_t* roundKeys, unsigned rounds, uint8_t* chain,
                        uint8_t* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* b = blocks + 16 * i;
        // Each block needs the ciphertext before it, so encryption cannot be batched as decryption
        // is. chain ends as the last ciphertext block and is untouched for a count of 0.
        blockmodes::Xor<16>(b, chain);
        EncryptBytewise(roundKeys, rounds, b, 1);
        std::memcpy(chain, b, 16);
    }
}

uint32_t SubWordBytewise(uint32_t word) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) out |= uint32_t{kSbox[(word >> i) & 0xFF]} << i;
    return out;
}

// A key-schedule word with its first byte in the low bits.
inline uint32_t LoadWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void StoreWord(uint8_t* p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

// ---- Selection ------------------------------------------------------------------------------

const aes::Engine* BestEngine() {
    if (const auto* e = aes::AesNiEngine()) return e;
    if (const auto* e = aes::Avx2Engine()) return e;
    if (const auto* e = aes::Ssse3Engine()) return e;
    return &aes::kBytewise;
}

std::atomic<const aes::Engine*>& Selected() {
    // Initialised on the first call, which C++ makes safe between threads.
    static std::atomic<const aes::Engine*> engine{BestEngine()};
    return engine;
}

// The selection is read afresh on each call. Contexts survive a change of engine because SetKey
// lays out the schedule in the same way for all of them.
inline const aes::Engine& Engine() { return *Selected().load(std::memory_order_relaxed); }

// Blocks deciphered at once in CBC: enough for the engines that work on several in parallel.
constexpr size_t kCbcBatch = 8;

}  // namespace

namespace aes {
// The null entry is decryptCbc; Decrypt then falls back to its own batch loop.
const Engine kBytewise{"bytewise", EncryptBytewise, DecryptBytewise, EncryptCbcBytewise,
                      SubWordBytewise, nullptr};
}  // namespace aes

bool Rijndael::SelectPath(Path path) {
    const aes::Engine* engine = nullptr;
    switch (path) {
    case Path::Best: engine = BestEngine(); break;
    case Path::Bytewise: engine = &aes::kBytewise; break;
    case Path::Ssse3: engine = aes::Ssse3Engine(); break;
    case Path::Avx2: engine = aes::Avx2Engine(); break;
    case Path::AesNi: engine = aes::AesNiEngine(); break;
    }
    if (!engine) return false;
    Selected().store(engine, std::memory_order_relaxed);
    return true;
}

const char* Rijndael::PathName() { return Engine().name; }

Rijndael::~Rijndael() {
    SecureWipe(roundKeys, sizeof roundKeys);
    SecureWipe(state, sizeof state);
    SecureWipe(register_, sizeof register_);
}

void Rijndael::SetKey(const uint8_t* key, unsigned words) {
    if (words != 4 && words != 6 && words != 8) return;
    keyWords = words;
    rounds = words + 6;
    keyBytes = 4 * words;
    // 44, 52 or 60 words; the largest fills the 240 bytes of roundKeys exactly.
    const unsigned total = 4 * (rounds + 1);  // words of the expanded key
    const auto subWord = Engine().subWord;
    std::memcpy(roundKeys, key, keyBytes);
    for (unsigned i = words; i < total; ++i) {
        // Words are held with their first byte in the low bits, so the rotation that moves the
        // first byte to the end is a right rotation here.
        uint32_t t = LoadWord(roundKeys + 4 * (i - 1));
        if (i % words == 0) {
            t = subWord(t >> 8 | t << 24);  // RotWord, then SubWord
            t ^= kRcon[i / words];
        } else if (words > 6 && i % words == 4) {
            // 8-word keys get an extra substitution halfway through each group, without rotation
            // or round constant.
            t = subWord(t);
        }
        StoreWord(roundKeys + 4 * i, t ^ LoadWord(roundKeys + 4 * (i - words)));
    }
}

void Rijndael::SetIV(const uint8_t* iv) {
    if (iv)
        std::memcpy(register_, iv, 16);
    else
        std::memset(register_, 0, 16);
    // For CFB this makes the next byte encipher the register first; for the MAC it marks an empty
    // block.
    position = 0;
}

void Rijndael::EncryptBlock(uint8_t* block) { Engine().encrypt(roundKeys, rounds, block, 1); }

void Rijndael::DecryptBlock(uint8_t* block) { Engine().decrypt(roundKeys, rounds, block, 1); }

void Rijndael::EncryptBlockInMode(uint8_t* block) {
    blockmodes::EncryptInMode<16>(mode, register_, block,
                                  [this](uint8_t* b) { EncryptBlock(b); });
}

void Rijndael::DecryptBlockInMode(uint8_t* block) {
    // CFB and OFB need the forward cipher in both directions, so both functions are handed over.
    blockmodes::DecryptInMode<16>(
        mode, register_, block, [this](uint8_t* b) { EncryptBlock(b); },
        [this](uint8_t* b) { DecryptBlock(b); });
}

void Rijndael::Encrypt(const uint8_t* key, unsigned newKeyBytes, const uint8_t* iv,
                       uint8_t* data, size_t count) {
    if (key) SetKey(key, newKeyBytes / 4);
    SetIV(iv);
    // Trailing bytes that do not fill a block are left as they are: a count of 20 processes 16.
    const size_t whole = count - count % 16;
    if (mode == ECB) {
        Engine().encrypt(roundKeys, rounds, data, whole / 16);
    } else if (mode == CBC) {
        Engine().encryptCbc(roundKeys, rounds, register_, data, whole / 16);
    } else {
        for (size_t i = 0; i < whole; i += 16) EncryptBlockInMode(data + i);
    }
}

void Rijndael::Decrypt(const uint8_t* key, unsigned newKeyBytes, const uint8_t* iv,
                       uint8_t* data, size_t count) {
    if (key) SetKey(key, newKeyBytes / 4);
    SetIV(iv);
    const size_t whole = count - count % 16;
    if (mode == ECB) {
        Engine().decrypt(roundKeys, rounds, data, whole / 16);
        return;
    }
    if (mode != CBC) {
        for (size_t i = 0; i < whole; i += 16) DecryptBlockInMode(data + i);
        return;
    }
    if (const auto decryptCbc = Engine().decryptCbc) {
        decryptCbc(roundKeys, rounds, register_, data, whole / 16);
        return;
    }
    // CBC deciphers a batch of blocks at once, then XORs each with the ciphertext before it.
    uint8_t cipher[16 * kCbcBatch];
    for (size_t done = 0; done < whole;) {
        const size_t bytes = std::min(whole - done, sizeof cipher);
        uint8_t* batch = data + done;
        // Deciphering works in place, so the ciphertext is copied first: every block needs the one
        // before it for the XOR.
        std::memcpy(cipher, batch, bytes);
        Engine().decrypt(roundKeys, rounds, batch, bytes / 16);
        blockmodes::Xor<16>(batch, register_);
        for (size_t i = 16; i < bytes; i += 16) blockmodes::Xor<16>(batch + i, cipher + i - 16);
        // Carries the last ciphertext block into the next batch. For 160 bytes the batches are 128
        // and 32, and the ninth block is XORed with the eighth.
        std::memcpy(register_, cipher + bytes - 16, 16);
        done += bytes;
    }
}

void Rijndael::EncryptCbcCts(uint8_t* chain, uint8_t* data, size_t length) {
    // Works on the caller's chain and the plain block cipher, so register_ and position keep their
    // values.
    blockmodes::CtsEncrypt<16>(chain, data, length, [this](uint8_t* block) { EncryptBlock(block); });
}

void Rijndael::DecryptCbcCts(uint8_t* chain, uint8_t* data, size_t length) {
    blockmodes::CtsDecrypt<16>(chain, data, length, [this](uint8_t* block) { DecryptBlock(block); });
}

void Rijndael::CfbEncrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // The register is mixed: ciphertext before position, unused key stream from it on. At 0 it
        // is a full ciphertext block, or the IV, and is enciphered into the next 16 key stream
        // bytes.
        if (position == 0) EncryptBlock(register_);
        data[i] ^= register_[position];
        register_[position] = data[i];
        position = (position + 1) & 15;
    }
}

void Rijndael::CfbDecrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (position == 0) EncryptBlock(register_);
        // Saved because the ciphertext, not the recovered byte, must go back into the register.
        const uint8_t cipher = data[i];
        data[i] ^= register_[position];
        register_[position] = cipher;
        position = (position + 1) & 15;
    }
}

void Rijndael::MacInit(const uint8_t* key, unsigned newKeyBytes, const uint8_t* iv,
                       bool encryptIv) {
    if (key) SetKey(key, newKeyBytes / 4);
    mode = CBC;
    SetIV(iv);
    // A null iv leaves the register at zero, and encryptIv is then ignored.
    if (iv && encryptIv) EncryptBlock(register_);
}

void Rijndael::MacUpdate(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // A full block is enciphered only when another byte arrives. After exactly 16 bytes
        // position is 16 and the block is still open for MacPad or MacFinal.
        if (position == 16) {
            EncryptBlock(register_);
            position = 0;
        }
        register_[position++] ^= data[i];
    }
}

void Rijndael::MacPad() {
    // Data that ends on a block boundary gets a whole extra block for the padding; after 5 bytes
    // the 0x80 simply lands at index 5.
    if (position == 16) {
        EncryptBlock(register_);
        position = 0;
    }
    register_[position] ^= 0x80;
    position = 16;
}

void Rijndael::MacFinal(bool pad, const uint8_t* secondKey, uint8_t* out) {
    if (pad) MacPad();
    // Without padding, a partial block counts as filled with zeros, since the rest of the register
    // was not changed.
    EncryptBlock(register_);
    if (secondKey) {
        // The second key stays in the context, so a following MacInit with a null key would
        // continue with it and not with the first.
        SetKey(secondKey, keyWords);
        EncryptBlock(register_);
    }
    // The register and position are not reset; MacInit must come before the next message.
    std::memcpy(out, register_, 16);
}

void Rijndael::Mac(const uint8_t* key, unsigned newKeyBytes, const uint8_t* iv,
                   const uint8_t* data, size_t length, bool encryptIv, bool pad,
                   const uint8_t* secondKey, uint8_t* out) {
    MacInit(key, newKeyBytes, iv, encryptIv);
    MacUpdate(data, length);
    MacFinal(pad, secondKey, out);
}

}  // namespace cardcomm
