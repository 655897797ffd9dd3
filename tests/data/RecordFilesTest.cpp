// Records on disk: what saveRecord writes, which ".data" files loadAllRecords takes and how it
// treats files it cannot trust, the save at exit, and a save that fails half-way.
#include "DataTestHelpers.h"
#include "tests/support/TestSupport.h"

#include "common/FixedText.h"
#include "core/store/DocumentTable.h"
#include "core/store/RecordFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// Path of a record's file: its display name followed by ".data".
std::string dataFile(const TempDir& dir, const std::string& name)
{
    return dir.file(name + ".data");
}

TEST(RecordFiles, SavedRecordIsTheWholeLayoutWithCredentialsScrambled)
{
    TempDir dir;
    DocumentTable table(4);
    const DocumentRecord plain = makeAccountRecord("Report", "alice", "s3cret");
    table.put(1, plain);
    // saveRecord names the file after the slot's display name, not after the slot number.
    saveRecord(table, 1, dir.path());

    const std::string bytes = readFile(dataFile(dir, "Report"));
    // The file holds exactly one record, with no header or trailer.
    ASSERT_EQ(bytes.size(), sizeof(DocumentRecord));
    DocumentRecord onDisk;
    std::memcpy(&onDisk, bytes.data(), sizeof onDisk);
    EXPECT_EQ(fieldText(onDisk.displayName), "Report");
    // The first byte of each credential field holds the length of the plain text (5 for "alice", 6
    // for "s3cret"), and the text after it is not stored as written.
    EXPECT_EQ(onDisk.userName[0], 5);
    EXPECT_EQ(onDisk.userName[1], 'e');
    EXPECT_EQ(onDisk.password[0], 6);
    EXPECT_EQ(bytes.find("alice"), std::string::npos);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    // Everything outside the credentials is stored as it lies in memory.
    EXPECT_EQ(bytes.substr(0, offsetof(DocumentRecord, userName)),
              recordBytes(plain).substr(0, offsetof(DocumentRecord, userName)));
    // lastCheck begins where the credentials end, so these two checks cover every byte outside
    // userName and password.
    EXPECT_EQ(bytes.substr(offsetof(DocumentRecord, lastCheck)),
              recordBytes(plain).substr(offsetof(DocumentRecord, lastCheck)));
    // The slot itself kept its plain text.
    EXPECT_EQ(recordBytes(table.get(1)), recordBytes(plain));
}

TEST(RecordFiles, RecordWithoutAccountHasAllZeroCredentialFieldsOnDisk)
{
    TempDir dir;
    DocumentTable table(1);
    DocumentRecord record = makeRecord("Plain");
    // Left-overs of an account that was switched off must not reach the disk.
    setFieldText(record.userName, "old-user");
    setFieldText(record.password, "old-password");
    table.put(0, record);
    // A record without an account gets zeroed credentials in its file, whatever its memory holds.
    saveRecord(table, 0, dir.path());

    const std::string bytes = readFile(dataFile(dir, "Plain"));
    ASSERT_EQ(bytes.size(), sizeof(DocumentRecord));
    // The 1024 bytes from userName on are all zero, although both fields held text.
    EXPECT_EQ(bytes.substr(offsetof(DocumentRecord, userName), 1024), std::string(1024, '\0'));
}

TEST(RecordFiles, SaveAndLoadRoundTripInFileSystemOrder)
{
    TempDir dir;
    DocumentTable saved(8);
    // A 127-letter user name and an empty password must come back unchanged after scrambling and
    // loading.
    saved.put(0, makeAccountRecord("Ftp", std::string(127, 'u'), ""));
    saved.put(3, makeRecord("Web", "https://example.org/", DocumentStatus::Changed));
    saved.put(5, makeRecord("Gone", "http://gone/", DocumentStatus::Unavailable));
    // Only slots 0, 3 and 5 are used, so three files are written.
    for (int i = 0; i < saved.capacity(); ++i) {
        if (saved.isUsed(i))
            saveRecord(saved, i, dir.path());
    }

    DocumentTable loaded(8);
    DocumentList view(loaded);
    // Loading packs the records into slots 0, 1 and 2 from the start, whatever slots they were
    // saved from.
    ASSERT_EQ(loadAllRecords(loaded, dir.path(), &view), 3);
    EXPECT_EQ(rowRecords(view), (std::vector<int>{0, 1, 2}));
    // Slot 3 stays empty even though a record was saved from it.
    EXPECT_FALSE(loaded.isUsed(3));

    // Each loaded slot equals one saved record, statuses included.
    int matched = 0;
    // The load order follows the folder listing, so records are matched by display name rather
    // than by slot.
    for (int j = 0; j < 3; ++j) {
        for (int i : {0, 3, 5}) {
            if (loaded.displayName(j) == saved.displayName(i)) {
                EXPECT_EQ(recordBytes(loaded.get(j)), recordBytes(saved.get(i))) << i;
                ++matched;
            }
        }
    }
    EXPECT_EQ(matched, 3);
}

