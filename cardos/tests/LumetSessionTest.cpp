// The Lumet build's random generator (RAND, LongSeed, StringSeed) and its command encryption
// with the shrinking generator (ids 0x11 and 0x12), on the s51 simulator from reset, each command
// in one T=1 block. The sessions are driven by the kit's own terminal side (cardcomm's Encryptor
// with its SG-LFSR scheme); the expected bytes come from lumet_session_model.py, which models the
// generators, the CRC and both sides' wrapping from the kit's rules, not from the card's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Exchanges.h"
#include "S51Card.h"
#include "cardcomm/EncryptionParameters.h"
#include "cardcomm/Encryptor.h"
#include "cardcomm/Random.h"
#include "cardos/CardOsLayout.h"

namespace {

constexpr uint32_t kSystemArea = CARDOS_EEPROM_START + 0x20;
constexpr uint32_t kKeyTable = 0x8200;
const Bytes kOk = {0x90, 0x00};
const Bytes kKey3 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
const Bytes kKey7 = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
// Equal to the shares of a start with RA 0 from the generator state 0x12345678 (RC 02 B5 FA 13):
// both registers come out 0.
const Bytes kKey5 = {0x00, 0x00, 0x02, 0xB5, 0xFA, 0x13, 0x00, 0x00};
const Bytes kPolynomialA = {0x5B, 0x3C, 0x7A, 0x91};
const Bytes kPolynomialB = {0xA9, 0xD3, 0xE2, 0x45};

// A Lumet card in LOAD: the version block, the algorithm byte 0xFD (both shrinking-generator bits
// 0x04 and 0x08, the state bits 01), RAMDATA 0xC0 (room for a command's data in RAM), the random
// generator at 0x12345678, the polynomials and the key table of keys 3 and 7 (8 bytes each).
std::map<uint32_t, uint8_t> SessionEeprom()
{
    std::map<uint32_t, uint8_t> eeprom;
    Put(eeprom, 0x8010, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0x00,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    eeprom[CARDOS_L_STATE_BYTE] = 0xF0;
    eeprom[CARDOS_L_STATE_BITS] = 0xFD;
    eeprom[kSystemArea + CARDOS_L_ITEM_RAMDATA] = 0xC0;
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_POLYNOMIAL_1, kPolynomialA);
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_POLYNOMIAL_2, kPolynomialB);
    Put(eeprom, CARDOS_L_RANDOM_STATE, {0x12, 0x34, 0x56, 0x78});
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_KEYS, {kKeyTable >> 8, kKeyTable & 0xFF});
    Put(eeprom, kKeyTable, Concat({{2, 3}, kKey3, {7}, kKey7}));
    return eeprom;
}

// Runs the commands on the Lumet build from reset, each in one block, and checks each answer.
// Returns the EEPROM after the run.
Bytes ExpectAnswers(const std::map<uint32_t, uint8_t>& eeprom,
                    const std::vector<std::pair<Bytes, Bytes>>& exchange)
{
    return ExpectT1AnswersOnS51(CARDOS_LUMET_RUN_IHX, eeprom, exchange).eeprom;
}

// The terminal's settings: keys 3 and 7 and the card's polynomials.
class Parameters : public cardcomm::EncryptionParameters {
public:
    Parameters()
    {
        std::copy(kPolynomialA.begin(), kPolynomialA.end(), polynomialA);
        std::copy(kPolynomialB.begin(), kPolynomialB.end(), polynomialB);
        autoEncryption = true;
    }
    uint8_t* AlgorithmByte() override { return &algorithm; }
    uint8_t* KeyNumberBytes() override { return keyNumber; }
    uint8_t* PolynomialABytes() override { return polynomialA; }
    uint8_t* PolynomialBBytes() override { return polynomialB; }
    const uint8_t* GetKey(uint8_t number, uint16_t& length) override
    {
        const auto key = keys.find(number);
        length = key == keys.end() ? 0 : static_cast<uint16_t>(key->second.size());
        return key == keys.end() ? nullptr : key->second.data();
    }
    uint16_t GetKeyLength(uint8_t number) override
    {
        uint16_t length = 0;
        GetKey(number, length);
        return length;
    }

private:
    uint8_t algorithm = 0;
    uint8_t keyNumber[2] = {};
    uint8_t polynomialA[4] = {};
    uint8_t polynomialB[4] = {};
    std::map<uint8_t, Bytes> keys = {{3, kKey3}, {5, kKey5}, {7, kKey7}};
};

