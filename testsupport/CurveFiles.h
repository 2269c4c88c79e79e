// Curve-parameter files for the tests, written from a loaded curve: the form with the "VQEC"
// header and the form without one.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/ECpCurve.h"

namespace curvefiles {

inline void PutWord(std::vector<uint8_t>& f, size_t at, size_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

inline void PutNumber(std::vector<uint8_t>& f, const crypto::BigNumber& v, size_t n, bool raw) {
    std::vector<uint8_t> bytes(n);
    v.GetBytes(bytes.data(), n);
    if (raw) crypto::ReverseBytes(bytes.data(), n);
    f.insert(f.end(), bytes.begin(), bytes.end());
}

inline void PutTable(std::vector<uint8_t>& f, const crypto::ECpCurve& c) {
    const size_t at = f.size();
    f.resize(at + 8);
    PutWord(f, at, size_t(c.comb.count));
    PutWord(f, at + 2, size_t(c.comb.top));
    PutWord(f, at + 4, size_t(c.comb.bottom));
    PutWord(f, at + 6, size_t(c.comb.spacing));
    for (const auto& point : c.comb.points) {
        PutNumber(f, point.x, size_t(c.L), true);
        PutNumber(f, point.y, size_t(c.L), true);
    }
}

inline void PutMontgomery(std::vector<uint8_t>& f, const crypto::ECpCurve& c) {
    const size_t L = size_t(c.L);
    PutNumber(f, c.montgomery.rModP, L, true);
    PutNumber(f, c.montgomery.r2ModP, L, true);
    PutNumber(f, c.montgomery.nPrime, (L + 4) & ~size_t(3), true);
}

// With the header; aR adds a R mod p (flag bit 1), and the factor u goes in when the curve has
// one (flag bit 0).
inline std::vector<uint8_t> WithHeader(const crypto::ECpCurve& c, const crypto::BigNumber* aR = nullptr) {
    const size_t L = size_t(c.L);
    std::vector<uint8_t> f = {'V', 'Q', 'E', 'C', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f[12] = uint8_t((c.isomorphic ? 1 : 0) | (aR ? 2 : 0));
    const size_t P = f.size();
    f.resize(P + 2);
    PutWord(f, P, L);
    for (const crypto::BigNumber* v : {&c.p, &c.a, &c.b, &c.n, static_cast<const crypto::BigNumber*>(&c.G.x),
                                       static_cast<const crypto::BigNumber*>(&c.G.y)})
        PutNumber(f, *v, L, false);
    if (c.isomorphic) PutNumber(f, c.u, L, false);
    const size_t M = f.size();
    PutMontgomery(f, c);
    if (aR) PutNumber(f, *aR, L, false);
    const size_t C = f.size();
    PutTable(f, c);
    PutWord(f, 6, P);
    PutWord(f, 8, M);
    PutWord(f, 10, C);
    return f;
}

// Without the header: L, p, a, b, n, Gx, Gy, u, the Montgomery block, the table.
inline std::vector<uint8_t> Headerless(const crypto::ECpCurve& c) {
    const size_t L = size_t(c.L);
    std::vector<uint8_t> f(2);
    PutWord(f, 0, L);
    for (const crypto::BigNumber* v : {&c.p, &c.a, &c.b, &c.n, static_cast<const crypto::BigNumber*>(&c.G.x),
                                       static_cast<const crypto::BigNumber*>(&c.G.y), &c.u})
        PutNumber(f, *v, L, false);
    PutMontgomery(f, c);
    PutTable(f, c);
    return f;
}

}  // namespace curvefiles
