/*
 * Does word-by-word arithmetic on unsigned numbers held as a vector plus used_, the count of words
 * in play. The vector may be longer than used_ and hold stale values past it, so code that may
 * read beyond the top uses Word(), which gives 0 there, or checks the index. Writers make room
 * with Grow, store words, set used_ and call Trim where the top may be zero, because BitCount,
 * Equals and LessThan depend on a non-zero top word.
 */
#include "oldrunner/BigNumber.h"

#include <algorithm>
#include <new>

namespace oldrunner {

const char* BigNumberException::what() const noexcept {
    switch (code) {
    case kLargerNumber: return "subtraction of a larger number";
    case kLargerValue: return "subtraction of a larger value";
    default: return "out of memory";
    }
}

BigNumber::BigNumber(uint32_t value, uint32_t capacity) {
    Grow(std::max<size_t>(capacity, value ? 1 : 0));
    SetValue(value);
}

BigNumber::BigNumber(const uint8_t* bytes, size_t length) { SetRawBytes(bytes, length); }

// Only enlarges, and leaves used_ alone. The four spare words save reallocations on small growth;
// new words are zero, which DivMod needs when it ORs in quotient bits.
void BigNumber::Grow(size_t words) {
    if (words <= words_.size()) return;
    try {
        words_.resize(words + 4, 0);
    } catch (const std::bad_alloc&) {
        throw BigNumberException(BigNumberException::kOutOfMemory);
    }
}

void BigNumber::Trim() {
    while (used_ > 0 && words_[used_ - 1] == 0) --used_;
}

void BigNumber::SetValue(uint32_t value) {
    used_ = 0;
    if (value == 0) return;
    Grow(1);
    words_[0] = value;
    used_ = 1;
}

void BigNumber::SetRawBytes(const uint8_t* bytes, size_t length) {
    const size_t words = (length + 3) / 4;
    Grow(words);
    // The bytes are ORed in below, so old contents must go first. Five bytes take (5 + 3) / 4 = 2
    // words, the fifth landing at the bottom of word 1.
    std::fill(words_.begin(), words_.end(), 0u);
    for (size_t i = 0; i < length; ++i) words_[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    used_ = words;
    Trim();
}

void BigNumber::SetBytes(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> reversed(bytes, bytes + length);
    std::reverse(reversed.begin(), reversed.end());
    SetRawBytes(reversed.data(), length);
}

size_t BigNumber::ByteCount() const { return (BitCount() + 7) / 8; }

size_t BigNumber::BitCount() const {
    if (used_ == 0) return 0;
    // __builtin_clz is undefined for 0, hence the need for a non-zero top word. Two words with a
    // top of 1 give 32 + 1 = 33 bits.
    return 32 * (used_ - 1) + size_t(32 - __builtin_clz(words_[used_ - 1]));
}

bool BigNumber::TestBit(size_t n) const { return (Word(n / 32) >> (n % 32)) & 1; }

bool BigNumber::Equals(const BigNumber& other) const {
    return used_ == other.used_ && std::equal(words_.begin(), words_.begin() + long(used_), other.words_.begin());
}

bool BigNumber::EqualsValue(uint32_t value) const {
    return value == 0 ? used_ == 0 : used_ == 1 && words_[0] == value;
}

bool BigNumber::LessThan(const BigNumber& other) const {
    if (used_ != other.used_) return used_ < other.used_;
    for (size_t i = used_; i-- > 0;)
        if (words_[i] != other.words_[i]) return words_[i] < other.words_[i];
    return false;
}

void BigNumber::Add(const BigNumber& other) {
    const size_t n = std::max(used_, other.used_);
    // The extra word takes the last carry, and Trim drops it when it is zero.
    Grow(n + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        carry += uint64_t(Word(i)) + other.Word(i);
        words_[i] = uint32_t(carry);
        carry >>= 32;
    }
    words_[n] = uint32_t(carry);
    used_ = n + 1;
    Trim();
}

void BigNumber::AddValue(uint32_t value) { Add(BigNumber(value, 1)); }

void BigNumber::Subtract(const BigNumber& other) {
    // Ensures that no borrow is left after the top word. 2^32 - 1 runs as 0 - 1 = -1, stored as
    // 0xFFFFFFFF with borrow 1, then 1 - 0 - 1 = 0, which Trim removes.
    if (LessThan(other)) throw BigNumberException(BigNumberException::kLargerNumber);
    int64_t borrow = 0;
    for (size_t i = 0; i < used_; ++i) {
        int64_t d = int64_t(words_[i]) - int64_t(other.Word(i)) - borrow;
        borrow = d < 0;
        words_[i] = uint32_t(d + (borrow << 32));
    }
    Trim();
}

void BigNumber::SubtractValue(uint32_t value) {
    const BigNumber other(value, 1);
    // Tested here so that the caller gets kLargerValue; Subtract alone would throw kLargerNumber.
    if (LessThan(other)) throw BigNumberException(BigNumberException::kLargerValue);
    Subtract(other);
}

void BigNumber::Multiply(const BigNumber& other) {
    if (used_ == 0 || other.used_ == 0) {
        used_ = 0;
        return;
    }
    std::vector<uint32_t> result(used_ + other.used_ + 4, 0);
    for (size_t i = 0; i < used_; ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < other.used_; ++j) {
            // This sum cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1.
            carry += uint64_t(words_[i]) * other.words_[j] + result[i + j];
            result[i + j] = uint32_t(carry);
            carry >>= 32;
        }
        result[i + other.used_] = uint32_t(carry);
    }
    used_ += other.used_;
    words_.swap(result);
    Trim();
}

void BigNumber::MultiplyValue(uint32_t value) { Multiply(BigNumber(value, 1)); }

void BigNumber::DivMod(const BigNumber& divisor, BigNumber* quotient) {
    // Binary long division: the remainder takes the dividend's bits from the top.
    BigNumber remainder, q;
    const size_t bits = BitCount();
    // 13 / 3 takes the bits 1, 1, 0, 1: the remainder goes 1, 3 (subtract, set quotient bit 2), 0,
    // 1, giving quotient 4 and remainder 1.
    for (size_t i = bits; i-- > 0;) {
        remainder.ShiftLeft(1);
        if (TestBit(i)) remainder.AddValue(1);
        if (!remainder.LessThan(divisor)) {
            remainder.Subtract(divisor);
            q.Grow(i / 32 + 1);
            q.words_[i / 32] |= 1u << (i % 32);
            q.used_ = std::max(q.used_, i / 32 + 1);
        }
    }
    *this = remainder;
    if (quotient) *quotient = q;
}

uint32_t BigNumber::ModValue(uint32_t value) const {
    uint64_t r = 0;
    // r stays below value and so below 2^32, which keeps the joined number within 64 bits. value
    // must not be 0.
    for (size_t i = used_; i-- > 0;) r = ((r << 32) | words_[i]) % value;
    return uint32_t(r);
}

void BigNumber::ShiftLeft(size_t bits) {
    if (used_ == 0) return;
    const size_t wordShift = bits / 32, bitShift = bits % 32;
    Grow(used_ + wordShift + 1);
    std::vector<uint32_t> result(used_ + wordShift + 1 + 4, 0);
    for (size_t i = 0; i < used_; ++i) {
        // Widening to 64 bits keeps the bits pushed out of the word: 0x80000001 shifted by 1 gives
        // the words 2 and 1.
        const uint64_t v = uint64_t(words_[i]) << bitShift;
        result[i + wordShift] |= uint32_t(v);
        result[i + wordShift + 1] |= uint32_t(v >> 32);
    }
    used_ += wordShift + 1;
    words_.swap(result);
    Trim();
}

void BigNumber::ShiftRight(size_t bits) {
    const size_t wordShift = bits / 32, bitShift = bits % 32;
    if (wordShift >= used_) {
        used_ = 0;
        return;
    }
    for (size_t i = 0; i + wordShift < used_; ++i) {
        uint64_t v = words_[i + wordShift];
        // The next word supplies the bits that move down; past used_ it could be stale, so it is
        // skipped there.
        if (i + wordShift + 1 < used_) v |= uint64_t(words_[i + wordShift + 1]) << 32;
        words_[i] = uint32_t(v >> bitShift);
    }
    used_ -= wordShift;
    Trim();
}

}  // namespace oldrunner
