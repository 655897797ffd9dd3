// The records' files in the DataFolder: "<name>.data" holds a document's 4632-byte record,
// beside its stored content and compared portions. Loading fills the table from them; a save
// writes one whole through the durable writer; the save at exit writes only what changed.
#pragma once

#include "core/store/DocumentRecord.h"

#include <functional>
#include <string>
#include <vector>

namespace sentorix
{

class DocumentList;
class DocumentTable;

// "<dataFolder>/<displayName><extension>" for a record's files.
std::string recordFilePath(const std::string& dataFolder, const std::string& displayName,
                           const char* extension);
inline constexpr const char* kDataExtension = ".data";
inline constexpr const char* kContentExtension = ".content";
inline constexpr const char* kMiddleExtension = ".middle";
// The content and the compared portion that the last detected change replaced.
inline constexpr const char* kPreviousExtension = ".previous";
inline constexpr const char* kPreviousMiddleExtension = ".prevmid";
// The compared text of a document watched by its text (see WatchSettings.h), stored beside its
// content, and the one the last detected change replaced.
inline constexpr const char* kTextExtension = ".text";
inline constexpr const char* kPreviousTextExtension = ".prevtext";

// Removes a document's previous versions (".previous", ".prevmid", ".prevtext"): with the
// document, or when an edit discards the content they were replaced by.
void removePreviousVersions(const std::string& dataFolder, const std::string& displayName);

// Writes the slot's record (credentials in their stored form, produced in a copy) to its
// ".data" file; a file that cannot be written is skipped silently.
void saveRecord(const DocumentTable& table, int index, const std::string& dataFolder);

// Fills the table from the "*.data" files of the DataFolder, in the order the file system
// returns them, then inserts one row per loaded record into `list` (may be null), at the
// position of its slot. Slots are filled in index order from 0; `onLoaded` (when set) is
// called with each one as soon as its record is in place. Returns the number of records loaded.
// A ".data" file that is not loaded (a link, shorter than a record, unreadable, a display name
// that is empty, holds a '/', a control character or invalid UTF-8, or is another record's) is
// left as it is and named in `problems` (when given) with its reason, printable as it stands.
int loadAllRecords(DocumentTable& table, const std::string& dataFolder, DocumentList* list,
                   const std::function<void(int)>& onLoaded = {},
                   std::vector<std::string>* problems = nullptr);

// The last step before the program quits: every used slot is saved, a Retrieving status stored
// as Waiting; a file that holds its record already is left alone, and one that differs gets
// only the bytes that changed (through the record journal, crash-safe). On the disk when it
// returns.
void saveAllRecordsOnExit(DocumentTable& table, const std::string& dataFolder);

} // namespace sentorix
