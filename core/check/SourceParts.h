// What the sources of a check share: the failure texts, and the body fed to its comparison
// within the disk's margin. Internal to core/check.
#pragma once

#include "core/check/CheckEngine.h"
#include "core/check/Compare.h"
#include "platform/UrlSession.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace sentorix::check
{

inline constexpr const char* kCannotStore = "cannot write the content into the data folder";
inline constexpr const char* kDiskFull = "the disk of the data folder is nearly full";

// Feeds a body to its comparison while what is stored stays within the disk's margin: the free
// space of the DataFolder's disk is looked at when the body begins to be stored (at its first
// difference, or its start for a first fetch) and after every MiB of it. A body found equal is
// never stored, so it is never refused.
class GuardedBody
{
public:
    GuardedBody(StreamComparison& body, const std::string& folder, const TransferBounds& bounds)
        : m_body(body), m_folder(folder), m_bounds(bounds), m_minFree(bounds.minFreeDiskBytes)
    {
    }

    bool feed(const char* data, std::size_t size)
    {
        if (!m_body.feed(data, size))
            return false;
        if (m_minFree <= 0 || !m_body.storing())
            return true;
        if (m_sinceLook == 0 && !roomLeft())
            return false;
        m_sinceLook += static_cast<long long>(size);
        if (m_sinceLook >= m_lookEvery)
            m_sinceLook = 0;
        return true;
    }

    // The end of the body, which may be where it begins to be stored.
    bool finish()
    {
        if (!m_body.finish())
            return false;
        return m_minFree <= 0 || !m_body.storing() || m_looked || roomLeft();
    }

    bool diskFull() const { return m_diskFull; }

private:
    bool roomLeft()
    {
        m_looked = true;
        struct statvfs fs {
        };
        if (::statvfs(m_folder.c_str(), &fs) != 0)
            return true; // the write itself reports a folder that is gone
        const auto blockSize = static_cast<long long>(fs.f_frsize);
        const long long free = static_cast<long long>(fs.f_bavail) * blockSize;
        const long long margin =
            storageMargin(static_cast<long long>(fs.f_blocks) * blockSize, m_bounds);
        // Looked at again after at most half the margin, so a body cannot pass it unseen.
        m_lookEvery = std::clamp(margin / 2, 4096LL, 1LL << 20);
        m_diskFull = free < margin;
        return !m_diskFull;
    }

    StreamComparison& m_body;
    const std::string& m_folder;
    const TransferBounds& m_bounds;
    long long m_minFree;
    long long m_lookEvery = 1LL << 20;
    long long m_sinceLook = 0;
    bool m_looked = false;
    bool m_diskFull = false;
};

} // namespace sentorix::check
