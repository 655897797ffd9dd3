// Every way an FTP exchange of the URL session can fail ends with a short, printable reason
// that says what went wrong, for each of its entry points: the login and the directory change
// of the connection test, and the download. The real FTP server on 127.0.0.1 gives the
// failures a server gives; a scripted server gives the replies no real server sends. The steps
// of the connection test share one login.

#include "CheckHarness.h"

#include "core/check/FtpConnectionTest.h"
#include "platform/UrlSession.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace sentorix::test
{
namespace
{

enum class Step { Login, ChangeDirectory, Download };
const Step kSteps[] = {Step::Login, Step::ChangeDirectory, Step::Download};
const char* const kStepNames[] = {"login", "directory change", "download"};

FetchResult runStep(UrlSession& session, Step step, const FtpTarget& target,
                    const Credentials& credentials)
{
    switch (step) {
    case Step::Login:
        return session.connectFtp(target, credentials);
    case Step::ChangeDirectory:
        return session.changeFtpDirectory(target, credentials);
    case Step::Download:
        break;
    }
    return session.fetchFtp(target, credentials, [](const char*, std::size_t) { return true; });
}

// "..." in `expected` stands for some text, such as a number of seconds.
bool reasonMatches(const std::string& reason, const std::string& expected)
{
    const std::size_t dots = expected.find("...");
    if (dots == std::string::npos)
        return reason == expected;
    const std::string head = expected.substr(0, dots);
    const std::string tail = expected.substr(dots + 3);
    return reason.size() > head.size() + tail.size() && reason.starts_with(head) &&
           reason.ends_with(tail);
}

bool printableText(const std::string& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    }
    return true;
}

// What each step gives: the reason of its failure, or nullptr where the step succeeds.
struct FailureCase {
    const char* what;
    FtpTarget target;
    Credentials credentials;
    const char* reasons[3];
};

void expectStep(const FetchResult& result, const char* expected)
{
    if (!expected) {
        EXPECT_EQ(result.status, FetchStatus::Complete) << result.reason;
        EXPECT_EQ(result.reason, "");
        return;
    }
    EXPECT_TRUE(result.status == FetchStatus::Failed || result.status == FetchStatus::NoSession)
        << static_cast<int>(result.status);
    EXPECT_TRUE(reasonMatches(result.reason, expected))
        << "reason \"" << result.reason << "\", expected \"" << expected << "\" (curl "
        << result.curlCode << ": " << result.error << ")";
    EXPECT_TRUE(printableText(result.reason)) << result.reason;
}

// Each step on a session of its own (so each logs in by itself), then the steps in turn on one
// session up to the first failure, as the connection test runs them.
void expectReasons(const FailureCase& c, const SessionSettings& settings)
{
    for (Step step : kSteps) {
        SCOPED_TRACE(std::string(c.what) + ", " + kStepNames[static_cast<int>(step)] + " alone");
        UrlSession session(settings);
        expectStep(runStep(session, step, c.target, c.credentials),
                   c.reasons[static_cast<int>(step)]);
    }
    UrlSession session(settings);
    for (Step step : kSteps) {
        SCOPED_TRACE(std::string(c.what) + ", " + kStepNames[static_cast<int>(step)] + " in turn");
        const char* expected = c.reasons[static_cast<int>(step)];
        expectStep(runStep(session, step, c.target, c.credentials), expected);
        if (expected)
            break;
    }
}

Credentials account(const std::string& user, const std::string& password)
{
    return Credentials{true, user, password};
}

// --- the real FTP server -------------------------------------------------------------------

TEST(FtpFailure, RealServerFailuresSayWhy)
{
    // A refused login answered at once: the server's own delay would pass the stall bound.
    TempDir root;
    PeerProcess peer("ftp_server.py", {"--root", root.path(), "--user", "owner", "--password",
                                       "secret", "--login-refusal-delay", "0"});
    ASSERT_TRUE(peer.start());
    std::filesystem::create_directories(root.file("pub"));
    writeFile(root.file("pub/there.txt"), "here");
    const std::string server = "127.0.0.1:" + std::to_string(peer.port());
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
    const char* const refused = "connection refused";
    const char* const wrongLogin = "FTP 530 Authentication failed.";
    const char* const noDirectory = "FTP 550 No such file or directory.";
    const char* const noFile = "FTP 550 /pub/gone.txt is not retrievable.";
    const char* const unusable = "not a usable FTP server or file name";
    const char* const lineBreak = "the user name or password holds a line break";

    const FailureCase cases[] = {
        {"all well", {server, "pub", "there.txt"}, {}, {nullptr, nullptr, nullptr}},
        {"closed port", {closed, "pub", "there.txt"}, {}, {refused, refused, refused}},
        {"wrong password",
         {server, "pub", "there.txt"},
         account("owner", "wrong"),
         {wrongLogin, wrongLogin, wrongLogin}},
        {"unknown user",
         {server, "pub", "there.txt"},
         account("nobody", "secret"),
         {wrongLogin, wrongLogin, wrongLogin}},
        {"missing directory",
         {server, "nodir", "there.txt"},
         {},
         {nullptr, noDirectory, noDirectory}},
        {"missing file", {server, "pub", "gone.txt"}, {}, {nullptr, nullptr, noFile}},
        {"server with a user part",
         {"owner@" + server, "pub", "there.txt"},
         {},
         {unusable, unusable, unusable}},
        {"no file name", {server, "pub", ""}, {}, {unusable, unusable, unusable}},
        {"a file name longer than curl takes in a URL",
         {server, "pub", std::string(9 << 20, 'f')},
         {},
         {nullptr, nullptr, "not a usable address"}},
        {"line break in the password",
         {server, "pub", "there.txt"},
         account("owner", "secret\r\nDELE there.txt"),
         {lineBreak, lineBreak, lineBreak}},
    };
    for (const FailureCase& c : cases)
        expectReasons(c, testSessionSettings());
}

// --- a scripted server ---------------------------------------------------------------------

// An FTP server on 127.0.0.1 that greets with `greeting` (nothing at all when it is empty) and
// answers each command by its verb: from `replies`, else from the replies of a plain download,
// else "502 Not implemented". An empty reply closes the connection instead of answering. It
// never opens a data connection and serves one connection at a time.
class ScriptedFtp
{
public:
    ScriptedFtp(std::string greeting, const std::map<std::string, std::string>& replies)
        : m_greeting(std::move(greeting)), m_replies{{"USER", "331 Password required"},
                                                     {"PASS", "230 Logged in"},
                                                     {"PWD", "257 \"/\" is the current directory"},
                                                     {"CWD", "250 Directory changed"},
                                                     {"TYPE", "200 Type set"},
                                                     {"EPRT", "200 EPRT command successful"},
                                                     {"PORT", "200 PORT command successful"},
                                                     {"SIZE", "213 4"},
                                                     {"RETR", "425 Cannot open data connection"},
                                                     {"QUIT", "221 Goodbye"}}
    {
        for (const auto& [verb, reply] : replies)
            m_replies[verb] = reply;
    }
    ~ScriptedFtp()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    bool start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd pfd{m_listen, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            converse(fd);
            ::close(fd);
        }
    }
    bool say(int fd, const std::string& line)
    {
        const std::string bytes = line + "\r\n";
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void converse(int fd)
    {
        if (!m_greeting.empty() && !say(fd, m_greeting))
            return;
        std::string pending;
        char buffer[1024];
        while (!m_stop) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string verb = pending.substr(0, std::min(end, pending.find(' ')));
                pending.erase(0, end + 1);
                while (!verb.empty() && verb.back() == '\r')
                    verb.pop_back();
                for (char& c : verb)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                const auto found = m_replies.find(verb);
                const std::string reply =
                    found == m_replies.end() ? "502 Not implemented" : found->second;
                if (reply.empty() || !say(fd, reply) || verb == "QUIT")
                    return;
            }
        }
    }

    std::string m_greeting;
    std::map<std::string, std::string> m_replies;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(FtpFailure, RepliesNoRealServerSendsSayWhy)
{
    const std::string kGreeting = "220 scripted ftp";
    const struct {
        const char* what;
        std::string greeting;
        std::map<std::string, std::string> replies;
        const char* reasons[3];
    } cases[] = {
        {"no greeting at all",
         "",
         {},
         {"timed out after ...", "timed out after ...", "timed out after ..."}},
        {"a greeting that is no reply",
         "hello there",
         {},
         {"timed out after ...", "timed out after ...", "timed out after ..."}},
        {"hung up at the password",
         kGreeting,
         {{"PASS", ""}},
         {"the transfer broke off", "the transfer broke off", "the transfer broke off"}},
        {"turned away at the greeting",
         "421 Too many connections",
         {},
         {"FTP 421 Too many connections", "FTP 421 Too many connections",
          "FTP 421 Too many connections"}},
        {"closing at the directory change",
         kGreeting,
         {{"CWD", "421 Shutting down"}},
         {nullptr, "FTP 421 Shutting down", "FTP 421 Shutting down"}},
        {"a reply code no server sends",
         kGreeting,
         {{"USER", "999 what"}},
         {"FTP 999 what", "FTP 999 what", "FTP 999 what"}},
        {"the directory refused",
         kGreeting,
         {{"CWD", "550 Permission denied"}},
         {nullptr, "FTP 550 Permission denied", "FTP 550 Permission denied"}},
        {"control bytes in a reply",
         kGreeting,
         {{"CWD", "550 \x1b[31mno\x07\tway\x7f"}},
         {nullptr, "FTP 550 [31mno way", "FTP 550 [31mno way"}},
        {"active mode refused",
         kGreeting,
         {{"EPRT", "500 No"}, {"PORT", "500 Not here"}},
         {nullptr, nullptr, "FTP 500 Not here"}},
        {"no data connection",
         kGreeting,
         {},
         {nullptr, nullptr, "FTP 425 Cannot open data connection"}},
        {"never connects back",
         kGreeting,
         {{"RETR", "150 Opening data connection"}},
         {nullptr, nullptr, "timed out after ... waiting for the server to connect back"}},
        {"a greeting that is no greeting",
         "200 hi",
         {},
         {"unexpected FTP reply: 200 hi", "unexpected FTP reply: 200 hi",
          "unexpected FTP reply: 200 hi"}},
        {"a type it does not take",
         kGreeting,
         {{"TYPE", "350 Say more"}},
         {nullptr, nullptr, "unexpected FTP reply: 350 Say more"}},
        {"a download that is done before it began",
         kGreeting,
         {{"RETR", "226 Done"}},
         {nullptr, nullptr, "unexpected FTP reply: 226 Done"}},
        {"a file past the bound",
         kGreeting,
         {{"SIZE", "213 99999999999"}},
         {nullptr, nullptr, "larger than 64 MiB"}},
    };
    SessionSettings settings = testSessionSettings();
    settings.bounds.connectTimeoutMs = 1000;
    for (const auto& c : cases) {
        ScriptedFtp server(c.greeting, c.replies);
        ASSERT_TRUE(server.start());
        expectReasons({c.what,
                       {server.server(), "pub", "there.txt"},
                       {},
                       {c.reasons[0], c.reasons[1], c.reasons[2]}},
                      settings);
    }
}

