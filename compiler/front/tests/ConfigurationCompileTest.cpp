// drevlin -CF: a card configuration file written with the configuration writer and signed with
// the test's keys (placed in the settings that drevlin reads) gives the machine model a card
// program is compiled for; damaged files give the compiler's messages.
#include <cstdio>

#include "FrontEndTestSupport.h"
#include "crypto/ConfigurationFields.h"
#include "crypto/ConfigurationFileWriter.h"
#include "platform/Registry.h"
#include "testsupport/ScopedEnvironment.h"

namespace {

using namespace compiler::frontend_test;
namespace field = crypto::configfield;

// Builds signed configuration files and passes each one to drevlin by name, checking the exit
// code, the error text and the bytes of the output. SetUp must run first: it derives a public key
// from a made-up private key and stores it with the three section keys in a registry folder inside
// the temporary folder. Each test then alters a copy of the baseline from Content, signs it with
// the same keys and runs the compiler with VQ_REGISTRY_DIR pointing at that folder. Signer and
// compiler therefore agree on the keys, and the machine's own settings play no part.
class ConfigurationCompileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < 16; ++i) {
            keys.description[i] = uint8_t(0xA0 + i);
            keys.code[i] = uint8_t(0x30 + 7 * i);
            // The largest square, 15 * 15 = 225, still fits a byte.
            keys.eepromData[i] = uint8_t(i * i);
        }
        // The curve has to be in place, like the private key below, before PublicKey can compute
        // the matching point.
        keys.curve = crypto::BuiltInConfigurationKeys().curve;
        for (size_t i = 1; i < keys.privateKey.size(); ++i)
            keys.privateKey[i] = uint8_t(0x17 * i);
        std::array<uint8_t, crypto::EC161Curve::PointSize> publicKey{};
        ASSERT_TRUE(keys.PublicKey(publicKey));
        // Set before the first registry call, so that the keys are written below the test's
        // folder; Compile hands the same folder to the compiler's own process.
        testsupport::ScopedEnvironment registry("VQ_REGISTRY_DIR", RegistryFolder());
        platform::RegKey key = nullptr;
        ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                         "Software\\Velmora\\SelvandorV7\\ConfigurationKeys",
                                         platform::RegReadWrite, &key),
                  platform::RegSuccess);
        auto set = [key](const char* name, const uint8_t* bytes, size_t size) {
            std::string hex;
            // Two hex digits and the terminating zero that snprintf adds.
            char pair[3];
            for (size_t i = 0; i < size; ++i) {
                std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
                hex += pair;
            }
            // The length is that of the digits alone, without a terminating zero: a 16-byte key is
            // stored as 32 characters.
            EXPECT_EQ(platform::RegSetValue(key, name, platform::REG_SZ, hex.data(), uint32_t(hex.size())),
                      platform::RegSuccess);
        };
        set("DescriptionKey", keys.description.data(), 16);
        set("CodeKey", keys.code.data(), 16);
        set("EepromDataKey", keys.eepromData.data(), 16);
        set("PublicKey", publicKey.data(), publicKey.size());
        platform::RegCloseKey(key);
        folder.Write("card.bas", "Eeprom Count As Integer = 0\n"
                                 "Command &H80 &H02 Increment(n As Integer)\n"
                                 "    Count = Count + 1\n    n = Count\nEnd Command\n"
                                 "#If AmbrelSelvandor\nConst Minor = CardMinorVersion\n#EndIf\n");
    }

    std::string RegistryFolder() const { return (folder.path / "registry").string(); }

    // The valid baseline for every test here. It is returned by value, so a test can change its
    // copy without affecting another file.
    crypto::ConfigurationContent Content() const
    {
        crypto::ConfigurationContent c;
        auto& d = c.description;
        d.values.fill(0xFFFF);
        d.typeText = "VQ3.12";
        d.text2 = "TheseusGold96";
        d.text3 = "(TB1,N=255,BWI=7,CWI=5,HB=\"Selvandor VQ3.12\")";
        // Stores a value as four bytes, lowest first: 0x3FFF becomes FF 3F 00 00.
        auto set = [&](size_t offset, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                d.fixedPart[offset + size_t(i)] = uint8_t(v >> (8 * i));
        };
        set(field::kVmType, 3);
        set(field::kVersion, 12);
        set(field::kRamBottom, 0x21);
        set(field::kRamTop, 0xFF);
        set(field::kRamDataOffset, 0x70);
        set(field::kMinimumStack, 0x2C);
        set(field::kEepsysSize, 0x152);
        set(field::kAlgorithms, 0x30);
        set(field::kFileSystem, 3);
        set(field::kEepromStart, 0x1000);
        set(field::kEepromLast, 0x3FFF);
        // These fields are written as single bytes, because the lambda above would also overwrite
        // the three bytes that follow.
        d.fixedPart[field::kProtocols] = 2;
        d.fixedPart[field::kDefaultProtocols] = 2;
        d.fixedPart[field::kOptionByte] = 0x03;
        d.fixedPart[field::kAlgorithmByte] = 0xB1;
        c.codeWords = {8, 0x81, 0x0A, 0x0B, 0, 0x1152};
        c.codeBlocks = {{0, {0x02, 0x01, 0x00}}};
        return c;
    }

    void WriteConfiguration(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // Built from the iterator range, so zero bytes inside the file are kept.
        folder.Write(name, std::string(bytes.begin(), bytes.end()));
    }

    // The name is joined to -CF without a space. The -OI option asks for the image, which the
    // first test reads back as card.IMG.
    RunResult Compile(const std::string& configuration)
    {
        return RunDrevlin(folder.path, {"-FD", "card.bas", "-OI", "-CF" + configuration},
                          {"VQ_REGISTRY_DIR=" + RegistryFolder()});
    }

    // Holds the registry, sources, configurations and outputs. Googletest makes a new fixture for
    // each test, so no files carry over.
    TempFolder folder;
    crypto::ConfigurationSigningKeys keys;
};

