/*
 * Decides where a per-user socket may be placed and checks the peers and leftovers found there.
 * chooseRendezvousFolder walks the list from rendezvousCandidates in order. It drops any candidate
 * whose socket path would not fit sockaddr_un, then creates or only inspects each folder, and
 * stops at the first private one, keeping a reason for every candidate passed over. peerUid and
 * peerIsUser read the kernel's credentials of a connected local socket. removeStaleSocket deletes
 * a leftover socket file only after lstat shows it is a socket of the same user.
 */
#include "platform/Rendezvous.h"

#include "common/DataFolder.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sentorix
{

const char* describeFolderState(FolderState state)
{
    switch (state) {
    case FolderState::Private:
        return "private";
    case FolderState::Missing:
        return "missing";
    case FolderState::SymbolicLink:
        return "a symbolic link";
    case FolderState::NotAFolder:
        return "not a folder";
    case FolderState::OtherOwner:
        return "owned by another user";
    case FolderState::WrongMode:
        return "not mode 0700";
    case FolderState::Unreadable:
        return "unreadable";
    }
    // Reached only for a value outside the listed enumerators, since every case returns.
    return "unknown";
}

FolderState checkPrivateFolder(const std::string& path, uid_t uid)
{
    struct stat st {
    };
    // lstat, not stat, so a link is reported as SymbolicLink instead of being judged by its
    // target; any failure other than ENOENT, such as EACCES from a closed parent, is Unreadable.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? FolderState::Missing : FolderState::Unreadable;
    if (S_ISLNK(st.st_mode))
        return FolderState::SymbolicLink;
    if (!S_ISDIR(st.st_mode))
        return FolderState::NotAFolder;
    if (st.st_uid != uid)
        return FolderState::OtherOwner;
    // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison, so mode 01700
    // is WrongMode too.
    if ((st.st_mode & 07777) != 0700)
        return FolderState::WrongMode;
    return FolderState::Private;
}

FolderState makePrivateFolder(const std::string& path, uid_t uid)
{
    // mkdir does not follow a link at the last part of the path: an existing link fails with
    // EEXIST and the check below refuses it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno == ENOENT ? FolderState::Missing : FolderState::Unreadable;
    // The EEXIST case also ends here, so a folder made first by someone else is judged, never
    // adopted.
    return checkPrivateFolder(path, uid);
}

std::size_t maxSocketPathLength()
{
    // One byte is kept for the terminating zero: a 108-byte sun_path allows 107 characters.
    return sizeof(sockaddr_un::sun_path) - 1;
}

RendezvousChoice chooseRendezvousFolder(const std::vector<RendezvousCandidate>& candidates,
                                        const std::string& socketName, uid_t uid)
{
    RendezvousChoice choice;
    for (const RendezvousCandidate& candidate : candidates) {
        if (candidate.folder.empty())
            continue;
        // The length test comes before any mkdir, so a candidate that is too long is never
        // created.
        if (joinPath(candidate.folder, socketName).size() > maxSocketPathLength()) {
            choice.refused.push_back(candidate.folder + ": too long for a socket path");
            continue;
        }
        const FolderState state = candidate.create ? makePrivateFolder(candidate.folder, uid)
                                                   : checkPrivateFolder(candidate.folder, uid);
        if (state == FolderState::Private) {
            choice.folder = candidate.folder;
            return choice;
        }
        // For example "/tmp/sentorix-1000: owned by another user".
        choice.refused.push_back(candidate.folder + ": " + describeFolderState(state));
    }
    // No candidate qualified: folder stays empty and refused holds one entry per non-empty
    // candidate tried.
    return choice;
}

std::vector<RendezvousCandidate> rendezvousCandidates(const char* runtimeDir,
                                                      const std::string& tempBase,
                                                      const std::string& dataFolder, uid_t uid)
{
    std::vector<RendezvousCandidate> candidates;
    // An empty value counts as unset; this folder is only checked, never made.
    if (runtimeDir != nullptr && *runtimeDir != '\0')
        candidates.push_back({runtimeDir, false});
    // For example tempBase "/tmp" and uid 1000 give "/tmp/sentorix-1000".
    candidates.push_back({joinPath(tempBase, "sentorix-" + std::to_string(uid)), true});
    if (!dataFolder.empty())
        candidates.push_back({joinPath(dataFolder, kRendezvousFolder), true});
    return candidates;
}

std::optional<uid_t> peerUid(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A negative fd is refused before the call, and a reply of the wrong size counts as
    // unreadable.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

bool peerIsUser(int fd, uid_t uid)
{
    const std::optional<uid_t> peer = peerUid(fd);
    // Any read failure gives false, so an unknown peer is never taken for the user.
    return peer.has_value() && *peer == uid;
}

StaleSocket removeStaleSocket(const std::string& path, uid_t uid)
{
    struct stat st {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? StaleSocket::Missing : StaleSocket::Failed;
    // lstat does not follow links, so a link to a socket is NotASocket and is left alone.
    if (!S_ISSOCK(st.st_mode))
        return StaleSocket::NotASocket;
    if (st.st_uid != uid)
        return StaleSocket::OtherOwner;
    return ::unlink(path.c_str()) == 0 ? StaleSocket::Removed : StaleSocket::Failed;
}

} // namespace sentorix
