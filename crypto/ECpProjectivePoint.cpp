// Jacobian points in ordinary form on the curve itself (the inner loops use the Montgomery-form
// ones of ECpArithmetic instead).
#include "crypto/ECpCurve.h"

namespace crypto {

namespace {

// The coordinates of two points brought to a common denominator: U1 = X0 D1^2, U2 = X1 D0^2,
// S1 = Y0 D1^3, S2 = Y1 D0^3.
struct CrossTerms {
    CrossTerms(const ECpProjectivePoint& a, const ECpProjectivePoint& b)
        : U1(a.X, a.X.modulus), U2(b.X, a.X.modulus), S1(a.Y, a.X.modulus), S2(b.Y, a.X.modulus) {
        const BigNumber* p = a.X.modulus;
        GFpElement d1(b.D, p), d0(a.D, p);
        d1.MulMod(b.D);
        d0.MulMod(a.D);
        U1.MulMod(d1);
        U2.MulMod(d0);
        d1.MulMod(b.D);
        d0.MulMod(a.D);
        S1.MulMod(d1);
        S2.MulMod(d0);
    }
    GFpElement U1, U2, S1, S2;
};

}  // namespace

ECpProjectivePoint::ECpProjectivePoint(const ECpCurve* curve) : curve(curve), X(&curve->p), Y(&curve->p), D(&curve->p) {}

ECpProjectivePoint::ECpProjectivePoint(const ECpPoint& affine) : ECpProjectivePoint(affine.curve) {
    if (affine.IsInfinity()) return;
    X.Assign(affine.x);
    Y.Assign(affine.y);
    D.SetValue(1);
}

ECpPoint ECpProjectivePoint::ToAffine() const {
    ECpPoint out(curve);
    if (IsInfinity()) return out;
    GFpElement inverse(D, &curve->p);
    inverse.ModInverse(curve->p);
    GFpElement inverse2(inverse, &curve->p);
    inverse2.MulMod(inverse);
    out.x.Assign(X);
    out.x.MulMod(inverse2);
    inverse2.MulMod(inverse);
    out.y.Assign(Y);
    out.y.MulMod(inverse2);
    return out;
}

void ECpProjectivePoint::Double() {
    if (IsInfinity()) return;
    if (Y.IsZero()) {
        D.SetValue(0);
        return;
    }
    const BigNumber* p = &curve->p;
    GFpElement M(p);
    GFpElement D2(D, p);
    D2.MulMod(D);
    if (curve->aIsMinus3 && !curve->isomorphic) {
        // M = 3 (X - D^2)(X + D^2)
        GFpElement plus(X, p);
        plus.AddMod(D2);
        GFpElement product(X, p);
        product.SubMod(D2);
        product.MulMod(plus);
        M.Assign(product);
        M.AddMod(product);
        M.AddMod(product);
    } else {
        // M = 3 X^2 + a D^4 (the curve's own a: an isomorphic curve's a is not -3)
        GFpElement aD4(D2, p);
        aD4.MulMod(D2);
        aD4.MulMod(curve->a);
        GFpElement square(X, p);
        square.MulMod(X);
        M.Assign(square);
        M.AddMod(square);
        M.AddMod(square);
        M.AddMod(aD4);
    }
    // D' = 2 Y D; S = 4 X Y^2; T = 8 Y^4; X' = M^2 - 2S; Y' = M (S - X') - T
    D.MulMod(Y);
    D.AddMod(GFpElement(D, p));
    GFpElement Y2(Y, p);
    Y2.MulMod(Y);
    GFpElement S(X, p);
    S.MulMod(Y2);
    S.MulMod(BigNumber(4u));
    GFpElement T(Y2, p);
    T.MulMod(Y2);
    T.MulMod(BigNumber(8u));
    X.Assign(M);
    X.MulMod(M);
    X.SubMod(S);
    X.SubMod(S);
    Y.Assign(S);
    Y.SubMod(X);
    Y.MulMod(M);
    Y.SubMod(T);
}

void ECpProjectivePoint::Add(const ECpProjectivePoint& q) {
    if (q.IsInfinity()) return;
    if (IsInfinity()) {
        X.Assign(q.X);
        Y.Assign(q.Y);
        D.Assign(q.D);
        return;
    }
    const BigNumber* p = &curve->p;
    const CrossTerms terms(*this, q);
    const GFpElement &U1 = terms.U1, &U2 = terms.U2, &S1 = terms.S1, &S2 = terms.S2;
    GFpElement W(U1, p), R(S1, p);
    W.SubMod(U2);
    R.SubMod(S2);
    if (W.IsZero()) {
        if (R.IsZero())
            Double();
        else
            D.SetValue(0);
        return;
    }
    // T = U1 + U2, M = S1 + S2, D2 = D0 D1 W, X2 = R^2 - T W^2, V = T W^2 - 2 X2,
    // Y2 = (V R - M W^3) / 2
    GFpElement T(U1, p), M(S1, p);
    T.AddMod(U2);
    M.AddMod(S2);
    D.MulMod(q.D);
    D.MulMod(W);
    GFpElement W2(W, p);
    W2.MulMod(W);
    GFpElement TW2(T, p);
    TW2.MulMod(W2);
    X.Assign(R);
    X.MulMod(R);
    X.SubMod(TW2);
    GFpElement V(TW2, p);
    V.SubMod(X);
    V.SubMod(X);
    W2.MulMod(W);
    M.MulMod(W2);
    Y.Assign(V);
    Y.MulMod(R);
    Y.SubMod(M);
    Y.Halve(1);
}

void ECpProjectivePoint::Subtract(const ECpProjectivePoint& q) {
    ECpProjectivePoint negated(q);
    if (!negated.Y.IsZero()) {
        negated.Y.Assign(curve->p);
        negated.Y.Subtract(q.Y);
    }
    Add(negated);
}

void ECpProjectivePoint::Multiply(const BigNumber& k) {
    if (k.IsZero() || IsInfinity()) {
        D.SetValue(0);
        return;
    }
    BigNumber h(k);
    h.MultiplyValue(3);
    const ECpProjectivePoint base(*this);
    for (int i = h.BitLength() - 2; i >= 1; --i) {
        Double();
        const int hi = h.TestBit(i), ki = k.TestBit(i);
        if (hi && !ki)
            Add(base);
        else if (!hi && ki)
            Subtract(base);
    }
}

bool ECpProjectivePoint::Equals(const ECpProjectivePoint& q) const {
    if (IsInfinity() || q.IsInfinity()) return IsInfinity() && q.IsInfinity();
    // X0 D1^2 = X1 D0^2 and Y0 D1^3 = Y1 D0^3
    const CrossTerms terms(*this, q);
    return terms.U1.Equals(terms.U2) && terms.S1.Equals(terms.S2);
}

void ECpProjectivePoint::Randomise() {
    GFpElement lambda(&curve->p);
    do {
        lambda.SecretRandom(curve->p.BitLength() + 32);
        lambda.Mod(curve->p);
    } while (lambda.IsZero());
    GFpElement square(lambda, &curve->p);
    square.MulMod(lambda);
    GFpElement cube(square, &curve->p);
    cube.MulMod(lambda);
    X.MulMod(square);
    Y.MulMod(cube);
    D.MulMod(lambda);
}

ECpPoint ECpCurve::RandomPoint() const {
    ECpPoint point(this);
    for (int draw = 0; draw < 1000; ++draw) {
        GFpElement x(&p);
        x.Random(p.BitLength() + 32);
        x.Mod(p);
        GFpElement y(x, &p);
        y.MulMod(x);
        y.AddReduce(a);
        y.MulMod(x);
        y.AddReduce(b);
        if (y.SquareRoot()) {
            point.x.Assign(x);
            point.y.Assign(y);
            return point;
        }
    }
    throw ECpException{"no point found"};
}

}  // namespace crypto
