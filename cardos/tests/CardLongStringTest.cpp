// Strings at the edges of their length on images A, B, C, T and P, with card programs compiled by
// drevlin (images T and P also hand-assembled): a String parameter of 128 bytes or more in the
// first command after a reset (the RAM start-up code and the main program run first), and a
// dynamic variable whose length byte is 0xFF, which counts as the longest string. The same blocks
// on the kit's chip models and, for images A and B, on s51. (The Lumet card: LumetChip; image M
// runs no strings of applications.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChipRun.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "ProgramCard.h"
#include "S51Card.h"
#include "machine/DebugFileReader.h"
#include "testsupport/CardImage.h"

using namespace cardtest;

namespace {

// The Ambrel minor versions of images B, A and C, and images T and P.
const uint8_t kLongStringVariants[] = {3, 1, 2, 31, 7, 8, 9, kImageT, kImageP};
const uint8_t kAmbrelLongStringVariants[] = {3, 1, 2, 31, 7, 8, 9};

// The EEPROM of a card program compiled by drevlin for the card (its debug file's image).
std::map<uint32_t, uint8_t> CompiledEeprom(const std::string& source, uint8_t variant)
{
    testsupport::TempFolder folder("long-strings");
    std::string output;
    if (!CompileCardSource(folder, source, ModelOption(variant) + " -OD", output)) {
        ADD_FAILURE() << output;
        return {};
    }
    return EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()));
}

// An exchange of T=1 blocks: what the terminal sends and what the card owes it.
struct LongStringExchange {
    std::vector<Bytes> blocks;
    std::vector<Bytes> answers;
    uint8_t terminalNs = 0;  // the send sequence numbers of both sides, from 0 after the reset
    uint8_t cardNs = 0;

    // The APDU in I-blocks of at most 32 bytes, chained (the default IFSC and IFSD), each but the
    // last acknowledged by an R-block; the answer likewise from the card, each of its blocks but the
    // last acknowledged by the terminal.
    void Add(const Bytes& apdu, const Bytes& answer)
    {
        const std::vector<Bytes> command = Pieces(apdu), response = Pieces(answer);
        for (size_t k = 0; k < command.size(); ++k) {
            const bool more = k + 1 < command.size();
            blocks.push_back(Block(uint8_t(terminalNs << 6 | (more ? 0x20 : 0)), command[k]));
            terminalNs ^= 1;
            if (more)
                answers.push_back(Block(uint8_t(0x80 | terminalNs << 4)));
        }
        for (size_t k = 0; k < response.size(); ++k) {
            if (k > 0)
                blocks.push_back(Block(uint8_t(0x80 | cardNs << 4)));
            answers.push_back(Block(uint8_t(cardNs << 6 | (k + 1 < response.size() ? 0x20 : 0)), response[k]));
            cardNs ^= 1;
        }
    }
    static std::vector<Bytes> Pieces(const Bytes& bytes)
    {
        std::vector<Bytes> pieces;
        for (size_t at = 0; at < bytes.size(); at += 32)
            pieces.emplace_back(bytes.begin() + long(at), bytes.begin() + long(std::min(at + 32, bytes.size())));
        return pieces;
    }
};

// Runs the exchange on the card's chip model with the EEPROM, and on s51 where the image runs
// there; both must give the answers owed, and leave the same EEPROM.
void ExpectLongStringExchange(uint8_t variant, const std::map<uint32_t, uint8_t>& eeprom,
                              const LongStringExchange& exchange)
{
    const ChipRun chip = RunOnChip(variant, exchange.blocks, eeprom);
    ASSERT_EQ(chip.answers.size(), exchange.answers.size() + 1);
    for (size_t k = 0; k < exchange.answers.size(); ++k)
        EXPECT_EQ(chip.answers[k + 1], exchange.answers[k]) << "block " << k;
    EXPECT_LT(chip.highestSp, 0x20);
    if (!OnS51(variant))
        return;
    auto all = AmbrelEeprom(variant);
    for (const auto& [address, value] : eeprom)
        all[address] = value;
    const S51Run s51 = RunOnS51(all, exchange.blocks, variant);
    EXPECT_EQ(s51.status, 1);
    EXPECT_EQ(s51.answers, chip.answers);
    ExpectSameEeprom(chip, s51, variant);
}