TEST(RecordFiles, OnlyRegularDataFilesOfAWholeRecordAreLoaded)
{
    TempDir dir;
    const std::string whole = recordBytes(makeRecord("Whole"));
    writeFile(dataFile(dir, "Whole"), whole);
    // 4631 bytes is one byte short of a record, so this file is skipped.
    writeFile(dataFile(dir, "Short"), recordBytes(makeRecord("Short")).substr(0, 4631));
    writeFile(dataFile(dir, "Empty"), "");
    // A file longer than a record is loaded; the extra 900 bytes are ignored.
    writeFile(dataFile(dir, "Long"), recordBytes(makeRecord("Long")) + std::string(900, 'x'));
    writeFile(dir.file("Other.dat"), recordBytes(makeRecord("Other")));
    // The name does not end in ".data", so this file is not read.
    writeFile(dir.file("Whole.data.bak"), recordBytes(makeRecord("Backup")));
    std::filesystem::create_directory(dir.file("Folder.data"));
    ASSERT_EQ(::mkfifo(dir.file("Pipe.data").c_str(), 0600), 0); // must not block the load

    DocumentTable table(16);
    DocumentList view(table);
    // Only Whole and Long count; the directory and the pipe are skipped along with the wrong names
    // and sizes.
    ASSERT_EQ(loadAllRecords(table, dir.path(), &view), 2);
    // Which file lands in which slot depends on the folder order, so the names are sorted before
    // comparing.
    std::vector<std::string> names = {table.displayName(0), table.displayName(1)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Long", "Whole"}));
}

TEST(RecordFiles, UntrustedRecordsAreTerminatedOrSkipped)
{
    TempDir dir;
    // No terminator anywhere: a name of 511 letters, every other byte 0xFF (negative
    // credential counts, unknown kind).
    std::string unterminated(sizeof(DocumentRecord), '\xFF');
    std::fill_n(unterminated.begin() + offsetof(DocumentRecord, displayName),
                sizeof DocumentRecord::displayName, 'A');
    writeFile(dataFile(dir, "Garbage"), unterminated);
    // Names that cannot be a file name of the folder, or that another record already has.
    writeFile(dataFile(dir, "NoName"), recordBytes(makeRecord("")));
    writeFile(dataFile(dir, "Escape"), recordBytes(makeRecord("../../outside")));
    writeFile(dataFile(dir, "First"), recordBytes(makeRecord("Twin")));
    // Names that differ only in case count as the same name, so only one of these two is loaded.
    writeFile(dataFile(dir, "Second"), recordBytes(makeRecord("TWIN")));

    DocumentTable table(16);
    // Garbage and one twin are loaded; the empty name and the name with path parts are skipped.
    ASSERT_EQ(loadAllRecords(table, dir.path(), nullptr), 2);
    // A 511-letter name marks the garbage record, whichever slot the folder order put it in.
    int garbage = table.displayName(0).size() == 511 ? 0 : 1;
    const DocumentRecord record = table.get(garbage);
    // Each text field ends up terminated in its last byte: 511 letters of a 512-byte field, or
    // 1023 of the 1024 bytes of middleStart.
    EXPECT_EQ(fieldText(record.displayName), std::string(511, 'A'));
    EXPECT_EQ(fieldText(record.location).size(), 511u);
    EXPECT_EQ(fieldText(record.lastCheck).size(), 511u);
    EXPECT_EQ(fieldText(record.countString).size(), 511u);
    EXPECT_EQ(fieldText(record.middleStart).size(), 1023u);
    EXPECT_EQ(fieldText(record.middleEnd).size(), 511u);
    // Credential fields whose length bytes are negative load as empty text.
    EXPECT_EQ(fieldText(record.userName), "");
    EXPECT_EQ(fieldText(record.password), "");
    // Kind and status numbers outside the known values read as "Unknown".
    EXPECT_EQ(kindText(record.kind), "Unknown");
    EXPECT_EQ(statusText(record.status), "Unknown");
    EXPECT_EQ(table.displayName(1 - garbage).size(), 4u); // one of the twins
}

// A record file that is not loaded is named with its reason, and left as it is: a short file,
// a link, and names that would reach a terminal or a tab-separated list as commands or columns.
TEST(RecordFiles, SkippedRecordFilesAreNamedWithTheirReasonAndKept)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string whole = recordBytes(makeRecord("Whole"));
    writeFile(dataFile(dir, "Whole"), whole);
    writeFile(elsewhere.file("target"), recordBytes(makeRecord("Target")));
    // Each case gives a file name, its bytes and the expected reason; a null reason means the
    // reason text is not checked.
    const struct {
        const char* file;
        std::string bytes; // empty: a link to a record elsewhere
        const char* reason;
    } cases[] = {
        {"Short", whole.substr(0, 4000), "it holds 4000 bytes, less than a record's 4632"},
        {"Empty", std::string(), nullptr},
        {"Linked", "", "it is a symbolic link"},
        {"Escape", recordBytes(makeRecord("evil\x1b]0;pwned\x07")),
         "its display name holds a control character"},
        {"Bell", recordBytes(makeRecord("ding\x07")), "its display name holds a control character"},
        {"Tab", recordBytes(makeRecord("two\tcolumns")),
         "its display name holds a control character"},
        {"Latin1", recordBytes(makeRecord("caf\xE9")), "its display name is not valid UTF-8"},
        {"Twin", recordBytes(makeRecord("WHOLE")), "another record has the same display name"},
    };
    for (const auto& c : cases) {
        // The link points at a whole record in another folder, yet the loader must refuse it.
        if (std::string(c.file) == "Linked")
            ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dataFile(dir, c.file).c_str()),
                      0);
        else
            writeFile(dataFile(dir, c.file), c.bytes);
    }

    DocumentTable table(16);
    std::vector<std::string> problems;
    // The twin may be read before the record it repeats: one of the two is loaded.
    ASSERT_EQ(loadAllRecords(table, dir.path(), nullptr, {}, &problems), 1);
    // All problem lines joined together, used in failure messages and in the twin search.
    const std::string all = [&] {
        std::string joined;
        for (const std::string& p : problems)
            joined += p + "\n";
        return joined;
    }();
    for (const auto& c : cases) {
        // Each problem line starts with the file name followed by ".data is not loaded: ".
        const std::string prefix = std::string(c.file) + ".data is not loaded: ";
        const auto found =
            std::find_if(problems.begin(), problems.end(),
                         [&](const std::string& p) { return p.rfind(prefix, 0) == 0; });
        if (std::string(c.file) == "Twin") {
            // Whichever of the two came second is the one named.
            const bool named =
                found != problems.end() ||
                all.find("Whole.data is not loaded: another record") != std::string::npos;
            EXPECT_TRUE(named) << all;
            continue;
        }
        ASSERT_NE(found, problems.end()) << c.file << " is not named in:\n" << all;
        // Cases with a reason must show it right after a colon.
        if (c.reason) {
            EXPECT_NE(found->find(std::string(": ") + c.reason), std::string::npos) << *found;
        }
        EXPECT_NE(found->find("the file is left as it is"), std::string::npos) << *found;
        // A problem line is printable as it stands.
        EXPECT_EQ(printableText(*found), *found);
    }
    // There is exactly one line per case: eight skipped files plus whichever of Whole and Twin
    // came second.
    EXPECT_EQ(problems.size(), std::size(cases)) << all;
    // Nothing was removed or rewritten.
    EXPECT_EQ(readFile(dataFile(dir, "Short")), whole.substr(0, 4000));
    EXPECT_TRUE(std::filesystem::is_symlink(dataFile(dir, "Linked")));
    // The nine case files plus Whole.data are all still present.
    EXPECT_EQ(listFolder(dir.path()).size(), std::size(cases) + 1);
}

