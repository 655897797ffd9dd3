// The source of FTP files: downloaded in active mode into a TempFile, then compared block by
// block with the stored content and given its verdict.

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

void CheckEngine::checkFtpFile(int index)
{
    const Document doc = m_parts.table.document(index);
    const std::string& name = doc.displayName;
    const std::string contentPath = recordFilePath(m_parts.dataFolder, name, kContentExtension);

    if (!doc.loginUsable()) {
        failUnusableLogin(index);
        return;
    }
    const std::optional<FtpTarget> target = splitFtpLocation(doc.location);
    if (!target) {
        failCheck(index, Failure::Unusable, "not a usable FTP location");
        return;
    }
    std::unique_ptr<UrlSession> ownSession;
    UrlSession* session = sessionForCheck(index, ownSession);
    if (!session)
        return;
    Credentials credentials;
    if (doc.useAccount) {
        credentials.useAccount = true;
        credentials.userName = doc.userName;
        credentials.password = doc.password;
    }

    // The download is stored whole and compared afterwards block by block, driven by the new
    // file (a file cut back to the beginning of the stored one is the same).
    InputFile stored;
    const bool firstFetch = !stored.open(contentPath, FileMode::Binary);
    StreamComparison body(m_parts.dataFolder, FileMode::Binary, nullptr);
    GuardedBody guarded(body, m_parts.dataFolder, session->settings().bounds);
    const FetchResult fetched =
        session->fetchFtp(*target, credentials, [&guarded](const char* data, std::size_t size) {
            return guarded.feed(data, size);
        });
    if (fetched.status == FetchStatus::Stopped) {
        interruptCheck(index, body);
        return;
    }

    // No connection, no directory, no file, or a download that could not be written is a
    // failed download, announced; only a TempFile that cannot be created for a later fetch
    // is not.
    const bool transferred = fetched.status == FetchStatus::Complete;
    const bool complete = transferred && guarded.finish();
    if (!complete) {
        const bool silent = body.tempMissing() && !firstFetch;
        const bool storage = body.storageFailed() || transferred;
        body.discard();
        if (guarded.diskFull())
            failCheck(index, Failure::DiskFull, kDiskFull);
        else
            failCheck(index,
                      silent    ? Failure::NotStored
                      : storage ? Failure::DownloadNotStored
                                : Failure::Unreachable,
                      storage ? kCannotStore : fetched.reason);
        return;
    }

    if (firstFetch) {
        if (!body.moveTempOver(contentPath)) {
            body.discard();
            failCheck(index, Failure::DownloadNotStored, kCannotStore);
            return;
        }
        finishCheck(index, DocumentStatus::Ready);
        return;
    }

    Sameness sameness = Sameness::Failed;
    {
        InputFile fresh;
        if (fresh.open(body.tempPath(), FileMode::Binary))
            sameness = compareFileBlocks(fresh, stored, &m_stop);
        stored.close();
    }
    if (sameness == Sameness::Stopped) {
        interruptCheck(index, body);
        return;
    }
    if (sameness == Sameness::Failed) {
        body.discard();
        failCheck(index, Failure::NotStored, "cannot read the downloaded file");
        return;
    }
    endLaterFetch(index, sameness == Sameness::Different, body, contentPath);
}

} // namespace sentorix
