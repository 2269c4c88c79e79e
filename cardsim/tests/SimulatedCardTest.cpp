// The simulated card as quellaro builds it: a card image loaded into an Ambrel card whose chip
// runs the kit's card operating system (image B), reached through the in-process reader whose
// card side runs on a card thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "cardos/CardOsLayout.h"
#include "cardsim/SLEChip.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "platform/ThreadHandler.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;
using cardcomm::CommsException;
using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::FileException;
using cardsim::AmbrelSelvandor;
using cardsim::CreateSelvandorMachine;
using cardsim::SelvandorMachine;
using cardsim::SimulatorReader;

namespace {

// The system area of a card program that has none of the optional items: the compiler's marker
// and 0xFF elsewhere, so that the operating system uses its default ATR.
Bytes CardEeprom(unsigned start = 0x8020) {
    return SegmentList(start, 0x152, {{start + 4, {0xE4, 0x73}}});
}

// A card image: machine type 3 of the minor version, its EEPR and the sections that follow.
Bytes SimCardImage(uint8_t minor, const std::vector<Bytes>& after, const Bytes& eepr = CardEeprom(),
                uint8_t vmType = 3) {
    Bytes inner;
    Append(inner, Vers());
    Append(inner, Vmtp({vmType, minor}));
    Append(inner, Section("EEPR", eepr));
    for (const auto& s : after) Append(inner, s);
    return Section("VQIF", inner);
}

Bytes SimLoad(uint8_t state) { return Section("LOAD", {state}); }

// The file without its last `count` bytes (the section lengths unchanged).
Bytes Cut(Bytes image, size_t count) {
    image.resize(image.size() - count);
    return image;
}

class CardFiles : public ::testing::Test {
protected:
    std::string Write(const Bytes& image) {
        const std::string path = folder / ("card" + std::to_string(++count) + ".img");
        WriteFile(path, image);
        return path;
    }
    int FileError(const Bytes& image) {
        try {
            CreateSelvandorMachine(Write(image));
        } catch (const FileException& e) {
            return e.code;
        }
        return 0;
    }
    TempFolder folder{"simcard"};
    int count = 0;
};

}  // namespace

TEST(DescrambleImage, XorsTheMultiplicativeSequence) {
    // state_i = 0x3D09 * state_(i-1) mod 65537 from 0x5A3C, low bytes (worked out in python).
    const uint8_t zeros[8] = {};
    uint8_t out[8];
    cardsim::DescrambleImage(0x5A3C, 0x3D09, out, zeros, 8);
    EXPECT_EQ(Bytes(out, out + 8), Hex("99 E0 20 CE 05 05 92 B7"));
    // XOR: descrambling the output again with the same pair gives the source back.
    uint8_t back[8];
    cardsim::DescrambleImage(0x5A3C, 0x3D09, back, out, 8);
    EXPECT_EQ(Bytes(back, back + 8), Bytes(8, 0));
}

