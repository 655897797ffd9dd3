// The preview of an import: every item of the chosen file with what will happen to it (added
// under which name, or skipped and why), a count of each, and Import / Cancel. Nothing is added
// before the user confirms.
#pragma once

#include "core/exchange/Exchange.h"

#include <QDialog>

#include <vector>

class QLabel;
class QTreeWidget;
class QPushButton;

namespace sentorix::ui
{

inline constexpr const char* kImportTitle = "Import...";
inline constexpr const char* kExportTitle = "Export...";

class ImportPreviewDialog final : public QDialog
{
    Q_OBJECT
public:
    // `entries` as planImport left them; `source` is the file's name, for the summary.
    ImportPreviewDialog(QWidget* parent, const std::vector<ImportEntry>& entries,
                        const QString& source);

    QTreeWidget* list() const { return m_list; }
    QLabel* summary() const { return m_summary; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QLabel* m_summary = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The words of a document's kind in the list ("Web Page", ...).
QString importKindText(DocumentKind kind);

} // namespace sentorix::ui
