// The terminal side's card-OS vocabulary (machine::SelvandorInterface) against image B on the
// emulated SLE44 chips: the EEPROM commands, the application ID, the state rules and the
// refusals, and a download as the card debugger does it, enciphered by drevlin. A card in LOAD
// takes its EEPROM writes only enciphered; the terminal's plain writes go to a card in TEST.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CardDebuggerDownload.h"
#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "ProgramCard.h"
#include "S51Card.h"
#include "cardcomm/Crc.h"
#include "cardos/CardOsImages.h"
#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"
#include "testsupport/Bytes.h"
#include "testsupport/CardImage.h"
#include "testsupport/ScriptedCardReader.h"

using cardtest::ChipCardReader;
using testsupport::operator+;
using machine::SelvandorInterface;
using pcode::Opcode;
using testsupport::StatusOf;

namespace {

constexpr int kReader = 201;
constexpr uint16_t kTypicalCapabilities = 0x102;
constexpr int kLoad = 1, kTest = 3, kRun = 4;  // the terminal's numbering

// A SelvandorInterface whose reader 201 is an emulated chip with image B.
struct OsCard {
    explicit OsCard(uint8_t variant = 3, std::map<uint32_t, uint8_t> eeprom = {})
    {
        auto owned = std::make_unique<ChipCardReader>(variant, std::move(eeprom), kTypicalCapabilities);
        reader = owned.get();
        card.EnterReader(kReader, std::move(owned));
        card.readerNumber = kReader;
        card.ResetCard();
    }

    uint8_t Eeprom(uint16_t address) { return *CardEepromByte(*reader->Chip(), address); }
    // The command buffer and the session bytes where the card keeps them (XRAM on images T, P).
    std::vector<uint8_t> Buffer() { return CardBufferBytes(*reader->Chip()); }
    std::vector<uint8_t> Read(uint16_t address, size_t n)
    {
        std::vector<uint8_t> out(n);
        card.ReadEeprom(address, out);
        return out;
    }
    // Sends raw APDU bytes; the status word (0x9000 or the card's refusal).
    int Raw(const std::vector<uint8_t>& apdu)
    {
        std::copy(apdu.begin(), apdu.end(), card.buffer.begin());
        const int status = StatusOf([&] { card.SendBuffer(static_cast<uint16_t>(apdu.size())); });
        return status ? status : 0x9000;
    }

    SelvandorInterface card;
    ChipCardReader* reader = nullptr;
};

const std::vector<uint8_t> kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(OsCommands, EepromSizeIsTheProgramAreaOfEachMinorVersion)
{
    // The area runs from 0x8020 to the tail block (67 bytes at the top of EEPROM), and on minor
    // versions 5 and 6 to the 2,059-byte extension below it: 0xA000 or 0xC000 minus 67 (minus
    // 2,059), the compiler's EEPROM end + 1 of the same models.
    const struct {
        uint8_t variant;
        uint16_t size;
    } cases[] = {{3, 0x9FBD - 0x8020}, {4, 0xBFBD - 0x8020}, {5, 0x97B2 - 0x8020}, {6, 0xB7B2 - 0x8020},
                 // Image A: up to the certificate word 10 bytes below the EEPROM end.
                 {1, 0x87F5 - 0x8020}, {2, 0x8FF5 - 0x8020}, {31, 0x9FF5 - 0x8020},
                 // Image C: up to the chip-data block in the last 32 EEPROM bytes.
                 {7, 0x87C0 - 0x8020}, {8, 0x8FC0 - 0x8020}, {9, 0x9FC0 - 0x8020},
                 // Images T and P: the 16 KB that the card sees at 0x8000 (of the Theseus Gold 48,
                 // of the P5CC072's EEPROM), but for the state number in the last byte.
                 {kImageT, 0xBFFF - 0x8020}, {kImageP, 0xBFFF - 0x8020}};
    for (const auto& c : cases) {
        OsCard os(c.variant);
        uint16_t start = 0, size = 0;
        os.card.GetEepromSize(start, size);
        EXPECT_EQ(start, 0x8020) << int(c.variant);
        EXPECT_EQ(size, c.size) << int(c.variant);
    }
}

TEST(OsCommands, WrittenBytesReadBackWithTheirChecksumsAndSurviveAReset)
{
    OsCard os;
    os.card.SetState(kTest);
    os.card.WriteEeprom(0x8300, kDigits);
    EXPECT_EQ(os.Read(0x8300, 9), kDigits);
    // CRC-16 (reflected 0xCA00) and CRC-32 (reflected 0xA3000000) from 0, worked out with python.
    EXPECT_EQ(os.card.EepromCrc16(0x8300, 9), 0x8141);
    EXPECT_EQ(os.card.EepromCrcLong(0x8300, 9), 0xECD56423u);
    // A checksum over a whole 255-byte write equals the terminal's own.
    std::vector<uint8_t> block(255);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + 3);
    os.card.WriteEeprom(0x8400, block);
    EXPECT_EQ(os.card.EepromCrc16(0x8400, 255), cardcomm::Crc16(block.data(), block.size()));
    EXPECT_EQ(os.card.EepromCrcLong(0x8400, 255), cardcomm::Crc32(block.data(), block.size()));
    os.card.ResetCard();
    EXPECT_EQ(os.Read(0x8400, 255), block);
    // Reads may cover the chip's own blocks and end at the last EEPROM byte.
    const auto chipBlocks = os.Read(0x8000, 32);
    for (uint16_t i = 0; i < 32; ++i)
        EXPECT_EQ(chipBlocks[i], os.Eeprom(0x8000 + i));
    EXPECT_EQ(os.Read(0x9FBD, 1), std::vector<uint8_t>{0x22});  // the tail block's RET
    EXPECT_EQ(os.Read(0x9FFF, 1), std::vector<uint8_t>{0xFF});
}

// Image C programs its EEPROM page by page (32 bytes) through the chip's SFRs, image T through
// the Theseus page buffer (8 bytes, every byte of a page written), image P through the P5Cx page
// buffer (64 bytes): a write that starts and ends inside pages crosses eight (33, or five) of
// them, and the bytes around it keep their values.
TEST(OsCommands, PagedEepromsTakeWritesAcrossPages)
{
    for (uint8_t variant : {uint8_t(7), uint8_t(9), kImageT, kImageP}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        OsCard os(variant);
        // TEST, in the card's numbering.
        ASSERT_EQ(os.Raw({0xC0, 0x0C, 0x02, 0x00}), 0x9000);
        std::vector<uint8_t> block(255);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 7 + 3);
        os.card.WriteEeprom(0x8412, std::vector<uint8_t>{0xA5});
        os.card.WriteEeprom(0x8512, std::vector<uint8_t>{0x5A});
        os.card.WriteEeprom(0x8413, block);
        os.card.ResetCard();
        EXPECT_EQ(os.Read(0x8412, 1), std::vector<uint8_t>{0xA5});
        EXPECT_EQ(os.Read(0x8413, 255), block);
        EXPECT_EQ(os.Read(0x8512, 1), std::vector<uint8_t>{0x5A});
        EXPECT_EQ(os.card.EepromCrc16(0x8413, 255), cardcomm::Crc16(block.data(), block.size()));
    }
}

