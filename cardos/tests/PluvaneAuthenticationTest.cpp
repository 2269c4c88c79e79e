// Image M, the Pluvane card: VERIFY with the error counter of a key, GRANT PRIVILEGE, and the
// access rules that hold after them (Verify of a key, Privilege and Application of the running
// application), refused before them with the rule's status word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/Bytes.h"
#include "testsupport/TempFolder.h"

using namespace cardtest;
using testsupport::operator+;

namespace pluvane_authentication {

const std::string kMcf = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";
const Bytes kOk = {0x90, 0x00};

// CREATE COMPONENT of key "name": lock 0, usage 1, the algorithms (bits), the error counter and
// its reset value, then the value.
Bytes CreateKey(const std::string& name, uint8_t counter, uint8_t reset, const Bytes& value,
                uint16_t algorithms = 0x0020)
{
    return Bytes{0xC0, 0xA2, 0x70, 0x00, uint8_t(2 + name.size() + 8 + value.size()), uint8_t(name.size())} +
           Text(name.c_str()) +
           Bytes{0x08, 0x00, 0x00, 0x00, 0x01, uint8_t(algorithms >> 8), uint8_t(algorithms), counter, reset} + value +
           Bytes{0x02};
}
// An anonymous rule of that type and data, open.
Bytes CreateRule(uint8_t type, const Bytes& data)
{
    return Bytes{0xC0, 0xA2, 0x20, 0x00, uint8_t(5 + data.size()), 0x00, 0x03, 0x00, 0x00, type} + data + Bytes{0x02};
}
// A flag "name" locked by the rule, attribute 0x02.
Bytes CreateFlag(const std::string& name, uint16_t lock)
{
    return Bytes{0xC0, 0xA2, 0x40, 0x00, uint8_t(5 + name.size()), uint8_t(name.size())} + Text(name.c_str()) +
           Bytes{0x03, uint8_t(lock >> 8), uint8_t(lock), 0x02, 0x02};
}
// A data file "name" with a block length of 4, open.
Bytes CreateFile(const std::string& name)
{
    return Bytes{0xC0, 0xA2, 0x10, 0x00, uint8_t(7 + name.size()), uint8_t(name.size())} + Text(name.c_str()) +
           Bytes{0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02};
}
Bytes Id(uint16_t id) { return Bytes{uint8_t(id >> 8), uint8_t(id), 0x90, 0x00}; }
Bytes Verify(uint16_t key, const Bytes& value)
{
    return Bytes{0xC0, 0x46, uint8_t(key >> 8), uint8_t(key), uint8_t(value.size())} + value;
}
// WRITE COMPONENT ATTRIBUTES of the lock, which the component's rule must let write.
Bytes WriteLock(uint16_t id, uint16_t lock)
{
    return {0xC0, 0xA6, uint8_t(id >> 8), uint8_t(id), 0x02, uint8_t(lock >> 8), uint8_t(lock)};
}
Bytes Grant(uint16_t privilege, const std::string& file)
{
    return Bytes{0xC0, 0xB2, uint8_t(privilege >> 8), uint8_t(privilege), uint8_t(file.size())} + Text(file.c_str());
}

// Privilege "P", open, the first component: the files that hold it from its record byte 10.
const Bytes kCreatePrivilegeP = {0xC0, 0xA2, 0x30, 0x00, 0x05, 0x01, 'P', 0x02, 0x00, 0x00, 0x02};
constexpr size_t kGrants = 0x4032 + 10;

// The key is the first component: its block at the chip's 0x4030, its record behind the length
// word; the error counter at record byte 14, its reset value 15, the state 16.
constexpr size_t kKeyCounter = 0x4032 + 14;

TEST(PluvaneAuthentication, VerifyCountsTheTriesAndItsRuleHoldsAfterIt)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes value(8, 0x11), wrong(8, 0x22);
    ASSERT_EQ(Send(reader, CreateKey("K", 3, 3, value)), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateRule(32, {0x70, 0x02})), Id(0x2003));  // Verify(K)
    ASSERT_EQ(Send(reader, CreateFlag("G", 0x2003)), Id(0x4004));
    EXPECT_EQ(eeprom[kKeyCounter + 3], 8);  // the length of the value
    // Before the key is verified the rule does not hold.
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    // Each wrong value spends a try (63Cn: n left); a value of another length is wrong too.
    EXPECT_EQ(Send(reader, Verify(0x7002, wrong)), (Bytes{0x63, 0xC2}));
    EXPECT_EQ(Send(reader, Verify(0x7002, Bytes(7, 0x11))), (Bytes{0x63, 0xC1}));
    EXPECT_EQ(Bytes(eeprom + kKeyCounter, eeprom + kKeyCounter + 3), (Bytes{0x01, 0x03, 0x00}));
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    // The right value resets the counter and verifies the key: the rule holds.
    EXPECT_EQ(Send(reader, Verify(0x7002, value)), kOk);
    EXPECT_EQ(Bytes(eeprom + kKeyCounter, eeprom + kKeyCounter + 3), (Bytes{0x03, 0x03, 0x01}));
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), kOk);
    // A wrong value ends the verification.
    EXPECT_EQ(Send(reader, Verify(0x7002, wrong)), (Bytes{0x63, 0xC2}));
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    EXPECT_EQ(Send(reader, Verify(0x7002, value)), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), kOk);
    // A reset forgets it; the counter stays.
    reader.ResetCard();
    EXPECT_EQ(eeprom[kKeyCounter + 2], 0x00);
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    // Three wrong values spend the counter; then even the right value is refused (6614).
    EXPECT_EQ(Send(reader, Verify(0x7002, wrong)), (Bytes{0x63, 0xC2}));
    EXPECT_EQ(Send(reader, Verify(0x7002, wrong)), (Bytes{0x63, 0xC1}));
    EXPECT_EQ(Send(reader, Verify(0x7002, wrong)), (Bytes{0x63, 0xC0}));
    EXPECT_EQ(Send(reader, Verify(0x7002, value)), (Bytes{0x66, 0x14}));
    EXPECT_EQ(eeprom[kKeyCounter], 0x00);
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
}

// This card has no secure messaging, so the rules SMEnc and SMMac of a key never hold, not even
// while the key is verified (when Verify of it holds): the access they lock is refused with 69C2
// and nothing is written; Not of SMEnc always holds.
TEST(PluvaneAuthentication, SecureMessagingRulesNeverHold)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes value(8, 0x11);
    ASSERT_EQ(Send(reader, CreateKey("K", 3, 3, value)), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateRule(64, {0x70, 0x02})), Id(0x2003));  // SMEnc(K)
    ASSERT_EQ(Send(reader, CreateRule(80, {0x70, 0x02})), Id(0x2004));  // SMMac(K)
    ASSERT_EQ(Send(reader, CreateRule(32, {0x70, 0x02})), Id(0x2005));  // Verify(K)
    ASSERT_EQ(Send(reader, CreateRule(6, {0x20, 0x03})), Id(0x2006));   // Not SMEnc(K)
    const struct {
        const char* name;
        uint16_t rule;
        bool holds;
    } cases[] = {{"SMEnc", 0x2003, false}, {"SMMac", 0x2004, false}, {"Verify", 0x2005, true}, {"Not SMEnc", 0x2006, true}};
    uint16_t flag = 0x4007;
    for (const auto& c : cases) {
        ASSERT_EQ(Send(reader, CreateFlag(std::string("G") + char('0' + (flag - 0x4007)), c.rule)), Id(flag)) << c.name;
        ++flag;
    }
    for (const bool verified : {false, true}) {
        if (verified) {
            ASSERT_EQ(Send(reader, Verify(0x7002, value)), kOk);
        }
        flag = 0x4007;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (verified ? ", the key verified" : ""));
            const bool granted = c.holds && (verified || c.rule != 0x2005);
            const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
            EXPECT_EQ(Send(reader, WriteLock(flag, c.rule)), granted ? kOk : (Bytes{0x69, 0xC2}));
            if (!granted) {
                EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a refused write wrote";
            }
            ++flag;
        }
    }
}

