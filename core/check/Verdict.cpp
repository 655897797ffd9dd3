// The verdict of a check: the final status, the previous version kept, the record saved and
// the TempFile renamed over the ContentFile, in the durable order (the MessageLog entry, then
// the status, then the content), so a crash may tell a change twice but never lose it.
//
// A stored ContentFile is only ever replaced whole: a fetch goes to a TempFile in the
// DataFolder, first fetches included, and is renamed over the ContentFile once it arrived
// complete. A TempFile of a check that ends without replacing anything is deleted at once.

#include "common/DataFolder.h"
#include "common/DurableFile.h"
#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/check/CheckEngine.h"
#include "core/check/Compare.h"
#include "core/check/SourceParts.h"
#include "core/check/WebAddress.h"
#include "core/store/DocumentTable.h"
#include "core/store/MonitorView.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace sentorix
{

using namespace check;

// A login holding a line break is never sent (it would end the login command on the wire and
// start another): the check ends Unavailable, announced, and every later check does too until
// the user edits the account.
void CheckEngine::failUnusableLogin(int index)
{
    failCheck(index, Failure::Unreachable, "the user name or password holds a line break");
}

// A detected change is told before its new content replaces the old: its MessageLog entry is
// written and flushed, then the Changed status (with a new lastCount) is saved in the record and
// the DataFolder's entries flushed, and then the change is shown. A crash before the status is
// saved finds the old content and the old status, and detects the change again; a crash after
// it finds the change told. So a change may be told (or mailed) twice, but never shown without
// being mailed nor not told at all. The document stays held by its worker meanwhile.
void CheckEngine::recordChange(int index, const std::vector<std::string>& summary)
{
    // Back after a told failure, and changed: told back first, then changed.
    if (endFailureRun(index)) {
        logUnlessReplaced(index, ToldEvent::AvailableAgain);
        tellUnlessReplaced(index, ToldEvent::AvailableAgain);
    }
    keepPreviousVersion(index);
    logUnlessReplaced(index, ToldEvent::Changed, summary);
    holdStatus(index, DocumentStatus::Changed);
    saveRecord(m_parts.table, index, m_parts.dataFolder);
    flushToDisk(m_parts.dataFolder);
    tellUnlessReplaced(index, ToldEvent::Changed, summary);
}

// The content a change is about to replace is kept as the previous version (a second name of
// the same file, so nothing is copied and its time stays that of the check that fetched it).
// It is done before the change is made durable: the DataFolder's flush covers it too, and a
// crash before the replacement only finds the same previous version kept again.
void CheckEngine::keepPreviousVersion(int index)
{
    const std::string name = m_parts.table.displayName(index);
    keepFileAs(recordFilePath(m_parts.dataFolder, name, kContentExtension),
               recordFilePath(m_parts.dataFolder, name, kPreviousExtension));
}

void CheckEngine::holdStatus(int index, DocumentStatus status)
{
    std::lock_guard lock(m_claimMutex);
    if (slotReplaced(index))
        return;
    m_parts.table.setStatus(index, status);
}

void CheckEngine::interruptCheck(int index, StreamComparison& body)
{
    body.discard();
    finishCheck(index, DocumentStatus::Waiting);
}

// The end of a later fetch whose comparison is done: Checked when nothing changed; else the
// change is recorded and told, then the TempFile replaces the ContentFile. A TempFile that
// cannot be moved is a storage failure: the change was told, and as the old content stays the
// next check finds it again.
bool CheckEngine::endLaterFetch(int index, bool changed, StreamComparison& body,
                                const std::string& contentPath,
                                const std::vector<std::string>& summary)
{
    if (!changed) {
        body.discard();
        finishCheck(index, DocumentStatus::Checked);
        return false;
    }
    recordChange(index, summary);
    if (!body.moveTempOver(contentPath)) {
        body.discard();
        failCheck(index, Failure::NotStored, kCannotStore);
        return false;
    }
    finishCheck(index, DocumentStatus::Changed);
    return true;
}

// A change the user did not ask to be told of: the stored versions are updated as for a change
// (the previous version kept, the TempFile over the ContentFile) and the check ends Checked with
// the reason; nothing is told.
bool CheckEngine::endQuietChange(int index, StreamComparison& body, const std::string& contentPath,
                                 const std::string& reason)
{
    keepPreviousVersion(index);
    if (!body.moveTempOver(contentPath)) {
        body.discard();
        failCheck(index, Failure::NotStored, kCannotStore);
        return false;
    }
    finishCheck(index, DocumentStatus::Checked, reason);
    return true;
}

void CheckEngine::rememberDigest(const std::string& name, const std::string& contentPath,
                                 const StreamComparison& body)
{
    std::optional<ContentDigest> digest = body.bodyDigest();
    const std::optional<FileStamp> stamp = digest ? fileStamp(contentPath) : std::nullopt;
    if (!stamp) {
        m_digests.forget(name);
        return;
    }
    digest->stamp = *stamp;
    m_digests.put(name, std::move(*digest));
}

} // namespace sentorix
