// Web pages watched by their text through a real HTTP server: noise that changes nothing told,
// a sentence that changes told with its summary, the condition of telling, the stored texts,
// and the failures of a selection or of the watch settings themselves.
#include "CheckHarness.h"

#include "core/store/MailSettingsStore.h"

#include <gtest/gtest.h>

namespace sentorix::test
{
namespace
{

class TextWatch : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()); }

    // A page named "page" served at a path of this test's own, watched with `watchJson`.
    int addPage(EngineHarness& h, const std::string& body, const std::string& watchJson)
    {
        m_path = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 std::to_string(m_pages++) + ".html";
        m_server.put(m_path, body);
        writeFile(h.dataFolder + "/page.watch", watchJson);
        DocumentSpec spec;
        spec.name = "page";
        spec.location = m_server.url(m_path);
        return h.add(spec);
    }
    void serve(const std::string& body) { m_server.put(m_path, body); }
    static std::string stored(const EngineHarness& h, const char* extension)
    {
        const std::string path = h.dataFolder + "/page" + extension;
        return exists(path) ? readFile(path) : "<missing>";
    }

    HttpPeer m_server;
    std::string m_path;
    int m_pages = 0;
};

std::string page(const std::string& inner, const std::string& noise)
{
    return "<html><head><script>var nonce='" + noise + "';</script><style>p{}</style></head>" +
           "<body><input type=hidden name=csrf value='" + noise + "'>" + inner + "<!-- generated " +
           noise + " --></body></html>";
}

TEST_F(TextWatch, NoiseIsCheckedAndASentenceIsTold)
{
    EngineHarness h;
    const int index = addPage(h, page("<h1>News</h1><p>The river is calm.</p>", "a1"),
                              R"({"version": 1, "text": true})");
    ASSERT_EQ(h.check(index), DocumentStatus::Ready);
    EXPECT_EQ(stored(h, ".text"), "News\nThe river is calm.\n");

    // Only the script, the hidden input, the comment and the markup's spacing change.
    serve(page("<h1>News</h1>\n\n   <p>The river   is calm.</p>", "b2"));
    EXPECT_EQ(h.check(index), DocumentStatus::Checked);

    serve(page("<h1>News</h1><p>The river is rising.</p>", "c3"));
    EXPECT_EQ(h.check(index), DocumentStatus::Changed);
    EXPECT_EQ(stored(h, ".prevtext"), "News\nThe river is calm.\n");
    EXPECT_EQ(stored(h, ".text"), "News\nThe river is rising.\n");
    ASSERT_EQ(h.hooks.told().size(), 1u);
    EXPECT_EQ(h.hooks.told()[0].summary, "- The river is calm.\n+ The river is rising.");
}

// Each condition of telling on the same change: a line added and another removed, a text that
// appears.
TEST_F(TextWatch, TheConditionDecidesWhetherAChangeIsTold)
{
    const struct {
        const char* when;
        const char* before;
        const char* after;
        DocumentStatus status;
        const char* reason;
    } cases[] = {
        {R"("any")", "<p>a</p>", "<p>b</p>", DocumentStatus::Changed, ""},
        {R"("added")", "<p>a</p><p>b</p>", "<p>a</p>", DocumentStatus::Checked,
         "changed, but nothing was added"},
        {R"("added")", "<p>a</p>", "<p>a</p><p>b</p>", DocumentStatus::Changed, ""},
        {R"("removed")", "<p>a</p>", "<p>a</p><p>b</p>", DocumentStatus::Checked,
         "changed, but nothing was removed"},
        {R"("appears", "whenText": "Sold out")", "<p>In stock: 3</p>", "<p>In stock: 2</p>",
         DocumentStatus::Checked, "changed, but \"Sold out\" did not appear"},
        {R"("appears", "whenText": "Sold out")", "<p>In stock: 3</p>", "<p>Sold out</p>",
         DocumentStatus::Changed, ""},
        {R"("disappears", "whenText": "Sold out")", "<p>Sold out</p>", "<p>In stock: 1</p>",
         DocumentStatus::Changed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.when) + " " + c.after);
        EngineHarness h;
        const int index = addPage(
            h, c.before, std::string(R"({"version": 1, "text": true, "when": )") + c.when + "}");
        ASSERT_EQ(h.check(index), DocumentStatus::Ready);
        serve(c.after);
        EXPECT_EQ(h.check(index), c.status);
        EXPECT_EQ(h.engine->statusReason(index), c.reason);
        // A change not told still becomes the stored version: the next check is quiet.
        EXPECT_NE(stored(h, ".text"), "<missing>");
        EXPECT_EQ(h.check(index), DocumentStatus::Checked);
        EXPECT_EQ(h.hooks.told().size(), c.status == DocumentStatus::Changed ? 1u : 0u);
    }
}

TEST_F(TextWatch, ASelectionThatMatchesNothingIsUnavailableWithItsReason)
{
    EngineHarness h;
    const int index = addPage(h, "<div id=main><p>price 10</p></div><p>ad 1</p>",
                              R"({"version": 1, "select": "#main p", "ignoreNumbers": true})");
    ASSERT_EQ(h.check(index), DocumentStatus::Ready);
    EXPECT_EQ(stored(h, ".text"), "price #\n");
    serve("<div id=main><p>price 12</p></div><p>ad 2</p>");
    EXPECT_EQ(h.check(index), DocumentStatus::Checked) << "only numbers changed";
    serve("<div id=other><p>price 12</p></div>");
    EXPECT_EQ(h.check(index), DocumentStatus::Unavailable);
    EXPECT_EQ(h.engine->statusReason(index), "nothing matches #main p");
}

TEST_F(TextWatch, BrokenWatchSettingsAreTheFailureReason)
{
    EngineHarness h;
    const int index = addPage(h, "<p>a</p>", "{\"version\": 1,\n \"text\": tru }");
    EXPECT_EQ(h.check(index), DocumentStatus::Unavailable);
    EXPECT_NE(h.engine->statusReason(index).find("its watch settings cannot be read"),
              std::string::npos)
        << h.engine->statusReason(index);
    EXPECT_NE(h.engine->statusReason(index).find("line 2"), std::string::npos)
        << h.engine->statusReason(index);
    EXPECT_FALSE(h.hasContent(index));
}

} // namespace
} // namespace sentorix::test