// Image M keeps its command buffer and session bytes (0x8040-0x8164) in the Gold 96's XRAM behind
// the slots of saved windows. A CREATE COMPONENT of a key and a VERIFY that carries its value pass
// through that buffer: the chip's EEPROM, compared at every call of the system's EEPROM writer,
// never changes at 0x8040-0x8164 (which stay erased); the create writes the value into the key's
// record alone (it lies once in EEPROM), VERIFY changes nothing but the key's counter and state,
// and the buffer is erased at each command's end.
TEST(PluvaneAuthentication, NoCommandOrKeyValueReachesTheEepromOutsideTheKeysRecord)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes value = {0x5A, 0xC3, 0x96, 0x3C, 0xA5, 0x69, 0x0F, 0xF0};
    auto copies = [&] {
        size_t n = 0;
        for (size_t a = 0; a + value.size() <= 0x8000; ++a)
            n += std::equal(value.begin(), value.end(), eeprom + a) ? 1 : 0;
        return n;
    };
    const std::string map = std::string(VQ_BINARY_DIR) + "/cardos/os8051/m/image_m.map";
    reader.WatchEeprom(MapSymbol(map, "_t_ee_write"), 0xFFFF, eeprom);
    ASSERT_EQ(Send(reader, CreateKey("K", 3, 3, value)), Id(0x7002));
    std::vector<uint32_t> inTheBuffer;
    for (const auto& change : reader.eepromChanges)
        if (change.address >= 0x8040 && change.address < 0x8165)
            inTheBuffer.push_back(change.address);
    EXPECT_EQ(inTheBuffer, std::vector<uint32_t>{});
    EXPECT_FALSE(reader.eepromChanges.empty()) << "the watch saw the record written";
    EXPECT_EQ(copies(), 1u);
    EXPECT_EQ(CardBufferBytes(*reader.Chip()), Bytes(0x125, 0xFF));

    reader.WatchEeprom(MapSymbol(map, "_t_ee_write"), 0xFFFF, eeprom);
    EXPECT_EQ(Send(reader, Verify(0x7002, value)), kOk);
    std::vector<uint32_t> elsewhere;
    for (const auto& change : reader.eepromChanges)
        if (change.address < 0x8000 + kKeyCounter || change.address > 0x8000 + kKeyCounter + 2)
            elsewhere.push_back(change.address);
    EXPECT_EQ(elsewhere, std::vector<uint32_t>{});
    EXPECT_EQ(copies(), 1u);
    EXPECT_EQ(CardBufferBytes(*reader.Chip()), Bytes(0x125, 0xFF));
    EXPECT_EQ(Bytes(eeprom + 0x40, eeprom + 0x165), Bytes(0x125, 0xFF));
}

// A key without a reset value is not counted; its wrong values answer 66C7. The lengths, the
// kind of the component named and a key that is not there are checked before anything is written.
TEST(PluvaneAuthentication, VerifyChecksItsCommand)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_EQ(Send(reader, CreateKey("K", 0, 0, Bytes{0x01, 0x02, 0x03})), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateRule(1, {})), Id(0x2003));
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } cases[] = {
        {Verify(0x7002, {}), {0x67, 0x00}},                                 // no value
        {Verify(0x7002, {0x01, 0x02, 0x03}) + Bytes{0x00}, {0x67, 0x00}},  // an Le
        {Verify(0x7009, {0x01}), {0x66, 0x11}},                             // no such key
        {Verify(0x2003, {0x01}), {0x66, 0x11}},                             // a rule
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Send(reader, Verify(0x7002, {0x01, 0x02, 0x04})), (Bytes{0x66, 0xC7}));
    EXPECT_EQ(Send(reader, Verify(0x7002, {0x01, 0x02, 0x03})), kOk);
    EXPECT_EQ(Bytes(eeprom + kKeyCounter, eeprom + kKeyCounter + 3), (Bytes{0x00, 0x00, 0x01}));
}

// GRANT PRIVILEGE records the data file in the privilege (its record from byte 10: four places);
// the privilege's rule must let grant; the rules Privilege and Application hold only while the
// application that holds the privilege, or is the file, runs.
TEST(PluvaneAuthentication, GrantPrivilegeAndTheRulesOfTheRunningApplication)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_EQ(Send(reader, kCreatePrivilegeP), Id(0x3002));
    ASSERT_EQ(Send(reader, CreateFile("A")), Id(0x1003));
    ASSERT_EQ(Send(reader, CreateFile("B")), Id(0x1004));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, 'D', 0x03, 0x00, 0x00, 0x80, 0x02}), Id(0x1005));
    ASSERT_EQ(Send(reader, CreateRule(2, {})), Id(0x2006));  // Never
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x30, 0x00, 0x05, 0x01, 'Q', 0x02, 0x20, 0x06, 0x02}), Id(0x3007));
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } refused[] = {
        {Grant(0x3002, ""), {0x67, 0x00}},
        {Grant(0x3002, "A") + Bytes{0x00}, {0x67, 0x00}},
        {Grant(0x3002, "C"), {0x69, 0xC1}},    // no such file
        {Grant(0x3009, "A"), {0x69, 0xC1}},    // no such privilege
        {Grant(0x1003, "A"), {0x69, 0xC1}},    // a file is no privilege
        {Grant(0x3002, "D"), {0x69, 0xC8}},    // a directory
        {Grant(0x3007, "A"), {0x69, 0xC2}},    // its rule refuses granting
    };
    for (const auto& c : refused)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before);
    EXPECT_EQ(Send(reader, Grant(0x3002, "a")), kOk);  // names without case
    EXPECT_EQ(Send(reader, Grant(0x3002, "A")), kOk);  // held already: nothing more
    EXPECT_EQ(Bytes(eeprom + kGrants, eeprom + kGrants + 8), (Bytes{0x10, 0x03, 0, 0, 0, 0, 0, 0}));
    // Privilege(P) and Application(B) lock two flags.
    ASSERT_EQ(Send(reader, CreateRule(96, {0x30, 0x02})), Id(0x2008));
    ASSERT_EQ(Send(reader, CreateRule(144, {0x10, 0x04})), Id(0x2009));
    ASSERT_EQ(Send(reader, CreateFlag("F", 0x2008)), Id(0x400A));
    ASSERT_EQ(Send(reader, CreateFlag("G", 0x2009)), Id(0x400B));
    // The operating system's own commands run no application: neither rule holds.
    EXPECT_EQ(Send(reader, WriteLock(0x400A, 0x2008)), (Bytes{0x69, 0xC2}));
    EXPECT_EQ(Send(reader, WriteLock(0x400B, 0x2009)), (Bytes{0x69, 0xC2}));
    // The word of the running application names the record of a file (the simulated card's
    // address): the rules follow it. The records of A and B: find them by their ids.
    auto recordOf = [&](uint16_t id) {
        for (uint32_t a = 0x4030; a + 1 < 0x8000; ++a)
            if (eeprom[a] == uint8_t(id >> 8) && eeprom[a + 1] == uint8_t(id) && eeprom[a + 10] == 0x00 &&
                eeprom[a + 14] == 0x04)
                return a;
        return 0u;
    };
    const uint32_t a = recordOf(0x1003), b = recordOf(0x1004);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    auto running = [&](uint32_t record) {
        reader.Chip()->internalRam[0xFE] = uint8_t(record >> 8);
        reader.Chip()->internalRam[0xFF] = uint8_t(record);
    };
    running(a);
    EXPECT_EQ(Send(reader, WriteLock(0x400A, 0x2008)), kOk);
    running(a);
    EXPECT_EQ(Send(reader, WriteLock(0x400B, 0x2009)), (Bytes{0x69, 0xC2}));
    running(b);
    EXPECT_EQ(Send(reader, WriteLock(0x400A, 0x2008)), (Bytes{0x69, 0xC2}));
    running(b);
    EXPECT_EQ(Send(reader, WriteLock(0x400B, 0x2009)), kOk);
    // Four files hold a privilege at most.
    for (const char* name : {"B", "C", "E"}) {
        if (std::string(name) != "B") {
            ASSERT_EQ(Send(reader, CreateFile(name)).size(), 4u);
        }
        EXPECT_EQ(Send(reader, Grant(0x3002, name)), kOk) << name;
    }
    ASSERT_EQ(Send(reader, CreateFile("H")).size(), 4u);
    EXPECT_EQ(Send(reader, Grant(0x3002, "H")), (Bytes{0x69, 0xC6}));
}