// The terminal side of a reader: every command through the Encryptor before it goes out, every
// answer through it after.
struct Terminal {
    Terminal() { encryptor.minimumStrength = 0; }

    Bytes Wrap(Bytes apdu)
    {
        auto length = static_cast<uint16_t>(apdu.size());
        apdu.resize(apdu.size() + 16);
        encryptor.protocolIsT1 = true;
        EXPECT_NO_THROW(encryptor.EncryptCommand(parameters, apdu.data(), length));
        apdu.resize(length);
        return apdu;
    }
    Bytes Unwrap(Bytes answer)
    {
        auto length = static_cast<uint16_t>(answer.size());
        EXPECT_NO_THROW(encryptor.DecryptResponse(parameters, answer.data(), length));
        answer.resize(length);
        return answer;
    }

    Parameters parameters;
    cardcomm::Encryptor encryptor;
};

}  // namespace

// RAND, LongSeed and StringSeed as program commands: 80 30 answers RAND (RAND, PORLB 4C, EXIT),
// 80 31 seeds with its 4 data bytes (PURLB 4C, SYSTEM LongSeed, EXIT), 80 32 with its 3 data
// bytes as a fixed string (PUCCB 3, PUCWW 004C, SYSTEM StringSeed, EXIT). The values are the
// generator's rule worked out with python (lumet_session_model.py): 32 steps of a right-shifting
// register with taps 0xA3000000 per RAND, a zero state taken as 1; StringSeed from 0, each byte
// XORed into the low end and 8 steps (over "abc" that is the CRC-32 of the kit's example,
// 0x7AF1B406). The erased state 0xFFFFFFFF is a state like any other; the last state stays in
// EEPROM.
TEST(LumetCard, RandFollowsLongSeedAndStringSeed)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    std::map<uint32_t, uint8_t> eeprom = SessionEeprom();
    Put(eeprom, CARDOS_L_RANDOM_STATE, {0xFF, 0xFF, 0xFF, 0xFF});
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_COMMANDS, {0x80, 0x60});
    Put(eeprom, 0x8060, {3, 0x80, 0x30, 4, 0x81, 0x00, 0x80, 0x31, 4, 0x81, 0x10, 0x80, 0x32, 3, 0x81, 0x20});
    Put(eeprom, 0x8100, {0x04, 0x23, 0x4C, 0x54});
    Put(eeprom, 0x8110, {0x11, 0x4C, 0x06, 0x51, 0x54});
    Put(eeprom, 0x8120, {0x0B, 0x03, 0x0E, 0x00, 0x4C, 0x06, 0x52, 0x54});
    const Bytes rand = {0x80, 0x30, 0x00, 0x00, 0x04};
    const auto seed = [](const Bytes& value) { return Concat({{0x80, 0x31, 0x00, 0x00, 0x04}, value, {0x04}}); };
    const Bytes after = ExpectAnswers(eeprom, {
        {rand, {0x32, 0x0C, 0x00, 0x00, 0x90, 0x00}},
        {seed({0x12, 0x34, 0x56, 0x78}), {0x12, 0x34, 0x56, 0x78, 0x90, 0x00}},
        {rand, {0x02, 0xB5, 0xFA, 0x13, 0x90, 0x00}},
        {rand, {0x81, 0x6B, 0x38, 0x8B, 0x90, 0x00}},
        {{0x80, 0x32, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x03}, {'a', 'b', 'c', 0x90, 0x00}},
        {rand, {0xD7, 0x2B, 0xFC, 0xBF, 0x90, 0x00}},
        {seed({0x00, 0x00, 0x00, 0x00}), {0x00, 0x00, 0x00, 0x00, 0x90, 0x00}},
        {rand, {0x56, 0x14, 0x00, 0x01, 0x90, 0x00}},
    });
    ASSERT_GE(after.size(), 0x400u);
    EXPECT_EQ(Bytes(after.begin() + 0x2C, after.begin() + 0x30), (Bytes{0x56, 0x14, 0x00, 0x01}));
}

