// The windowed monitor's figures, each run in a fresh child process (so memory and caches of
// one run never count in another), on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise. Alternating runs, medians:
//   start-up to the first painted list with `docs` documents, beside an empty DataFolder;
//   sorting those rows by a heading (alternating Name and Status), with the repaint;
//   resident memory of the running monitor with them, beside the empty one;
//   the longest gap between two ticks of a 10 ms UI-thread timer during a Check All of
//   `pages` documents served by a local HTTP server (tests/peers/http_server.py).
// Usage: bench_monitor [docs=5000] [pages=1000] [rounds=5]
#include "core/check/MonitorSession.h"
#include "core/store/DocumentRecord.h"
#include "core/store/DocumentTable.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"
#include "monitor/QtMonitorView.h"
#include "monitor/SentorixApp.h"
#include "monitor/SentorixView.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace sentorix;

void writeRecords(const std::string& folder, int count, const std::string& base)
{
    // The records are put into one table and each is saved right after its put. With a count of 0
    // only the options below are written, which gives the empty DataFolder that start-up is
    // compared against.
    DocumentTable table;
    for (int i = 0; i < count; ++i) {
        DocumentRecord record{};
        // Names are zero-padded to five digits, for example "Document 00042", so they sort by name
        // in numeric order up to 99999 documents.
        std::snprintf(record.displayName, sizeof record.displayName, "Document %05d", i);
        std::snprintf(record.location, sizeof record.location, "%s/page%d.html", base.c_str(), i);
        record.kind = static_cast<int32_t>(DocumentKind::WebPage);
        // Every third record is Changed and the rest are Checked (0, 3 and 6 are Changed; 1, 2, 4
        // and 5 are Checked), so a sort by Status has two groups to order.
        record.status =
            static_cast<int32_t>(i % 3 == 0 ? DocumentStatus::Changed : DocumentStatus::Checked);
        // The day runs from 1 to 28, the minute is i % 60 and the second is (i * 7) % 60. For i =
        // 9 that gives day 10, minute 09 and second 03.
        std::snprintf(record.lastCheck, sizeof record.lastCheck, "2026/12/%02d [10:%02d:%02d]",
                      1 + i % 28, i % 60, (i * 7) % 60);
        table.put(i, record);
        saveRecord(table, i, folder);
    }
    // No timer of the monitor's own starts a check during a measurement.
    OptionsStore options;
    OptionsRecord o = options.get();
    o.periodicCheck = 0;
    o.startupCheck = 0;
    o.sendEmail = 0;
    // Five workers matches the "5 workers" printed in the Check All summary in main.
    o.workerThreads = 5;
    options.set(o);
    saveOptions(options, folder);
}

// An event filter that notes whether any Paint event has reached the watched object.
class FirstPaint final : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // The base filter returns false, so the Paint event still reaches the viewport and is
        // drawn.
        return QObject::eventFilter(watched, event);
    }
};

// The process id in the instance name gives each child run a name of its own. Data and install
// folders are both the given folder.
CSentorixApp::Settings settingsFor(const std::string& folder)
{
    CSentorixApp::Settings settings;
    settings.instanceName =
        QStringLiteral("sentorix-bench-%1").arg(QCoreApplication::applicationPid());
    settings.dataFolder = folder;
    settings.installFolder = folder;
    settings.silent = true;
    return settings;
}

