/*
 * Shows desktop notifications over the freedesktop Notifications D-Bus interface and turns clicks
 * on their action buttons back into signals about the notified records. A notice first waits in a
 * short queue while a GetCapabilities call finds out whether the server can show actions. Once
 * that call answers, every queued notice goes out through an asynchronous Notify call. When
 * actions are supported, each reply's id is remembered together with the records and the unique
 * bus name of the server that answered. ActionInvoked and NotificationClosed are matched against
 * that memory and trusted only from the same sender.
 */
#include "monitor/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariant>
#include <QVariantMap>

#include <utility>

namespace sentorix::ui
{

namespace
{

// The hint urgency is a byte: 0 low, 1 normal, 2 critical.
constexpr uchar kUrgencyNormal = 1;
// The server's own display time.
constexpr int kServerDefaultTimeout = -1;

// Builds a method call addressed to the notification service, object path and interface. Only the
// method name differs between calls.
QDBusMessage serverCall(const char* method)
{
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(kNotifyService), QString::fromLatin1(kNotifyPath),
        QString::fromLatin1(kNotifyInterface), QString::fromLatin1(method));
}

} // namespace

// Each character is replaced on its own, so text that already holds entities is escaped again. For
// example, "a<b & c" becomes "a&lt;b &amp; c" and "&amp;" becomes "&amp;amp;".
QString escapeNotifyMarkup(const QString& text)
{
    QString escaped;
    // The result is at least as long as the input, so reserving the input's size avoids most
    // reallocations.
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Any sender's signal reaches the slots (naming the service would make Qt look its owner
    // up); the slots believe only the server that answered the Notify of that id.
    const QString path = QString::fromLatin1(kNotifyPath);
    const QString interface = QString::fromLatin1(kNotifyInterface);
    // Both signals are subscribed on the shared object path. An empty service matches any sender,
    // and the slots receive the QDBusMessage so they can compare its sender.
    m_bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QList<int>& records, const QString& body)
{
    // With no bus connection the notice is dropped, not queued.
    if (!m_bus.isConnected())
        return;
    if (m_state == State::Known) {
        send({records, body});
        return;
    }
    // The queue keeps the newest notices. At the limit the oldest is discarded, so a ninth waiting
    // notice pushes out the first.
    if (m_waiting.size() >= kNotifyQueueLimit)
        m_waiting.removeFirst();
    m_waiting.append({records, body});
    // Only the Unknown state starts a request. While Asking, notices just join the queue that the
    // pending answer will flush.
    if (m_state == State::Unknown)
        askCapabilities();
}

void DesktopNotifier::askCapabilities()
{
    m_state = State::Asking;
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(serverCall("GetCapabilities"), kNotifyCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) { onCapabilities(call); });
}

// An error (no server, no answer) leaves the capabilities unknown: the waiting notices are
// sent without actions, and the next notice asks again.
void DesktopNotifier::onCapabilities(QDBusPendingCallWatcher* watcher)
{
    // The watcher is parented to this object and is released through deleteLater, once its slot
    // has returned.
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        m_state = State::Unknown;
        m_actions = false;
    } else {
        m_state = State::Known;
        m_actions = reply.value().contains(QStringLiteral("actions"));
    }
    // The queue is taken and emptied in one step, so m_waiting is already clear while the notices
    // are being sent. The queue is flushed on failure as well, so no notice waits for a retry.
    const QList<Pending> waiting = std::exchange(m_waiting, {});
    for (const Pending& notice : waiting)
        send(notice);
}

void DesktopNotifier::send(const Pending& notice)
{
    QStringList actions;
    // The action list alternates key and visible label. It stays empty when the server does not
    // offer actions, so the buttons simply do not appear.
    if (m_actions)
        actions = {QString::fromLatin1(kActionOpen),        QStringLiteral("Open"),
                   QString::fromLatin1(kActionViewChanges), QStringLiteral("View Changes"),
                   QString::fromLatin1(kActionMarkChecked), QStringLiteral("Mark as Checked")};
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kNotifyDesktopEntry));
    // A uchar in the QVariant is marshalled as the D-Bus byte that the urgency hint requires.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal));

    QDBusMessage call = serverCall("Notify");
    // Notify takes its arguments in this order: app name, replaces_id, icon, summary, body,
    // actions, hints and timeout. A replaces_id of 0 asks for a new notification rather than
    // replacing one.
    call << QString::fromLatin1(kNotifyAppName) << 0u << QString::fromLatin1(kNotifyAppIcon)
         << QString::fromLatin1(kNotifySummary) << escapeNotifyMarkup(notice.body) << actions
         << hints << kServerDefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kNotifyCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, records = notice.records](QDBusPendingCallWatcher* reply) {
                onNotifyReply(reply, records);
            });
}

void DesktopNotifier::onNotifyReply(QDBusPendingCallWatcher* watcher, const QList<int>& records)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    // A failed Notify is neither remembered nor reported through notificationSent.
    if (reply.isError())
        return;
    const uint id = reply.value();
    if (m_actions) {
        // An id the server reuses keeps its original place in m_sentOrder but gets fresh records
        // and sender.
        if (!m_sent.contains(id))
            m_sentOrder.append(id);
        m_sent.insert(id, {records, reply.reply().service()});
        // Eviction is oldest first: remembering a 33rd distinct id forgets the first one.
        while (m_sentOrder.size() > kNotifyRememberedLimit)
            m_sent.remove(m_sentOrder.takeFirst());
    }
    // This is emitted for every successful reply, even when actions are off and nothing was
    // remembered.
    emit notificationSent(id);
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action, const QDBusMessage& message)
{
    const auto found = m_sent.constFind(id);
    // Unknown ids are ignored, and so are signals from any sender other than the one that answered
    // the Notify.
    if (found == m_sent.constEnd() || found->server != message.service())
        return;
    // Only the three offered action keys pass. Any other key, such as one the server adds itself,
    // is ignored.
    if (action != QLatin1String(kActionOpen) && action != QLatin1String(kActionViewChanges) &&
        action != QLatin1String(kActionMarkChecked))
        return;
    // The entry stays remembered after an action. Only a close signal or eviction removes it.
    emit actionInvoked(found->records, action);
}

void DesktopNotifier::onNotificationClosed(uint id, uint reason, const QDBusMessage& message)
{
    (void)reason;
    const auto found = m_sent.constFind(id);
    // A close for an id this object never remembered, or one from another sender, leaves the
    // memory untouched.
    if (found == m_sent.constEnd() || found->server != message.service())
        return;
    m_sent.remove(id);
    // Both containers are updated together so that m_sentOrder and m_sent keep the same ids.
    m_sentOrder.removeOne(id);
}

} // namespace sentorix::ui
