// The Sorvik card: configuration files written with the configuration writer and signed with
// the test's own keys (placed in the settings) are read back into each chip family, with code
// and EEPROM bytes where the chip's own address view shows them; damaged files give the card's
// messages; the state rules and the table's optional entries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cardsim/AtmelChip.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/SorvikSelvandor.h"
#include "cardsim/TheseusGold.h"
#include "crypto/ConfigurationFields.h"
#include "crypto/ConfigurationFileWriter.h"
#include "errors/Errors.h"
#include "platform/Registry.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

using namespace cardsim;
using testsupport::Bytes;
namespace field = crypto::configfield;

namespace {

struct Description {
    std::string name = "VQ5.1";
    std::string chip = "P5CC036";
    uint32_t eepromStart = 0x1000, eepromLast = 0x7FFF;
    uint16_t stateOffset = 0x20;
    std::vector<uint32_t> table = {0x08, 0x81, 0x0A, 0x0B, 0, 0x1234};
    std::vector<crypto::ConfigurationBlock> code = {{0, {0x02, 0x00, 0x10}}};
    bool hasEeprom = true;
    std::vector<crypto::ConfigurationBlock> eeprom;
};

class SorvikEditionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < 16; ++i) {
            keys.description[i] = uint8_t(0x10 + i);
            keys.code[i] = uint8_t(0x40 + 3 * i);
            keys.eepromData[i] = uint8_t(0x90 + 5 * i);
        }
        keys.curve = crypto::BuiltInConfigurationKeys().curve;
        for (size_t i = 1; i < keys.privateKey.size(); ++i) keys.privateKey[i] = uint8_t(0x31 * i + 7);
        std::array<uint8_t, crypto::EC161Curve::PointSize> publicKey{};
        ASSERT_TRUE(keys.PublicKey(publicKey));
        SetKey("DescriptionKey", keys.description.data(), 16);
        SetKey("CodeKey", keys.code.data(), 16);
        SetKey("EepromDataKey", keys.eepromData.data(), 16);
        SetKey("PublicKey", publicKey.data(), publicKey.size());
    }

    void SetKey(const char* name, const uint8_t* bytes, size_t size) {
        platform::RegKey key = nullptr;
        ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                         "Software\\Velmora\\SelvandorV7\\ConfigurationKeys",
                                         platform::RegReadWrite, &key),
                  platform::RegSuccess);
        std::string hex;
        char pair[3];
        for (size_t i = 0; i < size; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
            hex += pair;
        }
        EXPECT_EQ(platform::RegSetValue(key, name, platform::REG_SZ, hex.data(), uint32_t(hex.size())),
                  platform::RegSuccess);
        platform::RegCloseKey(key);
    }

    static crypto::ConfigurationContent Content(const Description& d) {
        crypto::ConfigurationContent c;
        auto& desc = c.description;
        desc.values.fill(0xFFFF);
        desc.values[18] = 0;
        desc.typeText = d.name;
        desc.text2 = d.chip;
        auto set = [&](size_t offset, uint32_t v) {
            for (int i = 0; i < 4; ++i) desc.fixedPart[offset + size_t(i)] = uint8_t(v >> (8 * i));
        };
        set(field::kVmType, uint32_t(d.name[2] - '0'));
        uint32_t minor = uint32_t(d.name[4] - '0');
        if (d.name.size() > 5 && d.name[5] >= '0' && d.name[5] <= '9') minor = minor * 10 + uint32_t(d.name[5] - '0');
        set(field::kVersion, minor);
        set(field::kEepromStart, d.eepromStart);
        set(field::kEepromLast, d.eepromLast);
        desc.values[field::kStateOffsetValue] = d.stateOffset;
        c.codeWords = d.table;
        c.codeBlocks = d.code;
        c.hasEepromData = d.hasEeprom;
        c.eepromBlocks = d.eeprom;
        return c;
    }

    std::string WriteConfiguration(const Description& d, const std::function<void(Bytes&)>& damage = {}) {
        Bytes file = crypto::WriteConfigurationFile(Content(d), keys);
        if (damage) damage(file);
        const std::string path = (folder.path / ("c" + std::to_string(files++) + ".vqf")).string();
        testsupport::WriteFile(path, file);
        return path;
    }

    // The card of a configuration file opened directly.
    std::unique_ptr<SorvikSelvandor> Card(const std::string& path) {
        machine::ImageFileReader reader;
        reader.Open(path, false);
        return std::make_unique<SorvikSelvandor>(reader);
    }

    // A card image of the operating system `os` that names the configuration file.
    std::string ImageNaming(const std::string& configuration, const std::string& os = "VQ5.1") {
        using namespace testsupport;
        const std::string path = (folder.path / ("i" + std::to_string(files++) + ".img")).string();
        Bytes conf;
        for (char c : configuration) {
            conf.push_back(uint8_t(c));
            conf.push_back(0);
        }
        WriteFile(path, File("VQIF", {Vers(), Vmtp(Text(os)), Section("CONF", conf),
                                      Section("EEPR", SegmentList(0x1000, 0x100, {{0x1000, {0x42}}})),
                                      Section("LOAD", {2})}));
        return path;
    }

    // The message of the FatalError that building the card of an image naming the
    // configuration raises; empty when it succeeds.
    std::string Message(const std::string& configuration, const std::string& os = "VQ5.1") {
        try {
            CreateSelvandorMachine(ImageNaming(configuration, os));
            return "";
        } catch (const cardcomm::FatalError& e) {
            return e.text;
        }
    }

    testsupport::TempFolder folder{"sorvik"};
    testsupport::TempFolder registry{"sorvik-registry"};
    testsupport::ScopedEnvironment environment{"VQ_REGISTRY_DIR", registry.path.string()};
    crypto::ConfigurationSigningKeys keys;
    int files = 0;
};

