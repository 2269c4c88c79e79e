// The termios serial port on a pseudo-terminal pair: the port is the slave side, named as COM5
// through the registry, and the test plays the device on the master side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cardcomm/CardReaderManager.h"
#include "cardcomm/SerialPort.h"
#include "cardcomm/SerialReaders.h"
#include "errors/Errors.h"
#include "platform/Registry.h"
#include "platform/SerialDevices.h"
#include "testsupport/Bytes.h"
#include "testsupport/ScriptedCardReader.h"
#include "testsupport/TempFolder.h"

namespace {

using cardcomm::SerialPort;
using testsupport::Bytes;

// The kernel's speed code for "the rate is in the termios2 fields" (asm/termbits.h).
constexpr tcflag_t kOtherBaud = 0010000;

// Points a port number at a device path through a registry string: number 5 is stored as the value
// COM5. Call it before Open on that number. An ASSERT that fails in here returns from this helper
// alone; the calling test still runs on.
void MapComPort(int number, const std::string& device) {
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "Software\\Velmora\\SelvandorV7\\Ports",
                                     platform::RegReadWrite, &key, nullptr),
              platform::RegSuccess);
    const std::string name = "COM" + std::to_string(number);
    // The size counts the terminating zero as well, hence the + 1.
    ASSERT_EQ(platform::RegSetValue(key, name.c_str(), platform::REG_SZ, device.c_str(),
                                    uint32_t(device.size() + 1)),
              platform::RegSuccess);
    platform::RegCloseKey(key);
}

