/*
 * Writes whole files through a hidden sibling beside the target. ReplacementFile creates the
 * sibling and copies the target's permission bits. It then either commits it alone (flush, close,
 * rename) or closes it into a PendingReplacement, so that replaceAll can make several durable with
 * one syncfs before renaming them. An empty m_tempPath means there is no sibling left to remove,
 * which is how the destructor's discard knows to do nothing.
 */
#include "common/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sentorix
{

namespace
{

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a" gives "/" and "a/b" gives "a"; a bare name lives in ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool flushDescriptor(int fd)
{
    return ::fsync(fd) == 0;
}

} // namespace

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write with bytes still pending counts as failure, so the loop cannot spin
        // forever.
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool flushToDisk(const std::string& path)
{
    // O_RDONLY also opens folders, so this flushes a folder's entries too; O_NONBLOCK keeps a FIFO
    // from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool ok = flushDescriptor(fd);
    ::close(fd);
    return ok;
}

ReplacementFile::ReplacementFile(std::string target) : m_target(std::move(target))
{
    // Kept within NAME_MAX, so every target name that is valid has a sibling.
    const std::string base = baseOf(m_target).substr(0, NAME_MAX - std::strlen("..XXXXXX"));
    // For example, target "/d/cfg" gives the template "/d/.cfg.XXXXXX".
    const std::string templ = folderOf(m_target) + "/." + base + ".XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    // mkostemp fills in the XXXXXX of `name` in place and creates the file exclusively.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    m_tempPath = name.data();
    m_fd = fd;

    mode_t mode = 0600;
    struct stat st {
    };
    // lstat means a symlink target gets 0600, not the bits of the file it points to.
    if (::lstat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    // Failing here leaves the object closed, so isOpen() reports false.
    if (::fchmod(m_fd, mode) != 0)
        discard();
}

ReplacementFile::~ReplacementFile()
{
    discard();
}

bool ReplacementFile::write(const void* data, std::size_t size)
{
    // Once a write failed, later writes are skipped and commit and close refuse the content.
    if (m_fd < 0 || !m_ok)
        return false;
    m_ok = writeAll(m_fd, data, size);
    return m_ok;
}

bool ReplacementFile::commit()
{
    if (m_fd < 0)
        return false;
    bool ok = m_ok && flushDescriptor(m_fd);
    // A close error may report a delayed write failure, so it also refuses the rename.
    if (::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    if (ok && ::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    return ok;
}

std::optional<PendingReplacement> ReplacementFile::close()
{
    if (m_fd < 0)
        return std::nullopt;
    bool ok = m_ok;
    if (::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    if (!ok) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return std::nullopt;
    }
    // m_target is copied, and the cleared m_tempPath keeps the destructor from removing the
    // sibling that pending now owns.
    PendingReplacement pending{std::move(m_tempPath), m_target};
    m_tempPath.clear();
    return pending;
}

void ReplacementFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
}

void replaceAll(int folderFd, const std::vector<PendingReplacement>& pending)
{
    if (pending.empty())
        return;
    // When syncfs fails or folderFd is negative, each sibling is fsynced on its own instead.
    const bool allFlushed = folderFd >= 0 && ::syncfs(folderFd) == 0;
    for (const PendingReplacement& replace : pending) {
        const bool durable = allFlushed || flushToDisk(replace.temp);
        if (!durable || ::rename(replace.temp.c_str(), replace.target.c_str()) != 0)
            ::unlink(replace.temp.c_str()); // the old file stays
    }
    if (folderFd >= 0)
        flushDescriptor(folderFd); // the renames themselves
}

} // namespace sentorix