// The file's first section header lies at offset 8; a signed section starts after VERS (12
// bytes) and VMTP (8 + text).
size_t FirstSectionOffset(const std::string& name) { return 8 + 12 + 8 + name.size(); }

TEST_F(SorvikEditionTest, DamagedFilesGiveTheCardsMessages) {
    Description good;
    struct Case {
        const char* what;
        std::function<void(Description&)> change;
        std::function<void(Bytes&)> damage;
        const char* message;  // %s: the file
    };
    const size_t body = FirstSectionOffset(good.name) + 16;
    const Case cases[] = {
        {"wrong tag", {}, [](Bytes& f) { f[3] = 'X'; }, "%s is not a Velmora Configuration File"},
        {"too old", {}, [](Bytes& f) { f[17] = 0; }, "%s: obsolete version (contact Velmora for upgrade)"},
        {"too new", {}, [](Bytes& f) { f[19] = 24; }, "%s: unknown version (software update required)"},
        {"signature", {}, [](Bytes& f) { f.back() ^= 1; }, "%s: invalid configuration file"},
        {"body byte", {}, [body](Bytes& f) { f[body + 20] ^= 0x40; }, "%s: invalid configuration file"},
        {"truncated section",
         {},
         [](Bytes& f) {
             f.erase(f.end() - 30, f.end());
             const uint32_t rest = uint32_t(f.size() - 8);
             for (int i = 0; i < 4; ++i) f[4 + size_t(i)] = uint8_t(rest >> (8 * i));
         },
         "%s: error reading configuration file"},
        {"code too large for the chip",
         [](Description& d) { d.code = {{0x20000 - 1, {1, 2}}}; },
         {},
         "%s: invalid configuration file"},
        {"chip name unknown", [](Description& d) { d.chip = "P5CC999"; }, {}, "%s: error loading configuration file"},
        {"table too short", [](Description& d) { d.table.resize(5); }, {}, "%s: invalid configuration file"},
        {"EEPROM block beyond the window",
         [](Description& d) { d.eeprom = {{0xC00000 + 0x8F40 - 1, {1, 2}}}; },
         {},
         "%s: invalid configuration file"},
        {"EEPROM block outside both areas",
         [](Description& d) { d.eeprom = {{0xD00000, {1}}}; },
         {},
         "%s: invalid configuration file"},
    };
    for (const Case& c : cases) {
        Description d = good;
        if (c.change) c.change(d);
        const std::string path = WriteConfiguration(d, c.damage);
        char expected[256];
        std::snprintf(expected, sizeof expected, c.message, path.c_str());
        EXPECT_EQ(Message(path), expected) << c.what;
    }
    // A key that is not the signer's: the description's version check fails.
    const std::string path = WriteConfiguration(good);
    uint8_t other[16] = {1};
    SetKey("DescriptionKey", other, 16);
    EXPECT_EQ(Message(path), path + ": invalid configuration file");
    // A file that is not there.
    const std::string missing = (folder.path / "none.vqf").string();
    machine::ImageFileReader reader;
    reader.configFileName = missing;
    reader.vmType = 5;
    try {
        SorvikSelvandor card(reader);
        ADD_FAILURE() << "built a card without its file";
    } catch (const cardcomm::FatalError& e) {
        EXPECT_EQ(std::string(e.text), missing + ": configuration file not found");
    }
}

