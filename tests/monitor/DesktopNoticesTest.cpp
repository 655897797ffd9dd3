// Desktop notifications over a real bus: a private dbus-daemon started by the test, a
// notification server of the test's own registered on it as org.freedesktop.Notifications,
// and the notifier (alone, and in the running window) talking to it. Also the notice texts,
// the grouping of a check's notices, and the Options dialog's notice settings in the user's
// configuration file.
#include "common/FixedText.h"
#include "core/check/MonitorSession.h"
#include "core/store/DocumentRecord.h"
#include "monitor/Commands.h"
#include "monitor/DesktopNotifier.h"
#include "monitor/MainFrame.h"
#include "monitor/NoticeCollector.h"
#include "monitor/QtMonitorView.h"
#include "monitor/SentorixApp.h"
#include "monitor/TrayIcon.h"
#include "monitor/dialogs/ChangesWindow.h"
#include "monitor/dialogs/DesktopOpen.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "monitor/dialogs/NoticeSettings.h"
#include "monitor/dialogs/OptionsDialog.h"
#include "tests/monitor/DialogControls.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace sentorix
{
namespace
{

// Upper limit for every wait on the bus: the daemon starting, its address line, notices and
// signals.
constexpr int kBusWaitMs = 5000;

// One Notify as the server received it.
struct Received {
    QString appName;
    // Zero asks the server for a new notification instead of replacing one.
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

// Undoes the three escapes that the notifier applies to a markup body, so that a length can be
// compared with kNoticeBodyLimit. &amp; is undone last, so "&amp;lt;" becomes "&lt;" rather than
// "<".
QString unescaped(QString text)
{
    return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

} // namespace

// The desktop's notification server, as small as the protocol allows: it records what it is
// asked and emits the signals a user's click makes a real server emit.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // By default the server offers body markup and actions; a test can replace this list before
    // notifying.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"),
                             QStringLiteral("actions")};
    std::vector<Received> received;
    // Counts GetCapabilities calls, so a test can check that the notifier asks only once.
    int capabilityQuestions = 0;

    // Emit what a real server emits when the user clicks an action or dismisses a notice. Close
    // uses reason 2, dismissed by the user, while CloseNotification uses reason 3, closed by a
    // call.
    void invoke(uint id, const QString& action) { emit ActionInvoked(id, action); }
    void close(uint id) { emit NotificationClosed(id, 2); }

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityQuestions;
        return capabilities;
    }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout)
    {
        received.push_back({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
        // Ids count up from 101 in order of arrival, so each notice sent to one server gets its
        // own id and none of them is zero.
        return static_cast<uint>(100 + received.size());
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }
    // QtDBus sends the non-const reference parameters back as extra output arguments of the reply.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("Sentorix tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test-notifications");
    }

signals:
    // ExportAllSignals sends these out under these names, which must be the protocol's own for the
    // notifier to hear them.
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

namespace
{

// A session bus of the test's own, with the server on a connection of its own and the
// connection the code under test uses.
class PrivateBus : public ::testing::Test
{
protected:
    // One dbus-daemon serves the whole suite. --print-address=1 writes its address as a line on
    // standard output, and --nofork keeps it as this child process, so kill stops it. On any
    // failure s_address stays empty, and SetUp then fails each test with a message.
    static void SetUpTestSuite()
    {
        s_daemon = new QProcess;
        s_daemon->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
                         QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        if (!s_daemon->waitForStarted(kBusWaitMs))
            return;
        if (!QTest::qWaitFor([] { return s_daemon->canReadLine(); }, kBusWaitMs))
            return;
        s_address = QString::fromLatin1(s_daemon->readLine()).trimmed();
    }
    // Both connections are dropped before the daemon is killed.
    static void TearDownTestSuite()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notices-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notices-server"));
        if (s_daemon) {
            s_daemon->kill();
            s_daemon->waitForFinished(kBusWaitMs);
            delete s_daemon;
            s_daemon = nullptr;
        }
    }
    // The server and the code under test use separate named connections, so every call really
    // crosses the bus and the server's signals carry a sender of their own. The server exports its
    // slots and signals at kNotifyPath and owns kNotifyService.
    void SetUp() override
    {
        ASSERT_FALSE(s_address.isEmpty()) << "dbus-daemon did not start";
        QDBusConnection serverBus =
            QDBusConnection::connectToBus(s_address, QStringLiteral("notices-server"));
        ASSERT_TRUE(serverBus.isConnected()) << serverBus.lastError().message().toStdString();
        server = std::make_unique<NotificationServer>();
        ASSERT_TRUE(serverBus.registerObject(QString::fromLatin1(ui::kNotifyPath), server.get(),
                                             QDBusConnection::ExportAllSlots |
                                                 QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(ui::kNotifyService)));
        QDBusConnection clientBus =
            QDBusConnection::connectToBus(s_address, QStringLiteral("notices-client"));
        ASSERT_TRUE(clientBus.isConnected());
    }
    // Giving up the name and the path lets the next test's server register them again; the
    // connections stay open until the suite ends.
    void TearDown() override
    {
        QDBusConnection serverBus(QStringLiteral("notices-server"));
        serverBus.unregisterService(QString::fromLatin1(ui::kNotifyService));
        serverBus.unregisterObject(QString::fromLatin1(ui::kNotifyPath));
        server.reset();
    }
    static QDBusConnection clientBus() { return QDBusConnection(QStringLiteral("notices-client")); }
    // Runs the event loop until the server has recorded at least count notices, or the wait runs
    // out.
    bool waitForNotices(std::size_t count)
    {
        return QTest::qWaitFor([&] { return server->received.size() >= count; }, kBusWaitMs);
    }

    std::unique_ptr<NotificationServer> server;
    static inline QProcess* s_daemon = nullptr;
    static inline QString s_address;
};

ToldNotice told(int record, const std::string& name, const std::string& summary = {},
                ToldEvent event = ToldEvent::Changed)
{
    return ToldNotice{record, event, name, summary};
}

// --- the texts -------------------------------------------------------------------------------

TEST(NoticeBody, SaysWhatHappenedToEachDocument)
{
    // Eleven notices, one more than a body lists, so the body ends with "and 1 more".
    std::vector<ToldNotice> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(told(i, "doc" + std::to_string(i), "+ line " + std::to_string(i)));
    // One notice lists every line of its summary. Several notices list only the first summary line
    // of each, after " - ". A mix of events prefixes each name with its event. In the last case,
    // escape and control characters are dropped, a tab becomes a space, and the newline in a name
    // becomes a space so the name stays on one line.
    const struct {
        const char* name;
        std::vector<ToldNotice> notices;
        QString body;
    } cases[] = {
        {"one changed, every summary line",
         {told(1, "News", "+ added\n- removed\n")},
         "Changed: News\n+ added\n- removed"},
        {"one unavailable", {told(1, "News", "", ToldEvent::Unavailable)}, "Unavailable: News"},
        {"one back", {told(1, "News", "", ToldEvent::AvailableAgain)}, "Available again: News"},
        {"several changed, first summary line each",
         {told(1, "A", "+ a1\n+ a2"), told(2, "B", "- b1")},
         "2 documents changed\nA - + a1\nB - - b1"},
        {"mixed",
         {told(1, "A", "+ a1"), told(2, "B", "", ToldEvent::Unavailable), told(3, "C", "+ c1")},
         "2 changed, 1 unavailable\nChanged: A - + a1\nUnavailable: B\nChanged: C - + c1"},
        {"ten listed, then the rest counted", eleven,
         "11 documents changed\ndoc0 - + line 0\ndoc1 - + line 1\ndoc2 - + line 2\n"
         "doc3 - + line 3\ndoc4 - + line 4\ndoc5 - + line 5\ndoc6 - + line 6\n"
         "doc7 - + line 7\ndoc8 - + line 8\ndoc9 - + line 9\nand 1 more"},
        {"control and direction characters dropped, a name kept on its line",
         {told(1, "Ne\x1b[31mws\nx\xe2\x80\xae", "+ a\x07\tb\r")},
         "Changed: Ne[31mws x\n+ a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::noticeBody(c.notices), c.body) << c.name;
}

TEST(NoticeBody, IsBoundedWhateverTheDocumentsSay)
{
    std::vector<ToldNotice> notices;
    const std::string longLine(5000, 'x');
    // Forty names of 5000 characters, each with a two-line summary; the second call has one
    // summary of 100000 newlines before a long line. Both bodies must stay within
    // kNoticeBodyLimit.
    for (int i = 0; i < 40; ++i)
        notices.push_back(told(i, longLine, longLine + "\n" + longLine));
    EXPECT_LE(ui::noticeBody(notices).size(), ui::kNoticeBodyLimit);
    EXPECT_LE(ui::noticeBody({told(1, "one", std::string(100000, '\n') + longLine)}).size(),
              ui::kNoticeBodyLimit);
}

// --- the grouping ----------------------------------------------------------------------------

TEST(NoticeCollector, SendsABurstOnceWhenItGoesQuiet)
{
    std::vector<std::vector<ToldNotice>> sent;
    // The group is handed to the callback after 200 ms without a new notice, or 5000 ms after the
    // first one at the latest.
    ui::NoticeCollector collector(
        [&](const std::vector<ToldNotice>& group) { sent.push_back(group); }, nullptr, 200, 5000);
    for (int i = 0; i < 10; ++i)
        collector.add(told(i, "doc"));
    // Record 3 told again replaces its earlier notice instead of adding one, so the group still
    // has ten notices.
    collector.add(told(3, "doc", "+ later")); // told again: its last notice counts
    // 100 ms is under the 200 ms quiet time, so nothing has been sent yet.
    QTest::qWait(100);
    EXPECT_TRUE(sent.empty()) << "still collecting";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sent.empty(); }, 2000));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent.front().size(), 10u);
    EXPECT_EQ(sent.front()[3].summary, "+ later");
    // Another 400 ms with no notices: the burst is not sent a second time.
    QTest::qWait(400);
    EXPECT_EQ(sent.size(), 1u);
}

