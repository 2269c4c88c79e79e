/*
 * Implements unsigned integers of unbounded size on heap arrays of 32-bit words, least significant
 * word first. Every value rests on two counts: length says how many words are in use, with zero
 * stored as length 0, and capacity says how many are allocated. Operations work in place on the
 * object, so the free operators copy their left operand first. Writers of new words first call
 * Reserve or Grow, fill the array, set length and drop high zero words, because comparison and
 * division rely on a non-zero top word. Modular arithmetic, primality testing and text output are
 * built on DivMod and the Words helpers.
 */
#include "crypto/BigNumber.h"

#include "cardcomm/SecureWipe.h"
#include "crypto/MontgomeryLimbs.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace crypto {

namespace {

// The largest value one word can hold; printing uses it to bound the chunk base.
constexpr uint32_t kDigitMask = 0xFFFFFFFFu;

// __builtin_clz is undefined for 0, so that case is answered separately.
int LeadingZeros(uint32_t w) { return w == 0 ? 32 : __builtin_clz(w); }

}  // namespace

// ---- Construction and assignment ---------------------------------------------------------------

BigNumber::BigNumber(uint32_t value, int capacity) {
    if (capacity == 0 && value != 0) capacity = 1;
    if (capacity > 0) {
        // Allocates exactly the requested capacity, without the headroom that Reserve and Grow
        // add.
        words = new uint32_t[size_t(capacity)];
        this->capacity = capacity;
    }
    SetValue(value);
}

// The copy is sized to the words in use, so spare capacity of the source is not carried over.
BigNumber::BigNumber(const BigNumber& other) {
    if (other.length > 0) {
        words = new uint32_t[size_t(other.length)];
        capacity = other.length;
        std::memcpy(words, other.words, size_t(other.length) * 4);
        length = other.length;
    }
}

// The source is left as a valid zero: with capacity 0 its destructor frees nothing, and it can be
// assigned again.
BigNumber::BigNumber(BigNumber&& other) noexcept
    : length(other.length), words(other.words), capacity(other.capacity) {
    other.length = 0;
    other.words = nullptr;
    other.capacity = 0;
}

BigNumber::BigNumber(int n, const void* rawBytes) {
    if (n > 0) Reserve((n + 3) / 4);
    SetRawBytes(rawBytes, n > 0 ? size_t(n) : 0);
}

BigNumber::BigNumber(int count, const uint32_t* source) {
    if (count > 0) Reserve(count);
    SetWords(source, count);
}

BigNumber::BigNumber(const char* text) {
    Reserve(8);
    SetText(text);
}

// Numbers hold keys: an array is wiped before it goes back to the heap.
void BigNumber::FreeWords() {
    // Does not reset words or capacity, so each caller must replace both at once or be ending the
    // object's life. Capacity 0 means there is no array.
    if (capacity == 0) return;
    // The wipe covers the full capacity, not just length, because shrinking operations such as
    // Truncate and ShiftRight leave old words above length.
    cardcomm::SecureWipe(words, size_t(capacity) * sizeof *words);
    delete[] words;
}

BigNumber::~BigNumber() {
    FreeWords();
}

BigNumber& BigNumber::operator=(BigNumber&& other) noexcept {
    if (this != &other) {
        FreeWords();
        length = other.length;
        words = other.words;
        capacity = other.capacity;
        other.length = 0;
        other.words = nullptr;
        other.capacity = 0;
    }
    return *this;
}

// Deep copy that reuses the present array when it is large enough.
BigNumber& BigNumber::Assign(const BigNumber& other) {
    if (this == &other) return *this;
    Reserve(other.length);
    if (other.length > 0) std::memcpy(words, other.words, size_t(other.length) * 4);
    length = other.length;
    return *this;
}

// Makes room for n words but loses the old value if it has to reallocate. length is not touched,
// so callers must write the words and set length themselves. Use Grow when the value is still
// needed.
void BigNumber::Reserve(int n) {
    if (capacity >= n) return;
    // Allocating before freeing keeps the number intact if new throws. The 4 extra words spare a
    // reallocation when a value grows slightly.
    uint32_t* fresh = new uint32_t[size_t(n) + 4];
    FreeWords();
    words = fresh;
    capacity = n + 4;
}

