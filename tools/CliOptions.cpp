/*
 * Turns sentorix-cli's argument list into CliOptions and writes its help texts. parseCommandLine
 * looks the first argument up among the command words and hands add and edit to
 * parseDocumentOptions. That function fills the record fields and one optional watch setting per
 * flag. The other commands share one loop that takes the flags valid for that command and collects
 * names, then a check of how many names each command takes. Errors come back as a ParseResult with
 * a message; WatchOptions later lays only the settings given over a document's WatchSettings, and
 * parseDuration and durationText convert intervals between minutes and text such as 2h.
 */
#include "CliOptions.h"

#include <limits>
#include <map>
#include <string_view>
#include <utility>

namespace sentorix::cli
{

namespace
{

// Built once, on the first call, and shared by every later lookup.
const std::map<std::string, Command>& commandWords()
{
    static const std::map<std::string, Command> words{
        {"list", Command::List},
        {"add", Command::Add},
        {"edit", Command::Edit},
        {"show", Command::Show},
        {"remove", Command::Remove},
        {"check", Command::Check},
        {"mark-checked", Command::MarkChecked},
        {"diff", Command::Diff},
        {"import", Command::Import},
        {"export", Command::Export},
        {"backup", Command::Backup},
        {"restore", Command::Restore},
    };
    return words;
}

std::optional<DocumentKind> parseKind(const std::string& text)
{
    if (text == "web-page")
        return DocumentKind::WebPage;
    if (text == "web-file")
        return DocumentKind::WebFile;
    if (text == "ftp-file")
        return DocumentKind::FtpFile;
    if (text == "local-file")
        return DocumentKind::LocalFile;
    return std::nullopt;
}

// Carries only the message; each path that succeeds sets ok itself before returning.
ParseResult fail(std::string message)
{
    ParseResult r;
    r.error = std::move(message);
    return r;
}

// Whole words are tried first, then the two prefixes; after a prefix the rest, even empty, becomes
// the text, so "appears:" gives Appears with an empty text, which watchSettingsError reports as
// missing.
std::optional<NotifyWhen> parseWhen(const std::string& text, std::string& whenText)
{
    // Cleared first so that a word without text, or a failed parse, leaves no earlier text behind.
    whenText.clear();
    for (const auto& [word, when] :
         {std::pair<std::string_view, NotifyWhen>{"any", NotifyWhen::AnyChange},
          {"added", NotifyWhen::Added},
          {"removed", NotifyWhen::Removed}})
        if (text == word)
            return when;
    for (const auto& [prefix, when] :
         {std::pair<std::string_view, NotifyWhen>{"appears:", NotifyWhen::Appears},
          {"disappears:", NotifyWhen::Disappears}}) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            whenText = text.substr(prefix.size());
            return when;
        }
    }
    return std::nullopt;
}

