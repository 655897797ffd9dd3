// The text between two strings compared: the part of the body between the document's start and
// end strings is kept in its MiddleFile, and a later fetch is compared with it (the stored
// middle kept as the previous one when it changed).

#include "core/check/ChangeSummary.h"
#include "core/check/Compare.h"
#include "core/check/ComparedView.h"
#include "core/store/RecordFiles.h"

namespace sentorix::check
{
namespace
{

constexpr const char* kStringsNotFound = "the start and end strings were not found";

class MiddleView final : public ComparedView
{
public:
    ViewResult afterFirstStore(const ViewInput& input) const override
    {
        const std::string middlePath =
            recordFilePath(input.folder, input.doc.displayName, kMiddleExtension);
        if (extractMiddle(input.contentPath, input.doc.middleStart, input.doc.middleEnd,
                          middlePath) == 1)
            return ViewResult::same();
        return ViewResult::notFound(kStringsNotFound);
    }

    ViewResult compare(const ViewInput& input) const override
    {
        const std::string& name = input.doc.displayName;
        const int result =
            compareMiddle(input.body.tempPath(), input.doc.middleStart, input.doc.middleEnd,
                          recordFilePath(input.folder, name, kMiddleExtension),
                          recordFilePath(input.folder, name, kPreviousMiddleExtension));
        if (result < 0)
            return ViewResult::failed(Failure::Unreachable, kStringsNotFound);
        return result == 1 ? ViewResult::changed() : ViewResult::same();
    }

    // compare() kept the stored middle as the previous one and wrote the new one.
    std::vector<std::string> summarize(const ViewInput& input, const ViewResult&) const override
    {
        const std::string& name = input.doc.displayName;
        return summarizeFileChange(recordFilePath(input.folder, name, kPreviousMiddleExtension),
                                   recordFilePath(input.folder, name, kMiddleExtension));
    }
};

} // namespace

std::unique_ptr<ComparedView> makeMiddleView()
{
    return std::make_unique<MiddleView>();
}

} // namespace sentorix::check
