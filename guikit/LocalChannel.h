// Local sockets between the kit's GUI programs: the stand-in for the window messages that the
// programs send each other. Every socket lives in the user's private folder
// (platform::IpcFolder, mode 0700) and talks only to peers of the same user (SO_PEERCRED).
//
// A message is a frame: a 32-bit little-endian payload length, then the payload (1 to
// maxFrame bytes). The server is event driven in the GUI thread: a peer of another user, a
// frame that is empty, over-long or that its handler calls malformed, and a client that leaves
// a message unfinished (or sends nothing) for longer than the idle limit are dropped with a log
// line, so no client can crash or block the server. Clients block with a deadline.
#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

namespace guikit {

inline constexpr int kMaxFrameLength = 64 * 1024;
// How long a client may take to finish a message, and how long a client waits for an answer:
// the one-second limit of the kit's window-message probes.
inline constexpr int kChannelLimitMs = 1000;

// The socket path of a channel name in the private folder (the name escaped into a file name).
QString ChannelPath(const std::string& name);
// A frame around the payload.
QByteArray Frame(const QByteArray& payload);

class ChannelServer;

// One client of a server. It lives until it disconnects or is dropped.
class ChannelConnection : public QObject {
public:
    // Sends one frame to the client.
    void Send(const QByteArray& payload);
    // A client that waits for an answer that comes later (not in reply to its last frame) is not
    // dropped as idle meanwhile.
    void SetAwaitingAnswer(bool awaiting);
    bool AwaitingAnswer() const { return awaiting_; }
    // Drops the client with a log line naming the reason.
    void Drop(const QString& reason);

private:
    friend class ChannelServer;
    ChannelConnection(ChannelServer& server, QLocalSocket* socket);
    void OnReadyRead();
    void OnIdle();
    void Close();

    ChannelServer& server_;
    QLocalSocket* socket_;
    QTimer idle_;
    QByteArray buffer_;
    bool awaiting_ = false;
    bool closed_ = false;
};

class ChannelServer {
public:
    // Called with each complete frame; false means the frame is malformed and drops the client.
    using Handler = std::function<bool(ChannelConnection& from, const QByteArray& payload)>;

    ChannelServer(std::string name, Handler handler, int idleLimitMs = kChannelLimitMs,
                  int maxFrame = kMaxFrameLength);
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    // Starts to serve. False when a live server already serves the name or the socket cannot be
    // made (error tells why). A socket file left by a server that is gone is replaced.
    bool Listen(QString* error = nullptr);
    bool Listening() const { return server_.isListening(); }
    const std::string& Name() const { return name_; }
    const QList<ChannelConnection*>& Connections() const { return connections_; }
    // Writes one log line about this channel.
    void Log(const QString& text) const;

private:
    friend class ChannelConnection;
    void OnNewConnection();
    void Forget(ChannelConnection* connection);

    std::string name_;
    Handler handler_;
    int idleLimitMs_;
    int maxFrame_;
    int lockFd_ = -1;
    QLocalServer server_;
    QList<ChannelConnection*> connections_;
};

// The client side: blocking calls, each with its own deadline.
class ChannelClient {
public:
    // Connects to the server of the name; false when none listens or it belongs to another user.
    bool Connect(const std::string& name, int timeoutMs = kChannelLimitMs);
    bool Connected() const { return socket_.state() == QLocalSocket::ConnectedState; }
    bool Send(const QByteArray& payload, int timeoutMs = kChannelLimitMs);
    // The next frame; nothing on time-out, at the end of the connection or for a bad frame.
    std::optional<QByteArray> Receive(int timeoutMs = kChannelLimitMs);
    void Disconnect();

private:
    QLocalSocket socket_;
    QByteArray buffer_;
};

}  // namespace guikit
