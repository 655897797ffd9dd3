// File > Import... and Export... of the main window. Import asks for a file, reads it off the
// UI thread, shows what will be added and skipped (ImportPreviewDialog), then adds the documents
// in small steps under a progress dialog, so the window goes on drawing and the user can stop
// it; each document is added whole through the session's durable path and fetched by the next
// check workers. Export asks for a file and writes the list in the format its extension names
// (.opml an outline, .html or .htm a bookmark file, anything else a job list).
#pragma once

#include "core/exchange/Exchange.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <vector>

namespace sentorix
{

class CMainFrame;
class MonitorSession;

inline constexpr const char* kImportFilter =
    "Document lists (*.yaml *.yml *.html *.htm *.opml *.xml);;All Files (*)";
inline constexpr const char* kExportFilter =
    "Job list (*.yaml);;OPML outline (*.opml);;Bookmark file (*.html)";
// How many documents one step of an import adds before the window draws again.
inline constexpr int kImportStep = 25;

class ExchangeCommandHandlers final : public QObject
{
    Q_OBJECT
public:
    ExchangeCommandHandlers(CMainFrame& frame, MonitorSession& session);

    void importDocuments();
    void exportDocuments();
    // True while an import reads its file or adds its documents.
    bool busy() const { return m_busy; }
    // The progress dialog of the running import (null when none).
    QProgressDialog* progress() const { return m_progress; }

signals:
    // An import ended (added, cancelled or refused).
    void importFinished();

private:
    void onRead(const ImportRead& read, const QString& path);
    void addStep();
    void finishImport();

    CMainFrame& m_frame;
    MonitorSession& m_session;
    bool m_busy = false;
    std::vector<ImportEntry> m_entries;
    std::size_t m_next = 0;
    ImportCounts m_counts;
    QPointer<QProgressDialog> m_progress;
};

ExchangeCommandHandlers* registerExchangeCommands(CMainFrame& frame, MonitorSession& session);

} // namespace sentorix
