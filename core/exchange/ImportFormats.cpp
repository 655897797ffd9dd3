// Reading the three list formats into import entries. Every byte is the file's: the size, the
// number of items and the nesting are bounded, XML is parsed without the network and without
// entity declarations, and a parse error names its line.
#include "core/exchange/Exchange.h"

#include "common/FixedText.h"
#include "core/text/TextRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <memory>

namespace sentorix
{

namespace
{

// Only `text` is lowered, so `prefix` must be lower case. "LocalHost/x" matches "localhost/", but
// a prefix with capitals never matches a letter, and a text shorter than the prefix never matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

// Like startsWithNoCase, this lowers only `text`, so the needle must already be lower case.
bool containsNoCase(std::string_view text, std::string_view lowerNeedle)
{
    const auto it = std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                [](char a, char b) {
                                    if (a >= 'A' && a <= 'Z')
                                        a = static_cast<char>(a - 'A' + 'a');
                                    return a == b;
                                });
    return it != text.end();
}

std::string_view withoutBom(std::string_view content)
{
    // Removes the UTF-8 byte order mark. readImport and detectExchangeFormat both call this, and a
    // second call finds no mark to remove.
    if (content.substr(0, 3) == "\xEF\xBB\xBF")
        content.remove_prefix(3);
    return content;
}

// Returns -1 for any character that is not a hex digit; percentDecoded tests both digits for this
// before decoding.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it inside the text. "%41" gives "A",
        // while "%4", "%zz" or a '%' at the end are copied unchanged. "%00" gives a NUL, which
        // entryForAddress refuses.
        if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The scheme of an address in lower case ("" when it has none).
std::string schemeOf(std::string_view url)
{
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.'))
            return {};
    }
    return scheme;
}

// An entry for an address: its kind by scheme, its name from `title` or else the address, or a
// reason to skip it.
ImportEntry entryForAddress(std::string_view url, std::string_view title,
                            std::optional<DocumentKind> webKind = std::nullopt)
{
    ImportEntry entry;
    entry.label = std::string(title.empty() ? url : title);
    const std::string scheme = schemeOf(url);
    std::string_view rest = url.substr(std::min(url.size(), scheme.size() + 3));
    if (scheme == "http" || scheme == "https") {
        // A given webKind, from an outline's htmlUrl or xmlUrl, wins over the guess that
        // kindForWebAddress makes from the path's extension.
        entry.input.kind = webKind ? *webKind : kindForWebAddress(url);
        entry.input.location = std::string(url);
    } else if (scheme == "ftp" || scheme == "ftps") {
        entry.input.kind = DocumentKind::FtpFile;
        entry.input.location = std::string(url);
    } else if (scheme == "file" && url.substr(scheme.size(), 3) == "://") {
        // file:///path or file://localhost/path; a file on another host is not a local file.
        if (startsWithNoCase(rest, "localhost/"))
            rest.remove_prefix(9);
        if (rest.empty() || rest.front() != '/') {
            entry.skipReason = "a file on another computer is not a local file";
            return entry;
        }
        entry.input.kind = DocumentKind::LocalFile;
        // Decoding comes after the slash test, so an encoded "%2F" cannot stand in for the path's
        // leading slash.
        entry.input.location = percentDecoded(rest);
        if (entry.input.location.find('\0') != std::string::npos) {
            entry.skipReason = "its path holds a NUL";
            return entry;
        }
    } else if (url.empty()) {
        entry.skipReason = "it has no address";
        return entry;
    } else {
        // For example, "mailto:x" gives "a mailto: address …" and "page.html" gives "a relative
        // address …".
        entry.skipReason = "a " + (scheme.empty() ? std::string("relative") : scheme + ":") +
                           " address is not a document that can be watched";
        return entry;
    }
    std::string name = usableNameFrom(title);
    if (name.empty()) {
        std::string_view bare = scheme == "file" ? std::string_view(entry.input.location) : rest;
        while (!bare.empty() && bare.back() == '/')
            bare.remove_suffix(1);
        name = usableNameFrom(bare);
    }
    entry.input.displayName = name;
    return entry;
}

