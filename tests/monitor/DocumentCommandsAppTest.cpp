// The document commands in the running monitor, end to end as a user works: the toolbar, keys,
// rows clicked in the list and its context menu, over a real HTTP server on 127.0.0.1; every
// dialog and message box answered in advance.
#include "common/FixedText.h"
#include "core/check/MonitorSession.h"
#include "core/store/RecordFiles.h"
#include "monitor/Commands.h"
#include "monitor/MainFrame.h"
#include "monitor/SentorixApp.h"
#include "monitor/SentorixView.h"
#include "monitor/dialogs/ChangesWindow.h"
#include "monitor/dialogs/DesktopOpen.h"
#include "monitor/dialogs/DocumentDialog.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "tests/monitor/DialogControls.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolBar>

#include <ostream>

namespace sentorix
{
namespace
{

using test::exists;
using test::readFile;
using test::writeFile;
using Id = ui::DocumentDialog::ControlId;

using test::clickOn;
using test::controlOf;
using test::typeInto;

// Each test gets its own data folder and web root, with a Python HTTP server serving that root.
// The app starts only when the test calls start(), so a test can first seed records into the data
// folder and the app loads them.
class MonitorCommandsTest : public ::testing::Test
{
protected:
    // Ok becomes the default answer so any message box the test did not expect closes itself.
    // While DesktopOpen records, opened URLs are collected for the test to check rather than
    // handed to the desktop.
    void SetUp() override
    {
        ui::MessageBox::clearAsked();
        ui::MessageBox::setDefaultAnswer(QMessageBox::Ok);
        ui::DialogRunner::clearHandlers();
        ui::DesktopOpen::setRecording(true);
        ui::DesktopOpen::clearOpened();
        // The page exists before the server starts, so the first fetch after Add finds it.
        writeFile(www.file("page.html"), "<html><body>first</body></html>\r\n");
        server = std::make_unique<test::PeerProcess>(
            "http_server.py", std::vector<std::string>{"--root", www.path()});
        // A failed ASSERT in SetUp ends the test before its body runs, so no test runs without a
        // server.
        ASSERT_TRUE(server->start());
    }
    void TearDown() override
    {
        // The app is destroyed here, before the handlers and recorded questions are cleared,
        // rather than left to the fixture's destructor.
        app.reset();
        ui::DialogRunner::clearHandlers();
        ui::MessageBox::clearAsked();
    }

    void start()
    {
        CSentorixApp::Settings settings;
        // The process id plus a per-process counter gives every start its own instance name, e.g.
        // the second start in process 4120 becomes "sentorix-commandstest-4120-2". This keeps
        // instances apart across tests and across test processes.
        static int run = 0;
        settings.instanceName = QStringLiteral("sentorix-commandstest-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(++run);
        settings.dataFolder = data.path();
        // The install folder is the same temporary folder, so the app reads nothing outside it.
        settings.installFolder = data.path();
        settings.silent = true;
        app = std::make_unique<CSentorixApp>(settings);
        // initInstance with no arguments must report Running, and the frame must be on screen
        // before keys or clicks are sent.
        ASSERT_EQ(app->initInstance({}), CSentorixApp::Start::Running);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainFrame()));
        activate();
    }
    // Keys reach the window's shortcuts only while it is active (a dialog took it meanwhile).
    void activate()
    {
        app->mainFrame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app->mainFrame()));
        app->listView()->setFocus();
    }
    QString address(const char* file) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server->port()).arg(file);
    }
    CMainFrame* frame() const { return app->mainFrame(); }
    CSentorixView* view() const { return app->listView(); }
    // The tests read column 0 as the display name, 2 as the status and 3 as the last check.
    QString text(int row, int column) const
    {
        return view()->model()->index(row, column).data().toString();
    }
    int rows() const { return view()->model()->rowCount(); }
    // A click on the centre of the column-1 cell selects the row, as a user would.
    void clickRow(int row)
    {
        const QPoint at = view()->visualRect(view()->model()->index(row, 1)).center();
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, at);
    }
    // Polls for up to 15 seconds, because a check finishes later than the command that starts it.
    bool waitForStatus(int row, const QString& status)
    {
        return QTest::qWaitFor([&] { return text(row, 2) == status; }, 15000);
    }
    // Saves an image only when SENTORIX_SCREENSHOTS names a folder; otherwise this does nothing.
    void shot(QWidget* widget, const char* name)
    {
        if (qEnvironmentVariableIsSet("SENTORIX_SCREENSHOTS"))
            widget->grab().save(qEnvironmentVariable("SENTORIX_SCREENSHOTS") + "/" + name);
    }

    // Members are destroyed in reverse order: app, then server, then the web root and data
    // folders.
    test::TempDir data;
    test::TempDir www;
    std::unique_ptr<test::PeerProcess> server;
    std::unique_ptr<CSentorixApp> app;
};

