/*
 * Carries out the main window's document commands on the session's single or multiple selection.
 * Dialog results are passed to the session's DocumentCommands, and check workers are restarted
 * after every successful add or edit. Add and Copy share one path that checks for a free slot,
 * runs the document dialog and chooses between copying the source's settings file and writing the
 * staged settings. Save As, the viewers and View Changes all work from the record of the single
 * selected row and the files stored for it in the data folder. registerDocumentCommands binds each
 * command id to a member function and makes View Changes enabled only when canViewChanges holds.
 */
#include "monitor/DocumentCommandHandlers.h"

#include "common/TextFile.h"
#include "core/check/DocumentChanges.h"
#include "core/check/MonitorSession.h"
#include "core/store/RecordFiles.h"
#include "monitor/Commands.h"
#include "monitor/MainFrame.h"
#include "monitor/dialogs/ChangesWindow.h"
#include "monitor/dialogs/DesktopOpen.h"
#include "monitor/dialogs/DocumentDialog.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "monitor/dialogs/Viewers.h"

#include <QDir>

namespace sentorix
{
namespace
{

QString& savePath()
{
    // The function-local static is created on first use, starting in the home folder, and is then
    // shared by every handler object in the process.
    static QString path = QDir::homePath();
    return path;
}

constexpr const char* kSettingsNotWrittenText =
    "The document's watch settings could not be written. Nothing was changed.";

// Every message in this file goes through the modal wrapper and uses the Information icon unless a
// caller passes another.
void inform(QWidget* parent, const char* text, QMessageBox::Icon icon = QMessageBox::Information)
{
    ui::MessageBox::show(parent, QString::fromUtf8(text), icon);
}

} // namespace

DocumentCommandHandlers::DocumentCommandHandlers(CMainFrame& frame, MonitorSession& session)
    : QObject(&frame), m_frame(frame), m_session(session)
{
}

QString DocumentCommandHandlers::lastSavePath()
{
    return savePath();
}

void DocumentCommandHandlers::setLastSavePath(const QString& path)
{
    savePath() = path;
}

// Returns -1 for zero selected rows and for two or more. Otherwise the single selected row is
// mapped to its record.
int DocumentCommandHandlers::onlySelectedRecord() const
{
    const DocumentList& list = m_session.list();
    if (list.selectedCount() != 1)
        return -1;
    return list.rowToRecord(list.selectedRows().front());
}

bool DocumentCommandHandlers::isRetrieved(int record) const
{
    // A document that is still Retrieving or Waiting, or that is Unavailable, has no content to
    // show. It gets the not-retrieved message and the caller stops.
    switch (m_session.table().status(record)) {
    case DocumentStatus::Retrieving:
    case DocumentStatus::Unavailable:
    case DocumentStatus::Waiting:
        inform(&m_frame, kNotRetrievedText);
        return false;
    default:
        return true;
    }
}

// Add (sourceIndex -1) and Copy: the dialog over the first free slot, then the staged record
// stored there and fetched at once.
void DocumentCommandHandlers::storeNewRecord(int sourceIndex)
{
    // Asked before the dialog, so nobody fills in a dialog whose document cannot be kept.
    if (m_session.table().findFreeSlot() < 0) {
        inform(&m_frame, kTableFullText, QMessageBox::Warning);
        return;
    }
    const ui::DocumentDialogContext context{&m_session.table(), m_session.dataFolder(),
                                            m_session.engine().sessionSettings()};
    DocumentRecord staged{};
    WatchSettings settings;
    bool settingsChanged = false;
    // Anything other than 1 from the dialog, such as a cancel, ends the command without touching
    // the table.
    if (ui::runDocumentDialog(&m_frame,
                              sourceIndex < 0 ? DocumentDialogMode::Add : DocumentDialogMode::Copy,
                              sourceIndex, context, staged, &settings, &settingsChanged) != 1)
        return;
    // A copy whose settings were left as they were takes the source's file as it is.
    DocumentCommands& commands = m_session.commands();
    // A Copy with changed settings, and every Add, writes the staged settings through
    // addStagedRecord.
    const int slot = sourceIndex >= 0 && !settingsChanged
                         ? commands.copyStagedRecord(sourceIndex, staged)
                         : commands.addStagedRecord(staged, settings);
    // The settings failure is tested before the general negative case, so it gets its own Critical
    // message instead of the full-table text.
    if (slot == DocumentCommands::kSettingsNotWritten) {
        inform(&m_frame, kSettingsNotWrittenText, QMessageBox::Critical);
        return;
    }
    // Any other negative slot means no place was found for the record, even though the free-slot
    // check passed before the dialog.
    if (slot < 0) {
        inform(&m_frame, kTableFullText, QMessageBox::Warning);
        return;
    }
    // The workers are started only after a successful store, so the new record is fetched at once.
    m_session.engine().startCheckWorkers();
}

void DocumentCommandHandlers::addDocument()
{
    storeNewRecord(-1);
}

void DocumentCommandHandlers::copyDocument()
{
    // A negative result means there was no usable single selection, and nothing further runs.
    const int source = m_session.commands().singleSelectedRecord(kSelectOneToCopyText);
    if (source < 0)
        return;
    storeNewRecord(source);
}

void DocumentCommandHandlers::editDocument()
{
    const int record = m_session.commands().singleSelectedRecord(kSelectOneToEditText);
    if (record < 0)
        return;
    const ui::DocumentDialogContext context{&m_session.table(), m_session.dataFolder(),
                                            m_session.engine().sessionSettings()};
    DocumentRecord staged{};
    WatchSettings settings;
    bool settingsChanged = false;
    // The Properties dialog edits the existing record in place. staged and settings receive the
    // edited values only when it returns 1.
    if (ui::runDocumentDialog(&m_frame, DocumentDialogMode::Properties, record, context, staged,
                              &settings, &settingsChanged) != 1)
        return;
    // Settings left as they were are carried as the file holds them.
    if (!m_session.commands().applyEdit(record, staged,
                                        settingsChanged ? std::optional(settings) : std::nullopt)) {
        inform(&m_frame, kSettingsNotWrittenText, QMessageBox::Critical);
        return;
    }
    m_session.engine().startCheckWorkers();
}

void DocumentCommandHandlers::deleteDocuments()
{
    m_session.commands().deleteSelected();
}

void DocumentCommandHandlers::openSelectedDocuments()
{
    m_session.commands().openSelected(ui::DesktopOpen::openTarget);
}

void DocumentCommandHandlers::markSelectedChecked()
{
    m_session.commands().markSelectedChecked();
}

void DocumentCommandHandlers::markAllChecked()
{
    m_session.commands().markAllChecked();
}

void DocumentCommandHandlers::saveContentAs()
{
    const int record = onlySelectedRecord();
    if (record < 0 || !isRetrieved(record))
        return;
    const std::string name = m_session.table().document(record).displayName;
    // The source is the stored content file of the record, found by its display name and the
    // content extension in the data folder.
    const std::string content = recordFilePath(m_session.dataFolder(), name, kContentExtension);
    const QString chosen =
        ui::FileDialog::getSaveFileName(&m_frame, QString::fromLatin1(kSaveAsTitle), savePath(),
                                        QString::fromLatin1(kSaveAsFilter));
    if (chosen.isEmpty())
        return;
    // The choice is remembered before copying, so the next dialog starts there even when this copy
    // fails.
    savePath() = chosen;
    // A copy that fails is said, so nobody relies on a file that was never written.
    if (!copyFileReplacing(content, QDir::toNativeSeparators(chosen).toStdString()))
        inform(&m_frame, kCannotSaveDocumentText, QMessageBox::Critical);
}

void DocumentCommandHandlers::showDataViewOf(int record, const char* extension)
{
    const std::string name = m_session.table().document(record).displayName;
    const std::string path = recordFilePath(m_session.dataFolder(), name, extension);
    // A result of 0 from the viewer is taken as failure to open the file.
    if (ui::showDataView(&m_frame, QString::fromStdString(path)) == 0)
        inform(&m_frame, kCannotOpenDocumentText, QMessageBox::Critical);
}

void DocumentCommandHandlers::viewContentHeader()
{
    const int record = onlySelectedRecord();
    if (record < 0 || !isRetrieved(record))
        return;
    showDataViewOf(record, kContentExtension);
}

void DocumentCommandHandlers::viewComparedData()
{
    const int record = onlySelectedRecord();
    if (record < 0 || !isRetrieved(record))
        return;
    const Document doc = m_session.table().document(record);
    // Count mode has its own viewer. A middle-mode document shows its middle file, and every other
    // document shows its content file.
    if (doc.countMode)
        ui::showCountView(&m_frame, doc);
    else if (doc.middleMode)
        showDataViewOf(record, kMiddleExtension);
    else
        showDataViewOf(record, kContentExtension);
}

bool DocumentCommandHandlers::canViewChanges() const
{
    const int record = onlySelectedRecord();
    // The previous-version test runs only when exactly one row is selected, because the record
    // index is -1 otherwise.
    return record >= 0 &&
           hasPreviousVersion(m_session.dataFolder(), m_session.table().document(record));
}

void DocumentCommandHandlers::viewChanges()
{
    const int record = onlySelectedRecord();
    // With no single selection the command does nothing and shows no message.
    if (record >= 0)
        viewChangesOf(record);
}

void DocumentCommandHandlers::viewChangesOf(int record)
{
    // A window of its own beside the list; it compares off the UI thread and is deleted when
    // closed. Several may be open at once, one per look.
    auto* window = new ui::ChangesWindow(&m_frame);
    // WA_DeleteOnClose frees the window when the user closes it. Until then it is owned by the
    // frame as its parent.
    window->setAttribute(Qt::WA_DeleteOnClose);
    const Document doc = m_session.table().document(record);
    // The title is the View Changes command text with every "..." removed, followed by " - " and
    // the document's display name.
    window->setWindowTitle(QString::fromLatin1(ui::kViewChangesText).remove(QStringLiteral("...")) +
                           QStringLiteral(" - ") + QString::fromStdString(doc.displayName));
    window->load(m_session.dataFolder(), doc);
    window->show();
}

DocumentCommandHandlers* registerDocumentCommands(CMainFrame& frame, MonitorSession& session)
{
    // The handlers get the frame as their QObject parent, so the frame deletes them and the raw
    // pointer in each lambda stays valid as long as the router can call it.
    auto* handlers = new DocumentCommandHandlers(frame, session);
    ui::CommandRouter& commands = frame.commands();
    // Each entry pairs a command id with a pointer to a member function taking no arguments, so
    // one loop can install every handler.
    const struct {
        int id;
        void (DocumentCommandHandlers::*run)();
    } table[] = {
        {ui::kCmdAdd, &DocumentCommandHandlers::addDocument},
        {ui::kCmdCopy, &DocumentCommandHandlers::copyDocument},
        {ui::kCmdProperties, &DocumentCommandHandlers::editDocument},
        {ui::kCmdDelete, &DocumentCommandHandlers::deleteDocuments},
        {ui::kCmdOpen, &DocumentCommandHandlers::openSelectedDocuments},
        {ui::kCmdMarkChecked, &DocumentCommandHandlers::markSelectedChecked},
        {ui::kCmdMarkAllChecked, &DocumentCommandHandlers::markAllChecked},
        {ui::kCmdSaveAs, &DocumentCommandHandlers::saveContentAs},
        {ui::kCmdContentHeader, &DocumentCommandHandlers::viewContentHeader},
        {ui::kCmdComparedData, &DocumentCommandHandlers::viewComparedData},
        {ui::kCmdViewChanges, &DocumentCommandHandlers::viewChanges},
    };
    for (const auto& entry : table)
        commands.setHandler(entry.id, [handlers, run = entry.run] { (handlers->*run)(); });
    frame.setEnablingCondition(ui::kCmdViewChanges,
                               [handlers] { return handlers->canViewChanges(); });
    return handlers;
}

} // namespace sentorix
