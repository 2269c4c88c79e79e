#include "crypto/GFpMontgomery.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace crypto {

namespace {

// Products of moduli up to this many words are built on the stack; larger ones on the heap.
constexpr int kStackWords = 2 * 72 + 2;

// Scratch words for one product: on the stack when they fit.
class ProductBuffer {
public:
    explicit ProductBuffer(int n) {
        if (n > kStackWords) {
            heap_.assign(size_t(n), 0);
            data_ = heap_.data();
        } else {
            std::fill(stack_, stack_ + n, 0u);
            data_ = stack_;
        }
    }
    uint32_t* data() { return data_; }

private:
    uint32_t stack_[kStackWords];
    std::vector<uint32_t> heap_;
    uint32_t* data_;
};

}  // namespace

void GFpMontgomery::Setup(const BigNumber& modulus) {
    p = modulus;
    byteLength = p.ByteCount();
    wordCount = byteLength / 4 + 1;
    BigNumber r(1u);
    r.ShiftLeft(32 * wordCount);
    rModP = r;
    rModP.Mod(p);
    r2ModP = r;
    r2ModP.ShiftLeft(32 * wordCount);
    r2ModP.Mod(p);
    // nPrime = (R - p)^-1 mod R = -p^-1 mod R, which exists only for an odd p. The inverse of p
    // is found by Newton's iteration y := y (2 - p y), each step doubling the number of correct
    // low bits: the same value as an extended Euclid modulo R, at the cost of a few products.
    if (!p.TestBit(0)) throw MontgomeryException{"Inversion failed in GFpMontgomery::Setup"};
    uint32_t y0 = 1;
    for (int i = 0; i < 5; ++i) y0 *= 2 - p.words[0] * y0;
    BigNumber y(y0);
    for (int bits = 32; bits < 32 * wordCount;) {
        bits *= 2;
        const int words = std::min((bits + 31) / 32, wordCount);
        BigNumber t(p);
        t.Truncate(words);
        t.Multiply(y);
        t.Truncate(words);
        // 2 - p y modulo 2^(32 words): R' - (p y mod R') + 2.
        BigNumber twoMinus(1u);
        twoMinus.ShiftLeft(32 * words);
        twoMinus.AddValue(2);
        twoMinus.Subtract(t);
        y.Multiply(twoMinus);
        y.Truncate(words);
    }
    nPrime = r;
    nPrime.Subtract(y);
    nPrime.Truncate(wordCount);
    Finish();
}

void GFpMontgomery::Load(const Record& record) {
    byteLength = record.byteLength;
    wordCount = byteLength / 4 + 1;
    p.SetBytes(record.p, size_t(byteLength));
    rModP.SetRawBytes(record.rModP, size_t(byteLength));
    r2ModP.SetRawBytes(record.r2ModP, size_t(byteLength));
    nPrime.SetRawBytes(record.nPrime, size_t(4 * wordCount));
    Finish();
}

void GFpMontgomery::Finish() {
    pShifted = p;
    pShifted.ShiftLeft(8);
    pLimbs_.assign(size_t(p.length + 1) / 2, 0);
    for (int i = 0; i < p.length; ++i) pLimbs_[size_t(i / 2)] |= uint64_t(p.words[i]) << (32 * (i % 2));
    nPrime64_ = 0;
    for (int i = 0; i < std::min(nPrime.length, 2); ++i) nPrime64_ |= uint64_t(nPrime.words[i]) << (32 * i);
}

void GFpMontgomery::ReduceWords(uint32_t* t, int tWords, BigNumber& x) const {
    const int n = wordCount;
    const int pn = std::min(p.length, n);
    const uint32_t* pw = p.words;
    const uint32_t n0 = NPrime0();
    uint32_t pending = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t m = t[i] * n0;
        uint64_t carry = 0;
        for (int j = 0; j < pn; ++j) {
            const uint64_t s = uint64_t(t[i + j]) + uint64_t(m) * pw[j] + carry;
            t[i + j] = uint32_t(s);
            carry = s >> 32;
        }
        // The row's carry and the one pending from the row before go into the next word; a
        // carry out of it is pending for the next row.
        const uint64_t s = uint64_t(t[i + pn]) + carry + pending;
        t[i + pn] = uint32_t(s);
        pending = uint32_t(s >> 32);
    }
    // A carry still pending lands above the last row's word and runs up as far as it must.
    for (int k = n + pn; pending != 0 && k < tWords; ++k) pending = WordAddTo(&t[k], pending);
    const int resultWords = tWords - n;
    x.Reserve(std::max(resultWords, 2 * n + 2));
    std::memcpy(x.words, t + n, size_t(resultWords) * 4);
    x.length = resultWords;
    x.Normalise();
}

