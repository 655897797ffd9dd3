/*
 * Reads, checks and writes a document's watch settings, kept as one small JSON object. Loading
 * opens the file without following links, reads at most one byte past the size bound and hands the
 * text to parseWatchSettings. That function lets the nlohmann parser judge the syntax, then scans
 * the raw text for the members in written order and each value's text as written. Each key goes
 * through readKnownKey, which fills WatchSettings and, given a null value, also tells isKnownKey
 * whether a key is known; other keys keep their raw JSON in `unknown`. Saving checks the same
 * bounds first, then removes the file for default settings or writes only the keys that differ
 * from their defaults.
 */
#include "core/store/WatchSettings.h"

#include "common/DurableFile.h"
#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/store/RecordFiles.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace sentorix
{
namespace
{

using nlohmann::json;

// Each NotifyWhen paired with its JSON name: readWhen searches this table by name and
// notifyWhenName by value, so a pair added here is both read and written.
constexpr std::pair<NotifyWhen, const char*> kWhenNames[] = {
    {NotifyWhen::AnyChange, "any"},         {NotifyWhen::Added, "added"},
    {NotifyWhen::Removed, "removed"},       {NotifyWhen::Appears, "appears"},
    {NotifyWhen::Disappears, "disappears"},
};

// Quotes a key for a problem message without escaping it; every message built below starts this
// way, e.g. "tries" becomes "\"tries\" is 0, out of its range 1 to 100".
std::string keyText(std::string_view key)
{
    return "\"" + std::string(key) + "\"";
}

// --- The members of the top-level object as they stand in the text ---
//
// The parser has accepted the text as a JSON object before this runs, so the scan only has to
// find where each member's key and value begin and end; it never recurses.

struct RawMember {
    std::string_view key;   // the key's JSON string, quotes included
    std::string_view value; // the value's JSON text, as written
};

// Only the four JSON white-space bytes are skipped; the result is the first other index, or
// text.size() at the end.
std::size_t skipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

// The index just past the string that opens at `at` (a '"').
std::size_t skipString(std::string_view text, std::size_t at)
{
    // A backslash skips the byte after it, so an escaped \" does not end the string; a string left
    // open runs to the end of the text.
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

// The index just past the value that begins at `at`.
std::size_t skipValue(std::string_view text, std::size_t at)
{
    // Strings are skipped by their quotes, objects and arrays by bracket depth, and anything else
    // (a number, true, false, null) up to the next separator or blank.
    if (at >= text.size())
        return at;
    if (text[at] == '"')
        return skipString(text, at);
    if (text[at] == '{' || text[at] == '[') {
        // Both kinds of bracket count alike because the parser has already matched them, and
        // strings are skipped whole so a bracket inside "a]b" is not counted. Example: at
        // {"a":[1]} depth reaches 2 at '[', returns to 0 at the last '}', and the index just past
        // it is returned.
        std::size_t depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = skipString(text, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return at;
    }
    // A scalar of accepted JSON holds none of these bytes, so its end is the first of them.
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
           text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
        ++at;
    return at;
}

// Returns the top-level members in the order written, key and value as views into `text`, so they
// stay valid only while `text` lives. A leading UTF-8 byte-order mark is skipped. A shape it does
// not expect ends the scan with the members found so far.
std::vector<RawMember> rawMembers(std::string_view text)
{
    std::vector<RawMember> members;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    std::size_t at = text.substr(0, bom.size()) == bom ? bom.size() : 0;
    at = skipSpace(text, at);
    if (at >= text.size() || text[at] != '{')
        return members;
    ++at;
    for (;;) {
        at = skipSpace(text, at);
        if (at >= text.size() || text[at] != '"')
            break;
        const std::size_t keyEnd = skipString(text, at);
        const std::string_view key = text.substr(at, keyEnd - at);
        at = skipSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':')
            break;
        at = skipSpace(text, at + 1);
        const std::size_t valueEnd = skipValue(text, at);
        members.push_back({key, text.substr(at, valueEnd - at)});
        at = skipSpace(text, valueEnd);
        if (at >= text.size() || text[at] != ',')
            break;
        ++at;
    }
    return members;
}

// --- Values read by key ---

// A text is bounded, UTF-8 (the parser saw to that) and holds no NUL: it may become a path or a
// pattern.
std::string textProblem(std::string_view key, const std::string& text)
{
    // Checks size, then NUL, then UTF-8, and reports only the first that fails, named by the key.
    if (text.size() > kWatchTextMaxBytes)
        return keyText(key) + " is longer than " + std::to_string(kWatchTextMaxBytes) + " bytes";
    if (text.find('\0') != std::string::npos)
        return keyText(key) + " holds a NUL character";
    if (!isValidUtf8(text))
        return keyText(key) + " is not valid UTF-8";
    return {};
}

std::string listProblem(std::string_view key, const std::vector<std::string>& list)
{
    // The entry count is checked before any entry; a bad entry's message names the list's key, not
    // the entry.
    if (list.size() > kWatchListMaxEntries)
        return keyText(key) + " holds more than " + std::to_string(kWatchListMaxEntries) +
               " entries";
    for (const std::string& entry : list)
        if (std::string problem = textProblem(key, entry); !problem.empty())
            return problem;
    return {};
}

std::string rangeProblem(std::string_view key, long long value, long long low, long long high)
{
    // Both bounds are inclusive: 0 to 525600 accepts 0 and 525600.
    if (value < low || value > high)
        return keyText(key) + " is " + std::to_string(value) + ", out of its range " +
               std::to_string(low) + " to " + std::to_string(high);
    return {};
}

std::string readBool(std::string_view key, const json& value, bool& out)
{
    if (!value.is_boolean())
        return keyText(key) + " must be true or false";
    out = value.get<bool>();
    return {};
}

std::string readText(std::string_view key, const json& value, std::string& out)
{
    if (!value.is_string())
        return keyText(key) + " must be a text";
    out = value.get<std::string>();
    return textProblem(key, out);
}

std::string readList(std::string_view key, const json& value, std::vector<std::string>& out)
{
    if (!value.is_array())
        return keyText(key) + " must be a list of texts";
    // The array is counted before anything is copied, and `out` is cleared first, so a key met
    // twice replaces the list instead of adding to it.
    if (value.size() > kWatchListMaxEntries)
        return keyText(key) + " holds more than " + std::to_string(kWatchListMaxEntries) +
               " entries";
    out.clear();
    for (const json& entry : value) {
        if (!entry.is_string())
            return keyText(key) + " must be a list of texts";
        out.push_back(entry.get<std::string>());
    }
    return listProblem(key, out);
}

std::string readWholeNumber(std::string_view key, const json& value, long long low, long long high,
                            int& out)
{
    if (!value.is_number_integer())
        return keyText(key) + " must be a whole number";
    // An unsigned value beyond the signed range is out of every range here.
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() > static_cast<unsigned long long>(high))
        return keyText(key) + " is " + value.dump() + ", out of its range " + std::to_string(low) +
               " to " + std::to_string(high);
    // Safe after the unsigned check above: any value left fits in long long.
    const long long n = value.get<long long>();
    if (std::string problem = rangeProblem(key, n, low, high); !problem.empty())
        return problem;
    // The cast is exact because every range passed here (at most 1,000,000) fits in int.
    out = static_cast<int>(n);
    return {};
}

std::string readWhen(std::string_view key, const json& value, NotifyWhen& out)
{
    // A value that is not a string and a name not in kWhenNames give the same message; names
    // compare exactly, so "Any" is refused.
    if (value.is_string()) {
        const std::string name = value.get<std::string>();
        for (const auto& [when, whenName] : kWhenNames) {
            if (name == whenName) {
                out = when;
                return {};
            }
        }
    }
    return keyText(key) + " must be one of \"any\", \"added\", \"removed\", \"appears\", "
                          "\"disappears\"";
}

// Reads one known key into `settings`; false (with `problem` untouched) for a key this version
// does not know.
bool readKnownKey(const std::string& key, const json& value, WatchSettings& settings,
                  std::string& problem)
{
    // One branch per known key; `problem` is assigned even on success (then empty), so the caller
    // tells success from failure by emptiness, not by the return value.
    WatchSettings& s = settings;
    if (key == "version")
        problem = readWholeNumber(key, value, 1, 1'000'000, s.version);
    else if (key == "text")
        problem = readBool(key, value, s.text);
    else if (key == "select")
        problem = readText(key, value, s.select);
    else if (key == "xpath")
        problem = readText(key, value, s.xpath);
    else if (key == "keep")
        problem = readList(key, value, s.keep);
    else if (key == "ignore")
        problem = readList(key, value, s.ignore);
    else if (key == "ignoreWhitespace")
        problem = readBool(key, value, s.ignoreWhitespace);
    else if (key == "ignoreNumbers")
        problem = readBool(key, value, s.ignoreNumbers);
    else if (key == "ignoreCase")
        problem = readBool(key, value, s.ignoreCase);
    else if (key == "when")
        problem = readWhen(key, value, s.when);
    else if (key == "whenText")
        problem = readText(key, value, s.whenText);
    else if (key == "everyMinutes")
        problem = readWholeNumber(key, value, 0, kWatchEveryMaxMinutes, s.everyMinutes);
    else if (key == "manual")
        problem = readBool(key, value, s.manual);
    else if (key == "tries")
        problem = readWholeNumber(key, value, 1, kWatchTriesMax, s.tries);
    else if (key == "sound")
        problem = readText(key, value, s.sound);
    else if (key == "render")
        problem = readBool(key, value, s.render);
    else
        return false;
    // True for every known key whether or not `problem` was set.
    return true;
}

bool isKnownKey(const std::string& key)
{
    // Passes a null value: every reader refuses null with a problem but readKnownKey still returns
    // true for a known key, so its branches stay the only list of keys. The probe and problem are
    // thrown away.
    WatchSettings probe;
    std::string problem;
    return readKnownKey(key, json(), probe, problem);
}

// The line (from 1) of the byte the parser stopped at.
std::size_t lineOf(std::string_view text, std::size_t byte)
{
    const std::size_t end = std::min(byte > 0 ? byte - 1 : 0, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
}

// The parser's own words without its prefix and its position ("[json.exception.parse_error.101]
// parse error at line 2, column 9: "), which the line counted here replaces.
std::string parseReason(const std::string& what)
{
    // Finds "column " and the ": " after it; a message lacking either is kept whole.
    const std::size_t column = what.find("column ");
    const std::size_t colon =
        column == std::string::npos ? std::string::npos : what.find(": ", column);
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    // The parser quotes the token it stopped in, which may be as long as the file.
    constexpr std::size_t kMaxReason = 160;
    // A longer reason is cut through utf8PrefixLength and marked with "...".
    if (reason.size() > kMaxReason)
        reason = reason.substr(0, utf8PrefixLength(reason, kMaxReason)) + "...";
    return reason;
}

// A WatchFile with default settings and only the error set, so callers still get usable settings.
WatchFile failed(std::string reason)
{
    WatchFile file;
    file.error = std::move(reason);
    return file;
}

// --- Writing ---

// A JSON text for a string; a string that is not UTF-8 (refused before a save) gets U+FFFD in
// place of its bad bytes rather than an exception.
std::string jsonText(const std::string& text)
{
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string jsonList(const std::vector<std::string>& list)
{
    // Entries on one line, comma and space between them: {"a", "b"} gives ["a", "b"].
    std::string out = "[";
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (k > 0)
            out += ", ";
        out += jsonText(list[k]);
    }
    return out + "]";
}

} // namespace

const char* notifyWhenName(NotifyWhen when)
{
    // A value missing from the table falls back to "any".
    for (const auto& [value, name] : kWhenNames)
        if (value == when)
            return name;
    return "any";
}

bool WatchSettings::textView() const
{
    // True when any view setting differs from its default; whenText alone does not count, nor do
    // render, the schedule or the sound.
    return text || !select.empty() || !xpath.empty() || !keep.empty() || !ignore.empty() ||
           ignoreWhitespace || ignoreNumbers || ignoreCase || when != NotifyWhen::AnyChange;
}

bool WatchSettings::isDefault() const
{
    // The version is copied into the defaults, so a file holding only "version": 5 counts as
    // default; any entry in `unknown` makes it differ, as the defaulted == compares that map too.
    WatchSettings defaults;
    defaults.version = version;
    return *this == defaults;
}

bool WatchSettings::sameView(const WatchSettings& other) const
{
    // Both are copied and this one's schedule, sound, unknown keys and version are written into
    // the other, so the defaulted == then compares only the view fields and render. A field added
    // to WatchSettings counts as part of the view here unless it is copied across too.
    WatchSettings mine = *this;
    WatchSettings theirs = other;
    // Everything but the view and render made equal, then the whole compared.
    theirs.everyMinutes = mine.everyMinutes;
    theirs.manual = mine.manual;
    theirs.tries = mine.tries;
    theirs.sound = mine.sound;
    theirs.unknown = mine.unknown;
    theirs.version = mine.version;
    return mine == theirs;
}

void WatchSettings::clearView()
{
    // Schedule, sound, render, unknown keys and version are left as they are.
    const WatchSettings defaults;
    text = defaults.text;
    select = defaults.select;
    xpath = defaults.xpath;
    keep = defaults.keep;
    ignore = defaults.ignore;
    ignoreWhitespace = defaults.ignoreWhitespace;
    ignoreNumbers = defaults.ignoreNumbers;
    ignoreCase = defaults.ignoreCase;
    when = defaults.when;
    whenText = defaults.whenText;
}

std::string watchSettingsJson(const WatchSettings& settings)
{
    // Members are gathered as key and value texts in a fixed order and joined at the end, so the
    // written order stays stable.
    const WatchSettings defaults;
    const WatchSettings& s = settings;
    std::vector<std::pair<std::string, std::string>> members;
    // The version is always written and never below the current format: a file read as version 3
    // writes 3, a version 0 is written as 1.
    members.emplace_back("version", std::to_string(std::max(s.version, kWatchFormatVersion)));
    // flag writes a boolean only when it differs from its default; text and list below write only
    // non-empty values, as their defaults are empty.
    const auto flag = [&](const char* key, bool value, bool byDefault) {
        if (value != byDefault)
            members.emplace_back(key, value ? "true" : "false");
    };
    const auto text = [&](const char* key, const std::string& value) {
        if (!value.empty())
            members.emplace_back(key, jsonText(value));
    };
    const auto list = [&](const char* key, const std::vector<std::string>& value) {
        if (!value.empty())
            members.emplace_back(key, jsonList(value));
    };
    flag("text", s.text, defaults.text);
    text("select", s.select);
    text("xpath", s.xpath);
    list("keep", s.keep);
    list("ignore", s.ignore);
    flag("ignoreWhitespace", s.ignoreWhitespace, defaults.ignoreWhitespace);
    flag("ignoreNumbers", s.ignoreNumbers, defaults.ignoreNumbers);
    flag("ignoreCase", s.ignoreCase, defaults.ignoreCase);
    if (s.when != defaults.when)
        members.emplace_back("when", jsonText(notifyWhenName(s.when)));
    text("whenText", s.whenText);
    if (s.everyMinutes != defaults.everyMinutes)
        members.emplace_back("everyMinutes", std::to_string(s.everyMinutes));
    flag("manual", s.manual, defaults.manual);
    if (s.tries != defaults.tries)
        members.emplace_back("tries", std::to_string(s.tries));
    text("sound", s.sound);
    flag("render", s.render, defaults.render);
    // Unknown values as they were read; one that is not JSON (never one read from a file) is
    // left out, so the text stays JSON.
    for (const auto& [key, value] : s.unknown)
        if (!isKnownKey(key) && json::accept(value))
            members.emplace_back(jsonText(key), value);

    // One member per line, indented two spaces; the comma goes after every member but the last.
    std::string out = "{\n";
    for (std::size_t k = 0; k < members.size(); ++k) {
        const auto& [key, value] = members[k];
        out += "  ";
        // Unknown keys were quoted and escaped by jsonText so they already start with '"'; known
        // keys are bare and get their quotes here.
        out += key.front() == '"' ? key : "\"" + key + "\"";
        out += ": ";
        out += value;
        out += k + 1 < members.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

WatchFile parseWatchSettings(const std::string& text)
{
    try {
        // The size is checked before parsing, so no larger text reaches the parser; the message
        // shows 64 * 1024 / 1024 = 64 KiB.
        if (text.size() > kWatchFileMaxBytes)
            return failed("it is larger than " + std::to_string(kWatchFileMaxBytes / 1024) +
                          " KiB");
        json doc;
        try {
            // Only syntax errors are caught here, to name a line; any other exception from the
            // steps below reaches the outer catch.
            doc = json::parse(text);
        } catch (const json::parse_error& e) {
            return failed("it is not JSON: line " + std::to_string(lineOf(text, e.byte)) + ": " +
                          parseReason(e.what()));
        }
        // A valid JSON array or scalar is refused here, so the raw scan below only meets objects.
        if (!doc.is_object())
            return failed("it is not a JSON object");

        WatchFile file;
        // Members in the order written; of a key written twice the last counts, as the parser
        // keeps it.
        for (const RawMember& member : rawMembers(text)) {
            // The key is decoded from its JSON string form, so an escaped key matches the key the
            // parser stored and doc.at finds it.
            const std::string key = json::parse(member.key).get<std::string>();
            std::string problem;
            // doc.at gives the parser's value, so a key written twice is read twice with the same
            // last value; an unknown key written twice keeps the raw text of the later one. The
            // first problem ends the parse with defaults.
            if (!readKnownKey(key, doc.at(key), file.settings, problem))
                file.settings.unknown[key] = std::string(member.value);
            else if (!problem.empty())
                return failed(problem);
        }
        // A newer version is no error: the settings read are returned, with a notice.
        if (file.settings.version > kWatchFormatVersion)
            file.notice =
                "it was written in a newer format (version " +
                std::to_string(file.settings.version) +
                "): the settings this version knows are used, the others kept as they are";
        return file;
    } catch (const std::exception& e) {
        return failed(std::string("it cannot be read: ") + e.what());
    }
}

// Holds the settings to the same bounds the reader applies, in a fixed order, and reports only the
// first problem.
std::string watchSettingsProblem(const WatchSettings& settings)
{
    const WatchSettings& s = settings;
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string*>{"select", &s.select},
          {"xpath", &s.xpath},
          {"whenText", &s.whenText},
          {"sound", &s.sound}})
        if (std::string problem = textProblem(key, *value); !problem.empty())
            return problem;
    if (std::string problem = listProblem("keep", s.keep); !problem.empty())
        return problem;
    if (std::string problem = listProblem("ignore", s.ignore); !problem.empty())
        return problem;
    if (std::string problem =
            rangeProblem("everyMinutes", s.everyMinutes, 0, kWatchEveryMaxMinutes);
        !problem.empty())
        return problem;
    if (std::string problem = rangeProblem("tries", s.tries, 1, kWatchTriesMax); !problem.empty())
        return problem;
    if (std::string problem = rangeProblem("version", s.version, 1, 1'000'000); !problem.empty())
        return problem;
    for (const auto& [key, value] : s.unknown) {
        // An unknown key is written through jsonText, so it must be bounded UTF-8 for the file to
        // read back as written.
        if (key.size() > kWatchTextMaxBytes || !isValidUtf8(key))
            return "an unknown key is not a text of at most " + std::to_string(kWatchTextMaxBytes) +
                   " bytes of UTF-8";
        // watchSettingsJson leaves out a known key found in `unknown`, so such an entry is refused
        // here.
        if (isKnownKey(key))
            return keyText(key) + " is a known key, not an unknown one";
        if (!json::accept(value))
            return keyText(key) + " does not hold a JSON value";
    }
    // The text that would be written is built and measured, so nothing larger than the reader's
    // bound is saved.
    if (watchSettingsJson(s).size() > kWatchFileMaxBytes)
        return "the settings are larger than " + std::to_string(kWatchFileMaxBytes / 1024) + " KiB";
    return {};
}

WatchFile loadWatchSettings(const std::string& folder, const std::string& name)
{
    const std::string path = recordFilePath(folder, name, kWatchExtension);
    InputFile in;
    // Links are refused at open; after a failure lstat, which does not follow links, tells why,
    // and a missing file gives defaults without an error.
    if (!in.open(path, FileMode::Binary, Links::Refuse)) {
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT
                       ? WatchFile{}
                       : failed(std::string("it cannot be read (") + std::strerror(errno) + ")");
        if (S_ISLNK(st.st_mode))
            return failed("it is a symbolic link");
        if (!S_ISREG(st.st_mode))
            return failed("it is not a regular file");
        return failed("it cannot be opened");
    }
    struct stat st {
    };
    // fstat on the open descriptor checks the file actually opened, not whatever the path names
    // now.
    if (::fstat(in.descriptor(), &st) != 0)
        return failed("it cannot be read");
    if (static_cast<unsigned long long>(st.st_size) > kWatchFileMaxBytes)
        return failed("it is larger than " + std::to_string(kWatchFileMaxBytes / 1024) + " KiB");
    // One byte more than the bound, so a file that grew since is still caught.
    std::string text(kWatchFileMaxBytes + 1, '\0');
    // The buffer holds one byte past the bound: a file that grew after fstat fills it, and
    // parseWatchSettings then refuses it for size.
    std::size_t got = 0;
    while (got < text.size()) {
        // Reads until end of file or a full buffer, continuing after short reads; a negative count
        // is a failure.
        const long n = in.read(text.data() + got, text.size() - got);
        if (n < 0)
            return failed("it cannot be read");
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Cut to the bytes read, so the NUL padding never reaches the parser.
    text.resize(got);
    return parseWatchSettings(text);
}

bool saveWatchSettings(const std::string& folder, const std::string& name,
                       const WatchSettings& settings)
{
    // Settings with a problem leave the file untouched.
    if (!watchSettingsProblem(settings).empty())
        return false;
    const std::string path = recordFilePath(folder, name, kWatchExtension);
    // Default settings remove the file; a file already missing counts as success.
    if (settings.isDefault())
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    const std::string text = watchSettingsJson(settings);
    ReplacementFile file(path);
    // Private whatever the mode of the file it replaces.
    if (!file.isOpen() || ::fchmod(file.descriptor(), 0600) != 0)
        return false;
    file.write(text.data(), text.size());
    return file.commit();
}

} // namespace sentorix
