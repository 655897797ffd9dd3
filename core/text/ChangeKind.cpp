// Whether a change is told: a multiset of lines for Added and Removed (linear in the texts,
// with no diff to bound), a substring search for Appears and Disappears.
#include "core/text/ChangeKind.h"

#include "core/text/PageText.h"
#include "core/text/TextRules.h"

#include <unordered_map>

namespace sentorix
{

namespace
{

// Counts each '\n'-separated line; a final newline adds no empty line, while a blank line between
// others counts as "". The keys view into `text`.
std::unordered_map<std::string_view, long> lineCounts(std::string_view text)
{
    std::unordered_map<std::string_view, long> counts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ++counts[text.substr(start, end - start)];
        start = end + 1;
    }
    return counts;
}

// Whether `to` has some line more often than `from`.
bool gainsLine(std::string_view from, std::string_view to)
{
    // Each line of `to` uses one count of `from`; the first line with no count left is a gain.
    // Example: from "a\na" to "a\nb": "a" uses one count, "b" has none, so true; to "a" alone
    // gives false.
    auto counts = lineCounts(from);
    std::size_t start = 0;
    while (start < to.size()) {
        std::size_t end = to.find('\n', start);
        if (end == std::string_view::npos)
            end = to.size();
        const auto it = counts.find(to.substr(start, end - start));
        if (it == counts.end() || it->second == 0)
            return true;
        --it->second;
        start = end + 1;
    }
    return false;
}

ChangeVerdict told()
{
    return {true, {}};
}

ChangeVerdict notTold(std::string reason)
{
    return {false, std::move(reason)};
}

} // namespace

ChangeVerdict tellChange(std::string_view oldText, std::string_view newText,
                         const WatchSettings& settings)
{
    // Equal texts are never told, whatever `when` is, so the cases below only see changed texts.
    if (oldText == newText)
        return notTold("unchanged");
    const std::string shown = quotedForMessage(settings.whenText, 60);
    // whenText gets the same normalisation as the lines; when it comes out empty, Appears and
    // Disappears are never told.
    const std::string wanted = normalizedLine(settings.whenText, settings);
    switch (settings.when) {
    case NotifyWhen::AnyChange:
        return told();
    case NotifyWhen::Added:
        return gainsLine(oldText, newText) ? told() : notTold("changed, but nothing was added");
    case NotifyWhen::Removed:
        return gainsLine(newText, oldText) ? told() : notTold("changed, but nothing was removed");
    case NotifyWhen::Appears:
        // Appears needs the text absent from the old and present in the new; present in both is
        // not told.
        if (!wanted.empty() && newText.find(wanted) != std::string_view::npos &&
            oldText.find(wanted) == std::string_view::npos)
            return told();
        return notTold("changed, but \"" + shown + "\" did not appear");
    case NotifyWhen::Disappears:
        if (!wanted.empty() && oldText.find(wanted) != std::string_view::npos &&
            newText.find(wanted) == std::string_view::npos)
            return told();
        return notTold("changed, but \"" + shown + "\" did not disappear");
    }
    // Reached only by a value outside the enum.
    return told();
}

} // namespace sentorix
