#include "crypto/ECpArithmetic.h"

#include <utility>

namespace crypto {

ECpArithmetic::ECpArithmetic(const ECpCurve& curve) : curve_(curve), m_(curve.montgomery), twoP_(curve.p) {
    twoP_.ShiftLeft(1);
    const int room = 2 * m_.wordCount + 6;
    for (BigNumber* t : {&t1_, &t2_, &t3_, &t4_, &t5_, &t6_, &t7_}) t->Reserve(room);
}

void ECpArithmetic::Add(BigNumber& r, const BigNumber& b) const {
    r.Add(b);
    if (!r.LessThan(twoP_)) r.Subtract(twoP_);
}

void ECpArithmetic::Sub(BigNumber& r, const BigNumber& b) const {
    r.Add(twoP_);
    r.Subtract(b);
    if (!r.LessThan(twoP_)) r.Subtract(twoP_);
}

void ECpArithmetic::Twice(BigNumber& r) const {
    r.ShiftLeft(1);
    if (!r.LessThan(twoP_)) r.Subtract(twoP_);
}

void ECpArithmetic::Double(MontgomeryJacobian& q) {
    BigNumber& M = t1_;
    if (curve_.aIsMinus3) {
        // M = 3 (X - D^2)(X + D^2)
        t2_ = q.D;
        Sq(t2_);
        M = q.X;
        Sub(M, t2_);
        t3_ = q.X;
        Add(t3_, t2_);
        Mul(M, t3_);
        t3_ = M;
        Twice(M);
        Add(M, t3_);
    } else {
        // M = 3 X^2 + a D^4
        t2_ = q.D;
        Sq(t2_);
        Sq(t2_);
        Mul(t2_, curve_.aMontgomery);
        M = q.X;
        Sq(M);
        t3_ = M;
        Twice(M);
        Add(M, t3_);
        Add(M, t2_);
    }
    // D' = 2 Y D
    Mul(q.D, q.Y);
    Twice(q.D);
    // S = 4 X Y^2, T = 8 Y^4
    t4_ = q.Y;
    Sq(t4_);
    BigNumber& S = t5_;
    S = q.X;
    Mul(S, t4_);
    Twice(S);
    Twice(S);
    Sq(t4_);
    Twice(t4_);
    Twice(t4_);
    Twice(t4_);
    // X' = M^2 - 2S
    q.X = M;
    Sq(q.X);
    Sub(q.X, S);
    Sub(q.X, S);
    // Y' = M (S - X') - T
    q.Y = S;
    Sub(q.Y, q.X);
    Mul(q.Y, M);
    Sub(q.Y, t4_);
}

void ECpArithmetic::AddAffine(MontgomeryJacobian& q, const MontgomeryPoint& p, bool negate) {
    // U1 = X, S1 = Y; U2 = x D^2, S2 = +-y D^3.
    BigNumber& U2 = t1_;
    BigNumber& S2 = t2_;
    t3_ = q.D;
    Sq(t3_);
    U2 = p.x;
    Mul(U2, t3_);
    Mul(t3_, q.D);
    if (negate) {
        S2.SetValue(0);
        Sub(S2, p.y);
    } else {
        S2 = p.y;
    }
    Mul(S2, t3_);
    // W = U1 - U2, R = S1 - S2, T = U1 + U2, M = S1 + S2
    BigNumber& W = t3_;
    W = q.X;
    Sub(W, U2);
    BigNumber& R = t4_;
    R = q.Y;
    Sub(R, S2);
    Add(q.X, U2);  // T
    Add(q.Y, S2);  // M
    Mul(q.D, W);
    // X' = R^2 - T W^2; V = T W^2 - 2X'; Y' = (V R - M W^3) / 2
    t5_ = W;
    Sq(t5_);       // W^2
    Mul(q.X, t5_);  // T W^2
    Mul(t5_, W);   // W^3
    Mul(q.Y, t5_);  // M W^3
    t6_ = R;
    Sq(t6_);
    Sub(t6_, q.X);  // X'
    t7_ = q.X;
    Sub(t7_, t6_);
    Sub(t7_, t6_);  // V
    Mul(t7_, R);
    Sub(t7_, q.Y);
    // Halving: add p to an odd value (below 3p), then shift.
    if (t7_.TestBit(0)) t7_.Add(m_.p);
    t7_.ShiftRight(1);
    std::swap(q.X, t6_);
    std::swap(q.Y, t7_);
}

void ECpArithmetic::FromAffine(MontgomeryJacobian& q, const MontgomeryPoint& p) const {
    q.X = p.x;
    q.Y = p.y;
    q.D = m_.rModP;
}

void ECpArithmetic::Enter(const ECpPoint& point, MontgomeryPoint& out) const {
    out.x = point.x;
    out.y = point.y;
    if (curve_.isomorphic) {
        // (x, y) -> (x u^2, y u^3)
        BigNumber u2(curve_.u);
        u2.Multiply(curve_.u);
        u2.Mod(curve_.p);
        out.x.Multiply(u2);
        out.x.Mod(curve_.p);
        out.y.Multiply(u2);
        out.y.Mod(curve_.p);
        out.y.Multiply(curve_.u);
        out.y.Mod(curve_.p);
    }
    m_.ToMontgomery(out.x);
    m_.ToMontgomery(out.y);
}

void ECpArithmetic::ToAffine(const MontgomeryJacobian& q, ECpPoint& out) const {
    BigNumber X(q.X), Y(q.Y), D(q.D);
    m_.FromMontgomery(X);
    m_.FromMontgomery(Y);
    m_.FromMontgomery(D);
    JacobianToAffine(curve_, std::move(X), std::move(Y), std::move(D), out);
}

void JacobianToAffine(const ECpCurve& curve, BigNumber X, BigNumber Y, BigNumber D, ECpPoint& out) {
    const BigNumber& p = curve.p;
    if (D.IsZero()) {
        out.SetInfinity();
        return;
    }
    if (curve.isomorphic) {
        D.Multiply(curve.u);
        D.Mod(p);
    }
    // x = X / D^2, y = Y / D^3
    D.ModInverse(p);
    BigNumber inverse2(D);
    inverse2.Multiply(D);
    inverse2.Mod(p);
    X.Multiply(inverse2);
    X.Mod(p);
    inverse2.Multiply(D);
    inverse2.Mod(p);
    Y.Multiply(inverse2);
    Y.Mod(p);
    out.x.Assign(X);
    out.y.Assign(Y);
}

}  // namespace crypto
