// The previous version a detected change keeps: written only by a change, replaced by the
// next one, the same file (and time) the content had, the compared portion too for the middle
// method, left alone by the exit clean-up, and compared line by line afterwards.

#include "CheckHarness.h"

#include "common/FixedText.h"
#include "core/check/DocumentChanges.h"
#include "core/store/RecordFiles.h"
#include "core/store/WatchSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace sentorix::test
{
namespace
{

std::string previousPath(const EngineHarness& h, const char* extension)
{
    return h.dataFolder + "/doc" + extension;
}

std::time_t modified(const std::string& path)
{
    struct stat st {
    };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

void setModified(const std::string& path, std::time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PreviousVersion, LocalFileKeepsWhatEachChangeReplaced)
{
    EngineHarness h;
    TempDir source;
    const std::string file = source.file("watched.txt");
    writeFile(file, "one\ntwo\n");
    DocumentSpec spec;
    spec.kind = DocumentKind::LocalFile;
    spec.name = "doc";
    spec.location = file;
    const int doc = h.add(spec);
    const std::string previous = previousPath(h, kPreviousExtension);

    ASSERT_EQ(h.check(doc), DocumentStatus::Ready);
    EXPECT_FALSE(exists(previous)) << "a first fetch has no previous version";
    EXPECT_FALSE(hasPreviousVersion(h.dataFolder, h.table.document(doc)));
    ASSERT_EQ(h.check(doc), DocumentStatus::Checked);
    EXPECT_FALSE(exists(previous)) << "an unchanged check keeps nothing";

    setModified(h.contentPath(doc), 1000000);
    writeFile(file, "one\nTWO\n");
    ASSERT_EQ(h.check(doc), DocumentStatus::Changed);
    EXPECT_EQ(readFile(previous), "one\ntwo\n");
    EXPECT_EQ(h.content(doc), "one\nTWO\n");
    EXPECT_EQ(modified(previous), 1000000) << "the time of the check that fetched it";
    EXPECT_TRUE(hasPreviousVersion(h.dataFolder, h.table.document(doc)));

    const DocumentChanges changes = compareVersions(h.dataFolder, h.table.document(doc));
    ASSERT_EQ(changes.result, ChangesResult::Lines);
    EXPECT_EQ(changes.previous.name, "doc.previous");
    EXPECT_EQ(formatUnifiedHunks(changes.diff), "@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n");

    writeFile(file, "three\n");
    ASSERT_EQ(h.check(doc), DocumentStatus::Changed);
    EXPECT_EQ(readFile(previous), "one\nTWO\n") << "replaced at the next change";

    // The exit sequence removes temporary files only.
    h.engine->saveOnExit();
    EXPECT_EQ(readFile(previous), "one\nTWO\n");
    EXPECT_TRUE(h.tempFiles().empty());
    for (const std::string& name : listFolder(h.dataFolder))
        EXPECT_NE(name.front(), '.') << "no hidden sibling left: " << name;
}

class PreviousWebVersion : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<HttpPeer>();
        ASSERT_TRUE(s_server->start());
    }
    static void TearDownTestSuite() { s_server.reset(); }

    static std::unique_ptr<HttpPeer> s_server;
    EngineHarness h;
};

std::unique_ptr<HttpPeer> PreviousWebVersion::s_server;

TEST_F(PreviousWebVersion, MiddlePageKeepsThePreviousPageAndPortion)
{
    const int doc = h.add(middleSpec("doc", s_server->url("middle.html")));
    s_server->put("middle.html", "price\r\n<b>10\r\n</b>\r\n");
    ASSERT_EQ(h.check(doc), DocumentStatus::Ready);
    s_server->put("middle.html", "changed outside\r\n<b>10\r\n</b>\r\n");
    ASSERT_EQ(h.check(doc), DocumentStatus::Checked);
    EXPECT_FALSE(exists(previousPath(h, kPreviousExtension)));
    EXPECT_FALSE(exists(previousPath(h, kPreviousMiddleExtension)));

    s_server->put("middle.html", "price\r\n<b>11\r\n</b>\r\n");
    ASSERT_EQ(h.check(doc), DocumentStatus::Changed);
    // Stored as the content was, in text mode.
    EXPECT_EQ(readFile(previousPath(h, kPreviousExtension)), "price\r\r\n<b>10\r\r\n</b>\r\r\n");
    EXPECT_EQ(readFile(previousPath(h, kPreviousMiddleExtension)), "10\r\r\n");
    EXPECT_EQ(readFile(h.middlePath(doc)), "11\r\r\n");

    const DocumentChanges changes = compareVersions(h.dataFolder, h.table.document(doc));
    ASSERT_EQ(changes.result, ChangesResult::Lines);
    EXPECT_EQ(changes.current.name, "doc.middle");
    EXPECT_EQ(formatUnifiedHunks(changes.diff), "@@ -1 +1 @@\n-10\n+11\n");
}

TEST_F(PreviousWebVersion, UnavailableFetchKeepsThePreviousVersion)
{
    DocumentSpec spec;
    spec.kind = DocumentKind::WebFile;
    spec.name = "doc";
    spec.location = s_server->url("file.bin");
    const int doc = h.add(spec);
    s_server->put("file.bin", "v1");
    ASSERT_EQ(h.check(doc), DocumentStatus::Ready);
    s_server->put("file.bin", "v2");
    ASSERT_EQ(h.check(doc), DocumentStatus::Changed);
    EXPECT_EQ(readFile(previousPath(h, kPreviousExtension)), "v1");

    DocumentRecord record = h.table.get(doc);
    setFieldText(record.location, "http://127.0.0.1:1/none");
    h.table.put(doc, record);
    EXPECT_EQ(h.check(doc), DocumentStatus::Unavailable);
    EXPECT_EQ(readFile(previousPath(h, kPreviousExtension)), "v1");
    EXPECT_EQ(h.content(doc), "v2");
}

// Which views a document offers and when it has a previous version to show: a page watched by
// its text has its compared texts as well as its bodies, and only a web page compared as a
// whole has a second view.
TEST(PreviousVersion, ViewsAndPreviousVersionsByKindMethodAndSettings)
{
    struct Case {
        const char* what;
        DocumentKind kind;
        int method; // 0 whole, 1 count, 2 middle
        bool text;  // watched by its text
        std::vector<const char*> files;
        bool previous;
        ChangesView second;
    };
    const std::vector<Case> cases = {
        {"page by its bytes",
         DocumentKind::WebPage,
         0,
         false,
         {".previous", ".content"},
         true,
         ChangesView::Text},
        {"page by its text, texts only",
         DocumentKind::WebPage,
         0,
         true,
         {".prevtext", ".text"},
         true,
         ChangesView::Source},
        {"page by its text, bodies only",
         DocumentKind::WebPage,
         0,
         true,
         {".previous", ".content"},
         true,
         ChangesView::Source},
        {"page by its text, one text",
         DocumentKind::WebPage,
         0,
         true,
         {".text", ".content"},
         false,
         ChangesView::Source},
        {"counted page",
         DocumentKind::WebPage,
         1,
         true,
         {".previous", ".content"},
         true,
         ChangesView::Compared},
        {"middle page without portions",
         DocumentKind::WebPage,
         2,
         false,
         {".previous", ".content"},
         false,
         ChangesView::Compared},
        {"local file",
         DocumentKind::LocalFile,
         0,
         false,
         {".previous", ".content"},
         true,
         ChangesView::Compared},
        {"web file with texts only",
         DocumentKind::WebFile,
         0,
         false,
         {".prevtext", ".text"},
         false,
         ChangesView::Compared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        DocumentRecord record{};
        record.kind = static_cast<int32_t>(c.kind);
        setFieldText(record.displayName, "doc");
        record.countMode = c.method == 1 ? 1 : 0;
        setFieldText(record.countString, "x");
        record.middleMode = c.method == 2 ? 1 : 0;
        const Document doc = documentOf(record);
        WatchSettings settings;
        settings.text = c.text;
        for (const char* extension : c.files)
            writeFile(data.file(std::string("doc") + extension), "x\n");
        EXPECT_EQ(hasPreviousVersion(data.path(), doc), c.previous);
        EXPECT_EQ(secondView(doc, settings), c.second);
    }
}

// The Text view of a page watched by its bytes, and the reason when a body has no text.
TEST(PreviousVersion, TheTextViewTurnsEachBodyIntoItsTextOrSaysWhyNot)
{
    TempDir data;
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(DocumentKind::WebPage);
    setFieldText(record.displayName, "doc");
    const Document doc = documentOf(record);
    writeFile(data.file("doc.previous"), "<p>one <b>two</b></p>\r\r\n<p>three</p>\r\r\n");
    writeFile(data.file("doc.content"), "<p>one <b>2</b></p>\r\r\n<p>three</p>\r\r\n");
    DocumentChanges changes = compareVersions(data.path(), doc, WatchSettings{}, ChangesView::Text);
    ASSERT_EQ(changes.result, ChangesResult::Lines);
    EXPECT_EQ(changes.view, ChangesView::Text);
    EXPECT_EQ(formatUnifiedHunks(changes.diff), "@@ -1,2 +1,2 @@\n-one two\n+one 2\n three\n");
    // Asked of a page watched by its text, Text is its compared view.
    WatchSettings text;
    text.text = true;
    changes = compareVersions(data.path(), doc, text, ChangesView::Text);
    EXPECT_EQ(changes.view, ChangesView::Compared);
    EXPECT_EQ(changes.result, ChangesResult::NoPrevious) << "no compared texts yet";

    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<div>";
    writeFile(data.file("doc.previous"), deep);
    changes = compareVersions(data.path(), doc, WatchSettings{}, ChangesView::Text);
    EXPECT_EQ(changes.result, ChangesResult::Failed);
    EXPECT_EQ(changes.reason,
              "The page as it was before could not be turned into text: the page nests deeper "
              "than 250 elements");
    EXPECT_EQ(formatChanges(changes), changes.reason + "\n");
}

} // namespace
} // namespace sentorix::test
