// Download to Real Card through PC/SC, end to end, without a physical reader: a pcscd of the
// test's own with vsmartcard's vpcd driver, and vq_vicc serving a Lumet card that runs our card
// OS. The card starts with the store example in state LOAD; the download dialog writes the
// counter example into it with its CRC checks (a damaged CRC first, which the card's own CRC
// refuses), the card ends in state TEST, and quellaro then runs the counter's terminal half
// against it over PC/SC.
//
// pcscd's socket and pid file have fixed places under /run/pcscd, so the test runs itself again
// in a mount and network namespace of its own (unshare), with a private /run and its own
// loopback: it never meets the machine's pcscd or its readers, and vpcd's port is not reachable
// from outside. Without namespaces, pcscd or vpcd the test is skipped and says why.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cardcomm/CardReaderManager.h"
#include "carddebugger/DownloadDialog.h"
#include "carddebugger/tests/CounterExample.h"
#include "errors/Errors.h"
#include "machine/SelvandorInterface.h"
#include "projects/ApplicationSettings.h"
#include "projects/CardProject.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPrompt;

const char* const kInsideVariable = "VQ_PCSC_TEST_NAMESPACE";
const char* const kPcscd = "/usr/sbin/pcscd";
const char* const kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
const std::string kBin = std::string(VQ_BINARY_DIR) + "/bin/";
// vpcd's own default port; the namespace has its own loopback.
constexpr int kVpcdPort = 0x8C7B;

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

bool BringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// A program of the test's own in the background, ended (by its process id) with the test.
class Background {
public:
    explicit Background(const std::string& command) : pid_(testsupport::detail::StartShell("exec " + command, -1, -1)) {}
    ~Background() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        testsupport::WaitChild(pid_, 10, true);
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_;
};

std::string Compile(const fs::path& folder, const std::string& arguments) {
    int status = 0;
    const std::string output = testsupport::RunCommand(
        "cd " + testsupport::ShellQuote(folder.string()) + " && env -u VQPORT " + kBin + "drevlin " + arguments + " 2>&1",
        &status);
    return testsupport::ExitCode(status) == 0 ? std::string() : output;
}

// The LOAD section of an image file: the offset of its data and its length.
bool FindLoad(const std::string& file, size_t& offset, size_t& length) {
    auto le32 = [&](size_t at) {
        return size_t(uint8_t(file[at])) | size_t(uint8_t(file[at + 1])) << 8 | size_t(uint8_t(file[at + 2])) << 16 |
               size_t(uint8_t(file[at + 3])) << 24;
    };
    for (size_t at = 8; at + 8 <= file.size(); at += 8 + le32(at + 4)) {
        if (file.compare(at, 4, "LOAD") == 0) {
            offset = at + 8;
            length = le32(at + 4);
            return offset + length <= file.size();
        }
    }
    return false;
}

// Runs the download dialog on the project's first application into reader 100; the prompts
// that came after the dialog itself.
std::vector<ScriptedPrompt::Asked> RunDownload(carddbg::DownloadDialog& dialog, ScriptedPrompt& prompt, int stateIndex,
                                               const std::vector<QMessageBox::StandardButton>& answers = {}) {
    const size_t before = prompt.asked().size();
    prompt.Then(ScriptedPrompt::DialogScript([&](QDialog&) {
        EXPECT_GE(dialog.comPortComboBox->count(), 5);
        EXPECT_EQ(dialog.comPortComboBox->currentIndex(), 4);
        dialog.cardStateComboBox->setCurrentIndex(stateIndex);
        dialog.downloadButton->click();
        return int(QDialog::Rejected);
    }));
    for (QMessageBox::StandardButton answer : answers) prompt.Then(answer);
    dialog.Execute();
    return std::vector<ScriptedPrompt::Asked>(prompt.asked().begin() + long(before) + 1, prompt.asked().end());
}