// Like Reserve, but keeps the value. Words above length are uninitialised, so callers clear them
// before counting them in, as Add and SetBit do.
void BigNumber::Grow(int n) {
    if (capacity >= n) return;
    uint32_t* fresh = new uint32_t[size_t(n) + 4];
    if (length > 0) std::memcpy(fresh, words, size_t(length) * 4);
    FreeWords();
    words = fresh;
    capacity = n + 4;
}

void BigNumber::SetValue(uint32_t v) {
    if (v == 0) {
        length = 0;
        return;
    }
    Reserve(1);
    words[0] = v;
    length = 1;
}

// Reads big-endian bytes. For 01 02 03 04 05, count is 2, words[0] becomes 0x02030405 and words[1]
// becomes 0x01.
void BigNumber::SetBytes(const uint8_t* bytes, size_t n) {
    // Leading zero bytes do not count.
    while (n > 0 && *bytes == 0) {
        ++bytes;
        --n;
    }
    const int count = int((n + 3) / 4);
    Reserve(count);
    for (int i = 0; i < count; ++i) words[i] = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t fromBottom = n - 1 - i;
        words[fromBottom / 4] |= uint32_t(bytes[i]) << (8 * (fromBottom % 4));
    }
    length = count;
    Normalise();
}

// Reads little-endian bytes, the opposite order to SetBytes: 01 02 03 04 05 gives words[0] =
// 0x04030201 and words[1] = 0x05.
void BigNumber::SetRawBytes(const void* rawBytes, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(rawBytes);
    const int count = int((n + 3) / 4);
    Reserve(count);
    for (int i = 0; i < count; ++i) words[i] = 0;
    for (size_t i = 0; i < n; ++i) words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    length = count;
    Normalise();
}

void BigNumber::SetWords(const uint32_t* source, int count) {
    if (count <= 0) {
        length = 0;
        return;
    }
    Reserve(count);
    // memmove, because source may point into this number's own array.
    std::memmove(words, source, size_t(count) * 4);
    length = count;
    Normalise();
}

// Takes 16-bit halves, low half first. An odd count leaves the upper half of the top word zero:
// 0x1111, 0x2222, 0x3333 become 0x22221111 and 0x00003333.
void BigNumber::SetHalfWords(const uint16_t* halves, int count) {
    if (count <= 0) {
        length = 0;
        return;
    }
    const int n = (count + 1) / 2;
    Reserve(n);
    for (int i = 0; i < n; ++i) words[i] = 0;
    for (int i = 0; i < count; ++i) words[i / 2] |= uint32_t(halves[i]) << (16 * (i % 2));
    length = n;
    Normalise();
}

// Parses decimal, or hexadecimal after 0x or 0X. A null pointer gives zero and counts as success.
// On a bad character it returns false, and the number keeps the value of the digits read so far.
bool BigNumber::SetText(const char* text) {
    SetValue(0);
    if (text == nullptr) return true;
    uint32_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    for (; *text != 0; ++text) {
        const char c = *text;
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else
            return false;
        // Horner's rule: "12" goes 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
        MultiplyValue(base);
        AddValue(digit);
    }
    return true;
}

// ---- Export and inspection ---------------------------------------------------------------------

void BigNumber::GetBytes(uint8_t* buffer, size_t n) const {
    // Writes big-endian into exactly n bytes. A short number is padded with zeros in front, and a
    // long one loses its high bytes: 0x010203 gives 00 01 02 03 for n = 4 and 02 03 for n = 2.
    for (size_t i = 0; i < n; ++i) {
        const size_t fromBottom = n - 1 - i;
        const size_t word = fromBottom / 4;
        buffer[i] = word < size_t(length) ? uint8_t(words[word] >> (8 * (fromBottom % 4))) : 0;
    }
}

int BigNumber::ByteCount() const { return (BitLength() + 7) / 8; }

