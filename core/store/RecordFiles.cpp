#include "core/store/RecordFiles.h"

#include "common/DataFolder.h"
#include "common/DurableFile.h"
#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/store/DocumentList.h"
#include "core/store/DocumentTable.h"
#include "core/store/DocumentValidation.h"
#include "core/store/RecordJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sentorix
{

namespace
{

// A record read from a file may hold any bytes: every text field gets a terminator in its
// last byte, so the rest of the program can treat them as C strings.
void terminateTextFields(DocumentRecord& record)
{
    record.location[sizeof record.location - 1] = '\0';
    record.displayName[sizeof record.displayName - 1] = '\0';
    record.userName[sizeof record.userName - 1] = '\0';
    record.password[sizeof record.password - 1] = '\0';
    record.lastCheck[sizeof record.lastCheck - 1] = '\0';
    record.countString[sizeof record.countString - 1] = '\0';
    record.middleStart[sizeof record.middleStart - 1] = '\0';
    record.middleEnd[sizeof record.middleEnd - 1] = '\0';
}

// The form written to disk: credentials scrambled when an account is used and all zero when
// not (so no plain text ever reaches the disk), and Retrieving, which only means something
// while this process runs, stored as Waiting so the document is fetched again after a
// restart.
DocumentRecord storedForm(const DocumentRecord& record)
{
    DocumentRecord stored = record;
    if (stored.status == static_cast<int32_t>(DocumentStatus::Retrieving))
        stored.status = static_cast<int32_t>(DocumentStatus::Waiting);
    if (stored.useAccount == 1) {
        scrambleCredentials(stored);
    } else {
        std::memset(stored.userName, 0, sizeof stored.userName);
        std::memset(stored.password, 0, sizeof stored.password);
    }
    return stored;
}

// The stored form of `record` to write over the record file's `onDisk`: when the file holds the
// same credentials already, their scrambled bytes are kept, so a record whose account did not
// change differs from its file only where something else changed (scrambling draws new filler
// bytes each time).
DocumentRecord storedFormOver(const DocumentRecord& record, const DocumentRecord& onDisk)
{
    DocumentRecord stored = storedForm(record);
    if (record.useAccount != 1 || onDisk.useAccount != 1)
        return stored;
    DocumentRecord plain = onDisk;
    unscrambleCredentials(plain);
    if (std::memcmp(plain.userName, record.userName, sizeof plain.userName) == 0 &&
        std::memcmp(plain.password, record.password, sizeof plain.password) == 0) {
        std::memcpy(stored.userName, onDisk.userName, sizeof stored.userName);
        std::memcpy(stored.password, onDisk.password, sizeof stored.password);
    }
    return stored;
}

// The displayName becomes a file name in the DataFolder: it must not be empty (that marks a
// free slot) and must not lead out of the folder.
bool isUsableName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos;
}

std::string foldCase(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

bool hasDataExtension(std::string_view name)
{
    const std::string_view extension = kDataExtension;
    return name.size() >= extension.size() &&
           name.substr(name.size() - extension.size()) == extension;
}

enum class RecordFileKind {
    Loadable,  // a regular file of at least a record's size: its first 4632 bytes are the record
    Patchable, // exactly one record in a regular file with one name, reached without a link
};

// Reads the first 4632 bytes of a regular file of the folder, never through a link; false when
// it is not a file of the kind asked for or cannot be read, with the reason in `why` when given.
bool readRecordFile(int folderFd, const char* name, DocumentRecord& record,
                    RecordFileKind kind = RecordFileKind::Loadable,
                    std::optional<FileStamp>* stamp = nullptr, std::string* why = nullptr)
{
    const auto fail = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    if (stamp)
        stamp->reset();
    // O_NONBLOCK keeps a FIFO named like a record file from blocking the load.
    const int fd =
        ::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return fail(errno == ELOOP
                        ? "it is a symbolic link"
                        : std::string("it cannot be read (") + std::strerror(errno) + ")");
    struct stat st {
    };
    constexpr auto size = static_cast<off_t>(sizeof(DocumentRecord));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("it is not a regular file");
    }
    if (kind == RecordFileKind::Loadable ? st.st_size < size
                                         : st.st_size != size || st.st_nlink != 1) {
        ::close(fd);
        return fail("it holds " + std::to_string(st.st_size) + " bytes, less than a record's " +
                    std::to_string(size));
    }
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    std::size_t got = 0;
    bool ok = true;
    while (ok && got < sizeof(DocumentRecord)) {
        const ssize_t n = ::read(fd, bytes + got, sizeof(DocumentRecord) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok)
        return fail("it cannot be read whole");
    if (stamp)
        *stamp = fileStamp(st);
    return true;
}

// Why a loaded record's display name cannot name its files or be shown; empty when it can.
std::string unusableNameReason(std::string_view name)
{
    if (name.empty())
        return "it holds no display name";
    if (name.find('/') != std::string_view::npos)
        return "its display name holds a '/'";
    if (holdsControlCharacter(name))
        return "its display name holds a control character (a tab, a line break, ESC, ...)";
    if (!isValidUtf8(name))
        return "its display name is not valid UTF-8";
    return {};
}

// True when a record file is still the one its record was loaded from and already holds the
// record's stored form: that form has the digest the file's bytes had, and the file has the
// stamp it had then, is one record long and has no other name (as a patch needs). A record
// with an account never matches: its stored form draws new filler bytes each time.
bool fileHoldsAlready(int folderFd, const std::string& fileName,
                      const DocumentTable::LoadedFile& loaded, const DocumentRecord& record)
{
    const DocumentRecord stored = storedForm(record);
    if (bytesDigest(&stored, sizeof stored) != loaded.digest)
        return false;
    struct stat st {
    };
    return ::fstatat(folderFd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_nlink == 1 && st.st_size == static_cast<off_t>(sizeof(DocumentRecord)) &&
           fileStamp(st) == loaded.stamp;
}

} // namespace

std::string recordFilePath(const std::string& dataFolder, const std::string& displayName,
                           const char* extension)
{
    return joinPath(dataFolder, displayName + extension);
}

void removePreviousVersions(const std::string& dataFolder, const std::string& displayName)
{
    removeFile(recordFilePath(dataFolder, displayName, kPreviousExtension));
    removeFile(recordFilePath(dataFolder, displayName, kPreviousMiddleExtension));
    removeFile(recordFilePath(dataFolder, displayName, kPreviousTextExtension));
}

void saveRecord(const DocumentTable& table, int index, const std::string& dataFolder)
{
    // The stored form is made in a copy, so the slot keeps plain credentials for the workers.
    const DocumentRecord record = table.get(index);
    const std::string_view name = fieldText(record.displayName);
    if (!isUsableName(name))
        return;
    const DocumentRecord stored = storedForm(record);
    // Written through a temporary file and a rename: a failed write keeps the old record.
    writeFileReplacing(recordFilePath(dataFolder, std::string(name), kDataExtension), &stored,
                       sizeof stored);
}

int loadAllRecords(DocumentTable& table, const std::string& dataFolder, DocumentList* list,
                   const std::function<void(int)>& onLoaded, std::vector<std::string>* problems)
{
    DIR* folder = ::opendir(dataFolder.c_str());
    if (!folder)
        return 0;
    const int folderFd = ::dirfd(folder);

    // The file's name is not compared with the displayName it holds, but two records may not
    // share a name (their files would be the same), nor may a name be empty (a free slot) or
    // lead out of the folder: such records are skipped.
    std::unordered_set<std::string> names;
    int loaded = 0;
    while (loaded < table.capacity()) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry)
            break;
        if (entry->d_type == DT_DIR || !hasDataExtension(entry->d_name))
            continue;
        const auto skip = [&](const std::string& reason) {
            if (problems)
                problems->push_back(printableText(entry->d_name) + " is not loaded: " + reason +
                                    "; the file is left as it is");
        };
        DocumentRecord record;
        std::optional<FileStamp> stamp;
        std::string why;
        if (!readRecordFile(folderFd, entry->d_name, record, RecordFileKind::Loadable, &stamp,
                            &why)) {
            skip(why);
            continue;
        }
        const BlockDigest onDisk = bytesDigest(&record, sizeof record);
        terminateTextFields(record);
        unscrambleCredentials(record);
        const std::string_view name = fieldText(record.displayName);
        if (const std::string unusable = unusableNameReason(name); !unusable.empty()) {
            skip(unusable);
            continue;
        }
        if (!names.insert(foldCase(name)).second) {
            skip("another record has the same display name");
            continue;
        }
        table.put(loaded, record);
        if (stamp)
            table.setLoadedFile(loaded, {*stamp, onDisk});
        if (onLoaded)
            onLoaded(loaded);
        ++loaded;
    }
    ::closedir(folder);

    if (list) {
        for (int j = 0; j < loaded; ++j)
            list->insertRow(j, j);
    }
    return loaded;
}