void DownloadInsideTheNamespace() {
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << std::strerror(errno);
    ASSERT_TRUE(fs::create_directories("/run/pcscd"));
    ASSERT_TRUE(BringLoopbackUp());

    testsupport::TempFolder folder("download-pcsc");
    for (const char* name : {"store.bas", "counter.bas", "counter-terminal.bas"})
        fs::copy_file(carddbg::test::kCardExamples / name, folder.path / name);
    // The card's first contents: the store example, in state LOAD so that it may be reloaded.
    ASSERT_EQ(Compile(folder.path, "-C1.1 -SL -OI store.bas"), "");
    ASSERT_EQ(Compile(folder.path, "-C1.1 -OD counter.bas"), "");
    ASSERT_EQ(Compile(folder.path, "-OI counter-terminal.bas"), "");

    fs::create_directory(folder.path / "readers");
    std::ofstream(folder.path / "readers" / "vpcd")
        << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:0x" << std::hex << kVpcdPort << "\nLIBPATH "
        << kVpcdDriver << "\nCHANNELID 0x" << kVpcdPort << "\n";
    Background pcscd(std::string(kPcscd) + " -f -c " + testsupport::ShellQuote((folder.path / "readers").string()) +
                     " > " + testsupport::ShellQuote(folder / "pcscd.log") + " 2>&1");
    Background vicc(kBin + "vq_vicc -p " + std::to_string(kVpcdPort) + " " + testsupport::ShellQuote(folder / "store.IMG") +
                    " 2> " + testsupport::ShellQuote(folder / "vicc.log"));

    // The PC/SC service remembers a failure for the whole process: it is asked only after
    // pcscd serves clients and vq_vicc has connected to vpcd (which pcscd loads first).
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = fs::exists("/run/pcscd/pcscd.comm") &&
                carddbg::test::ReadFile(folder.path / "vicc.log").find("serving") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << "vq_vicc: " << carddbg::test::ReadFile(folder.path / "vicc.log");

    // The card is in reader 100, the default PC/SC reader.
    cardcomm::InstallHostReaders();
    machine::SelvandorInterface probe;
    probe.readerNumber = 100;
    bool present = false;
    int32_t lastFailure = 0;
    for (int i = 0; i < 200 && !present; ++i) {
        try {
            present = probe.CardInserted();
        } catch (const cardcomm::CommsException& e) {
            lastFailure = e.status;
            probe.CloseAllReaders();
        }
        if (!present) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    probe.CloseAllReaders();
    ASSERT_TRUE(present) << "status " << std::hex << lastFailure << std::dec << "\npcscd: " << carddbg::test::ReadFile(folder.path / "pcscd.log")
                         << "\nvq_vicc: " << carddbg::test::ReadFile(folder.path / "vicc.log");

    // A copy of the debug file whose first CRC record is wrong by one.
    std::string damaged = carddbg::test::ReadFile(folder.path / "counter.DBG");
    size_t loadOffset = 0, loadLength = 0;
    ASSERT_TRUE(FindLoad(damaged, loadOffset, loadLength));
    const int writes = uint8_t(damaged[loadOffset + 1]) | uint8_t(damaged[loadOffset + 2]) << 8;
    const int crcs = uint8_t(damaged[loadOffset + 3]) | uint8_t(damaged[loadOffset + 4]) << 8;
    ASSERT_GT(writes, 0);
    ASSERT_GT(crcs, 0);
    const size_t firstCrc = loadOffset + loadLength - size_t(crcs) * 6;
    damaged[firstCrc + 4] = char(damaged[firstCrc + 4] ^ 1);
    fs::create_directory(folder.path / "damaged");
    std::ofstream(folder.path / "damaged" / "counter.DBG", std::ios::binary) << damaged;

    ScriptedPrompt prompt;
    projects::CardProject project;
    project.SetComPort(100);
    project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "damaged" / "counter.bas").string())));
    {
        carddbg::DownloadDialog dialog(nullptr, project);
        const auto asked = RunDownload(dialog, prompt, 2, {QMessageBox::Cancel});
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "Download Error");
        EXPECT_EQ(asked[0].text, "EEPROM CRC check failed");
        EXPECT_EQ(dialog.cancelButton->text(), "Cancel");
    }

    project.Application(0)->SetSourceFile(QFileInfo(QString::fromStdString((folder.path / "counter.bas").string())));
    {
        carddbg::DownloadDialog dialog(nullptr, project);
        const auto asked = RunDownload(dialog, prompt, 2);
        for (const auto& a : asked) ADD_FAILURE() << a.title.toStdString() << ": " << a.text.toStdString();
        EXPECT_EQ(dialog.cancelButton->text(), "Done");
        EXPECT_EQ(dialog.ProgressDialog()->commandLabel->text(), "SET STATE TEST");
        EXPECT_EQ(dialog.ProgressDialog()->progressBar->value(), dialog.ProgressDialog()->progressBar->maximum());
        EXPECT_TRUE(dialog.ProgressDialog()->readerNameLabel->text().startsWith("Downloading to Virtual PCD"))
            << dialog.ProgressDialog()->readerNameLabel->text().toStdString();
        EXPECT_TRUE(dialog.ProgressDialog()->readerNameLabel->text().endsWith(" on COM100"));
    }

    // The card is in the chosen state, TEST.
    try {
        probe.ResetCard();
        uint8_t text[32];
        int32_t length = sizeof text;
        EXPECT_EQ(probe.GetState(text, length), 3);
    } catch (const cardcomm::CommsException& e) {
        ADD_FAILURE() << "GET STATE: status " << std::hex << e.status;
    }
    probe.CloseAllReaders();

    // The counter program runs for the terminal program over PC/SC, from a cleared count.
    int status = 0;
    const std::string output = testsupport::RunCommand(
        "cd " + testsupport::ShellQuote(folder.path.string()) + " && " + kBin + "quellaro -P100 counter-terminal.IMG 2>&1",
        &status, 120);
    EXPECT_EQ(testsupport::ExitCode(status), 0);
    EXPECT_EQ(output, carddbg::test::ExpectedLines(1, 3));
    EXPECT_TRUE(pcscd.Running());
    EXPECT_TRUE(vicc.Running()) << carddbg::test::ReadFile(folder.path / "vicc.log");
}

