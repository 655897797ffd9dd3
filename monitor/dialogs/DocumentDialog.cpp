/*
 * Builds the Add, Properties and Copy dialog for one watched document, with General, Filters and
 * Schedule tabs. The constructor builds every control, then fills them with defaults or with the
 * source document and its stored watch settings. The update methods recompute which controls are
 * enabled from the chosen kind, method and check boxes, and they rerun on each toggle. apply()
 * stages a record through buildStagedRecord, gathers and checks the watch settings, and accepts
 * only when both pass. The FTP and page tests run on the thread pool and report back through
 * shared run objects, which the dialog detaches when a test ends, when it closes and when it is
 * destroyed.
 */
#include "monitor/dialogs/DocumentDialog.h"

#include "core/check/FtpConnectionTest.h"
#include "core/check/WebAddress.h"
#include "core/store/DocumentTable.h"
#include "core/text/TextRules.h"
#include "monitor/dialogs/DesktopOpen.h"
#include "monitor/dialogs/ModalDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <mutex>

namespace sentorix::ui
{

namespace
{

// The boxes of 512-byte fields take 511 bytes, those of the 511-byte method boxes 510.
constexpr int kBoxBytes = 511;
constexpr int kMethodBoxBytes = 510;

// Converts to UTF-8 bytes, the encoding every stored field uses.
std::string toStd(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The controlId property lets control() find a widget by number; the object name allows lookup by
// name.
void setId(QWidget* widget, int id, const char* name)
{
    widget->setProperty("controlId", id);
    widget->setObjectName(QString::fromLatin1(name));
}

} // namespace

// Returns the longest prefix whose UTF-8 form fits in maxBytes, and never splits a surrogate pair.
// For example, "aé€" with maxBytes 4 counts a=1 and é=2 (3 in all); € needs 3 more bytes, which
// would make 6, so the result is "aé".
QString cutToUtf8Bytes(const QString& text, int maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // An unpaired surrogate is counted by its own code unit value, which takes 3 bytes.
        const char32_t c =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                : text.at(i).unicode();
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        // A character above U+FFFF takes two UTF-16 units, so the index moves by 2.
        i += c >= 0x10000 ? 2 : 1;
    }
    // Returns the original string untouched when everything fits.
    return i == text.size() ? text : text.left(i);
}

void limitUtf8Bytes(QLineEdit* box, int maxBytes)
{
    // The character limit of the box is a first bound (a character takes at least one byte);
    // the byte count is kept after every change.
    box->setMaxLength(maxBytes);
    QObject::connect(box, &QLineEdit::textChanged, box, [box, maxBytes](const QString& text) {
        const QString cut = cutToUtf8Bytes(text, maxBytes);
        // cut is a prefix of text, so the sizes differ only when something was removed.
        if (cut.size() != text.size()) {
            // The cursor is kept where it was, or moved to the new end if it stood in the removed
            // part.
            const int cursor =
                static_cast<int>(std::min<qsizetype>(box->cursorPosition(), cut.size()));
            // setText() emits textChanged again, but the cut text already fits, so the second pass
            // changes nothing.
            box->setText(cut);
            box->setCursorPosition(cursor);
        }
    });
}

// Sample entry shown in the information panel when the user picks a kind; a kind the switch does
// not cover yields an empty string.
QString kindExample(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::WebPage:
        return QStringLiteral("\n e.g.  Main page of the Tarnwick Lab web site\n\n"
                              " http://www.tarnwick.example/");
    case DocumentKind::WebFile:
        return QStringLiteral("\n e.g.  Sentorix program file\n\n"
                              " http://www.tarnwick.example/download/sentorix.zip");
    case DocumentKind::FtpFile:
        return QStringLiteral("\n e.g.  Project-related file on the FTP server\n\n"
                              " ftp.tarnwick.example/pub/project.zip");
    case DocumentKind::LocalFile:
        return QStringLiteral("\n e.g.  System log file of your PC\n\n C:\\Logfiles\\System.log");
    }
    return {};
}

// The state one FTP test shares with its thread. The thread posts its texts to the dialog
// only while `dialog` is set; the dialog clears it (under the lock) before it goes away, so a
// post never reaches a dialog that no longer exists.
struct DocumentDialog::FtpRun {
    // Passed to runFtpConnectionTest, which can poll it to stop early.
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    DocumentDialog* dialog = nullptr;

    // The lock covers both the check and the queuing, so endFtpTest() cannot detach the dialog
    // between them. A call already queued is dropped by Qt if the target object is destroyed
    // first.
    void post(const std::shared_ptr<FtpRun>& self, std::function<void(DocumentDialog&)> step)
    {
        std::lock_guard lock(mutex);
        if (!dialog)
            return;
        DocumentDialog* target = dialog;
        QMetaObject::invokeMethod(
            target,
            [target, self, step = std::move(step)] {
                // Runs only while this run is still the dialog's current one; after endFtpTest()
                // or a newer test, the step is skipped. Capturing self keeps the run alive until
                // then.
                if (target->m_ftpRun == self)
                    step(*target);
            },
            Qt::QueuedConnection);
    }
};

// The state one page test shares with its thread: as FtpRun, and the stop flag its session
// watches, raised when the dialog goes away.
struct DocumentDialog::PageRun {
    // SessionSettings::stop points at this flag during the page test.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    DocumentDialog* dialog = nullptr;

    void post(const std::shared_ptr<PageRun>& self, const QString& text)
    {
        std::lock_guard lock(mutex);
        if (!dialog)
            return;
        DocumentDialog* target = dialog;
        QMetaObject::invokeMethod(
            target,
            [target, self, text] {
                // A report for an ended or replaced test is dropped, like in FtpRun::post.
                if (target->m_pageRun == self)
                    target->pageTestEnded(text);
            },
            Qt::QueuedConnection);
    }
};

namespace
{

// Minutes of the units of "Check every".
constexpr int kUnitMinutes[3] = {1, 60, 1440};

// The lines of a pattern box, empty ones left out.
std::vector<std::string> patternLines(const QPlainTextEdit* box)
{
    std::vector<std::string> lines;
    for (const QString& line : box->toPlainText().split(QLatin1Char('\n'))) {
        // Lines holding only white space are skipped; the lines that remain are stored untrimmed.
        if (!line.trimmed().isEmpty())
            lines.push_back(toStd(line));
    }
    return lines;
}

// The inverse of patternLines(), used to fill a pattern box from the stored lists.
QString joinedLines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list.push_back(fromStd(line));
    return list.join(QLatin1Char('\n'));
}