// Digits only, no sign or spaces, and at most nine so the value stays below 1,000,000,000 and fits
// an int: "007" gives 7, while "" and "-1" give nothing.
std::optional<int> parseWholeNumber(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The options of add and of edit: the record's, then the watch settings'. `word` is the
// command's word for messages.
ParseResult parseDocumentOptions(const std::vector<std::string>& args, std::size_t i, ParseResult r,
                                 const std::string& word)
{
    // References into r, which is taken by value and returned, so the options fill the copy handed
    // back.
    CliOptions& o = r.options;
    DocumentInput& doc = o.document;
    WatchOptions& w = o.watch;
    const bool edit = o.command == Command::Edit;
    // --whole exists only for edit, so the message about a second method lists what this command
    // takes.
    const std::string methods = edit ? "--count, --middle or --whole" : "--count or --middle";
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<std::string> v;
        // Takes the option's value; false when there is none.
        const auto value = [&]() -> bool {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        const auto needsValue = [&]() { return fail(word + ": " + a + " needs a value"); };
        // --help wins wherever it stands: parsing stops there and the checks after the loop are
        // skipped.
        if (a == "--help") {
            o.helpFor = o.command;
            r.ok = true;
            return r;
        } else if (a == "--kind") {
            if (!value())
                return needsValue();
            auto kind = parseKind(*v);
            if (!kind)
                return fail(word + ": unknown kind '" + *v +
                            "' (web-page, web-file, ftp-file or local-file)");
            doc.kind = *kind;
            // add requires this after the loop.
            o.kindGiven = true;
        } else if (a == "--name") {
            if (!value())
                return needsValue();
            doc.displayName = *v;
            o.nameGiven = true;
        } else if (a == "--location") {
            if (!value())
                return needsValue();
            doc.location = *v;
            o.locationGiven = true;
        } else if (a == "--user") {
            if (!value())
                return needsValue();
            // Either --user or --password turns the account on.
            doc.account = true;
            doc.userName = *v;
            o.userGiven = true;
        } else if (a == "--password") {
            if (!value())
                return needsValue();
            doc.account = true;
            o.passwordGiven = true;
            // "-" asks for the password from standard input, and doc.password is then left as it
            // was.
            if (*v == "-")
                o.passwordFromStdin = true;
            else
                doc.password = *v;
        } else if (a == "--count") {
            if (!value())
                return needsValue();
            // --count, --middle and --whole share methodGiven, so a second one of any of them
            // fails.
            if (o.methodGiven)
                return fail(word + ": give one of " + methods + ", not more");
            o.methodGiven = true;
            doc.method = MethodChoice::Count;
            doc.countString = *v;
        } else if (a == "--middle") {
            // START and END are taken from i+1 and i+2, so i+2 must still be an index.
            if (i + 2 >= args.size())
                return fail(word + ": --middle needs two values, START and END");
            if (o.methodGiven)
                return fail(word + ": give one of " + methods + ", not more");
            o.methodGiven = true;
            doc.method = MethodChoice::Middle;
            doc.middleStart = args[++i];
            doc.middleEnd = args[++i];
        } else if (a == "--whole" && edit) {
            if (o.methodGiven)
                return fail(word + ": give one of " + methods + ", not more");
            o.methodGiven = true;
            doc.method = MethodChoice::Simple;
        } else if (a == "--text") {
            w.text = true;
        } else if (a == "--select" || a == "--xpath" || a == "--sound") {
            if (!value())
                return needsValue();
            (a == "--select" ? w.select : a == "--xpath" ? w.xpath : w.sound) = *v;
        } else if (a == "--keep" || a == "--ignore") {
            if (!value())
                return needsValue();
            // The list is created on the first --keep or --ignore and each later one appends, so
            // the options carry a whole new list that replaces the old one rather than adding to
            // it.
            auto& list = a == "--keep" ? w.keep : w.ignore;
            if (!list)
                list.emplace();
            list->push_back(*v);
        } else if (a == "--ignore-whitespace") {
            w.ignoreWhitespace = true;
        } else if (a == "--ignore-numbers") {
            w.ignoreNumbers = true;
        } else if (a == "--ignore-case") {
            w.ignoreCase = true;
        } else if (a == "--when") {
            if (!value())
                return needsValue();
            w.when = parseWhen(*v, w.whenText);
            if (!w.when)
                return fail(word +
                            ": --when takes any, added, removed, appears:TEXT or disappears:TEXT, "
                            "not '" +
                            *v + "'");
        } else if (a == "--no-filters") {
            w.noFilters = true;
        } else if (a == "--every") {
            if (!value())
                return needsValue();
            // Minutes or a duration, as parseDuration reads it; "0" and "off" both give 0.
            w.everyMinutes = parseDuration(*v);
            if (!w.everyMinutes)
                return fail(word +
                            ": --every takes minutes or a duration such as 30m, 2h or 1d (0 or "
                            "off: the common interval), not '" +
                            *v + "'");
        } else if (a == "--manual") {
            w.manual = true;
        } else if (a == "--tries") {
            if (!value())
                return needsValue();
            w.tries = parseWholeNumber(*v);
            if (!w.tries)
                return fail(word + ": --tries takes a number from 1 to " +
                            std::to_string(kWatchTriesMax) + ", not '" + *v + "'");
        } else if (a == "--render" || a == "--no-render") {
            // Both flags store a value, so --no-render sets render to false rather than leaving it
            // unset.
            w.render = a == "--render";
        } else if (edit && o.names.empty() && !a.empty() && a[0] != '-') {
            o.names.push_back(a);
        } else {
            return fail(word + ": unexpected argument '" + a + "'");
        }
    }
    // Checked after the loop so that the order of the options does not matter.
    if (w.manual && w.everyMinutes)
        return fail(word + ": give either --every or --manual, not both");
    if (edit) {
        if (o.names.empty())
            return fail("edit: name the document to change");
        // An edit needs a record option or a watch option; --no-filters alone counts, as
        // WatchOptions::any shows.
        if (!o.recordOptionsGiven() && !w.any())
            return fail("edit: give at least one option to change; see 'sentorix-cli edit "
                        "--help'");
    } else if (!o.kindGiven) {
        return fail("add: --kind is required");
    }
    r.ok = true;
    return r;
}

std::string watchOptionsText()
{
    return "\nWatch options (what of a web page is compared, which changes are told, the "
           "schedule):\n"
           "  --text                compare the page's visible text, not its bytes\n"
           "  --select CSS          compare the part a CSS selector picks (implies --text)\n"
           "  --xpath XPATH         compare the part an XPath expression picks (implies --text)\n"
           "  --keep REGEX          keep only lines matching one of the patterns (repeatable)\n"
           "  --ignore REGEX        drop lines matching one of the patterns (repeatable)\n"
           "  --ignore-whitespace, --ignore-numbers, --ignore-case\n"
           "                        a change of white space, digits or letter case is none\n"
           "  --when any|added|removed|appears:TEXT|disappears:TEXT\n"
           "                        which changes are told (any, the default: every change)\n"
           "  --no-filters          clear all of the above; options given with it then apply\n"
           "  --every DURATION      an interval of its own: minutes, or 30m, 2h, 1d (0 or off:\n"
           "                        the common interval)\n"
           "  --manual              checked only when the user asks for it\n"
           "  --tries N             failed checks in a row before a failure is told (1 to 100)\n"
           "  --sound FILE          the sound played on a change ('' for the common one)\n"
           "  --render, --no-render rendered by a headless browser before it is compared\n"
           "--keep and --ignore replace the patterns the document had; --select '' and\n"
           "--xpath '' remove a selection.\n";
}

} // namespace