// Takes the values by copy, so the caller's vector keeps its order. For an even count this is the
// upper middle: {1, 2, 3, 4} gives 3. An empty vector gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns the number that follows `field` on its line of /proc/self/status, in kB as the kernel
// writes it. For example, "VmRSS:   123456 kB" gives 123456. Returns -1 when no line starts with
// the field.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Child: start the monitor on `folder`, wait for the list's first paint, then sort.
int childStart(const std::string& folder)
{
    // The clock starts before the app is built, so the start-up time includes construction and
    // initInstance.
    QElapsedTimer clock;
    clock.start();
    CSentorixApp monitor(settingsFor(folder));
    // A non-zero exit makes runChild report a failed run and drop this run's values.
    if (monitor.initInstance({}) != CSentorixApp::Start::Running)
        return 1;
    FirstPaint paint;
    monitor.listView()->viewport()->installEventFilter(&paint);
    // Pumps events in 5 ms slices until the viewport has painted once. After 60 s it gives up and
    // reports about 60000 ms.
    while (!paint.painted && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double startMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // Resident memory is read right after the first paint, before any sort.
    std::printf("start %.2f\nrss %ld\n", startMs, statusKiB("VmRSS:"));
    // Six sorts run: even passes sort by Name and odd passes by Status, so each heading is timed
    // three times.
    for (int sort = 0; sort < 6; ++sort) {
        QElapsedTimer sortClock;
        sortClock.start();
        monitor.session()->list().sortByColumn(sort % 2 == 0 ? kNameColumn : kStatusColumn);
        // repaint() paints at once, unlike update(), so each sort time includes drawing the
        // reordered rows.
        monitor.listView()->viewport()->repaint();
        std::printf("sort %.2f\n", static_cast<double>(sortClock.nsecsElapsed()) / 1e6);
    }
    // The high-water mark is read after the sorts, so the peak includes them.
    std::printf("hwm %ld\n", statusKiB("VmHWM:"));
    return 0;
}

// Child: Check All over the folder's documents; the longest gap between 10 ms ticks.
int childCheck(const std::string& folder)
{
    CSentorixApp monitor(settingsFor(folder));
    if (monitor.initInstance({}) != CSentorixApp::Start::Running)
        return 1;
    // Events already queued by start-up are handled before the clock and the ticks begin, so they
    // do not show up as a gap.
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    // A precise timer keeps the 10 ms interval close to 10 ms, so longer gaps come from a busy UI
    // thread.
    tick.setTimerType(Qt::PreciseTimer);
    // Keeps the largest interval between two timeouts. An 80 ms gap means the thread was held for
    // about 70 ms past a tick.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(10);
    CheckEngine& engine = monitor.session()->engine();
    // `last` is reset just before checkAll, so the first gap counts from the start of the check.
    last = clock.nsecsElapsed();
    engine.checkAll();
    // Waits until no worker runs and the view has no reports left to handle, with a limit of 10
    // minutes.
    while ((engine.runningWorkers() > 0 || monitor.view()->pendingReports() > 0) &&
           clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // clock.elapsed() is in ms and is shown as seconds. longest is in ns and is shown as ms.
    std::printf("check %.3f\ngap %.2f\nhwm %ld\n", static_cast<double>(clock.elapsed()) / 1000.0,
                static_cast<double>(longest) / 1e6, statusKiB("VmHWM:"));
    return 0;
}

// Runs this program as a child and collects its "name value" lines.
std::multimap<std::string, double> runChild(const QString& mode, const std::string& folder)
{
    QProcess child;
    // The child's stderr passes straight to this process, while stdout is captured for parsing.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), mode, QString::fromStdString(folder)});
    std::multimap<std::string, double> values;
    // A timeout of 15 minutes or a non-zero exit returns an empty map, so that run adds nothing to
    // any median.
    if (!child.waitForFinished(900000) || child.exitCode() != 0) {
        std::fprintf(stderr, "a %s run failed\n", qPrintable(mode));
        return values;
    }
    // Only lines of exactly two space-separated parts are kept, for example "sort 12.34". A name
    // that repeats, such as the six "sort" lines, keeps every value.
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.emplace(parts[0].toStdString(), parts[1].toDouble());
    }
    return values;
}

// Appends every value stored under `name`, leaving `into` unchanged when there are none.
void collect(const std::multimap<std::string, double>& from, const std::string& name,
             std::vector<double>& into)
{
    const auto [first, last] = from.equal_range(name);
    for (auto it = first; it != last; ++it)
        into.push_back(it->second);
}

} // namespace