TEST(OsCommands, ClearErasesItsRangeAndClearAllKeepsTheCardState)
{
    OsCard os;
    os.card.SetState(kTest);
    std::vector<uint8_t> ones(32, 0x11);
    os.card.WriteEeprom(0x8500, ones);
    os.card.ClearEeprom(0x8508, 16);
    std::vector<uint8_t> expected(ones);
    std::fill(expected.begin() + 8, expected.begin() + 24, 0xFF);
    EXPECT_EQ(os.Read(0x8500, 32), expected);

    // A program byte at the top of the area, the algorithm byte with the state bits (TEST).
    os.card.WriteEeprom(0x9FBC, std::vector<uint8_t>{0x42});
    os.card.WriteEeprom(0x8170, std::vector<uint8_t>{0x30});  // a write keeps the bits too
    EXPECT_EQ(os.Eeprom(0x8170), 0x32);
    os.card.ClearAllEeprom();
    EXPECT_EQ(os.Eeprom(0x8020), 0xFF);
    EXPECT_EQ(os.Eeprom(0x8500), 0xFF);
    EXPECT_EQ(os.Eeprom(0x9FBC), 0xFF);
    EXPECT_EQ(os.Eeprom(0x9FBD), 0x22) << "the tail block is not the program's";
    EXPECT_EQ(os.Eeprom(0x8170), 0xFE);
    uint8_t text[8] = {};
    int32_t length = sizeof text;
    EXPECT_EQ(os.card.GetState(text, length), kTest);
}

// A command that the card refuses, with the status word it must give.
struct Refusal {
    const char* what;
    std::function<void(OsCard&)> call;
    int status;
};

void ExpectRefusals(OsCard& os, const std::vector<Refusal>& cases)
{
    for (const Refusal& r : cases) {
        EXPECT_EQ(StatusOf([&] { r.call(os); }), r.status) << r.what;
        EXPECT_EQ(os.card.lastStatus, r.status) << r.what;
    }
}

const std::vector<uint8_t> kTwo = {1, 2};

TEST(OsCommands, RangesOutsideTheirAreasAreRefused)
{
    // Image B (minor version 3: program area up to 0x9FBC, EEPROM up to 0x9FFF), image A and
    // image C (EEPROM up to 0x87DF and 0x9FDF) on the smallest and the largest chip.
    for (uint8_t variant : {3, 1, 31, 7, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const uint16_t end = uint16_t(ProgramEnd(variant));  // the first byte behind the area
        const uint16_t last = uint16_t(EepromLast(variant));
        OsCard os(variant);
        os.card.SetState(kTest);
        ExpectRefusals(os, {
            {"write below the program area", [](OsCard& c) { c.card.WriteEeprom(0x801F, kTwo); }, 0x6A02},
            {"write past its end", [=](OsCard& c) { c.card.WriteEeprom(uint16_t(end - 1), kTwo); }, 0x6A02},
            {"write into the command buffer", [](OsCard& c) { c.card.WriteEeprom(0x8100, kTwo); }, 0x6A02},
            {"write ending in the buffer", [](OsCard& c) { c.card.WriteEeprom(0x803F, kTwo); }, 0x6A02},
            {"write starting in the buffer", [](OsCard& c) { c.card.WriteEeprom(0x8144, kTwo); }, 0x6A02},
            {"clear past the end", [=](OsCard& c) { c.card.ClearEeprom(uint16_t(end - 0x0D), 0x20); }, 0x6A02},
            {"clear wrapping round", [](OsCard& c) { c.card.ClearEeprom(0x9000, 0xF000); }, 0x6A02},
            {"clear wrapping round from the area", [](OsCard& c) { c.card.ClearEeprom(0x8400, 0xFC10); }, 0x6A02},
            {"read past the EEPROM", [=](OsCard& c) { uint8_t b[2]; c.card.ReadEeprom(last, b); }, 0x6A02},
            {"read below it", [](OsCard& c) { uint8_t b[2]; c.card.ReadEeprom(0x7FFF, b); }, 0x6A02},
            {"checksum past the EEPROM", [=](OsCard& c) { c.card.EepromCrc16(uint16_t(last - 0xFF), 0x101); }, 0x6A02},
        });
        // Right at the edges the same commands pass.
        os.card.WriteEeprom(0x803E, kTwo);
        os.card.WriteEeprom(0x8145, kTwo);
        os.card.WriteEeprom(uint16_t(end - 2), kTwo);
        os.card.ClearEeprom(uint16_t(end - 0x0D), 0x0D);
        EXPECT_EQ(os.card.EepromCrc16(uint16_t(last - 0xFF), 0x100),
                  cardcomm::Crc16(os.Read(uint16_t(last - 0xFF), 0x100).data(), 0x100));
        EXPECT_EQ(os.Eeprom(uint16_t(end - 1)), 0xFF);
    }
}

TEST(OsCommands, RunAndUnconfiguredCardsRefuseTheEepromAndStateCommands)
{
    // Images B and C keep RUN as 0x00 in their state byte, images A and T as the state less 1.
    for (uint8_t variant : {3, 2, 8, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const uint16_t stateByte = uint16_t(StateByte(variant));
        OsCard run(variant);
        run.card.SetState(kTest);
        run.card.WriteEeprom(0x8300, kTwo);
        run.card.SetState(kRun);
        EXPECT_EQ(run.Eeprom(stateByte), KeepsStateNumber(variant) ? 0x02 : 0x00);
        ExpectRefusals(run, {
            {"write", [](OsCard& c) { c.card.WriteEeprom(0x8300, kTwo); }, 0x6985},
            {"clear", [](OsCard& c) { c.card.ClearEeprom(0x8300, 2); }, 0x6985},
            {"clear all", [](OsCard& c) { c.card.ClearAllEeprom(); }, 0x6985},
            {"read", [](OsCard& c) { uint8_t b[2]; c.card.ReadEeprom(0x8300, b); }, 0x6985},
            {"checksum", [](OsCard& c) { c.card.EepromCrc16(0x8300, 2); }, 0x6985},
            {"back to LOAD", [](OsCard& c) { c.card.SetState(kLoad); }, 0x6985},
            {"to TEST", [](OsCard& c) { c.card.SetState(kTest); }, 0x6985},
        });
        run.card.SetState(kRun);  // staying in RUN is no change
        uint16_t start = 0, size = 0;
        run.card.GetEepromSize(start, size);  // harmless in every state
        EXPECT_EQ(run.Eeprom(0x8300), 1);

        OsCard blank(variant, {{stateByte, 0xFF}});
        ExpectRefusals(blank, {
            {"set state", [](OsCard& c) { c.card.SetState(kLoad); }, 0x6986},
            {"write", [](OsCard& c) { c.card.WriteEeprom(0x8300, kTwo); }, 0x6986},
            {"read", [](OsCard& c) { uint8_t b[2]; c.card.ReadEeprom(0x8300, b); }, 0x6986},
        });
        EXPECT_EQ(blank.Eeprom(stateByte), 0xFF);

        // TEST is loadable like LOAD.
        OsCard test(variant);
        test.card.SetState(kTest);
        EXPECT_EQ(test.Eeprom(stateByte), KeepsStateNumber(variant) ? 0x01 : 0xF0);
        test.card.WriteEeprom(0x8300, kTwo);
        EXPECT_EQ(test.Read(0x8300, 2), kTwo);
        uint8_t text[8] = {};
        int32_t length = sizeof text;
        EXPECT_EQ(test.card.GetState(text, length), kTest);
    }
}

TEST(OsCommands, MalformedAndUnknownCommandsAreRefused)
{
    OsCard os;
    const struct {
        const char* what;
        std::vector<uint8_t> apdu;
        int status;
    } cases[] = {
        {"checksum with Le 3", {0xC0, 0x0A, 0x83, 0x00, 0x02, 0x00, 0x09, 0x03}, 0x6700},
        {"checksum without Le", {0xC0, 0x0A, 0x83, 0x00, 0x02, 0x00, 0x09}, 0x6700},
        {"checksum with one length byte", {0xC0, 0x0A, 0x83, 0x00, 0x01, 0x09, 0x02}, 0x6700},
        {"clear with one length byte", {0xC0, 0x04, 0x83, 0x00, 0x01, 0x09}, 0x6700},
        {"clear with an address but no length", {0xC0, 0x04, 0x83, 0x00}, 0x6700},
        {"read with data", {0xC0, 0x08, 0x83, 0x00, 0x01, 0x09, 0x02}, 0x6700},
        {"EEPROM size with data", {0xC0, 0x02, 0x00, 0x00, 0x01, 0x09, 0x04}, 0x6700},
        {"unknown instruction", {0xC0, 0x20, 0x00, 0x00}, 0x6D00},
        {"odd instruction", {0xC0, 0x05, 0x00, 0x00}, 0x6D00},
        {"unknown class", {0x80, 0x02, 0x00, 0x00}, 0x6E00},
        {"end of encryption without one", {0xC0, 0x12, 0x00, 0x00}, 0x66C1},
        {"node address other than 0", {0xC0, 0x16, 0x05, 0x00}, 0x6A00},
        {"start of encryption without a key table", {0xC0, 0x10, 0x00, 0x01, 0x04, 1, 2, 3, 4, 0x00}, 0x6611},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os.Raw(c.apdu), c.status) << c.what;
    // Without a program there is no file information and so no file system: every operation
    // answers the file status feNoFileSystem, which the terminal raises as that file error
    // (CardFilesTest has the file system of a card with a program).
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { os.card.CardMkDir("DATA"); },
             [&] { os.card.OpenCardFile("DATA", 0x35, 0); },
             [&] { os.card.CardCurDir(); },
         }) {
        int code = 0;
        try {
            call();
        } catch (const cardcomm::FileException& e) {
            code = e.code;
        }
        EXPECT_EQ(code, cardcomm::feNoFileSystem);
    }
    os.card.AssignNad(0);
    EXPECT_EQ(os.card.lastStatus, 0x9000);
    EXPECT_EQ(StatusOf([&] { os.card.EndEncryption(); }), 0x66C1);
}

