// Our card operating system on the AT90SC3232C (cardos/avr/), on the Sorvik card that the kit
// builds from the configuration Sor/VQ314.VQF: the exchanges of the Ambrel conformance tests
// (ATR, T=1 with chaining and resends, the state and EEPROM commands), T=0 through the terminal's
// own T=0 code, PPS, the EEPROM programmed page by page by the chip's rules, what is not built yet
// refused as not implemented, the string functions that only read, the card examples compiled by
// drevlin -CF running under quellaro, and the build check of its link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AvrProgramCard.h"
#include "ProgramCard.h"
#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "cardos/AvrImageCheck.h"
#include "cardos/avr/AvrCardLayout.h"
#include "cardos/avr/fs.h"
#include "cardos/avr/secure.h"
#include "cardsim/AtmelChip.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SorvikSelvandor.h"
#include "platform/IntelHex.h"
#include "testsupport/Bytes.h"
#include "testsupport/CardImage.h"

#ifdef VQ_HAVE_SIMAVR
#include "testsupport/AvrHarness.h"  // simavr's headers, and LeakSanitizer's where it runs
#endif

using namespace cardtest;
using cardsim::AtmelChip;
using testsupport::operator+;

namespace {

// The card as the Sorvik edition builds it from the kit's configuration (an image of machine
// type 3 names it; here the configuration is read directly), in state LOAD, with extra EEPROM
// bytes over it.
std::unique_ptr<cardsim::SelvandorMachine> AvrCard(const std::map<uint32_t, uint8_t>& extra = {})
{
    return MakeAvrCard(extra);
}

AtmelChip& AvrChipOf(cardsim::SelvandorMachine& card)
{
    return dynamic_cast<AtmelChip&>(*card.chip);
}

struct AvrRun {
    std::vector<Bytes> answers;  // the ATR, then one answer per command
    std::unique_ptr<cardsim::SelvandorMachine> card;
    uint64_t cycles = 0;
    uint16_t lowestSp = 0xFFFF;  // the deepest the hardware stack reached
};

// The first byte behind the operating system's variables (the link's __ram_end).
uint16_t AvrVariablesEnd();

// Resets the card and hands it the commands one by one, as the in-process reader does.
AvrRun RunAvr(const std::vector<Bytes>& commands, const std::map<uint32_t, uint8_t>& extra = {})
{
    AvrRun run;
    run.card = AvrCard(extra);
    AtmelChip& chip = AvrChipOf(*run.card);
    ScriptReader reader(commands);
    chip.readerInterface = &reader;
    chip.Reset();
    try {
        for (long step = 0; step < 20'000'000; ++step) {
            chip.Step();
            // (below the crypto RAM only until the start-up has set both bytes of the SP)
            if (chip.Sp() >= AVR_OS_RAM && chip.Sp() < run.lowestSp)
                run.lowestSp = chip.Sp();
        }
        ADD_FAILURE() << "the card never asked for the end of the script";
    } catch (const ScriptDone&) {
    } catch (const cardcomm::ExecutionException& e) {
        ADD_FAILURE() << "the chip stopped with state " << e.state << " at 0x" << std::hex << chip.pc;
    }
    chip.readerInterface = nullptr;
    // The hardware stack never reaches the variables below it.
    EXPECT_GE(run.lowestSp, AvrVariablesEnd());
    run.answers = reader.answers;
    run.cycles = chip.cycleCount;
    return run;
}

void AvrExpectExchange(const std::vector<std::pair<Bytes, Bytes>>& exchange,
                    const std::map<uint32_t, uint8_t>& extra = {})
{
    std::vector<Bytes> commands;
    for (const auto& [command, answer] : exchange)
        commands.push_back(command);
    const AvrRun run = RunAvr(commands, extra);
    ASSERT_EQ(run.answers.size(), exchange.size() + 1);
    EXPECT_EQ(run.answers[0], DefaultAtrOf(kImageAvr));
    for (size_t i = 0; i < exchange.size(); ++i)
        EXPECT_EQ(run.answers[i + 1], exchange[i].second) << "exchange " << i;
}

TEST(AvrCard, AtrIsTheDefaultOrTheProgramsWellFormedOne)
{
    std::vector<ProgramAtrCase> cases = ProgramAtrCases();
    cases.push_back({"no program ATR", {}, {}});
    cases.push_back({"TS neither 3B nor 3F", {0x3C, 0x00}, {}});
    for (const ProgramAtrCase& c : cases) {
        SCOPED_TRACE(c.what);
        const AvrRun run = RunAvr({}, c.atr.empty() ? std::map<uint32_t, uint8_t>{} : ProgramAtrEeprom(c.atr, kImageAvr));
        ASSERT_EQ(run.answers.size(), 1u);
        EXPECT_EQ(run.answers[0], c.expected.empty() ? DefaultAtrOf(kImageAvr) : c.expected);
    }
}

TEST(AvrCard, StateCommandsAndChainedEchoAsTheAmbrelImages)
{
    AvrExpectExchange(StateEchoExchange(kImageAvr));
}

TEST(AvrCard, EepromCommandsAsTheAmbrelImages)
{
    AvrExpectExchange(EepromExchange(kImageAvr));
}

// The card file system of a program without open-file slots: C0 18 answers the status byte
// feNoFileSystem (33); a plain write in LOAD is no download (66C3) and writes nothing; START ENCRYPTION is not implemented
// while command encryption is left out of the build (else an RA of 8 bytes is a wrong length);
// END ENCRYPTION finds no session; a program command whose code reaches XMIT, which is no card
// instruction, answers pcNotImplemented; a command with a String parameter on a program
// without heaps finds no block for its text (pcBadEepromHeap, as on image B); an unknown class or
// instruction as on the other images.
TEST(AvrCard, WhatIsNotBuiltYetIsRefusedAsNotImplemented)
{
    std::map<uint32_t, uint8_t> eeprom;
    // A command table naming 80 10 and 80 14, no default command.
    eeprom[AVR_EEPSYS + AVR_ITEM_COMMANDS] = 0x82;
    eeprom[AVR_EEPSYS + AVR_ITEM_COMMANDS + 1] = 0x40;
    // 80 14 has a String parameter (parameter byte 0x82), whose text needs a heap block.
    Put(eeprom, 0x8240, {0x02, 0x80, 0x10, 0x00, 0x83, 0x00, 0x80, 0x14, 0x82, 0x83, 0x00});
    Put(eeprom, 0x8300, {pcode::Op(pcode::Opcode::XMIT), 0x00, 0x00, pcode::Op(pcode::Opcode::EXIT)});
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {Block(0x00, {0xC0, 0x06, 0x81, 0x80, 0x02, 0x12, 0x34}), Block(0x00, {0x66, 0xC3})},
        {Block(0x40, {0xC0, 0x08, 0x81, 0x80, 0x02}), Block(0x40, {0xFF, 0xFF, 0x90, 0x00})},
        {Block(0x00, {0xC0, 0x10, 0x21, 0x01, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x08}),
         Block(0x00, AVR_COMMAND_ENCRYPTION ? Bytes{0x67, 0x00} : Bytes{0x64, 0x03})},
        {Block(0x40, {0xC0, 0x12, 0x00, 0x00}), Block(0x40, {0x66, 0xC1})},
        {Block(0x00, {0xC0, 0x18, 0x80, 0x00, 0x01, 'A'}), Block(0x00, {0x21, 0x90, 0x00})},
        {Block(0x40, {0x80, 0x10, 0x00, 0x00}), Block(0x40, {0x64, 0x03})},
        {Block(0x00, {0x80, 0x12, 0x00, 0x00}), Block(0x00, {0x6D, 0x00})},
        {Block(0x40, {0x84, 0x10, 0x00, 0x00}), Block(0x40, {0x6E, 0x00})},
        {Block(0x00, {0x80, 0x14, 0x00, 0x00, 0x03, 'a', 'b', 'c'}), Block(0x00, {0x64, 0x05})},
    };
    AvrExpectExchange(exchange, eeprom);
}

// P-code runs from the card's EEPROM only: a jump below 0x8000 (where the operating system's
// registers, I/O, variables and code lie) or behind the chip's EEPROM fails with pcInvalidAddress
// at the fetch; so does an operand behind the end, the PC register back on the failing instruction.
TEST(AvrCard, PcodeRunsFromTheCardsEepromOnly)
{
    using pcode::Opcode;
    testsupport::CardProgram p;
    p.commands.push_back({0x80, 0x01, 2, "low"});
    p.commands.push_back({0x80, 0x02, 2, "high"});
    p.commands.push_back({0x80, 0x03, 2, "last"});
    p.Label("low").Op(Opcode::JUMPW, {0x04, 0x70});
    p.Label("high").Op(Opcode::JUMPW, {0xA0, 0x00});
    p.Label("last").Op(Opcode::JUMPW, {0x9F, 0xFF});  // ERROR 0x21 with its operand behind the end
    p.data[0x9FFF] = {pcode::Op(Opcode::ERROR)};
    AvrProgramCard card(p);
    const auto a = card.Session({{0x80, 0x01, 0, 0}, {0x80, 0x02, 0, 0}, {0x80, 0x03, 0, 0}});
    ASSERT_EQ(a.size(), 3u);
    for (const Answer& answer : a)
        EXPECT_EQ(answer.sw, 0x6417);
    EXPECT_EQ(card.Pc(), 0x9FFF);  // the failing instruction
}

