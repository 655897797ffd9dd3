// Web pages rendered by the real headless chromium before they are compared, served by the real
// HTTP peer: text that only a script writes, a script that changes a word, pages that never
// settle, a browser that dies, a stop while a page renders, and the refusals that start no
// browser at all. After every check no process of the browser is left and no profile folder.
#include "CheckHarness.h"

#include "platform/HeadlessBrowser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace sentorix::test
{
namespace
{

// The pids of processes whose command line names `text`.
std::vector<int> processesNaming(const std::string& text)
{
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/cmdline";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string cmdline;
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            cmdline.append(buffer, static_cast<std::size_t>(got));
        close(fd);
        if (cmdline.find(text) != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// The browser profile folders in `folder` (the test's $TMPDIR, which holds the harness's
// folders too).
std::vector<std::string> profileFolders(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.starts_with(kBrowserProfilePrefix))
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

constexpr const char* kRenderedWatch = R"({"version": 1, "text": true, "render": true})";
constexpr const char* kFetchedWatch = R"({"version": 1, "text": true})";

// A page whose sentence exists only once its script ran (after a timer, so the browser's
// virtual time has to run the page's timers too); the source holds the sentence in pieces.
std::string scriptedPage(const std::string& word)
{
    return "<html><body><h1>News</h1><p id=t>loading</p><script>setTimeout(function(){"
           "document.getElementById('t').textContent='The river is ' + '" +
           word + "' + '.';}, 300);</script></body></html>";
}

class Render : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Not skipped without the browser: a machine that runs the tests has it.
        ASSERT_FALSE(findBrowser().empty()) << "chromium is not installed (scripts/install-deps)";
        ASSERT_TRUE(m_server.start());
        m_tmp.emplace("TMPDIR", m_profiles.path().c_str());
        m_homeVariable.emplace("HOME", m_home.path().c_str());
    }
    void TearDown() override
    {
        if (!m_tmp)
            return;
        // Nothing of any browser is left: no process naming this test's profile folders, and
        // no folder.
        EXPECT_TRUE(processesNaming(m_profiles.path()).empty());
        EXPECT_TRUE(profileFolders(m_profiles.path()).empty());
        // Nothing a page made the browser download reached the user's home.
        EXPECT_TRUE(listFolder(m_home.path()).empty()) << listFolder(m_home.path()).front();
    }

    // A web page named `name` served as `path`, watched with `watchJson`.
    int addPage(EngineHarness& h, const std::string& name, const std::string& path,
                const std::string& watchJson)
    {
        writeFile(h.dataFolder + "/" + name + ".watch", watchJson);
        DocumentSpec spec;
        spec.name = name;
        spec.location = m_server.url(path);
        return h.add(spec);
    }
    static void setRenderSeconds(EngineHarness& h, long seconds)
    {
        SessionSettings settings = testSessionSettings();
        settings.bounds.renderSeconds = seconds;
        h.engine->setSessionSettings(settings);
    }
    static std::string stored(const EngineHarness& h, const std::string& name)
    {
        const std::string path = h.dataFolder + "/" + name + ".text";
        return exists(path) ? readFile(path) : "<missing>";
    }
    static std::string reason(EngineHarness& h, int index) { return h.engine->statusReason(index); }

    HttpPeer m_server;
    TempDir m_profiles;
    std::optional<ScopedEnvironment> m_tmp;
    TempDir m_home;
    std::optional<ScopedEnvironment> m_homeVariable;
};

TEST_F(Render, TextThatAScriptWritesIsComparedOnlyWhenRendered)
{
    EngineHarness h;
    setRenderSeconds(h, 3);
    m_server.put("news.html", scriptedPage("calm"));
    const int rendered = addPage(h, "rendered", "news.html", kRenderedWatch);
    const int fetched = addPage(h, "fetched", "news.html", kFetchedWatch);

    ASSERT_EQ(h.check(rendered), DocumentStatus::Ready) << reason(h, rendered);
    EXPECT_EQ(stored(h, "rendered"), "News\nThe river is calm.\n");
    ASSERT_EQ(h.check(fetched), DocumentStatus::Ready) << reason(h, fetched);
    EXPECT_EQ(stored(h, "fetched"), "News\nloading\n");

    // The same page again renders the same text; a script that writes another word is told.
    EXPECT_EQ(h.check(rendered), DocumentStatus::Checked) << reason(h, rendered);
    m_server.put("news.html", scriptedPage("rising"));
    EXPECT_EQ(h.check(rendered), DocumentStatus::Changed) << reason(h, rendered);
    EXPECT_EQ(stored(h, "rendered"), "News\nThe river is rising.\n");
    ASSERT_EQ(h.hooks.told().size(), 1u);
    EXPECT_EQ(h.hooks.told()[0].summary, "- The river is calm.\n+ The river is rising.");
}

// A page whose timers never stop is taken when its virtual time is up; one whose script never
// returns, and a download the browser never shows, are killed at the wall-clock bound.
TEST_F(Render, APageThatNeverSettlesIsCutAtTheBound)
{
    const struct {
        const char* script;
        DocumentStatus status;
        const char* reason;
        const char* text;
        const char* orReason; // another reason the browser may give, or null
    } cases[] = {
        {"var n=0; setInterval(function(){document.getElementById('t').textContent='tick '+"
         "(++n > 5 ? 'many' : n);}, 100);",
         DocumentStatus::Ready, "", "tick many\n", nullptr},
        {"document.getElementById('t').textContent='busy'; while (true) {}",
         DocumentStatus::Unavailable, "the page did not finish rendering in 2 s", "<missing>",
         nullptr},
        // The browser either waits on the download until it is killed, or gives it up itself.
        {nullptr, DocumentStatus::Unavailable, "the page did not finish rendering in 2 s",
         "<missing>", "the page could not be loaded (net::ERR_ABORTED)"},
    };
    for (const auto& c : cases) {
        EngineHarness h;
        setRenderSeconds(h, 2);
        // A script of null is a download: the browser never shows a page.
        const std::string path = c.script ? "busy.html" : "busy.bin";
        m_server.put(path, std::string("<html><body><p id=t>start</p><script>") +
                               (c.script ? c.script : "") + "</script></body></html>");
        const int index = addPage(h, "busy", path, kRenderedWatch);
        EXPECT_EQ(h.check(index), c.status) << (c.script ? c.script : "download");
        const std::string given = reason(h, index);
        if (!c.orReason || given != c.orReason) {
            EXPECT_EQ(given, c.reason) << (c.script ? c.script : "download");
        }
        EXPECT_EQ(stored(h, "busy"), c.text) << (c.script ? c.script : "download");
        EXPECT_TRUE(processesNaming(m_profiles.path()).empty())
            << (c.script ? c.script : "download");
        EXPECT_TRUE(h.tempFiles().empty()) << (c.script ? c.script : "download");
    }
}

// A browser that dies without printing the page, its helpers left running or not, ends the check
// Unavailable and leaves nothing behind.
TEST_F(Render, ABrowserThatDiesEndsTheCheckUnavailable)
{
    const std::string real = findBrowser();
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"exits at once", "exit 3\n"},
        // The browser runs on in the background (printing nowhere) while its starter is killed.
        {"killed while rendering",
         "\"" + real + "\" \"$@\" >/dev/null &\nsleep 1\nkill -KILL $$\n"},
    };
    for (const auto& c : cases) {
        TempDir bin;
        const std::string wrapper = bin.file("chromium");
        writeFile(wrapper, "#!/bin/sh\n" + c.script);
        ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
        ScopedEnvironment browser(kBrowserEnvironment, wrapper.c_str());
        EngineHarness h;
        setRenderSeconds(h, 8);
        m_server.put("news.html", scriptedPage("calm"));
        const int index = addPage(h, "news", "news.html", kRenderedWatch);
        EXPECT_EQ(h.check(index), DocumentStatus::Unavailable) << c.name;
        EXPECT_TRUE(reason(h, index).starts_with("the browser ended without the page"))
            << c.name << ": " << reason(h, index);
        EXPECT_FALSE(h.hasContent(index)) << c.name;
        EXPECT_TRUE(processesNaming(m_profiles.path()).empty()) << c.name;
    }
}

