// Character sets of fetched pages: the byte order mark, the <meta> declaration, windows-1252
// by table, every other set through iconv, and the UTF-8 clean-up every page goes through.
#include "core/text/TextEncoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sentorix
{

namespace
{

// How far into the page declaredCharset looks for a <meta> declaration: the 8 KiB the header
// promises.
constexpr std::size_t kMetaProbeBytes = 8192;
// U+FFFD in UTF-8, three bytes, put in place of every byte or sequence that cannot be kept.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// ASCII-only lower case, so bytes of other sets and UTF-8 pass through unchanged whatever the
// locale.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Position of `needle` (lower case) in `hay` from `from`, compared without regard to ASCII case.
std::size_t findNoCase(std::string_view hay, std::string_view needle, std::size_t from)
{
    if (needle.size() > hay.size())
        return std::string_view::npos;
    // Only `hay` is lowered, so `needle` must already be lower case: findNoCase(x, "<META", 0)
    // never matches.
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(hay[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// Encodes one code point as UTF-8 in one to four bytes; for example 0xE9 gives C3 A9.
void appendCodePoint(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence at s[i], 0 when the byte there does not start one.
std::size_t validSequence(std::string_view s, std::size_t i)
{
    // cont checks k < left before reading, so a sequence cut by the end of the input gives 0 and
    // never reads past it.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80)
        return 1;
    // C0 and C1 could only start overlong two-byte forms of ASCII, so they start nothing; neither
    // do stray continuation bytes 0x80..0xBF nor F5..FF.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // Example: E0 80 80 would encode U+0000 in three bytes, and ED A0 80 a surrogate; the
        // second byte's range rules out both.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))
            return 0; // overlong, or a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))
            return 0; // overlong, or beyond U+10FFFF
        return 4;
    }
    return 0;
}

// Valid UTF-8, with NUL as U+FFFD and the other control characters but tab, LF and CR as
// spaces: libxml2 stops or drops text at characters XML does not allow.
std::string cleanUtf8(std::string_view s)
{
    std::string out;
    // Each bad byte grows from one byte to three, hence some room beyond the input's size.
    out.reserve(s.size() + s.size() / 64);
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Fast path: a whole run of printable ASCII is copied at once.
        if (c >= 0x20 && c < 0x7F) {
            std::size_t j = i + 1;
            while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
                   static_cast<unsigned char>(s[j]) < 0x7F)
                ++j;
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        // Tab, LF and CR are kept because they end lines and separate words; DEL is treated like
        // the other controls.
        if (c < 0x20 || c == 0x7F) {
            if (c == 0)
                out += kReplacement;
            else if (c == '\t' || c == '\n' || c == '\r')
                out.push_back(static_cast<char>(c));
            else
                out.push_back(' ');
            ++i;
            continue;
        }
        // From 0x80 up, a valid sequence is copied whole; anything else is replaced one byte at a
        // time, so decoding resumes at the very next byte.
        const std::size_t n = validSequence(s, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::string fromWindows1252(std::string_view s)
{
    // 0x80..0x9F; 0 where the set has no character.
    static const std::uint16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    // Every byte from 0x80 takes two or three bytes in UTF-8, hence the extra room.
    out.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Below 0x80 the set is ASCII; 0x80..0x9F go through the table, its zero entries giving
        // U+FFFD; 0xA0..0xFF become the code points of the same value.
        if (c < 0x80)
            out.push_back(ch);
        else if (c < 0xA0)
            high[c - 0x80] ? appendCodePoint(out, high[c - 0x80]) : void(out += kReplacement);
        else
            appendCodePoint(out, c);
    }
    return out;
}

// Through iconv; an unknown set gives nullopt-like false. Invalid input bytes become U+FFFD.
bool throughIconv(std::string_view s, const std::string& charset, std::string& out)
{
    // iconv_open fails for a name it does not know; the caller then reads the bytes as UTF-8.
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    out.reserve(s.size() * 2 + 16);
    // Output goes through a 64 KiB buffer; E2BIG only means it filled, so the loop empties it and
    // calls again.
    std::string buffer(64 * 1024, '\0');
    // iconv's input parameter is not const; the call advances `in` through the bytes.
    char* in = const_cast<char*>(s.data());
    std::size_t inLeft = s.size();
    while (inLeft > 0) {
        char* o = buffer.data();
        std::size_t oLeft = buffer.size();
        const std::size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Appended before the error check, so what was converted before a bad byte is kept.
        out.append(buffer.data(), buffer.size() - oLeft);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ: a byte that is not valid here; EINVAL: a sequence cut at the end.
            out += kReplacement;
            // One replacement per skipped byte, then conversion goes on at the next byte; a
            // sequence cut at the end thus gives one U+FFFD per byte left.
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return true;
}

std::string canonicalCharset(std::string label)
{
    // Labels are matched lower-cased, so "ISO-8859-1" and "iso-8859-1" give the same result.
    std::transform(label.begin(), label.end(), label.begin(), lower);
    // Labels that browsers read as windows-1252, which is a superset of them.
    static const char* latin1[] = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
                                   "l1",         "us-ascii",  "ascii",      "cp1252",
                                   "x-cp1252",   "cp819",     "ibm819",     "windows-1252"};
    for (const char* name : latin1)
        if (label == name)
            return "windows-1252";
    if (label == "utf8" || label == "unicode-1-1-utf-8")
        return "utf-8";
    // A page that says it is UTF-16 without a byte order mark is read as UTF-8 (as browsers
    // do): its <meta> could not have been read otherwise.
    if (label.rfind("utf-16", 0) == 0 || label == "unicode")
        return "utf-8";
    if (label == "gb2312" || label == "gbk" || label == "x-gbk")
        return "gb18030";
    // Any other label goes to iconv as it stands; a label iconv does not know leaves the page read
    // as UTF-8.
    return label;
}

} // namespace

std::string declaredCharset(std::string_view body)
{
    const std::string_view head = body.substr(0, std::min(body.size(), kMetaProbeBytes));
    std::size_t at = 0;
    // Example: <meta http-equiv="Content-Type" content="text/html; Charset=Shift_JIS"> gives
    // "shift_jis": "charset" is found without regard to case, then spaces, '=' and a quote are
    // skipped, and letters, digits and -_:. are taken, lower-cased, up to 40.
    while ((at = findNoCase(head, "<meta", at)) != std::string_view::npos) {
        // A tag with no '>' inside the probe runs to the end of the probe.
        const std::size_t end = head.find('>', at);
        const std::string_view tag =
            head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Moved past "<meta" before any continue, so the same tag is never found again and the
        // loop always moves forward.
        at += 5;
        const std::size_t key = findNoCase(tag, "charset", 0);
        if (key == std::string_view::npos)
            continue;
        std::size_t i = key + 7;
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && (isSpace(tag[i]) || tag[i] == '"' || tag[i] == '\''))
            ++i;
        std::string name;
        while (i < tag.size() && name.size() < 40 &&
               (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-' ||
                tag[i] == '_' || tag[i] == ':' || tag[i] == '.'))
            name.push_back(lower(tag[i++]));
        // An empty name, as when "charset=" is followed by nothing usable, lets the search go on
        // to the next <meta>.
        if (!name.empty())
            return name;
    }
    return {};
}

std::string pageToUtf8(std::string_view body, bool html)
{
    std::string charset;
    // A byte order mark wins over any <meta> and is removed, so it does not reach the text.
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") {
        body.remove_prefix(3);
        charset = "utf-8";
    } else if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") {
        body.remove_prefix(2);
        charset = "utf-16le";
    } else if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") {
        body.remove_prefix(2);
        charset = "utf-16be";
    } else {
        // Without a mark, a declared set counts only for HTML; plain text or no declaration gives
        // "", which is read as UTF-8.
        charset = canonicalCharset(html ? declaredCharset(body) : std::string());
    }
    if (charset == "windows-1252")
        return cleanUtf8(fromWindows1252(body));
    // Every path ends in cleanUtf8, so iconv's output and the bytes of a set iconv refused all
    // come out as valid UTF-8 with controls handled.
    if (!charset.empty() && charset != "utf-8") {
        std::string converted;
        if (throughIconv(body, charset, converted))
            return cleanUtf8(converted);
    }
    return cleanUtf8(body);
}

// Unlike cleanUtf8, it keeps NUL and control characters and only replaces invalid bytes.
std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = validSequence(text, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.data() + i, n);
            i += n;
        }
    }
    return out;
}

// Example: "a < b" is not markup, since a space follows the '<', while "a <b>" is; a '<' as the
// last byte ends the scan with false, as no later '<' can follow it.
bool looksLikeMarkup(std::string_view body)
{
    for (std::size_t at = body.find('<'); at != std::string_view::npos;
         at = body.find('<', at + 1)) {
        if (at + 1 >= body.size())
            return false;
        const char c = body[at + 1];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '!' || c == '?')
            return true;
    }
    return false;
}

} // namespace sentorix
