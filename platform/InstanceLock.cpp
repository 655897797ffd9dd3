/*
 * Holds an exclusive, non-blocking flock on the lock file in the data folder by keeping its
 * descriptor open; tryAcquire and the destructor both go through release, so one object never
 * holds two descriptors.
 */
#include "InstanceLock.h"

#include "common/DataFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sentorix
{

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::tryAcquire(const std::string& dataFolder)
{
    release();
    std::string path = joinPath(dataFolder, kInstanceLockFile);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::Failed;
    // The lock belongs to this open descriptor, so it lasts until release closes it or the process
    // ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void InstanceLock::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace sentorix
