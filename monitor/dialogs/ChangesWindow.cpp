/*
 * Shows the stored changes of one document in a window that has a toolbar, a header, a message
 * label and a stack of read-only editors. The stack holds a pair of editors side by side and a
 * single inline editor. load() records the data folder, the document and its watch settings, fills
 * the view box and calls compare(). compare() runs compareVersions on the global thread pool and
 * posts the result back to the UI thread, where a generation counter drops any result that is no
 * longer awaited. showChanges() stores the result and render() either shows a message or fills all
 * three editors hunk by hunk, noting where each run of changed lines starts. setLayout(),
 * nextChange() and previousChange() then move through those noted starts in whichever layout is
 * shown.
 */
#include "monitor/dialogs/ChangesWindow.h"

#include "common/FixedText.h"
#include "common/TimeText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace sentorix::ui
{
namespace
{

// A string_view need not end in a null character, so the length is passed explicitly and the bytes
// are read as UTF-8.
QString text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString sizeText(std::size_t bytes)
{
    // Plain decimal count with no grouping: 1024 gives "1024 bytes".
    return QString::number(static_cast<qulonglong>(bytes)) + " bytes";
}

QColor headerColor()
{
    // Background of the "@@" hunk header rows in all three editors.
    return QColor(0xe8, 0xe8, 0xf4);
}

QColor fillerColor()
{
    // Background of the padding rows that keep the two sides aligned when one side of a change has
    // fewer lines.
    return QColor(0xf0, 0xf0, 0xf0);
}

// Shared setup for the three editors. Undo is off because render() rebuilds the contents each
// time. The style hint still picks a fixed-width font when no family of that name exists. render()
// later switches the wrap mode to suit each view.
QPlainTextEdit* makeEditor(QWidget* parent)
{
    auto* editor = new QPlainTextEdit(parent);
    editor->setReadOnly(true);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setUndoRedoEnabled(false);
    QFont font = editor->font();
    font.setFamily("monospace");
    font.setStyleHint(QFont::Monospace);
    editor->setFont(font);
    return editor;
}

// Appends one line (a new block unless the document is empty) with a line background and
// the changed words on a stronger one.
void appendLine(QTextCursor& cursor, const QString& prefix, std::string_view line,
                const std::vector<WordRange>& words, const QColor& lineColor,
                const QColor& wordColor)
{
    // A block that holds a line is marked; the empty first block of a document is not.
    if (cursor.block().userState() == 1)
        cursor.insertBlock();
    // Marks the block so that the next call starts a new block instead of writing into this one.
    cursor.block().setUserState(1);
    QTextBlockFormat block;
    // A default-constructed, invalid QColor means no background; unchanged lines pass one.
    if (lineColor.isValid())
        block.setBackground(lineColor);
    // insertBlock() carries over the previous block's format, so a fresh format is set to avoid
    // inheriting the previous line's background.
    cursor.setBlockFormat(block);
    QTextCharFormat plain;
    // A changed word has a stronger background, and is bold and underlined, so it is seen
    // without telling colours apart.
    QTextCharFormat strong;
    strong.setBackground(wordColor);
    strong.setFontWeight(QFont::Bold);
    strong.setFontUnderline(true);
    // The prefix ("- ", "+ ", "  " or a hunk header) is never highlighted.
    cursor.insertText(prefix, plain);
    std::size_t at = 0;
    // Words are written in their given order, with the plain text between the previous word's end
    // and the next word's begin. For example, the line "abc def" with the word {4, 3} yields "abc
    // " plain, then "def" strong, and leaves at = 7.
    for (const WordRange& word : words) {
        // A word that starts past the end of the line stops the highlighting; substr() at exactly
        // size() yields an empty view.
        if (word.begin > line.size())
            break;
        cursor.insertText(text(line.substr(at, word.begin - at)), plain);
        // string_view::substr clamps the length, so a word reaching past the line's end is cut at
        // the end.
        cursor.insertText(text(line.substr(word.begin, word.length)), strong);
        at = word.begin + word.length;
    }
    // Whatever follows the last word, or the whole line when there are no words, is written plain.
    if (at < line.size())
        cursor.insertText(text(line.substr(at)), plain);
}

} // namespace

// Each light line colour pairs with a stronger word colour of the same hue. These are the exact
// values render() paints with.
QColor ChangesWindow::deletedLineColor()
{
    return QColor(0xff, 0xe4, 0xe4);
}

QColor ChangesWindow::deletedWordColor()
{
    return QColor(0xff, 0xa8, 0xa8);
}

QColor ChangesWindow::insertedLineColor()
{
    return QColor(0xdc, 0xf8, 0xdc);
}

QColor ChangesWindow::insertedWordColor()
{
    return QColor(0x96, 0xe6, 0x96);
}

ChangesWindow::ChangesWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    // Closing only hides the window; the object stays alive and can be loaded again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(900, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* toolbar = new QToolBar(this);
    auto* group = new QActionGroup(this);
    m_sideBySideAction = toolbar->addAction("Side by Side");
    m_inlineAction = toolbar->addAction("Inline");
    // The group makes the two layout actions exclusive, like radio buttons.
    for (QAction* action : {m_sideBySideAction, m_inlineAction}) {
        action->setCheckable(true);
        group->addAction(action);
    }
    // Matches m_layout's initial value of SideBySide.
    m_sideBySideAction->setChecked(true);
    toolbar->addSeparator();
    m_previousAction = toolbar->addAction("Previous Change");
    m_previousAction->setShortcuts(
        {QKeySequence(Qt::SHIFT | Qt::Key_F7), QKeySequence(Qt::ALT | Qt::Key_Up)});
    m_nextAction = toolbar->addAction("Next Change");
    m_nextAction->setShortcuts({QKeySequence(Qt::Key_F7), QKeySequence(Qt::ALT | Qt::Key_Down)});
    for (QAction* action : {m_previousAction, m_nextAction}) {
        // The keys work anywhere in this window, not only while the toolbar has focus.
        action->setShortcutContext(Qt::WindowShortcut);
        // Both stay disabled until render() finds at least one change.
        action->setEnabled(false);
    }
    layout->addWidget(toolbar);
    // The button a narrow window shows for the actions that do not fit has no text of its own.
    if (auto* more = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName("More Changes Tools");
    toolbar->addSeparator();
    m_viewLabel = new QLabel("&View:", toolbar);
    m_viewLabel->setContentsMargins(6, 0, 4, 0);
    m_viewBox = new QComboBox(toolbar);
    m_viewBox->setObjectName("changesView");
    m_viewBox->setAccessibleName("View");
    m_viewBox->setAccessibleDescription(
        "Text: the page's text as compared. Source: the page as it was fetched.");
    // The "&V" mnemonic in the label moves focus to the box.
    m_viewLabel->setBuddy(m_viewBox);
    m_viewLabelAction = toolbar->addWidget(m_viewLabel);
    m_viewBoxAction = toolbar->addWidget(m_viewBox);
    // Both are hidden until load() meets a document that offers a second view.
    m_viewLabelAction->setVisible(false);
    m_viewBoxAction->setVisible(false);
    // activated is emitted only when the user picks an item, so compare() selecting the item in
    // code does not start another comparison. The item data holds the ChangesView value.
    connect(m_viewBox, &QComboBox::activated, this, [this](int index) {
        setView(static_cast<ChangesView>(m_viewBox->itemData(index).toInt()));
    });
    connect(m_sideBySideAction, &QAction::triggered, this,
            [this] { setLayout(Layout::SideBySide); });
    connect(m_inlineAction, &QAction::triggered, this, [this] { setLayout(Layout::Inline); });
    connect(m_nextAction, &QAction::triggered, this, [this] { nextChange(); });
    connect(m_previousAction, &QAction::triggered, this, [this] { previousChange(); });

    m_header = new QLabel(this);
    m_header->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_header);
    m_message = new QLabel("Comparing...", this);
    m_message->setContentsMargins(6, 6, 6, 6);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    // Page 0 holds the side-by-side pair and page 1 the inline editor; setLayout() relies on this
    // order.
    m_stack = new QStackedWidget(this);
    auto* sides = new QWidget(m_stack);
    auto* sidesLayout = new QHBoxLayout(sides);
    sidesLayout->setContentsMargins(0, 0, 0, 0);
    m_old = makeEditor(sides);
    m_new = makeEditor(sides);
    sidesLayout->addWidget(m_old);
    sidesLayout->addWidget(m_new);
    m_inline = makeEditor(m_stack);
    m_old->setAccessibleName("Previous version");
    m_new->setAccessibleName("Current version");
    m_old->setObjectName("oldVersion");
    m_new->setObjectName("newVersion");
    m_inline->setObjectName("changes");
    m_inline->setAccessibleName("Changes");
    m_stack->addWidget(sides);
    m_stack->addWidget(m_inline);
    // Stays hidden until render() has a diff to show; the message label shows "Comparing..."
    // meanwhile.
    m_stack->hide();
    // The stretch factor of 1 gives the editors all the remaining height.
    layout->addWidget(m_stack, 1);
    // The two sides scroll together.
    for (auto [from, to] : {std::pair{m_old, m_new}, std::pair{m_new, m_old}}) {
        // QScrollBar::setValue emits valueChanged only when the value actually changes, so the
        // two-way connection settles after one round.
        connect(from->verticalScrollBar(), &QScrollBar::valueChanged, to->verticalScrollBar(),
                &QScrollBar::setValue);
        connect(from->horizontalScrollBar(), &QScrollBar::valueChanged, to->horizontalScrollBar(),
                &QScrollBar::setValue);
    }
}