int BigNumber::BitLength() const {
    if (length == 0) return 0;
    // Exact only because the top word is non-zero. For the words {0, 5} it is 64 - 29 = 35.
    return 32 * length - LeadingZeros(words[length - 1]);
}

// Bits outside the stored words read as 0, so callers may test any index, even on a zero number.
int BigNumber::TestBit(int i) const {
    if (i < 0 || i >= 32 * length) return 0;
    return int((words[i / 32] >> (i % 32)) & 1);
}

// The record is a two-byte little-endian count followed by that many bytes, least significant
// first. The size is checked before anything is written, as the count cannot exceed 0xFFFF.
bool BigNumber::Write(std::FILE* file) const {
    const int n = ByteCount();
    if (n > 0xFFFF) return false;
    const uint8_t count[2] = {uint8_t(n), uint8_t(n >> 8)};
    if (std::fwrite(count, 1, 2, file) != 2) return false;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = uint8_t(words[i / 4] >> (8 * (i % 4)));
        if (std::fputc(b, file) == EOF) return false;
    }
    return true;
}

// Reads the record that Write produces. The bytes go to a buffer first, so a short read leaves the
// number unchanged.
bool BigNumber::Read(std::FILE* file) {
    uint8_t count[2];
    if (std::fread(count, 1, 2, file) != 2) return false;
    const size_t n = size_t(count[0]) | size_t(count[1]) << 8;
    std::vector<uint8_t> buffer(n);
    if (std::fread(buffer.data(), 1, n, file) != n) return false;
    SetRawBytes(buffer.data(), n);
    return true;
}

// ---- Comparison --------------------------------------------------------------------------------

int BigNumber::Compare(const BigNumber& other) const {
    // With no leading zero words, the number with more words is the larger one, and only equal
    // lengths need a word-by-word comparison.
    if (length != other.length) return length < other.length ? -1 : 1;
    return WordsCompare(words, other.words, length);
}

bool BigNumber::Equals(uint32_t v) const {
    if (v == 0) return length == 0;
    return length == 1 && words[0] == v;
}

bool BigNumber::LessThanValue(uint32_t v) const {
    if (length > 1) return false;
    return (length == 0 ? 0 : words[0]) < v;
}

// ---- Addition and subtraction ------------------------------------------------------------------

void BigNumber::Add(const BigNumber& other) {
    // One word beyond the longer operand leaves room for a final carry: 0xFFFFFFFF + 1 becomes the
    // words {0, 1}.
    const int n = std::max(length, other.length);
    Grow(n + 1);
    for (int i = length; i < n; ++i) words[i] = 0;
    // other may be this number itself: its words are read before they are overwritten.
    const int shorter = other.length;
    uint32_t carry = WordsAdd(words, other.words, shorter);
    for (int i = shorter; carry && i < n; ++i) carry = WordAddTo(&words[i], carry);
    length = n;
    if (carry) words[length++] = carry;
}

void BigNumber::AddValue(uint32_t v) {
    if (v == 0) return;
    Grow(length + 1);
    // v enters as if it were a carry into word 0; later words receive at most 1. For a zero number
    // the loop does not run and v itself becomes the first word.
    uint32_t carry = v;
    for (int i = 0; carry && i < length; ++i) carry = WordAddTo(&words[i], carry);
    if (carry) words[length++] = carry;
}

void BigNumber::Subtract(const BigNumber& other) {
    // Values are unsigned, so a negative result is refused before any word changes. The check also
    // ensures that other has no more words than this number.
    if (Compare(other) < 0) throw BigNumberException{bnNegativeResult};
    uint32_t borrow = WordsSub(words, other.words, other.length);
    for (int i = other.length; borrow && i < length; ++i) borrow = WordSubFrom(&words[i], borrow);
    Normalise();
}

void BigNumber::SubtractValue(uint32_t v) {
    if (LessThanValue(v)) throw BigNumberException{bnNegativeResult};
    uint32_t borrow = v;
    for (int i = 0; borrow && i < length; ++i) borrow = WordSubFrom(&words[i], borrow);
    Normalise();
}

