/*
 * Runs each view call at once when it is made on the thread that built the view, and otherwise
 * queues it under m_mutex for deliverReports() to carry out, in order, on that thread. A message
 * box from another thread shares a Prompt between its queued report and its waiting caller. The
 * caller blocks on m_answered until deliverReports() sets the answer from onMessage(), or until
 * cancelPrompts() sets the default answer. An answer is only set when none is set yet, so
 * whichever comes first wins.
 */
#include "core/check/QueuedView.h"

#include <optional>

namespace sentorix
{

struct QueuedView::Prompt {
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
    // An empty answer means the caller is still waiting.
    std::optional<MessageAnswer> answer; // under m_mutex
};

QueuedView::QueuedView() : m_uiThread(std::this_thread::get_id()) {}

QueuedView::~QueuedView()
{
    // A worker still waiting here would outlive the view; release it first.
    cancelPrompts();
}

void QueuedView::post(Report report)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(report));
    }
    // The wake comes after the lock is released, so a UI thread that delivers at once can take the
    // lock.
    wakeUiThread();
}

void QueuedView::recordChanged(int record)
{
    if (onUiThread())
        onRecordChanged(record);
    else
        post({Report::Kind::RecordChanged, record, false, nullptr, {}});
}

void QueuedView::selectRecord(int record)
{
    if (onUiThread())
        onSelectRecord(record);
    else
        post({Report::Kind::SelectRecord, record, false, nullptr, {}});
}

void QueuedView::startBlink()
{
    if (onUiThread())
        onStartBlink();
    else
        post({Report::Kind::StartBlink, -1, false, nullptr, {}});
}

void QueuedView::openDocument(int record, bool showMessages)
{
    if (onUiThread())
        onOpenDocument(record, showMessages);
    else
        post({Report::Kind::OpenDocument, record, showMessages, nullptr, {}});
}

void QueuedView::eventTold(const ToldNotice& notice)
{
    if (onUiThread())
        onEventTold(notice);
    else
        post({Report::Kind::EventTold, notice.record, false, nullptr, notice});
}

MessageAnswer QueuedView::showMessage(const std::string& text, MessageIcon icon,
                                      MessageButtons buttons)
{
    if (onUiThread())
        return onMessage(text, icon, buttons);
    auto prompt = std::make_shared<Prompt>(Prompt{text, icon, buttons, std::nullopt});
    {
        std::lock_guard lock(m_mutex);
        // m_cancelled is never reset, so after a cancel every later prompt returns its default
        // answer without waiting.
        if (m_cancelled)
            return defaultAnswer(buttons);
        m_queue.push_back({Report::Kind::Message, -1, false, prompt, {}});
    }
    wakeUiThread();
    std::unique_lock lock(m_mutex);
    // The predicate is checked before waiting, so an answer set between the push and this wait is
    // not missed.
    m_answered.wait(lock, [&] { return prompt->answer.has_value(); });
    return *prompt->answer;
}

void QueuedView::cancelPrompts()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (Report& report : m_queue) {
        // Only prompts still in m_queue are answered here; one that deliverReports() already took
        // keeps its caller waiting until onMessage() returns.
        if (report.prompt && !report.prompt->answer)
            report.prompt->answer = defaultAnswer(report.prompt->buttons);
    }
    m_answered.notify_all();
}

int QueuedView::pendingReports() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_queue.size());
}

int QueuedView::deliverReports()
{
    int delivered = 0;
    for (;;) {
        Report report;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return delivered;
            // The report is moved out so no handler runs under the lock; reports queued meanwhile
            // are delivered by this same loop.
            report = std::move(m_queue.front());
            m_queue.pop_front();
        }
        ++delivered;
        switch (report.kind) {
        case Report::Kind::RecordChanged:
            onRecordChanged(report.record);
            break;
        case Report::Kind::SelectRecord:
            onSelectRecord(report.record);
            break;
        case Report::Kind::StartBlink:
            onStartBlink();
            break;
        case Report::Kind::OpenDocument:
            onOpenDocument(report.record, report.flag);
            break;
        case Report::Kind::EventTold:
            onEventTold(report.notice);
            break;
        case Report::Kind::Message: {
            {
                std::lock_guard lock(m_mutex);
                if (report.prompt->answer)
                    break; // cancelled while it waited
            }
            const MessageAnswer answer =
                onMessage(report.prompt->text, report.prompt->icon, report.prompt->buttons);
            std::lock_guard lock(m_mutex);
            // A cancel may have answered while the box was shown; that answer stays.
            if (!report.prompt->answer)
                report.prompt->answer = answer;
            m_answered.notify_all();
            break;
        }
        }
    }
}

} // namespace sentorix
