// The serial port on a pseudo-terminal pair and the two reader models against scripted lines:
// COM2 is the slave side (named through the registry), and a thread on the master side plays
// the reader: for each step it reads the bytes the driver must send and answers with its own.
#include "Harness.h"

#include "oldrunner/SerialPort.h"
#include "oldrunner/SerialReaders.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace oldrunner::test {
namespace {

// Hex text with blanks and quoted characters: "00 4B 'I' 0D".
std::vector<uint8_t> SerialBytes(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '\'') {
            const size_t end = text.find('\'', i + 1);
            out.insert(out.end(), text.begin() + long(i) + 1, text.begin() + long(end));
            i = end + 1;
        } else {
            out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// A pseudo-terminal pair with COM2 naming its slave side.
struct Line {
    PrivateRegistry registry;
    int master = -1;
    int slave = -1;
    std::string device;

    Line() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        device = ptsname(master);
        // The slave stays open (and raw) for the life of the line, so that nothing the device
        // sends early is echoed or held back for a line end.
        slave = open(device.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        MapComPort(2, device);
    }
    ~Line() {
        close(slave);
        close(master);
    }
};

// Plays a reader on the master side: each step's expected bytes must arrive (within 3 s), then
// its answer goes out.
struct ScriptedLine {
    struct Step {
        std::string expect, answer;
    };
    std::vector<Step> script;
    std::vector<std::string> received;
    std::thread thread;

    ScriptedLine(int master, std::vector<Step> steps) : script(std::move(steps)) {
        thread = std::thread([this, master] {
            for (const auto& step : script) {
                const auto expected = SerialBytes(step.expect);
                std::vector<uint8_t> in;
                while (in.size() < expected.size()) {
                    pollfd p{master, POLLIN, 0};
                    if (poll(&p, 1, 3000) <= 0) break;
                    uint8_t b;
                    if (read(master, &b, 1) != 1) break;
                    in.push_back(b);
                }
                received.push_back(Hex(in));
                if (in != expected) return;
                const auto out = SerialBytes(step.answer);
                if (!out.empty() && write(master, out.data(), out.size()) != ssize_t(out.size())) return;
            }
        });
    }
    ~ScriptedLine() {
        thread.join();
        for (size_t i = 0; i < script.size(); ++i)
            EXPECT_EQ(i < received.size() ? received[i] : "(nothing)", Hex(SerialBytes(script[i].expect))) << "step " << i;
    }
};

// A port whose CTS line the test sets (a pseudo-terminal has none).
class PortWithCts : public SerialPort {
public:
    PortWithCts(int number, const bool& cts) : SerialPort(number), cts_(cts) {}
    bool IsCtsOn() override { return cts_; }

private:
    const bool& cts_;
};

// The reader keeps its power from DTR: the port clears the hang-up on close and leaves the
// line as it set it, where the newer kit's port puts the saved settings back.
TEST(OldSerialPort, LeavesTheLineAsSetWhenItCloses) {
    Line line;
    termios before{};
    ASSERT_EQ(tcgetattr(line.slave, &before), 0);
    before.c_cflag |= HUPCL;
    cfsetspeed(&before, B38400);
    ASSERT_EQ(tcsetattr(line.slave, TCSANOW, &before), 0);
    {
        SerialPort port(2);
        ASSERT_EQ(port.Open(), kSerialOk);
        ASSERT_EQ(port.Configure(9600, false), kSerialOk);
        EXPECT_EQ(port.Open(), kSerialOk);  // an open port stays open
    }
    termios after{};
    ASSERT_EQ(tcgetattr(line.slave, &after), 0);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(cfgetospeed(&after), B9600);
}

TEST(OldSerialPort, OpenReadPollAndWrite) {
    Line line;
    SerialPort port(2);
    ASSERT_EQ(port.Open(), kSerialOk);
    ASSERT_EQ(port.Configure(9600, false), kSerialOk);
    EXPECT_EQ(port.baud, 9600u);

    // A second holder of the port finds it in use; a missing device cannot be opened.
    SerialPort second(2);
    EXPECT_EQ(second.Open(), kSerialAccessDenied);
    MapComPort(3, kMissingDevice);
    SerialPort missing(3);
    EXPECT_EQ(missing.Open(), kSerialNotOpen);
    EXPECT_EQ(missing.Configure(9600, false), kSerialNotOpen);
    uint8_t b = 0;
    EXPECT_EQ(missing.ReadByte(b, 10), kSerialNotOpen);

    EXPECT_EQ(port.PollByte(b), kSerialNoByte);  // a silent line answers at once
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadByte(b, 100), kSerialTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    const uint8_t out[] = {1, 2, 3};
    EXPECT_EQ(port.Write(out, 3), kSerialOk);
    uint8_t in[3] = {};
    ASSERT_EQ(read(line.master, in, 3), 3);
    EXPECT_EQ(Hex({in, in + 3}), "010203");
    ASSERT_EQ(write(line.master, "\x55\x0D", 2), 2);
    EXPECT_EQ(port.ReadByte(b, 1000), kSerialOk);
    EXPECT_EQ(b, 0x55);
    EXPECT_EQ(port.PollByte(b), kSerialOk);
    EXPECT_EQ(b, 0x0D);  // raw: no carriage-return mapping
    EXPECT_FALSE(port.IsCtsOn());
}

// The Trevik dialogue of Open for a reader named `name`.
std::vector<ScriptedLine::Step> TrevikOpen(const std::string& name) {
    uint8_t x = 0;
    for (char c : name) x ^= uint8_t(c);
    char length[3], check[3];
    std::snprintf(length, sizeof length, "%02X", unsigned(name.size()));
    std::snprintf(check, sizeof check, "%02X", x);
    return {{"00 4B 01 96 96", "06"},
            {"00 4B 01 99 99", std::string("06 'I' 00 ") + length + " '" + name + "' " + check},
            {"4B 01 12 12", "06"}};  // indicator idle: mode 2
}

// Reset with the answer 3B 02 41 42 (T=0, 9600 baud, N 0) and the reader's parameters.
std::vector<ScriptedLine::Step> TrevikReset() {
    return {{"00 '!'", "'!' 08 04 3B 02 41 42 3A"},
            {"00 48 01 A0 A0", "06"},  // -(921600 / 9600) = -96
            {"00 4B 01 00 00", "06"},
            {"00 4B 01 21 21", "06 40 08 0B 01 02 03 04 05 06 07 08 09 0A 0B 00"},
            {"00 48 09 01 02 03 04 05 06 07 00 01 01", "06"},  // N into byte 7, 1 (T=0) into byte 8
            {"00 4B 01 20 20", "06"}};
}

template <typename... Parts>
std::vector<ScriptedLine::Step> Join(Parts... parts) {
    std::vector<ScriptedLine::Step> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

struct ManagedReader {
    bool cts;  // outlives the manager, whose ports read it
    Line line;
    CardReaderManager manager;
    explicit ManagedReader(bool ctsOn) : cts(ctsOn) {
        manager.makePort = [this](int number) { return std::make_unique<PortWithCts>(number, cts); };
    }
};

TEST(OldTrevik, OpenResetAndCommandsUnderT0) {
    ManagedReader r(true);
    uint8_t apdu[300];
    {
        ScriptedLine device(r.line.master,
                            Join(TrevikOpen("Trevik extern 2"), TrevikReset(),
                                 std::vector<ScriptedLine::Step>{
                                     // A case-3 command: the busy indicator of the external
                                     // variant is mode 6; the card asks for all data by its INS.
                                     {"4B 01 16 16", "06"},
                                     {"00 'A'", "06"},
                                     {"00 D6 00 00 02", "D6"},
                                     {"00 'A'", "06"},
                                     {"AA BB", "90 00"},
                                     {"00", ""},
                                     {"4B 01 12 12", "06"},
                                     // The card refuses right after the header: no data is sent.
                                     {"4B 01 16 16", "06"},
                                     {"00 'A'", "06"},
                                     {"00 D6 00 00 02", "60 6A 82"},
                                     {"00", ""},
                                     {"4B 01 12 12", "06"},
                                     // The card is pulled while the reader acknowledges.
                                     {"4B 01 16 16", "06"},
                                     {"00 'A'", "'#0' 06"},
                                     {"00", ""},
                                     {"4B 01 11 11", "06"},  // error indicator: mode 1
                                     // Power-down: mode 0, then the external variant's extra command.
                                     {"4B 01 10 10", "06"},
                                     {"00 4B 01 90 90", "'#1' 06"},
                                 }));
        CardReader* reader = nullptr;
        ASSERT_EQ(r.manager.OpenReader(2, reader), swOk);
        ASSERT_NE(dynamic_cast<Trevik*>(reader), nullptr);
        EXPECT_EQ(reader->name, "Trevik extern 2");
        EXPECT_TRUE(static_cast<Trevik*>(reader)->IsExternal());
        CardReader* again = nullptr;
        EXPECT_EQ(r.manager.OpenReader(2, again), swOk);  // no second Open
        EXPECT_EQ(again, reader);

        uint8_t atr[300];
        uint16_t atrLength = 0;
        ASSERT_EQ(reader->ResetCard(atr, atrLength, sizeof atr), swOk);
        EXPECT_EQ(Hex({atr, atr + atrLength}), "3B024142");
        EXPECT_EQ(reader->cardState, kCardReset);

        const auto command = FromHex("00D6000002AABB");
        std::copy(command.begin(), command.end(), apdu);
        uint16_t length = uint16_t(command.size());
        EXPECT_EQ(reader->Transmit(apdu, length, sizeof apdu, 1000), swOk);
        EXPECT_EQ(Hex({apdu, apdu + length}), "9000");

        std::copy(command.begin(), command.end(), apdu);
        length = uint16_t(command.size());
        EXPECT_EQ(reader->Transmit(apdu, length, sizeof apdu, 1000), swOk);
        EXPECT_EQ(Hex({apdu, apdu + length}), "6A82");

        std::copy(command.begin(), command.end(), apdu);
        length = uint16_t(command.size());
        EXPECT_EQ(reader->Transmit(apdu, length, sizeof apdu, 1000), swCardPulled);
        EXPECT_EQ(reader->cardState, kCardPulled);
        r.manager.CloseAllReaders();
    }
}

TEST(OldTrevik, ResetAnswersThatAreRefused) {
    struct Case {
        const char* name;
        std::string answer;
        uint16_t status;
    } cases[] = {
        {"length 34", "'!' 08 22", swReaderError},
        {"wrong XOR", "'!' 08 04 3B 02 41 42 3B", swReaderError},
        {"card gone", "0F", swNoCard},
    };
    for (const auto& c : cases) {
        ManagedReader r(true);
        ScriptedLine device(r.line.master, Join(TrevikOpen("Trevik"), std::vector<ScriptedLine::Step>{
                                                                          {"00 '!'", c.answer}, {"4B 01 10 10", "06"}}));
        CardReader* reader = nullptr;
        ASSERT_EQ(r.manager.OpenReader(2, reader), swOk) << c.name;
        EXPECT_FALSE(static_cast<Trevik*>(reader)->IsExternal());
        uint8_t atr[300];
        uint16_t length = 0;
        EXPECT_EQ(reader->ResetCard(atr, length, sizeof atr), c.status) << c.name;
        r.manager.CloseAllReaders();
    }
}

// A Pondrel frame (hex text of its bytes from 01 to the data) with its LRC, as characters.
std::string PondrelFrame(const std::string& hex, bool lowerCase = false) {
    auto bytes = FromHex(hex);
    uint8_t lrc = 0;
    for (uint8_t b : bytes) lrc ^= b;
    bytes.push_back(lrc);
    std::string text = Hex(bytes);
    if (lowerCase)
        for (char& c : text) c = char(std::tolower(c));
    return "02 '" + text + "' 03";
}

std::vector<ScriptedLine::Step> PondrelOpen() {
    return {{"", PondrelFrame("01FF000112")},
            {"", ""},  // no second greeting
            {"02 '0103020001' '01' 03", PondrelFrame("01900000")},
            {"02 '01060102' '04' 03", PondrelFrame("01900000")},
            {"02 '010100' '00' 03", PondrelFrame("01900010" "4D4F44454C2D31323334" "000000000001", true)}};
}

TEST(OldPondrel, OpenResetAndCommands) {
    ManagedReader r(false);
    // Frames of the driver: STX, hex characters of 01, command, length, data, LRC, then ETX.
    auto open = PondrelOpen();
    {
        ScriptedLine device(r.line.master,
                            Join(open, std::vector<ScriptedLine::Step>{
                                           {"02 '018000' '81' 03", PondrelFrame("019000043B024142")},
                                           {"02 '01A006' '00C000000002' '65' 03", PondrelFrame("0190000411229000")},
                                           {"02 '018000' '81' 03", PondrelFrame("01602000")},
                                       }));
        CardReader* reader = nullptr;
        ASSERT_EQ(r.manager.OpenReader(2, reader), swOk);
        ASSERT_NE(dynamic_cast<Pondrel*>(reader), nullptr);
        EXPECT_EQ(reader->name, "Pondrel MODEL-1234");
        EXPECT_EQ(reader->cardState, kCardPresent);
        uint8_t buffer[300];
        uint16_t length = 0;
        ASSERT_EQ(reader->ResetCard(buffer, length, sizeof buffer), swOk);
        EXPECT_EQ(Hex({buffer, buffer + length}), "3B024142");
        // A case-2 command: a P3 of 0 goes in before Le.
        const auto command = FromHex("00C0000002");
        std::copy(command.begin(), command.end(), buffer);
        length = 5;
        EXPECT_EQ(reader->Transmit(buffer, length, sizeof buffer, 1000), swOk);
        EXPECT_EQ(Hex({buffer, buffer + length}), "11229000");
        EXPECT_EQ(reader->ResetCard(buffer, length, sizeof buffer), swCardError);  // status 6020
    }
}

TEST(OldPondrel, BadFramesAndOverlongAnswers) {
    struct Case {
        const char* name;
        std::string answer;
        uint16_t status;
    } cases[] = {
        {"LRC does not cancel", "02 '019000043B02414200' 03", swReaderError},
        {"not a hex digit", "02 '01900G' 03", swReaderError},
        {"no ETX", "02 '019000043B024142AF' 04", swReaderError},
        {"answer of 35 bytes", PondrelFrame("01900023" + std::string(70, '0')), swBadAtr},
        {"card removed", PondrelFrame("01600200"), swNoCard},
    };
    for (const auto& c : cases) {
        ManagedReader r(false);
        auto open = PondrelOpen();
        ScriptedLine device(r.line.master, Join(open, std::vector<ScriptedLine::Step>{{"02 '018000' '81' 03", c.answer}}));
        CardReader* reader = nullptr;
        ASSERT_EQ(r.manager.OpenReader(2, reader), swOk) << c.name;
        uint8_t buffer[300];
        uint16_t length = 0;
        EXPECT_EQ(reader->ResetCard(buffer, length, sizeof buffer), c.status) << c.name;
    }
}

TEST(OldReaderManager, NumbersAndPorts) {
    Line line;
    CardReaderManager manager;
    CardReader* reader = nullptr;
    for (int16_t number : {0, 5, 99, 201, -1}) EXPECT_EQ(manager.OpenReader(number, reader), swInvalidReader) << number;
    // A port held by another program is busy; a port without a device is no port.
    const int holder = open(line.device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(manager.OpenReader(2, reader), swPortBusy);
    close(holder);
    MapComPort(3, kMissingDevice);
    EXPECT_EQ(manager.OpenReader(3, reader), swInvalidReader);
    EXPECT_EQ(reader, nullptr);
}

TEST(OldReaderManager, AFailedOpenKeepsThePortAndTriesTheLineAgain) {
    ManagedReader r(true);
    CardReader* reader = nullptr;
    {
        // The Trevik greeting is never acknowledged.
        ScriptedLine device(r.line.master, {{"00 4B 01 96 96", ""}});
        EXPECT_EQ(r.manager.OpenReader(2, reader), swNoReader);
        EXPECT_EQ(reader, nullptr);
    }
    // The port stays open (another holder is refused), and the next use tests CTS again.
    SerialPort other(2);
    EXPECT_EQ(other.Open(), kSerialAccessDenied);
    r.cts = false;
    ScriptedLine device(r.line.master, PondrelOpen());
    ASSERT_EQ(r.manager.OpenReader(2, reader), swOk);
    EXPECT_NE(dynamic_cast<Pondrel*>(reader), nullptr);
}

}  // namespace
}  // namespace oldrunner::test
