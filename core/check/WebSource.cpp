// The source of web pages and files: the body fetched over HTTP or HTTPS into its comparison.
// A URL that cannot be opened, an HTTP error, a body that stops half-way or passes a bound is a
// failure that is told; a body that could not be stored is not (the stored files stay as they
// were and the next check tries again).

#include "core/check/Compare.h"
#include "core/check/Source.h"
#include "core/check/SourceParts.h"
#include "core/check/WebAddress.h"

namespace sentorix::check
{

SourceResult fetchWebBody(UrlSession& session, const WebRequest& request, StreamComparison& body,
                          const std::string& dataFolder)
{
    GuardedBody guarded(body, dataFolder, session.settings().bounds);
    const FetchResult fetched = session.fetchWeb(
        request.url, request.credentials,
        [&guarded](const char* data, std::size_t size) { return guarded.feed(data, size); });
    if (fetched.status == FetchStatus::Stopped) {
        body.discard();
        return {SourceResult::Outcome::Stopped, Failure::Unreachable, {}};
    }
    const bool complete = fetched.status == FetchStatus::Complete;
    if (complete && guarded.finish())
        return {};

    const bool storage = !complete ? body.storageFailed() : true;
    body.discard();
    if (guarded.diskFull())
        return {SourceResult::Outcome::Failed, Failure::DiskFull, kDiskFull};
    if (storage)
        return {SourceResult::Outcome::Failed, Failure::NotStored, kCannotStore};
    return {SourceResult::Outcome::Failed, Failure::Unreachable, fetched.reason};
}

} // namespace sentorix::check
