// Selections on one page: each CSS form and XPath, with the text and the number of matches
// they give; then the selectors and expressions that are refused, and why.
#include "core/text/PageText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sentorix;

namespace
{

// The fixture sets traps for the selectors. A class attribute has a double space. One item's class
// is itemx, which must not count as .item. A data-sku value holds a double quote inside single
// quotes. A paragraph is nested in a section inside .box, one lang value is unquoted, and a title
// sits in the head.
const char* const kShop = R"(<!DOCTYPE html>
<html><head><title>Shop</title></head><body>
<div id="top" class="bar  nav">Menu</div>
<ul class="items">
  <li class="item new" data-sku="a1">Apple <span class="price">1.20</span></li>
  <li class="item">Pear <span class="price">0.90</span></li>
  <li class="item sold" data-sku='c"3'>Plum <span class="price">2.00</span></li>
  <li class="itemx">Fig</li>
</ul>
<div class="box"><p>Outer <em>one</em></p><section><p>Inner</p></section></div>
<p lang=en>Last</p>
</body></html>)";

TEST(SelectionTest, SelectorsAndExpressions)
{
    // An empty css means the case uses its xpath instead. matches is the count selectedText
    // reports: one per selected node, or one for a scalar XPath result such as count().
    struct Case {
        const char* css;
        const char* xpath;
        std::string text;
        int matches;
    };
    // The four li are children 1 to 4 of the ul. odd gives 1 and 3, even gives 2 and 4, 3n+1 gives
    // 1 and 4, and -n+2 gives 1 and 2. //p[1] takes each p that is first among its sibling p
    // elements, which here is all three.
    const std::vector<Case> cases = {
        {"li", "", "Apple 1.20\nPear 0.90\nPlum 2.00\nFig\n", 4},
        {"*", "", "", 0}, // checked apart below: every element
        {"#top", "", "Menu\n", 1},
        {".item", "", "Apple 1.20\nPear 0.90\nPlum 2.00\n", 3},
        {".nav", "", "Menu\n", 1},
        {"li.item.new", "", "Apple 1.20\n", 1},
        {"[data-sku]", "", "Apple 1.20\nPlum 2.00\n", 2},
        {"li[data-sku=a1]", "", "Apple 1.20\n", 1},
        {"li[data-sku='c\"3']", "", "Plum 2.00\n", 1},
        {"[lang=\"en\"]", "", "Last\n", 1},
        {"div.box p", "", "Outer one\nInner\n", 2},
        {"div.box > p", "", "Outer one\n", 1},
        {"ul > li > .price", "", "1.20\n0.90\n2.00\n", 3},
        {"LI:NTH-CHILD(2)", "", "Pear 0.90\n", 1},
        {"li:nth-child(odd)", "", "Apple 1.20\nPlum 2.00\n", 2},
        {"li:nth-child(even)", "", "Pear 0.90\nFig\n", 2},
        {"li:nth-child(3n+1)", "", "Apple 1.20\nFig\n", 2},
        {"li:nth-child(-n+2)", "", "Apple 1.20\nPear 0.90\n", 2},
        {"li:nth-child( 2n - 1 )", "", "Apple 1.20\nPlum 2.00\n", 2},
        {"#top, .box em", "", "Menu\none\n", 2},
        {".box em, #top", "", "Menu\none\n", 2}, // document order, not the selector's
        {"title", "", "Shop\n", 1},              // a selected head element is taken
        {"", "//li[@class='item']/span", "0.90\n", 1},
        {"", "//p[1]", "Outer one\nInner\nLast\n", 3},
        {"", "//li/text()", "Apple\nPear\nPlum\nFig\n", 4},
        {"", "//li/@data-sku", "a1\nc\"3\n", 2},
        {"", "count(//li)", "4\n", 1},
        {"", "string(//div[@id='top'])", "Menu\n", 1},
        {"", "/html/body/div[2]", "Outer one\nInner\n", 1},
    };
    for (const Case& c : cases) {
        // The universal selector's text is the whole page, so it is checked only by its match
        // count below.
        if (std::string(c.css) == "*")
            continue;
        SCOPED_TRACE(std::string(c.css) + c.xpath);
        const TextResult r = selectedText(kShop, c.css, c.xpath, TextBounds{});
        EXPECT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.matches, c.matches);
    }
    const TextResult all = selectedText(kShop, "*", "", TextBounds{});
    EXPECT_TRUE(all.ok);
    // html, head, title, body, two div, ul, four li, three span, three p, em and section make 19.
    EXPECT_EQ(all.matches, 19); // html, head, title, body, 2 div, ul, 4 li, 3 span, 3 p, em...
}

