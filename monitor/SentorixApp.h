// The monitor's start-up: one running monitor per user and DataFolder, the start-hidden
// switch, the folders, the session with the main window and its list, the first update and
// the exit sequence.
//
// Other parts of the window hang their commands on the frame's router from initInstance
// (see Commands.h): app.mainFrame()->commands().setHandler(ui::kCmdX, ...), and reach the
// running monitor through app.session() (table, options, list, commands, engine).
#pragma once

#include "platform/Autostart.h" // kHideSwitch, which the login entry passes too

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace sentorix
{

class CMainFrame;
class CSentorixView;
class DocumentCommandHandlers;
class DocumentListModel;
class InstanceLock;
class MonitorSession;
class ProgramLauncher;
class QtMonitorView;
class SoundPlayer;
struct OpenTarget;
namespace ui
{
class BlinkCycle;
class DesktopNotifier;
class FirstDocumentPrompt;
class NoticeCollector;
class QtTimerHost;
class SettingsCommands;
class SingleInstance;
} // namespace ui

inline constexpr const char* kAlreadyRunningText =
    "Sentorix is already running on this data folder.";

// True when "/hide" occurs anywhere in the command line (case-sensitive, as a substring).
bool startsHidden(const QStringList& arguments);

// Hands an Open target to the desktop: a web address to the browser (without its login), a
// viewing copy to the program registered for its type. Never through a command line. The
// desktop for DocumentCommands::openDocument and openSelected.
void openOnDesktop(const OpenTarget& target);

class CSentorixApp final : public QObject
{
    Q_OBJECT
public:
    struct Settings {
        // The single-instance socket's name in the user's private rendezvous folder; empty:
        // per user and DataFolder.
        QString instanceName;
        std::string dataFolder; // empty: found by the DataFolder rule
        std::string installFolder;
        bool silent = false; // no sounds (tests)
        // The user a running monitor must run as to be believed; empty: this process's user
        // (tests stand in for another user with it).
        std::optional<uid_t> expectedPeerUid = std::nullopt;
        // The name of the QDBusConnection desktop notifications go to; empty: the session bus
        // (tests connect a private bus under a name of their own).
        QString notificationBus = {};
    };

    CSentorixApp();
    explicit CSentorixApp(Settings settings);
    ~CSentorixApp() override;

    enum class Start { Running, AnotherInstance, Failed };
    // Instance initialisation; Running when the window is up and the event loop may run.
    Start initInstance(const QStringList& arguments);

    // The exit sequence: tray icon removed, running transfers asked to end (the documents
    // they held go back to Waiting), temporary files deleted, every record saved, then the
    // event loop is asked to end with 0. The UI thread waits for no transfer.
    void exitSequence();

    CMainFrame* mainFrame() const { return m_frame.get(); }
    // The running monitor's session; null before initInstance reached the first update.
    MonitorSession* session() const { return m_session.get(); }
    CSentorixView* listView() const { return m_listView; }
    DocumentListModel* listModel() const { return m_model; }
    QtMonitorView* view() const { return m_view.get(); }
    ui::QtTimerHost* timers() const { return m_timers.get(); }
    ui::BlinkCycle* blink() const { return m_blink.get(); }
    const std::string& dataFolder() const { return m_dataFolder; }
    bool trayMode() const;
    ui::DesktopNotifier* notifier() const { return m_notifier; }
    ui::NoticeCollector* noticeCollector() const { return m_noticeCollector; }

    // Told events go to desktop notifications: always without a tray, and with one when the
    // user chose them over the balloon.
    bool desktopNoticesWanted() const;
    // What a notice's action does (ui::kActionOpen, kActionViewChanges, kActionMarkChecked):
    // as the menu command does, on the notice's documents that are still listed under the name
    // they were told by. Open opens each, View Changes the first, Mark as Checked marks all.
    void runNoticeAction(const QList<int>& records, const QString& action);

private:
    void registerWindowCommands();
    void firstUpdate();
    void showSelectionStatus();
    void tellLoadNotices();
    void setUpDesktopNotices();

    Settings m_settings;
    std::string m_installFolder;
    std::string m_dataFolder;
    std::unique_ptr<InstanceLock> m_lock;
    ui::SingleInstance* m_instance = nullptr;
    // Declared before the session, which reports to them until it is gone.
    std::unique_ptr<QtMonitorView> m_view;
    std::unique_ptr<ui::QtTimerHost> m_timers;
    std::unique_ptr<SoundPlayer> m_sound;
    std::unique_ptr<ProgramLauncher> m_launcher;
    std::unique_ptr<MonitorSession> m_session;
    std::unique_ptr<ui::SettingsCommands> m_settingsCommands;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<ui::BlinkCycle> m_blink;
    std::unique_ptr<ui::FirstDocumentPrompt> m_prompt;
    DocumentListModel* m_model = nullptr;
    CSentorixView* m_listView = nullptr;
    DocumentCommandHandlers* m_documentHandlers = nullptr;
    ui::DesktopNotifier* m_notifier = nullptr;
    ui::NoticeCollector* m_noticeCollector = nullptr;
    // The name each record was last told by, so an action never reaches a document that took
    // its slot since.
    QHash<int, std::string> m_toldNames;
    bool m_exiting = false;
};

// The whole program: instance initialisation and the event loop.
int runSentorix(int argc, char** argv);

} // namespace sentorix
