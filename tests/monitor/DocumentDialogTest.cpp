// The document properties dialog, driven as a user would: the three modes, the per-kind
// presentation, the order of Apply's refusals, the staged record, the box limits, and the
// button beside the address for each kind (the FTP test against the real FTP peer).
#include "monitor/dialogs/DocumentDialog.h"

#include "common/FixedText.h"
#include "core/check/FtpConnectionTest.h"
#include "core/store/DocumentTable.h"
#include "core/text/TextRules.h"
#include "monitor/dialogs/DesktopOpen.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <QElapsedTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentorix::ui
{
namespace
{

using Id = DocumentDialog::ControlId;

DocumentRecord makeRecord(DocumentKind kind, const std::string& name, const std::string& location)
{
    DocumentRecord record{};
    record.kind = static_cast<int32_t>(kind);
    setFieldText(record.displayName, name);
    setFieldText(record.location, location);
    record.status = static_cast<int32_t>(DocumentStatus::Checked);
    return record;
}

class DocumentDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBox::clearAsked();
        MessageBox::setDefaultAnswer(QMessageBox::Ok);
        DialogRunner::clearHandlers();
        DesktopOpen::setRecording(true);
        DesktopOpen::clearOpened();
        context.table = &table;
        context.dataFolder = dataDir.path();
        context.sessionSettings.bounds.connectTimeoutMs = 3000;
        context.sessionSettings.bounds.stallSeconds = 3;
    }
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(10000); }

    std::unique_ptr<DocumentDialog> open(DocumentDialogMode mode, int source = -1)
    {
        auto dialog = std::make_unique<DocumentDialog>(mode, source, context);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    int put(const DocumentRecord& record)
    {
        const int slot = table.findFreeSlot();
        table.put(slot, record);
        return slot;
    }

    template <typename T> static T* get(const DocumentDialog& d, int id)
    {
        T* widget = qobject_cast<T*>(d.control(id));
        EXPECT_NE(widget, nullptr) << "control " << id;
        return widget;
    }
    static void type(const DocumentDialog& d, int id, const QString& text)
    {
        QLineEdit* box = get<QLineEdit>(d, id);
        box->clear();
        QTest::keyClicks(box, text);
    }
    static void click(const DocumentDialog& d, int id)
    {
        QAbstractButton* button = get<QAbstractButton>(d, id);
        ASSERT_TRUE(button->isEnabled()) << "control " << id;
        // A check box or radio button takes clicks on its indicator and text only, which may
        // be far from the middle of a wide one.
        const bool indicator =
            qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
        QTest::mouseClick(button, Qt::LeftButton, {},
                          indicator ? QPoint(6, button->height() / 2) : QPoint());
    }
    static bool enabled(const DocumentDialog& d, int id) { return d.control(id)->isEnabled(); }
    static QString lastMessage()
    {
        return MessageBox::asked().empty() ? QString() : MessageBox::asked().back().text;
    }

    test::TempDir dataDir;
    DocumentTable table{8};
    DocumentDialogContext context;
};

TEST_F(DocumentDialogTest, EachModeHasItsTitleAndAddStartsAsAnEmptyWebPage)
{
    const int source = put(makeRecord(DocumentKind::WebFile, "Zip", "http://h/a.zip"));
    const struct {
        DocumentDialogMode mode;
        const char* title;
    } modes[] = {{DocumentDialogMode::Add, "Add Document"},
                 {DocumentDialogMode::Properties, "Document Properties"},
                 {DocumentDialogMode::Copy, "Copy Document"}};
    for (const auto& m : modes) {
        auto d = open(m.mode, source);
        EXPECT_EQ(d->windowTitle(), m.title);
    }

    auto d = open(DocumentDialogMode::Add);
    EXPECT_TRUE(get<QRadioButton>(*d, Id::IdWebPage)->isChecked());
    EXPECT_TRUE(get<QRadioButton>(*d, Id::IdSimple)->isChecked());
    EXPECT_EQ(get<QLabel>(*d, Id::IdInformation)->text(), kindExample(DocumentKind::WebPage));
    for (int id : {Id::IdSimple, Id::IdCount, Id::IdMiddle})
        EXPECT_TRUE(enabled(*d, id)) << id;
    for (int id : {Id::IdCountString, Id::IdMiddleStart, Id::IdMiddleEnd, Id::IdMiddleAnd,
                   Id::IdUserName, Id::IdPassword, Id::IdUserNameLabel, Id::IdPasswordLabel})
        EXPECT_FALSE(enabled(*d, id)) << id;
    EXPECT_FALSE(get<QCheckBox>(*d, Id::IdAccount)->isChecked());
    EXPECT_TRUE(get<QLineEdit>(*d, Id::IdDisplayName)->text().isEmpty());
    EXPECT_TRUE(get<QLineEdit>(*d, Id::IdLocation)->text().isEmpty());

    const struct {
        int id;
        const char* text;
    } texts[] = {{Id::IdWebPage, "Web Page"},
                 {Id::IdWebFile, "Web File"},
                 {Id::IdFtpFile, "FTP File"},
                 {Id::IdLocalFile, "Local File"},
                 {Id::IdAccount, "Account"},
                 {Id::IdUserNameLabel, "Username:"},
                 {Id::IdPasswordLabel, "Password:"},
                 {Id::IdSimple, "Simple Comparison"},
                 {Id::IdCount, "Count for a Specific String:"},
                 {Id::IdMiddle, "Middle String Comparison between "},
                 {Id::IdMiddleAnd, "and"},
                 {Id::IdLocationLabel, "URL:"},
                 {Id::IdLocationButton, "&Open..."},
                 {1, "Apply"},
                 {2, "Cancel"}};
    for (const auto& t : texts) {
        QWidget* w = d->control(t.id);
        ASSERT_NE(w, nullptr) << t.id;
        const QString text = qobject_cast<QAbstractButton*>(w)
                                 ? qobject_cast<QAbstractButton*>(w)->text()
                                 : qobject_cast<QLabel*>(w)->text();
        EXPECT_EQ(text, t.text) << t.id;
    }
    EXPECT_EQ(get<QLineEdit>(*d, Id::IdPassword)->echoMode(), QLineEdit::Password);
}

