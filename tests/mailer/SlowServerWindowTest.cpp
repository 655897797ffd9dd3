// The log window with the mailer's real run against a slow SMTP server on 127.0.0.1, on the
// offscreen platform. The server (tests/peers/smtp_server.py --delay) answers the first
// RCPT TO two seconds late. While it waits, the window's thread keeps handling events: a
// timer keeps firing, a queued call arrives, the list repaints and its scroll bar answers a
// click, and the lines the run has written are in the list. The run's lines, the mail and the
// files left behind are those of any run. Closing the window during the wait hides it at
// once; the run still ends and settles the MessageLog.
#include "common/FixedText.h"
#include "common/MailHandoff.h"
#include "mailer/RelvexApp.h"
#include "mailer/RelvexDlg.h"
#include "tests/support/ReceivedMail.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sentorix
{
namespace
{

using test::PeerProcess;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

const char* const kDoneLine = R"(Done - [0-9]{4}/[0-9]{2}/[0-9]{2} \[[0-9]{2}:[0-9]{2}:[0-9]{2}\])";
const char* const kPlainNotice =
    "The connection is not encrypted: the server does not offer STARTTLS.";
const char* const kRefused = "550 5.1.1 <alice@example.org>: Recipient address rejected";

const std::string kEntries =
    formatMessageEntry("2011/05/07 [09:03:00]", "Changed", "Syslog", "/var/log/syslog") +
    formatMessageEntry("2011/05/07 [09:04:10]", "Unable to retrieve", "Café Überblick",
                       "https://example.org/café?x=1&y=2");

// The body a reader gets for stored entries: their lines as the mailer reads them
// (CR CR LF -> CR LF), and the empty line the end of the data adds.
std::string bodyOf(const std::string& storedEntries)
{
    std::string body;
    for (std::size_t i = 0; i < storedEntries.size(); ++i) {
        if (storedEntries[i] == '\r' && i + 1 < storedEntries.size() &&
            storedEntries[i + 1] == '\n')
            continue;
        body += storedEntries[i];
    }
    return body + "\r\n";
}

std::string settingsBytes(const std::string& server, const std::string& to)
{
    MailSettings record{};
    record.sendOnChange = 1;
    record.sendOnUnavailable = 1;
    setFieldText(record.smtpServer, server, kMailTextMaxChars);
    setFieldText(record.toAddress, to, kMailTextMaxChars);
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

CRelvexDlg* findLogWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CRelvexDlg*>(widget))
            return window;
    }
    return nullptr;
}

std::vector<std::string> listLines(const CRelvexDlg& window)
{
    std::vector<std::string> lines;
    for (int i = 0; i < window.logList()->count(); ++i)
        lines.push_back(window.logList()->item(i)->text().toStdString());
    return lines;
}

// Watches the window from its own thread with a timer, which fires only when that thread is
// free to handle it. "Waiting" is the time between the server's files "held" and "answered".
class Watch : public QObject
{
public:
    static constexpr int kPeriodMs = 20;

    struct Line {
        std::string text;
        bool serverAnswered = false; // whether the server had answered when the line came
    };

    explicit Watch(std::string mailFolder) : m_mailFolder(std::move(mailFolder))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(kPeriodMs);
    }

    bool waiting() const
    {
        return test::exists(m_mailFolder + "/held") && !test::exists(m_mailFolder + "/answered");
    }

    // Called once, at the first tick of the wait, after the checks of that tick.
    std::function<void(CRelvexDlg&)> duringWait;

    int ticksWhileWaiting = 0;
    bool queuedCallArrivedWhileWaiting = false;
    bool paintedWhileWaiting = false;
    bool scrolledWhileWaiting = false;
    std::vector<std::string> linesWhenWaitBegan;
    std::vector<Line> lines; // every line as the list took it

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_repaintAsked && waiting())
            paintedWhileWaiting = true;
        return QObject::eventFilter(watched, event);
    }

