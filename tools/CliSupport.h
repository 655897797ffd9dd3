// Pieces every sentorix-cli command uses: refusals on standard error, finding documents by
// name, and the list output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sentorix
{
class DocumentTable;
class MonitorSession;
} // namespace sentorix

namespace sentorix::cli
{

inline constexpr int kExitUsage = 2;

// Writes "sentorix-cli: <message>" as one line (line breaks of dialog texts become blanks,
// any other control byte or byte that is not UTF-8 a '?') to standard error.
void tell(const std::string& message);
// tell(message), returning kExitUsage.
int refuse(const std::string& message);
// Tells what loading the records did to or found in the DataFolder, a line each.
void tellLoadNotices(const MonitorSession& session);

// The first used slot whose name equals `name` without regard to (ASCII) letter case, or -1.
int findDocumentByName(const DocumentTable& table, const std::string& name);

// Resolves every name before anything is changed, so an unknown name changes nothing; refuses
// the first unknown name and returns false.
bool resolveDocumentNames(const DocumentTable& table, const std::vector<std::string>& names,
                          std::vector<int>& indexes);

// One line per document in slot order: name, type, status and last check ("?" when never
// checked), separated by one TAB.
void printList(const DocumentTable& table, std::ostream& out);
// printList's line of one used slot.
void printDocumentLine(const DocumentTable& table, int index, std::ostream& out);

} // namespace sentorix::cli
