// Hostile pages and expressions: each ends within its bound, as a text or as a failure that
// names the bound hit, never a crash or a hang.
#include "core/text/PageText.h"
#include "core/text/TextRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace sentorix;

namespace
{

// reserve makes one allocation, even for the 4,000,000 copies used below.
std::string repeated(const std::string& piece, std::size_t times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Starts from default TextBounds and lets set change one field, so each case tightens or loosens a
// single bound.
TextBounds small(const std::function<void(TextBounds&)>& set)
{
    TextBounds b;
    set(b);
    return b;
}

// In the stray end tag case, 240 open y elements stay under the depth bound of 250. Each of the
// 4,000,000 z end tags is looked for among them, about 960 million comparisons, so only the 200 ms
// limit stops the read. 5,000 attributes after a quoted '>' still count, which shows the quote
// does not end the tag.
TEST(TextBoundsTest, EachBoundNamesItself)
{
    struct Case {
        const char* what;
        std::string page;
        TextBounds bounds;
        std::string reason;
    };
    // (64u << 20) + 1 is 67,108,865 bytes, one over 64 MiB. 200 copies of <p>abcdefgh</p> give 200
    // nine-byte lines, 1,800 bytes against a 1 KiB text bound. 2,000 paragraphs make at least
    // 4,000 element and text nodes against 1,000.
    const std::vector<Case> cases = {
        {"larger than the default", std::string((64u << 20) + 1, 'x'), TextBounds{},
         "the page is larger than 64 MiB"},
        {"larger than a set bound", std::string(2048, 'x'),
         small([](TextBounds& b) { b.maxInputBytes = 1024; }), "the page is larger than 1 KiB"},
        {"100,000 nested divs", repeated("<div>", 100'000) + "x", TextBounds{},
         "the page nests deeper than 250 elements"},
        {"a depth above libxml2's own is lowered to it", repeated("<div>", 300) + "x",
         small([](TextBounds& b) { b.maxDepth = 1000; }),
         "the page nests deeper than 250 elements"},
        {"a lower depth", repeated("<span>", 20) + "x",
         small([](TextBounds& b) { b.maxDepth = 10; }), "the page nests deeper than 10 elements"},
        {"too many nodes", repeated("<p>a</p>", 2000),
         small([](TextBounds& b) { b.maxNodes = 1000; }), "the page has more than 1000 nodes"},
        {"too much text", repeated("<p>abcdefgh</p>", 200),
         small([](TextBounds& b) { b.maxOutputBytes = 1024; }), "the text is larger than 1 KiB"},
        {"too much plain text", repeated("abcdefgh\n", 200),
         small([](TextBounds& b) { b.maxOutputBytes = 1024; }), "the text is larger than 1 KiB"},
        {"too long", repeated("<div><p>text <b>bold</b></p></div>", 400'000),
         small([](TextBounds& b) { b.timeLimitMs = 1; }), "the text took longer than 1 ms"},
        {"stray end tags under deep nesting (each looked for in every open element)",
         repeated("<y>", 240) + repeated("</z>", 4'000'000),
         small([](TextBounds& b) { b.timeLimitMs = 200; }), "the text took longer than 200 ms"},
        {"an attribute bomb", "<p" + repeated(" a", 100'000) + ">x", TextBounds{},
         "a tag of the page has more than 4096 attributes"},
        {"quoted '>' does not hide attributes", "<p x=\">\"" + repeated(" a", 5000) + ">x",
         TextBounds{}, "a tag of the page has more than 4096 attributes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case must fail with empty text and the exact reason given.
        const TextResult r = pageText(c.page, c.bounds);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_TRUE(r.text.empty());
    }
}

// 200 nested spans stay under the default depth of 250, and 4,000 attributes stay under 4,096, so
// both pages are read fully.
TEST(TextBoundsTest, WithinTheBoundsAPageIsRead)
{
    // Just under the limits: the page is whole.
    const TextResult deep = pageText(repeated("<span>", 200) + "deep", TextBounds{});
    EXPECT_TRUE(deep.ok) << deep.reason;
    EXPECT_EQ(deep.text, "deep\n");
    const TextResult attrs = pageText("<p" + repeated(" a", 4000) + ">many", TextBounds{});
    EXPECT_TRUE(attrs.ok) << attrs.reason;
    EXPECT_EQ(attrs.text, "many\n");
}

TEST(TextBoundsTest, FiftyMebibytePage)
{
    std::string page = "<html><body>";
    // The fixed seed makes the page the same on every run. Each story adds a headline and 60 words
    // until the page reaches 50 MiB.
    std::mt19937 random(7);
    while (page.size() < (50u << 20)) {
        page += "<div class=story><h2>Headline " + std::to_string(random() % 1000) + "</h2><p>";
        for (int w = 0; w < 60; ++w)
            page += "word" + std::to_string(random() % 97) + " ";
        page += "</p></div>\n";
    }
    const TextResult r = pageText(page, TextBounds{});
    // Under default bounds the page may fail only on the node, text or time bound. Otherwise it
    // must read through to more than 30 MiB of text.
    if (!r.ok)
        EXPECT_TRUE(r.reason == "the page has more than 2000000 nodes" ||
                    r.reason == "the text is larger than 16 MiB" ||
                    r.reason == "the text took longer than 10 s")
            << r.reason;
    else
        EXPECT_GT(r.text.size(), 30u << 20);
}

TEST(TextBoundsTest, EntitiesAreNeverExpanded)
{
    // Nine levels of entities, each making ten references to the one below, would expand &lol9;
    // into 10^9 copies of "lol". The second page declares an external entity on a system file.
    // Both must stay short, contain no "lollol" and nothing from the file, and still read the
    // paragraph after it.
    std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><html><body><p>&lol9;</p><p>end</p></body></html>";
    const std::string external = "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                                 "<p>&e;</p><p>end</p>";
    for (const std::string& page : {laughs, external}) {
        const TextResult r = pageText(page, TextBounds{});
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_LT(r.text.size(), 4096u);
        EXPECT_EQ(r.text.find("lollol"), std::string::npos);
        EXPECT_EQ(r.text.find("root:"), std::string::npos);
        EXPECT_NE(r.text.find("end\n"), std::string::npos);
    }
}

TEST(TextBoundsTest, MalformedMarkupNeverBreaksTheReading)
{
    const char* pieces[] = {
        "<",    ">",    "</",   "<div",      "<p>",       "</p>",    "<table>", "<tr>",
        "<td>", "<!--", "-->",  "<![CDATA[", "]]>",       "&",       "&#",      ";",
        "\"",   "'",    "=",    "<script>",  "</script>", "<pre>",   " ",       "\n",
        "x",    "\xC3", "\xFF", "<?",        "<!DOCTYPE", "<style>", "<svg>",   "<math>"};
    // With seed 1, the loop builds 300 repeatable pages of 1 to 2,000 pieces each, drawn from the
    // 32 fragments.
    std::mt19937 random(1);
    for (int round = 0; round < 300; ++round) {
        std::string page;
        const int n = 1 + static_cast<int>(random() % 2000);
        for (int i = 0; i < n; ++i)
            page += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        const TextResult r = pageText(page, TextBounds{});
        // A limit one past the text's length stops quotedForMessage from cutting it, so any raw
        // 0xFF byte from the pieces would still show in the search.
        if (r.ok) {
            // Always valid UTF-8.
            EXPECT_EQ(quotedForMessage(r.text, r.text.size() + 1).find('\xFF'), std::string::npos);
        } else {
            EXPECT_FALSE(r.reason.empty());
        }
        const TextResult s = selectedText(page, "div > p, td", "", TextBounds{});
        // The selection only has to end, either with a text or with a non-empty reason.
        EXPECT_TRUE(s.ok || !s.reason.empty());
    }
}

TEST(TextBoundsTest, SelectionsAreBounded)
{
    // With 20,000 items, each query compares every item with many others, on the order of 20,000
    // squared steps, far above the 1,000,000-step bound.
    const std::string flat = "<ul>" + repeated("<li>item</li>", 20'000) + "</ul>";
    const TextBounds few = small([](TextBounds& b) { b.maxXPathSteps = 1'000'000; });
    struct Case {
        const char* css;
        const char* xpath;
    };
    const std::vector<Case> cases = {
        {"li:nth-child(2n+1)", ""}, // counts the siblings of every item: n^2
        {"", "count(//li/following::li)"},
        {"", "//li[count(preceding::*) > count(following::*)]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.css) + c.xpath);
        const TextResult r = selectedText(flat, c.css, c.xpath, few);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, "the selection needs more than 1000000 steps");
    }
    // Deeply nested expressions are refused, not recursed into without end.
    const std::string nested = repeated("(", 50'000) + "1" + repeated(")", 50'000);
    EXPECT_FALSE(xpathError(nested).empty());
    // A chain of 2,000 descendant steps must be refused as well.
    EXPECT_FALSE(cssSelectorError(repeated("div ", 2000)).empty());
}

TEST(TextBoundsTest, PatternsOnEveryLine)
{
    // The text is 50,000 lines of 200 letters, 10,050,000 bytes, run through patterns that
    // backtrack heavily on long runs of one letter.
    const std::string text = repeated(std::string(200, 'a') + "\n", 50'000);
    WatchSettings s;
    s.keep = {"(a+)+$", ".*"};
    s.ignore = {"(a|aa)*b"};
    const TextResult r = applyTextRules(text, s, TextBounds{});
    ASSERT_TRUE(r.ok) << r.reason;
    // No line contains a 'b', and the output must equal the input unchanged.
    EXPECT_EQ(r.text, text);
}

} // namespace
