// Nesting that would exhaust the stack or the open files ends with a message at a fixed depth:
// 64 levels of #Include and 256 levels of operands in a constant expression.
#include "FrontEndTestSupport.h"
#include "testsupport/Process.h"

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

using NestingLimitTest = InFolderTest;

std::string Repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

TEST_F(NestingLimitTest, ConstantExpressionDepth)
{
    const char* const kTooDeep =
        "Error: prog.bas line 1:\nExpression nested too deeply (max 256 levels)\n";
    struct Case {
        std::string condition;
        const char* message;
    } cases[] = {
        {Repeat("-", 256) + "1", ""},
        {Repeat("-", 257) + "1", kTooDeep},
        {Repeat("(", 256) + "1" + Repeat(")", 256), ""},
        {Repeat("(", 257) + "1" + Repeat(")", 257), kTooDeep},
        {Repeat("Not ", 127) + Repeat("(", 129) + "0" + Repeat(")", 129), ""},
        {Repeat("Not (", 129) + "0" + Repeat(")", 129), kTooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition.substr(0, 20));
        comp = PrepareCompiler();
        folder_.Write("prog.bas", "#If " + c.condition + "\na\n#EndIf\nb\n");
        ReadResult result = ReadSourceFile(*comp, "prog.bas");
        EXPECT_EQ(result.err, c.message);
        if (!*c.message) {
            EXPECT_EQ(result.names, "a b");
        }
    }
}

// A condition as deep as a source line allows, with a stack of 1 MB: an error, not a crash.
TEST_F(NestingLimitTest, DeepConditionInTheCompiler)
{
    folder_.Write("deep.bas", "#If " + Repeat("-", 9990) + "1\n#EndIf\n");
    std::string command = "ulimit -s 1024 && VQ_REGISTRY_DIR=" + Quote(folder_.path.string()) +
                          " " + Quote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") +
                          " -FI deep.bas 2>err.txt";
    int status = testsupport::RunShell(command);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(folder_.Read("err.txt"),
              "Error: deep.bas line 1:\nExpression nested too deeply (max 256 levels)\n");
}

TEST_F(NestingLimitTest, IncludeDepth)
{
    // main.bas includes f1.bas, which includes f2.bas, and so on: 64 levels compile.
    auto writeChain = [&](int levels) {
        folder_.Write("main.bas", "#Include \"f1.bas\"\nm\n");
        for (int i = 1; i <= levels; ++i) {
            std::string next = i < levels ? "#Include \"f" + std::to_string(i + 1) + ".bas\"\n" : "";
            folder_.Write("f" + std::to_string(i) + ".bas", next + "n" + std::to_string(i) + "\n");
        }
    };
    writeChain(64);
    comp = PrepareCompiler();
    ReadResult result = ReadSourceFile(*comp, "main.bas");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.names.substr(0, 8), "n64 n63 ");
    writeChain(65);
    comp = PrepareCompiler();
    result = ReadSourceFile(*comp, "main.bas");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: f64.bas line 1:\n#Include nested too deeply (max 64 levels)\n");

    // A file that includes itself.
    folder_.Write("self.bas", "a\n#Include \"self.bas\"\n");
    comp = PrepareCompiler();
    result = ReadSourceFile(*comp, "self.bas");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: self.bas line 2:\n#Include nested too deeply (max 64 levels)\n");
}

}  // namespace
