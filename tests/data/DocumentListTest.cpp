// The document list without a window: rows and records, the selection, the sort by a column
// (its direction flag and rows of equal text) and the enabling of commands by selection.
#include "DataTestHelpers.h"

#include "common/FixedText.h"
#include "core/store/DocumentList.h"
#include "core/store/DocumentTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

struct Doc {
    std::string name;
    DocumentStatus status;
};

// A table with one record per doc (slot = position) and a list with their rows in that order.
struct ListFixture {
    // Slot i of the table gets docs[i] and row i shows it, so at the start row i and record i are
    // the same number, which the expectations below rely on.
    explicit ListFixture(const std::vector<Doc>& docs) : table(16), list(table)
    {
        for (std::size_t i = 0; i < docs.size(); ++i) {
            table.put(static_cast<int>(i), makeRecord(docs[i].name, "http://a.b/", docs[i].status));
            list.appendRow(static_cast<int>(i));
        }
    }
    // Reads column c for each row in the list's current row order, so after a sort the vector
    // shows the order the list now displays rather than the order of the slots.
    std::vector<std::string> column(int c) const
    {
        std::vector<std::string> texts;
        for (int row = 0; row < list.rowCount(); ++row)
            texts.push_back(list.text(row, c));
        return texts;
    }
    // Declared before list because members are built in declaration order, and list is given this
    // table in the constructor, so the table must exist first.
    DocumentTable table;
    DocumentList list;
};

using S = DocumentStatus;

// Lookups run both ways, and both give -1 for any number that has no row, including negatives and
// numbers past the end.
TEST(DocumentList, RowsAndRecordsFindEachOther)
{
    ListFixture f({{"a", S::Checked}, {"b", S::Checked}});
    // Record 0 already has row 0, so the insert adds nothing and returns that row, even though
    // position 5 lies past the end; the count stays 2.
    EXPECT_EQ(f.list.insertRow(0, 5), 0) << "a record keeps its one row";
    EXPECT_EQ(f.list.rowCount(), 2);
    EXPECT_EQ(f.list.rowToRecord(1), 1);
    EXPECT_EQ(f.list.recordToRow(1), 1);
    EXPECT_EQ(f.list.rowToRecord(2), -1);
    EXPECT_EQ(f.list.rowToRecord(-1), -1);
    EXPECT_EQ(f.list.recordToRow(7), -1);
    // Freeing slot 1 leaves its row in place and only hides the record behind it; removeRow then
    // succeeds once and fails the second time because the row is gone.
    f.table.clear(1);
    EXPECT_EQ(f.list.rowToRecord(1), -1) << "a row whose slot was freed shows no record";
    EXPECT_TRUE(f.list.removeRow(1));
    EXPECT_FALSE(f.list.removeRow(1));
    EXPECT_EQ(rowRecords(f.list), std::vector<int>{0});
}