TEST(OsCommands, LeAfterTheLongestDataIsRead)
{
    // The Le byte of a command with 251 or more data bytes lies 256 bytes or more into the
    // buffer: ECHO of 252 bytes with Le 4 gives 4 bytes.
    OsCard os;
    std::vector<uint8_t> apdu = {0xC0, 0x14, 0x00, 0x00, 252};
    for (int i = 0; i < 252; ++i)
        apdu.push_back(uint8_t(i));
    apdu.push_back(4);
    EXPECT_EQ(os.Raw(apdu), 0x9000);
    EXPECT_EQ(os.card.responseLength, 4);
    EXPECT_EQ(std::vector<uint8_t>(os.card.buffer.begin(), os.card.buffer.begin() + 4),
              (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(OsCommands, ApplicationIdIsTheBytesTheSystemAreaNames)
{
    // The item at offset 0x0E of the system area, on image A at 0x06.
    for (uint8_t variant : {3, 1, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const uint16_t item = IsImageA(variant) ? 0x8026 : 0x802E;
        OsCard with(variant, {{item, 0x81}, {uint16_t(item + 1), 0x80}, {0x8180, 4}, {0x8181, 'V'},
                              {0x8182, 'Q'}, {0x8183, '-'}, {0x8184, '7'}});
        char text[16] = {};
        with.card.GetApplicationId(text);
        EXPECT_STREQ(text, "VQ-7");
        uint8_t bytes[8] = {};
        EXPECT_EQ(with.card.GetApplicationIdBytes(0, 0, bytes), 4);
        // Without an ID (the item erased, or 0 as the compiler writes a missing item on image A),
        // or with one whose bytes would leave the program area, there is no data to give.
        OsCard without(variant);
        EXPECT_EQ(StatusOf([&] { without.card.GetApplicationIdBytes(0, 0, bytes); }), 0x6A88);
        OsCard zero(variant, {{item, 0x00}, {uint16_t(item + 1), 0x00}});
        EXPECT_EQ(StatusOf([&] { zero.card.GetApplicationIdBytes(0, 0, bytes); }), 0x6A88);
        const uint16_t tooHigh = uint16_t(ProgramEnd(variant) - 3);
        OsCard broken(variant, {{item, uint8_t(tooHigh >> 8)}, {uint16_t(item + 1), uint8_t(tooHigh)},
                                {tooHigh, 4}});
        EXPECT_EQ(StatusOf([&] { broken.card.GetApplicationIdBytes(0, 0, bytes); }), 0x6A88);
    }
}

// The compiler writes 0 for a system-area item the program lacks on image A: a key table, an ATR
// and a file information of 0 are missing ones, not addresses.
TEST(OsCommands, ImageATakesAZeroItemAsMissing)
{
    std::map<uint32_t, uint8_t> zeros;
    for (uint32_t a = 0x8024; a < 0x803A; ++a)
        zeros[a] = 0x00;
    OsCard os(1, zeros);
    EXPECT_EQ(Bytes(os.reader->atr, os.reader->atr + os.reader->atrLength), DefaultAtrOf(1));
    EXPECT_EQ(os.Raw({0xC0, 0x10, 0x00, 0x01, 0x04, 1, 2, 3, 4, 0x00}), 0x6611) << "no key table";
    int code = 0;
    try {
        os.card.OpenCardFile("DATA", 0x35, 0);
    } catch (const cardcomm::FileException& e) {
        code = e.code;
    }
    EXPECT_EQ(code, cardcomm::feNoFileSystem);
    uint8_t bytes[8] = {};
    EXPECT_EQ(StatusOf([&] { os.card.GetApplicationIdBytes(0, 0, bytes); }), 0x6A88);
}

// Image A keeps the card state above the program area: clearing all of the area leaves it, the
// certificate word and the chip's blocks as they were.
TEST(OsCommands, ClearAllOnImageAKeepsWhatLiesAboveTheProgramArea)
{
    for (uint8_t variant : {1, 2, 31}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        OsCard os(variant, {{uint16_t(ProgramEnd(variant)), 0x12}, {uint16_t(ProgramEnd(variant) + 1), 0x34}});
        const uint16_t end = uint16_t(ProgramEnd(variant));
        os.card.SetState(kTest);  // plain writes: LOAD takes only the enciphered download
        os.card.WriteEeprom(uint16_t(end - 1), std::vector<uint8_t>{0x42});
        os.card.WriteEeprom(0x8038, std::vector<uint8_t>{0x30});  // the algorithm byte, no state bits
        EXPECT_EQ(os.Eeprom(0x8038), 0x30);
        os.card.SetState(kLoad);
        os.card.ClearAllEeprom();
        EXPECT_EQ(os.Eeprom(0x8020), 0xFF);
        EXPECT_EQ(os.Eeprom(0x8038), 0xFF);
        EXPECT_EQ(os.Eeprom(uint16_t(end - 1)), 0xFF);
        EXPECT_EQ(os.Eeprom(end), 0x12);
        EXPECT_EQ(os.Eeprom(uint16_t(end + 1)), 0x34);
        EXPECT_EQ(os.Eeprom(uint16_t(StateByte(variant))), 0x00);
        uint8_t text[8] = {};
        int32_t length = sizeof text;
        EXPECT_EQ(os.card.GetState(text, length), kLoad);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), size_t(length)), VersionText(variant));
    }
}

// Image C keeps its chip-data block (identification block, version block with the state byte)
// in the last 32 EEPROM bytes, right above the program area: clearing all of the area leaves it.
TEST(OsCommands, ClearAllOnImageCKeepsTheChipDataBlock)
{
    for (uint8_t variant : {7, 9}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        OsCard os(variant);
        os.card.SetState(kTest);
        const uint16_t end = uint16_t(ProgramEnd(variant));
        const uint16_t last = uint16_t(EepromLast(variant));
        const std::vector<uint8_t> chipData = os.Read(end, 0x20);
        os.card.WriteEeprom(uint16_t(end - 2), kTwo);
        os.card.ClearAllEeprom();
        EXPECT_EQ(os.Eeprom(uint16_t(end - 1)), 0xFF);
        EXPECT_EQ(os.Read(end, 0x20), chipData);
        // The identification block as every chip of the family has it, the state byte TEST (and
        // LOAD) with the state bits TEST.
        EXPECT_EQ(os.Eeprom(end), 0x33);
        EXPECT_EQ(os.Eeprom(uint16_t(StateByte(variant))), 0xF0);
        EXPECT_EQ(os.Eeprom(last), variant);
        uint8_t text[8] = {};
        int32_t length = sizeof text;
        EXPECT_EQ(os.card.GetState(text, length), kTest);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), size_t(length)), VersionText(variant));
    }
}

