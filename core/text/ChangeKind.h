// Takes the old and the new compared text of a document and its watch settings and says
// whether the change is told, under the settings' `when`: any change, a line added, a line
// removed, a text that appears, or one that disappears. When it is not told, the reason is
// a short sentence for the user.
#pragma once

#include "core/store/WatchSettings.h"

#include <string>
#include <string_view>

namespace sentorix
{

struct ChangeVerdict {
    bool tell = false;
    std::string reason; // why not, when !tell
};

// Lines are compared as a multiset: a line is added when the new text has it more often than
// the old one, removed when less often, so lines that only moved are neither. `whenText` is
// looked for after the same normalisation as the lines (normalizedLine).
ChangeVerdict tellChange(std::string_view oldText, std::string_view newText,
                         const WatchSettings& settings);

} // namespace sentorix
