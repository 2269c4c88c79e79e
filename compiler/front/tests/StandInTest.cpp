// The parts of the compiler that are not built yet end the compilation with "not implemented";
// none of them may let a compilation look successful. Each case here is replaced by the real
// behaviour's tests when its part is built.
#include "FrontEndTestSupport.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

// Through the driver: silent mode.
TEST(StandInDriverTest, NoCompilationSucceeds)
{
    TempFolder folder;
    folder.Write("prog.bas", "Option Implicit\nx = 1\n");
    const std::vector<std::string> environment = {"VQ_REGISTRY_DIR=" +
                                                  (folder.path / "registry").string()};
    RunResult result;
    // Silent mode (-FF without outputs) only scans the declarations and prints the file list,
    // which is all that it is asked for.
    result = RunDrevlin(folder.path, {"-FF", "prog.bas"}, environment);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "prog.bas\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
