// The source of FTP files: downloaded in active mode into a TempFile. No connection, no
// directory, no file, or a download that could not be written is a failed download, told; only
// a TempFile that cannot be created for a later fetch is not (the stored content still stands).

#include "core/check/Compare.h"
#include "core/check/Source.h"
#include "core/check/SourceParts.h"

namespace sentorix::check
{

SourceResult fetchFtpBody(UrlSession& session, const FtpTarget& target,
                          const Credentials& credentials, StreamComparison& body,
                          const std::string& dataFolder, bool firstFetch)
{
    GuardedBody guarded(body, dataFolder, session.settings().bounds);
    const FetchResult fetched =
        session.fetchFtp(target, credentials, [&guarded](const char* data, std::size_t size) {
            return guarded.feed(data, size);
        });
    if (fetched.status == FetchStatus::Stopped) {
        body.discard();
        return {SourceResult::Outcome::Stopped, Failure::Unreachable, {}};
    }
    const bool transferred = fetched.status == FetchStatus::Complete;
    if (transferred && guarded.finish())
        return {};

    const bool silent = body.tempMissing() && !firstFetch;
    const bool storage = body.storageFailed() || transferred;
    body.discard();
    if (guarded.diskFull())
        return {SourceResult::Outcome::Failed, Failure::DiskFull, kDiskFull};
    const Failure failure = silent    ? Failure::NotStored
                            : storage ? Failure::DownloadNotStored
                                      : Failure::Unreachable;
    return {SourceResult::Outcome::Failed, failure, storage ? kCannotStore : fetched.reason};
}

} // namespace sentorix::check
