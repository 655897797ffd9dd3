/*
 * Runs the Options dialog and the e-mail settings dialog it opens, and applies their results.
 * showOptions saves the options file and re-arms the timers only after runOptionsDialog reports
 * Apply. runOptionsDialog sets the options store, writes the notice settings and adds or removes
 * the login entry. showMailSettings rereads the mail settings file before editing and saves on
 * Apply. The test mail writes a temporary settings file and starts the mailer detached.
 */
#include "monitor/dialogs/SettingsCommands.h"

#include "common/DataFolder.h"
#include "core/check/CheckEngine.h"
#include "core/store/MailSettingsStore.h"
#include "core/store/Options.h"
#include "monitor/dialogs/MailDialog.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "monitor/dialogs/OptionsDialog.h"
#include "platform/ProgramLauncher.h"

#include <filesystem>
#include <system_error>

namespace sentorix::ui
{

SettingsCommands::SettingsCommands(SettingsParts parts) : m_parts(std::move(parts)) {}

void SettingsCommands::showOptions(QWidget* parent)
{
    if (runOptionsDialog(parent) == 0)
        return;
    saveOptions(m_parts.options, m_parts.dataFolder);
    if (m_parts.applyTimerOptions)
        m_parts.applyTimerOptions();
}

int SettingsCommands::runOptionsDialog(QWidget* parent)
{
    // Read once, before the dialog opens; the login entry below is touched only when the box ends
    // up differing from this value.
    const bool startsAtLogin = m_parts.autostart.exists();
    OptionsDialog dialog(
        m_parts.options.get(), startsAtLogin, [this](QWidget* over) { showMailSettings(over); },
        parent);
    dialog.setNoticeSettings(loadNoticeSettings());
    if (DialogRunner::exec(dialog) != QDialog::Accepted)
        return 0;
    // The edited record replaces the options in force before anything is written; showOptions then
    // saves that record to the options file.
    m_parts.options.set(dialog.edited());
    if (!saveNoticeSettings(dialog.noticeSettings()))
        qWarning("Sentorix: cannot write the notice settings to the user's configuration file");
    // Like the options file, the login entry is changed silently: the box shows at the next
    // opening whether the entry is there.
    if (dialog.startAtLogin() && !startsAtLogin)
        m_parts.autostart.install(installedMonitor());
    else if (!dialog.startAtLogin() && startsAtLogin)
        m_parts.autostart.remove();
    return 1;
}

void SettingsCommands::showMailSettings(QWidget* parent)
{
    // Re-read before each showing, so the dialog starts from the file's current contents rather
    // than from what was loaded earlier.
    loadMailSettings(m_parts.mail, m_parts.dataFolder);
    MailDialog dialog(
        m_parts.mail.get(), [this](const MailSettings& edited) { return startTestMail(edited); },
        parent);
    if (DialogRunner::exec(dialog) != QDialog::Accepted)
        return;
    saveMailSettings(m_parts.mail, dialog.edited(), m_parts.dataFolder);
}

bool SettingsCommands::startTestMail(const MailSettings& settings)
{
    writeTestMailSettings(settings, m_parts.dataFolder);
    return m_parts.launcher.launchDetached(joinPath(m_parts.installFolder, kMailerProgram),
                                           {kTestSwitch, kMailerSwitch});
}

std::string SettingsCommands::installedMonitor() const
{
    std::error_code error;
    // absolute resolves against the working directory; on error the folder is used as given.
    // Example: "/opt/app/./bin/.." normalizes to "/opt/app/", which gives "/opt/app/Sentorix".
    std::filesystem::path folder = std::filesystem::absolute(m_parts.installFolder, error);
    if (error)
        folder = m_parts.installFolder;
    return (folder.lexically_normal() / kMonitorProgram).string();
}

} // namespace sentorix::ui
