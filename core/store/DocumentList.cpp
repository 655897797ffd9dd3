/*
 * Keeps the list's rows as record and selection pairs over a DocumentTable, with a record-to-row
 * index that is rebuilt only when needed, and calls an optional listener around every change.
 * Inserts, removals, clears and sorts mark the index stale, except an append onto a valid index,
 * which patches it in place; recordToRow rebuilds it on demand. A sort reads each row's column
 * text once into a parallel vector and quicksorts both vectors together, then flips the direction
 * for the next call.
 */
#include "core/store/DocumentList.h"

#include "core/store/DocumentTable.h"

#include <utility>

namespace sentorix
{

bool isCommandEnabled(ListCommand command, int selectedRows)
{
    switch (command) {
    case ListCommand::Open:
    case ListCommand::CheckSelected:
    case ListCommand::Delete:
    case ListCommand::MarkChecked:
        return selectedRows >= 1;
    case ListCommand::Copy:
    case ListCommand::Properties:
    case ListCommand::SaveAs:
    case ListCommand::ContentHeader:
    case ListCommand::ComparedData:
        return selectedRows == 1;
    case ListCommand::Add:
        return true;
    }
    // Reached only for a value outside the listed commands, which is treated like Add.
    return true;
}

DocumentList::DocumentList(const DocumentTable& table) : m_table(table) {}

int DocumentList::rowToRecord(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    const int record = m_rows[static_cast<std::size_t>(row)].record;
    // A row left over from a slot freed since is reported as having no record.
    return m_table.isUsed(record) ? record : -1;
}

int DocumentList::recordToRow(int record) const
{
    // The index has one entry per table slot, so only in-range records use it.
    const auto slots = static_cast<std::size_t>(m_table.capacity());
    if (record < 0 || static_cast<std::size_t>(record) >= slots) {
        // Not a slot of the table: no index entry, looked for row by row.
        for (std::size_t row = 0; row < m_rows.size(); ++row) {
            if (m_rows[row].record == record)
                return static_cast<int>(row);
        }
        return -1;
    }
    if (!m_rowOfValid) {
        // Rebuilt in one pass over the rows after any change that moved rows.
        m_rowOf.assign(slots, -1);
        // Back to front, so a record listed twice finds its first row, as a search would.
        for (std::size_t row = m_rows.size(); row-- > 0;) {
            const int r = m_rows[row].record;
            if (r >= 0 && static_cast<std::size_t>(r) < slots)
                m_rowOf[static_cast<std::size_t>(r)] = static_cast<int>(row);
        }
        m_rowOfValid = true;
    }
    return m_rowOf[static_cast<std::size_t>(record)];
}

int DocumentList::insertRow(int record, int row)
{
    // A record already listed is not listed twice; its row is returned and the listener hears
    // nothing.
    if (const int existing = recordToRow(record); existing >= 0)
        return existing;
    // An out-of-range position becomes an append; with 3 rows, row 7 or -1 gives row 3.
    if (row < 0 || row > rowCount())
        row = rowCount();
    if (m_listener)
        m_listener->rowAboutToBeInserted(row);
    const bool appended = row == rowCount();
    m_rows.insert(m_rows.begin() + row, Row{record, false});
    // An append shifts no other row, so the index is patched; an insert in the middle moves later
    // rows, so the whole index is marked stale.
    if (appended && m_rowOfValid && record >= 0 && record < m_table.capacity())
        m_rowOf[static_cast<std::size_t>(record)] = row;
    else
        rowsMoved();
    if (m_listener)
        m_listener->rowInserted(row);
    return row;
}

bool DocumentList::removeRow(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    if (m_listener)
        m_listener->rowAboutToBeRemoved(row);
    // Read before the erase, so the listener hears of a selection change only when a selected row
    // went.
    const bool wasSelected = m_rows[static_cast<std::size_t>(row)].selected;
    m_rows.erase(m_rows.begin() + row);
    rowsMoved();
    if (m_listener) {
        m_listener->rowRemoved(row);
        if (wasSelected)
            m_listener->selectionChanged();
    }
    return true;
}

void DocumentList::clear()
{
    if (m_listener)
        m_listener->layoutAboutToChange();
    m_rows.clear();
    rowsMoved();
    if (m_listener) {
        m_listener->layoutChanged();
        m_listener->selectionChanged();
    }
}

std::string DocumentList::text(int row, int column) const
{
    const int record = rowToRecord(row);
    if (record < 0)
        return {};
    const Document doc = m_table.document(record);
    switch (column) {
    case kNameColumn:
        return doc.displayName;
    case kTypeColumn:
        return std::string(kindText(static_cast<int32_t>(doc.kind)));
    case kStatusColumn:
        return std::string(statusText(static_cast<int32_t>(doc.status)));
    case kLastCheckColumn:
        // A record never checked shows "?".
        return doc.lastCheck.empty() ? std::string("?") : doc.lastCheck;
    default:
        return {};
    }
}

bool DocumentList::isRowSelected(int row) const
{
    return row >= 0 && row < rowCount() && m_rows[static_cast<std::size_t>(row)].selected;
}

void DocumentList::setRowSelected(int row, bool selected)
{
    if (row < 0 || row >= rowCount())
        return;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    // Setting the state the row already has sends no notification.
    if (r.selected == selected)
        return;
    r.selected = selected;
    if (m_listener)
        m_listener->selectionChanged();
}

int DocumentList::selectRecord(int record)
{
    const int row = recordToRow(record);
    if (row >= 0)
        setRowSelected(row, true);
    return row;
}

void DocumentList::selectAllRows()
{
    for (Row& row : m_rows)
        row.selected = true;
    // Notifies even when every row was already selected, or when the list is empty.
    if (m_listener)
        m_listener->selectionChanged();
}

void DocumentList::deselectAllRows()
{
    for (Row& row : m_rows)
        row.selected = false;
    if (m_listener)
        m_listener->selectionChanged();
}

int DocumentList::selectedCount() const
{
    int count = 0;
    for (const Row& row : m_rows)
        count += row.selected ? 1 : 0;
    return count;
}

std::vector<int> DocumentList::selectedRows() const
{
    std::vector<int> rows;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].selected)
            rows.push_back(static_cast<int>(row));
    }
    return rows;
}

