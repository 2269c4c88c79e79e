// EC-161 points, curve parameters and ECNR signatures.
#include "cardcomm/Sha1.h"
#include "crypto/EC161.h"

namespace crypto {

// Point operations pass copies of x and y to curve->math and rebuild the point from the result
// with the same curve pointer. The pointer is borrowed, so the curve must outlive its points; an
// operand may be the point itself.
bool EC161Point::IsOnCurve() const { return curve->math.IsOnCurve(Value()); }

bool EC161Point::SetCompressed(const uint8_t* packed) {
    // Unpack writes straight into x, so the old value is kept for the failure path. Decompress
    // sets y only on success and needs no such copy.
    EC161Element saved = x;
    EC161Field::Unpack(x, packed);
    if (Decompress(packed[EC161Field::PackedSize] != 0)) return true;
    x = saved;
    return false;
}

bool EC161Point::Decompress(bool selector) {
    // At x = 0 the quotient y/x does not exist, so the selector is ignored here.
    if (IsZeroElement(x)) {
        *this = EC161Point(curve, curve->math.PointOfOrderTwo());
        return true;
    }
    BinaryPoint<EC161Field> p;
    if (!curve->math.PointFromX(x, selector, p)) return false;
    y = p.y;
    return true;
}

void EC161Point::GetCompressed(uint8_t* packed) const {
    EC161Field::Pack(packed, x);
    packed[EC161Field::PackedSize] = BinaryCurve<EC161Field>::Selector(Value()) ? 1 : 0;
}

void EC161Point::Double() { *this = EC161Point(curve, curve->math.Double(Value())); }

void EC161Point::Add(const EC161Point& other) { *this = EC161Point(curve, curve->math.Sum(Value(), other.Value())); }

void EC161Point::Subtract(const EC161Point& other) {
    *this = EC161Point(curve, curve->math.Difference(Value(), other.Value()));
}

bool EC161Point::Halve() {
    BinaryPoint<EC161Field> half;
    if (!curve->math.Halve(Value(), half)) return false;
    *this = EC161Point(curve, half);
    return true;
}

void EC161Point::Multiply(const BigNumber& k) { *this = EC161Point(curve, curve->math.MultiplyPlain(Value(), k)); }

// Unlike Multiply, this can fail, and the point then keeps its value because the result is built
// aside.
bool EC161Point::MultiplyReduced(const BigNumber& k) {
    BinaryPoint<EC161Field> result;
    if (!curve->math.MultiplyReduced(Value(), k, result)) return false;
    *this = EC161Point(curve, result);
    return true;
}

bool EC161Curve::OrderFitsField(const BigNumber& n, uint8_t h) {
    if (n.BitLength() != 161 || !n.TestBit(0) || h % 4 != 2) return false;
    BigNumber p = n;
    p.MultiplyValue(h);
    // The group order lies within 2^85 of 2^168 + 1.
    if (p.BitLength() == 168) {
        // Below 2^168 the quotient has at most 83 bits, and adding 1 reaches 84 bits only if all
        // 83 are ones, that is when p - 1 >= 2^168 - 2^85.
        p.SubtractValue(1);
        p.ShiftRight(85);
        p.AddValue(1);
        return p.BitLength() == 84;
    }
    if (p.BitLength() == 169) {
        // From 2^168 up the quotient may be at most 2^83, so that taking 1 off leaves 83 bits.
        // This holds up to p = 2^168 + 2^85 + 1, the mirror image of the lower limit around 2^168
        // + 1.
        p.SubtractValue(2);
        p.ShiftRight(85);
        p.SubtractValue(1);
        return p.BitLength() == 83;
    }
    return false;
}

uint16_t EC161Curve::CofactorMultiplier(const BigNumber& n, uint8_t h) {
    if (h <= 1) return 0;
    const uint32_t r = n.ModValue(h);
    if (r == 1) return uint16_t(h - 1);
    // With h even, an inverse of n must be odd, so even candidates are skipped. Example: h = 10
    // and n mod 10 = 3 give i = 7 (21 mod 10 = 1) and the result 3; indeed 3 * 3 + 1 is divisible
    // by 10.
    for (uint32_t i = 3; i < h; i += 2)
        if (i * r % h == 1) return uint16_t(h - i);
    return 0;
}

bool EC161Curve::SetParameters(uint8_t newA0, const EC161Element& b, const BigNumber& n, uint8_t newH,
                               const uint8_t* packedG, bool check) {
    if (newA0 > 0x7F) return false;
    if (check && !OrderFitsField(n, newH)) return false;
    const uint16_t newM = CofactorMultiplier(n, newH);
    // This applies without check too: h of 0 or 1, or an n sharing a factor with h, is refused, so
    // a set curve has a nonzero h for IsSet.
    if (newM == 0) return false;
    // Built aside, so that a rejected set leaves the curve as it was.
    EC161Curve next;
    next.a0 = newA0;
    next.h = newH;
    next.m = newM;
    next.math.a[11] = newA0;
    next.math.b = b;
    next.math.n = n;
    // Decompression solves the curve equation through next, so a and b must be in place before
    // this point.
    EC161Point g(&next);
    if (!g.SetCompressed(packedG)) return false;
    if (check) {
        // Infinity has to be refused apart, since n times infinity is infinity and would pass the
        // test below.
        if (g.IsInfinity()) return false;
        EC161Point ng = g;
        // The plain multiplication is used because MultiplyReduced relies on the subgroup
        // membership that is being tested here.
        ng.Multiply(n);
        if (!ng.IsInfinity()) return false;
    }
    a0 = next.a0;
    h = next.h;
    m = next.m;
    math = next.math;
    // Only the coordinates are taken over: g itself points to the local next, which ends with this
    // call.
    math.g = g.Value();
    return true;
}

bool EC161Curve::SetParameters(const uint8_t* record, bool check) {
    EC161Element b;
    // Record offsets: a0 at 0, b at 1, n at 22, h at 43, packed G at 44.
    EC161Field::Unpack(b, record + 1);
    BigNumber n;
    n.SetBytes(record + 22, 21);
    return SetParameters(record[0], b, n, record[43], record + 44, check);
}

BigNumber EC161Curve::Integer(const EC161Element& e) {
    uint8_t packed[EC161Field::PackedSize];
    EC161Field::Pack(packed, e);
    BigNumber v;
    v.SetBytes(packed, sizeof packed);
    return v;
}

namespace {

struct PackedX {
    BigNumber operator()(const BinaryPoint<EC161Field>& p) const { return EC161Curve::Integer(p.x); }
};

BinarySignatures<BinaryCurve<EC161Field>, PackedX> Signatures(const EC161Curve& c) { return {c.math, {}}; }

}  // namespace

bool EC161Curve::SignHashWithNonce(const BigNumber& d, const uint8_t* hash, const BigNumber& k,
                                   uint8_t* signature) const {
    if (!IsSet() || d.IsZero()) return false;
    BigNumber e, r, s;
    // The hash has 160 bits and a checked n has 161, so e is below n without reduction.
    e.SetBytes(hash, HashSize);
    if (!Signatures(*this).Sign(d, e, k, SignatureScheme::ECNR, r, s)) return false;
    r.GetBytes(signature, ScalarSize);
    s.GetBytes(signature + ScalarSize, ScalarSize);
    return true;
}

bool EC161Curve::SignHash(const uint8_t* privateKey, const uint8_t* hash, const uint8_t* random,
                          uint8_t* signature) const {
    // Tested before the nonce is derived, because SignatureNonce takes math.n.
    if (!IsSet()) return false;
    BigNumber d, e;
    d.SetBytes(privateKey, ScalarSize);
    if (d.IsZero()) return false;
    e.SetBytes(hash, HashSize);
    return SignHashWithNonce(d, hash, SignatureNonce(random, RandomSize, d, e, math.n), signature);
}

bool EC161Curve::SignSHA1(const uint8_t* privateKey, const uint8_t* message, size_t length, const uint8_t* random,
                          uint8_t* signature) const {
    const auto digest = cardcomm::SHA1::Digest({message, length});
    return SignHash(privateKey, digest.data(), random, signature);
}

bool EC161Curve::VerifyHash(const EC161Point& publicKey, const uint8_t* hash, const uint8_t* signature) const {
    if (!IsSet()) return false;
    BigNumber e, r, s;
    e.SetBytes(hash, HashSize);
    r.SetBytes(signature, ScalarSize);
    s.SetBytes(signature + ScalarSize, ScalarSize);
    return Signatures(*this).Verify(publicKey.Value(), e, r, s, SignatureScheme::ECNR);
}

bool EC161Curve::VerifySHA1(const EC161Point& publicKey, const uint8_t* message, size_t length,
                            const uint8_t* signature) const {
    const auto digest = cardcomm::SHA1::Digest({message, length});
    return VerifyHash(publicKey, digest.data(), signature);
}

}  // namespace crypto
