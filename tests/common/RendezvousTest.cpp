// The single-instance rendezvous without the toolkit: which folders are private enough to
// hold the socket, making one, choosing among the candidates, the peer's user, and removing a
// socket file left behind.
#include "tests/support/TestSupport.h"

#include "platform/Rendezvous.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// Returns the whole st_mode of the path itself, because lstat does not follow a link; callers mask
// it with 07777 to compare permission bits only. A failed lstat is recorded as a test failure
// naming the path, and the zero-initialized mode is returned anyway.
mode_t modeOf(const std::string& path)
{
    struct stat st {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// mkdir asks for 0700, and the chmod then sets every bit of `mode` exactly, including the sticky
// bit of 01777. An ASSERT failure here returns only from this helper, so the calling test goes on
// with the path as it was left.
void makeFolder(const std::string& path, mode_t mode)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; // the umask does not narrow it
}

// Leaves a socket file at `path` that nobody listens on, as a crashed process does.
void leaveSocketFile(const std::string& path)
{
    // Binding a new AF_UNIX stream socket to a path creates the socket file on disk. Closing it
    // without listen or unlink leaves that file behind with no listener.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path, so the check is strictly less
    // than, and the memcpy copies size() + 1 bytes to carry the NUL.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind fails if anything already exists at the path, so each call needs a path that does not
    // exist yet.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

// The states a folder can be found in, each made in a fresh temporary folder.
struct FolderCase {
    // Label shown by SCOPED_TRACE, so a failure names the case.
    const char* what;
    // Builds the entry under test at the given path; the "missing" case builds nothing.
    std::function<void(const std::string& path)> make;
    // The user the folder is checked for. me + 1 makes a folder the test itself owns look foreign,
    // so OtherOwner is reached without a second account.
    uid_t uid;
    FolderState state;
};

// `elsewhere` is captured by value into the link case's lambda, so the returned cases stay usable
// after this call. It must be an existing private folder, so the link's target would itself pass
// the check.
std::vector<FolderCase> folderCases(const std::string& elsewhere)
{
    const uid_t me = ::getuid();
    return {
        {"private", [](const std::string& p) { makeFolder(p, 0700); }, me, FolderState::Private},
        {"missing", [](const std::string&) {}, me, FolderState::Missing},
        {"readable by others", [](const std::string& p) { makeFolder(p, 0755); }, me,
         FolderState::WrongMode},
        {"enterable by the group", [](const std::string& p) { makeFolder(p, 0710); }, me,
         FolderState::WrongMode},
        {"writable by all, sticky", [](const std::string& p) { makeFolder(p, 01777); }, me,
         FolderState::WrongMode},
        {"a link to a private folder",
         [elsewhere](const std::string& p) {
             // The link points at a private folder, so SymbolicLink can only come from refusing
             // the link itself, not from anything about its target.
             ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
         },
         me, FolderState::SymbolicLink},
        {"a file", [](const std::string& p) { writeFile(p, "x"); }, me, FolderState::NotAFolder},
        {"a socket file", [](const std::string& p) { leaveSocketFile(p); }, me,
         FolderState::NotAFolder},
        {"another user's", [](const std::string& p) { makeFolder(p, 0700); }, me + 1,
         FolderState::OtherOwner},
    };
}

} // namespace

// Each case gets a fresh TempDir, so "run" starts out absent. checkPrivateFolder must report the
// case's state, and makePrivateFolder must report that same state unchanged, except for Missing,
// which it creates and reports as Private.
TEST(Rendezvous, OnlyARealFolderOfTheUserWithMode0700IsPrivate)
{
    TempDir elsewhere; // mkdtemp: private
    for (const FolderCase& c : folderCases(elsewhere.path())) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("run");
        c.make(path);
        EXPECT_EQ(checkPrivateFolder(path, c.uid), c.state);
        // Making it changes nothing that exists: a missing folder is made, private.
        const FolderState made = makePrivateFolder(path, c.uid);
        EXPECT_EQ(made, c.state == FolderState::Missing ? FolderState::Private : c.state);
        if (c.state == FolderState::Missing) {
            // Masking with 07777 drops the file-type bits, leaving the permission bits to compare
            // with exactly 0700.
            EXPECT_EQ(modeOf(path) & 07777, 0700u);
        }
    }
}

