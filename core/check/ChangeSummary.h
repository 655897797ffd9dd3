// What changed, in a few lines a notice or an e-mail can carry: the first changed lines of the
// compared text ("+ " added, "- " removed), a count's old and new value, or a binary file's
// sizes. Bounded in lines, characters and work, and printable whatever the content held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sentorix
{

inline constexpr std::size_t kSummaryLines = 5;
inline constexpr std::size_t kSummaryLineChars = 160;

// The first changed lines between two versions of a text; a binary version is summed up by the
// sizes, a pair too large to compare within the bounds likewise.
std::vector<std::string> summarizeTextChange(std::string oldText, std::string newText);

// "count 3 -> 5".
std::vector<std::string> summarizeCountChange(int32_t before, int32_t after);

// The summary of two stored versions read from files (at most kSummaryReadBytes of each);
// nothing when a file cannot be read.
inline constexpr std::size_t kSummaryReadBytes = 16u << 20;
std::vector<std::string> summarizeFileChange(const std::string& oldPath,
                                             const std::string& newPath);

} // namespace sentorix