// Two sessions started by the kit's terminal side: id 0x12 with key 7 (the second of the table),
// then id 0x11 with key 3. Each START answers RC, the generator's next state. Inside a session
// ECHO goes both ways enciphered (with 0x12 the two random bytes and the CRC each way; the
// card's random bytes from its generator), GET STATE's one byte and a READ EEPROM likewise, a command whose CRC
// was spoiled on the way is refused in plain (66C3) and the stream goes on in step, a second
// START is refused (66C0); END ENCRYPTION is answered in plain and closes the terminal's
// channel, after which ECHO is plain again. The wrapped commands the Encryptor builds and the
// card's answers are both the model's.
TEST(LumetCard, RunsShrinkingGeneratorSessionsWithTheTerminalsEncryptor)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes seed = Text("lumet");
    cardcomm::ProcessRandomInit(seed.data(), seed.size());
    Terminal t;
    std::vector<std::pair<Bytes, Bytes>> exchange;
    // Sends the command through the terminal (it must wrap it as the model does) and takes the
    // card's answer back through it (its plain form given).
    const auto step = [&](const Bytes& plain, const Bytes& wrapped, const Bytes& answer, const Bytes& plainAnswer) {
        EXPECT_EQ(t.Wrap(plain), wrapped);
        exchange.emplace_back(wrapped, answer);
        EXPECT_EQ(t.Unwrap(answer), plainAnswer);
    };
    const Bytes echo3 = {0xC0, 0x14, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x03};
    const Bytes getState = {0xC0, 0x00, 0x00, 0x00, 0x00};
    const Bytes end = {0xC0, 0x12, 0x00, 0x00};
    Bytes data20;
    for (uint8_t i = 0x20; i < 0x34; ++i)
        data20.push_back(i);
    const Bytes echo20 = Concat({{0xC0, 0x14, 0x00, 0x00, 20}, data20, {20}});

    const Bytes start12 = {0xC0, 0x10, 0x12, 0x07, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x00};
    step(start12, start12, {0x02, 0xB5, 0xFA, 0x13, 0x90, 0x00}, {0x02, 0xB5, 0xFA, 0x13, 0x90, 0x00});
    EXPECT_TRUE(t.encryptor.algorithm != nullptr);
    step(echo3, {0xC0, 0x14, 0x00, 0x00, 0x07, 0xE7, 0xD9, 0xEE, 0xB9, 0x36, 0xA4, 0xB7, 0x03},
         {0x7B, 0xFF, 0x74, 0x13, 0xC6, 0x48, 0x9E, 0x90, 0x00}, Concat({Text("abc"), kOk}));
    {
        Bytes spoiled = t.Wrap(echo3);
        spoiled[spoiled.size() - 2] ^= 0x01;
        EXPECT_EQ(spoiled, (Bytes{0xC0, 0x14, 0x00, 0x00, 0x07, 0x47, 0xC2, 0x52, 0x38, 0xA8, 0x29, 0xAB, 0x03}));
        exchange.emplace_back(spoiled, Bytes{0x66, 0xC3});
        EXPECT_EQ(t.Unwrap({0x66, 0xC3}), (Bytes{0x66, 0xC3}));
    }
    step(getState, {0xC0, 0x00, 0x00, 0x00, 0x04, 0x6F, 0xF4, 0x5C, 0x76, 0x00},
         {0x05, 0x1B, 0x67, 0x45, 0x50, 0x90, 0x00}, {0x01, 0x90, 0x00});
    step(echo20,
         {0xC0, 0x14, 0x00, 0x00, 0x18, 0xB3, 0x8D, 0x8A, 0xFC, 0xF7, 0xAB, 0xF8, 0x90, 0x28, 0x14, 0x34,
          0x52, 0xF7, 0x05, 0x29, 0x7F, 0x84, 0xE4, 0x9F, 0x6B, 0x96, 0x48, 0xF8, 0x7F, 0x14},
         {0xC3, 0xEF, 0x9D, 0xBD, 0x2E, 0xC6, 0xDC, 0xDF, 0xFF, 0xF8, 0x83, 0x67, 0xF7, 0x61, 0x81, 0x7C,
          0xC3, 0x32, 0x9B, 0x42, 0x6E, 0x1C, 0x44, 0x5A, 0x90, 0x00},
         Concat({data20, kOk}));
    step(end, {0xC0, 0x12, 0x00, 0x00, 0x04, 0x8C, 0xA7, 0x2C, 0xFE}, kOk, kOk);
    EXPECT_TRUE(t.encryptor.algorithm == nullptr);
    const Bytes plainEcho = {0xC0, 0x14, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02};
    step(plainEcho, plainEcho, {0x12, 0x34, 0x90, 0x00}, {0x12, 0x34, 0x90, 0x00});

    const Bytes start11 = {0xC0, 0x10, 0x11, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00};
    step(start11, start11, {0x24, 0x96, 0x4C, 0xFB, 0x90, 0x00}, {0x24, 0x96, 0x4C, 0xFB, 0x90, 0x00});
    step({0xC0, 0x14, 0x00, 0x00, 0x04, 'W', 'X', 'Y', 'Z', 0x04},
         {0xC0, 0x14, 0x00, 0x00, 0x04, 0x43, 0xFD, 0xF3, 0x0E, 0x04}, {0x75, 0x71, 0x6C, 0x8D, 0x90, 0x00},
         Concat({Text("WXYZ"), kOk}));
    step(getState, getState, {0x74, 0x90, 0x00}, {0x01, 0x90, 0x00});
    // READ EEPROM answers from EEPROM (the first bytes of the key table): moved into RAM and
    // enciphered there.
    const Bytes read = {0xC0, 0x08, 0x82, 0x00, 0x04};
    step(read, read, {0xF6, 0x82, 0x36, 0x1E, 0x90, 0x00}, {0x02, 0x03, 0x10, 0x32, 0x90, 0x00});
    // A second START inside the session is wrapped like any command (its RA enciphered) and
    // refused; the refusal is a status word alone, in plain.
    exchange.emplace_back(t.Wrap(start11), Bytes{0x66, 0xC0});
    EXPECT_EQ(t.Unwrap({0x66, 0xC0}), (Bytes{0x66, 0xC0}));
    step(end, end, kOk, kOk);
    EXPECT_TRUE(t.encryptor.algorithm == nullptr);

    const Bytes after = ExpectAnswers(SessionEeprom(), exchange);
    ASSERT_GE(after.size(), 0x400u);
    // The generator moved on by the two RCs and the three pairs of random bytes of 0x12.
    EXPECT_EQ(Bytes(after.begin() + 0x2C, after.begin() + 0x30), (Bytes{0x24, 0x96, 0x4C, 0xFB}));
}