TEST(NoticeCollector, SendsAtTheLatestTheLongestWaitAfterTheFirst)
{
    std::vector<std::vector<ToldNotice>> sent;
    // A quiet time of 300 ms against a feed every 100 ms means only the 700 ms limit can send the
    // group.
    ui::NoticeCollector collector(
        [&](const std::vector<ToldNotice>& group) { sent.push_back(group); }, nullptr, 300, 700);
    // A notice every 100 ms never leaves the quiet time to pass.
    QTimer feed;
    int fed = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] { collector.add(told(fed++, "doc")); });
    feed.start(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sent.empty(); }, 3000));
    const std::size_t firstGroup = sent.front().size();
    EXPECT_GE(firstGroup, 2u);
    // The notices go on coming after the group was sent: they start the next one.
    QTest::qWait(250);
    feed.stop();
    EXPECT_GT(static_cast<std::size_t>(fed), firstGroup);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_GT(collector.held(), 0);
}

// --- the notifier on the bus -----------------------------------------------------------------

TEST_F(PrivateBus, NotifySendsTheTextsIconHintsAndActions)
{
    ui::DesktopNotifier notifier(clientBus());
    // The body's <, > and & are escaped, since the server takes markup. The records, here only 3,
    // are not part of the message.
    notifier.notify({3}, QStringLiteral("Changed: <b>&co\n+ a < b"));
    ASSERT_TRUE(waitForNotices(1));
    const Received& got = server->received.front();
    EXPECT_EQ(got.appName, "Sentorix");
    EXPECT_EQ(got.replacesId, 0u);
    EXPECT_EQ(got.appIcon, "org.tarnwick.Sentorix");
    EXPECT_EQ(got.summary, "Sentorix");
    EXPECT_EQ(got.body, "Changed: &lt;b&gt;&amp;co\n+ a &lt; b");
    // The icon and the desktop-entry hint name the same application; urgency has to be sent as a
    // byte, and 1 means normal.
    EXPECT_EQ(got.hints.value("desktop-entry").toString(), "org.tarnwick.Sentorix");
    EXPECT_EQ(got.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(got.hints.value("urgency").value<uchar>(), 1);
    // Actions go as a flat list of key and label pairs.
    EXPECT_EQ(got.actions, (QStringList{"open", "Open", "view-changes", "View Changes",
                                        "mark-checked", "Mark as Checked"}));
}

TEST_F(PrivateBus, AServerWithoutActionsGetsAPlainNoticeAndIsAskedOnce)
{
    server->capabilities = {QStringLiteral("body")};
    ui::DesktopNotifier notifier(clientBus());
    notifier.notify({1}, QStringLiteral("first"));
    notifier.notify({2}, QStringLiteral("second"));
    ASSERT_TRUE(waitForNotices(2));
    notifier.notify({3}, QStringLiteral("third"));
    ASSERT_TRUE(waitForNotices(3));
    for (const Received& got : server->received)
        EXPECT_TRUE(got.actions.isEmpty()) << got.body.toStdString();
    EXPECT_EQ(server->received[1].body, "second");
    // Three notices but one capability question: the notifier keeps the first answer.
    EXPECT_EQ(server->capabilityQuestions, 1);
}

TEST_F(PrivateBus, AnActionComesBackWithTheNoticesRecords)
{
    ui::DesktopNotifier notifier(clientBus());
    QSignalSpy sent(&notifier, &ui::DesktopNotifier::notificationSent);
    QSignalSpy actions(&notifier, &ui::DesktopNotifier::actionInvoked);
    // notificationSent carries the server's id, and actionInvoked brings back the records and the
    // action key given for that id.
    notifier.notify({4, 7}, QStringLiteral("2 documents changed"));
    notifier.notify({9}, QStringLiteral("Changed: other"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 2; }, kBusWaitMs));
    const uint first = sent.at(0).at(0).toUInt();
    const uint second = sent.at(1).at(0).toUInt();

    server->invoke(first, QStringLiteral("mark-checked"));
    ASSERT_TRUE(actions.wait(kBusWaitMs));
    EXPECT_EQ(actions.at(0).at(0).value<QList<int>>(), (QList<int>{4, 7}));
    EXPECT_EQ(actions.at(0).at(1).toString(), "mark-checked");

    server->invoke(second, QStringLiteral("view-changes"));
    ASSERT_TRUE(actions.wait(kBusWaitMs));
    EXPECT_EQ(actions.at(1).at(0).value<QList<int>>(), (QList<int>{9}));
    EXPECT_EQ(actions.at(1).at(1).toString(), "view-changes");

    // Another client of the bus speaking for the server is not believed.
    QDBusConnection intruderBus =
        QDBusConnection::connectToBus(s_address, QStringLiteral("notices-intruder"));
    NotificationServer intruder;
    ASSERT_TRUE(intruderBus.registerObject(QString::fromLatin1(ui::kNotifyPath), &intruder,
                                           QDBusConnection::ExportAllSignals));
    intruder.invoke(first, QStringLiteral("mark-checked"));
    // An id never sent, a key never offered, and a closed notice's id give nothing.
    server->invoke(12345, QStringLiteral("open"));
    server->invoke(first, QStringLiteral("rm -rf"));
    server->close(second);
    // Closing the second notice leaves one remembered notice. Waiting for that makes sure the
    // close has arrived before the second one is invoked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notifier.rememberedCount() == 1; }, kBusWaitMs));
    server->invoke(second, QStringLiteral("open"));
    // Nothing more in 500 ms, so the intruder, the unknown id, the unknown key and the closed
    // notice gave no action.
    EXPECT_FALSE(actions.wait(500));
    EXPECT_EQ(actions.size(), 2);
    intruderBus.unregisterObject(QString::fromLatin1(ui::kNotifyPath));
    QDBusConnection::disconnectFromBus(QStringLiteral("notices-intruder"));
}