// The settings are refused as add refuses them: the library's message, then the file's bounds.
void checkSettings(ImportEntry& entry)
{
    // An entry that is already skipped keeps its first reason. watchSettingsProblem is asked only
    // when watchSettingsError has no message.
    if (!entry.skipReason.empty())
        return;
    if (std::string error = watchSettingsError(entry.settings); !error.empty())
        entry.skipReason = error;
    else if (std::string problem = watchSettingsProblem(entry.settings); !problem.empty())
        entry.skipReason = "its watch settings cannot be stored: " + problem;
}

// ---------------------------------------------------------------------------------------------
// Job lists

std::string scalarText(const YAML::Node& node)
{
    // A missing key, a sequence and a map all give "", so callers test for an empty text rather
    // than for the key.
    return node && node.IsScalar() ? node.Scalar() : std::string();
}

// Applies one filter (its name and its argument node, null when none) to the entry's settings;
// false with `reason` when it has no equal.
bool applyFilter(const std::string& name, const YAML::Node& arg, WatchSettings& s, int& grepCount,
                 std::string& reason)
{
    // An argument is a scalar, or a map of the filter's own keys of which only the one that
    // names the subject is understood.
    const auto argument = [&](const char* key, std::string& out) {
        // A missing or null argument gives false, so css without a selector falls through to a
        // "has no equal" reason. A map must hold exactly the one named key, e.g. {selector: "h1"}.
        if (!arg || arg.IsNull())
            return false;
        if (arg.IsScalar()) {
            out = arg.Scalar();
            return true;
        }
        if (arg.IsMap() && arg.size() == 1 && arg[key] && arg[key].IsScalar()) {
            out = arg[key].Scalar();
            return true;
        }
        return false;
    };
    // An empty map counts as no argument, so {strip: {}} is taken as plain strip.
    const bool noArgument = !arg || arg.IsNull() || (arg.IsMap() && arg.size() == 0);
    if (name == "html2text") {
        // The methods of rendering differ in detail; all give the page's visible text.
        s.text = true;
        return true;
    }
    if (name == "strip" && noArgument) {
        s.ignoreWhitespace = true;
        return true;
    }
    std::string value;
    // A second css or xpath filter finds the field already set, fails this test, and ends with the
    // "with these options has no equal" reason.
    if (name == "css" && s.select.empty() && argument("selector", value)) {
        s.select = value;
        return true;
    }
    if (name == "xpath" && s.xpath.empty() && argument("path", value)) {
        s.xpath = value;
        return true;
    }
    if (name == "grep" && argument("re", value)) {
        // Greps in a row keep the lines every one matches; the kept patterns keep lines that
        // match any one, so only one grep has an equal.
        if (++grepCount > 1) {
            reason = "more than one grep filter has no equal";
            return false;
        }
        s.keep.push_back(value);
        return true;
    }
    if (name == "grepi" && argument("re", value)) {
        s.ignore.push_back(value);
        return true;
    }
    // An unknown name comes from the file and goes through printableText. A known name whose
    // argument was refused gets the second message instead.
    reason = "the filter '" + printableText(name) + "' has no equal";
    if (name == "css" || name == "xpath" || name == "grep" || name == "grepi" || name == "strip")
        reason = "the filter '" + name + "' with these options has no equal";
    return false;
}