void ChangesWindow::load(const std::string& dataFolder, const Document& doc)
{
    setWindowTitle("Changes - " + text(doc.displayName));
    m_dataFolder = dataFolder;
    m_document = doc;
    m_settings = loadWatchSettings(dataFolder, doc.displayName).settings;
    // The box offers the default view first and the other one second.
    const ChangesView second = secondView(doc, m_settings);
    const bool textWatched = second == ChangesView::Source;
    m_viewBox->clear();
    // The box gets entries only when there are two views; otherwise it stays empty.
    if (second != ChangesView::Compared) {
        m_viewBox->addItem(viewName(ChangesView::Compared, textWatched),
                           static_cast<int>(ChangesView::Compared));
        m_viewBox->addItem(viewName(second, textWatched), static_cast<int>(second));
    }
    m_viewLabelAction->setVisible(second != ChangesView::Compared);
    m_viewBoxAction->setVisible(second != ChangesView::Compared);
    // Every load starts in the default (Compared) view.
    compare(ChangesView::Compared);
}

void ChangesWindow::setView(ChangesView view)
{
    // Before any load() there is no document to compare, so the call does nothing.
    if (m_dataFolder.empty())
        return;
    compare(view);
}

void ChangesWindow::compare(ChangesView view)
{
    // findData() gives -1 when the box is empty (single-view documents), and the selection is then
    // left alone.
    const int index = m_viewBox->findData(static_cast<int>(view));
    if (index >= 0)
        m_viewBox->setCurrentIndex(index);
    // loaded() reports false until showChanges() runs for this comparison.
    m_loaded = false;
    m_message->setText("Comparing...");
    m_message->show();
    m_stack->hide();
    // Each request takes a new number, and only the result carrying the latest number is shown.
    // For example, after two quick view changes numbered 3 and 4, a late result for 3 is dropped.
    const int generation = ++m_generation;
    // The QPointer becomes null if the window is destroyed before the result arrives.
    QPointer<ChangesWindow> window(this);
    // The folder, document, settings and view are captured by value, so the worker reads none of
    // the window's members.
    QThreadPool::globalInstance()->start([window, generation, dataFolder = m_dataFolder,
                                          doc = m_document, settings = m_settings, view] {
        // The result is held through a shared_ptr, so the queued functor carries a pointer instead
        // of a copy of the whole result.
        auto changes =
            std::make_shared<DocumentChanges>(compareVersions(dataFolder, doc, settings, view));
        // qApp outlives every window; the window itself may be gone when the result arrives,
        // or wait for another view by then.
        QMetaObject::invokeMethod(
            qApp,
            [window, generation, changes] {
                // Runs on the UI thread, so reading m_generation here does not race with
                // compare().
                if (window && window->m_generation == generation)
                    window->showChanges(*changes);
            },
            Qt::QueuedConnection);
    });
}