// A card program compiled by drevlin for the card (-C3.3 by default; -CF for image T): command
// 80 10 adds its second Integer to its first.
struct Download {
    explicit Download(uint8_t cardVariant = 3) : variant(cardVariant)
    {
        std::string output;
        const bool compiled = cardtest::CompileCardSource(
            folder, "Command &H80 &H10 Add(a As Integer, b As Integer)\n    a = a + b\nEnd Command\n",
            cardtest::ModelOption(variant) + " -OD", output);
        EXPECT_TRUE(compiled) << output;
        const auto debug = machine::DebugFile::Read((folder.path / "prog.DBG").string());
        image = cardtest::EepromOf(debug);
        // The card load record: state, counts, then {address, length, bytes} per write, as the
        // card debugger reads it.
        const auto* load = debug.Find("LOAD");
        if (!load) {
            ADD_FAILURE() << "no LOAD section";
            return;
        }
        const std::vector<uint8_t>& d = load->data;
        size_t at = 0;
        writes = cardtest::LoadRecordWrites(d, &at);
        // Then {address, length, CRC-16} per checksum block.
        const uint16_t blocks = uint16_t(d.at(3) | d.at(4) << 8);
        for (uint16_t k = 0; k < blocks; ++k, at += 6)
            checksums.push_back({uint16_t(d.at(at) | d.at(at + 1) << 8), uint16_t(d.at(at + 2) | d.at(at + 3) << 8),
                                 uint16_t(d.at(at + 4) | d.at(at + 5) << 8)});
        EXPECT_EQ(at, d.size());
    }

    // SET STATE LOAD, GET STATE, the EEPROM size, clear in 1,024-byte chunks and reset, as the
    // card debugger begins a download.
    void Prepare(OsCard& os)
    {
        os.card.SetState(kLoad);
        uint8_t text[8] = {};
        int32_t length = sizeof text;
        EXPECT_EQ(os.card.GetState(text, length), kLoad);
        uint16_t start = 0, size = 0;
        os.card.GetEepromSize(start, size);
        for (uint32_t a = start; a < uint32_t(start) + size; a += 1024)
            os.card.ClearEeprom(uint16_t(a), uint16_t(std::min<uint32_t>(1024, start + size - a)));
        os.card.ResetCard();
    }

    // The addresses where the card's EEPROM is not the image, but for the card state bits that
    // SET STATE keeps in the algorithm byte.
    std::vector<uint32_t> Differing(OsCard& os) const
    {
        std::vector<uint32_t> differing;
        for (const auto& [address, value] : image) {
            const uint8_t mask = address == 0x8170 ? KeptAlgorithmBits(variant) : 0xFF;
            if ((os.Eeprom(uint16_t(address)) ^ value) & mask)
                differing.push_back(address);
        }
        return differing;
    }

    // The program's command 80 10 answers the sum of its two Integers (5 + 7) and the second.
    static void ExpectTheProgramAdds(OsCard& os)
    {
        EXPECT_EQ(os.Raw({0x80, 0x10, 0x00, 0x00, 0x04, 0x00, 0x05, 0x00, 0x07, 0x04}), 0x9000);
        ASSERT_EQ(os.card.responseLength, 4);
        EXPECT_EQ(std::vector<uint8_t>(os.card.buffer.begin(), os.card.buffer.begin() + 4),
                  (std::vector<uint8_t>{0x00, 0x0C, 0x00, 0x07}));
    }

    // The image's bytes at an address.
    std::vector<uint8_t> Plain(uint16_t address, size_t n) const
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(image.at(address + i));
        return bytes;
    }

    uint8_t variant;
    testsupport::TempFolder folder;
    std::map<uint32_t, uint8_t> image;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> writes;
    struct Checksum {
        uint16_t address, length, crc;
    };
    std::vector<Checksum> checksums;
};

// The enciphered download written as the card debugger sends it: every command accepted, the
// EEPROM equal to the image (but for the operating system's own part of the system area, where
// the commands passed through, and image B's card state bits of the algorithm byte), then SET
// STATE RUN, and the program answers its command. Image A finds LOAD in its own state byte; image C takes the
// same transport key table as image B.
TEST(OsCommands, EncipheredDownloadIsWrittenAndTheProgramRuns)
{
    for (uint8_t variant : {3, 1, 31, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Download download(variant);
        ASSERT_GE(download.writes.size(), 2u);
        OsCard os(variant);
        download.Prepare(os);
        for (const auto& [address, bytes] : download.writes) {
            // Each command is the data of n bytes with 8 more, enciphered.
            ASSERT_GT(bytes.size(), 8u);
            EXPECT_NE(std::vector<uint8_t>(bytes.begin(), bytes.end() - 8), download.Plain(address, bytes.size() - 8));
            os.card.WriteEeprom(address, bytes);
        }
        for (const auto& [address, value] : download.image) {
            if (address >= 0x8040 && address < 0x8165)
                continue;
            const uint8_t mask = address == 0x8170 ? KeptAlgorithmBits(variant) : 0xFF;
            EXPECT_EQ(os.Eeprom(uint16_t(address)) & mask, value & mask) << std::hex << address;
        }
        os.card.SetState(kRun);
        os.card.ResetCard();
        uint8_t text[8] = {};
        int32_t length = sizeof text;
        EXPECT_EQ(os.card.GetState(text, length), kRun);
        Download::ExpectTheProgramAdds(os);
    }
}

// The key of an enciphered download write is never written to EEPROM: after the first write of a
// download (its chaining value zero after the reset, so its key is the transport key table's
// first 8 bytes t at offsets o, each turned into (0xFF t + 0x3B) mod 256 XOR o), no 8 EEPROM
// bytes from the chip data up to the program area's end equal that key, while the write itself
// is in place. Images B, A and C, before any checksum command erases the command buffer.
TEST(OsCommands, DownloadKeysNeverReachTheEeprom)
{
    std::vector<uint8_t> key;
    for (unsigned o = 0; o < 8; ++o)
        key.push_back(uint8_t(((0xFFu * cardos::kCardOsImageBTransportTable[o] + 0x3Bu) & 0xFF) ^ o));
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Download download(variant);
        ASSERT_FALSE(download.writes.empty());
        OsCard os(variant);
        download.Prepare(os);
        const auto& [address, command] = download.writes.front();
        os.card.WriteEeprom(address, command);
        EXPECT_EQ(os.Read(address, command.size() - 8), download.Plain(address, command.size() - 8));
        uint16_t start = 0, size = 0;
        os.card.GetEepromSize(start, size);
        std::vector<uint8_t> eeprom;
        for (uint32_t a = 0x8000; a < uint32_t(start) + size; ++a)
            eeprom.push_back(os.Eeprom(uint16_t(a)));
        const auto found = std::search(eeprom.begin(), eeprom.end(), key.begin(), key.end());
        EXPECT_EQ(found, eeprom.end()) << "the key at 0x" << std::hex << 0x8000 + (found - eeprom.begin());
    }
}