TEST(DownloadOverPcsc, CounterExampleIntoAVirtualCard) {
    if (std::getenv(kInsideVariable)) {
        DownloadInsideTheNamespace();
        return;
    }
    if (!fs::exists(kPcscd)) GTEST_SKIP() << "pcscd is not installed (tools/setup installs it)";
    if (!fs::exists(kVpcdDriver)) GTEST_SKIP() << "vsmartcard-vpcd is not installed (tools/setup installs it)";
    if (!testsupport::HaveTool("unshare")) GTEST_SKIP() << "unshare (util-linux) is missing";
    // A private /run for pcscd's fixed socket and pid file, and a loopback of its own.
    std::string unshare;
    for (const char* candidate : {"unshare -m -n --propagation private", "unshare -r -m -n --propagation private"}) {
        int status = 0;
        testsupport::RunCommand(std::string(candidate) + " true 2>&1", &status, 30);
        if (testsupport::ExitCode(status) == 0) {
            unshare = candidate;
            break;
        }
    }
    if (unshare.empty())
        GTEST_SKIP() << "no mount and network namespace can be made here (unshare -m -n refused): a private pcscd "
                        "needs its own /run/pcscd";
    int status = 0;
    const std::string output = testsupport::RunCommand(
        "env -u GTEST_OUTPUT " + std::string(kInsideVariable) + "=1 " + unshare + " " + testsupport::ShellQuote(SelfPath()) +
            " --gtest_filter=DownloadOverPcsc.CounterExampleIntoAVirtualCard 2>&1",
        &status, 280);
    EXPECT_EQ(testsupport::ExitCode(status), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
