// The count of a string compared: the number of times the document's count string occurs in the
// body. A count that differs from the record's last count is a change; the new count is saved
// with the Changed status, in one write of the record, so a crash never keeps the count but
// loses the change.

#include "core/check/ChangeSummary.h"
#include "core/check/Compare.h"
#include "core/check/ComparedView.h"

#include <limits>

namespace sentorix::check
{
namespace
{

constexpr const char* kCannotCount = "cannot read the content to count";

int32_t clampCount(int64_t count)
{
    return count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(count);
}

class CountView final : public ComparedView
{
public:
    ViewResult beforeFirstStore(const ViewInput& input) const override
    {
        const int64_t count = countOccurrences(input.body.tempPath(), input.doc.countString);
        if (count < 0)
            return ViewResult::failed(Failure::NotStored, kCannotCount);
        ViewResult result = ViewResult::same();
        result.count = clampCount(count);
        return result;
    }

    ViewResult compare(const ViewInput& input) const override
    {
        const int64_t count = countOccurrences(input.body.tempPath(), input.doc.countString);
        if (count < 0)
            return ViewResult::failed(Failure::NotStored, kCannotCount);
        if (clampCount(count) == input.doc.lastCount)
            return ViewResult::same();
        ViewResult result = ViewResult::changed();
        result.count = clampCount(count);
        return result;
    }

    std::vector<std::string> summarize(const ViewInput& input,
                                       const ViewResult& result) const override
    {
        return summarizeCountChange(input.doc.lastCount, result.count.value_or(0));
    }
};

} // namespace

std::unique_ptr<ComparedView> makeCountView()
{
    return std::make_unique<CountView>();
}

} // namespace sentorix::check