// The whole download as the card debugger makes it: its preparation, the enciphered writes, then
// the check of every checksum block of the load record against the card's own CRC-16 of it, which
// covers the system area. The card keeps nothing of the commands, of the download's chaining
// value or of its keys in the EEPROM the image describes: each block's CRC is the compiler's,
// and afterwards the EEPROM holds the image byte for byte (the card state bits of the algorithm
// byte are LOAD, as the compiler writes them). Images B, A and C, with 1 KB blocks and without.
TEST(OsCommands, DownloadPassesTheCardDebuggersChecksumCheck)
{
    for (uint8_t variant : {3, 4, 1, 31, 7, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Download download(variant);
        ASSERT_FALSE(download.checksums.empty());
        OsCard os(variant);
        download.Prepare(os);
        for (const auto& [address, bytes] : download.writes)
            os.card.WriteEeprom(address, bytes);
        bool systemArea = false;
        for (const auto& block : download.checksums) {
            SCOPED_TRACE("block " + std::to_string(block.address));
            systemArea |= block.address <= 0x8040 && block.address + block.length >= 0x8165;
            EXPECT_EQ(os.card.EepromCrc16(block.address, block.length), block.crc);
            // The compiler's CRC is that of the image.
            EXPECT_EQ(cardcomm::Crc16(download.Plain(block.address, block.length).data(), block.length), block.crc);
        }
        EXPECT_TRUE(systemArea);
        std::vector<uint32_t> differing;
        for (const auto& [address, value] : download.image)
            if (os.Eeprom(uint16_t(address)) != value)
                differing.push_back(address);
        EXPECT_EQ(differing, std::vector<uint32_t>{});
    }
}

// The card debugger's whole download (SET STATE LOAD, GET STATE, the size, the clear in its
// chunks, a reset, the write records, every checksum record checked, SET STATE TEST) passes, and
// the EEPROM written back afterwards is the image byte for byte over the whole program area: no
// command of the download (the last SET STATE included), no chaining value and no transport key
// is left in it. Only the card state bits of the algorithm byte differ on images B and C, where
// SET STATE keeps them. Images B, A and C, with both chunk sizes.
TEST(OsCommands, DebuggerDownloadLeavesNothingButTheImage)
{
    const struct {
        uint8_t variant;
        uint32_t chunk;
    } cases[] = {{3, 1024}, {5, 1024}, {4, 8192}, {1, 8192}, {31, 8192}, {7, 8192}, {9, 8192}, {kImageT, 8192}, {kImageP, 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE("variant " + std::to_string(c.variant));
        Download download(c.variant);
        OsCard os(c.variant);
        const auto debug = machine::DebugFile::Read((download.folder.path / "prog.DBG").string());
        EXPECT_EQ(cardtest::DebuggerDownload(os.card, debug, c.chunk, kTest), std::vector<uint16_t>{});
        EXPECT_EQ(download.Differing(os), std::vector<uint32_t>{});
        uint8_t text[8] = {};
        int32_t length = sizeof text;
        EXPECT_EQ(os.card.GetState(text, length), kTest);
    }
}

// Images C, T and P receive the download's commands into RAM: during the card debugger's whole
// download (SET STATE, GET STATE, the size, the clear, the enciphered writes, every checksum
// compared, SET STATE TEST) no EEPROM write of the operating system, traced at the entry of its
// EEPROM writer, reaches the command buffer or the session bytes (0x8040-0x8164) from the first
// write record on, and before it only the erased bytes of the clear that the debugger asks for
// over the whole program area go there; the download passes with the image in place. The trace
// sees the download's own writes. The writes took the RAM above the chaining value: the program,
// started afresh, answers its command right after the download, without a reset.
TEST(OsCommands, DownloadWritesNothingIntoTheCommandBuffer)
{
    const struct {
        uint8_t variant;
        const char* map;
        const char* writer;
        uint32_t codeBase;  // chip code address of the image's code address 0
    } cases[] = {{7, CARDOS_IMAGE_C_MAP, "_ee_write", 0},
                 {9, CARDOS_IMAGE_C_MAP, "_ee_write", 0},
                 {kImageT, CARDOS_IMAGE_T_MAP, "_t_ee_write", 0},
                 {kImageP, CARDOS_IMAGE_P_MAP, "_p_ee_write", 0x800000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("variant " + std::to_string(c.variant));
        Download download(c.variant);
        OsCard os(c.variant);
        const auto debug = machine::DebugFile::Read((download.folder.path / "prog.DBG").string());
        os.reader->TraceEepromWrites(c.codeBase + MapSymbol(c.map, c.writer));
        EXPECT_EQ(cardtest::DebuggerDownload(os.card, debug, 8192, kTest), std::vector<uint16_t>{});
        ASSERT_FALSE(download.writes.empty());
        std::vector<std::pair<uint32_t, unsigned>> intoTheBuffer;
        bool recordsBegun = false;
        size_t records = 0;
        for (const auto& w : os.reader->eepromWrites) {
            const auto& [first, command] = download.writes.front();
            if (w.address == first && w.bytes == download.Plain(first, command.size() - 8))
                recordsBegun = true;
            for (unsigned i = 0; i < w.count; ++i)
                if (w.address + i >= 0x8040 && w.address + i <= 0x8164 && (recordsBegun || w.bytes[i] != 0xFF)) {
                    intoTheBuffer.emplace_back(w.address, w.count);
                    break;
                }
            for (const auto& [address, bytes] : download.writes)
                records += address == w.address && w.bytes == download.Plain(address, bytes.size() - 8) ? 1 : 0;
        }
        EXPECT_EQ(intoTheBuffer, (std::vector<std::pair<uint32_t, unsigned>>{}));
        EXPECT_GE(records, download.writes.size());
        EXPECT_EQ(download.Differing(os), std::vector<uint32_t>{});
        Download::ExpectTheProgramAdds(os);
    }
}

// Under T=0 (a program's ATR, kept since no clear comes first) the download writes reach images
// C, T and P behind the procedure byte, with the Le byte 0 that T=0 adds to a command with data:
// each is taken and lands in place.
TEST(OsCommands, DownloadWritesUnderT0)
{
    const Bytes t0Atr = {0x3B, 0x02, 0x14, 0x50};  // T=0 only
    for (uint8_t variant : {9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Download download(variant);
        ChipCardReader reader(variant, ProgramAtrEeprom(t0Atr, variant), kTypicalCapabilities);
        reader.ResetCard();
        ASSERT_TRUE(reader.protocol);
        ASSERT_EQ(reader.protocol->protocolNumber, 0);
        EXPECT_EQ(cardtest::Send(reader, {0xC0, 0x0C, 0x01, 0x00}), (Bytes{0x90, 0x00}));  // LOAD
        reader.ResetCard();
        for (const auto& [address, command] : download.writes) {
            SCOPED_TRACE("write at " + std::to_string(address));
            EXPECT_EQ(cardtest::Send(reader, Bytes{0xC0, 0x06, uint8_t(address >> 8), uint8_t(address),
                                                   uint8_t(command.size())} + command),
                      (Bytes{0x90, 0x00}));
            const uint8_t* written = CardEepromByte(*reader.Chip(), address);
            EXPECT_EQ(Bytes(written, written + command.size() - 8), download.Plain(address, command.size() - 8));
        }
    }
}

// In LOAD a write that is not the next command of the download is refused with 66C3 and writes
// nothing: a tampered command, the plain data, a command sent twice, a command out of its order.
// The refusals leave the chaining value alone, so the download goes on; a reset starts it again.
// Images B, A, C, T and P alike.
TEST(OsCommands, LoadRefusesWritesThatAreNotTheDownload)
{
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Download download(variant);
        ASSERT_GE(download.writes.size(), 2u);
        const uint16_t first = download.writes[0].first, second = download.writes[1].first;
        const std::vector<uint8_t>& command = download.writes[0].second;
        const std::vector<uint8_t>& next = download.writes[1].second;
        const size_t n = command.size() - 8;
        OsCard os(variant);
        download.Prepare(os);
        const std::vector<uint8_t> erased(n, 0xFF);

        // The card checks the header and the zero bytes behind the data: a change in the first or
        // the last block garbles them.
        std::vector<uint8_t> tamperedHead = command, tamperedTail = command;
        tamperedHead.front() ^= 0x01;
        tamperedTail.back() ^= 0x80;
        ExpectRefusals(os, {
            {"a tampered first block", [&](OsCard& c) { c.card.WriteEeprom(first, tamperedHead); }, 0x66C3},
            {"a tampered last block", [&](OsCard& c) { c.card.WriteEeprom(first, tamperedTail); }, 0x66C3},
            {"the plain data", [&](OsCard& c) { c.card.WriteEeprom(first, download.Plain(first, n)); }, 0x66C3},
            {"the second command first", [&](OsCard& c) { c.card.WriteEeprom(second, next); }, 0x66C3},
        });
        EXPECT_EQ(os.Read(first, n), erased);
        os.card.WriteEeprom(first, command);
        EXPECT_EQ(os.Read(first, n), download.Plain(first, n));
        ExpectRefusals(os, {{"the first command again", [&](OsCard& c) { c.card.WriteEeprom(first, command); }, 0x66C3}});
        os.card.ResetCard();
        ExpectRefusals(os, {{"the second command after a reset", [&](OsCard& c) { c.card.WriteEeprom(second, next); }, 0x66C3}});
        EXPECT_EQ(os.Read(second, next.size() - 8), std::vector<uint8_t>(next.size() - 8, 0xFF));
        os.card.WriteEeprom(first, command);
        os.card.WriteEeprom(second, next);
        EXPECT_EQ(os.Read(second, next.size() - 8), download.Plain(second, next.size() - 8));

        // In TEST the terminal's plain data are written as they come.
        os.card.SetState(kTest);
        os.card.WriteEeprom(first, kTwo);
        EXPECT_EQ(os.Read(first, 2), kTwo);
    }
}

// The status word of a call through the card interface: 0x9000 or the card's refusal.
// A failed file operation gives its file error instead (cardcomm::FileException).
int Sw(const std::function<void()>& call)
{
    try {
        const int status = StatusOf(call);
        return status ? status : 0x9000;
    } catch (const cardcomm::FileException& e) {
        return e.code;
    }
}

// A command of class 0xC0 with data passes through the command buffer, but nothing of it or of
// its answer stays there: the next command of class 0xC0 received into RAM, and the next reset,
// erase the buffer and the session bytes (0x8040-0x8164) first. So a write-back, which reads the
// EEPROM with READ EEPROM, sees them erased, as the compiler's image has them. Images B, A and C
// keep the buffer in EEPROM; images T and P in XRAM, whose EEPROM bytes there stay erased.
TEST(OsCommands, TheCommandBufferKeepsNoCommandOrAnswer)
{
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        OsCard os(variant);
        os.card.SetState(kTest);
        const std::vector<uint8_t> erased(0x125, 0xFF);
        std::vector<uint8_t> echo(40, 0x3C);
        os.card.Echo(0, echo, 40, 40);
        EXPECT_EQ(os.Buffer()[5], 0x3C) << "the data went through the buffer";
        EXPECT_EQ(os.Read(0x8040, 0x100), std::vector<uint8_t>(0x100, 0xFF)) << "READ EEPROM after ECHO";
        EXPECT_EQ(os.Read(0x8140, 0x25), std::vector<uint8_t>(0x25, 0xFF)) << "READ EEPROM after ECHO";
        os.card.WriteEeprom(0x8400, kDigits);
        uint16_t start = 0, size = 0;
        os.card.GetEepromSize(start, size);
        EXPECT_EQ(os.Buffer(), erased) << "EEPROM SIZE after WRITE EEPROM";
        os.card.Echo(0, echo, 40, 40);
        os.card.ResetCard();
        EXPECT_EQ(os.Buffer(), erased) << "a reset after ECHO";
        EXPECT_EQ(os.Read(0x8400, 9), kDigits);
        std::vector<uint8_t> eeprom;
        for (uint16_t a = 0x8040; a < 0x8165; ++a)
            eeprom.push_back(os.Eeprom(a));
        EXPECT_EQ(eeprom, erased);
    }
}

// Each command of class 0xC0 with data leaves the EEPROM command buffer and the session bytes
// (0x8040-0x8164) erased at its own end, read from the chip itself, with no command after it:
// WRITE, CLEAR, the checksums and an enciphered download write (whose chaining value copy lies
// in the session bytes while it is deciphered) answer from RAM. An answer of at most 34 bytes in
// the buffer (a short ECHO) moves into RAM first; a longer answer stays there for a terminal
// that asks for it again, until the next command of class 0xC0 (GET STATE here). Images T and P
// keep the buffer in XRAM: there the chip's EEPROM, watched at every call of the system's EEPROM
// writer, never changes but at the bytes that WRITE, CLEAR and the download write name.
TEST(OsCommands, EachCommandWithDataLeavesTheBufferErasedAtItsEnd)
{
    const std::vector<uint8_t> erased(0x8165 - 0x8040, 0xFF);
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        OsCard os(variant);
        auto buffer = [&] { return os.Buffer(); };
        os.card.SetState(kTest);
        const bool xram = IsSorvik(variant);
        if (xram)
            os.reader->WatchEeprom(cardtest::EepromWriterEntry(variant), EepromLast(variant));
        std::vector<uint8_t> shortEcho(20, 0x3C), longEcho(200, 0x5A);
        const struct {
            const char* what;
            std::function<void()> command;
            bool erasedAtItsEnd;
        } cases[] = {
            {"WRITE EEPROM", [&] { os.card.WriteEeprom(0x8400, kDigits); }, true},
            {"CLEAR EEPROM", [&] { os.card.ClearEeprom(0x8500, 0x40); }, true},
            {"EEPROM CRC", [&] { EXPECT_EQ(os.card.EepromCrc16(0x8400, 9), cardcomm::Crc16(kDigits.data(), 9)); }, true},
            {"EEPROM CRC long", [&] { os.card.EepromCrcLong(0x8400, 9); }, true},
            {"ECHO of 20 bytes", [&] { os.card.Echo(0, shortEcho, 20, 20); }, true},
            {"ECHO of 200 bytes", [&] { os.card.Echo(0, longEcho, 200, 200); }, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            c.command();
            if (c.erasedAtItsEnd) {
                EXPECT_EQ(buffer(), erased);
            } else {
                EXPECT_NE(buffer(), erased);
                uint8_t text[8] = {};
                int32_t length = sizeof text;
                EXPECT_EQ(os.card.GetState(text, length), kTest);
                EXPECT_EQ(buffer(), erased) << "after GET STATE";
            }
        }
        EXPECT_EQ(shortEcho, std::vector<uint8_t>(20, 0x3C));
        EXPECT_EQ(longEcho, std::vector<uint8_t>(200, 0x5A));
        EXPECT_EQ(os.Read(0x8400, 9), kDigits);
        if (xram) {
            std::vector<uint32_t> elsewhere;
            for (const auto& change : os.reader->eepromChanges)
                if (!(change.address >= 0x8400 && change.address < 0x8409) &&
                    !(change.address >= 0x8500 && change.address < 0x8540))
                    elsewhere.push_back(change.address);
            EXPECT_EQ(elsewhere, std::vector<uint32_t>{});
        }

        // A download write: deciphered in the buffer, its chaining value copied behind it.
        Download download{uint8_t(variant)};
        OsCard load(variant);
        download.Prepare(load);
        const auto& [address, command] = download.writes.front();
        load.card.WriteEeprom(address, command);
        EXPECT_EQ(load.Buffer(), erased) << "after a download write";
        EXPECT_EQ(load.Read(address, command.size() - 8), download.Plain(address, command.size() - 8));
    }
}

// Whatever a command, an answer or a session left in the command buffer and the session bytes
// (0x8040-0x8164), the next reset and the next command of class 0xC0 received into RAM (GET
// STATE) erase all of it, even where the buffer's first byte is erased: the data of a file
// operation received into RAM lie from 0x8041, a wrapped answer may start with 0xFF, and START
// ENCRYPTION leaves the session bytes behind an erased buffer. The bytes around them stay.
TEST(OsCommands, EveryByteLeftInTheBufferIsErasedByTheResetAndTheNextCommand)
{
    const struct {
        const char* what;
        std::map<uint32_t, uint8_t> left;
    } cases[] = {
        {"an answer behind an erased first byte", {{0x8041, 0x5C}}},
        {"a wrapped answer whose first byte is 0xFF",
         {{0x8041, 0x3A}, {0x8042, 0x91}, {0x8043, 0x0C}, {0x8044, 0x55}, {0x8045, 0xE7}, {0x8046, 0x12}, {0x8047, 0x80}}},
        {"a chaining value and key address behind an erased buffer",
         {{0x8145, 0x11}, {0x8146, 0x22}, {0x8147, 0x33}, {0x8148, 0x44}, {0x8149, 0x55}, {0x814A, 0x66},
          {0x814B, 0x77}, {0x814C, 0x88}, {0x814D, 0x00}, {0x814E, 0x9A}}},
        {"the buffer's last byte", {{0x8144, 0x00}}},
        {"the last session byte", {{0x8164, 0x00}}},
    };
    const std::vector<uint8_t> erased(0x8165 - 0x8040, 0xFF);
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto eeprom = c.left;
            eeprom[0x803F] = 0x5A;  // the system area's bytes on either side belong to the program
            eeprom[0x8165] = 0x12;
            OsCard os(variant, eeprom);  // (reset)
            auto buffer = [&] { return os.Buffer(); };
            EXPECT_EQ(buffer(), erased) << "after the reset";
            for (const auto& [address, value] : c.left)
                *CardBufferByte(*os.reader->Chip(), uint16_t(address)) = value;
            ASSERT_NE(buffer(), erased);
            uint8_t text[8] = {};
            int32_t length = sizeof text;
            os.card.GetState(text, length);
            EXPECT_EQ(buffer(), erased) << "after GET STATE";
            for (const auto& [address, value] : c.left)
                *CardBufferByte(*os.reader->Chip(), uint16_t(address)) = value;
            os.card.ResetCard();
            EXPECT_EQ(buffer(), erased) << "after a reset with the card powered";
            EXPECT_EQ(os.Eeprom(0x803F), 0x5A);
            EXPECT_EQ(os.Eeprom(0x8165), 0x12);
        }
    }
}

