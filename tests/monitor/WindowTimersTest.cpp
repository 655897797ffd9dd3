// The window's timers as the options say, each tick driven by hand (no real waiting): the
// periodic check (1), the first-document prompt (3), the mail hand-off (4), the start-up
// check (5), and the blink timer (2) that a change while hidden in the tray starts.
#include "monitor/WindowTimers.h"
#include "core/check/MonitorSession.h"
#include "core/store/DocumentRecord.h"
#include "core/store/DocumentTable.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"
#include "monitor/Commands.h"
#include "monitor/MainFrame.h"
#include "monitor/QtMonitorView.h"
#include "monitor/QtTimerHost.h"
#include "monitor/SentorixApp.h"
#include "monitor/TrayIcon.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <memory>

namespace sentorix
{
namespace
{

using test::TempDir;
using ui::kBlinkPeriodMs;
using ui::kBlinkTimer;
using ui::kPromptDelayMs;
using ui::kPromptTimer;

// Each test gets its own data folder and app. SetUp makes unanswered boxes take Ok so none blocks.
// TearDown destroys the app before resetting the static dialog and message state, so the next test
// starts clean.
class WindowTimers : public ::testing::Test
{
protected:
    void SetUp() override { ui::MessageBox::setDefaultAnswer(QMessageBox::Ok); }
    void TearDown() override
    {
        m_app.reset();
        ui::DialogRunner::clearHandlers();
        ui::MessageBox::setDefaultAnswer(QMessageBox::NoButton);
        ui::MessageBox::clearAsked();
    }

    // Writes the four options into the data folder; it must run before start, because the app
    // reads its options during initInstance.
    void writeOptions(int periodic, int minutes, int sendEmail, int startupCheck)
    {
        OptionsStore store;
        OptionsRecord options = store.get();
        options.periodicCheck = periodic;
        options.checkIntervalMinutes = minutes;
        options.sendEmail = sendEmail;
        options.startupCheck = startupCheck;
        store.set(options);
        saveOptions(store, m_data.path());
    }
    // Saves one WebPage record in slot 0 with status Checked, so the app loads a non-empty list.
    void addDocument(const char* name)
    {
        DocumentTable table;
        DocumentRecord record{};
        std::strncpy(record.displayName, name, sizeof record.displayName - 1);
        // Nothing listens on the discard port: the check ends Unavailable at once.
        std::strncpy(record.location, "http://127.0.0.1:9/page.html", sizeof record.location - 1);
        record.kind = static_cast<int32_t>(DocumentKind::WebPage);
        record.status = static_cast<int32_t>(DocumentStatus::Checked);
        table.put(0, record);
        saveRecord(table, 0, m_data.path());
    }
    void start(const QStringList& arguments = {})
    {
        CSentorixApp::Settings settings;
        // The process id plus a counter gives every start its own instance name, including several
        // starts in one loop, so none finds an earlier app as a running peer.
        settings.instanceName = QStringLiteral("sentorix-timers-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(++s_run);
        settings.dataFolder = m_data.path();
        settings.installFolder = m_data.path();
        settings.silent = true;
        m_app = std::make_unique<CSentorixApp>(settings);
        ASSERT_EQ(m_app->initInstance(arguments), CSentorixApp::Start::Running);
    }
    ui::QtTimerHost& timers() const { return *m_app->timers(); }
    CheckEngine& engine() const { return m_app->session()->engine(); }
    // Polls for up to 20 seconds until no check worker runs and the view has no report pending, so
    // statuses read afterwards are final.
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            engine().runningWorkers() == 0 && m_app->view()->pendingReports() == 0, 20000);
    }

