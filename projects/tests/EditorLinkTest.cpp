// The editor link against a stand-in editor in another process (tests/fake/FakeEditor.cpp):
// what it sends, when it starts halvery, and how it fails without ending anybody's process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "guikit/KitChannels.h"
#include "projects/EditorLink.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

extern char** environ;

namespace {

using Kind = projects::EditorLinkMessages::Kind;

std::string FakeEditorProgram() { return std::string(VQ_BINARY_DIR) + "/tests/projects_fake_editor"; }

struct Shown {
    Kind kind;
    QString title;
    QString text;
};

class RecordedMessages : public projects::EditorLinkMessages {
public:
    void Show(Kind kind, const QString& title, const QString& text) override {
        shown.push_back({kind, title, text});
    }
    std::vector<Shown> shown;
};

class EditorLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "projects_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
    void SetUp() override {
        // A private folder of its own per test: no lock or socket of an earlier test is met.
        ipc_ = std::make_unique<testsupport::TempFolder>("editorlink-ipc");
        setenv("XDG_RUNTIME_DIR", ipc_->path.c_str(), 1);
        log_ = folder_ / "editor.log";
        setenv("VQ_FAKE_EDITOR_LOG", log_.c_str(), 1);
        unsetenv("VQ_FAKE_EDITOR_MODE");
    }
    void TearDown() override {
        // Every fake editor that logged its start is ended by its id (the link never ends one).
        for (const QString& line : LogLines()) {
            if (line.startsWith(QLatin1String("started "))) {
                const pid_t pid = line.section(QLatin1Char(' '), 1, 1).toInt();
                if (pid > 0) kill(pid, SIGKILL);
            }
        }
        for (pid_t pid : children_) testsupport::WaitChild(pid, 10);
        unsetenv("VQ_FAKE_EDITOR_LOG");
    }

    // Starts the stand-in in the given mode and waits until it has logged its start.
    void StartEditor(const char* mode) {
        setenv("VQ_FAKE_EDITOR_MODE", mode, 1);
        std::string program = FakeEditorProgram();
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        children_.push_back(pid);
        unsetenv("VQ_FAKE_EDITOR_MODE");
        ASSERT_TRUE(WaitForLog(1));
    }

    QStringList LogLines() const {
        QFile file(QString::fromStdString(log_));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
    // Waits until the log has at least count lines (the editor answers after it logged).
    bool WaitForLog(int count) const {
        const QDeadlineTimer deadline(10000);
        while (LogLines().size() < count) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(10);
        }
        return true;
    }
    // The log without the start line.
    QStringList Texts() const {
        QStringList texts = LogLines();
        if (!texts.isEmpty() && texts.front().startsWith(QLatin1String("started "))) texts.pop_front();
        return texts;
    }

    testsupport::TempFolder folder_{"editorlink"};
    std::unique_ptr<testsupport::TempFolder> ipc_;
    std::string log_;
    std::vector<pid_t> children_;
    RecordedMessages messages_;
};

TEST_F(EditorLinkTest, ShowSourcePositionSendsOpenAndTheGotoItsLineAndColumnAsk) {
    StartEditor("editor");
    projects::SciTEInterface link(&messages_, QString::fromStdString(folder_.path.string()));
    EXPECT_FALSE(link.IsHost());
    EXPECT_TRUE(projects::SciTEInterface::HostRunning());

    struct Case {
        int line;
        int column;
        const char* gotoText;  // nullptr: no goto is sent
    };
    const Case cases[] = {
        {-1, -1, nullptr},
        {-1, 7, nullptr},  // no line: the column alone does nothing
        {12, -1, "goto|12"},
        {0, -1, "goto|0"},
        {12, 3, "goto|12,3"},
        {4, 0, "goto|4,0"},
    };
    // A relative name is made absolute against the current folder; non-Latin-1 names arrive whole.
    const QString name = QString::fromUtf8("src/\xce\xa9mega prog.bas");
    const QString absolute = QDir::current().absoluteFilePath(name);
    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(link.ShowSourcePosition(name, c.line, c.column));
        expected << QStringLiteral("open|") + absolute;
        if (c.gotoText) expected << QString::fromLatin1(c.gotoText);
    }
    EXPECT_EQ(Texts(), expected);
    EXPECT_TRUE(messages_.shown.empty());

    // Menu commands and director texts; the optional sender prefix carries this process's id.
    link.MenuCommand(504);
    link.DirectorCommand(QStringLiteral("openproject /p/x.vqp"));
    EXPECT_EQ(link.SendDirectorCommand(QStringLiteral("goto:1"), true), true);
    ASSERT_TRUE(WaitForLog(1 + expected.size() + 3));
    EXPECT_EQ(Texts().mid(expected.size()),
              QStringList({QStringLiteral("menucommand|504"),
                           QStringLiteral("director|openproject /p/x.vqp"),
                           QStringLiteral("|%1:goto:1").arg(getpid())}));
}

