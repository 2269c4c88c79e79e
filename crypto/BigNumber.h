// BigNumber: the unsigned multi-precision integer of the kit, and the word-array primitives it is
// built on.
//
// A number is an array of 32-bit words, least significant first. After every public operation it
// is normalised: the top used word is not zero and 0 has length 0. Numbers are never negative; an
// operation whose result would be negative throws BigNumberException(1).
//
// Byte orders: "bytes" are big-endian (most significant byte first); "raw bytes" are the
// in-memory order of the word array (least significant byte first).
//
// Long division keeps its normalised divisor in a per-thread scratch number, and random numbers
// come from the process-wide generator (which serialises its callers) or from the system, so
// numbers on different threads never share state; one BigNumber object itself must not be used by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>

namespace crypto {

// Failure of the arithmetic: 0 division by zero, 1 negative result, 2 even or zero modulus of a
// Jacobi symbol.
struct BigNumberException {
    uint32_t code;
};

enum BigNumberError : uint32_t {
    bnDivisionByZero = 0,
    bnNegativeResult = 1,
    bnEvenModulus = 2,
};

// ---- Word primitives ---------------------------------------------------------------------------
// In-place operations on raw word arrays (least significant word first). n is a word count.

// *w += v; returns the carry (0 or 1).
uint32_t WordAddTo(uint32_t* w, uint32_t v);
// *w -= v; returns the borrow (0 or 1).
uint32_t WordSubFrom(uint32_t* w, uint32_t v);
// target[0..n-1] += source[0..n-1]; returns the carry out.
uint32_t WordsAdd(uint32_t* target, const uint32_t* source, int n);
// target[0..n-1] -= source[0..n-1]; returns the borrow out.
uint32_t WordsSub(uint32_t* target, const uint32_t* source, int n);
// Shifts n words left by 1-31 bits; returns the bits shifted out of the top word (in its low bits).
uint32_t WordsShiftLeftBits(uint32_t* w, int n, int bits);
// Shifts n words right by 1-31 bits; returns the bits shifted out of the bottom word (in its high
// bits).
uint32_t WordsShiftRightBits(uint32_t* w, int n, int bits);
// Moves the n words at w up by k positions (to w[k..k+n-1]) and zero-fills w[0..k-1].
void WordsShiftUp(uint32_t* w, int n, int k);
// Moves w[k..n-1] down to w[0..n-k-1] and zero-fills the k top words.
void WordsShiftDown(uint32_t* w, int n, int k);
// w[0..n-1] *= v in place; returns the carry word that does not fit (callers that keep it append
// a word first).
uint32_t WordsMulWord(uint32_t* w, int n, uint32_t v);
// w[0..n-1] /= v from the top; returns the remainder. v must not be 0.
uint32_t WordsDivWord(uint32_t* w, int n, uint32_t v);
// Remainder of w[0..n-1] divided by v; w unchanged. v must not be 0.
uint32_t WordsModWord(const uint32_t* w, int n, uint32_t v);
// target[0..n-1] += a * source[0..n-1]; the final carry word is stored into target[n].
void WordsMulAdd(uint32_t* target, const uint32_t* source, int n, uint32_t a);
// target[0..n-1] -= a * source[0..n-1] and target[n] -= the final carry word; returns the borrow
// of that last step.
uint32_t WordsMulSub(uint32_t* target, const uint32_t* source, int n, uint32_t a);
// target[2i], target[2i+1] := source[i]^2 for i < n; works from the top, so target may be source.
void WordsSquare(uint32_t* target, const uint32_t* source, int n);
// The quotient-digit estimate of long division from the top three words of the window (w2, w1,
// w0) and the top two words of the normalised divisor (d1, d0). Never too small, at most one too
// large.
uint32_t QuotientDigit(uint32_t w2, uint32_t w1, uint32_t w0, uint32_t d1, uint32_t d0);
// Compares n words from the top: -1, 0 or 1.
int WordsCompare(const uint32_t* a, const uint32_t* b, int n);

// ---- BigNumber ---------------------------------------------------------------------------------

class BigNumber {
public:
    // Value v with an array of `capacity` words. Capacity 0 with value 0 holds no array; capacity
    // 0 with a non-zero value gets a one-word array.
    explicit BigNumber(uint32_t value = 0, int capacity = 0);
    BigNumber(const BigNumber& other);  // capacity = other's length
    BigNumber(BigNumber&& other) noexcept;
    // From n raw bytes.
    BigNumber(int n, const void* rawBytes);
    // From count words.
    BigNumber(int count, const uint32_t* words);
    // Capacity 8, then SetText; a bad character stops the parse (the digits before it stand).
    explicit BigNumber(const char* text);
    ~BigNumber();

    BigNumber& operator=(const BigNumber& other) { return Assign(other); }
    BigNumber& operator=(BigNumber&& other) noexcept;
    BigNumber& Assign(const BigNumber& other);

