// Reading job lists, bookmark files and outlines into import entries, the names settled against
// the list, and the bounds of what is read.
#include "core/exchange/Exchange.h"

#include "core/store/DocumentTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

ImportRead readOk(const std::string& content, std::optional<ExchangeFormat> format = {})
{
    ImportRead read = readImport(content, format);
    EXPECT_TRUE(read.ok) << read.error;
    return read;
}

TEST(ImportJobList, EachJobKindAndFilterMapsOrIsSkippedWithItsReason)
{
    struct Case {
        const char* yaml;
        std::string skip; // a part of the reason; empty for a document
        DocumentKind kind = DocumentKind::WebPage;
        std::string name = {};
        WatchSettings settings = {};
    };
    WatchSettings cssText;
    cssText.select = "div.a";
    cssText.text = true;
    WatchSettings listForm;
    listForm.select = "#main";
    listForm.text = true;
    listForm.keep = {"price"};
    listForm.ignore = {"^ad", "cookie"};
    listForm.ignoreWhitespace = true;
    WatchSettings xpath;
    xpath.xpath = "//div[@id='x']";
    WatchSettings tries;
    tries.tries = 3;
    const Case cases[] = {
        {"name: News\nurl: https://example.com/news\nfilter: css:div.a,html2text\n", "",
         DocumentKind::WebPage, "News", cssText},
        {"name: L\nurl: https://example.com/l\nfilter:\n  - css:\n      selector: '#main'\n"
         "  - html2text\n  - grep: price\n  - grepi: ^ad\n  - grepi:\n      re: cookie\n"
         "  - strip\n",
         "", DocumentKind::WebPage, "L", listForm},
        {"name: X\nurl: https://example.com/x\nfilter:\n  - xpath: \"//div[@id='x']\"\n", "",
         DocumentKind::WebPage, "X", xpath},
        {"name: T\nurl: https://example.com/t\nmax_tries: 3\n", "", DocumentKind::WebPage, "T",
         tries},
        {"url: https://example.com/files/report.PDF\n",
         "",
         DocumentKind::WebFile,
         "example.com-files-report.PDF",
         {}},
        {"url: https://example.com/data.tar.gz?x=1\n",
         "",
         DocumentKind::WebFile,
         "example.com-data.tar.gz-x=1",
         {}},
        {"url: ftp://ftp.example.net/pub/a.txt\n",
         "",
         DocumentKind::FtpFile,
         "ftp.example.net-pub-a.txt",
         {}},
        {"url: file:///var/log/my%20log\n", "", DocumentKind::LocalFile, "var-log-my log", {}},
        {"name: C\ncommand: ls -l\n", "runs a command"},
        {"name: P\nurl: https://example.com/p\ndata: a=1\n", "posts data"},
        {"name: M\nurl: https://example.com/m\nmethod: PUT\n", "method 'PUT'"},
        {"name: N\nnavigate: https://example.com/n\n", "browser"},
        {"name: B\nurl: https://example.com/b\nuse_browser: true\n", "browser"},
        {"name: F\nurl: https://example.com/f\nfilter: sha1sum\n", "'sha1sum' has no equal"},
        {"name: G\nurl: https://example.com/g\nfilter: grep:a,grep:b\n", "more than one grep"},
        {"name: E\nurl: https://example.com/e\nfilter:\n  - css:\n      selector: a\n"
         "      exclude: b\n",
         "'css' with these options"},
        {"name: R\nurl: https://example.com/r\nfilter: 'grep:('\n", "keep pattern"},
        {"name: Both\nurl: https://example.com/b\nfilter: css:a,xpath://b\n", "XPath"},
        {"name: J\nurl: javascript:alert(1)\n", "javascript: address"},
        {"name: U\n", "without an address"},
        {"- a list\n", "not a job"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaml);
        const ImportRead read = readOk(c.yaml, ExchangeFormat::JobList);
        ASSERT_EQ(read.entries.size(), 1u);
        const ImportEntry& e = read.entries.front();
        if (!c.skip.empty()) {
            EXPECT_NE(e.skipReason.find(c.skip), std::string::npos) << e.skipReason;
            continue;
        }
        EXPECT_EQ(e.skipReason, "");
        EXPECT_EQ(e.input.kind, c.kind);
        EXPECT_EQ(e.input.displayName, c.name);
        EXPECT_EQ(e.settings, c.settings);
    }
}

