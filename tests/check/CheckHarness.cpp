#include "CheckHarness.h"

#include "common/FixedText.h"
#include "core/store/RecordFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sentorix::test
{

// --- recording stand-ins -------------------------------------------------------------------

void RecordingTimers::armTimer(int id, long long periodMs)
{
    // Arming again replaces the period, so period() always reports the latest arm.
    std::lock_guard lock(m_mutex);
    m_running[id] = periodMs;
}

void RecordingTimers::stopTimer(int id)
{
    std::lock_guard lock(m_mutex);
    // Every stop is counted, including a stop of a timer that was never armed.
    m_running.erase(id);
    ++m_stops[id];
}

long long RecordingTimers::period(int id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_running.find(id);
    // -1 means not running, which keeps it apart from an armed period of 0.
    return it == m_running.end() ? -1 : it->second;
}

int RecordingTimers::stops(int id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_stops.find(id);
    return it == m_stops.end() ? 0 : it->second;
}

void RecordingSound::play(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // Only the file name is kept, so tests compare sounds without depending on the install folder.
    m_played.push_back(std::filesystem::path(path).filename().string());
}

void RecordingSound::clear()
{
    std::lock_guard lock(m_mutex);
    m_played.clear();
}

std::vector<std::string> RecordingSound::played() const
{
    std::lock_guard lock(m_mutex);
    return m_played;
}

bool RecordingLauncher::launchDetached(const std::string& program,
                                       const std::vector<std::string>& arguments)
{
    std::lock_guard lock(m_mutex);
    // One call is stored as the program followed by its arguments. The result comes from the
    // public succeed field, so a test can make launches fail.
    std::vector<std::string> call{program};
    call.insert(call.end(), arguments.begin(), arguments.end());
    m_calls.push_back(call);
    return succeed;
}

std::vector<std::vector<std::string>> RecordingLauncher::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::tm FixedClock::localNow() const
{
    // A fixed local time keeps time-stamped text the same on every run. tm_year counts from 1900
    // and tm_mon from 0, and the fields not set stay zero.
    std::tm when{};
    when.tm_year = 2011 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 3;
    return when;
}

DocumentSpec middleSpec(const std::string& name, const std::string& location)
{
    DocumentSpec spec;
    spec.name = name;
    spec.location = location;
    // Middle mode 1 with "<b>" and "</b>" as its start and end markers.
    spec.middleMode = 1;
    spec.middleStart = "<b>";
    spec.middleEnd = "</b>";
    return spec;
}

SessionSettings testSessionSettings()
{
    SessionSettings settings;
    // Short bounds let tests of silent or slow servers end within seconds. The stall limit is 1 s
    // below 64 B/s and the whole transfer gets 30 s. The body and disk bounds keep their defaults.
    settings.bounds.connectTimeoutMs = 3000;
    settings.bounds.stallSeconds = 1;
    settings.bounds.lowSpeedBytesPerSecond = 64;
    settings.bounds.maxTransferSeconds = 30;
    return settings;
}

// --- the engine over a temporary DataFolder ------------------------------------------------

EngineHarness::EngineHarness(int capacity, std::string folder)
    : dataFolder(folder.empty() ? dataDir.path() : folder), table(capacity), notified(capacity),
      view([](const std::string&, MessageIcon) {})
{
    // Nothing of a test's traffic to 127.0.0.1 may go through a proxy of the machine.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // Both spellings are set, since programs read either the lower-case or the upper-case name.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    view.setList(&list);
    CheckEngineParts parts{
        dataFolder, installDir.path(), table, options, mail, notified, hooks, list, timers,
        sound,      launcher,          &clock};
    engine = std::make_unique<CheckEngine>(parts);
    // Every failed check is told here, as with the user's "told once" choice off: the tests of
    // the sources count the failures each check tells. FailureRunTest turns it on.
    engine->setTellFailuresOnce(false);
    // Set after construction, so every worker started later uses the short test bounds.
    engine->setSessionSettings(testSessionSettings());
}

EngineHarness::~EngineHarness()
{
    engine.reset();
}

int EngineHarness::add(const DocumentSpec& spec)
{
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(spec.kind);
    setFieldText(record.location, spec.location);
    setFieldText(record.displayName, spec.name);
    // An account is only switched on when a user name or password is given; otherwise useAccount
    // stays 0 from the zeroed record.
    if (!spec.userName.empty() || !spec.password.empty()) {
        record.useAccount = 1;
        setFieldText(record.userName, spec.userName);
        setFieldText(record.password, spec.password);
    }
    record.countMode = spec.countMode;
    setFieldText(record.countString, spec.countString);
    record.middleMode = spec.middleMode;
    setFieldText(record.middleStart, spec.middleStart);
    setFieldText(record.middleEnd, spec.middleEnd);
    record.status = static_cast<int32_t>(spec.status);
    const int index = table.findFreeSlot();
    // The record goes into the table at a free slot and its row into the list, so both the engine
    // and the view see it.
    table.put(index, record);
    list.appendRow(index);
    return index;
}

DocumentStatus EngineHarness::check(int index)
{
    // The record is marked Waiting before the workers start, and its status once they settle is
    // the outcome of the check.
    table.setStatus(index, DocumentStatus::Waiting);
    engine->startCheckWorkers();
    settle();
    return table.status(index);
}

void EngineHarness::settle()
{
    // Reports are delivered while waiting, so the view keeps up with the workers. The last call
    // after they finish picks up reports sent at the end.
    while (!engine->waitForWorkers(5))
        view.deliverReports();
    view.deliverReports();
}

std::vector<int> EngineHarness::selected()
{
    // Pending reports are delivered first, so the selection reflects every check that has
    // finished.
    view.deliverReports();
    return list.selectedRecords();
}

int EngineHarness::redraws(int record)
{
    view.deliverReports();
    return view.redraws(record);
}

std::string EngineHarness::contentPath(int index) const
{
    // The path follows from the record's display name and the extension, as the engine stores it.
    return recordFilePath(dataFolder, table.displayName(index), kContentExtension);
}

std::string EngineHarness::middlePath(int index) const
{
    return recordFilePath(dataFolder, table.displayName(index), kMiddleExtension);
}

std::string EngineHarness::content(int index) const
{
    return readFile(contentPath(index));
}

bool EngineHarness::hasContent(int index) const
{
    return exists(contentPath(index));
}

std::vector<std::string> EngineHarness::tempFiles() const
{
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code overload makes a missing folder give an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only names longer than ".tmp" itself that end in ".tmp" are collected, which lets a test
        // see leftovers of an interrupted store.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            found.push_back(name);
    }
    return found;
}

