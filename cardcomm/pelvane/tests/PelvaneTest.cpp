// libpelvane.so as an outside program sees it: a C program built from nothing but the header
// and the library reaches a simulated card in another process, and the library exports the
// interface's functions and nothing else.
#include <gtest/gtest.h>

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
