// Test curves of the binary-field curve families and the pari-gp text that maps their elements
// into pari's own finite fields, so that pari (ellinit, ellcard, ellmul, elladd, ellisoncurve)
// checks what the curve code computes.
//
// The curves were found with pari-gp: b at random until ellcard gave n h with n prime of the
// family's size (EC-161: a0 = 93, h = 162; EC-167 and EC-211: a = 1, h = 2), G = h P for a
// random point P; the records were packed with python3.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/EC161.h"
#include "crypto/EC167.h"
#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

namespace binarycurves {

inline const testsupport::Bytes ec161Record = testsupport::Hex(
    "5ddef750956dd0a2558461d782a1bbda645563ce23f701948b0fcd6e9e06522c3f500972adace9f61e3209a2e8ca"
    "498e5a42fcc39e6c8c8db0fb5f98d6fbf3c43901");
inline const testsupport::Bytes ec167Record = testsupport::Hex(
    "015a096d177b8854c0f6bd93e44cb342fa190a63f63740000000000000000000065c2227e59a237dc3b25d5c0e91"
    "be0ecf9be67c4d68e398b8a666f56b72e265");
inline const testsupport::Bytes ec211Record = testsupport::Hex(
    "0101db354630574c3e6a6e28e6516c0a8f1b74fea4e1574d97d4330f04000000000000000000000000003a94287b"
    "2135897585fa12cfbb02a64417fc685099d43c23289ebef2cfa195731fe68b6c49e5836e");

// pari-gp: GF(2^168) as a field of its own, the roots A, T, U1, U2, U3 of the tower's defining
// polynomials in it, and elt(v) for the element with the 24 coefficient bytes v. Any choice of
// roots gives a field isomorphism, so products, traces and curve arithmetic carry over.
inline const char* const gpTower = R"(
P = ffinit(2,168,'w); g = ffgen(P,'w);
rt(f) = my(F=factor(f*g^0)[,1]); for(i=1,#F, if(poldegree(F[i])==1, return(-polcoef(F[i],0)/polcoef(F[i],1)))); error("no root");
A = rt(x^7+x+1); T = rt(x^3+x+1); U1 = rt(x^2+x+1); U2 = rt(x^2+U1*x+1); U3 = rt(x^2+U2*x+1);
mono(j) = U3^(j<12) * U2^((j%12)<6) * U1^((j%6)<3) * T^(2 - j%3);
small(c) = sum(i=0,6, bittest(c,i)*A^i);
elt(v) = sum(j=0,23, small(v[j+1])*mono(j)) + 0*g;
fails = 0; chk(c, tag) = if(!c, fails++; print("FAIL ", tag));
)";

// pari-gp: GF(2^m) modulo f with el(v) for the element whose bit string is the integer v.
inline std::string GpPolynomialField(int m) {
    const std::string f = m == 167 ? "x^167+x^6+1" : "x^211+x^11+x^10+x^8+1";
    return "g = ffgen(Mod(1,2)*(" + f + "), 'a);\n"
           "el(v) = subst(Pol(binary(v)), 'x, g) + 0*g;\n"
           "fails = 0; chk(c, tag) = if(!c, fails++; print(\"FAIL \", tag));\n";
}

inline std::string Gp(const crypto::EC161Element& e) {
    std::ostringstream os;
    os << "elt([";
    for (size_t i = 0; i < e.size(); ++i) os << (i ? "," : "") << int(e[i]);
    os << "])";
    return os.str();
}

template <size_t N>
std::string Gp(const std::array<uint64_t, N>& e) {
    std::ostringstream os;
    os << "el(0x";
    bool leading = true;
    for (size_t i = N; i-- > 0;) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            const int digit = int(e[i] >> shift) & 15;
            if (leading && digit == 0) continue;
            leading = false;
            os << "0123456789ABCDEF"[digit];
        }
    }
    if (leading) os << '0';
    os << ")";
    return os.str();
}

template <typename Point>
std::string GpPoint(const Point& p) {
    if (p.IsInfinity()) return "[0]";
    return "[" + Gp(p.x) + "," + Gp(p.y) + "]";
}

inline std::string GpNumber(const crypto::BigNumber& n) {
    std::ostringstream os;
    os << n;
    return os.str();
}

// Runs the checks (chk calls) after the preamble; true when pari ran them all and none failed.
inline ::testing::AssertionResult GpChecks(const std::string& preamble, const std::string& checks) {
    const auto output = testsupport::RunGp(preamble + checks + "\nprint(\"fails \", fails);\n");
    if (!output) return ::testing::AssertionFailure() << "gp failed";
    if (*output != "fails 0\n") return ::testing::AssertionFailure() << *output;
    return ::testing::AssertionSuccess();
}

}  // namespace binarycurves
