// Desktop notifications with actions, through the desktop's org.freedesktop.Notifications
// service on D-Bus.
//
// The notifier asks the server for its capabilities once (the first notice asks; a failed
// answer is asked again at the next notice), then sends each notice with Notify: the
// application name and icon, the title "Sentorix", the body (plain text, escaped for the
// markup subset servers read), the desktop-entry and urgency hints and, when the server can
// show actions, Open, View Changes and Mark as Checked. A click on an action comes back as
// ActionInvoked with the notification's id; the notifier maps the id to the records of the
// notice it sent and emits actionInvoked. Every call is asynchronous: the UI thread never
// waits for the bus.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace sentorix::ui
{

inline constexpr const char* kNotifyService = "org.freedesktop.Notifications";
inline constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotifyInterface = "org.freedesktop.Notifications";
inline constexpr const char* kNotifyAppName = "Sentorix";
inline constexpr const char* kNotifyAppIcon = "org.tarnwick.Sentorix";
inline constexpr const char* kNotifyDesktopEntry = "org.tarnwick.Sentorix";
inline constexpr const char* kNotifySummary = "Sentorix";

// The action keys a notice offers, and the menu commands they stand for.
inline constexpr const char* kActionOpen = "open";
inline constexpr const char* kActionViewChanges = "view-changes";
inline constexpr const char* kActionMarkChecked = "mark-checked";

// A call to the server that gets no answer within this is taken as failed.
inline constexpr int kNotifyCallTimeoutMs = 5000;
// Notices waiting for the capabilities, and sent notices whose actions are remembered; the
// oldest goes first.
inline constexpr int kNotifyQueueLimit = 8;
inline constexpr int kNotifyRememberedLimit = 32;

// `text` with every '&', '<' and '>' written as an entity, so a server that reads markup in
// the body shows the characters themselves.
QString escapeNotifyMarkup(const QString& text);

class DesktopNotifier final : public QObject
{
    Q_OBJECT
public:
    // `bus` is the session bus in the program, a private bus in the tests.
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Sends one notification about `records` with the plain text `body` (escaped here).
    // Before the capabilities are known the notice waits for them.
    void notify(const QList<int>& records, const QString& body);

    bool capabilitiesKnown() const { return m_state == State::Known; }
    bool offersActions() const { return m_actions; }
    // Sent notices whose id is remembered for their actions.
    int rememberedCount() const { return static_cast<int>(m_sent.size()); }

signals:
    // The user chose an action (kActionOpen, kActionViewChanges, kActionMarkChecked) on the
    // notice about `records`.
    void actionInvoked(QList<int> records, QString action);
    // The server answered a Notify with `id` (tests wait for it).
    void notificationSent(uint id);

private slots:
    void onActionInvoked(uint id, const QString& action, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    enum class State { Unknown, Asking, Known };
    struct Pending {
        QList<int> records;
        QString body;
    };
    struct Sent {
        QList<int> records;
        QString server; // the unique bus name that answered, the only one believed
    };

    void askCapabilities();
    void onCapabilities(QDBusPendingCallWatcher* watcher);
    void send(const Pending& notice);
    void onNotifyReply(QDBusPendingCallWatcher* watcher, const QList<int>& records);

    QDBusConnection m_bus;
    State m_state = State::Unknown;
    bool m_actions = false;
    QList<Pending> m_waiting;
    QHash<uint, Sent> m_sent;
    QList<uint> m_sentOrder;
};

} // namespace sentorix::ui
