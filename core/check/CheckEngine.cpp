#include "core/check/CheckEngine.h"

#include "common/Clock.h"
#include "common/DataFolder.h"
#include "common/TextFile.h"
#include "common/TimeText.h"
#include "core/check/Schedule.h"
#include "core/store/DocumentList.h"
#include "core/store/DocumentTable.h"
#include "core/store/Leftovers.h"
#include "core/store/MailSettingsStore.h"
#include "core/store/MonitorView.h"
#include "core/store/NotifiedList.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"
#include "core/store/WatchSettings.h"
#include "platform/TempFile.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace sentorix
{
namespace
{

// The session of the worker running on this thread, kept for the worker's whole pass so its
// connections, TLS sessions and name lookups serve every document it checks.
thread_local UrlSession* t_workerSession = nullptr;

// The document this thread claimed last, with the slot's generation and the record's name at
// that moment: what a check compares against to know that its document was replaced.
struct ClaimStamp {
    int index = -1;
    uint32_t generation = 0;
    std::string name;
};
thread_local ClaimStamp t_claim;

// The periodic timer's period. Only a hand-made or short options file holds an interval of
// 0 or less; it is taken as the shortest the options dialog offers, so such a file never
// makes the monitor check without pause.
long long periodicPeriodMs(int32_t minutes)
{
    constexpr int32_t kShortestMinutes = 5;
    const long long m = minutes > 0 ? minutes : kShortestMinutes;
    return m * 60000LL;
}

} // namespace

namespace
{

// The largest body bound $SENTORIX_MAX_BODY_MIB may ask for: 1 TiB, so the bytes fit with room.
constexpr long long kMaxBodyMibLimit = 1LL << 20;

// $SENTORIX_MAX_BODY_MIB as a number of MiB from 1 to kMaxBodyMibLimit; anything else (unset,
// empty, not all digits, 0, too large) gives nothing and the default stays.
std::optional<long long> maxBodyMibFromEnvironment()
{
    const char* text = std::getenv("SENTORIX_MAX_BODY_MIB");
    if (!text || !*text)
        return std::nullopt;
    const std::string_view digits(text);
    long long mib = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mib);
    if (error != std::errc() || end != digits.data() + digits.size() || mib < 1 ||
        mib > kMaxBodyMibLimit)
        return std::nullopt;
    return mib;
}

} // namespace

SessionSettings defaultSessionSettings()
{
    SessionSettings settings;
    if (const char* bundle = std::getenv("SENTORIX_CA_BUNDLE"); bundle && *bundle)
        settings.caBundle = bundle;
    if (const std::optional<long long> mib = maxBodyMibFromEnvironment())
        settings.bounds.maxBodyBytes = *mib << 20;
    return settings;
}

long long storageMargin(long long diskBytes, const TransferBounds& bounds)
{
    const long long divisor = std::max(bounds.minFreeDiskDivisor, 1LL);
    return std::min(bounds.minFreeDiskBytes, std::max(diskBytes, 0LL) / divisor);
}

CheckEngine::CheckEngine(const CheckEngineParts& parts)
    : m_parts(parts), m_sessionSettings(defaultSessionSettings()),
      m_heldByWorker(static_cast<std::size_t>(parts.table.capacity()), 0),
      m_digests(parts.dataFolder)
{
}

CheckEngine::~CheckEngine()
{
    // A worker waiting for a message box would keep the wait below from ending.
    m_parts.view.cancelPrompts();
    waitForWorkers();
}

void CheckEngine::stop()
{
    m_stop = true;
    {
        std::lock_guard lock(m_loadMutex); // a worker waiting for loaded slots wakes
        m_loadedMore.notify_all();
    }
    m_parts.view.cancelPrompts();
}

std::string CheckEngine::nowText() const
{
    return formatTimeText(m_parts.clock ? *m_parts.clock : systemClock());
}

void CheckEngine::setSessionSettings(const SessionSettings& settings)
{
    std::lock_guard lock(m_settingsMutex);
    m_sessionSettings = settings;
}

SessionSettings CheckEngine::sessionSettings() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_sessionSettings;
}

SessionSettings CheckEngine::transferSettings() const
{
    SessionSettings settings = sessionSettings();
    settings.stop = &m_stop;
    return settings;
}

// --- requests ------------------------------------------------------------------------------

