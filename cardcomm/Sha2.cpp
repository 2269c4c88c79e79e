/*
 * Hashes messages piecewise with the SHA-2 family, one template serving both word sizes. Update
 * and UpdateZeros feed Take, which collects bytes in the open block, has full blocks mixed into
 * the chaining value and advances the byte count. With 32-bit words the blocks go to the selected
 * engine, for which Sha256Portable is the portable choice; with 64-bit words they go to Compress.
 * Final pads through the same Take, so it changes the count and the chaining value, and Init must
 * run before the object takes another message.
 */
#include "cardcomm/Sha2.h"

#include <array>
#include <cstring>

#include "cardcomm/ShaEngines.h"

namespace cardcomm {

// The SHA-NI engine reads this table too, four constants at a time from index 4 * q, so order and
// element size matter outside this file.
alignas(16) const uint32_t sha::kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// The upper halves of the first 64 entries are the SHA-256 constants: 0x428a2f98d728ae22 begins
// with 0x428a2f98.
constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// n must lie strictly between 0 and the word width, since a shift by the full width is undefined;
// the callers pass constants from 2 to 25 here and from 1 to 61 in Rotr64.
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Big-endian loads and stores in place over the same bytes.
template <typename Word>
void WordsFromBigEndian(Word* w, int count) {
    auto* bytes = reinterpret_cast<uint8_t*>(w);
    for (int i = 0; i < count; ++i) {
        // The word is built up completely before w[i] is written, because both occupy the same
        // bytes. Bytes 01 02 03 04 give 0x01020304 whatever the host's byte order.
        Word v = 0;
        for (size_t k = 0; k < sizeof(Word); ++k) v = Word(v << 8) | bytes[i * sizeof(Word) + k];
        w[i] = v;
    }
}

template <typename Word>
void WordsToBigEndian(Word* w, int count) {
    auto* bytes = reinterpret_cast<uint8_t*>(w);
    for (int i = 0; i < count; ++i) {
        // The copy is needed: the byte stores below overwrite w[i] while its value is still being
        // taken apart.
        const Word v = w[i];
        for (size_t k = 0; k < sizeof(Word); ++k)
            bytes[i * sizeof(Word) + k] = uint8_t(v >> (8 * (sizeof(Word) - 1 - k)));
    }
}

// The end of a block: the working variables added into the chaining value.
template <typename Word>
void AddInto(Word h[8], const std::array<Word, 8>& v) {
    // The sums wrap modulo 2^32 or 2^64, as the algorithm requires.
    for (int i = 0; i < 8; ++i) h[i] += v[i];
}

// The round functions of the two families; everything else is shared by Compress and Finish.
struct Sha256Rounds {
    using Word = uint32_t;
    static constexpr const uint32_t* K = sha::kSha256RoundConstants;
    static Word Sum0(Word a) { return Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22); }
    static Word Sum1(Word e) { return Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25); }
    static Word Sigma0(Word w) { return Rotr32(w, 7) ^ Rotr32(w, 18) ^ (w >> 3); }
    static Word Sigma1(Word w) { return Rotr32(w, 17) ^ Rotr32(w, 19) ^ (w >> 10); }
};

struct Sha512Rounds {
    using Word = uint64_t;
    // Compress takes its loop bound from here; the 32-bit code has its 64 rounds written into
    // Sha256Portable.
    static constexpr int Rounds = 80;
    static constexpr const uint64_t* K = K512;
    static Word Sum0(Word a) { return Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39); }
    static Word Sum1(Word e) { return Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41); }
    static Word Sigma0(Word w) { return Rotr64(w, 1) ^ Rotr64(w, 8) ^ (w >> 7); }
    static Word Sigma1(Word w) { return Rotr64(w, 19) ^ Rotr64(w, 61) ^ (w >> 6); }
};

// One block: the 16 words become the ring of schedule words, each slot replaced, once a round
// has used it, by the word sixteen rounds ahead (in all but the last 16 rounds).
template <typename R>
void Compress(typename R::Word h[8], typename R::Word W[16]) {
    using Word = typename R::Word;
    // From here on the block no longer holds message bytes, so the caller must refill it before
    // the next call.
    WordsFromBigEndian(W, 16);
    Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < R::Rounds; ++t) {
        const int p = t & 15;
        const Word t1 = hh + R::Sum1(e) + ((e & f) ^ (~e & g)) + R::K[t] + W[p];
        const Word t2 = R::Sum0(a) + ((a & b) ^ (a & c) ^ (b & c));
        // The moves run from hh down to a so that each variable is read before it is overwritten;
        // e takes the old d, which is why it is set before d.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
        // This must follow the use of W[p] in t1. At t = 0 slots 14, 9, 1 and 0 give word 16; at t
        // = 2 slot 0 already holds word 16, which word 18 needs. The last replacement, at t = 63,
        // makes word 79.
        if (t < R::Rounds - 16) W[p] = R::Sigma1(W[(p + 14) & 15]) + W[(p + 9) & 15] + R::Sigma0(W[(p + 1) & 15]) + W[p];
    }
    AddInto(h, {a, b, c, d, e, f, g, hh});
}

