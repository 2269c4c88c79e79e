// SHA-1 and SHA-256 on the processor's SHA instructions (with SSSE3 byte shuffles and SSE4.1
// blends). The chaining value stays in registers across all the blocks of one call.
#include "cardcomm/ShaEngines.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace cardcomm::sha {

#if defined(__x86_64__) || defined(__i386__)

namespace {

#define VQ_SHANI __attribute__((target("sha,sse4.1,ssse3")))

VQ_SHANI inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// The four-round step of SHA-1 takes its round function as an immediate.
VQ_SHANI inline __m128i Sha1Rounds4(__m128i abcd, __m128i e, int quad) {
    switch (quad / 5) {
    case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
    case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
    case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
    default: return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

// The registers hold A in the top word of one and E in the top word of the other; the message
// words likewise run from the top word down, so the whole 16 bytes are reversed on loading.
VQ_SHANI void Sha1ShaNi(uint32_t* state, const uint8_t* data, size_t blocks) {
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
    __m128i abcd = _mm_shuffle_epi32(Load(state), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdStart = abcd;
        const __m128i eStart = e;
        __m128i m[4];
        for (int i = 0; i < 4; ++i) m[i] = _mm_shuffle_epi8(Load(data + 16 * i), reverse);
        // Each step's E is A of four rounds earlier turned by 30, plus the step's message words.
        __m128i previous = abcd;
#pragma GCC unroll 20
        for (int q = 0; q < 20; ++q) {
            const __m128i words = q == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(previous, m[q & 3]);
            previous = abcd;
            abcd = Sha1Rounds4(abcd, words, q);
            // The message words of step q + 4 replace those of step q.
            if (q < 16)
                m[q & 3] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(m[q & 3], m[(q + 1) & 3]), m[(q + 2) & 3]), m[(q + 3) & 3]);
        }
        e = _mm_sha1nexte_epu32(previous, eStart);
        abcd = _mm_add_epi32(abcd, abcdStart);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

// The round instruction works on the words as ABEF and CDGH (A and C in the top words).
VQ_SHANI void Sha256ShaNi(uint32_t* state, const uint8_t* data, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
    const __m128i dcba = _mm_shuffle_epi32(Load(state), 0xB1);     // B A D C from the bottom
    const __m128i hgfe = _mm_shuffle_epi32(Load(state + 4), 0x1B);  // H G F E
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        __m128i m[4];
        for (int i = 0; i < 4; ++i) m[i] = _mm_shuffle_epi8(Load(data + 16 * i), byteSwap);
#pragma GCC unroll 16
        for (int q = 0; q < 16; ++q) {
            // Two rounds each: the old ABEF is the new CDGH, so the two registers trade roles.
            __m128i words = _mm_add_epi32(m[q & 3], Load(kSha256RoundConstants + 4 * q));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
            // The message words of step q + 4 replace those of step q.
            if (q < 12)
                m[q & 3] = _mm_sha256msg2_epu32(
                    _mm_add_epi32(_mm_sha256msg1_epu32(m[q & 3], m[(q + 1) & 3]),
                                  _mm_alignr_epi8(m[(q + 3) & 3], m[(q + 2) & 3], 4)),
                    m[(q + 3) & 3]);
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef VQ_SHANI

}  // namespace

const Engine* ShaNiEngine() {
    static const Engine engine{"sha-ni", Sha1ShaNi, Sha256ShaNi};
    __builtin_cpu_init();  // the first use may come before the run-time library's constructors
    // Not every compiler knows "sha" as a feature name: leaf 7, EBX bit 29.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29)) != 0;
    return sha && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3") ? &engine : nullptr;
}

#else

const Engine* ShaNiEngine() { return nullptr; }

#endif

const Engine kPortable{"portable", Sha1Portable, Sha256Portable};

namespace {

const Engine* BestEngine() {
    if (const Engine* e = ShaNiEngine()) return e;
    return &kPortable;
}

std::atomic<const Engine*>& Current() {
    static std::atomic<const Engine*> engine{BestEngine()};
    return engine;
}

}  // namespace

const Engine& Selected() { return *Current().load(std::memory_order_relaxed); }

bool SelectPath(Path path) {
    const Engine* engine = nullptr;
    switch (path) {
    case Path::Best: engine = BestEngine(); break;
    case Path::Portable: engine = &kPortable; break;
    case Path::ShaNi: engine = ShaNiEngine(); break;
    }
    if (!engine) return false;
    Current().store(engine, std::memory_order_relaxed);
    return true;
}

const char* PathName() { return Selected().name; }

}  // namespace cardcomm::sha
