/*
 * Turns a stored DocumentRecord into a Document and answers three questions about one: whether its
 * kind lies in the known range, which comparison method applies, and whether its login may be
 * sent.
 */
#include "core/store/Document.h"

#include "common/FixedText.h"

namespace sentorix
{

bool Document::knownKind() const
{
    // Relies on the enum order: any kind from WebPage through LocalFile counts as known, and a
    // value cast in from a record outside that range does not.
    return kind >= DocumentKind::WebPage && kind <= DocumentKind::LocalFile;
}

CompareMethod Document::method() const
{
    // Only web pages use count or middle; any other kind is compared whole even if its flags are
    // set.
    if (kind != DocumentKind::WebPage)
        return CompareMethod::Simple;
    // Count wins when both count and middle are set.
    if (countMode)
        return CompareMethod::Count;
    if (middleMode)
        return CompareMethod::Middle;
    return CompareMethod::Simple;
}

bool Document::loginUsable() const
{
    // Without an account the user name and password are never sent, so their content does not
    // matter.
    return !useAccount || (!holdsLineBreakOrNul(userName) && !holdsLineBreakOrNul(password));
}

Document documentOf(const DocumentRecord& record)
{
    Document doc;
    // The cast keeps whatever integer the record held; knownKind() is what tells a valid one.
    doc.kind = static_cast<DocumentKind>(record.kind);
    doc.location = fieldText(record.location);
    doc.displayName = fieldText(record.displayName);
    // Only exactly 1 is true; 0, 2 or any other stored value reads as false.
    doc.useAccount = record.useAccount == 1;
    doc.userName = fieldText(record.userName);
    doc.password = fieldText(record.password);
    doc.lastCheck = fieldText(record.lastCheck);
    doc.status = static_cast<DocumentStatus>(record.status);
    doc.countMode = record.countMode == 1;
    doc.lastCount = record.lastCount;
    doc.countString = fieldText(record.countString);
    doc.middleMode = record.middleMode == 1;
    doc.middleStart = fieldText(record.middleStart);
    doc.middleEnd = fieldText(record.middleEnd);
    return doc;
}

} // namespace sentorix
