/*
 * Runs the VQRegistry wrapper against a file-backed registry in a temporary folder, which the
 * fixture names in VQ_REGISTRY_DIR before a test and deletes afterwards. The tests write through
 * one key object and read through another, while Failure turns a thrown exception into a value
 * whose code, site and text can be compared. The constructor's first argument picks the root; its
 * two flags ask for write access and for creating the key.
 */
#include "compiler/front/VQRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace compiler;
using ::testing::HasSubstr;

const char16_t* const kSettings = u"Software\\Velmora\\SelvandorV7";

// Each test works in a registry folder of its own.
class VQRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vqregw-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so folder can take the name only after
        // the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("VQ_REGISTRY_DIR", folder.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VQ_REGISTRY_DIR");
        fs::remove_all(folder);
    }

    // Runs action and returns the exception it throws (code 12345 when it throws none).
    static VQRegistryException Failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const VQRegistryException& e) {
            return e;
        }
        // No case expects 12345, so an action that fails to throw shows up as a code mismatch.
        return VQRegistryException(12345, 0);
    }

    std::string folder;
};

TEST_F(VQRegistryTest, ValuesRoundTripThroughAWritableKey) {
    {
        VQRegistry key(1, kSettings, true, true);
        EXPECT_TRUE(key.WriteDword(u"VQPORT", 3));
        // The last character takes a surrogate pair in UTF-16, so the round trip covers more than
        // single units.
        EXPECT_TRUE(key.WriteString(u"VQINC", u"/inc;/\u00E4\u20AC\U0001F511"));
        EXPECT_TRUE(key.WriteString(u"VQCONFIG", "/cfg/\xC3\xBC"));  // UTF-8 text
    }
    // The path and the value name differ in case from those written, because lookup ignores case.
    VQRegistry key(1, u"SOFTWARE\\velmora\\selvandorv7", false, false);
    EXPECT_EQ(key.ReadDword(u"vqport"), 3u);
    char16_t buffer[261];
    EXPECT_EQ(key.ReadString(u"VQINC", buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::u16string(buffer), u"/inc;/\u00E4\u20AC\U0001F511");
    key.ReadString(u"VQCONFIG", buffer, sizeof buffer);
    EXPECT_EQ(std::u16string(buffer), u"/cfg/\u00FC");
}

TEST_F(VQRegistryTest, FailuresCarryTheirCodeAndSite) {
    {
        VQRegistry key(1, kSettings, true, true);
        key.WriteString(u"TEXT", u"abc");
        key.WriteDword(u"NUMBER", 7);
        platform::RegKey raw = nullptr;
        ASSERT_EQ(platform::RegOpenKey(platform::RegRootKey(platform::RegCurrentUser), "Software\\Velmora\\SelvandorV7",
                             platform::RegAllAccess, &raw),
                  platform::RegSuccess);
        // The raw call stores an explicit type, giving ReadString a kind of string it refuses with
        // -1; 5 is the length of $HOME without a terminator.
        ASSERT_EQ(platform::RegSetValue(raw, "EXPAND", platform::REG_EXPAND_SZ, "$HOME", 5), platform::RegSuccess);
        platform::RegCloseKey(raw);
    }
    VQRegistry reader(1, kSettings, false, false);
    VQRegistry writer(1, kSettings, true, false);
    // ReadString takes its size in bytes: "abc" needs 6 for its characters and 2 for the
    // terminator, so 6 fails with 234 and 8 succeeds.
    char16_t buffer[16];
    // A code of -1 marks a wrong value type, a key that did not open or an unknown root; 2, 5 and
    // 234 are the Windows codes for not found, access denied and more data. Sites can be shared:
    // 163 stands for both a missing string and a short buffer.
    struct Case {
        const char* what;
        std::function<void()> action;
        int32_t code;
        int line;
    } cases[] = {
        {"dword read of a string", [&] { reader.ReadDword(u"TEXT"); }, -1, 121},
        {"dword read of a missing value", [&] { reader.ReadDword(u"NONE"); }, 2, 127},
        {"string read of a dword", [&] { reader.ReadString(u"NUMBER", buffer, 32); }, -1, 151},
        {"string read of an expandable string",
         [&] { reader.ReadString(u"EXPAND", buffer, 32); }, -1, 151},
        {"string read of a missing value", [&] { reader.ReadString(u"NONE", buffer, 32); }, 2,
         163},
        {"string without room for its terminator",
         [&] { reader.ReadString(u"TEXT", buffer, 6); }, 234, 163},
        {"dword write without write access", [&] { reader.WriteDword(u"X", 1); }, 5, 257},
        {"narrow string write without write access",
         [&] { reader.WriteString(u"X", "x"); }, 5, 279},
        {"wide string write without write access",
         [&] { reader.WriteString(u"X", u"x"); }, 5, 301},
        {"delete without write access", [&] { reader.DeleteValue(u"TEXT"); }, 5, 317},
        {"delete of a missing value", [&] { writer.DeleteValue(u"NONE"); }, 2, 317},
        {"open of a missing key", [] { VQRegistry(1, u"Software\\Nobody", true, false); }, -1,
         44},
        {"open below an unknown root", [] { VQRegistry(2, kSettings, true, true); }, -1, 81},
        {"creating a key with an empty name",
         [] { VQRegistry(1, u"Software\\\\Velmora", true, true); }, -1, 44},
    };
    for (const auto& c : cases) {
        VQRegistryException e = Failure(c.action);
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.line, c.line) << c.what;
        EXPECT_STREQ(e.file, "VREG") << c.what;
    }
    // A string that fits with its terminator is read; the buffer is zero-terminated.
    EXPECT_EQ(std::u16string(reader.ReadString(u"TEXT", buffer, 8)), u"abc");
    // Comes after the reads that need TEXT. The reader was opened before this deletion and still
    // reports the value as missing.
    EXPECT_TRUE(writer.DeleteValue(u"text"));
    EXPECT_EQ(Failure([&] { reader.ReadString(u"TEXT", buffer, 32); }).code, 2);
}

