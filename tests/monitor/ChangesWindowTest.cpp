// The "View Changes..." window on the offscreen platform: the highlighted lines and words of a
// small known change in both layouts, stepping between changes by keys, the messages for the
// results without lines, and a comparison loaded off the UI thread from stored versions.
#include "monitor/dialogs/ChangesWindow.h"

#include "tests/support/TestSupport.h"

#include "common/FixedText.h"
#include "core/store/DocumentTable.h"
#include "core/store/WatchSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

namespace sentorix::ui
{
namespace
{

// One run of text that carries its own background: the block number it sits in, its text and its
// background colour. Tests can then check which words are marked without walking the fragments
// themselves.
struct Highlight {
    int block;
    QString text;
    QColor color;
};

// The fragments with a background, in document order.
std::vector<Highlight> highlights(QTextDocument* document)
{
    std::vector<Highlight> out;
    // Each block is one line of the view and each fragment is a run with one character format, so
    // a marked word comes out as one entry. Only fragments whose format sets BackgroundBrush are
    // kept; unmarked text does not set that property at all.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().hasProperty(QTextFormat::BackgroundBrush))
                out.push_back({block.blockNumber(), fragment.text(),
                               fragment.charFormat().background().color()});
        }
    return out;
}

// Reads the block format's background, which carries whole-line marking, as opposed to the word
// marks in the character formats that highlights collects.
QColor lineColor(QTextDocument* document, int block)
{
    return document->findBlockByNumber(block).blockFormat().background().color();
}

DocumentChanges knownChange()
{
    DocumentChanges changes;
    // Lines asks for the line-by-line view; the other results only show a message, as
    // ResultsWithoutLinesAreOneMessage checks.
    changes.result = ChangesResult::Lines;
    changes.previous = {"News.previous", 0, 0};
    changes.current = {"News.content", 0, 0};
    changes.diff = diffTexts("one\nthe quick brown fox\nthree\nfour\nfive\nsix\nseven\neight\n"
                             "nine\nten\n",
                             "one\nthe quick red fox\nthree\nfour\nfive\nsix\nseven\neight\n"
                             "nine\nten\nadded\n",
                             LineEnds::Lf);
    return changes;
}

class ChangesWindowTest : public ::testing::Test
{
protected:
    // QApplication keeps using argc and argv for as long as it lives, hence the statics. The one
    // application serves the whole suite and must exist before any widget is made.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "changes_window_test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }

    static QApplication* s_app;
};

QApplication* ChangesWindowTest::s_app = nullptr;

TEST_F(ChangesWindowTest, SideBySideAndInlineHighlightTheChangedLinesAndWords)
{
    ChangesWindow window;
    window.showChanges(knownChange());
    window.show();
    // An empty message means the lines are shown rather than a message.
    ASSERT_EQ(window.message(), QString());
    ASSERT_EQ(window.changeCount(), 2);

    // Side by side: header, "one", the changed line, ... Two hunks: the change in line 2 and
    // the added last line (more than six unchanged lines apart).
    QTextDocument* left = window.oldDocument();
    QTextDocument* right = window.newDocument();
    // Block 0 is the hunk header and block 1 is "one", so the changed line is block 2 in both
    // panes.
    EXPECT_EQ(left->findBlockByNumber(0).text(), "@@ -1,5 +1,5 @@");
    EXPECT_EQ(left->findBlockByNumber(2).text(), "the quick brown fox");
    EXPECT_EQ(right->findBlockByNumber(2).text(), "the quick red fox");
    EXPECT_EQ(lineColor(left, 2), ChangesWindow::deletedLineColor());
    EXPECT_EQ(lineColor(right, 2), ChangesWindow::insertedLineColor());
    // Only the differing word is marked inside the changed line: the shared "the quick " and "
    // fox" keep the line colour alone.
    const std::vector<Highlight> leftWords = highlights(left);
    ASSERT_EQ(leftWords.size(), 1u);
    EXPECT_EQ(leftWords[0].block, 2);
    EXPECT_EQ(leftWords[0].text, "brown");
    EXPECT_EQ(leftWords[0].color, ChangesWindow::deletedWordColor());
    const std::vector<Highlight> rightWords = highlights(right);
    ASSERT_EQ(rightWords.size(), 1u);
    EXPECT_EQ(rightWords[0].text, "red");
    EXPECT_EQ(rightWords[0].color, ChangesWindow::insertedWordColor());
    // The added line faces an empty filler row on the left, so the rows stay aligned.
    const int added = right->blockCount() - 1;
    EXPECT_EQ(right->findBlockByNumber(added).text(), "added");
    EXPECT_EQ(lineColor(right, added), ChangesWindow::insertedLineColor());
    EXPECT_EQ(left->blockCount(), right->blockCount());
    EXPECT_EQ(left->findBlockByNumber(added).text(), "");

    // Saves a picture into the working folder for looking at; the result is not checked.
    window.grab().save("changes_side_by_side.png");

    // Inline: deletions before insertions, each marked.
    window.setLayout(ChangesWindow::Layout::Inline);
    QTextDocument* inl = window.inlineDocument();
    EXPECT_EQ(inl->findBlockByNumber(2).text(), "- the quick brown fox");
    EXPECT_EQ(inl->findBlockByNumber(3).text(), "+ the quick red fox");
    EXPECT_EQ(lineColor(inl, 2), ChangesWindow::deletedLineColor());
    EXPECT_EQ(lineColor(inl, 3), ChangesWindow::insertedLineColor());
    const std::vector<Highlight> words = highlights(inl);
    // Both words land in one document, in document order, so the deleted word comes before the
    // inserted one.
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "brown");
    EXPECT_EQ(words[1].text, "red");
    window.grab().save("changes_inline.png");
}

