// The names of imported documents settled against the list, and the entries added one by one.
#include "core/exchange/Exchange.h"

#include "common/FixedText.h"
#include "core/store/Document.h"
#include "core/store/DocumentTable.h"

#include <map>

namespace sentorix
{

namespace
{

// Lowers only the ASCII letters A to Z, so two names that differ just in that case share a key.
// Bytes above 0x7f stay as they are, so accented letters still tell names apart.
std::string caseKey(std::string_view name)
{
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The location as the record stores it, so that "example.com/a" and "http://example.com/a" are
// the same document.
std::string storedLocation(const DocumentInput& input)
{
    if (input.kind == DocumentKind::FtpFile || input.kind == DocumentKind::LocalFile)
        return input.location;
    return normalizeWebAddress(input.location);
}

} // namespace

// Each run of refused characters or control bytes becomes a single '-', so "a/?b" gives "a-b".
// Spaces and dashes are then trimmed from both ends. The result is empty when nothing is left or
// the bytes are not valid UTF-8.
std::string usableNameFrom(std::string_view text)
{
    static constexpr std::string_view kRefused = "\\/:*?\"<>|";
    std::string name;
    bool inRun = false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (kRefused.find(c) != std::string_view::npos || u < 0x20 || u == 0x7f) {
            if (!inRun)
                name += '-';
            inRun = true;
            continue;
        }
        inRun = false;
        name += c;
    }
    const std::size_t first = name.find_first_not_of(" -");
    if (first == std::string::npos)
        return {};
    // find_last_not_of cannot be npos here, because `first` already found a byte that is neither a
    // space nor a dash.
    name = name.substr(first, name.find_last_not_of(" -") + 1 - first);
    if (!isValidUtf8(name))
        return {};
    // Room for " (NNNNN)" after the name.
    const std::size_t room = kDisplayNameMaxBytes - 8;
    if (name.size() > room)
        name.resize(utf8PrefixLength(name, room));
    // The cut can end the name on a space or dash, e.g. inside "a - b", so these are trimmed
    // again.
    while (!name.empty() && (name.back() == ' ' || name.back() == '-'))
        name.pop_back();
    return name;
}

// Settles each entry's name in order, against the list and against the entries planned before it.
// It only renames entries or marks them skipped; nothing is added here. A clash with the same
// stored location makes the entry a duplicate. A clash with another location tries "base (2)",
// "base (3)" and so on, e.g. "News" becomes "News (2)".
void planImport(std::vector<ImportEntry>& entries, const DocumentTable& table,
                const std::string& dataFolder)
{
    // Every name taken, by the list and by the entries planned before, with its location.
    std::map<std::string, std::string> taken;
    for (int i = 0; i < table.capacity(); ++i)
        if (table.isUsed(i)) {
            const Document doc = table.document(i);
            // emplace keeps the first location when two list names share a key.
            taken.emplace(caseKey(doc.displayName), doc.location);
        }
    // Given to buildStagedRecord in place of the list, whose names the loop below already settles
    // itself.
    DocumentTable empty(1);
    for (ImportEntry& entry : entries) {
        if (!entry.skipReason.empty())
            continue;
        if (entry.input.displayName.empty()) {
            entry.skipReason = "no name can be made for it";
            continue;
        }
        const std::string location = storedLocation(entry.input);
        const std::string base = entry.input.displayName;
        std::string name = base;
        bool same = false;
        // The base name is tried first, then suffixes from 2 up. The loop stops at a free name or
        // at one already held by this location.
        for (int n = 2;; ++n) {
            auto it = taken.find(caseKey(name));
            if (it == taken.end())
                break;
            if (it->second == location) {
                same = true;
                break;
            }
            name = base + " (" + std::to_string(n) + ")";
        }
        if (same) {
            entry.skipReason = "already in the list as " + name;
            continue;
        }
        entry.input.displayName = name;
        // The name rules and the record's checks, as Add applies them (the list's names were
        // settled above).
        const StagedRecordResult staged =
            buildStagedRecord(entry.input, empty, DocumentDialogMode::Add, -1, dataFolder);
        if (!staged.ok) {
            entry.skipReason = staged.message;
            continue;
        }
        // Recorded only after the checks pass, so a rejected entry reserves no name for the
        // entries after it.
        taken.emplace(caseKey(name), location);
    }
}

// Reports every entry once, up to a full list, and rebuilds each staged record against the real
// table. `add` returns -1 when the list is full, another negative value when the watch settings
// were not written, and a slot otherwise.
ImportCounts applyImport(const std::vector<ImportEntry>& entries, const DocumentTable& table,
                         const std::string& dataFolder, const AddRecord& add,
                         const ImportReport& report)
{
    ImportCounts counts;
    for (const ImportEntry& entry : entries) {
        if (!entry.skipReason.empty()) {
            ++counts.skipped;
            report(entry, ImportOutcome::Skipped, entry.skipReason);
            continue;
        }
        const StagedRecordResult staged =
            buildStagedRecord(entry.input, table, DocumentDialogMode::Add, -1, dataFolder);
        if (!staged.ok) {
            ++counts.skipped;
            report(entry, ImportOutcome::Skipped, staged.message);
            continue;
        }
        const int slot = add(staged.record, entry.settings);
        if (slot == -1) {
            counts.full = true;
            report(entry, ImportOutcome::ListFull,
                   "the list is full (" + std::to_string(table.capacity()) + " documents)");
            // Entries after this one get no report and no count.
            break;
        }
        if (slot < 0) {
            ++counts.skipped;
            report(entry, ImportOutcome::SettingsNotWritten,
                   "its watch settings cannot be written");
            continue;
        }
        ++counts.added;
        report(entry, ImportOutcome::Added, {});
    }
    return counts;
}

} // namespace sentorix
