#include "monitor/SingleInstance.h"

#include "common/DataFolder.h"
#include "platform/Rendezvous.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>
#include <unistd.h>

namespace sentorix::ui
{
namespace
{
// The only message there is; anything else a client sends is ignored.
constexpr char kShowMessage[] = "show\n";
constexpr qint64 kMaxMessage = 64;

int descriptorOf(const QLocalSocket& socket)
{
    return static_cast<int>(socket.socketDescriptor());
}
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath)), m_expectedUid(::getuid())
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::nameFor(const std::string& dataFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(dataFolder), QCryptographicHash::Sha1);
    return QStringLiteral("Sentorix-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(digest.toHex().left(12)));
}

SingleInstance::Rendezvous SingleInstance::rendezvousFor(const QString& name,
                                                         const std::string& dataFolder)
{
    const std::string socketName = name.toStdString();
    const RendezvousChoice choice = chooseRendezvousFolder(
        rendezvousCandidates(std::getenv("XDG_RUNTIME_DIR"), QDir::tempPath().toStdString(),
                             dataFolder, ::getuid()),
        socketName, ::getuid());
    Rendezvous rendezvous;
    if (!choice.folder.empty()) {
        rendezvous.path = QString::fromStdString(joinPath(choice.folder, socketName));
        return rendezvous;
    }
    QStringList reasons;
    for (const std::string& refused : choice.refused)
        reasons.push_back(QString::fromStdString(refused));
    rendezvous.error = reasons.join(QStringLiteral("; "));
    return rendezvous;
}

SingleInstance::Peer SingleInstance::notifyRunning(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return Peer::None;
    // Whoever bound the socket is at the other end; only a process of this user is taken
    // for a running monitor.
    if (!peerIsUser(descriptorOf(socket), m_expectedUid)) {
        socket.abort();
        return Peer::OtherUser;
    }
    socket.write(kShowMessage, sizeof kShowMessage - 1);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return Peer::Running;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    // No access option: the folder already keeps others out, and with one the socket would
    // be made elsewhere and renamed over whatever is at the path, a file of the user's or a
    // monitor that is still running included. Without, an existing file makes listen fail.
    if (!m_server->listen(m_path)) {
        // A socket file left by a monitor that crashed, or bound by a peer that was not
        // believed: it was tried above. Only a socket of this user is removed.
        if (removeStaleSocket(m_path.toStdString(), ::getuid()) != StaleSocket::Removed ||
            !m_server->listen(m_path))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            // Only a start of this user may ask for the window.
            if (!peerIsUser(descriptorOf(*client), ::getuid())) {
                client->abort();
                client->deleteLater();
                continue;
            }
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                const QByteArray message = client->read(kMaxMessage);
                if (message.startsWith(QByteArrayLiteral("show")))
                    emit showRequested();
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

} // namespace sentorix::ui
