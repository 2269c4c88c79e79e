// The window-tag and director channels and the single instance, between two processes, and the
// channel server's defence against bad clients.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <QDir>
#include <QFileInfo>

#include "guikit/KitChannels.h"
#include "guikit/tests/ChannelPeerProcess.h"
#include "testsupport/gui/GuiTest.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/TempFolder.h"

namespace {

using guikit::CloseAnswer;
using guikit::ProgramKind;
using guikit_test::PeerProcess;

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::UsePrivateIpcFolder(); }
};

TEST(WindowTagWord, Layout) {
    // Tag "SVK" = 0x53564B in bits 8-31, kind in bits 4-7, state in bits 0-3.
    EXPECT_EQ(guikit::MakeTagWord(ProgramKind::halvery), 0x53564B10u);
    EXPECT_EQ(guikit::MakeTagWord(ProgramKind::brolwick), 0x53564B20u);
    EXPECT_EQ(guikit::MakeTagWord(ProgramKind::tovanel, 2), 0x53564B32u);
    EXPECT_EQ(guikit::WithState(0x53564B31u, 0), 0x53564B30u);
    EXPECT_EQ(guikit::WithState(0x53564B20u, 1), 0x53564B21u);
    EXPECT_TRUE(guikit::HasKitTag(0x53564BFFu));
    EXPECT_FALSE(guikit::HasKitTag(0x53564A20u));
    EXPECT_EQ(guikit::KindOf(0x53564B32u), 3u);
    EXPECT_EQ(guikit::StateOf(0x53564B32u), 2u);
}

TEST_F(ChannelTest, TagWordAndCloseHandshakeWithAnotherProcess) {
    struct Case {
        const char* answer;        // the debugger's answer to its close question
        CloseAnswer expected;      // what the requesting side learns
        bool ends;                 // the debugger process ends
        uint32_t stateAfterwards;  // its close state read back when it still runs
        int waitMs;                // how long the requester waits for the answer
    };
    const Case cases[] = {
        {"yes", CloseAnswer::closed, true, 0, 5000},
        {"no", CloseAnswer::closed, true, 0, 5000},
        {"cancel", CloseAnswer::refused, false, 2, 5000},
        // A question nobody answers: the request comes back unanswered in time, state 1 stays.
        {"hang", CloseAnswer::noAnswerYet, false, 1, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        PeerProcess peer({"tagwindow", c.answer});
        ASSERT_EQ(peer.ReadLine(), "ready");
        EXPECT_EQ(guikit::ReadWindowTag(peer.pid()), 0x53564B20u);

        EXPECT_EQ(guikit::RequestWindowClose(peer.pid(), c.waitMs), c.expected);
        EXPECT_EQ(peer.ReadLine(), "close asked");
        if (c.ends) {
            EXPECT_EQ(peer.ReadLine(), "ended");
            EXPECT_EQ(peer.WaitExit(), 0);
        } else {
            EXPECT_TRUE(peer.Running());
            EXPECT_EQ(guikit::ReadWindowTag(peer.pid()), 0x53564B20u | c.stateAfterwards);
        }
    }
}

TEST_F(ChannelTest, NoTaggedWindowAtAProcessWithoutOne) {
    EXPECT_EQ(guikit::RequestWindowClose(getpid(), 100), CloseAnswer::noTaggedWindow);
    EXPECT_EQ(guikit::ReadWindowTag(getpid(), 100), std::nullopt);
}

TEST_F(ChannelTest, DirectorTextsReachAnotherProcess) {
    PeerProcess peer({"director", "editor.test"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    guikit::DirectorClient client;
    ASSERT_TRUE(client.Connect("editor.test"));

    struct Case {
        QString text;
        std::optional<bool> answer;
        const char* printed;  // nullptr: the receiver is not called
    };
    const Case cases[] = {
        {"open:/home/u/My Files/a.bas", true, "got [open] [/home/u/My Files/a.bas]"},
        {"goto:12", true, "got [goto] [12]"},
        {"goto:12,3", true, "got [goto] [12,3]"},
        {"menucommand:504", true, "got [menucommand] [504]"},
        {"director:openproject /p/x.vqp", true, "got [director] [openproject /p/x.vqp]"},
        {"identity:", true, "got [identity] []"},
        {"a:b:c", true, "got [a] [b:c]"},  // split at the first colon
        {"refuse:x", false, "got [refuse] [x]"},
        {"no colon here", false, nullptr},
        {QString::fromLatin1("open:/tmp/caf\xe9.bas"), true, "got [open] [/tmp/caf\xc3\xa9.bas]"},
        // Beyond Latin-1: a file name in Greek and Japanese arrives whole.
        {QString::fromUtf8("open:/tmp/\xce\xa9\xe6\x96\x87.bas"), true,
         "got [open] [/tmp/\xce\xa9\xe6\x96\x87.bas]"},
        {QStringLiteral("goto:5") + QChar(0) + QStringLiteral("junk"), true, "got [goto] [5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(client.Send(c.text), c.answer);
        if (c.printed) {
            EXPECT_EQ(peer.ReadLine(), c.printed);
        }
    }
    // Nothing printed for the text without a colon: the next line is the last case's.
    EXPECT_EQ(peer.ReadLine(200), std::nullopt);
}

TEST_F(ChannelTest, DirectorProbeFindsOnlyALiveDirector) {
    guikit::DirectorClient client;
    EXPECT_FALSE(client.Connect("nobody.serves.this", 200));
    // A tag channel is no director: the probe goes unanswered.
    PeerProcess window({"tagwindow", "yes"});
    ASSERT_EQ(window.ReadLine(), "ready");
    EXPECT_FALSE(client.Connect(guikit::WindowTagChannelName(window.pid()), 500));
}

TEST_F(ChannelTest, SecondInstanceForwardsAndAStaleLockIsRecovered) {
    const std::string name = "Velmora Halvery Mutex test";
    testsupport::TempFolder folder("instance");
    const std::string file = folder / "prog.bas";
    const QString absolute = QFileInfo(QString::fromStdString(file)).absoluteFilePath();

    auto first = std::make_unique<PeerProcess>(std::vector<std::string>{"instance", name});
    ASSERT_EQ(first->ReadLine(), "first");
    ASSERT_EQ(first->ReadLine(), "ready");
    EXPECT_TRUE(guikit::SingleInstance::Running(name));

    PeerProcess second({"instance", name, file});
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_EQ(first->ReadLine(), "got [open] [" + absolute.toStdString() + "]");

    PeerProcess empty({"instance", name});
    EXPECT_EQ(empty.WaitExit(), 1);

    // Killed without a chance to clean up: its lock file stays, naming a dead process.
    first->Kill9();
    EXPECT_FALSE(guikit::SingleInstance::Running(name));
    PeerProcess next({"instance", name});
    EXPECT_EQ(next.ReadLine(), "first");
    EXPECT_EQ(next.ReadLine(), "ready");
}

// ---- the server against bad clients, in this process ----

class RawClient {
public:
    explicit RawClient(const std::string& channel) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = guikit::ChannelPath(channel).toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(fd_); }
    bool connected() const { return connected_; }
    void Write(const QByteArray& bytes) {
        ASSERT_EQ(send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL),
                  bytes.size());
    }
    // Whether the server has closed the connection (what it sent before is skipped).
    bool ClosedByServer() {
        for (;;) {
            pollfd p {fd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            char chunk[256];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) return true;
        }
    }
    // The bytes that have come so far.
    QByteArray Received() {
        QByteArray out;
        char chunk[256];
        ssize_t n;
        while ((n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) out.append(chunk, n);
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

QStringList logLines;
void CollectLog(QtMsgType, const QMessageLogContext&, const QString& text) { logLines << text; }

class ServerDefenceTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        logLines.clear();
        previous_ = qInstallMessageHandler(CollectLog);
        server_ = std::make_unique<guikit::DirectorServer>(
            "defence.test",
            [this](const QString& command, const QString& argument) {
                received_ << command + ":" + argument;
                return true;
            },
            kIdleMs);
        ASSERT_TRUE(server_->Listen());
    }
    void TearDown() override {
        server_.reset();
        qInstallMessageHandler(previous_);
    }
    // A proper client is still served: sends one text and waits for the answer "R1".
    void ExpectServed(const QString& text) {
        RawClient good("defence.test");
        ASSERT_TRUE(good.connected());
        good.Write(guikit::Frame("D" + text.toLatin1()));
        QByteArray answer;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            answer += good.Received();
            return answer.size() >= 6;
        }));
        EXPECT_EQ(answer, guikit::Frame("R1"));
        EXPECT_TRUE(received_.contains(text));
    }
    bool Logged(const QString& part) {
        for (const QString& line : logLines) {
            if (line.contains(part)) return true;
        }
        return false;
    }

    static constexpr int kIdleMs = 300;
    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<guikit::DirectorServer> server_;
    QStringList received_;
};

