// Backups of the DataFolder and their restore.
#include "core/exchange/Backup.h"

#include "common/DurableFile.h"
#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/store/RecordFiles.h"
#include "platform/InstanceLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

namespace sentorix
{

namespace
{

// Formats the value as exactly 16 lowercase hex digits, zero-padded (the 17th byte holds the
// terminating NUL). readBackup compares the end line's checksum with this text as a string, so
// both sides must pad the same way.
std::string hex16(unsigned long long value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

// Deleter for the unique_ptr in folderNames, so the DIR is closed on every return path.
struct FolderClose {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The names of a folder's entries, sorted, without "." and "..".
std::vector<std::string> folderNames(const std::string& folder, bool& ok)
{
    // `ok` tells an unopened folder (empty list, ok false) from an empty one (empty list, ok
    // true). writeBackup refuses the first, while removeFolder and dataFolderHasDocuments treat
    // both alike.
    std::vector<std::string> names;
    std::unique_ptr<DIR, FolderClose> dir(opendir(folder.c_str()));
    ok = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // Sorting makes the archive's order independent of readdir's order, so an unchanged folder
    // gives the same bytes and the same checksum.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a whole regular file without following a link; false when it is not one.
bool readRegularFile(const std::string& path, std::string& content)
{
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps a FIFO from
    // blocking the open. The fstat on the opened descriptor then checks the very file that is
    // read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {
    };
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    content.clear();
    char buffer[65536];
    // A read of 0 is end of file and leaves ok true; a negative read is an error and returns
    // false, with whatever was appended left in `content`.
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// Parses "<word> <n> <m>\n" at `at`; advances past it.
bool headerLine(std::string_view bytes, std::size_t& at, std::string_view word,
                unsigned long long& first, std::string& second)
{
    // A header line is at most 128 bytes, so a damaged archive without line breaks is not scanned
    // as one huge line. `at` moves only on success.
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos || end - at > 128)
        return false;
    const std::string_view line = bytes.substr(at, end - at);
    if (line.substr(0, word.size() + 1) != std::string(word) + " ")
        return false;
    std::string_view rest = line.substr(word.size() + 1);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos)
        return false;
    // The first number must fill everything up to the space: "file 5 120\n" gives first 5 and
    // second "120". A leading '+', a blank or an empty field fails, and the second field is
    // returned unparsed.
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + space, first);
    if (ec != std::errc() || p != rest.data() + space)
        return false;
    second = std::string(rest.substr(space + 1));
    at = end + 1;
    return true;
}

// The whole text must be digits. Empty text fails, as does a value that overflows unsigned long
// long.
bool parseCount(const std::string& text, unsigned long long& value)
{
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// Unlinks the folder's entries one level deep, then removes the folder. Failures are not reported.
void removeFolder(const std::string& folder)
{
    bool ok = false;
    for (const std::string& name : folderNames(folder, ok))
        ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

} // namespace

bool isRestorableName(const std::string& name)
{
    // The lock file's name is refused here as well, so neither a backup nor a restore carries it.
    if (name.empty() || name.size() > 255 || name.front() == '.' || !isValidUtf8(name) ||
        name == kInstanceLockFile)
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL are control characters. Bytes of 0x80 and up pass this loop,
        // since isValidUtf8 already checked them.
        if (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string::npos)
            return false;
    }
    return true;
}

BackupResult writeBackup(const std::string& dataFolder, const std::string& path)
{
    BackupResult result;
    bool listed = false;
    const std::vector<std::string> names = folderNames(dataFolder, listed);
    if (!listed) {
        result.error = "cannot read the data folder " + dataFolder;
        return result;
    }
    ReplacementFile out(path);
    if (!out.isOpen()) {
        result.error = "cannot write " + path;
        return result;
    }
    XXH64_state_t* state = XXH64_createState();
    XXH64_reset(state, 0);
    // The checksum covers every byte that goes through put: the header line and every file record.
    // The end line is written around it.
    const auto put = [&](std::string_view bytes) {
        XXH64_update(state, bytes.data(), bytes.size());
        out.write(bytes.data(), bytes.size());
    };
    put(std::string(kBackupMagic) + " " + std::to_string(kBackupVersion) + "\n");
    std::string content;
    for (const std::string& name : names) {
        // Hidden names and the lock file are skipped without a note. Every other refused name or
        // non-regular file is noted and left out.
        if (name.front() == '.' || name == kInstanceLockFile)
            continue; // a file being written, or the lock
        if (!isRestorableName(name)) {
            result.notes.push_back(printableText(name) + ": a name a restore would not write");
            continue;
        }
        const std::string file = dataFolder + "/" + name;
        struct stat st {
        };
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            result.notes.push_back(printableText(name) + ": not a regular file, left out");
            continue;
        }
        // A file that passed lstat but cannot be read as a regular file discards the whole archive
        // rather than leaving a gap in it.
        if (!readRegularFile(file, content)) {
            XXH64_freeState(state);
            out.discard();
            result.error = "cannot read " + printableText(file);
            return result;
        }
        put("file " + std::to_string(name.size()) + " " + std::to_string(content.size()) + "\n");
        put(name);
        put(content);
        put("\n");
        ++result.files;
    }
    // The end line is written with out.write, not put, so it stays outside the checksum, matching
    // readBackup, which hashes the bytes before "end".
    const std::string end =
        "end " + std::to_string(result.files) + " " + hex16(XXH64_digest(state)) + "\n";
    XXH64_freeState(state);
    out.write(end.data(), end.size());
    // Nothing replaces the file at `path` unless commit succeeds.
    if (!out.commit()) {
        result.error = "cannot write " + path;
        return result;
    }
    result.ok = true;
    return result;
}

BackupResult readBackup(const std::string& path, std::vector<BackupFile>& files)
{
    BackupResult result;
    files.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        result.error = "cannot open " + printableText(path) + " (or it is not a regular file)";
        return result;
    }
    // This bound is checked before mapping. It keeps every offset and length sum below within
    // range.
    if (static_cast<unsigned long long>(st.st_size) > kBackupMaxBytes) {
        ::close(fd);
        result.error =
            "the archive is larger than " + std::to_string(kBackupMaxBytes >> 30) + " GiB";
        return result;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // A zero length is never mapped, because mmap refuses it. An empty file leaves `bytes` empty
    // and fails as having no header line.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (size && map == MAP_FAILED) {
        result.error = "cannot read " + printableText(path);
        return result;
    }
    const std::string_view bytes(static_cast<const char*>(map), size);
    // Clears the files read so far, so a caller never sees part of an archive as if it were whole.
    const auto fail = [&](const std::string& why) {
        files.clear();
        result.error = printableText(path) + " is not a Sentorix backup this version reads: " + why;
    };
    std::size_t at = 0;
    unsigned long long version = 0;
    std::string rest;
    const std::string magic = std::string(kBackupMagic) + " ";
    if (bytes.substr(0, magic.size()) != magic || bytes.find('\n') == std::string_view::npos ||
        !parseCount(std::string(bytes.substr(magic.size(), bytes.find('\n') - magic.size())),
                    version)) {
        fail("no header line");
    } else if (version > static_cast<unsigned long long>(kBackupVersion) || version == 0) {
        fail("written by a newer version (format " + std::to_string(version) + ")");
    } else {
        at = bytes.find('\n') + 1;
        while (true) {
            unsigned long long nameLength = 0;
            std::size_t lineAt = at;
            // The end line is recognised before a file header is tried. Its checksum is over bytes
            // [0, at), everything before "end".
            if (bytes.substr(at, 4) == "end ") {
                unsigned long long count = 0;
                std::string sum;
                if (!headerLine(bytes, lineAt, "end", count, sum))
                    fail("a broken end line");
                else if (count != files.size())
                    fail("the number of files does not match");
                else if (sum != hex16(XXH64(bytes.data(), at, 0)))
                    fail("the checksum does not match (the archive is damaged)");
                else if (lineAt != bytes.size())
                    fail("bytes after the end");
                else
                    result.ok = true;
                break;
            }
            unsigned long long contentLength = 0;
            if (!headerLine(bytes, lineAt, "file", nameLength, rest) ||
                !parseCount(rest, contentLength)) {
                fail("a broken file header at byte " + std::to_string(at));
                break;
            }
            // The first two checks bound nameLength by 255 and contentLength by the archive size,
            // so the sum cannot overflow. The +1 keeps the trailing line break in range: with size
            // 100, lineAt 20, name 5 and content 74, 20+5+74+1 = 100 passes and at = 99 is the
            // last byte.
            if (nameLength > 255 || contentLength > bytes.size() ||
                lineAt + nameLength + contentLength + 1 > bytes.size()) {
                fail("a file longer than the archive");
                break;
            }
            BackupFile file;
            file.name = std::string(bytes.substr(lineAt, nameLength));
            if (!isRestorableName(file.name)) {
                fail("the name '" + printableText(file.name) + "' is not one of a data folder");
                break;
            }
            // Each name is compared with every earlier one, so names from the archive are unique
            // within it.
            if (std::any_of(files.begin(), files.end(),
                            [&](const BackupFile& f) { return f.name == file.name; })) {
                fail("the name '" + printableText(file.name) + "' is there twice");
                break;
            }
            if (files.size() >= kBackupMaxFiles) {
                fail("more than " + std::to_string(kBackupMaxFiles) + " files");
                break;
            }
            // The content is copied out of the mapping, so the files returned outlive the munmap
            // below.
            file.content = std::string(bytes.substr(lineAt + nameLength, contentLength));
            at = lineAt + nameLength + contentLength;
            if (bytes[at] != '\n') {
                fail("a file not followed by its line break");
                break;
            }
            ++at;
            files.push_back(std::move(file));
        }
    }
    if (map && map != MAP_FAILED)
        ::munmap(map, size);
    // The count is 0 unless the whole archive was checked, even when some files were parsed.
    result.files = result.ok ? static_cast<int>(files.size()) : 0;
    return result;
}