// True when any watch option was given; noFilters is among them, so an edit with only --no-filters
// is a change.
bool WatchOptions::any() const
{
    return noFilters || text || ignoreWhitespace || ignoreNumbers || ignoreCase || render ||
           select || xpath || sound || keep || ignore || when || everyMinutes || manual || tries;
}

// noFilters clears the view settings before anything else, so options given with it stay in force;
// set copies a field only when its option was given, and the rest of the stored settings stay.
void WatchOptions::applyTo(WatchSettings& settings) const
{
    WatchSettings& s = settings;
    if (noFilters)
        s.clearView();
    const auto set = [](auto& field, const auto& option) {
        if (option)
            field = *option;
    };
    set(s.text, text);
    set(s.select, select);
    set(s.xpath, xpath);
    set(s.keep, keep);
    set(s.ignore, ignore);
    set(s.ignoreWhitespace, ignoreWhitespace);
    set(s.ignoreNumbers, ignoreNumbers);
    set(s.ignoreCase, ignoreCase);
    // when brings its text along, so --when any also clears a text left by an earlier appears: or
    // disappears:.
    if (when) {
        s.when = *when;
        s.whenText = whenText;
    }
    // An interval ends manual checking and --manual sets the interval to 0; parseDocumentOptions
    // refuses both together, so at most one of these two blocks runs.
    if (everyMinutes) {
        s.everyMinutes = *everyMinutes;
        s.manual = false;
    }
    if (manual) {
        s.manual = true;
        s.everyMinutes = 0;
    }
    set(s.tries, tries);
    set(s.sound, sound);
    set(s.render, render);
}

