/*
 * Builds the short summaries of a change. For text, a line diff bounded in bytes, steps and time
 * is run, and its first inserted or deleted lines become marked, printable lines. Binary content,
 * or a pair the diff gives up on, is summed up by the two sizes instead. A file change reads a
 * bounded prefix of each stored version, without following a link, and goes through the same text
 * summary. A count change is a single line.
 */
#include "core/check/ChangeSummary.h"

#include "common/FixedText.h"
#include "core/check/TextDiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace sentorix
{
namespace
{

// One summary line: its mark, then the line made printable, cut at a character boundary.
std::string summaryLine(std::string_view mark, std::string_view text)
{
    // A page stored in text mode keeps the CR of a CR LF it arrived with before its own line end.
    while (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // Only the first 640 bytes (four per allowed character) are made printable, which bounds the
    // work on a very long line.
    std::string line = printableText(text.substr(0, kSummaryLineChars * 4));
    if (line.size() > kSummaryLineChars) {
        // A line still over 160 bytes keeps a prefix of 157 characters, cut where a character
        // ends, and "..." is added after it.
        line.resize(utf8PrefixLength(line, kSummaryLineChars - 3));
        line += "...";
    }
    return std::string(mark) + line;
}

std::string sizesLine(std::string_view what, std::size_t before, std::size_t after)
{
    return std::string(what) + " (" + std::to_string(before) + " -> " + std::to_string(after) +
           " bytes)";
}

// At most `limit` bytes of a file, and its whole size; nullopt when it cannot be read.
std::optional<std::string> readPrefix(const std::string& path, std::size_t limit, std::size_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {
    };
    std::string text;
    // The type is checked with fstat on the descriptor that was opened, so the file checked is the
    // file read. O_NOFOLLOW has already refused a link.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // The whole size is reported even when fewer bytes are read, so the caller can tell that
        // the text was cut.
        size = static_cast<std::size_t>(st.st_size);
        text.resize(std::min(size, limit));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            // A read error or an early end stops the loop, and the text shrinks to the bytes
            // actually read.
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

} // namespace

std::vector<std::string> summarizeTextChange(std::string oldText, std::string newText)
{
    const std::size_t oldSize = oldText.size();
    const std::size_t newSize = newText.size();
    DiffLimits limits;
    limits.maxBytes = kSummaryReadBytes;
    // The diff stops after 20 million steps or half a second, whichever comes first, and then
    // reports TooLarge.
    limits.maxSteps = 20'000'000;
    limits.maxTime = std::chrono::milliseconds(500);
    const TextDiff diff =
        diffTexts(std::move(oldText), std::move(newText), LineEnds::CrLf, 0, limits);
    switch (diff.outcome) {
    case DiffOutcome::Same:
        return {};
    case DiffOutcome::Binary:
        return {sizesLine("binary content changed", oldSize, newSize)};
    case DiffOutcome::TooLarge:
        return {sizesLine("changed, too large to show the lines", oldSize, newSize)};
    case DiffOutcome::Different:
        break;
    }
    std::vector<std::string> lines;
    for (const DiffHunk& hunk : diff.hunks) {
        for (const DiffLine& line : hunk.lines) {
            // At most five lines are returned. Unchanged lines in a hunk add nothing.
            if (lines.size() == kSummaryLines)
                return lines;
            if (line.op == DiffOp::Inserted)
                lines.push_back(summaryLine("+ ", diff.newLineText(line.newLine)));
            else if (line.op == DiffOp::Deleted)
                lines.push_back(summaryLine("- ", diff.oldLineText(line.oldLine)));
        }
    }
    return lines;
}

std::vector<std::string> summarizeCountChange(int32_t before, int32_t after)
{
    return {"count " + std::to_string(before) + " -> " + std::to_string(after)};
}

std::vector<std::string> summarizeFileChange(const std::string& oldPath, const std::string& newPath)
{
    std::size_t oldSize = 0;
    std::size_t newSize = 0;
    std::optional<std::string> oldText = readPrefix(oldPath, kSummaryReadBytes, oldSize);
    std::optional<std::string> newText = readPrefix(newPath, kSummaryReadBytes, newSize);
    if (!oldText || !newText)
        return {};
    // A prefix that was cut is never compared as if it were the whole file. For example, a 20 MiB
    // version against a 1 MiB one gives only the sizes line.
    if (oldSize > kSummaryReadBytes || newSize > kSummaryReadBytes)
        return {sizesLine("changed, too large to show the lines", oldSize, newSize)};
    return summarizeTextChange(std::move(*oldText), std::move(*newText));
}

} // namespace sentorix