void CheckEngine::checkSelected()
{
    const DocumentList& list = m_parts.list;
    const std::vector<int> selected = list.selectedRows();
    if (selected.empty()) {
        m_parts.view.showMessage(kSelectToCheckText, MessageIcon::Information);
        return;
    }
    for (int row : selected) {
        const int index = list.rowToRecord(row);
        if (index < 0 || index >= m_parts.table.capacity())
            continue;
        bool marked = false;
        {
            std::lock_guard lock(m_claimMutex);
            // A document held by a worker is Retrieving; the held flag also covers a status
            // that was changed under the worker by another command.
            const DocumentStatus status = m_parts.table.status(index);
            if (status != DocumentStatus::Retrieving && status != DocumentStatus::Changed &&
                status != DocumentStatus::Waiting &&
                !m_heldByWorker[static_cast<std::size_t>(index)]) {
                noteMarked(index, status);
                m_parts.table.setStatus(index, DocumentStatus::Waiting);
                marked = true;
            }
        }
        if (marked)
            m_parts.view.recordChanged(index);
    }
    startCheckWorkers();
}

void CheckEngine::checkAll(Sweep sweep)
{
    const int capacity = m_parts.table.capacity();
    for (int index = 0; index < capacity; ++index) {
        if (m_parts.list.recordToRow(index) < 0)
            continue;
        if (sweep != Sweep::CheckAll && m_parts.table.isUsed(index) &&
            !sweepTakes(
                sweep,
                loadWatchSettings(m_parts.dataFolder, m_parts.table.displayName(index)).settings))
            continue;
        markForCheckAll(index);
    }
    startCheckWorkers();
}

void CheckEngine::markForCheckAll(int index)
{
    DocumentTable& table = m_parts.table;
    if (!table.isUsed(index) || table.status(index) == DocumentStatus::Changed)
        return;
    bool marked = false;
    {
        std::lock_guard lock(m_claimMutex);
        const DocumentStatus before = table.status(index);
        if (!m_heldByWorker[static_cast<std::size_t>(index)] && before != DocumentStatus::Changed) {
            noteMarked(index, before);
            table.setStatus(index, DocumentStatus::Waiting);
            marked = true;
        }
    }
    if (marked)
        m_parts.view.recordChanged(index);
}

void CheckEngine::beginLoadingCheck()
{
    {
        std::lock_guard lock(m_loadMutex);
        m_loadedSlots.store(0);
        m_loading.store(true);
    }
    startCheckWorkers();
}

void CheckEngine::recordLoaded(int index)
{
    if (index < 0 || index >= m_parts.table.capacity())
        return;
    markForCheckAll(index);
    std::lock_guard lock(m_loadMutex);
    // Slots are loaded in index order: all below this one are in place.
    if (index + 1 > m_loadedSlots.load())
        m_loadedSlots.store(index + 1);
    m_loadedMore.notify_all();
}

void CheckEngine::endLoadingCheck()
{
    std::lock_guard lock(m_loadMutex);
    m_loading.store(false);
    m_loadedMore.notify_all();
}

bool CheckEngine::awaitLoaded(int index)
{
    if (!m_loading.load() || index < m_loadedSlots.load())
        return true;
    std::unique_lock lock(m_loadMutex);
    m_loadedMore.wait(
        lock, [&] { return !m_loading.load() || index < m_loadedSlots.load() || m_stop.load(); });
    return !m_stop.load();
}

void CheckEngine::startCheckWorkers()
{
    if (m_stop)
        return;
    const int count = m_parts.options.takeWorkerCount();
    for (int i = 0; i < count; ++i) {
        {
            std::lock_guard lock(m_workerMutex);
            ++m_workers;
        }
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int failed = pthread_create(&thread, &attr, &CheckEngine::workerMain, this);
        pthread_attr_destroy(&attr);
        if (failed) {
            // A worker that cannot be started is left out; the others take its documents.
            std::lock_guard lock(m_workerMutex);
            if (--m_workers == 0)
                m_workersDone.notify_all();
        }
    }
}

// --- workers -------------------------------------------------------------------------------

void* CheckEngine::workerMain(void* engine)
{
    auto* self = static_cast<CheckEngine*>(engine);
    self->runWorker();
    // The last touch of the engine: once the count is down, a waiter may destroy it.
    std::lock_guard lock(self->m_workerMutex);
    if (--self->m_workers == 0)
        self->m_workersDone.notify_all();
    return nullptr;
}

void CheckEngine::runWorker()
{
    UrlSession session(transferSettings(), &m_share);
    t_workerSession = session.isOpen() ? &session : nullptr;
    struct Release {
        ~Release() { t_workerSession = nullptr; }
    } release;
    const int capacity = m_parts.table.capacity();
    for (int index = 0; index < capacity && !m_stop; ++index) {
        if (!awaitLoaded(index))
            break;
        if (m_parts.table.status(index) != DocumentStatus::Waiting)
            continue;
        if (!claim(index))
            continue;
        redrawRow(index);
        checkDocument(index);
        // Edited while it was checked: the edited document waits, and is checked now.
        if (slotReplaced(index) && m_parts.table.status(index) == DocumentStatus::Waiting)
            --index;
    }
}

