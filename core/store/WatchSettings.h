// What a document is watched for beyond its record: how a web page is turned into the text that
// is compared (its visible text, a part selected by CSS or XPath, lines kept or dropped by
// pattern, changes of white space, digits or case ignored), which changes are told, its own
// schedule and sound, and whether it is rendered by a browser first. Kept in `<name>.watch`, a
// small JSON file beside the document's record; a document without the file is watched exactly
// as its record says, compared byte for byte.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace sentorix
{

inline constexpr const char* kWatchExtension = ".watch";
inline constexpr int kWatchFormatVersion = 1;

// The bounds of a watch file and its values; a file or a value beyond one is refused with the
// key it concerns.
inline constexpr std::size_t kWatchFileMaxBytes = 64 * 1024;
inline constexpr std::size_t kWatchTextMaxBytes = 4096; // each text and each pattern
inline constexpr std::size_t kWatchListMaxEntries = 64; // keep and ignore, each
inline constexpr int kWatchEveryMaxMinutes = 525600;    // a year
inline constexpr int kWatchTriesMax = 100;

// Which changes of the compared text are told; any other ends the check Checked.
enum class NotifyWhen { AnyChange, Added, Removed, Appears, Disappears };

struct WatchSettings {
    // --- the compared view (web pages) ---
    bool text = false;               // compare the page's visible text, not its bytes
    std::string select;              // a CSS selector of the part compared (implies text)
    std::string xpath;               // an XPath expression of the part compared (implies text)
    std::vector<std::string> keep;   // RE2 patterns: only lines matching one are kept
    std::vector<std::string> ignore; // RE2 patterns: lines matching one are dropped
    bool ignoreWhitespace = false;
    bool ignoreNumbers = false;
    bool ignoreCase = false;
    NotifyWhen when = NotifyWhen::AnyChange;
    std::string whenText; // the text of Appears and Disappears

    // --- schedule and announcement ---
    int everyMinutes = 0; // its own interval; 0 follows the periodic option
    bool manual = false;  // checked only when the user asks
    int tries = 1;        // failed checks in a row before a failure is told
    std::string sound;    // a sound file played on change instead of the common one

    // --- the source ---
    bool render = false; // rendered by a headless browser before it is compared

    // Keys this version does not know, each with its JSON value as read: written back as they
    // were, so a newer version's settings survive an older one.
    std::map<std::string, std::string> unknown;
    // The format version the file was written in. A file of a newer version is read as far as
    // this version knows it (its other keys kept in `unknown`) and written back with its own
    // version, so the newer program still knows what it holds.
    int version = kWatchFormatVersion;

    // True when the page is compared by its text (any of the view's settings is set).
    bool textView() const;
    // True when nothing differs from a document without the file (the version aside).
    bool isDefault() const;
    // True when both give the same compared text of the same page: the view's settings and
    // `render` are the same.
    bool sameView(const WatchSettings& other) const;
    // The view's settings back to their defaults (`text`, `select`, `xpath`, `keep`, `ignore`,
    // the three `ignore...` flags, `when` and `whenText`); schedule, sound and render stay.
    void clearView();

    bool operator==(const WatchSettings&) const = default;
};

struct WatchFile {
    WatchSettings settings; // the defaults when the file is missing or broken
    std::string error;      // why the file could not be read; empty when it was (or is missing)
    std::string notice;     // said of a file that was read: one of a newer format version
};

// The JSON names of NotifyWhen: "any", "added", "removed", "appears", "disappears".
const char* notifyWhenName(NotifyWhen when);

// Reads `<folder>/<name>.watch`. A missing file gives the defaults without an error; a file that
// cannot be read, is a symbolic link or not a regular file, is not JSON, is too large (64 KiB),
// is not a JSON object, or holds a value of the wrong type or out of its bounds gives the
// defaults with its reason (naming the key, or the line of a JSON syntax error). Never throws.
WatchFile loadWatchSettings(const std::string& folder, const std::string& name);

// Why the settings cannot be written, naming the key (a value out of its bounds, a text that is
// not UTF-8 or holds a NUL, an unknown key's value that is not JSON); empty when they can.
std::string watchSettingsProblem(const WatchSettings& settings);

// Writes the settings through the durable writer (the file private to the user, 0600), or
// removes the file when they are the defaults. False, with the file as it was, when the
// settings have a problem (watchSettingsProblem) or the file could not be written or removed.
bool saveWatchSettings(const std::string& folder, const std::string& name,
                       const WatchSettings& settings);

// The JSON text of the settings (only the keys that differ from the defaults, the format
// version, and the unknown keys as read), and its parse; parse errors name the line.
std::string watchSettingsJson(const WatchSettings& settings);
WatchFile parseWatchSettings(const std::string& json);

} // namespace sentorix