// Registers that come out 0 from the key and the shares start at 1 (register A masked to 31 bits
// first): key 5 equals the shares of this start. The model's key stream from A = 1 and B = 1
// enciphers the ECHO both ways; by hand, its first four bits are 1 ('Q' 0x51 goes out as 0xA1).
TEST(LumetCard, StartsRegistersThatComeOutZeroAtOne)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    std::map<uint32_t, uint8_t> eeprom = SessionEeprom();
    Put(eeprom, kKeyTable, Concat({{1, 5}, kKey5}));
    Terminal t;
    const Bytes start = {0xC0, 0x10, 0x11, 0x05, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes rc = {0x02, 0xB5, 0xFA, 0x13, 0x90, 0x00};
    const Bytes echo = {0xC0, 0x14, 0x00, 0x00, 0x02, 'Q', 'R', 0x02};
    const Bytes wrapped = {0xC0, 0x14, 0x00, 0x00, 0x02, 0xA1, 0x97, 0x02};
    const Bytes answer = {0xDB, 0x7C, 0x90, 0x00};
    EXPECT_EQ(t.Wrap(start), start);
    EXPECT_EQ(t.Unwrap(rc), rc);
    EXPECT_EQ(t.Wrap(echo), wrapped);
    EXPECT_EQ(t.Unwrap(answer), (Bytes{'Q', 'R', 0x90, 0x00}));
    ExpectAnswers(eeprom, {{start, rc}, {wrapped, answer}});
}

