// A failing document told once and once more when it is back, after the tries of its watch
// settings; the summary each told change carries; and which documents each tick checks.
#include "CheckHarness.h"

#include "core/check/ChangeSummary.h"
#include "core/check/Schedule.h"
#include "core/store/DesktopSettings.h"
#include "core/store/MailSettingsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace sentorix::test
{
namespace
{

std::string messageLog(const EngineHarness& h)
{
    return exists(h.dataFolder + "/Postavo.msg") ? readFile(h.dataFolder + "/Postavo.msg") : "";
}

int occurrences(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Mail on for both events, so every told event leaves its entry.
void mailEverything(EngineHarness& h)
{
    MailSettings settings{};
    settings.sendOnChange = 1;
    settings.sendOnUnavailable = 1;
    h.mail.set(settings);
    h.engine->setMailTimerArmed(true);
    OptionsRecord options = h.options.get();
    options.soundOnUnavailable = 1;
    options.soundOnChange = 1;
    h.options.set(options);
}

class FailureRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        mailEverything(h);
    }
    int addPage(const std::string& path, const std::string& watchJson = {})
    {
        DocumentSpec spec;
        spec.name = "page";
        spec.location = m_server.url(path);
        if (!watchJson.empty())
            writeFile(h.dataFolder + "/page.watch", watchJson);
        return h.add(spec);
    }
    HttpPeer m_server;
    EngineHarness h;
};

// Five failed checks in a row, then back: with failures told once there is one Unavailable entry
// and one "Available again"; without, every failure is told and the return is not.
TEST_F(FailureRun, FailingFiveTimesThenBackIsToldOnceEachWay)
{
    for (const bool once : {true, false}) {
        SCOPED_TRACE(once ? "told once" : "told every time");
        EngineHarness local;
        mailEverything(local);
        local.engine->setTellFailuresOnce(once);
        DocumentSpec spec;
        spec.name = "page";
        spec.location = m_server.url(std::string("flaky-") + (once ? "1" : "0") + ".html");
        m_server.put(std::string("flaky-") + (once ? "1" : "0") + ".html", "<p>up</p>");
        const int index = local.add(spec);
        ASSERT_EQ(local.check(index), DocumentStatus::Ready);

        m_server.remove(std::string("flaky-") + (once ? "1" : "0") + ".html");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(local.check(index), DocumentStatus::Unavailable) << "check " << i;
            EXPECT_EQ(local.engine->statusReason(index), "HTTP 404 Not Found");
        }
        m_server.put(std::string("flaky-") + (once ? "1" : "0") + ".html", "<p>up</p>");
        EXPECT_EQ(local.check(index), DocumentStatus::Checked);
        // Back, and failing again later: told again, as a new failure.
        m_server.remove(std::string("flaky-") + (once ? "1" : "0") + ".html");
        EXPECT_EQ(local.check(index), DocumentStatus::Unavailable);

        const std::string log = messageLog(local);
        EXPECT_EQ(occurrences(log, "Unable to retrieve: page"), once ? 2 : 6) << log;
        EXPECT_EQ(occurrences(log, "Available again: page"), once ? 1 : 0) << log;
        EXPECT_EQ(local.sound.played().size(), once ? 2u : 6u);
        int back = 0;
        for (const ToldNotice& notice : local.hooks.told())
            back += notice.event == ToldEvent::AvailableAgain ? 1 : 0;
        EXPECT_EQ(back, once ? 1 : 0);
    }
}

// A failure is told only once the run of failed checks reaches the document's tries.
TEST_F(FailureRun, TriesDelayTheFailureUntilTheRunReachesThem)
{
    h.engine->setTellFailuresOnce(true);
    m_server.put("tries.html", "<p>up</p>");
    const int index = addPage("tries.html", R"({"version": 1, "tries": 3})");
    ASSERT_EQ(h.check(index), DocumentStatus::Ready);
    m_server.remove("tries.html");
    const int toldAfter[] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.check(index), DocumentStatus::Unavailable);
        EXPECT_EQ(occurrences(messageLog(h), "Unable to retrieve: page"), toldAfter[i])
            << "after failure " << i + 1;
    }
    // Back before the tries were reached: nothing was told, so nothing is told back.
    m_server.put("tries.html", "<p>up</p>");
    EXPECT_EQ(h.check(index), DocumentStatus::Checked);
    m_server.remove("tries.html");
    EXPECT_EQ(h.check(index), DocumentStatus::Unavailable);
    m_server.put("tries.html", "<p>up</p>");
    EXPECT_EQ(h.check(index), DocumentStatus::Checked);
    EXPECT_EQ(occurrences(messageLog(h), "Available again: page"), 1) << messageLog(h);
}

