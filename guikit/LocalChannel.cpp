/*
 * Carries length-prefixed messages over local sockets, with an event-driven server and a blocking
 * client. On the server an accepted socket gets a connection object, and its bytes gather in that
 * object's buffer until a whole frame can go to the handler, which may answer through the same
 * connection. A connection leaves the server's list through Close, whichever side ends it, unless
 * the server itself is being destroyed. The client must connect before it sends, and keeps bytes
 * beyond a returned frame for the next Receive.
 */
#include "guikit/LocalChannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QtDebug>

#include "platform/IpcObjects.h"

namespace guikit {

namespace {

// The caller must hold at least 4 bytes. They are read as unsigned so that a byte above 0x7F is
// not sign-extended over the higher ones: 2C 01 00 00 gives 0x2C + 1 * 256 = 300.
quint32 ReadLength(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

}  // namespace

// An exception raised while the path is built passes through; Listen and ChannelClient::Connect
// turn it into a plain failure.
QString ChannelPath(const std::string& name) {
    return QString::fromStdString(platform::IpcFolder() + "/" + platform::EscapeIpcName(name) +
                                  ".sock");
}

// The payload must not be empty: both receiving sides take a length of 0 as a bad frame and end
// the connection.
QByteArray Frame(const QByteArray& payload) {
    const quint32 n = static_cast<quint32>(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    frame.append(char(n & 0xFF)).append(char(n >> 8 & 0xFF));
    frame.append(char(n >> 16 & 0xFF)).append(char(n >> 24 & 0xFF));
    frame.append(payload);
    return frame;
}

// ---- server ----

ChannelConnection::ChannelConnection(ChannelServer& server, QLocalSocket* socket)
    : server_(server), socket_(socket) {
    socket_->setParent(this);
    idle_.setSingleShot(true);
    idle_.setInterval(server_.idleLimitMs_);
    QObject::connect(&idle_, &QTimer::timeout, this, [this] { OnIdle(); });
    QObject::connect(socket_, &QLocalSocket::readyRead, this, [this] { OnReadyRead(); });
    QObject::connect(socket_, &QLocalSocket::disconnected, this, [this] { Close(); });
    // Started at once, so that a client that connects and stays silent is dropped too.
    idle_.start();
}

void ChannelConnection::Send(const QByteArray& payload) {
    if (closed_) return;
    socket_->write(Frame(payload));
    socket_->flush();
}

void ChannelConnection::SetAwaitingAnswer(bool awaiting) {
    awaiting_ = awaiting;
    if (closed_) return;
    if (awaiting) {
        idle_.stop();
    } else {
        // The client gets a full new interval, whatever was left when the timer stopped.
        idle_.start();
    }
}

void ChannelConnection::Drop(const QString& reason) {
    if (closed_) return;
    server_.Log(reason + "; client dropped");
    Close();
}

void ChannelConnection::Close() {
    if (closed_) return;
    // Set before the abort, which can emit disconnected and so call Close again; that second call
    // returns at the top.
    closed_ = true;
    idle_.stop();
    socket_->abort();
    server_.Forget(this);
    // Deferred: the handler that dropped the client may still be running on this object.
    deleteLater();
}

void ChannelConnection::OnIdle() {
    if (awaiting_ || closed_) return;
    Drop(buffer_.isEmpty() ? QStringLiteral("client sent no message in time")
                           : QStringLiteral("client did not finish its message in time"));
}

void ChannelConnection::OnReadyRead() {
    if (closed_) return;
    buffer_.append(socket_->readAll());
    // One read may bring several frames or only part of one. closed_ is tested on each turn
    // because the handler may have dropped the client.
    while (!closed_ && buffer_.size() >= 4) {
        const quint32 length = ReadLength(buffer_);
        if (length == 0) return Drop(QStringLiteral("empty message"));
        // Tested before the payload is awaited, so an over-long frame is refused as soon as its 4
        // length bytes are in.
        if (length > static_cast<quint32>(server_.maxFrame_)) {
            return Drop(QStringLiteral("over-long message (%1 bytes)").arg(length));
        }
        // The loop condition keeps this subtraction from wrapping. With a length of 300 and 104
        // bytes buffered, 100 < 300 waits for more. The idle timer is not restarted here, so a
        // client cannot stretch the limit by sending a frame in small pieces.
        if (static_cast<quint32>(buffer_.size()) - 4 < length) return;  // the rest comes later
        const QByteArray payload = buffer_.mid(4, static_cast<qsizetype>(length));
        // Taken out before the handler runs, so the buffer then starts at the next frame.
        buffer_.remove(0, static_cast<qsizetype>(length) + 4);
        if (!awaiting_) idle_.start();
        if (!server_.handler_(*this, payload)) return Drop(QStringLiteral("malformed message"));
    }
}

ChannelServer::ChannelServer(std::string name, Handler handler, int idleLimitMs, int maxFrame)
    : name_(std::move(name)),
      handler_(std::move(handler)),
      idleLimitMs_(idleLimitMs),
      maxFrame_(maxFrame) {
    QObject::connect(&server_, &QLocalServer::newConnection, [this] { OnNewConnection(); });
}

ChannelServer::~ChannelServer() {
    QObject::disconnect(&server_, nullptr, nullptr, nullptr);
    for (ChannelConnection* c : connections_) {
        // Keeps a disconnected signal during the deletion from reaching Forget, which would change
        // the list under this loop.
        c->closed_ = true;
        delete c;
    }
    connections_.clear();
    server_.close();
    // Closing the descriptor gives up the lock. It comes after the socket is closed, so no other
    // server can take the name while this one is still removing its socket file.
    if (lockFd_ >= 0) close(lockFd_);
}

bool ChannelServer::Listen(QString* error) {
    if (server_.isListening()) return true;
    QString path;
    try {
        path = ChannelPath(name_);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromLocal8Bit(e.what());
        return false;
    }
    // The lock beside the socket marks the live server: a socket without a held lock is stale.
    const QByteArray lockPath = (path + QStringLiteral(".lock")).toLocal8Bit();
    const int fd = open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(lockPath));
        return false;
    }
    // Does not wait: a held lock means a live server. The system releases the lock when the
    // holder's descriptor closes, also when the process dies, so the lock file itself may stay
    // behind.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        if (error) *error = QStringLiteral("%1 is served by another process").arg(path);
        return false;
    }
    // Allowed only with the lock held; otherwise this would take the socket file away from a live
    // server.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        close(fd);
        if (error) *error = server_.errorString();
        return false;
    }
    lockFd_ = fd;
    return true;
}

