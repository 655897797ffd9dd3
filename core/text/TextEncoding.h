// Takes the bytes of a fetched page and gives them as valid UTF-8: the character set is the
// one a byte order mark names, else (for HTML) the one a <meta> in the first 8 KiB declares,
// else UTF-8. Bytes that are not valid in that set become U+FFFD; NUL becomes U+FFFD too and
// the control characters other than tab, line feed and carriage return become spaces, so that
// nothing after them is lost by a parser.
#pragma once

#include <string>
#include <string_view>

namespace sentorix
{

// The charset a <meta charset> or <meta http-equiv content="...; charset=..."> in the first
// 8 KiB of `body` declares, lower-cased; empty when none does.
std::string declaredCharset(std::string_view body);

// `body` as valid UTF-8 (see above). `html` makes a declared <meta> charset count.
std::string pageToUtf8(std::string_view body, bool html);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// True when `body` has something that looks like a tag: '<' followed by a letter, '/', '!'
// or '?'. Anything else is compared as plain text lines.
bool looksLikeMarkup(std::string_view body);

} // namespace sentorix