// --- peers ---------------------------------------------------------------------------------

namespace
{

std::vector<std::string> httpArgs(const std::string& root, const std::string& user,
                                  const std::string& password, const std::string& cert,
                                  const std::string& key)
{
    std::vector<std::string> args{"--root", root};
    // The password is passed along with the user name even when empty. Certificate and key are
    // passed only when a certificate is given.
    if (!user.empty())
        args.insert(args.end(), {"--user", user, "--password", password});
    if (!cert.empty())
        args.insert(args.end(), {"--cert", cert, "--key", key});
    return args;
}

} // namespace

HttpPeer::HttpPeer(std::string user, std::string password, std::string certFile,
                   std::string keyFile)
    : m_tls(!certFile.empty()),
      m_process("http_server.py", httpArgs(m_root.path(), user, password, certFile, keyFile))
{
}

void HttpPeer::put(const std::string& name, const std::string& bytes) const
{
    // Written aside and renamed, so the server never serves half a file.
    const std::string aside = m_root.file("." + name + ".part");
    // The hidden ".part" name sits in the same folder, so the rename replaces the served file in
    // one step.
    writeFile(aside, bytes);
    std::filesystem::rename(aside, m_root.file(name));
}

void HttpPeer::remove(const std::string& name) const
{
    std::filesystem::remove(m_root.file(name));
}

int HttpPeer::connections() const
{
    const std::string log = readFile(m_root.file(".connections"));
    // The server's log holds one line per connection, so counting newlines counts connections.
    // This shows whether a session reused its connection.
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

std::string HttpPeer::url(const std::string& path) const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + "/" +
           path;
}

