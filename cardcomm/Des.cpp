/*
 * Computes DES and triple DES from lookup tables and builds chaining, padding, MAC and feedback
 * operations on that block function. desblock::MakeSchedule turns 8 key bytes into 128 bytes of
 * round keys, and Crypt walks them forward or backward over a 64-bit block. DES holds three
 * schedules and selects among them by keyLength; SingleKeyDES holds one and takes a longer key per
 * call. Both hand their block cipher as a lambda to the blockmodes templates and to FeedbackStep,
 * so the chaining code never handles keys. Schedules, register_ and macPosition persist between
 * calls, so a call continues from what earlier ones left.
 */
#include "cardcomm/Des.h"

#include "cardcomm/BlockModes.h"
#include "cardcomm/SecureWipe.h"

#include <cstring>

namespace cardcomm {

namespace {

// The permutation tables name input bits 1 to 64 (or 1 to 32, 1 to 56), bit 1 the most
// significant.
constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// The first 28 entries fill C and the other 28 fill D. Bits 8, 16 and so on up to 64 do not occur,
// which is why the parity bits of a key have no effect.
constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

// The numbers count bits of the joined 56-bit value CD. The first 24 entries draw on C only and
// the last 24 on D only; each run of six forms the key input of one S-box.
constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

// Left rotations of C and D before each round key is taken. They add up to 28, so both halves are
// back at their starting position after round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Lookup tables built once from the standard tables above: the initial and final permutations
// byte by byte, and each S-box with the permutation P applied to its output.
struct Tables {
    // Entry [pos][value] is what byte pos, counted from the most significant, contributes to the
    // permuted block when it has that value and all other bytes are zero.
    uint64_t ip[8][256];
    uint64_t fp[8][256];
    uint32_t sp[8][64];

