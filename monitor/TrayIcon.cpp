/*
 * Drives the notification-area icon. BlinkCycle swaps the icon's image on each timer tick through
 * a TrayHost, and SystemTray implements that TrayHost on QSystemTrayIcon. SystemTray turns a
 * double click or a balloon click into restoreRequested and forwards the menu's aboutToShow. It
 * shows a balloon only when asked, when no suppressor holds it back, and when the icon is visible.
 */
#include "monitor/TrayIcon.h"

#include "core/check/TimerHost.h"
#include "monitor/Artwork.h"
#include "monitor/WindowTimers.h"
#include "platform/Autostart.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace sentorix::ui
{

// The phase flips on every tick: phase 0 shows the empty image, phase 1 the tray image. Over the
// phase-1 ticks the counter runs 0 (image plus balloon), then 1 to 25 (image only), and at 26 the
// icon is removed, re-added and the counter resets, so a cycle spans 27 tray-image phases.
void BlinkCycle::tick(int trayMode)
{
    // Mode 0 ends the blinking: the timer stops, the real image comes back and the counter resets
    // so the next blink starts with a balloon; the phase is kept.
    if (trayMode == 0) {
        m_timers.stopTimer(kBlinkTimer);
        m_tray.updateTrayIcon(kTrayIconId, false);
        m_counter = 0;
        return;
    }
    if (m_phase == 0) {
        m_tray.updateTrayIcon(kEmptyIconId, false);
    } else if (m_counter == 0) {
        m_tray.updateTrayIcon(kTrayIconId, true);
        ++m_counter;
    } else if (m_counter <= 25) {
        m_tray.updateTrayIcon(kTrayIconId, false);
        ++m_counter;
    } else {
        m_tray.removeTrayIcon();
        m_tray.addTrayIcon();
        m_counter = 0;
    }
    m_phase = m_phase == 0 ? 1 : 0;
}

SystemTray::SystemTray(QMenu* menu, QObject* parent) : QObject(parent), m_menu(menu)
{
    m_icon = std::make_unique<QSystemTrayIcon>(trayIcon());
    m_icon->setToolTip(QString::fromLatin1(kTrayTip));
    if (m_menu) {
        m_icon->setContextMenu(m_menu);
        connect(m_menu, &QMenu::aboutToShow, this, &SystemTray::menuAboutToShow);
    }
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    emit restoreRequested();
            });
    connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this, &SystemTray::restoreRequested);
}

SystemTray::~SystemTray() = default;

bool SystemTray::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTray::visible() const
{
    return m_icon->isVisible();
}

void SystemTray::addTrayIcon()
{
    m_icon->setIcon(trayIcon());
    if (available())
        m_icon->show();
}

void SystemTray::updateTrayIcon(int iconId, bool balloon)
{
    m_icon->setIcon(iconId == kTrayIconId ? trayIcon() : emptyTrayIcon());
    if (!balloon)
        return;
    // An unset suppressor never holds the balloon back.
    if (m_balloonSuppressed && m_balloonSuppressed())
        return;
    if (available() && m_icon->isVisible())
        m_icon->showMessage(QString::fromLatin1(kBalloonTitle), QString::fromLatin1(kBalloonText),
                            QSystemTrayIcon::Information, kBalloonTimeoutMs);
}

void SystemTray::removeTrayIcon()
{
    m_icon->hide();
}

} // namespace sentorix::ui
