// libpelvane.so as an outside program sees it: a C program built from nothing but the header
// and the library reaches a simulated card in another process, and the library exports the
// interface's functions and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testsupport/PelvaneClientRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace {

TEST(Pelvane, AnOutsideCProgramListsReadersAndTalksToACardWithAndWithoutEncryption) {
    testsupport::TempFolder folder("pelvane");
    const testsupport::ClientRun run =
        testsupport::RunPelvaneClient(PELVANE_CLIENT, "VQ_REGISTRY_DIR='" + (folder / "registry") + "'");
    EXPECT_EQ(run.out, testsupport::ExpectedClientOutput());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.cardSide, 0);
}

TEST(Pelvane, ARefusedIpcFolderIsAReaderErrorThatNamesTheFolder) {
    testsupport::TempFolder folder("pelvane");
    const std::string own = folder / "own";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;  // makes the folder "velmora" in its parent
    } cases[] = {
        {"a symbolic link to a folder of ours",
         [&](const std::string& f) { ASSERT_EQ(symlink(own.c_str(), f.c_str()), 0); }},
        {"a folder others may enter", [](const std::string& f) { ASSERT_EQ(mkdir(f.c_str(), 0755), 0); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string runtime = folder / ("run" + std::to_string(n++));
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        const std::string ipc = runtime + "/velmora";
        c.make(ipc);
        int status = -1;
        const std::string out = testsupport::RunCommand(
            "XDG_RUNTIME_DIR='" + runtime + "' VQ_REGISTRY_DIR='" + (folder / "registry") + "' '" +
                PELVANE_CLIENT + "' 201 refused 2>&1",
            &status);
        EXPECT_EQ(out, "6791 swCardReaderError: the IPC folder " + ipc +
                           " is refused: it is not a folder of this user that only this user may enter\n")
            << c.what;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    }
}

TEST(Pelvane, ExportsExactlyTheInterface) {
    const std::string names = testsupport::RunCommand(
        std::string("nm -D --defined-only '") + PELVANE_LIBRARY + "' | awk '{print $3}' | sort");
    EXPECT_EQ(names,
              "CreateDES\nCreateSelvandorCrypt\nFreeDES\nFreeException\nFreeSelvandorCrypt\n"
              "GetLastException\nGetLibVersion\nGetManager\nGetSW1SW2Text\nSetExceptionMode\n");
    // Its own calls bind inside it: a forwarding library with the same names, loaded first,
    // never takes them over.
    const std::string flags = testsupport::RunCommand(
        std::string("readelf -d '") + PELVANE_LIBRARY + "' | grep -E '\\((FLAGS|SYMBOLIC)\\)'");
    EXPECT_NE(flags.find("SYMBOLIC"), std::string::npos) << flags;
}

}  // namespace