    constexpr Tables() : ip(), fp(), sp() {
        uint8_t inverse[64] = {};
        // Inverts the table: kIP[0] is 58, so inverse[57] becomes 1, and the final permutation
        // takes its output bit 58 from input bit 1.
        for (int i = 0; i < 64; ++i) inverse[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
        for (int pos = 0; pos < 8; ++pos)
            for (int value = 0; value < 256; ++value) {
                const uint64_t in = static_cast<uint64_t>(value) << (56 - 8 * pos);
                ip[pos][value] = Permute64(in, kIP);
                fp[pos][value] = Permute64(in, inverse);
            }
        for (int box = 0; box < 8; ++box)
            for (int six = 0; six < 64; ++six) {
                // Row: the outer bits b1 b6; column: the inner bits b2 to b5.
                const int row = ((six >> 4) & 2) | (six & 1);
                // For six = 35 (100011) in box 0 the row is 3 and the column 1, so the entry read
                // is kSbox[0][49], which is 12.
                const int column = (six >> 1) & 15;
                const uint32_t nibble = kSbox[box][16 * row + column];
                const uint32_t placed = nibble << (28 - 4 * box);
                uint32_t out = 0;
                // kP names the source of each output bit: kP[0] is 16, so output bit 1 comes from
                // bit 16 of the joined nibbles, the lowest bit of the fourth S-box.
                for (int i = 0; i < 32; ++i)
                    if (placed & (0x80000000u >> (kP[i] - 1))) out |= 0x80000000u >> i;
                sp[box][six] = out;
            }
    }

    // Output bit i + 1 takes input bit table[i]. With table[0] = 58 the bit at shift 6 moves to
    // shift 63. The table must have 64 entries, since the pointer carries no length.
    static constexpr uint64_t Permute64(uint64_t in, const uint8_t* table) {
        uint64_t out = 0;
        for (int i = 0; i < 64; ++i)
            if (in & (uint64_t{1} << (64 - table[i]))) out |= uint64_t{1} << (63 - i);
        return out;
    }
};

// constexpr makes the compiler evaluate the constructor, so the tables are constant data and can
// be used even while other static objects are being initialized.
constexpr Tables kTables;

// A permutation moves each bit independently of the others, so the eight bytes can be looked up
// separately and joined with OR; their target bits never overlap.
inline uint64_t PermuteBytes(uint64_t in, const uint64_t (&table)[8][256]) {
    uint64_t out = 0;
    for (int pos = 0; pos < 8; ++pos) out |= table[pos][(in >> (56 - 8 * pos)) & 0xFF];
    return out;
}

// Without the test, n = 0 would shift right by 32, which is undefined for a 32-bit value. n must
// stay below 32 for the same reason.
inline uint32_t Rotl(uint32_t x, unsigned n) { return n ? (x << n) | (x >> (32 - n)) : x; }

// The round function: expansion, key mixing, S-boxes and P.
inline uint32_t Feistel(uint32_t r, const uint8_t* roundKey) {
    uint32_t out = 0;
    // Box 0 rotates by 31, which puts bit 32 in front of bits 1 to 5; box 7 rotates by 27 and
    // reads bits 28 to 32 followed by bit 1.
    for (unsigned box = 0; box < 8; ++box) {
        // The expansion's 6-bit group `box` is bits 4*box .. 4*box+5 (1-based, cyclic) of R.
        const uint32_t six = Rotl(r, (4 * box + 31) & 31) >> 26;
        // P is already applied in the table and gives each box four bit positions of its own, so
        // OR joins the eight results without carries or collisions.
        out |= kTables.sp[box][six ^ roundKey[box]];
    }
    return out;
}

// Decipherment is the same network with the round keys taken from 15 down to 0; nothing else
// differs, so one schedule serves both directions.
inline uint64_t Crypt(uint64_t block, const uint8_t* schedule, bool decrypt) {
    const uint64_t permuted = PermuteBytes(block, kTables.ip);
    uint32_t left = static_cast<uint32_t>(permuted >> 32);
    uint32_t right = static_cast<uint32_t>(permuted);
    for (int round = 0; round < 16; ++round) {
        const uint8_t* key = schedule + 8 * (decrypt ? 15 - round : round);
        const uint32_t next = left ^ Feistel(right, key);
        left = right;
        right = next;
    }
    // The halves are swapped once more before the final permutation.
    return PermuteBytes((static_cast<uint64_t>(right) << 32) | left, kTables.fp);
}

// One step of 1-bit or 8-bit feedback on an 8-byte register for CFB and OFB.
template <class Encipher>
int FeedbackStep(uint8_t* reg, uint32_t mode, int input, bool decrypt, unsigned bits,
                 Encipher&& encipher) {
    // Tested before anything is enciphered, so an ECB or CBC context gets 0 back and keeps its
    // register unchanged.
    if (mode != DES::CFB && mode != DES::OFB) return 0;
    uint8_t block[8];
    std::memcpy(block, reg, 8);
    encipher(block);
    const unsigned mask = bits == 8 ? 0xFF : 0x01;
    // The keystream comes from the most significant end of the enciphered register. In 1-bit mode
    // it is moved down to bit 0: block[0] = 0x80 gives stream 1, and input 1 then returns 0.
    const unsigned stream = bits == 8 ? block[0] : block[0] >> 7;
    const unsigned in = static_cast<unsigned>(input) & mask;
    const unsigned out = in ^ stream;
    const unsigned cipher = decrypt ? in : out;
    // CFB must feed back the ciphertext on both sides, which is the output when enciphering and
    // the input when deciphering. OFB feeds back the keystream, so there both directions do the
    // same.
    const unsigned feed = mode == DES::CFB ? cipher : stream;
    // The oldest bits fall out at the top and the new feedback enters at the bottom, so the
    // register always holds the last 64 bits fed.
    const uint64_t shifted = (desblock::Load(reg) << bits) | feed;
    desblock::Store(shifted, reg);
    return static_cast<int>(out);
}

}  // namespace

namespace desblock {

// Assembled byte by byte, so the result does not depend on the host's byte order and the pointer
// needs no alignment.
uint64_t Load(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

void Store(uint64_t value, uint8_t* bytes) {
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Reads exactly 8 key bytes and writes 16 groups of 8 bytes. Each byte holds a 6-bit value, the
// form in which Feistel XORs it with an expanded group of R.
void MakeSchedule(const uint8_t* key, uint8_t* schedule) {
    const uint64_t k = Load(key);
    uint32_t c = 0, d = 0;  // 28 bits each
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | static_cast<uint32_t>((k >> (64 - kPC1[i])) & 1);
        d = (d << 1) | static_cast<uint32_t>((k >> (64 - kPC1[28 + i])) & 1);
    }
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            // c >> 27 is the top bit of the 28-bit half, brought round to bit 0. The mask removes
            // the bit shifted out to position 28, which would otherwise spill into C when the
            // halves are joined.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        // C takes the upper 28 bits, so bit n in the numbering of kPC2 sits at shift 56 - n.
        const uint64_t cd = (static_cast<uint64_t>(c) << 28) | d;  // 56 bits
        uint8_t* roundKey = schedule + 8 * round;
        for (int group = 0; group < 8; ++group) {
            uint8_t six = 0;
            for (int i = 0; i < 6; ++i)
                six = static_cast<uint8_t>((six << 1) | ((cd >> (56 - kPC2[6 * group + i])) & 1));
            roundKey[group] = six;
        }
    }
}

uint64_t Encipher(uint64_t block, const uint8_t* schedule) { return Crypt(block, schedule, false); }
uint64_t Decipher(uint64_t block, const uint8_t* schedule) { return Crypt(block, schedule, true); }

}  // namespace desblock

// A plain memset on an object at the end of its life may be removed by the optimizer as a dead
// store, so a dedicated wipe is called for each array.
DES::~DES() {
    SecureWipe(schedule1, sizeof schedule1);
    SecureWipe(schedule2, sizeof schedule2);
    SecureWipe(schedule3, sizeof schedule3);
    SecureWipe(register_, sizeof register_);
    SecureWipe(macRegister, sizeof macRegister);
}

SingleKeyDES::~SingleKeyDES() {
    SecureWipe(schedule, sizeof schedule);
    SecureWipe(register_, sizeof register_);
    SecureWipe(macRegister, sizeof macRegister);
}

using desblock::Decipher;
using desblock::Encipher;
using desblock::Load;
using desblock::Store;

// ---- DES ---------------------------------------------------------------------------------------

void DES::SetKey(const uint8_t* key, unsigned length) {
    desblock::MakeSchedule(key, schedule1);
    // A shorter key leaves the later schedules as they were. keyLength decides which ones the
    // block functions read, so it has to change together with the schedules.
    if (length >= 16) desblock::MakeSchedule(key + 8, schedule2);
    if (length >= 24) desblock::MakeSchedule(key + 16, schedule3);
    keyLength = length;
}

void DES::SetIV(const uint8_t* iv) {
    if (iv)
        std::memcpy(register_, iv, 8);
    else
        std::memset(register_, 0, 8);
}

// The middle step deciphers, so a key with equal halves gives the same result as single DES. With
// 16 bytes K1 serves again as the third key.
void DES::EncryptBlock(uint8_t* block) {
    uint64_t b = Encipher(Load(block), schedule1);
    if (keyLength >= 16) {
        b = Decipher(b, schedule2);
        b = Encipher(b, keyLength >= 24 ? schedule3 : schedule1);
    }
    Store(b, block);
}

// Undoes EncryptBlock from the outside in: D with the third key, E with K2, then D with K1, which
// is the only step for an 8-byte key.
void DES::DecryptBlock(uint8_t* block) {
    uint64_t b = Load(block);
    if (keyLength >= 16) {
        b = Decipher(b, keyLength >= 24 ? schedule3 : schedule1);
        b = Encipher(b, schedule2);
    }
    Store(Decipher(b, schedule1), block);
}

void DES::EncryptBlockInMode(uint8_t* block) {
    blockmodes::EncryptInMode<8>(mode, register_, block, [this](uint8_t* b) { EncryptBlock(b); });
}

// Both directions of the cipher are passed because CFB and OFB need the enciphering one even to
// decipher.
void DES::DecryptBlockInMode(uint8_t* block) {
    blockmodes::DecryptInMode<8>(
        mode, register_, block, [this](uint8_t* b) { EncryptBlock(b); },
        [this](uint8_t* b) { DecryptBlock(b); });
}

// The IV is set on every call, so a null iv restarts from zeros instead of continuing the previous
// chain. A tail shorter than 8 bytes is left unchanged. The mode is whatever the caller has set.
void DES::Encrypt(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                  size_t count) {
    if (key) SetKey(key, length);
    SetIV(iv);
    for (size_t i = 0; i + 8 <= count; i += 8) EncryptBlockInMode(data + i);
}

void DES::Decrypt(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                  size_t count) {
    if (key) SetKey(key, length);
    SetIV(iv);
    for (size_t i = 0; i + 8 <= count; i += 8) DecryptBlockInMode(data + i);
}

int DES::EncryptCbcPadded(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                          size_t count, bool pad) {
    // Padding is added even to a full block: 5 bytes grow to 8, and 8 bytes grow to 16. Otherwise
    // the receiver could not tell padding from data.
    if (pad) {
        data[count++] = 0x80;
        while (count % 8) data[count++] = 0x00;
    }
    // Both early returns come before the key and mode are touched, so they leave the context as it
    // was. With pad set, neither can be taken.
    if (count == 0) return 0;
    if (count % 8) return -1;
    mode = CBC;
    Encrypt(key, length, iv, data, count);
    return static_cast<int>(count);
}

int DES::DecryptCbcPadded(const uint8_t* key, unsigned length, const uint8_t* iv, uint8_t* data,
                          size_t count, bool unpad) {
    // Padded data is at least one block long, so an empty input is an error only when padding is
    // expected.
    if (count == 0) return unpad ? -1 : 0;
    if (count % 8) return -1;
    mode = CBC;
    Decrypt(key, length, iv, data, count);
    if (!unpad) return static_cast<int>(count);
    // Only the last block is searched. If 16 bytes end in 11 22 80 00 00 00 00 00, i stops at 11,
    // data[10] is 0x80 and the result is 10. A last block of zeros stops at count - 8 and is
    // rejected. By then data already holds the decrypted bytes, even when -1 is returned.
    size_t i = count;
    while (i > count - 8 && data[i - 1] == 0x00) --i;
    if (i == count - 8 || data[i - 1] != 0x80) return -1;
    return static_cast<int>(i - 1);
}

// The chaining value belongs to the caller; register_ and mode take no part, so a running chain in
// this context is not disturbed.
void DES::EncryptCbcCts(const uint8_t* key, unsigned length, uint8_t* chain, uint8_t* data,
                        size_t count) {
    if (key) SetKey(key, length);
    blockmodes::CtsEncrypt<8>(chain, data, count, [this](uint8_t* block) { EncryptBlock(block); });
}

void DES::DecryptCbcCts(const uint8_t* key, unsigned length, uint8_t* chain, uint8_t* data,
                        size_t count) {
    if (key) SetKey(key, length);
    blockmodes::CtsDecrypt<8>(chain, data, count, [this](uint8_t* block) { DecryptBlock(block); });
}

// Used for all MAC blocks but the last, and for the optional encipherment of the IV. MacFinal
// calls EncryptBlock instead, so that the whole key enters the result.
void DES::ChainEncipher(uint8_t* block) {
    if (singleChaining)
        Store(Encipher(Load(block), schedule1), block);
    else
        EncryptBlock(block);
}

// Setting mode to CBC has no effect on the MAC, which chains by itself, but it stays in force for
// later block-in-mode and feedback calls. A null iv starts from zeros and is not enciphered,
// whatever encryptIv says.
void DES::MacInit(const uint8_t* key, unsigned length, const uint8_t* iv, bool single,
                  bool encryptIv) {
    if (key) SetKey(key, length);
    singleChaining = single ? 1 : 0;
    macPosition = 0;
    mode = CBC;
    SetIV(iv);
    if (iv && encryptIv) ChainEncipher(register_);
}

void DES::MacUpdate(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // A full block is enciphered only when another byte follows. After 16 bytes the first
        // block has been processed and the second still waits in register_ with macPosition at 8,
        // since it may be the last.
        if (macPosition == 8) {
            ChainEncipher(register_);
            macPosition = 0;
        }
        register_[macPosition++] ^= data[i];
    }
}

void DES::MacPad() {
    // If the last block is full, the padding needs a block of its own, so the full one is chained
    // first. The zero bytes after 0x80 need no step, because XOR with zero changes nothing.
    if (macPosition == 8) {
        ChainEncipher(register_);
        macPosition = 0;
    }
    register_[macPosition] ^= 0x80;
    macPosition = 8;
}

// Without padding, a partly filled block is enciphered as if filled up with zeros. secondKey must
// have the length of the current key; it replaces the schedules, so the first key has to be set
// again before the next MAC.
void DES::MacFinal(bool pad, const uint8_t* secondKey, uint8_t* out) {
    if (pad) MacPad();
    EncryptBlock(register_);
    if (secondKey) {
        SetKey(secondKey, keyLength);
        EncryptBlock(register_);
    }
    std::memcpy(out, register_, 8);
}

void DES::Mac(const uint8_t* key, unsigned length, const uint8_t* iv, const uint8_t* data,
              size_t dataLength, bool single, bool encryptIv, bool pad,
              const uint8_t* secondKey, uint8_t* out) {
    MacInit(key, length, iv, single, encryptIv);
    MacUpdate(data, dataLength);
    MacFinal(pad, secondKey, out);
}

// Works on a local block and leaves register_, macRegister and macPosition alone, so it can run
// between the steps of an incremental MAC if the key is kept.
void DES::MacPadded(const uint8_t* key, unsigned length, const uint8_t* data, size_t dataLength,
                    uint8_t* out) {
    if (key) SetKey(key, length);
    uint8_t block[8] = {};
    size_t fill = 0;
    for (size_t i = 0; i < dataLength; ++i) {
        block[fill++] ^= data[i];
        // Complete blocks are enciphered at once, so fill is at most 7 when 0x80 is added. An
        // 8-byte message therefore takes two encipherments.
        if (fill == 8) {
            EncryptBlock(block);
            fill = 0;
        }
    }
    block[fill] ^= 0x80;
    EncryptBlock(block);
    std::memcpy(out, block, 8);
}

// macPosition is shared with the MAC on register_, so the two cannot be interleaved. That one can
// leave the position at 8, past the end of macRegister, which makes this call necessary before the
// first update.
void DES::MacReset() {
    std::memset(macRegister, 0, 8);
    macPosition = 0;
}

void DES::MacUpdateWithKey(const uint8_t* key, unsigned length, const uint8_t* data,
                           size_t dataLength) {
    if (key) SetKey(key, length);
    for (size_t i = 0; i < dataLength; ++i) {
        macRegister[macPosition++] ^= data[i];
        if (macPosition == 8) {
            EncryptBlock(macRegister);
            macPosition = 0;
        }
    }
}

// The result stays in macRegister and only the position returns to 0. Another MAC therefore needs
// MacReset, or it would start from this result.
void DES::MacFinalWithKey(const uint8_t* key, unsigned length, uint8_t* out) {
    if (key) SetKey(key, length);
    macRegister[macPosition] ^= 0x80;
    EncryptBlock(macRegister);
    macPosition = 0;
    std::memcpy(out, macRegister, 8);
}

int DES::Feedback(int input, bool decrypt, unsigned bits) {
    return FeedbackStep(register_, mode, input, decrypt, bits,
                        [this](uint8_t* block) { EncryptBlock(block); });
}

int DES::EncryptBit(int bit) { return Feedback(bit, false, 1); }
int DES::DecryptBit(int bit) { return Feedback(bit, true, 1); }
uint8_t DES::EncryptByte(uint8_t byte) { return static_cast<uint8_t>(Feedback(byte, false, 8)); }
uint8_t DES::DecryptByte(uint8_t byte) { return static_cast<uint8_t>(Feedback(byte, true, 8)); }

// ---- SingleKeyDES ------------------------------------------------------------------------------

void SingleKeyDES::SetKey(const uint8_t* key) { desblock::MakeSchedule(key, schedule); }

void SingleKeyDES::SetIV(const uint8_t* iv) {
    if (iv)
        std::memcpy(register_, iv, 8);
    else
        std::memset(register_, 0, 8);
}

// K2 gets a local schedule so that the member can keep K1. Setting K1 again before the last step
// replaces whatever key the first step used.
void SingleKeyDES::EncryptBlock(const uint8_t* tripleKey, uint8_t* block) {
    uint64_t b = Encipher(Load(block), schedule);
    if (tripleKey) {
        uint8_t second[128];
        desblock::MakeSchedule(tripleKey + 8, second);
        b = Decipher(b, second);
        SetKey(tripleKey);
        b = Encipher(b, schedule);
    }
    Store(b, block);
}

void SingleKeyDES::DecryptBlock(const uint8_t* tripleKey, uint8_t* block) {
    uint64_t b = Decipher(Load(block), schedule);
    if (tripleKey) {
        uint8_t second[128];
        desblock::MakeSchedule(tripleKey + 8, second);
        b = Encipher(b, second);
        SetKey(tripleKey);
        b = Decipher(b, schedule);
    }
    Store(b, block);
}

namespace {

// The per-block cipher of the CBC and MAC operations of SingleKeyDES: single DES under the
// schedule, or two-key triple DES with the schedule holding K1 and a second schedule for K2.
struct SingleKeyCipher {
    const uint8_t* first;
    uint8_t second[128];
    bool triple;

