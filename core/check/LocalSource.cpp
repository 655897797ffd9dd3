// The source of local files: compared in place with the stored content, block by block, and
// copied over it whole once a change is told.

#include "common/DataFolder.h"
#include "common/DurableFile.h"
#include "common/FixedText.h"
#include "common/TextFile.h"
#include "core/check/ChangeSummary.h"
#include "core/check/CheckEngine.h"
#include "core/check/Compare.h"
#include "core/check/SourceParts.h"
#include "core/check/WebAddress.h"
#include "core/store/DocumentTable.h"
#include "core/store/MonitorView.h"
#include "core/store/Options.h"
#include "core/store/RecordFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace sentorix
{

using namespace check;

namespace
{

// Why a local file could not be read or copied.
std::string localFileReason(const std::string& location)
{
    struct stat st {
    };
    if (::stat(location.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "no such file";
        if (errno == EACCES)
            return "permission denied";
        return "cannot open the file";
    }
    if (S_ISDIR(st.st_mode))
        return "a folder, not a file";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (::access(location.c_str(), R_OK) != 0)
        return "permission denied";
    return "cannot read or copy the file";
}

} // namespace

void CheckEngine::checkLocalFile(int index)
{
    const Document doc = m_parts.table.document(index);
    const std::string& name = doc.displayName;
    const std::string contentPath = recordFilePath(m_parts.dataFolder, name, kContentExtension);
    const std::string& location = doc.location;

    Sameness sameness = Sameness::Failed;
    {
        InputFile stored;
        if (!stored.open(contentPath, FileMode::Binary)) {
            // First fetch: the copy becomes the ContentFile.
            if (copyFileReplacing(location, contentPath, &m_stop, Links::Follow))
                finishCheck(index, DocumentStatus::Ready);
            else if (m_stop)
                finishCheck(index, DocumentStatus::Waiting);
            else
                failCheck(index, Failure::Unreachable, localFileReason(location));
            return;
        }
        InputFile source;
        if (!source.open(location, FileMode::Binary, Links::Follow)) {
            failCheck(index, Failure::Unreachable, localFileReason(location));
            return;
        }
        sameness = compareFileBlocks(source, stored, &m_stop);
    }
    if (sameness == Sameness::Stopped) {
        finishCheck(index, DocumentStatus::Waiting);
        return;
    }
    if (sameness == Sameness::Failed) {
        // The file opened but could not be read (a folder, an I/O error): as if it could not
        // be opened.
        failCheck(index, Failure::Unreachable, localFileReason(location));
        return;
    }
    if (sameness == Sameness::Same) {
        finishCheck(index, DocumentStatus::Checked);
        return;
    }
    // Changed: told before the copy replaces the ContentFile. The copy replaces it only when
    // complete, so a copy that fails leaves the earlier content in place and the next check
    // finds the change again. Once told, the copy is not cut short by stop(): the document is
    // Changed and its ContentFile should be the content that was announced.
    recordChange(index, summarizeFileChange(contentPath, location));
    if (copyFileReplacing(location, contentPath, nullptr, Links::Follow)) {
        finishCheck(index, DocumentStatus::Changed);
        return;
    }
    failCheck(index, Failure::Unreachable, localFileReason(location));
}

} // namespace sentorix
