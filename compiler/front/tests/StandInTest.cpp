// The parts of the compiler that are not built yet end the compilation with "not implemented";
// none of them may let a compilation look successful. Each case here is replaced by the real
// behaviour's tests when its part is built.
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"
#include "compiler/front/Placeholders.h"

#include <functional>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

struct StandInCase {
    const char* what;  // the text that message 27 names
    std::function<void(Compilation&)> call;
};

// Runs one stand-in on a fresh compilation and returns what it printed; expects the error exit.
std::string RunStandIn(const std::function<void(Compilation&)>& call)
{
    std::unique_ptr<Compilation> c = PrepareCompiler();
    ReadResult result = CatchCompilerExit(*c, [&] { call(*c); });
    EXPECT_EQ(result.exitCode, 1);
    return result.err;
}

// The layout, the analyses after parsing, the writers and the statistics fail even when nothing
// was generated.
TEST(StandInTest, BackEndOperationsReportNotImplemented)
{
    const StandInCase cases[] = {
        {"Library linking",
         [](Compilation& c) {
             c.backEnd.AddLibrary();
             ResolveLibraryImports(c);
         }},
        {"Library module selection",
         [](Compilation& c) {
             c.backEnd.AddLibrary();
             DropUnusedModules(c);
         }},
        {"#Library", [](Compilation& c) { ReadLibraryFile(c, c.backEnd.AddLibrary(), nullptr); }},
        {"Component definition check", [](Compilation& c) { CheckComponentLocks(c); }},
    };
    for (const StandInCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunStandIn(c.call), std::string("Error: ") + c.what + ": not implemented. Sorry!\n");
    }
}

using StandInSourceTest = InFolderTest;

// The library reader does not exist yet: a file that is there is not called invalid.
TEST_F(StandInSourceTest, FileReaders)
{
    ReadResult result;
    comp = PrepareCompiler(1, 1);
    folder_.Write("x.lib", "library");
    folder_.Write("prog.bas", "#Library \"x.lib\"\n");
    result = ReadSourceFile(*comp, "prog.bas");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\n#Library: not implemented. Sorry!\n");
}

// Through the driver: silent mode and card configuration files.
TEST(StandInDriverTest, NoCompilationSucceeds)
{
    TempFolder folder;
    folder.Write("prog.bas", "Option Implicit\nx = 1\n");
    folder.Write("card.vqf", "any contents");
    const std::vector<std::string> environment = {"VQ_REGISTRY_DIR=" +
                                                  (folder.path / "registry").string()};
    RunResult result;
    // Silent mode (-FF without outputs) only scans the declarations and prints the file list,
    // which is all that it is asked for.
    result = RunDrevlin(folder.path, {"-FF", "prog.bas"}, environment);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "prog.bas\n");
    EXPECT_EQ(result.err, "");
    // A card configuration file is found but not read.
    result = RunDrevlin(folder.path, {"-FI", "prog.bas", "-CFcard.vqf"}, environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "Error: Card configuration file reader (card.vqf): not implemented. Sorry!\n");
}

}  // namespace
