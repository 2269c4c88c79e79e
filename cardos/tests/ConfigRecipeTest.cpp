// Recipes of configuration files: the images, symbols and table they name end up where the
// card reads them, and the tree's own signing key matches the kit's built-in public key, so the
// files it signs are read with the default settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cardos/ConfigRecipe.h"
#include "crypto/ConfigurationFields.h"
#include "errors/Errors.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

namespace {

namespace field = crypto::configfield;

// One Intel HEX data record and its checksum.
std::string Record(uint16_t address, std::initializer_list<uint8_t> bytes, uint8_t type = 0) {
    // The checksum covers the length, both address bytes, the type and the data, and makes the
    // whole record add up to 0 modulo 256. Record(0x0012, {0xCC}) sums to 01 + 00 + 12 + 00 + CC =
    // DF, so it ends in 21: ":01001200CC21".
    unsigned sum = unsigned(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", unsigned(bytes.size()), address, type);
    std::string line = text;
    for (uint8_t b : bytes) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    // The outer mask matters when the low byte of the sum is 0: 0x100 - 0 would otherwise print as
    // three digits instead of 00.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// GoogleTest builds a new fixture for each test, so each one starts with a folder of its own. The
// recipes name their images without a path, which means the builder has to find them beside the
// recipe and not in the working directory.
class ConfigRecipeTest : public ::testing::Test {
protected:
    void Write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the builder opens it; a second Write to the same name replaces the content.
        std::ofstream(folder.path / name, std::ios::binary) << text;
    }
    std::string Path(const std::string& name) { return (folder.path / name).string(); }
    // The tree's key file, beside this test's folder.
    std::string TreeKey() const {
        // Goes up two levels from the test data directory. The macro must not end in a separator,
        // or the first parent_path() would strip only that.
        return (std::filesystem::path(VQ_TEST_DATA_DIR).parent_path().parent_path() / "config" / "signing-key.txt")
            .string();
    }

    testsupport::TempFolder folder{"recipe"};
};

TEST_F(ConfigRecipeTest, RecipeGivesTheCardsConfiguration) {
    // P5Cx code at chip addresses (extended linear address 0x80), EEPROM in the window.
    Write("os.hex", Record(0, {0x00, 0x80}, 4) + Record(0x0010, {0xAA, 0xBB}) + Record(0x0012, {0xCC}) +
                        Record(0x0100, {0xDD}) + ":00000001FF\n");
    // The type 4 record supplies the upper 16 address bits, 0x00C0, so the byte at 0x1020 lies at
    // chip address 0xC01020.
    Write("ee.hex", Record(0, {0x00, 0xC0}, 4) + Record(0x1020, {0x01}) + ":00000001FF\n");
    Write("os.sym", "PCODE_PC 0x08\n# comment\nPROGRAM 0x1234\n");
    // The table mixes symbols from os.sym with hexadecimal, decimal and negative numbers, and the
    // ATR text carries escaped quotes, so each notation is checked once below.
    Write("card.recipe", "name \"VQ5.2 REV A\"\nchip P5CC036\ncode os.hex\neeprom ee.hex\nsymbols os.sym\n"
                         "eeprom-start 0x1000\neeprom-last 0x8000\nstate-offset 0x20\n"
                         "table PCODE_PC 0x80 10 11 0 PROGRAM -1\n"
                         "default-atr \"(TB1,HB=\\\"x\\\")\"\nsysvar SW1 86 byte\nsysvar P1P2 109 integer ro\n");
    const crypto::ConfigurationContent c = cardos::BuildConfigurationFromRecipe(Path("card.recipe"));
    EXPECT_EQ(c.description.typeText, "VQ5.2 REV A");
    EXPECT_EQ(c.description.text2, "P5CC036");
    EXPECT_EQ(c.description.text3, "(TB1,HB=\"x\")");
    // Type and version come out of the name: "VQ5.2" gives 5 and 2, and the text after them stays
    // only in typeText.
    EXPECT_EQ(c.description.Field(field::kVmType), 5u);
    EXPECT_EQ(c.description.Field(field::kVersion), 2u);
    EXPECT_EQ(c.description.Field(field::kEepromStart), 0x1000u);
    EXPECT_EQ(c.description.Field(field::kEepromLast), 0x8000u);
    EXPECT_EQ(c.description.values[field::kStateOffsetValue], 0x20);
    // PCODE_PC resolves to 8 and PROGRAM to 0x1234, while -1 is stored as the 32-bit word
    // 0xFFFFFFFF.
    EXPECT_EQ(c.codeWords, (std::vector<uint32_t>{8, 0x80, 10, 11, 0, 0x1234, 0xFFFFFFFF}));
    // Consecutive records join into one block; offsets in the code memory.
    ASSERT_EQ(c.codeBlocks.size(), 2u);
    // The two bytes at 0x10 end where the record at 0x12 begins, hence one block of three; the gap
    // up to 0x100 starts the second. The 0x800000 of the chip addresses is gone from the offsets.
    EXPECT_EQ(c.codeBlocks[0].offset, 0x10u);
    EXPECT_EQ(c.codeBlocks[0].bytes, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(c.codeBlocks[1].offset, 0x100u);
    ASSERT_TRUE(c.hasEepromData);
    ASSERT_EQ(c.eepromBlocks.size(), 1u);
    EXPECT_EQ(c.eepromBlocks[0].offset, 0xC01020u);  // P5Cx EEPROM blocks keep chip addresses
    ASSERT_EQ(c.description.records.size(), 2u);
    EXPECT_EQ(c.description.records[1].text, "P1P2");
    EXPECT_EQ(c.description.records[1].bytes[0], 109);
    EXPECT_EQ(c.description.records[1].bytes[4], 1);  // Integer
    EXPECT_EQ(c.description.records[1].bytes[8], 1);  // read-only

    // Theseus EEPROM data are stored from the chip's first EEPROM byte (the card's eeprom-base).
    Write("gold.hex", Record(0x8010, {0x5A}) + ":00000001FF\n");
    Write("gold.recipe", "name VQ5.1\nchip TheseusGold48\ncode os.hex\neeprom gold.hex\n"
                         "eeprom-start 0x4100\neeprom-last 0x7FFF\ntable 8 0x81 10 11 0 0x4200\n");
    EXPECT_THROW(cardos::BuildConfigurationFromRecipe(Path("gold.recipe")), std::runtime_error);  // code at 0x800010
    // Here gold.hex serves as both code and EEPROM image, since os.hex lies beyond what this chip
    // accepts as code.
    Write("gold.recipe", "name VQ3.12\nchip TheseusGold48\ncode gold.hex\neeprom gold.hex\neeprom-base 0x8000\n"
                         "card-offset 0x4000\neeprom-start 0x8020\neeprom-last 0xBFFE\ntable 8 0x81 10 11 0 0x4200\n"
                         "eeprom-heap-pointer 0x401E\nchain-heads 0x4020 0x4022 0 0x4026\n");
    const crypto::ConfigurationContent g = cardos::BuildConfigurationFromRecipe(Path("gold.recipe"));
    // The multi-application values: the EEPROM heap's pointer, the key, ACR, privilege and flag
    // chain heads (a 0 stays 0 in the file; the reader makes it 0xFFFF).
    EXPECT_EQ(g.description.values[field::kEepromHeapPointerValue], 0x401E);
    EXPECT_EQ(g.description.values[field::kChainHeadValues], 0x4020);
    EXPECT_EQ(g.description.values[field::kChainHeadValues + 1], 0x4022);
    EXPECT_EQ(g.description.values[field::kChainHeadValues + 2], 0);
    EXPECT_EQ(g.description.values[field::kChainHeadValues + 3], 0x4026);
    ASSERT_EQ(g.eepromBlocks.size(), 1u);
    // 0x8010 less the eeprom-base of 0x8000. The P5Cx block above had no such subtraction.
    EXPECT_EQ(g.eepromBlocks[0].offset, 0x10u);
    // This recipe has no sysvar line; the two in card.recipe took the place of the whole default
    // set instead of adding to it.
    EXPECT_EQ(g.description.records.size(), 15u);  // the default system variables
    EXPECT_EQ(g.description.Field(field::kCardOffset), 0x4000u);
}

TEST_F(ConfigRecipeTest, FaultsNameTheirPlace) {
    Write("os.hex", Record(0, {1}) + ":00000001FF\n");
    const std::string base = "chip P5CC036\ncode os.hex\neeprom-start 0x1000\neeprom-last 0x8000\n";
    struct Case {
        const char* what;
        std::string recipe;
        const char* text;  // part of the error
    };
    // Several cases have no table line at all and still expect the message about their own line,
    // so faults in a line must be reported ahead of missing entries.
    const Case cases[] = {
        {"no name", base + "table 1 2 3 4 5 6\n", "no name"},
        {"bad name", "name VQ3.1\n" + base + "table 1 2 3 4 5 6\n", "line 1"},
        {"short table", "name VQ5.1\n" + base + "table 1 2 3 4 5\n", "at least 6"},
        {"unknown symbol", "name VQ5.1\n" + base + "table 1 2 3 4 5 NOPE\n", "NOPE"},
        {"unknown key", "name VQ5.1\n" + base + "colour red\n", "line 6: unknown key colour"},
        {"twice", "name VQ5.1\nname VQ5.1\n" + base, "line 2: name given twice"},
        {"three chain heads", "name VQ6.1\n" + base + "chain-heads 1 2 3\n", "line 6: chain-heads takes four values"},
        {"a chain head past 16 bits", "name VQ6.1\n" + base + "chain-heads 1 2 3 0x10000\n", "line 6: chain-heads"},
        {"unknown chip", "name VQ5.1\nchip Z80\ncode os.hex\neeprom-start 0\neeprom-last 1\ntable 1 2 3 4 5 6\n", "Z80"},
        {"missing image", "name VQ5.1\nchip P5CC036\ncode none.hex\neeprom-start 0\neeprom-last 1\ntable 1 2 3 4 5 6\n",
         "none.hex"},
    };
    for (const Case& c : cases) {
        Write("r.recipe", c.recipe);
        try {
            cardos::BuildConfigurationFromRecipe(Path("r.recipe"));
            // Reached only if the builder accepted the recipe. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.what;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST_F(ConfigRecipeTest, TreeKeySignsFilesTheDefaultSettingsRead) {
    // An empty registry folder keeps settings of the machine running the test out of the result.
    // It is declared before the environment override and so outlives it.
    testsupport::TempFolder registry("recipe-registry");
    testsupport::ScopedEnvironment environment("VQ_REGISTRY_DIR", registry.path.string());
    const crypto::ConfigurationSigningKeys keys = cardos::ReadSigningKeys(TreeKey());
    Write("os.hex", Record(0x20, {0x42}) + ":00000001FF\n");
    Write("r.recipe", "name VQ5.1\nchip P5CC036\ncode os.hex\neeprom-start 0x1000\neeprom-last 0x8000\n"
                      "table 1 2 3 4 5 6\n");
    const auto file = crypto::WriteConfigurationFile(cardos::BuildConfigurationFromRecipe(Path("r.recipe")), keys);
    const std::string path = Path("VQ51.VQF");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    crypto::ConfigurationDescription d;
    // Zeroed and large enough for offset 0x20, so the 0x42 checked below can only have come from
    // the file.
    uint8_t code[0x40] = {};
    // Both reads use the same open file, the description first. A throw is recorded without
    // leaving the test, so the file is still closed.
    EXPECT_NO_THROW({
        d.Read(f);
        crypto::ConfigurationCode(code, sizeof code).Read(f);
    });
    std::fclose(f);
    EXPECT_EQ(code[0x20], 0x42);
    // A key file with another key is refused.
    Write("other.key", "d 0x000102030405060708090a0b0c0d0e0f1011121314\n");
    EXPECT_THROW(cardos::ReadSigningKeys(Path("other.key")), std::runtime_error);
}

}  // namespace