TEST(DocumentList, EveryRecordFindsItsRowAfterEveryKindOfChange)
{
    // Rows are looked up by record through an index: after each change every record of the
    // table, and numbers that are no slot, must find exactly the row a search would.
    ListFixture f({{"e", S::Checked}, {"d", S::Checked}, {"c", S::Checked}});
    // Records 3 to 7 get slots but no rows yet, so the check sees slots without rows as well as
    // slots with rows.
    for (int i = 3; i < 8; ++i)
        f.table.put(i, makeRecord("n" + std::to_string(i)));
    // The model of the list: after "insert in the middle" it is {4, 0, 5, 1, 2, 3}.
    std::vector<int> rows = {0, 1, 2}; // the records in row order
    const auto check = [&](const std::string& step) {
        // Two numbers below zero and two above the capacity are queried along with every slot, so
        // out-of-range records are checked after each step too.
        for (int record = -2; record < f.table.capacity() + 2; ++record) {
            const auto at = std::find(rows.begin(), rows.end(), record);
            // The expected row is the record's position in the model, or -1 when it is absent; for
            // example, with {4, 0, 5, 1, 2, 3}, record 5 expects row 2.
            const int expected = at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
            EXPECT_EQ(f.list.recordToRow(record), expected) << step << ", record " << record;
        }
    };
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"append",
         [&] {
             f.list.appendRow(3);
             rows.push_back(3);
         }},
        {"insert in front",
         [&] {
             f.list.insertRow(4, 0);
             rows.insert(rows.begin(), 4);
         }},
        {"insert in the middle",
         [&] {
             f.list.insertRow(5, 2);
             rows.insert(rows.begin() + 2, 5);
         }},
        {"insert again", [&] { f.list.insertRow(5, 0); }},
        {"remove",
         [&] {
             f.list.removeRow(1);
             rows.erase(rows.begin() + 1);
         }},
        {"sort",
         [&] {
             // The new order is read back from the list rather than predicted, so this step checks
             // only that the index follows each row to its new place.
             f.list.sortByColumn(kNameColumn);
             for (int row = 0; row < f.list.rowCount(); ++row)
                 rows[static_cast<std::size_t>(row)] = f.list.rowToRecord(row);
         }},
        {"append after the sort",
         [&] {
             f.list.appendRow(6);
             rows.push_back(6);
         }},
        {"clear",
         [&] {
             f.list.clear();
             rows.clear();
         }},
        {"append after clearing",
         [&] {
             f.list.appendRow(7);
             rows.push_back(7);
         }},
        {"a number that is no slot",
         [&] {
             // 99 lies outside the table and outside the check's range, so its own lookup is never
             // queried; the step checks that appending it leaves every other lookup as the model
             // says.
             f.list.appendRow(99);
             rows.push_back(99);
         }},
    };
    // The check runs once before any change and again after each step, in the listed order,
    // because every step builds on the rows the earlier ones left.
    check("start");
    for (const auto& [step, change] : steps) {
        change();
        check(step);
    }
}

TEST(DocumentList, ColumnTexts)
{
    DocumentTable table(4);
    DocumentList list(table);
    DocumentRecord odd = makeRecord("odd");
    // Status 9 and kind 7 are values the columns do not name, so both columns read "Unknown".
    odd.status = 9;
    odd.kind = 7;
    table.put(0, odd);
    DocumentRecord checked = makeRecord("checked", "http://a.b/", S::Changed);
    setFieldText(checked.lastCheck, "2011/05/07 [09:03:00]");
    table.put(1, checked);
    list.appendRow(0);
    list.appendRow(1);
    EXPECT_EQ(list.text(0, kNameColumn), "odd");
    EXPECT_EQ(list.text(0, kTypeColumn), "Unknown");
    EXPECT_EQ(list.text(0, kStatusColumn), "Unknown");
    EXPECT_EQ(list.text(0, kLastCheckColumn), "?");
    EXPECT_EQ(list.text(1, kTypeColumn), "Web Page");
    EXPECT_EQ(list.text(1, kStatusColumn), "** Changed");
    EXPECT_EQ(list.text(1, kLastCheckColumn), "2011/05/07 [09:03:00]");
    // Row 2 and column 4 are outside the list, and text answers with an empty string for them
    // instead of failing.
    EXPECT_EQ(list.text(2, kNameColumn), "");
    EXPECT_EQ(list.text(1, 4), "");
}