// ---- Multiplication ----------------------------------------------------------------------------

void BigNumber::Multiply(const BigNumber& other) {
    // The in-place method below destroys this operand as it goes, so a number multiplied by itself
    // is sent to Square, which works from a copy.
    if (other.words == words) {
        Square();
        return;
    }
    if (length == 0 || other.length == 0) {
        length = 0;
        return;
    }
    // With n = 2 and m = 3, the old words move to positions 3 and 4. Row 0 adds into words 0 to 2
    // and puts its carry in word 3, where x_0 had been; row 1 does the same one place higher.
    const int n = length;
    const int m = other.length;
    Grow(n + m + 1);
    // The words of this move up by m; each x_i, once consumed, is overwritten by the carry word of
    // its own row, so the product builds in place without a second buffer.
    WordsShiftUp(words, n, m);
    for (int i = 0; i < n; ++i) WordsMulAdd(words + i, other.words, m, words[m + i]);
    length = n + m;
    Normalise();
}

void BigNumber::Square() {
    if (length == 0) return;
    const int n = length;
    // The copy supplies the factors while this array becomes the result, which also lets Reserve
    // discard the old contents. It is grown to 2n words because it later holds the squares.
    BigNumber x(*this);
    x.Grow(2 * n);
    Reserve(2 * n + 1);
    std::memset(words, 0, size_t(2 * n + 1) * 4);
    // Each cross product x_i * x_j (j < i) once, then doubled.
    for (int i = 1; i < n; ++i) {
        // Row i adds x_i * x[0..i-1] at position i; the carry word lands on word 2i, which no
        // earlier row has reached yet.
        WordsMulAdd(words + i, x.words, i, x.words[i]);
    }
    WordsShiftLeftBits(words, 2 * n, 1);
    // Replaces x by its diagonal terms x_i * x_i, each two words wide at position 2i. For two
    // words the total is x_0² + 2·x_0·x_1·2^32 + x_1²·2^64. x is no longer needed as a factor
    // here.
    WordsSquare(x.words, x.words, n);
    WordsAdd(words, x.words, 2 * n);
    length = 2 * n;
    Normalise();
}

void BigNumber::MultiplyValue(uint32_t v) {
    if (v == 1) return;
    if (v == 0 || length == 0) {
        length = 0;
        return;
    }
    Grow(length + 1);
    const uint32_t carry = WordsMulWord(words, length, v);
    if (carry) words[length++] = carry;
}

// ---- Division ----------------------------------------------------------------------------------

void BigNumber::DivideValue(uint32_t v) {
    if (v == 0) throw BigNumberException{bnDivisionByZero};
    WordsDivWord(words, length, v);
    Normalise();
}

uint32_t BigNumber::ModValue(uint32_t v) const {
    if (v == 0) throw BigNumberException{bnDivisionByZero};
    return WordsModWord(words, length, v);
}

