// Downloads to our card operating system on the AT90SC3232C: a program compiled by drevlin -CF for
// the kit's configuration VQ3.14 comes as enciphered EEPROM writes (DES in CBC with ciphertext
// stealing under keys from the transport key table), which the card deciphers and checks in RAM.
// The card debugger's whole download passes and leaves nothing but the image; writes that are not
// the download's next command are refused; the card's DES tables are the compiler's transport key
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AvrProgramCard.h"
#include "CardDebuggerDownload.h"
#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "cardos/CardOsImages.h"
#include "cardos/CardOsLayout.h"
#include "cardos/avr/AvrCardLayout.h"
#include "machine/DebugFileReader.h"
#include "machine/SelvandorInterface.h"
#include "platform/IntelHex.h"
#include "testsupport/CardImage.h"
#include "testsupport/ScriptedCardReader.h"

using cardtest::ChipCardReader;
using machine::SelvandorInterface;
using testsupport::StatusOf;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kAvrReader = 207;
constexpr int kTest = 3;  // the terminal's numbering

// The terminal's card interface on a reader whose line ends at the AVR card of the kit's
// configuration, in state LOAD.
struct AvrOsCard {
    AvrOsCard()
    {
        auto owned = std::make_unique<ChipCardReader>(cardtest::MakeAvrCard({}), 0x102);
        reader = owned.get();
        card.EnterReader(kAvrReader, std::move(owned));
        card.readerNumber = kAvrReader;
        card.ResetCard();
    }
    uint8_t Eeprom(uint16_t address) { return reader->Card()->memory[address]; }
    Bytes Read(uint16_t address, size_t n)
    {
        Bytes out(n);
        card.ReadEeprom(address, out);
        return out;
    }
    int Sw(const std::function<void()>& call)
    {
        const int status = StatusOf(call);
        return status ? status : 0x9000;
    }

    SelvandorInterface card;
    ChipCardReader* reader = nullptr;
};