// The filters of a job: "name[:arg],name..." or a list of names, "name:arg" strings and
// one-key maps {name: arg}.
bool applyFilters(const YAML::Node& filter, WatchSettings& s, std::string& reason)
{
    // grepCount is shared by every filter of the job, whether the filters come from a text or from
    // list items.
    int grepCount = 0;
    const auto one = [&](const std::string& text) {
        // Splits at the first colon only, so "grep:a:b" has the argument "a:b". Only the name is
        // trimmed of blanks; a text without a colon has a null argument.
        const std::size_t colon = text.find(':');
        std::string name = text.substr(0, colon);
        YAML::Node arg;
        if (colon != std::string::npos)
            arg = YAML::Node(text.substr(colon + 1));
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        return applyFilter(name, arg, s, grepCount, reason);
    };
    if (filter.IsScalar()) {
        const std::string& text = filter.Scalar();
        std::size_t at = 0;
        // For "html2text, strip" the pieces are "html2text" and " strip". The loop runs while `at`
        // is within the text, so an empty text or a trailing comma yields an empty name, which
        // applyFilter refuses.
        for (int n = 0; at <= text.size(); ++n) {
            if (n >= static_cast<int>(kWatchListMaxEntries)) {
                reason = "too many filters";
                return false;
            }
            const std::size_t comma = std::min(text.find(',', at), text.size());
            if (!one(text.substr(at, comma - at)))
                return false;
            at = comma + 1;
        }
        return true;
    }
    if (!filter.IsSequence()) {
        reason = "its filter is neither a text nor a list";
        return false;
    }
    if (filter.size() > kWatchListMaxEntries) {
        reason = "too many filters";
        return false;
    }
    for (const YAML::Node& item : filter) {
        if (item.IsScalar()) {
            if (!one(item.Scalar()))
                return false;
        } else if (item.IsMap() && item.size() == 1) {
            // In a one-key map the key is the filter's name and the value is its argument node,
            // e.g. {grep: "^Price"}.
            const auto it = item.begin();
            if (!it->first.IsScalar()) {
                reason = "a filter without a name";
                return false;
            }
            if (!applyFilter(it->first.Scalar(), it->second, s, grepCount, reason))
                return false;
        } else {
            reason = "a filter that is neither a name nor a one-key map";
            return false;
        }
    }
    return true;
}

ImportEntry jobEntry(const YAML::Node& job)
{
    const std::string name = scalarText(job["name"]);
    const std::string url = scalarText(job["url"]);
    // The label falls back from the name to the address, then the command, then the navigate
    // value, so a skipped job is shown by whatever identifies it.
    const auto skipped = [&](std::string reason) {
        ImportEntry entry;
        entry.label = !name.empty() ? name : !url.empty() ? url : scalarText(job["command"]);
        if (entry.label.empty())
            entry.label = scalarText(job["navigate"]);
        entry.skipReason = std::move(reason);
        return entry;
    };
    // These checks run before the address is examined, so a command job with no url is reported as
    // a command job, not as a job without an address.
    if (job["command"])
        return skipped("a job that runs a command is not a document");
    if (job["navigate"] || (job["use_browser"] && scalarText(job["use_browser"]) != "false"))
        return skipped("a job run in a browser has no equal");
    if (job["data"])
        return skipped("a job that posts data has no equal");
    // Only an exact "GET" passes and a missing key passes; "get" or any other method is refused.
    if (job["method"] && scalarText(job["method"]) != "GET")
        return skipped("a job with the method '" + printableText(scalarText(job["method"])) +
                       "' has no equal");
    if (url.empty())
        return skipped("a job without an address");
    ImportEntry entry = entryForAddress(url, name);
    if (!entry.skipReason.empty())
        return entry;
    if (const YAML::Node filter = job["filter"]; filter && !filter.IsNull()) {
        std::string reason;
        if (!applyFilters(filter, entry.settings, reason)) {
            entry.skipReason = reason;
            return entry;
        }
    }
    // A max_tries that is not a scalar is ignored. A scalar must decode as an int from 1 to
    // kWatchTriesMax, or the whole job is skipped.
    if (const YAML::Node tries = job["max_tries"]; tries && tries.IsScalar()) {
        int n = 0;
        if (!YAML::convert<int>::decode(tries, n) || n < 1 || n > kWatchTriesMax) {
            entry.skipReason = "max_tries: from 1 to " + std::to_string(kWatchTriesMax);
            return entry;
        }
        entry.settings.tries = n;
    }
    // Settings are checked last, once the filters and tries are in place, so the check sees the
    // complete settings.
    checkSettings(entry);
    return entry;
}