// What the page test shows: the matches of the part and the first lines compared, or why
// there are none.
QString pageTestReport(const WebRequest& request, const SessionSettings& settings,
                       const WatchSettings& watch)
{
    // At most this many compared lines are listed in the report.
    constexpr int kShownLines = 20;
    TextBounds bounds;
    // The session carries the stop flag, so closing the dialog can interrupt the fetch.
    UrlSession session(settings);
    std::string body;
    bool tooLarge = false;
    const FetchResult fetched =
        session.fetchWeb(request.url, request.credentials, [&](const char* data, std::size_t n) {
            if (body.size() + n > bounds.maxInputBytes) {
                tooLarge = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
    // The limit is shown in whole MiB, rounded down; a limit of 10485760 bytes, for example, is
    // shown as 10.
    if (tooLarge)
        return QStringLiteral("The page is larger than %1 MiB.")
            .arg(static_cast<qulonglong>(bounds.maxInputBytes >> 20));
    // Reached when endPageTest() raised the stop flag; that report is dropped anyway because the
    // dialog is detached.
    if (fetched.status == FetchStatus::Stopped)
        return QStringLiteral("The test was stopped.");
    if (fetched.status != FetchStatus::Complete)
        return "The page could not be fetched: " +
               fromStd(fetched.reason.empty() ? fetched.error : fetched.reason);
    // Applies the watch settings (part, keep, ignore and the other filters) to the fetched body,
    // as a real check would.
    const TextResult text = comparedText(body, watch, bounds);
    if (!text.ok)
        return "The page's text could not be taken: " + fromStd(text.reason);
    QString report;
    if (!watch.select.empty() || !watch.xpath.empty())
        report = QStringLiteral("The part of the page matches %1 time%2.\n")
                     .arg(text.matches)
                     .arg(text.matches == 1 ? "" : "s");
    else
        report = QStringLiteral("The whole page is compared.\n");
    // Empty lines are skipped, so they are neither counted nor listed.
    const QStringList lines = fromStd(text.text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    report +=
        QStringLiteral("%1 line%2 compared").arg(lines.size()).arg(lines.size() == 1 ? "" : "s");
    if (lines.isEmpty())
        return report + ".";
    // For example, 35 lines give "35 lines compared, the first 20:" followed by 20 lines; 5 lines
    // give "5 lines compared:" and all 5.
    report += lines.size() > kShownLines ? QStringLiteral(", the first %1:\n").arg(kShownLines)
                                         : QStringLiteral(":\n");
    return report + lines.mid(0, kShownLines).join(QLatin1Char('\n'));
}

} // namespace

DocumentDialog::DocumentDialog(DocumentDialogMode mode, int sourceIndex,
                               DocumentDialogContext context, QWidget* parent)
    : QDialog(parent), m_mode(mode), m_sourceIndex(sourceIndex), m_context(std::move(context))
{
    build();
    switch (m_mode) {
    case DocumentDialogMode::Add:
        setWindowTitle(QStringLiteral("Add Document"));
        break;
    case DocumentDialogMode::Properties:
        setWindowTitle(QStringLiteral("Document Properties"));
        break;
    case DocumentDialogMode::Copy:
        setWindowTitle(QStringLiteral("Copy Document"));
        break;
    }

    // Add mode, a missing table or an unused index all start from defaults: Web Page, Simple
    // Comparison, and the sample entry shown.
    if (m_mode == DocumentDialogMode::Add || !m_context.table ||
        !m_context.table->isUsed(m_sourceIndex)) {
        m_kinds[0]->setChecked(true);
        m_simple->setChecked(true);
        presentKind(DocumentKind::WebPage, true);
    } else {
        const Document doc = m_context.table->document(m_sourceIndex);
        // These settings become the baseline that settingsFromControls() starts from and that
        // runDocumentDialog() compares against.
        m_initialSettings = loadWatchSettings(m_context.dataFolder, doc.displayName).settings;
        fillFrom(doc);
    }
    // In the default case m_initialSettings is still default-constructed, so the filter and
    // schedule tabs show default values.
    fillSettings(m_initialSettings);
}

// Detaches both tests so that no report is delivered to a dialog that no longer exists; a running
// worker finishes on its own with its stop or cancel flag raised.
DocumentDialog::~DocumentDialog()
{
    endFtpTest();
    endPageTest();
}

// Linear search over all child widgets; it returns the first widget whose controlId matches, or
// null.
QWidget* DocumentDialog::control(int id) const
{
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (widget->property("controlId").toInt() == id)
            return widget;
    }
    return nullptr;
}

void DocumentDialog::build()
{
    auto* info = new QGroupBox(QStringLiteral("Document Information"), this);
    auto* kindRow = new QHBoxLayout;
    const char* kindTexts[4] = {"Web Page", "Web File", "FTP File", "Local File"};
    const char* kindNames[4] = {"webPage", "webFile", "ftpFile", "localFile"};
    auto* kindGroup = new QButtonGroup(this);
    // Button i stands for DocumentKind value i, and chosenKind() and fillFrom() rely on this
    // index-to-enum mapping.
    for (int i = 0; i < 4; ++i) {
        m_kinds[i] = new QRadioButton(QString::fromLatin1(kindTexts[i]), info);
        setId(m_kinds[i], IdWebPage + i, kindNames[i]);
        kindGroup->addButton(m_kinds[i], i);
        kindRow->addWidget(m_kinds[i]);
        // clicked fires only on user action, so fillFrom() checking a kind does not replace the
        // information panel with the sample entry.
        connect(m_kinds[i], &QRadioButton::clicked, this,
                [this, i] { presentKind(static_cast<DocumentKind>(i), true); });
    }
    kindRow->addStretch();

    m_displayName = new QLineEdit(info);
    setId(m_displayName, IdDisplayName, "displayName");
    limitUtf8Bytes(m_displayName, kBoxBytes);
    m_location = new QLineEdit(info);
    setId(m_location, IdLocation, "location");
    limitUtf8Bytes(m_location, kBoxBytes);
    m_locationLabel = new QLabel(QStringLiteral("URL:"), info);
    setId(m_locationLabel, IdLocationLabel, "locationLabel");
    m_locationButton = new QPushButton(QStringLiteral("Open..."), info);
    setId(m_locationButton, IdLocationButton, "locationButton");
    m_locationButton->setAutoDefault(false);
    connect(m_locationButton, &QPushButton::clicked, this, &DocumentDialog::locationButtonClicked);

    m_information = new QLabel(info);
    setId(m_information, IdInformation, "information");
    m_information->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Tall enough for four lines, the size of the sample entries.
    m_information->setMinimumHeight(m_information->fontMetrics().lineSpacing() * 4 + 8);
    m_information->setFrameShape(QFrame::StyledPanel);
    // Plain text, so messages from a server or test are never read as rich text.
    m_information->setTextFormat(Qt::PlainText);
    m_information->setWordWrap(true);

    m_account = new QCheckBox(QStringLiteral("Account"), info);
    setId(m_account, IdAccount, "account");
    connect(m_account, &QCheckBox::toggled, this, [this] { updateAccountControls(); });
    m_userNameLabel = new QLabel(QStringLiteral("Username:"), info);
    setId(m_userNameLabel, IdUserNameLabel, "userNameLabel");
    m_userName = new QLineEdit(info);
    setId(m_userName, IdUserName, "userName");
    limitUtf8Bytes(m_userName, kBoxBytes);
    m_passwordLabel = new QLabel(QStringLiteral("Password:"), info);
    setId(m_passwordLabel, IdPasswordLabel, "passwordLabel");
    m_password = new QLineEdit(info);
    setId(m_password, IdPassword, "password");
    m_password->setEchoMode(QLineEdit::Password);
    limitUtf8Bytes(m_password, kBoxBytes);
    // Each box is named for screen readers by the label before it; without a buddy the box
    // would take the group's title as its name.
    auto* displayNameLabel = new QLabel(QStringLiteral("Display Name:"), info);
    displayNameLabel->setBuddy(m_displayName);
    m_locationLabel->setBuddy(m_location);
    m_userNameLabel->setBuddy(m_userName);
    m_passwordLabel->setBuddy(m_password);

    auto* infoGrid = new QGridLayout(info);
    infoGrid->addLayout(kindRow, 0, 0, 1, 3);
    infoGrid->addWidget(displayNameLabel, 1, 0);
    infoGrid->addWidget(m_displayName, 1, 1, 1, 2);
    infoGrid->addWidget(m_locationLabel, 2, 0);
    infoGrid->addWidget(m_location, 2, 1);
    infoGrid->addWidget(m_locationButton, 2, 2);
    infoGrid->addWidget(m_information, 3, 0, 1, 3);
    infoGrid->addWidget(m_account, 4, 0, 1, 3);
    infoGrid->addWidget(m_userNameLabel, 5, 0);
    infoGrid->addWidget(m_userName, 5, 1, 1, 2);
    infoGrid->addWidget(m_passwordLabel, 6, 0);
    infoGrid->addWidget(m_password, 6, 1, 1, 2);
    infoGrid->setColumnStretch(1, 1);

    auto* method = new QGroupBox(QStringLiteral("Checking Method"), this);
    m_simple = new QRadioButton(QStringLiteral("Simple Comparison"), method);
    setId(m_simple, IdSimple, "methodSimple");
    m_count = new QRadioButton(QStringLiteral("Count for a Specific String:"), method);
    setId(m_count, IdCount, "methodCount");
    m_countString = new QLineEdit(method);
    setId(m_countString, IdCountString, "countString");
    limitUtf8Bytes(m_countString, kMethodBoxBytes);
    m_middle = new QRadioButton(QStringLiteral("Middle String Comparison between "), method);
    setId(m_middle, IdMiddle, "methodMiddle");
    m_middleStart = new QLineEdit(method);
    setId(m_middleStart, IdMiddleStart, "middleStart");
    limitUtf8Bytes(m_middleStart, kMethodBoxBytes);
    m_middleAnd = new QLabel(QStringLiteral("and"), method);
    setId(m_middleAnd, IdMiddleAnd, "middleAnd");
    m_middleEnd = new QLineEdit(method);
    setId(m_middleEnd, IdMiddleEnd, "middleEnd");
    limitUtf8Bytes(m_middleEnd, kMethodBoxBytes);
    // The method boxes stand after radio buttons, which cannot be buddies, and "and": they
    // are named for screen readers by what they hold.
    m_countString->setAccessibleName(QStringLiteral("String to count"));
    m_middleStart->setAccessibleName(QStringLiteral("Start of the middle string"));
    m_middleEnd->setAccessibleName(QStringLiteral("End of the middle string"));
    auto* methodGroup = new QButtonGroup(this);
    methodGroup->addButton(m_simple);
    methodGroup->addButton(m_count);
    methodGroup->addButton(m_middle);
    // toggled fires for both the button turned off and the one turned on; recomputing twice gives
    // the same state.
    for (QRadioButton* button : {m_simple, m_count, m_middle})
        connect(button, &QRadioButton::toggled, this, [this] { updateMethodControls(); });

    auto* methodGrid = new QGridLayout(method);
    methodGrid->addWidget(m_simple, 0, 0, 1, 4);
    methodGrid->addWidget(m_count, 1, 0);
    methodGrid->addWidget(m_countString, 1, 1, 1, 3);
    methodGrid->addWidget(m_middle, 2, 0);
    methodGrid->addWidget(m_middleStart, 2, 1);
    methodGrid->addWidget(m_middleAnd, 2, 2);
    methodGrid->addWidget(m_middleEnd, 2, 3);
    methodGrid->setColumnStretch(1, 1);
    methodGrid->setColumnStretch(3, 1);

    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    // Apply and Cancel take ids 1 and 2, separate from the named Id constants.
    setId(apply, 1, "apply");
    // Enter applies the dialog; the other buttons turn autoDefault off so Enter never presses them
    // instead.
    apply->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    setId(cancel, 2, "cancel");
    cancel->setAutoDefault(false);
    connect(apply, &QPushButton::clicked, this, &DocumentDialog::apply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(apply);
    buttons->addWidget(cancel);

    auto* general = new QWidget(this);
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(info);
    generalLayout->addWidget(method);
    generalLayout->addStretch();
    m_tabs = new QTabWidget(this);
    setId(m_tabs, IdTabs, "pages");
    m_tabs->setAccessibleName(QStringLiteral("Document properties"));
    m_tabs->addTab(general, QStringLiteral("&General"));
    m_tabs->addTab(buildFilters(), QStringLiteral("F&ilters"));
    m_tabs->addTab(buildSchedule(), QStringLiteral("Sc&hedule"));
    // Connected only here, because the filter controls that updateFilterControls() touches exist
    // only after buildFilters().
    for (QRadioButton* button : {m_simple, m_count, m_middle})
        connect(button, &QRadioButton::toggled, this, [this] { updateFilterControls(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    // The width is fixed at 600 and the height taken from the laid-out content.
    resize(600, sizeHint().height());
}

QWidget* DocumentDialog::buildFilters()
{
    auto* page = new QWidget(this);
    m_filtersNote = new QLabel(page);
    setId(m_filtersNote, IdFiltersNote, "filtersNote");
    m_filtersNote->setWordWrap(true);
    m_filtersNote->setTextFormat(Qt::PlainText);

    m_compareText = new QCheckBox(QStringLiteral("&Compare the page's text"), page);
    setId(m_compareText, IdCompareText, "compareText");
    m_compareText->setToolTip(
        QStringLiteral("Compare the text a reader sees instead of the page's bytes"));

    // The filter controls share one container, so a single setEnabled() covers them all.
    m_textControls = new QWidget(page);
    m_partKind = new QComboBox(m_textControls);
    setId(m_partKind, IdPartKind, "partKind");
    m_partKind->addItems({QStringLiteral("CSS selector"), QStringLiteral("XPath")});
    m_partKind->setAccessibleName(QStringLiteral("Kind of the part of the page"));
    m_part = new QLineEdit(m_textControls);
    setId(m_part, IdPart, "part");
    m_part->setPlaceholderText(QStringLiteral("the whole page"));
    limitUtf8Bytes(m_part, static_cast<int>(kWatchTextMaxBytes));
    auto* partLabel = new QLabel(QStringLiteral("&Part of the page:"), m_textControls);
    partLabel->setBuddy(m_part);
    auto* partRow = new QHBoxLayout;
    partRow->addWidget(m_partKind);
    partRow->addWidget(m_part, 1);

    // Tab moves focus out of a pattern box instead of inserting a tab; each box is about three
    // lines tall.
    const auto patternBox = [this](int id, const char* name) {
        auto* box = new QPlainTextEdit(m_textControls);
        setId(box, id, name);
        box->setTabChangesFocus(true);
        box->setLineWrapMode(QPlainTextEdit::NoWrap);
        box->setFixedHeight(box->fontMetrics().lineSpacing() * 3 + 12);
        box->setPlaceholderText(QStringLiteral("one pattern a line"));
        return box;
    };
    m_keep = patternBox(IdKeep, "keep");
    m_ignore = patternBox(IdIgnore, "ignore");
    auto* keepLabel = new QLabel(QStringLiteral("&Keep only lines matching:"), m_textControls);
    keepLabel->setBuddy(m_keep);
    auto* ignoreLabel = new QLabel(QStringLiteral("Ignore &lines matching:"), m_textControls);
    ignoreLabel->setBuddy(m_ignore);

    m_ignoreWhitespace =
        new QCheckBox(QStringLiteral("Ignore changes in &white space"), m_textControls);
    setId(m_ignoreWhitespace, IdIgnoreWhitespace, "ignoreWhitespace");
    m_ignoreNumbers = new QCheckBox(QStringLiteral("Ignore changes in &numbers"), m_textControls);
    setId(m_ignoreNumbers, IdIgnoreNumbers, "ignoreNumbers");
    m_ignoreCase = new QCheckBox(QStringLiteral("Ignore letter c&ase"), m_textControls);
    setId(m_ignoreCase, IdIgnoreCase, "ignoreCase");

    m_when = new QComboBox(m_textControls);
    setId(m_when, IdWhen, "when");
    // Each item's data is its NotifyWhen value; fillSettings() and settingsFromControls() map
    // through the data, not the item position.
    m_when->addItem(QStringLiteral("any change"), static_cast<int>(NotifyWhen::AnyChange));
    m_when->addItem(QStringLiteral("lines were added"), static_cast<int>(NotifyWhen::Added));
    m_when->addItem(QStringLiteral("lines were removed"), static_cast<int>(NotifyWhen::Removed));
    m_when->addItem(QStringLiteral("this text appears"), static_cast<int>(NotifyWhen::Appears));
    m_when->addItem(QStringLiteral("this text disappears"),
                    static_cast<int>(NotifyWhen::Disappears));
    auto* whenLabel = new QLabel(QStringLiteral("Tell &me when:"), m_textControls);
    whenLabel->setBuddy(m_when);
    m_whenText = new QLineEdit(m_textControls);
    setId(m_whenText, IdWhenText, "whenText");
    m_whenText->setAccessibleName(QStringLiteral("Text to watch for"));
    limitUtf8Bytes(m_whenText, static_cast<int>(kWatchTextMaxBytes));
    auto* whenRow = new QHBoxLayout;
    whenRow->addWidget(m_when);
    whenRow->addWidget(m_whenText, 1);

    auto* form = new QFormLayout(m_textControls);
    form->setContentsMargins(20, 0, 0, 0);
    form->addRow(partLabel, partRow);
    form->addRow(keepLabel, m_keep);
    form->addRow(ignoreLabel, m_ignore);
    form->addRow(m_ignoreWhitespace);
    form->addRow(m_ignoreNumbers);
    form->addRow(m_ignoreCase);
    form->addRow(whenLabel, whenRow);

    m_testPage = new QPushButton(QStringLiteral("&Test"), page);
    setId(m_testPage, IdTestPage, "testPage");
    m_testPage->setAutoDefault(false);
    m_testPage->setToolTip(QStringLiteral("Fetch the page once and show what would be compared"));
    m_testResult = new QPlainTextEdit(page);
    setId(m_testResult, IdTestResult, "testResult");
    m_testResult->setReadOnly(true);
    m_testResult->setTabChangesFocus(true);
    m_testResult->setAccessibleName(QStringLiteral("Test result"));
    m_testResult->setPlaceholderText(QStringLiteral("Test shows the first lines compared."));
    m_testResult->setMinimumHeight(m_testResult->fontMetrics().lineSpacing() * 5 + 12);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(m_testPage, 0, Qt::AlignTop);
    testRow->addWidget(m_testResult, 1);

    m_render = new QCheckBox(QStringLiteral("&Render JavaScript before comparing"), page);
    setId(m_render, IdRender, "render");
    m_renderNote = new QLabel(
        QStringLiteral("Rendering needs the chromium package, which is not installed."), page);
    setId(m_renderNote, IdRenderNote, "renderNote");
    m_renderNote->setWordWrap(true);
    // The note appears only when no file exists at that fixed path.
    m_renderNote->setVisible(!QFileInfo::exists(QStringLiteral("/usr/bin/chromium")));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_filtersNote);
    layout->addWidget(m_compareText);
    layout->addWidget(m_textControls);
    layout->addLayout(testRow, 1);
    layout->addWidget(m_render);
    layout->addWidget(m_renderNote);

    connect(m_compareText, &QCheckBox::toggled, this, [this] { updateFilterControls(); });
    // Changing the condition enables or disables the text box, which only Appears and Disappears
    // use.
    connect(m_when, &QComboBox::currentIndexChanged, this, [this] { updateFilterControls(); });
    connect(m_testPage, &QPushButton::clicked, this, &DocumentDialog::startPageTest);
    return page;
}

QWidget* DocumentDialog::buildSchedule()
{
    auto* page = new QWidget(this);
    m_followPeriodic = new QRadioButton(QStringLiteral("&Follow the periodic option"), page);
    setId(m_followPeriodic, IdFollowPeriodic, "followPeriodic");
    m_every = new QRadioButton(QStringLiteral("Check &every"), page);
    setId(m_every, IdEvery, "every");
    m_manual = new QRadioButton(QStringLiteral("&Only when I ask"), page);
    setId(m_manual, IdManual, "manual");
    auto* group = new QButtonGroup(page);
    for (QRadioButton* button : {m_followPeriodic, m_every, m_manual}) {
        group->addButton(button);
        connect(button, &QRadioButton::toggled, this, [this] { updateScheduleControls(); });
    }
    m_everyCount = new QSpinBox(page);
    setId(m_everyCount, IdEveryCount, "everyCount");
    // The first unit is minutes, so the initial maximum is the limit in minutes.
    m_everyCount->setRange(1, kWatchEveryMaxMinutes);
    m_everyCount->setAccessibleName(QStringLiteral("Interval"));
    m_everyUnit = new QComboBox(page);
    setId(m_everyUnit, IdEveryUnit, "everyUnit");
    m_everyUnit->addItems(
        {QStringLiteral("minutes"), QStringLiteral("hours"), QStringLiteral("days")});
    m_everyUnit->setAccessibleName(QStringLiteral("Unit of the interval"));
    // Changing the unit scales the maximum: for hours it becomes the minute limit divided by 60,
    // rounded down. QSpinBox clamps a current value that no longer fits. The clamp guards against
    // index -1 when the box is empty.
    connect(m_everyUnit, &QComboBox::currentIndexChanged, this, [this](int unit) {
        m_everyCount->setMaximum(kWatchEveryMaxMinutes / kUnitMinutes[std::clamp(unit, 0, 2)]);
    });
    auto* everyRow = new QHBoxLayout;
    everyRow->addWidget(m_every);
    everyRow->addWidget(m_everyCount);
    everyRow->addWidget(m_everyUnit);
    everyRow->addStretch();
    auto* when = new QGroupBox(QStringLiteral("When this document is checked"), page);
    auto* whenLayout = new QVBoxLayout(when);
    whenLayout->addWidget(m_followPeriodic);
    whenLayout->addLayout(everyRow);
    whenLayout->addWidget(m_manual);

    m_tries = new QSpinBox(page);
    setId(m_tries, IdTries, "tries");
    // At least one failed check is needed before a failure is reported.
    m_tries->setRange(1, kWatchTriesMax);

    m_tries->setAccessibleName(QStringLiteral("Tell a failure after"));
    auto* triesLabel = new QLabel(QStringLiteral("Tell a fail&ure after:"), page);
    triesLabel->setBuddy(m_tries);

    m_sound = new QLineEdit(page);
    setId(m_sound, IdSound, "sound");
    m_sound->setPlaceholderText(QStringLiteral("the common sound"));
    limitUtf8Bytes(m_sound, static_cast<int>(kWatchTextMaxBytes));
    auto* soundLabel = new QLabel(QStringLiteral("&Sound on change:"), page);
    soundLabel->setBuddy(m_sound);
    m_soundBrowse = new QPushButton(QStringLiteral("&Browse..."), page);
    setId(m_soundBrowse, IdSoundBrowse, "soundBrowse");
    m_soundBrowse->setAutoDefault(false);
    m_soundBrowse->setAccessibleName(QStringLiteral("Browse for a sound file"));
    connect(m_soundBrowse, &QPushButton::clicked, this, [this] {
        const QString path = FileDialog::getOpenFileName(
            this, QStringLiteral("Choose a Sound"),
            m_sound->text().isEmpty() ? QDir::homePath() : QFileInfo(m_sound->text()).path(),
            QStringLiteral("Sounds (*.wav *.ogg *.oga *.flac *.mp3);;All Files (*)"));
        if (!path.isEmpty())
            m_sound->setText(path);
    });
    auto* soundRow = new QHBoxLayout;
    soundRow->addWidget(m_sound, 1);
    soundRow->addWidget(m_soundBrowse);

    auto* triesRow = new QHBoxLayout;
    triesRow->addWidget(m_tries);
    triesRow->addWidget(new QLabel(QStringLiteral("failed checks in a row"), page));
    triesRow->addStretch();
    auto* form = new QFormLayout;
    form->addRow(triesLabel, triesRow);
    form->addRow(soundLabel, soundRow);
    // The edit inside each spin box is named as the box, for readers that reach it.
    for (QSpinBox* box : {m_everyCount, m_tries}) {
        if (auto* edit = box->findChild<QLineEdit*>())
            edit->setAccessibleName(box->accessibleName());
    }
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(when);
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

void DocumentDialog::fillSettings(const WatchSettings& settings)
{
    // textView() decides whether text comparison starts checked.
    m_compareText->setChecked(settings.textView());
    // The XPath kind is chosen only when there is an XPath and no selector; a selector wins when
    // both are set.
    m_partKind->setCurrentIndex(settings.select.empty() && !settings.xpath.empty() ? 1 : 0);
    m_part->setText(fromStd(settings.select.empty() ? settings.xpath : settings.select));
    m_keep->setPlainText(joinedLines(settings.keep));
    m_ignore->setPlainText(joinedLines(settings.ignore));
    m_ignoreWhitespace->setChecked(settings.ignoreWhitespace);
    m_ignoreNumbers->setChecked(settings.ignoreNumbers);
    m_ignoreCase->setChecked(settings.ignoreCase);
    // An unknown stored value, for which findData() gives -1, falls back to the first item, "any
    // change".
    m_when->setCurrentIndex(std::max(0, m_when->findData(static_cast<int>(settings.when))));
    m_whenText->setText(fromStd(settings.whenText));
    m_render->setChecked(settings.render);

    int unit = 0;
    // Picks the largest unit that divides the interval exactly. For example, 2880 gives 2 days,
    // 120 gives 2 hours, and 90 stays 90 minutes; 0 or less keeps minutes.
    for (int u = 2; u > 0 && settings.everyMinutes > 0; --u) {
        if (settings.everyMinutes % kUnitMinutes[u] == 0) {
            unit = u;
            break;
        }
    }
    // The unit is set before the count, so the count's maximum is already scaled when the value is
    // applied.
    m_everyUnit->setCurrentIndex(unit);
    // An interval of 0 (not set) shows a count of 1.
    m_everyCount->setValue(settings.everyMinutes > 0 ? settings.everyMinutes / kUnitMinutes[unit]
                                                     : 1);
    (settings.manual             ? m_manual
     : settings.everyMinutes > 0 ? m_every
                                 : m_followPeriodic)
        ->setChecked(true);
    // The stored value is clamped to the spin box's own range.
    m_tries->setValue(std::clamp(settings.tries, 1, kWatchTriesMax));
    m_sound->setText(fromStd(settings.sound));
    updateFilterControls();
    updateScheduleControls();
}

WatchSettings DocumentDialog::settingsFromControls() const
{
    // What the dialog does not show (keys of a newer version) stays as it was.
    WatchSettings settings = m_initialSettings;
    // clearView() runs first; the text fields below are written only when the filters apply and
    // text comparison is checked.
    settings.clearView();
    if (filtersApply() && m_compareText->isChecked()) {
        settings.text = true;
        (m_partKind->currentIndex() == 1 ? settings.xpath : settings.select) =
            toStd(m_part->text().trimmed());
        settings.keep = patternLines(m_keep);
        settings.ignore = patternLines(m_ignore);
        settings.ignoreWhitespace = m_ignoreWhitespace->isChecked();
        settings.ignoreNumbers = m_ignoreNumbers->isChecked();
        settings.ignoreCase = m_ignoreCase->isChecked();
        settings.when = static_cast<NotifyWhen>(m_when->currentData().toInt());
        // The watched text is kept only for the two conditions that use it.
        if (settings.when == NotifyWhen::Appears || settings.when == NotifyWhen::Disappears)
            settings.whenText = toStd(m_whenText->text());
    }
    // Rendering is stored only for web pages, whatever the check box shows.
    settings.render = chosenKind() == DocumentKind::WebPage && m_render->isChecked();
    settings.manual = m_manual->isChecked();
    // For example, 3 hours give 180 minutes; any other schedule choice stores 0.
    settings.everyMinutes =
        m_every->isChecked()
            ? m_everyCount->value() * kUnitMinutes[std::clamp(m_everyUnit->currentIndex(), 0, 2)]
            : 0;
    settings.tries = m_tries->value();
    settings.sound = toStd(m_sound->text().trimmed());
    return settings;
}

bool DocumentDialog::filtersApply() const
{
    // Filters apply only to a web page checked by Simple Comparison.
    return chosenKind() == DocumentKind::WebPage && chosenMethod() == MethodChoice::Simple;
}

void DocumentDialog::updateFilterControls()
{
    // Returns early when called before buildFilters() has created the filter controls.
    if (!m_compareText)
        return;
    const bool apply = filtersApply();
    const bool webPage = chosenKind() == DocumentKind::WebPage;
    // The note explains why the filters are off: either the kind or the method excludes them.
    m_filtersNote->setText(
        !webPage ? QStringLiteral("Filters apply to web pages only: other kinds of documents are "
                                  "compared byte for byte.")
                 : QStringLiteral("Filters apply to the Simple Comparison only: the count and "
                                  "middle string methods compare the page as it is fetched."));
    m_filtersNote->setVisible(!apply);
    m_compareText->setEnabled(apply);
    const bool text = apply && m_compareText->isChecked();
    m_textControls->setEnabled(text);
    const auto when = static_cast<NotifyWhen>(m_when->currentData().toInt());
    m_whenText->setEnabled(text && (when == NotifyWhen::Appears || when == NotifyWhen::Disappears));
    // The Test button stays disabled while a page test is running.
    m_testPage->setEnabled(text && !m_pageRun);
    // The result box stays enabled whenever filters apply, so an earlier result can still be read.
    m_testResult->setEnabled(apply);
    // Rendering depends on the kind only, not on the method.
    m_render->setEnabled(webPage);
}

void DocumentDialog::updateScheduleControls()
{
    m_everyCount->setEnabled(m_every->isChecked());
    m_everyUnit->setEnabled(m_every->isChecked());
}

bool DocumentDialog::checkSettings(const WatchSettings& settings)
{
    // watchSettingsError() is consulted first; watchSettingsProblem() only when it reports
    // nothing.
    std::string error = watchSettingsError(settings);
    if (error.empty())
        error = watchSettingsProblem(settings);
    if (error.empty())
        return true;
    // The field concerned is the first one whose value alone is refused.
    const auto refused = [](const WatchSettings& alone) {
        return !watchSettingsError(alone).empty() || !watchSettingsProblem(alone).empty();
    };
    // Each probe holds a single field over default settings. The first probe refused names the
    // field to focus, and when none is refused the watched-text box is chosen.
    WatchSettings part;
    part.select = settings.select;
    part.xpath = settings.xpath;
    WatchSettings keep;
    keep.keep = settings.keep;
    WatchSettings ignore;
    ignore.ignore = settings.ignore;
    WatchSettings sound;
    sound.sound = settings.sound;
    QWidget* field = m_whenText;
    if (refused(part))
        field = m_part;
    else if (refused(keep))
        field = m_keep;
    else if (refused(ignore))
        field = m_ignore;
    else if (refused(sound))
        field = m_sound;
    // The library's sentence, with a capital.
    QString text = fromStd(error);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    MessageBox::show(this, text, QMessageBox::Information);
    // The sound box is on the Schedule page and every other field on the Filters page, so the
    // matching tab is brought forward before focusing.
    m_tabs->setCurrentWidget(field == m_sound ? m_sound->parentWidget()
                                              : m_compareText->parentWidget());
    field->setFocus();
    return false;
}

void DocumentDialog::fillFrom(const Document& doc)
{
    m_displayName->setText(fromStd(doc.displayName));
    m_location->setText(fromStd(doc.location));
    // A kind no front end knows is shown as a web page.
    const DocumentKind documentKind = doc.knownKind() ? doc.kind : DocumentKind::WebPage;
    // The radio button index equals the kind's enum value.
    m_kinds[static_cast<int>(documentKind)]->setChecked(true);
    // Simple is the default. For a web page the middle method is checked ahead of the count method
    // when both flags are set.
    m_simple->setChecked(true);
    if (documentKind == DocumentKind::WebPage) {
        if (doc.middleMode) {
            m_middle->setChecked(true);
            m_middleStart->setText(fromStd(doc.middleStart));
            m_middleEnd->setText(fromStd(doc.middleEnd));
        } else if (doc.countMode) {
            m_count->setChecked(true);
            m_countString->setText(fromStd(doc.countString));
        }
    }
    // Account fields are filled only when the document uses an account.
    if (doc.useAccount) {
        m_account->setChecked(true);
        m_userName->setText(fromStd(doc.userName));
        m_password->setText(fromStd(doc.password));
    }
    // The example stays away until the user chooses a kind.
    presentKind(documentKind, false);
    if (documentKind == DocumentKind::LocalFile)
        m_locationButton->setText(QStringLiteral("&Browse.."));
}

DocumentKind DocumentDialog::chosenKind() const
{
    for (int i = 0; i < 4; ++i) {
        if (m_kinds[i]->isChecked())
            return static_cast<DocumentKind>(i);
    }
    // Falls back to a web page when no kind is checked.
    return DocumentKind::WebPage;
}

MethodChoice DocumentDialog::chosenMethod() const
{
    // The count method is tested before the middle method; with neither checked the result is
    // Simple.
    if (m_count->isChecked())
        return MethodChoice::Count;
    if (m_middle->isChecked())
        return MethodChoice::Middle;
    return MethodChoice::Simple;
}

void DocumentDialog::presentKind(DocumentKind kind, bool showExample)
{
    switch (kind) {
    case DocumentKind::WebPage:
    case DocumentKind::WebFile:
        m_locationButton->setText(QStringLiteral("&Open..."));
        m_locationLabel->setText(QStringLiteral("URL:"));
        break;
    case DocumentKind::FtpFile:
        m_locationButton->setText(QStringLiteral("&Connect..."));
        m_locationLabel->setText(QStringLiteral("URL:"));
        break;
    case DocumentKind::LocalFile:
        m_locationButton->setText(QStringLiteral("&Browse..."));
        m_locationLabel->setText(QStringLiteral("Local Path:"));
        break;
    }
    if (showExample)
        m_information->setText(kindExample(kind));
    const bool webPage = kind == DocumentKind::WebPage;
    // Only web pages offer a method. For other kinds the radio buttons keep their state but are
    // disabled.
    m_simple->setEnabled(webPage);
    m_count->setEnabled(webPage);
    m_middle->setEnabled(webPage);
    // Local files never take an account.
    m_account->setEnabled(kind != DocumentKind::LocalFile);
    // These run after the enabled states are set, because updateAccountControls() reads
    // m_account->isEnabled().
    updateMethodControls();
    updateAccountControls();
    updateFilterControls();
}

void DocumentDialog::updateMethodControls()
{
    const bool webPage = chosenKind() == DocumentKind::WebPage;
    m_countString->setEnabled(webPage && m_count->isChecked());
    const bool middle = webPage && m_middle->isChecked();
    m_middleStart->setEnabled(middle);
    m_middleAnd->setEnabled(middle);
    m_middleEnd->setEnabled(middle);
}

void DocumentDialog::updateAccountControls()
{
    // The account fields need the check box to be both enabled and checked.
    const bool on = m_account->isEnabled() && m_account->isChecked();
    for (QWidget* widget :
         std::initializer_list<QWidget*>{m_userNameLabel, m_userName, m_passwordLabel, m_password})
        widget->setEnabled(on);
}

void DocumentDialog::apply()
{
    DocumentInput input;
    input.kind = chosenKind();
    input.displayName = toStd(m_displayName->text());
    input.location = toStd(m_location->text());
    input.account = m_account->isChecked();
    input.userName = toStd(m_userName->text());
    input.password = toStd(m_password->text());
    input.method = chosenMethod();
    input.countString = toStd(m_countString->text());
    input.middleStart = toStd(m_middleStart->text());
    input.middleEnd = toStd(m_middleEnd->text());

    // A function-local static empty table stands in when the context has no table, so
    // buildStagedRecord() always receives a table reference.
    static const DocumentTable emptyTable(0);
    const DocumentTable& table = m_context.table ? *m_context.table : emptyTable;
    // Validates the General tab and stages the record; on failure its message is shown and the
    // dialog stays open.
    StagedRecordResult result =
        buildStagedRecord(input, table, m_mode, m_sourceIndex, m_context.dataFolder);
    if (!result.ok) {
        MessageBox::show(this, QString::fromStdString(result.message), QMessageBox::Information);
        return;
    }
    // Settings are checked only after the record passes, so General tab errors are reported first.
    const WatchSettings settings = settingsFromControls();
    if (!checkSettings(settings))
        return;
    // Both results are kept for the caller to read after accept().
    m_staged = result.record;
    m_stagedSettings = settings;
    accept();
}

void DocumentDialog::startPageTest()
{
    // Only one page test runs at a time.
    if (m_pageRun)
        return;
    if (m_location->text().trimmed().isEmpty()) {
        MessageBox::show(this,
                         QStringLiteral("Please enter the URL or server address of the document."),
                         QMessageBox::Information);
        // Shows the General tab, where the address box sits, before focusing it.
        m_tabs->setCurrentIndex(GeneralPage);
        m_location->setFocus();
        return;
    }
    // The settings are checked before the fetch, since the report runs them through comparedText.
    const WatchSettings settings = settingsFromControls();
    if (!checkSettings(settings))
        return;
    Document doc;
    // The request is always built as for a web page, from the General tab's address and account.
    doc.kind = DocumentKind::WebPage;
    doc.location = normalizeWebAddress(toStd(m_location->text().trimmed()));
    doc.useAccount = m_account->isChecked();
    doc.userName = toStd(m_userName->text());
    doc.password = toStd(m_password->text());
    const WebRequest request = buildWebRequest(doc);
    if (request.tooLong) {
        MessageBox::show(this, QStringLiteral("The URL is too long."), QMessageBox::Information);
        return;
    }

    auto run = std::make_shared<PageRun>();
    run->dialog = this;
    m_pageRun = run;
    m_testPage->setEnabled(false);
    m_testResult->setPlainText(QStringLiteral("Fetching the page..."));
    SessionSettings session = m_context.sessionSettings;
    // The stop pointer refers into run, which the worker's lambda keeps alive through its
    // shared_ptr, so the pointer stays valid while the fetch uses it.
    session.stop = &run->stop;
    QThreadPool::globalInstance()->start([run, request, session, settings] {
        // The report is built on the pool thread and posted to the dialog as one text.
        run->post(run, pageTestReport(request, session, settings));
    });
}

void DocumentDialog::pageTestEnded(const QString& text)
{
    // The run is ended first, so updateFilterControls() sees no test running and enables Test
    // again.
    endPageTest();
    m_testResult->setPlainText(text);
    updateFilterControls();
}

void DocumentDialog::endPageTest()
{
    if (!m_pageRun)
        return;
    {
        // Under the lock, a post in progress either finishes queuing before the detach or finds
        // the dialog pointer null.
        std::lock_guard lock(m_pageRun->mutex);
        m_pageRun->dialog = nullptr;
    }
    // The flag is raised after the detach, so whatever the stopped fetch reports is never
    // delivered.
    m_pageRun->stop = true;
    // Releases the dialog's share of the run; the worker keeps its own until it returns.
    m_pageRun.reset();
}

QString DocumentDialog::pageTestText() const
{
    return m_testResult->toPlainText();
}

void DocumentDialog::locationButtonClicked()
{
    // The account check runs before any kind is handled, so an empty user name or password stops
    // every action.
    if (m_account->isChecked()) {
        if (m_userName->text().isEmpty()) {
            MessageBox::show(this, QStringLiteral("Please enter the username."),
                             QMessageBox::Information);
            return;
        }
        if (m_password->text().isEmpty()) {
            MessageBox::show(this, QStringLiteral("Please enter the password."),
                             QMessageBox::Information);
            return;
        }
    }
    switch (chosenKind()) {
    case DocumentKind::WebPage:
    case DocumentKind::WebFile:
        if (m_location->text().isEmpty()) {
            MessageBox::show(this,
                             QStringLiteral("Please enter the URL or server address of the "
                                            "document."),
                             QMessageBox::Information);
            return;
        }
        // The login stays out of the address; the browser asks for it.
        DesktopOpen::openWebAddress(
            QString::fromStdString(normalizeWebAddress(toStd(m_location->text()))));
        return;
    case DocumentKind::FtpFile:
        startFtpTest();
        return;
    case DocumentKind::LocalFile: {
        const QString path =
            FileDialog::getOpenFileName(this, QStringLiteral("Choose File.."), QDir::homePath(),
                                        QStringLiteral("All Files (*)"));
        if (!path.isEmpty())
            m_location->setText(path);
        return;
    }
    }
}

void DocumentDialog::startFtpTest()
{
    if (m_ftpRun)
        return;
    // The button is disabled at once and enabled again on each early return below, and in
    // ftpTestEnded().
    m_locationButton->setEnabled(false);
    if (m_location->text().isEmpty()) {
        MessageBox::show(this,
                         QStringLiteral("Please enter the URL or server address of the document."),
                         QMessageBox::Information);
        m_locationButton->setEnabled(true);
        return;
    }
    // An empty optional means the address could not be split into an FTP target.
    const std::optional<FtpTarget> target = splitFtpLocation(toStd(m_location->text()));
    if (!target) {
        MessageBox::show(this, QStringLiteral("Invalid FTP address. Please check again."),
                         QMessageBox::Information);
        m_locationButton->setEnabled(true);
        return;
    }
    Credentials credentials;
    if (m_account->isChecked()) {
        credentials.useAccount = true;
        credentials.userName = toStd(m_userName->text());
        credentials.password = toStd(m_password->text());
    }

    // The texts of any earlier test are dropped.
    m_ftpTexts.clear();
    auto run = std::make_shared<FtpRun>();
    run->dialog = this;
    m_ftpRun = run;
    QThreadPool::globalInstance()->start([run, target = *target, credentials,
                                          folder = m_context.dataFolder,
                                          settings = m_context.sessionSettings] {
        runFtpConnectionTest(
            target, credentials, folder, settings,
            [&run](const std::string& text) {
                run->post(run, [text = QString::fromStdString(text)](DocumentDialog& d) {
                    d.showFtpText(text);
                });
            },
            &run->cancel);
        // Posted after every test return, cancelled or not; it is dropped if the dialog has
        // detached.
        run->post(run, [](DocumentDialog& d) { d.ftpTestEnded(); });
    });
}

void DocumentDialog::showFtpText(const QString& text)
{
    // Every text is kept in order, while the information panel shows only the latest one.
    m_ftpTexts.push_back(text);
    m_information->setText(text);
}

void DocumentDialog::ftpTestEnded()
{
    endFtpTest();
    m_locationButton->setEnabled(true);
}

void DocumentDialog::endFtpTest()
{
    if (!m_ftpRun)
        return;
    {
        std::lock_guard lock(m_ftpRun->mutex);
        m_ftpRun->dialog = nullptr;
    }
    m_ftpRun->cancel = true;
    m_ftpRun.reset();
}

// Stops both tests as soon as the dialog is accepted, rejected or closed, not only when it is
// destroyed.
void DocumentDialog::done(int result)
{
    endFtpTest();
    endPageTest();
    QDialog::done(result);
}

// Returns 1 when the dialog is accepted and 0 otherwise; the output arguments are written only on
// acceptance, and a null pointer skips that output.
int runDocumentDialog(QWidget* parent, DocumentDialogMode mode, int sourceIndex,
                      const DocumentDialogContext& context, DocumentRecord& staged,
                      WatchSettings* settings, bool* settingsChanged)
{
    DocumentDialog dialog(mode, sourceIndex, context, parent);
    if (DialogRunner::exec(dialog) != QDialog::Accepted)
        return 0;
    staged = dialog.stagedRecord();
    if (settings)
        *settings = dialog.stagedSettings();
    if (settingsChanged)
        *settingsChanged = dialog.stagedSettings() != dialog.initialSettings();
    return 1;
}

} // namespace sentorix::ui
