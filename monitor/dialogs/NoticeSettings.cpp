/*
 * Loads and saves the two notice flags through QSettings in INI format at user scope. Each call
 * opens its own QSettings with the same organization and application names, so loading and saving
 * use the same file. A missing key falls back to the struct's member default, and saving reports
 * whether the write succeeded.
 */
#include "monitor/dialogs/NoticeSettings.h"

#include <QSettings>
#include <QString>

namespace sentorix::ui
{

NoticeSettings loadNoticeSettings()
{
    // A default-constructed struct supplies each fallback, so a missing file reads as
    // desktopNotifications false and tellFailuresOnce true.
    const NoticeSettings defaults;
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                       QStringLiteral("Sentorix"));
    NoticeSettings loaded;
    loaded.desktopNotifications =
        settings.value(QLatin1String(kDesktopNotificationsKey), defaults.desktopNotifications)
            .toBool();
    loaded.tellFailuresOnce =
        settings.value(QLatin1String(kTellFailuresOnceKey), defaults.tellFailuresOnce).toBool();
    return loaded;
}

bool saveNoticeSettings(const NoticeSettings& notices)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                       QStringLiteral("Sentorix"));
    settings.setValue(QLatin1String(kDesktopNotificationsKey), notices.desktopNotifications);
    settings.setValue(QLatin1String(kTellFailuresOnceKey), notices.tellFailuresOnce);
    // sync forces the write now, so status() reflects its outcome before the function returns
    // instead of only when the object is destroyed.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace sentorix::ui
