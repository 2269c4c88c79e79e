// EC-167 and EC-211: polynomial-basis field arithmetic, points, parameters and signatures.
#include "crypto/EC167.h"

#include "cardcomm/Sha1.h"
#include "cardcomm/Sha2.h"

namespace crypto {

namespace {

using u128 = unsigned __int128;

// Carry-less product of two 64-bit polynomials, four bits of b at a time.
u128 CarrylessMultiply(uint64_t a, uint64_t b) {
    // table[i] is a times the 4-bit polynomial i. It has up to 67 bits, hence the 128-bit entries.
    // Even entries are half the index shifted by one, odd ones add a: for a = 3, table[2] = 6 and
    // table[3] = 6 ^ 3 = 5, that is (x + 1)^2 = x^2 + 1.
    u128 table[16];
    table[0] = 0;
    table[1] = a;
    for (int i = 2; i < 16; ++i) table[i] = (i & 1) ? table[i - 1] ^ a : table[i / 2] << 1;
    u128 r = 0;
    // Horner's scheme from the top four bits of b down. The product has degree 126 at most, so the
    // shifts lose no bits.
    for (int j = 15; j >= 0; --j) {
        r <<= 4;
        r ^= table[(b >> (4 * j)) & 15];
    }
    return r;
}

// Degree of the highest term, -1 for the zero polynomial. The zero test on each word is needed
// because __builtin_clzll is undefined for 0. Example: word 2 holding 0x80 has 56 leading zeros,
// giving 128 + 63 - 56 = 135.
template <size_t N>
int PolynomialDegree(const std::array<uint64_t, N>& e) {
    for (size_t i = N; i-- > 0;)
        if (e[i] != 0) return int(64 * i) + 63 - __builtin_clzll(e[i]);
    return -1;
}

// Divides by x, which is exact only when bit 0 is clear. Going from the low word up reads e[i + 1]
// before it is shifted itself.
template <size_t N>
void ShiftRightOne(std::array<uint64_t, N>& e) {
    for (size_t i = 0; i < N; ++i) e[i] = (e[i] >> 1) | (i + 1 < N ? e[i + 1] << 63 : 0);
}

template <size_t N>
bool IsOne(const std::array<uint64_t, N>& e) {
    if (e[0] != 1) return false;
    for (size_t i = 1; i < N; ++i)
        if (e[i] != 0) return false;
    return true;
}

}  // namespace

template <int M, size_t Bytes, int... Taps>
void PolynomialField<M, Bytes, Taps...>::Multiply(Element& r, const Element& a, const Element& b) {
    // The double-length product is collected aside and r is written last, so r may be the same
    // element as a or b.
    std::array<uint64_t, 2 * Words> p{};
    for (size_t i = 0; i < Words; ++i) {
        for (size_t j = 0; j < Words; ++j) {
            const u128 t = CarrylessMultiply(a[i], b[j]);
            p[i + j] ^= uint64_t(t);
            p[i + j + 1] ^= uint64_t(t >> 64);
        }
    }
    // x^M = the lower terms, from the top bit down (a term that lands at M or above is
    // reduced in its turn).
    for (int bit = 2 * M - 2; bit >= M; --bit) {
        if (!((p[size_t(bit) / 64] >> (bit % 64)) & 1)) continue;
        p[size_t(bit) / 64] ^= uint64_t(1) << (bit % 64);
        for (int tap : {Taps...}) {
            // Example for M = 167 with taps 6 and 0: bit 332 becomes bits 171 and 165, and 171
            // later becomes 10 and 4. The descending order works because each tap is below M, so a
            // target is below the bit it replaces.
            const int target = bit - M + tap;
            p[size_t(target) / 64] ^= uint64_t(1) << (target % 64);
        }
    }
    for (size_t i = 0; i < Words; ++i) r[i] = p[i];
}

// Binary extended Euclid on a and the modulus f, keeping g1 a = u and g2 a = v (mod f);
// dividing by x adds f first when the low bit is set.
template <int M, size_t Bytes, int... Taps>
void PolynomialField<M, Bytes, Taps...>::Invert(Element& r, const Element& a) {
    // Zero must leave here: the halving loop below would never find a set low bit in it.
    if (IsZeroElement(a)) {
        r = Element{};
        return;
    }
    Element f{};
    // The modulus includes its top term x^M, so an element must have room for bit M besides the M
    // coordinates.
    FlipCoordinate(f, M);
    for (int tap : {Taps...}) FlipCoordinate(f, tap);
    Element u = a, v = f, g1{}, g2{};
    g1[0] = 1;
    // Divides w by x until it is odd, and g with it modulo f. Since f has constant term 1, adding
    // it makes an odd g even without changing its residue. Example: for a = x and M = 167, u
    // becomes 1 and g1 = 1 becomes (1 + f) / x = x^166 + x^5, the inverse of x.
    auto halve = [&f](Element& w, Element& g) {
        while (!(w[0] & 1)) {
            ShiftRightOne(w);
            if (g[0] & 1) XorInto(g, f);
            ShiftRightOne(g);
        }
    };
    while (!IsOne(u) && !IsOne(v)) {
        halve(u, g1);
        if (IsOne(u)) break;
        halve(v, g2);
        if (IsOne(v)) break;
        // Both u and v are odd here, so their sum is even and the next round can divide again.
        // Adding into the one of higher degree, or into v on a tie, keeps the degrees from
        // growing. The g values get the same step to keep the invariant.
        if (PolynomialDegree(u) > PolynomialDegree(v)) {
            XorInto(u, v);
            XorInto(g1, g2);
        } else {
            XorInto(v, u);
            XorInto(g2, g1);
        }
    }
    r = IsOne(u) ? g1 : g2;
}

template <int M, size_t Bytes, int... Taps>
void PolynomialField<M, Bytes, Taps...>::Load(Element& e, const uint8_t* bytes) {
    e = Element{};
    // The bytes are big-endian while word 0 holds the lowest coordinates. Byte positions are
    // multiples of 8, so a byte does not straddle two words.
    for (size_t j = 0; j < Bytes; ++j) {
        const size_t bit = 8 * (Bytes - 1 - j);
        e[bit / 64] |= uint64_t(bytes[j]) << (bit % 64);
    }
    // Drops the bits from M up: bit 167 of the 21-byte form, bits 211 to 215 of the 27-byte form.
    // The selector that SetCompressed reads from the top bit is among them.
    if (M % 64 != 0) e[Words - 1] &= (uint64_t(1) << (M % 64)) - 1;
}

template <int M, size_t Bytes, int... Taps>
void PolynomialField<M, Bytes, Taps...>::Store(uint8_t* bytes, const Element& e) {
    for (size_t j = 0; j < Bytes; ++j) {
        const size_t bit = 8 * (Bytes - 1 - j);
        bytes[j] = uint8_t(e[bit / 64] >> (bit % 64));
    }
}

// The integer goes through the byte form, so it equals the big-endian reading of what Store
// writes.
template <int M, size_t Bytes, int... Taps>
BigNumber PolynomialField<M, Bytes, Taps...>::Integer(const Element& e) {
    uint8_t bytes[Bytes];
    Store(bytes, e);
    BigNumber v;
    v.SetBytes(bytes, Bytes);
    return v;
}

// ---- Points ------------------------------------------------------------------------------------

template <typename F>
bool PolynomialPoint<F>::IsOnCurve() const {
    return curve->math.IsOnCurve(Value());
}

template <typename F>
bool PolynomialPoint<F>::SetCompressed(const uint8_t* bytes) {
    // The selector shares the first byte with x, so it is read from the raw bytes; Load masks it
    // away.
    const bool selector = bytes[0] & 0x80;
    typename F::Element newX;
    F::Load(newX, bytes);
    BinaryPoint<F> p;
    // PointFromX is not used for x = 0. There the selector chooses between the point of order two
    // and the default point.
    if (IsZeroElement(newX)) {
        if (selector) p = curve->math.PointOfOrderTwo();
    } else if (!curve->math.PointFromX(newX, selector, p)) {
        return false;
    }
    x = p.x;
    y = p.y;
    return true;
}

template <typename F>
void PolynomialPoint<F>::GetCompressed(uint8_t* bytes) const {
    // Store overwrites the first byte, so the selector must be added afterwards. For x = 0 there
    // is no y/x, and the bit tells instead whether y is nonzero, matching SetCompressed.
    F::Store(bytes, x);
    const bool selector = IsZeroElement(x) ? !IsZeroElement(y) : BinaryCurve<F>::Selector(Value());
    if (selector) bytes[0] |= 0x80;
}

template <typename F>
void PolynomialPoint<F>::Double() {
    *this = PolynomialPoint(curve, curve->math.Double(Value()));
}

template <typename F>
void PolynomialPoint<F>::Add(const PolynomialPoint& other) {
    *this = PolynomialPoint(curve, curve->math.Sum(Value(), other.Value()));
}

template <typename F>
void PolynomialPoint<F>::Subtract(const PolynomialPoint& other) {
    *this = PolynomialPoint(curve, curve->math.Difference(Value(), other.Value()));
}

template <typename F>
bool PolynomialPoint<F>::Halve() {
    BinaryPoint<F> half;
    if (!curve->math.Halve(Value(), half)) return false;
    *this = PolynomialPoint(curve, half);
    return true;
}

template <typename F>
void PolynomialPoint<F>::MultiplyPlain(const BigNumber& k) {
    *this = PolynomialPoint(curve, curve->math.MultiplyPlain(Value(), k));
}

template <typename F>
bool PolynomialPoint<F>::Multiply(const BigNumber& k, const BigNumber& n) {
    // The reduced multiplication takes the order from the curve it runs on. A copy carries the
    // caller's n, so the shared curve stays as it is and the result still points to it.
    BinaryCurve<F> withOrder = curve->math;
    withOrder.n = n;
    BinaryPoint<F> result;
    if (!withOrder.MultiplyReduced(Value(), k, result)) return false;
    *this = PolynomialPoint(curve, result);
    return true;
}

// ---- Curves ------------------------------------------------------------------------------------

template <typename F>
bool PolynomialCurve<F>::SetParameters(uint8_t a, const typename F::Element& b, const BigNumber& n,
                                       const uint8_t* compressedG, bool check) {
    if (check) {
        if (n.BitLength() != F::Degree || !n.TestBit(0)) return false;
        // t = |2^m + 1 - 2n|, t^2 within the Hasse bound for cofactor 2.
        BigNumber power(1);
        power.ShiftLeft(F::Degree);
        power.AddValue(1);
        BigNumber twice(n);
        twice.ShiftLeft(1);
        // The smaller number is subtracted from the larger to get the absolute value.
        BigNumber t = power.LessThan(twice) ? twice - power : power - twice;
        t.Square();
        // Hasse's bound is t <= 2 * 2^(m/2). As m is odd, that limit is no integer, so squares are
        // compared: t^2 <= 2^(m + 2). t is odd, so equality cannot occur and the bit length
        // decides exactly.
        if (t.BitLength() > F::Degree + 2) return false;
    }
    // Built aside, so that a rejected set leaves the curve as it was.
    PolynomialCurve next;
    next.math.a[0] = a;
    next.math.b = b;
    next.math.n = n;
    Point g(&next);
    if (!g.SetCompressed(compressedG)) return false;
    if (check) {
        // Needed besides the next test, because infinity times n is infinity as well.
        if (g.IsInfinity()) return false;
        Point ng = g;
        ng.MultiplyPlain(n);
        if (!ng.IsInfinity()) return false;
    }
    math = next.math;
    // g points to the local next, so only its coordinates are kept.
    math.g = g.Value();
    return true;
}

// The record is a, b, n and compressed G without gaps; with a Size of 21 they start at 0, 1, 22
// and 43.
template <typename F>
bool PolynomialCurve<F>::SetParameters(const uint8_t* record, bool check) {
    typename F::Element b;
    F::Load(b, record + 1);
    BigNumber n;
    n.SetBytes(record + 1 + Size, Size);
    return SetParameters(record[0], b, n, record + 1 + 2 * Size, check);
}

template <typename F>
BigNumber PolynomialCurve<F>::HashValue(const uint8_t* hash, size_t length) {
    BigNumber e;
    e.SetBytes(hash, length);
    // A long hash keeps its leading Degree - 1 bits, which puts it below an n of Degree bits. A
    // 32-byte hash is shifted by 256 - 166 = 90 bits for degree 167 and by 256 - 210 = 46 for
    // degree 211.
    if (length > RandomSize) e.ShiftRight(int(8 * length) - (F::Degree - 1));
    return e;
}

namespace {

// Supplies the signature code with the integer of a point's x coordinate.
template <typename F>
struct ElementInteger {
    BigNumber operator()(const BinaryPoint<F>& p) const { return F::Integer(p.x); }
};

template <typename F>
BinarySignatures<BinaryCurve<F>, ElementInteger<F>> Signatures(const PolynomialCurve<F>& c) {
    return {c.math, {}};
}

}  // namespace

template <typename F>
bool PolynomialCurve<F>::SignHashWithNonce(const BigNumber& d, const uint8_t* hash, size_t hashLength,
                                           const BigNumber& k, uint8_t* signature, SignatureScheme scheme) const {
    if (!IsSet() || d.IsZero()) return false;
    BigNumber r, s;
    if (!Signatures(*this).Sign(d, HashValue(hash, hashLength), k, scheme, r, s)) return false;
    // Both numbers are written at the fixed width Size, so s starts at the same offset whatever
    // the size of r. On failure the buffer is not touched.
    r.GetBytes(signature, Size);
    s.GetBytes(signature + Size, Size);
    return true;
}

template <typename F>
bool PolynomialCurve<F>::SignHash(const uint8_t* privateKey, const uint8_t* hash, size_t hashLength,
                                  const uint8_t* random, size_t randomLength, uint8_t* signature,
                                  SignatureScheme scheme) const {
    if (!IsSet()) return false;
    BigNumber d;
    d.SetBytes(privateKey, Size);
    // The key is reduced before the zero test, so a multiple of n is refused like 0. The IsSet
    // test comes first because this step needs the order.
    d.Mod(math.n);
    if (d.IsZero()) return false;
    // The nonce is derived from the same shortened hash value that is signed.
    const BigNumber k = SignatureNonce(random, randomLength, d, HashValue(hash, hashLength), math.n);
    return SignHashWithNonce(d, hash, hashLength, k, signature, scheme);
}

template <typename F>
bool PolynomialCurve<F>::VerifyHash(const Point& publicKey, const uint8_t* hash, size_t hashLength,
                                    const uint8_t* signature, SignatureScheme scheme) const {
    if (!IsSet()) return false;
    BigNumber r, s;
    r.SetBytes(signature, Size);
    s.SetBytes(signature + Size, Size);
    return Signatures(*this).Verify(publicKey.Value(), HashValue(hash, hashLength), r, s, scheme);
}

namespace {

template <typename Hash>
typename Hash::DigestValue Digest(const uint8_t* message, size_t length) {
    return Hash::Digest({message, length});
}

}  // namespace

template <typename F>
bool PolynomialCurve<F>::SignSHA1(const uint8_t* privateKey, const uint8_t* message, size_t length,
                                  const uint8_t* random, size_t randomLength, uint8_t* signature,
                                  SignatureScheme scheme) const {
    // The digest is a temporary that lives until the full return expression ends, so its data
    // pointer stays valid throughout SignHash.
    return SignHash(privateKey, Digest<cardcomm::SHA1>(message, length).data(), cardcomm::SHA1::DigestSize, random,
                    randomLength, signature, scheme);
}

template <typename F>
bool PolynomialCurve<F>::VerifySHA1(const Point& publicKey, const uint8_t* message, size_t length,
                                    const uint8_t* signature, SignatureScheme scheme) const {
    return VerifyHash(publicKey, Digest<cardcomm::SHA1>(message, length).data(), cardcomm::SHA1::DigestSize,
                      signature, scheme);
}

template <typename F>
bool PolynomialCurve<F>::SignSHA256(const uint8_t* privateKey, const uint8_t* message, size_t length,
                                    const uint8_t* random, size_t randomLength, uint8_t* signature,
                                    SignatureScheme scheme) const {
    return SignHash(privateKey, Digest<cardcomm::SHA256>(message, length).data(), cardcomm::SHA256::DigestSize,
                    random, randomLength, signature, scheme);
}

template <typename F>
bool PolynomialCurve<F>::VerifySHA256(const Point& publicKey, const uint8_t* message, size_t length,
                                      const uint8_t* signature, SignatureScheme scheme) const {
    return VerifyHash(publicKey, Digest<cardcomm::SHA256>(message, length).data(), cardcomm::SHA256::DigestSize,
                      signature, scheme);
}

// The template bodies are in this source file, so a field or curve used elsewhere must be
// instantiated here. The numbers are degree, byte size and the lower terms of the modulus: x^167 +
// x^6 + 1 and x^211 + x^11 + x^10 + x^8 + 1. The term 0 must be present, as Invert relies on an
// odd modulus.
template struct PolynomialField<167, 21, 6, 0>;
template struct PolynomialField<211, 27, 11, 10, 8, 0>;
template class PolynomialPoint<EC167Field>;
template class PolynomialPoint<EC211Field>;
template class PolynomialCurve<EC167Field>;
template class PolynomialCurve<EC211Field>;

}  // namespace crypto