TEST_F(DocumentDialogTest, EachKindSetsTheButtonLabelExampleAndEnabling)
{
    auto d = open(DocumentDialogMode::Add);
    click(*d, Id::IdAccount);
    const struct {
        int id;
        DocumentKind kind;
        const char* button;
        const char* label;
        bool methods;
        bool account;
    } kinds[] = {
        {Id::IdWebFile, DocumentKind::WebFile, "&Open...", "URL:", false, true},
        {Id::IdFtpFile, DocumentKind::FtpFile, "&Connect...", "URL:", false, true},
        {Id::IdLocalFile, DocumentKind::LocalFile, "&Browse...", "Local Path:", false, false},
        {Id::IdWebPage, DocumentKind::WebPage, "&Open...", "URL:", true, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.button);
        click(*d, k.id);
        EXPECT_EQ(get<QPushButton>(*d, Id::IdLocationButton)->text(), k.button);
        EXPECT_EQ(get<QLabel>(*d, Id::IdLocationLabel)->text(), k.label);
        EXPECT_EQ(get<QLabel>(*d, Id::IdInformation)->text(), kindExample(k.kind));
        for (int id : {Id::IdSimple, Id::IdCount, Id::IdMiddle})
            EXPECT_EQ(enabled(*d, id), k.methods) << id;
        EXPECT_EQ(enabled(*d, Id::IdAccount), k.account);
        for (int id : {Id::IdUserName, Id::IdPassword, Id::IdUserNameLabel, Id::IdPasswordLabel})
            EXPECT_EQ(enabled(*d, id), k.account) << id;
        // A checked "Account" stays checked, greyed under Local File.
        EXPECT_TRUE(get<QCheckBox>(*d, Id::IdAccount)->isChecked());
    }

    const QStringList examples = {
        kindExample(DocumentKind::WebPage), kindExample(DocumentKind::WebFile),
        kindExample(DocumentKind::FtpFile), kindExample(DocumentKind::LocalFile)};
    for (const QString& example : examples) {
        const QStringList lines = example.split('\n');
        ASSERT_EQ(lines.size(), 4) << example.toStdString();
        EXPECT_TRUE(lines[0].isEmpty());
        EXPECT_TRUE(lines[1].startsWith(" e.g.  "));
        EXPECT_TRUE(lines[2].isEmpty());
        EXPECT_TRUE(lines[3].startsWith(' '));
    }
    EXPECT_EQ(examples[1].split('\n')[1], " e.g.  Sentorix program file");
    EXPECT_TRUE(examples[2].endsWith("/pub/project.zip"));
    EXPECT_EQ(examples[3].split('\n')[1], " e.g.  System log file of your PC");
    EXPECT_EQ(examples[3].split('\n')[3], " C:\\Logfiles\\System.log");
}

// A screen reader names each box by the label before it (the location's label follows the
// kind), and the method boxes by what they hold; none by the title of its group.
TEST_F(DocumentDialogTest, EachBoxIsNamedByItsLabelForScreenReaders)
{
    const struct {
        int kind;
        const char* location;
    } kinds[] = {{Id::IdWebPage, "URL:"},
                 {Id::IdWebFile, "URL:"},
                 {Id::IdFtpFile, "URL:"},
                 {Id::IdLocalFile, "Local Path:"}};
    auto d = open(DocumentDialogMode::Add);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.location);
        click(*d, k.kind);
        const std::pair<int, QString> boxes[] = {
            {Id::IdDisplayName, "Display Name:"},
            {Id::IdLocation, k.location},
            {Id::IdUserName, "Username:"},
            {Id::IdPassword, "Password:"},
            {Id::IdCountString, "String to count"},
            {Id::IdMiddleStart, "Start of the middle string"},
            {Id::IdMiddleEnd, "End of the middle string"},
        };
        for (const auto& [id, name] : boxes) {
            QAccessibleInterface* accessible =
                QAccessible::queryAccessibleInterface(d->control(id));
            ASSERT_NE(accessible, nullptr) << id;
            EXPECT_EQ(accessible->text(QAccessible::Name), name) << id;
        }
    }
}

TEST_F(DocumentDialogTest, MethodAndAccountClicksEnableTheirBoxes)
{
    auto d = open(DocumentDialogMode::Add);
    click(*d, Id::IdCount);
    EXPECT_TRUE(enabled(*d, Id::IdCountString));
    for (int id : {Id::IdMiddleStart, Id::IdMiddleEnd, Id::IdMiddleAnd})
        EXPECT_FALSE(enabled(*d, id)) << id;
    click(*d, Id::IdMiddle);
    EXPECT_FALSE(enabled(*d, Id::IdCountString));
    for (int id : {Id::IdMiddleStart, Id::IdMiddleEnd, Id::IdMiddleAnd})
        EXPECT_TRUE(enabled(*d, id)) << id;
    click(*d, Id::IdSimple);
    for (int id : {Id::IdCountString, Id::IdMiddleStart, Id::IdMiddleEnd, Id::IdMiddleAnd})
        EXPECT_FALSE(enabled(*d, id)) << id;

    click(*d, Id::IdAccount);
    for (int id : {Id::IdUserName, Id::IdPassword, Id::IdUserNameLabel, Id::IdPasswordLabel})
        EXPECT_TRUE(enabled(*d, id)) << id;
    click(*d, Id::IdAccount);
    for (int id : {Id::IdUserName, Id::IdPassword, Id::IdUserNameLabel, Id::IdPasswordLabel})
        EXPECT_FALSE(enabled(*d, id)) << id;

    // Switching kinds keeps the boxes and the chosen method.
    click(*d, Id::IdCount);
    type(*d, Id::IdCountString, "needle");
    click(*d, Id::IdWebFile);
    EXPECT_FALSE(enabled(*d, Id::IdCountString));
    EXPECT_TRUE(get<QRadioButton>(*d, Id::IdCount)->isChecked());
    click(*d, Id::IdWebPage);
    EXPECT_TRUE(enabled(*d, Id::IdCountString));
    EXPECT_EQ(get<QLineEdit>(*d, Id::IdCountString)->text(), "needle");
}

