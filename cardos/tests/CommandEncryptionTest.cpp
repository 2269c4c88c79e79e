// Command encryption with DES and two-key triple DES: the terminal's own card interface
// (machine::SelvandorInterface, whose reader wraps and unwraps through cardcomm's Encryptor)
// against image B on the emulated SLE44C80S (and images T and P, and the AVR card, where a case
// names them). Sessions with an 8-byte and a 16-byte key carry
// operating-system and program commands both ways; the card's refusals; a session ends with END
// ENCRYPTION and with a reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AvrProgramCard.h"
#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "cardcomm/Crc.h"
#include "errors/Errors.h"
#include "cardos/CardOsLayout.h"
#include "cardos/avr/AvrCardLayout.h"
#include "cardos/avr/secure.h"
#include "cardsim/AtmelChip.h"
#include "machine/SelvandorInterface.h"
#include "testsupport/CardImage.h"
#include "testsupport/ScriptedCardReader.h"

using cardtest::ChipCardReader;
using machine::SelvandorInterface;
using pcode::Opcode;
using testsupport::StatusOf;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kEncReader = 201;

// The key table of KeyedProgram: at the fixed test data of the variant's card.
uint16_t KeyTable(uint8_t variant)
{
    return variant == kImageAvr ? cardtest::AvrProgramCard::kFixedData : cardtest::Card::kFixedData;
}

// The cards whose sessions run here: image B, and the AVR card when its build has command
// encryption (left out of the chip's code space for now: START ENCRYPTION answers 6403 there).
std::vector<uint8_t> SessionVariants()
{
    if (AVR_COMMAND_ENCRYPTION) return {uint8_t(3), kImageAvr};
    return {uint8_t(3)};
}
const Bytes kKey8 = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const Bytes kKey16 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                      0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kEncKey5 = {1, 2, 3, 4, 5};

// A program with keys 1 (8 bytes), 2 (16 bytes) and 3 (5 bytes), and the command 80 20 with 8
// parameter bytes: bytes 2-3 := bytes 0-1 + 1, the 8 bytes are the answer.
testsupport::CardProgram KeyedProgram(uint16_t keyTable)
{
    testsupport::CardProgram p;
    p.commands = {{0x80, 0x20, 8, "inc"}};
    p.Label("inc")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PURWB, {0x70})
        .Op(Opcode::INCW)
        .Op(Opcode::PORWB, {0x72})
        .Op(Opcode::EXIT);
    p.data[testsupport::CardProgram::SystemArea + CARDOS_B_ITEM_KEYS] = cardtest::Word(keyTable);
    Bytes table = {3};
    for (const auto& [number, key] : {std::pair{1, kKey8}, std::pair{2, kKey16}, std::pair{3, kEncKey5}}) {
        table.insert(table.end(), {uint8_t(number), uint8_t(key.size()), 0x11});
        table.insert(table.end(), key.begin(), key.end());
    }
    p.data[keyTable] = table;
    return p;
}

// The terminal's card interface on reader 201, an SLE44C80S with image B (or the chip of the
// variant) and the program; the terminal holds the same keys and intercepts the start and end of
// encryption.
struct Session {
    explicit Session(std::map<uint32_t, uint8_t> extra = {}, uint8_t variant = 3)
        : Session(KeyedProgram(KeyTable(variant)).Eeprom(), extra, variant)
    {
    }
    Session(std::map<uint32_t, uint8_t> eeprom, const std::map<uint32_t, uint8_t>& extra,
            uint8_t variant = 3)
    {
        for (const auto& [address, value] : extra)
            eeprom[address] = value;
        this->variant = variant;
        std::unique_ptr<ChipCardReader> owned;
        if (variant == kImageAvr) {
            owned = std::make_unique<ChipCardReader>(cardtest::MakeAvrCard(eeprom), 0x102);
        } else {
            owned = std::make_unique<ChipCardReader>(variant, std::move(eeprom), 0x102);
        }
        reader = owned.get();
        card.EnterReader(kEncReader, std::move(owned));
        card.readerNumber = kEncReader;
        card.autoEncryption = true;
        card.SetKey(1, kKey8.data(), uint16_t(kKey8.size()), 0);
        card.SetKey(2, kKey16.data(), uint16_t(kKey16.size()), 0);
        card.SetKey(3, kEncKey5.data(), uint16_t(kEncKey5.size()), 0);
        card.ResetCard();
    }