// An aborted load sequence takes the privileges away from the files it created, whose ids the
// next creations take again; grants to the files of earlier loads stay.
TEST(PluvaneAuthentication, AnAbortTakesBackTheGrantsToItsFiles)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_EQ(Send(reader, kCreatePrivilegeP), Id(0x3002));
    ASSERT_EQ(Send(reader, CreateFile("A")), Id(0x1003));
    ASSERT_EQ(Send(reader, Grant(0x3002, "A")), kOk);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x01, 0x00}), kOk);
    ASSERT_EQ(Send(reader, CreateFile("B")), Id(0x1004));
    ASSERT_EQ(Send(reader, Grant(0x3002, "B")), kOk);
    EXPECT_EQ(Bytes(eeprom + kGrants, eeprom + kGrants + 4), (Bytes{0x10, 0x03, 0x10, 0x04}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x03, 0x00}), kOk);
    EXPECT_EQ(Bytes(eeprom + kGrants, eeprom + kGrants + 4), (Bytes{0x10, 0x03, 0x00, 0x00}));
    ASSERT_EQ(Send(reader, CreateFile("C")), Id(0x1004));
}

// INTERNAL AUTHENTICATE answers the challenge enciphered with the key: DES (0x23), triple DES of
// two keys (0x24) and of three (0x25). The expected blocks were computed with python3's
// cryptography (the first is the classic DES vector of "Now is t").
TEST(PluvaneAuthentication, InternalAuthenticateEnciphersTheChallenge)
{
    ChipCardReader reader(cardsim::CreateSelvandorMachine(kMcf), 0);
    reader.ResetCard();
    const Bytes des = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const Bytes des2 = des + Bytes{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    Bytes des3;
    for (uint8_t b = 1; b <= 24; ++b)
        des3.push_back(b);
    ASSERT_EQ(Send(reader, CreateKey("D", 0, 0, des, 0x0001)), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateKey("T", 0, 0, des2, 0x0002 | 0x0001)), Id(0x7003));
    ASSERT_EQ(Send(reader, CreateKey("U", 0, 0, des3, 0x2000)), Id(0x7004));
    ASSERT_EQ(Send(reader, CreateRule(1, {})), Id(0x2005));
    auto internal = [](uint16_t key, uint8_t algorithm, const Bytes& challenge) {
        return Bytes{0xC0, 0x44, uint8_t(key >> 8), uint8_t(key), uint8_t(1 + challenge.size()), algorithm} + challenge +
               Bytes{uint8_t(challenge.size())};
    };
    const Bytes challenge = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const struct {
        Bytes command, answer;
    } cases[] = {
        {internal(0x7002, 0x23, Text("Now is t")), {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15, 0x90, 0x00}},
        {internal(0x7003, 0x24, challenge), {0x31, 0xA7, 0x36, 0x4C, 0xAC, 0x91, 0xCA, 0x39, 0x90, 0x00}},
        {internal(0x7004, 0x25, challenge), {0xA5, 0xE5, 0xF1, 0x64, 0xFE, 0xCE, 0xBB, 0x87, 0x90, 0x00}},
        // DES with the first 8 bytes of a longer key
        {internal(0x7003, 0x23, challenge), {0xCA, 0xDB, 0x67, 0x82, 0xEE, 0x2B, 0x48, 0x23, 0x90, 0x00}},
        {internal(0x7002, 0x24, challenge), {0x69, 0xCE}},                    // not among its algorithms
        {internal(0x7002, 0x31, challenge), {0x66, 0x15}},                    // no AES on this card
        {internal(0x7009, 0x23, challenge), {0x66, 0x11}},                    // no such key
        {internal(0x2005, 0x23, challenge), {0x66, 0x11}},                    // a rule
        {internal(0x7002, 0x23, Bytes(7, 0x00)), {0x67, 0x00}},               // not a block
        {Bytes{0xC0, 0x44, 0x70, 0x02, 0x09, 0x23} + challenge, {0x67, 0x00}},  // no Le
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    // A key shorter than the algorithm needs: 6613.
    ASSERT_EQ(Send(reader, CreateKey("S", 0, 0, des, 0x0002)), Id(0x7006));
    EXPECT_EQ(Send(reader, internal(0x7006, 0x24, challenge)), (Bytes{0x66, 0x13}));
}

// EXTERNAL AUTHENTICATE takes the challenge of GET CHALLENGE enciphered with the key (the
// cryptogram comes from INTERNAL AUTHENTICATE, whose DES the test above checks against
// independent values); the rule ExtAuth of the key holds after it until a reset. A challenge is
// taken once, a reset takes it too, and a wrong cryptogram ends the authentication.
TEST(PluvaneAuthentication, ExternalAuthenticateAnswersTheChallenge)
{
    ChipCardReader reader(cardsim::CreateSelvandorMachine(kMcf), 0);
    reader.ResetCard();
    const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    ASSERT_EQ(Send(reader, CreateKey("K", 0, 0, key, 0x0002)), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateRule(48, {0x70, 0x02})), Id(0x2003));  // ExtAuth(K)
    ASSERT_EQ(Send(reader, CreateFlag("G", 0x2003)), Id(0x4004));
    const Bytes getChallenge = {0xC0, 0x40, 0x00, 0x00, 0x08};
    auto challenge = [&] {
        Bytes answer = Send(reader, getChallenge);
        EXPECT_EQ(answer.size(), 10u);
        EXPECT_EQ(Bytes(answer.end() - 2, answer.end()), kOk);
        answer.resize(8);
        return answer;
    };
    auto cryptogram = [&](const Bytes& block) {
        Bytes answer = Send(reader, Bytes{0xC0, 0x44, 0x70, 0x02, 0x09, 0x24} + block + Bytes{0x08});
        answer.resize(8);
        return answer;
    };
    auto external = [](const Bytes& cryptogram) { return Bytes{0xC0, 0x42, 0x70, 0x02, 0x09, 0x24} + cryptogram; };
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    // No challenge open: refused.
    EXPECT_EQ(Send(reader, external(Bytes(8, 0x00))), (Bytes{0x66, 0xC7}));
    const Bytes first = challenge(), second = challenge();
    EXPECT_NE(first, second);
    // The open challenge is the last one; its cryptogram authenticates, once.
    const Bytes c2 = cryptogram(second);
    EXPECT_EQ(Send(reader, external(cryptogram(first))), (Bytes{0x66, 0xC7}));
    EXPECT_EQ(Send(reader, external(c2)), (Bytes{0x66, 0xC7}));  // the failure took it
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    const Bytes third = challenge();
    const Bytes c3 = cryptogram(third);
    EXPECT_EQ(Send(reader, external(c3)), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), kOk);
    EXPECT_EQ(Send(reader, external(c3)), (Bytes{0x66, 0xC7}));  // taken
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    // A reset takes the challenge and the authentication.
    const Bytes fourth = challenge();
    const Bytes c4 = cryptogram(fourth);
    EXPECT_EQ(Send(reader, external(c4)), kOk);
    challenge();
    EXPECT_EQ(Send(reader, external(c4)), (Bytes{0x66, 0xC7}));  // a wrong one ends it
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    const Bytes again = challenge();
    EXPECT_EQ(Send(reader, external(cryptogram(again))), kOk);
    const Bytes fifth = challenge();
    const Bytes c5 = cryptogram(fifth);
    reader.ResetCard();
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    EXPECT_EQ(Send(reader, external(c5)), (Bytes{0x66, 0xC7}));
    // The command's checks, as INTERNAL AUTHENTICATE's; GET CHALLENGE takes no data and P1 P2 0.
    EXPECT_EQ(Send(reader, external(c5) + Bytes{0x00}), (Bytes{0x67, 0x00}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x42, 0x70, 0x02, 0x09, 0x23} + c5), (Bytes{0x69, 0xCE}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x40, 0x00, 0x00}), (Bytes{0x67, 0x00}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x40, 0x01, 0x00, 0x08}), (Bytes{0x6A, 0x00}));
}