// Leaves the remainder in this number and stores the quotient if the pointer is not null. quotient
// must be a different object from this number, since both results are written. A dividend smaller
// than the divisor is already its own remainder.
void BigNumber::DivMod(const BigNumber& divisor, BigNumber* quotient) {
    if (divisor.length == 0) throw BigNumberException{bnDivisionByZero};
    if (Compare(divisor) < 0) {
        if (quotient) quotient->SetValue(0);
        return;
    }
    if (divisor.length == 1) {
        // Word division needs no estimates. Taking this path also guarantees at least two divisor
        // words below, where d0 is read.
        const uint32_t d = divisor.words[0];
        if (quotient) {
            quotient->Assign(*this);
            SetValue(WordsDivWord(quotient->words, quotient->length, d));
            quotient->Normalise();
        } else {
            SetValue(WordsModWord(words, length, d));
        }
        return;
    }

    // The normalised divisor is scratch of this thread, so that long divisions on the terminal
    // thread and on card threads never share it.
    thread_local BigNumber v;
    v.Assign(divisor);
    const int n = v.length;
    // Schoolbook long division needs the divisor's top bit set for its digit estimates to be
    // close. Shifting both operands by the same amount leaves the quotient unchanged and scales
    // only the remainder, which is shifted back at the end.
    const int shift = LeadingZeros(v.words[n - 1]);
    // The extra word receives the bits shifted out of the dividend, and the first window needs it
    // even when shift is 0.
    Grow(length + 1);
    words[length] = 0;
    if (shift != 0) {
        WordsShiftLeftBits(v.words, n, shift);
        words[length] = WordsShiftLeftBits(words, length, shift);
    }
    // The dividend now has length + 1 words (the top one possibly 0); one digit per window.
    const int digits = length + 1 - n;
    if (quotient) {
        quotient->Reserve(digits);
        quotient->length = digits;
    }
    const uint32_t d1 = v.words[n - 1];
    const uint32_t d0 = v.words[n - 2];
    for (int j = digits - 1; j >= 0; --j) {
        uint32_t* window = words + j;  // n + 1 words
        uint32_t q = QuotientDigit(window[n], window[n - 1], window[n - 2], d1, d0);
        // A non-zero return is a borrow out of the window, meaning q times the divisor exceeded
        // it. After each step the window holds less than the divisor, so the next digit again fits
        // one word.
        if (q != 0 && WordsMulSub(window, v.words, n, q)) {
            // The estimate was one too large: add the divisor back.
            WordsAdd(window, v.words, n);
            window[n] = 0;
            --q;
        }
        if (quotient) quotient->words[j] = q;
    }
    // The remainder is below the divisor, so n words hold it.
    length = n;
    if (shift != 0) WordsShiftRightBits(words, n, shift);
    Normalise();
    if (quotient) quotient->Normalise();
}

// DivMod leaves the remainder here, which is then replaced by the quotient.
void BigNumber::Divide(const BigNumber& d) {
    BigNumber q;
    DivMod(d, &q);
    *this = std::move(q);
}

// ---- Shifts and bits ---------------------------------------------------------------------------

void BigNumber::ShiftLeft(int bits) {
    if (bits <= 0 || length == 0) return;
    const int wordShift = bits / 32;
    const int bitShift = bits % 32;
    Grow(length + wordShift + 1);
    uint32_t top = 0;
    // A shift of 40 bits is 8 bits within words and then 1 whole word. Bits pushed out of the top
    // go into an extra word, which Normalise drops if it is zero.
    if (bitShift != 0) top = WordsShiftLeftBits(words, length, bitShift);
    words[length] = top;
    WordsShiftUp(words, length + 1, wordShift);
    length += wordShift + 1;
    Normalise();
}

// Bits shifted below position 0 are lost; a shift by the full width or more gives zero.
void BigNumber::ShiftRight(int bits) {
    if (bits <= 0 || length == 0) return;
    if (bits >= 32 * length) {
        length = 0;
        return;
    }
    const int wordShift = bits / 32;
    const int bitShift = bits % 32;
    WordsShiftDown(words, length, wordShift);
    length -= wordShift;
    if (bitShift != 0) WordsShiftRightBits(words, length, bitShift);
    Normalise();
}

// Setting a bit beyond the top extends the number and clears the gap; clearing one there changes
// nothing, as it already reads as 0. A negative index is ignored.
void BigNumber::SetBit(int i, bool on) {
    if (i < 0) return;
    const int word = i / 32;
    const uint32_t mask = uint32_t(1) << (i % 32);
    if (on) {
        if (word >= length) {
            Grow(word + 1);
            for (int k = length; k <= word; ++k) words[k] = 0;
            length = word + 1;
        }
        words[word] |= mask;
    } else if (word < length) {
        words[word] &= ~mask;
        Normalise();
    }
}

// Keeps the low n words, which is reduction modulo 2^(32n).
void BigNumber::Truncate(int n) {
    if (n < 0) n = 0;
    if (length > n) {
        length = n;
        Normalise();
    }
}

// ---- Number theory -----------------------------------------------------------------------------

