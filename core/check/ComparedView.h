// The compared view of a web check: what of a fetched body is compared with the stored version,
// and what is kept of it beside the ContentFile. One class per comparison, each in a file of its
// own (WholeView.cpp, CountView.cpp, MiddleView.cpp); makeComparedView() is where a document's
// view is chosen.
//
// Takes: the document, the DataFolder, and the body complete in its TempFile (or, for a view
// compared as it arrives, the StreamComparison that already compared it). Gives: a ViewResult the
// pipeline turns into the verdict (Ready, Checked, Changed or Unavailable). A view never ends a
// check nor writes the record itself; it may write its own files (the middle's portion) while it
// compares.
#pragma once

#include "core/check/Announcement.h"
#include "core/store/Document.h"
#include "core/store/WatchSettings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sentorix
{

class StreamComparison;

namespace check
{

struct ViewResult {
    enum class Kind {
        Same,     // nothing changed; after a first fetch: the view's version is in place (Ready)
        Changed,  // a change to be told
        Failed,   // the check ends Unavailable, told as Announcement.cpp says for `failure`
        NotFound, // after a first fetch: the content is stored, but what the view compares is
                  // not in it; Unavailable with `reason`, not told, the user shown a message
        Quiet,    // changed, but not in a way the user asked to be told of: the stored versions
                  // are updated and the check ends Checked with `reason`
    };
    Kind kind = Kind::Same;
    Failure failure = Failure::NotStored;
    std::string reason;
    std::optional<int32_t> count; // a new count, saved in the record with the status

    static ViewResult same() { return {}; }
    static ViewResult changed() { return {Kind::Changed, Failure::NotStored, {}, std::nullopt}; }
    static ViewResult failed(Failure failure, std::string reason)
    {
        return {Kind::Failed, failure, std::move(reason), std::nullopt};
    }
    static ViewResult notFound(std::string reason)
    {
        return {Kind::NotFound, Failure::NotStored, std::move(reason), std::nullopt};
    }
    static ViewResult quiet(std::string reason)
    {
        return {Kind::Quiet, Failure::NotStored, std::move(reason), std::nullopt};
    }
};

// What a view reads: the document as its worker read it, the DataFolder, the paths of its stored
// files, and the fetched body.
struct ViewInput {
    const Document& doc;
    const std::string& folder;
    const std::string& contentPath;
    StreamComparison& body;
};

class ComparedView
{
public:
    virtual ~ComparedView() = default;

    // True when the body is compared with the stored ContentFile as it arrives (by the stored
    // content's digests where there are some); any other view reads the complete TempFile.
    virtual bool comparedAsItArrives() const { return false; }

    // A first fetch, before its body becomes the ContentFile: what must be in the record first
    // (a count is saved before the content is in place, so a crash never leaves a ContentFile
    // without its count). A Failed result is reported once the content is stored.
    virtual ViewResult beforeFirstStore(const ViewInput&) const { return ViewResult::same(); }
    // A first fetch, once its body is the ContentFile: the view's own version made from it.
    virtual ViewResult afterFirstStore(const ViewInput&) const { return ViewResult::same(); }
    // A later fetch: compared with the stored version, before anything of it is stored.
    virtual ViewResult compare(const ViewInput& input) const = 0;
    // What a change that compare() found changed, in a few lines for the notices and the mail
    // (ChangeSummary.h). The default: the stored content against the body's TempFile.
    virtual std::vector<std::string> summarize(const ViewInput& input,
                                               const ViewResult& result) const;
    // A change or a quiet change is on the disk (its status, the content in place): the view
    // writes its own version of the new body. False when it could not.
    virtual bool stored(const ViewInput&) const { return true; }
};

// The view `doc` is compared by; `page` is false for a web file, always compared whole. A web
// page compared whole whose watch settings ask for its text is compared by its text; the count
// and middle methods stay as they are.
std::unique_ptr<ComparedView> makeComparedView(const Document& doc, const WatchSettings& watch,
                                               bool page);

// The views, for makeComparedView and the tests.
std::unique_ptr<ComparedView> makeWholeView();
std::unique_ptr<ComparedView> makeCountView();
std::unique_ptr<ComparedView> makeMiddleView();
std::unique_ptr<ComparedView> makeTextView(const WatchSettings& settings);

} // namespace check
} // namespace sentorix
