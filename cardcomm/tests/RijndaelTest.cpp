/*
 * Checks AES block, mode, ciphertext stealing, streaming CFB and MAC operations against published
 * vectors, the openssl program and the byte-oriented code. The parameterized fixture selects a
 * block implementation before each test and restores the default afterwards, because the selection
 * belongs to the class and not to a context. A context keeps its key schedule, mode and chaining
 * register between calls, so many tests key it once and then pass a null key to go on with the
 * same schedule. Data is transformed in place, which is why inputs are copied or reloaded before
 * they are compared or used again.
 */
#include "cardcomm/Rijndael.h"

#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace cardcomm {

using namespace testsupport;

namespace {

// The plaintext and IV of the AES mode examples of NIST SP 800-38A.
const Bytes kPlain = Hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes kIv = Hex("000102030405060708090a0b0c0d0e0f");
const Bytes kKey128 = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey192 = Hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const Bytes kKey256 = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// Every test runs on each block implementation that the processor has.
class RijndaelPath : public ::testing::TestWithParam<Rijndael::Path> {
protected:
    // Skipping in SetUp keeps the test body from running, so an engine the processor lacks is
    // shown as skipped and does not pass on the strength of another one.
    void SetUp() override {
        if (!Rijndael::SelectPath(GetParam())) GTEST_SKIP() << "not supported by this processor";
    }
    // This also runs after a skip or a failed assertion, so the next test does not inherit this
    // test's selection.
    void TearDown() override { Rijndael::SelectPath(Rijndael::Path::Best); }
};

// Supplies the last part of each test's name. GoogleTest accepts only unique names of letters,
// digits and underscores there, so a new path needs its own case.
std::string PathLabel(const ::testing::TestParamInfo<Rijndael::Path>& info) {
    switch (info.param) {
    case Rijndael::Path::Best: return "Best";
    case Rijndael::Path::Bytewise: return "Bytewise";
    case Rijndael::Path::Ssse3: return "Ssse3";
    case Rijndael::Path::Avx2: return "Avx2";
    case Rijndael::Path::AesNi: return "AesNi";
    }
    return "Unknown";
}

// Best is not in the list; RijndaelSelection checks it separately.
INSTANTIATE_TEST_SUITE_P(Paths, RijndaelPath,
                         ::testing::Values(Rijndael::Path::Bytewise, Rijndael::Path::Ssse3,
                                           Rijndael::Path::Avx2, Rijndael::Path::AesNi),
                         PathLabel);

TEST_P(RijndaelPath, Fips197AppendixCBlocks) {
    struct Case { const char* key; const char* cipher; };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        const Bytes key = Hex(c.key);
        Rijndael aes;
        // SetKey counts the key in 32-bit words, whereas Encrypt, Decrypt and Mac count it in
        // bytes: a 24-byte key is 6 here and 24 there.
        aes.SetKey(key.data(), static_cast<unsigned>(key.size() / 4));
        // Rounds are the key words plus 6: 4, 6 and 8 words give 10, 12 and 14.
        EXPECT_EQ(aes.rounds, key.size() / 4 + 6);
        Bytes block = Hex("00112233445566778899aabbccddeeff");
        aes.EncryptBlock(block.data());
        EXPECT_EQ(ToHex(block), c.cipher) << c.key;
        // The same context deciphers without being keyed again, so one SetKey call has to serve
        // both directions.
        aes.DecryptBlock(block.data());
        EXPECT_EQ(ToHex(block), "00112233445566778899aabbccddeeff");
    }
}

TEST_P(RijndaelPath, BadWordCountLeavesContextUnchanged) {
    Rijndael aes;
    aes.SetKey(kKey128.data(), 4);
    // Five words is no AES key size, so the call must be ignored. A different key is passed on
    // purpose: if even part of it reached the schedule, the block below would no longer match the
    // reference.
    aes.SetKey(kKey256.data(), 5);
    EXPECT_EQ(aes.keyWords, 4u);
    Bytes block = Hex("00112233445566778899aabbccddeeff");
    Rijndael reference;
    reference.SetKey(kKey128.data(), 4);
    Bytes expected = block;
    reference.EncryptBlock(expected.data());
    aes.EncryptBlock(block.data());
    EXPECT_EQ(block, expected);
}