void BigNumber::ModExp(const BigNumber& exponent, const BigNumber& modulus) {
    // An odd modulus takes Montgomery reduction instead of a long division after every step.
    if (modulus.TestBit(0) && !modulus.Equals(1u)) {
        MontgomeryModExp(*this, exponent, modulus);
        return;
    }
    // Plain square-and-multiply from the top exponent bit. For exponent 5, binary 101, the value
    // goes a, a², a⁴, a⁵, and reducing after every product keeps it from growing.
    Mod(modulus);
    const BigNumber base(*this);
    SetValue(1);
    for (int bit = exponent.BitLength() - 1; bit >= 0; --bit) {
        Square();
        Mod(modulus);
        if (exponent.TestBit(bit)) {
            Multiply(base);
            Mod(modulus);
        }
    }
}

// On success this number becomes its inverse modulo m. On failure it becomes the common divisor of
// the two, which is m itself when the number is a multiple of m.
bool BigNumber::ModInverse(const BigNumber& m) {
    Mod(m);
    if (length == 0) {
        Assign(m);
        return false;
    }
    if (Equals(1u)) return true;
    // Extended Euclid: s = -cs * a and r = cr * a (mod m) hold throughout.
    BigNumber s(m);
    BigNumber r(*this);
    BigNumber cs(0u);
    BigNumber cr(1u);
    BigNumber q;
    for (;;) {
        // Taking q * r from s adds q * cr to cs. Keeping the sign of cs outside the variable means
        // both cofactors only ever grow, so unsigned numbers suffice.
        s.DivMod(r, &q);
        if (s.IsZero()) {
            *this = std::move(r);
            return false;
        }
        q.Multiply(cr);
        cs.Add(q);
        if (s.Equals(1u)) {
            // s = 1 means -cs * a = 1, so the inverse is m - cs. For a = 3, m = 7: q = 2, s = 1,
            // cs = 2, and 7 - 2 = 5, with 3 * 5 = 15 = 1 mod 7.
            Assign(m);
            Subtract(cs);
            return true;
        }
        r.DivMod(s, &q);
        if (r.IsZero()) {
            *this = std::move(s);
            return false;
        }
        q.Multiply(cs);
        cr.Add(q);
        if (r.Equals(1u)) {
            *this = std::move(cr);
            return true;
        }
    }
}

// Euclid's algorithm, with the two numbers reducing each other in turn. For 12 and 18, b becomes
// 6, then 12 mod 6 is 0 and 6 is the result. This number must not be zero, as it is the first
// divisor.
void BigNumber::Gcd(const BigNumber& other) {
    BigNumber b(other);
    for (;;) {
        b.Mod(*this);
        if (b.IsZero()) return;  // this is the gcd
        Mod(b);
        if (IsZero()) {
            *this = std::move(b);
            return;
        }
    }
}

// Jacobi symbol (a/n) for odd n: 1, -1, or 0 when they share a factor. For 5 and 7, the swap
// leaves 2 over 5, and removing the single 2 flips the sign because 5 mod 8 is 5, giving -1.
int JacobiWord(uint32_t a, uint32_t n) {
    if (n == 0 || (n & 1) == 0) throw BigNumberException{bnEvenModulus};
    int result = 1;
    a %= n;
    while (a != 0) {
        const int twos = __builtin_ctz(a);
        a >>= twos;
        if ((twos & 1) && ((n & 7) == 3 || (n & 7) == 5)) result = -result;
        // Quadratic reciprocity: swapping the two odd numbers changes the sign only if both are 3
        // modulo 4.
        if ((a & 3) == 3 && (n & 3) == 3) result = -result;
        const uint32_t t = n % a;
        n = a;
        a = t;
    }
    // n has ended as the gcd, so anything but 1 means a common factor.
    return n == 1 ? result : 0;
}

