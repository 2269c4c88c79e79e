// The program quellaro as a process: what it prints on standard output and its exit code.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

using namespace testsupport;

namespace {

const std::string program = std::string(VQ_BINARY_DIR) + "/bin/quellaro";
const std::string banner = "Quellaro Velmora Orvensa Version 7.23\n";

// Standard output and exit code of quellaro with these arguments (shell words), run with a
// registry of its own.
struct Result {
    std::string out;
    int code;
};
Result Quellaro(const std::string& arguments, const std::string& registry) {
    int status = 0;
    const std::string out = RunCommand("env -u VQPORT VQ_REGISTRY_DIR='" + registry + "' " + program + " " +
                                       arguments + " </dev/null 2>/dev/null", &status);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One option line of the usage text: indented by 16 spaces, the option padded to 17 characters.
std::string Option(const std::string& option, const std::string& text) {
    return std::string(16, ' ') + option + std::string(17 - option.size(), ' ') + text + "\n";
}

TEST(QuellaroProcess, NoArgumentsPrintTheBannerAndTheUsageText) {
    const std::string usage =
        banner + "\n" +
        "Usage: Quellaro [param [param...]] input-file [param [param...]]\n\n"
        "    input-file:  The image file to load and run (.IMG)\n\n"
        "Parameters before input-file:\n\n" +
        Option("-Ccard-file", "Selvandor image file (.IMG)") +
        Option("-L[log-file]", "Log file (.LOG)") +
        Option("-Pcom-port", "Use specified COM port") +
        Option("-W", "Write back all EEPROM data on program exit") +
        Option("-WT[new-file]", "Write back Terminal program EEPROM data") +
        Option("-WC[new-file]", "Write back Selvandor program EEPROM data") + "\n" +
        std::string(16, ' ') + "Pluvane Selvandor Loader options:\n\n" +
        Option("-Aapp-file", "Pluvane Selvandor load file (.IMG)") +
        Option("-D", "Display Pluvane Load Commands") +
        Option("-E", "Erase contents of card before loading") + "\n" +
        Option("-V", "Print version info") + "\n" +
        "Parameters after input-file are passed to the VQ-Basic Terminal program.\n\n"
        "If multiple -P parameters are present:\n"
        "  o  -C and -WC apply to the card on the most recently specified COM port\n"
        "  o  the ComPort variable is set from the last -P parameter\n\n";
    TempFolder folder;
    const Result r = Quellaro("", folder / "registry");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage);
}

TEST(QuellaroProcess, VersionOptionErrorsAndLoadErrors) {
    TempFolder folder;
    const std::string registry = folder / "registry";
    struct Case {
        std::string arguments, out;
        int code;
    } cases[] = {
        {"-V", banner, 0},
        {"-P2 -Pcom1 prog", banner + "\nFatal error: \"-Pcom1\": invalid COM port specification\n", 1},
        {"-Wz prog", banner + "\nFatal error: Invalid command-line parameter \"-Wz\"\n", 1},
        {"'" + (folder / "absent") + "' a b",
         banner + "\nFatal error: " + (folder / "absent") + ".IMG: file not found\n", 1},
    };
    for (const Case& c : cases) {
        const Result r = Quellaro(c.arguments, registry);
        EXPECT_EQ(r.code, c.code) << c.arguments;
        EXPECT_EQ(r.out, c.out) << c.arguments;
    }
    // A response file gives the options like the command line.
    const std::string response = folder / "args.rsp";
    RunCommand("printf -- \"-P1\\n' a comment\\n\\n-Pcom2\\n\" > '" + response + "'");
    const Result r = Quellaro("@'" + response + "' prog", registry);
    EXPECT_EQ(r.out, banner + "\nFatal error: \"-Pcom2\": invalid COM port specification\n");
}

}  // namespace