TEST(ImportJobList, DocumentsAreSeparatedAndSyntaxErrorsNameTheLine)
{
    const ImportRead read = readOk("url: https://a.example/\n---\n---\nurl: https://b.example/\n");
    EXPECT_EQ(read.format, ExchangeFormat::JobList);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].input.displayName, "b.example");

    const ImportRead bad = readImport("url: https://a.example/\n---\nname: b\n  bad: c\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("line 4"), std::string::npos) << bad.error;
}

const char* kFirefoxBookmarks = R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'self'; script-src 'none'; img-src data: *; object-src 'none'"></meta>
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>

<DL><p>
    <DT><A HREF="https://www.example.com/" ADD_DATE="1700000000" LAST_MODIFIED="1700000001" ICON_URI="https://www.example.com/favicon.ico">Example Home</A>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000002">News</H3>
    <DL><p>
        <DT><A HREF="https://news.example.org/daily" ADD_DATE="1700000003">Daily &amp; More</A>
        <DT><A HREF="place:sort=8&maxResults=10" ADD_DATE="1700000004">Recent Tags</A>
        <DT><H3>Deep</H3>
        <DL><p>
            <DT><A HREF="ftp://ftp.example.net/pub/list.txt">List</A>
        </DL><p>
        <DT><A HREF="javascript:alert(1)">Bookmarklet</A>
    </DL><p>
    <DT><H3 ADD_DATE="1700000000" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks Toolbar</H3>
    <DL><p>
        <DT><A HREF="file:///home/me/notes%20today.txt">Notes: today</A>
        <DT><A HREF="data:text/html,hi">Data</A>
    </DL><p>
</DL>
)html";

const char* kChromiumBookmarks = R"html(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000009" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://docs.example.com/manual.pdf" ADD_DATE="1700000001" ICON="data:image/png;base64,AAAA">Manual</A>
        <DT><H3 ADD_DATE="1700000002" LAST_MODIFIED="1700000003">Work</H3>
        <DL><p>
            <DT><A HREF="https://intranet.example.com/status" ADD_DATE="1700000004">Status</A>
            <DT><A HREF="chrome://settings/" ADD_DATE="1700000005">Settings</A>
        </DL><p>
    </DL><p>
    <DT><A HREF="http://plain.example.com/" ADD_DATE="1700000006"></A>
</DL><p>
)html";

struct Expected {
    std::string name; // empty: skipped
    DocumentKind kind = DocumentKind::WebPage;
    std::string location;
    std::string skip = {};
};

void expectEntries(const ImportRead& read, const std::vector<Expected>& expected)
{
    ASSERT_EQ(read.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ImportEntry& e = read.entries[i];
        if (!expected[i].skip.empty()) {
            EXPECT_NE(e.skipReason.find(expected[i].skip), std::string::npos) << e.skipReason;
            continue;
        }
        EXPECT_EQ(e.skipReason, "");
        EXPECT_EQ(e.input.displayName, expected[i].name);
        EXPECT_EQ(e.input.kind, expected[i].kind);
        EXPECT_EQ(e.input.location, expected[i].location);
    }
}

TEST(ImportBookmarks, FirefoxAndChromiumExportsGiveTheirLinksUnderTheirFolderNames)
{
    const ImportRead firefox = readOk(kFirefoxBookmarks);
    EXPECT_EQ(firefox.format, ExchangeFormat::Bookmarks);
    expectEntries(firefox,
                  {{"Example Home", DocumentKind::WebPage, "https://www.example.com/"},
                   {"News - Daily & More", DocumentKind::WebPage, "https://news.example.org/daily"},
                   {"", {}, "", "place: address"},
                   {"Deep - List", DocumentKind::FtpFile, "ftp://ftp.example.net/pub/list.txt"},
                   {"", {}, "", "javascript: address"},
                   {"Notes- today", DocumentKind::LocalFile, "/home/me/notes today.txt"},
                   {"", {}, "", "data: address"}});

    const ImportRead chromium = readOk(kChromiumBookmarks);
    expectEntries(chromium,
                  {{"Manual", DocumentKind::WebFile, "https://docs.example.com/manual.pdf"},
                   {"Work - Status", DocumentKind::WebPage, "https://intranet.example.com/status"},
                   {"", {}, "", "chrome: address"},
                   {"plain.example.com", DocumentKind::WebPage, "http://plain.example.com/"}});
}