    void SetValue(uint32_t v);
    void SetBytes(const uint8_t* bytes, size_t n);
    void SetRawBytes(const void* bytes, size_t n);
    void SetWords(const uint32_t* words, int count);
    void SetHalfWords(const uint16_t* halves, int count);
    // "0x"/"0X" and hexadecimal digits, or decimal digits; empty is 0. False on any other
    // character, leaving the digits read so far.
    bool SetText(const char* text);

    // Exactly n bytes, big-endian, right-aligned: zeros on the left when the number is shorter,
    // only its n least significant bytes when it is longer.
    void GetBytes(uint8_t* buffer, size_t n) const;
    int ByteCount() const;
    int BitLength() const;
    int TestBit(int i) const;
    // A 16-bit little-endian byte count and that many raw bytes. False on a write error, or
    // (nothing written) when the number has more than 65535 bytes.
    bool Write(std::FILE* file) const;
    // False when the file ends early.
    bool Read(std::FILE* file);

    int Compare(const BigNumber& other) const;
    bool Equals(const BigNumber& other) const { return Compare(other) == 0; }
    bool Equals(uint32_t v) const;
    bool LessThan(const BigNumber& other) const { return Compare(other) < 0; }
    bool LessThanValue(uint32_t v) const;
    bool LessOrEqual(const BigNumber& other) const { return Compare(other) <= 0; }
    bool IsZero() const { return length == 0; }

    void Add(const BigNumber& other);
    void AddValue(uint32_t v);
    void Subtract(const BigNumber& other);
    void SubtractValue(uint32_t v);
    void Multiply(const BigNumber& other);
    void Square();
    void MultiplyValue(uint32_t v);
    void DivideValue(uint32_t v);
    uint32_t ModValue(uint32_t v) const;
    // this := this mod divisor; the quotient (when given) := this div divisor. The quotient must
    // not be this number or the divisor.
    void DivMod(const BigNumber& divisor, BigNumber* quotient);
    void Mod(const BigNumber& m) { DivMod(m, nullptr); }
    void Divide(const BigNumber& d);
    void ShiftLeft(int bits);
    void ShiftRight(int bits);
    void SetBit(int i, bool on);
    void Truncate(int n);

    void ModExp(const BigNumber& exponent, const BigNumber& modulus);
    // this := this^-1 mod m and true; false when there is none, this then holding
    // gcd(this mod m, m) (m itself when this is a multiple of m).
    bool ModInverse(const BigNumber& m);
    // Both operands non-zero.
    void Gcd(const BigNumber& other);
    // (this / n); n odd and non-zero, else BigNumberException(2).
    int Jacobi(const BigNumber& n) const;
    // A random number of exactly `bits` bits (0 for bits <= 0) from the process-wide generator,
    // whose sequence a program's seed repeats.
    void Random(int bits);
    // The same from the system's random source: for keys, nonces and blinding values.
    void SecretRandom(int bits);
    // rounds 0 chooses the count by size (MillerRabinRounds).
    bool IsProbablePrime(int rounds) const;
    // The same with bases from the system, for key candidates: testing them draws nothing from
    // the process-wide generator, whose sequence a program's seed repeats.
    bool IsProbablePrimeKey(int rounds) const;
    void RandomPrime(int bits, int rounds);

    // Ensures room for n words, the value being overwritten afterwards (contents not kept).
    void Reserve(int n);
    // Ensures room for n words, keeping the value.
    void Grow(int n);
    // Wipes and frees the array, if one is held (the fields are left to the caller).
    void FreeWords();
    // Drops zero words from the top.
    void Normalise() {
        while (length > 0 && words[length - 1] == 0) --length;
    }

    int32_t length = 0;         // words in use
    uint32_t* words = nullptr;  // least significant word first
    int32_t capacity = 0;       // words allocated; 0 when no array is held

private:
    // Miller-Rabin with `rounds` random 32-bit bases from randomBase, after trial division.
    bool ProbablePrime(int rounds, void (BigNumber::*randomBase)(int)) const;
};

// Jacobi symbol of a 32-bit a over n; n odd and non-zero, else BigNumberException(2).
int JacobiValue(uint32_t a, const BigNumber& n);
int JacobiWord(uint32_t a, uint32_t n);
// Default Miller-Rabin round count for a bit length.
int MillerRabinRounds(int bits);
// Compares two byte strings from byte n-1 down; the difference of the first unequal bytes, or 0.
int CompareBytesFromTop(const uint8_t* a, const uint8_t* b, size_t n);

BigNumber operator+(const BigNumber& a, const BigNumber& b);
BigNumber operator-(const BigNumber& a, const BigNumber& b);
BigNumber operator*(const BigNumber& a, const BigNumber& b);
BigNumber operator/(const BigNumber& a, const BigNumber& b);
BigNumber operator%(const BigNumber& a, const BigNumber& b);

// Digits in the stream's base (hex, oct, else decimal); 0 prints "0".
std::ostream& operator<<(std::ostream& os, const BigNumber& n);

}  // namespace crypto
