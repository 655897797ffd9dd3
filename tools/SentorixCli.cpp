// sentorix-cli: list, add, edit, show, remove, check and mark documents from a terminal, a script
// or a scheduled job, on the same DataFolder and with the same files as the windowed monitor.
#include "CliCheck.h"
#include "CliExchange.h"
#include "CliOptions.h"
#include "CliSupport.h"
#include "CliWatch.h"
#include "HeadlessView.h"
#include "core/store/RecordFiles.h"

#include "common/DataFolder.h"
#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/check/DocumentChanges.h"
#include "core/check/MonitorSession.h"
#include "core/check/TimerHost.h"
#include "core/store/DocumentValidation.h"
#include "core/store/Leftovers.h"
#include "core/store/WatchSettings.h"
#include "platform/InstanceLock.h"
#include "platform/ProgramLauncher.h"
#include "platform/Sound.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace sentorix;
using namespace sentorix::cli;

namespace
{

// How far the current user may use the data folder: None stops every command, and ReadOnly allows
// only the commands of onlyReads.
enum class FolderAccess { None, ReadOnly, ReadWrite };

FolderAccess folderAccess(const std::string& folder)
{
    struct stat st {
    };
    // The folder must exist, be a directory, and be readable and searchable; access() checks with
    // the process's real user and group IDs.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(folder.c_str(), R_OK | X_OK) != 0)
        return FolderAccess::None;
    // Write permission alone decides between the two usable levels.
    return ::access(folder.c_str(), W_OK) == 0 ? FolderAccess::ReadWrite : FolderAccess::ReadOnly;
}

// The commands that only read the DataFolder, so they work where it cannot be written.
bool onlyReads(Command command)
{
    // Every command not listed here, Import included, needs a writable folder.
    return command == Command::List || command == Command::Diff || command == Command::Show ||
           command == Command::Export || command == Command::Backup;
}

// The watch settings of a document, or a refusal (returned as false) when its file cannot be
// read: a command that changes them must not drop what the file holds unread.
bool readWatchSettings(const std::string& dataFolder, const std::string& name,
                       WatchSettings& settings)
{
    // Any load error leads to a refusal; a notice the loader gives alongside readable settings is
    // not shown here.
    const WatchFile file = loadWatchSettings(dataFolder, name);
    if (!file.error.empty()) {
        refuse(name + kWatchExtension + " cannot be read (" + file.error +
               "); correct or remove the file first");
        return false;
    }
    settings = file.settings;
    return true;
}

// The lines of a document's watch settings for show and list --long; a file that cannot be read
// is said to be so.
std::vector<std::string> watchLines(const std::string& dataFolder, const std::string& name)
{
    // An unreadable file becomes one descriptive line instead of a refusal, so list --long and
    // show still print everything else.
    const WatchFile file = loadWatchSettings(dataFolder, name);
    if (!file.error.empty())
        return {"watch settings: " +
                printableText(name + kWatchExtension + " cannot be read (" + file.error +
                              "); the document is watched as its record says")};
    std::vector<std::string> lines = watchSettingsLines(file.settings);
    if (!file.notice.empty())
        lines.push_back("note: " + printableText(name + kWatchExtension + " " + file.notice));
    return lines;
}

// The short form is printList. The long form prints the same line for each used slot, followed by
// that document's watch lines indented by two spaces.
int runList(const DocumentTable& table, const CliOptions& options, const std::string& dataFolder)
{
    if (!options.longList) {
        printList(table, std::cout);
        return 0;
    }
    for (int i = 0; i < table.capacity(); ++i) {
        if (!table.isUsed(i))
            continue;
        std::ostringstream line;
        printDocumentLine(table, i, line);
        std::cout << line.str();
        // Each listed document's watch file is read here, once per document.
        for (const std::string& setting : watchLines(dataFolder, table.displayName(i)))
            std::cout << "  " << setting << '\n';
    }
    return 0;
}

// Only the first resolved name is shown, but resolving still refuses if any given name is unknown.
int runShow(const CliOptions& options, const DocumentTable& table, const std::string& dataFolder)
{
    std::vector<int> indexes;
    if (!resolveDocumentNames(table, options.names, indexes))
        return kExitUsage;
    const Document doc = table.document(indexes.front());
    std::cout << "name: " << printableText(doc.displayName) << '\n'
              << "kind: " << kindText(static_cast<int32_t>(doc.kind)) << '\n'
              << "location: " << printableText(doc.location) << '\n';
    // The user line appears only when the record uses an account; no password is printed here.
    if (doc.useAccount)
        std::cout << "user: " << printableText(doc.userName) << '\n';
    // Each compare method prints its own texts; Simple has none.
    switch (doc.method()) {
    case CompareMethod::Count:
        std::cout << "count: " << printableText(doc.countString) << '\n';
        break;
    case CompareMethod::Middle:
        std::cout << "middle: " << printableText(doc.middleStart) << " ... "
                  << printableText(doc.middleEnd) << '\n';
        break;
    case CompareMethod::Simple:
        break;
    }
    std::cout << "status: " << statusText(static_cast<int32_t>(doc.status)) << '\n'
              << "last check: " << (doc.lastCheck.empty() ? "?" : printableText(doc.lastCheck))
              << '\n';
    for (const std::string& setting : watchLines(dataFolder, doc.displayName))
        std::cout << setting << '\n';
    return 0;
}

// The commands other than check start no workers and arm no timers.
class NoTimers final : public TimerHost
{
public:
    // Requests to arm or stop a timer are dropped.
    void armTimer(int, long long) override {}
    void stopTimer(int) override {}
};

// Only the first line of standard input is read. A trailing carriage return is dropped, so a CRLF
// line gives the same password, and empty input gives an empty password.
void readPasswordFromStdin(DocumentInput& doc)
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    doc.password = line;
}

