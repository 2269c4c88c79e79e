// The DES system call of card programs, run by image B on the SLE44C80S model (and the same
// tables by the AVR card, AvrCardDes): single DES, two-key and three-key triple DES in both
// directions on the standard vector, results into a fixed-length and a dynamic string, the
// argument errors, and a program compiled by drevlin.
#include <gtest/gtest.h>

#include "AvrProgramCard.h"
#include "CompiledCard.h"
#include "ProgramCard.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

constexpr uint8_t kDes = 0x41;
// The key, the data and the dynamic variable: offsets from the card's fixed data.
constexpr uint16_t kDesKey = 0x100, kData = 0x120, kDesVariable = 0x140;

Bytes DesHex(const char* text)
{
    Bytes out;
    for (const char* p = text; p[0] && p[1]; p += 2)
        out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

// 80 40, mode P1P2, data: the key length and the data length: DES(mode, key, data) into the
// 8-byte parameter area, which is the answer. 80 41: the same into a dynamic string variable in
// EEPROM, then that string copied into the answer.
CardProgram DesProgram(uint16_t f)
{
    CardProgram p;
    p.commands = {{0x80, 0x40, 8, "fixed"}, {0x80, 0x41, 8, "dynamic"}};
    p.eepromHeap = uint16_t(f + 0x200);
    p.data[f + 0x200] = {0x80, 0x40};  // one free block of 64 bytes, then the end marker
    p.data[f + 0x242] = {0x00, 0x00, 0xFF};
    p.data[f + kDesKey] = DesHex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
    p.data[f + kData] = Bytes{'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 'h', 'e', ' ', 't'};
    p.data[f + kDesVariable] = {0, 0};
    for (const char* label : {"fixed", "dynamic"}) {
        p.Label(label)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PURWB, {CARDOS_B_SV_P1})
            .Op(Opcode::PURCB, {0x70})
            .Op(Opcode::PUCWW, Word(f + kDesKey))
            .Op(Opcode::PURCB, {0x71})
            .Op(Opcode::PUCWW, Word(f + kData));
        if (std::string(label) == "fixed") {
            p.Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, {0x00, 0x70}).Op(Opcode::SYSTEM, {kDes});
        } else {
            p.Op(Opcode::PUCCB, {0xFF})
                .Op(Opcode::PUCWW, Word(f + kDesVariable))
                .Op(Opcode::SYSTEM, {kDes})
                .Op(Opcode::PUCCB, {0xFF})
                .Op(Opcode::PUCWW, Word(f + kDesVariable))
                .Op(Opcode::PUCCB, {8})
                .Op(Opcode::PUCWW, {0x00, 0x70})
                .Op(Opcode::COPY_S);
        }
        p.Op(Opcode::EXIT);
    }
    return p;
}

Bytes DesCommand(uint8_t ins, int mode, uint8_t keyLength, uint8_t dataLength)
{
    return {0x80, ins, uint8_t(mode >> 8), uint8_t(mode), 2, keyLength, dataLength, 8};
}

// dynamicSw: the status word of 80 41 (9000 on every card that builds heaps: the result gets a
// block of the EEPROM heap, the old value's block freed at each store).
template <class CardT>
void EnciphersAndDeciphersTheStandardVector(uint16_t dynamicSw)
{
    // Key 01..EF FE..10 89..67, data "Now is t": single DES gives 3FA40E8A984D4815 (the FIPS 81
    // example); the others worked out with python3-cryptography (TripleDES, ECB) and agree with
    // openssl enc -des-ede-ecb and -des-ede3-ecb.
    const struct {
        int mode;
        uint8_t keyLength;
        const char* result;
    } cases[] = {
        {1, 8, "3FA40E8A984D4815"},     {56, 24, "3FA40E8A984D4815"},
        {-1, 8, "A416143D9243704C"},    {-56, 8, "A416143D9243704C"},
        {3, 16, "D80A0D8B2BAE5E4E"},    {112, 24, "D80A0D8B2BAE5E4E"},
        {-3, 16, "0D61E1720CD56468"},   {-112, 16, "0D61E1720CD56468"},
        {168, 24, "FBE62B683922941E"},  {-168, 24, "D4F1FD62C3B2C689"},
    };
    CardT card(DesProgram(CardT::kFixedData));
    for (const auto& c : cases) {
        for (uint8_t ins : {0x40, 0x41}) {
            const Answer a = card.Command(DesCommand(ins, c.mode, c.keyLength, 12));
            const uint16_t sw = ins == 0x41 ? dynamicSw : 0x9000;
            EXPECT_EQ(a.sw, sw) << c.mode << " " << int(ins);
            EXPECT_EQ(a.data, sw == 0x9000 ? DesHex(c.result) : Bytes{}) << c.mode << " " << int(ins);
        }
    }
}

TEST(CardDes, EnciphersAndDeciphersTheStandardVector) { EnciphersAndDeciphersTheStandardVector<Card>(0x9000); }
TEST(AvrCardDes, EnciphersAndDeciphersTheStandardVector)
{
    EnciphersAndDeciphersTheStandardVector<AvrProgramCard>(0x9000);
}