TEST_F(SorvikEditionTest, ImageAndConfigurationMustBelongTogether) {
    // The image names VQ5.1; configurations of another version, type or name are refused.
    Description d;
    const std::string configuration = WriteConfiguration(d);
    const std::string loading = configuration + ": error loading configuration file";
    EXPECT_EQ(Message(configuration, "VQ5.2"), loading);
    EXPECT_EQ(Message(configuration, "VQ5.1 REV A"), loading);
    EXPECT_EQ(Message(configuration, "VQ4.1"), loading);
    // The matching image loads its EEPROM and its state.
    auto card = CreateSelvandorMachine(ImageNaming(configuration));
    EXPECT_EQ(card->memory[0x1000], 0x42);
    EXPECT_EQ(card->GetState(nullptr), 2);
    // An image without a configuration name is no Sorvik card.
    machine::ImageFileReader reader;
    reader.vmType = 5;
    try {
        SorvikSelvandor c(reader);
        ADD_FAILURE();
    } catch (const cardcomm::FileException& e) {
        EXPECT_EQ(e.code, cardcomm::feCardType);
    }
}

TEST_F(SorvikEditionTest, P5CxChipTakesCodeEepromAndChipData) {
    Description d;
    d.table = {0x08, 0x81, 0x0A, 0x0B, 0x1100, 0x1234, 0x800200};
    d.code = {{0x10, {0x12, 0x34}}, {0x1FFFF, {0x77}}};
    d.eeprom = {{0xC01000 + 0x20, {0x03}}, {0xC01100, {0xAB, 0xCD}}, {0xDFFFE1, {0x5A}}};
    auto card = Card(WriteConfiguration(d));
    auto& chip = static_cast<P5CxChip&>(card->Chip());
    EXPECT_STREQ(chip.ChipName(), "P5CC036");
    EXPECT_EQ(*chip.DataPointer(0x800010), 0x12);
    EXPECT_EQ(*chip.DataPointer(0x800011), 0x34);
    EXPECT_EQ(*chip.DataPointer(0x81FFFF), 0x77);
    EXPECT_EQ(*chip.DataPointer(0xC01100), 0xAB);
    EXPECT_EQ(*chip.DataPointer(0xDFFFE1), 0x5A);
    // The card machine sees EEPROM offsets.
    EXPECT_EQ(card->memory[0x1101], 0xCD);
    EXPECT_EQ(chip.hookAddress, 0x800200u);
    // The fetch, then the P-code registers; the table holds the PC's location - 1.
    EXPECT_EQ(card->fetchAddress, 0x08u);
    EXPECT_EQ(card->pcRegister, 0x82u);
    EXPECT_EQ(card->spRegister, 0x0Au);
    EXPECT_EQ(card->fpRegister, 0x0Bu);
    // State bits 3 at 0x1020: the chip-data byte 0x60 is set.
    EXPECT_EQ(card->CardStateBits(), 3);
    EXPECT_EQ(*chip.DataPointer(0xDFFF80 + 0x60), 0xFF);
    // The program word at 0x1100 is not zero, the state is 3: a runnable program.
    bool runnable = false;
    EXPECT_EQ(card->GetState(&runnable), 3);
    EXPECT_TRUE(runnable);
    EXPECT_EQ(card->ProgramAddress(), 0x1234);
    card->memory[0x1100] = card->memory[0x1101] = 0;
    EXPECT_EQ(card->ProgramAddress(), 0);
    card->GetState(&runnable);
    EXPECT_FALSE(runnable);

    // Exactly six entries: no hook. Without EEPROM data the state bits are 0.
    Description six;
    six.hasEeprom = false;
    auto plain = Card(WriteConfiguration(six));
    auto& plainChip = static_cast<P5CxChip&>(plain->Chip());
    EXPECT_EQ(plainChip.hookAddress, P5CxChip::kNoHook);
    EXPECT_NE(*plainChip.DataPointer(0xDFFF80 + 0x60), 0xFF);
}

