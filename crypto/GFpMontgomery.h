// Montgomery multiplication modulo an odd prime p.
//
// R = 2^(32 * wordCount) with wordCount = L / 4 + 1 (L the significant bytes of p), so R > 256 p.
// Values in Montgomery form stand for x * R mod p and are kept partially reduced: every result
// of Reduce, Multiply and Square is below 2p when its inputs' product is below p * R (for example
// two values below 2p). They are brought below p only when they leave Montgomery form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/BigNumber.h"

namespace crypto {

struct MontgomeryException {
    std::string text;  // at most 256 bytes
};

class GFpMontgomery {
public:
    // The stored form of the constants: L; p as L big-endian bytes; R mod p and R^2 mod p as L
    // raw bytes each; -p^-1 mod R as 4 * (L / 4 + 1) raw bytes.
    struct Record {
        int32_t byteLength;
        const uint8_t* p;
        const uint8_t* rModP;
        const uint8_t* r2ModP;
        const uint8_t* nPrime;
    };

    // Computes every constant for p; an even p (no inverse modulo R) throws MontgomeryException
    // "Inversion failed in GFpMontgomery::Setup".
    void Setup(const BigNumber& p);
    // Takes the constants from a stored record.
    void Load(const Record& record);

    // x := x * R^-1 mod p, partially reduced (word-serial REDC). x below p * R gives a result
    // below 2p.
    void Reduce(BigNumber& x) const;
    // x := x^2 * R^-1 mod p.
    void Square(BigNumber& x) const { Multiply(x, x); }
    // x := x * y * R^-1 mod p; y may be x itself.
    void Multiply(BigNumber& x, const BigNumber& y) const;
    // x := x * R mod p (partially reduced): x enters Montgomery form.
    void ToMontgomery(BigNumber& x) const { Multiply(x, r2ModP); }
    // x leaves Montgomery form: Reduce, then fully reduced below p.
    void FromMontgomery(BigNumber& x) const;

    int32_t byteLength = 0;  // L
    int32_t wordCount = 0;   // L / 4 + 1
    BigNumber p;
    BigNumber rModP;   // the Montgomery form of 1
    BigNumber r2ModP;
    BigNumber nPrime;  // -p^-1 mod R; only the lowest word is used
    BigNumber pShifted;  // 256 p

private:
    // p in 64-bit limbs and -p^-1 mod 2^64, for the products.
    std::vector<uint64_t> pLimbs_;
    uint64_t nPrime64_ = 0;

    void Finish();
    // The lowest word of nPrime, read once per operation.
    uint32_t NPrime0() const { return nPrime.IsZero() ? 0 : nPrime.words[0]; }
    // (t + m p) / R over the 2 * wordCount + 1 words at t (m chosen word by word so that the low
    // wordCount words vanish); the result is written to x.
    void ReduceWords(uint32_t* t, int tWords, BigNumber& x) const;
};

}  // namespace crypto
