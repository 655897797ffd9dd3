// One running monitor per user and DataFolder: the first start listens on a local socket in a
// folder only this user can create files in; a later start connects to it, makes sure the
// monitor answering runs as the same user, asks it to bring its window to the front and ends.
#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <string>

class QLocalServer;

namespace sentorix::ui
{

class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    // `socketPath` is the full path of the socket (see rendezvousFor).
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Peer {
        None,      // nobody answered
        Running,   // a monitor of this user answered and was asked to come to the front
        OtherUser, // something answered that does not run as this user: it is not believed
    };
    Peer notifyRunning(int timeoutMs = 2000);
    // Starts listening; a socket file of this user that nobody answers on (left by a monitor
    // that crashed, or bound by a peer that was not believed) is removed first. False when
    // the socket cannot be had.
    bool listen();

    const QString& socketPath() const { return m_path; }

    // The user a monitor answering notifyRunning must run as to be believed: this process's
    // user unless a test stands in for another user with it.
    void setExpectedPeerUid(uid_t uid) { m_expectedUid = uid; }

    // The socket name of the monitor on this DataFolder ("Sentorix-<uid>-<hash>"), so a
    // monitor started on another DataFolder is another instance, as the folder lock says.
    static QString nameFor(const std::string& dataFolder);

    // Where the socket `name` goes: in $XDG_RUNTIME_DIR when it is a private folder of this
    // user, else in "<temp>/sentorix-<uid>" or else ".rendezvous" in `dataFolder`, made
    // private. `error` says why none could be used (and `path` is empty).
    struct Rendezvous {
        QString path;
        QString error;
    };
    static Rendezvous rendezvousFor(const QString& name, const std::string& dataFolder);

signals:
    void showRequested();

private:
    QString m_path;
    uid_t m_expectedUid;
    QLocalServer* m_server = nullptr;
};

} // namespace sentorix::ui