// Take appends the length of its String parameter s to it. The P-code stack reaches up to 0xF6
// (#Stack 134 from 0x70, no open files), which leaves the parameter area 130 bytes; the RAM
// start-up code gives n its value.
const char* const kLongParameterProgram = "#Stack 134\n"
                                          "#Files 0\n"
                                          "Public n As Integer = 5\n"
                                          "\n"
                                          "Command &H80 &H30 Take(s As String)\n"
                                          "    s = s + Chr$(Len(s))\n"
                                          "End Command\n";

// The first command after the reset carries Lc 130, more than the low seven bits of a parameter
// length can tell: the RAM start-up code runs above the whole text, so the command finds all of
// it. The same command again (no start-up before it) gives the same answer: the text and its
// length, 131 bytes, in five blocks. (The Ambrel models: the configurations of images T and P
// take no #Files.)
TEST(CardLongStrings, TheFirstCommandAfterResetTakesALongStringParameterWhole)
{
    const Bytes text = Pattern(130, 1, 0x21);
    const Bytes apdu = Concat({{0x80, 0x30, 0x00, 0x00, 130}, text, {0x00}});
    const Bytes answer = Concat({text, {130, 0x90, 0x00}});
    LongStringExchange exchange;
    exchange.Add(apdu, answer);
    exchange.Add(apdu, answer);
    for (uint8_t variant : kAmbrelLongStringVariants) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ExpectLongStringExchange(variant, CompiledEeprom(kLongParameterProgram, variant), exchange);
    }
}

// Images T and P: the kit's configurations give a compiled program two open files, whose
// information leaves the P-code stack too short for such a text; a hand-assembled program with
// RAMDATA 0xFA and no file information takes Lc 130 (a String variable alone), and its RAM
// start-up code, which pushes six bytes, runs above it. Le 16: the first 16 bytes of the text.
// (Images B and C run it too.)
TEST(CardLongStrings, TheStartUpRunsAboveALongStringParameterOfAHandAssembledProgram)
{
    const testsupport::CardProgram p = LongStringParameterProgram(Card::kFixedData);
    const Bytes text = Pattern(130, 3, 1);
    const Bytes apdu = Concat({{0x80, 0x30, 0x00, 0x00, 130}, text, {16}});
    const Bytes answer = Concat({Bytes(text.begin(), text.begin() + 16), {0x90, 0x00}});
    LongStringExchange exchange;
    exchange.Add(apdu, answer);
    exchange.Add(apdu, answer);
    for (uint8_t variant : {3, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ExpectLongStringExchange(variant, p.Eeprom(), exchange);
    }
}

// LongestStringProgram: S points at a length byte of 0xFF at 0x8600 (inside the free EEPROM heap,
// where no string was ever stored), with 255 more bytes behind it. It counts as the longest string, 254 bytes: a RAM
// String cannot hold it, so T gets a temporary EEPROM block of 254 at the heap's start, which
// the copy fills without a byte more. The heap behind that block stays whole: the copy again
// frees the block and takes it anew, and U gets a block of its own behind it.
TEST(CardLongStrings, AStringWhoseLengthByteIs255CountsAsTheLongest)
{
    constexpr uint16_t kText = 0x8600;
    const Bytes text = Pattern(255, 3, 7);  // the bytes behind the length byte
    LongStringExchange exchange;
    // k and m, then the text of x: the 250th to 254th byte of the text
    const Bytes copied = Concat({{254, 254}, Bytes(text.begin() + 249, text.begin() + 254), {0x90, 0x00}});
    exchange.Add({0x80, 0x42, 0x00, 0x00, 0x02, 0x00, 0x00, 0x07}, copied);
    exchange.Add({0x80, 0x42, 0x00, 0x00, 0x02, 0x00, 0x00, 0x07}, copied);
    exchange.Add({0x80, 0x44, 0x00, 0x00, 0x02, 'o', 'k', 0x02}, {'o', 'k', 0x90, 0x00});
    for (uint8_t variant : kLongStringVariants) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        testsupport::TempFolder folder("long-strings");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, LongestStringProgram(false), ModelOption(variant) + " -OD", output))
            << output;
        const auto debug = machine::DebugFile::Read((folder.path / "prog.DBG").string());
        auto eeprom = EepromOf(debug);
        PointAtAnErasedLengthByte(eeprom, debug, kText, text);
        ExpectLongStringExchange(variant, eeprom, exchange);
    }
}

}  // namespace