// Between two writes of a download the terminal may send any other operating-system command:
// the download's chaining value (RAM 0x92-0x99, right behind the stage buffer) lies above the
// deepest P-code stack of the commands' ROM code (0x8F) and above every buffer they use, so it is
// the same after each of them and the last write of the download is taken. The file system's
// operations (C0 18), whose P-code stack reaches 0x97, are refused with 6985 while the download
// runs and change nothing; after a reset (no download running) the card in LOAD takes them, and
// the first write of a download starts from the zero chaining value whatever they left there.
// Images B, A and C, the system area with its file information written before the commands.
TEST(OsCommands, CommandsBetweenDownloadWritesKeepTheChainingValue)
{
    const struct {
        const char* what;
        std::function<int(OsCard&)> call;  // the status word
        int status;  // 0: any
    } commands[] = {
        {"GET STATE", [](OsCard& c) { return Sw([&] { uint8_t t[8]; int32_t n = sizeof t; c.card.GetState(t, n); }); }, 0},
        {"EEPROM SIZE", [](OsCard& c) { return Sw([&] { uint16_t s = 0, n = 0; c.card.GetEepromSize(s, n); }); }, 0x9000},
        {"READ EEPROM", [](OsCard& c) { return Sw([&] { std::vector<uint8_t> b(255); c.card.ReadEeprom(0x8400, b); }); }, 0x9000},
        {"EEPROM CRC", [](OsCard& c) { return Sw([&] { c.card.EepromCrc16(0x8400, 0x300); }); }, 0x9000},
        {"EEPROM CRC long", [](OsCard& c) { return Sw([&] { c.card.EepromCrcLong(0x8400, 0x300); }); }, 0x9000},
        {"CLEAR EEPROM", [](OsCard& c) { return Sw([&] { c.card.ClearEeprom(0x8500, 0x200); }); }, 0x9000},
        {"ECHO", [](OsCard& c) { return Sw([&] { std::vector<uint8_t> b(200, 0x5A); c.card.Echo(0, b, 200, 200); }); }, 0x9000},
        {"APPLICATION ID", [](OsCard& c) { return c.Raw({0xC0, 0x0E, 0x00, 0x00, 0x00}); }, 0},
        {"END ENCRYPTION", [](OsCard& c) { return c.Raw({0xC0, 0x12, 0x00, 0x00}); }, 0x66C1},
        {"ASSIGN NAD", [](OsCard& c) { return c.Raw({0xC0, 0x16, 0x01, 0x00}); }, 0x6A00},
        {"START ENCRYPTION", [](OsCard& c) { return Sw([&] { c.card.StartEncryption(0x21, 1, 0x01020304); }); }, 0},
        {"a plain write", [](OsCard& c) { return c.Raw({0xC0, 0x06, 0x84, 0x00, 0x02, 0x01, 0x02}); }, 0x66C3},
        {"MkDir", [](OsCard& c) { Sw([&] { c.card.CardMkDir("DIR1"); }); return int(c.card.lastStatus); }, 0x6985},
        {"CurDir", [](OsCard& c) { Sw([&] { c.card.CardCurDir(); }); return int(c.card.lastStatus); }, 0x6985},
        {"Open", [](OsCard& c) { Sw([&] { c.card.OpenCardFile("F1", 2, 0); }); return int(c.card.lastStatus); }, 0x6985},
    };
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Download download(variant);
        ASSERT_GE(download.writes.size(), 2u);
        OsCard os(variant);
        download.Prepare(os);
        for (size_t k = 0; k + 1 < download.writes.size(); ++k)
            os.card.WriteEeprom(download.writes[k].first, download.writes[k].second);
        const uint8_t* ram = os.reader->Chip()->internalRam;
        const std::vector<uint8_t> chain(ram + 0x92, ram + 0x9A);
        EXPECT_NE(chain, std::vector<uint8_t>(8, 0)) << "the writes move the chaining value on";
        for (const auto& c : commands) {
            const int status = c.call(os);
            if (c.status) {
                EXPECT_EQ(status, c.status) << c.what;
            }
            EXPECT_EQ(std::vector<uint8_t>(ram + 0x92, ram + 0x9A), chain) << c.what;
        }
        const auto& [address, command] = download.writes.back();
        os.card.WriteEeprom(address, command);
        EXPECT_EQ(os.Read(address, command.size() - 8), download.Plain(address, command.size() - 8));
        // A reset ends the download: the file system answers again, and its operations, which
        // leave their stack over the chaining value, do not keep a download from starting again.
        os.card.ResetCard();
        EXPECT_EQ(Sw([&] { os.card.CardMkDir("DIR1"); }), 0x9000);
        EXPECT_EQ(Sw([&] { os.card.CardChDir("DIR1"); }), 0x9000);
        std::string cwd;
        EXPECT_EQ(Sw([&] { cwd = os.card.CardCurDir(); }), 0x9000);
        EXPECT_EQ(cwd, "\\DIR1");
        EXPECT_EQ(Sw([&] { os.card.WriteEeprom(download.writes[0].first, download.writes[0].second); }), 0x9000);
        EXPECT_EQ(Sw([&] { os.card.WriteEeprom(download.writes[1].first, download.writes[1].second); }), 0x9000);
    }
}

}  // namespace