TEST_F(SorvikEditionTest, TheseusGoldChipsTakeCodeAndEeprom) {
    Description d96;
    d96.chip = "TheseusGold96";
    d96.code = {{0, {0x02, 0x80, 0x00}}, {0xFFFF, {0x22}}};
    d96.eeprom = {{0x1010, {0x5A, 0xA5}}};  // offsets in the chip's EEPROM
    auto card = Card(WriteConfiguration(d96));
    auto& gold = static_cast<TheseusGold&>(card->Chip());
    // Flat chip space of the Gold 96: OTP from 0, EEPROM from 0x10000.
    EXPECT_EQ(*gold.PhysicalPointer(0x0000), 0x02);
    EXPECT_EQ(*gold.PhysicalPointer(0xFFFF), 0x22);
    EXPECT_EQ(*gold.PhysicalPointer(0x10000 + 0x1010), 0x5A);
    EXPECT_EQ(card->memory[0x1011], 0xA5);
    EXPECT_EQ(gold.inputFlushAddress, EmosynChip::kNoHook);  // six entries
    EXPECT_EQ(card->fetchAddress, 0x08u);
    EXPECT_EQ(card->pcRegister, 0x81u);
    EXPECT_EQ(card->spRegister, 0x0Au);

    // Gold 48: the code's first 1 KB is the ROM, the rest lies at its chip addresses.
    Description d48 = d96;
    d48.chip = "TheseusGold48";
    d48.eepromStart = 0x4100;
    d48.eepromLast = 0x7FFF;
    d48.code = {{0, Bytes(0x400, 0xA7)}, {0x8000, {0x90, 0x12}}};
    d48.table.push_back(0x8123);  // the input flush
    auto small = Card(WriteConfiguration(d48));
    auto& gold48 = static_cast<TheseusGold&>(small->Chip());
    uint32_t romFirst = 0, romEnd = 0;
    const uint8_t* rom = gold48.KindBuffer(TheseusGold::kRom, romFirst, romEnd);
    ASSERT_EQ(romEnd, 0x400u);
    EXPECT_EQ(rom[0], 0xA7);
    EXPECT_EQ(rom[0x3FF], 0xA7);
    EXPECT_EQ(small->memory[0x3FF], 0x00);  // moved out of the chip memory
    EXPECT_EQ(small->memory[0x8001], 0x12);
    EXPECT_EQ(small->memory[0x5010], 0x5A);  // EEPROM 0x4000 + 0x1010
    EXPECT_EQ(gold48.inputFlushAddress, 0x8123u);

    // A card offset: the card sees the chip's EEPROM 0x4000-0x7FFF at 0x8000-0xBFFF.
    crypto::ConfigurationContent shifted = Content(d48);
    shifted.description.fixedPart[field::kCardOffset + 1] = 0x40;
    shifted.eepromBlocks = {{0x14, {0xF0}}};
    for (int i = 0; i < 4; ++i) {
        shifted.description.fixedPart[field::kEepromStart + size_t(i)] = uint8_t(0x8020 >> (8 * i));
        shifted.description.fixedPart[field::kEepromLast + size_t(i)] = uint8_t(0xBFFE >> (8 * i));
    }
    const std::string path = (folder.path / "shifted.vqf").string();
    testsupport::WriteFile(path, crypto::WriteConfigurationFile(shifted, keys));
    auto offsetCard = Card(path);
    EXPECT_EQ(offsetCard->memory[0x8014], 0xF0);
    EXPECT_EQ(*offsetCard->Chip().PhysicalPointer(0x10000 + 0x14), 0xF0);  // flat EEPROM at 0x10000
    EXPECT_EQ(offsetCard->memory[0x8000], 0x01);  // the chip's identification at 0x4000
    EXPECT_EQ(offsetCard->memory[0xC001], 0x12);  // chip OTP 0x8001
    offsetCard->memory[0x100] = 0x77;             // below the chip: padding only
    EXPECT_EQ(offsetCard->memory[0x100], 0x77);

    // State bits set (the state byte at the EEPROM start + 0x20): the byte cleared is the chip's
    // last EEPROM byte 0x7FFF (erased before), which the card sees at 0xBFFF; chip memory 0x3FFF
    // stays.
    shifted.eepromBlocks = {{0x40, {0x01}}};
    shifted.codeBlocks.push_back({0x3FFF, {0x66}});
    testsupport::WriteFile(path, crypto::WriteConfigurationFile(shifted, keys));
    auto stateCard = Card(path);
    ASSERT_EQ(static_cast<SorvikSelvandor&>(*stateCard).CardStateBits(), 1);
    EXPECT_EQ(stateCard->memory[0xBFFF], 0x00);
    EXPECT_EQ(*stateCard->Chip().PhysicalPointer(0x10000 + 0x3FFF), 0x00);
    EXPECT_EQ(stateCard->memory[0x7FFF], 0x66);
}