// Erase zeroes as many bytes as the size in front of the data says: a static array whose size runs
// past the program RAM (64 bytes from 0xF0) or past the card's EEPROM (from 0x9FF0) fails with
// pcInvalidAddress before a byte is written; one that fits is zeroed.
TEST(AvrCard, EraseKeepsInsideRamAndEeprom)
{
    using pcode::Opcode;
    constexpr uint16_t f = AvrProgramCard::kFixedData;
    testsupport::CardProgram p;
    p.ramStartup = "startup";
    p.Label("startup")
        .Op(Opcode::RDATA, {0x9C, 6, 0x00, 0xF0, 1, 0x01, 0x00, 0x3F})  // A(0 To 63) of Bytes at 0xF0
        .Op(Opcode::RDATA, {0xEF, 3, 0x40, 0x11, 0x22})                 // its size 64, its first bytes
        .Op(Opcode::RETURN);
    p.data[f + 0x80] = {0x9F, 0xF0, 1, 0x01, 0x00, 0x1F};  // E(0 To 31) at 0x9FF0, size 32
    p.data[0x9FEE] = {0x00, 0x20, 0x33};
    p.data[f + 0x90] = Concat({Word(f + 0xA2), {1, 0x01, 0x00, 0x02}});  // F(0 To 2) at f + 0xA2, size 3
    p.data[f + 0xA0] = {0x00, 0x03, 0x44, 0x55, 0x66, 0x77};
    for (uint8_t ins = 1; ins <= 3; ++ins) {
        const std::string name = "erase" + std::to_string(ins);
        p.commands.push_back({0x80, ins, 2, name});
        const uint16_t descriptor = ins == 1 ? 0x009C : ins == 2 ? f + 0x80 : f + 0x90;
        p.Label(name)
            .Op(Opcode::PUCWW, {uint8_t(descriptor >> 8), uint8_t(descriptor)})
            .Op(Opcode::FREEA)
            .Op(Opcode::EXIT);
    }
    AvrProgramCard card(p);
    const auto a = card.Session({{0x80, 0x01, 0, 0}, {0x80, 0x02, 0, 0}, {0x80, 0x03, 0, 0}});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].sw, 0x6417);
    EXPECT_EQ(a[1].sw, 0x6417);
    EXPECT_EQ(a[2].sw, 0x9000);
    EXPECT_EQ(card.Ram(0xF0), 0x11);
    EXPECT_EQ(card.Eeprom(0x9FF0), 0x33);
    EXPECT_EQ(Bytes({card.Eeprom(f + 0xA2), card.Eeprom(f + 0xA3), card.Eeprom(f + 0xA4), card.Eeprom(f + 0xA5)}),
              Bytes({0, 0, 0, 0x77}));
}

// A chained command longer than the command buffer (a header, 255 data bytes and Le) is 6700;
// the card goes on with the next command.
TEST(AvrCard, CommandLongerThanItsBufferIsAWrongLength)
{
    const Bytes command = Bytes{0xC0, 0x14, 0x00, 0x00, 0xFF} + Pattern(283, 1, 0);  // 288 bytes
    std::vector<std::pair<Bytes, Bytes>> exchange;
    for (size_t k = 0; k < 9; ++k) {
        const Bytes piece(command.begin() + long(32 * k), command.begin() + long(32 * k + 32));
        const uint8_t ns = (k & 1) ? 0x00 : 0x40;  // the terminal's N(S) 1, 0, 1 ...
        exchange.push_back({Block(uint8_t(ns | (k < 8 ? 0x20 : 0)), piece),
                            k < 8 ? Block(uint8_t(0x80 | ((k & 1) ? 0x10 : 0x00))) : Block(0x40, {0x67, 0x00})});
    }
    exchange.push_back({Block(0x00, {0xC0, 0x14, 0x00, 0x00, 0x01, 'x', 0x01}), Block(0x00, {'x', 0x90, 0x00})});
    exchange.insert(exchange.begin(), std::pair{Block(0x00, {0xC0, 0x12, 0x00, 0x00}), Block(0x00, {0x66, 0xC1})});
    AvrExpectExchange(exchange);
}

// Each EEPROM page (64 bytes) is programmed by one wait of the chip (12,500 cycles): 26 bytes
// from 0x81F0 touch two pages, from 0x8200 one. The latch and programming registers are left as
// the chip's rules expect them for the next write.
TEST(AvrCard, WritesAcrossPagesProgramEachPageOnce)
{
    const Bytes data = Pattern(26, 3, 7);
    auto write = [&](uint16_t at) {
        return std::vector<Bytes>{Block(0x00, {0xC0, 0x0C, 0x02, 0x00}),
                                  Block(0x40, Bytes{0xC0, 0x06, uint8_t(at >> 8), uint8_t(at), 26} + data),
                                  Block(0x00, {0xC0, 0x08, uint8_t(at >> 8), uint8_t(at), 26})};
    };
    const AvrRun two = RunAvr(write(0x81F0));
    const AvrRun one = RunAvr(write(0x8200));
    for (const AvrRun* run : {&two, &one}) {
        ASSERT_EQ(run->answers.size(), 4u);
        EXPECT_EQ(run->answers[2], Block(0x40, {0x90, 0x00}));
        EXPECT_EQ(run->answers[3], Block(0x00, data + Bytes{0x90, 0x00}));
        AtmelChip& chip = AvrChipOf(*run->card);
        EXPECT_EQ(chip.data[AtmelChip::kEepromControl], 0);
        EXPECT_EQ(chip.data[AtmelChip::kEepromEnable], 2);
    }
    EXPECT_GE(two.cycles - one.cycles, 12500u);
    EXPECT_LT(two.cycles - one.cycles, 12500u + 2000u);
    // The bytes around the write stay erased.
    EXPECT_EQ(two.card->memory[0x81EF], 0xFF);
    EXPECT_EQ(two.card->memory[0x820A], 0xFF);
}

// CLEAR erases its range and nothing beside it; a clear of the whole program area keeps the card
// state (the low bits of the algorithm byte at 0x8170).
TEST(AvrCard, ClearErasesItsRangeAndKeepsTheCardState)
{
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {Block(0x00, {0xC0, 0x0C, 0x02, 0x00}), Block(0x00, {0x90, 0x00})},
        {Block(0x40, {0xC0, 0x06, 0x82, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}), Block(0x40, {0x90, 0x00})},
        {Block(0x00, {0xC0, 0x04, 0x82, 0x02, 0x02, 0x00, 0x03}), Block(0x00, {0x90, 0x00})},
        {Block(0x40, {0xC0, 0x08, 0x82, 0x00, 0x08}), Block(0x40, {1, 2, 0xFF, 0xFF, 0xFF, 6, 7, 8, 0x90, 0x00})},
        {Block(0x00, {0xC0, 0x04, 0x00, 0x00}), Block(0x00, {0x90, 0x00})},
        {Block(0x40, {0xC0, 0x08, 0x82, 0x00, 0x02}), Block(0x40, {0xFF, 0xFF, 0x90, 0x00})},
        {Block(0x00, {0xC0, 0x08, 0x81, 0x70, 0x01}), Block(0x00, {0xFE, 0x90, 0x00})},
        {Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x01}), Block(0x40, {0x02, 0x90, 0x00})},
    };
    AvrExpectExchange(exchange);
}

// T=0 only (no interface bytes), the historical bytes 14 50.
const Bytes kAvrT0Atr = {0x3B, 0x02, 0x14, 0x50};

TEST(AvrCard, T0ThroughTheTerminalsT0)
{
    ChipCardReader reader(AvrCard(ProgramAtrEeprom(kAvrT0Atr, kImageAvr)), 0x102);
    reader.ResetCard();
    ASSERT_TRUE(reader.protocol);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
    const Bytes state = Bytes{0x01} + Text("VQ3.14");

    // P3 asks for exactly what GET STATE gives: procedure byte, data, status word at once.
    size_t n = reader.t0Exchanges.size();
    EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x07}), (state + Bytes{0x90, 0x00}));
    EXPECT_EQ((std::vector<std::pair<Bytes, Bytes>>(reader.t0Exchanges.begin() + long(n), reader.t0Exchanges.end())),
              (std::vector<std::pair<Bytes, Bytes>>{
                  {{0xC0, 0x00, 0x00, 0x00, 0x07}, Bytes{0x00} + state + Bytes{0x90, 0x00}}}));

    // P3 0 asks for up to 256 bytes: 61 07, then GET RESPONSE of 7.
    n = reader.t0Exchanges.size();
    EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x00}), (state + Bytes{0x61, 0x07}));
    EXPECT_EQ((std::vector<std::pair<Bytes, Bytes>>(reader.t0Exchanges.begin() + long(n), reader.t0Exchanges.end())),
              (std::vector<std::pair<Bytes, Bytes>>{
                  {{0xC0, 0x00, 0x00, 0x00, 0x00}, {0x61, 0x07}},
                  {{0x00, 0xC0, 0x00, 0x00, 0x07}, Bytes{0xC0} + state + Bytes{0x90, 0x00}}}));

    // Data in behind the procedure byte, data back through 61 03 and GET RESPONSE.
    EXPECT_EQ(Send(reader, {0xC0, 0x14, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x03}), (Bytes{'a', 'b', 'c', 0x90, 0x00}));
    // A status word alone: SET STATE out of range.
    EXPECT_EQ(Send(reader, {0xC0, 0x0C, 0x07, 0x00}), (Bytes{0x69, 0x87}));
}