FtpPeer::FtpPeer(std::string user, std::string password)
    : m_process("ftp_server.py", {"--root", m_root.path(), "--user", user, "--password", password})
{
}

void FtpPeer::put(const std::string& relativePath, const std::string& bytes) const
{
    const std::filesystem::path path = m_root.file(relativePath);
    std::filesystem::create_directories(path.parent_path());
    writeFile(path.string(), bytes);
}

std::string FtpPeer::location(const std::string& path) const
{
    // No scheme is added, matching the bare "host:port/path" form that splitFtpLocation accepts.
    // path is expected to start with "/".
    return "127.0.0.1:" + std::to_string(port()) + path;
}

int runProgram(const std::vector<std::string>& argv)
{
    // Runs a program and waits for it. The child's output goes to /dev/null. execv does no PATH
    // search, so argv[0] must be a full path. The result is 127 when exec fails, and -1 when fork
    // fails or the program ends by a signal.
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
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
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TestCertificates::make(const std::string& folder)
{
    const std::string openssl = "/usr/bin/openssl";
    caFile = folder + "/ca.pem";
    certFile = folder + "/server.pem";
    keyFile = folder + "/server.key";
    const std::string caKey = folder + "/ca.key";
    const std::string request = folder + "/server.csr";
    const std::string extensions = folder + "/server.ext";
    writeFile(extensions, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // Three steps in order: a self-signed CA, then a server key and request, then the request
    // signed by the CA. && stops at the first step that fails.
    return runProgram({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", caKey, "-out", caFile,
                       "-days", "2", "-subj", "/CN=Sentorix Test CA"}) == 0 &&
           runProgram({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", keyFile, "-out", request, "-subj", "/CN=127.0.0.1"}) ==
               0 &&
           runProgram({openssl, "x509", "-req", "-in", request, "-CA", caFile, "-CAkey", caKey,
                       "-CAcreateserial", "-out", certFile, "-days", "2", "-extfile",
                       extensions}) == 0;
}

// --- the scripted server -------------------------------------------------------------------

ScriptedServer::ScriptedServer(Behaviour behaviour) : m_behaviour(behaviour) {}

ScriptedServer::~ScriptedServer()
{
    // The flag is raised first so the accept loop and every handler, each polling in steps of 50
    // ms or less, return. The accept thread is joined before the lock, so no connection is added
    // while the list is joined.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    for (std::thread& t : m_connections)
        t.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

bool ScriptedServer::start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void ScriptedServer::serve()
{
    while (!m_stop) {
        pollfd pfd{m_listen, POLLIN, 0};
        // The 50 ms poll bounds how long m_stop can go unseen.
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // Each connection gets its own thread, kept so the destructor can join it.
        m_connections.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
        });
    }
}

void ScriptedServer::handle(int fd)
{
    // Read the request head (up to the empty line), whatever it holds.
    std::string request;
    char buffer[4096];
    // Only the request head is read, up to the blank line; any body is ignored.
    while (!m_stop && request.find("\r\n\r\n") == std::string::npos) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    auto sendAll = [fd](const std::string& bytes) {
        // Counts as sent only when one send takes every byte. MSG_NOSIGNAL turns a closed client
        // into a failed send instead of SIGPIPE.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    };
    auto idle = [this](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        // Sleeps in 20 ms steps so a raised stop flag ends the wait quickly.
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    switch (m_behaviour) {
    case Behaviour::Silent:
        // No response is ever sent; only the client's stall bound or its stop ends the exchange.
        while (!m_stop)
            idle(std::chrono::milliseconds(100));
        break;
    case Behaviour::Trickle:
        if (!sendAll("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"))
            return;
        // One byte every 2 s is far below 64 B/s, so the stall bound ends it long before the 1000
        // declared bytes arrive.
        while (!m_stop && sendAll("x"))
            idle(std::chrono::seconds(2));
        break;
    case Behaviour::CutOff:
        // Only 5000 of the 100000 declared bytes are sent before the connection closes, so the
        // body ends early.
        sendAll("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                std::string(5000, 'y'));
        break;
    case Behaviour::Endless:
    case Behaviour::HugeDeclared: {
        const std::string length =
            m_behaviour == Behaviour::HugeDeclared ? "Content-Length: 3221225472\r\n" : "";
        if (!sendAll("HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n"))
            return;
        const std::string block(65536, 'e');
        while (!m_stop && sendAll(block)) {
        }
        break;
    }
    case Behaviour::LongHeaderLine:
    case Behaviour::ManyHeaders:
    case Behaviour::NearlyFullHeaders:
    case Behaviour::NearlyFullRedirect: {
        // The headers go out in blocks, so a client that stops reading ends the response soon:
        // one line of 160 blocks of 64 KiB (10 MB); 25 blocks of 8192 lines "X-N: v" (204,800
        // lines); 90 lines of 1 KiB (90 KiB).
        const bool redirect =
            m_behaviour == Behaviour::NearlyFullRedirect && request.rfind("GET /page ", 0) == 0;
        std::string head =
            redirect ? "HTTP/1.1 302 Found\r\nLocation: /final\r\n" : "HTTP/1.1 200 OK\r\n";
        head += "Connection: close\r\n";
        std::string block;
        int blocks = 0;
        std::string tail;
        // The long line is 160 × 65536 = 10,485,760 bytes. A ManyHeaders block is 8192 × 8 bytes =
        // 65536, sent 25 times. A filler line is 10 + 1012 + 2 = 1024 bytes, so 90 of them make 90
        // KiB, under the 100 KiB header bound.
        if (m_behaviour == Behaviour::LongHeaderLine) {
            head += "X-Long: ";
            block.assign(65536, 'h');
            blocks = 160;
            tail = "\r\n";
        } else if (m_behaviour == Behaviour::ManyHeaders) {
            for (int i = 0; i < 8192; ++i)
                block += "X-N: v\r\n";
            blocks = 25;
        } else {
            block = "X-Filler: " + std::string(1012, 'f') + "\r\n";
            blocks = 90;
        }
        if (!sendAll(head))
            return;
        for (int i = 0; i < blocks && !m_stop; ++i) {
            if (!sendAll(block))
                return;
        }
        // The tail ends the long header line before Content-Length and the blank line.
        sendAll(tail + (redirect ? "Content-Length: 0\r\n\r\n" : "Content-Length: 2\r\n\r\nok"));
        break;
    }
    case Behaviour::SteadyTrickle:
        if (!sendAll("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            return;
        // 50 bytes every 100 ms is about 500 B/s, above the 64 B/s stall limit, so only the
        // maxTransferSeconds bound ends it.
        while (!m_stop && sendAll(std::string(50, 't')))
            idle(std::chrono::milliseconds(100));
        break;
    }
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    m_softLimit = limit.rlim_cur;
    m_saved = true;
    // SIGXFSZ is ignored, so a write past the limit fails with an error instead of killing the
    // test process. The previous handler is kept for the destructor.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // A soft limit may not exceed the hard limit, so it is capped there. m_ok tells whether it
    // took effect.
    limit.rlim_cur = std::min(static_cast<rlim_t>(bytes), limit.rlim_max);
    m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (!m_saved)
        return;
    rlimit limit{};
    // Only the soft limit is put back; the hard limit was never changed.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = static_cast<rlim_t>(m_softLimit);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, m_oldHandler);
}

int closedPort()
{
    // Bind a port, then let it go: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// --- an immutable folder -------------------------------------------------------------------

namespace
{

bool setImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The inode flags are read, the immutable bit is changed, and they are written back, so the
    // other flags are kept.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

ImmutableFolder::ImmutableFolder(const std::string& path) : m_path(path)
{
    m_ok = setImmutable(path, true);
    // When the folder still looks writable, a probe file is made. If creating it succeeds, the
    // flag did not stop writes, and m_ok turns false so the test can tell.
    if (m_ok && ::access(path.c_str(), W_OK) == 0) {
        // Confirm that a file really cannot be made here.
        const std::string probe = path + "/.probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            m_ok = false;
        }
    }
}

ImmutableFolder::~ImmutableFolder()
{
    // The flag is cleared so the folder and its contents can be removed afterwards.
    setImmutable(m_path, false);
}

} // namespace sentorix::test
