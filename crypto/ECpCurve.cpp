/*
 * Turns a stored record into a usable prime-field curve, multiplies its base point G with a comb
 * table, and signs and verifies with ECDSA and Nyberg-Rueppel. Load comes first, since everything
 * else reads the numbers, Montgomery constants and table it fills. The signers and VerifyNr reach
 * multiples of G through CombMultiply, which hands over to the fixed-size arithmetic when there is
 * one and otherwise walks the table with ECpArithmetic. Build and CombMultiply share one digit
 * layout, so a change to either must be matched in the other.
 */
#include "crypto/ECpCurve.h"

#include <bit>
#include <cstring>

#include "crypto/ECpArithmetic.h"
#include "crypto/ECpFixedArithmetic.h"

namespace crypto {

namespace {

// The bits of a scalar from a raw table point: L raw bytes, least significant first.
void SetRaw(BigNumber& number, const uint8_t* raw, int L) { number.SetRawBytes(raw, size_t(L)); }

}  // namespace

// G and comb keep a pointer back to this curve; Build and CopyFrom read L, n, p and G through it.
ECpCurve::ECpCurve() : G(this) { comb.curve = this; }

// Defined here because fixed_ points to a class that the header only declares, and deleting it
// needs the full type.
ECpCurve::~ECpCurve() = default;

// The order matters: CopyFrom needs L, Build needs n, G, workingA and the Montgomery constants,
// and the fixed-size arithmetic takes in the finished table.
void ECpCurve::Load(const Record& record) {
    name = record.name ? record.name : "";
    L = record.byteLength;
    const size_t n_ = size_t(L);
    p.SetBytes(record.p, n_);
    a.SetBytes(record.a, n_);
    b.SetBytes(record.b, n_);
    n.SetBytes(record.n, n_);
    G.x.SetBytes(record.gx, n_);
    G.y.SetBytes(record.gy, n_);
    // The a in the record is not examined: a missing aMontgomery alone selects the a = -3
    // doubling, so a record must supply it whenever the working curve has another a.
    aIsMinus3 = record.aMontgomery == nullptr;
    if (aIsMinus3)
        aMontgomery.SetValue(0);
    else
        aMontgomery.SetBytes(record.aMontgomery, n_);
    isomorphic = record.u != nullptr;
    if (isomorphic)
        u.SetBytes(record.u, n_);
    else
        u.SetValue(1);
    workingA = a;
    if (isomorphic) {
        workingA = p;
        workingA.SubtractValue(3);
    }
    if (record.montgomery)
        montgomery.Load(*record.montgomery);
    else
        montgomery.Setup(p);
    if (record.table)
        comb.CopyFrom(*record.table);
    else
        comb.Build(64);
    fixed_ = ECpFixedArithmetic::For(*this);
}

// ---- The comb table ----------------------------------------------------------------------------

void ECpPointTable::Clear() {
    points.clear();
    points.shrink_to_fit();
    count = top = bottom = spacing = 0;
}

// Points lie back to back, x before y: with L = 20, point 3 has x at byte 120 and y at byte 140.
// They are already in Montgomery form and are not converted.
void ECpPointTable::CopyFrom(const Record& record) {
    Clear();
    count = record.count;
    top = record.top;
    bottom = record.bottom;
    spacing = record.spacing;
    const int L = curve->L;
    points.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        SetRaw(points[size_t(i)].x, record.points + size_t(i) * 2 * size_t(L), L);
        SetRaw(points[size_t(i)].y, record.points + (size_t(i) * 2 + 1) * size_t(L), L);
    }
}