    uint8_t Ram(uint8_t address)
    {
        if (variant == kImageAvr)
            return *dynamic_cast<cardsim::AtmelChip&>(*reader->Card()->chip).DataPointer(AVR_PCODE_RAM + address);
        return *CardDataByte(*reader->Chip(), address);
    }
    void SetRam(uint8_t address, uint8_t value)
    {
        if (variant == kImageAvr)
            *dynamic_cast<cardsim::AtmelChip&>(*reader->Card()->chip).DataPointer(AVR_PCODE_RAM + address) = value;
        else
            *reader->Chip()->DataPointer(address) = value;
    }
    uint8_t Eeprom(uint16_t address)
    {
        if (variant == kImageAvr)
            return reader->Card()->memory[address];
        return *CardEepromByte(*reader->Chip(), address);
    }
    // A byte of the command buffer or the session bytes where the card keeps it (XRAM on images T, P).
    uint8_t Buffer(uint16_t address) { return *CardBufferByte(*reader->Chip(), address); }
    Bytes Read(uint16_t address, size_t n)
    {
        Bytes out(n);
        card.ReadEeprom(address, out);
        return out;
    }
    // Sends the APDU through the terminal's reader (wrapped while a channel is open).
    int Send(const Bytes& apdu)
    {
        std::copy(apdu.begin(), apdu.end(), card.buffer.begin());
        const int status = StatusOf([&] { card.SendBuffer(uint16_t(apdu.size())); });
        return status ? status : 0x9000;
    }
    Bytes Answer() { return Bytes(card.buffer.begin(), card.buffer.begin() + card.responseLength); }
    // Sends the bytes as they are, past the terminal's command encryption: the status word alone.
    int SendPlain(Bytes apdu)
    {
        uint16_t length = uint16_t(apdu.size());
        apdu.resize(300);
        reader->Transmit(apdu.data(), length, uint16_t(apdu.size()));
        EXPECT_EQ(length, 2);
        return apdu[0] << 8 | apdu[1];
    }

    SelvandorInterface card;
    ChipCardReader* reader = nullptr;
    uint8_t variant = 3;
};

// Where ExchangeCommands writes its 40 bytes and its 200 (right behind them, below the fixed test
// data of every card: the AVR card's lies 0x318 bytes below the end of its smaller area).
constexpr uint16_t kBlockAt = 0x8300;
constexpr uint16_t kLongBlockAt = kBlockAt + 40;

