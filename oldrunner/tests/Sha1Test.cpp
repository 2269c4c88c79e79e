// The SHA-1 context against the FIPS 180-1 examples, hashed whole and in pieces.
#include "Harness.h"

#include "oldrunner/Sha1.h"

#include <string>

namespace oldrunner::test {
namespace {

std::string Digest(Sha1Context& context) {
    const auto d = context.Final();
    return Hex({d.begin(), d.end()});
}

TEST(OldSha1, FipsExamples) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    };
    for (const auto& c : cases) {
        Sha1Context whole;
        whole.Update(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size());
        EXPECT_EQ(Digest(whole), c.digest) << c.message;
        Sha1Context pieces;
        for (const char ch : c.message) pieces.Update(reinterpret_cast<const uint8_t*>(&ch), 1);
        EXPECT_EQ(Digest(pieces), c.digest) << c.message;
    }
    // One million "a", in pieces that straddle the blocks.
    Sha1Context million;
    const std::string piece(1000, 'a');
    for (int i = 0; i < 1000; ++i) million.Update(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    EXPECT_EQ(Digest(million), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

TEST(OldSha1, NullStandsForZeroBytes) {
    const uint8_t zeros[100] = {};
    Sha1Context a, b;
    a.Update(nullptr, 100);
    b.Update(zeros, 100);
    EXPECT_EQ(Digest(a), Digest(b));
    // and the digest is that of 100 zero bytes, as python3 hashlib gives it
    const auto expected = testsupport::RunPython("import hashlib; print(hashlib.sha1(bytes(100)).hexdigest().upper())", "");
    if (expected) {
        Sha1Context c;
        c.Update(nullptr, 100);
        EXPECT_EQ(Digest(c) + "\n", *expected);
    }
}

}  // namespace
}  // namespace oldrunner::test