// A page with a login is not rendered (its login would stand on the browser's command line).
constexpr const char* kRenderLoginRefusal =
    ": --render cannot be used with a login; rendering a page with a login is not supported";

// Steps run from cheap to costly: the password is read, the watch options are applied to default
// settings and checked, and then the record is staged and added together with its settings in one
// call.
int runAdd(CliOptions& options, MonitorSession& session)
{
    DocumentTable& table = session.table();
    DocumentInput& doc = options.document;
    if (options.passwordFromStdin)
        readPasswordFromStdin(doc);
    WatchSettings settings;
    options.watch.applyTo(settings);
    if (const std::string error = filterSettingsError(settings); !error.empty())
        return refuse("add: " + error);
    // This is checked after the settings, so a render request with a login is refused before any
    // record is built.
    if (settings.render && doc.account)
        return refuse(std::string("add") + kRenderLoginRefusal);
    StagedRecordResult staged =
        buildStagedRecord(doc, table, DocumentDialogMode::Add, -1, session.dataFolder());
    if (!staged.ok)
        return refuse(staged.message);
    const int slot = session.commands().addStagedRecord(staged.record, settings);
    if (slot == DocumentCommands::kSettingsNotWritten)
        return refuse("the watch settings of " + doc.displayName +
                      " cannot be written; the document is not added");
    // Any negative slot other than kSettingsNotWritten is told as a full list.
    if (slot < 0)
        return refuse("the document list is full (" + std::to_string(table.capacity()) +
                      " documents)");
    return 0;
}

// The record's options of edit over what the document has.
DocumentInput editedInput(const Document& doc, const CliOptions& options)
{
    // Starts from the stored document, so fields without an option keep their values; the method
    // is mapped one to one from CompareMethod to MethodChoice.
    DocumentInput in;
    in.kind = doc.kind;
    in.displayName = doc.displayName;
    in.location = doc.location;
    in.account = doc.useAccount;
    in.userName = doc.userName;
    in.password = doc.password;
    in.method = doc.method() == CompareMethod::Count    ? MethodChoice::Count
                : doc.method() == CompareMethod::Middle ? MethodChoice::Middle
                                                        : MethodChoice::Simple;
    in.countString = doc.countString;
    in.middleStart = doc.middleStart;
    in.middleEnd = doc.middleEnd;
    const DocumentInput& given = options.document;
    if (options.kindGiven)
        in.kind = given.kind;
    if (options.nameGiven)
        in.displayName = given.displayName;
    if (options.locationGiven)
        in.location = given.location;
    // Giving a user or a password turns the account on; nothing here turns it off.
    if (options.userGiven || options.passwordGiven)
        in.account = true;
    if (options.userGiven)
        in.userName = given.userName;
    if (options.passwordGiven)
        in.password = given.password;
    // The method and its three texts are replaced together, so the texts of the former method do
    // not survive a change of method.
    if (options.methodGiven) {
        in.method = given.method;
        in.countString = given.countString;
        in.middleStart = given.middleStart;
        in.middleEnd = given.middleEnd;
    }
    return in;
}

