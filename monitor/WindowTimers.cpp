/*
 * FirstDocumentPrompt arms timer 3 once. Its tick stops the timer first, so each arm gives at most
 * one prompt, and the prompt runs only while the document list is empty.
 */
#include "monitor/WindowTimers.h"

#include "core/check/TimerHost.h"
#include "core/store/DocumentList.h"

#include <utility>

namespace sentorix::ui
{

FirstDocumentPrompt::FirstDocumentPrompt(TimerHost& timers, const DocumentList& list,
                                         std::function<void()> prompt)
    : m_timers(timers), m_list(list), m_prompt(std::move(prompt))
{
}

void FirstDocumentPrompt::arm()
{
    m_timers.armTimer(kPromptTimer, kPromptDelayMs);
}

void FirstDocumentPrompt::tick()
{
    m_timers.stopTimer(kPromptTimer);
    if (m_list.rowCount() == 0 && m_prompt)
        m_prompt();
}

} // namespace sentorix::ui
