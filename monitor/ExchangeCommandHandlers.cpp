/*
 * Runs Import and Export for the document list. Import has several stages: the chosen file is read
 * on a worker thread, planned and previewed in a dialog, then added in batches from the event loop
 * behind a cancellable progress dialog, and finally summarised. m_busy spans the whole import from
 * the file dialog to importFinished, so a second import cannot start meanwhile. Export picks its
 * format from the chosen file's suffix and writes the file synchronously on the UI thread.
 */
#include "monitor/ExchangeCommandHandlers.h"

#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/check/MonitorSession.h"
#include "core/store/DocumentCommands.h"
#include "core/store/DocumentTable.h"
#include "monitor/Commands.h"
#include "monitor/MainFrame.h"
#include "monitor/dialogs/ImportDialog.h"
#include "monitor/dialogs/ModalDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <memory>

namespace sentorix
{

ExchangeCommandHandlers::ExchangeCommandHandlers(CMainFrame& frame, MonitorSession& session)
    : QObject(&frame), m_frame(frame), m_session(session)
{
}

void ExchangeCommandHandlers::importDocuments()
{
    // An import already under way, including one still in its preview or progress stage, makes the
    // command do nothing.
    if (m_busy)
        return;
    const QString path =
        ui::FileDialog::getOpenFileName(&m_frame, QString::fromLatin1(ui::kImportTitle),
                                        QDir::homePath(), QString::fromLatin1(kImportFilter));
    if (path.isEmpty())
        return;
    m_busy = true;
    // The file is read and parsed off the UI thread: up to 64 MiB of it.
    auto read = std::make_shared<ImportRead>();
    const std::string file = path.toStdString();
    QThread* thread = QThread::create([read, file] { *read = readImportFile(file); });
    // With this object as context, the finished handler runs on the UI thread even though the
    // thread emits the signal. It deletes the thread object only after the thread has ended.
    connect(thread, &QThread::finished, this, [this, thread, read, path] {
        thread->deleteLater();
        onRead(*read, path);
    });
    thread->start();
}

void ExchangeCommandHandlers::onRead(const ImportRead& read, const QString& path)
{
    if (!read.ok) {
        // A failed read shows the error with the file path, clears m_busy and still emits
        // importFinished, so callers waiting on it are released.
        ui::MessageBox::show(&m_frame,
                             tr("Cannot import %1:\n%2")
                                 .arg(path, QString::fromStdString(printableText(read.error))),
                             QMessageBox::Warning);
        m_busy = false;
        emit importFinished();
        return;
    }
    m_entries = read.entries;
    // The plan is made against the current table and data folder before the preview, so the dialog
    // shows the planned entries.
    planImport(m_entries, m_session.table(), m_session.dataFolder());
    ui::ImportPreviewDialog preview(&m_frame, m_entries, QFileInfo(path).fileName());
    // Cancelling the preview drops the entries and ends the import without a summary message.
    if (ui::DialogRunner::exec(preview) != QDialog::Accepted) {
        m_entries.clear();
        m_busy = false;
        emit importFinished();
        return;
    }
    m_next = 0;
    m_counts = {};
    // The progress maximum is the number of entries, and the value advances by the index of the
    // next entry.
    m_progress = new QProgressDialog(tr("Adding the documents..."), tr("&Stop"), 0,
                                     static_cast<int>(m_entries.size()), &m_frame);
    m_progress->setAccessibleName(tr("Import progress"));
    m_progress->setWindowTitle(QString::fromLatin1(ui::kImportTitle));
    m_progress->setWindowModality(Qt::WindowModal);
    // Shown only when the import takes a while.
    m_progress->setMinimumDuration(400);
    m_progress->setValue(0);
    // A zero-delay timer starts the first batch from the event loop, after onRead has returned.
    QTimer::singleShot(0, this, &ExchangeCommandHandlers::addStep);
}

void ExchangeCommandHandlers::addStep()
{
    // The import ends when the progress dialog is gone or cancelled, when the table became full or
    // when every entry has been handled.
    if (!m_progress || m_progress->wasCanceled() || m_counts.full || m_next >= m_entries.size()) {
        finishImport();
        return;
    }
    // A batch covers at most kImportStep entries. For example, 25 entries with a step of 10 run as
    // [0,10), [10,20) and [20,25).
    const std::size_t end = std::min(m_entries.size(), m_next + kImportStep);
    const std::vector<ImportEntry> step(m_entries.begin() + static_cast<long>(m_next),
                                        m_entries.begin() + static_cast<long>(end));
    const ImportCounts counts = applyImport(
        step, m_session.table(), m_session.dataFolder(),
        [this](const DocumentRecord& record, const WatchSettings& settings) {
            const int slot = m_session.commands().addStagedRecord(record, settings);
            // The callback translates the settings-write failure into -2 for applyImport and
            // passes every other slot through unchanged.
            return slot == DocumentCommands::kSettingsNotWritten ? -2 : slot;
        },
        [](const ImportEntry&, ImportOutcome, const std::string&) {});
    m_counts.added += counts.added;
    m_counts.skipped += counts.skipped;
    // full is taken from the latest batch only, and a true value stops the next call before it
    // adds more.
    m_counts.full = counts.full;
    m_next = end;
    m_progress->setValue(static_cast<int>(m_next));
    // Each batch is rescheduled through the event loop, so the progress dialog repaints and its
    // Stop button is seen between batches.
    QTimer::singleShot(0, this, &ExchangeCommandHandlers::addStep);
}

void ExchangeCommandHandlers::finishImport()
{
    // The import counts as stopped only when it was cancelled with entries still left. A cancel
    // after the last batch is not reported.
    const bool stopped = m_progress && m_progress->wasCanceled() && m_next < m_entries.size();
    if (m_progress) {
        m_progress->reset();
        m_progress->deleteLater();
    }
    m_progress = nullptr;
    m_entries.clear();
    // The check workers are started only when at least one document was added, so the new records
    // are fetched.
    if (m_counts.added > 0)
        m_session.engine().startCheckWorkers();
    QString text = tr("%n document(s) added", nullptr, m_counts.added) +
                   tr(", %n item(s) skipped.", nullptr, m_counts.skipped);
    // A full table takes precedence over a stop in the summary and changes the icon to Warning.
    if (m_counts.full)
        text += QStringLiteral("\n") +
                tr("The document list is full (%1 documents); the rest was not added.")
                    .arg(m_session.table().capacity());
    else if (stopped)
        text += QStringLiteral("\n") + tr("The import was stopped; the rest was not added.");
    ui::MessageBox::show(&m_frame, text,
                         m_counts.full ? QMessageBox::Warning : QMessageBox::Information);
    // m_busy is cleared only after the modal summary has closed.
    m_busy = false;
    emit importFinished();
}

void ExchangeCommandHandlers::exportDocuments()
{
    const QString path = ui::FileDialog::getSaveFileName(
        &m_frame, QString::fromLatin1(ui::kExportTitle),
        QDir::homePath() + QStringLiteral("/sentorix.yaml"), QString::fromLatin1(kExportFilter));
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix is compared in lowercase: opml gives OPML, html or htm gives bookmarks, and any
    // other suffix, including the default yaml name, gives the job list.
    const ExchangeFormat format =
        suffix == QStringLiteral("opml") ? ExchangeFormat::Opml
        : suffix == QStringLiteral("html") || suffix == QStringLiteral("htm")
            ? ExchangeFormat::Bookmarks
            : ExchangeFormat::JobList;
    const std::string text =
        writeExport(sentorix::exportDocuments(m_session.table(), m_session.dataFolder()), format);
    // The text is written in one call. A failure is shown as a warning, and the document list
    // stays unchanged either way.
    if (!writeFileReplacing(path.toStdString(), text.data(), text.size()))
        ui::MessageBox::show(&m_frame, tr("Cannot write %1.").arg(path), QMessageBox::Warning);
}

ExchangeCommandHandlers* registerExchangeCommands(CMainFrame& frame, MonitorSession& session)
{
    // The handlers are parented to the frame, which keeps the pointer captured by both lambdas
    // alive.
    auto* handlers = new ExchangeCommandHandlers(frame, session);
    frame.commands().setHandler(ui::kCmdImport, [handlers] { handlers->importDocuments(); });
    frame.commands().setHandler(ui::kCmdExport, [handlers] { handlers->exportDocuments(); });
    return handlers;
}

} // namespace sentorix
