// A page's visible text: block structure as lines, what is dropped, entities, <pre>, tables,
// broken markup, plain text, and the character sets a page may come in.
#include "core/text/PageText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sentorix;

namespace
{

// One expected reading: a label that SCOPED_TRACE shows on failure, the input page, and the exact
// text pageText must return.
struct Case {
    const char* what;
    std::string page;
    std::string text;
};

// Every case runs with default TextBounds and must succeed. r.reason is printed when a case fails.
void expectTexts(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextResult r = pageText(c.page, TextBounds{});
        EXPECT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.text, c.text);
    }
}

// Each block-level element ends its own line with a newline. Inline elements and text join the
// current line, and a block with no visible text adds no line at all.
TEST(PageTextTest, BlocksBecomeLines)
{
    expectTexts({
        {"headings and paragraphs", "<h1>Title</h1><p>One</p><p>Two</p>", "Title\nOne\nTwo\n"},
        {"nested blocks", "<div><div>a<div>b</div>c</div><section><p>d</p></section></div>",
         "a\nb\nc\nd\n"},
        {"inline elements stay on the line", "<p>a <b>bold</b> and <a href=x>link</a>.</p>",
         "a bold and link.\n"},
        {"br breaks a line", "<p>one<br>two<br/><br>three</p>", "one\ntwo\nthree\n"},
        {"list items and definitions",
         "<ul><li>x</li><li>y</li></ul><dl><dt>term</dt><dd>meaning</dd></dl>",
         "x\ny\nterm\nmeaning\n"},
        {"blockquote, article, header, footer",
         "<article><header>h</header><blockquote>q</blockquote><footer>f</footer></article>",
         "h\nq\nf\n"},
        {"white space collapsed, empty lines dropped", "<p>  a \n\t b   </p><p> </p><div></div>",
         "a b\n"},
        {"a no-break space counts as a space",
         "<p>a&nbsp;&nbsp;b\xC2\xA0"
         "c</p>",
         "a b c\n"},
    });
}

// Content that is never shown is dropped whole, including markup-like text inside a script string
// and the value of a hidden input.
TEST(PageTextTest, WhatIsDropped)
{
    expectTexts({
        {"script and style", "<p>a</p><script>var x = '<p>no</p>';</script><style>p{}</style>",
         "a\n"},
        {"comments", "<p>a<!-- hidden --> b</p>", "a b\n"},
        {"the head with its title",
         "<html><head><title>T</title><meta name=x content=y></head><body>b</body></html>", "b\n"},
        {"noscript and template", "<noscript>enable it</noscript><template><p>t</p></template>x",
         "x\n"},
        {"hidden inputs and hidden elements",
         "<form><input type=hidden name=token value=s3cr3t>v<div hidden>h</div></form>", "v\n"},
        {"attributes", "<p title='tip' data-x='1'>text</p>", "text\n"},
    });
}

// Table rows become lines with their cells joined by " | ". With an empty first cell, the line
// starts with the separator and has no leading space. Unclosed, stray and cut-off markup still
// leaves each piece of text on its own line.
TEST(PageTextTest, EntitiesPreTablesAndBrokenMarkup)
{
    expectTexts({
        {"named and numeric entities", "<p>&lt;a&gt; &amp; &quot;&eacute;&#233;&#x20AC;</p>",
         "<a> & \"\xC3\xA9\xC3\xA9\xE2\x82\xAC\n"},
        {"an unknown entity is kept as written", "<p>&nosuch; x</p>", "&nosuch; x\n"},
        {"pre keeps its lines and spaces", "<p>x</p><pre>  a   b\n\n    c\n</pre>",
         "x\n  a   b\n    c\n"},
        {"table rows, cells joined",
         "<table><tr><th>Name</th><th>Price</th></tr><tr><td>Tea</td><td>3</td></tr></table>",
         "Name | Price\nTea | 3\n"},
        {"an empty first cell", "<table><tr><td></td><td>b</td></tr></table>", "| b\n"},
        {"unclosed tags", "<div><p>one<p>two<li>three<div>four", "one\ntwo\nthree\nfour\n"},
        {"stray end tags and a cut tag", "</b>a</div><p>b</i><p>c<a href=\"x", "a\nb\nc\n"},
    });
}

// Input without tag structure is read as plain text. Spaces and tabs collapse, CRLF ends a line,
// blank lines go and entities stay as written. An empty input succeeds with empty text.
TEST(PageTextTest, PlainText)
{
    expectTexts({
        {"lines of text", "first   line\r\n\r\n  second\tline  \n", "first line\nsecond line\n"},
        {"no tag structure", "a < b and c > d\n", "a < b and c > d\n"},
        {"entities are not decoded in text", "a &amp; b", "a &amp; b\n"},
        {"empty", "", ""},
    });
}

// A literal is split after a \x escape so that the escape does not take the next letter (b, c) as
// another hex digit. The UTF-16 and NUL cases pass explicit lengths, 10 and 18, because their
// bytes contain NULs a C string would stop at. "<p>a\0b</p><p>c</p>" is 18 bytes.
TEST(PageTextTest, CharacterSets)
{
    expectTexts({
        {"UTF-8 by default", "<p>caf\xC3\xA9</p>", "caf\xC3\xA9\n"},
        {"ISO-8859-1 by meta charset", "<meta charset=\"ISO-8859-1\"><p>caf\xE9</p>",
         "caf\xC3\xA9\n"},
        {"ISO-8859-1 read as windows-1252, as browsers read it",
         "<meta charset=iso-8859-1><p>\x80</p>", "\xE2\x82\xAC\n"},
        {"windows-1252 by http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
         "<p>\x93q\x94 \x80</p>",
         "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC\n"},
        {"ISO-8859-2 through iconv", "<meta charset=iso-8859-2><p>\xB1</p>", "\xC4\x85\n"},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF<p>\xC3\xA9</p>", "\xC3\xA9\n"},
        {"a UTF-16LE byte order mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "\xC3\xA9\n"},
        {"the mark wins over the meta", "\xEF\xBB\xBF<meta charset=iso-8859-1><p>\xC3\xA9</p>",
         "\xC3\xA9\n"},
        {"invalid UTF-8 replaced",
         "<p>a\xFF"
         "b\xC3</p>",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\n"},
        {"NUL replaced, nothing after it lost", std::string("<p>a\0b</p><p>c</p>", 18),
         "a\xEF\xBF\xBD"
         "b\nc\n"},
        {"invalid bytes in plain text", "x\xFE y", "x\xEF\xBF\xBD y\n"},
        {"an unknown charset is read as UTF-8", "<meta charset=nonsense-9><p>\xC3\xA9</p>",
         "\xC3\xA9\n"},
    });
}

TEST(PageTextTest, QuotedForMessages)
{
    // Newlines and control bytes become '?'. By default 80 characters are kept, followed by "...".
    // With a limit of 3, two two-byte characters would be cut inside the second one, so only the
    // first two bytes remain.
    EXPECT_EQ(quotedForMessage("a\nb\x01"), "a?b?");
    EXPECT_EQ(quotedForMessage(std::string(100, 'x')), std::string(80, 'x') + "...");
    // Never cut inside a character.
    EXPECT_EQ(quotedForMessage("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9...");
}

} // namespace