TEST_F(CardFiles, SectionLayoutsAndEditions) {
    const Bytes relocation = Section("RELO", Hex("01 00  02 00 81  AB CD"));
    struct Case {
        const char* what;
        Bytes image;
        int fileError;
    } cases[] = {
        {"LOAD right after EEPR", SimCardImage(3, {SimLoad(1)}), 0},
        {"RELO with no records", SimCardImage(3, {Section("RELO", Hex("00 00")), SimLoad(1)}), 0},
        {"RELO with a record", SimCardImage(3, {relocation, SimLoad(1)}), 0},
        {"RELO count 0 with a spare byte",
         SimCardImage(3, {Section("RELO", Hex("00 00 00")), SimLoad(1)}), cardcomm::feBadVQFile},
        {"RELO shorter than its count", SimCardImage(3, {Section("RELO", Hex("00")), SimLoad(1)}),
         cardcomm::feBadVQFile},
        {"RELO record longer than the section",
         SimCardImage(3, {Section("RELO", Hex("01 00 05 00 81 AB")), SimLoad(1)}),
         cardcomm::feBadVQFile},
        {"RELO record past the 64 KB memory",
         SimCardImage(3, {Section("RELO", Hex("01 00 02 FF FF AB CD")), SimLoad(1)}),
         cardcomm::feBadVQFile},
        {"empty LOAD", SimCardImage(3, {Section("LOAD", {})}), cardcomm::feBadVQFile},
        {"no LOAD", SimCardImage(3, {}), cardcomm::feSectionNotFound},
        {"Ambrel minor version 0", SimCardImage(0, {SimLoad(1)}), cardcomm::feMachineType},
        {"Ambrel minor version 10", SimCardImage(10, {SimLoad(1)}), cardcomm::feMachineType},
        {"machine type 6 without configuration", SimCardImage(1, {SimLoad(1)}, CardEeprom(), 6),
         cardcomm::feMachineType},
        // A file cut inside the section that the card reads: its state byte there, the rest of
        // the section (or the CERT value's tail) missing. A short read, before any run.
        {"file cut inside LOAD", Cut(SimCardImage(3, {Section("LOAD", {1, 0, 0, 0})}), 2),
         cardcomm::feReadError},
        {"file cut inside CERT",
         Cut(SimCardImage(2, {SimLoad(1), Section("CERT", {0xF6, 0x87, 0, 0})}), 1), cardcomm::feReadError},
        {"file cut inside the CERT value", Cut(SimCardImage(2, {SimLoad(1), Section("CERT", {0xF6, 0x87})}), 1),
         cardcomm::feReadError},
    };
    for (const auto& c : cases) EXPECT_EQ(FileError(c.image), c.fileError) << c.what;

    auto card = CreateSelvandorMachine(Write(SimCardImage(3, {relocation, SimLoad(1)})));
    EXPECT_EQ(card->memory[0x8100], 0xAB);
    EXPECT_EQ(card->memory[0x8101], 0xCD);
    EXPECT_EQ(card->memory[0x8024], 0xE4);  // EEPR loaded into chip memory
    EXPECT_EQ(card->code, card->memory);
    EXPECT_EQ(card->executionState.load(), 7);
}

TEST_F(CardFiles, EditionsByMinorVersion) {
    struct Case {
        uint8_t minor;
        const char* chip;
        uint32_t fetchAddress;
    } cases[] = {{1, "SLE44C20S", 0x8B9},  {2, "SLE44C40S", 0x8B9},  {31, "SLE44C80S", 0x8B9},
                 {3, "SLE44C80S", 0x82B},  {4, "SLE44C160S", 0x82B}, {5, "SLE44C80S", 0x82B},
                 {6, "SLE44C160S", 0x82B}, {7, "P83W862", 0x5C1},    {8, "P83W864", 0x5C1},
                 {9, "P83W868", 0x5C1}};
    for (const auto& c : cases) {
        // The images of minor versions 1, 2 and 31 carry a CERT section, as the compiler writes it.
        const bool certified = c.minor == 1 || c.minor == 2 || c.minor == 31;
        auto card = CreateSelvandorMachine(
            Write(SimCardImage(c.minor, certified ? std::vector<Bytes>{SimLoad(1), Section("CERT", {})}
                                               : std::vector<Bytes>{SimLoad(1)})));
        EXPECT_STREQ(card->chip->ChipName(), c.chip);
        EXPECT_EQ(std::string(card->vmtpText.get()), "VQ3." + std::to_string(c.minor));
        EXPECT_EQ(card->fetchAddress, c.fetchAddress);
        EXPECT_EQ(card->pcRegister, 93u);
        EXPECT_EQ(card->spRegister, 96u);
        EXPECT_EQ(card->fpRegister, 95u);
    }
}

