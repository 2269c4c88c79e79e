/*
 * Checks the OMAC class against published CMAC tags, published subkeys and a block chain computed
 * by hand. Every test takes a prefix of one 64-byte message, so tags made in different ways can be
 * compared directly. Init sets the key. After it a tag comes either from one Compute call or from
 * Reset, Update and Final. The later tests cover the second padding variant, explicit padding and
 * saving a half-finished computation.
 */
#include "cardcomm/Omac.h"

#include "testsupport/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cardcomm {
using namespace testsupport;

namespace {

const Bytes kMessage = Hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

struct CmacCase {
    const char* key;
    // The index runs in step with kLengths, so tags[2] is the tag of the first 40 bytes, which
    // most later tests reuse.
    const char* tags[4];  // messages of 0, 16, 40 and 64 bytes
};

// RFC 4493 section 4 (AES-128) and NIST SP 800-38B appendix D (AES-192, AES-256).
const CmacCase kCmacCases[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     {"bb1d6929e95937287fa37d129b756746", "070a16b46b4d4144f79bdd9dd04a287c",
      "dfa66747de9ae63030ca32611497c827", "51f0bebf7e3b9d92fc49741779363cfe"}},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     {"d17ddf46adaacde531cac483de7a9367", "9e99a7bf31e710900662f65e617c5184",
      "8a1de5be2eb31aad089a82e6ee908b0e", "a1d5df0eed790f794d77589659f39a11"}},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     {"028962f61b7bf89efc6b551f4667d983", "28a7023f452e8f82bd4bf28d8c37c35c",
      "aaf3d8f1de5640c232f5b169b9c911e6", "e1992190549f6ed5696a2c056c315410"}},
};
const size_t kLengths[4] = {0, 16, 40, 64};

TEST(OMAC, PublishedCmacExamples) {
    for (const auto& c : kCmacCases) {
        const Bytes key = Hex(c.key);
        OMAC omac;
        // Init counts the key in 32-bit words: 16, 24 and 32 bytes give 4, 6 and 8.
        omac.Init(key.data(), static_cast<unsigned>(key.size() / 4));
        for (int i = 0; i < 4; ++i) {
            uint8_t tag[16];
            omac.Compute(tag, kMessage.data(), kLengths[i]);
            EXPECT_EQ(ToHex(tag, 16), c.tags[i]) << c.key << " " << kLengths[i];
        }
    }
}

TEST(OMAC, SubkeysOfRfc4493) {
    const Bytes key = Hex(kCmacCases[0].key);
    OMAC omac;
    omac.Init(key.data(), 4);
    EXPECT_EQ(ToHex(omac.L, 16), "7df76b0c1ab899b33e42f047b91b546f");
    uint8_t k1[16], k2[16];
    OMAC::Double(omac.L, k1);
    // Both cases of doubling occur here. L begins with 7d, top bit clear, so it is only shifted.
    // k1 begins with fb, top bit set, so the shifted last byte bc is also XORed with 87, giving
    // 3b.
    OMAC::Double(k1, k2);
    EXPECT_EQ(ToHex(k1, 16), "fbeed618357133667c85e08f7236a8de");
    EXPECT_EQ(ToHex(k2, 16), "f7ddac306ae266ccf90bc11ee46d513b");
    // Halving undoes doubling.
    uint8_t back[16];
    OMAC::Halve(k1, back);
    EXPECT_EQ(ToHex(back, 16), ToHex(omac.L, 16));
}

TEST(OMAC, PiecesGiveTheSameTag) {
    const Bytes key = Hex(kCmacCases[0].key);
    OMAC omac;
    omac.Init(key.data(), 4);
    // The pieces are 40 single bytes, 15+15+10, and 24+16, so updates end both inside and across
    // the 16-byte blocks.
    for (size_t piece : {1u, 15u, 24u}) {
        omac.Reset();
        for (size_t at = 0; at < 40; at += piece)
            omac.Update(kMessage.data() + at, std::min(piece, 40 - at));
        uint8_t tag[16];
        omac.Final(tag);
        EXPECT_EQ(ToHex(tag, 16), kCmacCases[0].tags[2]) << piece;
    }
    // UpdateReset starts over; UpdateFinal finishes.
    uint8_t tag[16];
    // These 7 bytes must leave no trace: UpdateReset drops them, and 16 + 24 bytes then give the
    // 40-byte tag.
    omac.Update(kMessage.data(), 7);
    omac.UpdateReset(kMessage.data(), 16);
    omac.UpdateFinal(tag, kMessage.data() + 16, 24);
    EXPECT_EQ(ToHex(tag, 16), kCmacCases[0].tags[2]);
}

