// Constant-time AES engines on byte shuffles (SSSE3 and AVX2).
//
// The S-box is applied as 16 slices of 16 bytes: the slice of a byte's high nibble is looked up
// by its low nibble with a byte shuffle, and every byte visits every slice, so neither a memory
// address nor a branch depends on the data. For slice h the shuffle index is x - 16h plus 0x70
// with unsigned saturation: its bit 7 (which makes the shuffle give 0) is clear exactly when the
// high nibble of x is h. MixColumns and its inverse are shifts, XORs and a masked doubling.
//
// Byte i of a block is row i % 4 of column i / 4; within a 32-bit lane byte r of a column sits
// at bits 8r, so rotating a column by whole rows is a 32-bit rotation.
#include "cardcomm/AesEngines.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cardcomm::aes {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// For AVX2's single-block S-box: lane 0 holds slices 0 to 7, lane 1 slices 8 to 15.
struct SplitTable {
    // Row h pairs slice h with slice h + 8, so one 256-bit load fills both lanes. The entry for
    // 0x93, table[147], lands at 32 * 1 + 16 + 3 = 51. SubBytesSplit loads the rows with an
    // aligned load, hence the 32-byte alignment.
    alignas(32) uint8_t bytes[256] = {};
    constexpr explicit SplitTable(const uint8_t* table) {
        for (int h = 0; h < 8; ++h)
            for (int i = 0; i < 16; ++i) {
                bytes[32 * h + i] = table[16 * h + i];
                bytes[32 * h + 16 + i] = table[16 * (h + 8) + i];
            }
    }
};
constexpr SplitTable kSplitSbox(kSbox);
constexpr SplitTable kSplitInvSbox(kInvSbox.table);

}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The slices are independent of each other: four running sums keep the dependency chains short.
inline __m128i SubBytes(__m128i x, const uint8_t* table) {
    const __m128i c70 = _mm_set1_epi8(0x70);
    __m128i acc[4] = {};
#pragma GCC unroll 16
    for (int h = 0; h < 16; ++h) {
        // An aligned load: the table must start on a 16-byte boundary.
        const __m128i slice = _mm_load_si128(reinterpret_cast<const __m128i*>(table + 16 * h));
        // For x = 0x53, slice 5 gives 0x03 + 0x70 = 0x73, which picks entry 3, that is
        // table[0x53]. Slice 4 gives 0x83, and slice 6 gives 0xF3 + 0x70, held at 0xFF; both have
        // bit 7 set and yield 0. A wrapping addition would turn the latter into 0x63, a false hit.
        const __m128i index = _mm_adds_epu8(_mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(16 * h))), c70);
        acc[h & 3] = _mm_xor_si128(acc[h & 3], _mm_shuffle_epi8(slice, index));
    }
    // For each byte one slice gave the value and the other fifteen gave 0, so XOR merges the sums
    // without choosing.
    return _mm_xor_si128(_mm_xor_si128(acc[0], acc[1]), _mm_xor_si128(acc[2], acc[3]));
}

// Row r of each column takes row r + 1 (Rot8) or r + 2 (Rot16).
inline __m128i Rot8(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 8), _mm_slli_epi32(x, 24)); }
inline __m128i Rot16(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 16), _mm_slli_epi32(x, 16)); }

// Doubles each byte in GF(2^8). The signed comparison gives 0xFF where bit 7 is set, and just
// those bytes get the reduction: 0x80 becomes 0x00 ^ 0x1b = 0x1b, while 0x40 becomes 0x80. Adding
// x to itself stands in for a byte-wise shift, which SSE lacks.
inline __m128i Xtime(__m128i x) {
    const __m128i carry = _mm_cmplt_epi8(x, _mm_setzero_si128());
    return _mm_xor_si128(_mm_add_epi8(x, x), _mm_and_si128(carry, _mm_set1_epi8(0x1b)));
}