// A trailing m, h or d sets the unit and is removed, and a bare number is minutes: "2h" gives 2 ×
// 60 = 120, "1d" gives 1440 and "45" gives 45.
std::optional<int> parseDuration(const std::string& text)
{
    if (text == "off")
        return 0;
    if (text.empty())
        return std::nullopt;
    int unit = 1;
    std::string digits = text;
    switch (text.back()) {
    case 'm':
        digits.pop_back();
        break;
    case 'h':
        unit = 60;
        digits.pop_back();
        break;
    case 'd':
        unit = 24 * 60;
        digits.pop_back();
        break;
    default:
        break;
    }
    const std::optional<int> n = parseWholeNumber(digits);
    // A product above INT_MAX is refused, so nine digits in days fail; "h" alone leaves no digits
    // and parseWholeNumber fails it.
    if (!n || *n > std::numeric_limits<int>::max() / unit)
        return std::nullopt;
    return *n * unit;
}

// The reverse of parseDuration, largest unit first since every whole day is also whole hours: 1440
// gives "1d", 120 gives "2h", 90 gives "90m" and 0 gives "off".
std::string durationText(int minutes)
{
    if (minutes == 0)
        return "off";
    if (minutes % (24 * 60) == 0)
        return std::to_string(minutes / (24 * 60)) + "d";
    if (minutes % 60 == 0)
        return std::to_string(minutes / 60) + "h";
    return std::to_string(minutes) + "m";
}

