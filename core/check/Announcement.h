// The announcement stage of a check: how its outcome is told to the user. A Changed document is
// always told; a failed check is told or kept quiet by the kind of its failure, decided in one
// table (Announcement.cpp). Telling means, in this order: the MessageLog entry and NotifiedList
// slot on the disk (when e-mail is on), the status, then the sound, the row's selection and the
// tray's blink as the options say. The CheckEngine members that do it live in Announcement.cpp.
#pragma once

namespace sentorix
{

// Why a check ended Unavailable, as far as telling it goes.
enum class Failure {
    Unreachable,       // the document could not be retrieved (a transfer, a login, a file,
                       // the compared strings of a later fetch): told
    DiskFull,          // storing it would eat the disk's last free space: told
    DownloadNotStored, // an FTP download that could not be written: told as a failed download
    NotStored,         // what arrived could not be stored or read back: not told; the next
                       // check tries again
    Unusable,          // the document's own data rules out a check (a location no fetch can
                       // use, a link in place of its files): not told
};

// True when a check that ends with `failure` is announced.
bool isAnnounced(Failure failure);

} // namespace sentorix