// With umask(0), a folder made with a wider mode would keep that mode, so getting exactly 0700
// shows makePrivateFolder asks for 0700 itself. The old umask is restored at once so the later
// steps run as usual.
TEST(Rendezvous, AFolderIsMadePrivateWhateverTheUmaskAndAnOpenOneIsNeverTightened)
{
    TempDir dir;
    const mode_t old = ::umask(0);
    EXPECT_EQ(makePrivateFolder(dir.file("made"), ::getuid()), FolderState::Private);
    ::umask(old);
    EXPECT_EQ(modeOf(dir.file("made")) & 07777, 0700u);

    // Someone may already have put a socket into a folder that was open: it is not adopted.
    makeFolder(dir.file("open"), 0777);
    // A folder at 0777 is reported WrongMode and left at 0777: it is refused, not chmod-ed down to
    // 0700.
    EXPECT_EQ(makePrivateFolder(dir.file("open"), ::getuid()), FolderState::WrongMode);
    EXPECT_EQ(modeOf(dir.file("open")) & 07777, 0777u);

    // A link is not followed: its target is neither made nor checked.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    // The link's target does not exist, so if the link were followed it would be created; the
    // exists check below shows it was not.
    EXPECT_EQ(makePrivateFolder(dir.file("link"), ::getuid()), FolderState::SymbolicLink);
    EXPECT_FALSE(exists(dir.file("target")));
}