// GET RESPONSE in pieces: 6C xx when more is asked for than waits, 61 xx while more waits.
TEST(AvrCard, T0GetResponseInPieces)
{
    const std::vector<Bytes> commands = {
        {0xC0, 0x14, 0x00, 0x00, 0x05}, {'1', '2', '3', '4', '5'},
        {0x00, 0xC0, 0x00, 0x00, 0x02}, {0x00, 0xC0, 0x00, 0x00, 0x09}, {0x00, 0xC0, 0x00, 0x00, 0x03},
        {0x00, 0xC0, 0x00, 0x00, 0x01}};
    const AvrRun run = RunAvr(commands, ProgramAtrEeprom(kAvrT0Atr, kImageAvr));
    const std::vector<Bytes> expected = {
        kAvrT0Atr, {0x14}, {0x61, 0x05}, {0xC0, '1', '2', 0x61, 0x03}, {0x6C, 0x03},
        {0xC0, '3', '4', '5', 0x90, 0x00}, {0x90, 0x00}};
    EXPECT_EQ(run.answers, expected);
}

// The ATR 3B 80 80 01 (TD1 T=0, TD2 T=1, check byte 01) offers both protocols and starts with
// T=0: a PPS may choose T=1, a rate other than the default is refused without PPS1, a bad check
// byte or a protocol not offered gets no answer.
TEST(AvrCard, PpsChoosesTheProtocol)
{
    const Bytes atr = {0x3B, 0x80, 0x80, 0x01};
    const auto eeprom = ProgramAtrEeprom(atr, kImageAvr);
    const Bytes getState = Block(0x00, {0xC0, 0x00, 0x00, 0x00, 0x07});
    const Bytes t1State = Block(0x00, Bytes{0x01} + Text("VQ3.14") + Bytes{0x90, 0x00});
    const Bytes t0State = Bytes{0x00, 0x01} + Text("VQ3.14") + Bytes{0x90, 0x00};
    struct Case {
        const char* what;
        std::vector<Bytes> commands;
        std::vector<Bytes> answers;  // behind the ATR
    };
    const Case cases[] = {
        {"T=1 without PPS1", {{0xFF, 0x01, 0xFE}, getState}, {{0xFF, 0x01, 0xFE}, t1State}},
        {"T=1 at the default rate", {{0xFF, 0x11, 0x11, 0xFF}, getState}, {{0xFF, 0x11, 0x11, 0xFF}, t1State}},
        {"T=1 at another rate", {{0xFF, 0x11, 0x96, 0x78}, getState}, {{0xFF, 0x01, 0xFE}, t1State}},
        {"bad check byte", {{0xFF, 0x01, 0x00}, {0xC0, 0x00, 0x00, 0x00, 0x07}}, {{}, t0State}},
        {"T=2 not offered", {{0xFF, 0x02, 0xFD}, {0xC0, 0x00, 0x00, 0x00, 0x07}}, {{}, t0State}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AvrRun run = RunAvr(c.commands, eeprom);
        std::vector<Bytes> expected = {atr + Bytes{0x01}};
        expected.insert(expected.end(), c.answers.begin(), c.answers.end());
        EXPECT_EQ(run.answers, expected);
    }
}

// The card programs of examples/card/ compiled by drevlin -CF for the configuration, their
// terminal sides run twice under quellaro -C with the card's EEPROM written back (-WC) after each
// run: both runs print what the example's text gives, as on the Ambrel card.
TEST(AvrCard, CardExamplesRunUnderQuellaro)
{
    const std::string examples = std::string(CARDOS_CARD_EXAMPLES) + "/";
    auto read = [&](const std::string& name) {
        std::ifstream in(examples + name);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(in.good()) << name;
        return text.str();
    };
    for (const std::string name : {"counter", "errors", "store"}) {
        SCOPED_TRACE(name);
        testsupport::TempFolder folder("avrcard-" + name);
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, read(name + ".bas"), std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OI",
                                      output))
            << output;
        EXPECT_NE(output.find("out of " + std::to_string(AVR_PROGRAM_END - AVR_EEPSYS)), std::string::npos) << output;
        std::string text;
        for (int run = 0; run < 2; ++run)
            text += RunTerminalProgram(folder, name + "-terminal", read(name + "-terminal.bas"), "prog.IMG");
        EXPECT_EQ(Words(text), Words(read(name + ".txt"))) << text;
    }
}