TEST(RecordFiles, MoreFilesThanSlotsFillTheTableAndLeaveTheRest)
{
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        writeFile(dataFile(dir, "D" + std::to_string(i)),
                  recordBytes(makeRecord("D" + std::to_string(i))));

    DocumentTable table(3);
    DocumentList view(table);
    // Loading stops once every slot is filled; the other two files are left unread.
    EXPECT_EQ(loadAllRecords(table, dir.path(), &view), 3);
    EXPECT_EQ(rowRecords(view), (std::vector<int>{0, 1, 2}));
    // findFreeSlot returns -1 once the table is full.
    EXPECT_EQ(table.findFreeSlot(), -1);
    EXPECT_EQ(listFolder(dir.path()).size(), 5u); // nothing removed
}

TEST(RecordFiles, EmptyOrMissingFolderGivesAnEmptyTable)
{
    TempDir dir;
    DocumentTable table(4);
    DocumentList view(table);
    EXPECT_EQ(loadAllRecords(table, dir.path(), &view), 0);
    // A folder that does not exist also yields 0 rather than an error.
    EXPECT_EQ(loadAllRecords(table, dir.file("missing"), &view), 0);
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_EQ(table.findFreeSlot(), 0);
}

TEST(RecordFiles, ExitSaveWritesEveryUsedSlotWithRetrievingStoredAsWaiting)
{
    TempDir dir;
    DocumentTable table(6);
    table.put(0, makeRecord("Busy", "http://busy/", DocumentStatus::Retrieving));
    table.put(2, makeRecord("Changed", "http://c/", DocumentStatus::Changed));
    table.put(4, makeAccountRecord("Account", "bob", "pw"));
    // 250 letters plus the five characters of ".data" make a file name of 255.
    const std::string longest(255 - 5, 'n'); // the longest name a file of the folder can have
    table.put(5, makeRecord(longest));
    // Writes one file for each used slot; slots 1 and 3 are empty and produce no file.
    saveAllRecordsOnExit(table, dir.path());

    EXPECT_EQ(
        listFolder(dir.path()),
        (std::vector<std::string>{"Account.data", "Busy.data", "Changed.data", longest + ".data"}));
    DocumentTable loaded(6);
    ASSERT_EQ(loadAllRecords(loaded, dir.path(), nullptr), 4);
    for (int j = 0; j < 4; ++j) {
        const DocumentRecord record = loaded.get(j);
        const std::string name(fieldText(record.displayName));
        if (name == "Busy") {
            // A record saved while retrieving is stored as waiting.
            EXPECT_EQ(record.status, static_cast<int32_t>(DocumentStatus::Waiting));
        } else if (name == "Changed") {
            EXPECT_EQ(record.status, static_cast<int32_t>(DocumentStatus::Changed));
        } else if (name != longest) {
            // Apart from Busy, Changed and the long name, the only record left must be the
            // account, whose credentials come back in plain text.
            ASSERT_EQ(name, "Account");
            EXPECT_EQ(fieldText(record.userName), "bob");
            EXPECT_EQ(fieldText(record.password), "pw");
        }
    }
}

