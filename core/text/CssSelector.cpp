// CSS selectors translated to XPath 1.0, evaluated by libxml2 like any XPath expression: one
// evaluator, bounded once (the operation limit), and the document order of the union for
// grouped selectors comes for free. The subset: type selectors, '*', #id, .class, [attr],
// [attr=value], compounds of these, the descendant (space) and child ('>') combinators,
// :nth-child(n | odd | even | an+b) and grouping with ','. Anything else is refused with its
// position, never skipped.
#include "core/text/PageText.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace sentorix
{

namespace
{

// Checked before any parsing, so the cursor never walks a longer text.
constexpr std::size_t kMaxSelectorBytes = 4096;

bool isNameStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and up count as name bytes, so UTF-8 names pass whole; '-' may start a name
    // too.
    return std::isalpha(u) || c == '_' || c == '-' || u >= 0x80;
}

bool isNameChar(char c)
{
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Only ASCII letters change; type and attribute names pass through this, while ids, classes and
// attribute values keep their case.
std::string asciiLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An XPath 1.0 string literal of `s`; XPath has no escapes, so a value with both kinds of
// quote is a concat() of pieces.
std::string literal(const std::string& s)
{
    // Single quotes when the value has none, double quotes when it has no double quote.
    if (s.find('\'') == std::string::npos)
        return "'" + s + "'";
    if (s.find('"') == std::string::npos)
        return "\"" + s + "\"";
    // Both kinds present: the value is split at single quotes, each piece single-quoted, with "'"
    // between. Example: a'b"c gives concat('a',"'",'b"c'). A trailing quote adds an empty last
    // piece ''.
    std::string out = "concat(";
    std::size_t start = 0;
    bool first = true;
    while (start <= s.size()) {
        const std::size_t q = s.find('\'', start);
        const std::string piece = s.substr(start, q == std::string::npos ? q : q - start);
        if (!first)
            out += ",";
        out += "'" + piece + "'";
        first = false;
        if (q == std::string::npos)
            break;
        out += ",\"'\"";
        start = q + 1;
    }
    return out + ")";
}

// One pass over the selector with m_at as its cursor; each step appends XPath to a string it is
// given and returns false after recording an error.
class Translator
{
public:
    explicit Translator(std::string_view css) : m_s(css) {}

    // The XPath expression, or "" with error() set.
    std::string run()
    {
        if (m_s.size() > kMaxSelectorBytes)
            return fail("the selector is longer than 4096 characters");
        std::string out;
        // Each comma-separated group becomes one path and the paths are joined with " | ", XPath's
        // union.
        for (;;) {
            skipBlanks();
            if (!complex(out))
                return {};
            skipBlanks();
            if (atEnd())
                break;
            // After a group only a comma or the end may follow.
            if (peek() != ',')
                return unexpected();
            ++m_at;
            out += " | ";
        }
        return out;
    }

    const std::string& error() const { return m_error; }

private:
    bool atEnd() const { return m_at >= m_s.size(); }
    char peek() const { return atEnd() ? '\0' : m_s[m_at]; }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(m_s[m_at]))
            ++m_at;
    }

    // Only the first message is kept, so the innermost step's error survives callers that fail
    // again on the way out.
    std::string fail(const std::string& what)
    {
        if (m_error.empty())
            m_error = what;
        return {};
    }
    std::string failAt(const std::string& what)
    {
        // Positions are counted from 1: a fault at index 0 reads "at character 1".
        return fail(what + " at character " + std::to_string(m_at + 1));
    }
    std::string unexpected()
    {
        if (atEnd())
            return failAt("the selector ends too early");
        const char c = peek();
        std::string shown;
        // Control bytes are not echoed into the message.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            shown = "a control character";
        else
            shown = "'" + quotedForMessage(m_s.substr(m_at, 1), 8) + "'";
        // '+' and '~' are named as unsupported combinators rather than as stray bytes.
        if (c == '+' || c == '~')
            return failAt("the combinator " + shown + " is not supported");
        return failAt("unexpected " + shown);
    }

    std::string name()
    {
        // May return an empty name; most callers check isNameStart first.
        const std::size_t start = m_at;
        while (!atEnd() && isNameChar(m_s[m_at]))
            ++m_at;
        return std::string(m_s.substr(start, m_at - start));
    }

    // compound (combinator compound)*
    bool complex(std::string& out)
    {
        // Each compound is prefixed "//" for the first or a descendant, "/" for a child: "div > p"
        // gives //div/p, "div p" gives //div//p.
        bool childNext = false;
        bool first = true;
        for (;;) {
            out += first ? "//" : (childNext ? "/" : "//");
            if (!compound(out))
                return false;
            first = false;
            // `before` makes a descendant need at least one blank, so "a*" with none is unexpected
            // rather than read as "a *".
            const std::size_t before = m_at;
            skipBlanks();
            if (atEnd() || peek() == ',') {
                return true;
            }
            if (peek() == '>') {
                ++m_at;
                skipBlanks();
                childNext = true;
            } else if (m_at > before && (isNameStart(peek()) || peek() == '*' || peek() == '#' ||
                                         peek() == '.' || peek() == '[' || peek() == ':')) {
                childNext = false;
            } else {
                unexpected();
                return false;
            }
        }
    }

    bool compound(std::string& out)
    {
        std::string predicates;
        bool any = false;
        if (peek() == '*') {
            ++m_at;
            out += "*";
            any = true;
        } else if (isNameStart(peek())) {
            out += asciiLower(name());
            any = true;
        } else {
            // Without a type selector the step matches any element, "*"; a compound with nothing
            // at all is refused below.
            out += "*";
        }
        for (;;) {
            const char c = peek();
            if (c == '#' || c == '.') {
                ++m_at;
                if (!isNameStart(peek())) {
                    failAt(std::string("expected a name after '") + c + "'");
                    return false;
                }
                const std::string n = name();
                // The class attribute is padded with spaces, so class x matches class="a x b" but
                // not class="xx".
                predicates +=
                    c == '#' ? "[@id=" + literal(n) + "]"
                             : "[contains(concat(' ',normalize-space(@class),' '),' " + n + " ')]";
            } else if (c == '[') {
                ++m_at;
                if (!attribute(predicates))
                    return false;
            } else if (c == ':') {
                ++m_at;
                if (!pseudo(predicates))
                    return false;
            } else {
                break;
            }
            any = true;
        }
        if (!any) {
            unexpected();
            return false;
        }
        out += predicates;
        return true;
    }

    bool attribute(std::string& predicates)
    {
        skipBlanks();
        if (!isNameStart(peek())) {
            failAt("expected an attribute name");
            return false;
        }
        const std::string attr = asciiLower(name());
        skipBlanks();
        if (peek() == ']') {
            ++m_at;
            predicates += "[@" + attr + "]";
            return true;
        }
        if (peek() != '=') {
            if (peek() == '~' || peek() == '|' || peek() == '^' || peek() == '$' || peek() == '*') {
                failAt("the attribute operator '" + std::string(1, peek()) + "=' is not supported");
                return false;
            }
            unexpected();
            return false;
        }
        ++m_at;
        skipBlanks();
        std::string value;
        if (peek() == '"' || peek() == '\'') {
            const char quote = peek();
            // The value runs to the next quote of the same kind; the other kind may appear inside
            // it.
            const std::size_t close = m_s.find(quote, m_at + 1);
            if (close == std::string_view::npos) {
                failAt("the quoted value is not closed");
                return false;
            }
            value = std::string(m_s.substr(m_at + 1, close - m_at - 1));
            if (value.find('\\') != std::string::npos) {
                failAt("escapes in values are not supported");
                return false;
            }
            // The cursor moves past the closing quote.
            m_at = close + 1;
        } else if (isNameChar(peek())) {
            value = name();
        } else {
            unexpected();
            return false;
        }
        skipBlanks();
        if (peek() != ']') {
            unexpected();
            return false;
        }
        ++m_at;
        // Values are quoted through literal, so any quotes they hold stay valid XPath.
        predicates += "[@" + attr + "=" + literal(value) + "]";
        return true;
    }

    bool pseudo(std::string& predicates)
    {
        const std::size_t start = m_at;
        const std::string n = asciiLower(name());
        if (n != "nth-child") {
            // The cursor is put back so the message points at the pseudo-class name.
            m_at = start;
            failAt("the pseudo-class ':" + quotedForMessage(n.empty() ? "" : n, 40) +
                   "' is not supported");
            return false;
        }
        if (peek() != '(') {
            unexpected();
            return false;
        }
        ++m_at;
        skipBlanks();
        std::int64_t a = 0;
        std::int64_t b = 0;
        if (!nth(a, b))
            return false;
        skipBlanks();
        if (peek() != ')') {
            unexpected();
            return false;
        }
        ++m_at;
        // p, the element's position among its element siblings, is a*n+b for some n >= 0.
        const std::string p = "(count(preceding-sibling::*)+1)";
        if (a == 0)
            predicates += "[" + p + "=" + std::to_string(b) + "]";
        else if (a > 0)
            predicates += "[" + p + ">=" + std::to_string(b) + " and (" + p + "-" +
                          std::to_string(b) + ") mod " + std::to_string(a) + "=0]";
        else
            predicates += "[" + p + "<=" + std::to_string(b) + " and (" + std::to_string(b) + "-" +
                          p + ") mod " + std::to_string(-a) + "=0]";
        return true;
    }

    bool number(std::int64_t& value)
    {
        if (!std::isdigit(static_cast<unsigned char>(peek())))
            return false;
        value = 0;
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            // Checked before each digit, so the value stops just past a million (at most
            // 10,000,009), far inside int64_t.
            if (value > 1'000'000) {
                failAt("the number is too large");
                return false;
            }
            value = value * 10 + (peek() - '0');
            ++m_at;
        }
        return true;
    }

    // odd | even | [+-]?B | [+-]?A?n ([+-] B)?
    bool nth(std::int64_t& a, std::int64_t& b)
    {
        const std::size_t start = m_at;
        // The keywords are tried first; the cursor is put back when the word is neither.
        const std::string word = asciiLower(name());
        if (word == "odd" || word == "even") {
            a = 2;
            b = word == "odd" ? 1 : 0;
            return true;
        }
        m_at = start;
        int sign = 1;
        if (peek() == '+' || peek() == '-') {
            sign = peek() == '-' ? -1 : 1;
            ++m_at;
        }
        // `first` starts at 1, so a bare "n" gives a=1 and "-n" gives a=-1.
        std::int64_t first = 1;
        const bool hasNumber = number(first);
        // number() returns false both for no digits and for too many; only an error set ends the
        // parse here.
        if (!m_error.empty())
            return false;
        if (peek() == 'n' || peek() == 'N') {
            ++m_at;
            a = sign * first;
            skipBlanks();
            if (peek() == '+' || peek() == '-') {
                const int bSign = peek() == '-' ? -1 : 1;
                ++m_at;
                skipBlanks();
                // Blanks may stand between the sign and B, but a sign with no number after it is
                // refused.
                if (!number(b)) {
                    if (m_error.empty())
                        failAt("expected a number in :nth-child()");
                    return false;
                }
                b *= bSign;
            }
            return true;
        }
        if (!hasNumber) {
            failAt("expected n, odd, even or an+b in :nth-child()");
            return false;
        }
        a = 0;
        // Without n the whole argument is B: "3" gives a=0, b=3, i.e. p=3.
        b = sign * first;
        return true;
    }

    std::string_view m_s;
    std::size_t m_at = 0;
    std::string m_error;
};

} // namespace

std::string cssSelectorError(std::string_view css)
{
    Translator t(css);
    // A non-empty XPath means the selector translated; otherwise the recorded error, with a
    // fallback message.
    if (!t.run().empty())
        return {};
    return t.error().empty() ? "the selector is empty" : t.error();
}

std::string cssToXPath(std::string_view css)
{
    Translator t(css);
    // Empty on any error; use cssSelectorError to learn why.
    return t.run();
}

} // namespace sentorix
