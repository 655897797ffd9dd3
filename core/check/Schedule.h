// Which documents a tick checks. The periodic tick checks the documents that follow the periodic
// option; a document with an interval of its own is checked by the schedule tick (every minute)
// once its interval has passed since its last check of this run; a document set to be checked
// only when the user asks is left out of both, and out of the start-up check.
#pragma once

#include "core/store/WatchSettings.h"

#include <ctime>

namespace sentorix
{

// The ticks that sweep the list, and the user's Check All.
enum class Sweep { CheckAll, Periodic, Startup };

// True when a sweep takes a document with these settings.
bool sweepTakes(Sweep sweep, const WatchSettings& settings);

// True when a document with an interval of its own, last checked (or, not yet checked, first
// seen) at `last`, is due at `now`.
bool scheduledDue(const WatchSettings& settings, std::time_t last, std::time_t now);

inline constexpr long long kScheduleTickMs = 60000;

} // namespace sentorix
