// The source stage of a check: one per document kind, each fetching a document's body into the
// StreamComparison the check set up (a TempFile in the DataFolder, or a comparison as it
// arrives), bounded in size, time and the disk's margin.
//
// Takes: the worker's URL session, what to fetch, and the body to feed. Gives: a SourceResult,
// the body complete or the failure with its reason and kind (which decides how it is told). A
// failed or stopped fetch leaves no TempFile behind. Local files are compared in place and need
// no source of this shape (LocalSource.cpp).
#pragma once

#include "core/check/Announcement.h"
#include "platform/UrlSession.h"

#include <atomic>
#include <string>

namespace sentorix
{

class StreamComparison;
struct WebRequest;

namespace check
{

struct SourceResult {
    enum class Outcome {
        Fetched, // the body is complete
        Stopped, // the engine was stopped meanwhile
        Failed,  // `failure` and `reason` say why
    };
    Outcome outcome = Outcome::Fetched;
    Failure failure = Failure::Unreachable;
    std::string reason;
};

// A web page or file over HTTP or HTTPS.
SourceResult fetchWebBody(UrlSession& session, const WebRequest& request, StreamComparison& body,
                          const std::string& dataFolder);

// A web page rendered by a headless browser (Debian's chromium), its DOM once the page's
// scripts ran being the body. Only http and https addresses; no login. The browser renders an
// HTTP error page like any other, so the page is first fetched through the worker's session
// and thrown away: a page that cannot be had fails as it does unrendered, no browser started.
// Bounded by the session's maxBodyBytes, renderSeconds and the disk's margin.
inline constexpr const char* kRenderLoginText = "rendering a page with a login is not supported";
SourceResult renderWebBody(UrlSession& session, const WebRequest& request, StreamComparison& body,
                           const std::string& dataFolder, const std::atomic<bool>* stop);

// An FTP file in active mode. `firstFetch`: no ContentFile is stored yet, so a TempFile that
// cannot be created is a failed download (told), not a storage failure of a later check.
SourceResult fetchFtpBody(UrlSession& session, const FtpTarget& target,
                          const Credentials& credentials, StreamComparison& body,
                          const std::string& dataFolder, bool firstFetch);

} // namespace check
} // namespace sentorix