TEST_F(DocumentDialogTest, PropertiesAndCopyOpenOnTheRecord)
{
    DocumentRecord middle = makeRecord(DocumentKind::WebPage, "News", "http://h/news");
    middle.middleMode = 1;
    setFieldText(middle.middleStart, "<b>");
    setFieldText(middle.middleEnd, "</b>");
    middle.useAccount = 1;
    setFieldText(middle.userName, "anna");
    setFieldText(middle.password, "s3cret");
    const int news = put(middle);
    DocumentRecord count = makeRecord(DocumentKind::WebPage, "Count", "http://h/c");
    count.countMode = 1;
    setFieldText(count.countString, "needle");
    const int counted = put(count);
    const int local = put(makeRecord(DocumentKind::LocalFile, "Log", "/var/log/x.log"));

    for (DocumentDialogMode mode : {DocumentDialogMode::Properties, DocumentDialogMode::Copy}) {
        auto d = open(mode, news);
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdDisplayName)->text(), "News");
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdLocation)->text(), "http://h/news");
        EXPECT_TRUE(get<QRadioButton>(*d, Id::IdMiddle)->isChecked());
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdMiddleStart)->text(), "<b>");
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdMiddleEnd)->text(), "</b>");
        EXPECT_TRUE(enabled(*d, Id::IdMiddleStart));
        EXPECT_FALSE(enabled(*d, Id::IdCountString));
        EXPECT_TRUE(get<QCheckBox>(*d, Id::IdAccount)->isChecked());
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdUserName)->text(), "anna");
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdPassword)->text(), "s3cret");
        EXPECT_TRUE(enabled(*d, Id::IdPassword));
        // No example until a kind is chosen.
        EXPECT_TRUE(get<QLabel>(*d, Id::IdInformation)->text().isEmpty());
    }

    auto c = open(DocumentDialogMode::Properties, counted);
    EXPECT_TRUE(get<QRadioButton>(*c, Id::IdCount)->isChecked());
    EXPECT_EQ(get<QLineEdit>(*c, Id::IdCountString)->text(), "needle");
    EXPECT_FALSE(get<QCheckBox>(*c, Id::IdAccount)->isChecked());
    EXPECT_FALSE(enabled(*c, Id::IdUserName));

    auto l = open(DocumentDialogMode::Properties, local);
    EXPECT_TRUE(get<QRadioButton>(*l, Id::IdLocalFile)->isChecked());
    EXPECT_EQ(get<QPushButton>(*l, Id::IdLocationButton)->text(), "&Browse..");
    EXPECT_EQ(get<QLabel>(*l, Id::IdLocationLabel)->text(), "Local Path:");
    EXPECT_FALSE(enabled(*l, Id::IdAccount));
    EXPECT_FALSE(enabled(*l, Id::IdSimple));
    click(*l, Id::IdLocalFile);
    EXPECT_EQ(get<QPushButton>(*l, Id::IdLocationButton)->text(), "&Browse...");
    EXPECT_EQ(get<QLabel>(*l, Id::IdInformation)->text(), kindExample(DocumentKind::LocalFile));
}

// Each row fills the dialog so that exactly one step fails; the rows follow Apply's order, and
// each row's input would also fail every later row's step, so a step checked too late shows
// the wrong message.
TEST_F(DocumentDialogTest, ApplyRefusesInItsOrderAndLeavesTheDialogOpen)
{
    put(makeRecord(DocumentKind::WebPage, "Taken", "http://h/"));
    put(makeRecord(DocumentKind::WebPage, "Bad:Name", "http://h/"));
    const QString invalid = QString::fromLatin1(kInvalidNameMessage);
    const struct {
        const char* what;
        int kind;
        int method;
        bool account;
        const char* user;
        const char* password;
        const char* location;
        const char* name;
        const char* message;
    } cases[] = {
        // clang-format off
        {"count without string", Id::IdWebPage, Id::IdCount, true, "", "", "", "", "Please enter the string for count."},
        {"middle without end", Id::IdWebPage, Id::IdMiddle, true, "", "", "", "", "Please enter the string."},
        {"account without user", Id::IdWebPage, Id::IdSimple, true, "", "p", "", "", "Please enter the username."},
        {"account without password", Id::IdWebPage, Id::IdSimple, true, "u", "", "", "", "Please enter the password."},
        {"ftp without path", Id::IdFtpFile, Id::IdCount, false, "", "", "", "", "Please enter the file path."},
        {"local without path", Id::IdLocalFile, Id::IdCount, false, "", "", "", "", "Please enter the file path."},
        {"web file without address", Id::IdWebFile, Id::IdCount, false, "", "", "", "", "Please enter the URL or server address of the document."},
        {"no name", Id::IdWebPage, Id::IdSimple, false, "", "", "h/", "", "Please enter the document name."},
        {"duplicate in other case", Id::IdWebPage, Id::IdSimple, false, "", "", "h/", "tAKEN", "Same document name already exist. Please use another name."},
        {"duplicate before invalid", Id::IdWebPage, Id::IdSimple, false, "", "", "h/", "bad:NAME", "Same document name already exist. Please use another name."},
        {"colon", Id::IdWebPage, Id::IdSimple, false, "", "", "h/", "a:b", nullptr},
        {"question mark", Id::IdWebPage, Id::IdSimple, false, "", "", "h/", "a?b", nullptr},
        {"double quote", Id::IdWebPage, Id::IdSimple, false, "", "", "h/", "a\"b", nullptr},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBox::clearAsked();
        auto d = open(DocumentDialogMode::Add);
        click(*d, c.kind);
        if (enabled(*d, c.method))
            click(*d, c.method);
        else {
            click(*d, Id::IdWebPage);
            click(*d, c.method);
            click(*d, c.kind);
        }
        if (c.method == Id::IdMiddle)
            type(*d, Id::IdMiddleStart, "start");
        if (c.account) {
            click(*d, Id::IdAccount);
            type(*d, Id::IdUserName, c.user);
            type(*d, Id::IdPassword, c.password);
        }
        type(*d, Id::IdLocation, c.location);
        type(*d, Id::IdDisplayName, c.name);
        click(*d, 1);
        ASSERT_EQ(MessageBox::asked().size(), 1u);
        EXPECT_EQ(MessageBox::asked()[0].text, c.message ? QString(c.message) : invalid);
        EXPECT_EQ(MessageBox::asked()[0].icon, QMessageBox::Information);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdDisplayName)->text(), c.name);
        EXPECT_EQ(get<QLineEdit>(*d, Id::IdLocation)->text(), c.location);
    }
    EXPECT_EQ(invalid, "Invalid document name. Please do not use the following characters:\n\n"
                       "\\ / : * ? \" < > |");
}