TEST(OMAC, Omac2DiffersOnlyForIncompleteBlocks) {
    const Bytes key = Hex(kCmacCases[0].key);
    OMAC omac;
    omac.Init(key.data(), 4);
    uint8_t tag[16];
    omac.Compute2(tag, kMessage.data(), 16);
    EXPECT_EQ(ToHex(tag, 16), kCmacCases[0].tags[1]);
    omac.Compute2(tag, kMessage.data(), 64);
    EXPECT_EQ(ToHex(tag, 16), kCmacCases[0].tags[3]);

    // Incomplete: the last block padded 10* and masked with L * u^-1 instead of 4L.
    omac.Compute2(tag, kMessage.data(), 40);
    uint8_t expected[16];
    // Only the two complete blocks are chained here. Bytes 16 to 31 of the result are the chaining
    // value that goes into the last block.
    Bytes cbc(kMessage.begin(), kMessage.begin() + 32);
    Rijndael aes;
    aes.mode = Rijndael::CBC;
    aes.Encrypt(key.data(), 16, nullptr, cbc.data(), cbc.size());
    uint8_t half[16];
    OMAC::Halve(omac.L, half);
    for (int i = 0; i < 16; ++i) expected[i] = cbc[16 + i] ^ half[i];
    for (int i = 0; i < 8; ++i) expected[i] ^= kMessage[32 + i];
    // The 8 remaining message bytes fill positions 0 to 7, so the padding bit falls on byte 8. The
    // zeros after it change nothing under XOR.
    expected[8] ^= 0x80;
    aes.EncryptBlock(expected);
    EXPECT_EQ(ToHex(tag, 16), ToHex(expected, 16));
    EXPECT_NE(ToHex(tag, 16), kCmacCases[0].tags[2]);
}

TEST(OMAC, PadBlockMakesTheBlockComplete) {
    const Bytes key = Hex(kCmacCases[0].key);
    OMAC omac;
    omac.Init(key.data(), 4);
    // 40 bytes padded by hand to 48 and taken as complete blocks.
    Bytes padded(kMessage.begin(), kMessage.begin() + 40);
    padded.push_back(0x80);
    // 40 bytes, the 80 and seven zeros make 48, three whole blocks.
    padded.resize(48, 0);
    uint8_t expected[16], tag[16];
    omac.Compute(expected, padded.data(), padded.size());
    omac.Reset();
    omac.Update(kMessage.data(), 40);
    omac.PadBlock();
    omac.Final(tag);
    EXPECT_EQ(ToHex(tag, 16), ToHex(expected, 16));
}

TEST(OMAC, StateRecordRoundTrip) {
    const Bytes key = Hex(kCmacCases[1].key);
    OMAC omac;
    omac.Init(key.data(), 6);
    // 21 bytes are one block and 5 bytes over, which is the fill expected in record[33]. record[0]
    // holds the key size in words.
    omac.Update(kMessage.data(), 21);
    uint8_t record[OMAC::kRecordSize];
    omac.SaveState(record);
    EXPECT_EQ(record[0], 6);
    EXPECT_EQ(record[33], 5);

    OMAC other;
    other.Init(key.data(), 6);
    other.Reset();
    ASSERT_TRUE(other.RestoreState(record));
    // 21 + 19 bytes complete the 40-byte message across the two objects.
    other.Update(kMessage.data() + 21, 19);
    uint8_t tag[16];
    other.Final(tag);
    EXPECT_EQ(ToHex(tag, 16), kCmacCases[1].tags[2]);

    // A fill beyond the block or a bad key size is refused.
    record[33] = 17;
    EXPECT_FALSE(other.RestoreState(record));
    // The valid fill is put back first, so that only the key size of 5 words can cause the next
    // refusal.
    record[33] = 5;
    record[0] = 5;
    EXPECT_FALSE(other.RestoreState(record));
}

}  // namespace

}  // namespace cardcomm