private:
    void tick()
    {
        if (m_window.isNull()) {
            CRelvexDlg* window = findLogWindow();
            if (window == nullptr)
                return;
            m_window = window;
            // The run starts half a second after the window shows, so no line is missed.
            connect(window->logList()->model(), &QAbstractItemModel::rowsInserted, this,
                    [this, window](const QModelIndex&, int first, int last) {
                        for (int row = first; row <= last; ++row)
                            lines.push_back({window->logList()->item(row)->text().toStdString(),
                                             test::exists(m_mailFolder + "/answered")});
                    });
            window->logList()->viewport()->installEventFilter(this);
        }
        if (!waiting())
            return;
        ++ticksWhileWaiting;
        if (ticksWhileWaiting > 1)
            return;

        CRelvexDlg& window = *m_window;
        linesWhenWaitBegan = listLines(window);
        QMetaObject::invokeMethod(
            this, [this] { queuedCallArrivedWhileWaiting = waiting(); }, Qt::QueuedConnection);
        m_repaintAsked = true;
        window.logList()->viewport()->update();
        // A click on the right end of the sideways scroll bar's groove pages it.
        QScrollBar* bar = window.logList()->horizontalScrollBar();
        const int before = bar->value();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 7 / 8, bar->height() / 2));
        scrolledWhileWaiting = bar->value() > before && waiting();
        if (duringWait)
            duringWait(window);
    }

    std::string m_mailFolder;
    QTimer m_timer;
    QPointer<CRelvexDlg> m_window;
    bool m_repaintAsked = false;
};

class PostavoSlowServer : public ::testing::Test
{
protected:
    // Starts the server that answers the first RCPT TO two seconds late, with `options` more.
    bool startServer(std::vector<std::string> options = {})
    {
        std::vector<std::string> args{"0", mailFolder, "--delay", "2"};
        args.insert(args.end(), options.begin(), options.end());
        server = std::make_unique<PeerProcess>("smtp_server.py", args);
        return server->start();
    }

    std::string serverText() const { return "127.0.0.1:" + std::to_string(server->port()); }
    std::string data(const std::string& name) const { return dataDir.path() + "/" + name; }

    // The window and the run as the program has them, with a display; the window is closed
    // after a generous bound should the run never end.
    int runWindow()
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            ADD_FAILURE() << "the run did not end";
            if (CRelvexDlg* window = findLogWindow())
                window->reject();
        });
        guard.start(90000);
        return runLogWindow(dataDir.path(), false, false);
    }

    TempDir dataDir;
    TempDir mail;
    std::string mailFolder = mail.path() + "/received";
    std::unique_ptr<PeerProcess> server;
};

std::vector<std::string> texts(const std::vector<Watch::Line>& lines)
{
    std::vector<std::string> result;
    for (const Watch::Line& line : lines)
        result.push_back(line.text);
    return result;
}

std::vector<bool> answeredFlags(const std::vector<Watch::Line>& lines)
{
    std::vector<bool> result;
    for (const Watch::Line& line : lines)
        result.push_back(line.serverAnswered);
    return result;
}

