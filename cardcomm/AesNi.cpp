// The AES engine on the processor's AES instructions. Several blocks are kept in flight where the
// mode allows it (four in ECB, eight in CBC decryption), so that the latency of one round
// instruction hides behind the others.
#include "cardcomm/AesEngines.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cardcomm::aes {

#if defined(__x86_64__) || defined(__i386__)

namespace {

#define VQ_AESNI __attribute__((target("aes,sse4.1")))

VQ_AESNI inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
VQ_AESNI inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <bool kDecrypt>
VQ_AESNI inline __m128i Round(__m128i s, __m128i k) {
    return kDecrypt ? _mm_aesdec_si128(s, k) : _mm_aesenc_si128(s, k);
}
template <bool kDecrypt>
VQ_AESNI inline __m128i LastRound(__m128i s, __m128i k) {
    return kDecrypt ? _mm_aesdeclast_si128(s, k) : _mm_aesenclast_si128(s, k);
}

template <bool kDecrypt>
VQ_AESNI inline __m128i One(const __m128i* k, unsigned rounds, __m128i s) {
    s = _mm_xor_si128(s, k[0]);
    for (unsigned r = 1; r < rounds; ++r) s = Round<kDecrypt>(s, k[r]);
    return LastRound<kDecrypt>(s, k[rounds]);
}

// The rounds over the prepared keys k[0..rounds], for both directions.
template <bool kDecrypt>
VQ_AESNI void Run(const __m128i* k, unsigned rounds, uint8_t* blocks, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint8_t* b = blocks + 16 * i;
        __m128i s0 = _mm_xor_si128(Load(b), k[0]);
        __m128i s1 = _mm_xor_si128(Load(b + 16), k[0]);
        __m128i s2 = _mm_xor_si128(Load(b + 32), k[0]);
        __m128i s3 = _mm_xor_si128(Load(b + 48), k[0]);
        for (unsigned r = 1; r < rounds; ++r) {
            s0 = Round<kDecrypt>(s0, k[r]);
            s1 = Round<kDecrypt>(s1, k[r]);
            s2 = Round<kDecrypt>(s2, k[r]);
            s3 = Round<kDecrypt>(s3, k[r]);
        }
        Store(b, LastRound<kDecrypt>(s0, k[rounds]));
        Store(b + 16, LastRound<kDecrypt>(s1, k[rounds]));
        Store(b + 32, LastRound<kDecrypt>(s2, k[rounds]));
        Store(b + 48, LastRound<kDecrypt>(s3, k[rounds]));
    }
    for (; i < count; ++i) Store(blocks + 16 * i, One<kDecrypt>(k, rounds, Load(blocks + 16 * i)));
}

VQ_AESNI void EncryptAesNi(const uint8_t* rk, unsigned rounds, uint8_t* blocks, size_t count) {
    __m128i k[15];
    for (unsigned r = 0; r <= rounds; ++r) k[r] = Load(rk + 16 * r);
    Run<false>(k, rounds, blocks, count);
}

VQ_AESNI void EncryptCbcAesNi(const uint8_t* rk, unsigned rounds, uint8_t* chain, uint8_t* blocks,
                              size_t count) {
    __m128i k[15];
    for (unsigned r = 0; r <= rounds; ++r) k[r] = Load(rk + 16 * r);
    __m128i c = Load(chain);
    for (size_t i = 0; i < count; ++i) {
        c = One<false>(k, rounds, _mm_xor_si128(Load(blocks + 16 * i), c));
        Store(blocks + 16 * i, c);
    }
    Store(chain, c);
}

// The equivalent inverse cipher: the inner round keys pass through InvMixColumns.
VQ_AESNI void PrepareDecryptionKeys(const uint8_t* rk, unsigned rounds, __m128i* k) {
    k[0] = Load(rk + 16 * rounds);
    for (unsigned r = 1; r < rounds; ++r) k[r] = _mm_aesimc_si128(Load(rk + 16 * (rounds - r)));
    k[rounds] = Load(rk);
}

VQ_AESNI void DecryptAesNi(const uint8_t* rk, unsigned rounds, uint8_t* blocks, size_t count) {
    __m128i k[15];
    PrepareDecryptionKeys(rk, rounds, k);
    Run<true>(k, rounds, blocks, count);
}

// Unlike encipherment, CBC decipherment has no chain between the blocks' rounds: eight blocks
// go through the rounds together, then each is XORed with the ciphertext before it, which stays
// in registers because the plaintext overwrites it in place.
VQ_AESNI void DecryptCbcAesNi(const uint8_t* rk, unsigned rounds, uint8_t* chain, uint8_t* blocks,
                              size_t count) {
    constexpr size_t kWidth = 8;
    __m128i k[15];
    PrepareDecryptionKeys(rk, rounds, k);
    __m128i previous = Load(chain);
    size_t i = 0;
    for (; i + kWidth <= count; i += kWidth) {
        uint8_t* b = blocks + 16 * i;
        __m128i c[kWidth], s[kWidth];
#pragma GCC unroll 8
        for (size_t j = 0; j < kWidth; ++j) {
            c[j] = Load(b + 16 * j);
            s[j] = _mm_xor_si128(c[j], k[0]);
        }
        for (unsigned r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < kWidth; ++j) s[j] = _mm_aesdec_si128(s[j], k[r]);
        }
        Store(b, _mm_xor_si128(_mm_aesdeclast_si128(s[0], k[rounds]), previous));
#pragma GCC unroll 8
        for (size_t j = 1; j < kWidth; ++j) Store(b + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(s[j], k[rounds]), c[j - 1]));
        previous = c[kWidth - 1];
    }
    for (; i < count; ++i) {
        const __m128i c = Load(blocks + 16 * i);
        Store(blocks + 16 * i, _mm_xor_si128(One<true>(k, rounds, c), previous));
        previous = c;
    }
    Store(chain, previous);
}

// With the word in all four columns ShiftRows changes nothing, so the last-round instruction
// with a zero key is SubBytes alone.
VQ_AESNI uint32_t SubWordAesNi(uint32_t word) {
    const __m128i x = _mm_set1_epi32(static_cast<int>(word));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aesenclast_si128(x, _mm_setzero_si128())));
}

#undef VQ_AESNI

}  // namespace

const Engine* AesNiEngine() {
    static const Engine engine{"aes-ni", EncryptAesNi, DecryptAesNi, EncryptCbcAesNi, SubWordAesNi, DecryptCbcAesNi};
    __builtin_cpu_init();  // the first use may come before the run-time library's constructors
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1") ? &engine : nullptr;
}

#else

const Engine* AesNiEngine() { return nullptr; }

#endif

}  // namespace cardcomm::aes
