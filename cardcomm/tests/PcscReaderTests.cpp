// The PC/SC reader against the real pcsc-lite daemon: pcscd with the virtual reader of
// vsmartcard-vpcd and a small virtual card of our own (tests/data/virtual_card.py), both in
// private namespaces, started and stopped by the test. Skipped when the packages are absent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardcomm/CardReaderManager.h"
#include "cardcomm/PcscReader.h"
#include "errors/Errors.h"
#include "platform/Registry.h"
#include "testsupport/ScriptedCardReader.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Process.h"

namespace {

using cardcomm::CardReader;
using cardcomm::PcscReader;
using cardcomm::PcscService;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::StatusOf;

using Clock = std::chrono::steady_clock;

const char* const kDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
const char* const kDaemon = "/usr/sbin/pcscd";
// Written into the daemon's configuration and also passed to the card script, since the two must
// meet on the same port.
constexpr int kReaderPort = 35963;  // inside the card's own network namespace

// Any failure of stat counts as absent, including a folder that may not be searched.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool OnPath(const char* tool) {
    return testsupport::HaveTool(tool);
}

// The namespaces the card runs in; without root they need a user namespace of their own.
std::vector<std::string> Namespaces() {
    // Callers append the program to run, so this list must hold nothing but unshare and its
    // options.
    std::vector<std::string> args = {"unshare", "--mount", "--net"};
    if (geteuid() != 0) args.insert(args.end(), {"--user", "--map-root-user"});
    return args;
}

// Tries the same unshare call with a command that does nothing, because the tool can be installed
// while the system still forbids new namespaces.
bool NamespacesWork() {
    std::string command;
    for (const std::string& a : Namespaces()) command += a + " ";
    return testsupport::RunShell(command + "true >/dev/null 2>&1") == 0;
}

// The virtual card with its daemon: a child process that the test talks to by lines.
class VirtualCard {
public:
    VirtualCard(const std::string& folder, const std::string& atr) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the started program. If a pipe cannot
        // be made, pid stays -1 and Line returns "" after its time-out, as poll ignores a negative
        // descriptor.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        const std::string script = std::string(VQ_TEST_DATA_DIR) + "/virtual_card.py";
        std::vector<std::string> args = Namespaces();
        args.insert(args.end(), {"python3", script, folder + "/run", folder + "/conf",
                                 std::to_string(kReaderPort), atr, folder + "/card.log"});
        pid = fork();
        if (pid == 0) {
            // The kernel kills the child if the test dies before its destructor can run.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The copies made by dup2 do not inherit close-on-exec, so standard input and output
            // survive execvp.
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> argv;
            // The pointers refer into args, which must stay unchanged until execvp.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // _exit leaves without running the exit handlers or flushing the buffers copied from
            // the test process.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept the write end of out, read would never
        // report the end of the output after the card has gone.
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }

    ~VirtualCard() {
        if (pid <= 0) return;
        Send("quit");
        // Closing the input also ends the card's command stream. The output stays open until the
        // child has ended, so its last lines do not hit a closed pipe.
        close(input);
        // The card stops its daemon and ends; a card that hangs is killed.
        testsupport::WaitChild(pid, 8);
        close(output);
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(input, text.data(), text.size()) < 0) ADD_FAILURE() << "card input closed";
    }

    // The next line the card prints, or "" after the time-out.
    std::string Line(int seconds = 10) {
        // The deadline is fixed once, so output that trickles in without a newline cannot prolong
        // the wait.
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (true) {
            const size_t end = pending.find('\n');
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                // Text after the newline stays in pending for the next call, as one read may bring
                // several lines.
                pending.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return "";
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) return "";
            char buffer[256];
            const ssize_t n = read(output, buffer, sizeof buffer);
            // Zero means the card closed its output. An unfinished line is then not returned.
            if (n <= 0) return "";
            pending.append(buffer, size_t(n));
        }
    }

private:
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string pending;
};

// Retries f until it raises nothing (or until the seconds pass); the last status word.
int Eventually(const std::function<void()>& f, int wanted, int seconds = 5) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = StatusOf(f);
    // The wanted status may also be an error, so the same loop waits for a card to arrive (0) or
    // to leave (swNoCardInReader).
    while (status != wanted && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = StatusOf(f);
    }
    return status;
}

std::vector<std::string> LogLines(const std::string& path) {
    // A file that cannot be opened gives an empty list.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Bytes Command(cardcomm::ProcessorCardReader& reader, const Bytes& apdu, uint16_t capacity = 300) {
    testsupport::PlainEncryptionParameters parameters;
    // The answer overwrites the command in the same buffer, so it must hold the larger of the two.
    // length goes in as the command's size and comes back as the answer's.
    Bytes buffer(std::max<size_t>(capacity, apdu.size()));
    std::copy(apdu.begin(), apdu.end(), buffer.begin());
    uint16_t length = uint16_t(apdu.size());
    reader.SendCommand(parameters, buffer.data(), length, capacity);
    buffer.resize(length);
    return buffer;
}

