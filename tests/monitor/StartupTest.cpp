// Start-up and exit of the monitor: the start-hidden switch, one monitor per user, the lock
// on the DataFolder, and the files the exit sequence leaves.
#include "core/store/DocumentRecord.h"
#include "core/store/DocumentTable.h"
#include "core/store/RecordFiles.h"
#include "monitor/MainFrame.h"
#include "monitor/SentorixApp.h"
#include "monitor/SingleInstance.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "platform/InstanceLock.h"
#include "platform/Rendezvous.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sentorix
{
namespace
{

using test::TempDir;

// The cases fix the rule startsHidden keeps: it matches "/hide" anywhere inside one argument, in
// exact case. So "/hideaway" and "x/hidey" start hidden, while "/HIDE", "/Hide" and "-hide" do
// not, and neither does "/hi" followed by "de" as a separate argument. An empty argument list
// starts visible, and "/hide" after another option still counts.
TEST(Startup, HideIsACaseSensitiveSubstringOfTheCommandLine)
{
    const struct {
        QStringList arguments;
        bool hidden;
    } cases[] = {
        {{}, false},         {{"/hide"}, true},      {{"/hideaway"}, true},
        {{"x/hidey"}, true}, {{"/HIDE"}, false},     {{"/Hide"}, false},
        {{"-hide"}, false},  {{"/hi", "de"}, false}, {{"--verbose", "/hide"}, true},
    };
    for (const auto& c : cases) {
        // The joined arguments label any failure, so a mismatch inside the loop names the case
        // that caused it.
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(startsHidden(c.arguments), c.hidden);
    }
}

// The name includes the test process id, so two runs of the suite at once never meet at one
// rendezvous or instance name. Within one process the same tag always gives the same name, which
// is how two objects in a test find each other.
QString uniqueName(const char* what)
{
    return QStringLiteral("sentorix-test-%1-%2").arg(what).arg(QCoreApplication::applicationPid());
}

QString socketIn(const TempDir& folder, const char* what)
{
    // Puts the socket file inside the test's own TempDir, so it goes away with that folder; the
    // same folder and tag always give the same path.
    return QString::fromStdString(folder.file(uniqueName(what).toStdString()));
}

TEST(Startup, ASecondStartAsksTheFirstToShowItself)
{
    TempDir run;
    ui::SingleInstance first(socketIn(run, "single"));
    ui::SingleInstance second(socketIn(run, "single"));
    // Nobody listens yet, so notifyRunning must give up after its short wait and report None
    // rather than claim a peer.
    EXPECT_EQ(first.notifyRunning(200), ui::SingleInstance::Peer::None);
    ASSERT_TRUE(first.listen());
    // The spy exists before the second start because showRequested arrives through the event loop;
    // wait() spins that loop for up to five seconds.
    QSignalSpy shown(&first, &ui::SingleInstance::showRequested);
    EXPECT_EQ(second.notifyRunning(2000), ui::SingleInstance::Peer::Running);
    EXPECT_TRUE(shown.wait(5000));
}

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv
{
public:
    // The old value is copied into m_old before setenv runs, because setenv may invalidate the
    // pointer getenv returned. A null value unsets the variable instead of setting it to an empty
    // string.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores exactly the earlier state: a variable that did not exist before is unset again, not
    // left empty.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Copying is forbidden so that no two objects restore the same variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the caller's pointer is kept, so the name must outlive the object; every use here
    // passes a string literal.
    const char* m_name;
    // Empty when the variable was unset at construction; this decides between setenv and unsetenv
    // in the destructor.
    std::optional<std::string> m_old;
};

// The cases follow the order rendezvousFor tries. First comes XDG_RUNTIME_DIR, if it is a private
// folder. Then comes a sentorix-<uid> folder under TMPDIR, and then kRendezvousFolder inside the
// data folder. When none qualifies, it fails with an error that names the rejected temporary
// folder.
TEST(Startup, TheRendezvousIsInTheFirstFolderThatIsPrivate)
{
    // Runtime, Temp and Data index the folders array below in the same order, so they must stay
    // the first three values; Nowhere is handled before any indexing.
    enum Where { Runtime, Temp, Data, Nowhere };
    const auto nothing = [](const std::string&) {};
    const auto asMade = [](const std::string& path) { return path; };
    // The folder is first made with mode 0700 and then opened to everyone, so rendezvousFor must
    // reject it and fall through to the data folder.
    const auto opened = [](const std::string& path) {
        ::mkdir(path.c_str(), 0700);
        ::chmod(path.c_str(), 0777); // someone could have put a socket in it
    };
    // Replaces the per-user folder with a link; the link is refused even though its target exists.
    const auto linked = [](const std::string& path) { ::symlink("/tmp", path.c_str()); };
    const struct {
        const char* what;
        // The value of XDG_RUNTIME_DIR given a private folder to change; null: unset.
        std::function<std::string(const std::string& runtime)> makeRuntime;
        // Prepares the per-user folder under TMPDIR before the call, or leaves it absent.
        std::function<void(const std::string& own)> makeOwn;
        // When false, an empty data folder is passed, which removes the last fallback.
        bool dataFolder;
        Where where;
    } cases[] = {
        {"runtime folder private", asMade, nothing, true, Runtime},
        {"runtime folder unset", nullptr, nothing, true, Temp},
        {"runtime folder open to others",
         [](const std::string& p) {
             ::chmod(p.c_str(), 0755);
             return p;
         },
         nothing, true, Temp},
        {"runtime folder a link",
         [](const std::string& p) {
             ::rmdir(p.c_str());
             ::symlink("/tmp", p.c_str());
             return p;
         },
         nothing, true, Temp},
        // The root folder: root's, and not mode 0700.
        {"runtime folder another user's", [](const std::string&) { return std::string("/"); },
         nothing, true, Temp},
        {"own temporary folder open to others", nullptr, opened, true, Data},
        {"own temporary folder a link", nullptr, linked, true, Data},
        {"no folder at all", nullptr, opened, false, Nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        // The runtime folder always starts private at 0700, so each makeRuntime only has to spoil
        // it.
        const std::string made = base.file("run");
        ::mkdir(made.c_str(), 0700);
        // A null makeRuntime leaves runtime empty, and the ScopedEnv below then unsets
        // XDG_RUNTIME_DIR rather than setting it empty.
        const std::string runtime = c.makeRuntime ? c.makeRuntime(made) : std::string();
        ::mkdir(base.file("tmp").c_str(), 0700);
        const std::string own = base.file("tmp/sentorix-" + std::to_string(::getuid()));
        c.makeOwn(own);
        ::mkdir(base.file("data").c_str(), 0700);
        const std::string data = base.file("data");

        // Both variables are overridden only for this loop pass; the ScopedEnv destructors restore
        // them before the next case builds its folders.
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.makeRuntime ? runtime.c_str() : nullptr);
        ScopedEnv tmp("TMPDIR", base.file("tmp").c_str());
        const auto rendezvous = ui::SingleInstance::rendezvousFor(QStringLiteral("Sentorix-x"),
                                                                  c.dataFolder ? data : "");
        // For Data the expected folder does not exist yet: rendezvousFor must create
        // kRendezvousFolder inside the data folder itself.
        const std::string folders[] = {runtime, own, data + "/" + kRendezvousFolder};
        if (c.where == Nowhere) {
            // Reaching Nowhere takes both an unusable per-user folder and an empty data folder. No
            // path comes back, and the error must mention the per-user folder that was refused.
            EXPECT_TRUE(rendezvous.path.isEmpty());
            EXPECT_TRUE(rendezvous.error.contains(QString::fromStdString(own)))
                << rendezvous.error.toStdString();
            continue;
        }
        EXPECT_EQ(rendezvous.path.toStdString(), folders[c.where] + "/Sentorix-x");
        EXPECT_TRUE(rendezvous.error.isEmpty());
        // Whichever folder is chosen must afterwards be private to this user, including one that
        // rendezvousFor created.
        EXPECT_EQ(checkPrivateFolder(folders[c.where], ::getuid()), FolderState::Private);
    }
}

// Another user's process holding the rendezvous is stood in for by a listener of this user
// that the starting side expects to run as someone else.
TEST(Startup, ARendezvousHeldByAnotherUserIsNotTakenForARunningMonitor)
{
    TempDir run;
    ui::SingleInstance foreign(socketIn(run, "foreign"));
    ASSERT_TRUE(foreign.listen());
    QSignalSpy foreignShown(&foreign, &ui::SingleInstance::showRequested);

    ui::SingleInstance starting(socketIn(run, "foreign"));
    // Expecting a uid one above its own makes the real listener look like a stranger, so
    // notifyRunning reports OtherUser instead of Running.
    starting.setExpectedPeerUid(::getuid() + 1);
    EXPECT_EQ(starting.notifyRunning(2000), ui::SingleInstance::Peer::OtherUser);
    // The socket file is this user's (the stand-in made it): it is replaced.
    ASSERT_TRUE(starting.listen());

    // A later start finds the one that took over.
    ui::SingleInstance later(socketIn(run, "foreign"));
    // The spy watches starting, the new holder, so only a show request routed to it counts;
    // foreignShown must stay at zero.
    QSignalSpy startingShown(&starting, &ui::SingleInstance::showRequested);
    EXPECT_EQ(later.notifyRunning(2000), ui::SingleInstance::Peer::Running);
    EXPECT_TRUE(startingShown.wait(5000));
    EXPECT_EQ(foreignShown.count(), 0);
}

TEST(Startup, ALeftBehindSocketFileIsReplacedAndAnythingElseKept)
{
    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
        bool listens;
    } cases[] = {
        {"a socket nobody listens on",
         [](const std::string& path) {
             // What a crash leaves: the socket file of a descriptor that is gone.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path must hold the path plus its terminating null, so the path has to be
             // strictly shorter than the array; the memcpy copies size()+1 bytes to include that
             // null.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         true},
        {"a file", [](const std::string& path) { test::writeFile(path, "keep"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run;
        const QString path = socketIn(run, "stale");
        c.make(path.toStdString());
        ui::SingleInstance starting(path);
        // In both cases nothing answers, so notifyRunning reports None; only listen tells the two
        // apart.
        EXPECT_EQ(starting.notifyRunning(500), ui::SingleInstance::Peer::None);
        EXPECT_EQ(starting.listen(), c.listens);
        if (!c.listens) {
            EXPECT_EQ(test::readFile(path.toStdString()), "keep");
            continue;
        }
        // A second start proves the replaced socket really accepts connections and forwards the
        // show request.
        ui::SingleInstance second(path);
        QSignalSpy shown(&starting, &ui::SingleInstance::showRequested);
        EXPECT_EQ(second.notifyRunning(2000), ui::SingleInstance::Peer::Running);
        EXPECT_TRUE(shown.wait(5000));
    }
}

TEST(Startup, AMonitorWhoseRendezvousAnotherUserHoldsStartsAnyway)
{
    TempDir data;
    const QString name = uniqueName("taken");
    const auto rendezvous = ui::SingleInstance::rendezvousFor(name, data.path());
    ASSERT_FALSE(rendezvous.path.isEmpty()) << rendezvous.error.toStdString();
    ui::SingleInstance foreign(rendezvous.path);
    ASSERT_TRUE(foreign.listen());

    CSentorixApp::Settings settings{name, data.path(), data.path()};
    settings.expectedPeerUid = ::getuid() + 1;
    // Should the wait below outlast the start-up delay, its prompt is answered, not left open.
    ui::DialogRunner::setNextHandler([](QDialog& prompt) { prompt.reject(); });
    CSentorixApp app(settings);
    // "/hide" keeps the frame hidden, so the later show request is what makes it visible.
    ASSERT_EQ(app.initInstance({"/hide"}), CSentorixApp::Start::Running);

    // A later start of this user finds the monitor that runs, not the stand-in.
    CSentorixApp later({name, data.path(), data.path()});
    QSignalSpy foreignShown(&foreign, &ui::SingleInstance::showRequested);
    // AnotherInstance means the later start reached app's listener and handed over. The wait then
    // checks that app's frame became visible and not minimized.
    EXPECT_EQ(later.initInstance({}), CSentorixApp::Start::AnotherInstance);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app.mainFrame()->isVisible() && !app.mainFrame()->isMinimized(); }, 5000));
    EXPECT_EQ(foreignShown.count(), 0);
    // The handlers are set through static calls and outlive this test, so they are cleared before
    // the next test runs.
    ui::DialogRunner::clearHandlers();
}

TEST(Startup, ASecondMonitorBringsTheHiddenFirstToTheFrontAndKeepsItsTrayMode)
{
    TempDir data;
    CSentorixApp first({uniqueName("app"), data.path(), data.path()});
    ASSERT_EQ(first.initInstance({"/hide"}), CSentorixApp::Start::Running);
    // Starting with "/hide" puts the first monitor into tray mode.
    EXPECT_TRUE(first.trayMode());

    CSentorixApp second({uniqueName("app"), data.path(), data.path()});
    EXPECT_EQ(second.initInstance({}), CSentorixApp::Start::AnotherInstance);
    // Visibility and un-minimizing are each polled through the event loop for up to five seconds,
    // because the show request arrives asynchronously.
    QTRY_VERIFY_WITH_TIMEOUT(first.mainFrame()->isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!first.mainFrame()->isMinimized(), 5000);
    // Being brought to the front does not end tray mode.
    EXPECT_TRUE(first.trayMode());
}

TEST(Startup, TheMonitorHoldsTheDataFolderLockForItsRun)
{
    TempDir data;
    {
        // The inner block ends the app's life, so the acquire after it checks that destroying the
        // app releases the lock.
        CSentorixApp app({uniqueName("lock"), data.path(), data.path()});
        ASSERT_EQ(app.initInstance({}), CSentorixApp::Start::Running);
        InstanceLock other;
        // A second InstanceLock in the same process is refused while the app runs, so the lock
        // excludes holders inside one process too.
        EXPECT_EQ(other.tryAcquire(data.path()), InstanceLock::Result::Busy);
    }
    InstanceLock after;
    EXPECT_EQ(after.tryAcquire(data.path()), InstanceLock::Result::Acquired);
}

TEST(Startup, AMonitorOnALockedDataFolderSaysSoAndFails)
{
    TempDir data;
    InstanceLock cli;
    // cli takes the lock first, so the app finds the data folder already held.
    ASSERT_EQ(cli.tryAcquire(data.path()), InstanceLock::Result::Acquired);
    // Asked messages accumulate in static state; clearing first makes the size check count only
    // this start.
    ui::MessageBox::clearAsked();
    ui::MessageBox::setNextAnswer(QMessageBox::Ok);
    CSentorixApp app({uniqueName("busy"), data.path(), data.path()});
    EXPECT_EQ(app.initInstance({}), CSentorixApp::Start::Failed);
    ASSERT_EQ(ui::MessageBox::asked().size(), 1u);
    // Exactly one box is shown, with kAlreadyRunningText, and the start reports Failed.
    EXPECT_EQ(ui::MessageBox::asked()[0].text, kAlreadyRunningText);
}

TEST(Startup, LeftoversOfInterruptedWritesAreRemovedAndUserFilesKept)
{
    TempDir data;
    // The first two names have the dot-prefixed shape of interrupted writes and must go. The third
    // shares the prefix but ends in bak, and the fourth is unrelated; both must survive start-up.
    test::writeFile(data.file(".News.data.a1B2c3"), "half a record");
    test::writeFile(data.file(".News.content.Zz9yX8"), "half a page");
    test::writeFile(data.file(".News.data.bak"), "the user's");
    test::writeFile(data.file("notes.txt"), "the user's");

    CSentorixApp app({uniqueName("leftovers"), data.path(), data.path()});
    ASSERT_EQ(app.initInstance({}), CSentorixApp::Start::Running);

    EXPECT_FALSE(test::exists(data.file(".News.data.a1B2c3")));
    EXPECT_FALSE(test::exists(data.file(".News.content.Zz9yX8")));
    EXPECT_TRUE(test::exists(data.file(".News.data.bak")));
    EXPECT_TRUE(test::exists(data.file("notes.txt")));
}

// A record file that cannot be loaded is named once at start, in a box that waits for no
// answer, and kept as it is.
TEST(Startup, RecordFilesThatCannotBeLoadedAreNamedOnceAtStart)
{
    TempDir data;
    ui::MessageBox::clearAsked();
    // A 100-byte file is shorter than one record, as the expected message below states, so loading
    // it fails.
    test::writeFile(data.file("News.data"), std::string(100, 'x'));
    CSentorixApp app({uniqueName("unloadable"), data.path(), data.path()});
    ASSERT_EQ(app.initInstance({}), CSentorixApp::Start::Running);

    QMessageBox* box = nullptr;
    // The notice is found by its object name among top-level windows, since it is not modal and
    // stays open after initInstance returns.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("loadNotices"))
            box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isModal());
    EXPECT_TRUE(box->text().contains(
        QStringLiteral("News.data is not loaded: it holds 100 bytes, less than a record's 4632")))
        << box->text().toStdString();
    // An empty asked() list shows the notice went through no box that waits for an answer.
    EXPECT_TRUE(ui::MessageBox::asked().empty()) << "nothing waits for an answer";
    // The unloadable file is left byte for byte as it was.
    EXPECT_EQ(test::readFile(data.file("News.data")), std::string(100, 'x'));
    // Closed here so the open notice does not linger into later tests.
    box->close();
}

DocumentRecord recordNamed(const char* name, DocumentStatus status)
{
    // The record starts zeroed and strncpy copies at most size-1 bytes, so both strings stay
    // null-terminated even when truncated.
    DocumentRecord record{};
    std::strncpy(record.displayName, name, sizeof record.displayName - 1);
    std::strncpy(record.location, "http://127.0.0.1/", sizeof record.location - 1);
    record.status = static_cast<int32_t>(status);
    return record;
}

TEST(Startup, ExitDeletesTheTemporaryFilesAndSavesARetrievingRecordAsWaiting)
{
    TempDir data;
    {
        DocumentTable table;
        // The record is saved as Retrieving, as if a run had stopped mid-retrieval, so exit has
        // something to turn back into Waiting.
        table.put(0, recordNamed("News", DocumentStatus::Retrieving));
        saveRecord(table, 0, data.path());
    }
    // Exit removes plain files ending in .tmp in either case; a directory with that ending and
    // other files are kept.
    test::writeFile(data.file("KTP1A.tmp"), "partial");
    test::writeFile(data.file("other.TMP"), "partial");
    test::writeFile(data.file("keep.txt"), "user");
    ::mkdir(data.file("folder.tmp").c_str(), 0700);

    CSentorixApp app({uniqueName("exit"), data.path(), data.path()});
    ASSERT_EQ(app.initInstance({}), CSentorixApp::Start::Running);
    // Closing the main frame runs the exit sequence; the checks follow at once with no waiting.
    app.mainFrame()->close();

    EXPECT_FALSE(test::exists(data.file("KTP1A.tmp")));
    EXPECT_FALSE(test::exists(data.file("other.TMP")));
    EXPECT_TRUE(test::exists(data.file("keep.txt")));
    EXPECT_TRUE(test::exists(data.file("folder.tmp")));
    DocumentTable reloaded;
    // Exactly one record loads back, and its status shows that exit saved it as Waiting.
    ASSERT_EQ(loadAllRecords(reloaded, data.path(), nullptr), 1);
    EXPECT_EQ(reloaded.status(0), DocumentStatus::Waiting);
}

} // namespace
} // namespace sentorix