TEST_F(DocumentDialogTest, ApplyBuildsTheStagedRecord)
{
    // A Web File keeps no method although count was chosen before the switch.
    {
        auto d = open(DocumentDialogMode::Add);
        click(*d, Id::IdCount);
        type(*d, Id::IdCountString, "needle");
        click(*d, Id::IdWebFile);
        type(*d, Id::IdLocation, "http://h/x.zip?q=s://y");
        type(*d, Id::IdDisplayName, "Zip (new)");
        click(*d, 1);
        EXPECT_TRUE(MessageBox::asked().empty());
        EXPECT_EQ(d->result(), QDialog::Accepted);
        const DocumentRecord& r = d->stagedRecord();
        EXPECT_EQ(r.kind, 1);
        EXPECT_EQ(r.countMode, 0);
        EXPECT_EQ(r.middleMode, 0);
        EXPECT_EQ(fieldText(r.countString), "");
        EXPECT_EQ(fieldText(r.location), "https://h/x.zip?q=s://y");
        EXPECT_EQ(fieldText(r.displayName), "Zip (new)");
        EXPECT_EQ(r.status, static_cast<int32_t>(DocumentStatus::Waiting));
        EXPECT_EQ(fieldText(r.lastCheck), "");
        EXPECT_EQ(r.lastCount, 0);
    }
    // A Web Page switched from count back to simple stores no count string; an account under
    // Local File still counts.
    {
        auto d = open(DocumentDialogMode::Add);
        click(*d, Id::IdCount);
        type(*d, Id::IdCountString, "needle");
        click(*d, Id::IdSimple);
        click(*d, Id::IdAccount);
        type(*d, Id::IdUserName, "anna");
        type(*d, Id::IdPassword, "pw");
        type(*d, Id::IdLocation, "HTTPS://h/p");
        type(*d, Id::IdDisplayName, "Page");
        click(*d, 1);
        const DocumentRecord& r = d->stagedRecord();
        EXPECT_EQ(r.countMode, 0);
        EXPECT_EQ(fieldText(r.countString), "");
        EXPECT_EQ(r.useAccount, 1);
        EXPECT_EQ(fieldText(r.userName), "anna");
        EXPECT_EQ(fieldText(r.password), "pw");
        EXPECT_EQ(fieldText(r.location), "https://h/p");
    }
    {
        auto d = open(DocumentDialogMode::Add);
        click(*d, Id::IdMiddle);
        type(*d, Id::IdMiddleStart, "<a>");
        type(*d, Id::IdMiddleEnd, "</a>");
        type(*d, Id::IdLocation, "ftp://h/p");
        type(*d, Id::IdDisplayName, "Mid");
        click(*d, 1);
        const DocumentRecord& r = d->stagedRecord();
        EXPECT_EQ(r.middleMode, 1);
        EXPECT_EQ(fieldText(r.middleStart), "<a>");
        EXPECT_EQ(fieldText(r.middleEnd), "</a>");
        EXPECT_EQ(fieldText(r.location), "http://h/p");
        EXPECT_EQ(r.useAccount, 0);
    }
    {
        auto d = open(DocumentDialogMode::Add);
        click(*d, Id::IdAccount);
        click(*d, Id::IdLocalFile);
        type(*d, Id::IdLocation, "/tmp/x.log");
        type(*d, Id::IdDisplayName, "Log");
        click(*d, 1);
        ASSERT_EQ(MessageBox::asked().size(), 1u);
        EXPECT_EQ(MessageBox::asked()[0].text, "Please enter the username.");
    }
}

TEST_F(DocumentDialogTest, CopyCountsItsSourceAsADuplicatePropertiesDoesNot)
{
    const int source = put(makeRecord(DocumentKind::WebPage, "Home", "http://h/"));
    auto copy = open(DocumentDialogMode::Copy, source);
    click(*copy, 1);
    EXPECT_EQ(lastMessage(), "Same document name already exist. Please use another name.");
    EXPECT_TRUE(copy->isVisible());

    MessageBox::clearAsked();
    auto same = open(DocumentDialogMode::Properties, source);
    click(*same, 1);
    EXPECT_TRUE(MessageBox::asked().empty());
    EXPECT_EQ(same->result(), QDialog::Accepted);

    auto otherCase = open(DocumentDialogMode::Properties, source);
    type(*otherCase, Id::IdDisplayName, "HOME");
    click(*otherCase, 1);
    EXPECT_TRUE(MessageBox::asked().empty());
    EXPECT_EQ(fieldText(otherCase->stagedRecord().displayName), "HOME");

    DocumentRecord staged{};
    DialogRunner::setNextHandler([](QDialog& d) {
        auto& dialog = static_cast<DocumentDialog&>(d);
        type(dialog, Id::IdDisplayName, "Home 2");
        click(dialog, 1);
    });
    EXPECT_EQ(runDocumentDialog(nullptr, DocumentDialogMode::Copy, source, context, staged), 1);
    EXPECT_EQ(fieldText(staged.displayName), "Home 2");
    EXPECT_EQ(fieldText(staged.location), "http://h/");
    DialogRunner::setNextHandler([](QDialog& d) { click(static_cast<DocumentDialog&>(d), 2); });
    EXPECT_EQ(runDocumentDialog(nullptr, DocumentDialogMode::Add, -1, context, staged), 0);
}