int runEdit(CliOptions& options, MonitorSession& session)
{
    DocumentTable& table = session.table();
    std::vector<int> indexes;
    if (!resolveDocumentNames(table, options.names, indexes))
        return kExitUsage;
    const int index = indexes.front();
    const Document doc = table.document(index);
    if (options.passwordFromStdin)
        readPasswordFromStdin(options.document);

    // The watch file is read only when a watch option was given; the given options are then laid
    // over what the file holds, so the options not given keep their stored values.
    std::optional<WatchSettings> settings;
    if (options.watch.any()) {
        settings.emplace();
        if (!readWatchSettings(session.dataFolder(), doc.displayName, *settings))
            return kExitUsage;
        options.watch.applyTo(*settings);
        if (const std::string error = filterSettingsError(*settings); !error.empty())
            return refuse("edit: " + error);
    }
    // The login check needs the render flag and the account state as they will be after the edit:
    // for example, a document stored with render on and edited with a user is refused.
    const bool render =
        settings ? settings->render
                 : loadWatchSettings(session.dataFolder(), doc.displayName).settings.render;
    const bool account =
        options.recordOptionsGiven() ? editedInput(doc, options).account : doc.useAccount;
    if (render && account)
        return refuse(std::string("edit") + kRenderLoginRefusal);
    // With record options, the record is rebuilt in Properties mode against its own slot and
    // written with the settings, if any, in one applyEdit call.
    if (options.recordOptionsGiven()) {
        StagedRecordResult staged =
            buildStagedRecord(editedInput(doc, options), table, DocumentDialogMode::Properties,
                              index, session.dataFolder());
        if (!staged.ok)
            return refuse(staged.message);
        if (!session.commands().applyEdit(index, staged.record, settings))
            return refuse("the watch settings of " + doc.displayName +
                          " cannot be written; the document is as it was");
        return 0;
    }
    // Without record options, only the watch settings are written.
    if (!session.commands().applyWatchSettings(index, *settings))
        return refuse("the watch settings of " + doc.displayName + " cannot be written");
    return 0;
}

// All names are resolved before the first deletion. Names match without regard to case, so "Foo"
// and "foo" resolve to the same slot, and the second is skipped once that slot is free.
int runRemove(const CliOptions& options, MonitorSession& session)
{
    DocumentTable& table = session.table();
    std::vector<int> indexes;
    if (!resolveDocumentNames(table, options.names, indexes))
        return kExitUsage;
    for (int index : indexes) {
        if (!table.isUsed(index))
            continue; // named twice
        session.commands().deleteRecord(index);
    }
    return 0;
}

int runMarkChecked(const CliOptions& options, MonitorSession& session)
{
    DocumentTable& table = session.table();
    std::vector<int> indexes;
    // --all takes every used slot; an empty list marks nothing and still exits 0.
    if (options.all) {
        for (int i = 0; i < table.capacity(); ++i)
            if (table.isUsed(i))
                indexes.push_back(i);
    } else if (!resolveDocumentNames(table, options.names, indexes)) {
        return kExitUsage;
    }
    // Unlike the window's command, the mark is saved at once: the program ends here.
    for (int index : indexes) {
        session.commands().markChecked(index);
        saveRecord(table, index, session.dataFolder());
    }
    return 0;
}