TEST_F(PrivateBus, ABurstOfTenNoticesIsOneNotification)
{
    ui::DesktopNotifier notifier(clientBus());
    ui::NoticeCollector collector(
        [&](const std::vector<ToldNotice>& group) {
            QList<int> records;
            for (const ToldNotice& notice : group)
                records.append(notice.record);
            notifier.notify(records, ui::noticeBody(group));
        },
        nullptr, 200, 5000);
    for (int i = 0; i < 10; ++i)
        collector.add(told(i, "Page <b>&" + std::to_string(i), "+ new " + std::to_string(i)));
    ASSERT_TRUE(waitForNotices(1));
    // Half a second more shows that the burst did not produce a second notification.
    QTest::qWait(500);
    ASSERT_EQ(server->received.size(), 1u);
    const QStringList lines = server->received.front().body.split('\n');
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], "10 documents changed");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lines[i + 1], QStringLiteral("Page &lt;b&gt;&amp;%1 - + new %1").arg(i));
}

TEST_F(PrivateBus, ALongGroupIsBoundedOnTheWire)
{
    ui::DesktopNotifier notifier(clientBus());
    std::vector<ToldNotice> group;
    // Each of the 40 names is 300 '<' characters and each summary is 300 '&' characters, so
    // escaping grows the text to four or five times its size. The limit is checked on the
    // unescaped body, and the body must still begin with its headline and the first escaped name.
    for (int i = 0; i < 40; ++i)
        group.push_back(told(i, std::string(300, '<'), std::string(300, '&')));
    notifier.notify({1}, ui::noticeBody(group));
    ASSERT_TRUE(waitForNotices(1));
    EXPECT_LE(unescaped(server->received.front().body).size(), ui::kNoticeBodyLimit);
    EXPECT_TRUE(server->received.front().body.startsWith("40 documents changed\n&lt;&lt;"));
}

