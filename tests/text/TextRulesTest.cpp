// The noise rules over a page's lines, the validation of what a user enters, the whole
// compared text of a watched page, and which changes are told.
#include "core/text/TextRules.h"
#include "core/text/ChangeKind.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace sentorix;

namespace
{

// Builds one case's settings: text comparison is turned on first, then the lambda changes only
// what the case is about.
WatchSettings with(const std::function<void(WatchSettings&)>& set)
{
    WatchSettings s;
    s.text = true;
    set(s);
    return s;
}

// Runs every rule case over the same input with default bounds; each must succeed and give exactly
// the expected text, a newline after each kept line.
TEST(TextRulesTest, Rules)
{
    // Four lines with something for each rule: a number with separators, a relative time, runs of
    // spaces with a tab and trailing spaces, and a last line of multi-byte UTF-8 letters.
    const std::string lines = "Price: 1,299.00 EUR\nUpdated 5 minutes ago\n"
                              "  Visitors   today:\t42  \nCAF\xC3\x89 \xCE\xA9 \xD0\x96\n";
    struct Case {
        const char* what;
        WatchSettings settings;
        std::string text;
    };
    // The expectations show the normalisations: ignoreWhitespace removes every space and tab
    // rather than collapsing them, ignoreNumbers turns a whole number such as 1,299.00 into one #,
    // and ignoreCase lowers letters beyond ASCII too.
    const std::vector<Case> cases = {
        {"nothing set", with([](WatchSettings&) {}), lines},
        {"keep", with([](WatchSettings& s) {
             // A line is kept when any keep pattern matches anywhere in it: "^Price" keeps line
             // one, "today" keeps line three, and the other two drop.
             s.keep = {"^Price", "today"};
         }),
         "Price: 1,299.00 EUR\n  Visitors   today:\t42  \n"},
        {"ignore", with([](WatchSettings& s) { s.ignore = {"minutes? ago$"}; }),
         "Price: 1,299.00 EUR\n  Visitors   today:\t42  \nCAF\xC3\x89 \xCE\xA9 \xD0\x96\n"},
        {"keep, then ignore", with([](WatchSettings& s) {
             // keep runs first and leaves the three lines with a digit; ignore then drops the
             // "Updated" one, so two remain.
             s.keep = {"[0-9]"};
             s.ignore = {"Updated"};
         }),
         "Price: 1,299.00 EUR\n  Visitors   today:\t42  \n"},
        {"a pattern matching every line drops them all", with([](WatchSettings& s) {
             // The adjacent literals join into "(?s).*", which matches every line; dropping them
             // all still succeeds and gives empty text.
             s.ignore = {""
                         "(?s).*"};
         }),
         ""},
        {"white space", with([](WatchSettings& s) { s.ignoreWhitespace = true; }),
         "Price:1,299.00EUR\nUpdated5minutesago\nVisitorstoday:42\nCAF\xC3\x89\xCE\xA9\xD0\x96\n"},
        {"numbers", with([](WatchSettings& s) { s.ignoreNumbers = true; }),
         "Price: # EUR\nUpdated # minutes ago\n  Visitors   today:\t#  \n"
         "CAF\xC3\x89 \xCE\xA9 \xD0\x96\n"},
        {"case, ASCII, Latin-1, Greek, Cyrillic",
         with([](WatchSettings& s) { s.ignoreCase = true; }),
         "price: 1,299.00 eur\nupdated 5 minutes ago\n  visitors   today:\t42  \n"
         "caf\xC3\xA9 \xCF\x89 \xD0\xB6\n"},
        {"patterns see the line before it is normalised", with([](WatchSettings& s) {
             // ignore patterns are matched against the raw line: "Updated \d+" still sees the 5
             // that ignoreNumbers would turn into #, so that line drops while the others are
             // normalised.
             s.ignoreNumbers = true;
             s.ignore = {"Updated \\d+"};
         }),
         "Price: # EUR\n  Visitors   today:\t#  \nCAF\xC3\x89 \xCE\xA9 \xD0\x96\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextResult r = applyTextRules(lines, c.settings, TextBounds{});
        EXPECT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.text, c.text);
    }
}

// comparedText takes raw HTML: the visible text comes out a line per element, a CSS or XPath
// selection narrows it, and then the rules run; a failure carries a reason instead of text.
TEST(TextRulesTest, ComparedText)
{
    // The markup holds no newlines, so every line break in the expected text comes from the
    // extraction.
    const std::string page = "<h1>News</h1><p>Visitors: 1234</p><div id=main><p>Story one</p>"
                             "<p>Ad: buy now</p></div>";
    struct Case {
        const char* what;
        WatchSettings settings;
        bool ok;
        std::string textOrReason;
    };
    const std::vector<Case> cases = {
        {"the page", with([](WatchSettings&) {}), true,
         "News\nVisitors: 1234\nStory one\nAd: buy now\n"},
        {"a selection with a rule", with([](WatchSettings& s) {
             // The selection applies before the rules: "#main p" picks the two paragraphs in the
             // div, and "^Ad:" drops the second.
             s.select = "#main p";
             s.ignore = {"^Ad:"};
         }),
         true, "Story one\n"},
        {"XPath with numbers ignored", with([](WatchSettings& s) {
             // "//p[1]" picks each p that is the first p among its siblings, here the Visitors
             // paragraph at top level and "Story one" in the div; 1234 then becomes #.
             s.xpath = "//p[1]";
             s.ignoreNumbers = true;
         }),
         true, "Visitors: #\nStory one\n"},
        {"settings that do not validate", with([](WatchSettings& s) { s.keep = {"("}; }), false,
         "keep pattern \"(\": missing ): ("},
        {"a selection with no match", with([](WatchSettings& s) { s.select = "table"; }), false,
         "nothing matches table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextResult r = comparedText(page, c.settings, TextBounds{});
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(c.ok ? r.text : r.reason, c.textOrReason);
    }
}

// watchSettingsError gives an empty string for valid settings, otherwise one message naming the
// setting and, for a pattern, quoting it before the pattern's own error.
TEST(TextRulesTest, SettingsErrors)
{
    struct Case {
        WatchSettings settings;
        std::string error;
    };
    const std::vector<Case> cases = {
        {with([](WatchSettings&) {}), ""},
        {with([](WatchSettings& s) {
             s.select = "p";
             s.xpath = "//p";
         }),
         "a CSS selector and an XPath expression cannot both be set"},
        {with([](WatchSettings& s) { s.select = "p ~ a"; }),
         "CSS selector: the combinator '~' is not supported at character 3"},
        {with([](WatchSettings& s) { s.xpath = "//p["; }),
         "XPath: Invalid expression at character 5"},
        {with([](WatchSettings& s) {
             // The valid "ok" is passed over and the message quotes the pattern that fails.
             s.keep = {"ok", "a{2,1}"};
         }),
         "keep pattern \"a{2,1}\": invalid repetition size: {2,1}"},
        {with([](WatchSettings& s) { s.ignore = {"[z-a]"}; }),
         "ignore pattern \"[z-a]\": invalid character class range: z-a"},
        {with([](WatchSettings& s) { s.ignore = {""}; }),
         "ignore pattern \"\": the pattern is empty"},
        {with([](WatchSettings& s) { s.keep = {"(a)\\1"}; }),
         "keep pattern \"(a)\\1\": invalid escape sequence: \\1"},
        {with([](WatchSettings& s) { s.when = NotifyWhen::Appears; }),
         "\"tell when a text appears\" needs the text"},
        {with([](WatchSettings& s) {
             // A text of only white space counts as missing, as an empty one does.
             s.when = NotifyWhen::Disappears;
             s.whenText = "  ";
         }),
         "\"tell when a text disappears\" needs the text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(watchSettingsError(c.settings), c.error);
    }
    // patternError checks one pattern alone and gives its message without a setting's prefix, or
    // an empty string when the pattern is accepted.
    EXPECT_EQ(patternError("a++"), "bad repetition operator: ++");
    EXPECT_EQ(patternError("\\d+ (items|things)"), "");
}

// tellChange decides from the compared texts before and after whether a change is told; the reason
// is empty when it is and says why when it is not, "unchanged" for equal texts.
TEST(TextRulesTest, WhenToTell)
{
    struct Case {
        const char* what;
        NotifyWhen when;
        const char* whenText;
        const char* before;
        const char* after;
        bool tell;
        const char* reason;
    };
    // Added and Removed count lines without regard to order: lines only moved add nothing, while a
    // second copy of "a" is an added line; Appears and Disappears match the text inside a line, so
    // "big sale" still holds "sale".
    const std::vector<Case> cases = {
        {"unchanged", NotifyWhen::AnyChange, "", "a\n", "a\n", false, "unchanged"},
        {"any change", NotifyWhen::AnyChange, "", "a\n", "b\n", true, ""},
        {"lines only moved", NotifyWhen::AnyChange, "", "a\nb\n", "b\na\n", true, ""},
        {"a line added", NotifyWhen::Added, "", "a\n", "a\nb\n", true, ""},
        {"a line changed is added", NotifyWhen::Added, "", "a\nb\n", "a\nc\n", true, ""},
        {"a repeated line added", NotifyWhen::Added, "", "a\n", "a\na\n", true, ""},
        {"only removed", NotifyWhen::Added, "", "a\nb\n", "a\n", false,
         "changed, but nothing was added"},
        {"only moved, for Added", NotifyWhen::Added, "", "a\nb\n", "b\na\n", false,
         "changed, but nothing was added"},
        {"a line removed", NotifyWhen::Removed, "", "a\nb\n", "b\n", true, ""},
        {"only added", NotifyWhen::Removed, "", "a\n", "a\nb\n", false,
         "changed, but nothing was removed"},
        {"appears", NotifyWhen::Appears, "in stock", "out of stock\n", "now in stock\n", true, ""},
        {"was there already", NotifyWhen::Appears, "sale", "sale\n", "big sale\n", false,
         "changed, but \"sale\" did not appear"},
        {"does not appear", NotifyWhen::Appears, "sale", "a\n", "b\n", false,
         "changed, but \"sale\" did not appear"},
        {"disappears", NotifyWhen::Disappears, "sold out", "sold out\n", "available\n", true, ""},
        {"still there", NotifyWhen::Disappears, "sold out", "sold out\n", "sold out!\n", false,
         "changed, but \"sold out\" did not disappear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WatchSettings s = with([&](WatchSettings& w) {
            w.when = c.when;
            w.whenText = c.whenText;
        });
        const ChangeVerdict v = tellChange(c.before, c.after, s);
        EXPECT_EQ(v.tell, c.tell);
        EXPECT_EQ(v.reason, c.reason);
    }
    // The text looked for is normalised as the lines are.
    const WatchSettings folded = with([](WatchSettings& w) {
        w.when = NotifyWhen::Appears;
        w.whenText = "In Stock";
        w.ignoreCase = true;
    });
    // With the case folded, "in stock" is absent before and present after, so the change is told.
    EXPECT_TRUE(tellChange("out of stock\n", "in stock\n", folded).tell);
}

} // namespace
