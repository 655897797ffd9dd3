// sentorix-cli import, export, backup and restore run as a user runs them: the built program in
// a temporary XDG_DATA_HOME, its output, exit status and the DataFolder it leaves.
#include "tests/support/TestSupport.h"

#include "common/FixedText.h"
#include "core/store/DocumentRecord.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// Holds one finished run: status is the exit code, or 128 plus the signal number when the program
// was killed, and out and err are what it wrote; status stays -1 until wait fills it in.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test has its own TempDir as a home, and useDataHome can point later runs at another data
// home while the files of earlier ones stay, so a test can export or back up from one list and
// import or restore into an empty one.
class CliExchangeTest : public ::testing::Test
{
protected:
    // Every test starts on the data home "data"; a test that calls useDataHome again changes the
    // folder of every later start and of dataFiles.
    void SetUp() override { useDataHome("data"); }

    // The DataFolder of a data home below the test's folder.
    void useDataHome(const std::string& name)
    {
        m_dataHome = m_home.file(name);
        // The program keeps its data two folders below XDG_DATA_HOME; the same path is built here
        // so the test can read and write the files there. For example, useDataHome("fresh") makes
        // every later run and dataFiles use the folder below <home>/fresh.
        m_dataFolder = m_dataHome + "/Tarnwick/Sentorix";
    }

    // Blocks until the program ends; start and wait are separate so a test can act on the child
    // while it runs, as the killed import does.
    CliResult run(const std::vector<std::string>& args) { return wait(start(args)); }