// A page the browser cannot load is told with the browser's own network error.
// The browser renders an error page like any other page: the server's answer is learnt first,
// and a page that cannot be had ends Unavailable as an unrendered one does, no browser started.
TEST_F(Render, APageThatCannotBeLoadedIsUnavailable)
{
    const struct {
        std::string location;
        const char* reason;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/news.html", "connection refused"},
        {m_server.url("no-such-page.html"), "HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EngineHarness h;
        setRenderSeconds(h, 3);
        writeFile(h.dataFolder + "/gone.watch", kRenderedWatch);
        DocumentSpec spec;
        spec.name = "gone";
        spec.location = c.location;
        const int index = h.add(spec);
        EXPECT_EQ(h.check(index), DocumentStatus::Unavailable);
        EXPECT_EQ(reason(h, index), c.reason);
        EXPECT_TRUE(profileFolders(m_profiles.path()).empty());
    }
}

TEST_F(Render, AStopEndsTheBrowserAtOnce)
{
    EngineHarness h;
    // Without the stop the check would end Unavailable only after half a minute.
    setRenderSeconds(h, 30);
    m_server.put("busy.html", "<html><body><script>while (true) {}</script></body></html>");
    const int index = addPage(h, "busy", "busy.html", kRenderedWatch);
    std::thread stopper([&h, this] {
        // Stopped once the browser runs (its profile folder exists), or after ten seconds.
        for (int i = 0; i < 200 && profileFolders(m_profiles.path()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        h.engine->stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(h.check(index), DocumentStatus::Waiting) << reason(h, index);
    // Ended by the stop, well before the render bound would have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    stopper.join();
}

// What starts no browser: a missing chromium, a page with a login, an address that is not
// http or https.
TEST_F(Render, RefusalsStartNoBrowser)
{
    const struct {
        const char* name;
        const char* browser; // $SENTORIX_CHROMIUM; null: as found
        std::string location;
        const char* user;
        const char* reason;
    } cases[] = {
        {"not installed", "/nonexistent/chromium", m_server.url("a.html"), "",
         "rendering needs the chromium package"},
        {"a login", nullptr, m_server.url("a.html"), "owner",
         "rendering a page with a login is not supported"},
        {"a local file", nullptr, "file:///etc/hostname", "",
         "only http and https pages can be rendered"},
        {"a script address", nullptr, "javascript:alert(1)", "",
         "only http and https pages can be rendered"},
    };
    m_server.put("a.html", "<html><body>a</body></html>");
    for (const auto& c : cases) {
        std::optional<ScopedEnvironment> browser;
        if (c.browser)
            browser.emplace(kBrowserEnvironment, c.browser);
        EngineHarness h;
        writeFile(h.dataFolder + "/page.watch", kRenderedWatch);
        DocumentSpec spec;
        spec.name = "page";
        spec.location = c.location;
        spec.userName = c.user;
        spec.password = *c.user ? "secret" : "";
        const int index = h.add(spec);
        EXPECT_EQ(h.check(index), DocumentStatus::Unavailable) << c.name;
        EXPECT_EQ(reason(h, index), c.reason) << c.name;
        EXPECT_TRUE(profileFolders(m_profiles.path()).empty()) << c.name;
    }
}

} // namespace
} // namespace sentorix::test