void ChangesWindow::showChanges(const DocumentChanges& changes)
{
    // Stores its own copy, so render() can be rerun later without the caller's object.
    m_result = changes;
    m_loaded = true;
    render();
    // Emitted after the editors are filled, so listeners see the finished display.
    emit changesShown();
}

QString ChangesWindow::header() const
{
    return m_header->text();
}

bool ChangesWindow::wrapsLines() const
{
    return m_inline->lineWrapMode() != QPlainTextEdit::NoWrap;
}

QString ChangesWindow::message() const
{
    // isVisible() is false whenever the window itself is not shown. The hidden-stack test lets a
    // window that is not on screen still report its message.
    return m_message->isVisible() || m_stack->isHidden() ? m_message->text() : QString();
}

void ChangesWindow::render()
{
    // Navigation restarts with every render. m_current stays -1 until goToChange() runs at the
    // end.
    m_changes.clear();
    m_current = -1;
    const DocumentChanges& c = m_result;
    const QString previous = text(versionHeader(true, c.previous.time));
    const QString current = text(versionHeader(false, c.current.time));
    // With no previous version the header stays empty; otherwise it reads "previous → current".
    m_header->setText(c.result == ChangesResult::NoPrevious ? QString()
                                                            : previous + "  \u2192  " + current);
    // Text is read as sentences: its lines wrap. Source keeps its lines as they are.
    const bool wrap =
        c.view == ChangesView::Text || (c.textWatched && c.view == ChangesView::Compared);
    for (QPlainTextEdit* editor : {m_inline, m_old, m_new})
        editor->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // For example: " (previous 10 bytes, current 12 bytes)."
    const QString sizes =
        " (previous " + sizeText(c.diff.oldSize) + ", current " + sizeText(c.diff.newSize) + ").";
    QString message;
    // A non-empty message means there is no diff to draw. Only a Different outcome leaves the
    // message empty.
    if (c.result == ChangesResult::NoPrevious) {
        message = "This document has no previous version: no change was detected yet.";
    } else if (c.result == ChangesResult::Failed) {
        message = text(c.reason);
    } else if (c.result == ChangesResult::Counts) {
        message = "Count of \"" + text(c.countString) + "\": previous " +
                  QString::number(c.previousCount) + ", current " +
                  QString::number(c.currentCount) + ".";
    } else {
        switch (c.diff.outcome) {
        case DiffOutcome::Same:
            message = "The previous and the current version are the same.";
            break;
        case DiffOutcome::Binary:
            message = "The versions are not text and differ" + sizes;
            break;
        case DiffOutcome::TooLarge:
            message = "The versions are too large to compare in detail" + sizes;
            break;
        case DiffOutcome::Different:
            break;
        }
    }
    // Disabled before branching, so a result that ends in a message leaves navigation off.
    m_nextAction->setEnabled(false);
    m_previousAction->setEnabled(false);
    if (!message.isEmpty()) {
        m_message->setText(message);
        m_message->show();
        m_stack->hide();
        return;
    }
    m_message->hide();

    const TextDiff& diff = c.diff;
    // Clearing leaves one empty, unmarked block, so the first appendLine() writes into it instead
    // of adding a blank line above.
    m_inline->clear();
    m_old->clear();
    m_new->clear();
    QTextCursor in(m_inline->document());
    QTextCursor left(m_old->document());
    QTextCursor right(m_new->document());
    // The empty word list used for lines with no highlighted words.
    const std::vector<WordRange> none;
    for (const DiffHunk& hunk : diff.hunks) {
        // Starts are shown 1-based. For example, oldStart 4, oldCount 3, newStart 4 and newCount 5
        // give "@@ -5,3 +5,5 @@".
        const QString header = QString("@@ -%1,%2 +%3,%4 @@")
                                   .arg(hunk.oldStart + 1)
                                   .arg(hunk.oldCount)
                                   .arg(hunk.newStart + 1)
                                   .arg(hunk.newCount);
        // The header goes into all three editors, so both sides keep the same row count.
        appendLine(in, header, {}, none, headerColor(), QColor());
        appendLine(left, header, {}, none, headerColor(), QColor());
        appendLine(right, header, {}, none, headerColor(), QColor());
        std::size_t k = 0;
        while (k < hunk.lines.size()) {
            const DiffLine& line = hunk.lines[k];
            // An unchanged line shows its old text on the left and its new text inline and on the
            // right.
            if (line.op == DiffOp::Same) {
                const std::string_view same = diff.newLineText(line.newLine);
                appendLine(in, "  ", same, none, QColor(), QColor());
                appendLine(left, {}, diff.oldLineText(line.oldLine), none, QColor(), QColor());
                appendLine(right, {}, same, none, QColor(), QColor());
                ++k;
                continue;
            }
            // blockNumber() is the last block written, so +1 is the block the first changed line
            // will take. Both sides have the same number of rows, so one side number serves both.
            m_changes.push_back({in.blockNumber() + 1, left.blockNumber() + 1});
            std::vector<const DiffLine*> deleted;
            std::vector<const DiffLine*> inserted;
            // Collects the whole run of consecutive non-Same lines, split into deletions and
            // insertions in their original order; k ends on the next Same line or at the hunk's
            // end.
            for (; k < hunk.lines.size() && hunk.lines[k].op != DiffOp::Same; ++k)
                (hunk.lines[k].op == DiffOp::Deleted ? deleted : inserted)
                    .push_back(&hunk.lines[k]);
            // Inline shows all deletions of the run first, then all insertions.
            for (const DiffLine* d : deleted)
                appendLine(in, "- ", diff.oldLineText(d->oldLine), d->words, deletedLineColor(),
                           deletedWordColor());
            for (const DiffLine* i : inserted)
                appendLine(in, "+ ", diff.newLineText(i->newLine), i->words, insertedLineColor(),
                           insertedWordColor());
            // Side by side pairs deleted[r] with inserted[r] and pads the shorter side with filler
            // rows. For example, 3 deletions and 1 insertion give 3 rows, and the right side gets
            // 1 inserted line and 2 fillers.
            const std::size_t rows = std::max(deleted.size(), inserted.size());
            for (std::size_t r = 0; r < rows; ++r) {
                if (r < deleted.size())
                    appendLine(left, {}, diff.oldLineText(deleted[r]->oldLine), deleted[r]->words,
                               deletedLineColor(), deletedWordColor());
                else
                    appendLine(left, {}, {}, none, fillerColor(), QColor());
                if (r < inserted.size())
                    appendLine(right, {}, diff.newLineText(inserted[r]->newLine),
                               inserted[r]->words, insertedLineColor(), insertedWordColor());
                else
                    appendLine(right, {}, {}, none, fillerColor(), QColor());
            }
        }
    }
    m_stack->show();
    // Selects the stack page and checks the matching action. It does not jump here, because
    // m_current is still -1.
    setLayout(m_layout);
    const bool any = !m_changes.empty();
    m_nextAction->setEnabled(any);
    m_previousAction->setEnabled(any);
    // The first change is brought into view at once.
    if (any)
        goToChange(0);
}

