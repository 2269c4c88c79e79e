// The three hand-shakes between the kit's GUI programs, over local channels (LocalChannel.h):
//
// - the window-tag channel "windowtag.<pid>": a main window serves its tag word (WindowTag.h).
//   A client reads the word ('G', answered 'W' and the word, 4 bytes little-endian) or asks for
//   a close ('C': the server sets state 1, answers the word at once and asks its window to
//   close; when the window has decided, the asking client gets the word again with state 0 or 2);
// - the director channel: the director texts of the editor link ("open:%1", "goto:%1",
//   "menucommand:%1", "director:%1", "identity:%1", ...) as UTF-8 (the kit's programs are its
//   only peers, and a file name may hold any character), 'D' and the text, answered
//   'R' and '1' or '0' (the receiver's answer; a text without a colon is answered '0' unread).
//   'P' is the liveness probe in place of the registered window message: the answer is 'P' and
//   "SciTEDirectorInterface". The editor serves kEditorChannel; another program that takes
//   director texts serves the name DirectorChannelName(its pid) and tells it by "identity:<pid>";
// - single instance: a lock file in the private folder, stale after its holder died.
#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "guikit/LocalChannel.h"
#include "guikit/WindowTag.h"

namespace guikit {

// ---- window tag ----

std::string WindowTagChannelName(pid_t pid);

// The answer of a close hand-shake, numbered as the development environment records it.
enum class CloseAnswer { noTaggedWindow = 0, closed = 1, refused = 2, noAnswerYet = 3 };

// Serves the tag word of this process's main window.
class WindowTagServer {
public:
    // requestClose is called (from the event loop, after the request has been answered) when a
    // client asks for a close; it closes the window, whose closeEvent calls AnswerClose.
    WindowTagServer(ProgramKind kind, std::function<void()> requestClose,
                    int idleLimitMs = kChannelLimitMs);
    bool Listen(QString* error = nullptr) { return server_.Listen(error); }

    uint32_t Word() const { return word_; }
    // The window's answer, given by its closeEvent with the word it read at the start and
    // whether the close was accepted. Only a close that a client requested (state 1 at the
    // start) changes the word: state 0 when accepted, 2 when refused; the asking clients hear it.
    void AnswerClose(uint32_t wordAtStart, bool accepted);

private:
    bool Handle(ChannelConnection& from, const QByteArray& payload);

    uint32_t word_;
    std::function<void()> requestClose_;
    ChannelServer server_;
};

// The tag word of the main window of process pid; nothing when it serves none in time.
std::optional<uint32_t> ReadWindowTag(pid_t pid, int timeoutMs = kChannelLimitMs);
// Asks the main window of process pid to close and waits up to answerTimeoutMs for its answer.
CloseAnswer RequestWindowClose(pid_t pid, int answerTimeoutMs);

// ---- director ----

inline constexpr char kEditorChannel[] = "SciTEHostedExtension";
inline constexpr char kDirectorIdentification[] = "SciTEDirectorInterface";
std::string DirectorChannelName(pid_t pid);

class DirectorServer {
public:
    // Called with the command (before the first colon) and the argument (after it, maybe empty).
    using Handler = std::function<bool(const QString& command, const QString& argument)>;
    DirectorServer(std::string channelName, Handler handler, int idleLimitMs = kChannelLimitMs);
    bool Listen(QString* error = nullptr) { return server_.Listen(error); }

private:
    bool Handle(ChannelConnection& from, const QByteArray& payload);

    Handler handler_;
    ChannelServer server_;
};

class DirectorClient {
public:
    // Connects and probes: true when a live director server answered within the limit.
    bool Connect(const std::string& channelName, int timeoutMs = kChannelLimitMs);
    // Connect, tried up to 21 times 100 ms apart while the single instance named instanceName
    // runs (a starting instance may not serve its channel yet).
    bool ConnectWhileRunning(const std::string& channelName, const std::string& instanceName);
    bool Connected() { return client_.Connected(); }
    // Sends one director text (UTF-8); the receiver's answer, nothing when none came in time.
    std::optional<bool> Send(const QString& text, int timeoutMs = kChannelLimitMs);

private:
    ChannelClient client_;
};

// ---- single instance ----

class SingleInstance {
public:
    explicit SingleInstance(const std::string& name);
    // Takes the instance lock; a lock whose holder has died is recovered. False: another
    // instance runs.
    bool TryBecomeFirst();
    // Whether a live process holds the instance lock of the name.
    static bool Running(const std::string& name);

private:
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace guikit