TEST(RecordFiles, FailedSaveLeavesTheOldFileWhole)
{
    using Save = std::function<void(DocumentTable&, const std::string&)>;
    // Both ways of saving face the same failure and must leave the same result.
    const std::pair<const char*, Save> savers[] = {
        {"saveRecord", [](DocumentTable& t, const std::string& f) { saveRecord(t, 0, f); }},
        {"saveAllRecordsOnExit", saveAllRecordsOnExit},
    };
    for (const auto& [what, save] : savers) {
        TempDir dir;
        DocumentTable table(1);
        table.put(0, makeRecord("Doc", "http://old/"));
        save(table, dir.path());
        const std::string old = readFile(dataFile(dir, "Doc"));
        ASSERT_EQ(old, recordBytes(makeRecord("Doc", "http://old/"))) << what;

        // New bytes before and after the 1000 bytes the disk takes: a save that rewrites the
        // file must fail half-way, and one that changes it in place must undo its first write.
        DocumentRecord changed = makeRecord("Doc", "http://new/");
        setFieldText(changed.lastCheck, "2026/12/10 [11:00:00]");
        table.put(0, changed);
        // A 1000-byte file size limit is far below a record's size, so no save can finish writing;
        // the helper is expected to return 0.
        ASSERT_EQ(runWithFileSizeLimit(1000,
                                       [&, &save = save] {
                                           save(table, dir.path());
                                           return true;
                                       }),
                  0)
            << what;
        EXPECT_EQ(readFile(dataFile(dir, "Doc")), old) << what;
        // No temporary or journal file is left beside the record.
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"Doc.data"}) << what;

        // Without the limit the same save succeeds, so the earlier failure came from the limit
        // alone.
        save(table, dir.path());
        EXPECT_EQ(readFile(dataFile(dir, "Doc")), recordBytes(changed)) << what;
    }
}

} // namespace