// b[r] = 2a[r] + 3a[r+1] + a[r+2] + a[r+3] = 2(a[r] + a[r+1]) + a[r+1] + (a[r+2] + a[r+3]).
inline __m128i MixColumns(__m128i x) {
    const __m128i r1 = Rot8(x);
    // t holds a[r] + a[r+1]; rotated by two rows it is a[r+2] + a[r+3], so one sum serves both
    // parts of the formula.
    const __m128i t = _mm_xor_si128(x, r1);
    return _mm_xor_si128(_mm_xor_si128(Xtime(t), r1), Rot16(t));
}

// The inverse as a multiplication by {04}x^2 + {05} followed by MixColumns.
inline __m128i InvMixColumns(__m128i x) {
    // w is a[r] + a[r+2], so doubling it twice and adding x gives 5a[r] + 4a[r+2]. MixColumns then
    // makes the factor of a[r] 2 * 5 + 4 = 0x0e, and those of the next three rows 0x0b, 0x0d and
    // 0x09.
    const __m128i w = _mm_xor_si128(x, Rot16(x));
    return MixColumns(_mm_xor_si128(x, Xtime(Xtime(w))));
}

// Entry i names the byte that moves to place i: place 1 (row 1, column 0) takes byte 5 (row 1,
// column 1), so row r moves left by r columns.
inline __m128i ShiftRowsMask() { return _mm_setr_epi8(0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11); }
// The reverse move: place 1 takes byte 13, which is where ShiftRowsMask put byte 1.
inline __m128i InvShiftRowsMask() { return _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3); }

// rk holds rounds + 1 keys of 16 bytes. Shifting rows before substituting bytes gives the same
// state as the reverse order, because the S-box treats each byte alone. The last round stands
// outside the loop as it has no MixColumns.
inline __m128i EncryptOne(__m128i s, const uint8_t* rk, unsigned rounds, __m128i sr) {
    s = _mm_xor_si128(s, Load(rk));
    for (unsigned r = 1; r < rounds; ++r)
        s = _mm_xor_si128(MixColumns(SubBytes(_mm_shuffle_epi8(s, sr), kSbox)), Load(rk + 16 * r));
    return _mm_xor_si128(SubBytes(_mm_shuffle_epi8(s, sr), kSbox), Load(rk + 16 * rounds));
}

// Four independent blocks at a time, so that one block's shuffles overlap another's.
constexpr size_t kLanes = 4;

void EncryptSsse3(const uint8_t* rk, unsigned rounds, uint8_t* blocks, size_t count) {
    const __m128i sr = ShiftRowsMask();
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        uint8_t* b = blocks + 16 * i;
        __m128i s[kLanes];
#pragma GCC unroll 4
        for (size_t j = 0; j < kLanes; ++j) s[j] = _mm_xor_si128(Load(b + 16 * j), Load(rk));
        for (unsigned r = 1; r < rounds; ++r) {
            const __m128i k = Load(rk + 16 * r);
#pragma GCC unroll 4
            for (size_t j = 0; j < kLanes; ++j)
                s[j] = _mm_xor_si128(MixColumns(SubBytes(_mm_shuffle_epi8(s[j], sr), kSbox)), k);
        }
#pragma GCC unroll 4
        for (size_t j = 0; j < kLanes; ++j)
            Store(b + 16 * j, _mm_xor_si128(SubBytes(_mm_shuffle_epi8(s[j], sr), kSbox), Load(rk + 16 * rounds)));
    }
    for (; i < count; ++i) Store(blocks + 16 * i, EncryptOne(Load(blocks + 16 * i), rk, rounds, sr));
}

// Each block needs the ciphertext before it, so the blocks go through one by one. chain enters as
// the initial vector and leaves as the last ciphertext block, so a further call can continue the
// same message.
void EncryptCbcSsse3(const uint8_t* rk, unsigned rounds, uint8_t* chain, uint8_t* blocks, size_t count) {
    const __m128i sr = ShiftRowsMask();
    __m128i c = Load(chain);
    for (size_t i = 0; i < count; ++i) {
        c = EncryptOne(_mm_xor_si128(Load(blocks + 16 * i), c), rk, rounds, sr);
        Store(blocks + 16 * i, c);
    }
    Store(chain, c);
}

