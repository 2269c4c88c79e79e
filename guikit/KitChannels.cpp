/*
 * Lets separate processes query a window's state, ask it to close, and pass text commands, using
 * named channels and a lock file. A request is told apart by its leading letter: G and C for the
 * window tag, P and D for the director; the handlers return false for anything else. A close
 * request gets two answers, the tag word at once and the decision later, when AnswerClose is
 * called. DirectorClient must pass the P handshake before it is connected, and it uses the lock
 * file of SingleInstance to judge whether retrying is worthwhile.
 */
#include "guikit/KitChannels.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <QMetaObject>
#include <QTimer>

#include "platform/IpcObjects.h"

namespace guikit {

namespace {

// The word follows the letter W, lowest byte first, whatever the machine's byte order: 0x01020304
// is sent as W, 04, 03, 02, 01.
QByteArray WordPayload(uint32_t word) {
    QByteArray out("W");
    for (int i = 0; i < 4; ++i) out.append(char(word >> (8 * i) & 0xFF));
    return out;
}

// Reverses WordPayload and accepts exactly five bytes. The cast to unsigned char matters where
// char is signed: a byte of 0x80 would otherwise widen to 0xFFFFFF80 and overwrite the higher
// bytes.
std::optional<uint32_t> ParseWord(const std::optional<QByteArray>& payload) {
    if (!payload || payload->size() != 5 || payload->at(0) != 'W') return std::nullopt;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t(static_cast<unsigned char>(payload->at(i + 1))) << (8 * i);
    return word;
}

// The lock holder and Running must both build the path here, or they would look at different
// files.
std::string InstanceLockPath(const std::string& name) {
    return platform::IpcFolder() + "/" + platform::EscapeIpcName(name) + ".instance";
}

}  // namespace

// ---- window tag ----

std::string WindowTagChannelName(pid_t pid) { return "windowtag." + std::to_string(pid); }

// The channel handler captures this, so the object must stay at its address while server_ exists.
WindowTagServer::WindowTagServer(ProgramKind kind, std::function<void()> requestClose,
                                 int idleLimitMs)
    : word_(MakeTagWord(kind)),
      requestClose_(std::move(requestClose)),
      server_(
          WindowTagChannelName(getpid()),
          [this](ChannelConnection& from, const QByteArray& payload) { return Handle(from, payload); },
          idleLimitMs) {}

bool WindowTagServer::Handle(ChannelConnection& from, const QByteArray& payload) {
    if (payload == "G") {
        from.Send(WordPayload(word_));
        return true;
    }
    if (payload == "C") {
        // The state changes before the reply, so the first answer already shows closeRequested.
        // The waiting mark then lets AnswerClose find this connection.
        word_ = WithState(word_, closeRequested);
        from.Send(WordPayload(word_));
        from.SetAwaitingAnswer(true);
        // Like a posted WM_CLOSE: the window decides after this request has been answered.
        QTimer::singleShot(0, [close = requestClose_] {
            // The callback was copied into the timer's lambda, so it runs without touching this
            // server.
            if (close) close();
        });
        return true;
    }
    return false;
}

// wordAtStart is the tag word from when the close began, which tells a requested close from the
// user's own. Acceptance returns the state to closeNone, and all waiting connections get the same
// decision.
void WindowTagServer::AnswerClose(uint32_t wordAtStart, bool accepted) {
    if (StateOf(wordAtStart) != closeRequested) return;  // the user's own close
    word_ = WithState(word_, accepted ? closeNone : closeRefused);
    for (ChannelConnection* c : server_.Connections()) {
        // Connections that only read the tag must not receive a word they did not ask for.
        if (!c->AwaitingAnswer()) continue;
        c->Send(WordPayload(word_));
        c->SetAwaitingAnswer(false);
    }
}

// timeoutMs is given to connecting, sending and receiving separately, so it does not limit the
// whole call.
std::optional<uint32_t> ReadWindowTag(pid_t pid, int timeoutMs) {
    ChannelClient client;
    if (!client.Connect(WindowTagChannelName(pid), timeoutMs) || !client.Send("G", timeoutMs)) {
        return std::nullopt;
    }
    return ParseWord(client.Receive(timeoutMs));
}

// The first word only confirms that a tagged window took the request; the second carries its
// decision. A second word that is missing, malformed or untagged ends as noAnswerYet.
CloseAnswer RequestWindowClose(pid_t pid, int answerTimeoutMs) {
    ChannelClient client;
    if (!client.Connect(WindowTagChannelName(pid)) || !client.Send("C")) {
        return CloseAnswer::noTaggedWindow;
    }
    const std::optional<uint32_t> first = ParseWord(client.Receive());
    if (!first || !HasKitTag(*first)) return CloseAnswer::noTaggedWindow;
    const std::optional<uint32_t> answer = ParseWord(client.Receive(answerTimeoutMs));
    if (answer && HasKitTag(*answer)) {
        // Here closeNone means accepted, since the first answer had already moved the state to
        // closeRequested.
        if (StateOf(*answer) == closeNone) return CloseAnswer::closed;
        if (StateOf(*answer) == closeRefused) return CloseAnswer::refused;
    }
    return CloseAnswer::noAnswerYet;
}

// ---- director ----

std::string DirectorChannelName(pid_t pid) { return "director." + std::to_string(pid); }

DirectorServer::DirectorServer(std::string channelName, Handler handler, int idleLimitMs)
    : handler_(std::move(handler)),
      server_(
          std::move(channelName),
          [this](ChannelConnection& from, const QByteArray& payload) { return Handle(from, payload); },
          idleLimitMs) {}

bool DirectorServer::Handle(ChannelConnection& from, const QByteArray& payload) {
    if (payload == "P") {
        from.Send(QByteArray("P") + kDirectorIdentification);
        return true;
    }
    if (!payload.startsWith('D')) return false;
    // The text ends at its first zero byte, as a copied-data message does.
    QByteArray bytes = payload.mid(1);
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    const QString text = QString::fromUtf8(bytes);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    bool result = false;
    // Splits at the first colon only, so "open:a:b" gives "open" and "a:b". Text without a colon
    // is answered R0 and never reaches the handler.
    if (colon >= 0 && handler_) result = handler_(text.left(colon), text.mid(colon + 1));
    from.Send(result ? QByteArray("R1") : QByteArray("R0"));
    return true;
}

// A listener that does not identify itself as the director is disconnected, so Send cannot go to
// it by mistake.
bool DirectorClient::Connect(const std::string& channelName, int timeoutMs) {
    if (!client_.Connect(channelName, timeoutMs) || !client_.Send("P", timeoutMs)) return false;
    const std::optional<QByteArray> answer = client_.Receive(timeoutMs);
    if (answer && *answer == QByteArray("P") + kDirectorIdentification) return true;
    client_.Disconnect();
    return false;
}

// Gives a running instance time to open its channel. There are at most 21 attempts with 20 pauses
// of 100 ms, about two seconds plus the time spent connecting, and it gives up early once the
// instance is gone.
bool DirectorClient::ConnectWhileRunning(const std::string& channelName,
                                         const std::string& instanceName) {
    for (int tries = 0;; ++tries) {
        if (Connect(channelName)) return true;
        if (tries == 20 || !SingleInstance::Running(instanceName)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// An empty result means that no valid answer came; false means that the director answered but did
// not accept the text.
std::optional<bool> DirectorClient::Send(const QString& text, int timeoutMs) {
    if (!client_.Send(QByteArray("D") + text.toUtf8(), timeoutMs)) return std::nullopt;
    const std::optional<QByteArray> answer = client_.Receive(timeoutMs);
    if (!answer || answer->size() != 2 || answer->at(0) != 'R') return std::nullopt;
    return answer->at(1) == '1';
}

// ---- single instance ----

SingleInstance::SingleInstance(const std::string& name)
    : lock_(std::make_unique<QLockFile>(QString::fromStdString(InstanceLockPath(name)))) {
    // Never stale by age: only a lock whose holder has died is taken over.
    lock_->setStaleLockTime(0);
}

// A repeated call by the holder stays true without locking again, and tryLock(0) does not wait for
// another holder.
bool SingleInstance::TryBecomeFirst() { return lock_->isLocked() || lock_->tryLock(0); }

// Only reads the lock file and never takes the lock, so asking cannot get in the way of a starting
// instance.
bool SingleInstance::Running(const std::string& name) {
    QLockFile lock(QString::fromStdString(InstanceLockPath(name)));
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0) return false;
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM also means that
    // it exists, but may not be signalled by this user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace guikit
