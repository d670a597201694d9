/*
 * Carries one fixed message over a local socket, from ask in one process to a ShowRequestServer in
 * another, which turns it into showRequested. Both ends must be given the same directory and name,
 * since these make up the socket's path. The server works through signals and needs a running
 * event loop; ask blocks instead and needs none.
 */
#include "show_request.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace iserial {
namespace {

constexpr int kWaitMs = 2000;
constexpr char kShow[] = "show\n";

QString socketPath(const QString& directory, const QString& name) {
    return directory + u'/' + name + QStringLiteral(".socket");
}

}  // namespace

ShowRequestServer::ShowRequestServer(const QString& directory, const QString& name, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    const QString path = socketPath(directory, name);
    // The directory is this user's alone (the instance lock sees to that), so
    // a socket left there by a copy that died is ours to replace.
    QLocalServer::removeServer(path);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting clients, so the queue is emptied
        // each time.
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().startsWith(kShow)) emit showRequested();
                client->disconnectFromServer();
            });
        }
    });
}

bool ShowRequestServer::listening() const { return server_->isListening(); }

// Blocks for up to two seconds to connect and two more to write. True means the message was
// written, not that a window was shown.
bool ShowRequestServer::ask(const QString& directory, const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(socketPath(directory, name));
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(kShow);
    const bool written = socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return written;
}

}  // namespace iserial