void ChannelServer::Log(const QString& text) const {
    qWarning().noquote() << QStringLiteral("channel %1: %2").arg(QString::fromStdString(name_), text);
}

void ChannelServer::OnNewConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!platform::CheckPeerCredentials(static_cast<int>(socket->socketDescriptor()))) {
            Log(QStringLiteral("client of another user refused"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new ChannelConnection(*this, socket);
        // Listed before any byte is read, because a bad first frame closes the connection and
        // Forget must find it in the list.
        connections_.append(connection);
        // Bytes that came with the connection.
        if (socket->bytesAvailable() > 0) connection->OnReadyRead();
    }
}

void ChannelServer::Forget(ChannelConnection* connection) { connections_.removeOne(connection); }

// ---- client ----

bool ChannelClient::Connect(const std::string& name, int timeoutMs) {
    // Also empties the buffer, so no bytes of an earlier connection are parsed as frames of the
    // new one.
    Disconnect();
    QString path;
    try {
        path = ChannelPath(name);
    } catch (const std::exception&) {
        return false;
    }
    socket_.connectToServer(path);
    if (!socket_.waitForConnected(timeoutMs)) {
        socket_.abort();
        return false;
    }
    if (!platform::CheckPeerCredentials(static_cast<int>(socket_.socketDescriptor()))) {
        qWarning().noquote() << QStringLiteral("channel %1: server of another user refused")
                                    .arg(QString::fromStdString(name));
        socket_.abort();
        return false;
    }
    return true;
}

bool ChannelClient::Send(const QByteArray& payload, int timeoutMs) {
    if (!Connected()) return false;
    socket_.write(Frame(payload));
    // One deadline covers the whole write; each wait gets only the time that remains.
    const QDeadlineTimer deadline(timeoutMs);
    while (socket_.bytesToWrite() > 0) {
        if (!socket_.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    }
    return true;
}

std::optional<QByteArray> ChannelClient::Receive(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        buffer_.append(socket_.readAll());
        if (buffer_.size() >= 4) {
            const quint32 length = ReadLength(buffer_);
            if (length == 0 || length > static_cast<quint32>(kMaxFrameLength)) {
                Disconnect();
                return std::nullopt;
            }
            if (static_cast<quint32>(buffer_.size()) - 4 >= length) {
                QByteArray payload = buffer_.mid(4, static_cast<qsizetype>(length));
                buffer_.remove(0, static_cast<qsizetype>(length) + 4);
                return payload;
            }
        }
        // Reached only when the buffer holds no complete frame, so frames that arrived before the
        // server hung up are still returned, one for each call.
        if (!Connected() || deadline.hasExpired()) return std::nullopt;
        if (!socket_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            buffer_.append(socket_.readAll());
            if (socket_.bytesAvailable() == 0 && !Connected()) continue;  // parse what is left
            if (deadline.hasExpired()) return std::nullopt;
        }
    }
}

void ChannelClient::Disconnect() {
    socket_.abort();
    buffer_.clear();
}

}  // namespace guikit
