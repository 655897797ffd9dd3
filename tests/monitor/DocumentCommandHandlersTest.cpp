// The document commands of the main window, driven through the window's menu actions over a
// real session: the dialogs filled in as a user would, every message box and file dialog
// answered in advance, documents fetched from a real HTTP server on 127.0.0.1.
#include "monitor/DocumentCommandHandlers.h"

#include "common/FixedText.h"
#include "core/check/MonitorSession.h"
#include "core/check/QueuedView.h"
#include "core/check/TimerHost.h"
#include "core/store/RecordFiles.h"
#include "core/store/WatchSettings.h"
#include "monitor/Commands.h"
#include "monitor/MainFrame.h"
#include "monitor/QtTimerHost.h"
#include "monitor/WindowTimers.h"
#include "monitor/dialogs/ChangesWindow.h"
#include "monitor/dialogs/DesktopOpen.h"
#include "monitor/dialogs/DocumentDialog.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "monitor/dialogs/Viewers.h"
#include "platform/ProgramLauncher.h"
#include "platform/Sound.h"
#include "tests/monitor/DialogControls.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace sentorix
{
namespace
{

using test::exists;
using test::readFile;
using test::writeFile;

// The core's view as the window has it: reports carried out on the UI thread, message boxes
// through the modal wrappers.
class BoxView final : public QueuedView
{
protected:
    // Record, selection, blink and open reports are ignored; the tests read the state from the
    // session instead.
    void onRecordChanged(int) override {}
    void onSelectRecord(int) override {}
    void onStartBlink() override {}
    void onOpenDocument(int, bool) override {}
    // Any icon other than Warning, Question or Stop shows as Information.
    MessageAnswer onMessage(const std::string& text, MessageIcon icon,
                            MessageButtons buttons) override
    {
        const QMessageBox::Icon boxIcon = icon == MessageIcon::Warning    ? QMessageBox::Warning
                                          : icon == MessageIcon::Question ? QMessageBox::Question
                                          : icon == MessageIcon::Stop     ? QMessageBox::Critical
                                                                      : QMessageBox::Information;
        // An Ok-only box returns Ok whatever happens; any other button set is shown as Yes/No, and
        // only an answer of Yes returns Yes.
        if (buttons == MessageButtons::Ok) {
            ui::MessageBox::show(nullptr, QString::fromStdString(text), boxIcon);
            return MessageAnswer::Ok;
        }
        return ui::MessageBox::show(nullptr, QString::fromStdString(text), boxIcon,
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                   ? MessageAnswer::Yes
                   : MessageAnswer::No;
    }
    // The queued call runs in the thread that owns m_context, when its event loop next runs; so
    // reports are delivered there and not on the caller's thread.
    void wakeUiThread() override
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { deliverReports(); }, Qt::QueuedConnection);
    }

private:
    // Serves only as the receiver of the queued calls above; when it is destroyed with the view,
    // calls still pending are dropped.
    QObject m_context;
};

// Value-initialised; the status is Waiting unless given.
DocumentRecord makeRecord(DocumentKind kind, const std::string& name, const std::string& location,
                          DocumentStatus status = DocumentStatus::Waiting)
{
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(kind);
    setFieldText(record.displayName, name);
    setFieldText(record.location, location);
    record.status = static_cast<int32_t>(status);
    return record;
}

using test::clickOn;
using test::controlOf;
using test::typeInto;

class DocumentCommandsWindowTest : public ::testing::Test
{
protected:
    // The message boxes, dialog handlers and opened-URL record are shared across tests, so they
    // are reset first. The default answer Ok covers any box that a test did not answer.
    void SetUp() override
    {
        ui::MessageBox::clearAsked();
        ui::MessageBox::setDefaultAnswer(QMessageBox::Ok);
        ui::DialogRunner::clearHandlers();
        // URLs and files handed to the desktop are recorded, and the tests read them back through
        // opened().
        ui::DesktopOpen::setRecording(true);
        ui::DesktopOpen::clearOpened();
        start(DocumentTable::kDefaultCapacity);
    }
    // The session is finished before the handlers are cleared, so any dialog the shutdown opens
    // still meets the handlers of this test.
    void TearDown() override
    {
        finish();
        ui::DialogRunner::clearHandlers();
    }

    // Finishes any earlier session first, so a test can call start() again with another capacity,
    // as the full-table test does with 1.
    void start(int capacity)
    {
        finish();
        session = std::make_unique<MonitorSession>(
            data.path(), install.path(), SessionServices{view, timers, sound, launcher}, capacity);
        session->load();
        frame = std::make_unique<CMainFrame>();
        // Command enabling counts the selection from the session's list, so selecting rows there
        // greys or enables the menu items.
        frame->setSelectionCounter([this] { return session->list().selectedCount(); });
        handlers = registerDocumentCommands(*frame, *session);
        // Timer 3 as the window sets it: the prompt's "Add Document >" runs the Add command.
        prompt = std::make_unique<ui::FirstDocumentPrompt>(timers, session->list(), [this] {
            // The prompt's own dialog runs first; only a result of 1 leads on to the Add command.
            if (ui::showStartupPrompt(frame.get()) == 1)
                frame->commands().run(ui::kCmdAdd);
        });
        // Every timer id other than the prompt's goes to the engine.
        timers.setTickHandler([this](int id) {
            if (id == ui::kPromptTimer)
                prompt->tick();
            else
                session->engine().onViewTimer(id);
        });
    }
    // The order matters: the engine stops, the tick handler is dropped so that no timer reaches a
    // freed prompt or session, and the workers are waited for. The frame goes before the session,
    // because its selection counter and the commands registered on it use the session.
    void finish()
    {
        if (!session)
            return;
        session->engine().stop();
        timers.setTickHandler({});
        prompt.reset();
        // Up to 200 waits of 50 ms, about 10 seconds; reports are delivered between waits, so
        // queued reports do not pile up.
        for (int round = 0; round < 200 && !session->engine().waitForWorkers(50); ++round)
            view.deliverReports();
        frame.reset();
        session.reset();
    }

    // Runs a command as the menu bar's item would.
    void run(int id)
    {
        // Enabling is brought up to date first, so the action is in the state the menu would show
        // for the current selection.
        frame->updateCommandEnabling();
        QAction* action = frame->action(id);
        // An ASSERT here returns only from run(), not from the test; the checks after the call
        // still run.
        ASSERT_NE(action, nullptr);
        action->trigger();
    }
    // Returns the record number; the full-table test checks that it is not negative.
    int put(const DocumentRecord& record) { return session->commands().addStagedRecord(record); }
    void selectOnly(std::initializer_list<int> records)
    {
        session->list().deselectAllRows();
        for (int record : records)
            session->list().setRowSelected(session->list().recordToRow(record), true);
    }
    // The path is derived from the record's display name, so two records named alike would share
    // files.
    std::string file(int record, const char* extension) const
    {
        return recordFilePath(data.path(),
                              std::string(fieldText(session->table().get(record).displayName)),
                              extension);
    }
    DocumentStatus status(int record) const { return session->table().status(record); }
    // Polls every 20 ms for up to `ms` (15 s by default); qWait runs the event loop, so queued
    // reports reach the table meanwhile.
    bool waitForStatus(int record, DocumentStatus wanted, int ms = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        while (status(record) != wanted && clock.elapsed() < ms)
            QTest::qWait(20);
        // Checked once more after the loop, because the time may run out just as the status
        // arrives.
        return status(record) == wanted;
    }
    // The texts of every box shown since the last clearAsked(), in the order they were shown.
    QStringList askedTexts() const
    {
        QStringList texts;
        for (const auto& asked : ui::MessageBox::asked())
            texts << asked.text;
        return texts;
    }
    // The record named `name`, -1 when none.
    int recordNamed(const std::string& name) const
    {
        // Goes through the rows in list order and returns the first record with that name.
        for (int row = 0; row < session->list().rowCount(); ++row) {
            const int record = session->list().rowToRecord(row);
            if (fieldText(session->table().get(record).displayName) == name)
                return record;
        }
        return -1;
    }

    test::TempDir data;
    test::TempDir install;
    // Declared before session and frame, so the view and timers are destroyed after them.
    BoxView view;
    ui::QtTimerHost timers;
    std::unique_ptr<ui::FirstDocumentPrompt> prompt;
    NullSoundPlayer sound;
    PosixProgramLauncher launcher;
    std::unique_ptr<MonitorSession> session;
    std::unique_ptr<CMainFrame> frame;
    // Set by start(); the tests call handler methods through it directly, without going through
    // menu enabling.
    DocumentCommandHandlers* handlers = nullptr;
};

using Id = ui::DocumentDialog::ControlId;

// A local HTTP server over a folder of the test.
class WebTest : public DocumentCommandsWindowTest
{
protected:
    // The page is written before the server starts. A failed start ends the test in SetUp.
    void SetUp() override
    {
        DocumentCommandsWindowTest::SetUp();
        writeFile(www.file("page.html"), "<html><body>first</body></html>\r\n");
        server = std::make_unique<test::PeerProcess>(
            "http_server.py", std::vector<std::string>{"--root", www.path()});
        ASSERT_TRUE(server->start());
    }
    QString address(const char* file) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server->port()).arg(file);
    }

    test::TempDir www;
    std::unique_ptr<test::PeerProcess> server;
};

