/*
 * Carries out the list window's document commands by changing the DocumentTable, the
 * DocumentList's rows and the record's files in the data folder together, and reports to the user
 * through MonitorView messages. Add and edit write the watch settings first and the record's
 * ".data" file last, through saveRecord, so a saved record finds its settings on disk. Delete
 * removes the row, then the files, and frees the slot last, because the file paths are built from
 * the display name the slot still holds. Open builds either a web address with percent-encoded
 * credentials or a temporary copy of the downloaded content, then hands it to a caller-supplied
 * desktop callback before it may mark the record Checked.
 */
#include "core/store/DocumentCommands.h"

#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/store/DocumentList.h"
#include "core/store/DocumentTable.h"
#include "core/store/DocumentValidation.h"
#include "core/store/MonitorView.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"
#include "platform/TempFile.h"

#include <cerrno>
#include <cstdio>

namespace sentorix
{
namespace
{

// An account's name or password inside an address: every byte but the unreserved ones is
// percent-encoded, so a "@", "/" or ":" in a password cannot move the host part.
std::string encodeUserInfo(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, so a UTF-8 byte such as 0xC3 is shifted as 195 and becomes "%C3" instead of
        // indexing hex with a negative value.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            // For example '@' (0x40) becomes "%40": the high nibble 4 and the low nibble 0, each
            // looked up in hex.
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

bool hasControlBytes(std::string_view text)
{
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Catches NUL, tab, CR, LF and every other byte below space, plus DEL.
        if (b < 0x20 || b == 0x7f)
            return true;
    }
    return false;
}

} // namespace

DocumentCommands::DocumentCommands(DocumentTable& table, DocumentList& list, MonitorView& view,
                                   OptionsStore& options, std::string dataFolder)
    : m_table(table), m_list(list), m_view(view), m_options(options),
      m_dataFolder(std::move(dataFolder))
{
}

int DocumentCommands::singleSelectedRecord(const char* message)
{
    // No selection and several selected rows both count as "not one".
    if (m_list.selectedCount() != 1) {
        m_view.showMessage(message, MessageIcon::Information);
        return -1;
    }
    // May still be -1 when the selected row's slot has been freed.
    return m_list.rowToRecord(m_list.selectedRows().front());
}

int DocumentCommands::addStagedRecord(const DocumentRecord& staged, const WatchSettings& settings)
{
    // The slot is found before any file is written, so a full table leaves the disk untouched.
    const int slot = m_table.findFreeSlot();
    if (slot < 0)
        return -1;
    const std::string name(fieldText(staged.displayName));
    // A record without a name gets no settings file but is still stored.
    if (!name.empty() && !saveWatchSettings(m_dataFolder, name, settings))
        return kSettingsNotWritten;
    m_table.put(slot, staged);
    // The slot number is used as the row position; insertRow puts the row at the end when the list
    // is shorter.
    m_list.insertRow(slot, slot);
    saveRecord(m_table, slot, m_dataFolder);
    return slot;
}

int DocumentCommands::copyStagedRecord(int source, const DocumentRecord& staged)
{
    WatchSettings settings;
    // An out-of-range or free source slot leaves the default settings.
    if (source >= 0 && source < m_table.capacity() && m_table.isUsed(source))
        settings = loadWatchSettings(m_dataFolder, m_table.displayName(source)).settings;
    return addStagedRecord(staged, settings);
}

bool DocumentCommands::applyEdit(int record, const DocumentRecord& staged,
                                 const std::optional<WatchSettings>& settings)
{
    if (record < 0 || record >= m_table.capacity())
        return false;
    const std::string oldName = m_table.displayName(record);
    const std::string newName(fieldText(staged.displayName));
    // A record that had no name has no old files to carry or remove, so it never counts as
    // renamed.
    const bool renamed = !oldName.empty() && oldName != newName;
    // The settings are in place under the new name before anything else changes, as the
    // record's other files are before its ".data" is written.
    if (!newName.empty()) {
        const std::string oldWatch = recordFilePath(m_dataFolder, oldName, kWatchExtension);
        const std::string newWatch = recordFilePath(m_dataFolder, newName, kWatchExtension);
        if (settings) {
            if (!saveWatchSettings(m_dataFolder, newName, *settings))
                return false;
        } else if (renamed) {
            // Carried as it is, whatever it holds; a name without one leaves none behind.
            if (std::rename(oldWatch.c_str(), newWatch.c_str()) != 0) {
                if (errno != ENOENT)
                    return false;
                removeFile(newWatch);
            }
        }
    }
    // Old files go even when the name is unchanged, so the next check starts from a fresh
    // download; the MiddleFile is kept.
    if (!oldName.empty()) {
        removeFile(recordFilePath(m_dataFolder, oldName, kDataExtension));
        removeFile(recordFilePath(m_dataFolder, oldName, kContentExtension));
        removeFile(recordFilePath(m_dataFolder, oldName, kTextExtension));
        removePreviousVersions(m_dataFolder, oldName);
    }
    m_table.put(record, staged);
    // A record not yet listed gets its row at the position of its slot.
    if (m_list.recordToRow(record) < 0)
        m_list.insertRow(record, record);
    m_view.recordChanged(record);
    saveRecord(m_table, record, m_dataFolder);
    // Only on a rename: with the same name this path is the settings file just written. It goes
    // last, after the record is saved.
    if (renamed && settings)
        removeFile(recordFilePath(m_dataFolder, oldName, kWatchExtension));
    return true;
}

bool DocumentCommands::applyWatchSettings(int record, const WatchSettings& settings)
{
    if (record < 0 || record >= m_table.capacity() || !m_table.isUsed(record))
        return false;
    const std::string name = m_table.displayName(record);
    // Read before saving, so the old settings can be compared with the new ones.
    const WatchFile before = loadWatchSettings(m_dataFolder, name);
    if (!saveWatchSettings(m_dataFolder, name, settings))
        return false;
    // An old file that could not be read counts as a different view, so the compared text is
    // dropped as well.
    if (!before.error.empty() || !before.settings.sameView(settings)) {
        removeFile(recordFilePath(m_dataFolder, name, kTextExtension));
        removeFile(recordFilePath(m_dataFolder, name, kPreviousTextExtension));
    }
    m_view.recordChanged(record);
    return true;
}

int DocumentCommands::deleteSelected()
{
    if (m_list.selectedCount() == 0) {
        m_view.showMessage(kSelectToDeleteText, MessageIcon::Information);
        return 0;
    }
    // Any answer but Yes, including closing the box, deletes nothing.
    if (m_view.showMessage(kConfirmDeleteText, MessageIcon::Question, MessageButtons::YesNo) !=
        MessageAnswer::Yes)
        return 0;
    int removed = 0;
    // Bottom up, so removing a row never moves a row still to be visited.
    for (int row = m_list.rowCount() - 1; row >= 0; --row) {
        if (!m_list.isRowSelected(row))
            continue;
        const int record = m_list.rowToRecord(row);
        // A row whose slot is already free is skipped and not counted.
        if (record < 0)
            continue;
        deleteRecord(record);
        ++removed;
    }
    return removed;
}

void DocumentCommands::deleteRecord(int record)
{
    if (record < 0 || record >= m_table.capacity())
        return;
    // A record without a row gives -1 here; removeRow then does nothing and the files are still
    // deleted.
    m_list.removeRow(m_list.recordToRow(record));
    const std::string name = m_table.displayName(record);
    if (!name.empty()) {
        removeFile(recordFilePath(m_dataFolder, name, kDataExtension));
        removeFile(recordFilePath(m_dataFolder, name, kContentExtension));
        removeFile(recordFilePath(m_dataFolder, name, kMiddleExtension));
        removeFile(recordFilePath(m_dataFolder, name, kTextExtension));
        removePreviousVersions(m_dataFolder, name);
        // Unlike applyEdit, delete also removes the watch settings.
        removeFile(recordFilePath(m_dataFolder, name, kWatchExtension));
    }
    // Cleared last, since displayName is needed above to build the file paths.
    m_table.clear(record);
}

void DocumentCommands::markChecked(int record)
{
    if (record < 0 || record >= m_table.capacity() || !m_table.isUsed(record))
        return;
    // The status changes in memory only.
    m_table.setStatus(record, DocumentStatus::Checked);
    m_view.recordChanged(record);
}

bool DocumentCommands::markSelectedChecked()
{
    const std::vector<int> records = m_list.selectedRecords();
    // The count includes rows whose slot is free; records already leaves those out, so such a
    // selection passes the check and marks nothing.
    if (m_list.selectedCount() == 0) {
        m_view.showMessage(kSelectToMarkText, MessageIcon::Information);
        return false;
    }
    for (int record : records)
        markChecked(record);
    return true;
}

void DocumentCommands::markAllChecked()
{
    for (int row = 0; row < m_list.rowCount(); ++row)
        markChecked(m_list.rowToRecord(row));
}

void DocumentCommands::openSelected(const Desktop& desktop)
{
    const std::vector<int> rows = m_list.selectedRows();
    if (rows.empty()) {
        m_view.showMessage(kSelectToOpenText, MessageIcon::Information);
        return;
    }
    // With several rows each failure stays silent, so a batch does not stack message boxes.
    const bool showMessages = rows.size() == 1;
    for (int row : rows) {
        const int record = m_list.rowToRecord(row);
        if (record >= 0)
            openDocument(record, showMessages, desktop);
    }
}

bool DocumentCommands::openDocument(int record, bool showMessages, const Desktop& desktop)
{
    OpenTarget target;
    if (!openTarget(record, showMessages, target))
        return false;
    // An empty desktop callback opens nothing, yet the record may still be marked and true is
    // returned.
    if (desktop)
        desktop(target);
    // Only the exact value 1 turns the option on.
    if (m_options.get().markCheckedWhenOpened == 1)
        markChecked(record);
    return true;
}

bool DocumentCommands::openTarget(int record, bool showMessages, OpenTarget& target)
{
    if (record < 0 || record >= m_table.capacity() || !m_table.isUsed(record))
        return false;
    const Document doc = m_table.document(record);
    const std::string& location = doc.location;
    if (doc.kind == DocumentKind::WebPage) {
        // The encoded user information goes between the address prefix and the rest of the
        // location; a password "p@ss" is sent as "p%40ss".
        std::string address = webAddressPrefix(location);
        if (doc.useAccount) {
            address += encodeUserInfo(doc.userName);
            address += ':';
            address += encodeUserInfo(doc.password);
            address += '@';
        }
        address += webAddressRest(location);
        // A line break or other control byte has no place in an address handed to a program.
        if (hasControlBytes(address))
            return false;
        target = {OpenTarget::Kind::Address, address};
        return true;
    }

    const std::string& name = doc.displayName;
    const std::string contentPath = recordFilePath(m_dataFolder, name, kContentExtension);
    {
        InputFile content;
        if (!content.open(contentPath, FileMode::Binary)) {
            if (showMessages)
                m_view.showMessage(kNotDownloadedText, MessageIcon::Information);
            return false;
        }
    }
    // The file name: the text after the last separator, searched back to the second byte.
    std::size_t separator = std::string_view::npos;
    // Visits indices size-1 down to 1 and never index 0. For "C:\d\a.txt" the separator is at 4
    // and the file name is "a.txt"; for "/x" none is found.
    for (std::size_t k = location.size(); k-- > 1;) {
        if (location[k] == '/' || location[k] == '\\') {
            separator = k;
            break;
        }
    }
    if (separator == std::string_view::npos) {
        if (showMessages)
            m_view.showMessage(kInvalidLocationText, MessageIcon::Warning);
        return false;
    }
    const std::string fileName(location.substr(separator + 1));
    if (hasControlBytes(fileName))
        return false;
    // The unique temporary file is only used for its name: it is removed, and the copy is
    // "<unique>_a.txt", which keeps the extension the desktop chooses a program by.
    const std::string unique = createTempFile(m_dataFolder, "KTP");
    if (unique.empty())
        return false;
    removeFile(unique);
    const std::string copy = unique + "_" + fileName;
    // An existing file under that name is replaced.
    if (!copyFileReplacing(contentPath, copy))
        return false;
    target = {OpenTarget::Kind::File, copy};
    return true;
}

} // namespace sentorix
