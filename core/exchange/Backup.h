// One file that holds the whole DataFolder (records, contents, every per-document file, watch
// settings, options and mail settings, each byte as stored), and its restore.
//
// The archive is text headers around raw bytes, so a later version reads it without this code:
//
//   sentorix-backup 1\n
//   file <name length> <content length>\n<name><content>\n      (once per file)
//   end <number of files> <XXH64 of every byte before "end", 16 hex digits>\n
//
// A reader refuses a first line of a higher version, a name or length that does not parse, a
// count or checksum that does not match, and bytes after the end line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sentorix
{

inline constexpr const char* kBackupMagic = "sentorix-backup";
inline constexpr int kBackupVersion = 1;
// Archives larger than this are refused before they are read; it bounds what restore maps.
inline constexpr unsigned long long kBackupMaxBytes = 4ull << 30;
inline constexpr std::size_t kBackupMaxFiles = 200000;

struct BackupResult {
    bool ok = false;
    std::string error;              // why nothing was written or restored
    int files = 0;                  // files written into the archive or restored
    std::vector<std::string> notes; // files left out (links, folders, other kinds), a line each
};

// Whether `name` is one a restore writes into the DataFolder: not empty, at most 255 bytes,
// UTF-8 without control characters, no '/', no leading '.', none of \ : * ? " < > | (the
// characters a document's name may not hold), and not the lock file.
bool isRestorableName(const std::string& name);

// Writes the regular files of `dataFolder` (not the lock file nor the hidden siblings of files
// being written) into the archive at `path` through the durable writer; links and anything not
// a regular file are left out and named in notes.
BackupResult writeBackup(const std::string& dataFolder, const std::string& path);

// The archive's files, all read and checked before anything is written.
struct BackupFile {
    std::string name;
    std::string content;
};
BackupResult readBackup(const std::string& path, std::vector<BackupFile>& files);

// True when the DataFolder holds a document's record (a "*.data" file).
bool dataFolderHasDocuments(const std::string& dataFolder);

// Replaces the DataFolder by the archive's files: every file is written (through the durable
// writer) into a new hidden folder beside the DataFolder, which then takes the DataFolder's place
// in one atomic exchange of the two names (renameat2 RENAME_EXCHANGE); last, the old files are
// removed. A failure before the exchange leaves the DataFolder untouched; none can leave it half
// restored. The caller holds the DataFolder's lock and has settled --replace.
BackupResult restoreBackup(const std::string& path, const std::string& dataFolder);

} // namespace sentorix