TEST_F(EditorLinkTest, WithoutHalveryTheFileGoesOnItsCommandLineAndOnlyTheGotoIsSent) {
    // The install folder's halvery is the stand-in.
    std::filesystem::create_symlink(FakeEditorProgram(), folder_ / "halvery");
    projects::SciTEInterface link(&messages_, QString::fromStdString(folder_.path.string()));
    EXPECT_FALSE(projects::SciTEInterface::HostRunning());
    EXPECT_FALSE(link.Running());

    const QString file = QString::fromStdString(folder_ / "prog.bas");
    EXPECT_TRUE(link.ShowSourcePosition(file, 9, -1));
    EXPECT_TRUE(link.PendingFile().isEmpty());
    EXPECT_TRUE(projects::SciTEInterface::HostRunning());
    ASSERT_TRUE(WaitForLog(2));
    const QStringList lines = LogLines();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("started "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QLatin1Char(' ') + file)) << lines[0].toStdString();
    EXPECT_EQ(lines.mid(1), QStringList({QStringLiteral("goto|9")}));
    EXPECT_TRUE(messages_.shown.empty());

    // The editor's Exit ends the stand-in; the link notices that it has gone.
    link.MenuCommand(140);
    const QDeadlineTimer deadline(10000);
    while (projects::SciTEInterface::HostRunning() && !deadline.hasExpired()) QThread::msleep(10);
    EXPECT_FALSE(projects::SciTEInterface::HostRunning());
    EXPECT_FALSE(link.Running());
}

TEST_F(EditorLinkTest, FailuresAreReportedAndNoProcessIsEnded) {
    const QString folder = QString::fromStdString(folder_.path.string());
    {
        SCOPED_TRACE("no halvery in the install folder");
        projects::SciTEInterface link(&messages_, folder);
        EXPECT_FALSE(link.ShowSourcePosition(QStringLiteral("/tmp/a.bas"), 1, -1));
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].kind, Kind::warning);
        EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Halvery failed"));
        EXPECT_EQ(messages_.shown[0].text, QStringLiteral("Can't start ") + folder + "/halvery");
        messages_.shown.clear();
    }
    {
        SCOPED_TRACE("an editor without its environment");
        StartEditor("nolock");
        projects::SciTEInterface link(&messages_, folder);
        EXPECT_FALSE(link.Connect());
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].kind, Kind::critical);
        EXPECT_EQ(messages_.shown[0].title, QStringLiteral("SciTE Start-Up"));
        EXPECT_EQ(messages_.shown[0].text,
                  QStringLiteral("Caldrith is already running, and I can't kill it"));
        // It still runs and still answers.
        EXPECT_EQ(kill(children_.back(), 0), 0);
        EXPECT_TRUE(link.FindEditor());
    }
}

TEST_F(EditorLinkTest, AnEnvironmentWhoseEditorNeverAnswersIsGivenUpAfterTwoSeconds) {
    StartEditor("lockonly");
    projects::SciTEInterface link(&messages_, QString::fromStdString(folder_.path.string()));
    EXPECT_FALSE(link.Connect());
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].title, QStringLiteral("Error Connecting to Editor"));
    EXPECT_EQ(messages_.shown[0].text,
              QStringLiteral("halvery is running, but connection to editor failed.\n"
                             "Please stop Halvery and try again."));
}

TEST_F(EditorLinkTest, ATextThatGetsNoAnswerTimesOut) {
    StartEditor("silent");
    projects::SciTEInterface link(&messages_, QString::fromStdString(folder_.path.string()));
    ASSERT_TRUE(link.Connect());
    EXPECT_EQ(link.SendDirectorCommand(QStringLiteral("goto:3")), std::nullopt);
    EXPECT_EQ(Texts(), QStringList({QStringLiteral("unanswered|goto:3")}));
    // The link has let the editor go; nothing more is sent until it is found again.
    EXPECT_FALSE(link.Activate());
    EXPECT_EQ(link.SendDirectorCommand(QStringLiteral("goto:4")), std::nullopt);
    EXPECT_EQ(Texts().size(), 1);
}

// The program's own channel: texts from other programs reach OnDirectorMessage.
class RecordingLink : public projects::SciTEInterface {
public:
    bool OnDirectorMessage(const QString& command, const QString& argument) override {
        received << command + QLatin1Char('|') + argument;
        return command == QLatin1String("open");
    }
    QStringList received;
};

TEST_F(EditorLinkTest, OwnChannelPassesTextsToOnDirectorMessage) {
    RecordingLink link;
    ASSERT_TRUE(link.Listen());
    // The sender runs on a thread of its own: its calls block while this thread serves.
    std::vector<std::optional<bool>> answers;
    std::atomic<bool> done = false;
    std::thread sender([&] {
        guikit::DirectorClient client;
        if (client.Connect(guikit::DirectorChannelName(getpid()), 5000)) {
            for (const char* text : {"open:/a b.bas", "goto:", "no colon", "a:b:c"}) {
                answers.push_back(client.Send(QString::fromLatin1(text), 5000));
            }
        }
        done = true;
    });
    const QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    sender.join();
    EXPECT_EQ(answers, (std::vector<std::optional<bool>>{true, false, false, false}));
    EXPECT_EQ(link.received,
              QStringList({QStringLiteral("open|/a b.bas"), QStringLiteral("goto|"), QStringLiteral("a|b:c")}));
}

}  // namespace
