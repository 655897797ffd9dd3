// Takes the bytes of a fetched web page and gives the text that is compared: the visible text
// of the whole page, or of the parts a CSS selector or an XPath expression selects, one block
// (heading, paragraph, list item, table row...) per line. Pure: bytes in, text out, in the
// caller's thread; every parse, selection and output is bounded (TextBounds), and a bound
// that is hit is a failure that names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sentorix
{

struct TextBounds {
    std::size_t maxInputBytes = 64u << 20; // the page as fetched
    std::size_t maxNodes = 2'000'000;      // elements, text pieces and comments parsed
    // Elements nested in one another. libxml2's HTML parser (without XML_PARSE_HUGE, which is
    // never set here) silently gives up past 256 and leaves an empty tree, so a larger value
    // is lowered to kParserDepthLimit.
    int maxDepth = 250;
    int maxAttributes = 4096;                 // in one tag (libxml2 checks duplicates in n^2)
    std::size_t maxOutputBytes = 16u << 20;   // the text given
    std::uint64_t maxXPathSteps = 50'000'000; // libxml2's XPath operation count
    int timeLimitMs = 10'000;                 // the whole call
};

inline constexpr int kParserDepthLimit = 250;

struct TextResult {
    bool ok = false;
    std::string reason; // why not, when !ok
    std::string text;   // lines, each ending in '\n'; no empty lines
    int matches = 0;    // the parts a selection matched (1 for a whole page)
};

// The visible text of a whole page. HTML is parsed by libxml2 (no network, no external
// entities); scripts, styles, <noscript>, <template>, comments, hidden elements and the head
// (title included: it is not part of the page shown, and often carries counters such as
// "(3) Inbox") are dropped, as are attributes. Block elements and <br> end lines; the cells
// of a table row are joined by " | "; <pre> keeps its lines; white space within a line is
// collapsed (a no-break space counts as a space). Bytes without markup are taken as text
// lines, white space collapsed the same way.
TextResult pageText(std::string_view body, const TextBounds& bounds);

// The text of the parts `css` (a CSS selector) or else `xpath` (an XPath 1.0 expression)
// selects, each match on lines of its own, in document order; `matches` counts them. An
// XPath giving a string, number or boolean gives that value. No match: !ok with the reason
// "nothing matches SELECTOR". Both empty: the whole page.
TextResult selectedText(std::string_view body, std::string_view css, std::string_view xpath,
                        const TextBounds& bounds);

// "" when `css` is a selector this library takes; otherwise what is wrong and where.
std::string cssSelectorError(std::string_view css);
// "" when libxml2 compiles `xpath`; otherwise libxml2's message and where.
std::string xpathError(std::string_view xpath);

// The XPath expression a valid CSS selector is translated to (empty when it is invalid).
std::string cssToXPath(std::string_view css);

// `text` made fit to quote in a message: control characters and invalid bytes as '?', cut
// to about `limit` bytes (on a character boundary) with "..." after it.
std::string quotedForMessage(std::string_view text, std::size_t limit = 80);

} // namespace sentorix
