// The forwarding library: where it finds the library to forward to, what its entry points
// answer when it cannot bind one, and the outside C program of libpelvane.so through it.
#include "forwarder/Ferrant.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/Registry.h"
#include "testsupport/PelvaneClientRun.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

namespace {

using testsupport::ScopedEnvironment;
using testsupport::TempFolder;

// Stores the PELVANE value in a registry of the folder's own.
void StoreValue(uint32_t type, const std::string& data) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegLocalMachine),
                                     forwarder::kRegistryKey, platform::RegAllAccess, &key),
              platform::RegSuccess);
    ASSERT_EQ(platform::RegSetValue(key, forwarder::kRegistryValue, type, data.data(), uint32_t(data.size())),
              platform::RegSuccess);
    platform::RegCloseKey(key);
}

// Runs body in a child process, where the library's one-time binding starts afresh.
bool InFreshProcess(const std::function<bool()>& body) {
    return testsupport::JoinChild(testsupport::StartChild(body)) == 0;
}

// What every entry point answers when nothing could be bound.
bool AnswersAsUnbound() {
    void* const bogus = reinterpret_cast<void*>(uintptr_t(8));  // never passed on
    FreeSelvandorCrypt(bogus);
    FreeDES(bogus);
    FreeException(bogus);
    const char* text = GetSW1SW2Text(0x9000);
    return GetManager() == nullptr && CreateSelvandorCrypt() == nullptr && CreateDES(1) == nullptr &&
           GetLibVersion() == 0 && text != nullptr && text[0] == '\0';
}

class FerrantTest : public ::testing::Test {
protected:
    TempFolder folder{"ferrant"};
    ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder / "registry"};
};

TEST_F(FerrantTest, EnvironmentReferencesInThePath) {
    const ScopedEnvironment dir("FERRANT_TEST_DIR", "/opt/kit");
    struct Case {
        std::string text, expanded;
        bool fits;
    } cases[] = {
        {"%FERRANT_TEST_DIR%/libpelvane.so", "/opt/kit/libpelvane.so", true},
        {"/a/%FERRANT_UNDEFINED_NAME%/b", "/a/%FERRANT_UNDEFINED_NAME%/b", true},
        {"100%/%FERRANT_TEST_DIR%", "100%//opt/kit", true},  // an unknown name stays, its % too
        {"%%", "%%", true},
        {std::string(299, 'x'), std::string(299, 'x'), true},  // 299 characters and the zero
        {std::string(292, 'x') + "%FERRANT_TEST_DIR%", std::string(292, 'x') + "/opt/kit", false},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(forwarder::ExpandEnvironmentReferences(c.text, out), c.fits) << c.text;
        EXPECT_EQ(out, c.expanded) << c.text;
    }
}

TEST_F(FerrantTest, ThePathComesFromTheRegistry) {
    std::string path;
    EXPECT_FALSE(forwarder::ReadForwardPath(path));  // no key
    StoreValue(platform::REG_SZ, "/kit/libpelvane.so");
    ASSERT_TRUE(forwarder::ReadForwardPath(path));
    EXPECT_EQ(path, "/kit/libpelvane.so");
    const ScopedEnvironment dir("FERRANT_TEST_DIR", "/opt/kit");
    StoreValue(platform::REG_EXPAND_SZ, "%FERRANT_TEST_DIR%/libpelvane.so");
    ASSERT_TRUE(forwarder::ReadForwardPath(path));
    EXPECT_EQ(path, "/opt/kit/libpelvane.so");
    StoreValue(platform::REG_EXPAND_SZ, std::string(295, 'x') + "%FERRANT_TEST_DIR%");
    EXPECT_FALSE(forwarder::ReadForwardPath(path));  // expands beyond 300 characters
    StoreValue(platform::REG_SZ, std::string(599, 'x'));
    EXPECT_TRUE(forwarder::ReadForwardPath(path));  // 599 bytes and the zero fill the buffer
    StoreValue(platform::REG_SZ, std::string(600, 'x'));
    EXPECT_FALSE(forwarder::ReadForwardPath(path));
    const uint32_t dword = 1;
    StoreValue(platform::REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4));
    EXPECT_FALSE(forwarder::ReadForwardPath(path));
}

TEST_F(FerrantTest, WithoutALibraryEveryEntryPointAnswersAsUnbound) {
    // No key at all, a DWORD value, and a library that has none of the entry points.
    EXPECT_TRUE(InFreshProcess(AnswersAsUnbound));
    const uint32_t dword = 1;
    StoreValue(platform::REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4));
    EXPECT_TRUE(InFreshProcess(AnswersAsUnbound));
    StoreValue(platform::REG_SZ, "libm.so.6");
    EXPECT_TRUE(InFreshProcess(AnswersAsUnbound));
    // The outcome stays for the process: a value repaired later is not read again.
    EXPECT_TRUE(InFreshProcess([&] {
        StoreValue(platform::REG_SZ, "/nonexistent/libpelvane.so");
        const bool unbound = AnswersAsUnbound();
        StoreValue(platform::REG_SZ, PELVANE_LIBRARY);
        return unbound && GetLibVersion() == 0;
    }));
}

TEST_F(FerrantTest, CallsReachThePelvaneOfTheRegistry) {
    const ScopedEnvironment dir("FERRANT_TEST_DIR", std::string(PELVANE_LIBRARY).substr(0, std::string(PELVANE_LIBRARY).rfind('/')));
    StoreValue(platform::REG_EXPAND_SZ, "%FERRANT_TEST_DIR%/libpelvane.so");
    EXPECT_TRUE(InFreshProcess([] {
        void* pelvane = dlopen(PELVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (pelvane == nullptr) return false;
        auto text = reinterpret_cast<const char* (*)(unsigned)>(dlsym(pelvane, "GetSW1SW2Text"));
        auto manager = reinterpret_cast<void* (*)()>(dlsym(pelvane, "GetManager"));
        // The very objects and texts of the library itself.
        const bool same = GetSW1SW2Text(0x9000) == text(0x9000) && GetManager() == manager();
        void* des = CreateDES(1);
        FreeDES(des);
        return same && des != nullptr && GetLibVersion() == 0x0720 &&
               std::strcmp(GetSW1SW2Text(0x19000), "swCommandOK") == 0;
    }));
}

TEST_F(FerrantTest, TheOutsideCProgramWorksThroughIt) {
    StoreValue(platform::REG_SZ, PELVANE_LIBRARY);
    const testsupport::ClientRun run = testsupport::RunPelvaneClient(FERRANT_CLIENT);
    EXPECT_EQ(run.out, testsupport::ExpectedClientOutput());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.cardSide, 0);
}

TEST_F(FerrantTest, ExportsExactlyTheEightEntryPoints) {
    const std::string names = testsupport::RunCommand(
        std::string("nm -D --defined-only '") + FERRANT_LIBRARY + "' | awk '{print $3}' | sort");
    EXPECT_EQ(names,
              "CreateDES\nCreateSelvandorCrypt\nFreeDES\nFreeException\nFreeSelvandorCrypt\n"
              "GetLibVersion\nGetManager\nGetSW1SW2Text\n");
}

}  // namespace