TEST_F(DocumentDialogTest, BoxesTakeAtMostTheirBytesOfUtf8AndNeverCutACharacter)
{
    auto d = open(DocumentDialogMode::Add);
    QLineEdit* name = get<QLineEdit>(*d, Id::IdDisplayName);
    name->setText(QString(600, 'a'));
    EXPECT_EQ(name->text().size(), 511);
    name->setText(QString(300, QChar(0xE9))); // two bytes each
    EXPECT_EQ(name->text().toUtf8().size(), 510);
    EXPECT_EQ(name->text(), QString(255, QChar(0xE9)));
    name->setText("a" + QString(300, QChar(0xE9)));
    EXPECT_EQ(name->text().toUtf8().size(), 511);
    // Four-byte characters are two UTF-16 units: never one half of one.
    QString emoji;
    for (int i = 0; i < 200; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    name->setText(emoji);
    EXPECT_EQ(name->text().toUtf8().size(), 508);
    EXPECT_EQ(QString::fromUtf8(name->text().toUtf8()), name->text());

    QLineEdit* count = get<QLineEdit>(*d, Id::IdCountString);
    count->setText(QString(600, 'b'));
    EXPECT_EQ(count->text().size(), 510);
    for (int id : {Id::IdLocation, Id::IdUserName, Id::IdPassword}) {
        get<QLineEdit>(*d, id)->setText(QString(600, 'c'));
        EXPECT_EQ(get<QLineEdit>(*d, id)->text().size(), 511) << id;
    }
    for (int id : {Id::IdMiddleStart, Id::IdMiddleEnd}) {
        get<QLineEdit>(*d, id)->setText(QString(600, 'c'));
        EXPECT_EQ(get<QLineEdit>(*d, id)->text().size(), 510) << id;
    }
    // Typing past the limit adds nothing.
    name->setText(QString(510, 'a'));
    name->end(false);
    QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString(QChar(0xE9)), Qt::NoModifier);
    EXPECT_EQ(name->text(), QString(510, 'a'));
}

TEST_F(DocumentDialogTest, ANameTestNeverTouchesAnExistingFile)
{
    const std::string existing = dataDir.file("Kept.content");
    test::writeFile(existing, "stored content");
    EXPECT_TRUE(isUsableDocumentName("Kept", dataDir.path()));
    EXPECT_EQ(test::readFile(existing), "stored content");
    EXPECT_TRUE(isUsableDocumentName("With blanks (and parentheses)", dataDir.path()));
    for (const char* bad : {"a\\b", "a/b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b"})
        EXPECT_FALSE(isUsableDocumentName(bad, dataDir.path())) << bad;
    // Only the kept file is left: no scratch file or folder stays behind.
    EXPECT_EQ(test::listFolder(dataDir.path()), std::vector<std::string>{"Kept.content"});
}

TEST_F(DocumentDialogTest, OpenHandsTheBrowserTheAddressWithoutTheLogin)
{
    auto d = open(DocumentDialogMode::Add);
    click(*d, Id::IdLocationButton);
    EXPECT_EQ(lastMessage(), "Please enter the URL or server address of the document.");
    EXPECT_TRUE(DesktopOpen::opened().empty());

    click(*d, Id::IdAccount);
    type(*d, Id::IdLocation, "www.example.org/private");
    MessageBox::clearAsked();
    click(*d, Id::IdLocationButton);
    EXPECT_EQ(lastMessage(), "Please enter the username.");
    type(*d, Id::IdUserName, "anna");
    type(*d, Id::IdPassword, "s3cret");
    MessageBox::clearAsked();
    click(*d, Id::IdLocationButton);
    EXPECT_TRUE(MessageBox::asked().empty());
    ASSERT_EQ(DesktopOpen::opened().size(), 1u);
    EXPECT_EQ(DesktopOpen::opened()[0].toString(), "http://www.example.org/private");

    // A login typed into the address itself is not handed out either.
    DesktopOpen::clearOpened();
    click(*d, Id::IdAccount);
    type(*d, Id::IdLocation, "https://bob:hunter2@www.example.org/x");
    click(*d, Id::IdLocationButton);
    ASSERT_EQ(DesktopOpen::opened().size(), 1u);
    EXPECT_EQ(DesktopOpen::opened()[0].toString(), "https://www.example.org/x");
    EXPECT_FALSE(DesktopOpen::opened()[0].toString().contains("hunter2"));
}

TEST_F(DocumentDialogTest, BrowseStartsAtHomeAndTakesTheChosenFile)
{
    auto d = open(DocumentDialogMode::Add);
    click(*d, Id::IdLocalFile);
    FileDialog::setNextFileName("/srv/logs/system.log");
    click(*d, Id::IdLocationButton);
    EXPECT_EQ(FileDialog::lastStartPath(), QDir::homePath());
    EXPECT_EQ(get<QLineEdit>(*d, Id::IdLocation)->text(), "/srv/logs/system.log");
    FileDialog::setNextFileName("");
    click(*d, Id::IdLocationButton);
    EXPECT_EQ(get<QLineEdit>(*d, Id::IdLocation)->text(), "/srv/logs/system.log");
}

// A port on 127.0.0.1 where nothing listens.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class FtpTestDialogTest : public DocumentDialogTest
{
protected:
    void SetUp() override
    {
        DocumentDialogTest::SetUp();
        ::mkdir((root.path() + "/pub").c_str(), 0700);
        test::writeFile(root.file("pub/project.zip"), "zip bytes");
        test::writeFile(root.file("top.txt"), "top");
        ASSERT_TRUE(server.start());
    }

    // Runs the test for `location` and waits until the button is enabled again.
    std::unique_ptr<DocumentDialog> connect(const std::string& location, bool account = false,
                                            const char* password = "pw")
    {
        auto d = open(DocumentDialogMode::Add);
        click(*d, Id::IdFtpFile);
        if (account) {
            click(*d, Id::IdAccount);
            type(*d, Id::IdUserName, "user");
            type(*d, Id::IdPassword, password);
        }
        type(*d, Id::IdLocation, QString::fromStdString(location));
        click(*d, Id::IdLocationButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return enabled(*d, Id::IdLocationButton); }, 15000));
        return d;
    }
    std::string at(const std::string& path) const
    {
        return "127.0.0.1:" + std::to_string(server.port()) + path;
    }
    std::vector<std::string> tempFiles() const
    {
        std::vector<std::string> found;
        for (const std::string& name : test::listFolder(dataDir.path()))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
                found.push_back(name);
        return found;
    }

    test::TempDir root;
    test::PeerProcess server{"ftp_server.py",
                             {"--root", root.path(), "--user", "user", "--password", "pw"}};
};