void ECpPointTable::Build(int wanted) {
    if (wanted <= 0 || !std::has_single_bit(unsigned(wanted))) throw ECpException{"nPoints not power of 2"};
    Clear();
    const ECpCurve& c = *curve;
    const int w = std::countr_zero(unsigned(wanted));
    const int N = c.n.BitLength();
    count = wanted;
    // Splits bit positions 1 to top into w + 1 rows of spacing bits. For N = 160 and 64 points, w
    // = 6, spacing = 160 / 7 + 1 = 23, bottom = 161 - 22 = 139 and top = 161. Since top exceeds N,
    // a scalar below 2n still fits.
    spacing = N / (w + 1) + 1;
    bottom = N + 1 - N % spacing;
    top = bottom + spacing - 1;
    // G on the working curve, in ordinary form.
    ECpPoint g(c.G);
    // The same map as ECpArithmetic::Enter; ToAffine undoes it through the factor u.
    if (c.isomorphic) {
        BigNumber u2(c.u);
        u2.Multiply(c.u);
        u2.Mod(c.p);
        g.x.MulMod(u2);
        g.y.MulMod(u2);
        g.y.MulMod(c.u);
    }
    const ECpPoint infinity(curve);
    std::vector<ECpPoint> t(size_t(count), infinity);
    // T[0] = G_w - sum(G_i); T[2^i] = 2 G_i for now.
    ECpPoint gi(g);
    for (int i = 0; i < w; ++i) {
        ECpPoint negated(gi);
        // The negative of y is p - y, but y = 0 has to stay 0, as p would not be a reduced
        // coordinate.
        if (!negated.y.IsZero()) {
            negated.y.Assign(c.p);
            negated.y.Subtract(gi.y);
        }
        AffineAdd(t[0], negated, c.workingA);
        ECpPoint twice(gi);
        AffineDouble(twice, c.workingA);
        t[size_t(1) << i] = twice;
        // Moves from G_i to G_(i+1); after the last round gi is G_w.
        for (int k = 0; k < spacing; ++k) AffineDouble(gi, c.workingA);
    }
    AffineAdd(t[0], gi, c.workingA);
    // Adding 2 G_i turns the sign of G_i from minus to plus. For w = 2: T[1] = T[0] + 2 G_0, T[2]
    // = T[0] + 2 G_1, T[3] = T[1] + 2 G_1. Round i writes only entries m to 2m - 1, so the doubled
    // points of later rounds survive until used.
    for (int i = 0; i < w; ++i) {
        const size_t m = size_t(1) << i;
        const ECpPoint twice(t[m]);
        AffineAdd(t[m], t[0], c.workingA);
        for (size_t j = 1; j < m; ++j) {
            t[m + j] = t[j];
            AffineAdd(t[m + j], twice, c.workingA);
        }
    }
    // Into Montgomery form, fully reduced so that each coordinate fits L bytes.
    points.resize(size_t(count));
    for (int j = 0; j < count; ++j) {
        MontgomeryPoint& point = points[size_t(j)];
        point.x = t[size_t(j)].x;
        point.y = t[size_t(j)].y;
        c.montgomery.ToMontgomery(point.x);
        c.montgomery.ToMontgomery(point.y);
        point.x.Mod(c.p);
        point.y.Mod(c.p);
    }
}

// Reads an odd s as digits +1 or -1: bit i + 1 of s gives the sign of 2^i, and the top digit is
// +1. With three digits, s = 5 (binary 101) gives -1 + 2 + 4. Each column of w + 1 digits then
// costs one table addition and, after the first, one doubling.
void ECpCurve::CombMultiply(const BigNumber& k, ECpPoint& result) const {
    // s odd and congruent to k: n is odd, so an even s becomes odd by adding n.
    BigNumber s(k);
    s.Mod(n);
    if (s.IsZero()) {
        result.SetInfinity();
        return;
    }
    if (!s.TestBit(0)) s.Add(n);
    result.curve = this;
    if (fixed_) {
        fixed_->CombMultiply(s, result);
        return;
    }
    const int d = comb.spacing;
    ECpArithmetic arithmetic(*this);
    MontgomeryJacobian q;
    for (int c = comb.top; c >= comb.bottom; --c) {
        unsigned index = 0;
        // Bit i of the index is the digit of row i, matching the table's order; bit 0 of s is
        // never read because s is odd.
        for (int position = c - d; position > 0; position -= d) index = index << 1 | unsigned(s.TestBit(position));
        // Bit top of s is 0, yet its digit counts as plus, which makes the signed sum come out as
        // s.
        if (c == comb.top) {
            arithmetic.FromAffine(q, comb.points[index]);
            continue;
        }
        arithmetic.Double(q);
        // A clear bit means -G_w. The entry with all other signs flipped is count - 1 - index, and
        // subtracting it gives the wanted signs.
        if (s.TestBit(c))
            arithmetic.AddAffine(q, comb.points[index], false);
        else
            arithmetic.AddAffine(q, comb.points[size_t(comb.count) - 1 - index], true);
    }
    arithmetic.ToAffine(q, result);
}

// ---- Signatures --------------------------------------------------------------------------------

BigNumber ECpCurve::HashToInteger(const uint8_t* hash, size_t length, int extraShift) const {
    BigNumber e;
    if (length >= size_t(L)) {
        e.SetBytes(hash, size_t(L));
        // Leaves at most as many bits as p has, less extraShift: a 521-bit p has L = 66, so the
        // shift is 7 for ECDSA and 8 for Nyberg-Rueppel. Shorter hashes are used whole.
        e.ShiftRight(8 * L - p.BitLength() + extraShift);
    } else {
        e.SetBytes(hash, length);
    }
    return e;
}

