// Check All over pages that a script builds, rendered by chromium, against running the same
// browser on the same pages one after another by hand.
//
//   bench_render [pages=20] [workers=5] [rounds=2]
//
// Writes `pages` pages whose text a script writes after a timer into a temporary folder and
// serves them with Python's threading HTTP server on a loopback port. A DataFolder of its own
// holds one record per page, each watched by its text and rendered. Each round runs
// `sentorix-cli check` (every page rendered, compared and stored; a later round finds them
// unchanged), then runs the browser on every page in turn with the check's own command line
// (platform/HeadlessBrowser.h), each with a fresh profile, the DOM to /dev/null. Prints the wall
// time of each, the peak of the summed resident memory of all browser processes at once
// (sampled every 50 ms; shared pages count once per process, so this is an upper bound), and the
// check's own peak resident memory.

#include "common/FixedText.h"
#include "core/store/DocumentTable.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"
#include "core/store/WatchSettings.h"
#include "platform/HeadlessBrowser.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace sentorix;
using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const std::string& e : env)
        putenv(const_cast<char*>(e.c_str()));
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

int waitExit(pid_t pid, long* peakKiB = nullptr)
{
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (peakKiB)
        *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool waitListening(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    for (int i = 0; i < 500; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool up =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A page whose list is written by its script after a timer.
std::string makePage(int number)
{
    return "<html><head><title>page " + std::to_string(number) +
           "</title></head><body><ul id=list>loading</ul><script>setTimeout(function(){"
           "var l=document.getElementById('list'); l.textContent='';"
           "for (var i=0;i<200;i++){var li=document.createElement('li');"
           "li.textContent='item '+i+' of page " +
           std::to_string(number) + " costs '+(i*7%97);l.appendChild(li);}}, 200);</script>" +
           "</body></html>\n";
}

std::string readProcFile(const char* pid, const char* file)
{
    std::string text;
    const int fd = ::open((std::string("/proc/") + pid + "/" + file).c_str(), O_RDONLY);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got;
    while (text.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The summed resident memory (KiB) of the processes whose command line names `text`.
long residentKiB(const std::string& text)
{
    long total = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        // Read with plain calls: a process may end between the listing and the read.
        const std::string cmdline = readProcFile(entry->d_name, "cmdline");
        if (cmdline.find(text) == std::string::npos)
            continue;
        long size = 0, resident = 0;
        if (std::sscanf(readProcFile(entry->d_name, "statm").c_str(), "%ld %ld", &size,
                        &resident) == 2)
            total += resident * (sysconf(_SC_PAGESIZE) / 1024);
    }
    closedir(proc);
    return total;
}

// Samples residentKiB every 50 ms while it lives; peak() is the largest sample.
class MemorySampler
{
public:
    explicit MemorySampler(std::string text)
        : m_thread([this, text] {
              while (!m_stop) {
                  m_peak = std::max(m_peak.load(), residentKiB(text));
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~MemorySampler()
    {
        m_stop = true;
        m_thread.join();
    }
    long peak() const { return m_peak; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int workers = argc > 2 ? std::atoi(argv[2]) : 5;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const std::string browser = findBrowser();
    if (browser.empty()) {
        std::fprintf(stderr, "chromium is not installed (scripts/install-deps)\n");
        return 1;
    }

    char base[] = "/tmp/sentorix-bench-render-XXXXXX";
    if (!mkdtemp(base)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root(base);
    const auto www = root / "www";
    std::filesystem::create_directories(www);
    for (int i = 0; i < pages; ++i)
        std::ofstream(www / ("p" + std::to_string(i) + ".html"), std::ios::binary) << makePage(i);
    const int port = freePort();
    const pid_t server = spawn({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                "--directory", www.string(), std::to_string(port)});
    if (!waitListening(port)) {
        std::fprintf(stderr, "the HTTP server did not start\n");
        kill(server, SIGTERM);
        waitExit(server);
        return 1;
    }
    auto url = [&](int i) {
        return "http://127.0.0.1:" + std::to_string(port) + "/p" + std::to_string(i) + ".html";
    };

    const auto home = root / "home";
    const auto data = home / "Tarnwick" / "Sentorix";
    std::filesystem::create_directories(data);
    {
        DocumentTable table(pages);
        WatchSettings watch;
        watch.text = true;
        watch.render = true;
        for (int i = 0; i < pages; ++i) {
            DocumentRecord record{};
            record.kind = static_cast<int32_t>(DocumentKind::WebPage);
            setFieldText(record.location, url(i));
            const std::string name = "page " + std::to_string(i);
            setFieldText(record.displayName, name);
            record.status = static_cast<int32_t>(DocumentStatus::Checked);
            table.put(i, record);
            saveRecord(table, i, data.string());
            saveWatchSettings(data.string(), name, watch);
        }
        OptionsStore options;
        OptionsRecord o = options.get();
        o.workerThreads = workers;
        options.set(o);
        saveOptions(options, data.string());
    }
    const std::vector<std::string> env{"XDG_DATA_HOME=" + home.string(), "no_proxy=127.0.0.1"};

    std::printf("%d rendered pages, %d workers, %d rounds, browser %s\n", pages, workers, rounds,
                browser.c_str());
    for (int r = 0; r < rounds; ++r) {
        long checkKiB = 0;
        long checkBrowsersKiB = 0;
        const auto start = Clock::now();
        {
            MemorySampler sampler(kBrowserProfilePrefix);
            const int rc = waitExit(spawn({SENTORIX_CLI_PATH, "check"}, env), &checkKiB);
            checkBrowsersKiB = sampler.peak();
            if (rc != 0)
                std::fprintf(stderr, "sentorix-cli check exited with %d\n", rc);
        }
        const double check = seconds(Clock::now() - start);

        long handKiB = 0;
        const auto handStart = Clock::now();
        {
            MemorySampler sampler(kBrowserProfilePrefix);
            for (int i = 0; i < pages; ++i) {
                char profile[] = "/tmp/sentorix-render-XXXXXX";
                if (!mkdtemp(profile))
                    return 1;
                std::string problem;
                std::vector<std::string> args =
                    browserArguments(url(i), profile, RenderBounds{}, ::geteuid() == 0, problem);
                args.insert(args.begin(), browser);
                waitExit(spawn(args));
                std::filesystem::remove_all(profile);
            }
            handKiB = sampler.peak();
        }
        const double hand = seconds(Clock::now() - handStart);
        std::printf("round %d: sentorix-cli check %.2f s (its own peak %ld KiB, browsers at once "
                    "%ld KiB)   chromium one after another %.2f s (browser peak %ld KiB)\n",
                    r + 1, check, checkKiB, checkBrowsersKiB, hand, handKiB);
        std::fflush(stdout);
    }
    kill(server, SIGTERM);
    waitExit(server);
    std::filesystem::remove_all(root);
    return 0;
}