TEST(ImportOpml, PagesWhereTheOutlineNamesOneElseTheFeedAsAFile)
{
    const ImportRead read = readOk(R"(<?xml version="1.0" encoding="UTF-8"?>
<opml version="2.0">
  <head><title>Feeds</title></head>
  <body>
    <outline text="Tech">
      <outline type="rss" text="A blog" title="A Blog" xmlUrl="https://blog.example.com/feed.xml" htmlUrl="https://blog.example.com/"/>
      <outline type="rss" text="Only feed" xmlUrl="https://feeds.example.com/rss"/>
      <outline type="rss" text="Odd" xmlUrl="gopher://old.example/"/>
    </outline>
  </body>
</opml>
)");
    EXPECT_EQ(read.format, ExchangeFormat::Opml);
    expectEntries(read, {{"A Blog", DocumentKind::WebPage, "https://blog.example.com/"},
                         {"Only feed", DocumentKind::WebFile, "https://feeds.example.com/rss"},
                         {"", {}, "", "gopher: address"}});
}

TEST(ImportBounds, HostileInputsAreRefusedWithTheirReason)
{
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [\n <!ENTITY a \"aaaaaaaaaa\">\n";
    for (char c = 'b'; c <= 'j'; ++c) {
        std::string refs;
        for (int i = 0; i < 10; ++i)
            refs += std::string("&") + static_cast<char>(c - 1) + ";";
        laughs += std::string(" <!ENTITY ") + c + " \"" + refs + "\">\n";
    }
    laughs += "]>\n<opml><body><outline text=\"&j;\" xmlUrl=\"http://x.example/\"/></body></opml>";
    std::string manyJobs;
    for (int i = 0; i < 100000; ++i)
        manyJobs += "url: http://e.example/" + std::to_string(i) + "\n---\n";
    std::string manyLinks = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
    for (int i = 0; i < 100000; ++i)
        manyLinks += "<DT><A HREF=\"http://e.example/" + std::to_string(i) + "\">L</A>\n";
    const struct {
        std::string content;
        std::string error;
    } cases[] = {
        {laughs, "declares entities"},
        {manyJobs, "more than 10000 jobs"},
        {manyLinks, "more than 10000 bookmarks"},
        {std::string("url: x\0\x01\xff\xfe", 10), "not UTF-8 text"},
        {"\x89PNG\r\n\x1a\n\xff\xd8\xff", "not UTF-8 text"},
        {"<?xml version=\"1.0\"?>\n<opml>\n<body>\n<outline text=\"a\"\n</body></opml>",
         "XML syntax error at line"},
        {"<?xml version=\"1.0\"?><rss/>", "not an OPML outline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ImportRead read = readImport(c.content);
        EXPECT_FALSE(read.ok);
        EXPECT_TRUE(read.entries.empty());
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
}

TEST(ImportBounds, AListOfTheLimitIsReadWhole)
{
    // Ending in "---", as a list written job by job does: the empty document is no job.
    std::string jobs;
    for (std::size_t i = 0; i < kImportMaxEntries; ++i)
        jobs += "url: http://e.example/" + std::to_string(i) + "\n---\n";
    const ImportRead read = readImport(jobs);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.entries.size(), kImportMaxEntries);
}

TEST(ImportBounds, AFileAboveTheLimitIsRefusedBeforeItIsRead)
{
    TempDir dir;
    const std::string path = dir.file("huge.yaml");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // A sparse GiB: nothing is written, and nothing may be read.
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    ::close(fd);
    const ImportRead read = readImportFile(path);
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.error.find("larger than 64 MiB"), std::string::npos) << read.error;

    ASSERT_EQ(::symlink("huge.yaml", dir.file("link.yaml").c_str()), 0);
    EXPECT_FALSE(readImportFile(dir.file("link.yaml")).ok);
    EXPECT_FALSE(readImportFile(dir.path()).ok);
}

TEST(ImportNames, NamesAreMadeFromTitlesAndAddressesAsTheRulesAcceptThem)
{
    const struct {
        std::string text;
        std::string name;
    } cases[] = {
        {"Plain", "Plain"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j"},
        {"example.com/a//b/", "example.com-a-b"},
        {"  -Tab\there- ", "Tab-here"},
        {"???", ""},
        {std::string(300, 'x'), std::string(kDisplayNameMaxBytes - 8, 'x')},
        // Cut at a character boundary: two-byte letters.
        {std::string(150, '\xc3') + "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usableNameFrom(c.text), c.name) << c.text;
    std::string umlauts;
    for (int i = 0; i < 150; ++i)
        umlauts += "\xc3\xa4";
    const std::string cut = usableNameFrom(umlauts);
    EXPECT_LE(cut.size(), kDisplayNameMaxBytes - 8);
    EXPECT_EQ(cut.size() % 2, 0u);
}

DocumentRecord recordOf(const std::string& name, const std::string& location)
{
    DocumentRecord rec{};
    std::memcpy(rec.displayName, name.data(), name.size());
    std::memcpy(rec.location, location.data(), location.size());
    return rec;
}

ImportEntry webEntry(const std::string& name, const std::string& location)
{
    ImportEntry e;
    e.label = name;
    e.input.displayName = name;
    e.input.location = location;
    return e;
}

TEST(ImportPlan, DuplicatesAreSkippedOrNumberedAndRefusedNamesSkipped)
{
    TempDir dir;
    DocumentTable table(8);
    table.put(0, recordOf("News", "https://example.com/news"));
    std::vector<ImportEntry> entries{
        webEntry("news", "https://example.com/news"),  // same name and place: skipped
        webEntry("News", "https://example.com/other"), // same name, other place: News (2)
        webEntry("News", "https://example.com/third"), // News (3)
        webEntry("News", "HTTPS://example.com/other"), // the stored form of (2): skipped
        webEntry("a:b", "https://example.com/ab"),     // a name the rules refuse
        webEntry("", "https://example.com/none"),
    };
    planImport(entries, table, dir.path());
    EXPECT_NE(entries[0].skipReason.find("already in the list"), std::string::npos);
    EXPECT_EQ(entries[1].skipReason, "");
    EXPECT_EQ(entries[1].input.displayName, "News (2)");
    EXPECT_EQ(entries[2].input.displayName, "News (3)");
    EXPECT_NE(entries[3].skipReason.find("already in the list as News (2)"), std::string::npos)
        << entries[3].skipReason;
    EXPECT_NE(entries[4].skipReason.find("Invalid document name"), std::string::npos);
    EXPECT_NE(entries[5].skipReason.find("no name"), std::string::npos);
}

TEST(ImportPlan, AFullListStopsTheImportKeepingWhatWasAdded)
{
    TempDir dir;
    DocumentTable table(2);
    std::vector<ImportEntry> entries{
        webEntry("A", "https://a.example/"), webEntry("B", "https://b.example/"),
        webEntry("C", "https://c.example/"), webEntry("D", "https://d.example/")};
    entries[1].skipReason = "a reason";
    planImport(entries, table, dir.path());
    std::vector<std::string> told;
    const ImportCounts counts = applyImport(
        entries, table, dir.path(),
        [&](const DocumentRecord& record, const WatchSettings&) {
            for (int i = 0; i < table.capacity(); ++i)
                if (!table.isUsed(i)) {
                    table.put(i, record);
                    return i;
                }
            return -1;
        },
        [&](const ImportEntry& e, ImportOutcome outcome, const std::string&) {
            told.push_back(e.input.displayName + ":" + std::to_string(static_cast<int>(outcome)));
        });
    EXPECT_EQ(counts.added, 2);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_TRUE(counts.full);
    EXPECT_EQ(told, (std::vector<std::string>{"A:0", "B:1", "C:0", "D:2"}));
}

} // namespace