TEST(PcscReader, WithoutTheLibraryOrAnEntryPointThereIsNoDriverForGood) {
    // The first name cannot be loaded at all. The second loads but has no PC/SC functions. Both
    // must end in the same status, also on the second call.
    for (const char* library : {"libvq-no-such-library.so.1", "libc.so.6"}) {
        PcscService service(library);
        EXPECT_EQ(StatusOf([&] { service.InitReaderList(); }), cardcomm::swNoPcscDriver) << library;
        EXPECT_EQ(StatusOf([&] { service.InitReaderList(); }), cardcomm::swNoPcscDriver) << library;
    }
    PcscService none("libvq-no-such-library.so.1");
    PcscReader reader("Any Reader", none);
    uint8_t buffer[8] = {0x00, 0xA4, 0x00, 0x00};
    uint16_t length = 4;
    // The missing reset is reported, not the missing driver: Transmit refuses a reader that was
    // never reset.
    EXPECT_EQ(StatusOf([&] { reader.Transmit(buffer, length, sizeof buffer); }), cardcomm::swCardNotReset);
}

class PcscEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Exists(kDaemon) || !Exists(kDriver) || !OnPath("python3") || !OnPath("unshare"))
            GTEST_SKIP() << "pcscd, vsmartcard-vpcd, python3 or unshare is not installed";
        // GTEST_SKIP returns from SetUp, so nothing below runs and the test body is left out.
        if (!NamespacesWork()) GTEST_SKIP() << "unshare cannot make private mount and network namespaces here";
        ASSERT_EQ(mkdir((folder / "run").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder / "conf").c_str(), 0700), 0);
        std::ofstream conf(folder / "conf/vpcd");
        conf << "FRIENDLYNAME \"Virtual PCD\"\n"
             << "DEVICENAME /dev/null:" << kReaderPort << "\n"
             << "LIBPATH " << kDriver << "\n"
             << "CHANNELID " << kReaderPort << "\n";
        // The installed makers are global to the process, so they are kept here and put back in
        // TearDown.
        saved = cardcomm::InstalledReaderMakers();
        cardcomm::InstallPcscReaders();
    }
    void TearDown() override {
        // TearDown runs after a skip too. saved is still empty then, and assigning it would wipe
        // the installed makers.
        if (!IsSkipped()) cardcomm::InstalledReaderMakers() = saved;
    }

    // Declared before the two environment settings because both build their paths from it. Members
    // are destroyed in reverse order, so the folder also outlives them.
    testsupport::TempFolder folder;
    // Leads the PC/SC library in this process to the private daemon's socket and not to the
    // system's.
    testsupport::ScopedEnvironment socket{"PCSCLITE_CSOCK_NAME", folder / "run/pcscd.comm"};
    testsupport::ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder / "registry"};
    cardcomm::ReaderMakers saved;
};