    // Output goes to two files in the test's folder, truncated on each start, so only one child
    // may run between a start and its wait: a second start would overwrite what the first is
    // writing.
    pid_t start(const std::vector<std::string>& args)
    {
        const std::string out = m_home.file("stdout"), err = m_home.file("stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            // In the child, 126 marks a run whose streams could not be redirected, apart from 127
            // for a program that could not be started; standard input is /dev/null so a command
            // that reads from it sees end of file at once instead of waiting.
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) ||
                !freopen("/dev/null", "r", stdin))
                _exit(126);
            // The overwrite flag 1 replaces whatever the test process had, so the program finds
            // its data, home and install folder under the temporary folder.
            setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
            setenv("HOME", m_home.path().c_str(), 1);
            setenv("SENTORIX_INSTALL_DIR", m_home.path().c_str(), 1);
            // argv[0] is the built program, SENTORIX_CLI, set at build time; the const_casts only
            // meet execv's signature, and the strings in args live on in the child until execv
            // replaces it.
            std::vector<char*> argv{const_cast<char*>(SENTORIX_CLI)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // execv returns only when it fails.
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    CliResult wait(pid_t pid)
    {
        int status = 0;
        // Reaps the child before its output files are read, so both are complete; a child killed
        // by SIGKILL (9) gives status 137, which the killed import checks.
        waitpid(pid, &status, 0);
        CliResult r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = readFile(m_home.file("stdout"));
        r.err = readFile(m_home.file("stderr"));
        return r;
    }

    std::map<std::string, std::string> dataFiles()
    {
        // Name to bytes of each file in the DataFolder, the lock file left out; as std::map sorts
        // by name, two results compare equal only with the same names and the same contents.
        std::map<std::string, std::string> files;
        for (const std::string& name : listFolder(m_dataFolder))
            if (name != "Sentorix.lock")
                files[name] = readFile(m_dataFolder + "/" + name);
        return files;
    }

    TempDir m_home;
    std::string m_dataHome;
    std::string m_dataFolder;
};

// Four urlwatch jobs split by "---": a named page with a filter chain, a job with only a URL, a
// job that runs a command, and a second "news" differing from the first only in case, with its
// filters given as a list. The first test's expected output shows what import makes of each.
const char* kJobs = "name: News\n"
                    "url: https://example.com/news\n"
                    "filter: css:div.a,html2text\n"
                    "---\n"
                    "url: https://example.com/report.pdf\n"
                    "---\n"
                    "name: Runs\n"
                    "command: ls\n"
                    "---\n"
                    "name: news\n"
                    "url: https://example.com/elsewhere\n"
                    "filter:\n"
                    "  - grepi: ^ad\n"
                    "  - strip\n";

TEST_F(CliExchangeTest, ImportAddsEachDocumentAsANewOneAndSaysWhatItSkipped)
{
    writeFile(m_home.file("urls.yaml"), kJobs);
    CliResult r = run({"import", m_home.file("urls.yaml")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added: News (web page, https://example.com/news)\n"
                     "added: example.com-report.pdf (web file, https://example.com/report.pdf)\n"
                     "skipped: Runs: a job that runs a command is not a document\n"
                     "added: news (2) (web page, https://example.com/elsewhere)\n");
    // As add leaves a document: waiting for its first fetch, its settings beside it.
    DocumentRecord rec{};
    // The file must hold exactly one record before the copy, so a short or long file fails here
    // and memcpy never reads past the string.
    const std::string bytes = readFile(m_dataFolder + "/News.data");
    ASSERT_EQ(bytes.size(), sizeof rec);
    std::memcpy(&rec, bytes.data(), sizeof rec);
    EXPECT_EQ(rec.status, static_cast<int32_t>(DocumentStatus::Waiting));
    // "news" clashes with "News" regardless of case, so import named it "news (2)"; show prints
    // its settings, where the job's "grepi: ^ad" became an ignore pattern and "strip" became
    // ignore-whitespace.
    r = run({"show", "news (2)"});
    EXPECT_NE(r.out.find("ignore: ^ad\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ignore-whitespace: yes\n"), std::string::npos) << r.out;

    // A second import of the same file adds nothing.
    r = run({"import", "--format", "urlwatch", m_home.file("urls.yaml")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "skipped: News: already in the list as News\n"
                     "skipped: https://example.com/report.pdf: already in the list as "
                     "example.com-report.pdf\n"
                     "skipped: Runs: a job that runs a command is not a document\n"
                     "skipped: news: already in the list as news (2)\n");
}

TEST_F(CliExchangeTest, ImportExitStatusTellsUnreadableFilesFromUsageErrors)
{
    // bad.yaml's fourth line is a key indented under a plain value, a YAML syntax error;
    // laughs.opml declares an entity in its DOCTYPE, which import must refuse with "declares
    // entities".
    writeFile(m_home.file("bad.yaml"), "url: https://a.example/\n---\nname: b\n  bad: c\n");
    writeFile(m_home.file("laughs.opml"),
              "<?xml version=\"1.0\"?><!DOCTYPE opml [<!ENTITY a \"a\">]><opml/>");
    // Each case gives the arguments, the exit status, and a text that must appear on standard
    // error; 1 is a file that cannot be opened, read or parsed, 2 a usage error.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"import", m_home.file("missing.yaml")}, 1, "cannot open"},
        {{"import", m_home.file("bad.yaml")}, 1, "YAML syntax error at line 4"},
        {{"import", m_home.file("laughs.opml")}, 1, "declares entities"},
        {{"import", m_home.path()}, 1, "not a regular file"},
        {{"import"}, 2, "import: name one file"},
        {{"import", "--format", "csv", "x"}, 2, "--format: urlwatch, bookmarks or opml"},
        {{"export", "-"}, 2, "--format urlwatch, bookmarks or opml is needed"},
        {{"restore"}, 2, "restore: name one file"},
    };
    for (const auto& c : cases) {
        const CliResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // None of the refused commands added a document.
    EXPECT_EQ(run({"list"}).out, "");
}

TEST_F(CliExchangeTest, ExportThenImportGivesTheSameDocumentsAndSettings)
{
    // Five documents, one per kind, covering select, keep, ignore, ignore-whitespace, tries, xpath
    // and text, and a local path with a blank in it, so both formats have to carry all of these.
    for (const std::vector<std::string>& add :
         {std::vector<std::string>{"--kind", "web-page", "--name", "Prices", "--location",
                                   "https://shop.example/p", "--select", "#list", "--keep", "EUR",
                                   "--ignore", "^ad", "--ignore-whitespace", "--tries", "3"},
          {"--kind", "web-file", "--name", "Report", "--location",
           "https://example.com/report.pdf"},
          {"--kind", "web-page", "--name", "Path", "--location", "https://example.com/x", "--xpath",
           "//main", "--text"},
          {"--kind", "local-file", "--name", "Log", "--location", "/var/log/my log"},
          {"--kind", "ftp-file", "--name", "Listing", "--location",
           "ftp://ftp.example.net/pub/ls.txt"}}) {
        std::vector<std::string> args{"add"};
        args.insert(args.end(), add.begin(), add.end());
        ASSERT_EQ(run(args).status, 0) << run(args).err;
    }
    // Taken once as the reference: each round exports from "data" and imports into its own empty
    // data home, whose long listing must match it byte for byte.
    const std::string listed = run({"list", "--long"}).out;
    for (const char* format : {"urlwatch", "opml"}) {
        SCOPED_TRACE(format);
        // Switches back to "data", which the previous round left on its other- data home.
        useDataHome("data");
        const std::string file = m_home.file(std::string("list.") + format);
        CliResult r = run({"export", "--format", format, file});
        ASSERT_EQ(r.status, 0) << r.err;
        // A data home per format, so the opml import does not meet the documents the urlwatch
        // import added.
        useDataHome(std::string("other-") + format);
        r = run({"import", file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run({"list", "--long"}).out, listed);
    }
}

TEST_F(CliExchangeTest, BackupThenRestoreIntoAnEmptyDataFolderGivesTheSameFiles)
{
    ASSERT_EQ(run({"add", "--kind", "web-page", "--name", "News", "--location",
                   "https://example.com/n", "--text"})
                  .status,
              0);
    ASSERT_EQ(
        run({"add", "--kind", "local-file", "--name", "Log", "--location", "/var/log/x"}).status,
        0);
    // The files a check and the options leave, written as they would be.
    writeFile(m_dataFolder + "/News.content", pattern(70000, 3));
    writeFile(m_dataFolder + "/News.text", "line\n");
    writeFile(m_dataFolder + "/News.prevtext", "");
    writeFile(m_dataFolder + "/Sentorix.ini", "[Mail]\nPassword=scrambled\n");
    // Taken before the backup; the 7 files the backup reports are the two records, the settings
    // file News got from --text, and the four files written above.
    const std::map<std::string, std::string> before = dataFiles();

    CliResult r = run({"backup", m_home.file("all.backup")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "7 files written to " + m_home.file("all.backup") + "\n");

    useDataHome("fresh");
    // The restore target is a fresh data home; running list first makes its folder, empty.
    ASSERT_EQ(run({"list"}).status, 0); // makes the empty DataFolder
    r = run({"restore", m_home.file("all.backup")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Same names and bytes as before the backup.
    EXPECT_EQ(dataFiles(), before);

    // A list that holds documents is replaced only when asked.
    r = run({"restore", m_home.file("all.backup")});
    // 2 marks a refused usage: the folder now holds the restored documents.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("give --replace"), std::string::npos) << r.err;
    // A 4632-byte zero file, a record's size, absent from the backup; equality after --replace
    // shows the replace also drops files the backup does not hold.
    writeFile(m_dataFolder + "/Extra.data", std::string(4632, '\0'));
    r = run({"restore", m_home.file("all.backup"), "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dataFiles(), before);
}

TEST_F(CliExchangeTest, AKilledImportLeavesWholeDocumentsOnly)
{
    std::string jobs;
    // 3000 jobs keep the import busy long enough to be killed part way through.
    for (int i = 0; i < 3000; ++i)
        jobs += "name: Page " + std::to_string(i) + "\nurl: https://example.com/" +
                std::to_string(i) + "\nfilter: html2text\n---\n";
    writeFile(m_home.file("many.yaml"), jobs);
    const pid_t pid = start({"import", m_home.file("many.yaml")});
    // Killed once a few documents are in place, in the middle of adding the others.
    const auto records = [this] {
        // Counts files ending in ".data", one per record; 0 while the folder does not exist yet,
        // as the import has to create it.
        int n = 0;
        if (!exists(m_dataFolder))
            return n;
        for (const std::string& name : listFolder(m_dataFolder))
            n += name.size() > 5 && name.substr(name.size() - 5) == ".data" ? 1 : 0;
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 2 ms, for at most 30 seconds, until at least 30 records are there.
    while (records() < 30 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // SIGKILL gives the program no chance to finish or tidy up, so what is on disk is whatever
    // each write had completed.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const CliResult killed = wait(pid);
    // 137 rather than 0 proves the import was still running.
    ASSERT_EQ(killed.status, 128 + SIGKILL) << "the import ended before it was killed";

    // Every record is whole, and every listed document has its settings.
    const int added = records();
    // Between 30 and 2999 records: the kill landed after some documents and before the last.
    ASSERT_GE(added, 30);
    ASSERT_LT(added, 3000);
    const CliResult list = run({"list", "--long"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    int listed = 0, withText = 0;
    // Walks line starts, each next start one past the next line break; as every listed line ends
    // with one, the last step lands on size and ends the loop.
    for (std::size_t at = 0; at < list.out.size(); at = list.out.find('\n', at) + 1) {
        // A header line begins "Page "; "  text: yes" is the indented settings line html2text
        // gives each job, so equal counts show every loaded record kept its settings file.
        listed += list.out.compare(at, 5, "Page ") == 0 ? 1 : 0;
        withText += list.out.compare(at, 12, "  text: yes\n") == 0 ? 1 : 0;
    }
    EXPECT_EQ(listed, added);
    EXPECT_EQ(withText, added);
}

} // namespace