TEST_F(VQRegistryTest, CreateMakesTheWholePathAndOpenDoesNot) {
    EXPECT_EQ(Failure([] { VQRegistry(0, u"Software\\Velmora\\SelvandorCommon", false, false); })
                  .line,
              44);
    { VQRegistry created(0, u"Software\\Velmora\\SelvandorCommon", false, true); }
    VQRegistry opened(0, u"software\\velmora\\selvandorcommon", false, false);
    // HKEY_CURRENT_USER is a different tree.
    EXPECT_EQ(Failure([] { VQRegistry(1, u"Software\\Velmora\\SelvandorCommon", false, false); })
                  .code,
              -1);
}

TEST_F(VQRegistryTest, ACorruptStoreThrowsWithTheFileNamed) {
    { VQRegistry key(1, kSettings, true, true); }
    // Opened while the store is well formed, so the first failure below comes from the read and
    // not from the open.
    VQRegistry key(1, kSettings, false, false);
    std::string file = platform::RegStoreFile(platform::RegCurrentUser);
    // The temporary stream closes at the end of this statement, so the damaged text is in the file
    // before the read.
    std::ofstream(file, std::ios::binary) << "VQREGISTRY 1\nkey\tSoftware\nvalue\tbroken\n";

    VQRegistryException e = Failure([&] { key.ReadDword(u"VQPORT"); });
    EXPECT_EQ(e.code, platform::RegBadStore);
    EXPECT_EQ(e.line, 127);
    EXPECT_THAT(e.text, HasSubstr(file));
    EXPECT_THAT(e.text, HasSubstr("line 3"));

    e = Failure([] { VQRegistry(1, kSettings, false, false); });
    // Opening reports the damage as -1 instead of RegBadStore, but the text still names the file.
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.line, 44);
    EXPECT_THAT(e.text, HasSubstr(file));
}

}  // namespace