TEST_F(PostavoSlowServer, WindowStaysResponsiveAndShowsEachLineAsTheRunWritesIt)
{
    ASSERT_TRUE(startServer());
    test::writeFile(data(kMailSettingsFile), settingsBytes(serverText(), "alice@example.org"));
    test::writeFile(data(kMessageLogFile), kEntries);

    Watch watch(mailFolder);
    const int exitStatus = runWindow();

    // While the server waited, the window's thread went on handling its events.
    EXPECT_GE(watch.ticksWhileWaiting, 3);
    EXPECT_TRUE(watch.queuedCallArrivedWhileWaiting);
    EXPECT_TRUE(watch.paintedWhileWaiting);
    EXPECT_TRUE(watch.scrolledWhileWaiting);
    // Each line was in the list as soon as the run wrote it: all up to the wait before the
    // server answered.
    const std::vector<std::string> upToTheWait = {"Email configuration file read OK.",
                                                  "Connecting to " + serverText() + "...",
                                                  kPlainNotice, "Sending email..."};
    EXPECT_EQ(watch.linesWhenWaitBegan, upToTheWait);
    const std::vector<std::string> seen = texts(watch.lines);
    ASSERT_EQ(seen.size(), 5u) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end() - 1), upToTheWait);
    EXPECT_THAT(seen.back(), MatchesRegex(kDoneLine));
    EXPECT_THAT(answeredFlags(watch.lines), ElementsAre(false, false, false, false, true));

    // The result is that of any run: the mail went out and the MessageLog is gone.
    EXPECT_EQ(exitStatus, 0);
    ASSERT_EQ(test::receivedMessageCount(mailFolder), 1);
    EXPECT_EQ(test::readReceivedMessage(mailFolder, 1).field("body"), bodyOf(kEntries));
    EXPECT_THAT(test::listFolder(dataDir.path()), ElementsAre(kMailSettingsFile));
}

TEST_F(PostavoSlowServer, CloseDuringTheWaitHidesTheWindowAndTheRunStillSettles)
{
    struct Case {
        const char* name;
        std::vector<std::string> serverOptions;
        int exitStatus;
        std::vector<std::string> afterTheWait; // regexes, the lines after "Sending email..."
        bool messageLogKept;
    };
    const Case cases[] = {
        {"accepted", {}, 0, {kDoneLine}, false},
        {"refused",
         {"--refuse", "alice"},
         1,
         {std::string("SMTP message: ") + kRefused, std::string("SMTP error: ") + kRefused,
          kDoneLine, "2 notifications kept for the next run\\."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir received;
        mailFolder = received.path() + "/received";
        ASSERT_TRUE(startServer(c.serverOptions));
        test::writeFile(data(kMailSettingsFile), settingsBytes(serverText(), "alice@example.org"));
        test::writeFile(data(kMessageLogFile), kEntries);

        Watch watch(mailFolder);
        bool hiddenWhileWaiting = false;
        int ticksWhenClosed = 0;
        watch.duringWait = [&](CRelvexDlg& window) {
            QTest::mouseClick(window.closeButton(), Qt::LeftButton);
            hiddenWhileWaiting = !window.isVisible() && watch.waiting();
            ticksWhenClosed = watch.ticksWhileWaiting;
        };
        const int exitStatus = runWindow();

        EXPECT_TRUE(hiddenWhileWaiting);
        // The closed window's thread still handled its events until the run returned.
        EXPECT_GT(watch.ticksWhileWaiting, ticksWhenClosed);
        EXPECT_EQ(exitStatus, c.exitStatus);
        ASSERT_EQ(watch.lines.size(), 4 + c.afterTheWait.size())
            << ::testing::PrintToString(texts(watch.lines));
        EXPECT_EQ(watch.lines[3].text, "Sending email...");
        for (std::size_t i = 0; i < c.afterTheWait.size(); ++i)
            EXPECT_THAT(watch.lines[4 + i].text, MatchesRegex(c.afterTheWait[i])) << i;
        if (c.messageLogKept) {
            EXPECT_EQ(test::receivedMessageCount(mailFolder), 0);
            EXPECT_EQ(test::readFile(data(kMessageLogFile)), kEntries);
            EXPECT_THAT(test::listFolder(dataDir.path()),
                        ElementsAre(kMessageLogFile, kMailSettingsFile));
        } else {
            ASSERT_EQ(test::receivedMessageCount(mailFolder), 1);
            EXPECT_EQ(test::readReceivedMessage(mailFolder, 1).field("body"), bodyOf(kEntries));
            EXPECT_THAT(test::listFolder(dataDir.path()), ElementsAre(kMailSettingsFile));
        }
    }
}

} // namespace
} // namespace sentorix