TEST_F(CardFiles, CardStateEncoding) {
    // Set state s, then the state byte at 0x8014, the low bits of 0x8170 and the state read
    // back, as the later Ambrel cards encode them.
    struct Case {
        uint8_t load;
        uint8_t stateByte, bits;
        int state;
    } cases[] = {{0, 0xF0, 1, 1}, {1, 0xF0, 1, 1}, {2, 0xF0, 2, 3}, {3, 0x00, 3, 4},
                 {4, 0x00, 0, 4}};
    // The program byte at E + 0x151 is 0: no runnable program.
    const Bytes eeprom = SegmentList(0x8020, 0x152, {{0x8024, {0xE4, 0x73}}, {0x8171, {0x00}}});
    for (const auto& c : cases) {
        auto card = CreateSelvandorMachine(Write(SimCardImage(5, {SimLoad(c.load)}, eeprom)));
        EXPECT_EQ(card->memory[0x8014], c.stateByte) << int(c.load);
        EXPECT_EQ(card->memory[0x8170] & 3, c.bits) << int(c.load);
        bool runnable = true;
        EXPECT_EQ(card->GetState(&runnable), c.state) << int(c.load);
        EXPECT_FALSE(runnable);  // no program byte
        EXPECT_EQ(card->ProgramAddress(), 0);
    }
    auto card = CreateSelvandorMachine(Write(SimCardImage(5, {SimLoad(1)}, eeprom)));
    card->memory[0x8014] = 0x12;
    EXPECT_EQ(card->GetState(nullptr), 4);
    card->memory[0x8014] = 0xFF;
    EXPECT_EQ(card->GetState(nullptr), 0);
    // A program byte at E + 0x151 makes the card runnable in LOAD unless bit 7 of E + 0x150 is
    // set; the program's descriptor is at E + 0x152.
    card->memory[0x8014] = 0xF0;
    card->memory[0x8170] = 0x01;
    card->memory[0x8171] = 0x01;
    bool runnable = false;
    EXPECT_EQ(card->GetState(&runnable), 1);
    EXPECT_TRUE(runnable);
    EXPECT_EQ(card->ProgramAddress(), 0x8172);
    card->memory[0x8170] = 0x81;
    EXPECT_EQ(card->GetState(&runnable), 1);
    EXPECT_FALSE(runnable);
    card->memory[0x8170] = 0x02;  // TEST: state number 3
    EXPECT_EQ(card->GetState(&runnable), 3);
    EXPECT_TRUE(runnable);
}

// The Philips cards (minor versions 7, 8, 9) keep the state byte in their chip-data block, the
// last 32 bytes of the EEPROM (byte 0x14), and the state bits at 0x8170 as the other later
// cards; the state read back comes from the same byte, never from 0x8014.
TEST_F(CardFiles, CardStateOnThePhilipsCards) {
    const Bytes eeprom = SegmentList(0x8020, 0x152, {{0x8024, {0xE4, 0x73}}, {0x8171, {0x00}}});
    for (const auto& [minor, stateByte] : {std::pair{7, 0x87D4}, std::pair{8, 0x8FD4},
                                           std::pair{9, 0x9FD4}}) {
        auto card = CreateSelvandorMachine(Write(SimCardImage(uint8_t(minor), {SimLoad(2)}, eeprom)));
        EXPECT_EQ(card->memory[stateByte], 0xF0) << minor;
        EXPECT_EQ(card->memory[0x8170] & 3, 2) << minor;
        EXPECT_EQ(card->memory[0x8014], 0xFF) << minor;
        EXPECT_EQ(card->GetState(nullptr), 3) << minor;
        card->memory[stateByte] = 0x00;
        EXPECT_EQ(card->GetState(nullptr), 4) << minor;
        card->memory[stateByte] = 0xFF;
        EXPECT_EQ(card->GetState(nullptr), 0) << minor;
    }
}

// Minor versions 1, 2 and 31 keep the state as one byte 8 below the last EEPROM byte (the state
// less 1) and the certificate word 10 below it (the CERT chunk, or its own address when the chunk
// is 0); the runnable flag comes from E + 0x19 and E + 0x18, the program from E + 0x150.
TEST_F(CardFiles, StateByteBelowTheEepromEndOfMinorVersions1_2_31) {
    struct Case {
        uint8_t minor;
        uint32_t last;  // the chip's last EEPROM byte
        uint8_t load;
        uint8_t stateByte;
        int state;
    } cases[] = {{2, 0x8FFF, 1, 0x00, 1}, {2, 0x8FFF, 2, 0x01, 3}, {2, 0x8FFF, 3, 0x02, 4},
                 {1, 0x87FF, 1, 0x00, 1}, {31, 0x9FFF, 3, 0x02, 4}};
    const Bytes eeprom = SegmentList(0x8020, 0x150, {{0x8038, {0x00, 0x01}}});  // f 0, p 1
    for (const auto& c : cases) {
        auto card = CreateSelvandorMachine(
            Write(SimCardImage(c.minor, {SimLoad(c.load), Section("CERT", {})}, eeprom)));
        EXPECT_EQ(card->memory[c.last - 8], c.stateByte) << int(c.minor) << " " << int(c.load);
        EXPECT_EQ(card->memory[c.last - 10], uint8_t((c.last - 10) >> 8));
        EXPECT_EQ(card->memory[c.last - 9], uint8_t(c.last - 10));
        bool runnable = false;
        EXPECT_EQ(card->GetState(&runnable), c.state);
        EXPECT_TRUE(runnable);  // a program byte, and state 1 with bit 7 of f clear or above 2
        EXPECT_EQ(card->ProgramAddress(), 0x8170);
    }
}

