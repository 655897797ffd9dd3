// What a screen reader hears for every control of every window the monitor opens (and of the
// mailer's log window): each control that takes the focus, and each button, has a name of its
// own, not an empty one and not the title of the group it sits in.
#include "common/FixedText.h"
#include "common/MailHandoff.h"
#include "core/store/DocumentTable.h"
#include "core/store/Options.h"
#include "monitor/dialogs/ChangesWindow.h"
#include "monitor/dialogs/DocumentDialog.h"
#include "monitor/dialogs/MailDialog.h"
#include "monitor/dialogs/OptionsDialog.h"
#include "monitor/dialogs/Viewers.h"
#include "tests/support/TestSupport.h"
#ifdef SENTORIX_WITH_MAILER_WINDOW
#include "mailer/RelvexDlg.h"
#endif

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>

#include <functional>
#include <memory>
#include <string>

namespace sentorix::ui
{
namespace
{

// Builds a small document table, opens every window the monitor can show, and checks the
// accessible name of each control in it. The table holds five records whose kinds and methods
// differ, so that each Properties window shows a different set of fields. The other windows get
// default settings. The mailer log window is included only when built with it. A widget counts as
// a control when it can take the focus or is a button, and its name must be present, non-blank,
// and different from the title of the nearest group box inside the window. record() fills every
// text field with a fixed value: method 1 sets count mode, method 2 sets middle mode, and any
// other value sets neither.
DocumentRecord record(DocumentKind kind, int method, bool account)
{
    // Value-initialised, so every field not set below stays zero.
    DocumentRecord r{};
    r.kind = static_cast<int32_t>(kind);
    setFieldText(r.displayName, "News");
    // Only a local file gets a path; every other kind gets an address, so the location fits the
    // kind shown.
    setFieldText(r.location, kind == DocumentKind::LocalFile ? "/tmp/news.txt" : "http://h/");
    // countMode and middleMode are never both 1: method 1 gives 1/0, method 2 gives 0/1, and 0
    // gives 0/0.
    r.countMode = method == 1 ? 1 : 0;
    setFieldText(r.countString, "new");
    r.middleMode = method == 2 ? 1 : 0;
    setFieldText(r.middleStart, "<b>");
    setFieldText(r.middleEnd, "</b>");
    // useAccount follows the flag, but the user name and password texts are filled either way.
    r.useAccount = account ? 1 : 0;
    setFieldText(r.userName, "user");
    setFieldText(r.password, "secret");
    r.status = static_cast<int32_t>(DocumentStatus::Checked);
    return r;
}

// Taken by value, so the caller's string is left as it was; every '&' goes, so "&Account" compares
// as "Account".
QString withoutAmpersands(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// The group box `widget` sits in, if any, below `top`.
const QGroupBox* enclosingGroup(const QWidget* widget, const QWidget* top)
{
    // Starts at the parent, so a group box is never its own group, and stops before `top`, so a
    // group at or above the window is never returned; the nearest group wins.
    for (const QWidget* w = widget->parentWidget(); w != nullptr && w != top;
         w = w->parentWidget()) {
        if (const auto* group = qobject_cast<const QGroupBox*>(w))
            return group;
    }
    return nullptr;
}

// Checks every control of `window`; returns how many were checked.
int expectOwnNames(QWidget* window)
{
    int checked = 0;
    // findChildren searches recursively, so controls nested inside group boxes and tab pages are
    // included.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Buttons count even with Qt::NoFocus, so a button that cannot take the focus is still
        // checked.
        const bool control = w->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(w);
        // Group boxes are skipped; their titles are what the other controls must not repeat.
        if (!control || qobject_cast<QGroupBox*>(w) != nullptr)
            continue;
        // Only direct children of a combo box are skipped; deeper widgets are still checked.
        if (w->parentWidget() != nullptr && qobject_cast<QComboBox*>(w->parentWidget()))
            continue; // the list's own pop-up parts
        // Class name plus object name is printed with every failure, to tell apart widgets of the
        // same class.
        const std::string what =
            std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        // Non-fatal, so the walk goes on; a null interface gives an empty name, which then fails
        // the next check as well.
        EXPECT_NE(accessible, nullptr) << what;
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        // Trimmed first, so a name made only of spaces counts as empty.
        EXPECT_FALSE(name.trimmed().isEmpty()) << what;
        // The title loses its ampersands, but the name is compared as it is: a field named
        // "Account" inside the group "&Account" fails.
        if (const QGroupBox* group = enclosingGroup(w, window)) {
            EXPECT_NE(name.toStdString(), withoutAmpersands(group->title()).toStdString())
                << what << " is named by its group";
        }
        // Counts every control that passed the filters, whether or not its expectations held.
        ++checked;
    }
    return checked;
}

// The members are built in declaration order, so data and table exist before the constructor body
// points the context at them.
class DialogAccessibility : public ::testing::Test
{
protected:
    DialogAccessibility()
    {
        context.table = &table;
        context.dataFolder = data.path();
    }
    // Takes the first free slot of the 8-slot table and returns its index; the five records of the
    // test fit.
    int put(const DocumentRecord& r)
    {
        const int slot = table.findFreeSlot();
        table.put(slot, r);
        return slot;
    }
    // A source of -1 means that no record is read, as in Add mode.
    std::unique_ptr<QWidget> documentDialog(DocumentDialogMode mode, int source = -1)
    {
        return std::make_unique<DocumentDialog>(mode, source, context);
    }

