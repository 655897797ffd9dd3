/*
 * Decides which documents a sweep takes, and once a minute marks the documents with an interval of
 * their own that are due. checkScheduled walks each used record that has a row in the list and
 * reloads its watch settings. It compares the record's last-check time, kept per record index
 * under m_claimMutex, with now. Due records are marked for checking, and the workers are started
 * once at the end if any were marked.
 */
#include "core/check/Schedule.h"

#include "common/Clock.h"
#include "core/check/CheckEngine.h"
#include "core/store/DocumentList.h"
#include "core/store/DocumentTable.h"

namespace sentorix
{

bool sweepTakes(Sweep sweep, const WatchSettings& settings)
{
    switch (sweep) {
    case Sweep::CheckAll:
        return true;
    case Sweep::Startup:
        return !settings.manual;
    case Sweep::Periodic:
        // A document with an interval of its own is left to checkScheduled, so the periodic tick
        // skips it.
        return !settings.manual && settings.everyMinutes <= 0;
    }
    return true;
}

bool scheduledDue(const WatchSettings& settings, std::time_t last, std::time_t now)
{
    if (settings.manual || settings.everyMinutes <= 0)
        return false;
    // everyMinutes 15 gives 900 seconds: a document last checked at t is due from t + 900 on.
    return now - last >= static_cast<std::time_t>(settings.everyMinutes) * 60;
}

std::time_t CheckEngine::nowSeconds() const
{
    std::tm local = (m_parts.clock ? *m_parts.clock : systemClock()).localNow();
    return std::mktime(&local);
}

void CheckEngine::checkScheduled()
{
    const std::time_t now = nowSeconds();
    const int capacity = m_parts.table.capacity();
    bool any = false;
    for (int index = 0; index < capacity; ++index) {
        if (m_parts.list.recordToRow(index) < 0 || !m_parts.table.isUsed(index))
            continue;
        const std::string name = m_parts.table.displayName(index);
        const WatchSettings settings = loadWatchSettings(m_parts.dataFolder, name).settings;
        if (settings.manual || settings.everyMinutes <= 0)
            continue;
        std::time_t last = now;
        {
            std::lock_guard lock(m_claimMutex);
            // A record seen for the first time, or whose index now holds another name, counts its
            // interval from now, so it is not checked at once.
            auto [entry, added] = m_lastChecked.try_emplace(index, LastCheck{name, now});
            if (!added && entry->second.name != name)
                entry->second = LastCheck{name, now};
            last = entry->second.time;
        }
        if (scheduledDue(settings, last, now)) {
            markForCheckAll(index);
            any = true;
        }
    }
    if (any)
        startCheckWorkers();
}

} // namespace sentorix