// A few commands of both kinds inside a session, each checked against what it must do: data of
// whole blocks and of a stolen last block each way, a command with Le alone, program commands, and
// a long write and read chained on the link.
void ExchangeCommands(Session& s)
{
    auto fine = [](const char* what, const std::function<void()>& f) {
        EXPECT_EQ(StatusOf(f), 0) << what;
    };
    Bytes block(40), back(40), part(13);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(0x30 + i * 5);
    fine("write", [&] { s.card.WriteEeprom(kBlockAt, block); });
    fine("read", [&] { s.card.ReadEeprom(kBlockAt, back); });
    EXPECT_EQ(back, block);
    fine("read 13", [&] { s.card.ReadEeprom(kBlockAt + 1, part); });
    EXPECT_EQ(part, Bytes(block.begin() + 1, block.begin() + 14));
    uint16_t crc = 0;
    fine("checksum", [&] { crc = s.card.EepromCrc16(kBlockAt, 40); });
    EXPECT_EQ(crc, cardcomm::Crc16(block.data(), block.size()));
    Bytes echo = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    fine("echo", [&] { s.card.Echo(0, echo, int(echo.size()), int(echo.size())); });
    EXPECT_EQ(echo, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    uint8_t text[8] = {};
    int32_t length = sizeof text;
    int32_t state = 0;
    fine("state", [&] { state = s.card.GetState(text, length); });
    EXPECT_EQ(state, 1);
    EXPECT_EQ(s.Send({0x80, 0x20, 0, 0, 4, 0x12, 0xFF, 0, 0, 8}), 0x9000);
    EXPECT_EQ(s.Answer(), (Bytes{0x12, 0xFF, 0x13, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(s.Send({0x80, 0x20, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 8}), 0x9000);
    EXPECT_EQ(s.Answer(), (Bytes{1, 2, 1, 3, 5, 6, 7, 8}));
    Bytes longBlock(200), longBack(200);
    for (size_t i = 0; i < longBlock.size(); ++i)
        longBlock[i] = uint8_t(i * 7 + 1);
    fine("long write", [&] { s.card.WriteEeprom(kLongBlockAt, longBlock); });
    fine("long read", [&] { s.card.ReadEeprom(kLongBlockAt, longBack); });
    EXPECT_EQ(longBack, longBlock);
}

// Whether 8 bytes of the key (its first, or its last for a longer key) lie anywhere in the
// EEPROM of the SLE44C80S outside the key table of KeyedProgram.
bool KeyBytesOutsideTheTable(Session& s, const Bytes& key)
{
    const uint16_t table = KeyTable(s.variant), tableEnd = table + 1 + 3 * 3 + 8 + 16 + 5;
    for (const Bytes& part : {Bytes(key.begin(), key.begin() + 8), Bytes(key.end() - 8, key.end())})
        // (From behind the chip's identification bytes, which on the Theseus Gold 48 are the
        // bytes of the 8-byte key.)
        for (uint32_t a = 0x8008; a + 8 <= EepromLast(s.variant) + 1; ++a) {
            if (a + 8 > table && a < tableEnd)
                continue;
            bool same = true;
            for (uint32_t i = 0; i < 8 && same; ++i)
                same = s.Eeprom(uint16_t(a + i)) == part[i];
            if (same)
                return true;
        }
    return false;
}

// START ENCRYPTION's algorithm (0: any) and key, and the algorithm the card chooses.
struct SessionCase {
    uint8_t algorithm, key, id;
};
const SessionCase kSessionCases[] = {{0x21, 1, 0x21}, {0x22, 2, 0x22}, {0x00, 1, 0x21}, {0x00, 2, 0x22}};

// After ExchangeCommands: END ENCRYPTION, the card plain again, and a new session of the case.
void EndAndStartAgain(Session& s, const SessionCase& c)
{
    s.card.EndEncryption();
    EXPECT_EQ(s.card.algorithm, 0);
    EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), 0);
    EXPECT_EQ(s.Ram(CARDOS_B_SV_KEYNUMBER), 0);
    EXPECT_EQ(s.Read(kBlockAt, 3), (Bytes{0x30, 0x35, 0x3A}));
    EXPECT_EQ(s.card.StartEncryption(c.algorithm, c.key, 0x01020304), 5);
    EXPECT_EQ(s.Read(kBlockAt + 1, 2), (Bytes{0x35, 0x3A}));
}

TEST(CommandEncryption, SessionsWithEightAndSixteenByteKeysCarryCommandsBothWays)
{
    // Image B, image T on the Theseus Gold 48 and image P on the P5CC072.
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP})
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(int(c.algorithm) * 256 + c.key + variant * 0x10000);
        Session s({}, variant);
        EXPECT_EQ(s.card.StartEncryption(c.algorithm, c.key, 0xA1B2C3D4), 5);
        EXPECT_EQ(s.card.buffer[0], c.id);
        EXPECT_EQ(s.card.algorithm, c.id);
        EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), c.id);
        EXPECT_EQ(s.Ram(CARDOS_B_SV_KEYNUMBER), c.key);
        ExchangeCommands(s);
        // The session works on the key in the key table: no copy of it is left in EEPROM, where a
        // written-back image would keep it.
        EXPECT_FALSE(KeyBytesOutsideTheTable(s, c.key == 1 ? kKey8 : kKey16));
        // The answers travelled enciphered: the command buffer holds the last one as it went.
        Bytes sent(16);
        for (uint16_t i = 0; i < 16; ++i)
            sent[i] = s.Eeprom(uint16_t(CARDOS_B_APDU_BUFFER + i));
        EXPECT_NE(sent, s.Read(kLongBlockAt, 16));
        EndAndStartAgain(s, c);
        s.card.EndEncryption();
    }
}