// The string functions that only read (LEN$, ASC$, MID$, LEFT$, RIGHT$, LTRIM$, RTRIM$, COMP$,
// VALL$, VALHL$): each case a command whose result lands on its 8 parameter bytes (a reference as
// length and address, a Byte, COMP$'s two Integers, or the Long and the count of the number text). The text " Hi there " lies at
// the card's fixed data f; the EEPROM dynamic variable at f + 0x40 names "abc" (its length byte at
// f + 0x50), the one at f + 0x42 is empty.
// Image B answers the same table.
template <class CardT>
void StringFunctionsThatOnlyRead()
{
    using pcode::Opcode;
    constexpr uint16_t f = CardT::kFixedData;
    using Ops = std::vector<std::pair<Opcode, Bytes>>;
    const Ops text = {{Opcode::PUCCB, {10}}, {Opcode::PUCWW, Word(f + 0x00)}};
    const Ops abc = {{Opcode::PUCCB, {0xFF}}, {Opcode::PUCWW, Word(f + 0x40)}};
    const Ops empty = {{Opcode::PUCCB, {0xFF}}, {Opcode::PUCWW, Word(f + 0x42)}};
    const Ops ab = {{Opcode::PUCCB, {2}}, {Opcode::PUCWW, Word(f + 0x51)}};
    const Ops byteOut = {{Opcode::POFCB, {0xF6}}};  // the parameters start at FP - 10
    const Ops referenceOut = {{Opcode::POFCB, {0xF8}}, {Opcode::POFCB, {0xF7}}, {Opcode::POFCB, {0xF6}}};
    const Ops longOut = {{Opcode::POFLB, {0xF6}}};
    auto word = [](int v) { return Ops{{Opcode::PUCWW, {uint8_t(v >> 8), uint8_t(v)}}}; };
    auto join = [](std::initializer_list<Ops> parts) {
        Ops all;
        for (const Ops& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // VALL$ or VALHL$ of the n characters at `at`: the Long, then the count.
    auto value = [&](Opcode op, uint8_t n, uint16_t at) {
        return join({{{Opcode::PUCCB, {n}}, {Opcode::PUCWW, {uint8_t(at >> 8), uint8_t(at)}}, {op, {}},
                      {Opcode::POFCB, {0xFA}}},
                     longOut});
    };
    struct Case {
        const char* what;
        Ops code;
        Bytes result;  // the first bytes of the parameters; empty: the status word alone
        uint16_t sw = 0x9000;
    };
    const Case cases[] = {
        {"LEN$ of a fixed string", join({text, {{Opcode::LEN_S, {}}}, byteOut}), {10}},
        {"LEN$ of a dynamic variable", join({abc, {{Opcode::LEN_S, {}}}, byteOut}), {3}},
        {"LEN$ of an empty variable", join({empty, {{Opcode::LEN_S, {}}}, byteOut}), {0}},
        {"ASC$", join({abc, {{Opcode::ASC_S, {}}}, byteOut}), {'a'}},
        {"ASC$ of an empty string", join({empty, {{Opcode::ASC_S, {}}}, byteOut}), {}, 0x640D},
        {"MID$(2, 3)", join({text, word(2), word(3), {{Opcode::MID_S, {}}}, referenceOut}), Concat({{3}, Word(f + 0x01)})},
        {"MID$ behind the end", join({text, word(11), word(1), {{Opcode::MID_S, {}}}, referenceOut}), {0, 0, 0}},
        {"MID$ from 0", join({text, word(0), word(1), {{Opcode::MID_S, {}}}, referenceOut}), {}, 0x640D},
        {"LEFT$ 4", join({text, word(4), {{Opcode::LEFT_S, {}}}, referenceOut}), Concat({{4}, Word(f + 0x00)})},
        {"LEFT$ -1", join({text, word(-1), {{Opcode::LEFT_S, {}}}, referenceOut}), {}, 0x640D},
        {"RIGHT$ 3", join({text, word(3), {{Opcode::RIGHT_S, {}}}, referenceOut}), Concat({{3}, Word(f + 0x07)})},
        {"RIGHT$ 300", join({text, word(300), {{Opcode::RIGHT_S, {}}}, referenceOut}), Concat({{10}, Word(f + 0x00)})},
        {"LTRIM$", join({text, {{Opcode::LTRIM_S, {}}}, referenceOut}), Concat({{9}, Word(f + 0x01)})},
        {"RTRIM$", join({text, {{Opcode::RTRIM_S, {}}}, referenceOut}), Concat({{9}, Word(f + 0x00)})},
        {"COMP$ space < a", join({text, abc, {{Opcode::COMP_S, {}}}, longOut}), {0xFF, 0xFF, 0, 0}},
        {"COMP$ abc > ab", join({abc, ab, {{Opcode::COMP_S, {}}}, longOut}), {0, 1, 0, 0}},
        {"COMP$ empty = empty", join({empty, {{Opcode::PUCCB, {0}}, {Opcode::PUCWW, {0, 0}}}, {{Opcode::COMP_S, {}}}, longOut}),
         {0, 0, 0, 0}},
        {"LEN$ at 0x4000", join({{{Opcode::PUCCB, {5}}, {Opcode::PUCWW, {0x40, 0x00}}}, {{Opcode::LEN_S, {}}}, byteOut}),
         {}, 0x6417},
        {"VALL$ \" -12x\"", value(Opcode::VALL_S, 5, f + 0x60), {0xFF, 0xFF, 0xFF, 0xF4, 4}},
        {"VALHL$ \"ff\"", value(Opcode::VALHL_S, 2, f + 0x68), {0, 0, 0, 0xFF, 2}},
        {"VALL$ 2^31", value(Opcode::VALL_S, 10, f + 0x70), {}, 0x640A},
        {"VALL$ -2^31", value(Opcode::VALL_S, 11, f + 0x80), {0x80, 0, 0, 0, 11}},
        {"VALHL$ all 32 bits", value(Opcode::VALHL_S, 8, f + 0x90), {0xFF, 0xFF, 0xFF, 0xFF, 8}},
        {"VALHL$ -0x80000001", value(Opcode::VALHL_S, 9, f + 0xA0), {}, 0x640A},
        {"VALL$ of an empty string", join({empty, {{Opcode::VALL_S, {}}}, {{Opcode::POFCB, {0xFA}}}, longOut}),
         {0, 0, 0, 0, 0}},
    };
    testsupport::CardProgram p;
    AddCaseCommands(p, std::size(cases), [&](size_t k) { return cases[k].code; });
    p.data[f] = {' ', 'H', 'i', ' ', 't', 'h', 'e', 'r', 'e', ' '};
    p.data[f + 0x40] = Concat({Word(f + 0x50), {0x00, 0x00}});
    p.data[f + 0x50] = {3, 'a', 'b', 'c'};
    auto put = [&](uint16_t at, const std::string& t) { p.data[at] = Bytes(t.begin(), t.end()); };
    put(f + 0x60, " -12x");
    put(f + 0x68, "ff");
    put(f + 0x70, "2147483648");
    put(f + 0x80, "-2147483648");
    put(f + 0x90, "FFFFFFFF");
    put(f + 0xA0, "-80000001");
    CardT card(p);
    std::vector<Bytes> apdus;
    for (size_t k = 0; k < std::size(cases); ++k)
        apdus.push_back(Bytes{0x80, uint8_t(k), 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8});
    const auto answers = card.Session(apdus);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t k = 0; k < answers.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        EXPECT_EQ(answers[k].sw, cases[k].sw);
        if (cases[k].result.empty()) {
            EXPECT_TRUE(answers[k].data.empty());
        } else {
            Bytes expected = cases[k].result;
            expected.resize(8, 0);
            EXPECT_EQ(answers[k].data, expected);
        }
    }
}

TEST(AvrCard, StringFunctionsThatOnlyRead) { StringFunctionsThatOnlyRead<AvrProgramCard>(); }
TEST(AvrCard, StringFunctionsThatOnlyReadOnImageB) { StringFunctionsThatOnlyRead<Card>(); }

// The first command after reset with a String parameter whose text takes 130 bytes of the
// parameter area (the P-code stack of RAMDATA 0xFA leaves 134): the start-up code, which pushes
// six bytes, runs above the text, so the text reaches the variable whole (the temporary EEPROM
// block: the RAM heap is empty). The command comes in five chained blocks; Le 16 asks for the
// first 16 bytes of the text.
TEST(AvrCard, StartUpRunsAboveALongStringParameter)
{
    const testsupport::CardProgram p = LongStringParameterProgram(AvrProgramCard::kFixedData);
    Bytes text(130);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t(i * 3 + 1);
    const Bytes apdu = Concat({{0x80, 0x30, 0x00, 0x00, 130}, text, {16}});  // 136 bytes
    auto piece = [&](size_t k) {
        return Bytes(apdu.begin() + long(32 * k), apdu.begin() + long(std::min<size_t>(32 * k + 32, apdu.size())));
    };
    AvrExpectExchange({{Block(0x20, piece(0)), Block(0x90)},
                       {Block(0x60, piece(1)), Block(0x80)},
                       {Block(0x20, piece(2)), Block(0x90)},
                       {Block(0x60, piece(3)), Block(0x80)},
                       {Block(0x00, piece(4)), Block(0x00, Concat({Bytes(text.begin(), text.begin() + 16), {0x90, 0x00}}))}},
                      p.Eeprom());
}

// A dynamic variable whose value points at a length byte of 0xFF (erased EEPROM, no string ever
// stored there): stored into a RAM string it counts as the longest string, 254 bytes, which find
// room only in a temporary EEPROM block of exactly 254; the heap behind that block (a free header
// of size 0, then the end marker) stays as it was laid, and the text is the 254 bytes behind the
// length byte.
TEST(AvrCard, StringOfLengthByte255IsTheLongestString)
{
    using pcode::Opcode;
    constexpr uint16_t f = AvrProgramCard::kFixedData;
    testsupport::CardProgram p;
    p.eepromHeap = f + 0x100;
    p.data[f + 0x80] = Word(f + 0x210);
    Bytes text(256, 0xFF);
    for (size_t i = 1; i < text.size(); ++i)
        text[i] = uint8_t('A' + i % 26);
    p.data[f + 0x210] = text;
    p.data[f + 0x100] = {0x81, 0x00};
    p.data[f + 0x202] = {0x00, 0x00, 0xFF};
    p.commands.push_back({0x80, 0x01, 2, "copy"});
    p.Label("copy")
        .Op(Opcode::PUESW, Word(f + 0x80))
        .Op(Opcode::PURSB, {0x9C})
        .Op(Opcode::COPY_S)
        .Op(Opcode::PURSB, {0x9C})
        .Op(Opcode::LEN_S)
        .Op(Opcode::PORCB, {0x70})
        .Op(Opcode::EXIT);
    AvrProgramCard card(p);
    const Answer a = card.Command({0x80, 0x01, 0, 0, 1});
    EXPECT_EQ(a.sw, 0x9000);
    EXPECT_EQ(a.data, Bytes{254});
    EXPECT_EQ(card.Ram(0x9C), uint8_t((f + 0x101) >> 8));  // the temporary block's length byte
    EXPECT_EQ(card.Ram(0x9D), uint8_t(f + 0x101));
    EXPECT_EQ(card.Eeprom(f + 0x100), 0x40);
    EXPECT_EQ(card.Eeprom(f + 0x101), 254);
    EXPECT_EQ(Bytes(text.begin() + 1, text.begin() + 255),
              [&] {
                  Bytes stored;
                  for (uint16_t at = f + 0x102; at < f + 0x200; ++at)
                      stored.push_back(card.Eeprom(at));
                  return stored;
              }());
    EXPECT_EQ((Bytes{card.Eeprom(f + 0x200), card.Eeprom(f + 0x201), card.Eeprom(f + 0x202), card.Eeprom(f + 0x203)}),
              (Bytes{0x80, 0x00, 0x00, 0x00}));
}

// ---- The build check -------------------------------------------------------------------------

std::string AvrReadText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

cardos::AvrLink AvrBuiltLink();

uint16_t AvrVariablesEnd()
{
    static const uint16_t end = uint16_t(AvrBuiltLink().symbols.at("__ram_end") - 0x800000);
    return end;
}

cardos::AvrLink AvrBuiltLink()
{
    cardos::AvrLink link;
    cardos::ParseAvrNm(AvrReadText(CARDOS_AVR_NM), link);
    link.disassembly = AvrReadText(CARDOS_AVR_DIS);
    std::istringstream files(CARDOS_AVR_STACK_USAGE);
    for (std::string file; std::getline(files, file, '|');)
        cardos::ParseAvrStackUsage(AvrReadText(file.c_str()), link);
    platform::IntelHexFile hex;
    hex.Open(CARDOS_AVR_IHX);
    uint8_t buffer[platform::IntelHexFile::kMaxRecordBytes];
    uint32_t address = 0;
    while (const int n = hex.ReadData(address, buffer))
        for (int i = 0; i < n; ++i)
            link.code[address + uint32_t(i)] = buffer[i];
    return link;
}

TEST(AvrCardImageCheck, TheBuiltLinkPassesAndItsSymbolsFillTheCodeTable)
{
    const cardos::AvrLink link = AvrBuiltLink();
    EXPECT_EQ(cardos::CheckAvrLink(link), std::vector<std::string>{});
    // The configuration's table: the chip model runs the routines at these addresses.
    auto card = AvrCard();
    AtmelChip& chip = AvrChipOf(*card);
    EXPECT_EQ(uint32_t(chip.sendHook), link.symbols.at("avr_send"));
    EXPECT_EQ(uint32_t(chip.receiveHook), link.symbols.at("avr_receive"));
    EXPECT_EQ(chip.receiveReturn, link.symbols.at("avr_receive_return"));
    EXPECT_EQ(uint32_t(chip.flushHook), link.symbols.at("avr_flush"));
    EXPECT_EQ(card->fetchAddress, link.symbols.at("pcode_fetch"));
    EXPECT_EQ(card->pcRegister, uint32_t(AVR_PCODE_RAM + AVR_PCODE_PC));
    EXPECT_EQ(card->spRegister, uint32_t(AVR_PCODE_RAM + AVR_PCODE_SP));
    EXPECT_EQ(card->fpRegister, uint32_t(AVR_PCODE_RAM + AVR_PCODE_FP));
}

// The depth the check works out from the frames and calls is never less than the deepest stack
// the card reaches: the EEPROM exchange runs the checksums and the page programming.
TEST(AvrCardImageCheck, TheStackDepthCoversTheDeepestRun)
{
    std::string problem;
    const uint32_t depth = cardos::AvrStackDepth(AvrBuiltLink(), problem);
    EXPECT_EQ(problem, "");
    std::vector<Bytes> commands;
    for (const auto& pair : EepromExchange(kImageAvr))
        commands.push_back(pair.first);
    const AvrRun run = RunAvr(commands);
    EXPECT_GT(AVR_STACK_TOP - run.lowestSp, 20);
    EXPECT_LE(uint32_t(AVR_STACK_TOP - run.lowestSp), depth);
}

// A jump to another routine's first instruction (the compiler's tail call) runs that routine on
// the jumper's frame: its depth counts as the jumper's own. A jump inside a routine adds nothing.
TEST(AvrCardImageCheck, ATailJumpCountsTheRoutineItReaches)
{
    cardos::AvrLink link = AvrBuiltLink();
    std::string problem;
    const uint32_t depth = cardos::AvrStackDepth(link, problem);
    link.disassembly += "00013000 <os_main>:\n   13010:\tff cf       \trjmp\t.-2      \t; 0x13010 <os_main+0x10>\n";
    EXPECT_EQ(cardos::AvrStackDepth(link, problem), depth);
    link.frames["deep_leaf"] = 300;
    link.disassembly += "00013100 <deep_leaf>:\n   13100:\t08 95       \tret\n";
    link.disassembly += "00013000 <os_main>:\n   13012:\t0c 94 80 98 \tjmp\t0x13100\t; 0x13100 <deep_leaf>\n";
    EXPECT_EQ(cardos::AvrStackDepth(link, problem), link.frames.at("os_main") + 300);
    EXPECT_EQ(problem, "");
}

// The compiler's shared prologue and epilogue push and pop the registers of the routine that jumps
// into them: that routine's frame counts them already, so they add nothing of their own.
TEST(AvrCardImageCheck, TheSharedPrologueAddsNothingToTheFrame)
{
    cardos::AvrLink link;
    link.frames["os_main"] = 10;
    link.disassembly = "00017000 <__prologue_saves__>:\n   17000:\t2f 92       \tpush\tr2\n"
                       "   17002:\t3f 92       \tpush\tr3\n"
                       "00013000 <os_main>:\n   13000:\t0c 94 00 b8 \tjmp\t0x17000\t; 0x17000 <__prologue_saves__+0x0>\n"
                       "   13004:\t0c 94 40 b8 \tjmp\t0x17080\t; 0x17080 <__epilogue_restores__+0x1c>\n"
                       "00017080 <__epilogue_restores__>:\n   17080:\t2f 90       \tpop\tr2\n";
    std::string problem;
    EXPECT_EQ(cardos::AvrStackDepth(link, problem), 10u);
    EXPECT_EQ(problem, "");
}

TEST(AvrCardImageCheck, DoctoredLinksFail)
{
    struct Case {
        const char* what;
        void (*doctor)(cardos::AvrLink&);
        const char* problem;  // the start of the expected problem
    };
    const Case cases[] = {
        {"boot stub word", [](cardos::AvrLink& l) { l.code[4] = 0x0D; }, "boot stub word 2"},
        {"programming return", [](cardos::AvrLink& l) { l.code[0x12016] = 0; }, "the entry word 0x900A"},
        {"reset entry", [](cardos::AvrLink& l) { l.code[0x125EA] = 0; }, "the entry word 0x92F5"},
        {"missing routine", [](cardos::AvrLink& l) { l.symbols.erase("avr_flush"); }, "no symbol avr_flush"},
        {"routine in ROM", [](cardos::AvrLink& l) { l.symbols["avr_send"] = 0x100; }, "avr_send at 0x100"},
        {"MUL", [](cardos::AvrLink& l) { l.disassembly += "   12340:\t0e 9f       \tmul\tr16, r30\n"; },
         "not an instruction of the chip"},
        {"MOVW", [](cardos::AvrLink& l) { l.disassembly += "   12340:\tfc 01       \tmovw\tr30, r24\n"; },
         "not an instruction of the chip"},
        {"initialised data", [](cardos::AvrLink& l) { l.kinds["counter"] = 'D'; }, "initialised variable counter"},
        {"variables over the stack", [](cardos::AvrLink& l) { l.symbols["__ram_end"] = 0x8003E0; },
         "the hardware stack needs"},
        {"a frame too large", [](cardos::AvrLink& l) { l.frames["process_command"] = 200; }, "the hardware stack needs"},
        {"recursion", [](cardos::AvrLink& l) { l.disassembly += "00013000 <os_main>:\n   13000:\t0e 94 00 00 \tcall\t0x12000\t; 0x12000 <os_main>\n"; },
         "the hardware stack cannot be worked out: a recursive call of os_main"},
        {"code past its area", [](cardos::AvrLink& l) { l.symbols["__os_end"] = 0x18002; }, "the code runs past"},
        {"high code elsewhere", [](cardos::AvrLink& l) { l.symbols["__os_high_first"] = AVR_HIGH_CODE_FIRST - 2; },
         "the high code area does not start at"},
        {"high code past its area",
         [](cardos::AvrLink& l) { l.symbols["__os_high_end"] = AVR_CODE_EEPROM + AVR_HIGH_CODE_END + 1; },
         "the high code runs past"},
        {"a byte in the program area", [](cardos::AvrLink& l) { l.code[AVR_CODE_EEPROM + AVR_PROGRAM_END - 1] = 0; },
         "the image sets byte"},
        {"the state number", [](cardos::AvrLink& l) { l.code[AVR_CODE_EEPROM + AVR_STATE_NUMBER] = 0; },
         "the image sets byte"},
    };
    for (const Case& c : cases) {
        cardos::AvrLink link = AvrBuiltLink();
        c.doctor(link);
        const auto problems = cardos::CheckAvrLink(link);
        ASSERT_EQ(problems.size(), 1u) << c.what;
        EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << c.what << ": " << problems[0];
    }
}

}  // namespace

