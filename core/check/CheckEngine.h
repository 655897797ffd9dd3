// The checking engine: check requests, the worker threads that fetch and compare documents,
// the periodic, mail and start-up ticks, and the announcement of changes and failures.
//
// Threads. Requests, timer ticks and runMailer run on the UI thread. Each request starts one
// to five detached worker threads; each worker walks the DocumentTable once and claims every
// Waiting document (Waiting -> Retrieving, one atomic step under the engine's claim lock, which
// also records that a worker holds the document), then fetches and compares it. A worker
// reaches the window only through the reports of MonitorView, which never wait for the UI
// thread (only a message box does). The DocumentList is read on the UI thread only. The
// program never joins the workers; waitForWorkers() lets the front ends and the tests wait for
// them, and the destructor waits too, so an engine is never destroyed under a running worker.
// stop() asks running transfers to end and lets no worker start another check, so the UI
// thread may stop and destroy an engine while workers run.
#pragma once

#include "core/check/Announcement.h"
#include "core/check/Schedule.h"
#include "core/check/TimerHost.h"
#include "core/store/ContentDigests.h"
#include "core/store/DocumentRecord.h"
#include "core/store/MonitorView.h"
#include "platform/UrlSession.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sentorix
{

class Clock;
class DocumentList;
class DocumentTable;
class OptionsStore;
class MailSettingsStore;
class NotifiedList;
class MonitorView;
class SoundPlayer;
class ProgramLauncher;
class StreamComparison;
namespace check
{
struct SourceResult;
struct ViewInput;
class ComparedView;
} // namespace check

inline constexpr const char* kChangeSoundFile = "Sentorix.sound";
inline constexpr const char* kAlertSoundFile = "Sentorix.alert";
inline constexpr const char* kMailerProgram = "Postavo";
inline constexpr const char* kMailerSwitch = "/from_sentorix";

inline constexpr const char* kSelectToCheckText = "Please select the document data to check.";
inline constexpr const char* kMiddleNotFoundText =
    "Cannot find the specified strings from document content.";
inline constexpr const char* kMailerMissingText =
    "Cannot execute the Postavo program. Sentorix is not installed properly.";

// The process-wide objects the engine works on; all of them outlive the engine.
struct CheckEngineParts {
    std::string dataFolder;
    std::string installFolder; // the sound files and the mailer are found here
    DocumentTable& table;
    OptionsStore& options;
    MailSettingsStore& mail;
    NotifiedList& notified;
    MonitorView& view;
    DocumentList& list; // the UI thread's list: requests read its rows and selection
    TimerHost& timers;
    SoundPlayer& sound;
    ProgramLauncher& launcher;
    const Clock* clock = nullptr; // the time of "Last Check" texts; null: the system clock
};

// Session settings for production: the default bounds, with the body bound taken from
// $SENTORIX_MAX_BODY_MIB (whole MiB, 1 to 1048576) when it is set to such a number, and the
// system's certificate store unless $SENTORIX_CA_BUNDLE names a PEM file of authorities to trust
// instead.
SessionSettings defaultSessionSettings();

// The free space a body being stored must leave on a disk of `diskBytes`: the bounds' margin,
// but no more than the disk's size divided by their divisor (a divisor below 1 counts as 1).
long long storageMargin(long long diskBytes, const TransferBounds& bounds);

class CheckEngine
{
public:
    explicit CheckEngine(const CheckEngineParts& parts);
    ~CheckEngine();
    CheckEngine(const CheckEngine&) = delete;
    CheckEngine& operator=(const CheckEngine&) = delete;

    // Flags of the document list window, readable from any thread. The tray mode is set by
    // the window (true while it is hidden in the tray); the two timer flags are kept by the
    // timer operations below.
    void setTrayMode(bool inTray) { m_trayMode = inTray ? 1 : 0; }
    bool trayMode() const { return m_trayMode == 1; }
    bool periodicTimerArmed() const { return m_periodicTimerArmed == 1; }
    bool mailTimerArmed() const { return m_mailTimerArmed == 1; }
    // For a front end without timers: MessageLog entries are written while this is set, as
    // while the monitor's mail timer runs.
    void setMailTimerArmed(bool armed) { m_mailTimerArmed = armed ? 1 : 0; }

    // Whether a failing document is told once, when it becomes Unavailable, and once more when it
    // is back ("Available again"), rather than at every failed check. On unless a front end
    // turns it off (the desktop settings' tellFailuresOnce).
    void setTellFailuresOnce(bool once) { m_tellFailuresOnce = once; }

    // Bounds and trust for the transfers of checks started from now on.
    void setSessionSettings(const SessionSettings& settings);
    SessionSettings sessionSettings() const;

    // --- requests (UI thread) ---
    // Marks the selected documents Waiting (not Retrieving, Changed or Waiting ones) and starts
    // workers; with no selection shows kSelectToCheckText and starts none.
    void checkSelected();
    // Marks every listed document Waiting that is not Changed and not held by a worker (of a
    // periodic or start-up sweep, only those the sweep takes: Schedule.h), then starts workers.
    void checkAll(Sweep sweep = Sweep::CheckAll);
    // The schedule tick: the documents with an interval of their own that are due (Schedule.h).
    void checkScheduled();
    // Starts workerThreads workers (1 when the option lies outside 1..5, which is then stored in
    // the options in force).
    void startCheckWorkers();
    // Every document checked as the list is read from the disk, for a front end that loads
    // only to check: beginLoadingCheck() starts workers that walk the table only as far as the
    // slots given to recordLoaded(), which marks the slot's document Waiting (unless Changed);
    // there they wait for more, until endLoadingCheck() says no slot follows.
    void beginLoadingCheck();
    void recordLoaded(int index);
    void endLoadingCheck();

    // --- timers (UI thread) ---
    // The start-up step of the list's first update: empties the NotifiedList and arms the
    // periodic, mail and start-up timers as the options in force say.
    void armStartupTimers();
    void onViewTimer(int id);
    // After the options dialog was applied: re-arms or stops timers 1 and 4.
    void applyTimerOptions();

    // --- one check (a worker thread, for a document it claimed) ---
    void checkDocument(int index);
    void checkByKind(int index, DocumentKind kind);
    void checkWebDocument(int index, bool page);
    void checkFtpFile(int index);
    void checkLocalFile(int index);

    // --- notification ---
    // Sound, row selection and MessageLog entry for a Changed or Unavailable event.
    void notifyEvent(int index, DocumentStatus event);
    // Starts the tray icon's blinking when the window is hidden in the tray.
    void startBlink();
    // Timer 4: starts the mailer when a MessageLog waits, then marks the notified documents
    // Checked when the mail settings ask for it.
    void runMailer();

    // Why the last check of a document ended Unavailable ("HTTP 404 Not Found", "connection
    // refused", "timed out after 20 s", ...), or Checked though its text changed in a way it is
    // not told ("changed, but nothing was added"): short, printable, for a tool tip or a status
    // line. Empty when the status is neither, or not from a check of this run (a status loaded
    // from its file has no reason). Any thread; the row redraw that follows a check comes after
    // its reason is in place.
    std::string statusReason(int index) const;

    // --- workers ---
    // Any thread: asks every running transfer to end and keeps workers from starting another
    // check; the documents they still held go back to Waiting. Message boxes that workers wait
    // for are given their default answer. Requests after stop() start no workers.
    void stop();
    bool stopRequested() const { return m_stop.load(); }
    // The documents workers claimed since the last call, in claim order (each once per
    // claim), and forgets them: what a request had checked once its workers are done.
    std::vector<int> takeClaimed();
    void waitForWorkers();
    // Waits at most `timeoutMs`; true when no worker runs. A UI thread waits in these steps and
    // delivers its view's reports in between, so a worker's message box is shown meanwhile.
    bool waitForWorkers(int timeoutMs);
    int runningWorkers() const;

    // The exit sequence's file steps: deletes the temporary files of the DataFolder and saves
    // every record (a Retrieving status stored as Waiting). Workers are not waited for.
    void saveOnExit();

    const CheckEngineParts& parts() const { return m_parts; }

private:
    static void* workerMain(void* engine);
    void runWorker();
    bool claim(int index);
    // True when the document was edited or deleted since this thread claimed it: the check's
    // results belong to a record that is gone.
    bool slotReplaced(int index) const;
    // The end of a check whose document was replaced meanwhile: nothing of it is kept. Under
    // m_claimMutex.
    void dropReplacedCheck(int index);
    // Sets the final status of a check and releases the document from its worker; an
    // Unavailable or Checked status keeps `reason` (an Unavailable one always has one), any
    // other clears the document's reason.
    void finishCheck(int index, DocumentStatus status, const std::string& reason = {});
    // finishCheck's last step: the status set and the document released.
    void finishStatus(int index, DocumentStatus status, const std::string& reason);
    void redrawRow(int index);
    std::string nowText() const;
    // An event's two halves: its MessageLog entry and NotifiedList slot (when the mail timer
    // runs), on the disk when it returns; and what the user sees and hears (sound, selection).
    void logEvent(int index, ToldEvent event, const std::vector<std::string>& summary = {});
    void showEvent(int index, DocumentStatus event);
    std::string changeSoundOf(int index) const;
    // The same for a worker's check, skipped when its record was replaced meanwhile; telling
    // also starts the tray icon's blinking.
    void logUnlessReplaced(int index, ToldEvent event,
                           const std::vector<std::string>& summary = {});
    void tellUnlessReplaced(int index, ToldEvent event,
                            const std::vector<std::string>& summary = {});
    // A failure of a told kind counted against the document's run of failures: true when it is
    // to be told now (the run reached the document's tries, and, when failures are told once,
    // it was not told yet).
    bool countFailure(int index);
    // A check that ended well: true when the document's failure had been told, so its return
    // is told now. The run of failures ends.
    bool endFailureRun(int index);
    // A request marks a document Waiting: an Unavailable one (loaded so, or failing since this
    // run) keeps its run of failures as told. Under m_claimMutex.
    void noteMarked(int index, DocumentStatus before);
    // Ends a check Unavailable with `reason`, told as Announcement.cpp's table says for `failure`.
    void failCheck(int index, Failure failure, const std::string& reason);
    // The worker's own session, settings refreshed; or, off a worker, one made in `own`; null
    // when none can be had, the check then ended Unavailable.
    UrlSession* sessionForCheck(int index, std::unique_ptr<UrlSession>& own);
    // A source's result: true when the body is complete, else the check is ended here.
    bool endFetch(int index, const check::SourceResult& fetched);
    // A first web fetch stored as the view says, and the check ended.
    void storeFirstFetch(int index, const check::ComparedView& view, const check::ViewInput& input);
    // The end of a check whose stored login holds a line break (a hand-made or damaged record).
    void failUnusableLogin(int index);
    // Sets a status while the worker still holds the document (requests keep leaving it alone).
    void holdStatus(int index, DocumentStatus status);
    // Keeps the content as the previous version, then saves and announces a detected change,
    // all before the new content replaces the old.
    void recordChange(int index, const std::vector<std::string>& summary);
    void keepPreviousVersion(int index);
    // A check ended by stop(): the document goes back to Waiting, its stored files untouched.
    void interruptCheck(int index, StreamComparison& body);
    // The session settings in force, with the engine's stop flag.
    SessionSettings transferSettings() const;
    // Ends a later web or FTP fetch once compared; true when the document ended Changed.
    bool endLaterFetch(int index, bool changed, StreamComparison& body,
                       const std::string& contentPath, const std::vector<std::string>& summary);
    // Ends a later fetch whose change is not told (ComparedView's Quiet); true when the body
    // became the ContentFile.
    bool endQuietChange(int index, StreamComparison& body, const std::string& contentPath,
                        const std::string& reason);
    // The digest of the body that now is the ContentFile of `name`, or none when it has none.
    void rememberDigest(const std::string& name, const std::string& contentPath,
                        const StreamComparison& body);

    CheckEngineParts m_parts;

    mutable std::mutex m_settingsMutex;
    SessionSettings m_sessionSettings;

    // Serialises claims, the final status of checks and the marking of requests, so a
    // request never marks a document between its claim and its final status.
    mutable std::mutex m_claimMutex;
    std::vector<char> m_heldByWorker;
    // Under m_claimMutex: the reason of each Unavailable document, with the name it was for
    // (a slot freed and used again by another document shows no stale reason).
    struct Reason {
        std::string name;
        std::string text;
    };
    std::unordered_map<int, Reason> m_reasons;
    // Under m_claimMutex: the run of failed checks of each failing document, with the name it is
    // for, and whether its failure was told.
    struct FailureRun {
        std::string name;
        int failures = 0;
        bool told = false;
    };
    std::unordered_map<int, FailureRun> m_failureRuns;
    std::atomic<bool> m_tellFailuresOnce{true};
    // Under m_claimMutex: when each document was last claimed in this run (or first seen by the
    // schedule tick), with the name it was for.
    struct LastCheck {
        std::string name;
        std::time_t time = 0;
    };
    std::unordered_map<int, LastCheck> m_lastChecked;
    // The clock's time in seconds.
    std::time_t nowSeconds() const;

    // DNS cache and TLS sessions shared by all workers; each worker keeps its own connections.
    ConnectionShare m_share;
    // The stored contents' digests, so an unchanged web fetch need not read its ContentFile.
    ContentDigests m_digests;
    std::vector<int> m_claimed;

    std::atomic<int> m_periodicTimerArmed{0};
    std::atomic<int> m_mailTimerArmed{0};
    std::atomic<int> m_trayMode{0};
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_workerMutex;
    std::condition_variable m_workersDone;
    int m_workers = 0;

    // checkAll's step for one slot: a used document not Changed and not held becomes Waiting.
    void markForCheckAll(int index);

    // A check of the list as it loads: the slots below m_loadedSlots may be walked. Changed
    // under m_loadMutex; read without it on the workers' way through the table.
    bool awaitLoaded(int index);
    std::mutex m_loadMutex;
    std::condition_variable m_loadedMore;
    std::atomic<bool> m_loading{false};
    std::atomic<int> m_loadedSlots{0};
};

} // namespace sentorix