// Exit 0 when something was printed, 1 when the document has no previous version.
int runDiff(const CliOptions& options, const DocumentTable& table, const std::string& dataFolder)
{
    std::vector<int> indexes;
    if (!resolveDocumentNames(table, options.names, indexes))
        return kExitUsage;
    const Document doc = table.document(indexes.front());
    const std::string& name = doc.displayName;
    // A document for which linkedDocumentFile returns a path is not compared: its reason is told,
    // and the exit code is 1, as for no previous version.
    if (const std::string linked = linkedDocumentFile(dataFolder, name); !linked.empty()) {
        tell(name + ": " + linkedFileReason(linked));
        return 1;
    }
    const WatchSettings settings = loadWatchSettings(dataFolder, name).settings;
    // --source and --text name the view; each is the default of one kind of page.
    ChangesView view = ChangesView::Compared;
    const ChangesView second = secondView(doc, settings);
    if (options.diffSource || options.diffText) {
        const ChangesView wanted = options.diffSource ? ChangesView::Source : ChangesView::Text;
        // When secondView is Compared, neither --source nor --text applies, and both are refused.
        if (second == ChangesView::Compared) {
            tell(std::string("diff: ") + (options.diffSource ? "--source" : "--text") +
                 " applies to a web page compared as a whole");
            return kExitUsage;
        }
        // A flag selects a view only when it matches the second view; otherwise Compared is kept.
        // For example, if secondView is Text, --text shows Text while --source shows Compared.
        if (wanted == second)
            view = second;
    }
    const DocumentChanges changes = compareVersions(dataFolder, doc, settings, view);
    if (changes.result == ChangesResult::NoPrevious) {
        tell(table.displayName(indexes.front()) +
             " has no previous version (no change was detected yet)");
        return 1;
    }
    // A page's bytes may hold terminal escapes: each line is printed as text, its tabs kept.
    const std::string text = formatChanges(changes);
    // Splits on line breaks; when no break remains, find returns npos and end becomes the text's
    // size. "a\nb" prints "a" and "b", and a trailing break adds no empty line because at then
    // equals the size.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::cout << printableText(std::string_view(text).substr(at, end - at), true) << '\n';
        at = end + 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0], the program's path, is not passed to the parser.
    std::vector<std::string> args(argv + 1, argv + argc);
    ParseResult parsed = parseCommandLine(args);
    // A parse error is told on standard error and exits with kExitUsage (2).
    if (!parsed.ok)
        return refuse(parsed.error);
    CliOptions& options = parsed.options;
    // Help, version and per-command help are handled before the data folder is looked up, so they
    // work without one.
    if (options.command == Command::Help) {
        std::cout << usageText(Command::None);
        return 0;
    }
    if (options.command == Command::Version) {
        // After the version, where this copy finds its folders and its sound files, so that
        // an installation can be checked without a sound device.
        const std::string installFolder = findInstallFolder();
        const std::string dataFolder = userDataFolderPath();
        std::cout << "sentorix-cli " << SENTORIX_VERSION << "\n"
                  << "install folder: " << installFolder << "\n"
                  << "data folder: " << (dataFolder.empty() ? "(none)" : dataFolder) << "\n";
        for (const char* sound : {kChangeSoundFile, kAlertSoundFile}) {
            const std::string path = findDataFile(installFolder, sound);
            std::cout << "sound: " << path << (fileExists(path) ? "" : " (missing)") << "\n";
        }
        return 0;
    }
    if (options.helpFor != Command::None) {
        std::cout << usageText(options.helpFor);
        return 0;
    }

    const std::string installFolder = findInstallFolder();
    const std::string dataFolder = monitorDataFolder(installFolder);
    const FolderAccess access = folderAccess(dataFolder);
    // Access is checked before the lock, so an unusable or read-only folder gets its own message.
    if (access == FolderAccess::None)
        return refuse("cannot use the data folder " + dataFolder);
    if (access == FolderAccess::ReadOnly && !onlyReads(options.command))
        return refuse("the data folder " + dataFolder +
                      " is read-only, so nothing fetched or changed can be stored there; list "
                      "and diff still work");

    // The lock object stays in scope until main returns, covering every command below.
    InstanceLock lock;
    switch (lock.tryAcquire(dataFolder)) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::Busy:
        return refuse("Sentorix is running on " + dataFolder + "; close it and try again");
    case InstanceLock::Result::Failed:
        // Where no lock file can be made nothing can write either: reading is safe.
        if (access == FolderAccess::ReadOnly)
            break;
        return refuse("cannot lock the data folder " + dataFolder);
    }

    // check is given the names and folders and makes what it needs itself; no session is made here
    // before it.
    if (options.command == Command::Check)
        return runCheck(options.names, dataFolder, installFolder, options.verbose);
    // The whole folder is read or replaced as files, under the lock, before any record is
    // loaded.
    if (options.command == Command::Backup)
        return runBackup(options, dataFolder);
    if (options.command == Command::Restore)
        return runRestore(options, dataFolder);

    // Message boxes raised while loading or during a command go through refuse, as one prefixed
    // line on standard error; refuse's exit code is discarded.
    HeadlessView view([](const std::string& text, MessageIcon) { refuse(text); });
    NoTimers timers;
    NullSoundPlayer sound;
    PosixProgramLauncher launcher;
    // Timers and sound are the do-nothing kinds here, since the commands below run once and then
    // exit.
    MonitorSession session(dataFolder, installFolder,
                           SessionServices{view, timers, sound, launcher, nullptr});
    // The list exists only once the session does, so selectRecord reports can act on it only from
    // here on.
    view.setList(&session.list());
    // Records are loaded before any command reads the table, and load notices are told right
    // after, before the command's own output.
    session.loadRecords();
    tellLoadNotices(session);
    switch (options.command) {
    case Command::List:
        return runList(session.table(), options, dataFolder);
    case Command::Show:
        return runShow(options, session.table(), dataFolder);
    case Command::Add:
        return runAdd(options, session);
    case Command::Edit:
        return runEdit(options, session);
    case Command::Remove:
        return runRemove(options, session);
    case Command::MarkChecked:
        return runMarkChecked(options, session);
    case Command::Diff:
        return runDiff(options, session.table(), dataFolder);
    case Command::Import:
        return runImport(options, session);
    case Command::Export:
        return runExport(options, session);
    // Reached for Command::None and for any command not handled above.
    default:
        return refuse("no command given; see 'sentorix-cli --help'");
    }
}