void saveAllRecordsOnExit(DocumentTable& table, const std::string& dataFolder)
{
    // Workers may still run: the slots are left as they are, and a Retrieving status is
    // stored as Waiting (storedForm).
    //
    // A record whose file holds it already is not written at all (a file that is still the one
    // the record was loaded from is known to, without being read again). A record file that differs
    // gets only its changed bytes, written in place through the record journal (see
    // RecordJournal.h): at exit that is typically the status and the time of the last check,
    // and writing them costs no new file and no freed one. A record without a usable file (none
    // yet, a link, a file of another size) is written whole to a temporary sibling that is
    // renamed over its name, as saveRecord does. Either way a crash at any moment leaves every
    // ".data" file whole, old or new, and all is on the disk when this returns.
    const int folderFd = ::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<RecordPatch> patches;
    std::vector<int> patchedSlots;
    std::vector<PendingReplacement> pending;
    const auto replaceWhole = [&](const DocumentRecord& record) {
        const std::string name(fieldText(record.displayName));
        if (!isUsableName(name))
            return;
        const DocumentRecord stored = storedForm(record);
        ReplacementFile file(recordFilePath(dataFolder, name, kDataExtension));
        file.write(&stored, sizeof stored);
        if (std::optional<PendingReplacement> closed = file.close())
            pending.push_back(std::move(*closed));
    };
    for (int i = 0; i < table.capacity(); ++i) {
        if (!table.isUsed(i))
            continue;
        std::optional<DocumentTable::LoadedFile> loadedFile;
        const DocumentRecord record = table.get(i, loadedFile);
        const std::string_view name = fieldText(record.displayName);
        if (!isUsableName(name))
            continue;
        const std::string fileName = std::string(name) + kDataExtension;
        if (loadedFile && folderFd >= 0 &&
            fileHoldsAlready(folderFd, fileName, *loadedFile, record))
            continue;
        DocumentRecord onDisk;
        if (folderFd >= 0 &&
            readRecordFile(folderFd, fileName.c_str(), onDisk, RecordFileKind::Patchable)) {
            RecordPatch patch = diffRecords(fileName, onDisk, storedFormOver(record, onDisk));
            if (!patch.ranges.empty()) {
                patches.push_back(std::move(patch));
                patchedSlots.push_back(i);
            }
            continue;
        }
        replaceWhole(record);
    }

    const bool journaled = !patches.empty() && writeRecordJournal(folderFd, patches);
    if (!journaled) {
        // Without a journal the changed records are replaced whole, as the others.
        for (int index : patchedSlots)
            replaceWhole(table.get(index));
        patches.clear();
    }
    replaceAll(folderFd, pending);

    if (journaled) {
        // The journal is on the disk: the changed bytes go into their files, then are flushed.
        // A file that could not take them is replaced whole; the journal stays (and the next
        // start finishes its changes) only when a file may be left part old, part new.
        bool keepJournal = false;
        std::vector<std::string> written;
        for (std::size_t k = 0; k < patches.size(); ++k) {
            const PatchResult result = applyRecordPatch(folderFd, patches[k]);
            if (result == PatchResult::Written) {
                written.push_back(patches[k].fileName);
                continue;
            }
            const DocumentRecord record = table.get(patchedSlots[k]);
            const std::string name(fieldText(record.displayName));
            const DocumentRecord stored = storedForm(record);
            const bool replaced =
                name + kDataExtension == patches[k].fileName &&
                writeFileReplacing(recordFilePath(dataFolder, name, kDataExtension), &stored,
                                   sizeof stored);
            if (result == PatchResult::Damaged && !replaced)
                keepJournal = true;
        }
        if (!flushRecordFiles(folderFd, written))
            keepJournal = true;
        if (!keepJournal)
            removeRecordJournal(folderFd);
    }
    if (folderFd >= 0)
        ::close(folderFd);
}

} // namespace sentorix
