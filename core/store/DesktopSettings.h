// The monitor's settings that its option records have no room for, kept where the desktop keeps
// a program's settings: the INI file $XDG_CONFIG_HOME/Tarnwick/Sentorix.ini (~/.config when the
// variable is unset or not absolute), in the format the window's settings class writes. The
// core only reads it; the window's Options dialog writes it.
#pragma once

#include <string>

namespace sentorix
{

// Whether a failing document is told once, and once more when it is back (default true).
inline constexpr const char* kTellFailuresOnceKey = "tellFailuresOnce";

// The file's path.
std::string desktopSettingsPath();

// A boolean key of the file's [General] section ("true" or "false"); `fallback` when the file,
// the key or a readable value is missing. The file is read whole, at most 64 KiB of it.
bool readDesktopFlag(const std::string& key, bool fallback);

} // namespace sentorix