TEST_F(WebTest, AddedThroughTheDialogIsFetchedAtOnceAndEndsReady)
{
    const QString location = address("page.html");
    // Handlers run when the command shows its dialog; clicking 1 confirms it here, as the inserted
    // row shows, and 2 cancels, as the cancel test shows.
    ui::DialogRunner::setNextHandler([location](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Document");
        typeInto(dialog, Id::IdDisplayName, "Front page");
        typeInto(dialog, Id::IdLocation, location);
        clickOn(dialog, 1);
    });
    run(ui::kCmdAdd);
    const int record = recordNamed("Front page");
    ASSERT_GE(record, 0) << "the row was inserted";
    // The data file exists as soon as the dialog closes, before the fetch has finished.
    EXPECT_TRUE(exists(file(record, kDataExtension))) << "saved at once";
    ASSERT_TRUE(waitForStatus(record, DocumentStatus::Ready));
    EXPECT_EQ(readFile(file(record, kContentExtension)).find("first") != std::string::npos, true);
    EXPECT_TRUE(askedTexts().isEmpty()) << askedTexts().join("|").toStdString();
}

TEST_F(WebTest, AnEditedDocumentIsFetchedAgainAndACopyGetsItsOwnBaseline)
{
    const int record =
        put(makeRecord(DocumentKind::WebPage, "Page", address("page.html").toStdString()));
    // Workers are started here because this record was staged through put(), not added through the
    // dialog.
    session->engine().startCheckWorkers();
    ASSERT_TRUE(waitForStatus(record, DocumentStatus::Ready));
    // A previous version is planted, so that the edit can be seen to remove it.
    writeFile(file(record, kPreviousExtension), "an older version\n");

    // Properties applied without a change: the stored content is discarded and fetched anew.
    writeFile(www.file("page.html"), "<html><body>second</body></html>\r\n");
    // Properties acts on the single selected row.
    selectOnly({record});
    ui::DialogRunner::setNextHandler([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Document Properties");
        clickOn(dialog, 1);
    });
    run(ui::kCmdProperties);
    // Checked right after the command and before any fetch, so the removal is the edit's own
    // doing.
    EXPECT_FALSE(exists(file(record, kPreviousExtension))) << "the edit discards the content";
    ASSERT_TRUE(waitForStatus(record, DocumentStatus::Ready));
    EXPECT_NE(readFile(file(record, kContentExtension)).find("second"), std::string::npos)
        << "the page's new text is the new baseline";
    EXPECT_TRUE(exists(file(record, kContentExtension)));

    // Copy: a second document from the first, fetched at once; the source keeps its files.
    ui::DialogRunner::setNextHandler([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Copy Document");
        typeInto(dialog, Id::IdDisplayName, "Page 2");
        clickOn(dialog, 1);
    });
    run(ui::kCmdCopy);
    const int copy = recordNamed("Page 2");
    ASSERT_GE(copy, 0);
    ASSERT_TRUE(waitForStatus(copy, DocumentStatus::Ready));
    // The copy takes the source's location.
    EXPECT_EQ(fieldText(session->table().get(copy).location),
              fieldText(session->table().get(record).location));
    EXPECT_TRUE(exists(file(record, kContentExtension)));
    EXPECT_TRUE(askedTexts().isEmpty()) << askedTexts().join("|").toStdString();
}