ParseResult parseCommandLine(const std::vector<std::string>& args)
{
    ParseResult r;
    if (args.empty())
        return fail("no command given; see 'sentorix-cli --help'");
    const std::string& first = args[0];
    // Help and version are taken only as the first argument; a later --help asks for one command's
    // help.
    if (first == "--help" || first == "-h" || first == "help") {
        r.options.command = Command::Help;
        r.ok = true;
        return r;
    }
    if (first == "--version") {
        r.options.command = Command::Version;
        r.ok = true;
        return r;
    }
    auto it = commandWords().find(first);
    if (it == commandWords().end())
        return fail("unknown command '" + first + "'; see 'sentorix-cli --help'");
    r.options.command = it->second;
    // Add and edit take all their arguments in parseDocumentOptions and skip the checks below.
    if (r.options.command == Command::Add || r.options.command == Command::Edit)
        return parseDocumentOptions(args, 1, r, first);

    // Each flag below is accepted only with its own command; with another command it reaches the
    // unknown-option error.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help") {
            r.options.helpFor = r.options.command;
            r.ok = true;
            return r;
        }
        if (a == "--all" && r.options.command == Command::MarkChecked) {
            r.options.all = true;
            continue;
        }
        if (a == "--source" && r.options.command == Command::Diff) {
            r.options.diffSource = true;
            continue;
        }
        if (a == "--text" && r.options.command == Command::Diff) {
            r.options.diffText = true;
            continue;
        }
        if (a == "--long" && r.options.command == Command::List) {
            r.options.longList = true;
            continue;
        }
        if (a == "--verbose" && r.options.command == Command::Check) {
            r.options.verbose = true;
            continue;
        }
        if (a == "--replace" && r.options.command == Command::Restore) {
            r.options.replace = true;
            continue;
        }
        // Takes "--format NAME" or "--format=NAME"; substr(9) drops the nine characters of
        // "--format=".
        if ((r.options.command == Command::Import || r.options.command == Command::Export) &&
            (a == "--format" || a.rfind("--format=", 0) == 0)) {
            if (a == "--format" && i + 1 >= args.size())
                return fail(first + ": --format needs urlwatch, bookmarks or opml");
            r.options.format = a == "--format" ? args[++i] : a.substr(9);
            if (r.options.format != "urlwatch" && r.options.format != "bookmarks" &&
                r.options.format != "opml")
                return fail(first + ": --format: urlwatch, bookmarks or opml, not '" +
                            r.options.format + "'");
            continue;
        }
        if (a == "-" && r.options.command == Command::Export) {
            r.options.names.push_back(a);
            continue;
        }
        // "--" ends the options: every later argument becomes a name, even one starting with '-'.
        if (a == "--") {
            r.options.names.insert(r.options.names.end(), args.begin() + static_cast<long>(i) + 1,
                                   args.end());
            break;
        }
        // A lone "-" is not an option and falls through to become a name.
        if (a.size() > 1 && a[0] == '-')
            return fail(first + ": unknown option '" + a + "'");
        r.options.names.push_back(a);
    }
    // The counts of names each command needs, now that all arguments are read.
    switch (r.options.command) {
    case Command::List:
        if (!r.options.names.empty())
            return fail("list: takes no names");
        break;
    case Command::Remove:
        if (r.options.names.empty())
            return fail("remove: name at least one document");
        break;
    case Command::MarkChecked:
        // Exactly one of --all and names is needed: --all with names fails, and so does neither.
        if (r.options.all == !r.options.names.empty())
            return fail("mark-checked: name documents or give --all");
        break;
    case Command::Diff:
        if (r.options.names.size() != 1)
            return fail("diff: name one document");
        if (r.options.diffSource && r.options.diffText)
            return fail("diff: give --source or --text, not both");
        break;
    case Command::Show:
        if (r.options.names.size() != 1)
            return fail("show: name one document");
        break;
    case Command::Import:
    case Command::Backup:
    case Command::Restore:
        if (r.options.names.size() != 1)
            return fail(first + ": name one file");
        break;
    case Command::Export:
        if (r.options.names.size() != 1)
            return fail("export: name one file, or - for standard output");
        // Export must name its format, while import may leave it to the file's content.
        if (r.options.format.empty())
            return fail("export: --format urlwatch, bookmarks or opml is needed");
        break;
    default:
        break;
    }
    r.ok = true;
    return r;
}