TEST_F(SorvikEditionTest, AtmelChipTakesCodeAndHooks) {
    Description d;
    d.chip = "AT90SC3232C";
    d.eepromStart = 0x2000;
    d.eepromLast = 0x9EFF;
    d.hasEeprom = false;
    d.table = {0x400, 0x410, 0x420, 0x500, 0x502, 0x503, 0x504, 0, 0x2100};
    d.code = {{0x100, {0x0C, 0x94}}, {0x12000 + 0x20, {0x07}}};  // code, then EEPROM via code space
    auto card = Card(WriteConfiguration(d));
    auto& chip = static_cast<AtmelChip&>(card->Chip());
    EXPECT_EQ(chip.Space()[0x100], 0x0C);
    EXPECT_EQ(card->memory[0x2020], 0x07);  // data space 0x2020 is code space 0x12020
    EXPECT_EQ(chip.sendHook, 0x400u);
    EXPECT_EQ(chip.receiveHook, 0x410u);
    EXPECT_EQ(chip.receiveReturn, 0x420u);
    EXPECT_EQ(chip.flushHook, AtmelChip::kNoHook);
    EXPECT_EQ(card->memory[0x9FBF], 0);
    EXPECT_EQ(card->fetchAddress, 0x500u);
    EXPECT_EQ(card->pcRegister, 0x502u);
    EXPECT_EQ(card->fpRegister, 0x504u);
    EXPECT_EQ(card->programAddress, 0x2100u);

    d.table.resize(8);
    const std::string shortTable = WriteConfiguration(d);
    EXPECT_EQ(Message(shortTable), shortTable + ": invalid configuration file");
}