// Undoes the rounds with the encryption keys as they are, from the last to the first. Each key is
// XORed in before InvMixColumns, so the keys need no transformation of their own; swapping these
// two steps would require one.
void DecryptSsse3(const uint8_t* rk, unsigned rounds, uint8_t* blocks, size_t count) {
    const __m128i isr = InvShiftRowsMask();
    for (size_t i = 0; i < count; i += kLanes) {
        // The last group may be short: six blocks give groups of four and two. Loads and stores
        // stop at lanes, so the memory after the last block is not touched.
        const size_t lanes = count - i < kLanes ? count - i : kLanes;
        uint8_t* b = blocks + 16 * i;
        // Zeroed because the rounds run over all four places even in a short group; the results of
        // the unused ones are dropped.
        __m128i s[kLanes] = {};
        for (size_t j = 0; j < lanes; ++j) s[j] = _mm_xor_si128(Load(b + 16 * j), Load(rk + 16 * rounds));
        for (unsigned r = rounds - 1; r > 0; --r) {
            const __m128i k = Load(rk + 16 * r);
#pragma GCC unroll 4
            for (size_t j = 0; j < kLanes; ++j)
                s[j] = InvMixColumns(_mm_xor_si128(SubBytes(_mm_shuffle_epi8(s[j], isr), kInvSbox.table), k));
        }
        for (size_t j = 0; j < lanes; ++j)
            Store(b + 16 * j, _mm_xor_si128(SubBytes(_mm_shuffle_epi8(s[j], isr), kInvSbox.table), Load(rk)));
    }
}

// The other twelve bytes of the register are zero; they get substituted too and are dropped when
// the low 32 bits are taken out.
uint32_t SubWordSsse3(uint32_t word) {
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(SubBytes(_mm_cvtsi32_si128(static_cast<int>(word)), kSbox)));
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

inline __m256i Load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i Key2(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// One block: both lanes hold the block, each lane visits half of the slices (lane 1 counts its
// nibbles from 8 on), and the two halves are combined.
inline __m128i SubBytesSplit(__m128i x, const SplitTable& table) {
    const __m256i c70 = _mm256_set1_epi8(0x70);
    // Lane 1 subtracts 0x80 first, so its slices 8 to 15 answer to h = 0 to 7. For x = 0x93 it
    // holds 0x13, hits at h = 1 and reads table.bytes[32 + 16 + 3], the entry of 0x93. Lane 0
    // still holds 0x93, whose index never drops below 0x23 + 0x70 = 0x93, so it gives 0
    // throughout.
    const __m256i laneBase =
        _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_set1_epi8(static_cast<char>(0x80)), 1);
    const __m256i t = _mm256_sub_epi8(_mm256_broadcastsi128_si256(x), laneBase);
    __m256i acc[4] = {};
#pragma GCC unroll 8
    for (int h = 0; h < 8; ++h) {
        const __m256i slices = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.bytes + 32 * h));
        const __m256i index =
            _mm256_adds_epu8(_mm256_sub_epi8(t, _mm256_set1_epi8(static_cast<char>(16 * h))), c70);
        acc[h & 3] = _mm256_xor_si256(acc[h & 3], _mm256_shuffle_epi8(slices, index));
    }
    const __m256i sum = _mm256_xor_si256(_mm256_xor_si256(acc[0], acc[1]), _mm256_xor_si256(acc[2], acc[3]));
    // For each byte one of the lanes is 0, so folding them together yields the value.
    return _mm_xor_si128(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

// Two blocks, one per lane.
inline __m256i SubBytes2(__m256i x, const uint8_t* table) {
    // Each lane holds a block of its own and must see all sixteen slices; the split table works
    // just where both lanes hold the same block.
    const __m256i c70 = _mm256_set1_epi8(0x70);
    __m256i acc[4] = {};
#pragma GCC unroll 16
    for (int h = 0; h < 16; ++h) {
        const __m256i slice = Key2(table + 16 * h);
        const __m256i index =
            _mm256_adds_epu8(_mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(16 * h))), c70);
        acc[h & 3] = _mm256_xor_si256(acc[h & 3], _mm256_shuffle_epi8(slice, index));
    }
    return _mm256_xor_si256(_mm256_xor_si256(acc[0], acc[1]), _mm256_xor_si256(acc[2], acc[3]));
}