    // first stores the address of the schedule, so the key set in the constructor body is seen
    // through it. The SingleKeyDES must outlive this object and must not be given another key
    // meanwhile.
    SingleKeyCipher(SingleKeyDES& des, const uint8_t* tripleKey)
        : first(des.schedule), second(), triple(tripleKey != nullptr) {
        if (triple) {
            des.SetKey(tripleKey);
            desblock::MakeSchedule(tripleKey + 8, second);
        }
    }
    void Encrypt(uint8_t* block) const {
        uint64_t b = Encipher(Load(block), first);
        if (triple) b = Encipher(Decipher(b, second), first);
        Store(b, block);
    }
    void Decrypt(uint8_t* block) const {
        uint64_t b = Decipher(Load(block), first);
        if (triple) b = Decipher(Encipher(b, second), first);
        Store(b, block);
    }
};

}  // namespace

void SingleKeyDES::EncryptCbc(const uint8_t* tripleKey, uint8_t* chain, uint8_t* data,
                              size_t length) {
    const SingleKeyCipher cipher(*this, tripleKey);
    blockmodes::CtsEncrypt<8>(chain, data, length, [&](uint8_t* block) { cipher.Encrypt(block); });
}

void SingleKeyDES::DecryptCbc(const uint8_t* tripleKey, uint8_t* chain, uint8_t* data,
                              size_t length) {
    const SingleKeyCipher cipher(*this, tripleKey);
    blockmodes::CtsDecrypt<8>(chain, data, length, [&](uint8_t* block) { cipher.Decrypt(block); });
}

void SingleKeyDES::Mac(const uint8_t* tripleKey, const uint8_t* data, size_t length,
                       uint8_t* out) {
    MacReset();
    MacUpdate(tripleKey, data, length);
    MacFinal(tripleKey, out);
}

void SingleKeyDES::MacReset() {
    std::memset(macRegister, 0, 8);
    macPosition = 0;
}

// The cipher is rebuilt on each call, so the same tripleKey has to be passed to every update and
// to MacFinal. With null, all of them use the key last given to SetKey.
void SingleKeyDES::MacUpdate(const uint8_t* tripleKey, const uint8_t* data, size_t length) {
    const SingleKeyCipher cipher(*this, tripleKey);
    for (size_t i = 0; i < length; ++i) {
        macRegister[macPosition++] ^= data[i];
        if (macPosition == 8) {
            cipher.Encrypt(macRegister);
            macPosition = 0;
        }
    }
}

void SingleKeyDES::MacFinal(const uint8_t* tripleKey, uint8_t* out) {
    const SingleKeyCipher cipher(*this, tripleKey);
    // MacUpdate never leaves a full block behind, so macPosition is 0 to 7 here and the padding
    // byte always fits.
    macRegister[macPosition] ^= 0x80;
    cipher.Encrypt(macRegister);
    macPosition = 0;
    std::memcpy(out, macRegister, 8);
}

// Uses the schedule alone, so after a call with tripleKey this is single DES under K1.
void SingleKeyDES::EncryptBlockInMode(uint8_t* block) {
    blockmodes::EncryptInMode<8>(mode, register_, block, [this](uint8_t* b) {
        Store(Encipher(Load(b), schedule), b);
    });
}

void SingleKeyDES::DecryptBlockInMode(uint8_t* block) {
    blockmodes::DecryptInMode<8>(
        mode, register_, block,
        [this](uint8_t* b) { Store(Encipher(Load(b), schedule), b); },
        [this](uint8_t* b) { Store(Decipher(Load(b), schedule), b); });
}

int SingleKeyDES::Feedback(int input, bool decrypt, unsigned bits) {
    return FeedbackStep(register_, mode, input, decrypt, bits, [this](uint8_t* block) {
        Store(Encipher(Load(block), schedule), block);
    });
}

uint8_t SingleKeyDES::EncryptByte(uint8_t byte) {
    return static_cast<uint8_t>(Feedback(byte, false, 8));
}
uint8_t SingleKeyDES::DecryptByte(uint8_t byte) {
    return static_cast<uint8_t>(Feedback(byte, true, 8));
}
int SingleKeyDES::EncryptBit(int bit) { return Feedback(bit, false, 1); }
int SingleKeyDES::DecryptBit(int bit) { return Feedback(bit, true, 1); }

}  // namespace cardcomm
