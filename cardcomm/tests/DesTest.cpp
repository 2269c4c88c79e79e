/*
 * Checks DES and SingleKeyDES against published vectors, against the openssl command line and
 * against each other: block modes, padding, ciphertext stealing, byte and bit feedback, and MACs.
 * The ciphers work in place, so the tests encipher a copy, compare it and often decipher it back.
 * The key schedule and the feedback register stay in the object between calls; a null key
 * therefore reuses the loaded one, and SetIV has to be called again before a stream is deciphered.
 * Comparisons with openssl are skipped when it cannot supply the cipher.
 */
#include "cardcomm/Des.h"

#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"

#include <gtest/gtest.h>

namespace cardcomm {
using namespace testsupport;

namespace {

// The example of FIPS 81 Appendix B: "Now is the time for all ".
const Bytes kDesBlockKey = Hex("0123456789abcdef");
const Bytes kDesIv = Hex("1234567890abcdef");
const Bytes kDesPlain = Hex("4e6f772069732074 68652074696d6520 666f7220616c6c20");
// Three distinct keys and the plaintext of the triple-DES example of NIST SP 800-67.
const Bytes kKey3 = Hex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
// Like kDesPlain, this is 24 bytes, three whole blocks, so it passes through the block modes
// without padding.
const Bytes kPlain3 = Hex("5468652071756663 6B2062726F776E20 666F78206A756D70");

// OpenSSL 3 keeps single DES in its legacy provider, and naming a provider stops the default one
// from loading by itself, so both are named. The triple-DES commands do without this.
const std::string kLegacy = "-provider legacy -provider default ";

TEST(Des, Fips81ModeExamples) {
    struct Case { uint32_t mode; const char* cipher; };
    // CFB and OFB agree in the first block because both XOR it with the enciphered iv. They part
    // in the second, where CFB has fed back ciphertext and OFB key stream.
    const Case cases[] = {
        {DES::ECB, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {DES::CBC, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
        {DES::CFB, "f3096249c7f46e51a69e839b1a92f78403467133898ea622"},
        {DES::OFB, "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
    };
    for (const auto& c : cases) {
        DES des;
        des.mode = c.mode;
        Bytes data = kDesPlain;
        des.Encrypt(kDesBlockKey.data(), 8, kDesIv.data(), data.data(), data.size());
        EXPECT_EQ(ToHex(data), c.cipher) << "mode " << c.mode;
        // The null key keeps the schedule loaded by Encrypt; the iv is passed again to restart the
        // chain.
        des.Decrypt(nullptr, 8, kDesIv.data(), data.data(), data.size());
        EXPECT_EQ(data, kDesPlain) << "mode " << c.mode;
    }
}

// Known-answer tests of NIST SP 800-20 / SP 800-17 (triple DES with K1 = K2 = K3 is DES).
TEST(Des, Sp80020KnownAnswers) {
    struct Case { const char* key; const char* plain; const char* cipher; };
    const Case cases[] = {
        // Variable plaintext.
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        // Variable key.
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    };
    for (const auto& c : cases) {
        for (unsigned length : {8u, 16u, 24u}) {
            Bytes key;
            // Repeats the 8-byte key once, twice or three times, so one expected ciphertext serves
            // all three key lengths.
            for (unsigned i = 0; i < length / 8; ++i) {
                const Bytes k = Hex(c.key);
                key.insert(key.end(), k.begin(), k.end());
            }
            DES des;
            des.SetKey(key.data(), length);
            Bytes block = Hex(c.plain);
            des.EncryptBlock(block.data());
            EXPECT_EQ(ToHex(block), c.cipher) << c.key << " " << c.plain << " " << length;
            des.DecryptBlock(block.data());
            EXPECT_EQ(ToHex(block), c.plain);
        }
    }
}

TEST(Des, Sp80067ThreeKeyExample) {
    DES des;
    Bytes data = kPlain3;
    // No mode is set and no iv given; the expected value is the ECB one, so a new DES object has
    // to start in ECB.
    des.Encrypt(kKey3.data(), 24, nullptr, data.data(), data.size());
    EXPECT_EQ(ToHex(data), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
    des.Decrypt(nullptr, 24, nullptr, data.data(), data.size());
    EXPECT_EQ(data, kPlain3);
}

// Two-key and three-key triple DES in every mode against openssl.
TEST(Des, TripleDesModesAgainstOpenssl) {
    const char* names[] = {"ecb", "cbc", "cfb", "ofb"};
    for (unsigned length : {16u, 24u}) {
        const Bytes key(kKey3.begin(), kKey3.begin() + length);
        // The mode value is also the index into names, so ECB, CBC, CFB and OFB have to be 0 to 3
        // in that order. A length of 24 with mode 2 gives des-ede3-cfb.
        for (uint32_t mode = 0; mode < 4; ++mode) {
            const std::string cipher =
                std::string(length == 16 ? "des-ede" : "des-ede3") +
                (mode == 0 ? "-ecb" : std::string("-") + names[mode]);
            const auto expected = Openssl("enc -" + cipher + " -nopad -K " + ToHex(key) +
                                              " -iv " + ToHex(kDesIv),
                                          kPlain3);
            if (!expected) GTEST_SKIP() << "openssl is not available";
            DES des;
            des.mode = mode;
            Bytes data = kPlain3;
            des.Encrypt(key.data(), length, kDesIv.data(), data.data(), data.size());
            EXPECT_EQ(ToHex(data), ToHex(*expected)) << cipher;
            des.Decrypt(nullptr, length, kDesIv.data(), data.data(), data.size());
            EXPECT_EQ(data, kPlain3) << cipher;
        }
    }
}

// 8-bit and 1-bit CFB are the CFB-8 and CFB-1 modes of FIPS 81 / SP 800-38A.
TEST(Des, ByteAndBitFeedbackAgainstOpenssl) {
    const auto cfb8 = Openssl("enc " + kLegacy + "-des-cfb8 -K " + ToHex(kDesBlockKey) + " -iv " + ToHex(kDesIv),
                              kDesPlain);
    const auto cfb1 = Openssl("enc " + kLegacy + "-des-cfb1 -K " + ToHex(kDesBlockKey) + " -iv " + ToHex(kDesIv),
                              kDesPlain);
    if (!cfb8 || !cfb1) GTEST_SKIP() << "openssl with single DES is not available";

    DES des;
    des.SetKey(kDesBlockKey.data(), 8);
    des.mode = DES::CFB;
    des.SetIV(kDesIv.data());
    Bytes bytes;
    for (uint8_t b : kDesPlain) bytes.push_back(des.EncryptByte(b));
    EXPECT_EQ(ToHex(bytes), ToHex(*cfb8));
    // Rewinds the register, which has moved on by 24 bytes, so that deciphering starts where
    // enciphering did.
    des.SetIV(kDesIv.data());
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(des.DecryptByte(bytes[i]), kDesPlain[i]);

    des.SetIV(kDesIv.data());
    Bytes bits;
    for (uint8_t b : kDesPlain) {
        int out = 0;
        // Bits go in from the most significant down, and the ciphertext bits are gathered in the
        // same order: 0x4e is fed as 0, 1, 0, 0, 1, 1, 1, 0.
        for (int i = 7; i >= 0; --i) out = (out << 1) | des.EncryptBit((b >> i) & 1);
        bits.push_back(static_cast<uint8_t>(out));
    }
    EXPECT_EQ(ToHex(bits), ToHex(*cfb1));
}

TEST(Des, ByteFeedbackRules) {
    DES des;
    des.SetKey(kDesBlockKey.data(), 8);
    des.mode = DES::CFB;
    des.SetIV(kDesIv.data());
    Bytes first = kDesIv;
    // EncryptBlock enciphers the bare block even with CFB set and leaves the register alone. So
    // first holds E(iv), and its first byte is the key stream for the byte below.
    des.EncryptBlock(first.data());
    const uint8_t out = des.EncryptByte(0x4e);
    EXPECT_EQ(out, 0x4e ^ first[0]);
    // The register moved left by one byte and took in the ciphertext byte.
    EXPECT_EQ(ToHex(des.register_, 8), ToHex(Bytes{0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef, out}));

    // OFB takes in the key-stream byte; decipherment is the same operation.
    des.mode = DES::OFB;
    des.SetIV(kDesIv.data());
    Bytes sent;
    for (uint8_t b : kDesPlain) sent.push_back(des.EncryptByte(b));
    // XOR of the last ciphertext and plaintext bytes gives back the last key-stream byte, which
    // OFB has shifted into the end of the register.
    EXPECT_EQ(des.register_[7], sent.back() ^ kDesPlain.back());
    des.SetIV(kDesIv.data());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(des.DecryptByte(sent[i]), kDesPlain[i]);

    des.mode = DES::CBC;
    // CBC has no byte or bit feedback, and the calls return 0 instead of a ciphertext.
    EXPECT_EQ(des.EncryptByte(0x55), 0);
    EXPECT_EQ(des.EncryptBit(1), 0);
}

TEST(Des, PaddedCbc) {
    DES des;
    uint8_t buffer[24] = {};
    std::copy(kDesPlain.begin(), kDesPlain.begin() + 8, buffer);
    // The result is the padded length: 8 data bytes gain a whole block and become 16. The buffer
    // therefore needs room for up to 8 bytes beyond the data.
    EXPECT_EQ(des.EncryptCbcPadded(kDesBlockKey.data(), 8, kDesIv.data(), buffer, 8, true), 16);
    // The ciphertext is plain CBC over the data and 80 00 .. 00.
    Bytes expected(kDesPlain.begin(), kDesPlain.begin() + 8);
    expected.push_back(0x80);
    expected.resize(16, 0);
    DES ref;
    ref.mode = DES::CBC;
    ref.Encrypt(kDesBlockKey.data(), 8, kDesIv.data(), expected.data(), expected.size());
    EXPECT_EQ(ToHex(buffer, 16), ToHex(expected));
    EXPECT_EQ(des.DecryptCbcPadded(kDesBlockKey.data(), 8, kDesIv.data(), buffer, 16, true), 8);
    EXPECT_EQ(ToHex(buffer, 8), ToHex(kDesPlain.data(), 8));

    // A plaintext whose last 8 bytes are all zero has no padding.
    uint8_t zeros[16] = {};
    // Enciphered with padding off and deciphered with padding on, so the decipherment meets an
    // ending chosen by the test; -1 reports bad padding.
    des.EncryptCbcPadded(kDesBlockKey.data(), 8, nullptr, zeros, 16, false);
    EXPECT_EQ(des.DecryptCbcPadded(kDesBlockKey.data(), 8, nullptr, zeros, 16, true), -1);
    // A last non-zero byte other than 0x80 is bad padding too.
    uint8_t wrong[8] = {1, 2, 3, 4, 5, 0x81, 0, 0};
    des.EncryptCbcPadded(kDesBlockKey.data(), 8, nullptr, wrong, 8, false);
    EXPECT_EQ(des.DecryptCbcPadded(kDesBlockKey.data(), 8, nullptr, wrong, 8, true), -1);

    uint8_t some[16] = {};
    // Without padding, length 0 stays 0 and 7 is refused as no multiple of 8; with padding, 0
    // grows to one block. Deciphering refuses 0 with padding on, since a padded text has at least
    // one block, and it refuses 12.
    EXPECT_EQ(des.EncryptCbcPadded(kDesBlockKey.data(), 8, nullptr, some, 0, false), 0);
    EXPECT_EQ(des.EncryptCbcPadded(kDesBlockKey.data(), 8, nullptr, some, 0, true), 8);
    EXPECT_EQ(des.EncryptCbcPadded(kDesBlockKey.data(), 8, nullptr, some, 7, false), -1);
    EXPECT_EQ(des.DecryptCbcPadded(kDesBlockKey.data(), 8, nullptr, some, 0, false), 0);
    EXPECT_EQ(des.DecryptCbcPadded(kDesBlockKey.data(), 8, nullptr, some, 0, true), -1);
    EXPECT_EQ(des.DecryptCbcPadded(kDesBlockKey.data(), 8, nullptr, some, 12, false), -1);
}

TEST(Des, CiphertextStealing) {
    DES des;
    // Whole blocks: plain CBC.
    Bytes chain = kDesIv;
    Bytes data = kDesPlain;
    des.EncryptCbcCts(kDesBlockKey.data(), 8, chain.data(), data.data(), data.size());
    EXPECT_EQ(ToHex(data), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    // The chain buffer is input and output: it goes in as the iv and comes back as the last
    // ciphertext block.
    EXPECT_EQ(ToHex(chain), "683788499a7c05f6");

    // These leave tails of 1, 5 and 7 bytes after one block, and of 1 and 7 after two; the
    // ciphertext is as long as the plaintext.
    for (size_t length : {9u, 13u, 15u, 17u, 23u}) {
        Bytes c1 = kDesIv;
        Bytes d(kDesPlain.begin(), kDesPlain.begin() + length);
        des.EncryptCbcCts(kKey3.data(), 24, c1.data(), d.data(), d.size());
        // The chain value is the last 8 bytes even where they straddle a block boundary: bytes 5
        // to 12 for a length of 13.
        EXPECT_EQ(c1, Bytes(d.end() - 8, d.end()));
        Bytes c2 = kDesIv;
        des.DecryptCbcCts(nullptr, 24, c2.data(), d.data(), d.size());
        EXPECT_EQ(d, Bytes(kDesPlain.begin(), kDesPlain.begin() + length)) << length;
        EXPECT_EQ(c2, c1);
    }
}

// ISO/IEC 9797-1 MAC algorithm 3 (the retail MAC), padding method 2, computed with openssl as
// DES-CBC under K1 over the padded data, then D(K2) and E(K1) on the last block.
TEST(Des, RetailMacAgainstOpenssl) {
    const Bytes key(kKey3.begin(), kKey3.begin() + 16);
    const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
    // Padding turns these into 8, 8, 16 and 24 bytes: a message of whole blocks still gains a full
    // one.
    for (size_t length : {0u, 5u, 8u, 20u}) {
        Bytes padded(kPlain3.begin(), kPlain3.begin() + length);
        padded.push_back(0x80);
        while (padded.size() % 8) padded.push_back(0);
        // The zero iv matches the null iv passed to Mac below.
        const auto cbc = Openssl("enc " + kLegacy + "-des-cbc -nopad -K " + ToHex(k1) +
                                     " -iv 0000000000000000",
                                 padded);
        if (!cbc) GTEST_SKIP() << "openssl with single DES is not available";
        const Bytes last(cbc->end() - 8, cbc->end());
        const auto d2 = Openssl("enc " + kLegacy + "-d -des-ecb -nopad -K " + ToHex(k2), last);
        const auto mac = Openssl("enc " + kLegacy + "-des-ecb -nopad -K " + ToHex(k1), *d2);
        ASSERT_TRUE(d2 && mac);

        DES des;
        uint8_t out[8];
        // The three flags are single chaining, enciphered iv and padding. Single chaining runs DES
        // under K1 between blocks and applies K2 and K1 again to the last block alone.
        des.Mac(key.data(), 16, nullptr, kPlain3.data(), length, true, false, true, nullptr, out);
        EXPECT_EQ(ToHex(out, 8), ToHex(*mac)) << length;
        // In pieces.
        des.MacInit(key.data(), 16, nullptr, true, false);
        // Single bytes make MacUpdate carry partial blocks between calls. With length 0 there is
        // no update, and MacFinal works on the padding block alone.
        for (size_t i = 0; i < length; ++i) des.MacUpdate(&kPlain3[i], 1);
        des.MacFinal(true, nullptr, out);
        EXPECT_EQ(ToHex(out, 8), ToHex(*mac)) << length;
    }
}

TEST(Des, MacVariants) {
    const Bytes key(kKey3.begin(), kKey3.begin() + 16);
    DES des;
    uint8_t out[8];
    // Without singleChaining and without padding on whole blocks: triple-DES CBC-MAC.
    des.Mac(key.data(), 16, kDesIv.data(), kPlain3.data(), 24, false, false, false, nullptr, out);
    Bytes cbc = kPlain3;
    DES ref;
    ref.mode = DES::CBC;
    ref.Encrypt(key.data(), 16, kDesIv.data(), cbc.data(), cbc.size());
    // A CBC-MAC is the last block of a CBC run, here bytes 16 to 23 of 24.
    EXPECT_EQ(ToHex(out, 8), ToHex(cbc.data() + 16, 8));

    // An encrypted iv is E(iv) as the start value.
    Bytes iv = kDesIv;
    ref.SetKey(key.data(), 16);
    // EncryptBlock ignores the CBC mode set in ref and enciphers the bare iv.
    ref.EncryptBlock(iv.data());
    uint8_t viaEncrypted[8], viaPlain[8];
    des.Mac(key.data(), 16, kDesIv.data(), kPlain3.data(), 16, false, true, false, nullptr,
            viaEncrypted);
    des.Mac(key.data(), 16, iv.data(), kPlain3.data(), 16, false, false, false, nullptr,
            viaPlain);
    EXPECT_EQ(ToHex(viaEncrypted, 8), ToHex(viaPlain, 8));

    // A second key enciphers the result once more.
    uint8_t twice[8];
    // The second key is K2 followed by K3, 16 bytes like the first.
    des.Mac(key.data(), 16, nullptr, kPlain3.data(), 16, false, false, false, kKey3.data() + 8,
            twice);
    // The initial content just gives the vector its 8 bytes; Mac overwrites it with the MAC under
    // the first key, which second then enciphers.
    Bytes expected(viaPlain, viaPlain + 8);
    des.Mac(key.data(), 16, nullptr, kPlain3.data(), 16, false, false, false, nullptr,
            expected.data());
    DES second;
    second.SetKey(kKey3.data() + 8, 16);
    second.EncryptBlock(expected.data());
    EXPECT_EQ(ToHex(twice, 8), ToHex(expected));
}

TEST(Des, PaddedMacAndIncrementalMacAgainstOpenssl) {
    const Bytes key(kKey3.begin(), kKey3.begin() + 16);
    for (size_t length : {0u, 8u, 21u}) {
        Bytes padded(kPlain3.begin(), kPlain3.begin() + length);
        padded.push_back(0x80);
        while (padded.size() % 8) padded.push_back(0);
        const auto cbc = Openssl("enc -des-ede-cbc -nopad -K " + ToHex(key) +
                                     " -iv 0000000000000000",
                                 padded);
        if (!cbc) GTEST_SKIP() << "openssl is not available";
        const std::string expected = ToHex(cbc->data() + cbc->size() - 8, 8);
        DES des;
        uint8_t out[8];
        des.MacPadded(key.data(), 16, kPlain3.data(), length, out);
        EXPECT_EQ(ToHex(out, 8), expected) << length;

        des.MacReset();
        // The key comes with the first piece, and null keeps it afterwards. A length of 21 splits
        // into 10 and 11, inside a block.
        des.MacUpdateWithKey(key.data(), 16, kPlain3.data(), length / 2);
        des.MacUpdateWithKey(nullptr, 16, kPlain3.data() + length / 2, length - length / 2);
        des.MacFinalWithKey(nullptr, 16, out);
        EXPECT_EQ(ToHex(out, 8), expected) << length;

        SingleKeyDES single;
        single.Mac(key.data(), kPlain3.data(), length, out);
        EXPECT_EQ(ToHex(out, 8), expected) << length;
        single.MacReset();
        // Here the key is passed to each call, because the object holds one single-DES schedule
        // and switches it between K1 and K2. A length of 21 splits into 7 and 14.
        single.MacUpdate(key.data(), kPlain3.data(), length / 3);
        single.MacUpdate(key.data(), kPlain3.data() + length / 3, length - length / 3);
        single.MacFinal(key.data(), out);
        EXPECT_EQ(ToHex(out, 8), expected) << length;
    }
}

TEST(SingleKeyDES, TripleKeyBlocksRekeyAroundEveryBlock) {
    const Bytes key(kKey3.begin(), kKey3.begin() + 16);
    SingleKeyDES single;
    // Loads K1, the first 8 bytes. EncryptBlock starts with the schedule it finds, then switches
    // to K2 and back to K1, which also leaves the schedule ready for DecryptBlock.
    single.SetKey(key.data());
    Bytes block = Hex("5468652071756663");
    single.EncryptBlock(key.data(), block.data());
    DES ref;
    ref.SetKey(key.data(), 16);
    Bytes expected = Hex("5468652071756663");
    ref.EncryptBlock(expected.data());
    EXPECT_EQ(block, expected);
    single.DecryptBlock(key.data(), block.data());
    EXPECT_EQ(ToHex(block), "5468652071756663");

    // The first encipherment uses whatever the schedule holds; afterwards it holds K1.
    single.SetKey(kKey3.data() + 16);
    Bytes other = Hex("5468652071756663");
    // The schedule holds K3, so the first step is E(K3) instead of E(K1) and the result differs.
    // The last step has loaded K1, so the next call gives the expected block.
    single.EncryptBlock(key.data(), other.data());
    EXPECT_NE(other, expected);
    Bytes again = Hex("5468652071756663");
    single.EncryptBlock(key.data(), again.data());
    EXPECT_EQ(again, expected);

    // Without the triple key: single DES.
    single.SetKey(kDesBlockKey.data());
    Bytes plain(kDesPlain.begin(), kDesPlain.begin() + 8);
    single.EncryptBlock(nullptr, plain.data());
    EXPECT_EQ(ToHex(plain), "3fa40e8a984d4815");
}

TEST(SingleKeyDES, CbcWithStealingMatchesDes) {
    const Bytes key(kKey3.begin(), kKey3.begin() + 16);
    for (size_t length : {8u, 13u, 24u}) {
        SingleKeyDES single;
        Bytes chain = kDesIv, data(kPlain3.begin(), kPlain3.begin() + length);
        // No SetKey precedes this, so EncryptCbc has to load K1 itself, unlike EncryptBlock.
        single.EncryptCbc(key.data(), chain.data(), data.data(), data.size());
        DES des;
        Bytes refChain = kDesIv, refData(kPlain3.begin(), kPlain3.begin() + length);
        des.EncryptCbcCts(key.data(), 16, refChain.data(), refData.data(), refData.size());
        EXPECT_EQ(data, refData) << length;
        chain = kDesIv;
        single.DecryptCbc(key.data(), chain.data(), data.data(), data.size());
        EXPECT_EQ(data, Bytes(kPlain3.begin(), kPlain3.begin() + length));
    }
    SingleKeyDES single;
    single.SetKey(kDesBlockKey.data());
    Bytes chain = kDesIv, data = kDesPlain;
    // A null key means single DES under the schedule from SetKey, so the result is that of the CBC
    // example.
    single.EncryptCbc(nullptr, chain.data(), data.data(), data.size());
    EXPECT_EQ(ToHex(data), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
}

TEST(SingleKeyDES, ModesAreSingleDes) {
    SingleKeyDES single(DES::OFB);
    single.SetKey(kDesBlockKey.data());
    single.SetIV(kDesIv.data());
    Bytes data = kDesPlain;
    // The register carries over between calls, so three 8-byte calls equal one OFB run.
    for (size_t i = 0; i < data.size(); i += 8) single.EncryptBlockInMode(data.data() + i);
    EXPECT_EQ(ToHex(data), "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3");
    single.SetIV(kDesIv.data());
    for (size_t i = 0; i < data.size(); i += 8) single.DecryptBlockInMode(data.data() + i);
    EXPECT_EQ(data, kDesPlain);

    SingleKeyDES cfb(DES::CFB);
    cfb.SetKey(kDesBlockKey.data());
    cfb.SetIV(kDesIv.data());
    DES des;
    des.SetKey(kDesBlockKey.data(), 8);
    des.mode = DES::CFB;
    des.SetIV(kDesIv.data());
    for (uint8_t b : kDesPlain) EXPECT_EQ(cfb.EncryptByte(b), des.EncryptByte(b));
    // Goes on from the registers the bytes left behind, so both objects must still be in step
    // after 24 bytes.
    for (int bit : {1, 0, 1, 1}) EXPECT_EQ(cfb.EncryptBit(bit), des.EncryptBit(bit));
    EXPECT_EQ(SingleKeyDES(DES::ECB).EncryptByte(7), 0);
}

}  // namespace

}  // namespace cardcomm
