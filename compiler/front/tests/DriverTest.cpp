// The driver run several times in one process: every run starts from nothing, whatever the runs
// before it did (errors, warnings, silence, an error file, predefined symbols).
#include "FrontEndTestSupport.h"

#include "compiler/front/CompilerMain.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

struct DriverRun {
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;  // the whole standard error text
};

struct DriverOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool operator==(const DriverOutput&) const = default;
};

DriverOutput RunInProcess(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "drevlin");
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    DriverOutput output;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    output.exitCode = CompilerMain(static_cast<int>(arguments.size()), pointers.data());
    output.err = testing::internal::GetCapturedStderr();
    output.out = testing::internal::GetCapturedStdout();
    return output;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        fs::current_path(folder_.path);
        folder_.Write("prog.bas", "Rem a program\nLoop\n");
        folder_.Write("bad.bas", "Rem x\n#Error Stop\n");
        folder_.Write("warn.bas", "Const A = 4294967296\nLoop\n");
        folder_.Write("both.bas", "Const A = 4294967296\n#Error Stop\n");
    }
    void TearDown() override { fs::current_path(old_); }

    TempFolder folder_;
    fs::path old_;
};

TEST_F(DriverTest, RunsInOneProcessDoNotSeeEachOther)
{
    const std::string warning = "Warning: warn.bas line 1:\nConstant too large\n";
    // Every compilation that gets through the source ends at the same error of its second line.
    const std::string notCompiled = "Error: prog.bas line 2:\nLOOP and EXIT DO not allowed outside DO-loop\n";
    const std::string warnNotCompiled =
        "Error: warn.bas line 2:\nLOOP and EXIT DO not allowed outside DO-loop\n";
    const DriverRun runs[] = {
        {{"-FI", "prog", "-DTerminalProgram=2"}, 1,
         "Error: Illegal redefinition of symbol \"TerminalProgram\"\n"},
        // The symbol defined by the run before is gone.
        {{"-FI", "prog"}, 1, notCompiled},
        {{"-FI", "bad"}, 1, "Error: bad.bas line 2:\n#Error Stop\n"},
        {{"-FI", "warn"}, 1, warning + warnNotCompiled},
        // Silence (mode 3 without outputs) ends with its run.
        {{"-FF", "bad"}, 1, ""},
        {{"-FI", "warn"}, 1, warning + warnNotCompiled},
        // The error goes to the error file; the next run's messages go to the console again.
        {{"-FI", "both", "-OE"}, 1, "Warning: both.bas line 1:\nConstant too large\n"},
        {{"-FI", "bad"}, 1, "Error: bad.bas line 2:\n#Error Stop\n"},
        // A machine chosen by one run is not the next run's default.
        {{"-FI", "prog", "-C3.1", "-S10"}, 1,
         "Warning: Requested stack size too small for this machine. Size adjusted to 44\n" +
             notCompiled},
        {{"-FI", "prog", "-S10"}, 1, notCompiled},
        // Runs that ask for outputs end the same way and leave nothing behind.
        {{"-FI", "prog", "-OI"}, 1, notCompiled},
        {{"-FI", "prog", "-C3.1", "-OS"}, 1, notCompiled},
        {{"-FI", "prog"}, 1, notCompiled},
    };
    std::vector<DriverOutput> first;
    for (const DriverRun& run : runs) {
        SCOPED_TRACE(testing::PrintToString(run.arguments));
        DriverOutput output = RunInProcess(run.arguments);
        EXPECT_EQ(output.exitCode, run.exitCode);
        EXPECT_EQ(output.err, run.err);
        first.push_back(output);
    }
    EXPECT_EQ(folder_.Read("both.ERR"), "Error: both.bas line 2:\n#Error Stop\n");
    EXPECT_FALSE(folder_.HasTemporaryFiles());
    EXPECT_FALSE(folder_.Exists("prog.IMG"));
    EXPECT_FALSE(folder_.Exists("prog.SEQ"));
    // The same runs again give the same output, to the byte.
    for (size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE(testing::PrintToString(runs[i].arguments));
        EXPECT_EQ(RunInProcess(runs[i].arguments), first[i]);
    }
}

}  // namespace