// The Filters page through the window: Properties writes the settings beside the record, a
// second Properties shows them, and a copy takes them along.
TEST_F(WebTest, FiltersSetInPropertiesAreKeptWithTheDocumentAndItsCopy)
{
    const int record =
        put(makeRecord(DocumentKind::WebPage, "Page", address("page.html").toStdString()));
    selectOnly({record});
    // Clicks the middle of the Filters tab the way a user would; an ASSERT inside returns from
    // this lambda only.
    const auto showFilters = [](QDialog& dialog) {
        auto* tabs = qobject_cast<QTabWidget*>(controlOf(dialog, Id::IdTabs));
        ASSERT_NE(tabs, nullptr);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(ui::DocumentDialog::FiltersPage).center());
    };
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        showFilters(dialog);
        test::click(qobject_cast<QAbstractButton*>(controlOf(dialog, Id::IdCompareText)));
        typeInto(dialog, Id::IdPart, "div#main");
        auto* ignore = qobject_cast<QPlainTextEdit*>(controlOf(dialog, Id::IdIgnore));
        // The edit gets the focus before typing, so that the key clicks reach it.
        ignore->setFocus();
        QTest::keyClicks(ignore, "Visitors: \\d+");
        test::click(qobject_cast<QAbstractButton*>(controlOf(dialog, Id::IdIgnoreNumbers)));
        clickOn(dialog, 1);
    });
    run(ui::kCmdProperties);
    EXPECT_TRUE(askedTexts().isEmpty()) << askedTexts().join("|").toStdString();
    // Read back by display name; an empty error means the settings file was read.
    const WatchFile written = loadWatchSettings(data.path(), "Page");
    ASSERT_EQ(written.error, "");
    // Starts from the defaults with only the four changed fields set, so any stray change to
    // another setting fails the comparison.
    WatchSettings expected;
    expected.text = true;
    expected.select = "div#main";
    expected.ignore = {"Visitors: \\d+"};
    expected.ignoreNumbers = true;
    EXPECT_EQ(written.settings, expected);

    // Stays false unless the handler ran, which proves that the second Properties dialog opened.
    bool shown = false;
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        shown = true;
        EXPECT_TRUE(qobject_cast<QCheckBox*>(controlOf(dialog, Id::IdCompareText))->isChecked());
        EXPECT_EQ(qobject_cast<QLineEdit*>(controlOf(dialog, Id::IdPart))->text(), "div#main");
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(controlOf(dialog, Id::IdIgnore))->toPlainText(),
                  "Visitors: \\d+");
        EXPECT_TRUE(qobject_cast<QCheckBox*>(controlOf(dialog, Id::IdIgnoreNumbers))->isChecked());
        // Closed with 2, so nothing new is written before the copy below.
        clickOn(dialog, 2);
    });
    run(ui::kCmdProperties);
    EXPECT_TRUE(shown);

    // A copy left as it is takes the source's settings.
    ui::DialogRunner::setNextHandler([](QDialog& dialog) {
        // The copy acts on the selection, which is still the source record.
        typeInto(dialog, Id::IdDisplayName, "Page 2");
        clickOn(dialog, 1);
    });
    run(ui::kCmdCopy);
    ASSERT_GE(recordNamed("Page 2"), 0);
    EXPECT_EQ(loadWatchSettings(data.path(), "Page 2").settings, expected);
    // A copy whose filters were changed in its dialog takes them as changed.
    selectOnly({record});
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        typeInto(dialog, Id::IdDisplayName, "Page 3");
        showFilters(dialog);
        test::click(qobject_cast<QAbstractButton*>(controlOf(dialog, Id::IdIgnoreNumbers)));
        clickOn(dialog, 1);
    });
    run(ui::kCmdCopy);
    ASSERT_GE(recordNamed("Page 3"), 0);
    // Only ignoreNumbers differs: the click unchecks the box the copy took over as checked.
    WatchSettings changed = expected;
    changed.ignoreNumbers = false;
    EXPECT_EQ(loadWatchSettings(data.path(), "Page 3").settings, changed);
    EXPECT_EQ(loadWatchSettings(data.path(), "Page").settings, expected) << "the source's stay";
}

