// "Options..." in the running window, from the File menu, the toolbar and the tray menu: the
// dialog opens over the options in force; Apply saves the options file, re-arms the periodic
// check and writes the login entry; Cancel changes nothing.
#include "core/check/MonitorSession.h"
#include "core/store/Options.h"
#include "monitor/Commands.h"
#include "monitor/MainFrame.h"
#include "monitor/SentorixApp.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "monitor/dialogs/OptionsDialog.h"
#include "platform/Autostart.h"
#include "tests/monitor/DialogControls.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace sentorix
{
namespace
{

using test::TempDir;

using test::click;

// Runs a whole application instance on a temporary data folder, with its configuration folder
// redirected. The command is therefore exercised as the running program wires it.
class OptionsCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The login entry goes to a folder of the test's own.
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // The previous value is kept, and m_hadConfig tells unset apart from empty, so TearDown
        // can restore either case.
        m_previousConfig = previous ? previous : "";
        m_hadConfig = previous != nullptr;
        ::setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
        // Qt reads the folder of its INI files once per process: this test's is set here.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(m_config.path()));

        // Stored options without the periodic check, so Apply has something to arm.
        OptionsStore stored;
        // Defaults with both checks off, saved before the app starts so that it loads them.
        OptionsRecord record = defaultOptions();
        record.periodicCheck = 0;
        record.startupCheck = 0;
        stored.set(record);
        saveOptions(stored, m_data.path());

        CSentorixApp::Settings settings;
        // The process id makes the instance name differ between test processes.
        settings.instanceName =
            QStringLiteral("sentorix-optionstest-%1").arg(QCoreApplication::applicationPid());
        settings.dataFolder = m_data.path();
        settings.installFolder = m_data.path();
        settings.silent = true;
        m_app = std::make_unique<CSentorixApp>(settings);
        // With no arguments the app must reach Running; a failed ASSERT in SetUp skips the test
        // body.
        ASSERT_EQ(m_app->initInstance({}), CSentorixApp::Start::Running);
    }
    void TearDown() override
    {
        // The app is destroyed before the environment is restored, while it still sees the test's
        // folder.
        m_app.reset();
        ui::DialogRunner::clearHandlers();
        if (m_hadConfig)
            ::setenv("XDG_CONFIG_HOME", m_previousConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // The options file as the next start reads it.
    OptionsRecord storedOptions() const
    {
        // A fresh store loaded from disk shows what was written, not what is held in memory.
        OptionsStore store;
        loadOptions(store, m_data.path());
        return store.get();
    }
    bool loginEntryExists() const
    {
        return std::filesystem::exists(m_config.path() + "/autostart/" + kAutostartEntryName);
    }
    CheckEngine& engine() const { return m_app->session()->engine(); }

    TempDir m_data;
    TempDir m_config;
    std::string m_previousConfig;
    bool m_hadConfig = false;
    std::unique_ptr<CSentorixApp> m_app;
};

TEST_F(OptionsCommand, ApplyFromTheFileMenuSavesReArmsAndWritesTheLoginEntry)
{
    ASSERT_EQ(storedOptions().periodicCheck, 0);
    ASSERT_FALSE(engine().periodicTimerArmed());
    bool shown = false;
    ui::DialogRunner::setNextHandler([&](QDialog& dialog) {
        // qobject_cast gives nullptr for any other dialog, and the ASSERT then ends the handler.
        auto* options = qobject_cast<ui::OptionsDialog*>(&dialog);
        ASSERT_NE(options, nullptr) << "the Options dialog opens";
        shown = true;
        // The box opens unchecked because the stored periodic check is 0.
        EXPECT_FALSE(options->periodicCheckBox()->isChecked()) << "the options in force";
        click(options->periodicCheckBox());
        click(options->startAtLoginBox());
        click(options->applyButton());
    });
    // File > Options... as the keyboard reaches it.
    QAction* action = m_app->mainFrame()->action(ui::kCmdOptions);
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    // The dialog runner hands the dialog to the handler during trigger(), so `shown` is already
    // set when it returns.
    action->trigger();
    ASSERT_TRUE(shown);
    // The options file, the session's options in force and the engine's timer must all follow
    // Apply.
    EXPECT_EQ(storedOptions().periodicCheck, 1);
    EXPECT_EQ(m_app->session()->options().get().periodicCheck, 1);
    EXPECT_TRUE(engine().periodicTimerArmed());
    EXPECT_TRUE(loginEntryExists());
}

TEST_F(OptionsCommand, CancelFromTheTrayMenuAndTheToolbarChangesNothing)
{
    const OptionsRecord before = storedOptions();
    int shown = 0;
    auto cancel = [&](QDialog& dialog) {
        auto* options = qobject_cast<ui::OptionsDialog*>(&dialog);
        ASSERT_NE(options, nullptr);
        ++shown;
        click(options->periodicCheckBox());
        click(options->startAtLoginBox());
        click(options->cancelButton());
    };
    // One handler is queued for each of the two openings, and each opening takes the next one.
    ui::DialogRunner::setNextHandler(cancel);
    ui::DialogRunner::setNextHandler(cancel);

    QMenu* tray = m_app->mainFrame()->trayMenu();
    ASSERT_NE(tray, nullptr);
    QAction* trayOptions = nullptr;
    // The tray item is found by its text; the last match wins.
    for (QAction* a : tray->actions())
        if (a->text() == "Options...")
            trayOptions = a;
    ASSERT_NE(trayOptions, nullptr);
    trayOptions->trigger();

    QToolButton* button = nullptr;
    for (QToolBar* bar : m_app->mainFrame()->findChildren<QToolBar*>())
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            if (b->defaultAction() && b->defaultAction()->toolTip().startsWith("Options"))
                button = b;
    ASSERT_NE(button, nullptr) << "the toolbar's Options button";
    QTest::mouseClick(button, Qt::LeftButton);

    EXPECT_EQ(shown, 2);
    // Both cancels leave the stored option, the timer and the login entry as they were.
    EXPECT_EQ(storedOptions().periodicCheck, before.periodicCheck);
    EXPECT_FALSE(engine().periodicTimerArmed());
    EXPECT_FALSE(loginEntryExists());
}

} // namespace
} // namespace sentorix
