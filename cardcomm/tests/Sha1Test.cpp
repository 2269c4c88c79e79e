/*
 * Checks SHA-1 and HMAC-SHA-1 against published test vectors and, for the lengths around a block
 * boundary, against the openssl command. Text goes through Span into either the one-call Digest or
 * a sequence of Update and Final, and Hexed turns the result into lowercase hex for comparison.
 * The remaining tests copy a context halfway and check that original and copy share no state.
 */
#include "cardcomm/Sha1.h"
#include "cardcomm/Hmac.h"

#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>

using namespace testsupport;

namespace {

using cardcomm::Hmac;
using cardcomm::SHA1;

// A view, not a copy: the string must outlive the call that uses it. A temporary such as a substr
// result lives until the end of the full statement, which is long enough for one Update.
std::span<const uint8_t> Span(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Hexed(const SHA1::DigestValue& digest) { return ToHex(digest.data(), digest.size()); }

std::string Sha1Of(const std::string& text) { return Hexed(SHA1::Digest(Span(text))); }

// FIPS 180-1 appendices A and B, and the million-a message of appendix C.
TEST(Sha1, Fips1801Examples) {
    EXPECT_EQ(Sha1Of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes leave no room for the 0x80 byte and the 8-byte length in one 64-byte block,
    // so the padding fills a second.
    EXPECT_EQ(Sha1Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    SHA1 sha;
    const std::string thousand(1000, 'a');
    // 1000 is 15 blocks and 40 bytes, so successive pieces start at different places in the block.
    for (int i = 0; i < 1000; ++i) sha.Update(Span(thousand));
    EXPECT_EQ(Hexed(sha.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PaddingBoundariesAgainstOpenssl) {
    // 55 is the longest message padded within one block (55 + 1 + 8 = 64), and 56 needs another;
    // 119 and 120 repeat this one block later.
    for (size_t length : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        Bytes data(length);
        for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7);
        const auto expected = Openssl("dgst -sha1 -binary", data);
        // Skipping returns from the whole test, not from this length alone.
        if (!expected) GTEST_SKIP() << "openssl is not available";
        SHA1 sha;
        // In two pieces, to cross the block buffer at odd places.
        const std::span<const uint8_t> all(data);
        // Length 55 splits into 18 and 37; length 0 gives two empty updates.
        sha.Update(all.first(length / 3));
        sha.Update(all.subspan(length / 3));
        EXPECT_EQ(Hexed(sha.Final()), ToHex(*expected)) << length;
    }
}

TEST(Sha1, UpdateZerosHashesZeroBytes) {
    SHA1 a;
    a.UpdateZeros(100);
    const Bytes zeros(100, 0);
    EXPECT_EQ(Hexed(a.Final()), Hexed(SHA1::Digest(zeros)));
}

TEST(Sha1, CopyContinuesIndependently) {
    SHA1 a;
    a.Update(Span("ab"));
    // Copied with "ab" still in the block buffer. With a shared buffer, one context would see the
    // other's "c" too.
    SHA1 b = a;
    a.Update(Span("c"));
    b.Update(Span("c"));
    const std::string digestA = Hexed(a.Final());
    EXPECT_EQ(digestA, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hexed(b.Final()), digestA);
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
        EXPECT_EQ(Hexed(Hmac<SHA1>::Digest(c.key, Span(c.data))), c.digest) << c.data;
        // The same in pieces.
        Hmac<SHA1> mac(c.key);
        mac.Update(Span(c.data.substr(0, 7)));
        // The data must have at least 7 characters or substr throws; the shortest, "Hi There",
        // leaves one for this piece.
        mac.Update(Span(c.data.substr(7)));
        EXPECT_EQ(Hexed(mac.Final()), c.digest) << c.data;
    }
}

TEST(HmacSha1, CopiedContextKeepsItsHashedKey) {
    // A long key lives in the context as its digest; a copy must keep its own, and the key may
    // be gone after Init.
    auto key = std::make_unique<Bytes>(80, 0xaa);
    auto mac = std::make_unique<Hmac<SHA1>>(*key);
    key.reset();
    Hmac<SHA1> copy = *mac;
    mac.reset();
    const std::string data = "Test Using Larger Than Block-Size Key - Hash Key First";
    copy.Update(Span(data));
    EXPECT_EQ(Hexed(copy.Final()), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

}  // namespace
