// Unsigned multiprecision integers of 32-bit words for the runner's curve and signature code.
// Words are kept least significant first with no zero word on top (zero has no words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace oldrunner {

class BigNumberException : public std::exception {
public:
    enum Code { kLargerNumber = 1, kLargerValue = 2, kOutOfMemory = 3 };
    explicit BigNumberException(int value) : code(value) {}
    const char* what() const noexcept override;
    int code;
};

class BigNumber {
public:
    BigNumber() = default;
    BigNumber(const BigNumber& other) = default;
    // A value with room for `capacity` words (a non-zero value gets at least one).
    BigNumber(uint32_t value, uint32_t capacity);
    // Bytes read least significant first.
    BigNumber(const uint8_t* bytes, size_t length);
    BigNumber& operator=(const BigNumber& other) = default;

    void Assign(const BigNumber& other) { *this = other; }
    void SetValue(uint32_t value);
    void SetBytes(const uint8_t* bytes, size_t length);     // most significant byte first
    void SetRawBytes(const uint8_t* bytes, size_t length);  // least significant byte first

    size_t ByteCount() const;
    size_t BitCount() const;
    bool TestBit(size_t n) const;

    bool Equals(const BigNumber& other) const;
    bool EqualsValue(uint32_t value) const;
    bool LessThan(const BigNumber& other) const;

    void Add(const BigNumber& other);
    void AddValue(uint32_t value);
    void Subtract(const BigNumber& other);  // throws kLargerNumber when other > this
    void SubtractValue(uint32_t value);     // throws kLargerValue when value > this
    void Multiply(const BigNumber& other);
    void MultiplyValue(uint32_t value);
    // This becomes the remainder; the quotient goes to `quotient` when one is given.
    void DivMod(const BigNumber& divisor, BigNumber* quotient);
    void Mod(const BigNumber& modulus) { DivMod(modulus, nullptr); }
    uint32_t ModValue(uint32_t value) const;
    void ShiftLeft(size_t bits);
    void ShiftRight(size_t bits);

    // The number as little-endian bytes of its words (ByteCount of them are significant).
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
    size_t Used() const { return used_; }
    uint32_t Word(size_t i) const { return i < used_ ? words_[i] : 0; }

private:
    void Grow(size_t words);
    void Trim();

    size_t used_ = 0;
    std::vector<uint32_t> words_;
};

}  // namespace oldrunner