TEST_F(ChangesWindowTest, KeysStepFromChangeToChange)
{
    ChangesWindow window;
    window.showChanges(knownChange());
    window.show();
    // Key clicks go to a window only once it is exposed, even on the offscreen platform.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    EXPECT_EQ(window.currentChange(), 0);
    // The first change starts at its changed line, block 2, not at the hunk header.
    EXPECT_EQ(window.currentBlock(), 2);
    QTest::keyClick(&window, Qt::Key_F7);
    EXPECT_EQ(window.currentChange(), 1);
    // One block number serves both panes: at the second change the left pane has the filler row
    // and the right pane has "added".
    EXPECT_EQ(window.oldDocument()->findBlockByNumber(window.currentBlock()).text(), "");
    EXPECT_EQ(window.newDocument()->findBlockByNumber(window.currentBlock()).text(), "added");
    QTest::keyClick(&window, Qt::Key_F7); // stays at the last change
    EXPECT_EQ(window.currentChange(), 1);
    // Shift+F7 steps back, from change 1 to change 0.
    QTest::keyClick(&window, Qt::Key_F7, Qt::ShiftModifier);
    EXPECT_EQ(window.currentChange(), 0);
    // The same change is found in the inline layout.
    window.setLayout(ChangesWindow::Layout::Inline);
    // The current change, 0, is kept across the layout switch, so Alt+Down moves on to change 1,
    // the appended line.
    QTest::keyClick(&window, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(window.inlineDocument()->findBlockByNumber(window.currentBlock()).text(), "+ added");
}

TEST_F(ChangesWindowTest, ResultsWithoutLinesAreOneMessage)
{
    struct Case {
        ChangesResult result;
        DiffOutcome outcome;
        QString message;
    };
    // Every case gets the same sizes and counts; the sizes appear only in the TooLarge and Binary
    // messages, and the counts only in the Counts message. NoPrevious gives its message whatever
    // the outcome.
    const std::vector<Case> cases = {
        {ChangesResult::Lines, DiffOutcome::TooLarge,
         "The versions are too large to compare in detail (previous 40000000 bytes, current "
         "12 bytes)."},
        {ChangesResult::Lines, DiffOutcome::Binary,
         "The versions are not text and differ (previous 40000000 bytes, current 12 bytes)."},
        {ChangesResult::Counts, DiffOutcome::Same, "Count of \"item\": previous 3, current 5."},
        {ChangesResult::NoPrevious, DiffOutcome::Same,
         "This document has no previous version: no change was detected yet."},
    };
    for (const Case& c : cases) {
        DocumentChanges changes;
        changes.result = c.result;
        changes.diff.outcome = c.outcome;
        changes.diff.oldSize = 40000000;
        changes.diff.newSize = 12;
        changes.countString = "item";
        changes.previousCount = 3;
        changes.currentCount = 5;
        // A fresh window for each case, so no message or change count is left over from the one
        // before.
        ChangesWindow window;
        window.showChanges(changes);
        EXPECT_EQ(window.message(), c.message);
        EXPECT_EQ(window.changeCount(), 0);
    }
}

TEST_F(ChangesWindowTest, LoadsTheStoredVersionsOffTheUiThread)
{
    test::TempDir data;
    // The stored versions are named after the display name, with .previous for the older one and
    // .content for the newer one.
    test::writeFile(data.file("News.previous"), "a\nb\n");
    test::writeFile(data.file("News.content"), "a\nc\n");
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(DocumentKind::LocalFile);
    setFieldText(record.displayName, "News");
    ChangesWindow window;
    QSignalSpy shown(&window, &ChangesWindow::changesShown);
    window.load(data.path(), documentOf(record));
    // load returns before the comparison is done, showing "Comparing..." meanwhile; changesShown
    // is emitted when the result is in.
    EXPECT_EQ(window.message(), "Comparing...");
    // wait runs the event loop until the signal arrives, for at most ten seconds.
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_TRUE(window.loaded());
    // One hunk: line "b" became "c". Block 0 is its header and block 1 is "a", so "c" is block 2.
    EXPECT_EQ(window.changeCount(), 1);
    EXPECT_EQ(window.windowTitle(), "Changes - News");
    EXPECT_EQ(window.newDocument()->findBlockByNumber(2).text(), "c");
}

// A page watched by its text: its compared sentences by default, wrapped, the changed words
// marked by more than colour, headed Before and Now with the check times; the View box (by
// keys) switches to the page as fetched and back.
TEST_F(ChangesWindowTest, TextOfAPageWatchedByItsTextAndItsSource)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // With TZ set to UTC the header's times do not depend on the machine. The two stamps given to
    // store are 3600 seconds apart, which the header shows as 09:00 and 10:00.
    test::TempDir data;
    WatchSettings settings;
    settings.text = true;
    // Watching by text makes Compared, the extracted text, the default view.
    ASSERT_TRUE(saveWatchSettings(data.path(), "News", settings));
    // Writes the file and then sets both its access and its modification time to when, so each
    // version has a fixed time.
    const auto store = [&](const char* file, const std::string& bytes, std::time_t when) {
        test::writeFile(data.file(file), bytes);
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, data.file(file).c_str(), times, 0), 0);
    };
    // 400 spaces inside the style make the source line long enough that its changed word lies past
    // the visible width; the scroll check further down relies on this.
    const std::string head = "<html><head><style>" + std::string(400, ' ') + "</style></head>";
    store("News.previous", head + "<body><p>The meeting is on <b>Monday</b> at noon.</p>\r\n",
          1796893200);
    store("News.content", head + "<body><p>The meeting is on <b>Friday</b> at noon.</p>\r\n",
          1796896800);
    // .prevtext and .text hold the extracted text that the Compared view shows.
    store("News.prevtext", "Agenda\nThe meeting is on Monday at noon.\n", 1796893200);
    store("News.text", "Agenda\nThe meeting is on Friday at noon.\n", 1796896800);
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(DocumentKind::WebPage);
    setFieldText(record.displayName, "News");

    ChangesWindow window;
    QSignalSpy shown(&window, &ChangesWindow::changesShown);
    window.load(data.path(), documentOf(record));
    window.show();
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(window.view(), ChangesView::Compared);
    EXPECT_EQ(window.header(),
              "Before (2026/12/10 [09:00:00])  \u2192  Now (2026/12/10 [10:00:00])");
    EXPECT_TRUE(window.wrapsLines());
    QTextDocument* left = window.oldDocument();
    QTextDocument* right = window.newDocument();
    // Block 0 is the header and block 1 is "Agenda", so the sentence is block 2.
    EXPECT_EQ(left->findBlockByNumber(2).text(), "The meeting is on Monday at noon.");
    EXPECT_EQ(right->findBlockByNumber(2).text(), "The meeting is on Friday at noon.");
    for (auto [document, word] : {std::pair{left, "Monday"}, std::pair{right, "Friday"}}) {
        const std::vector<Highlight> words = highlights(document);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].text, word);
        QTextCursor cursor(document->findBlockByNumber(words[0].block));
        // "The meeting is on " is 18 characters long. A cursor reports the format of the character
        // just before it, so position 19 reads character 18, the first letter of the marked word.
        cursor.setPosition(cursor.block().position() + 19);
        EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold) << word;
        EXPECT_TRUE(cursor.charFormat().fontUnderline()) << word;
    }
    window.grab().save("changes_text.png");

    QComboBox* box = window.viewBox();
    // isVisible is true only because the window was shown above.
    ASSERT_TRUE(box->isVisible());
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "Text");
    EXPECT_EQ(box->itemText(1), "Source");
    // The box carries no text of its own; its name comes from the label whose buddy it is.
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [box](QLabel* l) {
        return l->buddy() == box && l->text() == "&View:";
    })) << "the box is named by its label";
    box->setFocus();
    // Clearing first means wait counts only the reload that the key starts.
    shown.clear();
    // Down in the focused box selects the next item, Source, which reloads both versions.
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(window.view(), ChangesView::Source);
    EXPECT_FALSE(window.wrapsLines());
    // Block 0 is the header, so the single source line is block 1; the expected text has no
    // trailing \r.
    EXPECT_EQ(window.newDocument()->findBlockByNumber(1).text(),
              QString::fromStdString(head) +
                  "<body><p>The meeting is on <b>Friday</b> at noon.</p>");
    // The long source line is scrolled to its changed word.
    const auto* editor = window.findChild<QPlainTextEdit*>("newVersion");
    ASSERT_NE(editor, nullptr);
    EXPECT_GT(editor->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(window.header(),
              "Before (2026/12/10 [09:00:00])  \u2192  Now (2026/12/10 [10:00:00])");
    window.grab().save("changes_source.png");
    shown.clear();
    // Up selects Text again, which is the Compared view.
    QTest::keyClick(box, Qt::Key_Up);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(window.view(), ChangesView::Compared);
}

