// File > Import... and Export... of the main window, driven as a user drives them: the file
// chosen in the (answered) file dialog, the preview read and confirmed or cancelled, the
// documents in the list afterwards.
#include "monitor/ExchangeCommandHandlers.h"

#include "common/FixedText.h"
#include "core/check/MonitorSession.h"
#include "core/check/QueuedView.h"
#include "core/store/DocumentTable.h"
#include "monitor/Commands.h"
#include "monitor/MainFrame.h"
#include "monitor/QtTimerHost.h"
#include "monitor/dialogs/ImportDialog.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "platform/ProgramLauncher.h"
#include "platform/Sound.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace sentorix
{
namespace
{

// A QueuedView whose UI hooks do nothing and whose message prompt is answered Ok without showing
// anything, so the session can run with no list window behind it.
class SilentView final : public QueuedView
{
protected:
    void onRecordChanged(int) override {}
    void onSelectRecord(int) override {}
    void onStartBlink() override {}
    void onOpenDocument(int, bool) override {}
    MessageAnswer onMessage(const std::string&, MessageIcon, MessageButtons) override
    {
        return MessageAnswer::Ok;
    }
    void wakeUiThread() override {}
};

// Each test gets its own data, install and exchange-file folders, a session built over them, a
// main frame, and the exchange commands registered on that frame.
class ExchangeCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The message box record, its default answer and the pending dialog handlers are static,
        // so they are reset first to keep answers and handlers of an earlier test out of this one.
        ui::MessageBox::clearAsked();
        ui::MessageBox::setDefaultAnswer(QMessageBox::Ok);
        ui::DialogRunner::clearHandlers();
        // The 8 passed here bounds the document list: AFullListStopsTheImportAndSaysSo imports
        // twelve jobs and expects eight documents.
        session = std::make_unique<MonitorSession>(
            data.path(), install.path(), SessionServices{view, timers, sound, launcher}, 8);
        session->load();
        frame = std::make_unique<CMainFrame>();
        // The frame reads the selection count from the session's list, so command enabling follows
        // the real list.
        frame->setSelectionCounter([this] { return session->list().selectedCount(); });
        // The returned handlers are only watched here: import() polls their busy() flag to learn
        // when an import has ended.
        handlers = registerExchangeCommands(*frame, *session);
    }
    void TearDown() override
    {
        // The engine is stopped first. Each round then waits up to 50 ms for the workers and
        // delivers the reports queued for the view in between. After 200 rounds, about ten
        // seconds, teardown goes on regardless.
        session->engine().stop();
        for (int round = 0; round < 200 && !session->engine().waitForWorkers(50); ++round)
            view.deliverReports();
        ui::DialogRunner::clearHandlers();
        // The frame goes before the session because its selection counter calls into the session.
        frame.reset();
        session.reset();
    }

    // Runs Import... from the File menu on `path` and waits until it has ended.
    void import(const std::string& path)
    {
        // The file dialog is answered in advance, so Import... takes `path` without showing it.
        ui::FileDialog::setNextFileName(QString::fromStdString(path));
        QAction* action = frame->action(ui::kCmdImport);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QStringLiteral("&Import..."));
        action->trigger();
        // trigger() can return before the import has ended. qWaitFor keeps processing events while
        // it polls, and that is when the preview handler set by a test runs. The wait fails after
        // 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !handlers->busy(); }, 20000));
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // Slots are walked from 0 up to the table's capacity and only used ones are kept. Names
        // therefore come back in slot order, which the expected vectors below follow.
        for (int i = 0; i < session->table().capacity(); ++i)
            if (session->table().isUsed(i))
                out.push_back(session->table().displayName(i));
        return out;
    }

    test::TempDir data;
    test::TempDir install;
    test::TempDir files;
    SilentView view;
    ui::QtTimerHost timers;
    NullSoundPlayer sound;
    PosixProgramLauncher launcher;
    std::unique_ptr<MonitorSession> session;
    std::unique_ptr<CMainFrame> frame;
    ExchangeCommandHandlers* handlers = nullptr;
};

// Three jobs separated by "---": a named page with a filter, a named job that runs a command, and
// an unnamed link to a PDF file. The preview counts the command job as skipped and the other two
// as added.
const char* kJobs = "name: News\nurl: https://example.com/news\nfilter: html2text\n---\n"
                    "name: Runs\ncommand: ls\n---\n"
                    "url: https://example.com/report.pdf\n";

