/*
 * Provides helpers for the tests: a temporary folder with a unique name that is removed with
 * everything in it, whole-file read and write, a repeatable byte pattern, a sorted folder listing,
 * a way to run code in a forked child, and a peer server launcher. PeerProcess::start forks a
 * Python interpreter on a script under peersDir(), with the child's standard output piped back to
 * the parent. It reads that pipe until it sees a "READY <port>" line. stop(), which the destructor
 * also runs, signals the child's process group and reaps it.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sentorix::test
{

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and mkdtemp replaces the trailing XXXXXX with a
    // unique suffix.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/sentorix-test-XXXXXX";
    // mkdtemp rewrites its argument in place, so it gets a writable copy ending in an explicit
    // NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string pattern(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (auto& c : s) {
        // Each step is a linear congruential update, and each byte takes bits 16 to 23 of the new
        // state, so a given size and seed always give the same bytes.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int inChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string peersDir()
{
    return SENTORIX_PEERS_DIR;
}

PeerProcess::PeerProcess(std::string script, std::vector<std::string> args)
    : m_script(std::move(script)), m_args(std::move(args))
{
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::string scriptPath = peersDir() + "/" + m_script;
    std::vector<std::string> argv{SENTORIX_PYTHON, "-u", scriptPath};
    argv.insert(argv.end(), m_args.begin(), m_args.end());
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The child leads a new process group, so stop() can signal the interpreter together with
        // any processes it starts.
        setpgid(0, 0);
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // The parent closes its write end so that read() sees end of file once the peer closes its
    // output, instead of blocking.
    close(fds[1]);
    m_pid = pid;
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        // Short polls let the loop recheck the 20-second deadline even while the peer prints
        // nothing.
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0)
            break;
        if (c != '\n') {
            got.push_back(c);
            continue;
        }
        if (got.rfind("READY ", 0) == 0) {
            // atoi reads the digits after the six characters of "READY ", so "READY 8080" gives
            // port 8080.
            m_port = std::atoi(got.c_str() + 6);
            close(fds[0]);
            return true;
        }
        got.clear();
    }
    close(fds[0]);
    stop();
    return false;
}

void PeerProcess::stop()
{
    if (m_pid > 0) {
        // The negative pid signals the whole group created by setpgid. The second call reaches the
        // child itself even if the group signal did not.
        kill(-m_pid, SIGTERM);
        kill(m_pid, SIGTERM);
        int status = 0;
        // Resetting m_pid after the reap makes a second stop(), such as the one in the destructor,
        // do nothing.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

} // namespace sentorix::test
