// The document commands without a window, on a temporary DataFolder: storing a staged record,
// the edit's file deletions, Delete with its confirmation, marking, and what Open hands over.
#include "DataTestHelpers.h"
#include "tests/support/TestSupport.h"

#include "common/FixedText.h"
#include "core/store/DocumentCommands.h"
#include "core/store/DocumentList.h"
#include "core/store/DocumentTable.h"
#include "core/store/MonitorView.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// Records the boxes it is asked to show and answers them with `answer`.
class PromptView final : public MonitorView
{
public:
    MessageAnswer answer = MessageAnswer::Yes;
    std::vector<std::string> messages;
    std::vector<int> redrawn;

    void recordChanged(int record) override { redrawn.push_back(record); }
    void selectRecord(int) override {}
    void startBlink() override {}
    void openDocument(int, bool) override {}
    MessageAnswer showMessage(const std::string& text, MessageIcon, MessageButtons buttons) override
    {
        messages.push_back(text);
        return buttons == MessageButtons::YesNo ? answer : MessageAnswer::Ok;
    }
    void cancelPrompts() override {}
};

struct CommandsFixture {
    CommandsFixture() : table(8), list(table), commands(table, list, view, options, dir.path()) {}
    // A document with its five files: record, content, middle and both previous versions.
    int addWithFiles(const DocumentRecord& record)
    {
        const int slot = commands.addStagedRecord(record);
        const std::string name(fieldText(record.displayName));
        writeFile(recordFilePath(dir.path(), name, kContentExtension), "content of " + name);
        writeFile(recordFilePath(dir.path(), name, kMiddleExtension), "middle");
        writeFile(recordFilePath(dir.path(), name, kPreviousExtension), "earlier " + name);
        writeFile(recordFilePath(dir.path(), name, kPreviousMiddleExtension), "earlier middle");
        return slot;
    }
    bool exists(const std::string& name, const char* extension) const
    {
        return std::filesystem::exists(recordFilePath(dir.path(), name, extension));
    }
    int files() const
    {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

    TempDir dir;
    DocumentTable table;
    DocumentList list;
    PromptView view;
    OptionsStore options;
    DocumentCommands commands;
};

DocumentRecord fileRecord(const std::string& name, const std::string& location,
                          DocumentKind kind = DocumentKind::WebFile)
{
    DocumentRecord record = makeRecord(name, location, DocumentStatus::Waiting);
    record.kind = static_cast<int32_t>(kind);
    return record;
}

TEST(DocumentCommands, AddStoresSlotRowAndFile)
{
    CommandsFixture f;
    f.table.put(0, makeRecord("first"));
    f.list.appendRow(0);
    const int slot = f.commands.addStagedRecord(makeRecord("second"));
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(f.list.recordToRow(1), 1);
    EXPECT_TRUE(f.exists("second", kDataExtension));

    for (int i = 2; i < f.table.capacity(); ++i)
        ASSERT_GE(f.commands.addStagedRecord(makeRecord("n" + std::to_string(i))), 0);
    EXPECT_EQ(f.commands.addStagedRecord(makeRecord("full")), -1);
    EXPECT_EQ(f.list.rowCount(), f.table.capacity());
    EXPECT_FALSE(f.exists("full", kDataExtension));
}

TEST(DocumentCommands, EditDeletesDataContentAndPreviousVersionsUnderTheOldNameOnly)
{
    CommandsFixture f;
    const int doc = f.addWithFiles(makeRecord("old"));
    f.commands.applyEdit(doc, makeRecord("new", "http://a.b/", DocumentStatus::Waiting));
    EXPECT_FALSE(f.exists("old", kDataExtension));
    EXPECT_FALSE(f.exists("old", kContentExtension));
    // The edited document is fetched again: no earlier version of another content remains.
    EXPECT_FALSE(f.exists("old", kPreviousExtension));
    EXPECT_FALSE(f.exists("old", kPreviousMiddleExtension));
    EXPECT_FALSE(f.exists("new", kPreviousExtension));
    EXPECT_TRUE(f.exists("old", kMiddleExtension)) << "the MiddleFile stays behind";
    EXPECT_TRUE(f.exists("new", kDataExtension));
    EXPECT_EQ(f.table.displayName(doc), "new");
    EXPECT_EQ(f.view.redrawn, std::vector<int>{doc});

    // Unchanged: the files are deleted and the .data written again.
    f.commands.applyEdit(doc, f.table.get(doc));
    EXPECT_TRUE(f.exists("new", kDataExtension));
}

TEST(DocumentCommands, DeleteAsksOnceAndRemovesRowsRecordsAndFiles)
{
    struct Case {
        const char* what;
        std::vector<int> selectedRows;
        MessageAnswer answer;
        std::vector<std::string> messages;
        int removed;
    };
    const std::vector<Case> cases = {
        {"nothing selected", {}, MessageAnswer::Yes, {kSelectToDeleteText}, 0},
        {"answered No", {0, 2}, MessageAnswer::No, {kConfirmDeleteText}, 0},
        {"two rows", {0, 2}, MessageAnswer::Yes, {kConfirmDeleteText}, 2},
    };
    for (const Case& c : cases) {
        CommandsFixture f;
        for (const char* name : {"a", "b", "c"})
            f.addWithFiles(makeRecord(name));
        for (int row : c.selectedRows)
            f.list.setRowSelected(row, true);
        f.view.answer = c.answer;
        EXPECT_EQ(f.commands.deleteSelected(), c.removed) << c.what;
        EXPECT_EQ(f.view.messages, c.messages) << c.what;
        EXPECT_EQ(f.list.rowCount(), 3 - c.removed) << c.what;
        EXPECT_EQ(f.files(), 5 * (3 - c.removed)) << c.what;
        if (c.removed == 2) {
            EXPECT_EQ(rowRecords(f.list), std::vector<int>{1});
            EXPECT_FALSE(f.table.isUsed(0));
            EXPECT_FALSE(f.table.isUsed(2));
            EXPECT_TRUE(f.exists("b", kContentExtension));
            EXPECT_TRUE(f.exists("b", kPreviousExtension));
            EXPECT_FALSE(f.exists("a", kPreviousExtension));
            EXPECT_FALSE(f.exists("c", kPreviousMiddleExtension));
        }
    }
}

TEST(DocumentCommands, MarkingSetsCheckedWithoutSaving)
{
    CommandsFixture f;
    const int a =
        f.commands.addStagedRecord(makeRecord("a", "http://a.b/", DocumentStatus::Changed));
    const int b =
        f.commands.addStagedRecord(makeRecord("b", "http://a.b/", DocumentStatus::Unavailable));
    EXPECT_FALSE(f.commands.markSelectedChecked());
    EXPECT_EQ(f.view.messages, std::vector<std::string>{kSelectToMarkText});
    f.list.setRowSelected(f.list.recordToRow(b), true);
    EXPECT_TRUE(f.commands.markSelectedChecked());
    EXPECT_EQ(f.table.status(a), DocumentStatus::Changed);
    EXPECT_EQ(f.table.status(b), DocumentStatus::Checked);
    f.list.deselectAllRows();
    f.commands.markAllChecked();
    EXPECT_EQ(f.table.status(a), DocumentStatus::Checked);
    EXPECT_EQ(f.view.redrawn, (std::vector<int>{b, a, b}));
    DocumentTable reloaded(8);
    loadAllRecords(reloaded, f.dir.path(), nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(reloaded.status(i), DocumentStatus::Checked) << "not saved";
}

TEST(DocumentCommands, OpenTargets)
{
    struct Case {
        const char* what;
        DocumentRecord record;
        bool withContent;
        bool opens;
        OpenTarget::Kind kind;
        std::string text; // the address, or how the viewing copy's name ends
        std::vector<std::string> messages;
    };
    DocumentRecord account = makeAccountRecord("acct", "al ice", "p@ss:/word");
    setFieldText(account.location, "https://host/path?q=1");
    account.kind = static_cast<int32_t>(DocumentKind::WebPage);
    const std::vector<Case> cases = {
        {"a web page opens its address",
         makeRecord("page", "www.example.com/x"),
         false,
         true,
         OpenTarget::Kind::Address,
         "http://www.example.com/x",
         {}},
        {"an account goes between prefix and rest, encoded",
         account,
         false,
         true,
         OpenTarget::Kind::Address,
         "https://al%20ice:p%40ss%3A%2Fword@host/path?q=1",
         {}},
        {"a web file opens its viewing copy",
         fileRecord("file", "http://h/dir/report.pdf"),
         true,
         true,
         OpenTarget::Kind::File,
         "_report.pdf",
         {}},
        {"a local file with backslashes",
         fileRecord("local", "C:\\docs\\a.txt", DocumentKind::LocalFile),
         true,
         true,
         OpenTarget::Kind::File,
         "_a.txt",
         {}},
        {"never downloaded",
         fileRecord("fresh", "http://h/a.pdf"),
         false,
         false,
         OpenTarget::Kind::File,
         "",
         {kNotDownloadedText}},
        {"no separator after the first byte",
         fileRecord("flat", "/nofolder"),
         true,
         false,
         OpenTarget::Kind::File,
         "",
         {kInvalidLocationText}},
        {"a control byte in the address",
         makeRecord("bad", "www.a.b/\nx"),
         false,
         false,
         OpenTarget::Kind::Address,
         "",
         {}},
    };
    for (const Case& c : cases) {
        CommandsFixture f;
        const int doc =
            c.withContent ? f.addWithFiles(c.record) : f.commands.addStagedRecord(c.record);
        OpenTarget target;
        EXPECT_EQ(f.commands.openTarget(doc, true, target), c.opens) << c.what;
        EXPECT_EQ(f.view.messages, c.messages) << c.what;
        if (!c.opens)
            continue;
        EXPECT_EQ(target.kind, c.kind) << c.what;
        if (c.kind == OpenTarget::Kind::Address) {
            EXPECT_EQ(target.text, c.text) << c.what;
        } else {
            const std::string name = std::filesystem::path(target.text).filename().string();
            EXPECT_EQ(name.rfind("KTP", 0), 0u) << c.what << ": " << name;
            EXPECT_TRUE(name.ends_with(c.text)) << c.what << ": " << name;
            EXPECT_EQ(std::filesystem::path(target.text).parent_path(), f.dir.path()) << c.what;
            EXPECT_EQ(readFile(target.text),
                      "content of " + std::string(fieldText(c.record.displayName)))
                << c.what;
        }
    }
}

TEST(DocumentCommands, OpenMarksCheckedAndStaysQuietWithSeveralRows)
{
    CommandsFixture f;
    const int page =
        f.commands.addStagedRecord(makeRecord("page", "a.b/", DocumentStatus::Unavailable));
    const int fresh = f.commands.addStagedRecord(fileRecord("fresh", "http://h/a.pdf"));
    std::vector<std::string> opened;
    const auto desktop = [&](const OpenTarget& t) { opened.push_back(t.text); };

    f.commands.openSelected(desktop);
    EXPECT_EQ(f.view.messages, std::vector<std::string>{kSelectToOpenText});

    f.view.messages.clear();
    f.list.selectAllRows();
    f.commands.openSelected(desktop);
    EXPECT_TRUE(f.view.messages.empty()) << "several rows: failures are skipped in silence";
    EXPECT_EQ(opened, std::vector<std::string>{"http://a.b/"});
    EXPECT_EQ(f.table.status(page), DocumentStatus::Checked) << "markCheckedWhenOpened is 1";
    EXPECT_EQ(f.table.status(fresh), DocumentStatus::Waiting) << "not opened, not marked";

    OptionsRecord o = f.options.get();
    o.markCheckedWhenOpened = 0;
    f.options.set(o);
    f.table.setStatus(page, DocumentStatus::Changed);
    EXPECT_TRUE(f.commands.openDocument(page, true, desktop));
    EXPECT_EQ(f.table.status(page), DocumentStatus::Changed);
}

} // namespace
