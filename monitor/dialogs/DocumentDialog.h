// The document properties dialog: creates a document (Add), starts one from an existing one
// (Copy) or edits one (Properties). On Apply it checks what was typed in a fixed order and
// builds the staged record, a complete record with the status Waiting, which the calling
// command stores; the dialog itself never writes the table or a file of a record.
//
// The button beside the address opens a web address in the browser, tests an FTP address by
// downloading the file once, or browses for a local file. The FTP test runs on a thread of its
// own and reports its steps in the information area while the dialog stays usable; closing the
// dialog ends it.
//
// The "Filters" page holds a web page's watch settings: whether its text is compared instead
// of its bytes, the part of it, lines kept or ignored by pattern, white space, numbers or case
// ignored, which changes are told, and rendering. Its "Test" button fetches the page once on a
// thread of its own and shows the first lines that would be compared. The "Schedule" page holds
// the document's own interval, the failed checks before a failure is told and its sound. On
// Apply the settings are checked as the check will take them; the calling command writes them
// with the record.
#pragma once

#include "core/store/Document.h"
#include "core/store/DocumentRecord.h"
#include "core/store/DocumentValidation.h"
#include "core/store/WatchSettings.h"
#include "platform/UrlSession.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <string>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace sentorix
{
class DocumentTable;
}

namespace sentorix::ui
{

// What the dialog works with besides the record: the table (read for the duplicate-name
// test), the DataFolder (for the name test and the FTP test's TempFile) and the FTP bounds.
struct DocumentDialogContext {
    const DocumentTable* table = nullptr;
    std::string dataFolder;
    SessionSettings sessionSettings;
};

// Keeps at most `maxBytes` bytes of UTF-8 in a box: a longer text (typed or pasted) is cut
// at the last whole character that fits.
void limitUtf8Bytes(QLineEdit* box, int maxBytes);
QString cutToUtf8Bytes(const QString& text, int maxBytes);

class DocumentDialog : public QDialog
{
    Q_OBJECT

public:
    DocumentDialog(DocumentDialogMode mode, int sourceIndex, DocumentDialogContext context,
                   QWidget* parent = nullptr);
    ~DocumentDialog() override;

    // Meaningful only after the dialog was applied.
    const DocumentRecord& stagedRecord() const { return m_staged; }
    const WatchSettings& stagedSettings() const { return m_stagedSettings; }
    // The settings the dialog started from (those of the record shown, the defaults for Add).
    const WatchSettings& initialSettings() const { return m_initialSettings; }

    // The page test of the Filters page: running, and the text it showed last.
    bool pageTestRunning() const { return m_pageRun != nullptr; }
    QString pageTestText() const;

    // The texts the FTP test has shown in the information area, in order.
    const QStringList& ftpTestTexts() const { return m_ftpTexts; }
    bool ftpTestRunning() const { return m_ftpRun != nullptr; }

    void done(int result) override;

    // Control ids of the dialog, kept as the "controlId" property of each control.
    enum ControlId {
        IdWebPage = 1003,
        IdWebFile = 1004,
        IdFtpFile = 1005,
        IdLocalFile = 1006,
        IdDisplayName = 1007,
        IdLocation = 1008,
        IdLocationButton = 1009,
        IdAccount = 1011,
        IdUserName = 1012,
        IdPassword = 1013,
        IdInformation = 1014,
        IdLocationLabel = 1015,
        IdCountString = 1025,
        IdMiddleStart = 1026,
        IdSimple = 1027,
        IdCount = 1028,
        IdMiddle = 1029,
        IdMiddleEnd = 1030,
        IdMiddleAnd = 1084,
        IdUserNameLabel = 1090,
        IdPasswordLabel = 1091,
        IdTabs = 1100,
        IdFiltersNote = 1101,
        IdCompareText = 1102,
        IdPartKind = 1103,
        IdPart = 1104,
        IdKeep = 1105,
        IdIgnore = 1106,
        IdIgnoreWhitespace = 1107,
        IdIgnoreNumbers = 1108,
        IdIgnoreCase = 1109,
        IdWhen = 1110,
        IdWhenText = 1111,
        IdRender = 1112,
        IdRenderNote = 1113,
        IdTestPage = 1114,
        IdTestResult = 1115,
        IdFollowPeriodic = 1120,
        IdEvery = 1121,
        IdEveryCount = 1122,
        IdEveryUnit = 1123,
        IdManual = 1124,
        IdTries = 1125,
        IdSound = 1126,
        IdSoundBrowse = 1127,
    };
    // The pages of the tab widget.
    enum Page { GeneralPage = 0, FiltersPage = 1, SchedulePage = 2 };
    QWidget* control(int id) const;

private:
    struct FtpRun;
    struct PageRun;