ImportRead readJobList(std::string_view content)
{
    ImportRead read;
    read.format = ExchangeFormat::JobList;
    std::vector<YAML::Node> documents;
    try {
        // LoadAll parses every document at once, so a syntax error anywhere refuses the whole
        // file, with the error's line counted from 1.
        documents = YAML::LoadAll(std::string(content));
    } catch (const YAML::Exception& e) {
        read.error = "YAML syntax error at line " + std::to_string(e.mark.line + 1) + ": " +
                     printableText(e.msg);
        return read;
    } catch (const std::exception& e) {
        read.error = std::string("the YAML cannot be read: ") + e.what();
        return read;
    }
    // Empty documents (a "---" at the end, or two in a row) are no jobs.
    const auto jobs = std::count_if(documents.begin(), documents.end(),
                                    [](const YAML::Node& d) { return d && !d.IsNull(); });
    // The limit is checked before any entry is built, and only non-empty documents count toward
    // it.
    if (static_cast<std::size_t>(jobs) > kImportMaxEntries) {
        read.error = "the file holds more than " + std::to_string(kImportMaxEntries) +
                     " jobs; split it into smaller files";
        return read;
    }
    try {
        for (const YAML::Node& job : documents) {
            if (!job || job.IsNull())
                continue;
            if (!job.IsMap()) {
                ImportEntry entry;
                // The number is the entry's position among those read so far: with two entries
                // already read, this one is "job 3".
                entry.label = "job " + std::to_string(read.entries.size() + 1);
                entry.skipReason = "not a job (a YAML map)";
                read.entries.push_back(std::move(entry));
                continue;
            }
            read.entries.push_back(jobEntry(job));
        }
    } catch (const YAML::Exception& e) {
        // An exception while a job is converted drops the entries already built, so the file is
        // read completely or not at all.
        read.entries.clear();
        read.error = "the YAML cannot be read at line " + std::to_string(e.mark.line + 1) + ": " +
                     printableText(e.msg);
        return read;
    }
    read.ok = true;
    return read;
}

// ---------------------------------------------------------------------------------------------
// Bookmark files and outlines

struct DocFree {
    // These deleters let unique_ptr free libxml2's document and parser contexts on every return
    // path.
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
    void operator()(htmlParserCtxt* ctxt) const { htmlFreeParserCtxt(ctxt); }
};
struct XmlCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