int JacobiValue(uint32_t a, const BigNumber& n) {
    if (n.length == 0 || (n.words[0] & 1) == 0) throw BigNumberException{bnEvenModulus};
    if (n.length == 1) return JacobiWord(a, n.words[0]);
    // n > a here; n > 1.
    if (a == 0) return 0;
    int result = 1;
    const int twos = __builtin_ctz(a);
    a >>= twos;
    const uint32_t n8 = n.words[0] & 7;
    if ((twos & 1) && (n8 == 3 || n8 == 5)) result = -result;
    if ((a & 3) == 3 && (n.words[0] & 3) == 3) result = -result;
    if (a == 1) return result;
    // After one reciprocity step the large number is needed only modulo a, so the rest runs on
    // single words.
    return result * JacobiWord(n.ModValue(a), a);
}

int BigNumber::Jacobi(const BigNumber& modulus) const {
    if (modulus.length == 0 || (modulus.words[0] & 1) == 0) throw BigNumberException{bnEvenModulus};
    BigNumber a(*this);
    BigNumber n(modulus);
    a.Mod(n);
    int result = 1;
    // Reciprocity on big numbers until one side fits a word.
    while (n.length > 1) {
        if (a.length <= 1) return result * JacobiValue(a.length ? a.words[0] : 0, n);
        int twos = 0;
        while (a.TestBit(twos) == 0) ++twos;
        a.ShiftRight(twos);
        const uint32_t n8 = n.words[0] & 7;
        if ((twos & 1) && (n8 == 3 || n8 == 5)) result = -result;
        if ((a.words[0] & 3) == 3 && (n.words[0] & 3) == 3) result = -result;
        // a is odd after the shift, so the swap keeps n odd. The new a is smaller than the new n,
        // and therefore fits one word once n does.
        n.Mod(a);
        std::swap(a, n);
    }
    return result * JacobiWord(a.length ? a.words[0] : 0, n.words[0]);
}

// Larger candidates need fewer rounds. 1024 bits first meets the threshold 927 at index 2, giving
// 4 rounds; sizes below 160 bits get 50.
int MillerRabinRounds(int bits) {
    static constexpr int thresholds[] = {1854, 1233, 927, 747, 627, 543, 480, 431, 393, 361, 335,
                                         314,  295,  279, 265, 253, 242, 232, 223, 216, 209, 202,
                                         196,  191,  186, 182, 178, 174, 170, 167, 164, 161, 160};
    for (int i = 0; i < int(std::size(thresholds)); ++i) {
        if (bits >= thresholds[i]) return i + 2;
    }
    return 50;
}

namespace {

// Every odd prime below 256.
constexpr uint8_t kSmallPrimes[] = {3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,
                                    41,  43,  47,  53,  59,  61,  67,  71,  73,  79,  83,
                                    89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139,
                                    149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197,
                                    199, 211, 223, 227, 229, 233, 239, 241, 251};
static_assert(std::size(kSmallPrimes) == 53);

}  // namespace

bool BigNumber::IsProbablePrime(int rounds) const { return ProbablePrime(rounds, &BigNumber::Random); }

bool BigNumber::IsProbablePrimeKey(int rounds) const { return ProbablePrime(rounds, &BigNumber::SecretRandom); }

