#include "cardcomm/Random.h"

#include "cardcomm/Sha1.h"
#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cardcomm {
using namespace testsupport;

namespace {

// SHA-1 of the seed followed by the counter, least significant byte first.
Bytes Block(const uint8_t* seed, uint32_t counter) {
    cardcomm::SHA1 sha;
    sha.Update({seed, 20});
    const uint8_t le[4] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                           static_cast<uint8_t>(counter >> 16),
                           static_cast<uint8_t>(counter >> 24)};
    sha.Update(le);
    const auto digest = sha.Final();
    return Bytes(digest.begin(), digest.end());
}

TEST(Random, SeedIsSha1OfZerosAndSeedBytes) {
    RandomGenerator gen;
    RandomInit(&gen, "abc", 3);
    // SHA-1 of 20 zero bytes followed by "abc", computed with openssl where available.
    Bytes material(20, 0);
    material.insert(material.end(), {'a', 'b', 'c'});
    const auto expected = Openssl("dgst -sha1 -binary", material);
    if (expected) {
        EXPECT_EQ(ToHex(gen.seed, 20), ToHex(*expected));
    }
    EXPECT_EQ(gen.counter, 0u);

    RandomGenerator unseeded;
    RandomInitUnseeded(&unseeded);
    // SHA-1 of 20 zero bytes.
    EXPECT_EQ(ToHex(unseeded.seed, 20), "6768033e216468247bd031a0a2d9876d79818f8f");
}

TEST(Random, BlocksFollowTheCounter) {
    RandomGenerator gen;
    RandomInit(&gen, "seed", 4);
    uint8_t out[25];
    RandomGetBytes(&gen, out, 25);
    EXPECT_EQ(gen.counter, 2u);
    Bytes expected = Block(gen.seed, 1);
    const Bytes second = Block(gen.seed, 2);
    expected.insert(expected.end(), second.begin(), second.begin() + 5);
    EXPECT_EQ(ToHex(out, 25), ToHex(expected));

    // A second call continues the counter.
    uint8_t more[20];
    RandomGetBytes(&gen, more, 20);
    EXPECT_EQ(ToHex(more, 20), ToHex(Block(gen.seed, 3)));
    EXPECT_EQ(gen.counter, 3u);

    // A new seed restarts the counter at 1 for the first block.
    RandomAddSeed(&gen, "x", 1);
    EXPECT_EQ(gen.counter, 0u);
    RandomGetBytes(&gen, more, 20);
    EXPECT_EQ(ToHex(more, 20), ToHex(Block(gen.seed, 1)));
}

TEST(Random, ClockSeedMixesFreshBytes) {
    // Two generators seeded from the clock at once still differ: the system's random source
    // is part of the seed.
    RandomGenerator a, b;
    RandomInitUnseeded(&a);
    RandomInitUnseeded(&b);
    RandomSeedFromClock(&a);
    RandomSeedFromClock(&b);
    EXPECT_NE(ToHex(a.seed, 20), ToHex(b.seed, 20));
    EXPECT_EQ(a.counter, 0u);
}

TEST(Random, ProcessGeneratorRepeatsForTheSameSeed) {
    uint8_t first[8], second[8];
    ProcessRandomInit("\x01\x02\x03\x04", 4);
    ProcessRandomGetBytes(first, 8);
    ProcessRandomInit("\x01\x02\x03\x04", 4);
    ProcessRandomGetBytes(second, 8);
    EXPECT_EQ(ToHex(first, 8), ToHex(second, 8));
    RandomGenerator gen;
    RandomInit(&gen, "\x01\x02\x03\x04", 4);
    RandomGetBytes(&gen, second, 8);
    EXPECT_EQ(ToHex(first, 8), ToHex(second, 8));
}

}  // namespace

}  // namespace cardcomm