// A page watched by its bytes offers its visible text as the second view; a local file none.
TEST_F(ChangesWindowTest, PageWatchedByItsBytesOffersItsText)
{
    test::TempDir data;
    // No text settings are saved here, so the page is watched by its bytes and Source is the
    // default view.
    test::writeFile(data.file("News.previous"), "<p>Old <i>story</i></p>\r\n");
    test::writeFile(data.file("News.content"), "<p>New <i>story</i></p>\r\n");
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(DocumentKind::WebPage);
    setFieldText(record.displayName, "News");
    ChangesWindow window;
    QSignalSpy shown(&window, &ChangesWindow::changesShown);
    window.load(data.path(), documentOf(record));
    window.show();
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(window.newDocument()->findBlockByNumber(1).text(), "<p>New <i>story</i></p>");
    ASSERT_EQ(window.viewBox()->count(), 2);
    EXPECT_EQ(window.viewBox()->itemText(0), "Source");
    EXPECT_EQ(window.viewBox()->itemText(1), "Text");
    // setView reloads like a choice in the box and moves the box's current index with it; the text
    // view drops the tags.
    window.setView(ChangesView::Text);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(window.newDocument()->findBlockByNumber(1).text(), "New story");
    EXPECT_EQ(window.viewBox()->currentIndex(), 1);

    // The same record and folder, now as a local file, which offers no second view, so the box is
    // hidden.
    record.kind = static_cast<int32_t>(DocumentKind::LocalFile);
    ChangesWindow local;
    QSignalSpy localShown(&local, &ChangesWindow::changesShown);
    local.load(data.path(), documentOf(record));
    local.show();
    ASSERT_TRUE(localShown.wait(10000));
    EXPECT_FALSE(local.viewBox()->isVisible());
}

} // namespace
} // namespace sentorix::ui