TEST_F(FtpTestDialogTest, EveryStepIsShownAsItPasses)
{
    const QStringList success = {kFtpConnecting, kFtpConnected, kFtpChanging,
                                 kFtpChanged,    kFtpGetting,   kFtpGot};
    const struct {
        const char* what;
        std::string location;
        bool account;
        const char* password;
        QStringList texts;
    } cases[] = {
        {"anonymous, with a directory", at("/pub/project.zip"), false, "", success},
        {"account, scheme typed", "ftp://" + at("/pub/project.zip"), true, "pw", success},
        {"file directly under the server",
         at("/top.txt"),
         false,
         "",
         {kFtpConnecting, kFtpConnected, kFtpGetting, kFtpGot}},
        {"wrong directory",
         at("/nowhere/project.zip"),
         false,
         "",
         {kFtpConnecting, kFtpConnected, kFtpChanging, kFtpChangeFailed}},
        {"missing file",
         at("/pub/missing.zip"),
         false,
         "",
         {kFtpConnecting, kFtpConnected, kFtpChanging, kFtpChanged, kFtpGetting, kFtpGetFailed}},
        {"wrong password",
         at("/pub/project.zip"),
         true,
         "wrong",
         {kFtpConnecting, kFtpConnectFailed}},
        {"unreachable server",
         "127.0.0.1:" + std::to_string(closedPort()) + "/pub/project.zip",
         false,
         "",
         {kFtpConnecting, kFtpConnectFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = connect(c.location, c.account, c.password);
        EXPECT_EQ(d->ftpTestTexts(), c.texts);
        EXPECT_EQ(get<QLabel>(*d, Id::IdInformation)->text(), c.texts.back());
        EXPECT_TRUE(MessageBox::asked().empty());
        EXPECT_TRUE(tempFiles().empty());
    }
}

TEST_F(FtpTestDialogTest, AnAddressItCannotSplitIsRefusedWithTheButtonLeftEnabled)
{
    const struct {
        const char* location;
        const char* message;
    } cases[] = {{"", "Please enter the URL or server address of the document."},
                 {"serverwithoutslash", "Invalid FTP address. Please check again."}};
    for (const auto& c : cases) {
        MessageBox::clearAsked();
        auto d = open(DocumentDialogMode::Add);
        click(*d, Id::IdFtpFile);
        type(*d, Id::IdLocation, c.location);
        click(*d, Id::IdLocationButton);
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_TRUE(enabled(*d, Id::IdLocationButton));
        EXPECT_TRUE(d->ftpTestTexts().empty());
    }
}

TEST_F(FtpTestDialogTest, TheDialogAnswersWhileATestWaitsAndClosingItEndsTheTest)
{
    // A server that takes the connection and never greets: the test waits in its first step.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    context.sessionSettings.bounds.connectTimeoutMs = 60000;
    context.sessionSettings.bounds.stallSeconds = 60;

    auto d = open(DocumentDialogMode::Add);
    click(*d, Id::IdFtpFile);
    type(*d, Id::IdLocation, QString("127.0.0.1:%1/pub/project.zip").arg(ntohs(address.sin_port)));
    click(*d, Id::IdLocationButton);
    EXPECT_FALSE(enabled(*d, Id::IdLocationButton));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return get<QLabel>(*d, Id::IdInformation)->text() == kFtpConnecting; }, 5000));
    // The user can go on typing meanwhile.
    type(*d, Id::IdDisplayName, "Project");
    EXPECT_EQ(get<QLineEdit>(*d, Id::IdDisplayName)->text(), "Project");
    EXPECT_TRUE(d->ftpTestRunning());
    EXPECT_FALSE(enabled(*d, Id::IdLocationButton));

    QElapsedTimer timer;
    timer.start();
    click(*d, 2);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->ftpTestRunning());
    d.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(tempFiles().empty());
    ::close(fd);
}

// The Filters page, driven by clicks and keys: which documents it applies to, what Apply
// refuses (the library's sentence, the dialog left open on the field concerned), and its Test
// button against a real HTTP server.
class FiltersPageTest : public DocumentDialogTest
{
protected:
    static void showPage(const DocumentDialog& d, int page)
    {
        QTabBar* bar = get<QTabWidget>(d, Id::IdTabs)->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
        ASSERT_EQ(get<QTabWidget>(d, Id::IdTabs)->currentIndex(), page);
    }
    static void typeLines(const DocumentDialog& d, int id, const QStringList& lines)
    {
        QPlainTextEdit* box = get<QPlainTextEdit>(d, id);
        box->clear();
        box->setFocus();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClicks(box, lines[i]);
        }
    }
    // Chooses the item `index` of a closed combo box by arrow keys.
    static void choose(const DocumentDialog& d, int id, int index)
    {
        QComboBox* box = get<QComboBox>(d, id);
        box->setFocus();
        while (box->currentIndex() > index)
            QTest::keyClick(box, Qt::Key_Up);
        while (box->currentIndex() < index)
            QTest::keyClick(box, Qt::Key_Down);
    }
};

