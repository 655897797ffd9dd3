#include "core/store/Leftovers.h"

#include "common/FixedText.h"
#include "common/MailHandoff.h"
#include "core/store/ContentDigests.h"
#include "core/store/DocumentTable.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"
#include "core/store/RecordJournal.h"
#include "core/store/WatchSettings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace sentorix
{
namespace
{

// The six characters mkstemp puts in place of XXXXXX.
constexpr std::size_t kRandomChars = 6;

bool isRandomChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The targets whose replacement goes through a hidden sibling: a record's files (with a name
// in front of the extension) and the fixed files of the DataFolder.
bool isReplacedTarget(std::string_view base)
{
    for (const char* extension :
         {kDataExtension, kContentExtension, kMiddleExtension, kPreviousExtension,
          kPreviousMiddleExtension, kTextExtension, kPreviousTextExtension, kWatchExtension})
        if (base.size() > std::strlen(extension) && endsWith(base, extension))
            return true;
    for (const char* fixed :
         {kOptionsFile, kMailSettingsFile, kTestMailSettingsFile, kContentDigestsFile})
        if (base == fixed)
            return true;
    return false;
}

} // namespace

bool isProgramFile(std::string_view name)
{
    return isReplacedTarget(name) || name == kMessageLogFile;
}

namespace
{

// "." + target + "." + six random characters.
bool isSiblingTemp(std::string_view name)
{
    if (name.size() < 1 + 1 + 1 + kRandomChars || name.front() != '.')
        return false;
    const std::size_t dot = name.size() - kRandomChars - 1;
    if (name[dot] != '.')
        return false;
    for (char c : name.substr(dot + 1))
        if (!isRandomChar(c))
            return false;
    return isReplacedTarget(name.substr(1, dot - 1));
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "KTP" + 1 to 4 hex digits + ".tmp".
bool isCheckTemp(std::string_view name)
{
    if (name.size() < 3 + 1 + 4 || name.substr(0, 3) != "KTP" || !endsWith(name, ".tmp"))
        return false;
    const std::string_view digits = name.substr(3, name.size() - 3 - 4);
    if (digits.empty() || digits.size() > 4)
        return false;
    for (char c : digits)
        if (!isHexDigit(c))
            return false;
    return true;
}

// ".name-test-" + six random characters.
bool isNameTestFolder(std::string_view name)
{
    constexpr std::string_view prefix = ".name-test-";
    if (name.size() != prefix.size() + kRandomChars || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size()))
        if (!isRandomChar(c))
            return false;
    return true;
}

// The scratch folder holds nothing but, at most, the probe file "<name>.content" the test
// created; anything else keeps the folder (rmdir refuses a folder that is not empty).
bool removeNameTestFolder(int dirFd, const char* name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* inner = ::fdopendir(fd);
    if (!inner) {
        ::close(fd);
        return false;
    }
    int files = 0;
    while (dirent* entry = ::readdir(inner)) {
        const std::string_view probe(entry->d_name);
        if (probe == "." || probe == "..")
            continue;
        struct stat st {
        };
        if (++files > 1 || !endsWith(probe, kContentExtension) ||
            ::fstatat(::dirfd(inner), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            break;
        ::unlinkat(::dirfd(inner), entry->d_name, 0);
    }
    ::closedir(inner);
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

int removeInterruptedWrites(const std::string& dataFolder)
{
    // The records an interrupted save at exit was changing in place are finished first.
    int removed = finishRecordJournal(dataFolder);
    DIR* dir = ::opendir(dataFolder.c_str());
    if (!dir)
        return removed;
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // Only a name of one of the forms above is looked at further: the folder holds a few
        // files per document, and most are the documents' own.
        const bool folderForm = isNameTestFolder(name);
        if (!folderForm && !isSiblingTemp(name) && !isCheckTemp(name))
            continue;
        struct stat st {
        };
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (folderForm && removeNameTestFolder(dirFd, entry->d_name))
                ++removed;
            continue;
        }
        if (!S_ISREG(st.st_mode) || folderForm)
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::vector<std::string> secureDataFolder(const std::string& dataFolder)
{
    std::vector<std::string> notices;
    struct stat folder {
    };
    if (::stat(dataFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return notices;
    // Inside a private folder no other user reaches a file, whatever its mode: the files are
    // looked at one by one only when the folder was open (the start of a large list costs one
    // pass over the names, with no call per file).
    const bool wasOpen = (folder.st_mode & 077) != 0;
    if (wasOpen) {
        if (::chmod(dataFolder.c_str(), 0700) == 0)
            notices.push_back("the data folder " + printableText(dataFolder) +
                              " was open to other users; it is now private to you (mode 0700)");
        else
            notices.push_back(
                "the data folder " + printableText(dataFolder) +
                " is open to other users and cannot be made private: " + std::strerror(errno));
    }
    DIR* dir = ::opendir(dataFolder.c_str());
    if (!dir)
        return notices;
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const bool maybeLink = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
        if (!wasOpen && !(maybeLink && isProgramFile(name)))
            continue;
        struct stat st {
        };
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode) && isProgramFile(name)) {
            notices.push_back(printableText(name) +
                              " in the data folder is a symbolic link; it is left as it is and "
                              "never read or written");
            continue;
        }
        if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
            continue;
        // Files of an earlier version or a restored backup may be readable by others.
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0) {
            if (::fchmod(fd, st.st_mode & 0700) != 0) {
                // A read-only folder: the folder's own mode is all that can be said.
            }
            ::close(fd);
        }
    }
    ::closedir(dir);
    return notices;
}

std::string linkedDocumentFile(const std::string& dataFolder, const std::string& displayName)
{
    // The files a check or a diff reads; the others are only ever replaced by a rename, which
    // puts a file in a link's place rather than writing through it.
    for (const char* extension :
         {kContentExtension, kMiddleExtension, kPreviousExtension, kPreviousMiddleExtension,
          kTextExtension, kPreviousTextExtension, kWatchExtension}) {
        const std::string path = recordFilePath(dataFolder, displayName, extension);
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return displayName + extension;
    }
    return {};
}

std::string linkedFileReason(const std::string& linkedFile)
{
    return linkedFile + " in the data folder is a link or not a file; it is left as it is";
}

} // namespace sentorix