// The refusals of START ENCRYPTION, each a status word alone and no session (a plain ECHO after
// it is answered in plain): another id (0x21, 0x13) or one whose bit the algorithm byte leaves
// out (0xF9 has 0x08 for 0x12 but not 0x04 for 0x11), no such key, no key table, a polynomial
// not loaded or a polynomial B without its top bit, which could leave register B without output
// bits; data other than the 4 bytes of RA, or no Le; once the main program has run (a program
// command: RAND), a stack too small for the shares (the card lays RA and RC out in it; before
// that run no program RAM exists and every start takes the shares). Inside an 0x12 session a
// command too short for the random bytes and the CRC is refused (66C3).
TEST(LumetCard, RefusesShrinkingGeneratorStartsItCannotServe)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const auto start = [](uint8_t id, uint8_t key) {
        return Bytes{0xC0, 0x10, id, key, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x00};
    };
    const Bytes echo = {0xC0, 0x14, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02};
    const Bytes echoed = {0x12, 0x34, 0x90, 0x00};
    struct Case {
        const char* name;
        std::map<uint32_t, Bytes> changes;  // EEPROM bytes
        Bytes command;
        Bytes answer;
    };
    const Case cases[] = {
        {"DES id", {}, start(0x21, 7), {0x6A, 0x81}},
        {"id 0x13", {}, start(0x13, 7), {0x6A, 0x81}},
        {"id 0x10", {}, start(0x10, 7), {0x6A, 0x81}},
        {"0x11 left out", {{CARDOS_L_STATE_BITS, {0xF9}}}, start(0x11, 7), {0x6A, 0x81}},
        {"0x12 left out", {{CARDOS_L_STATE_BITS, {0xF5}}}, start(0x12, 7), {0x6A, 0x81}},
        {"no key 9", {}, start(0x12, 9), {0x66, 0x11}},
        {"no key table", {{kSystemArea + CARDOS_L_ITEM_KEYS, {0xFF, 0xFF}}}, start(0x12, 3), {0x66, 0x11}},
        {"polynomial A not loaded", {{kSystemArea + CARDOS_L_ITEM_POLYNOMIAL_1, {0xFF, 0xFF, 0xFF, 0xFF}}},
         start(0x12, 3), {0x67, 0x98}},
        {"polynomial B not loaded", {{kSystemArea + CARDOS_L_ITEM_POLYNOMIAL_2, {0xFF, 0xFF, 0xFF, 0xFF}}},
         start(0x11, 3), {0x67, 0x98}},
        {"polynomial B below bit 31", {{kSystemArea + CARDOS_L_ITEM_POLYNOMIAL_2, {0x29, 0xD3, 0xE2, 0x45}}},
         start(0x11, 3), {0x67, 0x98}},
        {"RA of 3 bytes", {}, {0xC0, 0x10, 0x12, 0x07, 0x03, 0xA1, 0xB2, 0xC3, 0x00}, {0x67, 0x00}},
        {"no Le", {}, {0xC0, 0x10, 0x12, 0x07, 0x04, 0xA1, 0xB2, 0xC3, 0xD4}, {0x67, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<uint32_t, uint8_t> eeprom = SessionEeprom();
        for (const auto& [address, bytes] : c.changes)
            Put(eeprom, address, bytes);
        ExpectAnswers(eeprom, {{c.command, c.answer}, {echo, echoed}});
    }
    // Once a program command has come (80 30: RAND from the state 0x12345678, 02B5FA13), the
    // program's stack bounds the shares, laid out from 0x4C to 0x53, below RAMDATA: with RAMDATA
    // 0x53 the command itself does not fit (its 4-byte list and the Long it pushes: 6700) and the
    // start is refused; 0x54, the smallest stack that takes the shares, answers RC, the
    // generator's next state (816B388B, the model), then the short command is refused.
    const Bytes rand = {0x80, 0x30, 0x00, 0x00, 0x04};
    for (const uint8_t ramData : {0x53, 0x54}) {
        SCOPED_TRACE(ramData);
        std::map<uint32_t, uint8_t> eeprom = SessionEeprom();
        eeprom[kSystemArea + CARDOS_L_ITEM_RAMDATA] = ramData;
        Put(eeprom, kSystemArea + CARDOS_L_ITEM_COMMANDS, {0x80, 0x60});
        Put(eeprom, 0x8060, {1, 0x80, 0x30, 4, 0x81, 0x00});
        Put(eeprom, 0x8100, {0x04, 0x23, 0x4C, 0x54});
        const Bytes random = {0x02, 0xB5, 0xFA, 0x13, 0x90, 0x00};
        if (ramData == 0x53)
            ExpectAnswers(eeprom, {{rand, {0x67, 0x00}}, {start(0x12, 7), {0x67, 0x00}}, {echo, echoed}});
        else
            ExpectAnswers(eeprom, {{rand, random}, {start(0x12, 7), {0x81, 0x6B, 0x38, 0x8B, 0x90, 0x00}},
                                   {echo, {0x66, 0xC3}}});
    }
}