TEST_F(FiltersPageTest, OnlyAWholeWebPageIsFilteredAndTheNoteSaysWhy)
{
    auto d = open(DocumentDialogMode::Add);
    showPage(*d, DocumentDialog::FiltersPage);
    EXPECT_FALSE(get<QLabel>(*d, Id::IdFiltersNote)->isVisible());
    EXPECT_TRUE(enabled(*d, Id::IdCompareText));
    EXPECT_FALSE(enabled(*d, Id::IdPart)) << "until the text is compared";
    click(*d, Id::IdCompareText);
    EXPECT_TRUE(enabled(*d, Id::IdPart));
    EXPECT_TRUE(enabled(*d, Id::IdTestPage));
    EXPECT_FALSE(enabled(*d, Id::IdWhenText));
    choose(*d, Id::IdWhen, 3); // this text appears
    EXPECT_TRUE(enabled(*d, Id::IdWhenText));
    choose(*d, Id::IdWhen, 1); // lines were added
    EXPECT_FALSE(enabled(*d, Id::IdWhenText));

    const struct {
        int control; // the kind or method clicked on the General page
        const char* note;
    } cases[] = {
        {Id::IdCount, "Filters apply to the Simple Comparison only"},
        {Id::IdMiddle, "Filters apply to the Simple Comparison only"},
        {Id::IdFtpFile, "Filters apply to web pages only"},
        {Id::IdLocalFile, "Filters apply to web pages only"},
    };
    for (const auto& c : cases) {
        showPage(*d, DocumentDialog::GeneralPage);
        click(*d, Id::IdWebPage);
        click(*d, Id::IdSimple);
        click(*d, c.control);
        showPage(*d, DocumentDialog::FiltersPage);
        QLabel* note = get<QLabel>(*d, Id::IdFiltersNote);
        EXPECT_TRUE(note->isVisible()) << c.note;
        EXPECT_TRUE(note->text().startsWith(c.note)) << note->text().toStdString();
        EXPECT_FALSE(enabled(*d, Id::IdCompareText)) << c.note;
        EXPECT_FALSE(enabled(*d, Id::IdPart)) << c.note;
        EXPECT_FALSE(enabled(*d, Id::IdTestPage)) << c.note;
    }
}

TEST_F(FiltersPageTest, ApplyRefusesWhatTheCheckWouldRefuseOnTheFieldConcerned)
{
    const struct {
        const char* what;
        int partKind; // 0 CSS, 1 XPath
        QString part;
        QStringList keep;
        QStringList ignore;
        int when;
        int focused;
    } cases[] = {
        {"a broken selector", 0, "p[", {}, {}, 0, Id::IdPart},
        {"a broken XPath", 1, "//p[", {}, {}, 0, Id::IdPart},
        {"a keep pattern RE2 refuses", 0, "", {"Price", "(unclosed"}, {}, 0, Id::IdKeep},
        {"an ignore pattern RE2 refuses", 0, "", {}, {"a**"}, 0, Id::IdIgnore},
        {"appears without its text", 0, "", {}, {}, 3, Id::IdWhenText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBox::clearAsked();
        auto d = open(DocumentDialogMode::Add);
        type(*d, Id::IdDisplayName, "News");
        type(*d, Id::IdLocation, "example.org/news");
        showPage(*d, DocumentDialog::FiltersPage);
        click(*d, Id::IdCompareText);
        choose(*d, Id::IdPartKind, c.partKind);
        type(*d, Id::IdPart, c.part);
        typeLines(*d, Id::IdKeep, c.keep);
        typeLines(*d, Id::IdIgnore, c.ignore);
        choose(*d, Id::IdWhen, c.when);
        showPage(*d, DocumentDialog::GeneralPage);
        click(*d, 1);

        WatchSettings expected;
        expected.text = true;
        (c.partKind == 1 ? expected.xpath : expected.select) = c.part.toStdString();
        for (const QString& line : c.keep)
            expected.keep.push_back(line.toStdString());
        for (const QString& line : c.ignore)
            expected.ignore.push_back(line.toStdString());
        expected.when = c.when == 3 ? NotifyWhen::Appears : NotifyWhen::AnyChange;
        QString sentence = QString::fromStdString(watchSettingsError(expected));
        ASSERT_FALSE(sentence.isEmpty());
        sentence[0] = sentence[0].toUpper();
        EXPECT_EQ(lastMessage(), sentence);
        EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_EQ(get<QTabWidget>(*d, Id::IdTabs)->currentIndex(), DocumentDialog::FiltersPage);
        EXPECT_EQ(d->focusWidget(), d->control(c.focused));
    }
}

TEST_F(FiltersPageTest, ApplyStagesTheSettingsAndPropertiesShowsThemAgain)
{
    auto d = open(DocumentDialogMode::Add);
    type(*d, Id::IdDisplayName, "News");
    type(*d, Id::IdLocation, "example.org/news");
    showPage(*d, DocumentDialog::FiltersPage);
    click(*d, Id::IdCompareText);
    choose(*d, Id::IdPartKind, 1);
    type(*d, Id::IdPart, "//main");
    typeLines(*d, Id::IdKeep, {"Price", "", "Stock"});
    typeLines(*d, Id::IdIgnore, {"Visitors: \\d+"});
    click(*d, Id::IdIgnoreWhitespace);
    click(*d, Id::IdIgnoreCase);
    choose(*d, Id::IdWhen, 4);
    type(*d, Id::IdWhenText, "In stock");
    click(*d, Id::IdRender);
    showPage(*d, DocumentDialog::SchedulePage);
    click(*d, Id::IdEvery);
    choose(*d, Id::IdEveryUnit, 1);
    QSpinBox* every = get<QSpinBox>(*d, Id::IdEveryCount);
    every->setFocus();
    every->selectAll();
    QTest::keyClicks(every, "2");
    QSpinBox* tries = get<QSpinBox>(*d, Id::IdTries);
    tries->setFocus();
    QTest::keyClick(tries, Qt::Key_Up);
    QTest::keyClick(tries, Qt::Key_Up);
    FileDialog::setNextFileName("/usr/share/sounds/bell.wav");
    click(*d, Id::IdSoundBrowse);
    click(*d, 1);
    ASSERT_EQ(d->result(), QDialog::Accepted) << lastMessage().toStdString();

    WatchSettings expected;
    expected.text = true;
    expected.xpath = "//main";
    expected.keep = {"Price", "Stock"};
    expected.ignore = {"Visitors: \\d+"};
    expected.ignoreWhitespace = true;
    expected.ignoreCase = true;
    expected.when = NotifyWhen::Disappears;
    expected.whenText = "In stock";
    expected.render = true;
    expected.everyMinutes = 120;
    expected.tries = 3;
    expected.sound = "/usr/share/sounds/bell.wav";
    EXPECT_EQ(d->stagedSettings(), expected);
    EXPECT_EQ(watchSettingsJson(d->stagedSettings()), watchSettingsJson(expected));

    // Properties of a record with those settings shows them.
    const int source = put(makeRecord(DocumentKind::WebPage, "News", "http://example.org/news"));
    ASSERT_TRUE(saveWatchSettings(dataDir.path(), "News", expected));
    auto p = open(DocumentDialogMode::Properties, source);
    EXPECT_EQ(p->initialSettings(), expected);
    EXPECT_TRUE(get<QCheckBox>(*p, Id::IdCompareText)->isChecked());
    EXPECT_EQ(get<QComboBox>(*p, Id::IdPartKind)->currentText(), "XPath");
    EXPECT_EQ(get<QLineEdit>(*p, Id::IdPart)->text(), "//main");
    EXPECT_EQ(get<QPlainTextEdit>(*p, Id::IdKeep)->toPlainText(), "Price\nStock");
    EXPECT_EQ(get<QComboBox>(*p, Id::IdWhen)->currentText(), "this text disappears");
    EXPECT_EQ(get<QLineEdit>(*p, Id::IdWhenText)->text(), "In stock");
    EXPECT_EQ(get<QSpinBox>(*p, Id::IdEveryCount)->value(), 2);
    EXPECT_EQ(get<QComboBox>(*p, Id::IdEveryUnit)->currentText(), "hours");
    EXPECT_EQ(get<QSpinBox>(*p, Id::IdTries)->value(), 3);
    click(*p, 1);
    EXPECT_EQ(p->stagedSettings(), expected) << "applied unchanged";
}

// Tab walks the Schedule page in reading order: the chosen button of "When this document is
// checked" (the arrow keys choose another), the interval's boxes right after it.
TEST_F(FiltersPageTest, TabWalksTheSchedulePageInReadingOrder)
{
    auto d = open(DocumentDialogMode::Add);
    showPage(*d, DocumentDialog::SchedulePage);
    click(*d, Id::IdEvery);
    QApplication::setActiveWindow(d.get());
    d->control(Id::IdEvery)->setFocus();
    QStringList walked{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // The edit inside a spin box stands for its box.
        if (focused && qobject_cast<QSpinBox*>(focused->parentWidget()))
            focused = focused->parentWidget();
        walked << (focused ? focused->objectName() : QString());
    }
    EXPECT_EQ(walked.join(' ').toStdString(), "every everyCount everyUnit tries sound soundBrowse");
    d->control(Id::IdEvery)->setFocus();
    QTest::keyClick(d->control(Id::IdEvery), Qt::Key_Down);
    EXPECT_TRUE(get<QRadioButton>(*d, Id::IdManual)->isChecked());
    EXPECT_FALSE(enabled(*d, Id::IdEveryCount));
}

class PageTestDialogTest : public FiltersPageTest
{
protected:
    void SetUp() override
    {
        FiltersPageTest::SetUp();
        test::writeFile(www.file("shop.html"),
                        "<html><head><title>Shop</title></head><body><h1>Shop</h1>"
                        "<ul><li class=\"item\">Apple 12</li><li class=\"item\">Pear 7</li>"
                        "<li class=\"item\">Plum 3</li></ul><p>Visitors: 12345</p>"
                        "</body></html>");
        ASSERT_TRUE(server.start());
    }
    QString address(const char* file) const
    {
        return QStringLiteral("127.0.0.1:%1/%2").arg(server.port()).arg(file);
    }
    std::unique_ptr<DocumentDialog> openOn(const QString& location)
    {
        auto d = open(DocumentDialogMode::Add);
        type(*d, Id::IdLocation, location);
        showPage(*d, DocumentDialog::FiltersPage);
        click(*d, Id::IdCompareText);
        return d;
    }

    test::TempDir www;
    test::PeerProcess server{"http_server.py", {"--root", www.path()}};
};

TEST_F(PageTestDialogTest, TestShowsTheMatchesAndTheFirstLinesOrWhyNot)
{
    const struct {
        const char* what;
        const char* file;
        QString part;
        QStringList keep;
        QString shown;
    } cases[] = {
        {"a selected part",
         "shop.html",
         "li.item",
         {},
         "The part of the page matches 3 times.\n3 lines compared:\nApple 12\nPear 7\nPlum 3"},
        {"kept lines of the whole page",
         "shop.html",
         "",
         {"Visitors|Pear"},
         "The whole page is compared.\n2 lines compared:\nPear 7\nVisitors: 12345"},
        {"a part that matches nothing",
         "shop.html",
         "table",
         {},
         "The page's text could not be taken: nothing matches table"},
        {"a missing page",
         "none.html",
         "",
         {},
         "The page could not be fetched: HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = openOn(address(c.file));
        type(*d, Id::IdPart, c.part);
        typeLines(*d, Id::IdKeep, c.keep);
        click(*d, Id::IdTestPage);
        EXPECT_FALSE(enabled(*d, Id::IdTestPage)) << "one test at a time";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d->pageTestRunning(); }, 15000));
        EXPECT_EQ(d->pageTestText(), c.shown);
        EXPECT_TRUE(enabled(*d, Id::IdTestPage));
        EXPECT_TRUE(MessageBox::asked().empty());
    }
}