    void build();
    QWidget* buildFilters();
    QWidget* buildSchedule();
    void fillSettings(const WatchSettings& settings);
    WatchSettings settingsFromControls() const;
    bool filtersApply() const;
    void updateFilterControls();
    void updateScheduleControls();
    // Shows why the settings cannot be taken and focuses the field concerned; false then.
    bool checkSettings(const WatchSettings& settings);
    void startPageTest();
    void pageTestEnded(const QString& text);
    void endPageTest();
    void fillFrom(const Document& doc);
    DocumentKind chosenKind() const;
    MethodChoice chosenMethod() const;
    void presentKind(DocumentKind kind, bool showExample);
    void updateMethodControls();
    void updateAccountControls();
    void apply();
    void locationButtonClicked();
    void startFtpTest();
    void showFtpText(const QString& text);
    void ftpTestEnded();
    void endFtpTest();

    DocumentDialogMode m_mode;
    int m_sourceIndex;
    DocumentDialogContext m_context;
    DocumentRecord m_staged{};

    QRadioButton* m_kinds[4] = {};
    QLineEdit* m_displayName = nullptr;
    QLineEdit* m_location = nullptr;
    QLabel* m_locationLabel = nullptr;
    QPushButton* m_locationButton = nullptr;
    QLabel* m_information = nullptr;
    QCheckBox* m_account = nullptr;
    QLabel* m_userNameLabel = nullptr;
    QLineEdit* m_userName = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_password = nullptr;
    QRadioButton* m_simple = nullptr;
    QRadioButton* m_count = nullptr;
    QLineEdit* m_countString = nullptr;
    QRadioButton* m_middle = nullptr;
    QLineEdit* m_middleStart = nullptr;
    QLabel* m_middleAnd = nullptr;
    QLineEdit* m_middleEnd = nullptr;

    QTabWidget* m_tabs = nullptr;
    QLabel* m_filtersNote = nullptr;
    QWidget* m_textControls = nullptr;
    QCheckBox* m_compareText = nullptr;
    QComboBox* m_partKind = nullptr;
    QLineEdit* m_part = nullptr;
    QPlainTextEdit* m_keep = nullptr;
    QPlainTextEdit* m_ignore = nullptr;
    QCheckBox* m_ignoreWhitespace = nullptr;
    QCheckBox* m_ignoreNumbers = nullptr;
    QCheckBox* m_ignoreCase = nullptr;
    QComboBox* m_when = nullptr;
    QLineEdit* m_whenText = nullptr;
    QCheckBox* m_render = nullptr;
    QLabel* m_renderNote = nullptr;
    QPushButton* m_testPage = nullptr;
    QPlainTextEdit* m_testResult = nullptr;
    QRadioButton* m_followPeriodic = nullptr;
    QRadioButton* m_every = nullptr;
    QSpinBox* m_everyCount = nullptr;
    QComboBox* m_everyUnit = nullptr;
    QRadioButton* m_manual = nullptr;
    QSpinBox* m_tries = nullptr;
    QLineEdit* m_sound = nullptr;
    QPushButton* m_soundBrowse = nullptr;
    WatchSettings m_initialSettings;
    WatchSettings m_stagedSettings;
    std::shared_ptr<PageRun> m_pageRun;

    std::shared_ptr<FtpRun> m_ftpRun;
    QStringList m_ftpTexts;
};

// Shows the dialog modally over `parent`; returns 1 with `staged` filled when applied, 0 when
// cancelled. When `settings` is given it receives the watch settings applied, and
// `settingsChanged` whether they differ from those the dialog started from.
int runDocumentDialog(QWidget* parent, DocumentDialogMode mode, int sourceIndex,
                      const DocumentDialogContext& context, DocumentRecord& staged,
                      WatchSettings* settings = nullptr, bool* settingsChanged = nullptr);

// The four-line example the information area shows for a kind.
QString kindExample(DocumentKind kind);

} // namespace sentorix::ui
