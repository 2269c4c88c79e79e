/* DES and triple DES on one 8-byte block, CBC with ciphertext stealing over a buffer, for the
   download's transport encryption, command encryption and the DES and Certificate system calls.

   des_crypt works on des_block under the key at a data address (the card program's RAM at
   0x400 + its P-code address, the card's EEPROM at its own address, the operating system's RAM
   below): every key byte is read by ee_read, which reaches them all. Mode bit 0 deciphers; bits 1-2
   choose the key: 0 single DES (8 bytes), 2 two-key triple DES (16 bytes, K1 K2 K1), 4 three-key
   triple DES (24 bytes); triple DES is EDE, its decipherment the reverse.

   Small rather than fast, yet quick enough for a wrapped command of 255 bytes under triple DES:
   IP, its inverse, PC1, PC2 and P are gathers by tables of bit numbers (0 the top bit of the first
   byte), one output byte at a time; E is taken from R's bytes by shifts; the key halves C and D
   rotate in 7 bytes, each round key worked out from them as the round needs it. The work bytes
   lie over the ATR buffer, which is idle once the ATR has been sent; they are cleared behind each
   call, so that no key schedule stays in RAM. */
/* Smaller code for the chip's code space. */
#pragma GCC optimize("no-move-loop-invariants")
#include <stdint.h>

#include "cardos/avr/des.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/os.h"
#include "cardos/avr/secure.h"

/* The work bytes: the block, C and D (C bits 0-27, D bits 28-55), L and R, and a round's 6-bit
   groups, then its S-box outputs. */
#define CD (atr + 8)
#define LR (atr + 15)
#define X  (atr + 23)
#define WORK_END 31
_Static_assert(WORK_END + 3 <= sizeof atr, "the DES work bytes lie over the ATR buffer");

/* The shifts of the key halves per round with a 0 behind them for the first round of
   decipherment, then the eight S-boxes (box j, 6-bit input v as it stands: the byte 32 j + v / 2,
   its high nibble for an even v). From its second byte on, the 272 bytes are also the download's
   transport key table. */
const uint8_t des_tables[17 + 256] = {
    0x01, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x00,
    0xE0, 0x4F, 0xD7, 0x14, 0x2E, 0xF2, 0xBD, 0x81, 0x3A, 0xA6, 0x6C, 0xCB, 0x59, 0x95, 0x03, 0x78,
    0x4F, 0x1C, 0xE8, 0x82, 0xD4, 0x69, 0x21, 0xB7, 0xF5, 0xCB, 0x93, 0x7E, 0x3A, 0xA0, 0x56, 0x0D,
    0xF3, 0x1D, 0x84, 0xE7, 0x6F, 0xB2, 0x38, 0x4E, 0x9C, 0x70, 0x21, 0xDA, 0xC6, 0x09, 0x5B, 0xA5,
    0x0D, 0xE8, 0x7A, 0xB1, 0xA3, 0x4F, 0xD4, 0x12, 0x5B, 0x86, 0xC7, 0x6C, 0x90, 0x35, 0x2E, 0xF9,
    0xAD, 0x07, 0x90, 0xE9, 0x63, 0x34, 0xF6, 0x5A, 0x12, 0xD8, 0xC5, 0x7E, 0xBC, 0x4B, 0x2F, 0x81,
    0xD1, 0x6A, 0x4D, 0x90, 0x86, 0xF9, 0x38, 0x07, 0xB4, 0x1F, 0x2E, 0xC3, 0x5B, 0xA5, 0xE2, 0x7C,
    0x7D, 0xD8, 0xEB, 0x35, 0x06, 0x6F, 0x90, 0xA3, 0x14, 0x27, 0x82, 0x5C, 0xB1, 0xCA, 0x4E, 0xF9,
    0xA3, 0x6F, 0x90, 0x06, 0xCA, 0xB1, 0x7D, 0xD8, 0xF9, 0x14, 0x35, 0xEB, 0x5C, 0x27, 0x82, 0x4E,
    0x2E, 0xCB, 0x42, 0x1C, 0x74, 0xA7, 0xBD, 0x61, 0x85, 0x50, 0x3F, 0xFA, 0xD3, 0x09, 0xE8, 0x96,
    0x4B, 0x28, 0x1C, 0xB7, 0xA1, 0xDE, 0x72, 0x8D, 0xF6, 0x9F, 0xC0, 0x59, 0x6A, 0x34, 0x05, 0xE3,
    0xCA, 0x1F, 0xA4, 0xF2, 0x97, 0x2C, 0x69, 0x85, 0x06, 0xD1, 0x3D, 0x4E, 0xE0, 0x7B, 0x53, 0xB8,
    0x94, 0xE3, 0xF2, 0x5C, 0x29, 0x85, 0xCF, 0x3A, 0x7B, 0x0E, 0x41, 0xA7, 0x16, 0xD0, 0xB8, 0x6D,
    0x4D, 0xB0, 0x2B, 0xE7, 0xF4, 0x09, 0x81, 0xDA, 0x3E, 0xC3, 0x95, 0x7C, 0x52, 0xAF, 0x68, 0x16,
    0x16, 0x4B, 0xBD, 0xD8, 0xC1, 0x34, 0x7A, 0xE7, 0xA9, 0xF5, 0x60, 0x8F, 0x0E, 0x52, 0x93, 0x2C,
    0xD1, 0x2F, 0x8D, 0x48, 0x6A, 0xF3, 0xB7, 0x14, 0xAC, 0x95, 0x36, 0xEB, 0x50, 0x0E, 0xC9, 0x72,
    0x72, 0xB1, 0x4E, 0x17, 0x94, 0xCA, 0xE8, 0x2D, 0x0F, 0x6C, 0xA9, 0xD0, 0xF3, 0x35, 0x56, 0x8B};
