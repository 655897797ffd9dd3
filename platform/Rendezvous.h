// Where the monitor's single-instance socket lives, and whether the process at its other end
// belongs to this user. A socket in a folder that another user can write to could be bound by
// that user first; a folder that only this user can create files in cannot. The folder is
// either $XDG_RUNTIME_DIR (made by the login session, owned by the user, mode 0700) or one the
// monitor makes itself with mode 0700 and checks before using it.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <optional>
#include <string>
#include <vector>

namespace sentorix
{

// The last place the rendezvous may live: a folder of this name in the DataFolder.
inline constexpr const char* kRendezvousFolder = ".rendezvous";

// What a check of a rendezvous folder found.
enum class FolderState {
    Private,      // a folder (not a link to one) owned by the user, mode 0700
    Missing,      // nothing there
    SymbolicLink, // a link, whatever it points to
    NotAFolder,   // a file or socket
    OtherOwner,   // another user's folder
    WrongMode,    // the user's folder, but not mode 0700 (others may look in or write)
    Unreadable,   // its state cannot be read (a folder above it is closed, ...)
};

// A few words for a message: "owned by another user", ...
const char* describeFolderState(FolderState state);

// Looks at `path` itself (a symbolic link is not followed) for the user `uid`.
FolderState checkPrivateFolder(const std::string& path, uid_t uid);

// Makes `path` with mode 0700 when nothing is there, then checks it. An existing folder is
// used only if it already is private: it is never loosened, tightened or taken over.
FolderState makePrivateFolder(const std::string& path, uid_t uid);

// One place the rendezvous may live, in the order they are tried.
struct RendezvousCandidate {
    std::string folder;
    bool create = false; // made when missing; $XDG_RUNTIME_DIR is only ever used as it is
};

struct RendezvousChoice {
    std::string folder;               // empty when no candidate could be used
    std::vector<std::string> refused; // why each candidate tried before it was passed over
};

// The longest socket path the system takes (the size of sockaddr_un's path less its end).
std::size_t maxSocketPathLength();

// The first candidate that is (or could be made) private and whose socket path, the folder
// with `socketName` in it, fits a socket address.
RendezvousChoice chooseRendezvousFolder(const std::vector<RendezvousCandidate>& candidates,
                                        const std::string& socketName, uid_t uid);

// The places for this user: $XDG_RUNTIME_DIR when set (`runtimeDir`, may be null), then
// "<tempBase>/sentorix-<uid>", then ".rendezvous" in the DataFolder (when given), for a
// temporary folder where another user took that name first.
std::vector<RendezvousCandidate> rendezvousCandidates(const char* runtimeDir,
                                                      const std::string& tempBase,
                                                      const std::string& dataFolder, uid_t uid);

// The user id of the process at the other end of the connected local socket `fd`, as the
// kernel recorded it when that process bound or connected; empty when it cannot be read.
std::optional<uid_t> peerUid(int fd);

// True only when the peer of `fd` is known to run as `uid`.
bool peerIsUser(int fd, uid_t uid);

// What removeStaleSocket did.
enum class StaleSocket { Removed, Missing, NotASocket, OtherOwner, Failed };

// Removes the socket file at `path` when it is one and belongs to `uid`: what a monitor that
// ended without cleaning up leaves behind. Anything else is left alone.
StaleSocket removeStaleSocket(const std::string& path, uid_t uid);

} // namespace sentorix