std::vector<int> DocumentList::selectedRecords() const
{
    std::vector<int> records;
    for (int row : selectedRows()) {
        // Rows whose slot is free are left out, so this can be shorter than selectedRows().
        if (const int record = rowToRecord(row); record >= 0)
            records.push_back(record);
    }
    return records;
}

// --- sort ----------------------------------------------------------------------------------

void DocumentList::sortByColumn(int column)
{
    if (m_listener)
        m_listener->layoutAboutToChange();
    // The texts are read once and exchanged with their rows, so the sort reads no record
    // twice and a record changed meanwhile cannot unsettle it.
    std::vector<std::string> texts;
    texts.reserve(m_rows.size());
    // The column's texts are indexed like m_rows, and every swap below exchanges both vectors at
    // the same places.
    for (int row = 0; row < rowCount(); ++row)
        texts.push_back(text(row, column));
    // With 0 or 1 rows nothing moves, but the direction still flips.
    if (rowCount() > 1)
        quicksort(0, rowCount() - 1, column, texts);
    rowsMoved();
    // Flips after every call, whatever the column, so sorting a second column after the first
    // comes out descending.
    m_ascending = !m_ascending;
    if (m_listener)
        m_listener->layoutChanged();
}

namespace
{

// A case-sensitive comparison of texts in the system's (UTF-8) encoding; byte order is the
// order of code points there.
int compareTexts(const std::string& a, const std::string& b)
{
    return a.compare(b);
}

} // namespace

void DocumentList::quicksort(int lo, int hi, int column, std::vector<std::string>& texts)
{
    if (lo >= hi)
        return;
    // Copied rather than referenced, because the swaps below can change the text at the middle
    // index.
    const std::string pivot = texts[static_cast<std::size_t>((lo + hi) / 2)];
    auto at = [&](int k) -> const std::string& { return texts[static_cast<std::size_t>(k)]; };
    int i = lo;
    int j = hi;
    while (i <= j) {
        if (m_ascending) {
            // The limits hi and lo stop a scan from running past the range when every text
            // compares the same way.
            while (i < hi && compareTexts(at(i), pivot) < 0)
                ++i;
            while (j > lo && compareTexts(at(j), pivot) > 0)
                --j;
        } else {
            while (i < hi && compareTexts(at(i), pivot) > 0)
                ++i;
            while (j > lo && compareTexts(at(j), pivot) < 0)
                --j;
        }
        if (i <= j) {
            // Equal texts are not swapped with each other, though both indices still move on.
            if (at(i) != at(j)) {
                std::swap(texts[static_cast<std::size_t>(i)], texts[static_cast<std::size_t>(j)]);
                std::swap(m_rows[static_cast<std::size_t>(i)], m_rows[static_cast<std::size_t>(j)]);
            }
            ++i;
            --j;
        }
    }
    // Recurses into the two parts left by the partition; a part of one element ends at once at the
    // lo >= hi test.
    if (lo < j)
        quicksort(lo, j, column, texts);
    if (i < hi)
        quicksort(i, hi, column, texts);
}

} // namespace sentorix