// Trial division by small primes rejects most composites cheaply before the Miller-Rabin rounds.
// randomBase selects the generator for the bases, which is the only difference between the two
// public tests. rounds = 0 picks a count from the size.
bool BigNumber::ProbablePrime(int rounds, void (BigNumber::*randomBase)(int)) const {
    if (length == 0) return false;
    // Small values are looked up, because the trial division below would reject a small prime as a
    // multiple of itself.
    if (length == 1 && words[0] < 256) {
        if (words[0] == 2) return true;
        for (uint8_t p : kSmallPrimes) {
            if (words[0] == p) return true;
        }
        return false;
    }
    if ((words[0] & 1) == 0) return false;
    for (uint8_t p : kSmallPrimes) {
        if (ModValue(p) == 0) return false;
    }
    // A composite up to 0xFFFF has a prime factor below 256, and those have all been tried, so the
    // answer here is certain.
    if (length == 1 && words[0] <= 0xFFFF) return true;

    // Splits n - 1 into q * 2^s with q odd; for 65537, s is 16 and q is 1.
    BigNumber minusOne(*this);
    minusOne.SubtractValue(1);
    int s = 0;
    while (minusOne.TestBit(s) == 0) ++s;
    BigNumber q(minusOne);
    q.ShiftRight(s);
    if (rounds == 0) rounds = MillerRabinRounds(BitLength());

    BigNumber a;
    for (int round = 0; round < rounds; ++round) {
        (a.*randomBase)(32);
        // Maps the base into 2 to n - 2, since 1 and n - 1 would pass for any odd n. A longer
        // number already exceeds every 32-bit base.
        if (length == 1) a.SetValue(a.words[0] % (words[0] - 3) + 2);
        a.ModExp(q, *this);
        if (a.Equals(1u) || a.Equals(minusOne)) continue;
        bool passed = false;
        for (int i = 1; i < s; ++i) {
            a.Square();
            a.Mod(*this);
            // The value before squaring was neither 1 nor -1, so it is a square root of 1 that
            // cannot exist modulo a prime.
            if (a.Equals(1u)) return false;
            if (a.Equals(minusOne)) {
                passed = true;
                break;
            }
        }
        if (!passed) return false;
    }
    return true;
}

// Draws a fresh number for every attempt. The low bit is forced on, so 2 is never returned.
void BigNumber::RandomPrime(int bits, int rounds) {
    do {
        Random(bits);
        SetBit(0, true);
    } while (!IsProbablePrime(rounds));
}

// Compares little-endian arrays of equal size from their most significant end. Only the sign of
// the result matters, and it stops at the first difference.
int CompareBytesFromTop(const uint8_t* a, const uint8_t* b, size_t n) {
    while (n > 0) {
        --n;
        if (a[n] != b[n]) return int(a[n]) - int(b[n]);
    }
    return 0;
}

// ---- Operators and text ------------------------------------------------------------------------

BigNumber operator+(const BigNumber& a, const BigNumber& b) {
    BigNumber r(a);
    r.Add(b);
    return r;
}

BigNumber operator-(const BigNumber& a, const BigNumber& b) {
    BigNumber r(a);
    r.Subtract(b);
    return r;
}

BigNumber operator*(const BigNumber& a, const BigNumber& b) {
    BigNumber r(a);
    r.Multiply(b);
    return r;
}

BigNumber operator/(const BigNumber& a, const BigNumber& b) {
    BigNumber r(a);
    r.Divide(b);
    return r;
}

BigNumber operator%(const BigNumber& a, const BigNumber& b) {
    BigNumber r(a);
    r.Mod(b);
    return r;
}

std::ostream& operator<<(std::ostream& os, const BigNumber& n) {
    const std::ios_base::fmtflags basefield = os.flags() & std::ios_base::basefield;
    // Follows the stream's std::hex and std::oct settings; anything else prints in decimal.
    const uint32_t base = basefield == std::ios_base::hex ? 16 : basefield == std::ios_base::oct ? 8 : 10;
    if (n.IsZero()) {
        os << 0;
        return os;
    }
    // Peel off chunks of several digits per word division, then split each chunk.
    uint32_t chunkBase = base;
    int chunkDigits = 1;
    // Ends with the largest power of the base that fits a word: 10^9 with 9 digits for decimal,
    // 16^7 with 7 for hexadecimal.
    while (uint64_t(chunkBase) * base <= kDigitMask) {
        chunkBase *= base;
        ++chunkDigits;
    }
    BigNumber x(n);
    std::string digits;  // least significant first
    while (!x.IsZero()) {
        uint32_t chunk = WordsDivWord(x.words, x.length, chunkBase);
        x.Normalise();
        // Zeros inside the number must be kept, and those in front dropped. 1000000005 splits into
        // chunk 5 with 1 remaining, so nine digits are emitted; the last chunk, 1, emits only one.
        for (int i = 0; i < chunkDigits && (chunk != 0 || !x.IsZero()); ++i) {
            digits.push_back(char(chunk % base));
            chunk /= base;
        }
    }
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) os << int(*it);
    return os;
}

}  // namespace crypto