// ---- The card behind the in-process reader ---------------------------------------------------

namespace {

struct Traffic {
    int kind;
    Bytes bytes;
};
std::mutex trafficMutex;
std::vector<Traffic> cardTraffic;

void RecordTraffic(int, const uint8_t* bytes, int length, int kind) {
    std::lock_guard lock(trafficMutex);
    cardTraffic.push_back({kind, Bytes(bytes, bytes + length)});
}

class SimulatedCard : public CardFiles {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(trafficMutex);
            cardTraffic.clear();
        }
        cardcomm::CardTrafficHook = RecordTraffic;
        card = CreateSelvandorMachine(Write(SimCardImage(3, {SimLoad(1)})));
        reader = std::make_unique<SimulatorReader>(2);
        reader->terminalHandOver = &terminal;
        reader->card = card.get();
        card->chip->readerInterface = reader.get();
    }
    void TearDown() override {
        reader.reset();  // ends the card thread before the card goes
        cardcomm::CardTrafficHook = nullptr;
    }

    Bytes Send(const Bytes& command) {
        PlainEncryptionParameters plain;
        Bytes buffer = command;
        buffer.resize(600);
        uint16_t length = uint16_t(command.size());
        reader->SendCommand(plain, buffer.data(), length, uint16_t(buffer.size()));
        buffer.resize(length);
        return buffer;
    }
    // Overwrites the operating system's reset entry with 8051 code.
    void PatchResetEntry(const Bytes& code) {
        std::memcpy(card->chip->CodePointer(CARDOS_ROM_START), code.data(), code.size());
    }

    platform::ThreadHandler terminal;
    std::unique_ptr<SelvandorMachine> card;
    std::unique_ptr<SimulatorReader> reader;
};

const Bytes kDefaultAtr = Hex("3B EF 00 FF 81 21 45") + Text("Selvandor VQ2.3") + Hex("A7");

}  // namespace

TEST_F(SimulatedCard, AtrStateAndChainedEcho) {
    reader->ResetCard();
    EXPECT_EQ(Bytes(reader->atr, reader->atr + reader->atrLength), kDefaultAtr);
    EXPECT_EQ(Send(Hex("C0 00 00 00 06")), Hex("01") + Text("VQ3.3") + Hex("90 00"));

    Bytes data(250);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    const Bytes echo = Hex("C0 14 00 00 FA") + data + Hex("FA");
    EXPECT_EQ(Send(echo), data + Hex("90 00"));

    std::lock_guard lock(trafficMutex);
    ASSERT_FALSE(cardTraffic.empty());
    EXPECT_EQ(cardTraffic.front().kind, cardcomm::ctAtr);
    EXPECT_EQ(cardTraffic.front().bytes, kDefaultAtr);
    // The 256-byte command and the 252-byte answer go as T=1 chains of at most 32 data bytes.
    size_t sent = 0, received = 0, largest = 0;
    for (const auto& t : cardTraffic) {
        if (t.kind == cardcomm::ctSent) ++sent;
        if (t.kind == cardcomm::ctReceived) ++received;
        if (t.kind != cardcomm::ctAtr) largest = std::max(largest, t.bytes.size());
    }
    // GET STATE; the 256-byte command as 8 I-blocks; the 252-byte answer as 8 I-blocks, the
    // first 7 acknowledged by R-blocks.
    EXPECT_EQ(sent, 1u + 8 + 7);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(largest, 3u + 32 + 1);
}

TEST_F(SimulatedCard, ResetsEndThePreviousCardThread) {
    for (int i = 0; i < 3; ++i) {
        reader->ResetCard();
        EXPECT_EQ(Send(Hex("C0 14 00 00 02 AA 55 02")), Hex("AA 55 90 00")) << i;
    }
    // A state written through the card survives a reset: it lives in chip EEPROM.
    EXPECT_EQ(Send(Hex("C0 0C 03 00")), Hex("90 00"));
    reader->ResetCard();
    EXPECT_EQ(card->GetState(nullptr), 4);
}

