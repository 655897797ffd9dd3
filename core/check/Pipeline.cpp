// A web or FTP check from its claim to its verdict, stage by stage: the document's usable login
// and address, the worker's session, the source's fetch into the body's comparison, the
// compared view, and the verdict (Verdict.cpp) with its announcement (Announcement.cpp).
//
// A stored ContentFile is only ever replaced whole: a fetch goes to a TempFile in the DataFolder,
// first fetches included, and is renamed over the ContentFile once it arrived complete.

#include "common/DataFolder.h"
#include "common/TextFile.h"
#include "core/check/ChangeSummary.h"
#include "core/check/CheckEngine.h"
#include "core/check/Compare.h"
#include "core/check/ComparedView.h"
#include "core/check/Source.h"
#include "core/check/SourceParts.h"
#include "core/check/WebAddress.h"
#include "core/store/DocumentTable.h"
#include "core/store/MonitorView.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"
#include "core/store/WatchSettings.h"

#include <optional>

namespace sentorix
{

using namespace check;

void CheckEngine::checkWebDocument(int index, bool page)
{
    const Document doc = m_parts.table.document(index);
    const std::string& name = doc.displayName;
    const std::string contentPath = recordFilePath(m_parts.dataFolder, name, kContentExtension);

    if (!doc.loginUsable()) {
        failUnusableLogin(index);
        return;
    }
    // A URL that would not fit is a URL that cannot be opened.
    const WebRequest request = buildWebRequest(doc);
    if (request.tooLong) {
        failCheck(index, Failure::Unreachable,
                  "the address with its login is longer than 511 characters");
        return;
    }
    const WatchFile watch = loadWatchSettings(m_parts.dataFolder, name);
    if (!watch.error.empty()) {
        failCheck(index, Failure::Unusable, "its watch settings cannot be read: " + watch.error);
        return;
    }
    // A page rendered by the browser: its login would have to stand where other programs can
    // read it (the browser's command line), so the two are not combined.
    const bool render = page && watch.settings.render;
    if (render && doc.useAccount) {
        failCheck(index, Failure::Unusable, kRenderLoginText);
        return;
    }
    std::unique_ptr<UrlSession> ownSession;
    UrlSession* session = sessionForCheck(index, ownSession);
    if (!session)
        return;
    const std::unique_ptr<ComparedView> view = makeComparedView(doc, watch.settings, page);

    // A view compared as it arrives compares a later fetch while it is fetched; any other fetch
    // is stored whole in a TempFile for its view to read. A ContentFile with a digest is found
    // by its stamp and opened only if the body differs (see StreamComparison); any other is
    // opened now.
    const FileMode mode = page ? FileMode::Text : FileMode::Binary;
    const bool asItArrives = view->comparedAsItArrives();
    std::optional<FileStamp> storedStamp = asItArrives ? fileStamp(contentPath) : std::nullopt;
    const std::optional<ContentDigest> storedDigest =
        storedStamp ? m_digests.find(name, *storedStamp, mode) : std::nullopt;
    InputFile stored;
    const bool firstFetch = !storedDigest && !stored.open(contentPath, mode);
    const bool comparedWhole = !firstFetch && asItArrives;
    if (comparedWhole && !storedDigest)
        storedStamp = fileStamp(stored.descriptor()); // the file read is the one stamped
    std::optional<StreamComparison> comparison;
    if (storedDigest)
        comparison.emplace(m_parts.dataFolder, mode, contentPath, *storedDigest);
    else
        comparison.emplace(m_parts.dataFolder, mode, comparedWhole ? &stored : nullptr);
    StreamComparison& body = *comparison;

    const SourceResult fetched =
        render ? renderWebBody(*session, request, body, m_parts.dataFolder, &m_stop)
               : fetchWebBody(*session, request, body, m_parts.dataFolder);
    stored.close();
    if (!endFetch(index, fetched))
        return;

    const ViewInput input{doc, m_parts.dataFolder, contentPath, body};
    if (firstFetch) {
        storeFirstFetch(index, *view, input);
        return;
    }
    const ViewResult result = view->compare(input);
    if (result.kind == ViewResult::Kind::Failed) {
        body.discard();
        failCheck(index, result.failure, result.reason);
        return;
    }
    if (result.kind == ViewResult::Kind::Quiet) {
        if (endQuietChange(index, body, contentPath, result.reason))
            view->stored(input); // not stored: the next check finds the same quiet change
        return;
    }
    const bool changed = result.kind == ViewResult::Kind::Changed;
    // The new count is saved together with the Changed status (endLaterFetch), in one write of
    // the record.
    if (result.count)
        m_parts.table.setLastCount(index, *result.count);
    // Found equal by reading: the stored content gets the body's digest.
    if (asItArrives && !changed && !storedDigest && storedStamp) {
        if (std::optional<ContentDigest> digest = body.bodyDigest()) {
            digest->stamp = *storedStamp;
            m_digests.put(name, std::move(*digest));
        }
    }
    const std::vector<std::string> summary =
        changed ? view->summarize(input, result) : std::vector<std::string>{};
    if (!endLaterFetch(index, changed, body, contentPath, summary))
        return;
    // Not stored: the change was told, and the next check finds it again.
    view->stored(input);
    // Only a body compared as it arrives has its digest looked up at the next check.
    if (asItArrives)
        rememberDigest(name, contentPath, body);
    if (m_parts.options.get().openChangedPage == 1)
        m_parts.view.openDocument(index, false);
}

void CheckEngine::checkFtpFile(int index)
{
    const Document doc = m_parts.table.document(index);
    const std::string contentPath =
        recordFilePath(m_parts.dataFolder, doc.displayName, kContentExtension);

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
    const SourceResult fetched =
        fetchFtpBody(*session, *target, credentials, body, m_parts.dataFolder, firstFetch);
    if (!endFetch(index, fetched))
        return;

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
    const bool changed = sameness == Sameness::Different;
    endLaterFetch(index, changed, body, contentPath,
                  changed ? summarizeFileChange(contentPath, body.tempPath())
                          : std::vector<std::string>{});
}

// A source's result: true when the body is complete; else the check is ended here, back to
// Waiting when it was stopped, Unavailable with the source's reason when the fetch failed.
bool CheckEngine::endFetch(int index, const SourceResult& fetched)
{
    switch (fetched.outcome) {
    case SourceResult::Outcome::Fetched:
        return true;
    case SourceResult::Outcome::Stopped:
        finishCheck(index, DocumentStatus::Waiting);
        return false;
    case SourceResult::Outcome::Failed:
        failCheck(index, fetched.failure, fetched.reason);
        return false;
    }
    return false;
}

// A first fetch becomes the stored version: what the view must have in the record first, then
// the TempFile renamed to the ContentFile, then the view's own version made from it.
void CheckEngine::storeFirstFetch(int index, const ComparedView& view, const ViewInput& input)
{
    StreamComparison& body = input.body;
    const ViewResult before = view.beforeFirstStore(input);
    if (before.count) {
        m_parts.table.setLastCount(index, *before.count);
        holdStatus(index, DocumentStatus::Ready);
        saveRecord(m_parts.table, index, m_parts.dataFolder);
    }
    if (!body.moveTempOver(input.contentPath)) {
        body.discard();
        failCheck(index, Failure::NotStored, kCannotStore);
        return;
    }
    if (view.comparedAsItArrives())
        rememberDigest(input.doc.displayName, input.contentPath, body);
    const ViewResult after =
        before.kind == ViewResult::Kind::Same ? view.afterFirstStore(input) : before;
    switch (after.kind) {
    case ViewResult::Kind::Same:
    case ViewResult::Kind::Changed:
    case ViewResult::Kind::Quiet:
        finishCheck(index, DocumentStatus::Ready);
        break;
    case ViewResult::Kind::Failed:
        failCheck(index, after.failure, after.reason);
        break;
    case ViewResult::Kind::NotFound:
        finishCheck(index, DocumentStatus::Unavailable, after.reason);
        m_parts.view.showMessage(kMiddleNotFoundText, MessageIcon::Information);
        break;
    }
}

} // namespace sentorix