bool CheckEngine::claim(int index)
{
    // Read before the claim: an edit that comes between makes the check's results go unused
    // (and the document is checked again), never the other way round.
    const uint32_t generation = m_parts.table.generation(index);
    std::string name = m_parts.table.displayName(index);
    std::lock_guard lock(m_claimMutex);
    const auto slot = static_cast<std::size_t>(index);
    // An edited document is Waiting while the worker of its old record still holds the slot.
    if (m_heldByWorker[slot] || !m_parts.table.claim(index))
        return false;
    m_heldByWorker[slot] = 1;
    m_lastChecked[index] = LastCheck{name, nowSeconds()};
    t_claim = ClaimStamp{index, generation, std::move(name)};
    m_claimed.push_back(index);
    return true;
}

bool CheckEngine::slotReplaced(int index) const
{
    return t_claim.index == index && m_parts.table.generation(index) != t_claim.generation;
}

void CheckEngine::dropReplacedCheck(int index)
{
    // The files this check may have written are removed: under the old record's name, and
    // under the slot's new name (the edit removed the files of the new record, which nobody
    // fetched yet while this check held the slot), unless another document has that name.
    const std::string names[] = {t_claim.name, m_parts.table.displayName(index)};
    for (const std::string& name : names) {
        bool taken = name.empty();
        for (int other = 0; other < m_parts.table.capacity() && !taken; ++other)
            taken = other != index && m_parts.table.isUsed(other) &&
                    m_parts.table.displayName(other) == name;
        if (taken)
            continue;
        for (const char* extension : {kContentExtension, kMiddleExtension, kTextExtension})
            removeFile(recordFilePath(m_parts.dataFolder, name, extension));
        removePreviousVersions(m_parts.dataFolder, name);
    }
    m_reasons.erase(index);
    m_failureRuns.erase(index);
    m_heldByWorker[static_cast<std::size_t>(index)] = 0;
}

std::vector<int> CheckEngine::takeClaimed()
{
    std::lock_guard lock(m_claimMutex);
    return std::exchange(m_claimed, {});
}

UrlSession* CheckEngine::sessionForCheck(int index, std::unique_ptr<UrlSession>& own)
{
    if (t_workerSession) {
        t_workerSession->setSettings(transferSettings());
        return t_workerSession;
    }
    own = std::make_unique<UrlSession>(transferSettings(), &m_share);
    if (own->isOpen())
        return own.get();
    // A session that cannot be had is an address that cannot be opened.
    failCheck(index, Failure::Unreachable, "no network session could be set up");
    return nullptr;
}

void CheckEngine::finishCheck(int index, DocumentStatus status, const std::string& reason)
{
    // A document retrieved again after its failure was told is told to be back, before its
    // status says so (a change's own entry comes first: recordChange ended the run).
    const bool retrieved = status == DocumentStatus::Ready || status == DocumentStatus::Checked ||
                           status == DocumentStatus::Changed;
    const bool back = retrieved && endFailureRun(index);
    if (back)
        logUnlessReplaced(index, ToldEvent::AvailableAgain);
    finishStatus(index, status, reason);
    if (back)
        tellUnlessReplaced(index, ToldEvent::AvailableAgain);
}

void CheckEngine::finishStatus(int index, DocumentStatus status, const std::string& reason)
{
    std::string name;
    if (status == DocumentStatus::Unavailable || !reason.empty())
        name = m_parts.table.displayName(index);
    std::lock_guard lock(m_claimMutex);
    if (slotReplaced(index)) {
        dropReplacedCheck(index);
        return;
    }
    if (status == DocumentStatus::Unavailable)
        m_reasons[index] = Reason{std::move(name), reason.empty() ? "unavailable" : reason};
    else if (status == DocumentStatus::Checked && !reason.empty())
        m_reasons[index] = Reason{std::move(name), reason};
    else
        m_reasons.erase(index);
    m_parts.table.setStatus(index, status);
    m_heldByWorker[static_cast<std::size_t>(index)] = 0;
}

std::string CheckEngine::statusReason(int index) const
{
    const std::string name = m_parts.table.displayName(index);
    std::lock_guard lock(m_claimMutex);
    const DocumentStatus status = m_parts.table.status(index);
    if (status != DocumentStatus::Unavailable && status != DocumentStatus::Checked)
        return {};
    const auto found = m_reasons.find(index);
    if (found == m_reasons.end() || found->second.name != name)
        return {};
    return found->second.text;
}