inline __m256i Rot8x2(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 8), _mm256_slli_epi32(x, 24)); }
inline __m256i Rot16x2(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 16), _mm256_slli_epi32(x, 16)); }
inline __m256i Xtime2(__m256i x) {
    // AVX2 has no less-than comparison for bytes, so x < 0 is written as 0 > x.
    const __m256i carry = _mm256_cmpgt_epi8(_mm256_setzero_si256(), x);
    return _mm256_xor_si256(_mm256_add_epi8(x, x), _mm256_and_si256(carry, _mm256_set1_epi8(0x1b)));
}
inline __m256i MixColumns2(__m256i x) {
    const __m256i r1 = Rot8x2(x);
    const __m256i t = _mm256_xor_si256(x, r1);
    return _mm256_xor_si256(_mm256_xor_si256(Xtime2(t), r1), Rot16x2(t));
}
inline __m256i InvMixColumns2(__m256i x) {
    const __m256i w = _mm256_xor_si256(x, Rot16x2(x));
    return MixColumns2(_mm256_xor_si256(x, Xtime2(Xtime2(w))));
}

// The rounds of EncryptOne with the split S-box, which takes eight lookup steps instead of sixteen
// for a block that travels alone.
inline __m128i EncryptOneSplit(__m128i s, const uint8_t* rk, unsigned rounds, __m128i sr) {
    s = _mm_xor_si128(s, Load(rk));
    for (unsigned r = 1; r < rounds; ++r)
        s = _mm_xor_si128(MixColumns(SubBytesSplit(_mm_shuffle_epi8(s, sr), kSplitSbox)), Load(rk + 16 * r));
    return _mm_xor_si128(SubBytesSplit(_mm_shuffle_epi8(s, sr), kSplitSbox), Load(rk + 16 * rounds));
}

// Works in place in groups of four, then two, then one: seven blocks go as 4 + 2 + 1, each loop
// starting where the one before stopped.
void EncryptAvx2(const uint8_t* rk, unsigned rounds, uint8_t* blocks, size_t count) {
    // The 256-bit byte shuffle takes its indices within each lane, so the row pattern is repeated
    // in both.
    const __m256i sr2 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11));
    const __m128i sr = _mm256_castsi256_si128(sr2);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint8_t* b = blocks + 16 * i;
        __m256i s = _mm256_xor_si256(Load2(b), Key2(rk));
        __m256i u = _mm256_xor_si256(Load2(b + 32), Key2(rk));
        for (unsigned r = 1; r < rounds; ++r) {
            const __m256i k = Key2(rk + 16 * r);
            s = _mm256_xor_si256(MixColumns2(SubBytes2(_mm256_shuffle_epi8(s, sr2), kSbox)), k);
            u = _mm256_xor_si256(MixColumns2(SubBytes2(_mm256_shuffle_epi8(u, sr2), kSbox)), k);
        }
        s = _mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(s, sr2), kSbox), Key2(rk + 16 * rounds));
        u = _mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(u, sr2), kSbox), Key2(rk + 16 * rounds));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), s);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 32), u);
    }
    for (; i + 2 <= count; i += 2) {
        uint8_t* b = blocks + 16 * i;
        __m256i s = _mm256_xor_si256(Load2(b), Key2(rk));
        for (unsigned r = 1; r < rounds; ++r)
            s = _mm256_xor_si256(MixColumns2(SubBytes2(_mm256_shuffle_epi8(s, sr2), kSbox)),
                                 Key2(rk + 16 * r));
        s = _mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(s, sr2), kSbox), Key2(rk + 16 * rounds));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), s);
    }
    for (; i < count; ++i) Store(blocks + 16 * i, EncryptOneSplit(Load(blocks + 16 * i), rk, rounds, sr));
}