TEST_F(ConfigurationCompileTest, CardProgramIsCompiledForTheConfiguration)
{
    // The file has the extension .VQF but the option below gives only VQ312, so this also covers
    // the compiler adding the extension.
    WriteConfiguration("VQ312.VQF", crypto::WriteConfigurationFile(Content(), keys));
    const RunResult result = Compile("VQ312");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string image = folder.Read("card.IMG");
    // The image names the configuration's operating system and the configuration file.
    EXPECT_NE(image.find("VQ3.12"), std::string::npos);
    // The name VQ312.VQF with a zero byte after each character. An octal escape takes at most
    // three digits, so \0003 is a zero byte followed by the digit 3.
    const char conf[] = "V\0Q\0003\0001\0002\0.\0V\0Q\0F\0";
    // The length is given because the text contains zeros: 9 characters of 2 bytes make 18.
    EXPECT_NE(image.find(std::string(conf, 18)), std::string::npos);
    // The EEPROM area starts at the configuration's EEPROM start.
    const size_t eepr = image.find("EEPR");
    // Stops here if the tag is absent, since npos + 8 would wrap round to index 7 and the checks
    // below would read unrelated bytes.
    ASSERT_NE(eepr, std::string::npos);
    // The address is stored low byte first: 00 10 is 0x1000, the kEepromStart set in Content.
    EXPECT_EQ(uint8_t(image[eepr + 8]), 0x00);
    EXPECT_EQ(uint8_t(image[eepr + 9]), 0x10);
}

