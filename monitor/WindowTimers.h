// The window's own timers. They run on the same TimerHost as the core's (the periodic, mail
// and start-up timers, see TimerHost.h), under ids of their own; the window's tick handler
// takes these two and hands every other tick to the core.
#pragma once

#include <functional>

namespace sentorix
{
class DocumentList;
class TimerHost;
} // namespace sentorix

namespace sentorix::ui
{

enum WindowTimerId : int {
    kBlinkTimer = 2,  // one step of the tray icon's blink cycle, 500 ms (see BlinkCycle)
    kPromptTimer = 3, // the first-document prompt, once, 2000 ms after start
};

inline constexpr long long kBlinkPeriodMs = 500;
inline constexpr long long kPromptDelayMs = 2000;

// Timer 3: armed at start; its tick stops it and, while the list is still empty, runs `prompt`
// (which offers to add the first document).
class FirstDocumentPrompt
{
public:
    FirstDocumentPrompt(TimerHost& timers, const DocumentList& list, std::function<void()> prompt);
    void arm();
    void tick();

private:
    TimerHost& m_timers;
    const DocumentList& m_list;
    std::function<void()> m_prompt;
};

} // namespace sentorix::ui