void GFpMontgomery::Reduce(BigNumber& x) const {
    const int tWords = std::max(x.length, 2 * wordCount) + 1;
    ProductBuffer buffer(tWords);
    uint32_t* t = buffer.data();
    if (x.length > 0) std::memcpy(t, x.words, size_t(x.length) * 4);
    ReduceWords(t, tWords, x);
}

namespace {

// Scratch limbs for one product: on the stack when they fit.
class LimbBuffer {
public:
    explicit LimbBuffer(size_t n) {
        if (n > kStackLimbs) {
            heap_.assign(n, 0);
            data_ = heap_.data();
        } else {
            std::fill(stack_, stack_ + n, uint64_t(0));
            data_ = stack_;
        }
    }
    uint64_t* data() { return data_; }

private:
    static constexpr size_t kStackLimbs = 128;
    uint64_t stack_[kStackLimbs];
    std::vector<uint64_t> heap_;
    uint64_t* data_;
};

// The words of a number as 64-bit limbs into t (which is zero there).
void LoadLimbs(const BigNumber& v, uint64_t* t) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(t, v.words, size_t(v.length) * 4);
    } else {
        for (int i = 0; i < v.length; ++i) t[i / 2] |= uint64_t(v.words[i]) << (32 * (i % 2));
    }
}

// t[at...] += m * p; the carry runs up as far as it must (t has room for it).
void AddMultiple(uint64_t* t, size_t at, uint64_t m, const std::vector<uint64_t>& p) {
    using u128 = unsigned __int128;
    uint64_t carry = 0;
    size_t j = 0;
    for (; j < p.size(); ++j) {
        const u128 s = u128(m) * p[j] + t[at + j] + carry;
        t[at + j] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    for (size_t k = at + j; carry != 0; ++k) {
        const uint64_t s = t[k] + carry;
        carry = s < carry ? 1 : 0;
        t[k] = s;
    }
}

}  // namespace

void GFpMontgomery::Multiply(BigNumber& x, const BigNumber& y) const {
    using u128 = unsigned __int128;
    if (x.IsZero() || y.IsZero()) {
        x.length = 0;
        return;
    }
    // The product and its REDC on 64-bit limbs. R = 2^(32 wordCount): whole limbs are cleared
    // 64 bits at a time, and an odd word count takes one last 32-bit step; the multiple of p
    // that clears the low bits is the same either way, so is the result.
    const size_t xl = size_t(x.length + 1) / 2, yl = size_t(y.length + 1) / 2;
    const size_t n = size_t(wordCount);
    // Room for the product and for the multiples of p added to it (below 2^(32 n) p).
    const size_t tl = std::max(xl + yl, (n + 1) / 2 + pLimbs_.size()) + 2;
    // One scratch run: the product, then the limbs of x and (unless squaring) of y.
    const bool square = &x == &y;
    LimbBuffer buffer(tl + xl + (square ? 0 : yl));
    uint64_t* t = buffer.data();
    uint64_t* a = t + tl;
    uint64_t* b = square ? a : a + xl;
    LoadLimbs(x, a);
    if (!square) LoadLimbs(y, b);
    for (size_t i = 0; i < xl; ++i) {
        uint64_t carry = 0;
        const uint64_t ai = a[i];
        for (size_t j = 0; j < yl; ++j) {
            const u128 s = u128(ai) * b[j] + t[i + j] + carry;
            t[i + j] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        t[i + yl] = carry;
    }
    for (size_t i = 0; i < n / 2; ++i) AddMultiple(t, i, t[i] * nPrime64_, pLimbs_);
    if (n % 2) AddMultiple(t, n / 2, uint64_t(uint32_t(t[n / 2]) * uint32_t(nPrime64_)), pLimbs_);
    // x := t / 2^(32 n), from its highest limb that is not zero.
    size_t top = tl;
    while (top > 0 && t[top - 1] == 0) --top;
    const int resultWords = std::max(0, int(2 * top) - int(n));
    x.Reserve(std::max(resultWords, 2 * wordCount + 2));
    for (int w = 0; w < resultWords; ++w) {
        const size_t word = n + size_t(w);
        x.words[w] = uint32_t(t[word / 2] >> (32 * (word % 2)));
    }
    x.length = resultWords;
    x.Normalise();
}

void GFpMontgomery::FromMontgomery(BigNumber& x) const {
    Reduce(x);
    x.Mod(p);
}

}  // namespace crypto