// --- in the running window -------------------------------------------------------------------

class WindowNotices : public PrivateBus
{
protected:
    void SetUp() override
    {
        PrivateBus::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the check here keeps the
        // app from being built on a bus that is not ready.
        if (HasFatalFailure())
            return;
        // Removing the file makes every test start with the default notice settings.
        QFile::remove(iniPath());
        ui::DialogRunner::clearHandlers();
        ui::MessageBox::setDefaultAnswer(QMessageBox::Ok);
        CSentorixApp::Settings settings;
        // The counter gives each app in this process its own instance name.
        static int run = 0;
        settings.instanceName = QStringLiteral("sentorix-noticestest-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(++run);
        settings.dataFolder = data.path();
        settings.installFolder = data.path();
        settings.silent = true;
        // The notifier uses the client connection that the base class opened under this name.
        settings.notificationBus = QStringLiteral("notices-client");
        app = std::make_unique<CSentorixApp>(settings);
        ASSERT_EQ(app->initInstance({}), CSentorixApp::Start::Running);
    }
    void TearDown() override
    {
        // The app is destroyed while the server is still registered, before the base TearDown
        // unregisters it.
        app.reset();
        ui::DialogRunner::clearHandlers();
        PrivateBus::TearDown();
    }
    static QString iniPath()
    {
        // The path where QSettings puts the user-scope INI file under XDG_CONFIG_HOME; the Options
        // test checks that the two agree.
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tarnwick/Sentorix.ini");
    }
    // Adds a web page with the given status through the session's commands and returns its record
    // index; the tests treat a negative index as failure.
    int addDocument(const std::string& name, DocumentStatus status,
                    const std::string& location = "http://127.0.0.1:9/")
    {
        DocumentRecord record{};
        record.kind = static_cast<int32_t>(DocumentKind::WebPage);
        setFieldText(record.displayName, name);
        setFieldText(record.location, location);
        record.status = static_cast<int32_t>(status);
        return app->session()->commands().addStagedRecord(record);
    }
    DocumentStatus status(int record) const { return app->session()->table().status(record); }

    test::TempDir data;
    std::unique_ptr<CSentorixApp> app;
};

TEST_F(WindowNotices, MarkAsCheckedOnTheNoticeMarksTheDocumentsChecked)
{
    {
        ui::NoticeSettings settings;
        settings.desktopNotifications = true;
        ASSERT_TRUE(ui::saveNoticeSettings(settings));
    }
    const int news = addDocument("News <b>&", DocumentStatus::Changed);
    const int prices = addDocument("Prices", DocumentStatus::Changed);
    const int other = addDocument("Other", DocumentStatus::Changed);
    ASSERT_GE(news, 0);
    ASSERT_GE(prices, 0);
    QSignalSpy sent(app->notifier(), &ui::DesktopNotifier::notificationSent);
    // The check's announcement, as the engine makes it on the UI thread.
    app->view()->eventTold(told(news, "News <b>&", "+ breaking"));
    app->view()->eventTold(told(prices, "Prices", "- 10\n+ 12"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 1; }, kBusWaitMs));
    ASSERT_EQ(server->received.size(), 1u);
    EXPECT_EQ(server->received.front().body,
              "2 documents changed\nNews &lt;b&gt;&amp; - + breaking\nPrices - - 10");

