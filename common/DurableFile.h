// Files written so that a crash, a kill or a full disk never leaves a short one where a whole
// one was: every writer of the programs' files goes through here.
//
// A file written whole goes to a hidden sibling ("." + its name + "." + six random letters and
// digits, in the same folder, created exclusively), which takes the target's place by a rename
// once its content is on the disk. The sibling's name ends in no extension the programs look
// for, so one that a crash leaves behind is never taken for one of theirs, and the next start
// removes it (see Leftovers.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sentorix
{

// Writes all `size` bytes to `fd`, going on after short writes and signals; false on any error.
bool writeAll(int fd, const void* data, std::size_t size);

// Flushes a file's content, or a folder's entries (names created, renamed or removed in it),
// to the disk; false when `path` cannot be opened or the flush fails.
bool flushToDisk(const std::string& path);

// A sibling written and closed, not yet in its target's place (see ReplacementFile::close).
struct PendingReplacement {
    std::string temp;
    std::string target;
};

// The new whole content of `target`, written to its hidden sibling. The sibling has the
// target's permission bits, or 0600 for a new target: the programs' files hold logins and
// passwords. A sibling neither committed nor closed is removed with this object.
class ReplacementFile
{
public:
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // False when no sibling could be created; every later step then fails.
    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    const std::string& tempPath() const { return m_tempPath; }

    // False once any write failed.
    bool write(const void* data, std::size_t size);
    // Counts a write the caller made itself through descriptor() as failed.
    void fail() { m_ok = false; }

    // Flushes the content to the disk, closes the sibling and renames it over the target. False
    // on any failure: the sibling is removed and the target is as it was.
    bool commit();
    // Closes the sibling whole but unflushed, for replaceAll to put in place with others; none
    // when anything failed (the sibling is then removed).
    std::optional<PendingReplacement> close();
    // Removes the sibling; the target is untouched.
    void discard();

private:
    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_ok = true;
};

// Puts closed siblings in their targets' places: their contents reach the disk first, with one
// flush of the whole file system for all of them (one per file where that fails), then each is
// renamed over its target, and last the folder `folderFd` (when >= 0) is flushed. A sibling that
// cannot be made durable or renamed is removed and its target stays as it was.
void replaceAll(int folderFd, const std::vector<PendingReplacement>& pending);

} // namespace sentorix