// Holds both ends of the pair open for the whole test. The settings belong to the terminal, not to
// a descriptor, so tests read through slave what the port has set, even after the port is closed.
struct PtyFixture : ::testing::Test {
    // -1 means not opened. TearDown runs even when SetUp fails, and skips such a descriptor.
    int master = -1;
    int slave = -1;
    std::string device;
    void SetUp() override {
        char name[256];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        device = name;
        MapComPort(5, device);
    }
    void TearDown() override {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    void DeviceSends(const Bytes& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Collects exactly count bytes over as many reads as it takes, since one read may return
    // fewer. The read blocks while the line is silent, so ask for no more than the port has
    // written. An end or error gives a shorter result.
    Bytes DeviceReceives(size_t count) {
        Bytes bytes(count);
        size_t got = 0;
        while (got < count) {
            const ssize_t n = read(master, bytes.data() + got, count - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        bytes.resize(got);
        return bytes;
    }
};

// Numbers without a registry entry map to the device one lower, as COM ports count from 1 and ttyS
// devices from 0.
TEST(ComPortDevice, DefaultsToTheTtySDevices) {
    EXPECT_EQ(platform::ComPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(platform::ComPortDevice(12), "/dev/ttyS11");
}

TEST_F(PtyFixture, OpenResults) {
    SerialPort port(5);
    EXPECT_EQ(port.Open(), cardcomm::srSuccess);
    port.Close();
    // Held by another program.
    const int other = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file description, so this second open in the same process
    // conflicts just as another program's would. That the lock is granted also shows that
    // port.Close() gave up its own.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(port.Open(), cardcomm::srAccessDenied);
    EXPECT_FALSE(port.IsOpen());
    close(other);
    // A device that does not exist.
    MapComPort(6, "/nonexistent/tty");
    SerialPort missing(6);
    // A missing device is told apart from a busy one, which gave srAccessDenied above.
    EXPECT_EQ(missing.Open(), cardcomm::srNotOpen);
    // Nothing works on a closed port.
    uint8_t byte = 0;
    EXPECT_EQ(missing.Write(&byte, 1), cardcomm::srNotOpen);
    EXPECT_EQ(missing.Read(&byte, 1, 10, 10), cardcomm::srNotOpen);
    EXPECT_EQ(missing.PollByte(&byte), cardcomm::srNotOpen);
    EXPECT_EQ(missing.SetFormat8N1(9600, false, 0), cardcomm::srNotOpen);
}

TEST_F(PtyFixture, TheManagersSerialPathReportsBusyAndMissingPortsAndReleasesThem) {
    // A copy, not a reference: the installed makers are shared by the whole process and are put
    // back from it at the end.
    const cardcomm::ReaderMakers saved = cardcomm::InstalledReaderMakers();
    cardcomm::InstallSerialReaders();
    // COM2 leads to the same pseudo-terminal as the fixture's COM5.
    MapComPort(2, device);
    MapComPort(3, "/nonexistent/tty");
    cardcomm::CardReaderManager manager;
    const int other = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // The two failures of OpenResults, seen through the manager: a locked device gives
    // swComPortBusy, a nonexistent one swInvalidComPort.
    EXPECT_EQ(testsupport::StatusOf([&] { manager.OpenReader(2); }), cardcomm::swComPortBusy);
    EXPECT_EQ(testsupport::StatusOf([&] { manager.OpenReader(3); }), cardcomm::swInvalidComPort);
    close(other);
    // A silent line is probed as a Pondrel reader, whose greeting never comes: the open fails
    // and the port is closed again, free for another program.
    EXPECT_EQ(testsupport::StatusOf([&] { manager.OpenReader(2); }), cardcomm::swNoCardReader);
    EXPECT_EQ(manager.FindReader(2), nullptr);
    // The array is indexed by port number minus one, so COM2 sits at index 1.
    EXPECT_EQ(manager.serialPorts[1], nullptr);
    const int again = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(again, 0);
    // Checked while the manager is still alive: the lock can be had because the failed open
    // released it, not because a destructor ran.
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
    cardcomm::InstalledReaderMakers() = saved;
}

TEST_F(PtyFixture, BytesBothWaysAndTimeOuts) {
    SerialPort port(5);
    ASSERT_EQ(port.Open(), cardcomm::srSuccess);
    ASSERT_EQ(port.SetFormat8N1(19200, false, 0), cardcomm::srSuccess);
    const Bytes out = {0x00, 0x4B, 0x01, 0x96, 0x96};
    EXPECT_EQ(port.Write(out.data(), out.size()), cardcomm::srSuccess);
    EXPECT_EQ(DeviceReceives(out.size()), out);

    // No newline follows, so canonical mode would hold these bytes back, and 0x11 is XON, which
    // software flow control would swallow. Reading all three needs a raw line.
    DeviceSends({0x11, 0x22, 0x33});
    uint8_t in[3] = {};
    EXPECT_EQ(port.Read(in, 3, 500, 100), cardcomm::srSuccess);
    EXPECT_EQ(Bytes(in, in + 3), Bytes({0x11, 0x22, 0x33}));

    // Two bytes of three: incomplete, after waiting at least the time between bytes.
    DeviceSends({0x44, 0x55});
    uint8_t partial[3] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(partial, 3, 500, 50), cardcomm::srTimeout);
    // Just a lower limit is checked, because a loaded machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // The bytes that did come are in the buffer although the result is a time-out.
    EXPECT_EQ(partial[0], 0x44);
    EXPECT_EQ(partial[1], 0x55);

    uint8_t byte = 0;
    // The incomplete Read has consumed 0x44 and 0x55, so nothing is left to poll.
    EXPECT_EQ(port.PollByte(&byte), cardcomm::srNoByte);
    DeviceSends({0x66});
    // PollByte takes no waiting time, so the byte must have crossed the pseudo-terminal before the
    // call.
    usleep(20000);
    EXPECT_EQ(port.PollByte(&byte), cardcomm::srSuccess);
    EXPECT_EQ(byte, 0x66);
}

TEST_F(PtyFixture, PurgeAndDiscardDropWaitingInput) {
    SerialPort port(5);
    ASSERT_EQ(port.Open(), cardcomm::srSuccess);
    ASSERT_EQ(port.SetFormat8N1(9600, false, 0), cardcomm::srSuccess);
    uint8_t byte = 0;
    DeviceSends({0x01, 0x02});
    // Bytes still on their way would arrive after the purge and be read below as if it had failed.
    usleep(20000);
    port.PurgeInput();
    // Emptiness shows as a time-out: a byte left over would give srSuccess.
    EXPECT_EQ(port.ReadByte(&byte, 30), cardcomm::srTimeout);
    DeviceSends({0x03, 0x04, 0x05});
    usleep(20000);
    port.DiscardInput(30, 30);
    EXPECT_EQ(port.ReadByte(&byte, 30), cardcomm::srTimeout);
}

TEST_F(PtyFixture, FramesAndOddBaudRates) {
    SerialPort port(5);
    ASSERT_EQ(port.Open(), cardcomm::srSuccess);
    termios t{};
    // A pseudo-terminal always clears PARENB, so only the other frame bits show here.
    ASSERT_EQ(port.SetFormat8E2(9600), cardcomm::srSuccess);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // PARODD is in the mask so that it must be clear, which means even parity.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARODD | CSTOPB), tcflag_t(CS8 | CSTOPB));
    // INPCK does survive on a pseudo-terminal and stands in for the parity bit that cannot be
    // seen.
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    ASSERT_EQ(port.SetParityTwoStop(cardcomm::spOdd), cardcomm::srSuccess);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), tcflag_t(PARODD | CSTOPB));
    ASSERT_EQ(port.SetFormat8N1(28800, false, 0), cardcomm::srSuccess);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // The second stop bit set by the two calls before must be gone again.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    // 28800 has no B constant in termios, so the speed field holds the code for a rate given as a
    // number.
    EXPECT_EQ(t.c_cflag & CBAUD, kOtherBaud);
}

TEST_F(PtyFixture, CloseRestoresTheLineSettings) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Makes sure there is something to restore: if canonical mode were off from the start, the
    // c_lflag comparison could pass without any restoring.
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    {
        SerialPort port(5);
        ASSERT_EQ(port.Open(), cardcomm::srSuccess);
        // The format alters every flag word that it can be seen in: speed and stop bits in
        // c_cflag, INPCK in c_iflag.
        ASSERT_EQ(port.SetFormat8E2(115200), cardcomm::srSuccess);
    }  // destruction closes
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// Runs each test inside a temporary folder, because the trace log is written to the current
// directory. The trace size is global, so a test sets it before Open and TearDown resets it.
struct TraceFixture : PtyFixture {
    testsupport::TempFolder folder{"serial-trace"};
    std::filesystem::path previous = std::filesystem::current_path();
    void SetUp() override {
        PtyFixture::SetUp();
        std::filesystem::current_path(folder.path);
    }
    void TearDown() override {
        cardcomm::SetIoTraceSize(0);
        // Must come before the members are destroyed, so that the process has left the folder by
        // the time its object goes.
        std::filesystem::current_path(previous);
        PtyFixture::TearDown();
    }
    // Reads the log byte for byte. Close writes it, so close the port first; a missing file gives
    // an empty string.
    std::string Log() {
        std::ifstream in(folder / "IO_COM5.LOG", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(TraceFixture, SmallRingKeepsTheLastBytes) {
    cardcomm::SetIoTraceSize(4);
    SerialPort port(5);
    ASSERT_EQ(port.Open(), cardcomm::srSuccess);
    ASSERT_EQ(port.SetFormat8N1(9600, false, 0), cardcomm::srSuccess);
    const Bytes out = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(port.Write(out.data(), out.size()), cardcomm::srSuccess);
    port.Close();  // a silent line: the drain ends by time-out
    // The size is not a number of data bytes: with 4, just the last two of six remain, still under
    // their direction mark.
    EXPECT_EQ(Log(), "\n-> 05 06");
}

TEST_F(TraceFixture, LogShowsBothDirectionsTimeOutsAndPendingBytes) {
    cardcomm::SetIoTraceSize(64);
    SerialPort port(5);
    ASSERT_EQ(port.Open(), cardcomm::srSuccess);
    ASSERT_EQ(port.SetFormat8N1(9600, false, 0), cardcomm::srSuccess);
    const Bytes out = {0xA0, 0x0B};
    ASSERT_EQ(port.Write(out.data(), out.size()), cardcomm::srSuccess);
    DeviceSends({0x06});
    uint8_t byte = 0;
    ASSERT_EQ(port.ReadByte(&byte, 200), cardcomm::srSuccess);
    ASSERT_EQ(port.ReadByte(&byte, 20), cardcomm::srTimeout);
    DeviceSends({0x23, 0x30});  // still waiting when the port closes
    port.Close();
    // In order: the Write, the byte read, the ReadByte that ran out of time, then the two unread
    // bytes that Close drained.
    EXPECT_EQ(Log(), "\n-> A0 0B\n<- 06\nTIMEOUT (RECEIVE)\n\n\nPENDING:\n<- 23 30");
}

TEST_F(TraceFixture, NothingTracedWritesNoLog) {
    cardcomm::SetIoTraceSize(16);
    SerialPort port(5);
    ASSERT_EQ(port.Open(), cardcomm::srSuccess);
    port.Close();
    // Opening and closing alone trace nothing, so Close creates no file.
    EXPECT_FALSE(std::filesystem::exists(folder / "IO_COM5.LOG"));
}

}  // namespace