// The longest commands a session carries: a wrapped data field of up to 255 bytes and its Le
// byte at the end of the command buffer, each echoed in full. Image B and the AVR card.
TEST(CommandEncryption, TheLongestWrappedCommandsComeBack)
{
    for (const uint8_t variant : SessionVariants()) {
    SCOPED_TRACE(int(variant));
    Session s({}, variant);
    ASSERT_EQ(s.card.StartEncryption(0x22, 2, 0x0F1E2D3C), 5);
    for (int n : {239, 240, 243, 244, 245, 246, 247}) {
        SCOPED_TRACE(n);
        Bytes data(static_cast<size_t>(n));
        Bytes echo;
        for (int i = 0; i < n; ++i)
            data[size_t(i)] = uint8_t(i * 13 + n);
        echo = data;
        EXPECT_EQ(StatusOf([&] { s.card.Echo(0, echo, n, n); }), 0);
        EXPECT_EQ(echo, data);
    }
    }
}

// Image B and the AVR card.
TEST(CommandEncryption, TheCardRefusesStartsItCannotServe)
{
    for (const uint8_t variant : SessionVariants()) {
    SCOPED_TRACE(int(variant));
    // Sent past the terminal's own checks (interception off), so that the card answers.
    const struct {
        const char* what;
        Bytes apdu;
        int status;
    } cases[] = {
        {"no such key", {0xC0, 0x10, 0x21, 0x09, 0x04, 1, 2, 3, 4, 0x00}, 0x6611},
        {"a key of 5 bytes", {0xC0, 0x10, 0x21, 0x03, 0x04, 1, 2, 3, 4, 0x00}, 0x6613},
        {"triple DES with 8 key bytes", {0xC0, 0x10, 0x22, 0x01, 0x04, 1, 2, 3, 4, 0x00}, 0x6613},
        {"any algorithm with 5 key bytes", {0xC0, 0x10, 0x00, 0x03, 0x04, 1, 2, 3, 4, 0x00}, 0x6613},
        {"an AES start (RA of 8 bytes)", {0xC0, 0x10, 0x31, 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x00}, 0x6700},
        {"a shrinking-generator start", {0xC0, 0x10, 0x11, 0x01, 0x04, 1, 2, 3, 4, 0x00}, 0x6A81},
        {"an extra key", {0xC0, 0x10, 0x70, 0x01, 0x05, 0x21, 1, 2, 3, 4, 0x00}, 0x6700},
        {"RA of 3 bytes", {0xC0, 0x10, 0x21, 0x01, 0x03, 1, 2, 3, 0x00}, 0x6700},
        {"no Le", {0xC0, 0x10, 0x21, 0x01, 0x04, 1, 2, 3, 4}, 0x6700},
        {"no RA", {0xC0, 0x10, 0x21, 0x01, 0x00}, 0x6700},
    };
    Session s({}, variant);
    s.card.autoEncryption = false;
    for (const auto& c : cases) {
        // A refused start leaves the card program's PCodeError as it was.
        s.SetRam(CARDOS_B_SV_PCODEERROR, 0x2B);
        EXPECT_EQ(s.Send(c.apdu), c.status) << c.what;
        EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), 0) << c.what;
        EXPECT_EQ(s.Ram(CARDOS_B_SV_PCODEERROR), 0x2B) << c.what;
    }
    // A program that allows DES only (its algorithm byte without 0x20) refuses triple DES, and
    // "any" then means DES even with a 16-byte key.
    Session desOnly(std::map<uint32_t, uint8_t>{{CARDOS_B_STATE_BITS, 0x91}}, variant);
    desOnly.card.autoEncryption = false;
    EXPECT_EQ(desOnly.Send({0xC0, 0x10, 0x22, 0x02, 0x04, 1, 2, 3, 4, 0x00}), 0x6A81);
    EXPECT_EQ(desOnly.Send({0xC0, 0x10, 0x00, 0x02, 0x04, 1, 2, 3, 4, 0x00}), 0x9000);
    EXPECT_EQ(desOnly.card.buffer[0], 0x21);
    Session none(std::map<uint32_t, uint8_t>{{CARDOS_B_STATE_BITS, 0x81}}, variant);
    none.card.autoEncryption = false;
    EXPECT_EQ(none.Send({0xC0, 0x10, 0x00, 0x02, 0x04, 1, 2, 3, 4, 0x00}), 0x6A81);

    // The terminal refuses on its own what it can tell: a key it does not hold or a short one.
    Session t({}, variant);
    EXPECT_EQ(StatusOf([&] { t.card.StartEncryption(0x21, 9, 0); }), cardcomm::swKeyNotLoaded);
    EXPECT_EQ(StatusOf([&] { t.card.StartEncryption(0x21, 3, 0); }), cardcomm::swKeyTooShort);
    EXPECT_EQ(t.Ram(CARDOS_B_SV_ALGORITHM), 0);
    }
}