// Chaining leaves no second block to fill the other lane, so that lane does half of the S-box work
// instead. chain is updated as in EncryptCbcSsse3.
void EncryptCbcAvx2(const uint8_t* rk, unsigned rounds, uint8_t* chain, uint8_t* blocks, size_t count) {
    const __m128i sr = ShiftRowsMask();
    __m128i c = Load(chain);
    for (size_t i = 0; i < count; ++i) {
        c = EncryptOneSplit(_mm_xor_si128(Load(blocks + 16 * i), c), rk, rounds, sr);
        Store(blocks + 16 * i, c);
    }
    Store(chain, c);
}

// Takes the round steps and the key order of DecryptSsse3 and the grouping of EncryptAvx2.
void DecryptAvx2(const uint8_t* rk, unsigned rounds, uint8_t* blocks, size_t count) {
    const __m256i isr2 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
    const __m128i isr = _mm256_castsi256_si128(isr2);
    size_t i = 0;
    // Four blocks in two registers keep the shuffle unit busy.
    for (; i + 4 <= count; i += 4) {
        uint8_t* b = blocks + 16 * i;
        __m256i s = _mm256_xor_si256(Load2(b), Key2(rk + 16 * rounds));
        __m256i u = _mm256_xor_si256(Load2(b + 32), Key2(rk + 16 * rounds));
        for (unsigned r = rounds - 1; r > 0; --r) {
            const __m256i k = Key2(rk + 16 * r);
            s = InvMixColumns2(_mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(s, isr2), kInvSbox.table), k));
            u = InvMixColumns2(_mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(u, isr2), kInvSbox.table), k));
        }
        s = _mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(s, isr2), kInvSbox.table), Key2(rk));
        u = _mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(u, isr2), kInvSbox.table), Key2(rk));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), s);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 32), u);
    }
    for (; i + 2 <= count; i += 2) {
        uint8_t* b = blocks + 16 * i;
        __m256i s = _mm256_xor_si256(Load2(b), Key2(rk + 16 * rounds));
        for (unsigned r = rounds - 1; r > 0; --r)
            s = InvMixColumns2(_mm256_xor_si256(
                SubBytes2(_mm256_shuffle_epi8(s, isr2), kInvSbox.table), Key2(rk + 16 * r)));
        s = _mm256_xor_si256(SubBytes2(_mm256_shuffle_epi8(s, isr2), kInvSbox.table), Key2(rk));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), s);
    }
    // At most one block is left here, since the loop above runs as long as two remain.
    for (; i < count; ++i) {
        uint8_t* b = blocks + 16 * i;
        __m128i s = _mm_xor_si128(Load(b), Load(rk + 16 * rounds));
        for (unsigned r = rounds - 1; r > 0; --r)
            s = InvMixColumns(_mm_xor_si128(
                SubBytesSplit(_mm_shuffle_epi8(s, isr), kSplitInvSbox), Load(rk + 16 * r)));
        s = _mm_xor_si128(SubBytesSplit(_mm_shuffle_epi8(s, isr), kSplitInvSbox), Load(rk));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b), s);
    }
}

uint32_t SubWordAvx2(uint32_t word) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(
        SubBytesSplit(_mm_cvtsi32_si128(static_cast<int>(word)), kSplitSbox)));
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Returns null when the processor lacks SSSE3, so the caller has to test the result. Otherwise it
// points to a static object. The last entry, where the AES-NI engine has its CBC decipherment, is
// null.
const Engine* Ssse3Engine() {
    static const Engine engine{"ssse3", EncryptSsse3, DecryptSsse3, EncryptCbcSsse3, SubWordSsse3, nullptr};
    __builtin_cpu_init();  // the first use may come before the run-time library's constructors
    return __builtin_cpu_supports("ssse3") ? &engine : nullptr;
}

const Engine* Avx2Engine() {
    static const Engine engine{"avx2", EncryptAvx2, DecryptAvx2, EncryptCbcAvx2, SubWordAvx2, nullptr};
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &engine : nullptr;
}

#else

// On other processors both functions still exist but offer no engine, so callers need no
// conditional compilation.
const Engine* Ssse3Engine() { return nullptr; }
const Engine* Avx2Engine() { return nullptr; }

#endif

}  // namespace cardcomm::aes