TEST_F(MonitorCommandsTest, AddFromTheToolbarEditWithCtrlEAndDeleteWithTheKey)
{
    start();
    const QString location = address("page.html");
    // The handler answers the next dialog the app runs: it fills both fields, then presses button
    // 1.
    ui::DialogRunner::setNextHandler([location](QDialog& dialog) {
        typeInto(dialog, Id::IdDisplayName, "Front page");
        typeInto(dialog, Id::IdLocation, location);
        clickOn(dialog, 1);
    });
    // Clicking the toolbar's widget for the action, rather than triggering the action, exercises
    // the toolbar path.
    QWidget* add = frame()->toolBar()->widgetForAction(frame()->action(ui::kCmdAdd));
    QTest::mouseClick(add, Qt::LeftButton);
    // One row right after the click shows the dialog ran and closed within the click.
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(text(0, 0), "Front page");
    ASSERT_TRUE(waitForStatus(0, "Ready")) << text(0, 2).toStdString();
    // A "?" in column 3 would mean no check is shown.
    EXPECT_NE(text(0, 3), "?") << "the last check is shown";
    shot(frame(), "monitor-added.png");

    // Properties from the keyboard, applied unchanged: the stored content is discarded and the
    // page fetched again as a new baseline (Ready, not Changed, with the page's new text).
    writeFile(www.file("page.html"), "<html><body>second</body></html>\r\n");
    // The stored content's path is derived from the data folder, the display name and the
    // extension.
    const std::string content = recordFilePath(data.path(), "Front page", kContentExtension);
    activate();
    clickRow(0);
    ui::DialogRunner::setNextHandler([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Document Properties");
        clickOn(dialog, 1);
    });
    // Ctrl+E opens Properties for the selected row; the handler only checks the title and accepts.
    QTest::keyClick(frame(), Qt::Key_E, Qt::ControlModifier);
    // Finding "second" in the content file shows the page was fetched again after the edit.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return exists(content) && readFile(content).find("second") != std::string::npos; },
        15000));
    ASSERT_TRUE(waitForStatus(0, "Ready")) << text(0, 2).toStdString();

    // Del: answered No, then Yes.
    activate();
    // The next answer applies to one box only; the second Del gets Yes.
    ui::MessageBox::setNextAnswer(QMessageBox::No);
    QTest::keyClick(frame(), Qt::Key_Delete);
    EXPECT_EQ(rows(), 1);
    ui::MessageBox::setNextAnswer(QMessageBox::Yes);
    QTest::keyClick(frame(), Qt::Key_Delete);
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(exists(content));
    // Exactly two questions were asked, one per Del.
    ASSERT_EQ(ui::MessageBox::asked().size(), 2u);
    EXPECT_EQ(ui::MessageBox::asked()[0].text, kConfirmDeleteText);
}