TEST(DocumentList, SelectionByRowAndRecord)
{
    ListFixture f({{"a", S::Checked}, {"b", S::Checked}, {"c", S::Checked}});
    EXPECT_EQ(f.list.selectedCount(), 0);
    f.list.setRowSelected(2, true);
    // selectRecord returns the row it selected, or -1 for a record without a row, and selects
    // nothing in that case.
    EXPECT_EQ(f.list.selectRecord(0), 0);
    EXPECT_EQ(f.list.selectRecord(9), -1);
    f.list.setRowSelected(5, true); // no such row: nothing
    // Row 2 was selected before row 0, yet both vectors come back ordered by row, not by the order
    // of selection.
    EXPECT_EQ(f.list.selectedRows(), (std::vector<int>{0, 2}));
    EXPECT_EQ(f.list.selectedRecords(), (std::vector<int>{0, 2}));
    // Removing row 0 drops record 0 from the selection and moves record 2 to row 1, so
    // selectAllRows afterwards covers the two rows that remain.
    f.list.removeRow(0);
    EXPECT_EQ(f.list.selectedRecords(), std::vector<int>{2})
        << "a removed row leaves the selection";
    f.list.selectAllRows();
    EXPECT_EQ(f.list.selectedCount(), 2);
    f.list.deselectAllRows();
    EXPECT_EQ(f.list.selectedCount(), 0);
}

struct SortCase {
    const char* what;
    std::vector<Doc> docs;
    // The same column may appear more than once, because a repeated click reverses the order.
    std::vector<int> columns;       // header clicks, in order
    std::vector<std::string> names; // the Name column after the clicks
};