// The AVR card: sessions under DES and two-key triple DES carry the commands both ways as on
// image B, and nothing of them reaches the EEPROM. The card receives and answers in RAM and keeps
// the chaining value and the key's address there: after the sessions the EEPROM differs from what
// it was only in the bytes the commands wrote and in the random generator's state, which gave RC;
// no 8 bytes of the key lie anywhere else.
TEST(CommandEncryption, AvrCardSessionsCarryCommandsBothWaysAndLeaveNothingInTheEeprom)
{
    if (!AVR_COMMAND_ENCRYPTION) GTEST_SKIP() << "command encryption is left out of the AVR card's code space";
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(int(c.algorithm) * 256 + c.key);
        Session s({}, kImageAvr);
        std::vector<uint8_t> before;
        for (uint32_t a = 0x8000; a < 0xA000; ++a)
            before.push_back(s.Eeprom(uint16_t(a)));
        EXPECT_EQ(s.card.StartEncryption(c.algorithm, c.key, 0xA1B2C3D4), 5);
        EXPECT_EQ(s.card.buffer[0], c.id);
        EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), c.id);
        EXPECT_EQ(s.Ram(CARDOS_B_SV_KEYNUMBER), c.key);
        ExchangeCommands(s);
        EndAndStartAgain(s, c);
        s.card.ResetCard();
        EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), 0);
        std::vector<uint32_t> changed;
        for (uint32_t a = 0x8000; a < 0xA000; ++a) {
            const bool written = a >= kBlockAt && a < kLongBlockAt + 200;
            const bool random = a >= 0x8168 && a < 0x816C;
            if (!written && !random && s.Eeprom(uint16_t(a)) != before[a - 0x8000])
                changed.push_back(a);
        }
        EXPECT_EQ(changed, std::vector<uint32_t>{});
        const Bytes& key = c.key == 1 ? kKey8 : kKey16;
        const uint32_t table = KeyTable(kImageAvr);
        for (uint32_t a = 0x8000; a + 8 <= 0xA000; ++a) {
            if (a + 8 > table && a < table + 1u + 3 * 3 + 8 + 16 + 5)
                continue;
            for (const Bytes& part : {Bytes(key.begin(), key.begin() + 8), Bytes(key.end() - 8, key.end())}) {
                bool same = true;
                for (uint32_t i = 0; i < 8 && same; ++i)
                    same = s.Eeprom(uint16_t(a + i)) == part[i];
                EXPECT_FALSE(same) << "key bytes at 0x" << std::hex << a;
            }
        }
    }
}