// A document loaded Unavailable was told before this run: failing again is not told, coming back
// is.
TEST_F(FailureRun, LoadedUnavailableCountsAsAlreadyTold)
{
    h.engine->setTellFailuresOnce(true);
    DocumentSpec spec;
    spec.name = "page";
    spec.location = m_server.url("never-there.html");
    spec.status = DocumentStatus::Unavailable;
    const int index = h.add(spec);
    // Checked as a request does it: marked Waiting from the status it was loaded with.
    h.engine->checkAll();
    h.settle();
    EXPECT_EQ(h.table.status(index), DocumentStatus::Unavailable);
    EXPECT_EQ(messageLog(h), "");
    m_server.put("never-there.html", "<p>here</p>");
    EXPECT_EQ(h.check(index), DocumentStatus::Ready);
    EXPECT_EQ(occurrences(messageLog(h), "Available again: page"), 1);
}

// A told change carries what changed: in its MessageLog entry and in the notice.
TEST_F(FailureRun, ChangeIsToldWithItsSummary)
{
    const struct {
        const char* before;
        const char* after;
        int countMode;
        std::vector<std::string> summary;
    } cases[] = {
        {"<p>one</p>\n<p>two</p>\n",
         "<p>one</p>\n<p>three</p>\n",
         0,
         {"- <p>two</p>", "+ <p>three</p>"}},
        {"new new", "new new new", 1, {"count 2 -> 3"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        EngineHarness local;
        mailEverything(local);
        const std::string path = "summary-" + std::to_string(n++) + ".html";
        m_server.put(path, c.before);
        DocumentSpec spec;
        spec.name = "page";
        spec.location = m_server.url(path);
        spec.countMode = c.countMode;
        spec.countString = "new";
        const int index = local.add(spec);
        ASSERT_EQ(local.check(index), DocumentStatus::Ready);
        m_server.put(path, c.after);
        ASSERT_EQ(local.check(index), DocumentStatus::Changed);
        std::string lines;
        std::string entryLines;
        for (const std::string& line : c.summary) {
            lines += (lines.empty() ? "" : "\n") + line;
            entryLines += line + "\r\r\n";
        }
        EXPECT_NE(messageLog(local).find("Changed: page\r\r\n" + spec.location + "\r\r\n" +
                                         entryLines + "\r\r\n"),
                  std::string::npos)
            << messageLog(local);
        ASSERT_EQ(local.hooks.told().size(), 1u);
        EXPECT_EQ(local.hooks.told()[0].summary, lines);
    }
}

// A document's own sound on change is played in place of the common one.
TEST_F(FailureRun, OwnSoundOnChange)
{
    m_server.put("sound.html", "<p>one</p>");
    const int index = addPage("sound.html", R"({"version": 1, "sound": "/usr/share/bell.oga"})");
    ASSERT_EQ(h.check(index), DocumentStatus::Ready);
    m_server.put("sound.html", "<p>two</p>");
    ASSERT_EQ(h.check(index), DocumentStatus::Changed);
    EXPECT_EQ(h.sound.played(), std::vector<std::string>{"bell.oga"});
}

TEST(ChangeSummary, BoundedAndPrintable)
{
    const std::string longLine(10'000'000, 'x');
    const struct {
        std::string before;
        std::string after;
        std::vector<std::string> summary;
    } cases[] = {
        {"a\nb\n", "a\nb\n", {}},
        {"a\nb\n", "a\nc\nd\n", {"- b", "+ c", "+ d"}},
        // At most five lines.
        {"", "1\n2\n3\n4\n5\n6\n7\n", {"+ 1", "+ 2", "+ 3", "+ 4", "+ 5"}},
        // A line of ten million characters is cut to 160.
        {"short\n",
         longLine + "\n",
         {"- short", "+ " + std::string(kSummaryLineChars - 3, 'x') + "..."}},
        // Control bytes and markup stay text; an escape cannot reach a terminal or a mail.
        {"", "\x1b[31mred <b>&amp;\x07\n", {"+ ?[31mred <b>&amp;?"}},
        {std::string("bin\0ary", 7),
         std::string("bin\0ari", 7),
         {"binary content changed (7 -> 7 bytes)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.substr(0, 40));
        EXPECT_EQ(summarizeTextChange(c.before, c.after), c.summary);
    }
    EXPECT_EQ(summarizeCountChange(3, 5), std::vector<std::string>{"count 3 -> 5"});
}

TEST(Schedule, WhichSweepTakesWhichDocument)
{
    WatchSettings plain;
    WatchSettings own;
    own.everyMinutes = 120;
    WatchSettings manual;
    manual.manual = true;
    const struct {
        const WatchSettings& settings;
        bool checkAll, periodic, startup;
    } cases[] = {
        {plain, true, true, true},
        {own, true, false, true},
        {manual, true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sweepTakes(Sweep::CheckAll, c.settings), c.checkAll);
        EXPECT_EQ(sweepTakes(Sweep::Periodic, c.settings), c.periodic);
        EXPECT_EQ(sweepTakes(Sweep::Startup, c.settings), c.startup);
    }
    const struct {
        const WatchSettings& settings;
        std::time_t sinceLast;
        bool due;
    } due[] = {
        {own, 0, false},        {own, 119 * 60 + 59, false}, {own, 120 * 60, true},
        {own, 3 * 86400, true}, {plain, 86400, false},       {manual, 86400, false},
    };
    for (const auto& c : due)
        EXPECT_EQ(scheduledDue(c.settings, 1000, 1000 + c.sinceLast), c.due) << c.sinceLast;
}

// A clock the test moves.
class MovingClock final : public Clock
{
public:
    std::tm localNow() const override
    {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 13;
        t.tm_hour = 8;
        t.tm_min = minutes;
        t.tm_isdst = -1;
        return t;
    }
    int minutes = 0;
};

// The schedule tick checks a document with its own interval when it is due, and no other.
TEST_F(FailureRun, ScheduleTickChecksOnlyWhatIsDue)
{
    MovingClock clock;
    EngineHarness timed;
    CheckEngineParts parts = timed.engine->parts();
    timed.engine.reset();
    parts.clock = &clock;
    timed.engine = std::make_unique<CheckEngine>(parts);
    timed.engine->setSessionSettings(testSessionSettings());
    m_server.put("every.html", "<p>every</p>");
    m_server.put("plain.html", "<p>plain</p>");
    writeFile(timed.dataFolder + "/every.watch", R"({"version": 1, "everyMinutes": 30})");
    DocumentSpec every;
    every.name = "every";
    every.location = m_server.url("every.html");
    DocumentSpec plain;
    plain.name = "plain";
    plain.location = m_server.url("plain.html");
    const int e = timed.add(every);
    const int p = timed.add(plain);
    ASSERT_EQ(timed.check(e), DocumentStatus::Ready);
    ASSERT_EQ(timed.check(p), DocumentStatus::Ready);
    timed.engine->takeClaimed();

    const struct {
        int minutes;
        bool checked;
    } ticks[] = {{10, false}, {29, false}, {30, true}, {45, false}, {60, true}};
    for (const auto& tick : ticks) {
        clock.minutes = tick.minutes;
        timed.engine->onViewTimer(kScheduleTimer);
        timed.settle();
        const std::vector<int> claimed = timed.engine->takeClaimed();
        EXPECT_EQ(claimed, tick.checked ? std::vector<int>{e} : std::vector<int>{})
            << "at minute " << tick.minutes;
    }
    // The periodic tick leaves the document with its own interval to the schedule.
    timed.engine->onViewTimer(kPeriodicTimer);
    timed.settle();
    EXPECT_EQ(timed.engine->takeClaimed(), std::vector<int>{p});
}

TEST(DesktopSettings, FlagsAreReadFromTheGeneralSection)
{
    TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_TRUE(readDesktopFlag(kTellFailuresOnceKey, true)) << "no file";
    std::filesystem::create_directories(config.path() + "/Tarnwick");
    const struct {
        const char* file;
        bool value;
    } cases[] = {
        {"[General]\ntellFailuresOnce=false\n", false},
        {"[General]\r\ntellFailuresOnce = true\r\n", true},
        {"[Other]\ntellFailuresOnce=false\n", true},
        {"[General]\ntellFailuresOnce=maybe\n", true},
        {"tellFailuresOnce=false\n", true},
    };
    for (const auto& c : cases) {
        writeFile(config.path() + "/Tarnwick/Sentorix.ini", c.file);
        EXPECT_EQ(readDesktopFlag(kTellFailuresOnceKey, true), c.value) << c.file;
    }
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace sentorix::test
