// The timers of the document list window, behind a small interface: the windowed monitor
// implements it with window timers, the command-line front end and the tests with their own.
#pragma once

namespace sentorix
{

enum TimerId : int {
    kPeriodicTimer = 1, // periodic check: checkAll every checkIntervalMinutes
    kMailTimer = 4,     // the mail hand-off (runMailer), every 60000 ms
    kStartupTimer = 5,  // the start-up check, once, 5000 ms after start
    kScheduleTimer = 6, // documents with an interval of their own, every kScheduleTickMs
};
// Ids 2 and 3 are the window's own timers on the same host (the tray icon's blink and the
// first-document prompt); the core neither arms them nor hears their ticks.

inline constexpr long long kMailPeriodMs = 60000;
inline constexpr long long kStartupDelayMs = 5000;

// Called on the UI thread only. Every tick of the timers above is delivered to
// CheckEngine::onViewTimer(id) on the UI thread.
class TimerHost
{
public:
    virtual ~TimerHost() = default;
    // Arms timer `id` to tick every `periodMs`; arming a running timer restarts its period.
    virtual void armTimer(int id, long long periodMs) = 0;
    // Stops timer `id`; nothing when it does not run.
    virtual void stopTimer(int id) = 0;
};

} // namespace sentorix