// WRITE COMPONENT DATA replaces the value of a key (which is then no longer verified) or the
// operands of a rule, within the room of the record's block; checked before anything is written.
TEST(PluvaneAuthentication, WriteComponentDataOfKeysAndRules)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    auto writeData = [](uint16_t id, const Bytes& data) {
        return Bytes{0xC0, 0xAA, uint8_t(id >> 8), uint8_t(id), uint8_t(data.size())} + data;
    };
    ASSERT_EQ(Send(reader, CreateKey("K", 3, 3, Bytes(8, 0x11))), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateRule(32, {0x70, 0x02})), Id(0x2003));  // Verify(K)
    ASSERT_EQ(Send(reader, CreateFlag("G", 0x2003)), Id(0x4004));
    ASSERT_EQ(Send(reader, CreateRule(1, {})), Id(0x2005));             // Always
    ASSERT_EQ(Send(reader, CreateRule(2, {})), Id(0x2006));             // Never
    ASSERT_EQ(Send(reader, CreateRule(4, {0x20, 0x06, 0x20, 0x06})), Id(0x2007));  // Never Or Never
    ASSERT_EQ(Send(reader, CreateKey("L", 0, 0, Bytes(8, 0x33))), Id(0x7008));
    ASSERT_EQ(Send(reader, WriteLock(0x7008, 0x2006)), kOk);
    ASSERT_EQ(Send(reader, Verify(0x7002, Bytes(8, 0x11))), kOk);
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } refused[] = {
        {writeData(0x7002, Bytes(9, 0x22)), {0x69, 0xC6}},        // more than its block holds
        {writeData(0x7002, Bytes(8, 0x22)) + Bytes{0x00}, {0x67, 0x00}},
        {writeData(0x7009, Bytes(8, 0x22)), {0x69, 0xC1}},
        {writeData(0x4004, Bytes{0x01}), {0x69, 0xC8}},           // a flag has no such data
        {writeData(0x7008, Bytes(8, 0x22)), {0x69, 0xC2}},        // its rule refuses writing
        {writeData(0x2007, Bytes{0x20, 0x05}), {0x69, 0xC7}},     // Or of one rule
        {writeData(0x2007, Bytes{0x20, 0x05, 0x20, 0x09}), {0x69, 0xC7}},  // no rule 0x2009
    };
    for (const auto& c : refused)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a refused command wrote";
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), kOk);
    // A new value: the key is no longer verified; the old value is wrong, the new one right.
    EXPECT_EQ(Send(reader, writeData(0x7002, Bytes(8, 0x22))), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2003)), (Bytes{0x69, 0xC2}));
    EXPECT_EQ(Send(reader, Verify(0x7002, Bytes(8, 0x11))), (Bytes{0x63, 0xC2}));
    EXPECT_EQ(Send(reader, Verify(0x7002, Bytes(8, 0x22))), kOk);
    // A shorter value takes its own length.
    EXPECT_EQ(Send(reader, writeData(0x7002, Bytes{0x44, 0x55})), kOk);
    EXPECT_EQ(Send(reader, Verify(0x7002, Bytes(8, 0x22))), (Bytes{0x63, 0xC2}));
    EXPECT_EQ(Send(reader, Verify(0x7002, Bytes{0x44, 0x55})), kOk);
    // The rule Never Or Never becomes Never Or Always: the flag it locks may be written.
    ASSERT_EQ(Send(reader, WriteLock(0x4004, 0x2007)), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2007)), (Bytes{0x69, 0xC2}));
    EXPECT_EQ(Send(reader, writeData(0x2007, Bytes{0x20, 0x06, 0x20, 0x05})), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4004, 0x2007)), kOk);
}

// READ COMPONENT DATA answers the operands of a rule as its creation or WRITE COMPONENT DATA left
// them, as far as Le asks, when the lock of the rule lets read; the value of a key never leaves
// the card.
TEST(PluvaneAuthentication, ReadComponentDataOfRules)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    auto readData = [](uint16_t id, uint8_t le) { return Bytes{0xC0, 0xAC, uint8_t(id >> 8), uint8_t(id), le}; };
    const Bytes value(8, 0x11);
    Bytes manyAlways;  // an Or of 40 rules: 80 bytes, longer than the answer's stage
    for (int i = 0; i < 40; ++i)
        manyAlways = manyAlways + Bytes{0x20, 0x04};
    ASSERT_EQ(Send(reader, CreateKey("K", 3, 3, value)), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateRule(32, {0x70, 0x02})), Id(0x2003));  // Verify(K)
    ASSERT_EQ(Send(reader, CreateRule(1, {})), Id(0x2004));             // Always
    ASSERT_EQ(Send(reader, CreateRule(2, {})), Id(0x2005));             // Never
    ASSERT_EQ(Send(reader, CreateRule(4, manyAlways)), Id(0x2006));
    ASSERT_EQ(Send(reader, CreateFlag("G", 0)), Id(0x4007));
    ASSERT_EQ(Send(reader, WriteLock(0x2005, 0x2003)), kOk);
    const struct {
        Bytes command, answer;
    } cases[] = {
        {readData(0x2003, 0x00), {0x70, 0x02, 0x61, 0x02}},  // Le 0: the bytes that wait (T=0)
        {readData(0x2003, 0x02), {0x70, 0x02, 0x90, 0x00}},
        {readData(0x2004, 0x00), kOk},  // Always has no operands
        {readData(0x2006, 0x00), manyAlways + Bytes{0x61, 0x50}},
        {readData(0x2006, 0x50), manyAlways + kOk},
        {readData(0x2006, 0x03), {0x20, 0x04, 0x20, 0x90, 0x00}},
        {readData(0x2005, 0x00), {0x69, 0xC2}},  // its lock, Verify(K), does not hold
        {readData(0x7002, 0x00), {0x69, 0xC2}},  // a key's value
        {readData(0x4007, 0x00), {0x69, 0xC8}},  // a flag has no such data
        {readData(0x2009, 0x00), {0x69, 0xC1}},
        {{0xC0, 0xAC, 0x20, 0x03}, {0x67, 0x00}},  // no Le
        {{0xC0, 0xAC, 0x20, 0x03, 0x01, 0x00, 0x00}, {0x67, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    // Once the key is verified the rule Never is read: it has no operands.
    ASSERT_EQ(Send(reader, Verify(0x7002, value)), kOk);
    EXPECT_EQ(Send(reader, readData(0x2005, 0x00)), kOk);
    // The key stays unread whatever holds.
    EXPECT_EQ(Send(reader, readData(0x7002, 0x00)), (Bytes{0x69, 0xC2}));
    // New operands, fewer than before: the answer is the new ones only.
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xAA, 0x20, 0x06, 0x04, 0x20, 0x05, 0x20, 0x04}), kOk);
    EXPECT_EQ(Send(reader, readData(0x2006, 0x04)), (Bytes{0x20, 0x05, 0x20, 0x04, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, readData(0x2006, 0x00)), (Bytes{0x20, 0x05, 0x20, 0x04, 0x61, 0x04}));
}

