// The noise rules: RE2 patterns compiled once per call with bounded memory, applied line by
// line (RE2 runs in time linear in the line, whatever the pattern), then the normalisation.
#include "core/text/TextRules.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace sentorix
{

namespace
{

// Shared by patternError and compile, so a pattern that validates is applied with the same memory
// bound and encoding.
RE2::Options patternOptions()
{
    RE2::Options options;
    options.set_max_mem(kPatternMemory);
    // Errors are read from the RE2 object (ok(), error()) and not logged.
    options.set_log_errors(false);
    options.set_encoding(RE2::Options::EncodingUTF8);
    return options;
}

using Patterns = std::vector<std::unique_ptr<RE2>>;

// Every source gets an RE2 even when it does not compile; applyTextRules checks ok() before using
// any.
Patterns compile(const std::vector<std::string>& sources)
{
    Patterns out;
    const RE2::Options options = patternOptions();
    for (const std::string& s : sources)
        out.push_back(std::make_unique<RE2>(s, options));
    return out;
}

// PartialMatch is unanchored: a pattern matches anywhere in the line, so "sale" matches "Big sale
// today".
bool anyMatches(const Patterns& patterns, std::string_view line)
{
    for (const auto& p : patterns)
        if (RE2::PartialMatch(line, *p))
            return true;
    return false;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ASCII white space only, vertical tab included; a no-break space is handled on its own in
// normalizedLine.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Capital to small by a fixed offset per range; 0xD7 in the Latin-1 range and 0x3A2 in the Greek
// one are left unchanged. Example: 0x401 + 80 = 0x451.
std::uint32_t foldCodePoint(std::uint32_t cp)
{
    if (cp >= 'A' && cp <= 'Z')
        return cp + 32;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)
        return cp + 32; // Latin-1 capitals
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2)
        return cp + 32; // Greek capitals
    if (cp >= 0x410 && cp <= 0x42F)
        return cp + 32; // Cyrillic capitals
    if (cp >= 0x400 && cp <= 0x40F)
        return cp + 80; // Cyrillic capitals with marks
    return cp;
}

// Lower case of the letters foldCodePoint knows; every mapping keeps the byte length.
void foldCase(std::string& s)
{
    // Works in place: every folded letter stays two bytes (all results are below 0x800), so
    // indices stay valid.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z')
                s[i] = static_cast<char>(c + 32);
            continue;
        }
        // Lead bytes of three- and four-byte sequences and all continuation bytes are stepped over
        // one by one, unchanged.
        if ((c & 0xE0) != 0xC0 || i + 1 >= s.size())
            continue; // the folded letters are all two-byte sequences
        const std::uint32_t cp =
            ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        const std::uint32_t folded = foldCodePoint(cp);
        if (folded != cp && folded < 0x800) {
            s[i] = static_cast<char>(0xC0 | (folded >> 6));
            s[i + 1] = static_cast<char>(0x80 | (folded & 0x3F));
        }
        // Skips the second byte of the pair just read.
        ++i;
    }
}

// Gives the first pattern that does not compile, as `keep pattern "..."` or `ignore pattern "..."`
// followed by RE2's message.
std::string patternFieldError(const char* field, const std::vector<std::string>& patterns)
{
    for (const std::string& p : patterns) {
        const std::string error = patternError(p);
        if (!error.empty())
            return std::string(field) + " pattern \"" + quotedForMessage(p) + "\": " + error;
    }
    return {};
}

// Only ASCII white space counts; an empty string is blank.
bool blank(std::string_view s)
{
    for (char c : s)
        if (!isSpace(c))
            return false;
    return true;
}

} // namespace

std::string patternError(std::string_view pattern)
{
    // An empty pattern would match every line, so it is refused instead of compiled.
    if (pattern.empty())
        return "the pattern is empty";
    RE2 re(pattern, patternOptions());
    return re.ok() ? std::string() : re.error();
}

std::string watchSettingsError(const WatchSettings& settings)
{
    // Checks run in a fixed order and only the first failure is given: both set, the selector, the
    // XPath, keep patterns, ignore patterns, then the notify text.
    if (!settings.select.empty() && !settings.xpath.empty())
        return "a CSS selector and an XPath expression cannot both be set";
    if (!settings.select.empty()) {
        const std::string error = cssSelectorError(settings.select);
        if (!error.empty())
            return "CSS selector: " + error;
    }
    if (!settings.xpath.empty()) {
        const std::string error = xpathError(settings.xpath);
        if (!error.empty())
            return "XPath: " + error;
    }
    std::string error = patternFieldError("keep", settings.keep);
    if (error.empty())
        error = patternFieldError("ignore", settings.ignore);
    if (!error.empty())
        return error;
    // A whenText of only ASCII white space counts as missing.
    if (settings.when == NotifyWhen::Appears && blank(settings.whenText))
        return "\"tell when a text appears\" needs the text";
    if (settings.when == NotifyWhen::Disappears && blank(settings.whenText))
        return "\"tell when a text disappears\" needs the text";
    return {};
}