// Command::Help and any command without a text of its own get the general usage.
std::string usageText(Command command)
{
    switch (command) {
    case Command::List:
        return "Usage: sentorix-cli list [--long]\n"
               "Prints one line per document: name, type, status and last check, separated by "
               "TABs\n(\"?\" for a document never checked). --long follows each line with the\n"
               "document's watch settings, a line \"  setting: value\" each.\n";
    case Command::Add:
        return "Usage: sentorix-cli add --kind web-page|web-file|ftp-file|local-file --name NAME\n"
               "                      --location LOCATION [--user USER --password PASSWORD]\n"
               "                      [--count STRING | --middle START END] [WATCH OPTIONS]\n"
               "Adds a document; the next check fetches it. --password - reads the password from\n"
               "standard input. --count and --middle apply to web pages.\n" +
               watchOptionsText();
    case Command::Edit:
        return "Usage: sentorix-cli edit NAME [--kind KIND] [--name NEW-NAME] [--location "
               "LOCATION]\n"
               "                      [--user USER] [--password PASSWORD]\n"
               "                      [--count STRING | --middle START END | --whole]\n"
               "                      [WATCH OPTIONS]\n"
               "Changes a document: the options given replace what it had, the others stay. A\n"
               "change of kind, name, location, account or method stores the document anew (its\n"
               "stored content is dropped and fetched again); a change of what of the page is\n"
               "compared drops the stored text, so that the next check starts it afresh.\n" +
               watchOptionsText();
    case Command::Show:
        return "Usage: sentorix-cli show NAME\n"
               "Prints a document's record and watch settings, a line \"setting: value\" each.\n";
    case Command::Remove:
        return "Usage: sentorix-cli remove NAME...\n"
               "Deletes the documents and their stored files, without asking.\n";
    case Command::Check:
        return "Usage: sentorix-cli check [--verbose] [NAME...]\n"
               "Checks the named documents, or all documents but those marked changed, waits\n"
               "for the checks, saves and prints the list. With --verbose each change, failure\n"
               "and return that is told is printed first, a change with what changed.\n"
               "Exit status: 0 nothing changed or failed, 1 a document changed, 3 a document\n"
               "could not be retrieved (3 wins over 1), 2 usage error or unusable data.\n";
    case Command::MarkChecked:
        return "Usage: sentorix-cli mark-checked NAME...|--all\n"
               "Marks the documents as checked, so that the next check includes them again.\n";
    case Command::Diff:
        return "Usage: sentorix-cli diff NAME [--source | --text]\n"
               "Shows what the last detected change changed: the previous version against the\n"
               "stored one as a unified diff (the compared portions for a middle comparison, the\n"
               "two counts for a count), headed \"Before\" and \"Now\" with their check times.\n"
               "A page watched by its text shows its compared text; --source shows its page as\n"
               "fetched. --text shows the visible text of a page watched by its bytes.\n"
               "Exit status: 0 printed, 1 no previous version, 2 unknown name or usage error.\n";
    case Command::Import:
        return "Usage: sentorix-cli import [--format urlwatch|bookmarks|opml] FILE\n"
               "Adds the documents of a urlwatch job list (urls.yaml), a browser's bookmark file\n"
               "or an OPML outline (the format is found from the content unless given); the next\n"
               "check fetches them. Prints a line per document added and per item skipped with\n"
               "its reason. A name already in the list gets a number, \"Name (2)\"; the same\n"
               "name with the same location is skipped. Files above 64 MiB or with more than\n"
               "10000 items are refused.\n"
               "Exit status: 0 read (every item added or skipped), 1 the file could not be read,\n"
               "2 usage error, 3 the list became full (what was added stays).\n";
    case Command::Export:
        return "Usage: sentorix-cli export --format urlwatch|bookmarks|opml FILE|-\n"
               "Writes the document list to FILE (or standard output for -). What the format\n"
               "cannot hold is written as comments (urlwatch, opml) or left out (bookmarks).\n"
               "Passwords are never written.\n";
    case Command::Backup:
        return "Usage: sentorix-cli backup FILE\n"
               "Writes every file of the data folder (records, contents, watch settings, options,\n"
               "mail settings as stored) into one archive.\n";
    case Command::Restore:
        return "Usage: sentorix-cli restore FILE [--replace]\n"
               "Replaces the data folder by an archive of backup, all at once. A data folder\n"
               "that holds documents is replaced only with --replace.\n";
    default:
        return "Usage: sentorix-cli COMMAND [ARGS]\n"
               "Watches web pages, web files, FTP files and local files for changes.\n\n"
               "Commands:\n"
               "  list           print the documents and their status\n"
               "  add            add a document\n"
               "  edit           change a document and its watch settings\n"
               "  show           print a document and its watch settings\n"
               "  remove         delete documents\n"
               "  check          check documents for changes\n"
               "  mark-checked   mark documents as checked\n"
               "  diff           show what the last change of a document changed\n"
               "  import         add the documents of a job list, bookmark file or outline\n"
               "  export         write the list as a job list, bookmark file or outline\n"
               "  backup         write the whole data folder into one file\n"
               "  restore        put a backup in place of the data folder\n\n"
               "'sentorix-cli COMMAND --help' describes a command; --version prints the version.\n"
               "Names are matched without regard to letter case.\n";
    }
}

} // namespace sentorix::cli