// DES into a dynamic string variable in RAM on the AVR card: its block comes from the RAM heap
// (one free block from 0xA0), the old block is freed before the new one is taken, so each store
// takes the same first block; the variable holds its address, the block the length 8 and the
// FIPS 81 example's result.
TEST(AvrCardDes, StoresIntoADynamicVariableInRamThroughTheRamHeap)
{
    constexpr uint8_t kVariable = 0x9C, kBlock = 0xA0;
    constexpr uint16_t f = AvrProgramCard::kFixedData;
    CardProgram p = DesProgram(f);
    p.ramHeap = kBlock;
    p.ramStartup = "startup";
    p.Label("startup").Op(Opcode::RDATA, {kBlock, 1, 0xCC}).Op(Opcode::RETURN);
    p.commands.push_back({0x80, 0x42, 8, "ram"});
    p.Label("ram")
        .Op(Opcode::PUCWB, {1})
        .Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, Word(f + kDesKey))
        .Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, Word(f + kData))
        .Op(Opcode::PUCCB, {0xFF}).Op(Opcode::PUCWW, {0x00, kVariable})
        .Op(Opcode::SYSTEM, {kDes})
        .Op(Opcode::EXIT);
    AvrProgramCard card(p);
    const Bytes expected = DesHex("3FA40E8A984D4815");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(card.Command({0x80, 0x42, 0, 0}).sw, 0x9000);
        EXPECT_EQ(card.Ram(kVariable), 0x00);
        EXPECT_EQ(card.Ram(kVariable + 1), kBlock);
        EXPECT_EQ(card.Ram(kBlock), 8);
        Bytes stored;
        for (uint8_t i = 0; i < 8; ++i)
            stored.push_back(card.Ram(uint8_t(kBlock + 1 + i)));
        EXPECT_EQ(stored, expected);
    }
}

template <class CardT>
void ArgumentErrorsAreTheirPCodeErrors()
{
    const struct {
        int mode;
        uint8_t keyLength, dataLength;
        uint16_t sw;
    } cases[] = {
        {1, 8, 7, 0x640D},                                             // data too short
        {0, 8, 8, 0x6413},  {2, 24, 8, 0x6413}, {-2, 24, 8, 0x6413},  // no such mode
        {-256, 24, 8, 0x6413}, {0x180, 24, 8, 0x6413},
        {1, 7, 8, 0x6414},  {-3, 15, 8, 0x6414}, {168, 16, 8, 0x6414},  // key too short
    };
    CardT card(DesProgram(CardT::kFixedData));
    for (const auto& c : cases)
        EXPECT_EQ(card.Command(DesCommand(0x40, c.mode, c.keyLength, c.dataLength)).sw, c.sw)
            << c.mode << " " << int(c.keyLength) << " " << int(c.dataLength);
}

TEST(CardDes, ArgumentErrorsAreTheirPCodeErrors) { ArgumentErrorsAreTheirPCodeErrors<Card>(); }
TEST(AvrCardDes, ArgumentErrorsAreTheirPCodeErrors) { ArgumentErrorsAreTheirPCodeErrors<AvrProgramCard>(); }

// DES(mode, Key(1), d) in a command compiled by drevlin -C3.3, with the String parameter d: the
// answer is the mode and the 8 bytes the call stored into d.
TEST(CardDes, CompiledProgramCallsIt)
{
    testsupport::TempFolder folder("card-des");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, kDesProgram, "-C3.3 -OD", output)) << output;
    Card card(EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())));
    // Worked out with python3-cryptography as above; "Now is t" under the first 8 key bytes is
    // the FIPS 81 example.
    const struct {
        int mode;
        const char* text;
        uint16_t sw;
        const char* result;
    } cases[] = {
        {1, "Now is the time", 0x9000, "3FA40E8A984D4815"},
        {3, "Now is t", 0x9000, "D80A0D8B2BAE5E4E"},
        {-3, "Now is t", 0x9000, "0D61E1720CD56468"},
        {-1, "Now is t", 0x9000, "A416143D9243704C"},
        {168, "Now is t", 0x6414, ""},  // a 16-byte key is too short for three keys
        {1, "Now is", 0x640D, ""},
    };
    for (const auto& c : cases) {
        Bytes apdu = {0x80, 0x50, 0, 0, uint8_t(2 + std::string(c.text).size()), uint8_t(c.mode >> 8),
                      uint8_t(c.mode)};
        apdu.insert(apdu.end(), c.text, c.text + std::string(c.text).size());
        apdu.push_back(0);
        const Answer a = card.Command(apdu);
        EXPECT_EQ(a.sw, c.sw) << c.mode;
        if (c.sw == 0x9000) {
            EXPECT_EQ(a.data, Concat({{uint8_t(c.mode >> 8), uint8_t(c.mode)}, DesHex(c.result)})) << c.mode;
        }
    }
}

}  // namespace
