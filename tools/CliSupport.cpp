#include "CliSupport.h"

#include "common/FixedText.h"
#include "core/check/MonitorSession.h"
#include "core/store/DocumentTable.h"

#include <strings.h>

#include <iostream>

namespace sentorix::cli
{

int refuse(const std::string& message)
{
    tell(message);
    return kExitUsage;
}

void tellLoadNotices(const MonitorSession& session)
{
    for (const std::string& notice : session.loadNotices())
        tell(notice);
}

void tell(const std::string& message)
{
    // A blank line of a dialog text becomes one blank, as does each other line break.
    std::string oneLine;
    oneLine.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] != '\n') {
            oneLine += message[i];
            continue;
        }
        oneLine += ' ';
        if (i + 1 < message.size() && message[i + 1] == '\n')
            ++i;
    }
    // Names and reasons in a message come from files and servers: no byte of theirs may act
    // on the terminal.
    std::cerr << "sentorix-cli: " << printableText(oneLine) << "\n";
}

int findDocumentByName(const DocumentTable& table, const std::string& name)
{
    for (int i = 0; i < table.capacity(); ++i) {
        if (!table.isUsed(i))
            continue;
        std::string own = table.displayName(i);
        if (own.size() == name.size() && strncasecmp(own.data(), name.data(), own.size()) == 0)
            return i;
    }
    return -1;
}

bool resolveDocumentNames(const DocumentTable& table, const std::vector<std::string>& names,
                          std::vector<int>& indexes)
{
    for (const std::string& name : names) {
        int index = findDocumentByName(table, name);
        if (index < 0) {
            refuse("no document named '" + name + "'");
            return false;
        }
        indexes.push_back(index);
    }
    return true;
}

void printList(const DocumentTable& table, std::ostream& out)
{
    for (int i = 0; i < table.capacity(); ++i)
        if (table.isUsed(i))
            printDocumentLine(table, i, out);
}

void printDocumentLine(const DocumentTable& table, int index, std::ostream& out)
{
    const Document doc = table.document(index);
    // A tab or line break in a field would forge columns or rows for a script.
    out << printableText(doc.displayName) << '\t' << kindText(static_cast<int32_t>(doc.kind))
        << '\t' << statusText(static_cast<int32_t>(doc.status)) << '\t'
        << (doc.lastCheck.empty() ? "?" : printableText(doc.lastCheck)) << '\n';
}

} // namespace sentorix::cli