std::string normalizedLine(std::string_view line, const WatchSettings& settings)
{
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Example with ignoreNumbers and ignoreWhitespace: "Price 1,299.00 EUR" gives "Price#EUR";
        // a ',' or '.' is taken only with a digit after it, so "5." gives "#.".
        if (settings.ignoreNumbers && isDigit(c)) {
            while (i + 1 < line.size() &&
                   (isDigit(line[i + 1]) || ((line[i + 1] == '.' || line[i + 1] == ',') &&
                                             i + 2 < line.size() && isDigit(line[i + 2]))))
                ++i;
            out.push_back('#');
            continue;
        }
        if (settings.ignoreWhitespace) {
            if (isSpace(c))
                continue;
            // C2 A0 is a no-break space in UTF-8, removed as white space too.
            if (c == '\xC2' && i + 1 < line.size() && line[i + 1] == '\xA0') {
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    // Folding runs last, on the output, where '#' and removed spaces are unaffected.
    if (settings.ignoreCase)
        foldCase(out);
    return out;
}

TextResult applyTextRules(std::string_view text, const WatchSettings& settings,
                          const TextBounds& bounds)
{
    TextResult r;
    const Patterns keep = compile(settings.keep);
    const Patterns ignore = compile(settings.ignore);
    // A pattern RE2 refused makes the whole call fail before any line is read.
    for (const auto* set : {&keep, &ignore})
        for (const auto& p : *set)
            if (!p->ok()) {
                r.reason = "pattern \"" + quotedForMessage(p->pattern()) + "\": " + p->error();
                return r;
            }
    const bool normalize =
        settings.ignoreWhitespace || settings.ignoreNumbers || settings.ignoreCase;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.timeLimitMs);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    unsigned lines = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // A last line without '\n' ends at the text's end; start then passes it and the loop
        // stops.
        start = end + 1;
        // The clock is read once every 1024 lines, so a call can run past its limit by up to that
        // many lines' work.
        if ((++lines & 1023) == 0 && std::chrono::steady_clock::now() > deadline) {
            // The limit is given in seconds when it is whole: 10000 gives "10 s", 2500 gives "2500
            // ms".
            r.reason =
                "the text took longer than " +
                (bounds.timeLimitMs % 1000 == 0 ? std::to_string(bounds.timeLimitMs / 1000) + " s"
                                                : std::to_string(bounds.timeLimitMs) + " ms");
            return r;
        }
        // Patterns see the line as extracted, keep first and then ignore, before any
        // normalisation.
        if (!keep.empty() && !anyMatches(keep, line))
            continue;
        if (!ignore.empty() && anyMatches(ignore, line))
            continue;
        if (normalize) {
            const std::string n = normalizedLine(line, settings);
            // A line that normalisation empties, such as one of only spaces under
            // ignoreWhitespace, is dropped.
            if (blank(n))
                continue;
            out += n;
        } else {
            if (blank(line))
                continue;
            out += line;
        }
        out.push_back('\n');
    }
    r.ok = true;
    r.text = std::move(out);
    // One match for a plain call; comparedText puts the selection's count in its place.
    r.matches = 1;
    return r;
}

TextResult comparedText(std::string_view body, const WatchSettings& settings,
                        const TextBounds& bounds)
{
    TextResult r;
    // Invalid settings return before the page is parsed.
    r.reason = watchSettingsError(settings);
    if (!r.reason.empty())
        return r;
    const auto start = std::chrono::steady_clock::now();
    TextResult page = selectedText(body, settings.select, settings.xpath, bounds);
    if (!page.ok)
        return page;
    // The rules get what is left of the call's time.
    TextBounds rest = bounds;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    // At least 1 ms, so an already spent budget still gives a positive limit. Example: with a
    // limit of 10000 and 9400 spent, the rules get 600 ms.
    rest.timeLimitMs = std::max<int>(1, bounds.timeLimitMs - static_cast<int>(spent));
    TextResult ruled = applyTextRules(page.text, settings, rest);
    if (!ruled.ok) {
        // A timeout from the rules names the time left, such as "600 ms"; it is rewritten to name
        // the whole call's limit, "10 s".
        if (ruled.reason.rfind("the text took longer", 0) == 0)
            ruled.reason =
                "the text took longer than " +
                (bounds.timeLimitMs % 1000 == 0 ? std::to_string(bounds.timeLimitMs / 1000) + " s"
                                                : std::to_string(bounds.timeLimitMs) + " ms");
        return ruled;
    }
    // The rules' text, with the count of parts the selection matched.
    ruled.matches = page.matches;
    return ruled;
}

} // namespace sentorix
