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
#include "core/store/WatchSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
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
    // A document with its eight files: record, watch settings, content, middle, compared text
    // and the three previous versions.
    int addWithFiles(const DocumentRecord& record)
    {
        WatchSettings settings;
        settings.select = "#" + std::string(fieldText(record.displayName));
        const int slot = commands.addStagedRecord(record, settings);
        const std::string name(fieldText(record.displayName));
        writeFile(recordFilePath(dir.path(), name, kContentExtension), "content of " + name);
        writeFile(recordFilePath(dir.path(), name, kMiddleExtension), "middle");
        writeFile(recordFilePath(dir.path(), name, kTextExtension), "text of " + name);
        writeFile(recordFilePath(dir.path(), name, kPreviousExtension), "earlier " + name);
        writeFile(recordFilePath(dir.path(), name, kPreviousMiddleExtension), "earlier middle");
        writeFile(recordFilePath(dir.path(), name, kPreviousTextExtension), "earlier text");
        return slot;
    }
    WatchSettings watch(const std::string& name) const
    {
        const WatchFile file = loadWatchSettings(dir.path(), name);
        EXPECT_EQ(file.error, "") << name;
        return file.settings;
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
    EXPECT_TRUE(
        f.commands.applyEdit(doc, makeRecord("new", "http://a.b/", DocumentStatus::Waiting)));
    EXPECT_FALSE(f.exists("old", kDataExtension));
    EXPECT_FALSE(f.exists("old", kContentExtension));
    EXPECT_FALSE(f.exists("old", kTextExtension));
    // The edited document is fetched again: no earlier version of another content remains.
    for (const char* extension :
         {kPreviousExtension, kPreviousMiddleExtension, kPreviousTextExtension}) {
        EXPECT_FALSE(f.exists("old", extension)) << extension;
        EXPECT_FALSE(f.exists("new", extension)) << extension;
    }
    EXPECT_TRUE(f.exists("old", kMiddleExtension)) << "the MiddleFile stays behind";
    EXPECT_TRUE(f.exists("new", kDataExtension));
    EXPECT_EQ(f.table.displayName(doc), "new");
    EXPECT_EQ(f.view.redrawn, std::vector<int>{doc});
    // The watch settings go with the new name.
    EXPECT_FALSE(f.exists("old", kWatchExtension));
    EXPECT_EQ(f.watch("new").select, "#old");

    // Unchanged: the files are deleted and the .data written again; the settings stay.
    EXPECT_TRUE(f.commands.applyEdit(doc, f.table.get(doc)));
    EXPECT_TRUE(f.exists("new", kDataExtension));
    EXPECT_EQ(f.watch("new").select, "#old");
}

