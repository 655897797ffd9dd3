// The announcement of a check's events: which failures are told, and how a change or a
// failure is told (its MessageLog entry and NotifiedList slot, the sound, the row's selection,
// the tray's blink), and the mail timer's start of the mailer.

#include "core/check/Announcement.h"

#include "common/Clock.h"
#include "common/DataFolder.h"
#include "common/MailHandoff.h"
#include "common/TextFile.h"
#include "core/check/CheckEngine.h"
#include "core/store/DocumentList.h"
#include "core/store/DocumentTable.h"
#include "core/store/MailSettingsStore.h"
#include "core/store/MessageLogWriter.h"
#include "core/store/MonitorView.h"
#include "core/store/NotifiedList.h"
#include "core/store/Options.h"
#include "core/store/WatchSettings.h"
#include "platform/ProgramLauncher.h"
#include "platform/Sound.h"

#include <algorithm>
#include <iterator>

namespace sentorix
{

namespace
{

// Which failures end in an announced Unavailable: the one table of it.
constexpr struct {
    Failure failure;
    bool announced;
} kFailureRules[] = {
    {Failure::Unreachable, true},       // the user must hear the page is gone
    {Failure::DiskFull, true},          // and that the disk stops it being stored
    {Failure::DownloadNotStored, true}, // an FTP download is a download that failed
    {Failure::NotStored, false},        // the stored content still stands; retried next time
    {Failure::Unusable, false},         // nothing a later check could change
};

} // namespace

bool isAnnounced(Failure failure)
{
    for (const auto& rule : kFailureRules)
        if (rule.failure == failure)
            return rule.announced;
    return true; // a failure nobody classed is told rather than kept quiet
}

void CheckEngine::notifyEvent(int index, DocumentStatus event)
{
    if (event == DocumentStatus::Changed)
        logEvent(index, ToldEvent::Changed);
    else if (event == DocumentStatus::Unavailable)
        logEvent(index, ToldEvent::Unavailable);
    showEvent(index, event);
}

void CheckEngine::logEvent(int index, ToldEvent event, const std::vector<std::string>& summary)
{
    if (m_mailTimerArmed == 1)
        appendMessageEntry(m_parts.table, index, event, summary, m_parts.mail, m_parts.notified,
                           m_parts.dataFolder, m_parts.clock ? *m_parts.clock : systemClock());
}

void CheckEngine::showEvent(int index, DocumentStatus event)
{
    const OptionsRecord options = m_parts.options.get();
    int32_t selectFlag = 0;
    if (event == DocumentStatus::Changed) {
        if (options.soundOnChange == 1)
            m_parts.sound.play(changeSoundOf(index));
        selectFlag = options.selectOnChange;
    } else if (event == DocumentStatus::Unavailable) {
        if (options.soundOnUnavailable == 1)
            m_parts.sound.play(findDataFile(m_parts.installFolder, kAlertSoundFile));
        selectFlag = options.selectOnUnavailable;
    }
    if (selectFlag == 1)
        m_parts.view.selectRecord(index);
}

// The document's own sound on change when its watch settings name one, else the common one.
std::string CheckEngine::changeSoundOf(int index) const
{
    const WatchSettings watch =
        loadWatchSettings(m_parts.dataFolder, m_parts.table.displayName(index)).settings;
    return watch.sound.empty() ? findDataFile(m_parts.installFolder, kChangeSoundFile)
                               : watch.sound;
}

void CheckEngine::startBlink()
{
    if (m_trayMode == 1)
        m_parts.view.startBlink();
}

void CheckEngine::logUnlessReplaced(int index, ToldEvent event,
                                    const std::vector<std::string>& summary)
{
    if (!slotReplaced(index)) // the record now in the slot had no such event
        logEvent(index, event, summary);
}

// A change and a failure are heard and seen (sound, selection, blink); a document that is back
// is only reported, as good news needs no alarm.
void CheckEngine::tellUnlessReplaced(int index, ToldEvent event,
                                     const std::vector<std::string>& summary)
{
    if (slotReplaced(index))
        return;
    if (event != ToldEvent::AvailableAgain) {
        showEvent(index, event == ToldEvent::Changed ? DocumentStatus::Changed
                                                     : DocumentStatus::Unavailable);
        startBlink();
    }
    std::string lines;
    for (const std::string& line : summary)
        lines += (lines.empty() ? "" : "\n") + line;
    m_parts.view.eventTold(ToldNotice{index, event, m_parts.table.displayName(index), lines});
}

// The MessageLog entry is on the disk before the Unavailable status is set, as a change's is
// before its Changed status (see recordChange).
void CheckEngine::failCheck(int index, Failure failure, const std::string& reason)
{
    const bool told = isAnnounced(failure) && countFailure(index);
    if (told)
        logUnlessReplaced(index, ToldEvent::Unavailable);
    finishCheck(index, DocumentStatus::Unavailable, reason);
    if (told)
        tellUnlessReplaced(index, ToldEvent::Unavailable);
}

// A failing document is told when its run of failed checks reaches the tries of its watch
// settings (1 unless set), and then, when failures are told once, not again until it is back.
bool CheckEngine::countFailure(int index)
{
    const std::string name = m_parts.table.displayName(index);
    const int tries = std::max(1, loadWatchSettings(m_parts.dataFolder, name).settings.tries);
    std::lock_guard lock(m_claimMutex);
    if (slotReplaced(index))
        return false;
    FailureRun& run = m_failureRuns[index];
    if (run.name != name)
        run = FailureRun{name, 0, false};
    if (run.failures < tries)
        ++run.failures;
    if (run.failures < tries || (m_tellFailuresOnce && run.told))
        return false;
    run.told = true;
    return true;
}

bool CheckEngine::endFailureRun(int index)
{
    const std::string name = m_parts.table.displayName(index);
    std::lock_guard lock(m_claimMutex);
    const auto found = m_failureRuns.find(index);
    if (found == m_failureRuns.end())
        return false;
    const bool told = found->second.told && found->second.name == name;
    m_failureRuns.erase(found);
    return told && m_tellFailuresOnce && !slotReplaced(index);
}

void CheckEngine::noteMarked(int index, DocumentStatus before)
{
    if (before != DocumentStatus::Unavailable)
        return;
    // A failure of this run has its reason; one that was never told (a content that could not
    // be stored) has a reason but no told run, and stays untold.
    const std::string name = m_parts.table.displayName(index);
    const auto reason = m_reasons.find(index);
    if (reason != m_reasons.end() && reason->second.name == name)
        return;
    FailureRun& run = m_failureRuns[index];
    if (run.name != name)
        run = FailureRun{name, 1, true}; // Unavailable as loaded: told before this run
}

void CheckEngine::runMailer()
{
    {
        InputFile messageLog;
        if (!messageLog.open(joinPath(m_parts.dataFolder, kMessageLogFile), FileMode::Binary))
            return; // nothing waits to be sent
    }
    const std::string program = joinPath(m_parts.installFolder, kMailerProgram);
    if (!m_parts.launcher.launchDetached(program, {kMailerSwitch})) {
        m_parts.view.showMessage(kMailerMissingText, MessageIcon::Stop);
        return; // the NotifiedList is kept for the next attempt
    }
    if (m_parts.mail.get().markNotifiedChecked != 1)
        return;
    m_parts.notified.consume([this](int index) {
        if (m_parts.list.recordToRow(index) < 0 || index >= m_parts.table.capacity())
            return false;
        // A document that a worker is checking again gets its status from that check; marking
        // it Checked now would let a request hand it to a second worker meanwhile.
        bool marked = false;
        {
            std::lock_guard lock(m_claimMutex);
            if (!m_heldByWorker[static_cast<std::size_t>(index)]) {
                m_parts.table.setStatus(index, DocumentStatus::Checked);
                marked = true;
            }
        }
        if (marked)
            m_parts.view.recordChanged(index);
        return true;
    });
}

} // namespace sentorix
