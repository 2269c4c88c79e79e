// The configuration writer: what it writes is read back whole by the reader (whose format is
// checked against openssl in ConfigurationFileTest), its description section deciphers with
// openssl to the fields in file order, and a change of any signed byte is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/ConfigurationFileWriter.h"
#include "errors/Errors.h"
#include "testsupport/Oracles.h"
#include "testsupport/TempFolder.h"

using namespace crypto;
using testsupport::Bytes;

namespace {

struct Keys : ConfigurationKeyProvider {
    ConfigurationSigningKeys signer;
    std::array<uint8_t, EC161Curve::PointSize> publicKey{};
    // The curve must be set before PublicKey is called, since the point is computed on it. Byte 0
    // of the private key is left zero, as in a scalar below 2^160, and two objects built here hold
    // the same keys.
    Keys() {
        for (size_t i = 0; i < 16; ++i) {
            signer.description[i] = uint8_t(i);
            signer.code[i] = uint8_t(0x20 + i);
            signer.eepromData[i] = uint8_t(0x40 + i);
        }
        signer.curve = BuiltInConfigurationKeys().curve;
        for (size_t i = 1; i < signer.privateKey.size(); ++i) signer.privateKey[i] = uint8_t(0x55 ^ i);
        EXPECT_TRUE(signer.PublicKey(publicKey));
    }
    bool Key(ConfigurationSection section, SectionKey& key) const override {
        // The reader gets the very section keys the writer enciphers with, but only the public
        // half of the signing key.
        key = section == ConfigurationSection::Description ? signer.description
              : section == ConfigurationSection::Code      ? signer.code
                                                           : signer.eepromData;
        return true;
    }
    bool SignatureKey(std::array<uint8_t, EC161Curve::RecordSize>& curve,
                      std::array<uint8_t, EC161Curve::PointSize>& key) const override {
        curve = signer.curve;
        key = publicKey;
        return true;
    }
};

ConfigurationContent Sample() {
    ConfigurationContent c;
    ConfigurationDescription& d = c.description;
    d.typeText = "VQ5.1";
    d.text2 = "P5CC036";
    d.text3 = "(TB1)";
    d.fixedPart[0x08] = 5;
    // Not zero on purpose: the reader turns a zero in this field into 254, so a zero would not
    // come back as written. The values below start at 0x100 for a like reason, as a zero in entry
    // 19 is read as 0xFFFF.
    d.fixedPart[0x98] = 77;
    for (size_t i = 0; i < d.values.size(); ++i) d.values[i] = uint16_t(0x100 + i);
    d.records.push_back({{1, 2, 3}, "SW1"});
    d.block[270] = 0xEE;
    d.listB.push_back({0x1234, "b"});
    d.listC.push_back({0xCAFEF00D, "c"});
    d.listD = {7, 8};
    d.listE.push_back({1, 2, "e"});
    d.listF.push_back({"f", {{1, 2, 3, 4, 5}}});
    d.listG.push_back({9, 10});
    // The last word equals the marker that ends the block list. It has to come back as an ordinary
    // word, because the words are counted and not ended by a marker.
    c.codeWords = {0x11, 0x22, 0xFFFFFFFF};
    c.codeBlocks = {{0, {1, 2, 3}}, {60, {4}}};
    c.hasEepromData = true;
    c.eepromBlocks = {{8, {0xAA, 0xBB}}};
    return c;
}

class ConfigurationFileWriterTest : public ::testing::Test {
protected:
    std::FILE* Open(const Bytes& contents) {
        const std::string path = (dir.path / ("f" + std::to_string(files++))).string();
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        std::fwrite(contents.data(), 1, contents.size(), f);
        std::rewind(f);
        opened.push_back(f);
        return f;
    }
    void TearDown() override {
        for (std::FILE* f : opened) std::fclose(f);
    }
    // Reads all three sections; the FileException code, or -1.
    int32_t ReadAll(const Bytes& file) {
        std::FILE* f = Open(file);
        try {
            // The order follows the file, each Read starting where the one before stopped. The
            // results go into the fixture for the test to look at; after a failure they may still
            // hold what an earlier call stored, so they mean something only when -1 is returned.
            description.Read(f, keys);
            ConfigurationCode code(codeMemory, sizeof codeMemory);
            code.Read(f, keys);
            words = code.words;
            ConfigurationEepromData data(eeprom, sizeof eeprom);
            data.Read(f, keys);
            return -1;
        } catch (const cardcomm::FileException& e) {
            return e.code;
        }
    }