    // mark-checked sets every record the notice named, and only those, to Checked.
    server->invoke(sent.at(0).at(0).toUInt(), QStringLiteral("mark-checked"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return status(news) == DocumentStatus::Checked &&
                   status(prices) == DocumentStatus::Checked;
        },
        kBusWaitMs));
    EXPECT_EQ(status(other), DocumentStatus::Changed) << "a document the notice did not name";
}

TEST_F(WindowNotices, OpenOpensEachDocumentAndViewChangesTheFirst)
{
    // Without a tray the notices go to the desktop though the user did not choose them.
    ASSERT_FALSE(app->mainFrame()->tray()->available());
    ASSERT_FALSE(ui::loadNoticeSettings().desktopNotifications);
    // While recording, the URLs that would be opened are stored instead, for the test to read.
    ui::DesktopOpen::setRecording(true);
    ui::DesktopOpen::clearOpened();
    const int first = addDocument("First", DocumentStatus::Changed, "http://127.0.0.1:9/first");
    const int second = addDocument("Second", DocumentStatus::Changed, "http://127.0.0.1:9/second");
    QSignalSpy sent(app->notifier(), &ui::DesktopNotifier::notificationSent);
    app->view()->eventTold(told(first, "First"));
    app->view()->eventTold(told(second, "Second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 1; }, kBusWaitMs));
    const uint id = sent.at(0).at(0).toUInt();

    // open opens each named document, in the order the notice listed them.
    server->invoke(id, QStringLiteral("open"));
    EXPECT_TRUE(QTest::qWaitFor([] { return ui::DesktopOpen::opened().size() == 2; }, kBusWaitMs));
    const std::vector<QUrl> opened = ui::DesktopOpen::opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), "http://127.0.0.1:9/first");
    EXPECT_EQ(opened[1].toString(), "http://127.0.0.1:9/second");

    // view-changes opens one ChangesWindow, for the first record only, as a child of the main
    // frame.
    server->invoke(id, QStringLiteral("view-changes"));
    auto changesWindows = [&] { return app->mainFrame()->findChildren<ui::ChangesWindow*>(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !changesWindows().isEmpty(); }, kBusWaitMs));
    ASSERT_EQ(changesWindows().size(), 1);
    EXPECT_TRUE(changesWindows().front()->windowTitle().endsWith(" - First"))
        << changesWindows().front()->windowTitle().toStdString();
    for (ui::ChangesWindow* window : changesWindows())
        window->close();
    ui::DesktopOpen::setRecording(false);
}