TEST_F(SimulatedCard, ExchangesNeedAResetCard) {
    uint8_t answer[8];
    uint16_t length = sizeof answer;
    try {
        reader->ExchangeRaw(Hex("00 00 00").data(), 3, answer, length, 0, 0);
        FAIL() << "no exception";
    } catch (const CommsException& e) {
        EXPECT_EQ(e.status, cardcomm::swCardNotReset);
    }
    reader->cardState = cardcomm::CardReader::csCardPulled;
    try {
        reader->ResetCard();
        FAIL() << "no exception";
    } catch (const CommsException& e) {
        EXPECT_EQ(e.status, cardcomm::swNoCardInReader);
    }
}

TEST_F(SimulatedCard, AnAnswerLongerThanTheBufferIsAStatusWord) {
    reader->ResetCard();
    // GET STATE as a raw T=1 I-block; its answer block (3 + 8 + 1 bytes) gets room for 5.
    const Bytes block = Hex("00 00 05 C0 00 00 00 06");
    Bytes framed = block;
    uint8_t lrc = 0;
    for (uint8_t b : block) lrc ^= b;
    framed.push_back(lrc);
    uint8_t answer[5];
    uint16_t length = sizeof answer;
    try {
        reader->ExchangeRaw(framed.data(), uint16_t(framed.size()), answer, length, 0, 0);
        FAIL() << "no exception";
    } catch (const CommsException& e) {
        EXPECT_EQ(e.status, cardcomm::swResponseTooLong);
    }
    // The card thread is still in step with the reader: a reset brings the card back.
    reader->ResetCard();
    EXPECT_EQ(Send(Hex("C0 14 00 00 01 5A 01")), Hex("5A 90 00"));
}

TEST_F(SimulatedCard, FailuresInsideTheCardReachTheTerminal) {
    struct Case {
        const char* what;
        Bytes code;
        int state;  // ExecutionException state, or 0 for the FatalError "Invalid op-code"
    } cases[] = {
        // MOV SP,#1D; PUSH ACC three times: the push that reaches 0x20 overflows the stack.
        {"stack overflow", Hex("75 81 1D C0 E0 C0 E0 C0 E0"), cardcomm::esStackOverflow},
        // MOV DPTR,#5000; MOVX A,@DPTR: nothing is mapped between ROM and EEPROM.
        {"invalid read", Hex("90 50 00 E0"), cardcomm::esInvalidRead},
        {"undefined opcode", Hex("A5"), 0},
    };
    const Bytes original(card->chip->CodePointer(CARDOS_ROM_START),
                         card->chip->CodePointer(CARDOS_ROM_START) + 16);
    for (const auto& c : cases) {
        PatchResetEntry(c.code);
        try {
            reader->ResetCard();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const ExecutionException& e) {
            EXPECT_EQ(e.state, c.state) << c.what;
        } catch (const FatalError& e) {
            EXPECT_EQ(c.state, 0) << c.what;
            EXPECT_STREQ(e.text, "Invalid op-code") << c.what;
        }
        PatchResetEntry(original);
    }
    // The stopped card threads ended at the resets; the card works again.
    reader->ResetCard();
    EXPECT_EQ(Send(Hex("C0 14 00 00 01 33 01")), Hex("33 90 00"));
}

TEST_F(SimulatedCard, ASilentCardIsEndedByTheTimeOut) {
    reader->responseTimeout = 50;
    const Bytes original(card->chip->CodePointer(CARDOS_ROM_START),
                         card->chip->CodePointer(CARDOS_ROM_START) + 2);
    PatchResetEntry(Hex("80 FE"));  // SJMP to itself: no ATR ever
    try {
        reader->ResetCard();
        FAIL() << "no exception";
    } catch (const CommsException& e) {
        EXPECT_EQ(e.status, cardcomm::swCardTimedOut);
    }
    EXPECT_EQ(reader->cardState, cardcomm::CardReader::csCardPresent);
    PatchResetEntry(original);
    reader->ResetCard();
    EXPECT_EQ(Send(Hex("C0 14 00 00 01 77 01")), Hex("77 90 00"));
}
