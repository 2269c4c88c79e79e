#include "cardcomm/Rijndael.h"

#include "cardcomm/BlockModes.h"

#include <cstring>

namespace cardcomm {

namespace {

constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// The inverse S-box, derived from the S-box once at compile time.
struct InverseSbox {
    uint8_t table[256] = {};
    constexpr InverseSbox() {
        for (int i = 0; i < 256; ++i) table[kSbox[i]] = static_cast<uint8_t>(i);
    }
};
constexpr InverseSbox kInvSbox;

constexpr uint8_t kRcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                               0x20, 0x40, 0x80, 0x1b, 0x36};

inline uint8_t Xtime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

inline void AddRoundKey(uint8_t* s, const uint8_t* key) { blockmodes::Xor<16>(s, key); }

// Byte i of the state is row i % 4, column i / 4 (the FIPS 197 input order).
inline void SubBytesShiftRows(uint8_t* s) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[4 * c + r] = kSbox[s[4 * ((c + r) & 3) + r]];
    std::memcpy(s, t, 16);
}

inline void InvSubBytesShiftRows(uint8_t* s) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[4 * ((c + r) & 3) + r] = kInvSbox.table[s[4 * c + r]];
    std::memcpy(s, t, 16);
}

inline void MixColumns(uint8_t* s) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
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
        const uint8_t u = Xtime(Xtime(col[0] ^ col[2]));
        const uint8_t v = Xtime(Xtime(col[1] ^ col[3]));
        col[0] ^= u;
        col[1] ^= v;
        col[2] ^= u;
        col[3] ^= v;
    }
    MixColumns(s);
}

}  // namespace

void Rijndael::SetKey(const uint8_t* key, unsigned words) {
    if (words != 4 && words != 6 && words != 8) return;
    keyWords = words;
    rounds = words + 6;
    keyBytes = 4 * words;
    const unsigned total = 4 * (rounds + 1);  // words of the expanded key
    std::memcpy(roundKeys, key, keyBytes);
    for (unsigned i = words; i < total; ++i) {
        uint8_t t[4];
        std::memcpy(t, roundKeys + 4 * (i - 1), 4);
        if (i % words == 0) {
            const uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ kRcon[i / words]);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
        } else if (words > 6 && i % words == 4) {
            for (auto& b : t) b = kSbox[b];
        }
        for (int j = 0; j < 4; ++j)
            roundKeys[4 * i + j] = static_cast<uint8_t>(roundKeys[4 * (i - words) + j] ^ t[j]);
    }
}

void Rijndael::SetIV(const uint8_t* iv) {
    if (iv)
        std::memcpy(register_, iv, 16);
    else
        std::memset(register_, 0, 16);
    position = 0;
}

void Rijndael::EncryptBlock(uint8_t* block) {
    std::memcpy(state, block, 16);
    AddRoundKey(state, roundKeys);
    for (uint32_t round = 1; round < rounds; ++round) {
        SubBytesShiftRows(state);
        MixColumns(state);
        AddRoundKey(state, roundKeys + 16 * round);
    }
    SubBytesShiftRows(state);
    AddRoundKey(state, roundKeys + 16 * rounds);
    std::memcpy(block, state, 16);
}

void Rijndael::DecryptBlock(uint8_t* block) {
    std::memcpy(state, block, 16);
    AddRoundKey(state, roundKeys + 16 * rounds);
    for (uint32_t round = rounds - 1; round > 0; --round) {
        InvSubBytesShiftRows(state);
        AddRoundKey(state, roundKeys + 16 * round);
        InvMixColumns(state);
    }
    InvSubBytesShiftRows(state);
    AddRoundKey(state, roundKeys);
    std::memcpy(block, state, 16);
}

void Rijndael::EncryptBlockInMode(uint8_t* block) {
    blockmodes::EncryptInMode<16>(mode, register_, block,
                                  [this](uint8_t* b) { EncryptBlock(b); });
}

void Rijndael::DecryptBlockInMode(uint8_t* block) {
    blockmodes::DecryptInMode<16>(
        mode, register_, block, [this](uint8_t* b) { EncryptBlock(b); },
        [this](uint8_t* b) { DecryptBlock(b); });
}

void Rijndael::Encrypt(const uint8_t* key, unsigned newKeyBytes, const uint8_t* iv,
                       uint8_t* data, size_t count) {
    if (key) SetKey(key, newKeyBytes / 4);
    SetIV(iv);
    for (size_t i = 0; i + 16 <= count; i += 16) EncryptBlockInMode(data + i);
}

void Rijndael::Decrypt(const uint8_t* key, unsigned newKeyBytes, const uint8_t* iv,
                       uint8_t* data, size_t count) {
    if (key) SetKey(key, newKeyBytes / 4);
    SetIV(iv);
    for (size_t i = 0; i + 16 <= count; i += 16) DecryptBlockInMode(data + i);
}

void Rijndael::EncryptCbcCts(uint8_t* chain, uint8_t* data, size_t length) {
    blockmodes::CtsEncrypt<16>(chain, data, length, [this](uint8_t* block) { EncryptBlock(block); });
}

void Rijndael::DecryptCbcCts(uint8_t* chain, uint8_t* data, size_t length) {
    blockmodes::CtsDecrypt<16>(chain, data, length, [this](uint8_t* block) { DecryptBlock(block); });
}

void Rijndael::CfbEncrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (position == 0) EncryptBlock(register_);
        data[i] ^= register_[position];
        register_[position] = data[i];
        position = (position + 1) & 15;
    }
}

void Rijndael::CfbDecrypt(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (position == 0) EncryptBlock(register_);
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
    if (iv && encryptIv) EncryptBlock(register_);
}

void Rijndael::MacUpdate(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (position == 16) {
            EncryptBlock(register_);
            position = 0;
        }
        register_[position++] ^= data[i];
    }
}

void Rijndael::MacPad() {
    if (position == 16) {
        EncryptBlock(register_);
        position = 0;
    }
    register_[position] ^= 0x80;
    position = 16;
}

void Rijndael::MacFinal(bool pad, const uint8_t* secondKey, uint8_t* out) {
    if (pad) MacPad();
    EncryptBlock(register_);
    if (secondKey) {
        SetKey(secondKey, keyWords);
        EncryptBlock(register_);
    }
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