    test::TempDir data;
    DocumentTable table{8};
    DocumentDialogContext context;
};

TEST_F(DialogAccessibility, EveryControlOfEveryWindowHasANameOfItsOwn)
{
    // Each record gives a different Properties layout: a count string, a middle string with an
    // account, a web file, an FTP file, and a local file.
    const int webPage = put(record(DocumentKind::WebPage, 1, false));
    const int middle = put(record(DocumentKind::WebPage, 2, true));
    const int webFile = put(record(DocumentKind::WebFile, 0, true));
    const int ftpFile = put(record(DocumentKind::FtpFile, 0, true));
    const int localFile = put(record(DocumentKind::LocalFile, 0, false));
    // Built from a record that is never put into the table; it serves only the Count View.
    const Document counted = documentOf(record(DocumentKind::WebPage, 1, false));

    // The factories run lazily, so each window is built inside its own trace and destroyed before
    // the next is made.
    const struct {
        const char* window;
        std::function<std::unique_ptr<QWidget>()> make;
    } windows[] = {
        {"Add Document", [&] { return documentDialog(DocumentDialogMode::Add); }},
        {"Properties of a web page counting a string",
         [&] { return documentDialog(DocumentDialogMode::Properties, webPage); }},
        {"Properties of a web page with a middle string and an account",
         [&] { return documentDialog(DocumentDialogMode::Properties, middle); }},
        {"Properties of a web file",
         [&] { return documentDialog(DocumentDialogMode::Properties, webFile); }},
        {"Properties of an FTP file",
         [&] { return documentDialog(DocumentDialogMode::Properties, ftpFile); }},
        {"Properties of a local file",
         [&] { return documentDialog(DocumentDialogMode::Properties, localFile); }},
        {"Copy Document", [&] { return documentDialog(DocumentDialogMode::Copy, ftpFile); }},
        {"Options",
         [] {
             // Default options, and an empty callback in place of the one the dialog would
             // otherwise call.
             return std::make_unique<OptionsDialog>(OptionsRecord{}, false,
                                                    std::function<void(QWidget*)>{});
         }},
        {"Email Properties",
         [] { return std::make_unique<MailDialog>(MailSettings{}, MailDialog::TestMailSender{}); }},
        {"Username/Password",
         [] { return std::make_unique<CredentialsDialog>(QString(), QString()); }},
        {"View Changes", [] { return std::make_unique<ChangesWindow>(); }},
        {"Data view", [] { return std::make_unique<DataView>(); }},
        {"Count View", [&] { return std::make_unique<CountView>(counted); }},
        {"Start-up prompt", [] { return std::make_unique<StartupPrompt>(); }},
#ifdef SENTORIX_WITH_MAILER_WINDOW
        {"Mailer log window", [] { return std::make_unique<CRelvexDlg>([](CRelvexDlg&) {}); }},
#endif
    };
    // The unique_ptr destroys each window at the end of its pass.
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        const std::unique_ptr<QWidget> window = w.make();
        // A walk that found no control would prove nothing.
        EXPECT_GT(expectOwnNames(window.get()), 0);
    }
}

} // namespace
} // namespace sentorix::ui