// quellaro's output of a load whose update of the directory the card refused (69C2): the error,
// and the abort of the load sequence.
void ExpectUpdateRefused(const std::string& output, int exitCode, const std::string& directory)
{
    EXPECT_NE(exitCode, 0) << output;
    EXPECT_NE(output.find("APPLOAD: Update Directory \"" + directory + "\"\nAPPLOAD: ERROR at section offset "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("APPLOAD: Comms error swAccessDenied\n"
                          "APPLOAD: LoadSequence abort\n"),
              std::string::npos)
        << output;
}

// quellaro loads a drevlin-compiled application whose directory is locked by Verify of its key
// (its load sequence verifies the key before it enters the directory); a later application that updates the directory and creates a file in it is refused by the card
// unless its load sequence first verifies the key (LCVerify), after which the card grants both.
TEST(PluvaneAuthentication, QuellaroLoadsAfterTheLoaderVerifiesTheKey)
{
    testsupport::TempFolder folder("pluvane-verify");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder,
                                  "Declare Loader Command &HC0 &H46 LCVerify(Key)\n"
                                  "Dir \"\\\"\n"
                                  "  Lock = Open\n"
                                  "  Key \"K\" (3)\n"
                                  "    Lock = Open\n"
                                  "    Usage = 1\n"
                                  "    Algorithm = &H23\n"
                                  "    &H01, &H02, &H03, &H04, &H05, &H06, &H07, &H08\n"
                                  "  Call LCVerify(\"\\K\")\n"
                                  "  Dir \"Sub\"\n"
                                  "    Lock = Verify(\"\\K\")\n"
                                  "  End Dir\n"
                                  "End Dir\n",
                                  "-CM -OI", output))
        << output;
    std::filesystem::rename(folder.path / "prog.IMG", folder.path / "first.IMG");
    auto later = [&](bool verify, const char* name) {
        ASSERT_TRUE(CompileCardSource(folder,
                                      std::string("Declare Loader Command &HC0 &H46 LCVerify(Key)\n"
                                                  "Dir \"\\\"\n"
                                                  "  Lock = Open\n"
                                                  "  Key \"K\"\n"
                                                  "    Create = Update\n"
                                                  "    Lock = Open\n"
                                                  "    &H01, &H02, &H03, &H04, &H05, &H06, &H07, &H08\n") +
                                          (verify ? "  Call LCVerify(\"\\K\")\n" : "") +
                                          "  Dir \"Sub\"\n"
                                          "    Lock = Verify(\"\\K\")\n"
                                          "    File \"F\"\n"
                                          "      Lock = Open\n"
                                          "      1, 2, 3\n"
                                          "  End Dir\n"
                                          "End Dir\n",
                                      "-CM -OI", output))
            << output;
        std::filesystem::rename(folder.path / "prog.IMG", folder.path / name);
    };
    later(false, "unverified.IMG");
    later(true, "verified.IMG");
    int exitCode = 0;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kMcf + " -D -Afirst.IMG -Aunverified.IMG", exitCode);
    ExpectUpdateRefused(output, exitCode, "Sub");
    EXPECT_NE(output.find("APPLOAD: Application first.IMG loaded\n"), std::string::npos) << output;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kMcf + " -D -Afirst.IMG -Averified.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("APPLOAD: LCVerify\n"
                          "APPLOAD: Create anonymous ACR\n"
                          "APPLOAD: Find File \"Sub\"\n"
                          "APPLOAD: Update Directory \"Sub\"\n"
                          "APPLOAD: ChDir \"Sub\"\n"
                          "APPLOAD: Find File \"F\"\n"
                          "APPLOAD: Create File \"F\"\n"
                          "APPLOAD: Write File \"F\"\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("APPLOAD: Application verified.IMG loaded\n"), std::string::npos) << output;
}

// The file-system commands of the file "F" (handle 1): OPEN, PUT of the data, CLOSE.
Bytes OpenF() { return {0xC0, 0x18, 0x89, 0x28, 0x03, 0x00, 0x00, 'F', 0x03}; }
Bytes PutF(const Bytes& data) { return Bytes{0xC0, 0x18, 0x93, 0x01, uint8_t(data.size())} + data + Bytes{0x01}; }
const Bytes kCloseF = {0xC0, 0x18, 0x8A, 0x01, 0x01};
const Bytes kOpened = {0x00, 0x00, 0x01, 0x90, 0x00}, kPut = {0x00, 0x90, 0x00};
// CREATE COMPONENT of the data file "F", open, of that block length.
Bytes CreateFileF(uint8_t blockLength)
{
    return {0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, 0x00, 0x00, 0x00, 0x00, blockLength, 0x02};
}
Bytes Iota(size_t count, uint8_t first)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(first + i);
    return bytes;
}
// The record of the component id (its block length low byte at record byte 14) in the chip's
// EEPROM, 0 when there is none.
uint32_t RecordOf(const uint8_t* eeprom, uint16_t id, uint8_t blockLength)
{
    for (uint32_t a = 0x4030; a + 18 < 0x8000; ++a)
        if (eeprom[a] == uint8_t(id >> 8) && eeprom[a + 1] == uint8_t(id) && eeprom[a + 10] == 0x00 &&
            eeprom[a + 14] == blockLength)
            return a;
    return 0;
}