TEST_F(MonitorCommandsTest, ViewChangesFromTheContextMenuAndTheViewMenu)
{
    // A document whose last check found a change: its previous version lies beside it.
    DocumentTable table;
    // The record is zero-initialised and then reused for the second row with only the name
    // changed. So "Plain" is also marked Changed, and only its missing previous version tells it
    // apart.
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(DocumentKind::LocalFile);
    setFieldText(record.displayName, "Notes");
    setFieldText(record.location, "/nowhere/notes.txt");
    record.status = static_cast<int32_t>(DocumentStatus::Changed);
    table.put(0, record);
    saveRecord(table, 0, data.path());
    writeFile(recordFilePath(data.path(), "Notes", kContentExtension),
              "alpha\nbeta changed here\ngamma\ndelta\n");
    writeFile(recordFilePath(data.path(), "Notes", kPreviousExtension),
              "alpha\nbeta\ngamma\ndelta\n");
    setFieldText(record.displayName, "Plain");
    table.put(1, record);
    saveRecord(table, 1, data.path());
    writeFile(recordFilePath(data.path(), "Plain", kContentExtension), "one version\n");
    start();
    ASSERT_EQ(rows(), 2);
    // The tests do not assume a row order, so they find the row that shows "Notes".
    const int notes = text(0, 0) == "Notes" ? 0 : 1;

    // The context menu of the row without a previous version greys the item.
    const auto popupItem = [this](int row) -> QAction* {
        const QPoint at = view()->visualRect(view()->model()->index(row, 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view()->viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == ui::kViewChangesText)
                return action;
        return nullptr;
    };
    // The row is selected first, so both the popup and the frame's action reflect that row.
    clickRow(1 - notes);
    QAction* item = popupItem(1 - notes);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
    // The open popup is closed before the next one is requested.
    QApplication::activePopupWidget()->close();
    EXPECT_FALSE(frame()->action(ui::kCmdViewChanges)->isEnabled());

    clickRow(notes);
    EXPECT_TRUE(frame()->action(ui::kCmdViewChanges)->isEnabled());
    item = popupItem(notes);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    shot(QApplication::activePopupWidget(), "monitor-context-menu.png");
    item->trigger();
    // Closes the popup if it is still open after the trigger.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();

    ui::ChangesWindow* window = nullptr;
    // Scans the top-level widgets until a visible ChangesWindow reports loaded, for up to 10
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* w = qobject_cast<ui::ChangesWindow*>(top); w && w->isVisible())
                    window = w;
            return window && window->loaded();
        },
        10000));
    // Only the second line differs between the two versions, hence one change.
    EXPECT_EQ(window->changeCount(), 1);
    EXPECT_TRUE(window->newDocument()->toPlainText().contains("beta changed here"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    shot(window, "monitor-view-changes.png");
    window->close();
}

TEST_F(MonitorCommandsTest, ADoubleClickOpensThePageWithoutItsLogin)
{
    DocumentTable table;
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(DocumentKind::WebPage);
    setFieldText(record.displayName, "Private");
    setFieldText(record.location, "https://intranet.example/report?id=4");
    // The account flag and credentials are stored with the record, yet neither may reach the
    // opened URL.
    record.useAccount = 1;
    setFieldText(record.userName, "ann");
    setFieldText(record.password, "p@ss:word");
    record.status = static_cast<int32_t>(DocumentStatus::Checked);
    table.put(0, record);
    saveRecord(table, 0, data.path());
    start();
    ASSERT_EQ(rows(), 1);
    // A double click as the window system delivers it: press, release, double click.
    clickRow(0);
    const QPoint at = view()->visualRect(view()->model()->index(0, 1)).center();
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, at);
    // And View > Open on the selected row.
    frame()->updateCommandEnabling();
    frame()->action(ui::kCmdOpen)->trigger();
    // At least two URLs are expected: one from the double click and one from Open.
    ASSERT_GE(ui::DesktopOpen::opened().size(), 2u);
    for (const QUrl& url : ui::DesktopOpen::opened()) {
        EXPECT_EQ(url, QUrl("https://intranet.example/report?id=4"));
        // The fully encoded form is checked, where a user name or password in the URL would
        // appear.
        EXPECT_FALSE(url.toString(QUrl::FullyEncoded).contains("ann"));
        EXPECT_FALSE(url.toString(QUrl::FullyEncoded).contains("word"));
    }
}

} // namespace
} // namespace sentorix