// The operating-system commands run between two commands of a program on the P-code stack's part
// of the program RAM only: the RAM data of a program with the smallest stack (its data from
// 0x9C) keeps what its main program stored, across a write, a clear of several pieces, the
// checksums, the reads, the size and the application ID, and across their refusals.
TEST(OsCommands, ProgramRamDataSurvivesTheCommands)
{
    testsupport::CardProgram p;
    ASSERT_EQ(p.ramData, 0x9C);
    p.mainProgram = "main";
    p.Label("main")
        .Op(Opcode::PUCWW, {0xA5, 0x5A})
        .Op(Opcode::PORWB, {0x9C})
        .Op(Opcode::PUCWW, {0x3C, 0xC3})
        .Op(Opcode::PORWB, {0x9E})
        .Op(Opcode::RETURN);
    // get: the four RAM data bytes as its 4 parameter bytes (FP - 6 ... FP - 3).
    p.commands.push_back({0x80, 0x01, 4, "get"});
    p.Label("get")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PURWB, {0x9C})
        .Op(Opcode::POFWFA)
        .Op(Opcode::PURWB, {0x9E})
        .Op(Opcode::POFWFC)
        .Op(Opcode::EXIT);
    cardtest::Card card(p);
    const Bytes get = {0x80, 0x01, 0, 0, 4};
    // The longest command of one block: 249 data bytes.
    Bytes write = {0xC0, 0x06, 0x91, 0x00, 249};
    for (int i = 0; i < 249; ++i)
        write.push_back(uint8_t(i));
    const std::vector<Bytes> apdus = {
        get,
        {0xC0, 0x0C, 0x02, 0x00},                          // TEST: plain writes
        write,
        {0xC0, 0x0A, 0x91, 0x00, 0x02, 0x00, 249, 0x04},    // CRC-32 of the 249 bytes
        {0xC0, 0x08, 0x91, 0xF8, 0x02},                     // the last written byte and one more
        {0xC0, 0x04, 0x91, 0x00, 0x02, 0x02, 0x10},         // 528 bytes: three pieces
        {0xC0, 0x08, 0x91, 0xF7, 0x02},
        {0xC0, 0x02, 0x00, 0x00, 0x04},
        {0xC0, 0x0E, 0x00, 0x00, 0x00},                     // no ID: 6A88
        {0xC0, 0x06, 0x81, 0x00, 0x01, 0x00},               // into the command buffer: 6A02
        get,
    };
    const auto answers = card.Session(apdus);
    ASSERT_EQ(answers.size(), apdus.size());
    EXPECT_EQ(answers[0].data, (Bytes{0xA5, 0x5A, 0x3C, 0xC3}));
    EXPECT_EQ(answers[1].sw, 0x9000);
    EXPECT_EQ(answers[2].sw, 0x9000);
    // The terminal's own checksum code.
    Bytes block(write.begin() + 5, write.end());
    const uint32_t crc = cardcomm::Crc32(block.data(), block.size());
    EXPECT_EQ(answers[3].data, (Bytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
    EXPECT_EQ(answers[4].data, (Bytes{248, 0xFF}));
    EXPECT_EQ(answers[5].sw, 0x9000);
    EXPECT_EQ(answers[6].data, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(answers[7].data, (Bytes{0x80, 0x20, 0x1F, 0x9D}));  // up to the tail block, 0x9FBD
    EXPECT_EQ(answers[8].sw, 0x6A88);
    EXPECT_EQ(answers[9].sw, 0x6A02);
    EXPECT_EQ(answers[10].data, (Bytes{0xA5, 0x5A, 0x3C, 0xC3}));
}

// Images T and P keep the state number right behind the program area, in the byte 0xBFFF that
// follows their configurations' last EEPROM address: a program's store that reaches the area's
// last byte, a clear up to it and the refused commands that would reach the number leave it
// alone, and GET STATE still answers TEST.
TEST(OsCommands, SorvikStateNumberLiesBehindTheProgramArea)
{
    testsupport::CardProgram p;
    p.commands.push_back({0x80, 0x01, 0, "last"});
    p.Label("last")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUCWW, {0xA5, 0x5A})
        .Op(Opcode::POEWW, {0xBF, 0xFD})
        .Op(Opcode::EXIT);
    for (const uint8_t variant : {kImageT, kImageP}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        cardtest::Card card(p.Eeprom(), variant);
        ASSERT_EQ(card.Eeprom(0xBFFF), 0x00);  // LOAD
        const auto a = card.Session({
            {0xC0, 0x0C, 0x02, 0x00},                          // SET STATE TEST: the number 1
            {0xC0, 0x04, 0xBF, 0xF0, 0x02, 0x00, 0x10},        // a clear that reaches the number
            {0xC0, 0x04, 0xBF, 0xF0, 0x02, 0x00, 0x0F},        // up to the last program byte
            {0x80, 0x01, 0x00, 0x00},                          // the program's store at 0xBFFD
            {0xC0, 0x06, 0xBF, 0xFE, 0x02, 0x11, 0x22},        // a write that reaches the number
            {0xC0, 0x06, 0xBF, 0xFF, 0x01, 0x33},              // a write of the number
            {0xC0, 0x00, 0x00, 0x00, 0x01},                    // GET STATE
        });
        ASSERT_EQ(a.size(), 7u);
        const uint16_t expected[] = {0x9000, 0x6A02, 0x9000, 0x9000, 0x6A02, 0x6A02, 0x9000};
        for (size_t k = 0; k < a.size(); ++k)
            EXPECT_EQ(a[k].sw, expected[k]) << k;
        EXPECT_EQ(a[6].data, Bytes{0x02});
        EXPECT_EQ(card.Eeprom(0xBFF0), 0xFF);
        EXPECT_EQ(card.Eeprom(0xBFFD), 0xA5);
        EXPECT_EQ(card.Eeprom(0xBFFE), 0x5A);
        EXPECT_EQ(card.Eeprom(0xBFFF), 0x01);
    }
}
