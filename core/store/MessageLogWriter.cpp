/*
 * Writes one MessageLog entry per told event and, when the mail settings ask, records the
 * document's index in the NotifiedList. The first DocumentStatus overload supplies the system
 * clock. The second maps Changed and Unavailable to told events with an empty summary. The
 * ToldEvent overload reads a settings snapshot, returns early when the event is not mailed or the
 * slot is unused, appends the formatted entry and only then marks the index.
 */
#include "core/store/MessageLogWriter.h"

#include "common/Clock.h"
#include "common/MailHandoff.h"
#include "common/TimeText.h"
#include "core/store/DocumentTable.h"
#include "core/store/MailSettingsStore.h"
#include "core/store/NotifiedList.h"

namespace sentorix
{

void appendMessageEntry(const DocumentTable& table, int index, DocumentStatus event,
                        const MailSettingsStore& mail, NotifiedList& notified,
                        const std::string& dataFolder)
{
    appendMessageEntry(table, index, event, mail, notified, dataFolder, systemClock());
}

void appendMessageEntry(const DocumentTable& table, int index, DocumentStatus event,
                        const MailSettingsStore& mail, NotifiedList& notified,
                        const std::string& dataFolder, const Clock& clock)
{
    // Any other status writes nothing.
    if (event == DocumentStatus::Changed)
        appendMessageEntry(table, index, ToldEvent::Changed, {}, mail, notified, dataFolder, clock);
    else if (event == DocumentStatus::Unavailable)
        appendMessageEntry(table, index, ToldEvent::Unavailable, {}, mail, notified, dataFolder,
                           clock);
}

void appendMessageEntry(const DocumentTable& table, int index, ToldEvent event,
                        const std::vector<std::string>& summary, const MailSettingsStore& mail,
                        NotifiedList& notified, const std::string& dataFolder, const Clock& clock)
{
    // One copy taken under the store's lock, so every test below sees the same settings even if
    // the UI saves new ones meanwhile.
    const MailSettings settings = mail.get();
    const char* eventText = nullptr;
    switch (event) {
    case ToldEvent::Changed:
        // Only exactly 1 enables an event; any other stored value counts as off.
        if (settings.sendOnChange != 1)
            return;
        eventText = "Changed";
        break;
    case ToldEvent::Unavailable:
        if (settings.sendOnUnavailable != 1)
            return;
        eventText = "Unable to retrieve";
        break;
    case ToldEvent::AvailableAgain:
        if (settings.sendOnUnavailable != 1)
            return;
        eventText = "Available again";
        break;
    }
    // A freed slot writes nothing.
    if (!table.isUsed(index))
        return;

    const Document doc = table.document(index);
    const std::string entry = formatMessageEntry(formatTimeText(clock), eventText, doc.displayName,
                                                 doc.location, summary);
    if (!appendToMessageLog(dataFolder, entry))
        return; // the entry is lost without a message

    // Reached only after a successful append, so no index is marked without its entry; add drops
    // the index when every slot is taken.
    if (settings.markNotifiedChecked == 1 && event != ToldEvent::AvailableAgain)
        notified.add(index);
}

} // namespace sentorix
