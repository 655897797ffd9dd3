// A page's text compared: the body turned into the text the user watches (its visible text or a
// selected part, with the noise rules of its watch settings; core/text), compared with the text
// of the last check kept in `<name>.text`. A change of that text is told when the settings'
// condition holds; any other updates the stored versions quietly, with its reason. The text of
// the previous version is kept as `<name>.prevtext`. The new text is written only once the
// verdict is on the disk (stored()), so a crash in between finds the change again.

#include "common/DurableFile.h"
#include "common/TextFile.h"
#include "core/check/ChangeSummary.h"
#include "core/check/Compare.h"
#include "core/check/ComparedView.h"
#include "core/store/RecordFiles.h"
#include "core/text/ChangeKind.h"
#include "core/text/TextRules.h"

namespace sentorix::check
{
namespace
{

constexpr const char* kCannotStoreText = "cannot write the compared text into the data folder";

bool writeWhole(const std::string& path, const std::string& text)
{
    ReplacementFile file(path);
    return file.write(text.data(), text.size()) && file.commit();
}

std::optional<std::string> readWhole(const std::string& path)
{
    InputFile in;
    if (!in.open(path, FileMode::Binary))
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const long got = in.read(buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

class TextView final : public ComparedView
{
public:
    explicit TextView(WatchSettings settings) : m_settings(std::move(settings)) {}

    ViewResult afterFirstStore(const ViewInput& input) const override
    {
        const TextResult text = textOf(input.contentPath);
        if (!text.ok)
            return ViewResult::failed(Failure::Unreachable, text.reason);
        if (!writeWhole(textPath(input, kTextExtension), text.text))
            return ViewResult::failed(Failure::NotStored, kCannotStoreText);
        return ViewResult::same();
    }

    ViewResult compare(const ViewInput& input) const override
    {
        TextResult now = textOf(input.body.tempPath());
        if (!now.ok)
            return ViewResult::failed(Failure::Unreachable, now.reason);
        m_newText = std::move(now.text);
        const std::optional<std::string> before = readWhole(textPath(input, kTextExtension));
        if (!before) {
            // Watched by text from now on (or its settings changed): this text is the first.
            if (!writeWhole(textPath(input, kTextExtension), m_newText))
                return ViewResult::failed(Failure::NotStored, kCannotStoreText);
            return ViewResult::same();
        }
        if (*before == m_newText)
            return ViewResult::same();
        m_changed = true;
        const ChangeVerdict verdict = tellChange(*before, m_newText, m_settings);
        return verdict.tell ? ViewResult::changed() : ViewResult::quiet(verdict.reason);
    }

    std::vector<std::string> summarize(const ViewInput& input, const ViewResult&) const override
    {
        const std::optional<std::string> before = readWhole(textPath(input, kTextExtension));
        return before ? summarizeTextChange(*before, m_newText) : std::vector<std::string>{};
    }

    bool stored(const ViewInput& input) const override
    {
        if (!m_changed)
            return true;
        // The text of the version the change replaced becomes the previous one.
        keepFileAs(textPath(input, kTextExtension), textPath(input, kPreviousTextExtension));
        return writeWhole(textPath(input, kTextExtension), m_newText);
    }

private:
    TextResult textOf(const std::string& bodyPath) const
    {
        const std::optional<std::string> body = loadTextFile(bodyPath);
        if (!body)
            return TextResult{false, "cannot read the content to compare its text", {}, 0};
        return comparedText(*body, m_settings, TextBounds{});
    }

    static std::string textPath(const ViewInput& input, const char* extension)
    {
        return recordFilePath(input.folder, input.doc.displayName, extension);
    }

    WatchSettings m_settings;
    mutable std::string m_newText;
    mutable bool m_changed = false;
};

} // namespace

std::unique_ptr<ComparedView> makeTextView(const WatchSettings& settings)
{
    return std::make_unique<TextView>(settings);
}

} // namespace sentorix::check