// AUTHENTICATE FILE checks the OMAC (AES-CMAC) of a file's data, over its three data blocks,
// with keys of 16, 24 and 32 bytes; the expected values come from python3's cryptography (CMAC
// with AES, checked against the RFC 4493 value of the empty message). A right signature marks the
// file (record byte 17: the key's number), the rule Signed of that key then holds while the file
// is the running application, and a write into the file takes the mark away.
TEST(PluvaneAuthentication, AuthenticateFileAndTheRuleSigned)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_EQ(Send(reader, CreateKey("A", 0, 0, Iota(16, 0x00), 0x0100)), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateKey("B", 0, 0, Iota(24, 0x10), 0x0200)), Id(0x7003));
    ASSERT_EQ(Send(reader, CreateKey("C", 0, 0, Iota(32, 0x20), 0x0400)), Id(0x7004));
    ASSERT_EQ(Send(reader, CreateKey("S", 0, 0, Iota(8, 0x01), 0x0100)), Id(0x7005));
    ASSERT_EQ(Send(reader, CreateFileF(16)), Id(0x1006));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, 'D', 0x03, 0x00, 0x00, 0x80, 0x02}), Id(0x1007));
    Bytes data(37);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(Send(reader, OpenF()), kOpened);
    ASSERT_EQ(Send(reader, PutF(data)), kPut);
    ASSERT_EQ(Send(reader, kCloseF), kPut);
    const Bytes mac16 = {0xC8, 0x58, 0xAC, 0xBE, 0x97, 0x24, 0x7B, 0xD3, 0x56, 0x17, 0x3E, 0x50, 0x5C, 0x02, 0xEA, 0xC9};
    const Bytes mac24 = {0x81, 0x5B, 0x8C, 0xBF, 0xC3, 0xBF, 0x27, 0x42, 0xE0, 0x3D, 0xCA, 0x81, 0xE3, 0xF9, 0x29, 0x6E};
    const Bytes mac32 = {0x49, 0x28, 0xCE, 0x17, 0x68, 0x52, 0x3C, 0xA4, 0xA0, 0x67, 0x53, 0x4C, 0xA2, 0x2D, 0x8C, 0xF5};
    auto authenticate = [](uint16_t key, uint8_t algorithm, const std::string& name, const Bytes& signature) {
        return Bytes{0xC0, 0xB4, uint8_t(key >> 8), uint8_t(key), uint8_t(2 + name.size() + signature.size()), algorithm,
                     uint8_t(name.size())} +
               Text(name.c_str()) + signature;
    };
    const uint32_t f = RecordOf(eeprom, 0x1006, 16);
    ASSERT_NE(f, 0u);
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } refused[] = {
        {authenticate(0x7002, 0x81, "F", mac16) + Bytes{0x00}, {0x67, 0x00}},  // an Le
        {{0xC0, 0xB4, 0x70, 0x02, 0x01, 0x81}, {0x67, 0x00}},                   // no name length
        {{0xC0, 0xB4, 0x70, 0x02, 0x03, 0x81, 0x05, 'F'}, {0x67, 0x00}},        // a name past the data
        {authenticate(0x7009, 0x81, "F", mac16), {0x66, 0x11}},                 // no such key
        {authenticate(0x1006, 0x81, "F", mac16), {0x66, 0x11}},                 // a file is no key
        {authenticate(0x7002, 0x41, "F", mac16), {0x66, 0x15}},                 // EAX signs nothing
        {authenticate(0x7002, 0xC1, "F", Bytes(42, 0)), {0x66, 0x15}},          // no curves on this card
        {authenticate(0x7002, 0x82, "F", mac24), {0x69, 0xCE}},                 // not among its algorithms
        {authenticate(0x7005, 0x81, "F", mac16), {0x66, 0x13}},                 // 8 bytes, 16 needed
        {authenticate(0x7002, 0x81, "G", mac16), {0x69, 0xC1}},                 // no such file
        {authenticate(0x7002, 0x81, "D", mac16), {0x69, 0xC8}},                 // a directory
        {authenticate(0x7002, 0x81, "F", Bytes(mac16.begin(), mac16.end() - 1)), {0x66, 0xC6}},
        {authenticate(0x7002, 0x81, "F", mac32), {0x66, 0xC6}},                 // another key's
    };
    for (const auto& c : refused)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before);
    EXPECT_EQ(Send(reader, authenticate(0x7002, 0x81, "f", mac16)), kOk);  // names without case
    EXPECT_EQ(eeprom[f + 17], 0x02);
    EXPECT_EQ(Send(reader, authenticate(0x7003, 0x82, "F", mac24)), kOk);
    EXPECT_EQ(eeprom[f + 17], 0x03);
    EXPECT_EQ(Send(reader, authenticate(0x7004, 0x83, "F", mac32)), kOk);
    EXPECT_EQ(eeprom[f + 17], 0x04);
    // Signed(C) and Signed(A) lock two flags; they hold only while the running application is
    // the file signed with that key.
    ASSERT_EQ(Send(reader, CreateRule(128, {0x70, 0x04})), Id(0x2008));
    ASSERT_EQ(Send(reader, CreateRule(128, {0x70, 0x02})), Id(0x2009));
    ASSERT_EQ(Send(reader, CreateFlag("G", 0x2008)), Id(0x400A));
    ASSERT_EQ(Send(reader, CreateFlag("H", 0x2009)), Id(0x400B));
    auto asF = [&](const Bytes& command) {
        reader.Chip()->internalRam[0xFE] = uint8_t(f >> 8);
        reader.Chip()->internalRam[0xFF] = uint8_t(f);
        return Send(reader, command);
    };
    EXPECT_EQ(Send(reader, WriteLock(0x400A, 0x2008)), (Bytes{0x69, 0xC2}));  // no application runs
    EXPECT_EQ(asF(WriteLock(0x400A, 0x2008)), kOk);
    EXPECT_EQ(asF(WriteLock(0x400B, 0x2009)), (Bytes{0x69, 0xC2}));  // signed with C, not A
    // A write into the file: no longer signed.
    ASSERT_EQ(Send(reader, OpenF()), kOpened);
    ASSERT_EQ(Send(reader, PutF({0x55})), kPut);
    ASSERT_EQ(Send(reader, kCloseF), kPut);
    EXPECT_EQ(eeprom[f + 17], 0x00);
    EXPECT_EQ(asF(WriteLock(0x400A, 0x2008)), (Bytes{0x69, 0xC2}));
    // Inside a load sequence a file marked is listed (eight at most: 69C6 before anything is
    // written); an abort takes the marks back.
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x01, 0x00}), kOk);
    ASSERT_EQ(Send(reader, OpenF()), kOpened);
    ASSERT_EQ(Send(reader, PutF(Bytes{0x03})), kPut);  // the first byte of the data again
    ASSERT_EQ(Send(reader, kCloseF), kPut);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Send(reader, authenticate(0x7004, 0x83, "F", mac32)), kOk) << i;
    EXPECT_EQ(eeprom[f + 17], 0x04);
    EXPECT_EQ(Send(reader, authenticate(0x7002, 0x81, "F", mac16)), (Bytes{0x69, 0xC6}));
    EXPECT_EQ(eeprom[f + 17], 0x04);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x03, 0x00}), kOk);
    EXPECT_EQ(eeprom[f + 17], 0x00);
}