TEST_F(ServerDefenceTest, BadClientsAreDroppedWithALogLineAndTheServerGoesOn) {
    const QByteArray valid = guikit::Frame("Dgoto:7");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"garbage that reads as a huge length", QByteArray("\xff\xff\xff\x7fgarbage"), "over-long"},
        {"a length just over the limit", guikit::Frame(QByteArray(guikit::kMaxFrameLength + 1, 'D')), "over-long"},
        {"an empty message", QByteArray(4, '\0'), "empty message"},
        {"an unknown request", guikit::Frame("Zhello"), "malformed"},
        {"half a length", valid.left(3), "did not finish"},
        {"half a message", valid.left(6), "did not finish"},
        {"nothing at all", QByteArray(), "sent no message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        RawClient bad("defence.test");
        ASSERT_TRUE(bad.connected());
        if (!c.bytes.isEmpty()) bad.Write(c.bytes);
        // While the bad client is still there, others are served.
        ExpectServed(QStringLiteral("menucommand:%1").arg(QLatin1String(c.name)));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return bad.ClosedByServer(); }));
        EXPECT_TRUE(Logged(QString::fromLatin1(c.logged))) << logLines.join('\n').toStdString();
    }
    EXPECT_FALSE(received_.contains(QStringLiteral("goto:7")));
}

TEST_F(ServerDefenceTest, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user (nobody)";
    }
    const QByteArray path = guikit::ChannelPath("defence.test").toLocal8Bit();
    const QByteArray request = guikit::Frame("Dopen:/etc/passwd");
    // The child becomes nobody for its credentials but keeps root's file-system identity, so
    // that it gets through the private folder to the socket itself: only the peer check is left.
    const pid_t child = testsupport::StartChild([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 0) != 0 ||
            setresuid(65534, 65534, 0) != 0) {
            return false;
        }
        setfsuid(0);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        // The server may refuse and close before the request is written: the write then fails
        // with EPIPE (or ECONNRESET), which is the refusal this test is after.
        const ssize_t sent =
            send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
        if (sent < 0) return errno == EPIPE || errno == ECONNRESET;
        if (sent != request.size()) return false;
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;  // neither an answer nor the end
        char answer[16];
        return read(fd, answer, sizeof answer) <= 0;  // closed without an answer
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(testsupport::WaitChildServing(child), 0);
    EXPECT_TRUE(received_.isEmpty());
    EXPECT_TRUE(Logged(QStringLiteral("another user"))) << logLines.join('\n').toStdString();
    ExpectServed(QStringLiteral("goto:1"));
}

}  // namespace
