// The Crypto library of terminal programs. Expected values: FIPS 197 Appendix C.1, RFC 4493, the
// ICAO Doc 9303 worked example (its retail MAC), and bytes computed with python3-cryptography.
#include <string>
#include <vector>

#include "cryptolib/tests/LibraryTestSupport.h"
#include "machine/Xmit.h"
#include "testsupport/ScriptedCardReader.h"

using namespace crypto;
using namespace librarytest;

namespace {

std::string Raw(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Memory for a mode list at the fixed area's start (the first slot of a call): the descriptor of
// a one-dimensional Integer array (data address, element size 2, one dimension, bounds 0 to
// n-1) followed by the elements.
constexpr int16_t kListAt = 0x3000;  // LibraryTest::FixedArea
Slot ModeList(const std::vector<uint16_t>& words, uint8_t dimensions = 1) {
    std::string blob;
    const uint16_t data = uint16_t(kListAt + 8);
    const uint16_t upper = uint16_t(words.size() - 1);
    for (int b : {data >> 8, data & 0xFF, 2, int(dimensions), 0, 0, upper >> 8, upper & 0xFF})
        blob.push_back(char(b));
    for (uint16_t w : words) {
        blob.push_back(char(w >> 8));
        blob.push_back(char(w & 0xFF));
    }
    return Fix(uint16_t(blob.size()), blob);
}

// The single-DES channel: DO87 (indicator 01, CBC under IV B), DO99 in responses, a CBC-MAC.
const std::vector<uint16_t> kDesList = {0x0000, 0x2187, 0x1111, 0x0001, 0x0B99, 0x028E, 0x1111};
const std::string kKeyA = Raw("1122334455667788"), kIvA = Raw("A0A1A2A3A4A5A6A7");
const std::string kKeyB = Raw("0123456789ABCDEF"), kIvB = Raw("B0B1B2B3B4B5B6B7");

class CryptoLibraryTest : public LibraryTest {};

TEST_F(CryptoLibraryTest, DesKeyParity) {
    const struct {
        std::string text;
        int16_t odd;
    } checks[] = {{Raw("0102"), -1}, {Raw("03"), 0}, {"", -1}, {Raw("0180FF"), 0}};
    for (const auto& c : checks) {
        ASSERT_EQ(Call(libCrypto, 1, {Int(5), Dyn(c.text)}), "");
        EXPECT_EQ(Integer(0), c.odd) << HexOf(c.text);
    }
    ASSERT_EQ(Call(libCrypto, 2, {Dyn(Raw("00FE0280"))}), "");
    EXPECT_EQ(HexOf(Text(0)), "01fe0280");
}

TEST_F(CryptoLibraryTest, MacsInOneCallAndInParts) {
    const std::string kmac = Raw("F1CB1F1FB5ADF208806B89DC579DC1F8");
    const std::string icao = Raw("887022120C06C227 0CA4020C80000000 8709016375432908C044F6");
    const std::string aesKey = Raw("2b7e151628aed2a6abf7158809cf4f3c");
    const struct {
        const char* what;
        int16_t mode;
        std::string key, iv, data;
        const char* mac;
    } cases[] = {
        {"retail MAC", 0x3212, kmac, "", icao, "bf8b92d635ff24f8"},
        {"OMAC, RFC 4493 example 2", 0x3321, aesKey, "", Raw("6bc1bee22e409f96e93d7e117393172a"),
         "070a16b46b4d4144f79bdd9dd04a287c"},
        {"OMAC of nothing", 0x3321, aesKey, "", "", "bb1d6929e95937287fa37d129b756746"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Call(libCrypto, 0x11, {Int(c.mode), Dyn(c.key), Dyn(c.iv), Dyn(c.data), Dyn()}), "");
        EXPECT_EQ(HexOf(Text(4)), c.mac);
        EXPECT_EQ(LibError(), 0);
        // The same MAC from a start, two updates and a final.
        const size_t half = c.data.size() / 2;
        ASSERT_EQ(Calls({{{Int(c.mode), Dyn(c.key), Dyn(c.iv)}, {libCrypto, 0x12}},
                         {{Dyn(c.data.substr(0, half))}, {libCrypto, 0x13}},
                         {{Dyn(c.data.substr(half))}, {libCrypto, 0x13}},
                         {{Dyn()}, {libCrypto, 0x14}}}),
                  "");
        EXPECT_EQ(HexOf(Text(5)), c.mac);
    }
    // Updates and finals without a start, and a second final, only set LibError.
    ASSERT_EQ(Call(libCrypto, 0x13, {Dyn("abc")}), "");
    EXPECT_EQ(LibError(), 0x5009);
    ASSERT_EQ(Calls({{{Int(0x3212), Dyn(kmac), Dyn()}, {libCrypto, 0x12}},
                     {{Dyn()}, {libCrypto, 0x14}},
                     {{Dyn("untouched")}, {libCrypto, 0x14}}}),
              "");
    EXPECT_EQ(LibError(), 0x5009);
    EXPECT_EQ(Text(4), "untouched");
    // A refused mode: OMAC with DES.
    ASSERT_EQ(Call(libCrypto, 0x11, {Int(0x3312), Dyn(kmac), Dyn(), Dyn("x"), Dyn()}), "");
    EXPECT_EQ(LibError(), 0x5008);
}

TEST_F(CryptoLibraryTest, EncipherAndDecipherData) {
    const std::string key = Raw("000102030405060708090a0b0c0d0e0f");
    // No padding, no IV: one CBC block from zero is the FIPS 197 C.1 block.
    ASSERT_EQ(Call(libCrypto, 0x21, {Int(int16_t(0xB121)), Dyn(key), Dyn(), Dyn(Raw("00112233445566778899aabbccddeeff"))}), "");
    EXPECT_EQ(HexOf(Text(3)), "69c4e0d86a7b0430d8cdb78070b4c55a");
    ASSERT_EQ(Call(libCrypto, 0x22, {Int(int16_t(0xB121)), Dyn(key), Dyn(), Dyn(Raw("69c4e0d86a7b0430d8cdb78070b4c55a"))}), "");
    EXPECT_EQ(HexOf(Text(3)), "00112233445566778899aabbccddeeff");
    // Padded: 5 bytes become one block and come back.
    ASSERT_EQ(Call(libCrypto, 0x21, {Int(0x1121), Dyn(key), Dyn(key), Dyn("hello")}), "");
    const std::string cryptogram = Text(3);
    EXPECT_EQ(cryptogram.size(), 16u);
    ASSERT_EQ(Call(libCrypto, 0x22, {Int(0x1121), Dyn(key), Dyn(key), Dyn(cryptogram)}), "");
    EXPECT_EQ(Text(3), "hello");
    // A cipher IV shorter than a block.
    ASSERT_EQ(Call(libCrypto, 0x21, {Int(0x1111), Dyn(Raw("0123456789ABCDEF")), Dyn("1234567"), Dyn("data")}), "");
    EXPECT_EQ(LibError(), 0x5003);
    EXPECT_EQ(Text(3), "data");
}

TEST_F(CryptoLibraryTest, WrapAndUnwrapMessages) {
    // CLA INS, P1 P2, the data, no Le.
    ASSERT_EQ(Call(libCrypto, 0x31,
                   {ModeList(kDesList), Int(kListAt), Dyn(kKeyA), Dyn(kIvA), Dyn(kKeyB), Dyn(kIvB),
                    Int(0x00D6), Int(0x0000), Dyn(Raw("0102030405")), Int(-1)}),
              "");
    EXPECT_EQ(LibError(), 0);
    EXPECT_EQ(HexOf(Text(8)), "870901c16454ba85c558d08e088bcf7d37a829e5f8");
    EXPECT_EQ(Integer(6), 0x08D6);  // the CLA marking

    // The result byte lies just below the mode list.
    ASSERT_EQ(Call(libCrypto, 0x32,
                   {ModeList(kDesList), Int(0), Int(kListAt), Dyn(kKeyA), Dyn(kIvA), Dyn(kKeyB), Dyn(kIvB),
                    Dyn(Raw("8709013AC0A35431BF9AC0990290008E08C1B57C52E7E03E33")), Int(int16_t(0x9000))}),
              "");
    EXPECT_EQ(LibError(), 0);
    EXPECT_EQ(HexOf(Text(7)), "cafe");
    EXPECT_EQ(Integer(1) & 0xFF, 0x35);

    // A tampered MAC; then a mode list of two dimensions, read as an empty list.
    ASSERT_EQ(Call(libCrypto, 0x32,
                   {ModeList(kDesList), Int(0), Int(kListAt), Dyn(kKeyA), Dyn(kIvA), Dyn(kKeyB), Dyn(kIvB),
                    Dyn(Raw("8709013AC0A35431BF9AC0990290008E08C1B57C52E7E03E34")), Int(int16_t(0x9000))}),
              "");
    EXPECT_EQ(LibError(), 0x5085);
    ASSERT_EQ(Call(libCrypto, 0x31,
                   {ModeList(kDesList, 2), Int(kListAt), Dyn(kKeyA), Dyn(kIvA), Dyn(kKeyB), Dyn(kIvB),
                    Int(0x00D6), Int(0x0000), Dyn(""), Int(-1)}),
              "");
    EXPECT_EQ(LibError(), 0x5081);
}

// A scripted card that tells the test, when the machine closes it, whether its script ran out.
class ObservedCard : public testsupport::ScriptedCardReader {
public:
    explicit ObservedCard(bool& done) : done(done) {}
    ~ObservedCard() override { done = ScriptDone(); }
    bool& done;
};

// A T=0 card that has answered its reset.
std::unique_ptr<ObservedCard> ResetT0Card(bool& done) {
    auto card = std::make_unique<ObservedCard>(done);
    card->Reply(testsupport::Hex("3B 00"));
    card->ResetCard();
    return card;
}

// A program installs secure messaging on the reader of ComPort 2 and sends the passport's
// SELECT with XMIT: the card sees the protected command of the ICAO worked example, on T=0, and
// its protected answer comes back as 90 00.
TEST_F(CryptoLibraryTest, InstalledLayerProtectsXmit) {
    machine::RegisterXmit();
    const std::vector<uint16_t> passport = {0x0021, 0xA187, 0x0001, 0x3112, 0x0001, 0x0797, 0x0B99, 0x028E, 0x2212};
    const std::string keyA = Raw("F1CB1F1FB5ADF208806B89DC579DC1F8"), ivA = Raw("887022120C06C226");
    const std::string keyB = Raw("979EC13B1CBFE9DCD01AB0FED307EAE5");
    const Slot list = ModeList(passport);
    Assembler a;
    a.OpW(Opcode::RDATA, uint16_t(DataStart + SystemVariables::ComPort)).Byte(1).Byte(2);
    a.Data(0x3000, list.text).Data(0x3100, keyA).Data(0x3110, ivA).Data(0x3120, keyB);
    a.OpW(Opcode::PUCWW, 0x3000).PushRef(16, 0x3100).PushRef(8, 0x3110).PushRef(16, 0x3120).PushRef(0, 0x3130);
    a.Op(Opcode::SYSTEM, libCrypto).Byte(0x41);
    for (uint8_t b : {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x01, 0x1E, 0x00}) a.Op(Opcode::PUCCB, b);
    a.Op(Opcode::XMIT, 0x00).Byte(2);
    a.Op(Opcode::EXIT);
    Load(a);
    bool done = false;
    auto card = ResetT0Card(done);
    card->Expect(testsupport::Hex("0C A4 02 0C 15"));
    card->Reply(testsupport::Hex("A4"));
    card->Expect(testsupport::Hex("8709016375432908C044F68E08BF8B92D635FF24F8"));
    card->Reply(testsupport::Hex("61 0E"));
    card->Expect(testsupport::Hex("00 C0 00 00 0E"));
    card->Reply(testsupport::Hex("C0 990290008E08FA855A5D4C50A8ED 9000"));
    m.cardReaders.EnterReader(2, std::move(card));
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(done);
    EXPECT_EQ(m.SysWord(SystemVariables::SW1SW2), 0x9000);
    EXPECT_EQ(LibError(), 0);
}

TEST_F(CryptoLibraryTest, ChangingOrRemovingTheLayer) {
    const auto run = [&](uint8_t subCode, bool withList) {
        Assembler a;
        a.OpW(Opcode::RDATA, uint16_t(DataStart + SystemVariables::ComPort)).Byte(1).Byte(2);
        a.Data(0x3000, ModeList({0x0000}).text);
        if (withList) a.OpW(Opcode::PUCWW, 0x3000);
        a.Op(Opcode::SYSTEM, libCrypto).Byte(subCode);
        a.Op(Opcode::EXIT);
        Load(a);
        bool done = false;
        m.cardReaders.EnterReader(2, ResetT0Card(done));
        return Run();
    };
    // Removing a layer that is not there succeeds silently; changing its modes is refused.
    ASSERT_EQ(run(0x43, false), "");
    EXPECT_EQ(LibError(), 0);
    ASSERT_EQ(run(0x42, true), "");
    EXPECT_EQ(LibError(), 0x5088);
}

TEST_F(CryptoLibraryTest, UnknownSubCode) {
    EXPECT_NE(Call(libCrypto, 0x15, {}), "");
    EXPECT_EQ(m.SysByte(SystemVariables::PCodeError), cardcomm::pcBadLibraryCall);
}

}  // namespace