TEST_F(SorvikEditionTest, StateRules) {
    // Machine type 3: the state lies behind the EEPROM area; state 2 reads back as 3.
    Description d;
    d.name = "VQ3.12";
    d.hasEeprom = false;
    auto card = Card(WriteConfiguration(d));
    card->SetState(2);
    EXPECT_EQ(card->memory[0x8000], 1);
    EXPECT_EQ(card->GetState(nullptr), 3);
    card->SetState(0);  // counts as 1
    EXPECT_EQ(card->GetState(nullptr), 1);
    EXPECT_EQ(card->memory[0x1020] & 0x83, 1);

    // Other types keep the state in the low three bits of the state byte.
    Description five;
    five.hasEeprom = false;
    auto other = Card(WriteConfiguration(five));
    other->memory[0x1020] = 0xFF;
    other->SetState(4);
    EXPECT_EQ(other->memory[0x1020], 0xFC);
    EXPECT_EQ(other->GetState(nullptr), 4);

    // Layout flag 0x20: the state area at the end of EEPROM, tail length 0x40, offset 2, and one
    // more byte for a size value of 0x1000.
    crypto::ConfigurationContent c = Content(five);
    c.description.fixedPart[field::kLayoutFlags] = 0x20;
    c.description.fixedPart[field::kTailLength] = 0x40;
    c.description.values[field::kStateOffsetValue] = 2;
    c.description.fixedPart[field::kSizeValue + 1] = 0x10;
    const std::string path = (folder.path / "tail.vqf").string();
    testsupport::WriteFile(path, crypto::WriteConfigurationFile(c, keys));
    auto tail = Card(path);
    EXPECT_EQ(tail->StateByteAddress(), 0x7FFF + 1 - 0x40 + 2 + 1);
}

TEST_F(SorvikEditionTest, DebuggerAddressesOfMachineType6) {
    struct Case {
        const char* os;
        int32_t expected;
    };
    const Case cases[] = {{"VQ6.5 REV A", 1622}, {"VQ6.5 REV C", 1622}, {"VQ6.5 REV D", 1618},
                          {"VQ6.5 REV H", 1858}, {"VQ6.5 REV I", -1},  {"VQ6.5 REV DD", -1}};
    for (const Case& c : cases) {
        Description d;
        d.chip = "TheseusGold96";
        d.name = c.os;
        d.hasEeprom = false;
        auto card = Card(WriteConfiguration(d));
        EXPECT_EQ(card->debuggerAddressB, c.expected) << c.os;
        EXPECT_EQ(card->debuggerAddressA, -1) << c.os;
        EXPECT_EQ(static_cast<EmosynChip&>(card->Chip()).secondHookAddress, EmosynChip::kNoHook);
    }
    // Entries 7 and 9 given: they are the debugger addresses.
    Description d;
    d.chip = "TheseusGold96";
    d.name = "VQ6.5 REV D";
    d.hasEeprom = false;
    d.table = {8, 0x81, 0x0A, 0x0B, 0, 0x1234, 0x300, 0x777, 0, 0x888};
    auto card = Card(WriteConfiguration(d));
    EXPECT_EQ(card->debuggerAddressA, 0x777);
    EXPECT_EQ(card->debuggerAddressB, 0x888);
}

TEST_F(SorvikEditionTest, ConfigurationCardWrittenBackReadsBackEqual) {
    Description d;
    d.eeprom = {{0xC01000 + 0x20, {0x02}}};  // state PERS
    const std::string configuration = WriteConfiguration(d);
    auto card = CreateSelvandorMachine(configuration);
    auto& sorvik = static_cast<SorvikSelvandor&>(*card);
    for (uint32_t a = 0x1100; a < 0x1180; ++a) card->memory[a] = uint8_t(a * 7);
    const std::string image = (folder.path / "card.img").string();
    SorvikSelvandor::WriteCardImage(sorvik, image, configuration);
    auto again = CreateSelvandorMachine(image);
    EXPECT_EQ(again->GetState(nullptr), 2);
    EXPECT_EQ(std::memcmp(again->memory + 0x1000, card->memory + 0x1000, 0x7000), 0);
}

}  // namespace
