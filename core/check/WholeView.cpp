// The whole content compared: the body is compared with the ContentFile as it arrives (see
// StreamComparison), so by the time the transfer ends the answer is known.

#include "core/check/ChangeSummary.h"
#include "core/check/Compare.h"
#include "core/check/ComparedView.h"

namespace sentorix::check
{
namespace
{

class WholeView final : public ComparedView
{
public:
    bool comparedAsItArrives() const override { return true; }

    ViewResult compare(const ViewInput& input) const override
    {
        return input.body.different() ? ViewResult::changed() : ViewResult::same();
    }
};

} // namespace

std::vector<std::string> ComparedView::summarize(const ViewInput& input, const ViewResult&) const
{
    return summarizeFileChange(input.contentPath, input.body.tempPath());
}

std::unique_ptr<ComparedView> makeWholeView()
{
    return std::make_unique<WholeView>();
}

std::unique_ptr<ComparedView> makeComparedView(const Document& doc, const WatchSettings& watch,
                                               bool page)
{
    switch (page ? doc.method() : CompareMethod::Simple) {
    case CompareMethod::Count:
        return makeCountView();
    case CompareMethod::Middle:
        return makeMiddleView();
    case CompareMethod::Simple:
        break;
    }
    if (page && watch.textView())
        return makeTextView(watch);
    return makeWholeView();
}

} // namespace sentorix::check
