/*
 * Presents the DocumentList and DocumentTable to Qt views as a flat, four-column table model
 * without copying any row. Every data call reads the list's text and the table's status directly.
 * The list reports row inserts, removals, sorts and selection changes through the listener
 * interface, and each report is forwarded as the matching begin/end or layout call on the model.
 * Across a sort, persistent indexes are remapped by record, so current rows and selections follow
 * their documents.
 */
#include "monitor/DocumentListModel.h"

#include "core/store/DocumentTable.h"
#include "monitor/Artwork.h"

namespace sentorix
{

int statusImageOf(int32_t status)
{
    // Retrieving and Waiting share the busy image. Any status not listed here, including
    // out-of-range values, gets the normal image.
    switch (status) {
    case static_cast<int32_t>(DocumentStatus::Retrieving):
    case static_cast<int32_t>(DocumentStatus::Waiting):
        return ui::kStatusBusy;
    case static_cast<int32_t>(DocumentStatus::Changed):
        return ui::kStatusChanged;
    case static_cast<int32_t>(DocumentStatus::Unavailable):
        return ui::kStatusUnavailable;
    default:
        return ui::kStatusNormal;
    }
}

DocumentListModel::DocumentListModel(DocumentList& list, const DocumentTable& table,
                                     QObject* parent)
    : QAbstractTableModel(parent), m_list(list), m_table(table)
{
    // The model registers itself as the list's only listener and unregisters in the destructor, so
    // the list never calls a destroyed model.
    m_list.setListener(this);
}

DocumentListModel::~DocumentListModel()
{
    m_list.setListener(nullptr);
}

void DocumentListModel::setReasonSource(std::function<std::string(int)> reason)
{
    m_reason = std::move(reason);
}

QString DocumentListModel::reasonOfRow(int row) const
{
    const int record = m_list.rowToRecord(row);
    // The reason is looked up only for a valid record while a source is set and the record is
    // Unavailable. Every other row gets an empty string.
    if (record < 0 || !m_reason || m_table.status(record) != DocumentStatus::Unavailable)
        return {};
    return QString::fromStdString(m_reason(record));
}

void DocumentListModel::recordChanged(int record)
{
    const int row = m_list.recordToRow(record);
    if (row < 0)
        return;
    // The whole row, from the first to the last column, is marked changed, because the text and
    // the status icon can both change.
    emit dataChanged(index(row, 0), index(row, kListColumnCount - 1));
    emit recordRedrawn(row);
}

int DocumentListModel::rowCount(const QModelIndex& parent) const
{
    // The model is flat: a valid parent has no children, so views never expand a row.
    return parent.isValid() ? 0 : m_list.rowCount();
}

int DocumentListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kListColumnCount;
}

QVariant DocumentListModel::data(const QModelIndex& index, int role) const
{
    // A row past the list's current count yields an empty QVariant rather than reading outside the
    // list.
    if (!index.isValid() || index.row() >= m_list.rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(m_list.text(index.row(), index.column()));
    case Qt::DecorationRole: {
        // Only the Name column carries the status icon.
        if (index.column() != kNameColumn)
            return {};
        const int record = m_list.rowToRecord(index.row());
        if (record < 0)
            return {};
        return ui::statusIcon(statusImageOf(static_cast<int32_t>(m_table.status(record))));
    }
    case Qt::ToolTipRole: {
        const QString reason = reasonOfRow(index.row());
        // An empty reason returns a null QVariant, so the view shows no tool tip at all instead of
        // an empty one.
        return reason.isEmpty() ? QVariant() : QVariant(reason);
    }
    default:
        return {};
    }
}

QVariant DocumentListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const headings[kListColumnCount] = {"Name", "Type", "Status", "Last Check"};
    // Vertical headers and out-of-range sections return nothing, which keeps the index into
    // headings in bounds.
    if (orientation != Qt::Horizontal || section < 0 || section >= kListColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(headings[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// The list tells before and after each change; Qt wants the position before the change.
void DocumentListModel::rowAboutToBeInserted(int row)
{
    // Every insert covers exactly one row, and each begin call is paired with the end call in
    // rowInserted.
    beginInsertRows(QModelIndex(), row, row);
}

void DocumentListModel::rowInserted(int)
{
    endInsertRows();
}

void DocumentListModel::rowAboutToBeRemoved(int row)
{
    // Removals are also one row at a time and pair with endRemoveRows in rowRemoved.
    beginRemoveRows(QModelIndex(), row, row);
}

void DocumentListModel::rowRemoved(int)
{
    endRemoveRows();
}

// Persistent indexes (the view's current row, its selection) follow their record through a
// sort; after a clear() they point nowhere.
void DocumentListModel::layoutAboutToChange()
{
    // The signal goes out before the persistent indexes are read, so views can save their own
    // state against the old row order.
    emit layoutAboutToBeChanged();
    // Each persistent index is stored together with the record its row held before the change. The
    // row number alone would be meaningless after a sort.
    m_persistent = persistentIndexList();
    m_persistentRecords.clear();
    m_persistentRecords.reserve(static_cast<std::size_t>(m_persistent.size()));
    for (const QModelIndex& index : m_persistent)
        m_persistentRecords.push_back(m_list.rowToRecord(index.row()));
}

void DocumentListModel::layoutChanged()
{
    // One pass over the rows for the new place of every record (a list row by row would be
    // quadratic with a large selection).
    std::vector<int> rowOf;
    // rowOf maps a record to its new row, with -1 for no row. For example, rows holding records 5,
    // 2 and 7 give an eight-entry vector with rowOf[5]=0, rowOf[2]=1, rowOf[7]=2 and -1 elsewhere.
    for (int row = 0; row < m_list.rowCount(); ++row) {
        const int record = m_list.rowToRecord(row);
        if (record < 0)
            continue;
        if (static_cast<std::size_t>(record) >= rowOf.size())
            rowOf.resize(static_cast<std::size_t>(record) + 1, -1);
        rowOf[static_cast<std::size_t>(record)] = row;
    }
    QModelIndexList moved;
    moved.reserve(m_persistent.size());
    for (qsizetype i = 0; i < m_persistent.size(); ++i) {
        const int record = m_persistentRecords[static_cast<std::size_t>(i)];
        // A record that is gone, or that lies beyond the largest record still listed, maps to -1
        // and becomes an invalid index.
        const int row = record < 0 || static_cast<std::size_t>(record) >= rowOf.size()
                            ? -1
                            : rowOf[static_cast<std::size_t>(record)];
        // The column is kept, so a persistent index in column 3 stays in column 3 on the record's
        // new row.
        moved.push_back(row < 0 ? QModelIndex() : index(row, m_persistent[i].column()));
    }
    changePersistentIndexList(m_persistent, moved);
    m_persistent.clear();
    m_persistentRecords.clear();
    // The base-class name is needed because the listener override layoutChanged hides the model's
    // signal of the same name.
    emit QAbstractItemModel::layoutChanged();
}

void DocumentListModel::selectionChanged()
{
    emit listSelectionChanged();
}

} // namespace sentorix