int main(int argc, char** argv)
{
    // This is set before any application object exists. Children started through QProcess inherit
    // the environment, so they use the same platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The child form has exactly three arguments. "start" picks childStart, and any other mode
    // runs childCheck.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        // Only the child creates a QApplication, because it builds widgets. The parent only spawns
        // processes.
        QApplication app(argc, argv);
        return std::strcmp(argv[2], "start") == 0 ? childStart(argv[3]) : childCheck(argv[3]);
    }
    QCoreApplication app(argc, argv);
    // std::atoi turns a non-numeric argument into 0.
    const int docs = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int pages = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    test::TempDir full;
    test::TempDir empty;
    writeRecords(full.path(), docs, "http://127.0.0.1:9");
    writeRecords(empty.path(), 0, "");

    std::vector<double> startFull, startEmpty, sorts, rssFull, rssEmpty, hwmFull;
    // Each round runs a full child and then an empty one, so slow drift in the machine falls on
    // both alike.
    for (int round = 0; round < rounds; ++round) {
        const auto a = runChild(QStringLiteral("start"), full.path());
        const auto b = runChild(QStringLiteral("start"), empty.path());
        collect(a, "start", startFull);
        collect(a, "sort", sorts);
        collect(a, "rss", rssFull);
        collect(a, "hwm", hwmFull);
        collect(b, "start", startEmpty);
        collect(b, "rss", rssEmpty);
    }
    std::printf("start-up to the first painted list: %d documents median %.1f ms, empty %.1f ms "
                "(%d alternating runs each)\n",
                docs, median(startFull), median(startEmpty), rounds);
    // The sorts from every round are pooled: 5 rounds give 30 values.
    std::printf("sort of %d rows by a heading with the repaint: median %.1f ms, max %.1f ms "
                "(%zu sorts)\n",
                docs, median(sorts),
                sorts.empty() ? 0 : *std::max_element(sorts.begin(), sorts.end()), sorts.size());
    // The values are in KiB and are divided by 1024 to show MiB.
    std::printf("resident memory after start-up: %d documents %.1f MiB, empty %.1f MiB; peak "
                "with %d documents and the sorts %.1f MiB\n",
                docs, median(rssFull) / 1024, median(rssEmpty) / 1024, docs,
                median(hwmFull) / 1024);

    // --- the UI thread during a Check All over a local HTTP server ---
    test::TempDir site;
    // Every page has the same 16 KiB body, so each retrieval moves the same amount of data.
    const std::string body(16 * 1024, 'x');
    for (int i = 0; i < pages; ++i)
        test::writeFile(site.file("page" + std::to_string(i) + ".html"), body);
    test::PeerProcess server("http_server.py", {"--root", site.path()});
    if (!server.start()) {
        std::fprintf(stderr, "the HTTP server did not start\n");
        return 1;
    }
    std::vector<double> gaps, times, hwm;
    // Half as many rounds as start-up, but at least one: 5 gives 2 and 1 gives 1.
    const int checkRounds = std::max(1, rounds / 2);
    for (int round = 0; round < checkRounds; ++round) {
        // A new DataFolder each round: every check is a first retrieval.
        test::TempDir checked;
        // Each location points at the server's port with a path pageN.html, which is a file the
        // site folder holds.
        writeRecords(checked.path(), pages, "http://127.0.0.1:" + std::to_string(server.port()));
        const auto c = runChild(QStringLiteral("check"), checked.path());
        collect(c, "gap", gaps);
        collect(c, "check", times);
        collect(c, "hwm", hwm);
    }
    std::printf("Check All of %d documents (16 KiB pages, 5 workers): median %.2f s; longest gap "
                "between 10 ms UI ticks: median %.1f ms, max %.1f ms (%d runs); peak memory %.1f "
                "MiB\n",
                pages, median(times), median(gaps),
                gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()), checkRounds,
                median(hwm) / 1024);
    return 0;
}