TEST_F(PcscEndToEnd, ReaderListAtrT0AndT1ExchangesAndCardRemoval) {
    // Before the daemon runs there is no service, and that answer stays.
    PcscService early("libpcsclite.so.1");
    EXPECT_EQ(StatusOf([&] { early.InitReaderList(); }), cardcomm::swNoCardReader);

    // In this ATR the 02 announces two historical bytes and no interface bytes, so the card speaks
    // the default protocol, T=0.
    VirtualCard card(folder.path.string(), "3B021450");
    // Nothing may look for readers before this line arrives. The log is read only if the
    // comparison fails.
    ASSERT_EQ(card.Line(), "ready") << "pcscd said:\n" << [&] {
        std::string text;
        for (const std::string& line : LogLines(folder / "pcscd.log")) text += line + "\n";
        return text;
    }();
    EXPECT_EQ(StatusOf([&] { early.InitReaderList(); }), cardcomm::swNoCardReader);

    // The virtual reader has two slots; 100 is the first listed reader without a default.
    cardcomm::ProcessorCardReaderManager manager;
    // From 101 on the number counts along the list: 101 is the first reader, 102 the second, and
    // 103 lies past the end.
    cardcomm::ProcessorCardReader* reader = manager.OpenProcessorReader(101);
    EXPECT_EQ(reader->name, "Virtual PCD 00 00");
    EXPECT_EQ(manager.OpenProcessorReader(100)->name, "Virtual PCD 00 00");
    EXPECT_EQ(manager.OpenProcessorReader(102)->name, "Virtual PCD 00 01");
    EXPECT_EQ(StatusOf([&] { manager.OpenReader(103); }), cardcomm::swNoCardReader);
    PcscReader unknown("No Such Reader");
    EXPECT_EQ(StatusOf([&] { unknown.Open(); }), cardcomm::swNoCardReader);

    // A registry default, its value name in any case, names reader 100 of a new list.
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "SOFTWARE\\Velmora\\SVPCSC\\Default", platform::RegAllAccess, &key),
              platform::RegSuccess);
    const std::string second = "Virtual PCD 00 01";
    platform::RegSetValue(key, "DEFAULT", platform::REG_SZ, second.data(), uint32_t(second.size()));
    platform::RegCloseKey(key);
    // A new service is needed because the manager's readers were looked up before the default was
    // written.
    PcscService withDefault("libpcsclite.so.1");
    EXPECT_EQ(withDefault.InitReaderList(), 2);
    // Index 0 now holds the default, although that reader comes second in the daemon's list.
    EXPECT_EQ(withDefault.ReaderName(0), second);

    // T=0: the reader splits the APDUs into TPDUs (GET RESPONSE after 61 xx, the repeat after 6C xx).
    ASSERT_EQ(Eventually([&] { reader->CheckCard(); }, 0), 0);
    reader->ResetCard();
    EXPECT_EQ(Bytes(reader->atr, reader->atr + reader->atrLength), Hex("3B 02 14 50"));
    ASSERT_TRUE(reader->protocol);
    EXPECT_EQ(reader->protocol->protocolNumber, 0);
    // The case with data and Le: the Le byte 02 is held back from the first TPDU and returns as
    // the length of GET RESPONSE, 00C0000002.
    EXPECT_EQ(Command(*reader, Hex("00 A4 04 00 02 3F 00 02")), Hex("AB CD 90 00"));
    // The card has only 4 of the 8 bytes asked for, so the command is repeated with 04. The 61 04
    // that follows the data goes to the caller as it is, with no further GET RESPONSE.
    EXPECT_EQ(Command(*reader, Hex("00 B0 00 00 08")), Hex("01 02 03 04 61 04"));
    EXPECT_EQ(Command(*reader, Hex("80 20 00 00")), Hex("90 00"));
    const std::vector<std::string> tpdus = {"00A40400023F00", "00C0000002", "00B0000008", "00B0000004",
                                            "80200000"};
    // Comparing the whole log also catches a TPDU too many.
    EXPECT_EQ(LogLines(folder / "card.log"), tpdus);

    // The card leaves: the connected reader finds it pulled, then no card.
    card.Send("remove");
    ASSERT_EQ(card.Line(), "removed");
    // A second reader object does the polling, so that the connected one still has its old state
    // when Transmit discovers the loss.
    PcscReader watcher("Virtual PCD 00 00");
    EXPECT_EQ(Eventually([&] { watcher.CheckCard(); }, cardcomm::swNoCardInReader), cardcomm::swNoCardInReader);
    uint8_t buffer[16] = {0x80, 0x20, 0x00, 0x00};
    uint16_t length = 4;
    EXPECT_EQ(StatusOf([&] { reader->Transmit(buffer, length, sizeof buffer); }), cardcomm::swCardPulled);
    EXPECT_EQ(reader->cardState, CardReader::csCardPulled);
    // The loss is reported as pulled once. After that the reader counts as not reset, and only
    // CheckCard moves it on to csNoCard.
    EXPECT_EQ(StatusOf([&] { reader->Transmit(buffer, length, sizeof buffer); }), cardcomm::swCardNotReset);
    EXPECT_EQ(StatusOf([&] { reader->CheckCard(); }), cardcomm::swNoCardInReader);
    EXPECT_EQ(reader->cardState, CardReader::csNoCard);

    // A T=1 card: the whole APDU goes to the card.
    card.Send("insert 3B800181");
    ASSERT_EQ(card.Line(), "inserted");
    ASSERT_EQ(Eventually([&] { reader->CheckCard(); }, 0), 0);
    reader->ResetCard();
    // 80 announces one interface byte, 01 selects T=1, and 81 is the check byte, 80 XOR 01.
    EXPECT_EQ(Bytes(reader->atr, reader->atr + reader->atrLength), Hex("3B 80 01 81"));
    EXPECT_EQ(reader->protocol->protocolNumber, 1);
    EXPECT_EQ(Command(*reader, Hex("80 10 00 00 03 01 02 03 03")), Hex("01 02 03 90 00"));
    // One log entry with the Le byte 03 still at its end shows that nothing was split off.
    EXPECT_EQ(LogLines(folder / "card.log").back(), "801000000301020303");
    // An answer longer than the caller's buffer.
    uint8_t small[6] = {0x00, 0xB0, 0x00, 0x00, 0x04};
    length = 5;
    // Four data bytes and the status word need 6 bytes, one more than the capacity of 5. The
    // command itself just fits.
    EXPECT_EQ(StatusOf([&] { reader->Transmit(small, length, 5); }), cardcomm::swResponseTooLong);
    reader->WarmReset();
    EXPECT_EQ(reader->cardState, CardReader::csCardReset);
    // After the refused answer a warm reset is enough to make the same read succeed with room for
    // it.
    EXPECT_EQ(Command(*reader, Hex("00 B0 00 00 04")), Hex("01 02 03 04 90 00"));
}

}  // namespace
