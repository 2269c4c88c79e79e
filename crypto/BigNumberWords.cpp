// The word-array primitives under BigNumber. These are the hot path of every big-number
// operation: 64-bit intermediate products, no allocation.
#include "crypto/BigNumber.h"

#include <cstring>

namespace crypto {

uint32_t WordAddTo(uint32_t* w, uint32_t v) {
    const uint32_t sum = *w + v;
    *w = sum;
    return sum < v;
}

uint32_t WordSubFrom(uint32_t* w, uint32_t v) {
    const uint32_t old = *w;
    *w = old - v;
    return old < v;
}

uint32_t WordsAdd(uint32_t* target, const uint32_t* source, int n) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        carry += uint64_t(target[i]) + source[i];
        target[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

uint32_t WordsSub(uint32_t* target, const uint32_t* source, int n) {
    uint32_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t d = uint64_t(target[i]) - source[i] - borrow;
        target[i] = uint32_t(d);
        borrow = uint32_t(d >> 63);
    }
    return borrow;
}

uint32_t WordsShiftLeftBits(uint32_t* w, int n, int bits) {
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t x = w[i];
        w[i] = (x << bits) | carry;
        carry = x >> (32 - bits);
    }
    return carry;
}

uint32_t WordsShiftRightBits(uint32_t* w, int n, int bits) {
    uint32_t carry = 0;
    for (int i = n - 1; i >= 0; --i) {
        const uint32_t x = w[i];
        w[i] = (x >> bits) | carry;
        carry = x << (32 - bits);
    }
    return carry;
}

void WordsShiftUp(uint32_t* w, int n, int k) {
    if (k <= 0) return;
    std::memmove(w + k, w, size_t(n) * 4);
    std::memset(w, 0, size_t(k) * 4);
}

void WordsShiftDown(uint32_t* w, int n, int k) {
    if (k <= 0) return;
    if (k >= n) {
        std::memset(w, 0, size_t(n) * 4);
        return;
    }
    std::memmove(w, w + k, size_t(n - k) * 4);
    std::memset(w + n - k, 0, size_t(k) * 4);
}

uint32_t WordsMulWord(uint32_t* w, int n, uint32_t v) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        carry += uint64_t(w[i]) * v;
        w[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

uint32_t WordsDivWord(uint32_t* w, int n, uint32_t v) {
    uint64_t r = 0;
    for (int i = n - 1; i >= 0; --i) {
        const uint64_t x = (r << 32) | w[i];
        w[i] = uint32_t(x / v);
        r = x % v;
    }
    return uint32_t(r);
}

uint32_t WordsModWord(const uint32_t* w, int n, uint32_t v) {
    uint64_t r = 0;
    for (int i = n - 1; i >= 0; --i) r = ((r << 32) | w[i]) % v;
    return uint32_t(r);
}

void WordsMulAdd(uint32_t* target, const uint32_t* source, int n, uint32_t a) {
    // a * s + t + carry < 2^64 for 32-bit a, s, t and carry.
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        carry += uint64_t(a) * source[i] + target[i];
        target[i] = uint32_t(carry);
        carry >>= 32;
    }
    target[n] = uint32_t(carry);
}

uint32_t WordsMulSub(uint32_t* target, const uint32_t* source, int n, uint32_t a) {
    uint64_t carry = 0;  // the product's carry word plus the borrow of the previous word
    for (int i = 0; i < n; ++i) {
        carry += uint64_t(a) * source[i];
        const uint32_t low = uint32_t(carry);
        carry >>= 32;
        // The subtraction in place rather than through WordSubFrom: the library is built as
        // position-independent code, where a call to an exported function is not inlined, and
        // this is long division's inner loop.
        const uint32_t old = target[i];
        target[i] = old - low;
        carry += uint64_t(old < low);
    }
    return WordSubFrom(&target[n], uint32_t(carry));
}

void WordsSquare(uint32_t* target, const uint32_t* source, int n) {
    for (int i = n - 1; i >= 0; --i) {
        const uint64_t sq = uint64_t(source[i]) * source[i];
        target[2 * i + 1] = uint32_t(sq >> 32);
        target[2 * i] = uint32_t(sq);
    }
}

uint32_t QuotientDigit(uint32_t w2, uint32_t w1, uint32_t w0, uint32_t d1, uint32_t d0) {
    uint64_t q;
    uint64_t r;
    if (w2 == d1) {
        // (w2:w1) div d1 would not fit a word; b - 1 leaves the remainder w1 + d1.
        q = 0xFFFFFFFFu;
        r = uint64_t(w1) + d1;
    } else {
        const uint64_t top = (uint64_t(w2) << 32) | w1;
        q = top / d1;
        r = top % d1;
    }
    // Correct the estimate with the second divisor word while the remainder still fits a word.
    while (r <= 0xFFFFFFFFu && q * d0 > ((r << 32) | w0)) {
        --q;
        r += d1;
    }
    return uint32_t(q);
}

int WordsCompare(const uint32_t* a, const uint32_t* b, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace crypto
