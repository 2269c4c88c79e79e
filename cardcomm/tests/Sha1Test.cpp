#include "cardcomm/Sha1.h"

#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace testsupport;

namespace {

std::string Digest(const Sha1Context& ctx) { return ToHex(Sha1Digest(&ctx), 20); }

std::string Sha1Of(const std::string& text) {
    Sha1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, text.data(), text.size());
    Sha1Final(&ctx);
    return Digest(ctx);
}

// FIPS 180-1 appendices A and B, and the million-a message of appendix C.
TEST(Sha1, Fips1801Examples) {
    EXPECT_EQ(Sha1Of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    Sha1Context ctx;
    Sha1Init(&ctx);
    const std::string thousand(1000, 'a');
    for (int i = 0; i < 1000; ++i) Sha1Update(&ctx, thousand.data(), thousand.size());
    Sha1Final(&ctx);
    EXPECT_EQ(Digest(ctx), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PaddingBoundariesAgainstOpenssl) {
    for (size_t length : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        Bytes data(length);
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7);
        const auto expected = Openssl("dgst -sha1 -binary", data);
        if (!expected) GTEST_SKIP() << "openssl is not available";
        Sha1Context ctx;
        Sha1Init(&ctx);
        // In two pieces, to cross the block buffer at odd places.
        Sha1Update(&ctx, data.data(), length / 3);
        Sha1Update(&ctx, data.data() + length / 3, length - length / 3);
        Sha1Final(&ctx);
        EXPECT_EQ(Digest(ctx), ToHex(*expected)) << length;
    }
}

TEST(Sha1, NullDataHashesZeros) {
    Sha1Context a, b;
    Sha1Init(&a);
    Sha1Update(&a, nullptr, 100);
    Sha1Final(&a);
    const Bytes zeros(100, 0);
    Sha1Init(&b);
    Sha1Update(&b, zeros.data(), zeros.size());
    Sha1Final(&b);
    EXPECT_EQ(Digest(a), Digest(b));
}

TEST(Sha1, CopyContinuesIndependently) {
    Sha1Context a, b;
    Sha1Init(&a);
    Sha1Update(&a, "ab", 2);
    Sha1Copy(&b, &a);
    Sha1Update(&a, "c", 1);
    Sha1Final(&a);
    Sha1Update(&b, "c", 1);
    Sha1Final(&b);
    EXPECT_EQ(Digest(a), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest(b), Digest(a));
}

// RFC 2202 section 3, all seven test cases.
TEST(HmacSha1, Rfc2202) {
    struct Case { Bytes key; std::string data; const char* digest; };
    Bytes key4;
    for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<uint8_t>(i));
    const Case cases[] = {
        {Bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        Sha1Context ctx;
        HmacSha1Init(&ctx, c.key.data(), c.key.size());
        Sha1Update(&ctx, c.data.data(), c.data.size());
        HmacSha1Final(&ctx);
        EXPECT_EQ(Digest(ctx), c.digest) << c.data;
    }
}

TEST(HmacSha1, CopiedContextKeepsItsHashedKey) {
    // A long key lives in the context as its digest; a copy must use its own.
    const Bytes key(80, 0xaa);
    Sha1Context ctx, copy;
    HmacSha1Init(&ctx, key.data(), key.size());
    Sha1Copy(&copy, &ctx);
    std::memset(&ctx, 0, sizeof ctx);
    const std::string data = "Test Using Larger Than Block-Size Key - Hash Key First";
    Sha1Update(&copy, data.data(), data.size());
    HmacSha1Final(&copy);
    EXPECT_EQ(Digest(copy), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

}  // namespace