TEST_F(ExchangeCommandsTest, ThePreviewShowsWhatIsAddedAndSkippedAndImportAddsIt)
{
    test::writeFile(files.file("urls.yaml"), kJobs);
    bool previewed = false;
    // The import hands its preview dialog to this handler, which checks the rows and then confirms
    // with the Import button.
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        auto& preview = dynamic_cast<ui::ImportPreviewDialog&>(dialog);
        previewed = true;
        EXPECT_EQ(preview.summary()->text(), "2 document(s) will be added, 1 item(s) skipped.");
        QTreeWidget* list = preview.list();
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "News");
        EXPECT_EQ(list->topLevelItem(0)->text(1), "Web Page");
        EXPECT_EQ(list->topLevelItem(0)->text(3), "Added");
        EXPECT_EQ(list->topLevelItem(1)->text(0), "Runs");
        EXPECT_EQ(list->topLevelItem(1)->text(3),
                  "Skipped: a job that runs a command is not a document");
        // The unnamed third job has no name to check here; only its kind, Web File, is compared.
        EXPECT_EQ(list->topLevelItem(2)->text(1), "Web File");
        // Every control a screen reader reaches has a name of its own.
        for (QWidget* control :
             {static_cast<QWidget*>(list), static_cast<QWidget*>(preview.importButton()),
              static_cast<QWidget*>(preview.cancelButton()),
              static_cast<QWidget*>(preview.summary())})
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        EXPECT_TRUE(names().empty()); // nothing before the user confirms
        QTest::mouseClick(preview.importButton(), Qt::LeftButton);
    });
    import(files.file("urls.yaml"));
    EXPECT_TRUE(previewed);
    // The unnamed job is named from its host and file name, joined by a hyphen.
    EXPECT_EQ(names(), (std::vector<std::string>{"News", "example.com-report.pdf"}));
    ASSERT_FALSE(ui::MessageBox::asked().empty());
    // The last message box reports the outcome with the same counts the preview showed.
    EXPECT_EQ(ui::MessageBox::asked().back().text, "2 document(s) added, 1 item(s) skipped.");
}

TEST_F(ExchangeCommandsTest, CancelAddsNothingAndAnUnreadableFileIsToldWhy)
{
    test::writeFile(files.file("urls.yaml"), kJobs);
    ui::DialogRunner::setNextHandler([](QDialog& dialog) {
        // Cancel in the preview ends the import with nothing added.
        QTest::mouseClick(dynamic_cast<ui::ImportPreviewDialog&>(dialog).cancelButton(),
                          Qt::LeftButton);
    });
    import(files.file("urls.yaml"));
    EXPECT_TRUE(names().empty());

    // The fourth line is indented under a plain value, which the reader refuses. No dialog handler
    // is set because the test expects a message rather than a preview.
    test::writeFile(files.file("bad.yaml"), "url: a\n---\nname: b\n  bad: c\n");
    import(files.file("bad.yaml"));
    ASSERT_FALSE(ui::MessageBox::asked().empty());
    EXPECT_TRUE(ui::MessageBox::asked().back().text.contains("YAML syntax error at line 4"))
        << ui::MessageBox::asked().back().text.toStdString();
    EXPECT_TRUE(names().empty());
}

TEST_F(ExchangeCommandsTest, AFullListStopsTheImportAndSaysSo)
{
    std::string jobs;
    // Twelve jobs against a list limited to eight documents.
    for (int i = 0; i < 12; ++i)
        jobs += "url: https://example.com/" + std::to_string(i) + "\n---\n";
    test::writeFile(files.file("many.yaml"), jobs);
    ui::DialogRunner::setNextHandler([](QDialog& dialog) {
        QTest::mouseClick(dynamic_cast<ui::ImportPreviewDialog&>(dialog).importButton(),
                          Qt::LeftButton);
    });
    import(files.file("many.yaml"));
    EXPECT_EQ(names().size(), 8u);
    EXPECT_TRUE(ui::MessageBox::asked().back().text.contains("The document list is full"));
}

TEST_F(ExchangeCommandsTest, ExportWritesTheFormatItsExtensionNames)
{
    test::writeFile(files.file("urls.yaml"), kJobs);
    ui::DialogRunner::setNextHandler([](QDialog& dialog) {
        QTest::mouseClick(dynamic_cast<ui::ImportPreviewDialog&>(dialog).importButton(),
                          Qt::LeftButton);
    });
    import(files.file("urls.yaml"));
    // The export file name ends in .opml. Reading it back must give the OPML format, so the
    // extension chooses what is written.
    ui::FileDialog::setNextFileName(QString::fromStdString(files.file("list.opml")));
    frame->action(ui::kCmdExport)->trigger();
    const ImportRead read = readImportFile(files.file("list.opml"));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.format, ExchangeFormat::Opml);
    // Only the two imported documents are written; the skipped command job never reached the list.
    ASSERT_EQ(read.entries.size(), 2u);
    // The first entry, News, came from a job with a filter and keeps its text setting through
    // export and reading back.
    EXPECT_TRUE(read.entries[0].settings.text);
}

} // namespace
} // namespace sentorix
