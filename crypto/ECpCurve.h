// Short Weierstrass curves y^2 = x^3 + ax + b over a prime field: points, the fixed-base comb
// table, point multiplication, ECDSA and Nyberg-Rueppel signatures, and the curve records (the
// 19 built-in curves and curve-parameter files, tag "VQEC").
//
// Field elements and scalars are exchanged as L big-endian bytes, L the byte length of p. The
// inner loops run in Montgomery form on Jacobian coordinates: on fixed-size field elements
// (ECpFixedArithmetic) for a p of up to 576 bits, else on BigNumber (GFpMontgomery, whose form
// the curve records and the comb table keep). A curve whose record gives a factor u runs them on
// the isomorphic curve with a' = a u^4 = -3.
//
// A loaded curve is immutable: every operation is const on it and keeps its temporaries in
// locals, so one curve may serve several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/BigNumber.h"
#include "crypto/GFpElement.h"
#include "crypto/GFpMontgomery.h"

namespace crypto {

struct ECpException {
    std::string text;  // at most 256 bytes
};

class ECpCurve;
class ECpFixedArithmetic;

// An affine point; (0, 0) is the point at infinity.
class ECpPoint {
public:
    explicit ECpPoint(const ECpCurve* curve);
    ECpPoint(const ECpCurve* curve, const BigNumber& x, const BigNumber& y);
    ECpPoint(const ECpPoint& other) = default;
    ECpPoint& operator=(const ECpPoint& other);

    bool IsInfinity() const { return x.IsZero() && y.IsZero(); }
    void SetInfinity();
    // Coordinates below p that satisfy the curve equation (infinity does not count).
    bool IsOnCurve() const;

    // The affine group law on the curve.
    void Add(const ECpPoint& q);
    void Subtract(const ECpPoint& q);
    void Double();
    // this := k * this, in Montgomery form on Jacobian coordinates: a width-5 NAF (width 4 up to
    // 192 bits) on fixed-size elements, or the signed binary method on BigNumber.
    void Multiply(const BigNumber& k);

    // From L bytes of x and a byte 0 or 1 giving the parity of y. False (point unchanged) for
    // another parity byte, x = 0 with parity 1, x not below p, or no square root.
    bool Decompress(const uint8_t* bytes);
    // x as L bytes, then one byte with the lowest bit of y.
    void Compress(uint8_t* out) const;
    // x then y, L bytes each.
    void GetBytes(uint8_t* out) const;

    const ECpCurve* curve;
    GFpElement x;
    GFpElement y;
};

// A point in Jacobian coordinates (X / D^2, Y / D^3) on the curve itself, in ordinary form;
// D = 0 is infinity.
class ECpProjectivePoint {
public:
    explicit ECpProjectivePoint(const ECpCurve* curve);
    explicit ECpProjectivePoint(const ECpPoint& affine);

    bool IsInfinity() const { return D.IsZero(); }
    ECpPoint ToAffine() const;
    void Double();
    void Add(const ECpProjectivePoint& q);
    void Subtract(const ECpProjectivePoint& q);
    // this := k * this by the signed binary method.
    void Multiply(const BigNumber& k);
    bool Equals(const ECpProjectivePoint& q) const;
    bool Equals(const ECpPoint& q) const { return Equals(ECpProjectivePoint(q)); }
    // The same point with (X lambda^2, Y lambda^3, D lambda) for a random non-zero lambda.
    void Randomise();

    const ECpCurve* curve;
    GFpElement X;
    GFpElement Y;
    GFpElement D;
};

// A point in Montgomery form on the working curve (affine).
struct MontgomeryPoint {
    BigNumber x;
    BigNumber y;
};

// The comb table: count = 2^w points; entry j is G_w + sum(+-G_i, i < w), + where bit i of j is
// set, with G_i = 2^(i d) G on the working curve, kept in Montgomery form.
class ECpPointTable {
public:
    // count, top, bottom, spacing, then count points of 2L raw bytes (x then y, Montgomery form,
    // least significant byte first).
    struct Record {
        uint16_t count;
        uint16_t top;
        uint16_t bottom;
        uint16_t spacing;
        const uint8_t* points;
    };