    testsupport::TempFolder dir{"vqcf-writer"};
    std::vector<std::FILE*> opened;
    int files = 0;
    Keys keys;
    ConfigurationDescription description;
    std::vector<uint32_t> words;
    uint8_t codeMemory[64] = {};
    uint8_t eeprom[16] = {};
};

TEST_F(ConfigurationFileWriterTest, ReadsBackWhatItWrote) {
    const Bytes file = WriteConfigurationFile(Sample(), keys.signer);
    ASSERT_EQ(ReadAll(file), -1);
    EXPECT_EQ(description.typeText, "VQ5.1");
    EXPECT_EQ(description.text2, "P5CC036");
    EXPECT_EQ(description.text3, "(TB1)");
    EXPECT_EQ(description.Field(0x08), 5u);
    EXPECT_EQ(description.Field(0x98), 77u);
    // Sample sets neither of these two fields. The writer takes them from the lists, one entry in
    // B and two in D, so the content can't disagree with its own counts.
    EXPECT_EQ(description.Field(0x6C), 1u);  // the counts follow the lists
    EXPECT_EQ(description.Field(0x80), 2u);
    EXPECT_EQ(description.values[28], 0x11C);
    ASSERT_EQ(description.records.size(), 1u);
    EXPECT_EQ(description.records[0].text, "SW1");
    EXPECT_EQ(description.block[270], 0xEE);
    ASSERT_EQ(description.listF.size(), 1u);
    EXPECT_EQ(description.listF[0].items[0][4], 5);
    ASSERT_EQ(description.listG.size(), 1u);
    EXPECT_EQ(description.listG[0].second, 10);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x11, 0x22, 0xFFFFFFFF}));
    EXPECT_EQ(codeMemory[2], 3);
    EXPECT_EQ(codeMemory[60], 4);
    EXPECT_EQ(eeprom[9], 0xBB);
    // The same content gives the same file.
    EXPECT_EQ(WriteConfigurationFile(Sample(), keys.signer), file);
}

TEST_F(ConfigurationFileWriterTest, DescriptionDeciphersWithOpenssl) {
    if (!testsupport::Openssl("version", {})) GTEST_SKIP() << "no openssl";
    const Bytes file = WriteConfigurationFile(Sample(), keys.signer);
    // VQCF header 8, VERS 12, VMTP 8 + 5, then the section header (the initial value).
    const size_t start = 8 + 12 + 13;
    ASSERT_EQ(std::memcmp(file.data() + 20, "VMTP", 4), 0);
    const Bytes iv(file.begin() + long(start), file.begin() + long(start + 16));
    // Only the first 201 bytes of the body are taken: version 4, length 4, fixed part 184 and the
    // text with its length 9. CFB deciphers a leading piece correctly without the rest.
    const Bytes cipher(file.begin() + long(start + 16), file.begin() + long(start + 16 + 4 + 4 + 184 + 9));
    const auto plain = testsupport::Openssl(
        "enc -d -aes-128-cfb -K " + testsupport::ToHex(keys.signer.description.data(), 16) + " -iv " +
            testsupport::ToHex(iv),
        cipher);
    ASSERT_TRUE(plain);
    // The version bytes, the fixed part's length and bytes, the type text.
    const Bytes expected{7, 1, 7, 23, 184, 0, 0, 0};
    EXPECT_EQ(Bytes(plain->begin(), plain->begin() + 8), expected);
    EXPECT_EQ((*plain)[8 + 0x08], 5);
    EXPECT_EQ((*plain)[8 + 0x6C], 1);
    const size_t text = 8 + 184;
    EXPECT_EQ(Bytes(plain->begin() + long(text), plain->end()), (Bytes{5, 0, 0, 0, 'V', 'Q', '5', '.', '1'}));
}

TEST_F(ConfigurationFileWriterTest, EverySignedByteIsCovered) {
    const Bytes file = WriteConfigurationFile(Sample(), keys.signer);
    // A flipped bit in each section's header, body or signature; the header before is plain.
    const size_t start = 8 + 12 + 13;
    // The first offset hits the description's initial value and the second its fixed part, at body
    // byte 24. The scrambled block after that ends before the first list count at 0x6C, so the
    // structure stays readable. The last two lie in the 42-byte signature of the EEPROM section
    // that ends the file.
    for (size_t at : {start, start + 40, file.size() - 30, file.size() - 1}) {
        Bytes damaged = file;
        damaged[at] ^= 0x08;
        EXPECT_EQ(ReadAll(damaged), cardcomm::feBadVQFile) << at;
    }
    // Keys that did not sign it.
    Keys other;
    // Changed after construction, so the section keys still agree and every section deciphers;
    // only the check against the public key in the fixture can refuse this file.
    other.signer.privateKey[20] ^= 1;
    EXPECT_EQ(ReadAll(WriteConfigurationFile(Sample(), other.signer)), cardcomm::feBadVQFile);
}

TEST_F(ConfigurationFileWriterTest, RefusesWhatCannotBeWritten) {
    ConfigurationContent c = Sample();
    // Two characters are too few: the reader refuses a type text of that length, so the writer
    // must not produce such a file.
    c.description.typeText = "VQ";
    EXPECT_THROW(WriteConfigurationFile(c, keys.signer), std::invalid_argument);
    ConfigurationSigningKeys zero = keys.signer;
    // Zero times G is the point at infinity, which is no usable public key. PublicKey reports it
    // by returning false, while the writer throws.
    zero.privateKey.fill(0);
    std::array<uint8_t, EC161Curve::PointSize> point{};
    EXPECT_FALSE(zero.PublicKey(point));
    EXPECT_THROW(WriteConfigurationFile(Sample(), zero), std::invalid_argument);
}

}  // namespace