TEST(SelectionTest, NothingMatches)
{
    struct Case {
        std::string css;
        std::string xpath;
        std::string reason;
    };
    // A failed selection quotes the query as quotedForMessage does. The newline becomes '?', and
    // '#' followed by 100 letters is cut to 80 characters ('#' and 79 letters) plus "...".
    const std::vector<Case> cases = {
        {"li.gone", "", "nothing matches li.gone"},
        {"", "//table", "nothing matches //table"},
        {"", "string(//table)", "nothing matches string(//table)"},
        {"p\n.x", "", "nothing matches p?.x"},
        {"#" + std::string(100, 'a'), "", "nothing matches #" + std::string(79, 'a') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const TextResult r = selectedText(kShop, c.css, c.xpath, TextBounds{});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.matches, 0);
    }
}

TEST(SelectionTest, RefusedSelectors)
{
    struct Case {
        const char* css;
        const char* error;
    };
    // Positions count characters from 1. They point at the offending character, at the name after
    // the colon of a pseudo-class, or one past the end when the selector stops early. For example,
    // "div >" has five characters, so its error is at 6.
    const std::vector<Case> cases = {
        {"", "the selector ends too early at character 1"},
        {"div >", "the selector ends too early at character 6"},
        {"a, ", "the selector ends too early at character 4"},
        {"div ~ p", "the combinator '~' is not supported at character 5"},
        {"h1 + p", "the combinator '+' is not supported at character 4"},
        {"a:hover", "the pseudo-class ':hover' is not supported at character 3"},
        {"li:nth-child(x)", "expected n, odd, even or an+b in :nth-child() at character 14"},
        {"li:nth-child(2n+)", "expected a number in :nth-child() at character 17"},
        {"#", "expected a name after '#' at character 2"},
        {"p.", "expected a name after '.' at character 3"},
        {"[href^=x]", "the attribute operator '^=' is not supported at character 6"},
        {"[a='x]", "the quoted value is not closed at character 4"},
        {"[=x]", "expected an attribute name at character 2"},
        {"a::before", "the pseudo-class ':' is not supported at character 3"},
        {"div,,p", "unexpected ',' at character 5"},
        {"p\x01", "unexpected a control character at character 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        EXPECT_EQ(cssSelectorError(c.css), c.error);
        if (*c.css == '\0')
            continue; // an empty selector is no selection: the whole page
        const TextResult r = selectedText(kShop, c.css, "", TextBounds{});
        EXPECT_FALSE(r.ok);
        // selectedText reports the same message behind the prefix "CSS selector: ".
        EXPECT_EQ(r.reason, std::string("CSS selector: ") + c.error);
    }
    // A selector combining every accepted form in one compound, plus a child combinator and a
    // list, gives an empty string, which marks it accepted.
    EXPECT_EQ(cssSelectorError("div.a#b[x] > p:nth-child(2n+1), li"), "");
}

TEST(SelectionTest, RefusedExpressions)
{
    struct Case {
        const char* xpath;
        const char* error;
    };
    // Only the parse errors carry a character position, and the empty expression gets its own
    // message.
    const std::vector<Case> cases = {
        {"//a[", "Invalid expression at character 5"},
        {"//a[@x='y]", "Unfinished literal at character 11"},
        {"nosuch(1)", "Unregistered function"},
        {"count()", "Invalid number of arguments"},
        {"$v", "Undefined variable"},
        {"x:y", "Undefined namespace prefix"},
        {"", "the XPath expression is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xpath);
        EXPECT_EQ(xpathError(c.xpath), c.error);
    }
    // An empty string marks an accepted expression.
    EXPECT_EQ(xpathError("//li[position() > 1]/span"), "");
    const TextResult r = selectedText(kShop, "", "//a[", TextBounds{});
    // selectedText puts "XPath: " in front of the compiler's message.
    EXPECT_EQ(r.reason, "XPath: Invalid expression at character 5");
    const TextResult both = selectedText(kShop, "li", "//li", TextBounds{});
    // Setting both is refused outright; neither one takes precedence.
    EXPECT_EQ(both.reason, "a CSS selector and an XPath expression cannot both be set");
}

} // namespace
