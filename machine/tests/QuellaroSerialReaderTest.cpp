// quellaro with a serial reader: COM1 is the slave side of a pseudo-terminal (named in the
// registry), and the test plays a Pondrel reader on the master side, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pcode/SystemCallTable.h"
#include "platform/Registry.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TerminalImage.h"

using pcode::Opcode;
using namespace testsupport;

namespace {

const std::string serialProgram = std::string(VQ_BINARY_DIR) + "/bin/quellaro";

constexpr uint8_t SerialCall(const char* name) { return uint8_t(pcode::SystemCallNumber(name)); }

// One exchange of the device: the bytes it must receive, then the bytes it answers.
struct SerialStep {
    std::string expect, reply;
};

// The device on the master side (in packet mode). It greets once the driver has purged the port
// for the second time (at the port's open and at the reader's), then plays the steps. Returns
// "" when every step went as scripted, else what went wrong.
std::string PlayDevice(int master, const std::string& greeting, const std::vector<SerialStep>& steps) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int flushes = 0;
    std::string received;
    size_t step = 0;
    bool greeted = false;
    while (step < steps.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return "time-out at step " + std::to_string(step) + ", received \"" + received + "\"";
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char packet[1024];
        const ssize_t n = read(master, packet, sizeof packet);
        if (n <= 0) return "master read failed";
        if (packet[0] != TIOCPKT_DATA) {
            if ((packet[0] & TIOCPKT_FLUSHREAD) && ++flushes == 2 && !greeted) {
                greeted = true;
                if (write(master, greeting.data(), greeting.size()) < 0) return "greeting not written";
            }
            continue;
        }
        received.append(packet + 1, size_t(n - 1));
        while (step < steps.size() && received.size() >= steps[step].expect.size()) {
            if (received.compare(0, steps[step].expect.size(), steps[step].expect) != 0)
                return "step " + std::to_string(step) + " received \"" + received + "\"";
            received.erase(0, steps[step].expect.size());
            if (write(master, steps[step].reply.data(), steps[step].reply.size()) < 0)
                return "reply not written";
            ++step;
        }
    }
    return "";
}

TEST(QuellaroSerialReader, AProgramNamesAndResetsTheCardOfAPondrelReaderOnCom1) {
    TempFolder folder;
    const std::string registry = folder / "registry";
    int master = -1, slave = -1;
    char device[128] = {};
    ASSERT_EQ(openpty(&master, &slave, device, nullptr, nullptr), 0);
    int on = 1;
    ASSERT_EQ(ioctl(master, TIOCPKT, &on), 0);
    {
        ScopedEnvironment env("VQ_REGISTRY_DIR", registry);
        platform::RegKey ports = nullptr;
        ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                         "Software\\Velmora\\SelvandorV7\\Ports", platform::RegAllAccess, &ports),
                  platform::RegSuccess);
        platform::RegSetValue(ports, "COM1", platform::REG_SZ, device, uint32_t(strlen(device)));
        platform::RegCloseKey(ports);
    }

    // The reader's name, then the historical bytes of the card after a reset.
    constexpr uint16_t kName = TerminalImage::Vars + 2;
    constexpr uint16_t kHistorical = TerminalImage::Vars + 4;
    Assembler a;
    a.OpW(Opcode::PUCWW, 0);  // file 0 for the prints
    a.PushVar(kName).Op(Opcode::SYSTEM, SerialCall("CardReader")).Op(Opcode::ADDSP, uint8_t(-2));
    a.PushVar(kName).Op(Opcode::SYSTEM, SerialCall("PrintString")).Op(Opcode::SYSTEM, SerialCall("PrintNewLine"));
    a.PushVar(kHistorical).Op(Opcode::SYSTEM, SerialCall("ResetCard")).Op(Opcode::ADDSP, uint8_t(-2));
    a.PushVar(kHistorical).Op(Opcode::SYSTEM, SerialCall("PrintString")).Op(Opcode::SYSTEM, SerialCall("PrintNewLine"));
    a.Op(Opcode::ADDSP, uint8_t(-2)).Op(Opcode::EXIT);
    TerminalImage image;
    image.code = a.Build();
    image.Write(folder / "prog.img");

    // Pondrel frames: STX, address 01, command or status, length, data, XOR check as hex, ETX.
    const std::string greeting = "\x02" "01FF000112ED" "\x03";
    const std::string ok = "\x02" "0190000091" "\x03";
    const std::vector<SerialStep> steps = {
        {"\x02" "010302000202" "\x03", ok},  // to 28800 baud
        {"\x02" "01010000" "\x03",           // identification: "PTY-Reader", a card present
         "\x02" "019000105054592D526561646572000000000001D5" "\x03"},
        {"\x02" "01800081" "\x03", "\x02" "019000043B024142AF" "\x03"},  // ATR 3B 02 41 42
        {"\x02" "01810080" "\x03", ok},  // power down at the end
    };
    std::string deviceResult = "not run";
    std::thread player([&] { deviceResult = PlayDevice(master, greeting, steps); });
    int status = 0;
    const std::string out = RunCommand("env -u VQPORT VQ_REGISTRY_DIR='" + registry + "' " + serialProgram + " -P1 '" +
                                           (folder / "prog.img") + "' </dev/null 2>&1",
                                       &status);
    player.join();
    close(slave);
    close(master);
    EXPECT_EQ(deviceResult, "");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out, "Pondrel PTY-Reader\nAB\n");
}

}  // namespace
