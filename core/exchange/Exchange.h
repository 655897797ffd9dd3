// Document lists in the formats other programs write and read: a job list in YAML (one job per
// YAML document, separated by "---"), a browser's bookmark file (the Netscape bookmark HTML that
// browsers export) and an OPML outline. Reading gives one entry per item of the file, each
// either a document to add (kind, name, location, watch settings) or an item skipped with its
// reason; planImport then settles the names against the list, and the front end adds the
// documents one by one through the store's durable path.
#pragma once

#include "core/store/DocumentValidation.h"
#include "core/store/WatchSettings.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentorix
{

class DocumentTable;

enum class ExchangeFormat { JobList, Bookmarks, Opml };

// "urlwatch", "bookmarks", "opml" and back.
const char* exchangeFormatName(ExchangeFormat format);
std::optional<ExchangeFormat> exchangeFormatByName(std::string_view name);

// The bounds of a file read for import: larger files are refused before they are read, files
// with more items are refused whole (nothing is added), and the nesting of folders and outlines
// is limited by the parsers' own depth limits (libxml2's 256 levels, yaml-cpp's depth guard).
inline constexpr std::size_t kImportFileMaxBytes = 64u << 20;
inline constexpr std::size_t kImportMaxEntries = 10000;

struct ImportEntry {
    std::string label;      // what the file calls the item (its name or address), for messages
    DocumentInput input;    // kind, the proposed display name and the location
    WatchSettings settings; // the watch settings the item maps to
    std::string skipReason; // empty for a document to add
};

struct ImportRead {
    bool ok = false;
    std::string error; // why nothing could be read (naming the line of a syntax error)
    ExchangeFormat format = ExchangeFormat::JobList;
    std::vector<ImportEntry> entries;
};

// The format of a file's content: a bookmark file by its doctype or an HTML list of links, an
// outline by its <opml> element, anything else read as a job list.
ExchangeFormat detectExchangeFormat(std::string_view content);

// Reads the entries of `content` in `format` (detected when not given). Content that is not
// UTF-8, holds a NUL, is larger than kImportFileMaxBytes, has more than kImportMaxEntries items,
// or does not parse gives !ok with the reason.
ImportRead readImport(std::string_view content, std::optional<ExchangeFormat> format = {});
// Reads the file at `path` (a regular file, a link not followed, refused above
// kImportFileMaxBytes before it is read) and then its content as readImport does.
ImportRead readImportFile(const std::string& path, std::optional<ExchangeFormat> format = {});

// The kind a web address is watched as: a Web File where its path names a file by its extension
// (an archive, a document, data: .pdf, .zip, .gz, .txt, .csv, .json, .xml, ...), else a Web Page.
DocumentKind kindForWebAddress(std::string_view url);

// A display name the name rules accept made from `text` (a title or an address without its
// scheme): every run of characters the rules refuse (\ / : * ? " < > | and control characters)
// becomes one '-', blanks at either end go, and it is cut at a character boundary to leave room
// for a number " (NNNNN)". Empty when nothing remains.
std::string usableNameFrom(std::string_view text);

// Settles the names of the entries to add, in order, against the list and each other (letter
// case not counting): an entry whose name and location are a listed document's (or an earlier
// entry's) is skipped as already in the list; one whose name is taken by another location gets
// the first free "Name (2)", "Name (3)", ...; an entry whose name or record the name rules or
// the record's checks refuse is skipped with their message.
void planImport(std::vector<ImportEntry>& entries, const DocumentTable& table,
                const std::string& dataFolder);

// What adding one planned entry did.
enum class ImportOutcome { Added, Skipped, ListFull, SettingsNotWritten };

// Adds the planned entries one by one through `add` (which stores a staged record with its
// settings and returns the slot, -1 when the table is full, -2 when the settings could not be
// written), reporting each entry with its outcome; stops at a full table. An entry that the
// record's checks refuse at this point (the list changed since the plan) is reported skipped.
using AddRecord = std::function<int(const DocumentRecord&, const WatchSettings&)>;
using ImportReport =
    std::function<void(const ImportEntry&, ImportOutcome, const std::string& reason)>;
struct ImportCounts {
    int added = 0;
    int skipped = 0;
    bool full = false;
};
ImportCounts applyImport(const std::vector<ImportEntry>& entries, const DocumentTable& table,
                         const std::string& dataFolder, const AddRecord& add,
                         const ImportReport& report);

// The namespace of the attribute "watch" by which an outline written by Sentorix carries each
// document's watch settings (their JSON, as in a ".watch" file); other programs ignore it.
inline constexpr const char* kOpmlWatchNamespace = "urn:x-sentorix:watch";

// One document of the list as written by export.
struct ExportDocument {
    DocumentKind kind = DocumentKind::WebPage;
    std::string name;
    std::string location;
    bool account = false;
    std::string userName;               // the password is never written
    std::string countString;            // a count comparison's string, else empty
    std::string middleStart, middleEnd; // a middle comparison's strings, else empty
    WatchSettings settings;
};

// The used slots of the table in slot order, each with its watch settings (the defaults when its
// file cannot be read).
std::vector<ExportDocument> exportDocuments(const DocumentTable& table,
                                            const std::string& dataFolder);

// The documents in `format`. What the format cannot hold (a count or middle comparison, an
// account, settings without an equal) is written as a comment in the job list and the outline
// and dropped from the bookmark file, which has no place for it. The outline carries the watch
// settings whole in an attribute of Sentorix's own namespace.
std::string writeExport(const std::vector<ExportDocument>& documents, ExchangeFormat format);

} // namespace sentorix