// SECURE TRANSPORT inside a load sequence: EAX with AES-128, a key value and a file's contents as
// sealed items (the second item's nonce the first one's tag), deciphered on the card only when
// the tag is right; the rule SecTrans holds while the transport runs. The sealed bytes come from
// python3's cryptography (CMAC and CTR with AES; EAX by its definition, checked against the
// first published EAX test vector).
TEST(PluvaneAuthentication, SecureTransportDeciphersSealedItems)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes key = Iota(16, 0x40), nonce = Iota(16, 0x80), value = Iota(8, 0xA0);
    ASSERT_EQ(Send(reader, CreateKey("T", 0, 0, key, 0x0020)), Id(0x7002));
    ASSERT_EQ(Send(reader, CreateKey("U", 0, 0, key, 0x0100)), Id(0x7003));
    ASSERT_EQ(Send(reader, CreateKey("W", 0, 0, Iota(8, 0), 0x0020)), Id(0x7004));
    auto start = [](uint16_t id, uint8_t algorithm, const Bytes& n) {
        return Bytes{0xC0, 0xBA, uint8_t(id >> 8), uint8_t(id), uint8_t(1 + n.size()), algorithm} + n;
    };
    const Bytes end = {0xC0, 0xBA, 0x00, 0x00};
    EXPECT_EQ(Send(reader, start(0x7002, 0x41, nonce)), (Bytes{0x69, 0xD8}));  // no load sequence
    EXPECT_EQ(Send(reader, end), (Bytes{0x69, 0xDE}));                         // none runs
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x01, 0x00}), kOk);
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const struct {
        Bytes command, answer;
    } refused[] = {
        {start(0x7002, 0x41, nonce) + Bytes{0x00}, {0x67, 0x00}},
        {start(0x7002, 0x41, Iota(15, 0x80)), {0x67, 0x00}},
        {end + Bytes{0x01, 0x00}, {0x67, 0x00}},
        {start(0x7009, 0x41, nonce), {0x66, 0x11}},
        {start(0x7002, 0x81, nonce), {0x66, 0x15}},  // OMAC is no transport
        {start(0x7002, 0x42, nonce), {0x69, 0xCE}},  // T names EAX with 16 bytes only
        {start(0x7003, 0x41, nonce), {0x69, 0xCE}},
        {start(0x7004, 0x41, nonce), {0x66, 0x13}},
    };
    for (const auto& c : refused)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before);
    ASSERT_EQ(Send(reader, start(0x7002, 0x41, nonce)), kOk);
    EXPECT_EQ(Send(reader, start(0x7002, 0x41, nonce)), (Bytes{0x69, 0xDD}));
    ASSERT_EQ(Send(reader, CreateRule(160, {0x70, 0x02})), Id(0x2005));
    ASSERT_EQ(Send(reader, CreateFlag("G", 0x2005)), Id(0x4006));
    EXPECT_EQ(Send(reader, WriteLock(0x4006, 0x2005)), kOk);
    // The value of key V: 8 enciphered bytes and the tag. A wrong tag creates nothing.
    const Bytes sealedValue = {0x2C, 0xE1, 0xA1, 0xAC, 0x03, 0xF8, 0x0D, 0xB7, 0x27, 0x67, 0xCB, 0x0E,
                               0x3B, 0x08, 0x7E, 0xDC, 0x6A, 0x7D, 0x26, 0xAB, 0x82, 0x32, 0x3E, 0x8C};
    Bytes wrongTag = sealedValue;
    wrongTag.back() ^= 1;
    EXPECT_EQ(Send(reader, CreateKey("V", 0, 0, wrongTag, 0x0001)), (Bytes{0x69, 0xDC}));
    EXPECT_EQ(Send(reader, CreateKey("V", 0, 0, Bytes(sealedValue.begin(), sealedValue.begin() + 15), 0x0001)),
              (Bytes{0x69, 0xDC}));
    ASSERT_EQ(Send(reader, CreateKey("V", 0, 0, sealedValue, 0x0001)), Id(0x7007));
    EXPECT_EQ(Send(reader, Verify(0x7007, value)), kOk);  // the value kept is the plain one
    // The contents of F (40 bytes, nonce: the tag of V): the sealed length 0x0038, the enciphered
    // bytes, the tag, in three pieces that split both.
    const Bytes cipher = {0x52, 0xA9, 0x0C, 0xE7, 0xAB, 0x00, 0x89, 0x6E, 0x12, 0x46, 0xC7, 0x4D, 0xF0, 0xA9,
                          0x15, 0x51, 0xFD, 0xE6, 0xFD, 0x37, 0xBC, 0x64, 0xB4, 0x6C, 0x6B, 0xD5, 0x21, 0x2C,
                          0x38, 0x7D, 0xA1, 0x85, 0xBC, 0x93, 0x5C, 0x64, 0x33, 0xDA, 0x1A, 0x65};
    const Bytes tag = {0xBD, 0x1F, 0x63, 0xFF, 0xF6, 0x81, 0xBB, 0xB3,
                       0xCE, 0x20, 0x7C, 0xA5, 0x91, 0xB7, 0x76, 0x93};
    const Bytes sealed = Bytes{0x00, 0x38} + cipher + tag;
    ASSERT_EQ(Send(reader, CreateFileF(40)), Id(0x1008));
    const uint32_t f = RecordOf(eeprom, 0x1008, 40);
    ASSERT_NE(f, 0u);
    ASSERT_EQ(Send(reader, OpenF()), kOpened);
    EXPECT_EQ(Send(reader, PutF(Bytes(sealed.begin(), sealed.begin() + 30))), kPut);
    EXPECT_EQ(Send(reader, PutF(Bytes(sealed.begin() + 30, sealed.begin() + 46))), kPut);
    EXPECT_EQ(Send(reader, PutF(Bytes(sealed.begin() + 46, sealed.end()))), kPut);
    ASSERT_EQ(Send(reader, kCloseF), kPut);
    const uint32_t block = (uint32_t(eeprom[f + 15]) << 8 | eeprom[f + 16]) + 4;
    Bytes plain(40);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 13 + 5);
    EXPECT_EQ(Bytes(eeprom + block, eeprom + block + 40), plain);
    EXPECT_EQ(Bytes(eeprom + f + 11, eeprom + f + 13), (Bytes{0x00, 40}));  // its length
    // WRITE COMPONENT DATA of V: a new sealed value (nonce: the tag of F's contents).
    const Bytes sealedNew = {0x1C, 0xB1, 0xE3, 0x0B, 0xAD, 0xFB, 0xB8, 0x7F, 0xC7, 0xCA, 0xAA, 0x88,
                             0x1C, 0x28, 0xAA, 0xF9, 0x7D, 0x5C, 0x42, 0xC4, 0x9A, 0x3A, 0x79, 0x94};
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xAA, 0x70, 0x07, 0x0F} + Bytes(sealedNew.begin(), sealedNew.begin() + 15)),
              (Bytes{0x69, 0xDC}));  // shorter than a tag
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xAA, 0x70, 0x07, 0x18} + sealedNew), kOk);
    EXPECT_EQ(Send(reader, Verify(0x7007, Iota(8, 0xB0))), kOk);
    // An empty content whose tag is wrong; a sealed length below the tag; more than the tag.
    ASSERT_EQ(Send(reader, OpenF()), kOpened);
    const Bytes emptyTag = {0xF0, 0x0D, 0x86, 0x08, 0x46, 0x2F, 0x3B, 0xA1,
                            0x96, 0x92, 0x35, 0xB5, 0x86, 0x6E, 0xBE, 0xE0};
    EXPECT_EQ(Send(reader, PutF(Bytes{0x00, 0x0F} + emptyTag)), (Bytes{0x69, 0xDC}));
    EXPECT_EQ(Send(reader, PutF(Bytes{0x00, 0x10} + emptyTag + Bytes{0x00})), (Bytes{0x69, 0xDC}));
    EXPECT_EQ(Send(reader, PutF(Bytes{0x00, 0x10} + emptyTag)), (Bytes{0x69, 0xDC}));
    ASSERT_EQ(Send(reader, kCloseF), kPut);
    EXPECT_EQ(Bytes(eeprom + block, eeprom + block + 40), plain);
    // The end of the transport: SecTrans no longer holds; the end of the load sequence ends it too.
    EXPECT_EQ(Send(reader, end), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4006, 0x2005)), (Bytes{0x69, 0xC2}));
    EXPECT_EQ(Send(reader, end), (Bytes{0x69, 0xDE}));
    ASSERT_EQ(Send(reader, start(0x7002, 0x41, nonce)), kOk);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x02, 0x00}), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4006, 0x2005)), (Bytes{0x69, 0xC2}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x01, 0x00}), kOk);
    EXPECT_EQ(Send(reader, end), (Bytes{0x69, 0xDE}));
}

// Flag(F) holds while the flag is permanent (attribute 0x02) and set (0x01), as its creation or
// WRITE COMPONENT ATTRIBUTES left it; a flag that is not permanent keeps no state on this card.
TEST(PluvaneAuthentication, TheRuleFlag)
{
    auto card = cardsim::CreateSelvandorMachine(kMcf);
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    auto flag = [](char name, uint8_t attribute) {
        return Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, uint8_t(name), 0x03, 0x00, 0x00, attribute, 0x02};
    };
    ASSERT_EQ(Send(reader, flag('A', 0x03)), Id(0x4002));  // permanent, set
    ASSERT_EQ(Send(reader, flag('B', 0x02)), Id(0x4003));  // permanent, clear
    ASSERT_EQ(Send(reader, flag('C', 0x01)), Id(0x4004));  // set, not permanent
    const struct {
        uint16_t flag;
        Bytes answer;
    } cases[] = {{0x4002, kOk}, {0x4003, {0x69, 0xC2}}, {0x4004, {0x69, 0xC2}}};
    uint16_t number = 5;
    for (const auto& c : cases) {
        const auto rule = uint16_t(0x2000 + number), locked = uint16_t(0x4000 + number + 1);
        ASSERT_EQ(Send(reader, CreateRule(112, {uint8_t(c.flag >> 8), uint8_t(c.flag)})), Id(rule));
        ASSERT_EQ(Send(reader, CreateFlag(std::string(1, char('G' + number)), rule)), Id(locked));
        EXPECT_EQ(Send(reader, WriteLock(locked, rule)), c.answer) << std::hex << c.flag;
        number = uint16_t(number + 2);
    }
    // WRITE COMPONENT ATTRIBUTES sets the state of B: Flag(B) (rule 0x2007) then holds.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xA6, 0x40, 0x03, 0x03, 0x00, 0x00, 0x03}), kOk);
    EXPECT_EQ(Send(reader, WriteLock(0x4008, 0x2007)), kOk);
}

