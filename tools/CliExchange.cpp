/*
 * Carries four commands from parsed options to the exchange and backup code and reports how each
 * ended. Import reads a file in the given or detected format and plans its entries against the
 * table as it stands. It then adds them one by one through the session's commands, printing a line
 * per entry added or skipped. Export writes the whole table to a file or to standard output.
 * Backup and restore copy the whole data folder to or from one archive.
 */
#include "CliExchange.h"

#include "CliSupport.h"
#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/check/MonitorSession.h"
#include "core/exchange/Backup.h"
#include "core/exchange/Exchange.h"
#include "core/store/DocumentCommands.h"
#include "core/store/DocumentTable.h"

#include <iostream>

namespace sentorix::cli
{

namespace
{

// The word printed after an added document's name; the return after the switch covers a value
// outside the four enumerators.
const char* kindWord(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::WebPage:
        return "web page";
    case DocumentKind::WebFile:
        return "web file";
    case DocumentKind::FtpFile:
        return "FTP file";
    case DocumentKind::LocalFile:
        return "local file";
    }
    return "document";
}

// A reason may hold a dialog's line breaks: one line each.
std::string oneLine(const std::string& text)
{
    // Each newline becomes one space unless out is empty or already ends with one: "a\nb" and "a
    // \nb" both give "a b", and a leading newline vanishes.
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

int runImport(const CliOptions& options, MonitorSession& session)
{
    // parseCommandLine accepts import only with exactly one name, so front() is the file.
    const std::string& path = options.names.front();
    std::optional<ExchangeFormat> format;
    // Without --format the optional stays empty and readImportFile finds the format from the
    // content.
    if (!options.format.empty())
        format = exchangeFormatByName(options.format);
    ImportRead read = readImportFile(path, format);
    if (!read.ok) {
        tell("import: " + path + ": " + read.error);
        return 1;
    }
    DocumentTable& table = session.table();
    planImport(read.entries, table, session.dataFolder());
    const ImportCounts counts = applyImport(
        read.entries, table, session.dataFolder(),
        [&](const DocumentRecord& record, const WatchSettings& settings) {
            // A slot of kSettingsNotWritten is handed to applyImport as -2; every other slot
            // passes through as it is.
            const int slot = session.commands().addStagedRecord(record, settings);
            return slot == DocumentCommands::kSettingsNotWritten ? -2 : slot;
        },
        [&](const ImportEntry& entry, ImportOutcome outcome, const std::string& reason) {
            switch (outcome) {
            case ImportOutcome::Added:
                std::cout << "added: " << printableText(entry.input.displayName) << " ("
                          << kindWord(entry.input.kind) << ", "
                          << printableText(entry.input.location) << ")\n";
                break;
            // A full list prints nothing per entry; the single message after applyImport reports
            // it, with the count added before it.
            case ImportOutcome::ListFull:
                break;
            default:
                std::cout << "skipped: " << printableText(entry.label) << ": "
                          << printableText(oneLine(reason)) << '\n';
            }
        });
    // Standard output is flushed before the full-list message goes to tell, so the printed entries
    // come first.
    std::cout << std::flush;
    if (counts.full) {
        tell("import stopped: the list is full (" + std::to_string(table.capacity()) +
             " documents); " + std::to_string(counts.added) + " added before it stay");
        return kExitListFull;
    }
    return 0;
}

int runExport(const CliOptions& options, MonitorSession& session)
{
    // Export gets here only with a --format that parseCommandLine required and limited to the
    // three names, which is why the optional is dereferenced without a test.
    const std::optional<ExchangeFormat> format = exchangeFormatByName(options.format);
    const std::string text =
        writeExport(exportDocuments(session.table(), session.dataFolder()), *format);
    const std::string& path = options.names.front();
    if (path == "-") {
        std::cout << text << std::flush;
        // Status 1 when standard output failed the write.
        return std::cout ? 0 : 1;
    }
    if (!writeFileReplacing(path, text.data(), text.size())) {
        tell("export: cannot write " + path);
        return 1;
    }
    return 0;
}

int runBackup(const CliOptions& options, const std::string& dataFolder)
{
    const BackupResult result = writeBackup(dataFolder, options.names.front());
    // Notes are told whether or not the backup succeeded, before any error.
    for (const std::string& note : result.notes)
        tell("backup: " + note);
    if (!result.ok) {
        tell("backup: " + result.error);
        return 1;
    }
    std::cout << result.files << " files written to " << printableText(options.names.front())
              << '\n';
    return 0;
}

int runRestore(const CliOptions& options, const std::string& dataFolder)
{
    // A data folder that holds documents is replaced only with --replace; an empty one is replaced
    // without it.
    if (!options.replace && dataFolderHasDocuments(dataFolder))
        return refuse("restore: the data folder holds documents; give --replace to replace "
                      "them by the backup");
    const BackupResult result = restoreBackup(options.names.front(), dataFolder);
    if (!result.ok) {
        tell("restore: " + result.error);
        return 1;
    }
    std::cout << result.files << " files restored\n";
    return 0;
}

} // namespace sentorix::cli
