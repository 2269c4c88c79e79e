#include "crypto/GFpMontgomery.h"

#include <algorithm>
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

void GFpMontgomery::Multiply(BigNumber& x, const BigNumber& y) const {
    if (x.IsZero() || y.IsZero()) {
        x.length = 0;
        return;
    }
    const int tWords = std::max(x.length + y.length, 2 * wordCount) + 1;
    ProductBuffer buffer(tWords);
    uint32_t* t = buffer.data();
    // Schoolbook product into the scratch words, then REDC on them.
    for (int i = 0; i < x.length; ++i) {
        const uint64_t xi = x.words[i];
        uint64_t carry = 0;
        uint32_t* row = t + i;
        for (int j = 0; j < y.length; ++j) {
            const uint64_t s = uint64_t(row[j]) + xi * y.words[j] + carry;
            row[j] = uint32_t(s);
            carry = s >> 32;
        }
        row[y.length] = uint32_t(carry);
    }
    ReduceWords(t, tWords, x);
}

void GFpMontgomery::FromMontgomery(BigNumber& x) const {
    Reduce(x);
    x.Mod(p);
}

}  // namespace crypto