TEST_F(DocumentCommandsWindowTest, CancelledDialogsChangeNothing)
{
    const int record =
        put(makeRecord(DocumentKind::WebPage, "Kept", "http://h/", DocumentStatus::Checked));
    writeFile(file(record, kContentExtension), "stored");
    selectOnly({record});
    // Add, Copy and Properties are each cancelled in turn. One row, the Checked status and the
    // stored content must all survive each of them.
    for (int id : {ui::kCmdAdd, ui::kCmdCopy, ui::kCmdProperties}) {
        SCOPED_TRACE(id);
        // Handlers are used one per dialog, in the order set, so each command needs a new one.
        ui::DialogRunner::setNextHandler([](QDialog& dialog) { clickOn(dialog, 2); });
        run(id);
        EXPECT_EQ(session->list().rowCount(), 1);
        EXPECT_EQ(status(record), DocumentStatus::Checked);
        EXPECT_EQ(readFile(file(record, kContentExtension)), "stored");
    }
}

TEST_F(DocumentCommandsWindowTest, CopyAndPropertiesAskForExactlyOneSelectedRow)
{
    const int a = put(makeRecord(DocumentKind::WebPage, "A", "http://h/a"));
    const int b = put(makeRecord(DocumentKind::WebPage, "B", "http://h/b"));
    // Both an empty selection and two rows fail the "exactly one" rule.
    for (const auto& selection : {std::vector<int>{}, std::vector<int>{a, b}}) {
        session->list().deselectAllRows();
        for (int record : selection)
            session->list().setRowSelected(session->list().recordToRow(record), true);
        ui::MessageBox::clearAsked();
        // A dialog shown by mistake would take this handler and fail the test.
        ui::DialogRunner::setNextHandler([](QDialog&) { ADD_FAILURE() << "a dialog opened"; });
        // Called directly, because the menu would grey these items for such a selection and never
        // reach the message.
        handlers->copyDocument();
        handlers->editDocument();
        // One message from each command: copy first, then edit.
        EXPECT_EQ(askedTexts(), (QStringList{kSelectOneToCopyText, kSelectOneToEditText}));
        // Clears the handler left unused, so it cannot take a dialog in the next pass.
        ui::DialogRunner::clearHandlers();
    }
}