std::string propText(xmlNode* node, const char* name)
{
    // The value from xmlGetProp must be released with xmlFree. A missing attribute gives "", the
    // same as an empty one.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool hasProp(xmlNode* node, const char* name)
{
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::string nodeText(xmlNode* node)
{
    // xmlNodeGetContent joins the text of the node and of all its descendants, so a link's title
    // includes text in nested tags.
    xmlChar* value = xmlNodeGetContent(node);
    if (!value)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    // Line breaks and runs of blanks of the markup become one blank.
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        // "  Daily\n   News " becomes "Daily News": leading blanks are skipped, each run becomes
        // one blank, and the trailing blank is removed below.
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool nameIs(xmlNode* node, const char* name)
{
    // Case is ignored, so "H3" and "h3" both match; text and comment nodes never match.
    return node->type == XML_ELEMENT_NODE && node->name &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The walk of a bookmark file in document order: an <H3> names the folder of the <DL> that
// follows it; a link's name is "Folder - Title" after its innermost named folder (the toolbar
// and "other bookmarks" folders the browsers make name nothing).
struct BookmarkWalk {
    std::vector<ImportEntry>& entries;
    // The name taken from the latest <H3>, waiting for the next <DL>, which uses it and clears it.
    std::string pendingFolder;
    // Set when one more link would exceed kImportMaxEntries; every level of the walk stops once it
    // is set.
    bool tooMany = false;

    void walk(xmlNode* node, const std::string& folder)
    {
        for (; node && !tooMany; node = node->next) {
            if (nameIs(node, "h3")) {
                const bool plain = hasProp(node, "personal_toolbar_folder") ||
                                   hasProp(node, "unfiled_bookmarks_folder");
                // A toolbar or unfiled folder sets an empty pending name, so its <DL> keeps the
                // surrounding folder and its links get no prefix of their own.
                pendingFolder = plain ? std::string() : nodeText(node);
                continue;
            }
            if (nameIs(node, "dl")) {
                const std::string inner = pendingFolder.empty() ? folder : pendingFolder;
                pendingFolder.clear();
                walk(node->children, inner);
                continue;
            }
            if (nameIs(node, "a")) {
                if (entries.size() >= kImportMaxEntries) {
                    tooMany = true;
                    return;
                }
                const std::string title = nodeText(node);
                // A link "Daily" in folder "News" is named "News - Daily". With no folder or no
                // title, the title alone is passed, and entryForAddress then falls back to the
                // address.
                const std::string shown =
                    folder.empty() || title.empty() ? title : folder + " - " + title;
                ImportEntry entry = entryForAddress(propText(node, "href"), shown);
                // Reached only when both the title and the address are empty; numbered by
                // position, e.g. "bookmark 4".
                if (entry.label.empty())
                    entry.label = "bookmark " + std::to_string(entries.size() + 1);
                checkSettings(entry);
                entries.push_back(std::move(entry));
                continue;
            }
            // Other elements such as <p> are searched with the same folder; text nodes are passed
            // over.
            if (node->type == XML_ELEMENT_NODE)
                walk(node->children, folder);
        }
    }
};

ImportRead readBookmarks(std::string_view content)
{
    ImportRead read;
    read.format = ExchangeFormat::Bookmarks;
    std::unique_ptr<htmlParserCtxt, CtxtFree> ctxt(htmlNewParserCtxt());
    if (!ctxt) {
        read.error = "out of memory";
        return read;
    }
    // The format never closes its <DT> items, and the HTML parser nests each unclosed one in
    // the one before, so a long folder would reach the parser's depth limit. The items carry
    // nothing of their own: they are dropped, leaving links, folder names and folders.
    std::string flat;
    flat.reserve(content.size());
    for (std::size_t at = 0; at < content.size();) {
        // Only an exact "<dt>" in any case is dropped. "</dt>" or a tag with attributes such as
        // "<dt class=x>" is copied unchanged.
        if (content[at] == '<' && startsWithNoCase(content.substr(at + 1), "dt>")) {
            at += 4;
            continue;
        }
        flat += content[at++];
    }
    // HTML_PARSE_NOIMPLIED keeps the parser from adding html and body elements the file lacks.
    // Errors and warnings are not printed, and the network is not used.
    std::unique_ptr<xmlDoc, DocFree> doc(htmlCtxtReadMemory(
        ctxt.get(), flat.data(), static_cast<int>(flat.size()), nullptr, "UTF-8",
        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOIMPLIED));
    if (!doc) {
        read.error = "the bookmark file cannot be read";
        return read;
    }
    // The parser stops at its depth limit without failing; what it read would be cut short.
    if (const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        error && error->code == XML_ERR_INTERNAL_ERROR) {
        read.error = "the folders are nested too deep (line " + std::to_string(error->line) + ")";
        return read;
    }
    BookmarkWalk walk{read.entries, {}, false};
    walk.walk(doc->children, {});
    if (walk.tooMany) {
        // Entries are dropped when the limit is hit, so the file is refused whole rather than read
        // in part.
        read.entries.clear();
        read.error = "the file holds more than " + std::to_string(kImportMaxEntries) +
                     " bookmarks; split it into smaller files";
        return read;
    }
    read.ok = true;
    return read;
}

void walkOutlines(xmlNode* node, std::vector<ImportEntry>& entries, bool& tooMany)
{
    // The children of every element are walked, so outlines nested inside folder outlines are
    // found at any depth. An outline with neither htmlUrl nor xmlUrl adds nothing itself.
    for (; node && !tooMany; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (nameIs(node, "outline")) {
            const std::string html = propText(node, "htmlUrl");
            const std::string xml = propText(node, "xmlUrl");
            if (!html.empty() || !xml.empty()) {
                if (entries.size() >= kImportMaxEntries) {
                    tooMany = true;
                    return;
                }
                std::string title = propText(node, "title");
                // The title attribute is preferred; the text attribute is used only when title is
                // missing or empty.
                if (title.empty())
                    title = propText(node, "text");
                // The page when the outline names one; else the feed, a file.
                ImportEntry entry = html.empty()
                                        ? entryForAddress(xml, title, DocumentKind::WebFile)
                                        : entryForAddress(html, title, DocumentKind::WebPage);
                // The watch settings Sentorix writes into its own outlines (ExportFormats).
                if (xmlChar* watch =
                        xmlGetNsProp(node, reinterpret_cast<const xmlChar*>("watch"),
                                     reinterpret_cast<const xmlChar*>(kOpmlWatchNamespace))) {
                    // If the watch attribute cannot be parsed, the entry is skipped with the
                    // parser's error, unless an address reason is already set. Its settings are
                    // taken either way, and checkSettings then leaves the first reason in place.
                    const WatchFile file = parseWatchSettings(reinterpret_cast<char*>(watch));
                    xmlFree(watch);
                    if (!file.error.empty() && entry.skipReason.empty())
                        entry.skipReason = "its watch settings cannot be read: " + file.error;
                    entry.settings = file.settings;
                }
                checkSettings(entry);
                entries.push_back(std::move(entry));
            }
        }
        walkOutlines(node->children, entries, tooMany);
    }
}

ImportRead readOpml(std::string_view content)
{
    ImportRead read;
    read.format = ExchangeFormat::Opml;
    // Entities are where an XML file turns a few bytes into billions; an outline has no use
    // for them, so a file that declares any is refused before it is parsed.
    if (content.find("<!ENTITY") != std::string_view::npos) {
        read.error = "the outline declares entities, which are not read";
        return read;
    }
    std::unique_ptr<xmlParserCtxt, XmlCtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        read.error = "out of memory";
        return read;
    }
    // No XML_PARSE_NOENT (entities are not substituted), no DTD loaded, no network.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), content.data(), static_cast<int>(content.size()), nullptr,
                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        // libxml2 may leave no error record; the message is then "not well-formed" and the line is
        // 0.
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        std::string message = error && error->message ? error->message : "not well-formed";
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        read.error = "XML syntax error at line " + std::to_string(error ? error->line : 0) + ": " +
                     printableText(message);
        return read;
    }
    // The parsed internal subset is checked as well, for a declaration that the text search above
    // did not find.
    if (doc->intSubset && doc->intSubset->entities) {
        read.error = "the outline declares entities, which are not read";
        return read;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The root's name is compared without case, so <OPML> is accepted too.
    if (!root || !nameIs(root, "opml")) {
        read.error = "not an OPML outline (its root element is not <opml>)";
        return read;
    }
    bool tooMany = false;
    walkOutlines(root->children, read.entries, tooMany);
    if (tooMany) {
        read.entries.clear();
        read.error = "the file holds more than " + std::to_string(kImportMaxEntries) +
                     " outlines; split it into smaller files";
        return read;
    }
    read.ok = true;
    return read;
}

} // namespace

const char* exchangeFormatName(ExchangeFormat format)
{
    switch (format) {
    case ExchangeFormat::JobList:
        // exchangeFormatByName matches these exact names, including their case.
        return "urlwatch";
    case ExchangeFormat::Bookmarks:
        return "bookmarks";
    case ExchangeFormat::Opml:
        return "opml";
    }
    // A value outside the enum is named as a job list.
    return "urlwatch";
}

std::optional<ExchangeFormat> exchangeFormatByName(std::string_view name)
{
    // Only the exact lower-case name matches, so "OPML" gives nullopt.
    for (ExchangeFormat f :
         {ExchangeFormat::JobList, ExchangeFormat::Bookmarks, ExchangeFormat::Opml})
        if (name == exchangeFormatName(f))
            return f;
    return std::nullopt;
}

DocumentKind kindForWebAddress(std::string_view url)
{
    static constexpr std::array<std::string_view, 24> kFileExtensions{
        ".pdf", ".zip",  ".gz",   ".tgz", ".bz2", ".xz",   ".7z",  ".rar",
        ".txt", ".csv",  ".json", ".xml", ".rss", ".atom", ".doc", ".docx",
        ".xls", ".xlsx", ".odt",  ".ods", ".exe", ".iso",  ".deb", ".rpm"};
    std::string_view path = url;
    // The scheme, and then any query or fragment, are cut off; a host with no path is a page.
    if (const std::size_t scheme = path.find("://"); scheme != std::string_view::npos)
        path.remove_prefix(scheme + 3);
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos)
        return DocumentKind::WebPage;
    path.remove_prefix(slash);
    for (std::string_view ext : kFileExtensions)
        if (path.size() > ext.size() + 1 &&
            startsWithNoCase(path.substr(path.size() - ext.size()), ext))
            return DocumentKind::WebFile;
    return DocumentKind::WebPage;
}

ExchangeFormat detectExchangeFormat(std::string_view content)
{
    content = withoutBom(content);
    // Only the first 4096 bytes are searched for the format's markers.
    const std::string_view head = content.substr(0, 4096);
    // The bookmark doctype is tested first, so a bookmark file that mentions "<opml" is still read
    // as bookmarks. "<?xml" counts only at the very start.
    if (containsNoCase(head, "<!doctype netscape-bookmark-file"))
        return ExchangeFormat::Bookmarks;
    if (containsNoCase(head, "<opml") || head.substr(0, 5) == "<?xml")
        return ExchangeFormat::Opml;
    const std::size_t first = content.find_first_not_of(" \t\r\n");
    // Any other text whose first non-blank character is '<' is taken as bookmarks; everything else
    // is read as a job list.
    if (first != std::string_view::npos && content[first] == '<')
        return ExchangeFormat::Bookmarks;
    return ExchangeFormat::JobList;
}

ImportRead readImport(std::string_view content, std::optional<ExchangeFormat> format)
{
    ImportRead read;
    if (content.size() > kImportFileMaxBytes) {
        read.error =
            "the file is larger than " + std::to_string(kImportFileMaxBytes >> 20) + " MiB";
        return read;
    }
    // A NUL byte or invalid UTF-8 anywhere refuses the file before any format is chosen.
    if (content.find('\0') != std::string_view::npos || !isValidUtf8(content)) {
        read.error = "the file is not UTF-8 text";
        return read;
    }
    content = withoutBom(content);
    // A given format overrides detection; the byte order mark has already been removed.
    switch (format ? *format : detectExchangeFormat(content)) {
    case ExchangeFormat::JobList:
        return readJobList(content);
    case ExchangeFormat::Bookmarks:
        return readBookmarks(content);
    case ExchangeFormat::Opml:
        return readOpml(content);
    }
    // Reached only for a format value outside the enum; returns the result built above with no
    // entries.
    return read;
}

ImportRead readImportFile(const std::string& path, std::optional<ExchangeFormat> format)
{
    ImportRead read;
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link. O_NONBLOCK
    // keeps open from waiting on a FIFO, which the regular-file check below then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        read.error = "cannot open " + printableText(path);
        return read;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        read.error = printableText(path) + " is not a regular file";
        return read;
    }
    // The size is checked before the buffer is allocated, so an oversized file is never read into
    // memory.
    if (static_cast<unsigned long long>(st.st_size) > kImportFileMaxBytes) {
        ::close(fd);
        read.error =
            "the file is larger than " + std::to_string(kImportFileMaxBytes >> 20) + " MiB";
        return read;
    }
    std::string content;
    content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // Reads until the size reported by fstat is filled. An error or an early end of file stops the
    // loop, and the file is then refused below.
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != content.size()) {
        read.error = "cannot read " + printableText(path);
        return read;
    }
    // readImport checks the size again and tests the content for NUL bytes and UTF-8.
    return readImport(content, format);
}

} // namespace sentorix
