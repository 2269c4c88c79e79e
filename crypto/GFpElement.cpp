#include "crypto/GFpElement.h"

#include <algorithm>
#include <vector>

namespace crypto {

namespace {

// How many t = 1, 2, ... Cipolla's method tries for a non-residue t^2 - v. For a prime p about half
// of all t qualify; a composite modulus may have none, and then the root fails instead of
// searching for ever.
constexpr uint32_t kNonResidueSearchLimit = 1000;

}  // namespace

void GFpElement::AddMod(const BigNumber& y) {
    Add(y);
    if (!LessThan(*modulus)) Subtract(*modulus);
}

void GFpElement::SubMod(const BigNumber& y) {
    if (LessThan(y)) Add(*modulus);
    Subtract(y);
}

void GFpElement::AddReduce(const BigNumber& y) {
    Add(y);
    Mod(*modulus);
}

void GFpElement::SubReduce(const BigNumber& y) {
    BigNumber reduced(y);
    reduced.Mod(*modulus);
    Mod(*modulus);
    SubMod(reduced);
}

void GFpElement::MulMod(const BigNumber& y) {
    Multiply(y);
    Mod(*modulus);
}

void GFpElement::DivMod(const BigNumber& y) {
    BigNumber inverse(y);
    inverse.ModInverse(*modulus);
    MulMod(inverse);
}

void GFpElement::Halve(int k) {
    for (int i = 0; i < k; ++i) {
        if (TestBit(0)) Add(*modulus);
        ShiftRight(1);
    }
}

void GFpElement::BatchInverse(GFpElement** elements, int count) {
    std::vector<GFpElement*> live;
    for (int i = 0; i < count; ++i)
        if (elements[i]) live.push_back(elements[i]);
    if (live.empty()) return;
    const BigNumber& p = *live[0]->modulus;
    if (live.size() == 1) {
        live[0]->ModInverse(p);
        return;
    }
    // Keep the originals; turn the elements into running products a1, a1 a2, ...
    std::vector<BigNumber> kept;
    kept.reserve(live.size());
    for (GFpElement* e : live) kept.push_back(*e);
    for (size_t i = 1; i < live.size(); ++i) {
        live[i]->Assign(*live[i - 1]);
        live[i]->MulMod(kept[i]);
    }
    // One inversion of the whole product, then back down: each element becomes the product
    // before it times the running inverse, which then absorbs the element's original.
    BigNumber inverse(*live.back());
    inverse.ModInverse(p);
    for (size_t i = live.size() - 1; i > 0; --i) {
        live[i]->Assign(*live[i - 1]);
        live[i]->MulMod(inverse);
        inverse.Multiply(kept[i]);
        inverse.Mod(p);
    }
    live[0]->Assign(inverse);
}

void ReverseBytes(uint8_t* buffer, size_t n) { std::reverse(buffer, buffer + n); }

bool GFpElement::SquareRoot() {
    if (IsZero()) return true;
    const BigNumber& p = *modulus;
    if (p.IsZero() || !p.TestBit(0)) return false;
    const BigNumber& v = *this;
    BigNumber r;
    const uint32_t low = p.words[0];
    if ((low & 3) == 3) {
        // r = v^((p + 1) / 4)
        BigNumber e(p);
        e.AddValue(1);
        e.ShiftRight(2);
        r = v;
        r.ModExp(e, p);
    } else if ((low & 7) == 5) {
        // Atkin: t = (2v)^((p - 5) / 8), i = 2v t^2, r = v t (i - 1).
        BigNumber twoV(v);
        twoV.ShiftLeft(1);
        twoV.Mod(p);
        BigNumber e(p);
        e.SubtractValue(5);
        e.ShiftRight(3);
        BigNumber t(twoV);
        t.ModExp(e, p);
        BigNumber i(t);
        i.Square();
        i.Mod(p);
        i.Multiply(twoV);
        i.Mod(p);
        if (i.IsZero()) i = p;  // i - 1 stays non-negative
        i.SubtractValue(1);
        r = v;
        r.Multiply(t);
        r.Mod(p);
        r.Multiply(i);
        r.Mod(p);
    } else {
        // Cipolla: find t with w = t^2 - v a non-residue, then r = (t + sqrt(w))^((p + 1) / 2)
        // in GF(p^2).
        BigNumber w;
        uint32_t t = 0;
        for (uint32_t candidate = 1;; ++candidate) {
            if (candidate > kNonResidueSearchLimit) return false;
            BigNumber square(candidate * candidate);
            square.Mod(p);
            w = square;
            BigNumber vReduced(v);
            vReduced.Mod(p);
            if (w.LessThan(vReduced)) w.Add(p);
            w.Subtract(vReduced);
            if (w.Jacobi(p) == -1) {
                t = candidate;
                break;
            }
        }
        BigNumber e(p);
        e.AddValue(1);
        e.ShiftRight(1);
        BigNumber x(1u);  // x + y sqrt(w)
        BigNumber y;
        const BigNumber tb(t);
        BigNumber a, b;
        for (int bit = e.BitLength() - 1; bit >= 0; --bit) {
            // (x + y sqrt(w))^2 = (x^2 + w y^2) + 2xy sqrt(w)
            a = x;
            a.Square();
            b = y;
            b.Square();
            b.Mod(p);
            b.Multiply(w);
            a.Add(b);
            a.Mod(p);
            y.Multiply(x);
            y.ShiftLeft(1);
            y.Mod(p);
            x = a;
            if (e.TestBit(bit)) {
                // (x + y sqrt(w))(t + sqrt(w)) = (xt + wy) + (x + yt) sqrt(w)
                a = x;
                a.Multiply(tb);
                b = y;
                b.Multiply(w);
                a.Add(b);
                a.Mod(p);
                b = y;
                b.Multiply(tb);
                b.Add(x);
                b.Mod(p);
                x = a;
                y = b;
            }
        }
        r = x;
    }
    BigNumber check(r);
    check.Square();
    check.Mod(p);
    BigNumber reduced(v);
    reduced.Mod(p);
    if (!check.Equals(reduced)) return false;
    Assign(r);
    return true;
}

}  // namespace crypto