// Image B and the AVR card.
TEST(CommandEncryption, InsideASessionTheCardKeepsItsChannel)
{
    for (const uint8_t variant : SessionVariants()) {
    SCOPED_TRACE(int(variant));
    Session s({}, variant);
    s.card.StartEncryption(0x22, 2, 0x55AA55AA);
    // A second start is refused (wrapped like any command), and the session goes on.
    EXPECT_EQ(StatusOf([&] { s.card.StartEncryption(0x21, 1, 0); }), 0x66C0);
    EXPECT_EQ(s.Read(0x8020, 2), (Bytes{s.Eeprom(0x8020), s.Eeprom(0x8021)}));
    // END ENCRYPTION with Le is no end: 6700, and the session goes on.
    EXPECT_EQ(s.Send({0xC0, 0x12, 0x00, 0x00, 0x00}), 0x6700);
    EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), 0x22);
    // A command the card cannot unwrap (sent past the terminal's encryption: plain, or
    // enciphered under another key) is refused in plain and changes nothing.
    EXPECT_EQ(s.SendPlain({0xC0, 0x08, 0x80, 0x20, 0x02}), 0x66C3);
    EXPECT_EQ(s.SendPlain({0xC0, 0x08, 0x80, 0x20, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x02}), 0x66C3);
    EXPECT_EQ(s.Read(0x8020, 2), (Bytes{s.Eeprom(0x8020), s.Eeprom(0x8021)}));
    // A reset ends the session on the card.
    s.card.ResetCard();
    EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), 0);
    }
}

// Nothing of a session outlives it in EEPROM: after END ENCRYPTION, and after a reset that ends
// a session, the command buffer and the session bytes (0x8040-0x8164), which held the wrapped
// commands, their plaintext, the wrapped answers and the chaining value, are erased again; so is
// a plain command of class 0xC0 with data (ECHO) after the next reset. Images B, T and P. Images T
// and P keep those bytes in XRAM: the chip's EEPROM, compared at every call of the system's EEPROM
// writer, changes only at the bytes that the sessions' WRITE EEPROM names (0x8300-0x83EF) and in
// the random generator's state (0x8168), so neither a wrapped command nor the session key (the
// first 8 bytes of keys 1 and 2) ever lies there.
TEST(CommandEncryption, NothingOfASessionStaysInTheEeprom)
{
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE(int(variant));
        Session s({}, variant);
        const bool xram = variant != 3;
        if (xram)
            s.reader->WatchEeprom(cardtest::EepromWriterEntry(variant), EepromLast(variant));
        auto scratch = [&] {
            Bytes bytes;
            for (uint16_t a = CARDOS_B_APDU_BUFFER; a < CARDOS_B_SESSION_NEXT + 8; ++a)
                bytes.push_back(s.Buffer(a));
            return bytes;
        };
        const Bytes erased(CARDOS_B_SESSION_NEXT + 8 - CARDOS_B_APDU_BUFFER, 0xFF);
        ASSERT_EQ(s.card.StartEncryption(0x22, 2, 0x13572468), 5);
        ExchangeCommands(s);
        EXPECT_NE(scratch(), erased);
        EXPECT_EQ(StatusOf([&] { s.card.EndEncryption(); }), 0);
        EXPECT_EQ(scratch(), erased) << "after END ENCRYPTION";

        ASSERT_EQ(s.card.StartEncryption(0x21, 1, 0x2468ACE0), 5);
        ExchangeCommands(s);
        s.card.ResetCard();
        EXPECT_EQ(scratch(), erased) << "after a reset in a session";
        if (xram) {
            std::vector<uint32_t> elsewhere;
            for (const auto& change : s.reader->eepromChanges)
                if (!(change.address >= kBlockAt && change.address < kLongBlockAt + 200) &&
                    !(change.address >= CARDOS_B_RANDOM_STATE && change.address < CARDOS_B_RANDOM_STATE + 4))
                    elsewhere.push_back(change.address);
            EXPECT_EQ(elsewhere, std::vector<uint32_t>{});
            EXPECT_FALSE(s.reader->eepromChanges.empty()) << "the watch saw the sessions' writes";
            EXPECT_FALSE(KeyBytesOutsideTheTable(s, kKey8));
            EXPECT_FALSE(KeyBytesOutsideTheTable(s, kKey16));
        }

        Session plain({}, variant);
        Bytes echo(40, 0x3C);
        EXPECT_EQ(StatusOf([&] { plain.card.Echo(0, echo, 40, 40); }), 0);
        EXPECT_EQ(plain.Buffer(CARDOS_B_APDU_BUFFER + 5), 0x3C);
        plain.card.ResetCard();
        for (uint16_t a = CARDOS_B_APDU_BUFFER; a < CARDOS_B_SESSION_NEXT + 8; ++a)
            ASSERT_EQ(plain.Buffer(a), 0xFF) << "after ECHO and a reset, at " << a;
    }
}

