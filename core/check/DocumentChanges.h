// What the last detected change of a document changed: its previous version (kept when the
// change was found) against its stored one, compared by the document's method. Whole contents
// are compared for the simple method, the compared portions for the middle method, and the
// count method gives the two counts. A page watched by its text compares its compared texts
// (".prevtext" and ".text"); its raw bodies are its second view, "Source". A page watched by
// its bytes offers its bodies' visible text as the second view, "Text".
#pragma once

#include "core/check/Compare.h"
#include "core/check/TextDiff.h"
#include "core/store/Document.h"
#include "core/store/WatchSettings.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace sentorix
{

enum class ChangesResult {
    Lines,
    Counts,
    NoPrevious,
    Failed, // a version could not be turned into text (`reason` says why)
};

// What of the two versions is compared.
enum class ChangesView {
    Compared, // what the document's method and watch settings compare: the default
    Source,   // the raw bodies as fetched (".previous" and ".content")
    Text,     // the visible text of the raw bodies (pageText), for a page watched by its bytes
};

// The view offered beside Compared: Source for a page watched by its text, Text for a page
// watched by its bytes with the whole-content method, Compared (none) for anything else.
ChangesView secondView(const Document& doc, const WatchSettings& settings);

// "Text" or "Source": the name of a view as the window and the command line show it.
const char* viewName(ChangesView view, bool textWatched);

struct VersionFile {
    std::string name;     // the file's name in the DataFolder
    std::time_t time = 0; // when the check that stored it ran (the file's modification time)
    std::size_t size = 0;
};

struct DocumentChanges {
    ChangesResult result = ChangesResult::NoPrevious;
    CompareMethod method = CompareMethod::Simple;
    ChangesView view = ChangesView::Compared;
    bool textWatched = false; // the page is watched by its text
    std::string reason;       // Failed: why
    VersionFile previous;
    VersionFile current;
    // The count method: the string and its counts in the two versions (-1: unreadable).
    std::string countString;
    std::int64_t previousCount = -1;
    std::int64_t currentCount = -1;
    TextDiff diff; // the other methods
};

// True when the document has a previous version for its method (for a page watched by its
// text: a previous compared text or a previous body).
bool hasPreviousVersion(const std::string& dataFolder, const Document& doc);

// Loads and compares the two versions of `view` (a view the document does not offer is taken
// as Compared); a page's body is read as it was received, with CR LF taken as line ends, a
// compared text as written (LF line ends). Versions above the limits are not loaded (TooLarge,
// with their sizes); the Text view converts each body within `textBounds`, and a conversion
// that fails ends Failed with its reason.
DocumentChanges compareVersions(const std::string& dataFolder, const Document& doc,
                                const WatchSettings& settings,
                                ChangesView view = ChangesView::Compared, int context = 3,
                                const DiffLimits& limits = {});
// The same with the document's watch settings read from the DataFolder.
DocumentChanges compareVersions(const std::string& dataFolder, const Document& doc,
                                ChangesView view = ChangesView::Compared, int context = 3,
                                const DiffLimits& limits = {});

// The header of one version: "Before (2026/12/10 [09:00:00])", "Now (...)", local time.
std::string versionHeader(bool before, std::time_t when);

// The command-line form: a unified diff with the header lines "--- Before (time)" and
// "+++ Now (time)", or one line for binary or too large versions, the two counts, or the
// reason a version could not be turned into text.
std::string formatChanges(const DocumentChanges& changes);

} // namespace sentorix