void ChangesWindow::setLayout(Layout layout)
{
    m_layout = layout;
    // 0 is the side-by-side page and 1 the inline page, as added in the constructor.
    m_stack->setCurrentIndex(layout == Layout::SideBySide ? 0 : 1);
    (layout == Layout::SideBySide ? m_sideBySideAction : m_inlineAction)->setChecked(true);
    // Keeps the same change in view after switching layouts.
    if (m_current >= 0)
        goToChange(m_current);
}

void ChangesWindow::nextChange()
{
    // Clamped at the last change: at the end, Next stays where it is.
    if (!m_changes.empty())
        goToChange(std::min(m_current + 1, changeCount() - 1));
}

void ChangesWindow::previousChange()
{
    // Clamped at the first change.
    if (!m_changes.empty())
        goToChange(std::max(m_current - 1, 0));
}

int ChangesWindow::currentBlock() const
{
    if (m_current < 0)
        return -1;
    const ChangeStart& start = m_changes[static_cast<std::size_t>(m_current)];
    return m_layout == Layout::Inline ? start.inlineBlock : start.sideBlock;
}

// index must lie within m_changes; no bounds check is made here.
void ChangesWindow::goToChange(int index)
{
    m_current = index;
    const ChangeStart& start = m_changes[static_cast<std::size_t>(index)];
    auto place = [](QPlainTextEdit* editor, int block) {
        // Block numbers come from render(), where each appended line is exactly one block.
        const QTextBlock line = editor->document()->findBlockByNumber(block);
        QTextCursor cursor(line);
        // A long line that is not wrapped (a page's source) is scrolled to its first changed
        // word, the end of the word first so that all of it comes into view.
        for (auto it = line.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Line backgrounds are block formats, and only changed words carry a character
            // background. The first fragment with one is therefore the first changed word.
            if (fragment.charFormat().hasProperty(QTextFormat::BackgroundBrush)) {
                cursor.setPosition(fragment.position() + fragment.length());
                editor->setTextCursor(cursor);
                editor->ensureCursorVisible();
                cursor.setPosition(fragment.position());
                break;
            }
        }
        // The cursor is on the first changed word, or at the start of the block when the line has
        // no highlighted word.
        editor->setTextCursor(cursor);
        // Scrolls the view vertically so that the change's first line sits in the middle.
        editor->centerCursor();
    };
    if (m_layout == Layout::Inline) {
        place(m_inline, start.inlineBlock);
    } else {
        // Both sides use the same block number, because render() keeps their rows aligned.
        place(m_old, start.sideBlock);
        place(m_new, start.sideBlock);
    }
}

QTextDocument* ChangesWindow::inlineDocument() const
{
    return m_inline->document();
}

QTextDocument* ChangesWindow::oldDocument() const
{
    return m_old->document();
}

QTextDocument* ChangesWindow::newDocument() const
{
    return m_new->document();
}

} // namespace sentorix::ui
