// Image M, the Pluvane card: VERIFY with the error counter of a key, GRANT PRIVILEGE, and the
// access rules that hold after them (Verify of a key, Privilege and Application of the running
// application), refused before them with the rule's status word.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChipCardReader.h"
#include "Exchanges.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/Bytes.h"

using namespace cardtest;
using testsupport::operator+;

namespace pluvane_authentication {

const std::string kMcf = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";
const Bytes kOk = {0x90, 0x00};

// CREATE COMPONENT of key "name": lock 0, usage 1, algorithm bit 0x0020, the error counter and its
// reset value, then the value.
Bytes CreateKey(const std::string& name, uint8_t counter, uint8_t reset, const Bytes& value)
{
    return Bytes{0xC0, 0xA2, 0x70, 0x00, uint8_t(2 + name.size() + 8 + value.size()), uint8_t(name.size())} +
           Text(name.c_str()) + Bytes{0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, counter, reset} + value + Bytes{0x02};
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
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x30, 0x00, 0x05, 0x01, 'P', 0x02, 0x00, 0x00, 0x02}), Id(0x3002));
    const size_t grants = 0x4032 + 10;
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
    EXPECT_EQ(Bytes(eeprom + grants, eeprom + grants + 8), (Bytes{0x10, 0x03, 0, 0, 0, 0, 0, 0}));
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
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x30, 0x00, 0x05, 0x01, 'P', 0x02, 0x00, 0x00, 0x02}), Id(0x3002));
    const size_t grants = 0x4032 + 10;
    ASSERT_EQ(Send(reader, CreateFile("A")), Id(0x1003));
    ASSERT_EQ(Send(reader, Grant(0x3002, "A")), kOk);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x01, 0x00}), kOk);
    ASSERT_EQ(Send(reader, CreateFile("B")), Id(0x1004));
    ASSERT_EQ(Send(reader, Grant(0x3002, "B")), kOk);
    EXPECT_EQ(Bytes(eeprom + grants, eeprom + grants + 4), (Bytes{0x10, 0x03, 0x10, 0x04}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x03, 0x00}), kOk);
    EXPECT_EQ(Bytes(eeprom + grants, eeprom + grants + 4), (Bytes{0x10, 0x03, 0x00, 0x00}));
    ASSERT_EQ(Send(reader, CreateFile("C")), Id(0x1004));
}

}  // namespace pluvane_authentication
