// sentorix-cli import, export, backup and restore: the document list moved in and out in other
// programs' formats, and the whole DataFolder in one archive.
#pragma once

#include "CliOptions.h"

#include <string>

namespace sentorix
{
class MonitorSession;
}

namespace sentorix::cli
{

// Exit status of an import that stopped at a full list (what was added stays).
inline constexpr int kExitListFull = 3;

int runImport(const CliOptions& options, MonitorSession& session);
int runExport(const CliOptions& options, MonitorSession& session);
// These two run before the records are loaded: the caller holds the DataFolder's lock.
int runBackup(const CliOptions& options, const std::string& dataFolder);
int runRestore(const CliOptions& options, const std::string& dataFolder);

} // namespace sentorix::cli
