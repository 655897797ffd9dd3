// sentorix-cli driven as a user drives it: the built program run in a temporary XDG_DATA_HOME,
// its output, exit status and the files it leaves in the DataFolder checked.
#include "tests/support/TestSupport.h"

#include "common/FixedText.h"
#include "common/MailHandoff.h"
#include "core/store/DocumentRecord.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// One finished run: exit code, or 128 plus the signal number when killed, and everything read from
// standard output and standard error; -1 until collect fills it.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets a temporary home with an install folder; the data and config folders are only
// named, so the program must create them. m_extraEnv, m_umask and m_prefix let a test shape the
// child before spawn starts it.
class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_installDir = m_home.file("install");
        std::filesystem::create_directories(m_installDir);
        // The DataFolder the program makes two levels below XDG_DATA_HOME ("data"); nothing here
        // creates it, which EmptyFolderListsNothing relies on.
        m_dataFolder = m_home.file("data/Tarnwick/Sentorix");
    }

    // A running sentorix-cli: its process and the read ends of its output pipes.
    struct Child {
        // The caller owns out and err; collect closes both and reaps pid, so each Child must be
        // collected exactly once.
        pid_t pid = -1;
        int out = -1;
        int err = -1;
    };

    // Three pipes: the test writes input to the child's standard input and reads its two outputs;
    // input empty means the child sees end of file at once.
    Child spawn(const std::vector<std::string>& args, const std::string& input = {})
    {
        int inPipe[2], outPipe[2], errPipe[2];
        EXPECT_EQ(pipe(inPipe), 0);
        EXPECT_EQ(pipe(outPipe), 0);
        EXPECT_EQ(pipe(errPipe), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // After dup2, all six original ends are closed in the child: a copy of the stdin write
            // end left open would keep the child's standard input from ever reaching end of file.
            dup2(inPipe[0], 0);
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                close(fd);
            // The defaults point every folder into the test's home; m_extraEnv is applied after
            // them, so a test can override one, as UnusableDataFolderIsRefused does with
            // SENTORIX_INSTALL_DIR.
            setenv("XDG_DATA_HOME", m_home.file("data").c_str(), 1);
            setenv("HOME", m_home.path().c_str(), 1);
            setenv("XDG_CONFIG_HOME", m_home.file("config").c_str(), 1);
            setenv("SENTORIX_INSTALL_DIR", m_installDir.c_str(), 1);
            for (const auto& [name, value] : m_extraEnv)
                setenv(name.c_str(), value.c_str(), 1);
            // Only a test that set m_umask changes it; -1 keeps the mask inherited from the test
            // process.
            if (m_umask >= 0)
                umask(static_cast<mode_t>(m_umask));
            // With a prefix, argv is the prefix command, then the program path, then args; the
            // prefix scripts below read the program as "$0" and the rest as "$@". execvp searches
            // PATH, which the prefix commands such as unshare need.
            std::vector<char*> argv;
            for (const auto& a : m_prefix)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(const_cast<char*>(SENTORIX_CLI));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // The parent closes the child's ends, so the output pipes report hangup once the child and
        // its descendants close them.
        close(inPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        // The input is written whole and the pipe then closed, before any output is read.
        if (!input.empty()) {
            EXPECT_EQ(write(inPipe[1], input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
        }
        close(inPipe[1]);
        return {pid, outPipe[0], errPipe[0]};
    }

    // Reads the child's output until it closes both pipes (at most two minutes), then reaps it.
    CliResult collect(const Child& child)
    {
        CliResult r;
        // Both pipes are read as data arrives, so a child filling one pipe while the test waits on
        // the other does not stall.
        pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            // A poll timeout or failure stops reading; waitpid below still blocks until the child
            // ends.
            if (poll(fds, 2, 120000) <= 0)
                break;
            for (int i = 0; i < 2; ++i) {
                // A pipe whose writers are gone may report only POLLHUP, so that counts as
                // readable too; the read then returns 0 and closes it.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                // 0 (end of file) or an error ends that stream; open counts how many are still
                // being read.
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        waitpid(child.pid, &status, 0);
        // Worked values: SIGINT (2) gives 130 and SIGTERM (15) gives 143, the statuses the signal
        // test expects.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    CliResult run(const std::vector<std::string>& args, const std::string& input = {})
    {
        return collect(spawn(args, input));
    }

    DocumentRecord readRecord(const std::string& name)
    {
        // Reads the record of a document by its file name; a file of the wrong size fails the
        // expectation, and at most one record's bytes are copied, so a short file leaves the rest
        // of rec zero.
        std::string bytes = readFile(m_dataFolder + "/" + name + ".data");
        DocumentRecord rec{};
        EXPECT_EQ(bytes.size(), sizeof rec);
        std::memcpy(&rec, bytes.data(), std::min(bytes.size(), sizeof rec));
        return rec;
    }

    void addLocal(const std::string& name, const std::string& path)
    {
        // A local file needs only a name and a path; ASSERT ends this helper only, so the calling
        // test goes on after a failed add, with the failure recorded.
        CliResult r = run({"add", "--kind", "local-file", "--name", name, "--location", path});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempDir m_home;
    std::string m_installDir;
    std::string m_dataFolder;
    // Extra variables set in the child after the defaults, in order.
    std::vector<std::pair<std::string, std::string>> m_extraEnv;
    int m_umask = -1;                  // the child's umask; -1: the test's own
    std::vector<std::string> m_prefix; // a command that runs the program, e.g. in a namespace
};

TEST_F(CliTest, EmptyFolderListsNothing)
{
    // list on a home with no data folder succeeds, prints nothing and creates the folder.
    CliResult r = run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists(m_dataFolder));
}

TEST_F(CliTest, AddStoresTheRecordAsTheMonitorBuildsIt)
{
    // "--password -" reads the password from standard input; the line break ends it and is not
    // stored.
    CliResult r =
        run({"add", "--kind", "web-page", "--name", "News", "--location", "HTTPS://example.org/a",
             "--user", "ann", "--password", "-", "--count", "item"},
            "p@ss:w/rd\n");
    ASSERT_EQ(r.status, 0) << r.err;
    DocumentRecord rec = readRecord("News");
    // 0 is the kind a web page gets; the location's scheme is stored lower-cased, HTTPS becoming
    // https.
    EXPECT_EQ(rec.kind, 0);
    EXPECT_EQ(fieldText(rec.location), "https://example.org/a");
    EXPECT_EQ(fieldText(rec.displayName), "News");
    EXPECT_EQ(rec.status, static_cast<int32_t>(DocumentStatus::Waiting));
    // --count sets countMode 1 and keeps its text.
    EXPECT_EQ(rec.countMode, 1);
    EXPECT_EQ(rec.middleMode, 0);
    EXPECT_EQ(fieldText(rec.countString), "item");
    EXPECT_EQ(rec.useAccount, 1);
    // Stored scrambled: count byte, then the characters reversed at 1, 5, 9, ...
    EXPECT_EQ(rec.password[0], 9);
    EXPECT_EQ(rec.password[1], 'd');
    EXPECT_EQ(rec.password[33], 'p');
    // Turns both credential fields back into plain text in place, so the stored forms are compared
    // through it.
    unscrambleCredentials(rec);
    EXPECT_EQ(fieldText(rec.userName), "ann");
    EXPECT_EQ(fieldText(rec.password), "p@ss:w/rd");
    // Everything after each text is zero, as in a record the monitor builds.
    EXPECT_EQ(std::string(rec.lastCheck, sizeof rec.lastCheck), std::string(512, '\0'));

    r = run({"list"});
    // One line per document: name, kind, status text and last check time ("?" when none), split by
    // tabs.
    EXPECT_EQ(r.out, "News\tWeb Page\tWaiting to retrieve...\t?\n");
}

TEST_F(CliTest, AddRefusesWithTheDialogMessages)
{
    // Syslog exists so the case "SYSLOG" can show that names clash regardless of case.
    addLocal("Syslog", "/var/log/syslog");
    struct Case {
        // Arguments after "add" and the exact message the refusal prints.
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--kind", "web-page", "--name", "A", "--location", "x", "--count", ""},
         "Please enter the string for count."},
        {{"--kind", "web-page", "--name", "A", "--location", "x", "--middle", "a", ""},
         "Please enter the string."},
        {{"--kind", "web-file", "--name", "A", "--location", "x", "--user", ""},
         "Please enter the username."},
        {{"--kind", "ftp-file", "--name", "A", "--location", "x", "--user", "u"},
         "Please enter the password."},
        {{"--kind", "ftp-file", "--name", "A", "--location", ""}, "Please enter the file path."},
        {{"--kind", "web-page", "--name", "A", "--location", ""},
         "Please enter the URL or server address of the document."},
        {{"--kind", "local-file", "--name", "", "--location", "/x"},
         "Please enter the document name."},
        {{"--kind", "local-file", "--name", "SYSLOG", "--location", "/x"},
         "Same document name already exist. Please use another name."},
        {{"--kind", "local-file", "--name", "a:b", "--location", "/x"},
         "Invalid document name. Please do not use the following characters: \\ / : * ? \" < > |"},
        {{"--kind", "local-file", "--name", "what?", "--location", "/x"},
         "Invalid document name. Please do not use the following characters: \\ / : * ? \" < > |"},
        // Its files would exceed the file system's name limit.
        {{"--kind", "local-file", "--name", std::string(250, 'n'), "--location", "/x"},
         "The document name is too long: at most 238 bytes can be stored."},
        {{"--kind", "local-file", "--name", "Two\nLines", "--location", "/x"},
         "Invalid document name. Please do not use control characters such as line breaks or "
         "tabs."},
        {{"--kind", "local-file", "--name", "Tab\there", "--location", "/x"},
         "Invalid document name. Please do not use control characters such as line breaks or "
         "tabs."},
        {{"--kind", "ftp-file", "--name", "A", "--location", "h/x", "--user",
          "anonymous\r\nDELE important.txt", "--password", "p"},
         "The username must not contain a line break or a NUL character."},
        {{"--kind", "web-page", "--name", "A", "--location", "x", "--user", "u", "--password",
          "p\nq"},
         "The password must not contain a line break or a NUL character."},
        {{"--kind", "web-page", "--name", "A", "--location", std::string(600, 'x')},
         "The location is too long: at most 511 bytes can be stored."},
        {{"--kind", "web-page", "--name", "A", "--location", "x", "--user", std::string(128, 'u'),
          "--password", "p"},
         "The username is too long: at most 127 bytes can be stored."},
    };
    // Every case must end with status 2 and exactly one line, the message after the program name.
    for (const Case& c : cases) {
        std::vector<std::string> args{"add"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "sentorix-cli: " + c.message + "\n");
    }
    // Only Syslog is listed: no refused add left a record.
    EXPECT_EQ(run({"list"}).out, "Syslog\tLocal File\tWaiting to retrieve...\t?\n");
}

TEST_F(CliTest, AddRefusesAPasswordFromStandardInputThatHoldsALineBreakOrNul)
{
    // A CR in the middle and a NUL (hence the explicit length 7) must both be refused, not cut at.
    for (const std::string& input :
         {std::string("guest\rDELE important.txt\n"), std::string("gu\0est\n", 7)}) {
        CliResult r = run({"add", "--kind", "ftp-file", "--name", "A", "--location", "h/x",
                           "--user", "anonymous", "--password", "-"},
                          input);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "sentorix-cli: The password must not contain a line break or a NUL character.\n");
    }
    // One line break ends the password, as typed at a prompt.
    CliResult r = run({"add", "--kind", "ftp-file", "--name", "A", "--location", "h/x", "--user",
                       "anonymous", "--password", "-"},
                      "guest\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"list"}).out, "A\tFTP File\tWaiting to retrieve...\t?\n");
}

TEST_F(CliTest, AddAcceptsNamesWithBlanksAndStoresWebFilesWithoutMethod)
{
    // A name with blanks and brackets is stored as its file name unchanged; --count on a web file
    // is not kept.
    CliResult r = run({"add", "--kind", "web-file", "--name", "Setup (new) v2", "--location",
                       "http://h/x.zip", "--count", "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    DocumentRecord rec = readRecord("Setup (new) v2");
    // countMode 0 and an all-zero countString: a web file keeps no method text.
    EXPECT_EQ(rec.countMode, 0);
    EXPECT_EQ(std::string(rec.countString, sizeof rec.countString), std::string(512, '\0'));
    EXPECT_EQ(fieldText(rec.location), "http://h/x.zip");
}

TEST_F(CliTest, RemoveDeletesRecordAndStoredFiles)
{
    addLocal("One", "/x/1");
    addLocal("Two", "/x/2");
    // Stored files of One, so the remove below can be seen to take them.
    for (const char* ext : {".content", ".middle"})
        writeFile(m_dataFolder + "/One" + ext, "stored");

    // One unknown name refuses the whole command, so the known "one" stays as well.
    CliResult r = run({"remove", "nobody", "one"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sentorix-cli: no document named 'nobody'\n");
    EXPECT_TRUE(exists(m_dataFolder + "/One.data")) << "an unknown name changes nothing";

    // Names match regardless of case: "ONE" removes One's record and its two stored files.
    r = run({"remove", "ONE"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* ext : {".data", ".content", ".middle"})
        EXPECT_FALSE(exists(m_dataFolder + "/One" + ext)) << ext;
    EXPECT_EQ(run({"list"}).out, "Two\tLocal File\tWaiting to retrieve...\t?\n");
}

TEST_F(CliTest, MarkCheckedByNameOrAll)
{
    addLocal("One", "/x/1");
    addLocal("Two", "/x/2");
    // "two" marks Two only; One keeps its status.
    EXPECT_EQ(run({"mark-checked", "two"}).status, 0);
    EXPECT_EQ(run({"list"}).out, "One\tLocal File\tWaiting to retrieve...\t?\n"
                                 "Two\tLocal File\tChecked\t?\n");
    EXPECT_EQ(run({"mark-checked", "--all"}).status, 0);
    // --all sets every record's status, One's field becoming 0.
    EXPECT_EQ(readRecord("One").status, 0);
    // Neither a name nor --all, and an unknown name, are both usage errors.
    EXPECT_EQ(run({"mark-checked"}).status, 2);
    EXPECT_EQ(run({"mark-checked", "three"}).status, 2);
}

// --version names the folders and where each sound file is found: beside the program, else in
// ../share/sentorix as installed, else the missing file beside the program.
TEST_F(CliTest, VersionNamesTheFoldersAndTheSoundsFound)
{
    // share/sentorix sits beside the install folder under the home, i.e. ../share/sentorix as seen
    // from it.
    const std::string shared = m_home.file("share/sentorix");
    std::filesystem::create_directories(shared);
    writeFile(shared + "/Sentorix.sound", "RIFF");
    writeFile(m_installDir + "/Sentorix.alert", "RIFF");
    const CliResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 tests that the output begins with the program name.
    EXPECT_EQ(r.out.rfind("sentorix-cli ", 0), 0u) << r.out;
    const std::string folders =
        "install folder: " + m_installDir + "\n" + "data folder: " + m_dataFolder + "\n" +
        "sound: " + shared + "/Sentorix.sound\n" + "sound: " + m_installDir + "/Sentorix.alert\n";
    EXPECT_NE(r.out.find(folders), std::string::npos) << r.out;

    // With the file gone from both places, the line names the path beside the program with
    // "(missing)".
    std::filesystem::remove(m_installDir + "/Sentorix.alert");
    EXPECT_NE(run({"--version"}).out.find("sound: " + m_installDir + "/Sentorix.alert (missing)\n"),
              std::string::npos);
    EXPECT_FALSE(exists(m_dataFolder)) << "--version creates no folder";
}

TEST_F(CliTest, UsageErrorsAndHelp)
{
    struct Case {
        // The arguments and the exit status they must give.
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"list", "extra"}, 2},
        {{"remove"}, 2},
        {{"add", "--name", "x"}, 2},
        {{"add", "--kind", "gopher"}, 2},
        {{"check", "--bogus"}, 2},
        {{"--help"}, 0},
        {{"check", "--help"}, 0},
        {{"add", "--help"}, 0},
        {{"--version"}, 0},
    };
    for (const Case& c : cases) {
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
        if (c.status == 2) {
            // A usage error prints one line to standard error and nothing to standard output; help
            // and version print to standard output.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_FALSE(r.out.empty());
        }
    }
}

TEST_F(CliTest, WatchSettingsAreStoredShownEditedAndGoWithTheDocument)
{
    // One add giving every watch option, so the file below shows how each is stored.
    CliResult r = run({"add",
                       "--kind",
                       "web-page",
                       "--name",
                       "News",
                       "--location",
                       "example.org/n",
                       "--text",
                       "--select",
                       "div#main",
                       "--keep",
                       "a",
                       "--keep",
                       "b",
                       "--ignore",
                       "Visitors: \\d+",
                       "--ignore-whitespace",
                       "--ignore-numbers",
                       "--ignore-case",
                       "--when",
                       "appears:Sold out",
                       "--every",
                       "2h",
                       "--tries",
                       "3",
                       "--sound",
                       "/x.wav",
                       "--render"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string watch = m_dataFolder + "/News.watch";
    // Stored forms: "2h" becomes everyMinutes 120, "appears:Sold out" is split at the colon into
    // when and whenText, and the backslash of "\d" is doubled by JSON, so the C++ literal holds
    // four.
    EXPECT_EQ(readFile(watch), "{\n"
                               "  \"version\": 1,\n"
                               "  \"text\": true,\n"
                               "  \"select\": \"div#main\",\n"
                               "  \"keep\": [\"a\", \"b\"],\n"
                               "  \"ignore\": [\"Visitors: \\\\d+\"],\n"
                               "  \"ignoreWhitespace\": true,\n"
                               "  \"ignoreNumbers\": true,\n"
                               "  \"ignoreCase\": true,\n"
                               "  \"when\": \"appears\",\n"
                               "  \"whenText\": \"Sold out\",\n"
                               "  \"everyMinutes\": 120,\n"
                               "  \"tries\": 3,\n"
                               "  \"sound\": \"/x.wav\",\n"
                               "  \"render\": true\n"
                               "}\n");
    // show prints the settings after the record's lines in this fixed order, each as an option
    // name and its value, 2h given back as "every: 2h".
    const std::string settings = "text: yes\n"
                                 "select: div#main\n"
                                 "keep: a\n"
                                 "keep: b\n"
                                 "ignore: Visitors: \\d+\n"
                                 "ignore-whitespace: yes\n"
                                 "ignore-numbers: yes\n"
                                 "ignore-case: yes\n"
                                 "when: appears:Sold out\n"
                                 "every: 2h\n"
                                 "tries: 3\n"
                                 "sound: /x.wav\n"
                                 "render: yes\n";
    const std::string record = "name: News\n"
                               "kind: Web Page\n"
                               "location: http://example.org/n\n"
                               "status: Waiting to retrieve...\n"
                               "last check: ?\n";
    r = run({"show", "news"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, record + settings);
    addLocal("Plain", "/x/plain");
    r = run({"list", "--long"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string indented;
    // list --long puts each settings line, indented by two spaces, under its document's line; this
    // builds that form from settings.
    for (std::size_t at = 0; at < settings.size();) {
        const std::size_t end = settings.find('\n', at) + 1;
        indented += "  " + settings.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(r.out, "News\tWeb Page\tWaiting to retrieve...\t?\n" + indented +
                         "Plain\tLocal File\tWaiting to retrieve...\t?\n");
    // A document added without watch options gets no settings file.
    EXPECT_FALSE(exists(m_dataFolder + "/Plain.watch")) << "no settings, no file";

    // Patterns given replace the document's.
    EXPECT_EQ(run({"edit", "News", "--keep", "x", "--ignore", "y"}).status, 0);
    EXPECT_NE(readFile(watch).find("  \"keep\": [\"x\"],\n  \"ignore\": [\"y\"],\n"),
              std::string::npos)
        << readFile(watch);

    // Options given with --no-filters apply after it; the schedule stays. A changed view
    // drops the compared text, and the content stays.
    for (const char* extension : {".content", ".text", ".prevtext"})
        writeFile(m_dataFolder + "/News" + extension, "stored");
    // --no-filters clears the filters and the options after it on the line still apply, so keep is
    // "c"; every 1d replaces 2h, while tries, sound and render stay.
    r = run({"edit", "News", "--keep", "c", "--no-filters", "--every", "1d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"show", "News"}).out,
              record + "keep: c\nevery: 1d\ntries: 3\nsound: /x.wav\nrender: yes\n");
    EXPECT_TRUE(exists(m_dataFolder + "/News.content"));
    EXPECT_FALSE(exists(m_dataFolder + "/News.text"));
    EXPECT_FALSE(exists(m_dataFolder + "/News.prevtext"));
    // A schedule alone keeps the compared text.
    writeFile(m_dataFolder + "/News.text", "stored");
    // --manual takes the place of every; tries 1 and an empty sound leave the show output, so only
    // keep, manual and render remain.
    EXPECT_EQ(run({"edit", "News", "--manual", "--tries", "1", "--sound", ""}).status, 0);
    EXPECT_EQ(run({"show", "News"}).out, record + "keep: c\nmanual: yes\nrender: yes\n");
    EXPECT_TRUE(exists(m_dataFolder + "/News.text"));
    // A page rendered or not is another text.
    EXPECT_EQ(run({"edit", "News", "--no-render"}).status, 0);
    EXPECT_FALSE(exists(m_dataFolder + "/News.text"));

    // A new name carries the settings; the content is fetched again.
    r = run({"edit", "news", "--name", "Daily", "--location", "example.org/d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(watch));
    EXPECT_FALSE(exists(m_dataFolder + "/News.text"));
    r = run({"show", "Daily"});
    EXPECT_EQ(r.out, "name: Daily\nkind: Web Page\nlocation: http://example.org/d\n"
                     "status: Waiting to retrieve...\nlast check: ?\nkeep: c\nmanual: yes\n");

    // No filters, no schedule: no file.
    EXPECT_EQ(run({"edit", "Daily", "--no-filters", "--every", "off"}).status, 0);
    EXPECT_FALSE(exists(m_dataFolder + "/Daily.watch"));

    // Remove takes every file of the document.
    EXPECT_EQ(run({"edit", "Daily", "--text"}).status, 0);
    for (const char* extension : {".content", ".text", ".prevtext"})
        writeFile(m_dataFolder + "/Daily" + extension, "stored");
    EXPECT_EQ(run({"remove", "Daily"}).status, 0);
    std::vector<std::string> names = listFolder(m_dataFolder);
    std::sort(names.begin(), names.end());
    // Only Plain's record and the lock file remain.
    EXPECT_EQ(names, (std::vector<std::string>{"Plain.data", "Sentorix.lock"}));
}

TEST_F(CliTest, WatchOptionUsageErrorsChangeNothing)
{
    // tries 2 gives News a settings file, compared after all the failures below.
    ASSERT_EQ(
        run({"add", "--kind", "web-page", "--name", "News", "--location", "x", "--tries", "2"})
            .status,
        0);
    const std::string before = readFile(m_dataFolder + "/News.watch");
    const std::vector<std::string> addNews = {"add",   "--kind",     "web-page", "--name",
                                              "Other", "--location", "y"};
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Builds an add of "Other" with extra options; Other.data must not exist at the end, so none
    // of these adds wrote.
    const auto add = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = addNews;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Messages for each refusal; e.g. "366d" is over 365 × 1440 = 525600 minutes, while
    // "99999999999d" is too large to be read as a duration at all.
    const std::vector<Case> cases = {
        {{"edit"}, "edit: name the document to change"},
        {{"edit", "News"},
         "edit: give at least one option to change; see 'sentorix-cli edit --help'"},
        {{"edit", "Nobody", "--text"}, "no document named 'Nobody'"},
        {{"edit", "News", "--select", "a", "--xpath", "b"},
         "edit: give either --select or --xpath, not both"},
        {add({"--select", "a", "--xpath", "b"}), "add: give either --select or --xpath, not both"},
        {{"edit", "News", "--when", "appears:"},
         "edit: --when appears: needs a text after the colon"},
        {{"edit", "News", "--when", "disappears:"},
         "edit: --when disappears: needs a text after the colon"},
        {{"edit", "News", "--when", "sometimes"},
         "edit: --when takes any, added, removed, appears:TEXT or disappears:TEXT, not "
         "'sometimes'"},
        {{"edit", "News", "--every", "2y"},
         "edit: --every takes minutes or a duration such as 30m, 2h or 1d (0 or off: the common "
         "interval), not '2y'"},
        {{"edit", "News", "--every", "366d"}, "edit: --every: at most a year (525600 minutes)"},
        {{"edit", "News", "--every", "99999999999d"},
         "edit: --every takes minutes or a duration such as 30m, 2h or 1d (0 or off: the common "
         "interval), not '99999999999d'"},
        {add({"--tries", "0"}), "add: --tries: from 1 to 100"},
        {{"edit", "News", "--tries", "101"}, "edit: --tries: from 1 to 100"},
        {{"edit", "News", "--tries", "-1"}, "edit: --tries takes a number from 1 to 100, not '-1'"},
        {{"edit", "News", "--every", "1h", "--manual"},
         "edit: give either --every or --manual, not both"},
        {{"edit", "News", "--keep"}, "edit: --keep needs a value"},
        {{"edit", "News", "--select", std::string(5000, 's')},
         "edit: --select: at most 4096 bytes"},
        {{"edit", "News", "--sound", std::string("a\xff", 2)},
         "edit: the watch settings cannot be stored: \"sound\" is not valid UTF-8"},
        {{"edit", "News", "Other"}, "edit: unexpected argument 'Other'"},
        {{"edit", "News", "--whole", "--count", "x"},
         "edit: give one of --count, --middle or --whole, not more"},
        {add({"--whole"}), "add: unexpected argument '--whole'"},
        {add({"--user", "u", "--password", "p", "--render"}),
         "add: --render cannot be used with a login; rendering a page with a login is not "
         "supported"},
        {{"edit", "News", "--render", "--user", "u"},
         "edit: --render cannot be used with a login; rendering a page with a login is not "
         "supported"},
        {{"show"}, "show: name one document"},
        {{"show", "Nobody"}, "no document named 'Nobody'"},
        {{"list", "--longer"}, "list: unknown option '--longer'"},
    };
    // Every case: status 2, one line on standard error, nothing on standard output.
    for (const Case& c : cases) {
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "sentorix-cli: " + c.message + "\n");
        EXPECT_EQ(r.out, "") << c.message;
    }
    // News's settings file is unchanged byte for byte after all the refused edits.
    EXPECT_EQ(readFile(m_dataFolder + "/News.watch"), before);
    EXPECT_FALSE(exists(m_dataFolder + "/Other.data"));
    for (const char* command : {"edit", "show"})
        EXPECT_EQ(run({command, "--help"}).status, 0) << command;
}

TEST_F(CliTest, ABrokenWatchFileIsShownAndNotOverwritten)
{
    ASSERT_EQ(run({"add", "--kind", "web-page", "--name", "News", "--location", "x"}).status, 0);
    // A settings file whose "tries" is a string, not a whole number.
    const std::string broken = "{\n  \"text\": true,\n  \"tries\": \"three\"\n}\n";
    writeFile(m_dataFolder + "/News.watch", broken);
    // show still succeeds and says the file cannot be read and why.
    CliResult r = run({"show", "News"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("watch settings: News.watch cannot be read (\"tries\" must be a whole "
                         "number); the document is watched as its record says\n"),
              std::string::npos)
        << r.out;
    // Changing a setting is refused while the file cannot be read, and the file is kept as it was.
    r = run({"edit", "News", "--ignore-case"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sentorix-cli: News.watch cannot be read (\"tries\" must be a whole number); "
                     "correct or remove the file first\n");
    EXPECT_EQ(readFile(m_dataFolder + "/News.watch"), broken);
    // Its record can still be changed, and a new name carries the file as it is.
    r = run({"edit", "News", "--name", "Daily"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(m_dataFolder + "/Daily.watch"), broken);
}

TEST_F(CliTest, RefusesWhileAnotherFrontEndHoldsTheFolder)
{
    ASSERT_EQ(run({"list"}).status, 0); // creates the folder
    // flock locks belong to the open file, so the lock taken here is held until close(fd) below
    // releases it.
    int fd = open((m_dataFolder + "/Sentorix.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // While the test holds the lock, list is refused with status 2.
    CliResult r = run({"list"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Sentorix is running"), std::string::npos) << r.err;
    close(fd);
    EXPECT_EQ(run({"list"}).status, 0);
}

TEST_F(CliTest, StartRemovesWhatInterruptedWritesLeftAndNothingElse)
{
    addLocal("News", "/x/news");
    writeFile(m_dataFolder + "/News.content", "stored");
    // Names as interrupted writes leave them: a hidden copy of a record or content with a random
    // suffix, and KTP1A.tmp.
    for (const char* leftover : {".News.data.a8Zk2Q", ".News.content.Qx81mB", "KTP1A.tmp"})
        writeFile(m_dataFolder + "/" + leftover, "partial");
    writeFile(m_dataFolder + "/notes.txt", "mine");

    // Any run clears them at start; notes.txt and News's real files stay.
    EXPECT_EQ(run({"list"}).status, 0);
    std::vector<std::string> names = listFolder(m_dataFolder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"News.content", "News.data", "Sentorix.lock",
                                               "notes.txt"}));
    EXPECT_EQ(readFile(m_dataFolder + "/News.content"), "stored");
}

TEST_F(CliTest, UnusableDataFolderIsRefused)
{
    // No per-user folder can be made (XDG_DATA_HOME is a file) and the fallback, the
    // InstallFolder, does not exist.
    writeFile(m_home.file("data"), "not a folder");
    // XDG_DATA_HOME's "data" is now a file, and the install folder named does not exist, so
    // neither place can hold the data.
    m_extraEnv.emplace_back("SENTORIX_INSTALL_DIR", m_home.file("missing"));
    CliResult r = run({"list"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot use the data folder"), std::string::npos) << r.err;
}

} // namespace

namespace
{

// The check command against real servers: an HTTP server and an FTP server (active mode) on
// 127.0.0.1 serving files of a folder the test changes between checks, and files on disk.
class CliCheckTest : public CliTest
{
protected:
    // Four documents, one of each kind: Page is given without a scheme, and the FTP password,
    // holding a colon and an @, is read from standard input.
    void SetUp() override
    {
        CliTest::SetUp();
        m_www = m_home.file("www");
        std::filesystem::create_directories(m_www + "/pub");
        writeFile(m_www + "/page.html", "<html><body>news: one</body></html>\r\n");
        // A binary body of 10 bytes with NULs in it, hence the explicit length.
        writeFile(m_www + "/file.bin", std::string("\x00\x01\x02 binary", 10));
        writeFile(m_www + "/pub/report.txt", "report v1\n");
        writeFile(m_home.file("local.txt"), "local v1\n");
        m_http = std::make_unique<PeerProcess>("http_server.py",
                                               std::vector<std::string>{"--root", m_www});
        ASSERT_TRUE(m_http->start());
        m_ftp = std::make_unique<PeerProcess>(
            "ftp_server.py",
            std::vector<std::string>{"--root", m_www, "--user", "ann", "--password", "s3:cr@t"});
        ASSERT_TRUE(m_ftp->start());
        const std::string web = "127.0.0.1:" + std::to_string(m_http->port());
        const std::string ftp = "127.0.0.1:" + std::to_string(m_ftp->port());
        ASSERT_EQ(
            run({"add", "--kind", "web-page", "--name", "Page", "--location", web + "/page.html"})
                .status,
            0);
        ASSERT_EQ(run({"add", "--kind", "web-file", "--name", "File", "--location",
                       "http://" + web + "/file.bin"})
                      .status,
                  0);
        ASSERT_EQ(run({"add", "--kind", "ftp-file", "--name", "Ftp", "--location",
                       "ftp://" + ftp + "/pub/report.txt", "--user", "ann", "--password", "-"},
                      "s3:cr@t\n")
                      .status,
                  0);
        addLocal("Local", m_home.file("local.txt"));
    }

    // name -> status text, from the list output.
    std::map<std::string, std::string> statuses(const std::string& listing)
    {
        std::map<std::string, std::string> out;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream fin(line);
            for (std::string f; std::getline(fin, f, '\t');)
                fields.push_back(f);
            // Each line must have four tab-separated fields; the status is field 2, keyed by the
            // name in field 0.
            EXPECT_EQ(fields.size(), 4u) << line;
            if (fields.size() == 4)
                out[fields[0]] = fields[2];
        }
        return out;
    }

    void writeOptions(int32_t sendEmail)
    {
        // The eleven 32-bit fields of the options file, written as raw bytes; only field 7 varies,
        // 1 turning e-mail on.
        int32_t fields[11] = {0, 10, 0, 0, 0, 0, 1, sendEmail, 1, 1, 2};
        writeFile(m_dataFolder + "/Sentorix.option",
                  std::string(reinterpret_cast<const char*>(fields), sizeof fields));
    }

    std::string m_www;
    std::unique_ptr<PeerProcess> m_http;
    std::unique_ptr<PeerProcess> m_ftp;
};

TEST_F(CliCheckTest, FirstFetchUnchangedChangedAndSkipped)
{
    // E-mail off, so only fetching and comparing are tested.
    writeOptions(0);
    CliResult r = run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto s = statuses(r.out);
    for (const char* name : {"Page", "File", "Ftp", "Local"})
        EXPECT_EQ(s[name], "Ready") << name << "\n" << r.err;
    EXPECT_EQ(readFile(m_dataFolder + "/Ftp.content"), "report v1\n");
    // A page is stored in text mode: the CR LF it arrived with is kept as CR CR LF.
    EXPECT_EQ(readFile(m_dataFolder + "/Page.content"),
              "<html><body>news: one</body></html>\r\r\n");
    // Every line's last-check field is stamped, so no line ends in "?".
    EXPECT_EQ(r.out.find("\t?\n"), std::string::npos) << "every check stamps its time";

    r = run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;
    s = statuses(r.out);
    for (const char* name : {"Page", "File", "Ftp", "Local"})
        EXPECT_EQ(s[name], "Checked") << name;

    writeFile(m_www + "/page.html", "<html><body>news: two</body></html>\r\n");
    writeFile(m_www + "/pub/report.txt", "report v2\n");
    r = run({"check"});
    // Exit 1 signals that a change was found; File's body is the same, so it stays Checked.
    EXPECT_EQ(r.status, 1) << r.err;
    s = statuses(r.out);
    EXPECT_EQ(s["Page"], "** Changed");
    EXPECT_EQ(s["Ftp"], "** Changed");
    EXPECT_EQ(s["File"], "Checked");
    EXPECT_EQ(readFile(m_dataFolder + "/Ftp.content"), "report v2\n");

    // A Changed document is left alone by the next requests until it is marked checked.
    const std::string before = readFile(m_dataFolder + "/Page.data");
    r = run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(r.out)["Page"], "** Changed");
    // Naming the document explicitly does not override the rule.
    r = run({"check", "page"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(r.out)["Page"], "** Changed");
    EXPECT_EQ(readFile(m_dataFolder + "/Page.data"), before) << "lastCheck not stamped";

    EXPECT_EQ(run({"mark-checked", "page"}).status, 0);
    // Once marked checked, Page is fetched again; its body matches the stored one, so it is
    // Checked.
    r = run({"check", "page"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statuses(r.out)["Page"], "Checked");
}

TEST_F(CliCheckTest, UnavailableDocumentsGiveExitThreeAndKeepTheirContent)
{
    writeOptions(0);
    ASSERT_EQ(run({"check"}).status, 0);
    // Three sources removed and the page changed, so one run has both failures and a change.
    std::filesystem::remove(m_home.file("local.txt"));
    std::filesystem::remove(m_www + "/pub/report.txt");
    std::filesystem::remove(m_www + "/file.bin");
    writeFile(m_www + "/page.html", "changed as well");
    CliResult r = run({"check"});
    EXPECT_EQ(r.status, 3) << "a failure wins over a change\n" << r.err;
    auto s = statuses(r.out);
    EXPECT_EQ(s["Local"], "** Unable to retrieve");
    EXPECT_EQ(s["Ftp"], "** Unable to retrieve");
    EXPECT_EQ(s["File"], "** Unable to retrieve");
    EXPECT_EQ(s["Page"], "** Changed");
    // A failed fetch keeps the content stored before.
    EXPECT_EQ(readFile(m_dataFolder + "/Local.content"), "local v1\n");
    EXPECT_EQ(readFile(m_dataFolder + "/Ftp.content"), "report v1\n");
    EXPECT_EQ(readFile(m_dataFolder + "/File.content"), std::string("\x00\x01\x02 binary", 10));
    // Each reason on standard error, one line per document.
    EXPECT_NE(r.err.find("sentorix-cli: Local: no such file\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sentorix-cli: File: HTTP 404 Not Found\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sentorix-cli: Ftp: FTP 550 "), std::string::npos) << r.err;
    // A change is not an error, so Page gets no line on standard error.
    EXPECT_EQ(r.err.find("Page"), std::string::npos) << r.err;

    // An unknown name is a usage error, 2, not a failed fetch.
    r = run({"check", "nobody"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sentorix-cli: no document named 'nobody'\n");
}

// --verbose prints each told event as it is told: a change with what changed, a failure once,
// and the document's return.
TEST_F(CliCheckTest, VerboseTellsEachEventOnceWithWhatChanged)
{
    writeOptions(0);
    // The first fetches; then Page changes and Local's file goes.
    ASSERT_EQ(run({"check"}).status, 0);
    writeFile(m_www + "/page.html", "<html><body>news: two</body></html>\r\n");
    std::filesystem::remove(m_home.file("local.txt"));
    CliResult r = run({"check", "--verbose"});
    EXPECT_EQ(r.status, 3) << r.err;
    // Each change lists the old lines with "  - " and the new with "  + "; the CR of each CR LF
    // does not show.
    EXPECT_NE(r.out.find("Changed: Page\n  - <html><body>news: one</body></html>\n"
                         "  + <html><body>news: two</body></html>\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Unavailable: Local\n"), std::string::npos) << r.out;

    // Still missing: the failure was told already.
    r = run({"check", "--verbose", "Local"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out.find("Unavailable: Local"), std::string::npos) << r.out;

    // Local's file is back with its old content, so the run reports it available again and exits
    // 0.
    writeFile(m_home.file("local.txt"), "local v1\n");
    r = run({"check", "--verbose", "Local"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Available again: Local\n"), std::string::npos) << r.out;
}

TEST_F(CliCheckTest, MailHandOffStartsTheMailerAndMarksNotifiedDocuments)
{
    // A stand-in mailer in the InstallFolder records how it was started.
    const std::string marker = m_installDir + "/mailer-ran";
    // The script writes the arguments it was started with into marker; owner_all makes it
    // executable.
    writeFile(m_installDir + "/Postavo", "#!/bin/sh\necho \"$@\" > '" + marker + "'\n");
    std::filesystem::permissions(m_installDir + "/Postavo", std::filesystem::perms::owner_all);
    // E-mail on, sending on a change but not on unavailability, and marking notified documents
    // Checked.
    writeOptions(1);
    MailSettings mail{};
    mail.sendOnChange = 1;
    mail.sendOnUnavailable = 0;
    mail.markNotifiedChecked = 1;
    writeFile(m_dataFolder + "/Sentorix.mail",
              std::string(reinterpret_cast<const char*>(&mail), sizeof mail));
    // A leftover temporary file, which the run must delete at its end.
    writeFile(m_dataFolder + "/KTP1A.tmp", "left by an earlier run");

    // First fetches only: no message log is written and no mailer started.
    ASSERT_EQ(run({"check"}).status, 0);
    EXPECT_FALSE(exists(m_dataFolder + "/KTP1A.tmp")) << "temporary files are deleted at the end";
    EXPECT_FALSE(exists(m_dataFolder + "/Postavo.msg")) << "first fetches are not announced";
    EXPECT_FALSE(exists(marker));

    writeFile(m_home.file("local.txt"), "local v2\n");
    // Unavailable, and not mailed, as sendOnUnavailable is 0.
    std::filesystem::remove(m_www + "/pub/report.txt");
    CliResult r = run({"check"});
    EXPECT_EQ(r.status, 3) << r.err;
    // The message log in the DataFolder, read after the run; its lines end in CR CR LF.
    const std::string log = readFile(m_dataFolder + "/Postavo.msg");
    // The entry says what changed, line by line, before the empty line that ends it.
    EXPECT_NE(log.find(" Changed: Local\r\r\n" + m_home.file("local.txt") +
                       "\r\r\n- local v1\r\r\n+ local v2\r\r\n\r\r\n"),
              std::string::npos)
        << log;
    // Ftp's failure is not logged, as sendOnUnavailable is 0.
    EXPECT_EQ(log.find("Ftp"), std::string::npos) << log;
    // The notified document is marked Checked once the mailer has been started.
    EXPECT_EQ(statuses(r.out)["Local"], "Checked");
    // Waits up to 10 seconds (100 × 100 ms) for the script to write the marker.
    for (int i = 0; i < 100 && !exists(marker); ++i)
        usleep(100000);
    // The mailer was started with the single argument "/from_sentorix".
    EXPECT_EQ(readFile(marker), "/from_sentorix\n");
}

TEST_F(CliCheckTest, MissingMailerIsReportedAndNothingIsMarked)
{
    writeOptions(1);
    MailSettings mail{};
    mail.sendOnChange = 1;
    mail.markNotifiedChecked = 1;
    writeFile(m_dataFolder + "/Sentorix.mail",
              std::string(reinterpret_cast<const char*>(&mail), sizeof mail));
    // The first fetches, which start no mailer.
    ASSERT_EQ(run({"check"}).status, 0);
    writeFile(m_home.file("local.txt"), "local v2\n");
    CliResult r = run({"check", "local"});
    // A change without a mailer in the install folder: exit 1 and the error on standard error.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Cannot execute the Postavo program. Sentorix is not installed "
                         "properly."),
              std::string::npos)
        << r.err;
    // The mailer did not start, so Local is not marked and stays Changed.
    EXPECT_EQ(statuses(r.out)["Local"], "** Changed");
    EXPECT_TRUE(exists(m_dataFolder + "/Postavo.msg")) << "kept for the next hand-off";
}

} // namespace

// "diff" against stored versions the test writes itself, with fixed check times.
class CliDiffTest : public CliTest
{
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        // TZ=UTC, so the check times set below print as the fixed texts the cases expect.
        m_extraEnv.emplace_back("TZ", "UTC");
    }

    void store(const std::string& file, const std::string& bytes, std::time_t when)
    {
        // Writes a version file of the document and sets both its access and modification times to
        // when; the diff headers show these times.
        const std::string path = m_dataFolder + "/" + file;
        writeFile(path, bytes);
        // times[0] is the access time and times[1] the modification time; flags 0 follows a link
        // at path.
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

TEST_F(CliDiffTest, PrintsTheLastChangeByKindAndMethod)
{
    const std::time_t earlier = 1796893200; // 2026-12-10 09:00:00 UTC
    const std::time_t later = 1796896800;   // 2026-12-10 10:00:00 UTC
    const std::string before = "Before (2026/12/10 [09:00:00])";
    const std::string now = "Now (2026/12/10 [10:00:00])";
    const std::string headers = "--- " + before + "\n+++ " + now + "\n";
    struct Case {
        const char* what;
        std::vector<std::string> add;                           // after "add --name Doc"
        std::vector<std::pair<std::string, std::string>> files; // extension -> bytes
        // The exact standard output diff must print.
        std::string out;
        std::vector<std::string> options = {}; // after "diff doc"
    };
    // Each case adds Doc, stores its files and diffs; e.g. a count-method page with "item item"
    // before and "one item" now prints the counts 2 and 1 instead of lines, and the middle method
    // compares .prevmid and .middle, which end without a line break, hence two "No newline"
    // markers.
    const std::vector<Case> cases = {
        {"a changed line",
         {"--kind", "local-file", "--location", "/x"},
         {{".previous", "a\nb\nc\n"}, {".content", "a\nB\nc\n"}},
         headers + "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
        {"an added last line without a line end",
         {"--kind", "ftp-file", "--location", "h/x"},
         {{".previous", "a\nb\n"}, {".content", "a\nb\nc"}},
         headers + "@@ -1,2 +1,3 @@\n a\n b\n+c\n\\ No newline at end of file\n"},
        // Stored in text mode: the CR LF the server sent is on disk as CR CR LF.
        {"a CR LF page",
         {"--kind", "web-page", "--location", "h/p"},
         {{".previous", "one\r\r\ntwo\r\r\n"}, {".content", "one\r\r\nTWO\r\r\n"}},
         headers + "@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n"},
        {"a middle-method page compares its portions",
         {"--kind", "web-page", "--location", "h/p", "--middle", "<b>", "</b>"},
         {{".previous", "x <b>old</b> 1\r\n"},
          {".content", "y <b>new</b> 2\r\n"},
          {".prevmid", "old"},
          {".middle", "new"}},
         headers + "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of "
                   "file\n"},
        {"a count-method page prints both counts",
         {"--kind", "web-page", "--location", "h/p", "--count", "item"},
         {{".previous", "item item\r\n"}, {".content", "one item\r\n"}},
         before + ": 2 of \"item\"\n" + now + ": 1 of \"item\"\n"},
        {"a binary file",
         {"--kind", "web-file", "--location", "h/f"},
         {{".previous", std::string("ab\0c", 4)}, {".content", std::string("ab\0cd", 5)}},
         "The versions " + before + " and " + now +
             " are not text and differ (sizes 4 and 5 bytes)\n"},
        // A page watched by its text: its compared texts by default, its bodies with --source.
        {"a page watched by its text",
         {"--kind", "web-page", "--location", "h/p", "--text"},
         {{".previous", "<p>Price 10</p>\r\n"},
          {".content", "<p>Price 11</p>\r\n"},
          {".prevtext", "Title\nPrice 10\n"},
          {".text", "Title\nPrice 11\n"}},
         headers + "@@ -1,2 +1,2 @@\n Title\n-Price 10\n+Price 11\n"},
        {"the source of a page watched by its text",
         {"--kind", "web-page", "--location", "h/p", "--text"},
         {{".previous", "<p>Price 10</p>\r\r\n"},
          {".content", "<p>Price 11</p>\r\r\n"},
          {".prevtext", "Price 10\n"},
          {".text", "Price 11\n"}},
         headers + "@@ -1 +1 @@\n-<p>Price 10</p>\n+<p>Price 11</p>\n",
         {"--source"}},
        {"the text of a page watched by its bytes",
         {"--kind", "web-page", "--location", "h/p"},
         {{".previous", "<html><body><h1>News</h1><p>Old <b>story</b></p></body></html>"},
          {".content", "<html><body><h1>News</h1><p>New <b>story</b></p></body></html>"}},
         headers + "@@ -1,2 +1,2 @@\n News\n-Old story\n+New story\n",
         {"--text"}},
        {"--text of a page watched by its text is its compared text",
         {"--kind", "web-page", "--location", "h/p", "--select", "p"},
         {{".previous", "<p>a</p>"},
          {".content", "<p>b</p>"},
          {".prevtext", "A\n"},
          {".text", "B\n"}},
         headers + "@@ -1 +1 @@\n-A\n+B\n",
         {"--text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the name Doc, so each must be removed before the next.
        std::vector<std::string> add{"add", "--name", "Doc"};
        add.insert(add.end(), c.add.begin(), c.add.end());
        ASSERT_EQ(run(add).status, 0);
        for (const auto& [extension, bytes] : c.files)
            store("Doc" + extension, bytes, extension.find("prev") == 1 ? earlier : later);
        std::vector<std::string> diff{"diff", "doc"};
        diff.insert(diff.end(), c.options.begin(), c.options.end());
        const CliResult r = run(diff);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(run({"remove", "Doc"}).status, 0);
        // remove must take all six version files, so the next case starts with none of Doc's.
        for (const char* extension :
             {".previous", ".prevmid", ".content", ".middle", ".prevtext", ".text"})
            EXPECT_FALSE(exists(m_dataFolder + "/Doc" + extension)) << extension;
    }
}

TEST_F(CliDiffTest, NoPreviousVersionAndUnknownNames)
{
    addLocal("Doc", "/x");
    // A document never fetched has nothing to compare: exit 1, nothing printed.
    CliResult r = run({"diff", "Doc"});
    EXPECT_EQ(r.status, 1) << "never fetched";
    EXPECT_EQ(r.out, "");
    // Content alone, as a first fetch leaves it, still has no previous version.
    store("Doc.content", "first\n", 0);
    r = run({"diff", "DOC"});
    EXPECT_EQ(r.status, 1) << "a first fetch has no previous version";
    EXPECT_EQ(r.err, "sentorix-cli: Doc has no previous version (no change was detected yet)\n");

    r = run({"diff", "Nobody"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sentorix-cli: no document named 'Nobody'\n");
    EXPECT_EQ(run({"diff"}).status, 2);
    // diff takes exactly one name; none or two is a usage error.
    EXPECT_EQ(run({"diff", "Doc", "Doc"}).status, 2);
}

// --source and --text concern a web page compared as a whole; a page whose text cannot be
// made says why.
TEST_F(CliDiffTest, ViewsOfOtherDocumentsAndTextFailures)
{
    addLocal("Doc", "/x");
    store("Doc.previous", "a\n", 0);
    store("Doc.content", "b\n", 0);
    // A local file is not a web page, so --source and --text, alone or together, are usage errors.
    for (const char* option : {"--source", "--text"}) {
        const CliResult r = run({"diff", "Doc", option});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find("applies to a web page compared as a whole"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(run({"diff", "Doc", "--source", "--text"}).status, 2);

    ASSERT_EQ(run({"add", "--name", "Page", "--kind", "web-page", "--location", "h/p"}).status, 0);
    store("Page.previous", "<p>a</p>", 0);
    // 300 nested elements pass the depth the text is taken from.
    std::string deep;
    // 300 nested divs, deeper than the depth the text is taken from, so the page cannot be turned
    // into text.
    for (int i = 0; i < 300; ++i)
        deep += "<div>";
    store("Page.content", deep + "x", 0);
    const CliResult r = run({"diff", "Page", "--text"});
    // diff still succeeds and prints why, on standard output.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("The page as it was now could not be turned into text: "),
              std::string::npos)
        << r.out;
}
namespace
{

// A server on 127.0.0.1 that lets connections in (the kernel completes them) and never reads
// or answers: accept() only tells the test that a client is waiting for its reply.
class SilentListener
{
public:
    SilentListener()
    {
        // SOCK_CLOEXEC keeps the listener out of the programs the test starts; port 0 in addr lets
        // the kernel pick a free one.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        // On any failure m_port stays 0, which the test checks; the backlog of 8 lets the kernel
        // complete that many connections before accept.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        // getsockname gave back the port the kernel chose, in network order.
        m_port = ntohs(addr.sin_port);
    }
    ~SilentListener()
    {
        // The accepted clients are closed only here, so the program's connection stays open and
        // unanswered while the listener lives.
        for (int fd : m_clients)
            close(fd);
        if (m_fd >= 0)
            close(m_fd);
    }
    int port() const { return m_port; }
    // Waits up to `ms` for a client; true when one came.
    bool acceptOne(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        // poll times out or fails: no client waiting.
        if (poll(&p, 1, ms) != 1)
            return false;
        // CLOEXEC again, so a program started later does not inherit the client socket and hold it
        // open.
        const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return false;
        m_clients.push_back(client);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_clients;
};

} // namespace

// Ctrl+C or a termination request during a check that waits for a server: the transfers stop,
// the finished checks are saved, the interrupted document waits for the next run, no temporary
// file is left, and the program ends at once with 128 + the signal's number.
TEST_F(CliCheckTest, SignalDuringACheckStopsSavesAndExits)
{
    struct Case {
        int signal;
        int status;
    };
    writeOptions(0); // two workers, e-mail off
    // Only Local is left, so the two workers hold Local and Silent in each round.
    ASSERT_EQ(run({"remove", "Page", "File", "Ftp"}).status, 0);
    // Each signal's expected status is 128 plus its number: SIGINT 2 gives 130, SIGTERM 15 gives
    // 143.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SilentListener server;
        ASSERT_GT(server.port(), 0);
        ASSERT_EQ(run({"add", "--kind", "web-page", "--name", "Silent", "--location",
                       "127.0.0.1:" + std::to_string(server.port()) + "/never"})
                      .status,
                  0);
        // Local's content is removed so its return shows Local was checked in this run.
        std::filesystem::remove(m_dataFolder + "/Local.content");

        const Child child = spawn({"check"});
        // The program connected, and the listener never answers, so that check hangs until the
        // signal.
        ASSERT_TRUE(server.acceptOne(20000)) << "the check never asked the server";
        // The local document is checked by the other worker meanwhile.
        const auto localDone = [&] {
            return std::filesystem::exists(m_dataFolder + "/Local.content");
        };
        // Waits up to 5 seconds (500 × 10 ms) for Local's content.
        for (int i = 0; i < 500 && !localDone(); ++i)
            usleep(10000);
        ASSERT_TRUE(localDone());
        // Time from the signal to the end of the output, which must be under a second.
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(child.pid, c.signal), 0);
        const CliResult r = collect(child);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - sent)
                            .count();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_LT(ms, 1000) << "signal " << c.signal;
        // Silent keeps status Waiting and an empty lastCheck: the interrupted check left its
        // record as before.
        EXPECT_EQ(readRecord("Silent").status, static_cast<int32_t>(DocumentStatus::Waiting));
        EXPECT_EQ(readRecord("Silent").lastCheck[0], '\0') << "an interrupted check did not run";
        EXPECT_EQ(readRecord("Local").status, static_cast<int32_t>(DocumentStatus::Ready))
            << "the check finished in this run is saved";
        EXPECT_FALSE(std::filesystem::exists(m_dataFolder + "/Silent.content"));
        // No file ending in .tmp is left in the DataFolder.
        for (const auto& entry : std::filesystem::directory_iterator(m_dataFolder))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        // Silent is added again in the next round, with that round's port.
        ASSERT_EQ(run({"remove", "Silent"}).status, 0);
    }
}

namespace
{

mode_t modeOf(const std::string& path)
{
    struct stat st {
    };
    // lstat reports a link's own mode, not its target's; 07777 keeps the permission bits with
    // setuid, setgid and sticky.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The command that runs a shell script in a mount namespace of its own, so a test can mount
// a small or read-only file system over the DataFolder without touching the machine's; empty
// where this user cannot have one.
std::vector<std::string> mountNamespace()
{
    // Tries "unshare -m" first, then "unshare -rm", which also maps the user to root in a new user
    // namespace; the first whose probe can mount a tmpfs on /mnt is returned.
    for (const std::vector<std::string>& unshare :
         {std::vector<std::string>{"unshare", "-m"}, std::vector<std::string>{"unshare", "-rm"}}) {
        std::string probe;
        for (const std::string& word : unshare)
            probe += word + " ";
        probe += "sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1";
        // std::system returns 0 only when the probe's shell exited 0, i.e. the mount worked.
        if (std::system(probe.c_str()) == 0)
            return unshare;
    }
    return {};
}

} // namespace

// Every file the programs make in the DataFolder is the user's alone, whatever the umask, and a
// folder found open to others (made by an earlier version or restored from a backup) is made
// private, with its files, and the user is told once.
TEST_F(CliCheckTest, FilesArePrivateWhateverTheUmaskAndAnOpenFolderIsTightened)
{
    MailSettings mail{};
    mail.sendOnChange = 1;
    // The first fetches, before the umask rounds; mail holds only sendOnChange, written into each
    // round below.
    ASSERT_EQ(run({"check"}).status, 0) << "the first fetches";
    // A mask that opens everything, a common one, and one that is already private.
    for (const int mask : {0000, 0022, 0077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        m_umask = mask;
        writeOptions(1); // e-mail on: the MessageLog is written too
        writeFile(m_dataFolder + "/" + kMailSettingsFile,
                  std::string(reinterpret_cast<const char*>(&mail), sizeof mail));
        // Every file is opened to 0644 and the folder to 0755, so each round starts from a folder
        // open to others.
        for (const auto& entry : std::filesystem::directory_iterator(m_dataFolder))
            ::chmod(entry.path().c_str(), 0644);
        ASSERT_EQ(::chmod(m_dataFolder.c_str(), 0755), 0);
        // New content in both sources, so the check writes content, previous and log files under
        // this umask.
        writeFile(m_www + "/page.html", "<p>version " + std::to_string(mask) + "</p>");
        writeFile(m_home.file("local.txt"), "local " + std::to_string(mask));

        CliResult r = run({"check"});
        EXPECT_NE(r.err.find("was open to other users; it is now private to you (mode 0700)"),
                  std::string::npos)
            << r.err;
        // A document whose files are all made by the run that follows.
        addLocal("Added", m_home.file("local.txt"));
        r = run({"check"});
        // The second check finds the folder private already, so it says nothing about it.
        EXPECT_EQ(r.err.find("private"), std::string::npos) << "told once: " << r.err;

        EXPECT_EQ(modeOf(m_dataFolder), 0700u);
        std::vector<std::string> seen;
        for (const auto& entry : std::filesystem::directory_iterator(m_dataFolder)) {
            const std::string name = entry.path().filename();
            seen.push_back(name);
            // No file has group or other permission bits, whatever the umask.
            EXPECT_EQ(modeOf(entry.path()) & 077, 0u) << name;
        }
        // Files of each kind the run writes: records, content, a previous version, options, mail
        // settings and the message log.
        for (const char* expected :
             {"Page.data", "Page.content", "Local.previous", "Added.data", "Added.content",
              "Sentorix.option", "Sentorix.mail", kMessageLogFile})
            EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
        // Added is removed so the next round can add it again.
        ASSERT_EQ(run({"remove", "Added"}).status, 0);
    }
}

// A link planted in the DataFolder is never followed: a check neither reads nor replaces what a
// linked ContentFile points to, nor appends MessageLog entries to what a linked MessageLog
// points to; diff prints nothing of it; and each is named with its reason.
TEST_F(CliCheckTest, LinksInTheDataFolderAreNeverFollowed)
{
    writeOptions(1);
    MailSettings mail{};
    mail.sendOnChange = 1;
    mail.sendOnUnavailable = 1;
    writeFile(m_dataFolder + "/" + kMailSettingsFile,
              std::string(reinterpret_cast<const char*>(&mail), sizeof mail));
    // The first fetches, before any link is made.
    ASSERT_EQ(run({"check"}).status, 0) << "the first fetches";

    const std::string secret = m_home.file("secret.txt");
    const std::string victim = m_home.file("victim.log");
    writeFile(secret, "private words\n");
    writeFile(victim, "untouched\n");
    std::filesystem::remove(m_dataFolder + "/Page.content");
    std::filesystem::remove(m_dataFolder + "/" + kMessageLogFile);
    // Page's content and previous version point at secret.txt, and the message log at victim.log.
    ASSERT_EQ(::symlink(secret.c_str(), (m_dataFolder + "/Page.content").c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (m_dataFolder + "/Page.previous").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (m_dataFolder + "/" + kMessageLogFile).c_str()), 0);
    writeFile(m_www + "/page.html", "<p>changed</p>");
    writeFile(m_home.file("local.txt"), "local v2\n");

    CliResult r = run({"check"});
    // Page fails because of its link and Local changes, so the status is 3.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Postavo.msg in the data folder is a symbolic link; it is left as it is"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Page: Page.content in the data folder is a link or not a file; it is "
                         "left as it is"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(statuses(r.out)["Local"], "** Changed") << "the other documents are checked";
    // Neither target was read into output nor written to.
    EXPECT_EQ(readFile(secret), "private words\n");
    EXPECT_EQ(readFile(victim), "untouched\n");
    EXPECT_TRUE(std::filesystem::is_symlink(m_dataFolder + "/Page.content"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_dataFolder + "/" + kMessageLogFile));

    // diff refuses the link too, naming it on standard error.
    r = run({"diff", "Page"});
    EXPECT_EQ(r.out.find("private words"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Page.content in the data folder is a link or not a file"),
              std::string::npos)
        << r.err;
}

// A record file that is too short, or whose name would act on a terminal or forge columns, is
// named on standard error with its reason and kept; texts of a loaded record are printed with
// their control bytes made harmless.
TEST_F(CliTest, UnloadableRecordsAreNamedAndNothingPrintedActsOnTheTerminal)
{
    addLocal("News", "/x");
    addLocal("Tricky", "/y");
    std::string bytes = readFile(m_dataFolder + "/News.data");
    // News's record cut to 100 bytes, short of a whole record.
    writeFile(m_dataFolder + "/News.data", bytes.substr(0, 100));
    DocumentRecord evil = readRecord("Tricky");
    // A copy of Tricky's record with an escape sequence and a tab in its display name, stored as
    // Evil.data.
    setFieldText(evil.displayName, "Evil\x1b[2J\tcolumn");
    writeFile(m_dataFolder + "/Evil.data",
              std::string(reinterpret_cast<const char*>(&evil), sizeof evil));
    DocumentRecord tricky = readRecord("Tricky");
    // An OSC sequence ended by BEL and the C1 byte U+009B in UTF-8; the literal is split so '1' is
    // not read as part of the \x9B escape.
    setFieldText(tricky.lastCheck, "2026\x1b]0;title\x07 \xC2\x9B"
                                   "1m");
    writeFile(m_dataFolder + "/Tricky.data",
              std::string(reinterpret_cast<const char*>(&tricky), sizeof tricky));

    const CliResult r = run({"list"});
    EXPECT_EQ(r.status, 0);
    // ESC and BEL each become "?", and the two-byte U+009B a single "?".
    EXPECT_EQ(r.out, "Tricky\tLocal File\tWaiting to retrieve...\t2026?]0;title? ?1m\n");
    EXPECT_NE(r.err.find("sentorix-cli: News.data is not loaded: it holds 100 bytes, less than a "
                         "record's 4632; the file is left as it is\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("sentorix-cli: Evil.data is not loaded: its display name holds a "
                         "control character"),
              std::string::npos)
        << r.err;
    // Every byte printed is a line break, a tab, or 0x20 and above.
    for (const std::string& output : {r.out, r.err})
        for (char c : output)
            EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20)
                << static_cast<int>(c);
    EXPECT_EQ(readFile(m_dataFolder + "/News.data").size(), 100u) << "kept as it was";
}

// A DataFolder on a read-only file system: list and diff work, a check says why it cannot run.
TEST_F(CliCheckTest, ReadOnlyDataFolderStillListsAndACheckSaysWhy)
{
    // The first fetches, so Page has content before the folder becomes read-only.
    ASSERT_EQ(run({"check"}).status, 0);
    const std::vector<std::string> unshare = mountNamespace();
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for this user";
    // The script bind-mounts the DataFolder onto itself, remounts that read-only, then execs the
    // program with its arguments; the trailing "sh" becomes the script's $0.
    m_prefix = unshare;
    for (const char* word : {"sh", "-c",
                             "mount --bind \"$DATA\" \"$DATA\" && "
                             "mount -o remount,bind,ro \"$DATA\" && exec \"$@\"",
                             "sh"})
        m_prefix.push_back(word);
    m_extraEnv.emplace_back("DATA", m_dataFolder);

    CliResult r = run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // All four documents are listed.
    EXPECT_EQ(statuses(r.out).size(), 4u) << r.out;
    r = run({"diff", "Page"});
    // 1, as for a document with no previous version: Page has had only its first fetch.
    EXPECT_EQ(r.status, 1) << r.err;
    r = run({"check"});
    // The check refuses to start, with status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is read-only, so nothing fetched or changed can be stored there"),
              std::string::npos)
        << r.err;
}

// A small file system is used to its last twentieth: a body that leaves that much is stored, one
// that would eat into it is refused with the reason.
TEST_F(CliCheckTest, ASmallFileSystemIsUsedToItsMargin)
{
    const std::vector<std::string> unshare = mountNamespace();
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace for this user";
    // On a 4 MiB tmpfs the last twentieth is about 205 KiB: 2500 KiB leaves about 1596 KiB, while
    // 4000 KiB would leave about 96 KiB.
    writeFile(m_www + "/fits.bin", std::string(2500 * 1024, 'f'));
    writeFile(m_www + "/toolarge.bin", std::string(4000 * 1024, 't'));
    const std::string web = "http://127.0.0.1:" + std::to_string(m_http->port()) + "/";
    const int32_t oneWorker[11] = {0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::string options = m_home.file("options");
    // The options are copied in by the script, as the tmpfs mounted over the DataFolder hides the
    // files already there.
    writeFile(options, std::string(reinterpret_cast<const char*>(oneWorker), sizeof oneWorker));

    m_prefix = unshare;
    // Inside the namespace the program path is $0, so the script adds both documents on the new
    // tmpfs and then execs the program with the test's arguments.
    for (const char* word :
         {"sh", "-c",
          "mount -t tmpfs -o size=4m tmpfs \"$DATA\" && cp \"$OPTIONS\" \"$DATA/Sentorix.option\" "
          "&& \"$0\" add --kind web-file --name Fits --location \"$WEB\"fits.bin && "
          "\"$0\" add --kind web-file --name TooLarge --location \"$WEB\"toolarge.bin && "
          "exec \"$0\" \"$@\""})
        m_prefix.push_back(word);
    m_extraEnv.emplace_back("DATA", m_dataFolder);
    m_extraEnv.emplace_back("OPTIONS", options);
    m_extraEnv.emplace_back("WEB", web);

    // Fits is stored and TooLarge refused, so the status is 3.
    const CliResult r = run({"check", "Fits", "TooLarge"});
    EXPECT_EQ(r.status, 3) << r.err;
    const auto list = statuses(r.out);
    EXPECT_EQ(list.at("Fits"), "Ready") << r.err;
    EXPECT_EQ(list.at("TooLarge"), "** Unable to retrieve");
    EXPECT_NE(r.err.find("TooLarge: the disk of the data folder is nearly full"), std::string::npos)
        << r.err;
}
