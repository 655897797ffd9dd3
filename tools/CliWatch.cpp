/*
 * Puts watch settings into the command line's terms: filterSettingsError checks them in a fixed
 * order and returns the first problem as one line, and watchSettingsLines prints those that differ
 * from their defaults. Both only read a WatchSettings, and the check runs on settings that add or
 * edit have already put together, before anything is written.
 */
#include "CliWatch.h"

#include "CliOptions.h"
#include "common/FixedText.h"
#include "core/text/TextRules.h"

namespace sentorix::cli
{

// Range, count and size checks come first, so an oversized text is refused in the option's own
// words before the library parses any selector, expression or pattern.
std::string filterSettingsError(const WatchSettings& settings)
{
    const WatchSettings& s = settings;
    if (!s.select.empty() && !s.xpath.empty())
        return "give either --select or --xpath, not both";
    // Only Appears and Disappears use whenText; for any other condition an empty text is fine.
    if ((s.when == NotifyWhen::Appears || s.when == NotifyWhen::Disappears) && s.whenText.empty())
        return std::string("--when ") + notifyWhenName(s.when) + ": needs a text after the colon";
    // Zero is allowed and means no interval; negative values get the same message as values that
    // are too large.
    if (s.everyMinutes < 0 || s.everyMinutes > kWatchEveryMaxMinutes)
        return "--every: at most a year (" + std::to_string(kWatchEveryMaxMinutes) + " minutes)";
    if (s.tries < 1 || s.tries > kWatchTriesMax)
        return "--tries: from 1 to " + std::to_string(kWatchTriesMax);
    if (s.keep.size() > kWatchListMaxEntries || s.ignore.size() > kWatchListMaxEntries)
        return "--keep, --ignore: at most " + std::to_string(kWatchListMaxEntries) +
               " patterns each";
    // A braced list of (option name, pointer) pairs lets one loop check four texts; the first
    // element's explicit type fixes the list's type, and the others convert to it.
    for (const auto& [option, text] :
         {std::pair<const char*, const std::string*>{"--select", &s.select},
          {"--xpath", &s.xpath},
          {"--when", &s.whenText},
          {"--sound", &s.sound}})
        if (text->size() > kWatchTextMaxBytes)
            return std::string(option) + ": at most " + std::to_string(kWatchTextMaxBytes) +
                   " bytes";
    // Comparing the list's address with &s.keep picks the option name for the message.
    for (const auto* list : {&s.keep, &s.ignore})
        for (const std::string& pattern : *list)
            if (pattern.size() > kWatchTextMaxBytes)
                return std::string(list == &s.keep ? "--keep" : "--ignore") + ": at most " +
                       std::to_string(kWatchTextMaxBytes) + " bytes a pattern";
    // The selector, the expression and the patterns, with the library's own message.
    if (std::string error = watchSettingsError(s); !error.empty())
        return error;
    // What remains (a text that is not UTF-8 or holds a NUL) in the file's words.
    if (std::string problem = watchSettingsProblem(s); !problem.empty())
        return "the watch settings cannot be stored: " + problem;
    return {};
}

// Lines come in a fixed order, and the lambda passes each value through printableText. A setting
// at its default (text off, when AnyChange, every 0, tries 1, empty strings and lists) gives no
// line.
std::vector<std::string> watchSettingsLines(const WatchSettings& settings)
{
    const WatchSettings& s = settings;
    std::vector<std::string> lines;
    const auto line = [&lines](const char* name, const std::string& value) {
        lines.push_back(std::string(name) + ": " + printableText(value));
    };
    if (s.text)
        line("text", "yes");
    if (!s.select.empty())
        line("select", s.select);
    if (!s.xpath.empty())
        line("xpath", s.xpath);
    for (const std::string& pattern : s.keep)
        line("keep", pattern);
    for (const std::string& pattern : s.ignore)
        line("ignore", pattern);
    if (s.ignoreWhitespace)
        line("ignore-whitespace", "yes");
    if (s.ignoreNumbers)
        line("ignore-numbers", "yes");
    if (s.ignoreCase)
        line("ignore-case", "yes");
    // The colon and its text follow only for Appears and Disappears, the two conditions that use a
    // text.
    if (s.when != NotifyWhen::AnyChange)
        line("when", std::string(notifyWhenName(s.when)) +
                         (s.when == NotifyWhen::Appears || s.when == NotifyWhen::Disappears
                              ? ":" + s.whenText
                              : ""));
    if (s.everyMinutes != 0)
        line("every", durationText(s.everyMinutes));
    if (s.manual)
        line("manual", "yes");
    if (s.tries != 1)
        line("tries", std::to_string(s.tries));
    if (!s.sound.empty())
        line("sound", s.sound);
    if (s.render)
        line("render", "yes");
    // Only the keys of unknown are listed, joined by ", ", so two unknown keys a and b give the
    // value "a, b".
    if (!s.unknown.empty()) {
        std::string names;
        for (const auto& entry : s.unknown)
            names += (names.empty() ? "" : ", ") + entry.first;
        line("kept unknown settings", names);
    }
    return lines;
}

} // namespace sentorix::cli
