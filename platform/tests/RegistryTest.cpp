/*
 * Exercises the registry store: keys and typed values kept in one text file per root, reached
 * through handles that carry access rights. The fixture points VQ_REGISTRY_DIR at a fresh folder
 * before a test takes its root handle, and its helpers create keys, set values and read them back.
 * Tests then compare what the calls return with the text of the file, or write the file by hand
 * and see how the calls take it. The later tests cover damaged files, the choice of folder, and
 * two processes writing at the same time.
 */
#include "platform/Registry.h"
#include "testsupport/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace platform;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every test gets a store folder of its own; the user's store is never touched.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vqreg-XXXXXX").string();
        // mkdtemp replaces the X characters inside the buffer it is given, so pattern must be
        // writable and holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("VQ_REGISTRY_DIR", folder.c_str(), 1);
        // The root handle is taken only after the variable is set; tests use it as the parent of
        // their paths and do not close it.
        user = RegRootKey(RegCurrentUser);
    }
    // The variable goes together with the folder, so that nothing later in this process resolves
    // the store to a removed path.
    void TearDown() override {
        ::unsetenv("VQ_REGISTRY_DIR");
        fs::remove_all(folder);
    }

    // Hands back an open handle that the caller closes. A failure is recorded with EXPECT, because
    // ASSERT cannot be used in a function that returns a value, so the test goes on.
    RegKey Create(const char* path, uint32_t access = RegAllAccess) {
        RegKey key = nullptr;
        EXPECT_EQ(RegCreateKey(user, path, access, &key), RegSuccess) << RegLastErrorText();
        return key;
    }
    // Asks twice: a null buffer yields the size, then a buffer of exactly that size takes the
    // data. The result therefore holds the stored bytes one for one, embedded zeros included.
    std::string Read(RegKey key, const char* name, uint32_t* type = nullptr) {
        uint32_t size = 0;
        EXPECT_EQ(RegQueryValue(key, name, type, nullptr, &size), RegSuccess) << name;
        std::string data(size, '\0');
        EXPECT_EQ(RegQueryValue(key, name, type, data.data(), &size), RegSuccess) << name;
        return data;
    }
    // The size leaves out the string's terminator, so four bytes such as "a\0b\0" are stored as
    // four. A failing ASSERT here leaves only this helper, not the calling test.
    void SetString(RegKey key, const char* name, const std::string& text,
                   uint32_t type = REG_SZ) {
        ASSERT_EQ(RegSetValue(key, name, type, text.data(), uint32_t(text.size())), RegSuccess)
            << RegLastErrorText();
    }
    // Binary mode keeps carriage returns as they are. A file that does not exist gives an empty
    // string.
    std::string FileText(RegRoot root = RegCurrentUser) {
        std::ifstream in(RegStoreFile(root), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void WriteFile(const std::string& text, RegRoot root = RegCurrentUser) {
        // The stream is a temporary that is closed at the end of this statement, so the whole text
        // is in the file before the next registry call.
        std::ofstream(RegStoreFile(root), std::ios::binary) << text;
    }

    std::string folder;
    RegKey user = nullptr;
};

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveTheFileWithAnyBytes) {
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
    } cases[] = {
        {"VQINC", REG_SZ, "/opt/velmora/inc;/home/me/inc"},
        {"empty", REG_SZ, ""},
        {"lines", REG_SZ, "one\ntwo\r\nthree\tfour"},
        {"percent", REG_SZ, "100% %41 %%"},
        {"backslash", REG_SZ, "C:\\Velmora\\lib\\"},
        {"utf8", REG_SZ, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\x91"},
        {"zeros", REG_SZ, std::string("a\0b\0", 4)},
        {"spaces", REG_SZ, "  leading and trailing  "},
        {"PELVANE", REG_EXPAND_SZ, "$HOME/lib/libpelvane.so"},
        {"name\twith\ntabs % and \\", REG_SZ, "odd name"},
        {"", REG_SZ, "the unnamed value"},
    };
    RegKey key = Create("Software\\Velmora\\SelvandorV7");
    for (const auto& c : cases) SetString(key, c.name, c.data, c.type);
    // The top bit is set, which would show a value that was treated as signed on its way through
    // the text form.
    uint32_t port = 0x80000003;
    ASSERT_EQ(RegSetValue(key, "VQPORT", REG_DWORD, &port, 4), RegSuccess);
    RegCloseKey(key);

    // Every line of the file is one record: no raw control characters inside a field.
    std::string text = FileText();
    // rfind with position 0 can only match at the start, so this is a test for the header being
    // the first line.
    EXPECT_EQ(text.rfind("VQREGISTRY 1\n", 0), 0u);
    EXPECT_THAT(text, HasSubstr("key\tSoftware\\Velmora\\SelvandorV7\n"));
    EXPECT_THAT(text, HasSubstr("value\tVQPORT\tdword\t0x80000003\n"));
    // Tab separates fields and newline ends a record, so inside a field they are written as %09
    // and %0A, and a carriage return as %0D.
    EXPECT_THAT(text, HasSubstr("value\tlines\tsz\tone%0Atwo%0D%0Athree%09four\n"));

    // The values are read through a second handle opened for reading only, after the writing one
    // has been closed.
    RegKey again = nullptr;
    ASSERT_EQ(RegOpenKey(user, "Software\\Velmora\\SelvandorV7", RegRead, &again), RegSuccess);
    for (const auto& c : cases) {
        uint32_t type = REG_NONE;
        EXPECT_EQ(Read(again, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    uint32_t type = REG_NONE;
    uint32_t value = 0;
    uint32_t size = 4;
    EXPECT_EQ(RegQueryValue(again, "VQPORT", &type, &value, &size), RegSuccess);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0x80000003u);
    RegCloseKey(again);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstCase) {
    RegKey key = Create("SOFTWARE\\Velmora\\SVPCSC\\Default");
    RegKey same = nullptr;
    ASSERT_EQ(RegOpenKey(user, "software\\VELMORA\\svpcsc\\dEFAULT", RegRead, &same), RegSuccess);
    SetString(key, "Default", "Reader A");
    SetString(key, "DEFAULT", "Reader B");  // replaces the value of the same name
    EXPECT_EQ(Read(same, "default"), "Reader B");

    char name[64];
    uint32_t nameSize = sizeof name;
    ASSERT_EQ(RegEnumValue(same, 0, name, &nameSize, nullptr, nullptr, nullptr), RegSuccess);
    EXPECT_STREQ(name, "Default");
    nameSize = sizeof name;
    // Index 1 is already past the end: the second SetString replaced the data and added no second
    // entry.
    EXPECT_EQ(RegEnumValue(same, 1, name, &nameSize, nullptr, nullptr, nullptr), RegNoMoreItems);

    // Creating with other case finds the existing key.
    bool created = true;
    RegKey third = nullptr;
    ASSERT_EQ(RegCreateKey(user, "Software\\velmora", RegRead, &third, &created), RegSuccess);
    EXPECT_FALSE(created);
    nameSize = sizeof name;
    ASSERT_EQ(RegEnumKey(third, 0, name, &nameSize), RegSuccess);
    // The sub-key is listed as it was spelt on creation, although its parent was reached here by
    // another spelling.
    EXPECT_STREQ(name, "SVPCSC");
    // Only ASCII letters fold: these are two different names.
    SetString(key, "\xC3\x84", "upper");
    // The two names differ only in their second byte, 84 and A4. If they folded together, this
    // write would replace "upper" and the next check would fail.
    SetString(key, "\xC3\xA4", "lower");
    EXPECT_EQ(Read(same, "\xC3\x84"), "upper");
    for (RegKey k : {key, same, third}) RegCloseKey(k);
}

TEST_F(RegistryTest, RootsAreSeparateStores) {
    RegKey machine = nullptr;
    ASSERT_EQ(RegCreateKey(RegRootKey(RegLocalMachine), "Software\\Velmora\\SelvandorCommon",
                           RegAllAccess, &machine),
              RegSuccess);
    SetString(machine, "PELVANE", "/usr/lib/libpelvane.so", REG_EXPAND_SZ);
    RegKey missing = nullptr;
    // The path exists below the machine root only, so the user root must not find it.
    EXPECT_EQ(RegOpenKey(user, "Software\\Velmora\\SelvandorCommon", RegRead, &missing),
              RegFileNotFound);
    EXPECT_TRUE(fs::exists(RegStoreFile(RegLocalMachine)));
    // The failed open above leaves no file behind for the user root; only the root that was
    // written to has one.
    EXPECT_FALSE(fs::exists(RegStoreFile(RegCurrentUser)));
    // A root holds values of its own too.
    SetString(user, "atRoot", "yes");
    // Fetches the root handle anew and uses another spelling, so neither the handle in user nor
    // the name's case matters.
    EXPECT_EQ(Read(RegRootKey(RegCurrentUser), "ATROOT"), "yes");
    uint32_t size = 0;
    EXPECT_EQ(RegQueryValue(RegRootKey(RegLocalMachine), "atRoot", nullptr, nullptr, &size),
              RegFileNotFound);
    // A number that names no root gives a null handle.
    EXPECT_EQ(RegRootKey(2), nullptr);
    RegCloseKey(machine);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
    RegKey writable = Create("Software\\Velmora\\SelvandorV7");
    SetString(writable, "VQINC", "x");
    RegCloseKey(writable);

    RegKey reader = nullptr;
    // Rights belong to the handle, not to the key: the same key was writable through the handle
    // closed above.
    ASSERT_EQ(RegOpenKey(user, "Software\\Velmora\\SelvandorV7", RegRead, &reader), RegSuccess);
    uint32_t value = 1;
    EXPECT_EQ(RegSetValue(reader, "VQPORT", REG_DWORD, &value, 4), RegAccessDenied);
    EXPECT_EQ(RegDeleteValue(reader, "VQINC"), RegAccessDenied);
    RegKey child = nullptr;
    EXPECT_EQ(RegCreateKey(reader, "Ports", RegAllAccess, &child), RegAccessDenied);
    // A refused creation leaves the caller's handle null, so there is nothing to close.
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(Read(reader, "VQINC"), "x");
    RegCloseKey(reader);

    RegKey setOnly = nullptr;
    ASSERT_EQ(RegOpenKey(user, "Software\\Velmora\\SelvandorV7", RegSetValueAccess, &setOnly),
              RegSuccess);
    uint32_t size = 0;
    // The right to set values does not include reading, and asking for the size alone already
    // counts as reading.
    EXPECT_EQ(RegQueryValue(setOnly, "VQINC", nullptr, nullptr, &size), RegAccessDenied);
    RegCloseKey(setOnly);
}

TEST_F(RegistryTest, QueryReportsTheSizeAndRefusesSmallBuffers) {
    RegKey key = Create("K");
    SetString(key, "text", "hello");
    uint32_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(RegQueryValue(key, "text", &type, nullptr, &size), RegSuccess);
    EXPECT_EQ(size, 5u);
    char buffer[8] = "-------";
    // The size goes in as the buffer's capacity and comes out as the length needed: with 4 for the
    // five bytes of "hello" the call fails and reports 5.
    size = 4;
    EXPECT_EQ(RegQueryValue(key, "text", &type, buffer, &size), RegMoreData);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buffer, "-------");  // untouched
    size = 5;
    EXPECT_EQ(RegQueryValue(key, "text", &type, buffer, &size), RegSuccess);
    // Five bytes are replaced and the dashes at indexes 5 and 6 remain. Callers must use the
    // reported size to find the end of the text.
    EXPECT_EQ(std::string(buffer, 7), "hello--");  // no terminator is added

    EXPECT_EQ(RegQueryValue(key, "missing", &type, nullptr, &size), RegFileNotFound);
    uint32_t three = 3;
    // A dword must be given as exactly four bytes; two are refused even though the pointer is
    // valid.
    EXPECT_EQ(RegSetValue(key, "short", REG_DWORD, &three, 2), RegInvalidParameter);
    EXPECT_EQ(RegSetValue(key, "multi", 7, "a\0\0", 3), RegInvalidParameter);
    RegCloseKey(key);
}

TEST_F(RegistryTest, KeysAreCreatedEnumeratedAndDeleted) {
    bool created = false;
    RegKey ports = nullptr;
    ASSERT_EQ(RegCreateKey(user, "Software\\Velmora\\SelvandorV7\\Ports", RegAllAccess, &ports,
                           &created),
              RegSuccess);
    EXPECT_TRUE(created);
    RegKey velmora = nullptr;
    // Only the full path down to Ports was created, so this open also shows that missing parents
    // are made on the way.
    ASSERT_EQ(RegOpenKey(user, "Software\\Velmora", RegAllAccess, &velmora), RegSuccess);
    RegKey other = nullptr;
    ASSERT_EQ(RegCreateKey(velmora, "SVPCSC", RegAllAccess, &other), RegSuccess);

    std::vector<std::string> names;
    char name[16];
    for (uint32_t i = 0;; ++i) {
        // Set again in each round, since the call takes the capacity through the same variable it
        // reports a length in.
        uint32_t size = sizeof name;
        int32_t status = RegEnumKey(velmora, i, name, &size);
        if (status == RegNoMoreItems) break;
        ASSERT_EQ(status, RegSuccess);
        names.push_back(name);
    }
    // ElementsAre fixes the order of the names as well as the names themselves.
    EXPECT_THAT(names, ::testing::ElementsAre("SelvandorV7", "SVPCSC"));
    uint32_t size = 4;  // too small for "SelvandorV7" and its terminator
    EXPECT_EQ(RegEnumKey(velmora, 0, name, &size), RegMoreData);
    // The reported length leaves out the terminator: a caller needs 12 bytes for these 11
    // characters.
    EXPECT_EQ(size, 11u);

    // A key with sub-keys stays; a deleted key's open handles fail.
    EXPECT_EQ(RegDeleteKey(user, "Software\\Velmora\\SelvandorV7"), RegAccessDenied);
    SetString(ports, "COM1", "/dev/ttyUSB0");
    // The path is relative to the handle and ignores case. The handle in ports is still open at
    // this point, which the next two checks rely on.
    EXPECT_EQ(RegDeleteKey(velmora, "selvandorv7\\ports"), RegSuccess);
    EXPECT_EQ(RegQueryValue(ports, "COM1", nullptr, nullptr, &size), RegKeyDeleted);
    EXPECT_EQ(RegSetValue(ports, "COM2", REG_SZ, "x", 1), RegKeyDeleted);
    // A path to the removed key reports that it is not found, while the old handle reports a
    // deleted key; callers can tell the two apart.
    EXPECT_EQ(RegDeleteKey(velmora, "SelvandorV7\\Ports"), RegFileNotFound);
    // An empty path would mean the key of the handle itself, which cannot be deleted this way.
    EXPECT_EQ(RegDeleteKey(velmora, ""), RegInvalidParameter);

    RegKey bad = nullptr;
    // One name of 256 characters is too long. The other bad paths have an empty name in the
    // middle, at the start or at the end.
    std::string longName(256, 'x');
    for (const char* path : {"a\\\\b", "\\a", "a\\", longName.c_str()})
        EXPECT_EQ(RegCreateKey(user, path, RegAllAccess, &bad), RegInvalidParameter) << path;
    // The handle of the deleted key is closed like the others; deletion does not release it.
    for (RegKey k : {ports, velmora, other}) RegCloseKey(k);
}

TEST_F(RegistryTest, AHandWrittenFileInTheDocumentedFormatIsRead) {
    // Mixes both line endings and adds a comment and a blank line, none of which may end up in a
    // value.
    WriteFile(
        "VQREGISTRY 1\r\n"
        "# settings of the kit\r\n"
        "\r\n"
        "key\tSoftware\\Velmora\\SelvandorV7\r\n"
        "value\tVQPORT\tdword\t0x0000000a\r\n"
        "value\tVQINC\tsz\t/inc%3B/lib%25\r\n"
        "key\tSoftware\\Velmora\\SVPCSC\\Default\n"
        "value\tdefault\texpand_sz\tReader %C3%A4\n");
    RegKey key = nullptr;
    ASSERT_EQ(RegOpenKey(user, "Software\\Velmora\\SelvandorV7", RegRead, &key), RegSuccess)
        << RegLastErrorText();
    uint32_t port = 0;
    uint32_t size = 4;
    EXPECT_EQ(RegQueryValue(key, "VQPORT", nullptr, &port, &size), RegSuccess);
    // The hex digits may be lower case: 0x0000000a is 10.
    EXPECT_EQ(port, 10u);
    // %3B becomes a semicolon and %25 a percent sign, so the decoded text is shorter than the
    // field.
    EXPECT_EQ(Read(key, "VQINC"), "/inc;/lib%");
    RegKey reader = nullptr;
    ASSERT_EQ(RegOpenKey(user, "Software\\Velmora\\SVPCSC\\Default", RegRead, &reader),
              RegSuccess);
    uint32_t type = 0;
    // The bytes C3 and A4 come from two escapes and form one UTF-8 letter; a carriage return kept
    // from the line end would also break such comparisons.
    EXPECT_EQ(Read(reader, "DEFAULT", &type), "Reader \xC3\xA4");
    EXPECT_EQ(type, REG_EXPAND_SZ);
    RegCloseKey(key);
    RegCloseKey(reader);
}

TEST_F(RegistryTest, ACorruptStoreGivesAnErrorNamingTheFileAndIsNeverOverwritten) {
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"garbage\n", "line 1"},
        {"VQREGISTRY 2\n", "line 1"},
        {"VQREGISTRY 1\nvalue\tx\tsz\ty\n", "line 2: value before the first key"},
        {"VQREGISTRY 1\nkey\tA\nvalue\tx\tbinary\t00\n", "line 3: unknown value type"},
        {"VQREGISTRY 1\nkey\tA\nvalue\tx\tdword\t12\n", "line 3"},
        {"VQREGISTRY 1\nkey\tA\nvalue\tx\tdword\t0x1234567G\n", "line 3"},
        {"VQREGISTRY 1\nkey\tA\nvalue\tx\tsz\tbad %4\n", "line 3"},
        {"VQREGISTRY 1\nkey\tA\nvalue\tx\tsz\tbad %ZZ\n", "line 3"},
        {"VQREGISTRY 1\nkey\tA\nvalue\tx\tsz\n", "line 3: not a key or value line"},
        {"VQREGISTRY 1\nkey\tA\\\\B\n", "line 2: invalid key path"},
        {"VQREGISTRY 1\nkey\tA\nvalue\tx\tsz\tbell\x07\n", "line 3"},
        {std::string("VQREGISTRY 1\nkey\tA\0\n", 21), "line 2"},
        {"\xFF\xFE\x00\x01", "line 1"},
    };
    for (const auto& c : cases) {
        WriteFile(c.text);
        RegKey key = nullptr;
        EXPECT_EQ(RegOpenKey(user, "A", RegAllAccess, &key), RegBadStore) << c.reason;
        // The text belongs to the last failure, so it is checked before the next call can change
        // it.
        EXPECT_THAT(RegLastErrorText(), HasSubstr(RegStoreFile(RegCurrentUser)));
        EXPECT_THAT(RegLastErrorText(), HasSubstr(c.reason));
        EXPECT_EQ(RegCreateKey(user, "B", RegAllAccess, &key), RegBadStore);
        uint32_t one = 1;
        // The root handle was obtained while there was no damaged file, yet a write through it is
        // refused as well.
        EXPECT_EQ(RegSetValue(user, "x", REG_DWORD, &one, 4), RegBadStore);
        // Compared byte for byte after an open, a creation and a write have all been refused: a
        // store that cannot be parsed must not be replaced by a new one.
        EXPECT_EQ(FileText(), c.text);  // the user's file is left for repair
    }
    // An open handle meets the corruption on its next call.
    WriteFile("VQREGISTRY 1\nkey\tA\n");
    RegKey key = nullptr;
    ASSERT_EQ(RegOpenKey(user, "A", RegAllAccess, &key), RegSuccess);
    WriteFile("VQREGISTRY 1\nkey\tA\nbroken\n");
    uint32_t size = 0;
    EXPECT_EQ(RegQueryValue(key, "x", nullptr, nullptr, &size), RegBadStore);
    EXPECT_THAT(RegLastErrorText(), HasSubstr("line 3"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, StoreFolderFollowsTheEnvironment) {
    // The folder is created on the first write, private to the user.
    std::string nested = folder + "/a/b";
    ::setenv("VQ_REGISTRY_DIR", nested.c_str(), 1);
    // The file name is known before the folder exists; neither "a" nor "b" has been created yet.
    EXPECT_EQ(RegStoreFile(RegCurrentUser), nested + "/HKEY_CURRENT_USER.txt");
    RegKey key = Create("K");
    RegCloseKey(key);
    EXPECT_TRUE(fs::exists(nested + "/HKEY_CURRENT_USER.txt"));
    // The mask drops the bits beyond the ordinary permissions; what is left must be read, write
    // and search for the owner and nothing for others.
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_all);

    // Without VQ_REGISTRY_DIR: $XDG_CONFIG_HOME/velmora (pointed at our own folder here).
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable is changed, because the pointer from getenv may no longer be
    // valid afterwards. Later oldConfig only tells whether the variable was set.
    std::string saved = oldConfig ? oldConfig : "";
    ::unsetenv("VQ_REGISTRY_DIR");
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    // The "velmora" folder is added below the configuration folder, whereas VQ_REGISTRY_DIR above
    // was used as it is.
    EXPECT_EQ(RegStoreFile(RegLocalMachine), folder + "/velmora/HKEY_LOCAL_MACHINE.txt");
    if (oldConfig)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// Without VQ_REGISTRY_DIR, XDG_CONFIG_HOME (a relative one does not count) and HOME: the home
// folder that the system's user data base gives for the user.
TEST_F(RegistryTest, StoreFolderWithoutHomeIsTheUsersHomeFromTheUserDataBase) {
    // This local hides the fixture's root handle of the same name. The entry lives in storage that
    // a later getpwuid may overwrite, so the path is copied into expected first.
    const passwd* user = ::getpwuid(::getuid());
    if (!user || !user->pw_dir || !*user->pw_dir) GTEST_SKIP() << "the user has no entry";
    const std::string expected = std::string(user->pw_dir) + "/.config/velmora/HKEY_CURRENT_USER.txt";
    const char* names[] = {"XDG_CONFIG_HOME", "HOME"};
    // The flag keeps an unset variable apart from one set to an empty text, so that each can be
    // restored as it was.
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(value ? value : "", value != nullptr);
    }
    ::unsetenv("VQ_REGISTRY_DIR");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::unsetenv("HOME");
    const std::string unset = RegStoreFile(RegCurrentUser);
    ::setenv("HOME", "", 1);
    // An empty HOME must count as no HOME; taken literally it would give a path starting at the
    // file system's root.
    const std::string empty = RegStoreFile(RegCurrentUser);
    // Restored before the comparisons, as TearDown only clears VQ_REGISTRY_DIR.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second)
            ::setenv(names[i], saved[i].first.c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    EXPECT_EQ(unset, expected);
    EXPECT_EQ(empty, expected);
}

TEST_F(RegistryTest, WritesLeaveNoTemporaryFiles) {
    RegKey key = Create("K");
    for (int i = 0; i < 5; ++i) SetString(key, "v", std::to_string(i));
    RegCloseKey(key);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    // The lock file stays next to the store and is expected; any other name would be a leftover of
    // a write. The order is left open because directory listings have none.
    EXPECT_THAT(files, ::testing::UnorderedElementsAre("HKEY_CURRENT_USER.txt",
                                                       "HKEY_CURRENT_USER.lock"));
}

// Two processes write different values into one key as fast as they can while a third reads.
// Without the lock and the re-read under it, each write would drop values of the other writer.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 150;
    RegKey key = Create("Software\\Velmora\\Race");
    RegCloseKey(key);

    // Runs in a child, where a failed gtest check would not reach the parent's result. Failures
    // are returned as exit codes instead: 1 for the open, 2 for a numbered value, 3 for the shared
    // one.
    auto writer = [](char tag) -> int {
        RegKey own = nullptr;
        if (RegOpenKey(RegRootKey(RegCurrentUser), "Software\\Velmora\\Race", RegAllAccess,
                       &own) != RegSuccess)
            return 1;
        for (int i = 0; i < kWrites; ++i) {
            // The tag keeps the names of the two writers apart: A0 to A149 and B0 to B149.
            const std::string name = tag + std::to_string(i);
            uint32_t value = uint32_t(i);
            if (RegSetValue(own, name.c_str(), REG_DWORD, &value, 4) != RegSuccess) return 2;
            // Both also rewrite one shared value; the last of them must be whole.
            std::string mine = std::string(200, tag);
            if (RegSetValue(own, "shared", REG_SZ, mine.data(), uint32_t(mine.size())) !=
                RegSuccess)
                return 3;
        }
        RegCloseKey(own);
        return 0;
    };
    pid_t children[2];
    const char tags[2] = {'A', 'B'};
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        // _exit ends the child without returning into the test. Otherwise the child would run
        // TearDown too and remove the folder while the others still use it.
        if (children[i] == 0) ::_exit(writer(tags[i]));
    }

    // Meanwhile every read sees a whole, valid file.
    RegKey reader = nullptr;
    ASSERT_EQ(RegOpenKey(user, "Software\\Velmora\\Race", RegRead, &reader), RegSuccess);
    int readFailures = 0;
    for (int round = 0; round < 200; ++round) {
        uint32_t size = 0;
        int32_t status = RegQueryValue(reader, "shared", nullptr, nullptr, &size);
        // Not found is acceptable, since the reader may get there before either child has written
        // the shared value.
        if (status != RegSuccess && status != RegFileNotFound) ++readFailures;
        // Both writers store 200 bytes, so any other size would be a partly written value.
        if (status == RegSuccess && size != 200) ++readFailures;
    }
    EXPECT_EQ(readFailures, 0) << RegLastErrorText();

    for (pid_t child : children) {
        bool killed = false;
        // The wait has a deadline, so a child stuck on the lock fails the test instead of hanging
        // it.
        const int status = testsupport::WaitChild(child, testsupport::kChildDeadlineSeconds, false, &killed);
        ASSERT_FALSE(killed);
        ASSERT_TRUE(status >= 0 && WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    int missing = 0;
    for (char tag : tags) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = tag + std::to_string(i);
            // No writer stores this number, as theirs run from 0 to 149, so a value left unfilled
            // counts as missing.
            uint32_t value = 0xFFFFFFFF;
            uint32_t size = 4;
            if (RegQueryValue(reader, name.c_str(), nullptr, &value, &size) != RegSuccess ||
                value != uint32_t(i))
                ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    std::string shared = Read(reader, "shared");
    // Either child may have written last, but a mixture of A and B would mean that two writes ran
    // into each other.
    EXPECT_TRUE(shared == std::string(200, 'A') || shared == std::string(200, 'B'));
    RegCloseKey(reader);
}

}  // namespace