#ifdef VQ_HAVE_SIMAVR
// ---- The same operating system on simavr ---------------------------------------------------------
// simavr's ATmega128 core runs the code and data of the card as the configuration loaded them;
// its data memory reaches 0xFFFF (an external-memory AVR), so that the EEPROM lies in the data
// space as on the AT90SC3232C. What simavr does not model is the chip's own: the byte-link
// routines (the harness serves avr_send, avr_receive and avr_flush as the chip model does, their
// code a plain return) and the EEPROM programming wait (the harness calls the entry word 0x900A
// as the chip does; the stores themselves reach simavr's plain memory).

struct SimavrRun {
    std::vector<Bytes> answers;
    Bytes eeprom;  // data 0x8000-0x9FFF after the run
};

SimavrRun RunAvrOnSimavr(const std::vector<Bytes>& commands, const std::map<uint32_t, uint8_t>& extra = {})
{
    SimavrRun run;
    auto card = AvrCard(extra);
    AtmelChip& chip = AvrChipOf(*card);
    // simavr 1.6 never frees the names and notify lists of its I/O modules' IRQs.
#ifdef VQ_SIMAVR_LSAN
    __lsan_disable();
#endif
    avr_t* avr = avr_make_mcu_by_name("atmega128");
    if (avr != nullptr) {
        avr->ramend = 0xFFFF;  // before the data memory is allocated
        avr_init(avr);
    }
#ifdef VQ_SIMAVR_LSAN
    __lsan_enable();
#endif
    if (avr == nullptr) {
        ADD_FAILURE() << "simavr has no ATmega128";
        return run;
    }
    avr->log = 0;
    std::memcpy(avr->flash, chip.Space(), AtmelChip::kDataBase);
    std::memcpy(avr->flash + 0x12000, chip.Space() + 0x12000, 0x8000);
    std::memcpy(avr->data + AtmelChip::kEepromStart, chip.data + AtmelChip::kEepromStart, AtmelChip::kEepromSize);
    avr->pc = 0;
    std::deque<Bytes> script(commands.begin(), commands.end());
    Bytes command;
    size_t position = 0;
    run.answers.emplace_back();
    const uint32_t send = chip.sendHook, receive = chip.receiveHook, flush = chip.flushHook;
    try {
        for (long step = 0; step < 20'000'000; ++step) {
            const uint32_t pc = avr->pc;
            if (pc == send) {
                run.answers.back().push_back(avr->data[0]);
            } else if (pc == receive) {
                if (position == command.size()) {
                    if (script.empty()) break;
                    command = script.front();
                    script.pop_front();
                    position = 0;
                    run.answers.emplace_back();
                }
                avr->data[0] = command[position++];
                avr->sreg[S_C] = 0;
            } else if (pc == flush) {
                position = command.size();
            } else if ((avr->flash[pc] | avr->flash[pc + 1] << 8) == 0x9588) {
                // SLEEP, the programming wait: the chip calls word 0x900A with interrupts off.
                const uint32_t back = (pc + 2) / 2;
                uint16_t sp = uint16_t(avr->data[R_SPL] | avr->data[R_SPH] << 8);
                avr->data[sp--] = uint8_t(back);
                avr->data[sp--] = uint8_t(back >> 8);
                avr->data[R_SPL] = uint8_t(sp);
                avr->data[R_SPH] = uint8_t(sp >> 8);
                avr->sreg[S_I] = 0;
                avr->pc = AVR_CODE_EEPROM + AVR_SLEEP_ENTRY;
                continue;
            }
            const int state = avr_run(avr);
            if (state != cpu_Running) {
                ADD_FAILURE() << "simavr stopped (state " << state << ") at 0x" << std::hex << pc;
                break;
            }
        }
    } catch (...) {
        avr_terminate(avr);
        std::free(avr);
        throw;
    }
    run.eeprom.assign(avr->data + AVR_EEPROM_CARD_FIRST, avr->data + AVR_EEPROM_CARD_END);
    avr_terminate(avr);
    std::free(avr);
    return run;
}