bool dataFolderHasDocuments(const std::string& dataFolder)
{
    bool ok = false;
    for (const std::string& name : folderNames(dataFolder, ok)) {
        const std::string_view ext = kDataExtension;
        // Only a visible name longer than the extension counts, so a file named just ".data" is
        // not a record. An unreadable folder gives false.
        if (name.size() > ext.size() && name.front() != '.' &&
            std::string_view(name).substr(name.size() - ext.size()) == ext)
            return true;
    }
    return false;
}

BackupResult restoreBackup(const std::string& path, const std::string& dataFolder)
{
    std::vector<BackupFile> files;
    BackupResult result = readBackup(path, files);
    if (!result.ok)
        return result;
    // Reset because readBackup set ok; it becomes true again only after the exchange.
    result.ok = false;
    std::string folder = dataFolder;
    // Trailing slashes are stripped so the name splits correctly. "/var/data/" gives parent
    // "/var", base "data" and temp "/var/.data.restore-XXXXXX". "/data" gives parent "/", and a
    // name without a slash gives parent ".".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : folder.substr(0, slash);
    const std::string base = slash == std::string::npos ? folder : folder.substr(slash + 1);
    std::string temp = parent + "/." + base + ".restore-XXXXXX";
    // mkdtemp replaces the X's in place. Making the folder beside the DataFolder keeps both on one
    // file system, which the exchange needs.
    if (!::mkdtemp(temp.data())) {
        result.error = "cannot make a folder beside the data folder in " + parent;
        return result;
    }
    for (const BackupFile& file : files) {
        if (!writeFileReplacing(temp + "/" + file.name, file.content.data(), file.content.size())) {
            removeFolder(temp);
            result.error =
                "cannot write " + printableText(file.name) + "; the data folder is as it was";
            return result;
        }
    }
    // The restored files are flushed before the exchange, so the DataFolder's name never points at
    // contents that are not yet on disk.
    if (!flushToDisk(temp)) {
        removeFolder(temp);
        result.error = "cannot flush the restored files; the data folder is as it was";
        return result;
    }
    // After a successful exchange `temp` names the old DataFolder, and the path of the DataFolder
    // names the restored files.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
        removeFolder(temp);
        result.error = "the file system cannot exchange two folders in one step; the data "
                       "folder is as it was";
        return result;
    }
    // Makes the exchange durable. Its result is not checked, because the restore has already taken
    // effect.
    flushToDisk(parent);
    // The old DataFolder now has the hidden name.
    removeFolder(temp);
    result.ok = true;
    result.files = static_cast<int>(files.size());
    return result;
}

} // namespace sentorix
