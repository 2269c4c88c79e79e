// Drevlin's exit code tells a caller whether its output arrived: standard output that cannot be
// written (a full device, or closed) is an error even when nothing else failed.
#include "FrontEndTestSupport.h"
#include "testsupport/Process.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

struct OutputCase {
    const char* arguments;
    const char* redirection;  // of standard output
};

TEST(StandardOutputTest, UnwritableStandardOutputFails)
{
    TempFolder folder;
    const OutputCase cases[] = {
        {"", ">/dev/full"},    // the usage text
        {"-V", ">/dev/full"},  // the banner alone
        {"-V", ">&-"},
        {"", ">&-"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + " " + c.redirection);
        std::string command = "cd " + Quote(folder.path.string()) + " && VQ_REGISTRY_DIR=" +
                              Quote(folder.path.string()) + " " +
                              Quote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") + " " +
                              c.arguments + " " + c.redirection + " 2>err.txt";
        int status = testsupport::RunShell(command);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(folder.Read("err.txt"), "Error: Error writing to output file (disk may be full)\n");
    }
}

}  // namespace
