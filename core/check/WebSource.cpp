// The source of web pages and files: fetched over HTTP or HTTPS into a TempFile (a later fetch
// compared whole is compared as it arrives, by the stored content's digests where it has them),
// then compared by the document's method and given its verdict.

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

void CheckEngine::checkWebDocument(int index, bool page)
{
    DocumentTable& table = m_parts.table;
    const Document doc = table.document(index);
    const std::string& name = doc.displayName;
    const std::string contentPath = recordFilePath(m_parts.dataFolder, name, kContentExtension);
    const std::string middlePath = recordFilePath(m_parts.dataFolder, name, kMiddleExtension);
    const std::string previousMiddlePath =
        recordFilePath(m_parts.dataFolder, name, kPreviousMiddleExtension);
    const CompareMethod method = page ? doc.method() : CompareMethod::Simple;
    const std::string_view countString = doc.countString;
    const std::string_view middleStart = doc.middleStart;
    const std::string_view middleEnd = doc.middleEnd;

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
    std::unique_ptr<UrlSession> ownSession;
    UrlSession* session = sessionForCheck(index, ownSession);
    if (!session)
        return;

    // A later fetch compared whole is compared as it arrives; any other fetch is stored whole
    // in a TempFile for its method to read. A ContentFile with a digest is found by its stamp
    // and opened only if the body differs (see StreamComparison); any other is opened now.
    const FileMode mode = page ? FileMode::Text : FileMode::Binary;
    const bool simple = method == CompareMethod::Simple;
    std::optional<FileStamp> storedStamp = simple ? fileStamp(contentPath) : std::nullopt;
    const std::optional<ContentDigest> storedDigest =
        storedStamp ? m_digests.find(name, *storedStamp, mode) : std::nullopt;
    InputFile stored;
    const bool firstFetch = !storedDigest && !stored.open(contentPath, mode);
    const bool comparedWhole = !firstFetch && simple;
    if (comparedWhole && !storedDigest)
        storedStamp = fileStamp(stored.descriptor()); // the file read is the one stamped
    std::optional<StreamComparison> comparison;
    if (storedDigest)
        comparison.emplace(m_parts.dataFolder, mode, contentPath, *storedDigest);
    else
        comparison.emplace(m_parts.dataFolder, mode, comparedWhole ? &stored : nullptr);
    StreamComparison& body = *comparison;
    GuardedBody guarded(body, m_parts.dataFolder, session->settings().bounds);
    const FetchResult fetched = session->fetchWeb(
        request.url, request.credentials,
        [&guarded](const char* data, std::size_t size) { return guarded.feed(data, size); });
    if (fetched.status == FetchStatus::Stopped) {
        interruptCheck(index, body);
        return;
    }

    // A body that could not be stored is not announced (as a ContentFile or TempFile that
    // cannot be created); a URL that cannot be opened, an HTTP error, a body that stops
    // half-way or passes a bound, are. The stored files stay as they were.
    if (fetched.status != FetchStatus::Complete) {
        const bool storage = body.storageFailed();
        body.discard();
        if (guarded.diskFull())
            failCheck(index, Failure::DiskFull, kDiskFull);
        else
            failCheck(index, storage ? Failure::NotStored : Failure::Unreachable,
                      storage ? kCannotStore : fetched.reason);
        return;
    }
    if (!guarded.finish()) {
        body.discard();
        if (guarded.diskFull())
            failCheck(index, Failure::DiskFull, kDiskFull);
        else
            failCheck(index, Failure::NotStored, kCannotStore);
        return;
    }
    stored.close();

    if (firstFetch) {
        // The count method's first count is saved with the record before the content is in
        // place: a crash between the two finds no ContentFile and fetches afresh, never a
        // ContentFile without its count.
        bool counted = false;
        if (method == CompareMethod::Count) {
            const int64_t count = countOccurrences(body.tempPath(), countString);
            counted = count >= 0;
            if (counted) {
                table.setLastCount(index, clampCount(count));
                holdStatus(index, DocumentStatus::Ready);
                saveRecord(table, index, m_parts.dataFolder);
            }
        }
        if (!body.moveTempOver(contentPath)) {
            body.discard();
            failCheck(index, Failure::NotStored, kCannotStore);
            return;
        }
        if (method == CompareMethod::Simple)
            rememberDigest(name, contentPath, body);
        switch (method) {
        case CompareMethod::Simple:
            finishCheck(index, DocumentStatus::Ready);
            break;
        case CompareMethod::Count:
            if (counted)
                finishCheck(index, DocumentStatus::Ready);
            else
                failCheck(index, Failure::NotStored, "cannot read the content to count");
            break;
        case CompareMethod::Middle:
            if (extractMiddle(contentPath, middleStart, middleEnd, middlePath) == 1) {
                finishCheck(index, DocumentStatus::Ready);
            } else {
                finishCheck(index, DocumentStatus::Unavailable,
                            "the start and end strings were not found");
                m_parts.view.showMessage(kMiddleNotFoundText, MessageIcon::Information);
            }
            break;
        }
        return;
    }

    bool changed = false;
    switch (method) {
    case CompareMethod::Simple:
        changed = body.different();
        // Found equal by reading: the stored content gets the body's digest.
        if (!changed && !storedDigest && storedStamp) {
            if (std::optional<ContentDigest> digest = body.bodyDigest()) {
                digest->stamp = *storedStamp;
                m_digests.put(name, std::move(*digest));
            }
        }
        break;
    case CompareMethod::Count: {
        const int64_t count = countOccurrences(body.tempPath(), countString);
        if (count < 0) {
            body.discard();
            failCheck(index, Failure::NotStored, "cannot read the content to count");
            return;
        }
        // The new count is saved together with the Changed status (endLaterFetch), in one
        // write of the record: a crash can never keep the count but lose the change.
        if (clampCount(count) != doc.lastCount) {
            table.setLastCount(index, clampCount(count));
            changed = true;
        }
        break;
    }
    case CompareMethod::Middle: {
        const int result =
            compareMiddle(body.tempPath(), middleStart, middleEnd, middlePath, previousMiddlePath);
        if (result < 0) {
            body.discard();
            failCheck(index, Failure::Unreachable, "the start and end strings were not found");
            return;
        }
        changed = result == 1;
        break;
    }
    }

    if (!endLaterFetch(index, changed, body, contentPath))
        return;
    // Only a body compared whole has its digest looked up at the next check.
    if (method == CompareMethod::Simple)
        rememberDigest(name, contentPath, body);
    if (m_parts.options.get().openChangedPage == 1)
        m_parts.view.openDocument(index, false);
}

} // namespace sentorix
