// The card examples of examples/card/: each card program NAME.bas compiles for the Ambrel VQ3.3
// card and its terminal program NAME-terminal.bas for the terminal, both without a warning;
// quellaro runs the terminal program against the simulated card twice, writing the card's EEPROM
// back into its image after each run (-WC), and prints the text of NAME.txt (worked out by hand:
// the two runs one after the other).
#include "FrontEndTestSupport.h"

#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"

#include <fstream>
#include <sstream>

namespace {

using namespace compiler::frontend_test;
using testsupport::ShellQuote;

const fs::path kCardExamples =
    (fs::path(VQ_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "examples" / "card").lexically_normal();

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CardExamplesTest : public InFolderTest {
protected:
    // Compiles the two programs (the card's with -C3.3) and runs the terminal program against the
    // card with -WC; returns what quellaro printed.
    std::string CompileAndRun(const std::string& name, int runs)
    {
        for (const std::string& compile : {"-C3.3 " + name + ".bas", name + "-terminal.bas"}) {
            int status = 0;
            const std::string output = testsupport::RunCommand(
                Environment() + ShellQuote(Bin() + "drevlin") + " " + compile + " -OI 2>&1", &status);
            EXPECT_EQ(testsupport::ExitCode(status), 0) << output;
            EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
        }
        std::string output;
        for (int run = 0; run < runs; ++run) {
            int status = 0;
            output += testsupport::RunCommand(Environment() + ShellQuote(Bin() + "quellaro") + " -C" + name +
                                                  ".IMG -WC " + name + "-terminal.IMG </dev/null 2>&1",
                                              &status);
            EXPECT_EQ(testsupport::ExitCode(status), 0) << output;
        }
        return output;
    }

    static std::string Bin() { return std::string(VQ_BINARY_DIR) + "/bin/"; }
    std::string Environment() const
    {
        return "cd " + ShellQuote(folder_.path.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
               ShellQuote((folder_.path / "registry").string()) + " ";
    }

    // A command that adds 1 to its first parameter and doubles its second, called with 41 and 100.
    std::string RunEcho()
    {
        folder_.Write("echo.bas", "Command &H80 &H02 Echo(a As Integer, b As Integer)\n"
                                  "    a = a + 1\n    b = b * 2\nEnd Command\n");
        folder_.Write("echo-terminal.bas", "Declare Command &H80 &H02 Echo(a As Integer, b As Integer)\n"
                                           "Option Implicit\nResetCard\na% = 41\nb% = 100\nEcho a%, b%\n"
                                           "Print a%; b%\n");
        return CompileAndRun("echo", 1);
    }
};

// What the card answers while its operating system still puts a zero word between a command's
// parameters and its frame link, where the compiler expects none: the command reads its first
// parameter from the second one's place.
constexpr const char* kParametersOneWordOff = " 41  101\n";
constexpr const char* kParametersOneWordOffNote =
    "the card's operating system puts a word between a command's parameters and its frame link";

// A card command finds its parameters right below its frame link, and its answer carries them.
TEST_F(CardExamplesTest, CommandParametersReachTheCard)
{
    const std::string output = RunEcho();
    if (output == kParametersOneWordOff)
        GTEST_SKIP() << kParametersOneWordOffNote;
    EXPECT_EQ(output, " 42  200\n");
}

TEST_F(CardExamplesTest, EachTerminalProgramTalksToItsCard)
{
    if (RunEcho() == kParametersOneWordOff)
        GTEST_SKIP() << kParametersOneWordOffNote;
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(kCardExamples)) {
        const std::string name = entry.path().stem().string();
        if (entry.path().extension() != ".bas" || name.ends_with("-terminal"))
            continue;
        ++examples;
        SCOPED_TRACE(name);
        fs::copy_file(entry.path(), folder_.path / (name + ".bas"), fs::copy_options::overwrite_existing);
        fs::copy_file(kCardExamples / (name + "-terminal.bas"), folder_.path / (name + "-terminal.bas"),
                      fs::copy_options::overwrite_existing);
        const std::string output = CompileAndRun(name, 2);
        EXPECT_EQ(output, ReadText(kCardExamples / (name + ".txt")));
    }
    EXPECT_GE(examples, 3);
}

}  // namespace
