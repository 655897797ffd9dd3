// The command line of sentorix-cli: a command word followed by its options and names.
#pragma once

#include "core/store/DocumentValidation.h"
#include "core/store/WatchSettings.h"

#include <optional>
#include <string>
#include <vector>

namespace sentorix::cli
{

enum class Command {
    None,
    List,
    Add,
    Edit,
    Show,
    Remove,
    Check,
    MarkChecked,
    Diff,
    Import,
    Export,
    Backup,
    Restore,
    Help,
    Version
};

// The watch options of add and edit, each set only when given: edit changes only those.
struct WatchOptions {
    bool noFilters = false; // the view's settings cleared before the others apply
    std::optional<bool> text, ignoreWhitespace, ignoreNumbers, ignoreCase, render;
    std::optional<std::string> select, xpath, sound;
    std::optional<std::vector<std::string>> keep, ignore; // replace the lists when given
    std::optional<NotifyWhen> when;
    std::string whenText;
    std::optional<int> everyMinutes; // --every; also ends --manual
    bool manual = false;             // --manual; also ends an interval of its own
    std::optional<int> tries;

    bool any() const;
    void applyTo(WatchSettings& settings) const;
};

struct CliOptions {
    Command command = Command::None;
    Command helpFor = Command::None; // "<command> --help"
    std::vector<std::string> names;
    bool all = false;        // mark-checked --all
    bool longList = false;   // list --long
    bool verbose = false;    // check --verbose
    bool diffSource = false; // diff --source: the raw bodies
    bool diffText = false;   // diff --text: the text of the page
    std::string format;      // import, export: --format
    bool replace = false;    // restore --replace
    DocumentInput document;  // add, edit: the record's options
    bool passwordFromStdin = false;
    // Which of the record's options were given (edit changes only those).
    bool kindGiven = false;
    bool nameGiven = false;
    bool locationGiven = false;
    bool userGiven = false;
    bool passwordGiven = false;
    bool methodGiven = false;
    WatchOptions watch;

    bool recordOptionsGiven() const
    {
        return kindGiven || nameGiven || locationGiven || userGiven || passwordGiven || methodGiven;
    }
};

// "30m", "2h", "1d" or a number of minutes, "0" or "off": whole minutes; nullopt when the text
// is none of these or beyond what an int holds.
std::optional<int> parseDuration(const std::string& text);
// Minutes in the largest unit that divides them: "90m", "2h", "1d"; "off" for 0.
std::string durationText(int minutes);

struct ParseResult {
    bool ok = false;
    std::string error; // one line, for standard error
    CliOptions options;
};

ParseResult parseCommandLine(const std::vector<std::string>& args);

std::string usageText(Command command);

} // namespace sentorix::cli