namespace {

// k from L + 4 random bytes, least significant first.
BigNumber NonceFrom(const uint8_t* random, int L) { return BigNumber(L + 4, random); }

// (x - y) mod n for x, y below n.
BigNumber SubtractMod(const BigNumber& x, const BigNumber& y, const BigNumber& n) {
    BigNumber r(x);
    // Adding n first keeps the difference from going negative: 2 - 5 mod 7 becomes 9 - 5 = 4.
    if (r.LessThan(y)) r.Add(n);
    r.Subtract(y);
    return r;
}

bool InRange(const BigNumber& v, const BigNumber& n) { return !v.IsZero() && v.LessThan(n); }

// r and s of a signature, L bytes each.
void ReadSignature(const uint8_t* signature, int L, BigNumber& r, BigNumber& s) {
    r.SetBytes(signature, size_t(L));
    s.SetBytes(signature + L, size_t(L));
}

}  // namespace

void ECpCurve::SignEcdsa(const BigNumber& d, const uint8_t* hash, size_t length, const uint8_t* random,
                         uint8_t* out) const {
    const BigNumber e = HashToInteger(hash, length, 0);
    BigNumber k = NonceFrom(random, L);
    ECpPoint R(this);
    BigNumber r, t;
    for (;; k.AddValue(1)) {
        // Reduced in each round, since the increment can reach n.
        k.Mod(n);
        CombMultiply(k, R);
        r = R.x;
        r.Mod(n);
        // Also catches k = 0, whose point is infinity with x = 0, so k has an inverse below.
        if (r.IsZero()) continue;
        // t = d r + e mod n
        t = d;
        t.Multiply(r);
        t.Add(e);
        t.Mod(n);
        // t = 0 would make s = 0, which VerifyEcdsa refuses.
        if (!t.IsZero()) break;
    }
    // s = k^-1 t mod n
    BigNumber s(k);
    s.ModInverse(n);
    s.Multiply(t);
    s.Mod(n);
    r.GetBytes(out, size_t(L));
    s.GetBytes(out + L, size_t(L));
}

// With w = 1/s, u1 G + u2 Q = w (e + d r) G = k G, so its x mod n must equal r.
bool ECpCurve::VerifyEcdsa(const ECpPoint& q, const uint8_t* hash, size_t length, const uint8_t* signature) const {
    // A key at infinity or off the curve would let a signature verify without any private key.
    if (!q.IsOnCurve()) return false;
    BigNumber r, s;
    ReadSignature(signature, L, r, s);
    if (!InRange(r, n) || !InRange(s, n)) return false;
    const BigNumber e = HashToInteger(hash, length, 0);
    BigNumber w(s);
    if (!w.ModInverse(n)) return false;
    BigNumber u1(e);
    u1.Multiply(w);
    u1.Mod(n);
    BigNumber u2(r);
    u2.Multiply(w);
    u2.Mod(n);
    ECpPoint P(this);
    // The joint multiplication is used only when both factors are non-zero; a hash with e = 0 mod
    // n takes the separate path, where CombMultiply returns infinity for 0.
    if (fixed_ && !u1.IsZero() && !u2.IsZero()) {
        fixed_->TwinMultiply(u1, q, u2, P);
    } else {
        CombMultiply(u1, P);
        ECpPoint Q(q);
        Q.Multiply(u2);
        P.Add(Q);
    }
    if (P.IsInfinity()) return false;
    BigNumber x(P.x);
    x.Mod(n);
    return x.Equals(r);
}

void ECpCurve::SignNr(const BigNumber& d, const uint8_t* hash, size_t length, const uint8_t* random,
                      uint8_t* out) const {
    const BigNumber e = HashToInteger(hash, length, 1);
    BigNumber k = NonceFrom(random, L);
    ECpPoint R(this);
    BigNumber r;
    for (;; k.AddValue(1)) {
        k.Mod(n);
        CombMultiply(k, R);
        // r = R.x + e mod n
        r = R.x;
        r.Add(e);
        r.Mod(n);
        if (!r.IsZero()) break;
    }
    // s = k - d r mod n
    BigNumber dr(d);
    dr.Multiply(r);
    dr.Mod(n);
    const BigNumber s = SubtractMod(k, dr, n);
    r.GetBytes(out, size_t(L));
    s.GetBytes(out + L, size_t(L));
}

bool ECpCurve::VerifyNr(const ECpPoint& q, const uint8_t* hash, size_t length, const uint8_t* signature) const {
    if (!q.IsOnCurve()) return false;
    BigNumber r, s;
    ReadSignature(signature, L, r, s);
    // Unlike in ECDSA, s may be 0, because k - d r can vanish mod n and s is never inverted.
    if (!InRange(r, n) || !s.LessThan(n)) return false;
    const BigNumber e = HashToInteger(hash, length, 1);
    // P = s G + r Q; valid when (r - P.x) mod n = e.
    ECpPoint P(this);
    // s G + r Q = (k - d r) G + r d G = k G, which restores the signer's point.
    CombMultiply(s, P);
    ECpPoint Q(q);
    Q.Multiply(r);
    P.Add(Q);
    BigNumber x(P.x);
    x.Mod(n);
    return SubtractMod(r, x, n).Equals(e);
}

}  // namespace crypto
