// Takes a page's extracted lines and a document's watch settings and gives the text that is
// compared: lines kept or dropped by RE2 patterns, then white space, digits or case made not
// to matter. Also the validation of everything a user enters for the text view, and
// comparedText, the one call the check makes for a document watched by its text.
#pragma once

#include "core/store/WatchSettings.h"
#include "core/text/PageText.h"

#include <string>
#include <string_view>

namespace sentorix
{

// Memory RE2 may use for one compiled pattern.
inline constexpr long kPatternMemory = 8 << 20;

// "" when RE2 takes `pattern`; otherwise RE2's message (an empty pattern is refused too).
std::string patternError(std::string_view pattern);

// The first thing wrong with what a user entered for the text view, as a sentence naming the
// field; "" when all is well. Checks the selector, the XPath expression, both set at once,
// every keep and ignore pattern, and Appears/Disappears without a text.
std::string watchSettingsError(const WatchSettings& settings);

// One line as compared: with ignoreWhitespace all white space removed, with ignoreNumbers
// every number (digits, with '.' or ',' between digits) replaced by '#', with ignoreCase
// folded to lower case. Case folding covers ASCII, Latin-1, Greek and Cyrillic letters;
// other scripts are compared as they are.
std::string normalizedLine(std::string_view line, const WatchSettings& settings);

// The rules over extracted lines (`text`, lines ending in '\n'): a line is kept when it
// matches a keep pattern (all lines when there is none) and no ignore pattern; patterns
// match the line as extracted, before normalizedLine, which is then applied. Lines that end
// empty are dropped.
TextResult applyTextRules(std::string_view text, const WatchSettings& settings,
                          const TextBounds& bounds);

// The page's text or its selection (PageText.h), then the rules. Settings that do not
// validate give !ok with watchSettingsError's sentence.
TextResult comparedText(std::string_view body, const WatchSettings& settings,
                        const TextBounds& bounds);

} // namespace sentorix
