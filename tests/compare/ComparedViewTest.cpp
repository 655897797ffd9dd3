// The compared views on their own: a fetched body in its TempFile, the stored version in the
// DataFolder, and what each view says of them.
#include "tests/support/TestSupport.h"

#include "common/TextFile.h"
#include "core/check/Compare.h"
#include "core/check/ComparedView.h"
#include "core/store/RecordFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace sentorix;
using namespace sentorix::check;
using namespace sentorix::test;

namespace
{

using Kind = ViewResult::Kind;

// A failing ASSERT_TRUE returns from this helper only, so the calling test goes on running and is
// marked failed.
void writeText(const std::string& path, const std::string& text)
{
    OutputFile out;
    ASSERT_TRUE(out.open(path, FileMode::Text));
    ASSERT_TRUE(out.write(text));
    ASSERT_TRUE(out.close());
}

std::string readText(const std::string& path)
{
    // "<missing>" is the value when the file is absent, so a case can expect that a file was never
    // written (for example, no previous middle when nothing changed).
    return loadTextFile(path).value_or("<missing>");
}

// A body fetched whole into a TempFile of `folder`, as the sources leave it for a view that
// reads it.
struct FetchedBody {
    // The whole text is fed in one call and then finished; EXPECT_TRUE records a failure but still
    // builds the object, so the test can continue.
    FetchedBody(const std::string& folder, const std::string& text)
        : body(folder, FileMode::Text, nullptr)
    {
        EXPECT_TRUE(body.feed(text.data(), text.size()));
        EXPECT_TRUE(body.finish());
    }
    StreamComparison body;
};

// Builds a count-mode document with the string to count and the count stored from the last check.
Document countDocument(const std::string& countString, int32_t lastCount)
{
    Document doc;
    doc.displayName = "page";
    doc.countMode = true;
    doc.countString = countString;
    doc.lastCount = lastCount;
    return doc;
}

Document middleDocument(const std::string& start, const std::string& end)
{
    Document doc;
    doc.displayName = "page";
    doc.middleMode = true;
    doc.middleStart = start;
    doc.middleEnd = end;
    return doc;
}

TEST(ComparedView, EachMethodIsComparedByItsOwnView)
{
    // Each case gives a document, whether it is watched as a page (false means a web file), and
    // whether its view must compare the body as it arrives rather than from the finished file.
    const struct {
        Document doc;
        bool page;
        bool asItArrives;
    } cases[] = {
        {Document{}, true, true},
        {countDocument("x", 0), true, false},
        {middleDocument("a", "b"), true, false},
        // A web file is compared whole, whatever its record says.
        {countDocument("x", 0), false, true},
        {middleDocument("a", "b"), false, true},
    };
    for (const auto& c : cases) {
        // The method's numeric value labels each failure, so the failing case can be told apart.
        SCOPED_TRACE(static_cast<int>(c.doc.method()));
        EXPECT_EQ(makeComparedView(c.doc, WatchSettings{}, c.page)->comparedAsItArrives(),
                  c.asItArrives);
    }
}

TEST(ComparedView, CountDecidesByTheRecordsLastCount)
{
    // Same means the count equals lastCount, and then no count is reported; Changed carries the
    // new count. In the last case "aaaa" has "aa" at offsets 0, 1 and 2, giving 3, which equals
    // lastCount 3.
    const struct {
        const char* body;
        const char* needle;
        int32_t lastCount;
        Kind kind;
        std::optional<int32_t> count;
    } cases[] = {
        {"a new item, a new item", "new", 2, Kind::Same, std::nullopt},
        {"a new item, a new item, a new item", "new", 2, Kind::Changed, 3},
        {"nothing", "new", 1, Kind::Changed, 0},
        {"aaaa", "aa", 3, Kind::Same, std::nullopt}, // overlapping occurrences count
    };
    TempDir dir;
    // All cases share one directory, and each makes its own fetched body in it. None of them
    // writes a middle or previous file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Document doc = countDocument(c.needle, c.lastCount);
        FetchedBody fetched(dir.path(), c.body);
        const std::string contentPath = recordFilePath(dir.path(), "page", kContentExtension);
        const ViewResult result =
            makeCountView()->compare(ViewInput{doc, dir.path(), contentPath, fetched.body});
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.count, c.count);
    }
}

TEST(ComparedView, CountOfAFirstFetchGoesToTheRecordBeforeTheContent)
{
    TempDir dir;
    const Document doc = countDocument("new", 0);
    FetchedBody fetched(dir.path(), "new, new");
    const std::string contentPath = recordFilePath(dir.path(), "page", kContentExtension);
    const ViewInput input{doc, dir.path(), contentPath, fetched.body};
    const auto view = makeCountView();
    // On a first fetch the count is known before the content is stored: "new, new" gives 2,
    // reported as Same so it can go into the record. The step after storing then also reports
    // Same.
    const ViewResult before = view->beforeFirstStore(input);
    EXPECT_EQ(before.kind, Kind::Same);
    EXPECT_EQ(before.count, 2);
    EXPECT_EQ(view->afterFirstStore(input).kind, Kind::Same);
}

TEST(ComparedView, MiddleComparesAndKeepsThePortionBetweenTheStrings)
{
    // With "a" stored: an unchanged middle gives Same and writes no previous file; a new middle
    // "z" replaces it and moves "a" to the previous file; missing strings give Failed and leave
    // both files as they were.
    const struct {
        const char* stored;
        const char* body;
        Kind kind;
        const char* middleAfter;
        const char* previousAfter;
    } cases[] = {
        {"a", "<b>[a]</b> noise 1", Kind::Same, "a", "<missing>"},
        {"a", "<b>[z]</b>", Kind::Changed, "z", "a"},
        {"a", "<b>no strings</b>", Kind::Failed, "a", "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A fresh directory per case, because the view rewrites the middle and previous files and
        // they would carry over into the next case.
        TempDir dir;
        const Document doc = middleDocument("[", "]");
        const std::string middlePath = recordFilePath(dir.path(), "page", kMiddleExtension);
        writeText(middlePath, c.stored);
        FetchedBody fetched(dir.path(), c.body);
        const std::string contentPath = recordFilePath(dir.path(), "page", kContentExtension);
        const ViewResult result =
            makeMiddleView()->compare(ViewInput{doc, dir.path(), contentPath, fetched.body});
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Kind::Failed) {
            EXPECT_EQ(result.failure, Failure::Unreachable);
            EXPECT_EQ(result.reason, "the start and end strings were not found");
        }
        EXPECT_EQ(readText(middlePath), c.middleAfter);
        EXPECT_EQ(readText(recordFilePath(dir.path(), "page", kPreviousMiddleExtension)),
                  c.previousAfter);
    }
}

TEST(ComparedView, MiddleOfAFirstFetchIsTakenFromTheStoredContent)
{
    // A missing start or end string on a first fetch gives NotFound, not the Failed result of a
    // later compare. A found part is written as the stored middle.
    const struct {
        const char* content;
        Kind kind;
    } cases[] = {
        {"head [part] tail", Kind::Same},
        {"head part tail", Kind::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        const Document doc = middleDocument("[", "]");
        const std::string contentPath = recordFilePath(dir.path(), "page", kContentExtension);
        writeText(contentPath, c.content);
        FetchedBody fetched(dir.path(), c.content);
        const ViewResult result = makeMiddleView()->afterFirstStore(
            ViewInput{doc, dir.path(), contentPath, fetched.body});
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Kind::Same) {
            EXPECT_EQ(readText(recordFilePath(dir.path(), "page", kMiddleExtension)), "part");
        }
    }
}

} // namespace
