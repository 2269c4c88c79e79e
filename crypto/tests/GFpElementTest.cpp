/*
 * Checks SquareRoot on field elements, first on random squares modulo 200-bit primes, then on
 * small cases with known answers. A success must leave a root below the modulus, which is squared
 * again for comparison. A failure must return false and leave the element unchanged.
 */
#include <gtest/gtest.h>

#include "cardcomm/Random.h"
#include "crypto/GFpElement.h"

using namespace crypto;
using cardcomm::ProcessRandomInit;

namespace {

TEST(GFpElement, SquareRootsForEachClassOfPrime) {
    const char seed[] = "square roots";
    ProcessRandomInit(seed, sizeof seed);
    // Primes of the three classes the root distinguishes: 3 mod 4, 5 mod 8, 1 mod 8.
    const struct {
        uint32_t modulus, residue;
    } classes[] = {{4, 3}, {8, 5}, {8, 1}};
    for (const auto& wanted : classes) {
        BigNumber p;
        do p.RandomPrime(200, 0);
        while (p.words[0] % wanted.modulus != wanted.residue);
        for (int i = 0; i < 10; ++i) {
            BigNumber x;
            x.Random(190);
            GFpElement v(x, &p);
            // v starts as x, so this makes it x squared, a value sure to have a root.
            v.MulMod(x);
            const BigNumber square(v);
            ASSERT_TRUE(v.SquareRoot()) << wanted.residue;
            // The root found may be x or p - x, so the squares are compared instead of the roots.
            BigNumber check(v);
            check.Square();
            check.Mod(p);
            EXPECT_TRUE(check.Equals(square));
            EXPECT_TRUE(v.LessThan(p));
        }
        // A non-residue has no root and is left as it was.
        for (uint32_t n = 2;; ++n) {
            if (JacobiValue(n, p) == -1) {
                GFpElement v(BigNumber(n), &p);
                EXPECT_FALSE(v.SquareRoot());
                EXPECT_TRUE(v.Equals(n));
                break;
            }
        }
    }
}

TEST(GFpElement, SmallModuli) {
    const BigNumber seven(7u), thirteen(13u), seventeen(17u), nine(9u), eight(8u);
    const struct {
        uint32_t v;
        const BigNumber* p;
        bool ok;
        // One particular root is expected: 4 mod 13 must give 11 (121 = 9 * 13 + 4), not 2.
        // Modulus 8 must fail although 2 * 2 = 4.
        uint32_t root;
    } cases[] = {{2, &seven, true, 4},      {3, &seven, false, 3},  {4, &thirteen, true, 11},
                 {2, &seventeen, true, 6},  {0, &seventeen, true, 0}, {2, &nine, false, 2},
                 {4, &eight, false, 4}};
    for (const auto& c : cases) {
        GFpElement v(BigNumber(c.v), c.p);
        EXPECT_EQ(v.SquareRoot(), c.ok) << c.v;
        EXPECT_TRUE(v.Equals(c.root)) << c.v;
    }
}

}  // namespace