TEST_F(PageTestDialogTest, TheDialogAnswersWhileATestWaitsAndClosingItEndsTheTest)
{
    // A server that takes the connection and never answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    context.sessionSettings.bounds.connectTimeoutMs = 60000;
    context.sessionSettings.bounds.stallSeconds = 60;

    auto d = openOn(QString("127.0.0.1:%1/page.html").arg(ntohs(address.sin_port)));
    click(*d, Id::IdTestPage);
    EXPECT_TRUE(d->pageTestRunning());
    EXPECT_EQ(d->pageTestText(), "Fetching the page...");
    click(*d, Id::IdIgnoreCase);
    EXPECT_TRUE(get<QCheckBox>(*d, Id::IdIgnoreCase)->isChecked()) << "the dialog answers";
    QTest::mouseClick(get<QPushButton>(*d, Id::IdTestPage), Qt::LeftButton);
    EXPECT_TRUE(d->pageTestRunning()) << "a second click does nothing";

    QElapsedTimer timer;
    timer.start();
    click(*d, 2);
    EXPECT_FALSE(d->pageTestRunning());
    d.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000)) << "the stop flag ends it";
    EXPECT_LT(timer.elapsed(), 5000);
    ::close(fd);
}

} // namespace
} // namespace sentorix::ui