#define SHIFTS 0
#define SBOXES 17

static const uint8_t ip[64] = {57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
                               61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7,
                               56, 48, 40, 32, 24, 16, 8,  0,  58, 50, 42, 34, 26, 18, 10, 2,
                               60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22, 14, 6};
static const uint8_t fp[64] = {39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22, 62, 30,
                               37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28,
                               35, 3, 43, 11, 51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26,
                               33, 1, 41, 9,  49, 17, 57, 25, 32, 0, 40, 8,  48, 16, 56, 24};
static const uint8_t pc1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42,
                                34, 26, 18, 10, 2,  59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6,  61, 53,
                                45, 37, 29, 21, 13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
static const uint8_t pc2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                                25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                                50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
static const uint8_t p[32] = {15, 6, 19, 20, 28, 11, 27, 16, 0,  14, 22, 25, 4,  17, 30, 9,
                              1,  7, 23, 13, 31, 26, 2,  8,  18, 12, 29, 5,  21, 10, 3,  24};
static const uint8_t masks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

/* out[0 .. n / 8) ^= the n bits of src that the table names, in its order. */
static __attribute__((noinline)) void gather(uint8_t* out, const uint8_t* src, const uint8_t* table, uint8_t n)
{
    uint8_t acc = 0;
    for (uint8_t i = 0; i < n;) {
        const uint8_t t = ee_read((uint16_t)(uintptr_t)(table + i));
        acc = (uint8_t)(acc << 1);
        if (src[t >> 3] & ROM_BYTE(masks[t & 7])) acc |= 1;
        if (!(++i & 7)) *out++ ^= acc;
    }
}

/* Turns C and D by one bit each, to the left or to the right: the 56 bits shift as one, then the
   bits that crossed between the halves or fell out are put where they belong (bit 0 is the top
   bit of CD[0], bit 27 0x10 of CD[3], bit 28 0x08 of CD[3], bit 55 the low bit of CD[6]). */
static __attribute__((noinline)) void rotate(uint8_t right)
{
    uint8_t* cd = CD;
    if (right) {
        const uint8_t c = cd[3] & 0x10, d = cd[6] & 0x01;
        for (uint8_t i = 0, carry = 0; i < 7; ++i) {
            const uint8_t b = cd[i];
            cd[i] = (uint8_t)(b >> 1 | carry);
            carry = (uint8_t)(b << 7);
        }
        if (c) cd[0] |= 0x80;
        cd[3] = d ? (uint8_t)(cd[3] | 0x08) : (uint8_t)(cd[3] & ~0x08);
    } else {
        const uint8_t c = cd[0] & 0x80, d = cd[3] & 0x08;
        for (uint8_t i = 7, carry = 0; i--;) {
            const uint8_t b = cd[i];
            cd[i] = (uint8_t)(b << 1 | carry);
            carry = b >> 7;
        }
        cd[3] = c ? (uint8_t)(cd[3] | 0x10) : (uint8_t)(cd[3] & ~0x10);
        if (d) cd[6] |= 0x01;
    }
}

static __attribute__((noinline)) void clear(uint8_t* bytes, uint8_t n)
{
    while (n--) *bytes++ = 0;
}

static __attribute__((noinline)) void swap_halves(void)
{
    for (uint8_t i = 0; i < 4; ++i) {
        const uint8_t t = LR[i];
        LR[i] = LR[i + 4];
        LR[i + 4] = t;
    }
}

/* The heart of a round: X holds the round key PC2(C D) (48 bits); it becomes the S-box outputs of
   the round key XOR E(R), packed two to a byte in X[0 .. 4). E(R) is taken as 8 groups of 6 bits:
   group g is R's bits 4 g - 1 to 4 g + 4, the even ones the last bit of the byte before and the
   top 5 bits of R[g / 2], the odd ones the low 5 bits of R[g / 2] and the top bit of the byte
   behind. */