// The conformance exchanges, T=0 in pieces and a refused PPS: simavr's answers and EEPROM are the
// chip model's, byte for byte.
TEST(AvrCardSimavr, RunsTheSameAsTheChipModel)
{
    struct Case {
        const char* what;
        std::vector<Bytes> commands;
        std::map<uint32_t, uint8_t> eeprom;
    };
    constexpr uint16_t f = AvrProgramCard::kFixedData;
    std::vector<Case> cases;
    for (const auto& [name, exchange] : {std::pair{"state and echo", StateEchoExchange(kImageAvr)},
                                         std::pair{"EEPROM", EepromExchange(kImageAvr)}}) {
        Case c{name, {}, {}};
        for (const auto& pair : exchange)
            c.commands.push_back(pair.first);
        cases.push_back(c);
    }
    cases.push_back({"T=0 in pieces",
                     {{0xC0, 0x14, 0x00, 0x00, 0x05}, {'1', '2', '3', '4', '5'}, {0x00, 0xC0, 0x00, 0x00, 0x02},
                      {0x00, 0xC0, 0x00, 0x00, 0x09}, {0x00, 0xC0, 0x00, 0x00, 0x03}},
                     ProgramAtrEeprom(kAvrT0Atr, kImageAvr)});
    {
        // A card program: a loop calling a function, a counter stored in EEPROM, a division by
        // zero answered through the error handler.
        using pcode::Opcode;
        testsupport::CardProgram p;
        p.commands.push_back({0x80, 0x01, 2, "loop"});
        p.commands.push_back({0x80, 0x02, 2, "count"});
        p.commands.push_back({0x80, 0x03, 2, "divide"});
        p.errorHandler = "handler";
        p.Label("loop")
            .Op(Opcode::ENTER, {2})
            .Label("top")
            .Op(Opcode::PUFW00)
            .To(Opcode::CALL, "twice")
            .Op(Opcode::POFW00)
            .Op(Opcode::PUFW00)
            .Op(Opcode::PUCWW, {0x10, 0x00})
            .To(Opcode::JLTWB, "top")
            .Op(Opcode::PUFW00)
            .Op(Opcode::POFWFC)
            .Op(Opcode::EXIT);
        p.Label("twice").Op(Opcode::ENTER, {0}).Op(Opcode::PUFWB, {0xFA}).Op(Opcode::INCW)
            .Op(Opcode::PUCWB, {2}).Op(Opcode::MULW).Op(Opcode::POFWB, {0xFA}).Op(Opcode::LEAVE);
        p.Label("count")
            .Op(Opcode::PUEWW, Word(f + 0x3F))
            .Op(Opcode::INCW)
            .Op(Opcode::POEWW, Word(f + 0x3F))
            .Op(Opcode::PUEWW, Word(f + 0x3F))
            .Op(Opcode::PORWB, {0x70})
            .Op(Opcode::EXIT);
        p.Label("divide").Op(Opcode::PUCWB, {1}).Op(Opcode::PUCWB, {0}).Op(Opcode::DIVW).Op(Opcode::EXIT);
        p.Label("handler").Op(Opcode::PURCB, {0x53}).Op(Opcode::PORCB, {0x57}).Op(Opcode::RETURN);
        const Bytes loop = {0x80, 0x01, 0, 0, 2, 0, 1, 2}, count = {0x80, 0x02, 0, 0, 2};
        cases.push_back({"a card program",
                         {Block(0x00, loop), Block(0x40, count), Block(0x00, count), Block(0x40, {0x80, 0x03, 0, 0})},
                         p.Eeprom()});
    }
    {
        // DES and Certificate of a card program, a START ENCRYPTION (whose RC comes from the random
        // generator when the build has command encryption), and a plain write in LOAD that the
        // download's deciphering refuses.
        using pcode::Opcode;
        testsupport::CardProgram p;
        p.commands.push_back({0x80, 0x40, 8, "des"});
        p.commands.push_back({0x80, 0x41, 8, "certificate"});
        const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        p.Label("des")
            .Op(Opcode::PUCWB, {0xFF})
            .Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, Word(f + 0x104))
            .Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, {0x00, 0x70})
            .Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, {0x00, 0x70})
            .Op(Opcode::SYSTEM, {0x41})
            .Op(Opcode::EXIT);
        p.Label("certificate")
            .Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, Word(f + 0x104))
            .Op(Opcode::PUCCB, {5}).Op(Opcode::PUCWW, {0x00, 0x70})
            .Op(Opcode::PUCCB, {8}).Op(Opcode::PUCWW, {0x00, 0x70})
            .Op(Opcode::SYSTEM, {0x40})
            .Op(Opcode::EXIT);
        p.data[testsupport::CardProgram::SystemArea + AVR_ITEM_KEYS] = Word(f + 0x100);
        p.data[f + 0x100] = Bytes{1, 1, 8, 0x11} + key;
        const Bytes text = {0x80, 0x40, 0, 0, 8, 'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 8};
        // In the session a plain ECHO does not unwrap (66C3, its data deciphered first); a plain
        // END ENCRYPTION ends the session.
        cases.push_back({"DES, a session and a refused download write",
                         {Block(0x00, text), Block(0x40, {0x80, 0x41, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 8}),
                          Block(0x00, {0xC0, 0x10, 0x21, 0x01, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x05}),
                          Block(0x40, {0xC0, 0x14, 0x00, 0x00, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
                          Block(0x00, {0xC0, 0x12, 0x00, 0x00}),
                          Block(0x40, {0xC0, 0x06, 0x82, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
                         p.Eeprom()});
    }
    {
        // Dynamic arrays: ReDim A(1 To 3) in RAM and E(0 To 99) in the EEPROM heap, A(2) = 7 and
        // E(99) = 7, answering the RAM heap's first 8 bytes; then Erase A and E.
        using pcode::Opcode;
        testsupport::CardProgram p;
        p.ramHeap = 0xB0;
        p.eepromHeap = f + 0x100;
        p.ramStartup = "startup";
        p.data[f + 0x80] = {0, 0, 2, 0x81, 0, 0};
        p.data[f + 0x100] = {0x81, 0x00};
        p.data[f + 0x100 + 2] = Bytes(256, 0x5A);
        p.data[f + 0x202] = {0x00, 0x00, 0xFF};
        p.Label("startup")
            .Op(Opcode::RDATA, {0x9C, 6, 0, 0, 2, 0x81, 0, 0})
            .Op(Opcode::RDATA, {0xB0, 1, 0x80 | 0x3C})
            .Op(Opcode::RETURN);
        p.commands.push_back({0x80, 0x50, 8, "redim"});
        p.Label("redim")
            .Op(Opcode::PUCWB, {1}).Op(Opcode::PUCWB, {3}).Op(Opcode::BOUNDA)
            .Op(Opcode::PUCWW, {0x00, 0x9C}).Op(Opcode::ALLOCA)
            .Op(Opcode::PUCWB, {0}).Op(Opcode::PUCWB, {99}).Op(Opcode::BOUNDA)
            .Op(Opcode::PUCWW, Word(f + 0x80)).Op(Opcode::ALLOCA)
            .Op(Opcode::PUCWB, {7}).Op(Opcode::PUCWB, {2}).Op(Opcode::PUCWW, {0x00, 0x9C}).Op(Opcode::ARRAY)
            .Op(Opcode::POINW)
            .Op(Opcode::PUCWB, {7}).Op(Opcode::PUCWB, {99}).Op(Opcode::PUCWW, Word(f + 0x80)).Op(Opcode::ARRAY)
            .Op(Opcode::POINW)
            .Op(Opcode::PURLB, {0xB0}).Op(Opcode::PORLB, {0x70})
            .Op(Opcode::PURLB, {0xB4}).Op(Opcode::PORLB, {0x74})
            .Op(Opcode::EXIT);
        p.commands.push_back({0x80, 0x51, 2, "erase"});
        p.Label("erase")
            .Op(Opcode::PUCWW, {0x00, 0x9C}).Op(Opcode::FREEA)
            .Op(Opcode::PUCWW, Word(f + 0x80)).Op(Opcode::FREEA)
            .Op(Opcode::PURWB, {0xB0}).Op(Opcode::PORWB, {0x70})
            .Op(Opcode::EXIT);
        cases.push_back({"dynamic arrays",
                         {Block(0x00, {0x80, 0x50, 0, 0, 8}), Block(0x40, {0x80, 0x51, 0, 0, 2})},
                         p.Eeprom()});
    }
    {
        // Strings and heaps: a String parameter made upper case with "!" behind it (a RAM block),
        // the same text kept in an EEPROM variable, a RAM string too long for the RAM heap (a
        // temporary EEPROM block) and its length.
        using pcode::Opcode;
        testsupport::CardProgram p;
        p.ramHeap = 0xA0;
        p.eepromHeap = f + 0x100;
        p.ramStartup = "startup";
        p.data[f + 0x00] = {'!'};
        p.data[f + 0x80] = {0, 0};
        p.data[f + 0x100] = {0x81, 0x00};
        p.data[f + 0x202] = {0x00, 0x00, 0xFF};
        p.Label("startup").Op(Opcode::RDATA, {0xA0, 1, 0xCC}).Op(Opcode::RETURN);
        p.commands.push_back({0x80, 0x30, 0x84, "shout"});
        p.Label("shout")
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PUFSB, {0xFC})
            .Op(Opcode::PUFSB, {0xFC})
            .Op(Opcode::UCASE_S)
            .Op(Opcode::PUFSB, {0xFC})
            .Op(Opcode::PUCCB, {1})
            .Op(Opcode::PUCWW, Word(f + 0x00))
            .Op(Opcode::PUFSB, {0xFC})
            .Op(Opcode::ADD_S)
            .Op(Opcode::PUFSB, {0xFC})
            .Op(Opcode::PUESW, Word(f + 0x80))
            .Op(Opcode::COPY_S)
            .Op(Opcode::EXIT);
        p.commands.push_back({0x80, 0x31, 2, "long"});
        p.Label("long")
            .Op(Opcode::PUCWW, {0, 100})
            .Op(Opcode::PUCCB, {'z'})
            .Op(Opcode::PURSB, {0x9C})
            .Op(Opcode::STRING_S)
            .Op(Opcode::PURSB, {0x9C})
            .Op(Opcode::LEN_S)
            .Op(Opcode::PORCB, {0x70})
            .Op(Opcode::EXIT);
        cases.push_back({"strings and heaps",
                         {Block(0x00, {0x80, 0x30, 0, 0, 7, 0, 1, 'h', 'e', 'l', 'l', 'o', 0}),
                          Block(0x40, {0x80, 0x31, 0, 0, 1})},
                         p.Eeprom()});
    }
    {
        // Singles: (left + right) * right / left and the square root of the sum, on operands that
        // round and on a subnormal.
        using pcode::Opcode;
        testsupport::CardProgram p;
        p.commands.push_back({0x80, 0x40, 8, "mix"});
        p.Label("mix")
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PUFLB, {0xF6})
            .Op(Opcode::PUFLB, {0xFA})
            .Op(Opcode::ADDR)
            .Op(Opcode::DUP, {4})
            .Op(Opcode::SQRTR)
            .Op(Opcode::POFLB, {0xFA})
            .Op(Opcode::PUFLB, {0xFA})
            .Op(Opcode::MULR)
            .Op(Opcode::PUFLB, {0xF6})
            .Op(Opcode::DIVR)
            .Op(Opcode::POFLB, {0xF6})
            .Op(Opcode::EXIT);
        auto mix = [](uint8_t ns, const Bytes& operands) {
            return Block(ns, Concat({{0x80, 0x40, 0, 0, 8}, operands, {8}}));
        };
        // Their text: STRR$ of the Single at 0x70 into the 13 bytes behind it; VALR$ of the text
        // at 0x71 whose length is at 0x70, the Single and the count back there.
        p.commands.push_back({0x80, 0x41, 17, "text"});
        p.Label("text")
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PURLB, {0x70})
            .Op(Opcode::PUCCB, {13})
            .Op(Opcode::PUCWW, {0x00, 0x74})
            .Op(Opcode::STRR_S)
            .Op(Opcode::EXIT);
        p.commands.push_back({0x80, 0x42, 17, "value"});
        p.Label("value")
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PURCB, {0x70})
            .Op(Opcode::PUCWW, {0x00, 0x71})
            .Op(Opcode::VALR_S)
            .Op(Opcode::PORCB, {0x74})
            .Op(Opcode::PORLB, {0x70})
            .Op(Opcode::EXIT);
        const std::string text = "-12345.678e-40";
        cases.push_back({"Singles",
                         {mix(0x00, {0x3F, 0x80, 0x00, 0x01, 0x33, 0x80, 0x00, 0x00}),
                          mix(0x40, {0x00, 0x00, 0x00, 0x03, 0x4B, 0x00, 0x00, 0x00}),
                          mix(0x00, {0x41, 0x20, 0x00, 0x00, 0xC0, 0x40, 0x00, 0x00}),
                          Block(0x40, Concat({{0x80, 0x41, 0, 0, 17, 0x00, 0x01, 0x16, 0xC2}, Bytes(13, 0), {17}})),
                          Block(0x00, Concat({{0x80, 0x42, 0, 0, 17, uint8_t(text.size())},
                                              Bytes(text.begin(), text.end()), Bytes(2, 0), {17}}))},
                         p.Eeprom()});
    }
    cases.push_back({"PPS at another rate", {{0xFF, 0x11, 0x96, 0x78}, Block(0x00, {0xC0, 0x00, 0x00, 0x00, 0x07})},
                     ProgramAtrEeprom({0x3B, 0x80, 0x80, 0x01}, kImageAvr)});
    // The card file system (C0 18) on a compiled program with two open-file slots: a file made by
    // Output, 40 bytes put in two pieces across two data blocks, its length, 10 bytes read from position 31
    // (across the blocks), the files counted, closed and erased.
    Bytes forty(40);
    for (size_t i = 0; i < forty.size(); ++i)
        forty[i] = uint8_t(0xA0 + i);
    {
        testsupport::TempFolder folder("avrcard-simavr-files");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, "Command &H80 &H02 Nothing()\nEnd Command\n",
                                      std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OD", output))
            << output;
        cases.push_back({"file system",
                         {Block(0x00, {0xC0, 0x18, 0x89, 0x48, 0x05, 0x00, 0x00, 'L', 'O', 'G', 0x03}),
                          Block(0x40, Concat({{0xC0, 0x18, 0x93, 0x01, 20}, Bytes(forty.begin(), forty.begin() + 20), {0x01}})),
                          Block(0x00, Concat({{0xC0, 0x18, 0x93, 0x01, 20}, Bytes(forty.begin() + 20, forty.end()), {0x01}})),
                          Block(0x40, {0xC0, 0x18, 0x8D, 0x01, 0x05}),
                          Block(0x00, {0xC0, 0x18, 0x92, 0x01, 0x04, 0x00, 0x00, 0x00, 0x1F, 0x0A}),
                          Block(0x40, {0xC0, 0x18, 0x84, 0x00, 0x01, '*', 0x03}),
                          Block(0x00, {0xC0, 0x18, 0x8A, 0x01, 0x01}),
                          Block(0x40, {0xC0, 0x18, 0x86, 0x00, 0x03, 'L', 'O', 'G', 0x01}),
                          Block(0x00, {0xC0, 0x18, 0x84, 0x00, 0x01, '*', 0x03})},
                         EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()))});
        // A directory made and entered, a file of two lines made in it, read back line by line
        // (past the end: feReadError), and the current path.
        cases.push_back({"directory and lines",
                         {Block(0x00, {0xC0, 0x18, 0x80, 0x00, 0x01, 'D', 0x01}),
                          Block(0x40, {0xC0, 0x18, 0x82, 0x00, 0x01, 'D', 0x01}),
                          Block(0x00, {0xC0, 0x18, 0x89, 0x48, 0x05, 0x00, 0x00, 'L', 'O', 'G', 0x03}),
                          Block(0x40, {0xC0, 0x18, 0x93, 0x01, 0x06, 'a', 'b', '\r', '\n', 'c', 'd', 0x01}),
                          Block(0x00, {0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01}),
                          Block(0x40, {0xC0, 0x18, 0x9C, 0x01, 0x00}),
                          Block(0x00, {0xC0, 0x18, 0x9C, 0x01, 0x00}),
                          Block(0x40, {0xC0, 0x18, 0x9C, 0x01, 0x00}),
                          Block(0x00, {0xC0, 0x18, 0x83, 0x00, 0x00})},
                         EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()))});
        // Typed items put and read back: a Single as a Long and a Long as a Single (both through
        // the P-code run behind the operation), a string, a block.
        cases.push_back({"typed items",
                         {Block(0x00, {0xC0, 0x18, 0x89, 0x48, 0x05, 0x00, 0x00, 'T', 'Y', 'P', 0x03}),
                          Block(0x40, {0xC0, 0x18, 0x93, 0x01, 18, 0x04, 0xC0, 0x30, 0x00, 0x00, 0x03, 0x01, 0x00,
                                       0x00, 0x03, 0x05, 0x02, 'h', 'i', 0x06, 0x00, 0x01, 'z', 0x01}),
                          Block(0x00, {0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01}),
                          Block(0x40, {0xC0, 0x18, 0x98, 0x01, 0x05}),
                          Block(0x00, {0xC0, 0x18, 0x99, 0x01, 0x05}),
                          Block(0x40, {0xC0, 0x18, 0x9A, 0x01, 0x00}),
                          Block(0x00, {0xC0, 0x18, 0x9B, 0x01, 0x01}),
                          Block(0x40, {0xC0, 0x18, 0x98, 0x01, 0x05})},
                         EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()))});
    }
    {
        // The file calls of a card program: a file made and written, its length, 4 bytes read
        // from position 6, the files counted, and the open of a missing file leaving its error in
        // FileError; the parameters n, size, e and c come back in the answer.
        testsupport::TempFolder folder("avrcard-simavr-file-calls");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder,
                                      "Command &H80 &H10 CFile(n As Integer, size As Long, e As Integer, c As Integer)\n"
                                      "    Dim s As String\n"
                                      "    Open \"LOG\" For Binary As #1\n"
                                      "    Put #1, , \"card file\"\n"
                                      "    size = Len(#1)\n"
                                      "    Get #1, 6, s, 4\n"
                                      "    c = Len(s) * 256 + Asc(s)\n"
                                      "    n = Dir(\"*\")\n"
                                      "    Close #1\n"
                                      "    FileError = 0\n"
                                      "    Open \"NONE\" For Input As #2\n"
                                      "    e = FileError\n"
                                      "End Command\n",
                                      std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OD", output))
            << output;
        cases.push_back({"file calls",
                         {Block(0x00, Concat({{0x80, 0x10, 0x00, 0x00, 10}, Bytes(10, 0), {10}}))},
                         EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()))});
    }
    {
        // The checks of a card program's file calls and its Input(n, #f): a Random open with
        // the record length 0 (feBadParameter), Put (feInvalidAccess) and Get (feInvalidMode) on
        // a file open for Input, and 3 bytes read from it; a, b, c and d come back in the answer.
        testsupport::TempFolder folder("avrcard-simavr-record-checks");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder,
                                      "Command &H80 &H14 CChecks(a As Integer, b As Integer, c As Integer, d As Integer)\n"
                                      "    Dim s As String, r As Integer\n"
                                      "    Open \"T\" For Binary As #1\n"
                                      "    Put #1, , \"abcdef\"\n"
                                      "    Close #1\n"
                                      "    r = 0\n"
                                      "    FileError = 0\n"
                                      "    Open \"T\" For Random As #2 Len = r\n"
                                      "    a = FileError\n"
                                      "    FileError = 0\n"
                                      "    Open \"T\" For Input As #1\n"
                                      "    Put #1, , \"x\"\n"
                                      "    b = FileError\n"
                                      "    FileError = 0\n"
                                      "    Get #1, , s, 1\n"
                                      "    c = FileError\n"
                                      "    s = Input(3, #1)\n"
                                      "    d = Len(s) * 256 + Asc(s)\n"
                                      "    Close\n"
                                      "End Command\n",
                                      std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OD", output))
            << output;
        cases.push_back({"record checks",
                         {Block(0x00, Concat({{0x80, 0x14, 0x00, 0x00, 8}, Bytes(8, 0), {8}}))},
                         EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()))});
    }
    {
        // The directory calls of a card program: a directory made and entered, a file made in
        // it, the current path, the root's entries counted from the parent, and the refused
        // removal of the directory that holds the file; n, e and c come back in the answer.
        testsupport::TempFolder folder("avrcard-simavr-dir-calls");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder,
                                      "Command &H80 &H12 CDir(n As Integer, e As Integer, c As Integer)\n"
                                      "    Dim s As String\n"
                                      "    MkDir \"D\"\n"
                                      "    ChDir \"D\"\n"
                                      "    Open \"F\" For Output As #1\n"
                                      "    Close #1\n"
                                      "    s = CurDir\n"
                                      "    c = Len(s) * 256 + Asc(s)\n"
                                      "    ChDir \"..\"\n"
                                      "    n = Dir(\"*\")\n"
                                      "    FileError = 0\n"
                                      "    RmDir \"D\"\n"
                                      "    e = FileError\n"
                                      "End Command\n",
                                      std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OD", output))
            << output;
        cases.push_back({"directory calls",
                         {Block(0x00, Concat({{0x80, 0x12, 0x00, 0x00, 6}, Bytes(6, 0), {6}}))},
                         EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()))});
    }
    {
        // The text calls of a card program: a Long, a Single and a tab printed, typed items
        // written, then a line read back and the items read as a Single (a Long made a Single by
        // CVTLR) and a Long (a Single's fraction dropped); a, x and n come back in the answer.
        testsupport::TempFolder folder("avrcard-simavr-text-calls");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder,
                                      "Command &H80 &H16 CText(a As Long, x As Single, n As Integer)\n"
                                      "    Dim s As String\n"
                                      "    Open \"T\" For Output As #1\n"
                                      "    Print #1, -12; 2.5, \"x\"\n"
                                      "    Write #1, 300, -2.75\n"
                                      "    Close #1\n"
                                      "    Open \"T\" For Input As #1\n"
                                      "    Line Input #1, s\n"
                                      "    Input #1, x, a\n"
                                      "    n = Len(s)\n"
                                      "    Close #1\n"
                                      "End Command\n",
                                      std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OD", output))
            << output;
        cases.push_back({"text calls",
                         {Block(0x00, Concat({{0x80, 0x16, 0x00, 0x00, 10}, Bytes(10, 0), {10}}))},
                         EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()))});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AvrRun model = RunAvr(c.commands, c.eeprom);
        const SimavrRun simavr = RunAvrOnSimavr(c.commands, c.eeprom);
        EXPECT_EQ(simavr.answers, model.answers);
        const Bytes modelEeprom(model.card->memory + AVR_EEPROM_CARD_FIRST, model.card->memory + AVR_EEPROM_CARD_END);
        EXPECT_EQ(simavr.eeprom, modelEeprom);
        if (std::string(c.what) == "dynamic arrays") {
            // A's 6 bytes behind the header 6, A(2) = 7, the rest of the 0x3C bytes free behind
            // them (0x80 | 0x35); then one free block again and the data address 0.
            ASSERT_EQ(model.answers.size(), 3u);
            EXPECT_EQ(model.answers[1], Block(0x00, {6, 0, 0, 0, 7, 0, 0, 0xB5, 0x90, 0x00}));
            EXPECT_EQ(model.answers[2], Block(0x40, {0xBC, 0, 0x90, 0x00}));
            EXPECT_EQ(model.card->memory[f + 0x100], 0x81);
            EXPECT_EQ(model.card->memory[f + 0x101], 0x00);
            EXPECT_EQ(model.card->memory[f + 0x102], 0x00);  // E's data was zeroed
            EXPECT_EQ(model.card->memory[f + 0x1C9], 0x07);  // E(99)
        }
        if (std::string(c.what) == "file system") {
            // The status byte 0 before every answer: the handle 1, the length 40, bytes 30 to 39,
            // one file, then none.
            ASSERT_EQ(model.answers.size(), 10u);
            EXPECT_EQ(model.answers[1], Block(0x00, {0x00, 0x00, 0x01, 0x90, 0x00}));
            EXPECT_EQ(model.answers[2], Block(0x40, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[3], Block(0x00, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[4], Block(0x40, {0x00, 0x00, 0x00, 0x00, 40, 0x90, 0x00}));
            EXPECT_EQ(model.answers[5], Block(0x00, Concat({{0x00}, Bytes(forty.begin() + 30, forty.end()), {0x90, 0x00}})));
            EXPECT_EQ(model.answers[6], Block(0x40, {0x00, 0x00, 0x01, 0x90, 0x00}));
            EXPECT_EQ(model.answers[7], Block(0x00, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[8], Block(0x40, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[9], Block(0x00, {0x00, 0x00, 0x00, 0x90, 0x00}));
        }
        if (std::string(c.what) == "file calls") {
            // One file of 9 bytes ("card file"), the 4 bytes "file" (0x66 first), feFileNotFound.
            ASSERT_EQ(model.answers.size(), 2u);
            EXPECT_EQ(model.answers[1], Block(0x00, {0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x04, 0x04, 0x66, 0x90, 0x00}));
        }
        if (std::string(c.what) == "record checks") {
            // feBadParameter (31), feInvalidAccess (12), feInvalidMode (11), 3 bytes from 'a'.
            ASSERT_EQ(model.answers.size(), 2u);
            EXPECT_EQ(model.answers[1], Block(0x00, {0x00, 31, 0x00, 12, 0x00, 11, 0x03, 'a', 0x90, 0x00}));
        }
        if (std::string(c.what) == "directory and lines") {
            // The status byte 0 before every answer: the handle 1, the lines "ab" and "cd", then
            // feReadError (8), and the path "\D".
            ASSERT_EQ(model.answers.size(), 10u);
            EXPECT_EQ(model.answers[1], Block(0x00, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[2], Block(0x40, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[3], Block(0x00, {0x00, 0x00, 0x01, 0x90, 0x00}));
            EXPECT_EQ(model.answers[4], Block(0x40, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[5], Block(0x00, {0x00, 0x90, 0x00}));
            EXPECT_EQ(model.answers[6], Block(0x40, {0x00, 'a', 'b', 0x90, 0x00}));
            EXPECT_EQ(model.answers[7], Block(0x00, {0x00, 'c', 'd', 0x90, 0x00}));
            EXPECT_EQ(model.answers[8], Block(0x40, {0x08, 0x90, 0x00}));
            EXPECT_EQ(model.answers[9], Block(0x00, {0x00, '\\', 'D', 0x90, 0x00}));
        }
        if (std::string(c.what) == "text calls") {
            // a = -2 (-2.75 without its fraction), x = 300 as a Single (0x43960000), the line
            // "-12 ", " 2.500000 ", 14 spaces to column 29, "x": 29 bytes.
            ASSERT_EQ(model.answers.size(), 2u);
            EXPECT_EQ(model.answers[1], Block(0x00, {0xFF, 0xFF, 0xFF, 0xFE, 0x43, 0x96, 0x00, 0x00, 0x00, 29, 0x90, 0x00}));
        }
        if (std::string(c.what) == "directory calls") {
            // One entry in the root (D; F lies in D), feAccessDenied (14), the path "\D" of 2
            // bytes starting with the backslash (0x5C).
            ASSERT_EQ(model.answers.size(), 2u);
            EXPECT_EQ(model.answers[1], Block(0x00, {0x00, 0x01, 0x00, 0x0E, 0x02, 0x5C, 0x90, 0x00}));
        }
        if (std::string(c.what).rfind("DES", 0) == 0) {
            // DES(-1, key, "Now is t"): the decipherment of the FIPS 81 example's text (CardDes).
            ASSERT_GE(model.answers.size(), 2u);
            EXPECT_EQ(model.answers[1], Block(0x00, {0xA4, 0x16, 0x14, 0x3D, 0x92, 0x43, 0x70, 0x4C, 0x90, 0x00}));
        }
    }
}
#endif