// START ENCRYPTION passes through the EEPROM command buffer and answers from RAM: at its end the
// buffer (0x8040-0x8144) is erased, while the session keeps its chaining value and key address
// in the session bytes behind it (0x8145-0x8164) until END ENCRYPTION. Images B, T and P.
TEST(CommandEncryption, StartEncryptionLeavesTheBufferErasedAndTheSessionItsBytes)
{
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE(int(variant));
        Session s({}, variant);
        ASSERT_EQ(s.card.StartEncryption(0x21, 1, 0x2468ACE0), 5);
        Bytes buffer, session;
        for (uint16_t a = CARDOS_B_APDU_BUFFER; a < CARDOS_B_SESSION_CHAIN; ++a)
            buffer.push_back(s.Buffer(a));
        for (uint16_t a = CARDOS_B_SESSION_CHAIN; a < CARDOS_B_SESSION_NEXT + 8; ++a)
            session.push_back(s.Buffer(a));
        EXPECT_EQ(buffer, Bytes(CARDOS_B_SESSION_CHAIN - CARDOS_B_APDU_BUFFER, 0xFF));
        EXPECT_NE(session, Bytes(session.size(), 0xFF));
        EXPECT_EQ(StatusOf([&] { s.card.EndEncryption(); }), 0);
    }
}

