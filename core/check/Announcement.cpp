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
#include "platform/ProgramLauncher.h"
#include "platform/Sound.h"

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
    logEvent(index, event);
    showEvent(index, event);
}

void CheckEngine::logEvent(int index, DocumentStatus event)
{
    if (m_mailTimerArmed == 1)
        appendMessageEntry(m_parts.table, index, event, m_parts.mail, m_parts.notified,
                           m_parts.dataFolder, m_parts.clock ? *m_parts.clock : systemClock());
}

void CheckEngine::showEvent(int index, DocumentStatus event)
{
    const OptionsRecord options = m_parts.options.get();
    int32_t selectFlag = 0;
    if (event == DocumentStatus::Changed) {
        if (options.soundOnChange == 1)
            m_parts.sound.play(joinPath(m_parts.installFolder, kChangeSoundFile));
        selectFlag = options.selectOnChange;
    } else if (event == DocumentStatus::Unavailable) {
        if (options.soundOnUnavailable == 1)
            m_parts.sound.play(joinPath(m_parts.installFolder, kAlertSoundFile));
        selectFlag = options.selectOnUnavailable;
    }
    if (selectFlag == 1)
        m_parts.view.selectRecord(index);
}

void CheckEngine::startBlink()
{
    if (m_trayMode == 1)
        m_parts.view.startBlink();
}

void CheckEngine::logUnlessReplaced(int index, DocumentStatus event)
{
    if (!slotReplaced(index)) // the record now in the slot had no such event
        logEvent(index, event);
}

void CheckEngine::tellUnlessReplaced(int index, DocumentStatus event)
{
    if (slotReplaced(index))
        return;
    showEvent(index, event);
    startBlink();
}

// The MessageLog entry is on the disk before the Unavailable status is set, as a change's is
// before its Changed status (see recordChange).
void CheckEngine::failCheck(int index, Failure failure, const std::string& reason)
{
    const bool told = isAnnounced(failure);
    if (told)
        logUnlessReplaced(index, DocumentStatus::Unavailable);
    finishCheck(index, DocumentStatus::Unavailable, reason);
    if (told)
        tellUnlessReplaced(index, DocumentStatus::Unavailable);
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