template <typename Word>
struct RoundsOf;
template <>
struct RoundsOf<uint32_t> : Sha256Rounds {};
template <>
struct RoundsOf<uint64_t> : Sha512Rounds {};

// The initial values of FIPS 180-4 section 5.3 by word size and digest length.
template <typename Word, std::size_t DigestBytes>
constexpr Word InitialValue[8] = {};
// A digest length without its own specialisation would fall back to the zeros of the primary
// template, so a new variant needs an entry here.
template <>
constexpr uint32_t InitialValue<uint32_t, 32>[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                    0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                    0x1f83d9ab, 0x5be0cd19};
// These are the lower halves of the SHA-384 values below, just as the SHA-256 values are the upper
// halves of the SHA-512 ones.
template <>
constexpr uint32_t InitialValue<uint32_t, 28>[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17,
                                                    0xf70e5939, 0xffc00b31, 0x68581511,
                                                    0x64f98fa7, 0xbefa4fa4};
template <>
constexpr uint64_t InitialValue<uint64_t, 64>[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
template <>
constexpr uint64_t InitialValue<uint64_t, 48>[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

}  // namespace

template <typename Word, std::size_t DigestBytes>
void Sha2<Word, DigestBytes>::Init() {
    std::memcpy(h_, InitialValue<Word, DigestBytes>, sizeof h_);
    // The block needs no clearing: a count of 0 makes the next Take fill it from offset 0.
    count_[0] = count_[1] = 0;
}

// SHA-224/256 through the selected block function, which leaves the block as it was; SHA-384/512
// expand their schedule in the block itself.
template <typename Word, std::size_t DigestBytes>
void Sha2<Word, DigestBytes>::Transform() {
    if constexpr (sizeof(Word) == 4)
        sha::Selected().sha256(h_, reinterpret_cast<const uint8_t*>(block_), 1);
    else
        Compress<RoundsOf<Word>>(h_, block_);
}

template <typename Word, std::size_t DigestBytes>
void Sha2<Word, DigestBytes>::Update(std::span<const uint8_t> data) {
    Take(data.data(), data.size());
}

template <typename Word, std::size_t DigestBytes>
void Sha2<Word, DigestBytes>::UpdateZeros(std::size_t count) {
    Take(nullptr, count);
}

// The byte count is two words, low word first.
template <typename Word, std::size_t DigestBytes>
void Sha2<Word, DigestBytes>::Take(const uint8_t* in, std::size_t length) {
    uint8_t* const block = reinterpret_cast<uint8_t*>(block_);
    // The low word is enough, because BlockSize is a power of two that divides the high word's
    // weight. After 200 bytes of SHA-256 input, 200 % 64 = 8 bytes are waiting.
    const std::size_t filled = std::size_t(count_[0] % BlockSize);
    if constexpr (sizeof(Word) == 4) {
        const sha::BlockFunction blocks = sha::Selected().sha256;
        // The first callback hashes the open block once it is full, the second hashes runs of
        // whole blocks straight from the given data, without a copy.
        FeedBlocks<BlockSize>(
            block, filled, in, length, [&] { blocks(h_, block, 1); },
            [&](const uint8_t* data, std::size_t count) { blocks(h_, data, count); });
        // Joining the words in 64 bits carries by itself: 0xFFFFFFFF in the low word plus 1 byte
        // leaves low 0, high 1.
        const uint64_t count = (uint64_t(count_[1]) << 32 | count_[0]) + length;
        count_[0] = Word(count);
        count_[1] = Word(count >> 32);
    } else {
        // There is no callback for direct runs, since Transform works only on block_ and
        // overwrites it.
        FeedBlocks<BlockSize>(block, filled, in, length, [this] { Transform(); });
        const Word before = count_[0];
        count_[0] = Word(count_[0] + length);
        // An unsigned sum smaller than its start has wrapped, and length is too small to wrap it
        // twice, so one carry suffices.
        if (count_[0] < before) ++count_[1];
    }
}

// Padding: 0x80, zeros up to the last 2 words of the block, the bit count as a big-endian number
// of two words; then the chaining words big-endian, of which the digest is the leading bytes.
template <typename Word, std::size_t DigestBytes>
typename Sha2<Word, DigestBytes>::DigestValue Sha2<Word, DigestBytes>::Final() {
    constexpr std::size_t B = BlockSize;
    constexpr int bits = 8 * sizeof(Word);
    // Both words are saved first because the Take calls below add the padding to count_, while the
    // length field must cover the message alone.
    const Word low = count_[0];
    const Word high = count_[1];
    static constexpr uint8_t pad = 0x80;
    Take(&pad, 1);
    // Fills up to the length field; 2 * B keeps the subtraction from going below zero. For
    // SHA-256, 3 message bytes need (128 - 8 - 4) % 64 = 52 zeros, ending at offset 56; 60 bytes
    // need 59, which completes this block and runs to offset 56 of the next.
    Take(nullptr, std::size_t((2 * B - 2 * sizeof(Word) - (low % B + 1)) % B));
    // Bytes times 8: the three bits shifted out of the low word move into the high one. For
    // SHA-256, 0x20000000 bytes give high 1, low 0.
    block_[14] = Word(high << 3) | (low >> (bits - 3));
    block_[15] = Word(low << 3);
    // The count words go in as numbers; Transform reads the block as big-endian bytes.
    WordsToBigEndian(block_ + 14, 2);
    Transform();
    // The conversion is done in place, so h_ is no longer a usable chaining value on a
    // little-endian host.
    WordsToBigEndian(h_, 8);
    DigestValue digest;
    std::memcpy(digest.data(), h_, DigestSize);
    return digest;
}

// SHA-256 alone, for speed: sixteen rounds written out, the eight working variables renamed from
// round to round instead of moved, and the schedule words computed just before their round.
void sha::Sha256Portable(uint32_t* state, const uint8_t* data, std::size_t blocks) {
    using R = Sha256Rounds;
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        // Reading byte by byte puts no alignment demand on data and leaves the caller's buffer
        // unchanged.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{data[4 * i]} << 24 | uint32_t{data[4 * i + 1]} << 16 | uint32_t{data[4 * i + 2]} << 8 |
                   data[4 * i + 3];
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Round t + i: d takes the new e, h the new a.
        const auto round = [&w](uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                                uint32_t g, uint32_t& h, int i, int t) {
            // The first 16 rounds use the message words themselves. After that w[i] still holds
            // the word from 16 rounds back, hence the +=: at t = 16, i = 0 it turns word 0 into
            // word 16.
            if (t > 0) w[i] += R::Sigma1(w[(i + 14) & 15]) + w[(i + 9) & 15] + R::Sigma0(w[(i + 1) & 15]);
            h += R::Sum1(e) + (g ^ (e & (f ^ g))) + R::K[t + i] + w[i];
            // At this point h holds only the first temporary sum, which is all d may receive; the
            // Sum0 and majority terms must be added afterwards.
            d += h;
            h += R::Sum0(a) + ((a & b) | (c & (a | b)));
        };
#pragma GCC unroll 4
        for (int t = 0; t < 64; t += 16) {
            // Each call shifts the names by one: this round leaves the new a in h and the new e in
            // d, so the next passes h first and d fifth. After eight rounds the names are back in
            // place.
            round(a, b, c, d, e, f, g, h, 0, t);
            round(h, a, b, c, d, e, f, g, 1, t);
            round(g, h, a, b, c, d, e, f, 2, t);
            round(f, g, h, a, b, c, d, e, 3, t);
            round(e, f, g, h, a, b, c, d, 4, t);
            round(d, e, f, g, h, a, b, c, 5, t);
            round(c, d, e, f, g, h, a, b, 6, t);
            round(b, c, d, e, f, g, h, a, 7, t);
            round(a, b, c, d, e, f, g, h, 8, t);
            round(h, a, b, c, d, e, f, g, 9, t);
            round(g, h, a, b, c, d, e, f, 10, t);
            round(f, g, h, a, b, c, d, e, 11, t);
            round(e, f, g, h, a, b, c, d, 12, t);
            round(d, e, f, g, h, a, b, c, 13, t);
            round(c, d, e, f, g, h, a, b, 14, t);
            round(b, c, d, e, f, g, h, a, 15, t);
        }
        // 64 rounds are a multiple of eight, so each variable lines up with its own state word
        // again.
        AddInto(state, {a, b, c, d, e, f, g, h});
    }
}

// The member definitions are visible only here and the header declares these instantiations
// extern, so another variant needs a line in both places.
template class Sha2<uint32_t, 28>;
template class Sha2<uint32_t, 32>;
template class Sha2<uint64_t, 48>;
template class Sha2<uint64_t, 64>;

}  // namespace cardcomm