// quellaro loads a drevlin-compiled application whose load sequence runs under Secure Transport
// (the value of key P, the contents of the file Note in a directory locked by SecTrans(T), and
// the application file itself are sealed items) and then authenticates the application file
// (LCAuthenticateFile with the OMAC of key T); every "APPLOAD:" line as the loader gives it. The
// application deciphered on the card runs: a terminal program calls its command. A later load
// that updates the directory without the transport is refused by the rule SecTrans.
TEST(PluvaneAuthentication, QuellaroLoadsASealedAndAuthenticatedApplication)
{
    testsupport::TempFolder folder("pluvane-transport");
    const std::string declarations = "Declare Loader Command &HC0 &H9A LCStartSecureTransport(Key, Byte)\n"
                                     "Declare Loader Command &HC0 &H9B LCEndSecureTransport()\n"
                                     "Declare Loader Command &HC0 &H94 LCAuthenticateFile(Key, Byte, Private Key, File)\n";
    const std::string keyT = "  Key \"T\"\n"
                             "    Lock = Open\n"
                             "    Algorithm = &H41, &H81\n"
                             "    \"0123456789ABCDEF\"\n";
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder,
                                  declarations + "Dir \"\\\"\n  Lock = Open\n" + keyT +
                                      "  Call LCStartSecureTransport(\"T\", &H41)\n"
                                      "  Key \"P\"\n"
                                      "    Lock = Open\n"
                                      "    Usage = 1\n"
                                      "    Algorithm = &H23\n"
                                      "    \"secret12\"\n"
                                      "  Dir \"Safe\"\n"
                                      "    Lock = SecTrans(\"\\T\")\n"
                                      "    File \"Note\"\n"
                                      "      Lock = Open\n"
                                      "      \"sealed note\"\n"
                                      "  End Dir\n"
                                      "  Application \"Sealed\"\n"
                                      "    Lock = Open\n"
                                      "  Call LCEndSecureTransport()\n"
                                      "  Call LCAuthenticateFile(\"T\", &H81, \"Sealed\")\n"
                                      "End Dir\n"
                                      "Command &H88 &H50 Increment(n As Integer)\n"
                                      "  n = n + 1\n"
                                      "End Command\n",
                                  "-CM -OI", output))
        << output;
    std::filesystem::rename(folder.path / "prog.IMG", folder.path / "sealed.IMG");
    ASSERT_TRUE(CompileCardSource(folder,
                                  declarations + "Dir \"\\\"\n  Lock = Open\n" + keyT +
                                      "    Create = Update\n"
                                      "  Dir \"Safe\"\n"
                                      "    Lock = SecTrans(\"\\T\")\n"
                                      "  End Dir\n"
                                      "End Dir\n",
                                  "-CM -OI", output))
        << output;
    std::filesystem::rename(folder.path / "prog.IMG", folder.path / "later.IMG");
    ASSERT_TRUE(CompileCardSource(folder,
                                  "Declare Command &H88 &H50 Increment(n As Integer)\n"
                                  "Dim x As Integer\n"
                                  "x = 41 : Call Increment(x) : Print \"Increment \"; Hex$(SW1SW2); \" \"; x\n",
                                  "-OI", output))
        << output;
    std::filesystem::rename(folder.path / "prog.IMG", folder.path / "term.IMG");
    int exitCode = 0;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kMcf + " -D -Asealed.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("APPLOAD: Loading application sealed.IMG\n"
                          "APPLOAD: LoadSequence start\n"
                          "APPLOAD: Find File \"\\\"\n"
                          "APPLOAD: ChDir \"\\\"\n"
                          "APPLOAD: Find Key \"T\"\n"
                          "APPLOAD: Create Key \"T\"\n"
                          "APPLOAD: LCStartSecureTransport\n"
                          "APPLOAD: Find Key \"P\"\n"
                          "APPLOAD: Create Key \"P\"\n"
                          "APPLOAD: Create anonymous ACR\n"
                          "APPLOAD: Find File \"Safe\"\n"
                          "APPLOAD: Create Directory \"Safe\"\n"
                          "APPLOAD: ChDir \"Safe\"\n"
                          "APPLOAD: Find File \"Note\"\n"
                          "APPLOAD: Create File \"Note\"\n"
                          "APPLOAD: Write File \"Note\"\n"
                          "APPLOAD: PopCurrentDir (\"\\\")\n"
                          "APPLOAD: Find File \"Sealed\"\n"
                          "APPLOAD: Create File \"Sealed\"\n"
                          "APPLOAD: Write File \"Sealed\"\n"
                          "APPLOAD: LCEndSecureTransport\n"
                          "APPLOAD: LCAuthenticateFile \"Sealed\"\n"
                          "APPLOAD: PopCurrentDir (\"\\\")\n"
                          "APPLOAD: LoadSequence end\n"
                          "APPLOAD: Application sealed.IMG loaded\n"),
              std::string::npos)
        << output;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kMcf + " -Asealed.IMG term.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("Increment FFFF9000  42"), std::string::npos) << output;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kMcf + " -D -Asealed.IMG -Alater.IMG", exitCode);
    ExpectUpdateRefused(output, exitCode, "Safe");
}

// The same sealed application loaded twice: the second load finds the key P and the file Note
// (Create = Once) and only checks them, so their sealed items are not sent; the file Fresh (Create
// = Update) behind them is written again, sealed with the tag of Note as its nonce, and the card
// must accept it (the lock is then written again, "Update File").
TEST(PluvaneAuthentication, QuellaroLoadsASealedApplicationASecondTime)
{
    testsupport::TempFolder folder("pluvane-transport-twice");
    const std::string source = "Declare Loader Command &HC0 &H9A LCStartSecureTransport(Key, Byte)\n"
                               "Declare Loader Command &HC0 &H9B LCEndSecureTransport()\n"
                               "Dir \"\\\"\n"
                               "  Lock = Open\n"
                               "  Key \"T\"\n"
                               "    Create = Once\n"
                               "    Lock = Open\n"
                               "    Algorithm = &H41\n"
                               "    \"0123456789ABCDEF\"\n"
                               "  Call LCStartSecureTransport(\"T\", &H41)\n"
                               "  Key \"P\"\n"
                               "    Create = Once\n"
                               "    Lock = Open\n"
                               "    Usage = 1\n"
                               "    Algorithm = &H23\n"
                               "    \"secret12\"\n"
                               "  File \"Note\"\n"
                               "    Create = Once\n"
                               "    Lock = Open\n"
                               "    \"sealed note\"\n"
                               "  File \"Fresh\"\n"
                               "    Create = Update\n"
                               "    Lock = Open\n"
                               "    \"fresh note\"\n"
                               "  Call LCEndSecureTransport()\n"
                               "End Dir\n";
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, source, "-CM -OI", output)) << output;
    std::filesystem::rename(folder.path / "prog.IMG", folder.path / "once.IMG");
    int exitCode = 0;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kMcf + " -D -Aonce.IMG -Aonce.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_EQ(output.find("Comms error"), std::string::npos) << output;
    // The second load: P and Note checked, Fresh written again.
    EXPECT_NE(output.find("APPLOAD: Application once.IMG loaded\n"
                          "APPLOAD: Loading application once.IMG\n"
                          "APPLOAD: LoadSequence start\n"
                          "APPLOAD: Find File \"\\\"\n"
                          "APPLOAD: ChDir \"\\\"\n"
                          "APPLOAD: Find Key \"T\"\n"
                          "APPLOAD: LCStartSecureTransport\n"
                          "APPLOAD: Find Key \"P\"\n"
                          "APPLOAD: Find File \"Note\"\n"
                          "APPLOAD: Find File \"Fresh\"\n"
                          "APPLOAD: Write File \"Fresh\"\n"
                          "APPLOAD: Update File \"Fresh\"\n"
                          "APPLOAD: LCEndSecureTransport\n"
                          "APPLOAD: PopCurrentDir (\"\\\")\n"
                          "APPLOAD: LoadSequence end\n"
                          "APPLOAD: Application once.IMG loaded\n"),
              std::string::npos)
        << output;
}

}  // namespace pluvane_authentication