// A program compiled for the configuration with -OD: its EEPROM image and its load record's
// writes (address, the enciphered command data).
struct AvrDownload {
    AvrDownload()
    {
        std::string output;
        const bool compiled = cardtest::CompileCardSource(
            folder,
            "Declare Key 1 = &H01, &H23, &H45, &H67, &H89, &HAB, &HCD, &HEF\n"
            "Eeprom Total As Long = 7\n"
            "Command &H80 &H10 Add(a As Integer, b As Integer)\n    a = a + b\n    Total = Total + a\nEnd Command\n",
            std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OD", output);
        EXPECT_TRUE(compiled) << output;
        debug = machine::DebugFile::Read((folder.path / "prog.DBG").string());
        image = cardtest::EepromOf(debug);
        const auto* load = debug.Find("LOAD");
        if (!load) {
            ADD_FAILURE() << "no LOAD section";
            return;
        }
        writes = cardtest::LoadRecordWrites(load->data);
    }

    Bytes Plain(uint16_t address, size_t n) const
    {
        Bytes bytes;
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(image.at(address + i));
        return bytes;
    }

    testsupport::TempFolder folder{"avr-download"};
    machine::DebugFile debug;
    std::map<uint32_t, uint8_t> image;
    std::vector<std::pair<uint16_t, Bytes>> writes;
};

// The card debugger's download (SET STATE LOAD, GET STATE, the size, the clear, a reset, the
// enciphered write records, every checksum record against the card's CRC-16, SET STATE TEST)
// passes, and the EEPROM afterwards is the compiled image byte for byte over the program area but
// for the card state bits that SET STATE keeps in the algorithm byte; then the program runs.
TEST(AvrCardDownload, DebuggerDownloadLeavesNothingButTheImage)
{
    AvrDownload download;
    ASSERT_GE(download.writes.size(), 2u);
    AvrOsCard os;
    EXPECT_EQ(cardtest::DebuggerDownload(os.card, download.debug, 8192, kTest), std::vector<uint16_t>{});
    std::vector<uint32_t> differing;
    for (const auto& [address, value] : download.image) {
        const uint8_t mask = address == AVR_STATE_BITS ? 0xFC : 0xFF;
        if ((os.Eeprom(uint16_t(address)) ^ value) & mask)
            differing.push_back(address);
    }
    EXPECT_EQ(differing, std::vector<uint32_t>{});
    EXPECT_EQ(os.Eeprom(AVR_STATE_BITS) & 3, 2);
    // 3 + 4 = 7, and the EEPROM Long goes from 7 to 14.
    std::copy_n(Bytes{0x80, 0x10, 0, 0, 4, 0, 3, 0, 4, 4}.begin(), 10, os.card.buffer.begin());
    EXPECT_EQ(os.Sw([&] { os.card.SendBuffer(10); }), 0x9000);
    EXPECT_EQ(Bytes(os.card.buffer.begin(), os.card.buffer.begin() + os.card.responseLength), (Bytes{0, 7, 0, 4}));
}

// In LOAD a write that is not the download's next command is refused with 66C3 and writes
// nothing: a tampered first or last block, the plain data, the second command first, the first
// command again. The refusals leave the chaining value alone, so the download goes on; a reset
// starts it again from zero. In TEST the terminal's plain data are written as they come.
TEST(AvrCardDownload, LoadRefusesWritesThatAreNotTheDownload)
{
    AvrDownload download;
    ASSERT_GE(download.writes.size(), 2u);
    const uint16_t first = download.writes[0].first, second = download.writes[1].first;
    const Bytes& command = download.writes[0].second;
    const Bytes& next = download.writes[1].second;
    const size_t n = command.size() - 8;
    AvrOsCard os;
    const uint16_t areaSize = AVR_PROGRAM_END - AVR_EEPSYS;
    EXPECT_EQ(os.Sw([&] { os.card.ClearEeprom(0x8020, areaSize); }), 0x9000);
    os.card.ResetCard();

    Bytes tamperedHead = command, tamperedTail = command;
    tamperedHead.front() ^= 0x01;
    tamperedTail.back() ^= 0x80;
    const struct {
        const char* what;
        uint16_t address;
        Bytes data;
    } refused[] = {
        {"a tampered first block", first, tamperedHead},
        {"a tampered last block", first, tamperedTail},
        {"the plain data", first, download.Plain(first, n)},
        {"the second command first", second, next},
    };
    for (const auto& r : refused)
        EXPECT_EQ(os.Sw([&] { os.card.WriteEeprom(r.address, r.data); }), 0x66C3) << r.what;
    EXPECT_EQ(os.Read(first, n), Bytes(n, 0xFF));
    EXPECT_EQ(os.Sw([&] { os.card.WriteEeprom(first, command); }), 0x9000);
    EXPECT_EQ(os.Read(first, n), download.Plain(first, n));
    EXPECT_EQ(os.Sw([&] { os.card.WriteEeprom(first, command); }), 0x66C3) << "the first command again";
    os.card.ResetCard();
    EXPECT_EQ(os.Sw([&] { os.card.WriteEeprom(second, next); }), 0x66C3) << "the second command after a reset";
    EXPECT_EQ(os.Read(second, next.size() - 8), Bytes(next.size() - 8, 0xFF));
    EXPECT_EQ(os.Sw([&] { os.card.WriteEeprom(first, command); }), 0x9000);
    EXPECT_EQ(os.Sw([&] { os.card.WriteEeprom(second, next); }), 0x9000);
    EXPECT_EQ(os.Read(second, next.size() - 8), download.Plain(second, next.size() - 8));

    os.card.SetState(kTest);
    const Bytes two = {0x12, 0x34};
    EXPECT_EQ(os.Sw([&] { os.card.WriteEeprom(first, two); }), 0x9000);
    EXPECT_EQ(os.Read(first, 2), two);
}

// The card's DES tables (the key schedule's shifts with a 0 behind them, then the S-boxes) are
// laid out as image B's, so that from their second byte on they are the transport key table that
// the compiler enciphers downloads with by default.
TEST(AvrCardDownload, TheDesTablesAreTheCompilersTransportKeyTable)
{
    std::ifstream nm(CARDOS_AVR_NM);
    std::string value, kind, name;
    uint32_t tables = 0;
    while (nm >> value >> kind >> name)
        if (name == "des_tables")
            tables = uint32_t(std::stoul(value, nullptr, 16));
    // (the symbol's data address; the card EEPROM's code space lies 0x10000 higher)
    ASSERT_GE(tables, 0x802000u);
    std::map<uint32_t, uint8_t> code;
    for (const platform::IntelHexBlock& block : platform::ReadIntelHexFile(CARDOS_AVR_IHX))
        for (size_t i = 0; i < block.bytes.size(); ++i)
            code[block.address + uint32_t(i)] = block.bytes[i];
    Bytes table;
    for (uint32_t i = 1; i < 1 + CARDOS_B_TRANSPORT_TABLE_LENGTH; ++i) {
        const auto found = code.find(tables - 0x800000 + 0x10000 + i);
        ASSERT_NE(found, code.end());
        table.push_back(found->second);
    }
    EXPECT_EQ(table, Bytes(std::begin(cardos::kCardOsImageBTransportTable), std::end(cardos::kCardOsImageBTransportTable)));
}

}  // namespace