// Each case lists candidates in order with their create flag. The first usable one is chosen, and
// refused counts the candidates tried before it, each with a reason of the form "name: why". In
// the "runtime folder open" case, open has create false and a 0755 mode, so it is refused (1
// reason), and made2, missing with create true, is made and chosen. Candidates after the chosen
// one add no reason, hence 0 in the first case.
TEST(Rendezvous, TheFirstUsableCandidateIsChosenAndTheOthersSayWhy)
{
    TempDir dir;
    TempDir elsewhere;
    const uid_t me = ::getuid();
    makeFolder(dir.file("open"), 0755);
    makeFolder(dir.file("private"), 0700);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), dir.file("link").c_str()), 0);
    const std::string tooLong = dir.file(std::string(maxSocketPathLength(), 'x'));
    const struct {
        const char* what;
        std::vector<RendezvousCandidate> candidates;
        std::string chosen;
        std::size_t refused;
    } cases[] = {
        {"runtime folder private",
         {{dir.file("private"), false}, {dir.file("made1"), true}},
         dir.file("private"),
         0},
        {"runtime folder open",
         {{dir.file("open"), false}, {dir.file("made2"), true}},
         dir.file("made2"),
         1},
        {"runtime folder missing: never made",
         {{dir.file("none"), false}, {dir.file("made3"), true}},
         dir.file("made3"),
         1},
        {"a link, then a private one",
         {{dir.file("link"), true}, {dir.file("private"), false}},
         dir.file("private"),
         1},
        {"too long for a socket",
         {{tooLong, true}, {dir.file("private"), false}},
         dir.file("private"),
         1},
        {"nothing usable", {{dir.file("open"), true}, {dir.file("link"), true}}, "", 2},
        {"no candidates", {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RendezvousChoice choice = chooseRendezvousFolder(c.candidates, "Sentorix-1-abc", me);
        EXPECT_EQ(choice.folder, c.chosen);
        EXPECT_EQ(choice.refused.size(), c.refused);
        for (const std::string& reason : choice.refused)
            EXPECT_NE(reason.find(": "), std::string::npos) << reason;
    }
    // Checks that span all cases: a missing candidate with create false is never made, the
    // over-long one is not made, and the open folder keeps its 0755 mode.
    EXPECT_FALSE(exists(dir.file("none")));
    EXPECT_FALSE(exists(tooLong));
    EXPECT_EQ(modeOf(dir.file("open")) & 07777, 0755u);
}

// Traced on the first row: the runtime folder is used as given with create false, the temporary
// base gains "sentorix-" plus the uid 1000, and the data folder gains "/.rendezvous", both to be
// made when missing. A null or empty runtime folder and an empty data folder are left out. The
// trailing slash of "/var/tmp/" does not give a doubled slash.
TEST(Rendezvous, TheCandidatesAreTheRuntimeFolderThenTheUsersTemporaryFolderThenTheDataFolder)
{
    const struct {
        const char* runtimeDir;
        const char* tempBase;
        const char* dataFolder;
        std::vector<std::pair<std::string, bool>> expected; // folder, made when missing
    } cases[] = {
        {"/run/user/1000",
         "/tmp",
         "/home/u/.local/share/Tarnwick/Sentorix",
         {{"/run/user/1000", false},
          {"/tmp/sentorix-1000", true},
          {"/home/u/.local/share/Tarnwick/Sentorix/.rendezvous", true}}},
        {nullptr, "/var/tmp/", "/d", {{"/var/tmp/sentorix-1000", true}, {"/d/.rendezvous", true}}},
        {"", "/tmp", "", {{"/tmp/sentorix-1000", true}}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE cannot take a null pointer, so the unset case is labelled "(unset)".
        SCOPED_TRACE(c.runtimeDir ? c.runtimeDir : "(unset)");
        const auto candidates = rendezvousCandidates(c.runtimeDir, c.tempBase, c.dataFolder, 1000);
        // ASSERT rather than EXPECT, so the indexed loop below never reads past `expected`.
        ASSERT_EQ(candidates.size(), c.expected.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_EQ(candidates[i].folder, c.expected[i].first);
            EXPECT_EQ(candidates[i].create, c.expected[i].second);
        }
    }
}

// socketpair gives two connected ends made by this process, so the peer's uid is this process's
// own. peerIsUser must accept it and reject getuid() + 1.
TEST(Rendezvous, ThePeerOfALocalSocketIsKnownByItsUser)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(peerUid(pair[0]), ::getuid());
    EXPECT_TRUE(peerIsUser(pair[0], ::getuid()));
    EXPECT_FALSE(peerIsUser(pair[0], ::getuid() + 1));
    ::close(pair[0]);
    ::close(pair[1]);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A pipe end is an open descriptor that is not a socket, and -1 is no descriptor at all.
    // Neither yields a uid, and neither matches the user.
    for (int notASocket : {pipeEnds[0], -1}) {
        EXPECT_FALSE(peerUid(notASocket).has_value()) << notASocket;
        EXPECT_FALSE(peerIsUser(notASocket, ::getuid())) << notASocket;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// `left` says whether anything should remain at the path afterwards. Only a socket file of the
// given uid is removed. Another user's socket, a file and a folder stay and report why, and a
// missing path reports Missing with nothing there.
TEST(Rendezvous, OnlyASocketFileOfTheUserIsRemoved)
{
    const uid_t me = ::getuid();
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        uid_t uid;
        StaleSocket result;
        bool left;
    } cases[] = {
        {"stale socket", leaveSocketFile, me, StaleSocket::Removed, false},
        {"another user's socket", leaveSocketFile, me + 1, StaleSocket::OtherOwner, true},
        {"a file", [](const std::string& p) { writeFile(p, "keep"); }, me, StaleSocket::NotASocket,
         true},
        {"a folder", [](const std::string& p) { makeFolder(p, 0700); }, me, StaleSocket::NotASocket,
         true},
        {"nothing", [](const std::string&) {}, me, StaleSocket::Missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("Sentorix-1-abc");
        c.make(path);
        EXPECT_EQ(removeStaleSocket(path, c.uid), c.result);
        struct stat st {
        };
        // lstat succeeds for any kind of entry, so this checks only whether something is still at
        // the path.
        EXPECT_EQ(::lstat(path.c_str(), &st) == 0, c.left);
    }
}
