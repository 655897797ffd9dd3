// "<name>.watch" as a hand-made or damaged file may hold it: parsed without an exception; a file
// refused gives exactly the defaults, and one accepted is written back as a text that reads as
// the same settings.
#include "fuzz/FuzzSupport.h"

#include "core/store/WatchSettings.h"

#include <string>

using namespace sentorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const WatchFile read = parseWatchSettings(text);
    if (!read.error.empty()) {
        fuzz::require(read.settings == WatchSettings{}, "a refused file gave other settings");
        return 0;
    }
    // Written one key a line, a file of many small keys may outgrow the bound: that is refused
    // when saved, with its reason; nothing else may be.
    const std::string problem = watchSettingsProblem(read.settings);
    fuzz::require(problem.empty() || problem.find("larger than") != std::string::npos,
                  "accepted settings cannot be saved");
    if (!problem.empty())
        return 0;
    const WatchFile again = parseWatchSettings(watchSettingsJson(read.settings));
    fuzz::require(again.error.empty(), "the written text is refused");
    fuzz::require(again.settings == read.settings, "the written text reads as other settings");
    return 0;
}
