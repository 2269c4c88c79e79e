/*
 * Writes card traffic to a log in a temporary folder and compares the resulting text with the
 * expected layout byte for byte. Traffic reaches the file only between OpenLogFile and
 * CloseLogFile, so the tests read it back after the close or, in the last test, after a child
 * process has ended. The remaining test covers the errors of opening a log and the harmless second
 * close.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "errors/Errors.h"
#include "machine/CardTrafficLog.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Process.h"

namespace {

using machine::CloseLogFile;
using machine::LogCardTraffic;
using machine::OpenLogFile;

// Binary mode keeps the line ends as they were written. A file that cannot be opened gives an
// empty string, so a missing log shows up as a failed comparison.
std::string TrafficReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes a plain function pointer so that OpenLogFile can be passed as it is; 0 means that no
// FileException was thrown.
int TrafficFileErrorOf(void (*call)(const std::string&), const std::string& path) {
    try {
        call(path);
    } catch (const cardcomm::FileException& e) {
        return e.code;
    }
    return 0;
}

void LogTrafficBytes(int reader, std::vector<uint8_t> bytes, int kind) {
    LogCardTraffic(reader, bytes.data(), int(bytes.size()), kind);
}

// The log is process-wide and remembers the last reader: each test uses readers of its own.
TEST(CardTrafficLog, ScriptedExchangeGivesTheLayoutByteForByte) {
    testsupport::TempFolder folder("log");
    const std::string path = folder / "IO.LOG";
    OpenLogFile(path);
    LogTrafficBytes(11, {0x3B, 0x02, 0x14, 0x50}, 0);
    LogTrafficBytes(11, {0xC0, 0x0A, 0x00, 0x00, 0x02}, 1);
    LogTrafficBytes(11, {0x12, 0x34, 0x90, 0x00}, 2);
    LogTrafficBytes(12, {}, 0);                     // an empty ATR: only the port line
    // Forty bytes are more than one line holds: 32 go on the first line, which ends in a
    // backslash, and the other 8 follow on a line indented by three spaces.
    std::vector<uint8_t> forty(40);
    for (int i = 0; i < 40; ++i) forty[size_t(i)] = uint8_t(i);
    LogTrafficBytes(12, forty, 1);
    LogTrafficBytes(11, {0x02, 0xAA, 0xBB}, 3);     // frame: first byte dropped
    LogTrafficBytes(11, {0x00, 0xCC, 0xDD, 0xEE}, 4);  // frame with leading 0: first and last dropped
    LogTrafficBytes(11, {0x00}, 4);                 // that frame of one byte: no bytes
    LogTrafficBytes(11, {0x55}, 7);                 // an unknown kind: no arrow
    // Free text goes into the same file unchanged, with no port line or arrow of its own.
    machine::LogPrintf("Loader: %s %d\n", "step", 3);
    CloseLogFile();

    // A port line appears where the reader differs from that of the previous call, hence 11, 12
    // and 11 again, and none between consecutive calls for one reader.
    const std::string expected =
        "Port 11\n"
        "ATR: 3B 02 14 50\n"
        "-> C0 0A 00 00 02\n"
        "<- 12 34 90 00\n"
        "Port 12\n"
        "-> 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B"
        " 1C 1D 1E 1F\\\n"
        "   20 21 22 23 24 25 26 27\n"
        "Port 11\n"
        "-> AA BB\n"
        "<- CC DD\n"
        "<-\n"
        " 55\n"
        "Loader: step 3\n";
    EXPECT_EQ(TrafficReadFile(path), expected);
}

TEST(CardTrafficLog, OpenAndCloseReportTheirFileErrors) {
    testsupport::TempFolder folder("log");
    const std::string path = folder / "A.LOG";
    OpenLogFile(path);
    // A second open is refused while a log is open and does not replace it; the first log is still
    // there for the close below.
    EXPECT_EQ(TrafficFileErrorOf(OpenLogFile, folder / "B.LOG"), cardcomm::feFileOpen);
    CloseLogFile();
    CloseLogFile();  // nothing open: nothing to do
    EXPECT_EQ(TrafficFileErrorOf(OpenLogFile, folder / "missing/C.LOG"), cardcomm::feOpenError);
    // The path of an existing folder fails with the same code as a path inside a missing one.
    EXPECT_EQ(TrafficFileErrorOf(OpenLogFile, folder.path.string()), cardcomm::feOpenError);
    EXPECT_FALSE(machine::LogFileOpen());
}

TEST(CardTrafficLog, NothingIsWrittenWhileNoLogIsOpen) {
    testsupport::TempFolder folder("log");
    LogTrafficBytes(21, {0x01}, 1);  // no log: not even the port is remembered
    const std::string path = folder / "L.LOG";
    OpenLogFile(path);
    LogTrafficBytes(21, {0x02}, 2);
    CloseLogFile();
    LogTrafficBytes(21, {0x03}, 1);
    // The port line is present although reader 21 was already used before the open, and neither 01
    // nor 03 left a trace.
    EXPECT_EQ(TrafficReadFile(path), "Port 21\n<- 02\n");
}

TEST(CardTrafficLog, ALogLeftOpenIsKeptAtANormalExit) {
    testsupport::TempFolder folder("log");
    const std::string path = folder / "EXIT.LOG";
    // The exit has to happen in a process of its own, since it would end the test program too.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenLogFile(path);
        LogTrafficBytes(31, {0x9F}, 2);
        // exit runs the exit handlers and static destructors, which _exit would skip; whatever the
        // log still holds in memory has to reach the file by then, as nothing closes it here.
        std::exit(0);
    }
    bool killed = false;
    const int status = testsupport::WaitChild(child, 60, false, &killed);
    ASSERT_FALSE(killed);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status));
    EXPECT_EQ(TrafficReadFile(path), "Port 31\n<- 9F\n");
}

}  // namespace
