// What a document is watched for beyond its record: how a web page is turned into the text that
// is compared (its visible text, a part selected by CSS or XPath, lines kept or dropped by
// pattern, changes of white space, digits or case ignored), which changes are told, its own
// schedule and sound, and whether it is rendered by a browser first. Kept in `<name>.watch`, a
// small JSON file beside the document's record; a document without the file is watched exactly
// as its record says, compared byte for byte.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sentorix
{

inline constexpr const char* kWatchExtension = ".watch";
inline constexpr int kWatchFormatVersion = 1;

// Which changes of the compared text are told; any other ends the check Checked.
enum class NotifyWhen { AnyChange, Added, Removed, Appears, Disappears };

struct WatchSettings {
    // --- the compared view (web pages) ---
    bool text = false;        // compare the page's visible text, not its bytes
    std::string select;       // a CSS selector of the part compared (implies text)
    std::string xpath;        // an XPath expression of the part compared (implies text)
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

    // True when the page is compared by its text (any of the view's settings is set).
    bool textView() const;
    // True when nothing differs from a document without the file.
    bool isDefault() const;

    bool operator==(const WatchSettings&) const = default;
};

struct WatchFile {
    WatchSettings settings; // the defaults when the file is missing or broken
    std::string error;      // why the file could not be read; empty when it was (or is missing)
};

// Reads `<folder>/<name>.watch`. A missing file gives the defaults without an error; a file that
// cannot be read, is not JSON, is too large (64 KiB) or holds a value of the wrong type gives the
// defaults with its reason.
WatchFile loadWatchSettings(const std::string& folder, const std::string& name);

// Writes the settings through the durable writer, or removes the file when they are the
// defaults. False when the file could not be written or removed.
bool saveWatchSettings(const std::string& folder, const std::string& name,
                       const WatchSettings& settings);

// The JSON text of the settings (only the keys that differ from the defaults, the format
// version, and the unknown keys as read), and its parse; parse errors name the line.
std::string watchSettingsJson(const WatchSettings& settings);
WatchFile parseWatchSettings(const std::string& json);

} // namespace sentorix