    TempDir m_data;
    std::unique_ptr<CSentorixApp> m_app;
    // Counts starts across all tests in the fixture and is never reset, which keeps instance names
    // unique within the process.
    static int s_run;
};

int WindowTimers::s_run = 0;

TEST_F(WindowTimers, StartUpArmsTheTimersTheOptionsAskFor)
{
    const struct {
        int periodic, minutes, sendEmail, startupCheck;
    } cases[] = {{0, 30, 0, 0}, {1, 30, 0, 0}, {1, 1, 1, 1}, {0, 5, 1, 0}, {0, 5, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.periodic << c.minutes << c.sendEmail << c.startupCheck);
        writeOptions(c.periodic, c.minutes, c.sendEmail, c.startupCheck);
        start();
        EXPECT_EQ(timers().isRunning(kPeriodicTimer), c.periodic == 1);
        if (c.periodic == 1) {
            EXPECT_EQ(timers().periodMs(kPeriodicTimer), c.minutes * 60000LL);
        }
        // The timer host and the engine must agree on which timers are armed.
        EXPECT_EQ(engine().periodicTimerArmed(), c.periodic == 1);
        // The prompt timer is armed whatever the options say, while the blink timer never runs at
        // start.
        EXPECT_TRUE(timers().isRunning(kPromptTimer));
        EXPECT_EQ(timers().periodMs(kPromptTimer), kPromptDelayMs);
        EXPECT_EQ(timers().isRunning(kMailTimer), c.sendEmail == 1);
        if (c.sendEmail == 1) {
            EXPECT_EQ(timers().periodMs(kMailTimer), kMailPeriodMs);
        }
        EXPECT_EQ(engine().mailTimerArmed(), c.sendEmail == 1);
        EXPECT_EQ(timers().isRunning(kStartupTimer), c.startupCheck == 1);
        if (c.startupCheck == 1) {
            EXPECT_EQ(timers().periodMs(kStartupTimer), kStartupDelayMs);
        }
        EXPECT_FALSE(timers().isRunning(kBlinkTimer));
        // The app is destroyed before the next case starts, so only one app at a time holds the
        // data folder and its lock.
        m_app.reset();
    }
}

TEST_F(WindowTimers, ThePromptOnAnEmptyListOffersAddOnce)
{
    start();
    int adds = 0;
    m_app->mainFrame()->commands().setHandler(ui::kCmdAdd, [&] { ++adds; });
    QString promptText;
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        promptText = dialog.windowTitle();
        auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addDocument"));
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
    });
    // tickNow runs the timer's handler at once. The prompt stops its own timer after the first
    // tick, which is the "once" checked below.
    ASSERT_TRUE(timers().tickNow(kPromptTimer));
    EXPECT_EQ(promptText, QString("Sentorix"));
    EXPECT_EQ(adds, 1);
    EXPECT_FALSE(timers().isRunning(kPromptTimer)); // once

    // Cancel adds nothing.
    ui::DialogRunner::setNextHandler([](QDialog& dialog) { dialog.reject(); });
    // The timer is re-armed by hand to show the prompt again; rejecting it leaves adds at 1.
    timers().armTimer(kPromptTimer, kPromptDelayMs);
    ASSERT_TRUE(timers().tickNow(kPromptTimer));
    EXPECT_EQ(adds, 1);
}

TEST_F(WindowTimers, NoPromptWhenTheListHasADocument)
{
    addDocument("One");
    start();
    bool prompted = false;
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        prompted = true;
        dialog.reject();
    });
    // With a document in the list, the tick shows nothing but still stops the prompt timer.
    ASSERT_TRUE(timers().tickNow(kPromptTimer));
    EXPECT_FALSE(prompted);
    EXPECT_FALSE(timers().isRunning(kPromptTimer));
}

TEST_F(WindowTimers, TheStartUpCheckRunsOnceAndThePeriodicCheckEveryTick)
{
    // Periodic checks every minute and the start-up check are on; nothing listens at the record's
    // address, so each check ends Unavailable.
    writeOptions(1, 1, 0, 1);
    addDocument("One");
    start();
    ASSERT_TRUE(timers().tickNow(kStartupTimer));
    EXPECT_FALSE(timers().isRunning(kStartupTimer));
    settle();
    EXPECT_EQ(m_app->session()->table().status(0), DocumentStatus::Unavailable);
    EXPECT_NE(engine().statusReason(0), "");

    // Resetting the status by hand makes the Unavailable seen after the periodic tick come from
    // that tick's own check.
    m_app->session()->table().setStatus(0, DocumentStatus::Checked);
    ASSERT_TRUE(timers().tickNow(kPeriodicTimer));
    EXPECT_TRUE(timers().isRunning(kPeriodicTimer)); // it keeps running
    settle();
    EXPECT_EQ(m_app->session()->table().status(0), DocumentStatus::Unavailable);
}

TEST_F(WindowTimers, AFailureWhileHiddenInTheTrayStartsTheBlinkUntilTheUserIsBack)
{
    addDocument("One");
    start();
    // Tray mode is set before the check, so the failure arrives while hidden and arms the blink
    // timer at kBlinkPeriodMs.
    m_app->mainFrame()->setTrayMode(true);
    m_app->mainFrame()->commands().run(ui::kCmdCheckAll);
    settle();
    ASSERT_EQ(m_app->session()->table().status(0), DocumentStatus::Unavailable);
    EXPECT_TRUE(timers().isRunning(kBlinkTimer));
    EXPECT_EQ(timers().periodMs(kBlinkTimer), kBlinkPeriodMs);
    ASSERT_TRUE(timers().tickNow(kBlinkTimer)); // the empty phase
    ASSERT_TRUE(timers().tickNow(kBlinkTimer)); // the icon with the balloon
    EXPECT_EQ(m_app->blink()->counter(), 1);    // the balloon was shown once
    // Restoring alone does not stop the blink; the next tick sees the user is back, stops the
    // timer and resets the counter to 0.
    m_app->mainFrame()->restoreFromTray();
    ASSERT_TRUE(timers().tickNow(kBlinkTimer));
    EXPECT_FALSE(timers().isRunning(kBlinkTimer));
    EXPECT_EQ(m_app->blink()->counter(), 0);
}

} // namespace
} // namespace sentorix