TEST_F(DocumentCommandsWindowTest, AFullTableSaysSoInsteadOfOpeningTheDialog)
{
    // A table of capacity 1; the one put() below fills it.
    start(1);
    const int only = put(makeRecord(DocumentKind::WebPage, "Only", "http://h/"));
    ASSERT_GE(only, 0);
    selectOnly({only});
    ui::DialogRunner::setNextHandler([](QDialog&) { ADD_FAILURE() << "a dialog opened"; });
    run(ui::kCmdAdd);
    run(ui::kCmdCopy);
    ui::DialogRunner::clearHandlers();
    // Both Add and Copy warn, and neither opens a dialog or adds a row.
    ASSERT_EQ(ui::MessageBox::asked().size(), 2u);
    for (const auto& asked : ui::MessageBox::asked()) {
        EXPECT_EQ(asked.text, kTableFullText);
        EXPECT_EQ(asked.icon, QMessageBox::Warning);
    }
    EXPECT_EQ(session->list().rowCount(), 1);
}

TEST_F(DocumentCommandsWindowTest, DeleteAsksOnceAndOnYesRemovesEveryRowAndFile)
{
    const int a = put(makeRecord(DocumentKind::WebPage, "A", "http://h/a"));
    const int b = put(makeRecord(DocumentKind::WebFile, "B", "http://h/b.zip"));
    const int c = put(makeRecord(DocumentKind::WebPage, "C", "http://h/c"));
    std::vector<std::string> files;
    // A and B each get their content, middle and previous files; C gets none and is never
    // selected.
    for (int record : {a, b})
        for (const char* extension : {kContentExtension, kMiddleExtension, kPreviousExtension}) {
            writeFile(file(record, extension), "x");
            files.push_back(file(record, extension));
        }
    // The data files are added to the list too, so the check covers every file of both records.
    for (int record : {a, b})
        files.push_back(file(record, kDataExtension));
    selectOnly({a, b});

    // Only the next box is answered No; later boxes take the default again.
    ui::MessageBox::setNextAnswer(QMessageBox::No);
    run(ui::kCmdDelete);
    ASSERT_EQ(ui::MessageBox::asked().size(), 1u);
    EXPECT_EQ(ui::MessageBox::asked().front().text, kConfirmDeleteText);
    EXPECT_EQ(ui::MessageBox::asked().front().icon, QMessageBox::Question);
    // Answering No leaves every row and file in place.
    EXPECT_EQ(session->list().rowCount(), 3) << "No changes nothing";
    for (const std::string& path : files)
        EXPECT_TRUE(exists(path)) << path;

    ui::MessageBox::clearAsked();
    ui::MessageBox::setNextAnswer(QMessageBox::Yes);
    run(ui::kCmdDelete);
    // Two rows, yet only one question is asked.
    EXPECT_EQ(ui::MessageBox::asked().size(), 1u) << "one confirmation for both";
    EXPECT_EQ(session->list().rowCount(), 1);
    EXPECT_EQ(session->list().rowToRecord(0), c);
    for (const std::string& path : files)
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_FALSE(session->table().isUsed(a));
    EXPECT_FALSE(session->table().isUsed(b));
}

TEST_F(DocumentCommandsWindowTest, OpenWithOneRowSaysWhatIsMissingAndWithTwoRowsSkipsInSilence)
{
    // A local file that was never downloaded.
    const int local = put(makeRecord(DocumentKind::LocalFile, "Log", "/var/log/never.log"));
    const int page = put(makeRecord(DocumentKind::WebPage, "Page", "www.site.example/x",
                                    DocumentStatus::Unavailable));

    selectOnly({local});
    // With one row, the missing download is reported and nothing is opened.
    run(ui::kCmdOpen);
    EXPECT_EQ(askedTexts(), QStringList{kNotDownloadedText});
    EXPECT_TRUE(ui::DesktopOpen::opened().empty());

    ui::MessageBox::clearAsked();
    selectOnly({local, page});
    // With two rows, the local file is skipped without a message and only the page is opened.
    run(ui::kCmdOpen);
    EXPECT_TRUE(askedTexts().isEmpty()) << askedTexts().join("|").toStdString();
    ASSERT_EQ(ui::DesktopOpen::opened().size(), 1u);
    EXPECT_EQ(ui::DesktopOpen::opened().front(), QUrl("http://www.site.example/x"));
    // Opening marks the page Checked, even though its status was Unavailable.
    EXPECT_EQ(status(page), DocumentStatus::Checked) << "marked when opened";
    EXPECT_EQ(status(local), DocumentStatus::Waiting);

    // No selection.
    ui::MessageBox::clearAsked();
    session->list().deselectAllRows();
    // Called directly, since the menu item would be greyed with no selection.
    handlers->openSelectedDocuments();
    EXPECT_EQ(askedTexts(), QStringList{kSelectToOpenText});
}