TEST(DocumentCommands, EditCarriesOrReplacesTheWatchSettings)
{
    struct Case {
        const char* what;
        std::string newName;
        std::optional<std::string> select; // new settings given: their selector
        bool oldHasFile;
        bool staleFileUnderNewName;
        std::string expected; // the selector under the new name ("" : no file)
    };
    const std::vector<Case> cases = {
        {"renamed, carried", "b", std::nullopt, true, false, "#a"},
        {"renamed over a stale file", "b", std::nullopt, true, true, "#a"},
        {"renamed without a file leaves none", "b", std::nullopt, false, true, ""},
        {"renamed with new settings", "b", "#new", true, true, "#new"},
        {"renamed with the defaults", "b", "", true, true, ""},
        {"same name, new settings", "a", "#new", true, false, "#new"},
        {"same name, defaults", "a", "", true, false, ""},
    };
    for (const Case& c : cases) {
        CommandsFixture f;
        const int doc = f.addWithFiles(makeRecord("a"));
        if (!c.oldHasFile) {
            ASSERT_TRUE(saveWatchSettings(f.dir.path(), "a", WatchSettings{}));
        }
        if (c.staleFileUnderNewName)
            writeFile(recordFilePath(f.dir.path(), c.newName, kWatchExtension),
                      R"({"select": "#stale"})");
        std::optional<WatchSettings> settings;
        if (c.select) {
            settings.emplace();
            settings->select = *c.select;
        }
        EXPECT_TRUE(f.commands.applyEdit(doc, makeRecord(c.newName), settings)) << c.what;
        EXPECT_EQ(f.exists(c.newName, kWatchExtension), !c.expected.empty()) << c.what;
        EXPECT_EQ(f.watch(c.newName).select, c.expected) << c.what;
        if (c.newName != "a") {
            EXPECT_FALSE(f.exists("a", kWatchExtension)) << c.what;
        }
    }
}

TEST(DocumentCommands, NewSettingsAloneDropTheComparedTextOnlyWhenTheViewChanges)
{
    struct Case {
        const char* what;
        std::function<void(WatchSettings&)> change;
        bool textKept;
    };
    const std::vector<Case> cases = {
        {"another selector", [](WatchSettings& s) { s.select = "#b"; }, false},
        {"a pattern more", [](WatchSettings& s) { s.ignore = {"x"}; }, false},
        {"rendered", [](WatchSettings& s) { s.render = true; }, false},
        {"the schedule", [](WatchSettings& s) { s.everyMinutes = 60; }, true},
        {"tries and sound",
         [](WatchSettings& s) {
             s.tries = 3;
             s.sound = "bell.oga";
         },
         true},
    };
    for (const Case& c : cases) {
        CommandsFixture f;
        const int doc = f.addWithFiles(makeRecord("a"));
        WatchSettings settings = f.watch("a");
        c.change(settings);
        EXPECT_TRUE(f.commands.applyWatchSettings(doc, settings)) << c.what;
        EXPECT_EQ(f.watch("a"), settings) << c.what;
        EXPECT_EQ(f.exists("a", kTextExtension), c.textKept) << c.what;
        EXPECT_EQ(f.exists("a", kPreviousTextExtension), c.textKept) << c.what;
        EXPECT_TRUE(f.exists("a", kContentExtension)) << c.what << ": the content stays";
        EXPECT_TRUE(f.exists("a", kPreviousExtension)) << c.what;
    }
    // Settings that cannot be written change nothing.
    CommandsFixture f;
    const int doc = f.addWithFiles(makeRecord("a"));
    WatchSettings bad;
    bad.tries = 0;
    EXPECT_FALSE(f.commands.applyWatchSettings(doc, bad));
    EXPECT_EQ(f.watch("a").select, "#a");
    EXPECT_TRUE(f.exists("a", kTextExtension));
    EXPECT_FALSE(f.commands.applyEdit(doc, makeRecord("b"), bad));
    EXPECT_EQ(f.table.displayName(doc), "a");
    EXPECT_TRUE(f.exists("a", kDataExtension));
}

TEST(DocumentCommands, AddAndCopyWriteTheSettingsBeforeTheRecord)
{
    CommandsFixture f;
    const int source = f.addWithFiles(makeRecord("a"));
    EXPECT_EQ(f.watch("a").select, "#a");
    const int copy = f.commands.copyStagedRecord(source, makeRecord("b"));
    ASSERT_GE(copy, 0);
    EXPECT_EQ(f.watch("b").select, "#a") << "a copy watches as its source does";
    EXPECT_FALSE(f.exists("b", kTextExtension)) << "but fetches its own content";

    // A stale file under a new document's name is not taken for its settings.
    writeFile(recordFilePath(f.dir.path(), "c", kWatchExtension), R"({"text": true})");
    ASSERT_GE(f.commands.addStagedRecord(makeRecord("c")), 0);
    EXPECT_FALSE(f.exists("c", kWatchExtension));

    WatchSettings bad;
    bad.everyMinutes = -5;
    EXPECT_EQ(f.commands.addStagedRecord(makeRecord("d"), bad),
              DocumentCommands::kSettingsNotWritten);
    EXPECT_FALSE(f.exists("d", kDataExtension));
    EXPECT_EQ(f.list.rowCount(), 3);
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
        EXPECT_EQ(f.files(), 8 * (3 - c.removed)) << c.what;
        if (c.removed == 2) {
            EXPECT_EQ(rowRecords(f.list), std::vector<int>{1});
            EXPECT_FALSE(f.table.isUsed(0));
            EXPECT_FALSE(f.table.isUsed(2));
            EXPECT_TRUE(f.exists("b", kContentExtension));
            EXPECT_TRUE(f.exists("b", kPreviousExtension));
            EXPECT_FALSE(f.exists("a", kPreviousExtension));
            EXPECT_FALSE(f.exists("c", kPreviousMiddleExtension));
            for (const char* extension :
                 {kWatchExtension, kTextExtension, kPreviousTextExtension}) {
                EXPECT_TRUE(f.exists("b", extension)) << extension;
                EXPECT_FALSE(f.exists("a", extension)) << extension;
                EXPECT_FALSE(f.exists("c", extension)) << extension;
            }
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
