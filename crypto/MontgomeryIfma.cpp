// 1024-bit Montgomery products and exponentiations on AVX-512 IFMA (MontgomeryIfma.h).
//
// A product runs word by word as the 64-bit code does, on 52-bit limbs: for each limb b[i] the
// halves of a b[i] and of y m (y chosen so that the lowest limb clears) are added limb for limb,
// the low half of each limb's product to its own lane and the high half to the lane above, and
// the running value moves down one lane. The lanes are 64 bits wide, so their sums grow past 52
// bits without carrying; carries are propagated once, at the end of the product. The lowest lane,
// which decides y, is kept in a general register. With R = 2^1040 > 4m, inputs below 2m give a
// result below 2m, so the exponentiation needs no subtraction until the end.
#include "crypto/MontgomeryIfma.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cardcomm/SecureWipe.h"
#include "crypto/MontgomeryLimbs.h"

#if defined(__x86_64__)
#include <immintrin.h>
// GCC's AVX-512 intrinsics fill their unused operands with a deliberately undefined register,
// which its own uninitialised-use warning then reports in every function that inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#endif

namespace crypto {

#if defined(__x86_64__)

namespace {

constexpr uint64_t kMask52 = (uint64_t(1) << 52) - 1;
// 64-bit limbs of a value below 2^1040.
constexpr size_t kWideLimbs = 17;

// 52-bit limbs (kIfmaLanes of them, the top ones zero) of the n64 64-bit limbs at in.
void Limbs52From64(const Limb* in, size_t n64, uint64_t* out) {
    for (size_t i = 0; i < kIfmaLanes; ++i) {
        const size_t bit = 52 * i, word = bit / 64, shift = bit % 64;
        uint64_t v = word < n64 ? in[word] >> shift : 0;
        if (shift > 12 && word + 1 < n64) v |= in[word + 1] << (64 - shift);
        out[i] = v & kMask52;
    }
}

// The n64 64-bit limbs of the value in 52-bit limbs at in (higher bits dropped).
void Limbs64From52(const uint64_t* in, Limb* out, size_t n64) {
    std::fill(out, out + n64, Limb(0));
    for (size_t i = 0; i < kIfmaLimbs; ++i) {
        const size_t bit = 52 * i, word = bit / 64, shift = bit % 64;
        if (word < n64) out[word] |= in[i] << shift;
        if (shift > 12 && word + 1 < n64) out[word + 1] |= in[i] >> (64 - shift);
    }
}

}  // namespace

bool HaveIfma() {
    __builtin_cpu_init();  // the first use may come before the run-time library's constructors
    // The run-time library's AVX-512 answers include the system's saving of the registers.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

namespace {

#define VQ_IFMA __attribute__((target("avx512f,avx512ifma")))
#define VQ_IFMA_INLINE VQ_IFMA __attribute__((always_inline)) inline

// An operand in registers: lanes 0-7, 8-15 and 16-23.
struct Lanes {
    __m512i v[3];
};

VQ_IFMA_INLINE Lanes LoadLanes(const uint64_t* p) {
    return {{_mm512_loadu_si512(p), _mm512_loadu_si512(p + 8), _mm512_loadu_si512(p + 16)}};
}

VQ_IFMA_INLINE void StoreLanes(uint64_t* p, const Lanes& x) {
    for (int k = 0; k < 3; ++k) _mm512_storeu_si512(p + 8 * k, x.v[k]);
}

// One product in flight. The running value is t, except that the value of its lane 0 is in acc
// (lane 0 of t then holds a partial value, which is shifted away unused). aUp and mUp are a and m
// one lane up, so that the high half of a[j] b[i] is added to lane j + 1 in the same step as the
// low halves, before the value moves down.
struct Product {
    Lanes a, aUp, m, mUp, t;
    const uint64_t* b;
    uint64_t a0, a1, m0, m1, k0, acc, t1;
};

VQ_IFMA_INLINE Lanes OneLaneUp(const Lanes& x) {
    return {{_mm512_alignr_epi64(x.v[0], _mm512_setzero_si512(), 7), _mm512_alignr_epi64(x.v[1], x.v[0], 7),
             _mm512_alignr_epi64(x.v[2], x.v[1], 7)}};
}

VQ_IFMA_INLINE void Begin(Product& s, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
    s.a = LoadLanes(a);
    s.aUp = OneLaneUp(s.a);
    s.m = LoadLanes(m);
    s.mUp = OneLaneUp(s.m);
    for (auto& v : s.t.v) v = _mm512_setzero_si512();
    s.b = b;
    s.a0 = a[0];
    s.a1 = a[1];
    s.m0 = m[0];
    s.m1 = m[1];
    s.k0 = k0;
    s.acc = 0;
    s.t1 = 0;
}

// The low and the high 52 bits of the 104-bit product of two 52-bit limbs.
inline uint64_t Low52(unsigned __int128 p) { return uint64_t(p) & kMask52; }
inline uint64_t High52(unsigned __int128 p) { return uint64_t(p >> 52); }

// One limb of b: t := (t + a b[i] + y m) / 2^52. The next lowest lane, which decides the next y,
// is also worked out in general registers from lane 1 of t and the products of the two lowest
// limbs, so that the chain from one y to the next does not wait for the vector sums.
VQ_IFMA_INLINE void Row(Product& s, size_t i) {
    const uint64_t bi = s.b[i];
    const __m512i vb = _mm512_set1_epi64(int64_t(bi));
    const unsigned __int128 ab0 = (unsigned __int128)s.a0 * bi;
    const uint64_t ab1 = (s.a1 * bi) & kMask52;
    s.acc += Low52(ab0);
    const uint64_t y = (s.acc * s.k0) & kMask52;
    const __m512i vy = _mm512_set1_epi64(int64_t(y));
    const unsigned __int128 my0 = (unsigned __int128)s.m0 * y;
    const uint64_t my1 = (s.m1 * y) & kMask52;
    const uint64_t carry = (s.acc + Low52(my0)) >> 52;  // the sum's low 52 bits are zero
    s.acc = carry + s.t1 + ab1 + High52(ab0) + my1 + High52(my0);
    __m512i sum[3];
    for (int k = 0; k < 3; ++k) {
        const __m512i withA = _mm512_madd52hi_epu64(_mm512_madd52lo_epu64(s.t.v[k], s.a.v[k], vb), s.aUp.v[k], vb);
        const __m512i withM =
            _mm512_madd52hi_epu64(_mm512_madd52lo_epu64(_mm512_setzero_si512(), s.m.v[k], vy), s.mUp.v[k], vy);
        sum[k] = _mm512_add_epi64(withA, withM);
    }
    s.t.v[0] = _mm512_alignr_epi64(sum[1], sum[0], 1);
    s.t.v[1] = _mm512_alignr_epi64(sum[2], sum[1], 1);
    s.t.v[2] = _mm512_alignr_epi64(_mm512_setzero_si512(), sum[2], 1);
    s.t1 = uint64_t(_mm_extract_epi64(_mm512_castsi512_si128(s.t.v[0]), 1));
}

// r := the running value in 52-bit limbs: each lane's bits above 52 go to the next lane, then the
// single carries that this leaves ripple through lanes of all ones, found with masks (a lane
// above 2^52 - 1 gives a carry, a lane of 2^52 - 1 passes one on).
VQ_IFMA_INLINE void Finish(Product& s, uint64_t* r) {
    const __m512i mask = _mm512_set1_epi64(int64_t(kMask52));
    const __m512i zero = _mm512_setzero_si512();
    __m512i* t = s.t.v;
    t[0] = _mm512_mask_set1_epi64(t[0], 1, int64_t(s.acc));
    __m512i c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = _mm512_srli_epi64(t[k], 52);
        t[k] = _mm512_and_si512(t[k], mask);
    }
    t[0] = _mm512_add_epi64(t[0], _mm512_alignr_epi64(c[0], zero, 7));
    t[1] = _mm512_add_epi64(t[1], _mm512_alignr_epi64(c[1], c[0], 7));
    t[2] = _mm512_add_epi64(t[2], _mm512_alignr_epi64(c[2], c[1], 7));
    uint32_t generate = 0, propagate = 0;
    for (int k = 0; k < 3; ++k) {
        generate |= uint32_t(_mm512_cmpgt_epu64_mask(t[k], mask)) << (8 * k);
        propagate |= uint32_t(_mm512_cmpeq_epu64_mask(t[k], mask)) << (8 * k);
    }
    const uint32_t carries = ((generate << 1) + propagate) ^ propagate;  // the lanes that take a carry
    for (int k = 0; k < 3; ++k) {
        // x + 1 mod 2^52 = (x - (2^52 - 1)) mod 2^52
        t[k] = _mm512_mask_sub_epi64(t[k], __mmask8(carries >> (8 * k)), t[k], mask);
        t[k] = _mm512_and_si512(t[k], mask);
    }
    StoreLanes(r, s.t);
}

VQ_IFMA void MultiplyOne(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
    Product s;
    Begin(s, a, b, m, k0);
#pragma GCC unroll 4
    for (size_t i = 0; i < kIfmaLimbs; ++i) Row(s, i);
    Finish(s, r);
}

// Two independent products, row by row, so that the processor overlaps their chains.
VQ_IFMA void MultiplyPair(uint64_t* r1, const uint64_t* a1, const uint64_t* b1, const uint64_t* m1, uint64_t k1,
                          uint64_t* r2, const uint64_t* a2, const uint64_t* b2, const uint64_t* m2, uint64_t k2) {
    Product s1, s2;
    Begin(s1, a1, b1, m1, k1);
    Begin(s2, a2, b2, m2, k2);
#pragma GCC unroll 4
    for (size_t i = 0; i < kIfmaLimbs; ++i) {
        Row(s1, i);
        Row(s2, i);
    }
    Finish(s1, r1);
    Finish(s2, r2);
}

// out := table entry `index` of `entries` (kIfmaLanes limbs each), reading every entry.
VQ_IFMA void SelectEntry(uint64_t* out, const uint64_t* table, size_t entries, uint64_t index) {
    const __m512i wanted = _mm512_set1_epi64(int64_t(index));
    Lanes r{{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()}};
    for (size_t j = 0; j < entries; ++j) {
        const __mmask8 take = _mm512_cmpeq_epi64_mask(wanted, _mm512_set1_epi64(int64_t(j)));
        const Lanes entry = LoadLanes(table + j * kIfmaLanes);
        for (int k = 0; k < 3; ++k) r.v[k] = _mm512_mask_mov_epi64(r.v[k], take, entry.v[k]);
    }
    StoreLanes(out, r);
}

#undef VQ_IFMA_INLINE
#undef VQ_IFMA

// One modulus of an exponentiation: its limbs, its table of powers and the running result.
struct Side {
    BigNumber* x;
    const BigNumber* exponent;
    std::vector<uint64_t> store;
    uint64_t* m;
    uint64_t* result;
    uint64_t* factor;  // the table entry of the current window
    uint64_t* table;
    uint64_t k0;
    Limb m64[kWideLimbs];

    Side(BigNumber& x_, const BigNumber& exponent_, const BigNumber& modulus, size_t entries)
        : x(&x_), exponent(&exponent_), store((3 + entries) * kIfmaLanes, 0) {
        m = store.data();
        result = m + kIfmaLanes;
        factor = result + kIfmaLanes;
        table = factor + kIfmaLanes;
        LimbsFromNumber(modulus, m64, kWideLimbs);
        Limbs52From64(m64, kWideLimbs, m);
        k0 = NegativeInverse64(m64[0]) & kMask52;
        // Into Montgomery form: R mod m (for 1) and x R mod m in the table's first two entries.
        BigNumber one(1u);
        one.ShiftLeft(int(52 * kIfmaLimbs));
        one.Mod(modulus);
        ToLimbs(one, table);
        BigNumber xr(x_);
        xr.Mod(modulus);
        xr.ShiftLeft(int(52 * kIfmaLimbs));
        xr.Mod(modulus);
        ToLimbs(xr, table + kIfmaLanes);
        cardcomm::SecureWipe(xr.words, size_t(xr.capacity) * sizeof(uint32_t));
    }
    ~Side() { cardcomm::SecureWipe(store.data(), store.size() * sizeof(uint64_t)); }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    static void ToLimbs(const BigNumber& v, uint64_t* out) {
        Limb wide[kWideLimbs];
        LimbsFromNumber(v, wide, kWideLimbs);
        Limbs52From64(wide, kWideLimbs, out);
        cardcomm::SecureWipe(wide, sizeof wide);
    }

    // Bits [w k, w k + w) of the exponent.
    uint64_t Window(int k, int w) const {
        uint64_t value = 0;
        for (int j = 0; j < w; ++j) value |= uint64_t(exponent->TestBit(w * k + j)) << j;
        return value;
    }

    // x := the result, which a product with 1 has brought out of Montgomery form (it is then at
    // most m), fully reduced below m.
    void Store() {
        Limb wide[kWideLimbs], reduced[kWideLimbs - 1];
        Limbs64From52(result, wide, kWideLimbs);
        SubtractModulusOnce(LimbCount<kWideLimbs - 1>{}, reduced, wide, wide[kWideLimbs - 1], m64);
        *x = NumberFromLimbs(reduced, kWideLimbs - 1);
        cardcomm::SecureWipe(wide, sizeof wide);
        cardcomm::SecureWipe(reduced, sizeof reduced);
    }
};

// r[j] := a[j] b[j] R^-1 mod the modulus of side j, for the N sides at once.
template <size_t N>
void Products(Side* const (&s)[N], uint64_t* const (&r)[N], const uint64_t* const (&a)[N],
              const uint64_t* const (&b)[N]) {
    if constexpr (N == 1) {
        MultiplyOne(r[0], a[0], b[0], s[0]->m, s[0]->k0);
    } else {
        static_assert(N == 2);
        MultiplyPair(r[0], a[0], b[0], s[0]->m, s[0]->k0, r[1], a[1], b[1], s[1]->m, s[1]->k0);
    }
}

// x := x^e mod m on each side, with one fixed window of w bits over `bits` exponent bits for all:
// the same products in the same order whatever the exponents' bits, and every window reads the
// whole table.
template <size_t N>
void ModExpSides(Side* const (&s)[N], int bits, int w) {
    const size_t entries = size_t(1) << w;
    uint64_t* r[N];
    const uint64_t* a[N];
    const uint64_t* b[N];
    // table[i] := x^i R mod m
    for (size_t i = 2; i < entries; ++i) {
        for (size_t j = 0; j < N; ++j) {
            r[j] = s[j]->table + i * kIfmaLanes;
            a[j] = s[j]->table + (i - 1) * kIfmaLanes;
            b[j] = s[j]->table + kIfmaLanes;
        }
        Products(s, r, a, b);
    }
    // From the top window down: w squarings, then the product with the window's power.
    const int windows = (bits + w - 1) / w;
    for (size_t j = 0; j < N; ++j) {
        SelectEntry(s[j]->result, s[j]->table, entries, windows > 0 ? s[j]->Window(windows - 1, w) : 0);
        r[j] = s[j]->result;
        a[j] = s[j]->result;
    }
    for (int k = windows - 2; k >= 0; --k) {
        for (size_t j = 0; j < N; ++j) b[j] = s[j]->result;
        for (int i = 0; i < w; ++i) Products(s, r, a, b);
        for (size_t j = 0; j < N; ++j) {
            SelectEntry(s[j]->factor, s[j]->table, entries, s[j]->Window(k, w));
            b[j] = s[j]->factor;
        }
        Products(s, r, a, b);
    }
    // Out of Montgomery form: the product with 1.
    for (size_t j = 0; j < N; ++j) {
        std::fill(s[j]->factor, s[j]->factor + kIfmaLanes, uint64_t(0));
        s[j]->factor[0] = 1;
        b[j] = s[j]->factor;
    }
    Products(s, r, a, b);
    for (Side* side : s) side->Store();
}

// The window for an exponent of `bits` bits, as the other limb paths choose it.
int WindowBits(int bits) { return bits > 256 ? 5 : bits > 32 ? 4 : 1; }

}  // namespace

void MontgomeryMultiplyIfma(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
    MultiplyOne(r, a, b, m, k0);
}

void ModExpIfma(BigNumber& x, const BigNumber& exponent, const BigNumber& modulus) {
    const int bits = exponent.BitLength();
    const int w = WindowBits(bits);
    Side side(x, exponent, modulus, size_t(1) << w);
    Side* const sides[1] = {&side};
    ModExpSides(sides, bits, w);
}

void ModExpIfmaPair(BigNumber& x1, const BigNumber& exponent1, const BigNumber& modulus1, BigNumber& x2,
                    const BigNumber& exponent2, const BigNumber& modulus2) {
    const int bits = std::max(exponent1.BitLength(), exponent2.BitLength());
    const int w = WindowBits(bits);
    Side first(x1, exponent1, modulus1, size_t(1) << w);
    Side second(x2, exponent2, modulus2, size_t(1) << w);
    Side* const sides[2] = {&first, &second};
    ModExpSides(sides, bits, w);
}

#else

bool HaveIfma() { return false; }

void MontgomeryMultiplyIfma(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t) {
    throw std::logic_error("not implemented: IFMA products on this processor family");
}

void ModExpIfma(BigNumber&, const BigNumber&, const BigNumber&) {
    throw std::logic_error("not implemented: IFMA products on this processor family");
}

void ModExpIfmaPair(BigNumber&, const BigNumber&, const BigNumber&, BigNumber&, const BigNumber&, const BigNumber&) {
    throw std::logic_error("not implemented: IFMA products on this processor family");
}

#endif

}  // namespace crypto