// The connection test logs in once and goes on on that connection: the server sees one login
// and one download, in the directory the test changed to.
TEST(FtpSteps, TheConnectionTestLogsInOnce)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("root/pub"));
    writeFile(dir.file("root/pub/there.txt"), "here");
    PeerProcess server("ftp_command_log.py",
                       {"--root", dir.file("root"), "--log", dir.file("commands.log")});
    ASSERT_TRUE(server.start());
    const FtpTarget target{"127.0.0.1:" + std::to_string(server.port()), "pub", "there.txt"};
    std::vector<std::string> texts;
    EXPECT_EQ(runFtpConnectionTest(
                  target, account("owner", "secret"), dir.path(), testSessionSettings(),
                  [&texts](const std::string& text) { texts.push_back(text); }, nullptr),
              FtpTestOutcome::Succeeded);
    EXPECT_EQ(texts.back(), kFtpGot);

    std::map<std::string, int> commands;
    std::istringstream log(readFile(dir.file("commands.log")));
    for (std::string line; std::getline(log, line);)
        ++commands[line];
    EXPECT_EQ(commands["USER owner"], 1);
    EXPECT_EQ(commands["PASS secret"], 1);
    EXPECT_GE(commands["CWD pub"], 1);
    EXPECT_EQ(commands["RETR there.txt"], 1);
}

} // namespace
} // namespace sentorix::test
