/*
 * Builds the before-and-now comparison of a document's two stored versions and formats it as text.
 * viewFiles and offeredView decide which pair of record files a requested view reads, and
 * statVersion checks that both exist and gets their times and sizes. compareVersions then takes
 * its steps in order: existence, counting, the size limit, reading, the optional conversion to
 * text, and the diff. For a count document it yields two counts, and otherwise a line diff.
 * formatChanges renders the resulting DocumentChanges as plain lines, with the timestamped Before
 * and Now headers.
 */
#include "core/check/DocumentChanges.h"

#include "common/FixedText.h"
#include "common/TextFile.h"
#include "common/TimeText.h"
#include "core/store/DocumentTable.h"
#include "core/store/RecordFiles.h"
#include "core/text/PageText.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>

namespace sentorix
{
namespace
{

// Gives nullopt both for a missing path and for anything that is not a regular file, so a
// directory of that name counts as absent. The name keeps its extension, and the time is the
// modification time in whole seconds.
std::optional<VersionFile> statVersion(const std::string& dataFolder, const std::string& name,
                                       const char* extension)
{
    struct stat st {
    };
    const std::string path = recordFilePath(dataFolder, name, extension);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    VersionFile file;
    file.name = name + extension;
    file.time = st.st_mtim.tv_sec;
    file.size = static_cast<std::size_t>(st.st_size);
    return file;
}

// The whole file in `mode`; nullopt when it cannot be read.
std::optional<std::string> readVersion(const std::string& path, FileMode mode)
{
    InputFile in;
    if (!in.open(path, mode))
        return std::nullopt;
    std::string text;
    // Reads 64 KiB at a time. A negative read at any point drops the text read so far, so a
    // half-read version is never diffed.
    std::vector<char> block(1 << 16);
    for (;;) {
        const long n = in.read(block.data(), block.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(block.data(), static_cast<std::size_t>(n));
    }
    return text;
}

// The files of the two versions of a view.
struct ViewFiles {
    const char* previous;
    const char* current;
    FileMode mode;
    LineEnds ends;
};

ViewFiles viewFiles(const Document& doc, ChangesView view)
{
    // A page's bodies are stored in text mode (LF as CR LF): read back they give the bytes the
    // server sent, whose CR LF pairs end the lines. Other kinds are read as they are; a compared
    // text is written in binary mode with LF line ends.
    const bool page = doc.kind == DocumentKind::WebPage;
    // Source and Text both read this body pair; the Text view turns the bodies into page text
    // later, in compareVersions.
    const ViewFiles bodies{kPreviousExtension, kContentExtension,
                           page ? FileMode::Text : FileMode::Binary,
                           page ? LineEnds::CrLf : LineEnds::Lf};
    switch (view) {
    case ChangesView::Source:
    case ChangesView::Text:
        return bodies;
    case ChangesView::Compared:
        break;
    }
    // Only the Middle method has compared files of its own; the other methods compare from the
    // bodies themselves.
    if (doc.method() == CompareMethod::Middle)
        return {kPreviousMiddleExtension, kMiddleExtension, bodies.mode, bodies.ends};
    return bodies;
}

bool textWatched(const Document& doc, const WatchSettings& settings)
{
    return doc.kind == DocumentKind::WebPage && doc.method() == CompareMethod::Simple &&
           settings.textView();
}

// The view a document offers for `view`: Compared for one it does not offer.
ChangesView offeredView(const Document& doc, const WatchSettings& settings, ChangesView view)
{
    // For example, a page compared Simple and not watched by its text has Text as its second view.
    // Asking for Text gives Text, while asking for Source falls back to Compared, which reads the
    // same bodies. A document without a second view always gets Compared.
    return view != ChangesView::Compared && secondView(doc, settings) == view
               ? view
               : ChangesView::Compared;
}

// Bounds of the conversion of one body for the Text view: the window waits for it.
TextBounds textViewBounds()
{
    TextBounds bounds;
    bounds.timeLimitMs = 5000;
    return bounds;
}

} // namespace

ChangesView secondView(const Document& doc, const WatchSettings& settings)
{
    // Only a page compared whole has a second view. It is whichever of Source and Text the
    // Compared view is not: a page watched by its text already compares its text, so Source is
    // offered beside it.
    if (doc.kind != DocumentKind::WebPage || doc.method() != CompareMethod::Simple)
        return ChangesView::Compared;
    return settings.textView() ? ChangesView::Source : ChangesView::Text;
}

const char* viewName(ChangesView view, bool textWatched)
{
    switch (view) {
    case ChangesView::Compared:
        // The Compared view is named after what it shows, so a text-watched page's Compared view
        // reads as Text.
        return textWatched ? "Text" : "Source";
    case ChangesView::Source:
        return "Source";
    case ChangesView::Text:
        return "Text";
    }
    return "";
}

bool hasPreviousVersion(const std::string& dataFolder, const Document& doc)
{
    const std::string& name = doc.displayName;
    const ViewFiles files = viewFiles(doc, ChangesView::Compared);
    // A pair only counts when both of its files are present; the compared pair is tried first.
    if (statVersion(dataFolder, name, files.previous) &&
        statVersion(dataFolder, name, files.current))
        return true;
    // A page watched by its text has its compared texts too (a page whose settings changed
    // since its last change may have only one of the pairs).
    return doc.kind == DocumentKind::WebPage && doc.method() == CompareMethod::Simple &&
           statVersion(dataFolder, name, kPreviousTextExtension) &&
           statVersion(dataFolder, name, kTextExtension);
}

DocumentChanges compareVersions(const std::string& dataFolder, const Document& doc,
                                ChangesView view, int context, const DiffLimits& limits)
{
    // Loads the document's watch settings from the DataFolder on each call before comparing.
    return compareVersions(dataFolder, doc, loadWatchSettings(dataFolder, doc.displayName).settings,
                           view, context, limits);
}

DocumentChanges compareVersions(const std::string& dataFolder, const Document& doc,
                                const WatchSettings& settings, ChangesView view, int context,
                                const DiffLimits& limits)
{
    DocumentChanges changes;
    const std::string& name = doc.displayName;
    changes.method = doc.method();
    changes.textWatched = textWatched(doc, settings);
    changes.view = offeredView(doc, settings, view);
    ViewFiles files = viewFiles(doc, changes.view);
    // For a text-watched page, the Compared view diffs the stored compared texts, read in binary
    // mode with LF line ends, instead of the bodies that viewFiles chose.
    if (changes.textWatched && changes.view == ChangesView::Compared)
        files = {kPreviousTextExtension, kTextExtension, FileMode::Binary, LineEnds::Lf};
    std::optional<VersionFile> previous = statVersion(dataFolder, name, files.previous);
    std::optional<VersionFile> current = statVersion(dataFolder, name, files.current);
    // When either version is missing, only the method, textWatched and view are filled in, and
    // result keeps its default.
    if (!previous || !current)
        return changes;
    changes.previous = *previous;
    changes.current = *current;
    const std::string previousPath = recordFilePath(dataFolder, name, files.previous);
    const std::string currentPath = recordFilePath(dataFolder, name, files.current);

    if (changes.method == CompareMethod::Count && changes.view == ChangesView::Compared) {
        changes.result = ChangesResult::Counts;
        changes.countString = doc.countString;
        // Each count is -1 when its file cannot be opened. The size limit below is not applied to
        // counts.
        changes.previousCount = countOccurrences(previousPath, changes.countString);
        changes.currentCount = countOccurrences(currentPath, changes.countString);
        return changes;
    }

    changes.result = ChangesResult::Lines;
    // The limit is checked on the sizes from stat before any bytes are read, so a pair that is too
    // large costs no read. Both sizes are kept for the message.
    if (previous->size > limits.maxBytes || current->size > limits.maxBytes) {
        changes.diff.outcome = DiffOutcome::TooLarge;
        changes.diff.oldSize = previous->size;
        changes.diff.newSize = current->size;
        return changes;
    }
    std::optional<std::string> before = readVersion(previousPath, files.mode);
    std::optional<std::string> after = readVersion(currentPath, files.mode);
    // A file that vanished or failed to read after its stat is reported as if there were no
    // previous version.
    if (!before || !after) {
        changes.result = ChangesResult::NoPrevious;
        return changes;
    }
    LineEnds ends = files.ends;
    if (changes.view == ChangesView::Text) {
        // The text of each body, one block per LF-ended line.
        const TextBounds bounds = textViewBounds();
        // Converts the before version first, then the now version, each bounded by the 5-second
        // limit. The first failure ends the comparison with a reason that names which version
        // failed.
        for (auto [version, which] : {std::pair{&*before, "before"}, std::pair{&*after, "now"}}) {
            TextResult text = pageText(*version, bounds);
            if (!text.ok) {
                changes.result = ChangesResult::Failed;
                changes.reason = std::string("The page as it was ") + which +
                                 " could not be turned into text: " + text.reason;
                return changes;
            }
            *version = std::move(text.text);
        }
        // The page text ends its lines with LF, whatever line ends the body used.
        ends = LineEnds::Lf;
    }
    changes.diff = diffTexts(std::move(*before), std::move(*after), ends, context, limits);
    return changes;
}

std::string versionHeader(bool before, std::time_t when)
{
    return std::string(before ? "Before" : "Now") + " (" + formatTimeText(when) + ")";
}

std::string formatChanges(const DocumentChanges& changes)
{
    std::string out;
    const std::string before = versionHeader(true, changes.previous.time);
    const std::string now = versionHeader(false, changes.current.time);
    switch (changes.result) {
    // NoPrevious yields an empty string, and Failed yields only its reason line.
    case ChangesResult::NoPrevious:
        return out;
    case ChangesResult::Failed:
        return changes.reason + "\n";
    case ChangesResult::Counts:
        out += before + ": " + std::to_string(changes.previousCount) + " of \"" +
               changes.countString + "\"\n";
        out += now + ": " + std::to_string(changes.currentCount) + " of \"" + changes.countString +
               "\"\n";
        return out;
    case ChangesResult::Lines:
        break;
    }
    const TextDiff& diff = changes.diff;
    // The sizes are used only in the Binary and TooLarge messages.
    const std::string sizes = " (sizes " + std::to_string(diff.oldSize) + " and " +
                              std::to_string(diff.newSize) + " bytes)\n";
    const std::string versions = before + " and " + now;
    switch (diff.outcome) {
    case DiffOutcome::Same:
        return "The versions " + versions + " are the same.\n";
    case DiffOutcome::Binary:
        return "The versions " + versions + " are not text and differ" + sizes;
    case DiffOutcome::TooLarge:
        return "The versions " + versions + " are too large to compare in detail" + sizes;
    case DiffOutcome::Different:
        break;
    }
    // A real difference is written as unified-diff headers followed by the hunks, with the
    // timestamped version headers standing in for file names.
    out += "--- " + before + "\n";
    out += "+++ " + now + "\n";
    out += formatUnifiedHunks(diff);
    return out;
}

} // namespace sentorix
