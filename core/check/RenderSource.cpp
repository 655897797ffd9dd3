// The source of rendered web pages: the DOM chromium printed once the page's scripts ran, fed
// to the body's comparison within its bounds. A missing browser, an address that is not http or
// https, a page that does not settle in time, a crashed browser or a DOM past the body bound is
// a failure with its reason; a DOM that could not be stored is not told (as for fetched pages).

#include "core/check/Compare.h"
#include "core/check/Source.h"
#include "core/check/SourceParts.h"
#include "platform/HeadlessBrowser.h"

namespace sentorix::check
{

SourceResult renderWebBody(const RenderRequest& request, StreamComparison& body,
                           const std::string& dataFolder, const std::atomic<bool>* stop)
{
    const std::string browser = findBrowser();
    if (browser.empty())
        return {SourceResult::Outcome::Failed, Failure::Unreachable,
                "rendering needs the chromium package"};
    if (!renderableUrl(request.url))
        return {SourceResult::Outcome::Failed, Failure::Unusable,
                "only http and https pages can be rendered"};

    RenderBounds bounds;
    bounds.renderSeconds = request.bounds.renderSeconds;
    bounds.maxBodyBytes = request.bounds.maxBodyBytes;
    GuardedBody guarded(body, dataFolder, request.bounds);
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