TEST_F(ConfigurationCompileTest, DamagedConfigurationsGiveTheMessages)
{
    const std::vector<uint8_t> good = crypto::WriteConfigurationFile(Content(), keys);
    struct Case {
        const char* what;
        size_t at;        // byte changed; 0: none
        uint8_t value;
        const char* message;
    };
    // The file is not signed again after a change, yet the two version cases must give their own
    // messages and not the general one. Flipping a bit of the last byte guarantees that it differs
    // from the original.
    const Case cases[] = {
        {"obsolete", 17, 0, "c.vqf: obsolete version (contact Velmora for upgrade)"},
        {"unknown", 19, 24, "c.vqf: unknown version (software update required)"},
        {"code signature", good.size() - 1, uint8_t(good.back() ^ 1), "c.vqf: invalid card configuration file"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that only one byte is wrong at a time.
        std::vector<uint8_t> bytes = good;
        bytes[c.at] = c.value;
        WriteConfiguration("c.vqf", bytes);
        const RunResult result = Compile("c.vqf");
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_EQ(result.err, std::string("Error: ") + c.message + "\n") << c.what;
    }
    // The EEPROM-data section is read as the card reads it: a good one compiles, a damaged
    // signature or a section cut short is the same message.
    crypto::ConfigurationContent withData = Content();
    withData.hasEepromData = true;
    // Both addresses lie within the configuration's EEPROM, 0x1000 to 0x3FFF.
    withData.eepromBlocks = {{0x1014, {0xF0}}, {0x1170, {0xB1}}};
    const std::vector<uint8_t> data = crypto::WriteConfigurationFile(withData, keys);
    WriteConfiguration("c.vqf", data);
    EXPECT_EQ(Compile("c.vqf").exitCode, 0);
    std::vector<uint8_t> badSignature = data;
    badSignature.back() ^= 1;
    WriteConfiguration("c.vqf", badSignature);
    EXPECT_EQ(Compile("c.vqf").err, "Error: c.vqf: invalid card configuration file\n");
    // Keeps everything up to the end of the file without EEPROM data, plus the first 20 bytes of
    // the added section.
    std::vector<uint8_t> cut(data.begin(), data.begin() + long(good.size() + 20));
    // Bytes 4 to 7 hold the file size less 8, low byte first. They are adjusted to the shorter
    // file, so the length agrees and the incomplete section is what remains wrong. A file of 300
    // bytes would store 292, as 24 01 00 00.
    for (int i = 0; i < 4; ++i)
        cut[4 + size_t(i)] = uint8_t((cut.size() - 8) >> (8 * i));
    WriteConfiguration("c.vqf", cut);
    EXPECT_EQ(Compile("c.vqf").err, "Error: c.vqf: invalid card configuration file\n");
    // A configuration of a machine type that no card of ours has (Ambrel minor below 12).
    crypto::ConfigurationContent old = Content();
    old.description.typeText = "VQ3.9";
    old.description.fixedPart[field::kVersion] = 9;
    // Signed again after the change, so the signatures match and the refusal comes from the
    // version.
    WriteConfiguration("c.vqf", crypto::WriteConfigurationFile(old, keys));
    EXPECT_EQ(Compile("c.vqf").err, "Error: c.vqf: invalid card configuration file\n");
}

}  // namespace

// A multi-application configuration (machine type 6) compiles as -CM does: the built-in
// application model, not the file's values.
TEST_F(ConfigurationCompileTest, MultiApplicationConfigurationCompilesAsTheApplicationModel)
{
    // Only the type text, machine type and version change; the memory layout stays that of the
    // baseline, so using it would show up as a difference from the -CM build.
    crypto::ConfigurationContent pluvane = Content();
    pluvane.description.typeText = "VQ6.1";
    pluvane.description.fixedPart[field::kVmType] = 6;
    pluvane.description.fixedPart[field::kVersion] = 1;
    WriteConfiguration("VQ61.MCF", crypto::WriteConfigurationFile(pluvane, keys));
    folder.Write("app.bas", "Eeprom Count As Integer = 0\n"
                            "Command &H80 &H02 Increment(n As Integer)\n"
                            "    Count = Count + 1\n    n = Count\nEnd Command\n"
                            "#If PluvaneSelvandor\nConst Major = CardMajorVersion\n#EndIf\n");
    const std::vector<std::string> env = {"VQ_REGISTRY_DIR=" + RegistryFolder()};
    const RunResult fromFile = RunDrevlin(folder.path, {"app.bas", "-CFVQ61.MCF", "-OAfile.app"}, env);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    const RunResult builtIn = RunDrevlin(folder.path, {"app.bas", "-CM", "-OAbuilt.app"}, env);
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    EXPECT_EQ(fromFile.out, builtIn.out);
    // Without this check, two empty results would compare equal below and the test would prove
    // nothing.
    EXPECT_FALSE(folder.Read("built.app").empty());
    EXPECT_EQ(folder.Read("file.app"), folder.Read("built.app"));
}
