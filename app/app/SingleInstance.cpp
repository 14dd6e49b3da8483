/*
 * Lets a later start hand its file paths to the copy already running, over a local socket named
 * after the bundle path. The sender writes one JSON array as a line and waits for an "ok" line;
 * the listener answers and emits the paths. Both ends check the peer's user first.
 * passToRunningInstance has to be tried before listen, because listen takes an address in use for
 * a leftover and removes it.
 */
#include "app/app/SingleInstance.h"

#include "platform/container/AppGroupContainer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace lv {

namespace {
// 1 << 20 is 1,048,576 bytes (1 MiB); a connection with more than this waiting unread is dropped.
constexpr int maxRequestBytes = 1 << 20;

// Paths are handed only between programs of the same user, either way.
bool peerIsOurUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    // The call's result is tested before the uid: a failed lookup would leave the zeroed struct,
    // whose uid 0 equals that of a program run by root.
    return socket.socketDescriptor() >= 0 &&
           ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) ==
               0 &&
           credentials.uid == ::getuid();
}
} // namespace

QString SingleInstance::socketPath(const QString& bundlePath) {
    // A private folder: in a shared one, another user could make the name first.
    const QString base = AppGroupContainer::runtimeDir();
    if (base.isEmpty())
        return {};
    // Sixteen hex digits carry 64 bits of the hash and keep the name short however long the bundle
    // path is, as socket paths have a small length limit. Cleaning first gives /opt/x/ and /opt/x
    // the same name.
    const QByteArray hash =
        QCryptographicHash::hash(QDir::cleanPath(bundlePath).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QDir(base).filePath(QStringLiteral("lorvane-") + QString::fromLatin1(hash) +
                               QStringLiteral(".sock"));
}

bool SingleInstance::passToRunningInstance(const QString& socketPath, const QStringList& paths,
                                           int timeoutMS) {
    if (socketPath.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMS))
        return false;
    if (!peerIsOurUser(socket))
        return false;
    QByteArray request = QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact);
    // Compact JSON escapes line breaks inside strings, so this newline can only mean the end of
    // the request. Without paths the line is [], which still reaches the running copy.
    request.append('\n');
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMS))
        return false;
    // The running program answers once it has taken the request.
    while (!socket.canReadLine()) {
        // The timeout bounds each wait, not the whole exchange.
        if (!socket.waitForReadyRead(timeoutMS))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsOurUser(*socket)) {
                socket->abort();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > maxRequestBytes) {
                    socket->abort();
                    return;
                }
                // A request may come in pieces; an incomplete line stays buffered until a later
                // readyRead brings its newline.
                if (!socket->canReadLine())
                    return;
                // Text that is not a JSON array gives an empty list, which is still answered and
                // emitted.
                const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine());
                QStringList paths;
                for (const auto& v : doc.array())
                    if (v.isString())
                        paths << v.toString();
                socket->write("ok\n");
                // The answer goes out before the signal, so the waiting sender is not held up by
                // what the slots do with the paths.
                socket->flush();
                emit requestReceived(paths);
            });
        }
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString& socketPath) {
    if (socketPath.isEmpty())
        return false;
    if (server_->listen(socketPath))
        return true;
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on it (the caller tried): a socket left by a program that is gone.
        QLocalServer::removeServer(socketPath);
        return server_->listen(socketPath);
    }
    return false;
}

} // namespace lv
