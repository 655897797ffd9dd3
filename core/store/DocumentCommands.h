// The document commands of the list window that need no window of their own: storing the
// record a document dialog staged (Add, Copy, Properties), Delete, Mark as Checked and the
// preparation of Open. They run on the UI thread, over the list's selection, and talk to the
// user through the MonitorView's message boxes. The dialogs themselves, the shell call that
// shows a document and the start of the workers after an add or edit are the front end's.
#pragma once

#include "core/store/DocumentRecord.h"
#include "core/store/WatchSettings.h"

#include <functional>
#include <optional>
#include <string>

namespace sentorix
{

class DocumentList;
class DocumentTable;
class MonitorView;
class OptionsStore;

inline constexpr const char* kSelectOneToCopyText = "Please select one document data to duplicate.";
inline constexpr const char* kSelectOneToEditText = "Please select one document data to edit.";
inline constexpr const char* kSelectToDeleteText = "Please select the document data to delete.";
inline constexpr const char* kConfirmDeleteText =
    "Are you sure you want to delete the selected data ?";
inline constexpr const char* kSelectToOpenText = "Please select one document data to open.";
inline constexpr const char* kNotDownloadedText =
    "This document is not downloaded yet.\nPlease use the 'Check!' button to download.";
inline constexpr const char* kInvalidLocationText =
    "Invalid document location.\nPlease use the 'Edit' button to correct.";
inline constexpr const char* kSelectToMarkText = "Please select the document data.";
inline constexpr const char* kNotRetrievedText =
    "Selected document is not retrieved. Please press Check! button to retrieve.";

// What Open hands to the desktop: a web address for the browser, or the path of a viewing
// copy for the program registered for its extension.
struct OpenTarget {
    enum class Kind { Address, File };
    Kind kind = Kind::Address;
    std::string text;
};

class DocumentCommands
{
public:
    DocumentCommands(DocumentTable& table, DocumentList& list, MonitorView& view,
                     OptionsStore& options, std::string dataFolder);

    // The record of the one selected row, for Copy and Properties; otherwise shows `message`
    // (kSelectOneToCopyText, kSelectOneToEditText) and returns -1.
    int singleSelectedRecord(const char* message);

    // Add and Copy once the dialog was confirmed: writes the document's watch settings (the
    // defaults remove a ".watch" file its name may have), then stores the staged record in the
    // first free slot, inserts its row at the slot's position and saves it; the record is
    // written last, so a document on the disk always has its settings. Returns the slot, -1
    // when the table is full, or kSettingsNotWritten when the settings could not be written
    // (nothing changed either way). The caller then starts the check workers.
    static constexpr int kSettingsNotWritten = -2;
    int addStagedRecord(const DocumentRecord& staged, const WatchSettings& settings = {});
    // Copy: addStagedRecord with the watch settings of the record `source` (the defaults when
    // its file is missing or cannot be read).
    int copyStagedRecord(int source, const DocumentRecord& staged);
    // Properties once the dialog was confirmed: the watch settings go first, under the new
    // name: `settings` when given, else the ".watch" file the record had is carried to a new
    // name. Then deletes the record's ".data" file, ContentFile, compared text (".text") and
    // previous versions under the name it had (the MiddleFile stays), stores the staged
    // record, redraws its row and saves it; last, a renamed record's old ".watch" goes. False,
    // with nothing changed, when the settings could not be written or carried. The caller then
    // starts the check workers.
    bool applyEdit(int record, const DocumentRecord& staged,
                   const std::optional<WatchSettings>& settings = std::nullopt);
    // New watch settings for a record whose record stays as it is. When they compare another
    // text than the settings before (WatchSettings::sameView), the compared text and its
    // previous version (".text", ".prevtext") are removed, so the next check starts the text
    // afresh instead of telling the change of settings as a change of the page. False when the
    // settings could not be written. For a record no check is running on (the window uses
    // applyEdit while one may be).
    bool applyWatchSettings(int record, const WatchSettings& settings);

    // Delete: with no selection shows kSelectToDeleteText; asks kConfirmDeleteText (Yes/No)
    // and on Yes removes every selected row with its record and files. Returns the number of
    // documents removed.
    int deleteSelected();
    // Removes one record's row, its ".data", ContentFile, MiddleFile, compared text, previous
    // versions and watch settings, and frees its slot.
    void deleteRecord(int record);

    // Mark as Checked: with no selection shows kSelectToMarkText and returns false. The
    // status is not saved; it reaches the ".data" file at the next save or at exit.
    bool markSelectedChecked();
    // Mark All as Checked: every listed record.
    void markAllChecked();
    void markChecked(int record);

    // Open (several rows: in row order, messages only with exactly one selected); with no
    // selection shows kSelectToOpenText.
    using Desktop = std::function<void(const OpenTarget&)>;
    void openSelected(const Desktop& desktop);
    // Open of one record: builds the address or the viewing copy, hands it to `desktop`, then
    // marks the record Checked when the options ask for it. False when nothing was opened.
    bool openDocument(int record, bool showMessages, const Desktop& desktop);
    // The address or viewing copy for a record, without opening or marking it. False (with
    // the message shown when `showMessages`) when there is none.
    bool openTarget(int record, bool showMessages, OpenTarget& target);

    const std::string& dataFolder() const { return m_dataFolder; }

private:
    DocumentTable& m_table;
    DocumentList& m_list;
    MonitorView& m_view;
    OptionsStore& m_options;
    std::string m_dataFolder;
};

} // namespace sentorix
