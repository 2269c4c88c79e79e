// The command CRC against crcmod, and the DES operations against openssl: single and two-key
// triple DES blocks, the four chaining modes, the length-keeping CBC and the MAC.
#include "Harness.h"

#include "oldrunner/Des.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace oldrunner::test {
namespace {

const std::string kKey = "0123456789ABCDEF", kKey2 = "FEDCBA987654321089ABCDEF01234567";
const std::string kIv = "1122334455667788";

// The CRC that python3-crcmod computes: polynomial x^16 + x^6 + x^4 + x + 1 (0xCA00 reflected).
// Each hex string's CRC, in order, from one python3 run ("-" stands for the empty string on its
// line); nothing when python3 or crcmod is missing.
std::vector<std::string> CrcmodCrcs(const std::vector<std::string>& hexes) {
    std::string input;
    for (const std::string& hex : hexes) input += (hex.empty() ? "-" : hex) + "\n";
    const auto out = testsupport::RunPython(
        "import crcmod, sys\n"
        "f = crcmod.mkCrcFun(0x10053, rev=True, initCrc=0, xorOut=0)\n"
        "for line in open(sys.argv[1]).read().split():\n"
        "    print('%04X' % f(bytes.fromhex(line.strip('-'))))\n",
        input);
    std::vector<std::string> crcs;
    if (!out) return crcs;
    std::istringstream lines(*out);
    for (std::string crc; std::getline(lines, crc);) {
        while (!crc.empty() && crc.back() == '\r') crc.pop_back();
        crcs.push_back(crc);
    }
    if (crcs.size() != hexes.size()) {
        // python3 and crcmod ran but answered wrongly: a failure, not a reason to skip.
        ADD_FAILURE() << "python3 gave " << crcs.size() << " CRCs for " << hexes.size() << " inputs";
        crcs.clear();
    }
    return crcs;
}

std::string HexOf(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

TEST(OldCommandCrc, MatchesCrcmod) {
    std::string pattern;
    for (int i = 0; i < 300; ++i) pattern += Hex({uint8_t(i * 37 + 11)});
    const std::vector<std::string> hexes = {"", "616263", "FF", pattern};
    const std::vector<std::string> expected = CrcmodCrcs(hexes);
    if (expected.empty()) GTEST_SKIP() << "python3-crcmod is needed";
    for (size_t i = 0; i < hexes.size(); ++i) {
        const auto bytes = FromHex(hexes[i]);
        EXPECT_EQ(HexOf(LegacyCommandCrc(bytes.data(), bytes.size())), expected[i]) << hexes[i];
    }
    EXPECT_EQ(LegacyCommandCrc(reinterpret_cast<const uint8_t*>("abc"), 3), 0xC12F);
    EXPECT_EQ(LegacyCommandCrc(nullptr, 0), 0);
}

TEST(OldDes, SingleAndTripleBlocks) {
    if (!HaveOpensslDes()) GTEST_SKIP() << "openssl with the legacy DES is needed";
    const std::string plain = "4E6F772069732074";
    DesContext des;
    const auto key = FromHex(kKey), key2 = FromHex(kKey2);
    auto block = FromHex(plain);
    DesSetKey(des, key.data());
    DesEncryptBlock(des, block.data());
    EXPECT_EQ(Hex(block), OpensslEnc("-e -des-ecb -K " + kKey, plain));
    DesDecryptBlock(des, block.data());
    EXPECT_EQ(Hex(block), plain);

    // Triple DES with another key in the context: the context holds K1 afterwards.
    DesEncryptBlock3(des, key2.data(), block.data());
    EXPECT_EQ(Hex(block), OpensslEnc("-e -des-ede-ecb -K " + kKey2, plain));
    DesDecryptBlock3(des, key2.data(), block.data());
    EXPECT_EQ(Hex(block), plain);
    DesEncryptBlock3(des, nullptr, block.data());
    EXPECT_EQ(Hex(block), OpensslEnc("-e -des-ecb -K " + kKey2.substr(0, 16), plain));
}

TEST(OldDes, ChainingModesBlockByBlock) {
    if (!HaveOpensslDes()) GTEST_SKIP() << "openssl with the legacy DES is needed";
    const std::string plain = "4E6F77206973207468652074696D6520666F7220616C6C20";
    struct Case {
        uint32_t mode;
        std::string cipher;
    } cases[] = {{0, "-des-ecb"}, {1, "-des-cbc"}, {2, "-des-cfb"}, {3, "-des-ofb"}};
    const auto key = FromHex(kKey), iv = FromHex(kIv);
    for (const auto& c : cases) {
        const std::string expected =
            OpensslEnc("-e " + c.cipher + " -K " + kKey + (c.mode ? " -iv " + kIv : ""), plain);
        DesContext des(c.mode);
        DesSetKey(des, key.data());
        des.SetIV(iv.data());
        auto data = FromHex(plain);
        for (size_t at = 0; at < data.size(); at += 8) DesEncryptInMode(des, &data[at]);
        EXPECT_EQ(Hex(data), expected) << c.cipher;
        des.SetIV(iv.data());
        for (size_t at = 0; at < data.size(); at += 8) DesDecryptInMode(des, &data[at]);
        EXPECT_EQ(Hex(data), plain) << c.cipher;
    }
    // Any other mode leaves the block alone.
    DesContext other(7);
    DesSetKey(other, key.data());
    auto data = FromHex(plain);
    DesEncryptInMode(other, data.data());
    EXPECT_EQ(Hex(data), plain);
}

TEST(OldDes, CbcKeepsTheLengthOfTheData) {
    if (!HaveOpensslDes()) GTEST_SKIP() << "openssl with the legacy DES is needed";
    const std::string plain16 = "00112233445566778899AABBCCDDEEFF", tail = "01020304";
    struct Case {
        const char* name;
        bool triple;
        std::string cbc, ecb;  // openssl ciphers of the mode and of one block
        std::string key;
    } cases[] = {{"single", false, "-des-cbc", "-des-ecb", kKey}, {"triple", true, "-des-ede-cbc", "-des-ede-ecb", kKey2}};
    for (const auto& c : cases) {
        const auto key = FromHex(c.key);
        auto run = [&](bool encrypt, std::vector<uint8_t>& data, std::vector<uint8_t>& chain) {
            DesContext des;
            if (c.triple) {
                (encrypt ? DesCbcEncrypt : DesCbcDecrypt)(des, key.data(), chain.data(), data.data(), data.size());
            } else {
                (encrypt ? DesCbcEncryptWithKey : DesCbcDecryptWithKey)(des, key.data(), chain.data(), data.data(),
                                                                         data.size());
            }
        };
        // Whole blocks: plain CBC, the chain ends as the last cipher block.
        auto data = FromHex(plain16);
        auto chain = FromHex(kIv);
        run(true, data, chain);
        EXPECT_EQ(Hex(data), OpensslEnc("-e " + c.cbc + " -K " + c.key + " -iv " + kIv, plain16)) << c.name;
        EXPECT_EQ(Hex(chain), Hex(data).substr(16)) << c.name;

        // 12 bytes: the first block as CBC gives V; the 4 tail bytes go into V's first bytes and
        // V enciphered once more covers the last 8 bytes.
        const std::string first = OpensslEnc("-e " + c.cbc + " -K " + c.key + " -iv " + kIv, plain16.substr(0, 16));
        auto mixed = FromHex(first);
        const auto tailBytes = FromHex(tail);
        for (size_t i = 0; i < 4; ++i) mixed[i] ^= tailBytes[i];
        const std::string last = OpensslEnc("-e " + c.ecb + " -K " + c.key, Hex(mixed));
        data = FromHex(plain16.substr(0, 16) + tail);
        chain = FromHex(kIv);
        run(true, data, chain);
        EXPECT_EQ(Hex(data), first.substr(0, 8) + last) << c.name;
        EXPECT_EQ(Hex(chain), last) << c.name;
        chain = FromHex(kIv);
        run(false, data, chain);
        EXPECT_EQ(Hex(data), plain16.substr(0, 16) + tail) << c.name;
        EXPECT_EQ(Hex(chain), last) << c.name;  // the last 8 bytes of the cipher text
    }
}

TEST(OldDes, MacPadsWithEightyAndAWholeBlockAfterWholeBlocks) {
    if (!HaveOpensslDes()) GTEST_SKIP() << "openssl with the legacy DES is needed";
    struct Case {
        std::string data, padded;
    } cases[] = {
        {"0102030405060708", "01020304050607088000000000000000"},
        {"0102030405", "0102030405800000"},
        {"", "8000000000000000"},
        {"0102030405060708090A", "0102030405060708090A800000000000"},
    };
    for (const auto& c : cases) {
        const auto data = FromHex(c.data);
        const auto key = FromHex(kKey), key2 = FromHex(kKey2);
        uint8_t mac[8];
        DesContext des;
        DesMacWithKey(des, key.data(), data.data(), data.size(), mac);
        EXPECT_EQ(Hex({mac, mac + 8}), OpensslEnc("-e -des-cbc -iv 0000000000000000 -K " + kKey, c.padded).substr(c.padded.size() - 16))
            << c.data;
        DesMac(des, key2.data(), data.data(), data.size(), mac);
        EXPECT_EQ(Hex({mac, mac + 8}), OpensslEnc("-e -des-ede-cbc -iv 0000000000000000 -K " + kKey2, c.padded).substr(c.padded.size() - 16))
            << c.data;
    }
}

}  // namespace
}  // namespace oldrunner::test