TEST(DocumentList, SortByColumnTable)
{
    // In the equal-text cases every Status text is the same, so the expected Name order is the
    // input order in both directions, and a sort that swapped equal rows would fail them. "B"
    // sorting before "a" shows that capitals compare lower.
    const std::vector<SortCase> cases = {
        {"ascending by name",
         {{"b", S::Checked}, {"a", S::Checked}, {"c", S::Checked}},
         {kNameColumn},
         {"a", "b", "c"}},
        {"a second click sorts descending",
         {{"b", S::Checked}, {"a", S::Checked}, {"c", S::Checked}},
         {kNameColumn, kNameColumn},
         {"c", "b", "a"}},
        {"one flag for all columns: Status twice, then Name ascending again",
         {{"b", S::Changed}, {"c", S::Checked}, {"a", S::Unavailable}},
         {kStatusColumn, kStatusColumn, kNameColumn},
         {"a", "b", "c"}},
        {"changed and unavailable come before checked",
         {{"ok", S::Checked}, {"gone", S::Unavailable}, {"new", S::Changed}},
         {kStatusColumn},
         {"new", "gone", "ok"}},
        {"descending by status",
         {{"gone", S::Unavailable}, {"ok", S::Checked}, {"new", S::Changed}},
         {kStatusColumn, kStatusColumn},
         {"ok", "gone", "new"}},
        {"letter case counts: capitals first",
         {{"b", S::Checked}, {"B", S::Checked}, {"a", S::Checked}},
         {kNameColumn},
         {"B", "a", "b"}},
        {"equal texts are never exchanged",
         {{"d", S::Checked}, {"b", S::Checked}, {"a", S::Checked}, {"c", S::Checked}},
         {kStatusColumn},
         {"d", "b", "a", "c"}},
        {"equal texts are never exchanged, descending",
         {{"d", S::Checked}, {"b", S::Checked}, {"a", S::Checked}, {"c", S::Checked}},
         {kStatusColumn, kStatusColumn},
         {"d", "b", "a", "c"}},
        {"one row", {{"x", S::Checked}}, {kNameColumn, kNameColumn}, {"x"}},
        {"no rows", {}, {kNameColumn}, {}},
        {"many rows, reversed",
         {{"h", S::Checked},
          {"g", S::Checked},
          {"f", S::Checked},
          {"e", S::Checked},
          {"d", S::Checked},
          {"c", S::Checked},
          {"b", S::Checked},
          {"a", S::Checked}},
         {kNameColumn},
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
    };
    for (const SortCase& c : cases) {
        ListFixture f(c.docs);
        for (int column : c.columns)
            f.list.sortByColumn(column);
        EXPECT_EQ(f.column(kNameColumn), c.names) << c.what;
        // The shared flag is true after an even number of clicks and false after an odd one,
        // whatever the columns, even with no rows. After one click the rows are ascending but the
        // flag reads false, so it gives the direction the next click will take.
        EXPECT_EQ(f.list.sortAscending(), c.columns.size() % 2 == 0) << c.what;
    }
}

TEST(DocumentList, SortKeepsSelectionAndRecords)
{
    ListFixture f({{"c", S::Checked}, {"a", S::Checked}, {"b", S::Checked}});
    f.list.setRowSelected(0, true); // "c"
    f.list.sortByColumn(kNameColumn);
    EXPECT_EQ(f.column(kNameColumn), (std::vector<std::string>{"a", "b", "c"}));
    // Record 0 ("c") moves to row 2 and stays selected, while record 1 ("a") lands at row 0.
    EXPECT_EQ(f.list.selectedRows(), std::vector<int>{2});
    EXPECT_EQ(f.list.selectedRecords(), std::vector<int>{0});
    EXPECT_EQ(f.list.recordToRow(1), 0);
}

TEST(DocumentList, ListenerHearsEveryChange)
{
    // Logs each callback as a short code: "?" marks an about-to call, "+" and "-" an insert and a
    // remove with their row, "L" the layout and "S" the selection.
    struct Log final : DocumentListListener {
        std::vector<std::string> calls;
        void rowAboutToBeInserted(int row) override { calls.push_back("+?" + std::to_string(row)); }
        void rowInserted(int row) override { calls.push_back("+" + std::to_string(row)); }
        void rowAboutToBeRemoved(int row) override { calls.push_back("-?" + std::to_string(row)); }
        void rowRemoved(int row) override { calls.push_back("-" + std::to_string(row)); }
        void layoutAboutToChange() override { calls.push_back("L?"); }
        void layoutChanged() override { calls.push_back("L"); }
        void selectionChanged() override { calls.push_back("S"); }
    } log;
    ListFixture f({{"b", S::Checked}});
    f.list.setListener(&log);
    f.table.put(1, makeRecord("a"));
    f.list.insertRow(1, 0);
    f.list.setRowSelected(0, true);
    f.list.setRowSelected(0, true); // no change: no call
    // The sort gives one "L?"/"L" pair and no "S", although row 0 is selected when it runs.
    f.list.sortByColumn(kNameColumn);
    // Removing the selected row reports the removal first and then "S", because the selection
    // shrinks with it.
    f.list.removeRow(0);
    f.list.setListener(nullptr);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"+?0", "+0", "S", "L?", "L", "-?0", "-0", "S"}));
}

TEST(DocumentList, EnablingTable)
{
    struct Case {
        ListCommand command;
        bool none, one, two;
    };
    const std::vector<Case> cases = {
        {ListCommand::Open, false, true, true},
        {ListCommand::CheckSelected, false, true, true},
        {ListCommand::Delete, false, true, true},
        {ListCommand::MarkChecked, false, true, true},
        {ListCommand::Copy, false, true, false},
        {ListCommand::Properties, false, true, false},
        {ListCommand::SaveAs, false, true, false},
        {ListCommand::ContentHeader, false, true, false},
        {ListCommand::ComparedData, false, true, false},
        {ListCommand::Add, true, true, true},
    };
    for (const Case& c : cases) {
        const int id = static_cast<int>(c.command);
        EXPECT_EQ(isCommandEnabled(c.command, 0), c.none) << "command " << id;
        EXPECT_EQ(isCommandEnabled(c.command, 1), c.one) << "command " << id;
        EXPECT_EQ(isCommandEnabled(c.command, 2), c.two) << "command " << id;
        // Five selected rows must behave like two, so each command's rule depends only on whether
        // none, one or more than one row is selected.
        EXPECT_EQ(isCommandEnabled(c.command, 5), c.two) << "command " << id;
    }
}

} // namespace