TEST_F(DocumentCommandsWindowTest, OpenHandsTheBrowserNoLoginAndAFileItsViewingCopy)
{
    DocumentRecord account = makeRecord(DocumentKind::WebPage, "Private", "https://host/p?q=1");
    account.useAccount = 1;
    setFieldText(account.userName, "ann");
    setFieldText(account.password, "s3cr@t:pw");
    const int page = put(account);
    const int report = put(makeRecord(DocumentKind::WebFile, "Report", "http://h/dir/report.pdf",
                                      DocumentStatus::Changed));
    // Written with an explicit length of 9, so the embedded NUL and "body" are kept; the C string
    // alone would stop at the NUL.
    writeFile(file(report, kContentExtension), std::string("%PDF\0body", 9));

    selectOnly({page});
    run(ui::kCmdOpen);
    selectOnly({report});
    run(ui::kCmdOpen);
    ASSERT_EQ(ui::DesktopOpen::opened().size(), 2u);
    const QUrl address = ui::DesktopOpen::opened()[0];
    EXPECT_EQ(address, QUrl("https://host/p?q=1"));
    // The browser gets the address with its query, but without the account's user name or
    // password.
    EXPECT_TRUE(address.userInfo().isEmpty());
    EXPECT_FALSE(address.toString().contains("s3cr"));

    const QUrl copy = ui::DesktopOpen::opened()[1];
    ASSERT_TRUE(copy.isLocalFile());
    const std::filesystem::path path = copy.toLocalFile().toStdString();
    // The file is opened through a viewing copy in the data folder, not through its content file.
    EXPECT_EQ(path.parent_path(), std::filesystem::path(data.path()));
    const std::string name = path.filename().string();
    EXPECT_EQ(name.rfind("KTP", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with("_report.pdf")) << name;
    EXPECT_EQ(readFile(path.string()), std::string("%PDF\0body", 9));
    // Opening the file marks it Checked, as it does for the page.
    EXPECT_EQ(status(report), DocumentStatus::Checked);
}

TEST_F(DocumentCommandsWindowTest, SaveAsCopiesTheContentAndRemembersThePath)
{
    const int waiting = put(makeRecord(DocumentKind::WebPage, "New", "http://h/"));
    const int ready =
        put(makeRecord(DocumentKind::WebPage, "Done", "http://h/d", DocumentStatus::Ready));
    writeFile(file(ready, kContentExtension), "the stored page\r\n");

    selectOnly({waiting});
    run(ui::kCmdSaveAs);
    // A record still waiting has no content to save.
    EXPECT_EQ(askedTexts(), QStringList{kNotRetrievedText});

    ui::MessageBox::clearAsked();
    test::TempDir target;
    // The last save path is static and outlives the fixture, so it is set to a known place here.
    DocumentCommandHandlers::setLastSavePath(QDir::homePath());
    selectOnly({ready});
    ui::FileDialog::setNextFileName(QString::fromStdString(target.file("saved.html")));
    run(ui::kCmdSaveAs);
    EXPECT_EQ(ui::FileDialog::lastStartPath(), QDir::homePath()) << "starts at home";
    EXPECT_EQ(readFile(target.file("saved.html")), "the stored page\r\n");
    // The full path of the saved file is remembered, not only its folder.
    EXPECT_EQ(DocumentCommandHandlers::lastSavePath(),
              QString::fromStdString(target.file("saved.html")));

    // The next dialog starts where the last one ended; a cancelled one writes nothing.
    ui::FileDialog::setNextFileName(QString());
    run(ui::kCmdSaveAs);
    // The next dialog starts at the full path of the last saved file.
    EXPECT_EQ(ui::FileDialog::lastStartPath(), QString::fromStdString(target.file("saved.html")));
    EXPECT_TRUE(askedTexts().isEmpty());

    // A copy that cannot be made is said.
    ui::FileDialog::setNextFileName(QString::fromStdString(target.file("missing/dir/x.html")));
    run(ui::kCmdSaveAs);
    EXPECT_EQ(askedTexts(), QStringList{kCannotSaveDocumentText});

    // Two rows: nothing at all.
    ui::MessageBox::clearAsked();
    selectOnly({ready, waiting});
    // Called directly: with two rows it neither saves nor shows a message.
    handlers->saveContentAs();
    EXPECT_TRUE(askedTexts().isEmpty());
}

TEST_F(DocumentCommandsWindowTest, ContentHeaderAndComparedDataShowTheRightView)
{
    const int simple =
        put(makeRecord(DocumentKind::WebPage, "Simple", "http://h/s", DocumentStatus::Ready));
    writeFile(file(simple, kContentExtension), "ABCDEFG");
    DocumentRecord middleRecord =
        makeRecord(DocumentKind::WebPage, "Middle", "http://h/m", DocumentStatus::Checked);
    middleRecord.middleMode = 1;
    setFieldText(middleRecord.middleStart, "<b>");
    setFieldText(middleRecord.middleEnd, "</b>");
    const int middle = put(middleRecord);
    writeFile(file(middle, kContentExtension), "whole page");
    writeFile(file(middle, kMiddleExtension), "MID");
    DocumentRecord countRecord =
        makeRecord(DocumentKind::WebPage, "Count", "http://h/c", DocumentStatus::Changed);
    countRecord.countMode = 1;
    setFieldText(countRecord.countString, "error");
    countRecord.lastCount = 7;
    const int count = put(countRecord);
    const int missing =
        put(makeRecord(DocumentKind::WebPage, "Gone", "http://h/g", DocumentStatus::Ready));
    const int waiting = put(makeRecord(DocumentKind::WebPage, "Waits", "http://h/w"));

    struct Shown {
        QString title;
        QString numbers;
        QString characters;
    };
    std::vector<Shown> shown;
    // Record views fill two plain-text edits, and the count view fills a label and a line edit;
    // whichever controls exist are read into the same two slots. accept() then closes the view.
    const auto recordView = [&shown](QDialog& dialog) {
        Shown s{dialog.windowTitle(), {}, {}};
        if (auto* numbers = qobject_cast<QPlainTextEdit*>(controlOf(dialog, 1051)))
            s.numbers = numbers->toPlainText();
        if (auto* characters = qobject_cast<QPlainTextEdit*>(controlOf(dialog, 1052)))
            s.characters = characters->toPlainText();
        if (auto* counted = qobject_cast<QLabel*>(controlOf(dialog, 1083)))
            s.numbers = counted->text();
        if (auto* string = qobject_cast<QLineEdit*>(controlOf(dialog, 1082)))
            s.characters = string->text();
        shown.push_back(s);
        dialog.accept();
    };
    const struct {
        int record;
        int command;
        QString numbers;
        QString characters;
        QStringList messages;
    } cases[] = {
        {simple, ui::kCmdContentHeader, "41 42 43 44 45 46 \n47 ", "ABCDEFG", {}},
        {simple, ui::kCmdComparedData, "41 42 43 44 45 46 \n47 ", "ABCDEFG", {}},
        {middle, ui::kCmdContentHeader, "77 68 6F 6C 65 20 \n70 61 67 65 ", "whole page", {}},
        {middle, ui::kCmdComparedData, "4D 49 44 ", "MID", {}},
        {count, ui::kCmdComparedData, "7", "error", {}},
        {missing, ui::kCmdContentHeader, {}, {}, {kCannotOpenDocumentText}},
        {waiting, ui::kCmdContentHeader, {}, {}, {kNotRetrievedText}},
        {waiting, ui::kCmdComparedData, {}, {}, {kNotRetrievedText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(fieldText(session->table().get(c.record).displayName)) + " " +
                     std::to_string(c.command));
        shown.clear();
        ui::MessageBox::clearAsked();
        // Clears any handler left unused by a case that only showed a message, so it cannot catch
        // a later case's dialog.
        ui::DialogRunner::clearHandlers();
        ui::DialogRunner::setNextHandler(recordView);
        selectOnly({c.record});
        run(c.command);
        EXPECT_EQ(askedTexts(), c.messages);
        if (!c.messages.isEmpty()) {
            EXPECT_TRUE(shown.empty());
            if (c.messages.front() == kCannotOpenDocumentText) {
                // A view that cannot open is reported with a Critical box; a record not yet
                // retrieved is not checked for its icon.
                EXPECT_EQ(ui::MessageBox::asked().front().icon, QMessageBox::Critical);
            }
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        // Trimmed, because the hex text ends in a space and may also end in a newline.
        EXPECT_EQ(shown[0].numbers.trimmed(), c.numbers.trimmed());
        EXPECT_EQ(shown[0].characters, c.characters);
    }
}

TEST_F(DocumentCommandsWindowTest, MarkCommandsSetCheckedWithoutSaving)
{
    const int a =
        put(makeRecord(DocumentKind::WebPage, "A", "http://h/a", DocumentStatus::Changed));
    const int b = put(makeRecord(DocumentKind::WebPage, "B", "http://h/b", DocumentStatus::Ready));
    // The data file as saved before marking, to show that marking does not write it again.
    const std::string stored = readFile(file(a, kDataExtension));

    // The menu item is greyed without a selection; the command itself still says why.
    frame->updateCommandEnabling();
    // With no rows selected the item is disabled, yet a direct call still explains why.
    EXPECT_FALSE(frame->action(ui::kCmdMarkChecked)->isEnabled());
    handlers->markSelectedChecked();
    EXPECT_EQ(askedTexts(), QStringList{kSelectToMarkText});
    selectOnly({a});
    run(ui::kCmdMarkChecked);
    EXPECT_EQ(status(a), DocumentStatus::Checked);
    EXPECT_EQ(status(b), DocumentStatus::Ready);
    EXPECT_EQ(readFile(file(a, kDataExtension)), stored) << "not saved";

    session->list().deselectAllRows();
    // Mark All needs no selection and reaches B, which Mark had left Ready.
    run(ui::kCmdMarkAllChecked);
    EXPECT_EQ(status(b), DocumentStatus::Checked);
}

TEST_F(DocumentCommandsWindowTest, TheStartupPromptLeadsToAdd)
{
    int dialogs = 0;
    // Two handlers are queued and used in order: the first for the prompt, the second for the Add
    // dialog that the prompt's button opens.
    ui::DialogRunner::setNextHandler([&](QDialog& prompt) {
        ++dialogs;
        auto* add = prompt.findChild<QAbstractButton*>("addDocument");
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
    });
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        ++dialogs;
        EXPECT_EQ(dialog.windowTitle(), "Add Document");
        typeInto(dialog, Id::IdDisplayName, "First");
        typeInto(dialog, Id::IdLocation, "http://127.0.0.1:1/");
        clickOn(dialog, 1);
    });
    // Ticked directly, instead of waiting for the prompt timer.
    prompt->tick();
    EXPECT_EQ(dialogs, 2);
    ASSERT_EQ(session->list().rowCount(), 1);
    EXPECT_GE(recordNamed("First"), 0);

    // Cancel: nothing more; and with a row listed the timer shows no prompt at all.
    ui::DialogRunner::setNextHandler([](QDialog&) { ADD_FAILURE() << "prompt with a row"; });
    // With a row already listed the tick shows no prompt, so the failing handler must stay unused.
    prompt->tick();
    ui::DialogRunner::clearHandlers();
}

TEST_F(DocumentCommandsWindowTest,
       ViewChangesIsEnabledForOneRowWithAPreviousVersionAndOpensTheWindow)
{
    const int changed = put(
        makeRecord(DocumentKind::LocalFile, "Notes", "/tmp/notes.txt", DocumentStatus::Changed));
    writeFile(file(changed, kContentExtension), "one\ntwo changed\nthree\n");
    writeFile(file(changed, kPreviousExtension), "one\ntwo\nthree\n");
    const int fresh =
        put(makeRecord(DocumentKind::LocalFile, "Fresh", "/tmp/fresh.txt", DocumentStatus::Ready));
    writeFile(file(fresh, kContentExtension), "only one version\n");

    // Builds the context menu for a selection count and returns its View Changes item's text and
    // enabled state, or an empty text when there is none.
    const auto contextItem = [this](int selected) {
        std::unique_ptr<QMenu> menu(frame->makeContextMenu(selected, frame.get()));
        for (QAction* action : menu->actions())
            if (ui::CommandRouter::commandOf(action) == ui::kCmdViewChanges)
                return std::make_pair(action->text(), action->isEnabled());
        return std::make_pair(QString(), false);
    };
    const struct {
        std::vector<int> selected;
        bool enabled;
    } cases[] = {{{}, false}, {{fresh}, false}, {{changed}, true}, {{changed, fresh}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.size());
        session->list().deselectAllRows();
        for (int record : c.selected)
            session->list().setRowSelected(session->list().recordToRow(record), true);
        frame->updateCommandEnabling();
        EXPECT_EQ(frame->action(ui::kCmdViewChanges)->isEnabled(), c.enabled);
        EXPECT_EQ(frame->action(ui::kCmdViewChanges)->text(), "View &Changes...");
        const auto item = contextItem(static_cast<int>(c.selected.size()));
        EXPECT_EQ(item.first, ui::kViewChangesText);
        EXPECT_EQ(item.second, c.enabled);
    }

    selectOnly({changed});
    frame->show();
    run(ui::kCmdViewChanges);
    ui::ChangesWindow* window = nullptr;
    // The window is found among the visible top-level widgets, since the command returns no handle
    // to it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<ui::ChangesWindow*>(top); w && w->isVisible())
            window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowTitle().contains("Notes"));
    // Loads in the background; the checks below wait until it reports itself loaded.
    QTRY_VERIFY_WITH_TIMEOUT(window->loaded(), 10000);
    // Only the second line differs between the two versions, so one change is found.
    EXPECT_EQ(window->changeCount(), 1);
    EXPECT_TRUE(window->newDocument()->toPlainText().contains("two changed"));
    // Saves a screenshot only when that environment variable names a folder.
    if (qEnvironmentVariableIsSet("SENTORIX_SCREENSHOTS"))
        window->grab().save(qEnvironmentVariable("SENTORIX_SCREENSHOTS") + "/changes.png");
    QPointer<ui::ChangesWindow> guard(window);
    window->close();
    // Passes only once the window object has been destroyed after close().
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
}

} // namespace
} // namespace sentorix
