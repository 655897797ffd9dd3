// The watch settings as sentorix-cli checks and shows them.
#pragma once

#include "core/store/WatchSettings.h"

#include <string>
#include <vector>

namespace sentorix::cli
{

// Why add or edit refuses these settings, in the words of the command line's options; empty
// when they can be stored. The one place the settings are checked before they are stored.
std::string filterSettingsError(const WatchSettings& settings);

// The settings that differ from the defaults, a line "setting: value" each, in the words of the
// command line's options and printable as they stand; last, the names of the keys this version
// does not know (kept in the file).
std::vector<std::string> watchSettingsLines(const WatchSettings& settings);

} // namespace sentorix::cli