void CheckEngine::redrawRow(int index)
{
    m_parts.view.recordChanged(index);
}

void CheckEngine::waitForWorkers()
{
    std::unique_lock lock(m_workerMutex);
    m_workersDone.wait(lock, [this] { return m_workers == 0; });
}

bool CheckEngine::waitForWorkers(int timeoutMs)
{
    std::unique_lock lock(m_workerMutex);
    return m_workersDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_workers == 0; });
}

int CheckEngine::runningWorkers() const
{
    std::lock_guard lock(m_workerMutex);
    return m_workers;
}

void CheckEngine::checkDocument(int index)
{
    const auto kind = static_cast<DocumentKind>(m_parts.table.kind(index));
    // A link in place of one of the document's files would have the check read or replace
    // whatever it points to.
    const std::string linked =
        kind >= DocumentKind::WebPage && kind <= DocumentKind::LocalFile
            ? linkedDocumentFile(m_parts.dataFolder, m_parts.table.displayName(index))
            : std::string();
    if (!linked.empty())
        failCheck(index, Failure::Unusable, linkedFileReason(linked));
    else
        checkByKind(index, kind);
    // A check that stop() ended did not happen: its document waits with its old time; nor did
    // the check of a record that was replaced meanwhile.
    if (!slotReplaced(index) && !(m_stop && m_parts.table.status(index) == DocumentStatus::Waiting))
        m_parts.table.setLastCheck(index, nowText());
    redrawRow(index);
}

void CheckEngine::checkByKind(int index, DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::WebPage:
        checkWebDocument(index, true);
        break;
    case DocumentKind::WebFile:
        checkWebDocument(index, false);
        break;
    case DocumentKind::FtpFile:
        checkFtpFile(index);
        break;
    case DocumentKind::LocalFile:
        checkLocalFile(index);
        break;
    default: {
        // Not fetched: the status stays Retrieving, and only Check All marks it again.
        std::lock_guard lock(m_claimMutex);
        m_heldByWorker[static_cast<std::size_t>(index)] = 0;
        break;
    }
    }
}

// --- timers --------------------------------------------------------------------------------

void CheckEngine::armStartupTimers()
{
    m_parts.notified.clear();
    const OptionsRecord options = m_parts.options.get();
    if (options.periodicCheck == 1) {
        m_parts.timers.armTimer(kPeriodicTimer, periodicPeriodMs(options.checkIntervalMinutes));
        m_periodicTimerArmed = 1;
    }
    if (options.sendEmail == 1) {
        m_parts.timers.armTimer(kMailTimer, kMailPeriodMs);
        m_mailTimerArmed = 1;
    }
    if (options.startupCheck == 1)
        m_parts.timers.armTimer(kStartupTimer, kStartupDelayMs);
    m_parts.timers.armTimer(kScheduleTimer, kScheduleTickMs);
}

void CheckEngine::onViewTimer(int id)
{
    switch (id) {
    case kPeriodicTimer:
        checkAll(Sweep::Periodic);
        break;
    case kScheduleTimer:
        checkScheduled();
        break;
    case kMailTimer:
        runMailer();
        break;
    case kStartupTimer:
        m_parts.timers.stopTimer(kStartupTimer);
        checkAll(Sweep::Startup);
        break;
    default:
        break;
    }
}

void CheckEngine::applyTimerOptions()
{
    const OptionsRecord options = m_parts.options.get();
    if (options.periodicCheck == 1) {
        if (m_periodicTimerArmed == 1)
            m_parts.timers.stopTimer(kPeriodicTimer);
        m_parts.timers.armTimer(kPeriodicTimer, periodicPeriodMs(options.checkIntervalMinutes));
        m_periodicTimerArmed = 1;
    } else {
        if (m_periodicTimerArmed == 1)
            m_parts.timers.stopTimer(kPeriodicTimer);
        m_periodicTimerArmed = 0;
    }
    if (options.sendEmail == 1) {
        m_parts.timers.armTimer(kMailTimer, kMailPeriodMs);
        m_mailTimerArmed = 1;
    } else {
        if (m_mailTimerArmed == 1)
            m_parts.timers.stopTimer(kMailTimer);
        m_mailTimerArmed = 0;
    }
}

void CheckEngine::saveOnExit()
{
    deleteTempFiles(m_parts.dataFolder);
    saveAllRecordsOnExit(m_parts.table, m_parts.dataFolder);
    std::unordered_set<std::string> names;
    for (int i = 0; i < m_parts.table.capacity(); ++i)
        if (m_parts.table.isUsed(i))
            names.insert(m_parts.table.displayName(i));
    m_digests.save(names);
}

} // namespace sentorix