    void CopyFrom(const Record& record);
    // Computes the table for the curve's G; count must be a positive power of two, else
    // ECpException "nPoints not power of 2".
    void Build(int count);
    void Clear();

    int count = 0;
    int top = 0;
    int bottom = 0;
    int spacing = 0;
    const ECpCurve* curve = nullptr;
    std::vector<MontgomeryPoint> points;
};

class ECpCurve {
public:
    // The stored form of a curve. Numbers are L big-endian bytes unless said otherwise; the
    // optional parts are null when absent. Built-in records carry neither Montgomery constants
    // nor a table: Load computes them.
    struct Record {
        const char* name;
        int32_t byteLength;
        const uint8_t* p;
        const uint8_t* a;
        const uint8_t* b;
        const uint8_t* n;
        const uint8_t* gx;
        const uint8_t* gy;
        const uint8_t* aMontgomery;  // a R mod p; null: the doubling uses a = -3
        const uint8_t* u;            // null: no isomorphism
        const GFpMontgomery::Record* montgomery;
        const ECpPointTable::Record* table;
    };

    enum class FileResult { Loaded, FormatError, VersionError };
    static constexpr int BuiltInCurveCount = 19;
    static constexpr int FileSizeLimit = 65536;

    ECpCurve();
    ~ECpCurve();
    ECpCurve(const ECpCurve&) = delete;
    ECpCurve& operator=(const ECpCurve&) = delete;

    // Fills the curve from a record (computing what the record leaves out), and prepares the
    // fixed-size arithmetic of its point multiplications from the loaded values and table.
    void Load(const Record& record);
    // Loads the contents of a curve-parameter file (with or without the "VQEC" header). Refused
    // contents leave the curve in an unspecified state.
    FileResult LoadFile(const std::vector<uint8_t>& file);
    // Built-in curve 1-19, shared and built once per process; null for another number.
    static std::shared_ptr<const ECpCurve> BuiltIn(int number);

    // A point with a random x: x drawn again until x^3 + ax + b has a square root. Throws
    // ECpException "no point found" after 1000 draws (a curve file whose p is not prime).
    ECpPoint RandomPoint() const;

    // result := k * G with the comb table.
    void CombMultiply(const BigNumber& k, ECpPoint& result) const;

    // ECDSA: r || s, L bytes each, into out (2L bytes); random holds L + 4 bytes. The
    // verifications refuse a key q at infinity or off the curve.
    void SignEcdsa(const BigNumber& d, const uint8_t* hash, size_t length, const uint8_t* random, uint8_t* out) const;
    bool VerifyEcdsa(const ECpPoint& q, const uint8_t* hash, size_t length, const uint8_t* signature) const;
    // Nyberg-Rueppel (ECSP-NR / ECVP-NR), same shapes.
    void SignNr(const BigNumber& d, const uint8_t* hash, size_t length, const uint8_t* random, uint8_t* out) const;
    bool VerifyNr(const ECpPoint& q, const uint8_t* hash, size_t length, const uint8_t* signature) const;

    std::string name;
    BigNumber p;
    int32_t L = 0;
    BigNumber a;
    BigNumber b;
    BigNumber n;
    ECpPoint G;
    bool aIsMinus3 = true;
    BigNumber aMontgomery;
    bool isomorphic = false;
    BigNumber u;
    GFpMontgomery montgomery;
    ECpPointTable comb;

    // The a of the curve the inner loops run on: -3 mod p on the isomorphic curve, else a.
    BigNumber workingA;

    // The point multiplications on fixed-size field elements; null when p is too long for them
    // (the multiplications then run on BigNumber).
    const ECpFixedArithmetic* Fixed() const { return fixed_.get(); }

private:
    std::unique_ptr<const ECpFixedArithmetic> fixed_;

    // e from the hash: its first min(length, L) bytes, shifted right when all L are taken.
    BigNumber HashToInteger(const uint8_t* hash, size_t length, int extraShift) const;
};

}  // namespace crypto