// Image C keeps a long wrapped answer in the EEPROM command buffer (from 0x8040: the data, SW1
// SW2 and zeros, n + 8 bytes for n data bytes) and erases the rest of the buffer at the end of
// its command, the tail of a longer answer before it too, but not the session bytes behind the
// buffer: the session goes on with them and ends cleanly.
TEST(CommandEncryption, ALongWrappedAnswerOnImageCKeepsTheSessionBytes)
{
    Session s({}, 9);
    ASSERT_EQ(s.card.StartEncryption(0x22, 2, 0x0F1E2D3C), 5);
    for (int n : {200, 60}) {
        SCOPED_TRACE(n);
        Bytes data(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            data[size_t(i)] = uint8_t(i * 13 + n);
        Bytes echo = data;
        EXPECT_EQ(StatusOf([&] { s.card.Echo(0, echo, n, n); }), 0);
        EXPECT_EQ(echo, data);
        std::vector<uint32_t> used;
        for (uint16_t a = uint16_t(CARDOS_B_APDU_BUFFER + n + 8); a < CARDOS_B_SESSION_CHAIN; ++a)
            if (s.Buffer(a) != 0xFF)
                used.push_back(a);
        EXPECT_EQ(used, std::vector<uint32_t>{});
        Bytes session;
        for (uint16_t a = CARDOS_B_SESSION_CHAIN; a < CARDOS_B_SESSION_NEXT + 8; ++a)
            session.push_back(s.Buffer(a));
        EXPECT_NE(session, Bytes(session.size(), 0xFF));
    }
    Bytes echo = {1, 2, 3};
    EXPECT_EQ(StatusOf([&] { s.card.Echo(0, echo, 3, 3); }), 0);
    EXPECT_EQ(echo, (Bytes{1, 2, 3}));
    EXPECT_EQ(StatusOf([&] { s.card.EndEncryption(); }), 0);
}

// START ENCRYPTION answers from RAM and leaves the buffer erased, its session bytes (chaining
// value and key address) behind it: the session's end right after it, by END ENCRYPTION
// (wrapped, or plain without a body) or by a reset, erases them too. Images B, T and P.
TEST(CommandEncryption, ASessionEndedRightAfterItsStartLeavesNothing)
{
    const struct {
        const char* what;
        std::function<void(Session&)> end;
    } ends[] = {
        {"END ENCRYPTION", [](Session& s) { EXPECT_EQ(StatusOf([&] { s.card.EndEncryption(); }), 0); }},
        {"a plain C0 12", [](Session& s) { EXPECT_EQ(s.SendPlain({0xC0, 0x12, 0x00, 0x00}), 0x9000); }},
        {"a reset", [](Session& s) { s.card.ResetCard(); }},
    };
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE(int(variant));
        for (const auto& e : ends) {
            SCOPED_TRACE(e.what);
            Session s({}, variant);
            ASSERT_EQ(s.card.StartEncryption(0x21, 1, 0x2468ACE0), 5);
            e.end(s);
            EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), 0);
            std::vector<uint32_t> left;
            for (uint16_t a = CARDOS_B_APDU_BUFFER; a < CARDOS_B_SESSION_NEXT + 8; ++a)
                if (s.Buffer(a) != 0xFF)
                    left.push_back(a);
            EXPECT_EQ(left, std::vector<uint32_t>{});
        }
    }
}

// A program compiled by drevlin -C3.3 whose command answers in two parts (its String parameter
// after the other parameter bytes), reached through a session under its own key 2: the answer
// is wrapped as one. DES(mode, Key(1), d) of "Now is t" as in CardDes.
TEST(CommandEncryption, ACompiledProgramAnswersThroughTheSession)
{
    testsupport::TempFolder folder("card-session");
    std::string output;
    ASSERT_TRUE(cardtest::CompileCardSource(
        folder, cardtest::kDesProgram + "Declare Key 2 = &H13, &H34, &H57, &H79, &H9B, &HBC, &HDF, &HF1\n",
        "-C3.3 -OD", output))
        << output;
    Session s(cardtest::EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())), {});
    s.card.SetKey(2, kKey8.data(), uint16_t(kKey8.size()), 0);
    ASSERT_EQ(s.card.StartEncryption(0x21, 2, 0x0BADCAFE), 5);
    const Bytes apdu = {0x80, 0x50, 0, 0, 10, 0x00, 0x03, 'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 0};
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(s.Send(apdu), 0x9000);
        EXPECT_EQ(s.Answer(), (Bytes{0x00, 0x03, 0xD8, 0x0A, 0x0D, 0x8B, 0x2B, 0xAE, 0x5E, 0x4E}));
    }
    s.card.EndEncryption();
    EXPECT_EQ(s.Ram(CARDOS_B_SV_ALGORITHM), 0);
}

}  // namespace
