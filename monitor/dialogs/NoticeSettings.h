// The window's notice settings, in the user's configuration folder
// ($XDG_CONFIG_HOME/Tarnwick/Sentorix.ini, [General]): whether a told event goes to the
// desktop's notifications instead of the tray balloon, and whether a failure is told only
// once and again when the document is back (the checking engine reads that one).
#pragma once

#include "core/store/DesktopSettings.h" // kTellFailuresOnceKey

namespace sentorix::ui
{

inline constexpr const char* kDesktopNotificationsKey = "desktopNotifications";

struct NoticeSettings {
    bool desktopNotifications = false;
    bool tellFailuresOnce = true;
};

// A missing file or key reads as its default.
NoticeSettings loadNoticeSettings();
// False when the file could not be written.
bool saveNoticeSettings(const NoticeSettings& settings);

} // namespace sentorix::ui