// NIST SP 800-38A F.1.1, F.2.1, F.3.13 and F.4.1 (AES-128).
TEST_P(RijndaelPath, Sp80038aAes128Modes) {
    struct Case { uint32_t mode; const char* cipher; };
    const Case cases[] = {
        {Rijndael::ECB, "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                        "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {Rijndael::CBC, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {Rijndael::CFB, "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                        "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {Rijndael::OFB, "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
                        "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    };
    for (const auto& c : cases) {
        Rijndael aes;
        aes.mode = c.mode;
        Bytes data = kPlain;
        // The IV is passed in ECB as well, where it must have no influence on the ciphertext.
        aes.Encrypt(kKey128.data(), 16, kIv.data(), data.data(), data.size());
        EXPECT_EQ(ToHex(data), c.cipher) << "mode " << c.mode;
        // A null key keeps the schedule that Encrypt set up. The IV has to be given again, because
        // enciphering moved the chaining register on.
        aes.Decrypt(nullptr, 0, kIv.data(), data.data(), data.size());
        EXPECT_EQ(data, kPlain) << "mode " << c.mode;
    }
}

// AES-192 and AES-256 in every mode on the SP 800-38A keys and plaintext, against openssl.
TEST_P(RijndaelPath, Aes192And256ModesAgainstOpenssl) {
    // Indexed by the numeric mode, so the order must follow the values 0 to 3 of ECB, CBC, CFB and
    // OFB.
    const char* names[] = {"ecb", "cbc", "cfb", "ofb"};
    for (const Bytes* key : {&kKey192, &kKey256}) {
        for (uint32_t mode = 0; mode < 4; ++mode) {
            // The key length in bits selects the cipher: 24 bytes in mode 1 give "aes-192-cbc".
            const std::string cipher =
                "aes-" + std::to_string(key->size() * 8) + "-" + names[mode];
            // The plaintext is four whole blocks, so -nopad keeps the output at 64 bytes, the same
            // length as the data enciphered in place. ECB takes no IV, hence the empty string for
            // mode 0.
            const auto expected = Openssl("enc -" + cipher + " -nopad -K " + ToHex(*key) +
                                              (mode ? " -iv " + ToHex(kIv) : ""),
                                          kPlain);
            // Without the openssl program there is nothing to compare with, so the rest of the
            // test is skipped instead of failing.
            if (!expected) GTEST_SKIP() << "openssl is not available";
            Rijndael aes;
            aes.mode = mode;
            Bytes data = kPlain;
            aes.Encrypt(key->data(), static_cast<unsigned>(key->size()), kIv.data(), data.data(),
                        data.size());
            EXPECT_EQ(ToHex(data), ToHex(*expected)) << cipher;
            aes.Decrypt(nullptr, 0, kIv.data(), data.data(), data.size());
            EXPECT_EQ(data, kPlain) << cipher;
        }
    }
}

TEST_P(RijndaelPath, FirstBlocksOfSp80038aAes192And256) {
    // F.1.3 and F.1.5, first block.
    Rijndael aes;
    Bytes block(kPlain.begin(), kPlain.begin() + 16);
    aes.SetKey(kKey192.data(), 6);
    aes.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), "bd334f1d6e45f25ff712a214571fa5cc");
    // EncryptBlock replaced the plaintext with ciphertext, so the block is loaded again. The
    // context is used again too: the new SetKey must replace the 192-bit schedule completely,
    // including the round count.
    block.assign(kPlain.begin(), kPlain.begin() + 16);
    aes.SetKey(kKey256.data(), 8);
    aes.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), "f3eed1bdb5d2a03c064b5a7e3db181f8");
}

TEST_P(RijndaelPath, CiphertextStealingOnWholeBlocksIsCbc) {
    // With no partial block at the end nothing is stolen, so one block and two blocks must both
    // come out as plain CBC.
    for (size_t length : {16u, 32u}) {
        Rijndael aes;
        aes.SetKey(kKey128.data(), 4);
        Bytes chain = kIv;
        Bytes data(kPlain.begin(), kPlain.begin() + length);
        // The chaining value is read as the IV and written back, so a copy of kIv goes in.
        // Afterwards it must hold the last ciphertext block.
        aes.EncryptCbcCts(chain.data(), data.data(), data.size());
        Bytes cbc(kPlain.begin(), kPlain.begin() + length);
        aes.mode = Rijndael::CBC;
        aes.Encrypt(nullptr, 0, kIv.data(), cbc.data(), cbc.size());
        EXPECT_EQ(data, cbc);
        EXPECT_EQ(chain, Bytes(cbc.end() - 16, cbc.end()));
    }
}

TEST_P(RijndaelPath, CiphertextStealingOnPartialBlocks) {
    Rijndael aes;
    aes.SetKey(kKey128.data(), 4);
    // 17 bytes: the first byte is that of the first CBC block, the last 16 the stolen block.
    Bytes chain = kIv;
    Bytes data(kPlain.begin(), kPlain.begin() + 17);
    aes.EncryptCbcCts(chain.data(), data.data(), data.size());
    EXPECT_EQ(data[0], 0x76);  // SP 800-38A F.2.1, first ciphertext byte
    EXPECT_EQ(chain, Bytes(data.end() - 16, data.end()));
    // Rebuilds the last block by hand. Byte 16 of the plaintext, padded with zeros, is XORed into
    // the first CBC block, which changes only its first byte: 0x76 ^ 0xAE = 0xD8. Enciphering the
    // result gives the last 16 bytes, and only one byte of the first block is kept in front of
    // them.
    Bytes stolen = Hex("7649abac8119b246cee98e9b12e9197d");
    stolen[0] ^= kPlain[16];
    aes.EncryptBlock(stolen.data());
    EXPECT_EQ(Bytes(data.begin() + 1, data.end()), stolen);

    // The remainders are 1 and 15 bytes, the two extremes, after one, two or three whole blocks:
    // 31 is 16 + 15 and 33 is 32 + 1.
    for (size_t length : {17u, 31u, 33u, 47u, 63u}) {
        Bytes enc(kPlain.begin(), kPlain.begin() + length);
        Bytes c1 = kIv;
        aes.EncryptCbcCts(c1.data(), enc.data(), enc.size());
        // Kept because deciphering overwrites enc, while the chaining value is compared with the
        // end of the ciphertext. Both directions must leave the same value there.
        const Bytes cipher = enc;
        Bytes c2 = kIv;
        aes.DecryptCbcCts(c2.data(), enc.data(), enc.size());
        EXPECT_EQ(enc, Bytes(kPlain.begin(), kPlain.begin() + length)) << length;
        EXPECT_EQ(c2, Bytes(cipher.end() - 16, cipher.end())) << length;
    }
}

TEST_P(RijndaelPath, StreamingCfbMatchesBlockCfb) {
    Rijndael aes;
    aes.SetKey(kKey128.data(), 4);
    aes.SetIV(kIv.data());
    Bytes data(kPlain.begin(), kPlain.begin() + 40);
    // Pieces of 5, 11 and 24 bytes stop inside a block, exactly on a boundary after 16, and inside
    // the third block after 40. The context has to remember its position in the keystream from
    // call to call.
    aes.CfbEncrypt(data.data(), 5);
    aes.CfbEncrypt(data.data() + 5, 11);
    aes.CfbEncrypt(data.data() + 16, 24);
    EXPECT_EQ(ToHex(data), "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                           "26751f67a3cbb140");
    // Enciphering stopped 8 bytes into a block, so SetIV must reset that position as well as the
    // register. The pieces of 3 and 37 bytes differ from those above, as the split must not affect
    // the result.
    aes.SetIV(kIv.data());
    aes.CfbDecrypt(data.data(), 3);
    aes.CfbDecrypt(data.data() + 3, 37);
    EXPECT_EQ(data, Bytes(kPlain.begin(), kPlain.begin() + 40));
}

TEST_P(RijndaelPath, MacIsCbcOverPaddedData) {
    // With padding, the MAC of 16 bytes is the last block of CBC over the data and 80 00 .. 00.
    Rijndael aes;
    uint8_t tag[16];
    // Sixteen bytes already fill a block, yet padding still adds a whole one: 16 bytes and the 80
    // make 17, which zeros extend to 32.
    aes.Mac(kKey128.data(), 16, nullptr, kPlain.data(), 16, false, true, nullptr, tag);
    Bytes padded(kPlain.begin(), kPlain.begin() + 16);
    padded.push_back(0x80);
    padded.resize(32, 0);
    Rijndael cbc;
    cbc.mode = Rijndael::CBC;
    cbc.Encrypt(kKey128.data(), 16, nullptr, padded.data(), padded.size());
    EXPECT_EQ(ToHex(tag, 16), ToHex(padded.data() + 16, 16));

    // Without padding, on whole blocks: plain CBC-MAC; pieces do not matter.
    Rijndael pieces;
    pieces.MacInit(kKey128.data(), 16, kIv.data(), false);
    // The pieces of 7 and 57 bytes make up the full 64. The first leaves a partial block that
    // MacUpdate has to hold until the second completes it.
    pieces.MacUpdate(kPlain.data(), 7);
    pieces.MacUpdate(kPlain.data() + 7, 57);
    pieces.MacFinal(false, nullptr, tag);
    EXPECT_EQ(ToHex(tag, 16), "3ff1caa1681fac09120eca307586e1a7");  // last CBC block, F.2.1
}

TEST_P(RijndaelPath, MacWithEncryptedIvAndSecondKey) {
    Rijndael aes;
    uint8_t tag[16];
    // The first flag asks for the IV to be enciphered before use, the second turns padding off.
    // Passing the same key as the second key makes the last step easy to repeat with one reference
    // context.
    aes.Mac(kKey128.data(), 16, kIv.data(), kPlain.data(), 16, true, false, kKey128.data(), tag);
    // E(E(iv) XOR P1) enciphered once more under the same key.
    Bytes expected = kIv;
    Rijndael ref;
    ref.SetKey(kKey128.data(), 4);
    ref.EncryptBlock(expected.data());
    for (int i = 0; i < 16; ++i) expected[i] ^= kPlain[i];
    ref.EncryptBlock(expected.data());
    ref.EncryptBlock(expected.data());
    EXPECT_EQ(ToHex(tag, 16), ToHex(expected));
}

// FIPS 197 Appendix A: the last round key of each key size.
TEST_P(RijndaelPath, Fips197KeyExpansion) {
    struct Case { const Bytes* key; const char* lastRoundKey; };
    const Case cases[] = {
        {&kKey128, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {&kKey192, "e98ba06f448c773c8ecc720401002202"},
        {&kKey256, "fe4890d1e6188d0b046df344706c631e"},
    };
    for (const auto& c : cases) {
        Rijndael aes;
        aes.SetKey(c.key->data(), static_cast<unsigned>(c.key->size() / 4));
        // Round keys are numbered from 0 and take 16 bytes each, so the last starts at 16 *
        // rounds: byte 160, 192 or 224. Each path must keep the schedule in this byte order.
        EXPECT_EQ(ToHex(aes.roundKeys + 16 * aes.rounds, 16), c.lastRoundKey) << c.key->size();
    }
}

// Long buffers in every mode and key size give the same bytes as the byte-oriented code: odd
// block counts and more blocks than one batch exercise the multi-block paths.
TEST_P(RijndaelPath, LongBuffersMatchTheByteOrientedCode) {
    Bytes plain(16 * 37);
    uint32_t x = 12345;
    // A linear congruential generator gives the same bytes on each run. The unsigned arithmetic
    // wraps by definition, and the top byte is taken because the low bits of such a generator
    // repeat quickly.
    for (auto& b : plain) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    for (const Bytes* key : {&kKey128, &kKey192, &kKey256}) {
        for (uint32_t mode = 0; mode < 4; ++mode) {
            for (size_t blocks : {1u, 2u, 3u, 8u, 9u, 37u}) {
                const size_t n = 16 * blocks;
                // The reference must finish its work before the path is switched back, as the
                // selection applies to all contexts at once. The second context is created and
                // keyed after the switch, so its key expansion also runs on the path under test.
                Rijndael::SelectPath(Rijndael::Path::Bytewise);
                Rijndael reference;
                reference.mode = mode;
                Bytes expected(plain.begin(), plain.begin() + n);
                reference.Encrypt(key->data(), static_cast<unsigned>(key->size()), kIv.data(),
                                  expected.data(), n);
                ASSERT_TRUE(Rijndael::SelectPath(GetParam()));
                Rijndael aes;
                aes.mode = mode;
                Bytes data(plain.begin(), plain.begin() + n);
                aes.Encrypt(key->data(), static_cast<unsigned>(key->size()), kIv.data(),
                            data.data(), n);
                EXPECT_EQ(data, expected) << key->size() << " mode " << mode << " " << blocks;
                // Deciphering is the last operation on this context, while the reference only
                // enciphered. Their registers can still be compared, since both directions end on
                // the same chaining value; in CBC it is the last ciphertext block.
                aes.Decrypt(nullptr, 0, kIv.data(), data.data(), n);
                EXPECT_EQ(data, Bytes(plain.begin(), plain.begin() + n))
                    << key->size() << " mode " << mode << " " << blocks;
                // The chaining value ends as it does block by block.
                EXPECT_EQ(ToHex(aes.register_, 16), ToHex(reference.register_, 16));
            }
        }
    }
}

// CBC decipherment of many blocks gives openssl's plaintext for block counts around the eight
// that the AES-NI engine deciphers together, and leaves the last ciphertext block as the
// chaining value.
TEST_P(RijndaelPath, CbcDecryptionOfManyBlocksAgreesWithOpenssl) {
    // Arbitrary bytes can serve as ciphertext because no padding is checked: with -nopad, whole
    // blocks of any content decipher to something.
    Bytes cipher(16 * 37);
    uint32_t x = 777;
    for (auto& b : cipher) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    for (const Bytes* key : {&kKey128, &kKey192, &kKey256}) {
        // The counts lie just below, on and just above one and two batches of eight; 37 is four
        // batches and five blocks left over.
        for (size_t blocks : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 37u}) {
            const Bytes input(cipher.begin(), cipher.begin() + 16 * blocks);
            const auto expected = Openssl("enc -d -aes-" + std::to_string(key->size() * 8) + "-cbc -nopad -K " +
                                              ToHex(*key) + " -iv " + ToHex(kIv),
                                          input);
            if (!expected) GTEST_SKIP() << "openssl is not available";
            Rijndael aes;
            aes.mode = Rijndael::CBC;
            Bytes data = input;
            aes.Decrypt(key->data(), static_cast<unsigned>(key->size()), kIv.data(), data.data(), data.size());
            EXPECT_EQ(ToHex(data), ToHex(*expected)) << key->size() << " bytes of key, " << blocks << " blocks";
            // Compared with input and not with data, which now holds the plaintext.
            EXPECT_EQ(ToHex(aes.register_, 16), ToHex(input.data() + input.size() - 16, 16));
        }
    }
}

TEST(RijndaelSelection, BestIsTheDefaultAndUnknownPathsAreRefused) {
    ASSERT_TRUE(Rijndael::SelectPath(Rijndael::Path::Best));
    const std::string best = Rijndael::PathName();
    ASSERT_TRUE(Rijndael::SelectPath(Rijndael::Path::Bytewise));
    EXPECT_STREQ(Rijndael::PathName(), "bytewise");
    // A path the processor lacks leaves the selection as it was.
    for (auto path : {Rijndael::Path::Ssse3, Rijndael::Path::Avx2, Rijndael::Path::AesNi}) {
        if (!Rijndael::SelectPath(path)) {
            EXPECT_STREQ(Rijndael::PathName(), "bytewise");
        }
        // Goes back to a known selection, since an accepted path would otherwise still be active
        // when the next one is refused.
        Rijndael::SelectPath(Rijndael::Path::Bytewise);
    }
    // Restores the default for the tests that follow and shows that Best leads to the same engine
    // each time.
    ASSERT_TRUE(Rijndael::SelectPath(Rijndael::Path::Best));
    EXPECT_EQ(Rijndael::PathName(), best);
}

}  // namespace

}  // namespace cardcomm
