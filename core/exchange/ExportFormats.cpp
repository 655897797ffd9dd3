// Writing the document list in the three formats. The job list is written with yaml-cpp's
// emitter (its quoting), the outline and the bookmark file with their characters escaped.
#include "core/exchange/Exchange.h"

#include "core/store/Document.h"
#include "core/store/DocumentTable.h"

#include <yaml-cpp/yaml.h>

namespace sentorix
{

namespace
{

// Writes &, <, > and " as entities, and a line break, carriage return or tab as a numeric
// reference, so that a value in a double-quoted attribute keeps its line breaks instead of having
// XML read them as blanks. A single quote is left as it is, because every attribute written here
// is double-quoted.
std::string markupEscaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\t':
            out += "&#9;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Keeps letters, digits and "/-._~" and writes every other byte as '%' and two upper-case hex
// digits, one byte at a time. So "/tmp/a b" becomes "/tmp/a%20b", and the two UTF-8 bytes of "é"
// become "%C3%A9".
std::string percentEncodedPath(std::string_view path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            std::string_view("/-._~").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// The address a document is written with: a local file as a file: address, an FTP location with
// its scheme, a web address as stored.
std::string addressOf(const ExportDocument& doc)
{
    switch (doc.kind) {
    case DocumentKind::LocalFile:
        return "file://" + percentEncodedPath(doc.location);
    case DocumentKind::FtpFile:
        return doc.location.find("://") == std::string::npos ? "ftp://" + doc.location
                                                             : doc.location;
    default:
        return doc.location;
    }
}

// What a document has that the job list and the outline cannot hold, a line each.
std::vector<std::string> withoutEqual(const ExportDocument& doc)
{
    // Both writeJobList and writeOpml put each line into a comment, and an empty vector adds no
    // comment at all.
    std::vector<std::string> lines;
    if (!doc.countString.empty())
        lines.push_back("compared by the count of: " + doc.countString);
    if (!doc.middleStart.empty() || !doc.middleEnd.empty())
        lines.push_back("compared between: " + doc.middleStart + " ... " + doc.middleEnd);
    if (doc.account)
        lines.push_back("an account (user " + doc.userName + "; its password is not written)");
    const WatchSettings& s = doc.settings;
    if (s.ignoreNumbers)
        lines.push_back("ignore-numbers");
    if (s.ignoreCase)
        lines.push_back("ignore-case");
    // Any choice other than AnyChange is named by notifyWhenName, followed by ':' and its text
    // when the text is not empty.
    if (s.when != NotifyWhen::AnyChange)
        lines.push_back(std::string("when: ") + notifyWhenName(s.when) +
                        (s.whenText.empty() ? "" : ":" + s.whenText));
    if (s.everyMinutes > 0)
        lines.push_back("every: " + std::to_string(s.everyMinutes) + " minutes");
    if (s.manual)
        lines.push_back("manual");
    if (!s.sound.empty())
        lines.push_back("sound: " + s.sound);
    if (s.render)
        lines.push_back("render");
    // A comment ends at its line: a line break of a value must not start YAML or markup.
    for (std::string& line : lines)
        for (char& c : line)
            if (c == '\n' || c == '\r')
                c = ' ';
    return lines;
}

std::string writeJobList(const std::vector<ExportDocument>& documents)
{
    std::string out;
    bool first = true;
    // Each document gets its own emitter, so each map is a complete YAML document; the documents
    // are joined below with "---" lines.
    for (const ExportDocument& doc : documents) {
        YAML::Emitter e;
        e << YAML::BeginMap << YAML::Key << "name" << YAML::Value << doc.name << YAML::Key << "url"
          << YAML::Value << addressOf(doc);
        const WatchSettings& s = doc.settings;
        YAML::Node filters(YAML::NodeType::Sequence);
        // Filters are gathered first, in the fixed order css, xpath, html2text, grep, grepi,
        // strip, so that the "filter" key is written only when there is at least one filter.
        std::vector<std::pair<std::string, std::string>> list;
        if (!s.select.empty())
            list.emplace_back("css", s.select);
        if (!s.xpath.empty())
            list.emplace_back("xpath", s.xpath);
        if (s.text)
            list.emplace_back("html2text", "");
        for (const std::string& pattern : s.keep)
            list.emplace_back("grep", pattern);
        for (const std::string& pattern : s.ignore)
            list.emplace_back("grepi", pattern);
        if (s.ignoreWhitespace)
            list.emplace_back("strip", "");
        if (!list.empty()) {
            e << YAML::Key << "filter" << YAML::Value << YAML::BeginSeq;
            for (const auto& [name, arg] : list) {
                // html2text and strip carry no argument and are written as bare names, which
                // applyFilter reads as the filter without options. The others become one-key maps
                // such as {css: ".price"}.
                if (arg.empty() && (name == "html2text" || name == "strip"))
                    e << name;
                else
                    e << YAML::BeginMap << YAML::Key << name << YAML::Value << arg << YAML::EndMap;
            }
            e << YAML::EndSeq;
        }
        // Only a count other than 1 is written, so a document with tries of 1 has no max_tries
        // key.
        if (s.tries != 1)
            e << YAML::Key << "max_tries" << YAML::Value << s.tries;
        e << YAML::EndMap;
        // The separator comes before every document but the first, and the "not in this format"
        // comments follow it, so each comment block lies inside the document it describes.
        if (!first)
            out += "---\n";
        first = false;
        for (const std::string& line : withoutEqual(doc))
            out += "# not in this format: " + line + "\n";
        out += e.c_str();
        out += "\n";
    }
    return out;
}

std::string writeOpml(const std::vector<ExportDocument>& documents)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<opml version=\"2.0\" xmlns:sentorix=\"" +
                      std::string(kOpmlWatchNamespace) +
                      "\">\n"
                      "  <head><title>Sentorix documents</title></head>\n"
                      "  <body>\n";
    for (const ExportDocument& doc : documents) {
        for (const std::string& line : withoutEqual(doc)) {
            // "--" may not stand inside an XML comment.
            std::string text = line;
            // The search repeats until no "--" is left: "a--b" becomes "a- -b", and "---" becomes
            // "- - -" after two passes.
            for (std::size_t at; (at = text.find("--")) != std::string::npos;)
                text.replace(at, 2, "- -");
            out +=
                "    <!-- " + markupEscaped(doc.name) + ", not in this format: " + text + " -->\n";
        }
        // readOpml takes htmlUrl as a web page and xmlUrl as a web file. A file: or ftp: address
        // written here as xmlUrl gets its kind back from its scheme instead.
        const char* attribute = doc.kind == DocumentKind::WebPage ? "htmlUrl" : "xmlUrl";
        out += "    <outline type=\"link\" text=\"" + markupEscaped(doc.name) + "\" title=\"" +
               markupEscaped(doc.name) + "\" " + attribute + "=\"" + markupEscaped(addressOf(doc)) +
               "\"";
        // Settings are written only when they differ from the defaults: as JSON, escaped into one
        // attribute in the namespace declared on the root, which walkOutlines reads back.
        if (!doc.settings.isDefault())
            out += " sentorix:watch=\"" + markupEscaped(watchSettingsJson(doc.settings)) + "\"";
        out += "/>\n";
    }
    out += "  </body>\n</opml>\n";
    return out;
}

std::string writeBookmarks(const std::vector<ExportDocument>& documents)
{
    std::string out = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                      "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    // Only the address and the name are written; this format has no place for settings or the
    // withoutEqual lines.
    for (const ExportDocument& doc : documents)
        out += "    <DT><A HREF=\"" + markupEscaped(addressOf(doc)) + "\">" +
               markupEscaped(doc.name) + "</A>\n";
    out += "</DL><p>\n";
    return out;
}

} // namespace

std::vector<ExportDocument> exportDocuments(const DocumentTable& table,
                                            const std::string& dataFolder)
{
    std::vector<ExportDocument> documents;
    // Slots from 0 to capacity are visited and unused ones skipped, so the result holds the used
    // documents in slot order.
    for (int i = 0; i < table.capacity(); ++i) {
        if (!table.isUsed(i))
            continue;
        const Document d = table.document(i);
        ExportDocument doc;
        doc.kind = d.kind;
        doc.name = d.displayName;
        doc.location = d.location;
        doc.account = d.useAccount;
        doc.userName = d.userName;
        // The count and middle strings are copied only for the document's own compare method, so a
        // string left over from another method is neither exported nor listed by withoutEqual.
        if (d.method() == CompareMethod::Count)
            doc.countString = d.countString;
        if (d.method() == CompareMethod::Middle) {
            doc.middleStart = d.middleStart;
            doc.middleEnd = d.middleEnd;
        }
        // Settings are loaded from dataFolder by display name; only their settings part is kept.
        doc.settings = loadWatchSettings(dataFolder, d.displayName).settings;
        documents.push_back(std::move(doc));
    }
    return documents;
}

std::string writeExport(const std::vector<ExportDocument>& documents, ExchangeFormat format)
{
    switch (format) {
    case ExchangeFormat::JobList:
        return writeJobList(documents);
    case ExchangeFormat::Opml:
        return writeOpml(documents);
    case ExchangeFormat::Bookmarks:
        return writeBookmarks(documents);
    }
    return {};
}

} // namespace sentorix
