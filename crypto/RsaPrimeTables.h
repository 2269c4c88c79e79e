// The prime prefix tables of RSA key generation: pairs of top bytes for p and q whose product
// guarantees that n = p q has exactly the requested number of bits. Internal to the RSA code.
//
// Index 0: equal halves of an even total; 1: equal halves of an odd total; 2: p one bit longer
// than q; 3: p longer by two bits or more. A row gives p's top byte and a contiguous range of q's
// top bytes. For equal halves q's range also stays clearly below p's (about 0.93 of it), so that
// p and q never come out close together.
#pragma once

#include <array>
#include <cstdint>

namespace crypto {

struct PrimePrefixRow {
    uint8_t pTop;
    uint8_t qFirst;
    uint16_t qCount;
};

struct PrimePrefixTable {
    std::array<PrimePrefixRow, 128> rows;  // `count` rows in use, pTop ascending
    int count;
    uint32_t total;  // sum of the q counts
};

namespace detail {

// Whether the pair (P, Q) of top bytes belongs to table `index`: both top bits set, the product
// bound of the size relation (P Q >= 0x8000, or for an odd total P Q >= 0x4000 with
// (P + 1)(Q + 1) <= 0x8000), and the distance of q below p for equal halves. For p one bit longer
// q's top byte stands for half its value, so the same distance is Q / 2 <= 0.929 P.
constexpr bool InTable(int index, unsigned P, unsigned Q) {
    if (P < 0x80 || Q < 0x80) return false;
    switch (index) {
        case 0: return P * Q >= 0x8000 && 10000 * Q <= 9244 * (P + 1);
        case 1: return P * Q >= 0x4000 && (P + 1) * (Q + 1) <= 0x8000 && 1000 * Q <= 927 * P;
        case 2: return P * Q >= 0x8000 && 10000 * Q <= 18584 * P;
        default: return P * Q >= 0x8000;
    }
}

constexpr PrimePrefixTable MakeTable(int index) {
    PrimePrefixTable t{};
    for (unsigned P = 0x80; P <= 0xFF; ++P) {
        unsigned first = 0, count = 0;
        for (unsigned Q = 0x80; Q <= 0xFF; ++Q) {
            if (!InTable(index, P, Q)) continue;
            if (count == 0) first = Q;
            ++count;
        }
        if (count == 0) continue;
        t.rows[size_t(t.count++)] = {uint8_t(P), uint8_t(first), uint16_t(count)};
        t.total += count;
    }
    return t;
}

}  // namespace detail

inline constexpr std::array<PrimePrefixTable, 4> kPrimePrefixTables = {
    detail::MakeTable(0), detail::MakeTable(1), detail::MakeTable(2), detail::MakeTable(3)};

}  // namespace crypto
