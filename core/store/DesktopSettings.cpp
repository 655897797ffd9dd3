/*
 * Finds the settings file from XDG_CONFIG_HOME, or else from HOME. It reads one boolean key of the
 * [General] section by scanning lines, and gives the fallback whenever the file, the key or a
 * readable value is missing.
 */
#include "core/store/DesktopSettings.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace sentorix
{
namespace
{

constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

std::string desktopSettingsPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        // When HOME is also unset or relative, the folder becomes "/.config".
        folder = std::string(home && home[0] == '/' ? home : "") + "/.config";
    }
    return folder + "/Tarnwick/Sentorix.ini";
}

bool readDesktopFlag(const std::string& key, bool fallback)
{
    std::ifstream in(desktopSettingsPath(), std::ios::binary);
    if (!in)
        return fallback;
    // At most 64 KiB is read, and gcount trims the buffer to the bytes actually read.
    std::string text(kMaxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));

    bool general = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Any section header switches the scan, and only an exact "[General]" turns it on. Keys
        // before the first header are skipped.
        if (!line.empty() && line.front() == '[') {
            general = line == "[General]";
            continue;
        }
        const auto equals = line.find('=');
        if (!general || equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key)
            continue;
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (value == "true")
            return true;
        if (value == "false")
            return false;
        // The first matching key decides. Values are case-sensitive, so "True" gives the fallback
        // without looking at later lines.
        return fallback;
    }
    return fallback;
}

} // namespace sentorix
