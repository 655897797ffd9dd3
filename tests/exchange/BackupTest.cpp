// Backups of the DataFolder: restored byte for byte into an empty folder, and refused whole when
// the archive is damaged or names a file a DataFolder would not hold.
#include "core/exchange/Backup.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <cstdio>
#include <map>
#include <string>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// Maps each entry name to its content, leaving out Sentorix.lock, so two folders can be compared
// byte for byte.
std::map<std::string, std::string> folderFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : listFolder(folder))
        if (name != "Sentorix.lock")
            files[name] = readFile(folder + "/" + name);
    return files;
}

// An archive with a valid checksum around `body` (the file records).
std::string archiveOf(const std::string& body, int count)
{
    // The header line starts the checksummed text, and the record body follows it directly.
    const std::string head = "sentorix-backup 1\n" + body;
    char sum[17];
    // The XXH64 hash with seed 0 is written as 16 zero-padded lowercase hex digits. sum holds
    // those 16 digits plus the terminating NUL.
    std::snprintf(sum, sizeof sum, "%016llx",
                  static_cast<unsigned long long>(XXH64(head.data(), head.size(), 0)));
    // The count is passed separately from the body, so a test can make the trailer disagree with
    // the records it holds.
    return head + "end " + std::to_string(count) + " " + sum + "\n";
}

std::string fileRecord(const std::string& name, const std::string& content)
{
    // A record is "file <name bytes> <content bytes>\n", then the name and content with no
    // separator, then "\n". For example, ("A.data", "new") gives "file 6 3\nA.data" followed by
    // "new\n".
    return "file " + std::to_string(name.size()) + " " + std::to_string(content.size()) + "\n" +
           name + content + "\n";
}

TEST(Backup, RestoreIntoAnEmptyFolderGivesTheSameFilesByteForByte)
{
    TempDir dir;
    const std::string data = dir.file("Sentorix");
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    writeFile(data + "/News.data", pattern(4632, 1));
    // The length 3 keeps the NUL byte. Without it the literal would stop before the LF and CR.
    writeFile(data + "/News.content", pattern(100000, 2) + std::string("\0\n\r", 3));
    writeFile(data + "/News.watch", "{\"version\":1,\"text\":true}");
    writeFile(data + "/News.prevtext", "");
    writeFile(data + "/Sentorix.ini", "[Options]\nPeriodic=1\n");
    writeFile(data + "/Sentorix.lock", "");
    writeFile(data + "/.News.data.ABC123", "a half-written sibling");
    // The link and the subfolder are each skipped with a note, which is why two notes are
    // expected.
    ASSERT_EQ(::symlink("/etc/passwd", (data + "/Link.data").c_str()), 0);
    ASSERT_EQ(::mkdir((data + "/sub").c_str(), 0700), 0);

    const BackupResult written = writeBackup(data, dir.file("backup.sentorix"));
    ASSERT_TRUE(written.ok) << written.error;
    // Five files are counted: the four News files and Sentorix.ini. The lock file and the dotted
    // sibling are left out without a note.
    EXPECT_EQ(written.files, 5);
    EXPECT_EQ(written.notes.size(), 2u); // the link and the folder

    const std::string target = dir.file("Empty");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    // The empty target shows no documents before the restore and shows them after it.
    EXPECT_FALSE(dataFolderHasDocuments(target));
    const BackupResult restored = restoreBackup(dir.file("backup.sentorix"), target);
    ASSERT_TRUE(restored.ok) << restored.error;
    // listFolder also lists the link, the subfolder and the dotted sibling, so they are erased
    // from the expectation.
    std::map<std::string, std::string> expected = folderFiles(data);
    expected.erase(".News.data.ABC123");
    expected.erase("Link.data");
    expected.erase("sub");
    EXPECT_EQ(folderFiles(target), expected);
    EXPECT_TRUE(dataFolderHasDocuments(target));
    // No folder of the restore is left beside it.
    EXPECT_EQ(listFolder(dir.path()).size(), 3u); // Sentorix, Empty, backup.sentorix
}

TEST(Backup, ABadArchiveLeavesTheDataFolderAsItWas)
{
    TempDir dir;
    const std::string data = dir.file("Sentorix");
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    writeFile(data + "/Old.data", "old");
    const std::string good = archiveOf(fileRecord("A.data", "new"), 1);
    std::string damaged = good;
    // Flipping the low bit of the first byte of "new" keeps every length but breaks the checksum.
    damaged[damaged.find("new")] ^= 1;
    // Each archive must be refused with an error that contains the given words, and Old.data must
    // remain the folder's only file.
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {damaged, "checksum"},
        {good + "x", "after the end"},
        {"sentorix-backup 2\nend 0 0\n", "newer version"},
        {"not an archive", "no header"},
        {archiveOf(fileRecord("../evil.data", "x"), 1), "not one of a data folder"},
        {archiveOf(fileRecord("a/b.data", "x"), 1), "not one of a data folder"},
        {archiveOf(fileRecord(std::string("a\0b", 3), "x"), 1), "not one of a data folder"},
        {archiveOf(fileRecord(".hidden", "x"), 1), "not one of a data folder"},
        {archiveOf(fileRecord("what?.data", "x"), 1), "not one of a data folder"},
        {archiveOf(fileRecord("A.data", "x") + fileRecord("A.data", "y"), 2), "twice"},
        {archiveOf(fileRecord("A.data", "x"), 2), "number of files"},
        {archiveOf("file 6 999999\nA.data", 1), "longer than the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        writeFile(dir.file("bad"), c.bytes);
        const BackupResult r = restoreBackup(dir.file("bad"), data);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(listFolder(data), std::vector<std::string>{"Old.data"});
    }
    // A symbolic link to an archive is refused as well.
    ASSERT_EQ(::symlink("bad", dir.file("link").c_str()), 0);
    EXPECT_FALSE(restoreBackup(dir.file("link"), data).ok);

    writeFile(dir.file("good"), good);
    ASSERT_TRUE(restoreBackup(dir.file("good"), data).ok);
    // A good restore replaces the folder's content: Old.data is gone and only A.data remains.
    EXPECT_EQ(folderFiles(data), (std::map<std::string, std::string>{{"A.data", "new"}}));
}

} // namespace
