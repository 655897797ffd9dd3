/*
 * Renders an http or https page in a headless chromium and passes the serialized DOM it prints to
 * a sink. findBrowser locates the program, while renderableUrl and browserArguments check the
 * address and build the command line, taking the proxy from the environment. renderPage runs the
 * browser in its own process group with a throwaway profile folder as its home. It reads the
 * browser's output and error streams under a wall-clock deadline, a size bound and a stop flag. It
 * then kills the group and every helper naming the profile, and maps how the browser ended to a
 * RenderResult with a reason.
 */
#include "platform/HeadlessBrowser.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <thread>

// The process's environment is copied into the browser's, with its home and XDG folders replaced.
extern char** environ;

namespace sentorix
{

namespace
{

using Clock = std::chrono::steady_clock;

// True only for a regular file that the real user may execute; a directory or a missing path gives
// false.
bool executable(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Printable ASCII without blanks: what may follow a switch of the browser's command line.
bool plainText(std::string_view text)
{
    // A space, any control character or any byte from 0x7F up, non-ASCII among them, makes the
    // text fail; an empty text passes.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    return true;
}

std::string environmentValue(const char* lower, const char* upper)
{
    // The lower-case name wins when it is set and non-empty; otherwise the upper-case one is used,
    // and the result is empty when neither is set.
    const char* v = std::getenv(lower);
    if (!v || !*v)
        v = std::getenv(upper);
    return v ? std::string(v) : std::string();
}

// --proxy-server and --proxy-bypass-list from the environment curl reads too. False when a
// proxy is set that cannot be passed (a login in it would stand on the command line).
bool proxyArguments(std::vector<std::string>& args, std::string& problem)
{
    const std::string https = environmentValue("https_proxy", "HTTPS_PROXY");
    const std::string http = environmentValue("http_proxy", "HTTP_PROXY");
    const std::string all = environmentValue("all_proxy", "ALL_PROXY");
    const std::string noProxy = environmentValue("no_proxy", "NO_PROXY");
    // Each value, no_proxy included, must be at most 1024 bytes of plainText; an empty value
    // passes.
    for (const std::string* p : {&https, &http, &all, &noProxy}) {
        if (p->size() > 1024 || !plainText(*p)) {
            problem = "the proxy settings of the environment cannot be given to the browser";
            return false;
        }
    }
    // Only the three proxy values are checked for the '@' of a login; no_proxy is not.
    for (const std::string* p : {&https, &http, &all}) {
        if (p->find('@') != std::string::npos) {
            problem = "a proxy with a login cannot be given to the browser";
            return false;
        }
    }
    std::string server;
    if (!http.empty() || !https.empty()) {
        if (!http.empty())
            server = "http=" + http;
        if (!https.empty())
            server += (server.empty() ? "" : ";") + std::string("https=") + https;
    } else {
        server = all;
    }
    // No proxy means no switches at all, so a no_proxy that is set alone is dropped.
    if (server.empty())
        return true;
    args.push_back("--proxy-server=" + server);
    if (!noProxy.empty()) {
        // The list's commas become semicolons, so "localhost,.lan" is passed as "localhost;.lan".
        std::string list = noProxy;
        for (char& c : list)
            if (c == ',')
                c = ';';
        args.push_back("--proxy-bypass-list=" + list);
    }
    return true;
}

// Every process whose command line names `profile`: the browser's helpers that left its
// process group (the crash handler runs in a session of its own).
std::vector<pid_t> processesNaming(const std::string& profile)
{
    std::vector<pid_t> found;
    // When /proc cannot be opened the list is empty, and only the process group gets killed.
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit names are processes, and this process itself is never counted.
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/cmdline";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string cmdline;
        char buffer[4096];
        ssize_t got;
        // Reading stops once 65536 bytes are held. The arguments are NUL-separated, and the
        // profile path is matched anywhere in them.
        while (cmdline.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            cmdline.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        if (cmdline.find(profile) != std::string::npos)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

// Kills the browser's process group and its helpers, reaps the browser and waits (at most two
// seconds) until no process of the group is left, so the profile can be removed.
void killBrowser(pid_t pid, const std::string& profile, bool& reaped, int& status)
{
    ::kill(-pid, SIGKILL);
    // Helpers that left the group are killed by their own pids.
    for (pid_t helper : processesNaming(profile))
        ::kill(helper, SIGKILL);
    if (!reaped) {
        // This is a blocking reap, retried when a signal interrupts it. The status it yields is
        // the one renderPage reports when its loop did not reap the browser.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
    // groupLeft is true while some member of the group still exists. The loop kills again every 20
    // ms until the group and the helpers are gone or two seconds pass, and returns either way.
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
        const bool groupLeft = ::kill(-pid, 0) == 0;
        const std::vector<pid_t> helpers = processesNaming(profile);
        if (!groupLeft && helpers.empty())
            return;
        ::kill(-pid, SIGKILL);
        for (pid_t helper : helpers)
            ::kill(helper, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string makeProfile()
{
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute; otherwise "/tmp" is used.
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    std::string pattern = base + "/" + kBrowserProfilePrefix + "XXXXXX";
    // mkdtemp replaces the six X in place and creates the folder with mode 0700; on failure the
    // result is empty.
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

std::string secondsText(long seconds)
{
    return std::to_string(seconds) + " s";
}

std::string sizeText(long long bytes)
{
    // Whole mebibytes are shown as such: 5242880 gives "5 MiB", while 1500000 gives "1500000
    // bytes".
    if (bytes >= (1LL << 20) && bytes % (1LL << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Whether what the browser printed ends as a whole serialized document does.
bool endsDocument(std::string_view tail)
{
    // Trailing newlines, carriage returns and spaces are dropped, then the last seven bytes are
    // compared to "</html>" without regard to case. Example: "...</HTML>" followed by CR LF counts
    // as the end of a document.
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
        tail.remove_suffix(1);
    constexpr std::string_view end = "</html>";
    if (tail.size() < end.size())
        return false;
    tail = tail.substr(tail.size() - end.size());
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != end[i])
            return false;
    return true;
}

// The network error of a failed load, as the browser reports it on its error output
// ("Page load failed: net::ERR_CONNECTION_REFUSED"); empty when there is none.
std::string loadError(std::string_view errors)
{
    constexpr std::string_view marker = "Page load failed: net::ERR_";
    // The last report counts. The code after "ERR_" runs up to the first character outside A-Z,
    // 0-9 and '_', and the result is capped at 64 characters. Example: "Page load failed:
    // net::ERR_TIMED_OUT." gives "net::ERR_TIMED_OUT".
    const std::size_t at = errors.rfind(marker);
    if (at == std::string_view::npos)
        return {};
    std::string error = "net::ERR_";
    for (std::size_t i = at + marker.size(); i < errors.size() && error.size() < 64; ++i) {
        const char c = errors[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            break;
        error += c;
    }
    return error;
}

} // namespace

std::string findBrowser()
{
    // A set browser variable wins outright: when it names no executable the result is empty, and
    // PATH is not searched.
    if (const char* chosen = std::getenv(kBrowserEnvironment))
        return executable(chosen) ? std::string(chosen) : std::string();
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // Only absolute PATH entries are tried, in order. Example: with
            // PATH="bin:/usr/local/bin" the first entry is skipped and /usr/local/bin/chromium is
            // tried.
            if (!dir.empty() && dir.front() == '/') {
                const std::string candidate = std::string(dir) + "/chromium";
                if (executable(candidate))
                    return candidate;
            }
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    return executable("/usr/bin/chromium") ? std::string("/usr/bin/chromium") : std::string();
}

bool renderableUrl(const std::string& url)
{
    // The address must be at most 8192 bytes of plainText, so any blank in it rejects it.
    if (url.size() > 8192 || !plainText(url))
        return false;
    std::string scheme;
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    for (char c : url.substr(0, colon))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (scheme == "http" || scheme == "https") && url.size() > colon + 3;
}

std::vector<std::string> browserArguments(const std::string& url, const std::string& profile,
                                          const RenderBounds& bounds, bool asRoot,
                                          std::string& problem)
{
    // The virtual time budget is given in milliseconds, so renderSeconds 30 gives 30000.
    std::vector<std::string> args = {
        "--headless",
        "--dump-dom",
        "--virtual-time-budget=" + std::to_string(bounds.renderSeconds * 1000),
        "--user-data-dir=" + profile,
        std::string("--user-agent=") + kUserAgent,
        "--js-flags=--max-old-space-size=" + std::to_string(bounds.scriptHeapMiB),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-gpu",
        "--disable-extensions",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-sync",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--metrics-recording-only",
        "--mute-audio",
        "--hide-scrollbars",
        "--disable-dev-shm-usage",
        "--deny-permission-prompts",
        "--password-store=basic",
        "--use-mock-keychain",
    };
    // As root the browser runs without its sandbox, and renderPage's failure reason then says so.
    if (asRoot)
        args.push_back("--no-sandbox");
    // A proxy that cannot be passed empties the result. An empty vector is the failure sign,
    // because a success always holds the switches above.
    if (!proxyArguments(args, problem))
        return {};
    // Everything after "--" is an address, never a switch.
    args.push_back("--");
    args.push_back(url);
    return args;
}

RenderResult renderPage(const std::string& browser, const std::string& url,
                        const RenderBounds& bounds, const BodySink& sink,
                        const std::atomic<bool>* stop)
{
    if (!renderableUrl(url))
        return {RenderStatus::Failed, "only http and https pages can be rendered"};
    // A profile folder is made only for an address that passed the check.
    const std::string profile = makeProfile();
    if (profile.empty())
        return {RenderStatus::NotStarted, "no profile folder for the browser could be made"};
    // The destructor removes the profile on every return from here on. It runs after killBrowser
    // has ended the processes using that folder, and it ignores errors.
    struct ProfileRemover {
        const std::string& path;
        ~ProfileRemover()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remover{profile};

    // The effective user decides whether the sandbox switch is added.
    const bool asRoot = ::geteuid() == 0;
    std::string problem;
    std::vector<std::string> args = browserArguments(url, profile, bounds, asRoot, problem);
    if (args.empty())
        return {RenderStatus::NotStarted, problem};
    // The browser's path becomes argv[0], which is also the path execve runs.
    args.insert(args.begin(), browser);

    // Everything the child needs is built before the fork: only async-signal-safe calls
    // follow it.
    std::vector<char*> argv;
    // argv and envp point into the strings of args and env, so neither may change until execve; a
    // reallocation would leave the pointers dangling.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The browser's configuration and cache (its crash handler's database among them), and any
    // file a page makes it download, go to the profile, which is removed afterwards: never to
    // the user's home (a download lands in $HOME/Downloads, or where XDG_DOWNLOAD_DIR says).
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_CACHE_HOME=") ||
            v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_DOWNLOAD_DIR=") ||
            v.starts_with("HOME="))
            continue;
        env.emplace_back(v);
    }
    // The originals were dropped above, so each of these five variables occurs once and names the
    // profile.
    env.push_back("HOME=" + profile);
    env.push_back("XDG_CONFIG_HOME=" + profile);
    env.push_back("XDG_CACHE_HOME=" + profile);
    env.push_back("XDG_DATA_HOME=" + profile);
    env.push_back("XDG_DOWNLOAD_DIR=" + profile);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The limit is built before the fork and applied in the child only when dataLimitBytes is
    // above zero.
    const rlimit dataLimit{static_cast<rlim_t>(bounds.dataLimitBytes),
                           static_cast<rlim_t>(bounds.dataLimitBytes)};

    int out[2];
    int err[2];
    // O_CLOEXEC keeps the pipe ends out of any other program started meanwhile. dup2 in the child
    // makes copies without that flag, so only the browser's standard output and error survive
    // exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {RenderStatus::NotStarted, "the browser could not be started"};
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {RenderStatus::NotStarted, "the browser could not be started"};
    }
    // The parent's pid is saved so the child can tell whether it was orphaned before prctl took
    // effect; in that case it exits with 127.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // setpgid makes the child lead its own group, so kill(-pid) reaches the browser and its
    // helpers without touching this process.
    if (pid == 0) {
        ::setpgid(0, 0);
        // The browser dies with the thread that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // Standard input reads /dev/null, and a failed redirection exits with 127, as a failed
        // execve does.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
            ::_exit(127);
        // The signal mask and an ignored SIGPIPE both survive execve, so both are reset for the
        // browser.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // After the limit, close_range marks every descriptor from 3 up as close-on-exec, so the
        // browser inherits only 0, 1 and 2.
        if (bounds.dataLimitBytes > 0)
            ::setrlimit(RLIMIT_DATA, &dataLimit);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends were closed just above, so a read sees end of file once every holder
    // in the browser closes its copy. A failed fork also closes the read ends.
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return {RenderStatus::NotStarted, "the browser could not be started"};
    }
    ::setpgid(pid, pid); // also here, so the group exists before anything is killed

    // The wall-clock bound adds kRenderGraceSeconds to the virtual time budget.
    const auto wallBound = std::chrono::seconds(bounds.renderSeconds + kRenderGraceSeconds);
    const auto deadline = Clock::now() + wallBound;
    RenderStatus status = RenderStatus::Complete;
    long long received = 0;
    std::string tail; // the last bytes printed, to tell a whole document from a part
    std::string errTail;
    bool outOpen = true;
    bool errOpen = true;
    bool reaped = false;
    // This is set by whichever waitpid reaps the browser, either the one here or the one in
    // killBrowser.
    int exitStatus = 0;
    Clock::time_point endedAt;
    char buffer[kBodyPieceSize];
    // Read until the browser ended and its output is closed. Helpers of a browser that died
    // may hold its pipes open: a second after its end what they hold no longer counts.
    while (outOpen || !reaped) {
        // The stop flag and the deadline are checked each round. poll waits at most 50 ms, so
        // either is noticed within about that time.
        if (stop && stop->load()) {
            status = RenderStatus::Stopped;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            status = RenderStatus::TimedOut;
            break;
        }
        // This reap does not block. endedAt starts the one-second allowance, after which pipes
        // held by helpers are ignored and the loop ends with the status still Complete.
        if (!reaped && ::waitpid(pid, &exitStatus, WNOHANG) == pid) {
            reaped = true;
            endedAt = now;
        }
        if (reaped && now - endedAt > std::chrono::seconds(1))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The slot of a closed pipe gets fd -1, which poll skips.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 50)));
        // A poll failure other than EINTR ends the loop with the status still Complete, and the
        // exit status then decides the result.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (fds[1].revents) {
            // Drained; only its last few KiB are kept, for the reason of a failed load.
            const ssize_t got = ::read(err[0], buffer, sizeof buffer);
            // End of file or a hard read error closes the error stream; on EINTR or EAGAIN the
            // read is simply tried again next round.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                errOpen = false;
            if (got > 0) {
                errTail.append(buffer, static_cast<std::size_t>(got));
                if (errTail.size() > 4096)
                    errTail.erase(0, errTail.size() - 4096);
            }
        }
        if (fds[0].revents) {
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            // The output stream closes the same way, and the continue skips the sink for this
            // round.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                outOpen = false;
                continue;
            }
            if (got < 0)
                continue;
            received += got;
            // maxBodyBytes 0 means no bound. The piece that crosses the bound is counted but never
            // reaches the sink. Example: with a bound of 100 and pieces of 60 bytes, the second
            // piece brings the count to 120 and ends the loop.
            if (bounds.maxBodyBytes > 0 && received > bounds.maxBodyBytes) {
                status = RenderStatus::TooLarge;
                break;
            }
            tail.append(buffer, static_cast<std::size_t>(got));
            // Only the last 64 bytes are kept, which is enough for endsDocument.
            if (tail.size() > 64)
                tail.erase(0, tail.size() - 64);
            // A sink that returns false refuses the page and ends the loop.
            if (!sink(buffer, static_cast<std::size_t>(got))) {
                status = RenderStatus::Refused;
                break;
            }
        }
    }
    // This is judged before the kill, from the bytes read so far.
    const bool printedWhole = received > 0 && endsDocument(tail);
    // It runs on every path out of the loop, so no process of the browser outlives the call.
    killBrowser(pid, profile, reaped, exitStatus);
    ::close(out[0]);
    ::close(err[0]);

    // A stop seen at any point, even after a complete read, gives Stopped without a reason, unless
    // the sink refused the page.
    if (stop && stop->load() && status != RenderStatus::Refused)
        return {RenderStatus::Stopped, {}};
    // Complete falls through to the exit-status checks; every other status returns here with its
    // reason.
    switch (status) {
    case RenderStatus::Complete:
        break;
    case RenderStatus::TimedOut:
        // The DOM printed before the bound is taken; a page still being printed is not.
        if (printedWhole)
            return {RenderStatus::Complete, {}};
        return {RenderStatus::TimedOut,
                "the page did not finish rendering in " + secondsText(bounds.renderSeconds)};
    case RenderStatus::TooLarge:
        return {status, "the rendered page is larger than " + sizeText(bounds.maxBodyBytes)};
    case RenderStatus::Refused:
        return {status, "the rendered page could not be taken"};
    default:
        return {status, "the browser could not be read"};
    }
    // A browser that ended by itself printed the whole DOM (an XML document's too).
    if (received > 0 && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0)
        return {RenderStatus::Complete, {}};
    // This is reached when nothing was printed or the browser did not exit with 0. A network error
    // found on its error output is reported before anything else.
    if (const std::string error = loadError(errTail); !error.empty())
        return {RenderStatus::Failed, "the page could not be loaded (" + error + ")"};
    std::string reason = "the browser ended without the page";
    // Otherwise the reason tells how the browser ended: "killed by signal 9" when killBrowser had
    // to reap it, or its non-zero exit status.
    if (WIFSIGNALED(exitStatus))
        reason += " (killed by signal " + std::to_string(WTERMSIG(exitStatus)) + ")";
    else if (WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) != 0)
        reason += " (exit status " + std::to_string(WEXITSTATUS(exitStatus)) + ")";
    if (asRoot)
        reason += "; it ran as root, without its sandbox";
    return {RenderStatus::Failed, reason};
}

} // namespace sentorix
