/*
 * Builds the import preview from the entries already planned. Entries with an empty skip reason
 * count as added and the rest as skipped, and the summary shows both counts. The list gets one row
 * per entry, and Import is enabled only when at least one entry would be added. Accepting or
 * rejecting only ends the dialog, so the caller learns the choice from its result and does the
 * adding itself.
 */
#include "monitor/dialogs/ImportDialog.h"

#include "common/FixedText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace sentorix::ui
{

namespace
{

// Names, addresses and reasons come from the file: shown as text, any control byte a '?'.
QString shown(const std::string& text)
{
    return QString::fromStdString(printableText(text));
}

} // namespace

QString importKindText(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::WebPage:
        return QStringLiteral("Web Page");
    case DocumentKind::WebFile:
        return QStringLiteral("Web File");
    case DocumentKind::FtpFile:
        return QStringLiteral("FTP File");
    case DocumentKind::LocalFile:
        return QStringLiteral("Local File");
    }
    // Reached for any kind the switch does not name; the Type column is then left empty.
    return QString();
}

ImportPreviewDialog::ImportPreviewDialog(QWidget* parent, const std::vector<ImportEntry>& entries,
                                         const QString& source)
    : QDialog(parent)
{
    // The title reuses the import command's text with "..." removed, so "Import..." and a source
    // "list.xml" give "Import - list.xml".
    setWindowTitle(QString::fromLatin1(kImportTitle).remove(QStringLiteral("...")) +
                   QStringLiteral(" - ") + source);
    auto* layout = new QVBoxLayout(this);

    // An entry adds exactly when its skipReason is empty and skipping is the remainder, so three
    // entries with one reason give 2 added and 1 skipped.
    int adding = 0;
    for (const ImportEntry& entry : entries)
        adding += entry.skipReason.empty() ? 1 : 0;
    const int skipping = static_cast<int>(entries.size()) - adding;
    // tr with %n picks the plural form from the count, so each half of the summary agrees with its
    // own number.
    m_summary = new QLabel(tr("%n document(s) will be added", nullptr, adding) +
                               tr(", %n item(s) skipped.", nullptr, skipping),
                           this);
    m_summary->setAccessibleName(tr("Import summary"));
    layout->addWidget(m_summary);

    m_list = new QTreeWidget(this);
    m_list->setAccessibleName(tr("Items of the file"));
    m_list->setAccessibleDescription(
        tr("Each item with the name it gets, its type and location, or why it is skipped"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({tr("Name"), tr("Type"), tr("Location"), tr("Result")});
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(entries.size()));
    for (const ImportEntry& entry : entries) {
        const bool adds = entry.skipReason.empty();
        // A skipped entry shows its label instead of the display name and no type. Line breaks in
        // its reason become spaces, so each row stays on one line.
        auto* item = new QTreeWidgetItem(
            {shown(adds ? entry.input.displayName : entry.label),
             adds ? importKindText(entry.input.kind) : QString(), shown(entry.input.location),
             adds ? tr("Added") : tr("Skipped: ") + shown(entry.skipReason).replace('\n', ' ')});
        items.push_back(item);
    }
    m_list->addTopLevelItems(items);
    m_list->header()->setSectionResizeMode(QHeaderView::Interactive);
    // Only the name column is fitted to its contents; the other columns keep their default widths
    // and can be dragged.
    m_list->resizeColumnToContents(0);
    layout->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(this);
    m_import = buttons->addButton(tr("&Import"), QDialogButtonBox::AcceptRole);
    m_import->setAccessibleName(tr("Import"));
    m_import->setAccessibleDescription(tr("Add the documents listed as added"));
    // With nothing to add, Import cannot be pressed, so the dialog can then only be cancelled or
    // closed.
    m_import->setEnabled(adding > 0);
    m_import->setDefault(true);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_cancel->setAccessibleName(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 420);
}

} // namespace sentorix::ui