TEST_F(WindowNotices, AnActionSkipsADocumentThatTookTheSlotSince)
{
    const int news = addDocument("News", DocumentStatus::Changed);
    ui::NoticeSettings settings;
    settings.desktopNotifications = true;
    ASSERT_TRUE(ui::saveNoticeSettings(settings));
    QSignalSpy sent(app->notifier(), &ui::DesktopNotifier::notificationSent);
    app->view()->eventTold(told(news, "News"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 1; }, kBusWaitMs));
    // The new document takes the deleted one's index. If the action were applied to that index,
    // Newcomer would become Checked, so Changed shows the action was skipped.
    app->session()->commands().deleteRecord(news);
    ASSERT_EQ(addDocument("Newcomer", DocumentStatus::Changed), news);
    server->invoke(sent.at(0).at(0).toUInt(), QStringLiteral("mark-checked"));
    QTest::qWait(500);
    EXPECT_EQ(status(news), DocumentStatus::Changed);
}

TEST_F(WindowNotices, TheOptionsDialogKeepsBothNoticeSettingsInTheUsersIniFile)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(config.isEmpty());
    EXPECT_EQ(
        QSettings(QSettings::IniFormat, QSettings::UserScope, "Tarnwick", "Sentorix").fileName(),
        iniPath());
    QAction* options = app->mainFrame()->action(ui::kCmdOptions);
    ASSERT_NE(options, nullptr);

    int shown = 0;
    // The handler takes the place of the next dialog's modal run. shown proves that it ran.
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        auto* box = qobject_cast<ui::OptionsDialog*>(&dialog);
        ASSERT_NE(box, nullptr);
        ++shown;
        QCheckBox* desktop = box->desktopNotificationsBox();
        QCheckBox* once = box->tellFailuresOnceBox();
        EXPECT_FALSE(desktop->isChecked()) << "off without a file";
        EXPECT_TRUE(once->isChecked()) << "on without a file";
        EXPECT_EQ(desktop->accessibleName(),
                  "Use desktop notifications instead of the tray balloon");
        EXPECT_EQ(once->accessibleName(),
                  "Tell a failure only once, and when the document is back");
        // Tab focus is needed so the box can be reached by keyboard.
        EXPECT_NE(desktop->focusPolicy() & Qt::TabFocus, 0);
        test::click(desktop);
        // The keyboard: the box takes the focus and Space toggles it.
        once->setFocus();
        // Space on the focused box turns it off, while the click turned the other box on; Apply
        // then stores both.
        QTest::keyClick(once, Qt::Key_Space);
        test::click(box->applyButton());
    });
    options->trigger();
    ASSERT_EQ(shown, 1);
    // As the file reads for whoever else reads it (the checking engine reads the second key).
    const std::string ini = test::readFile(iniPath().toStdString());
    EXPECT_NE(ini.find("[General]\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("\ndesktopNotifications=true\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("\ntellFailuresOnce=false\n"), std::string::npos) << ini;
    EXPECT_TRUE(app->desktopNoticesWanted());

    // Shown again as stored; Cancel keeps the file as it is.
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        auto* box = qobject_cast<ui::OptionsDialog*>(&dialog);
        ASSERT_NE(box, nullptr);
        ++shown;
        EXPECT_TRUE(box->desktopNotificationsBox()->isChecked());
        EXPECT_FALSE(box->tellFailuresOnceBox()->isChecked());
        // The box is changed and then Cancel is pressed, so the stored values below must still be
        // those that Apply saved.
        test::click(box->desktopNotificationsBox());
        test::click(box->cancelButton());
    });
    options->trigger();
    ASSERT_EQ(shown, 2);
    EXPECT_TRUE(ui::loadNoticeSettings().desktopNotifications);
    EXPECT_FALSE(ui::loadNoticeSettings().tellFailuresOnce);
}

} // namespace
} // namespace sentorix

// The user's configuration folder is one of the test's own, set before anything reads it.
int main(int argc, char** argv)
{
    // The temporary folder lives for the whole run, and XDG_CONFIG_HOME is set before the
    // QApplication or any QSettings reads it. The offscreen platform is used unless the
    // environment chooses another one.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Message boxes return Ok instead of waiting for a click.
    sentorix::ui::MessageBox::setDefaultAnswer(QMessageBox::Ok);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "DesktopNoticesTest.moc"