static __attribute__((noinline)) void sboxes(void)
{
    uint8_t* x = X;
    const uint8_t* r = LR + 4;
    /* The S-boxes, each 6-bit group (three bytes hold four) into its 4-bit output: the outputs
       packed two to a byte over the bytes already read. */
    for (uint8_t half = 0; half < 2; ++half) {
        const uint8_t b0 = x[3 * half], b1 = x[3 * half + 1], b2 = x[3 * half + 2];
        for (uint8_t i = 0; i < 4; ++i) {
            const uint8_t g = (uint8_t)(4 * half + i), k = g >> 1;
            uint8_t v;
            if (i == 0)
                v = b0 >> 2;
            else if (i == 1)
                v = (uint8_t)((b0 & 3) << 4 | b1 >> 4);
            else if (i == 2)
                v = (uint8_t)((b1 & 0x0F) << 2 | b2 >> 6);
            else
                v = b2 & 0x3F;
            if (g & 1)
                v ^= (uint8_t)((r[k] & 0x1F) << 1 | r[(k + 1) & 3] >> 7);
            else
                v ^= (uint8_t)((r[(k - 1) & 3] & 1) << 5 | r[k] >> 3);
            const uint8_t s = ROM_BYTE(des_tables[SBOXES + 32 * g + (v >> 1)]);
            const uint8_t nibble = (v & 1) ? (s & 0x0F) : (uint8_t)(s >> 4);
            if (g & 1)
                x[k] |= nibble;
            else
                x[k] = (uint8_t)(nibble << 4);
        }
    }
}

/* Each pass: C D := PC1 of the 8 key bytes, L R := IP(block), the 16 rounds, and the block := IP's
   inverse of R L (the halves change places once more: the last round keeps them). Triple DES: K1
   K2 K3 (K1 again for two keys) enciphering, deciphering, enciphering; its decipherment the other
   way round. */
void des_run(void)
{
    const uint8_t mode = DES_MODE, passes = (mode & 6) ? 3 : 1;
    for (uint8_t pass = 0; pass < passes; ++pass) {
        uint8_t k = pass == 1 ? 8 : 0;
        if ((mode & 4) && pass != 1 && (pass == 2) != (mode & 1)) k = 16;
        const uint16_t key = (uint16_t)((DES_KEY_LOW | DES_KEY_HIGH << 8) + k);
        for (uint8_t i = 0; i < 8; ++i) X[i] = ee_read((uint16_t)(key + i));
        clear(CD, 7 + 8);
        gather(CD, X, pc1, 56);
        gather(LR, des_block, ip, 64);
        const uint8_t decipher = (uint8_t)((mode ^ pass) & 1);
        for (uint8_t round = 0; round < 16; ++round) {
            for (uint8_t n = ROM_BYTE(des_tables[SHIFTS + (decipher ? 16 - round : round)]); n; --n) rotate(decipher);
            /* L ^= P(S(E(R) XOR the round key)), then L and R change places. */
            clear(X, 6);
            gather(X, CD, pc2, 48);
            sboxes();
            gather(LR, X, p, 32);
            swap_halves();
        }
        swap_halves();
        clear(des_block, 8);
        gather(des_block, LR, fp, 64);
    }
    clear(atr + 8, WORK_END - 8);
}

static __attribute__((noinline)) void xor_into(uint8_t* to, const uint8_t* from, uint8_t n)
{
    while (n--) *to++ ^= *from++;
}

static __attribute__((noinline)) void copy(uint8_t* to, const uint8_t* from, uint8_t n)
{
    while (n--) *to++ = *from++;
}

#if AVR_COMMAND_ENCRYPTION
void cts_encipher(uint8_t* data, uint8_t n, uint8_t* chain, uint8_t mode, uint16_t key)
{
    const uint8_t rest = n & 7;
    uint8_t at = 0;
    for (; (uint8_t)(n - at) >= 8; at = (uint8_t)(at + 8)) {
        xor_into(chain, data + at, 8);
        copy(des_block, chain, 8);
        des_crypt(mode, key);
        copy(chain, des_block, 8);
        copy(data + at, des_block, 8);
    }
    if (rest) {
        /* The stolen block: the chaining value XOR the last few bytes, written over the end. */
        xor_into(chain, data + at, rest);
        copy(des_block, chain, 8);
        des_crypt(mode, key);
        copy(chain, des_block, 8);
        copy(data + n - 8, des_block, 8);
    }
}
#endif

void cts_decipher(uint8_t* data, uint8_t n, uint8_t* next_chain, const uint8_t* chain, uint8_t mode, uint16_t key)
{
    const uint8_t rest = n & 7;
    uint8_t* last = data + n - 8;
    copy(next_chain, last, 8);
    if (rest) {
        /* The last 8 bytes enciphered the previous block XOR the zero-filled tail: deciphered and
           turned left by the tail's length, they are the rest of the previous block, then the
           tail XOR the previous block's first bytes, which lie right in front of them. */
        copy(des_block, last, 8);
        des_crypt(mode | 1, key);
        for (uint8_t i = 0; i < 8; ++i) last[i] = des_block[(uint8_t)(i + rest) & 7];
        xor_into(last + 8 - rest, last - rest, rest);
    }
    for (uint8_t at = (uint8_t)(n - rest); at;) {
        at = (uint8_t)(at - 8);
        copy(des_block, data + at, 8);
        des_crypt(mode | 1, key);
        xor_into(des_block, at ? data + at - 8 : chain, 8);
        copy(data + at, des_block, 8);
    }
}
