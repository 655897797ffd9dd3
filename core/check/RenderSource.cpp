// The source of rendered web pages: the DOM chromium printed once the page's scripts ran, fed
// to the body's comparison within its bounds. A missing browser, an address that is not http or
// https, a page that does not settle in time, a crashed browser or a DOM past the body bound is
// a failure with its reason; a DOM that could not be stored is not told (as for fetched pages).

#include "core/check/Compare.h"
#include "core/check/Source.h"
#include "core/check/SourceParts.h"
#include "core/check/WebAddress.h"
#include "platform/HeadlessBrowser.h"

namespace sentorix::check
{

namespace
{

// How the server answers the page, its body thrown away.
SourceResult probeWebPage(UrlSession& session, const WebRequest& request)
{
    const FetchResult fetched = session.fetchWeb(request.url, request.credentials,
                                                 [](const char*, std::size_t) { return true; });
    switch (fetched.status) {
    case FetchStatus::Complete:
        return {};
    case FetchStatus::Stopped:
        return {SourceResult::Outcome::Stopped, Failure::Unreachable, {}};
    default:
        return {SourceResult::Outcome::Failed, Failure::Unreachable, fetched.reason};
    }
}

} // namespace

SourceResult renderWebBody(UrlSession& session, const WebRequest& request, StreamComparison& body,
                           const std::string& dataFolder, const std::atomic<bool>* stop)
{
    const std::string browser = findBrowser();
    if (browser.empty())
        return {SourceResult::Outcome::Failed, Failure::Unreachable,
                "rendering needs the chromium package"};
    if (!renderableUrl(request.url))
        return {SourceResult::Outcome::Failed, Failure::Unusable,
                "only http and https pages can be rendered"};
    if (SourceResult probe = probeWebPage(session, request);
        probe.outcome != SourceResult::Outcome::Fetched)
        return probe;
    const TransferBounds& transfer = session.settings().bounds;

    RenderBounds bounds;
    bounds.renderSeconds = transfer.renderSeconds;
    bounds.maxBodyBytes = transfer.maxBodyBytes;
    GuardedBody guarded(body, dataFolder, transfer);
    const RenderResult rendered = renderPage(
        browser, request.url, bounds,
        [&guarded](const char* data, std::size_t size) { return guarded.feed(data, size); }, stop);
    if (rendered.status == RenderStatus::Stopped) {
        body.discard();
        return {SourceResult::Outcome::Stopped, Failure::Unreachable, {}};
    }
    const bool complete = rendered.status == RenderStatus::Complete;
    if (complete && guarded.finish())
        return {};

    const bool storage = complete || rendered.status == RenderStatus::Refused;
    body.discard();
    if (guarded.diskFull())
        return {SourceResult::Outcome::Failed, Failure::DiskFull, kDiskFull};
    if (storage)
        return {SourceResult::Outcome::Failed, Failure::NotStored, kCannotStore};
    return {SourceResult::Outcome::Failed, Failure::Unreachable, rendered.reason};
}

} // namespace sentorix::check
