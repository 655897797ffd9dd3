// A document as the code above the store reads it: texts as strings, flags as bools, the kind,
// status and comparison method as enums. The 4632-byte record it is read from (see
// DocumentRecord.h) is read and written by the store only, byte for byte; a Document is a copy,
// so a worker may hold one while the table changes.
#pragma once

#include "core/store/DocumentRecord.h"

#include <cstdint>
#include <string>

namespace sentorix
{

// What of a fetched body is compared: all of it, the number of times a string occurs, or the
// text between two strings. Count and middle apply to web pages only.
enum class CompareMethod { Simple, Count, Middle };

struct Document {
    DocumentKind kind = DocumentKind::WebPage; // any value a file held; see knownKind()
    std::string location;
    std::string displayName;
    bool useAccount = false;
    std::string userName; // plain text
    std::string password; // plain text
    std::string lastCheck;
    DocumentStatus status = DocumentStatus::Waiting;
    bool countMode = false;
    int32_t lastCount = 0;
    std::string countString;
    bool middleMode = false;
    std::string middleStart;
    std::string middleEnd;

    // False for a kind value no front end knows (a damaged or foreign record).
    bool knownKind() const;
    // The method this document is compared by: a web page's count or middle method, else the
    // whole content.
    CompareMethod method() const;
    // False when an account is asked for whose user name or password holds a CR, LF or NUL:
    // such a login is never sent (it could smuggle a command of its own into a protocol line).
    bool loginUsable() const;
};

// The document a record holds, its credentials given in plain text (unscrambled already, as the
// table keeps them). Text fields end at their first NUL or their width.
Document documentOf(const DocumentRecord& record);

} // namespace sentorix
