// The document list in the running window, driven as a user would: its columns, texts and
// status images, heading clicks that sort, the selection kept the same in the window and in
// the list, the enabling by the selection for 0, 1 and 2 rows, Select All and Deselect All
// from the keyboard, the context menu inside the list only, the mouse bringing the user back,
// Check All against a real HTTP server, and the reason of an unavailable document.
#include "core/check/MonitorSession.h"
#include "core/store/DocumentRecord.h"
#include "core/store/DocumentTable.h"
#include "core/store/RecordFiles.h"
#include "monitor/Commands.h"
#include "monitor/DocumentListModel.h"
#include "monitor/MainFrame.h"
#include "monitor/QtMonitorView.h"
#include "monitor/SentorixApp.h"
#include "monitor/SentorixView.h"
#include "monitor/dialogs/DesktopOpen.h"
#include "monitor/dialogs/ModalDialogs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

// Readable QStrings in the failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace sentorix
{
namespace
{

using test::PeerProcess;
using test::TempDir;

// The statuses are kept as plain int32_t because Doc::status and the record's status field are
// integers. That also lets a test store a value outside the enumeration, such as 9, to see how an
// unknown status is shown.
const int32_t kChecked = static_cast<int32_t>(DocumentStatus::Checked);
const int32_t kChanged = static_cast<int32_t>(DocumentStatus::Changed);
const int32_t kUnavailable = static_cast<int32_t>(DocumentStatus::Unavailable);
const int32_t kWaiting = static_cast<int32_t>(DocumentStatus::Waiting);

// Describes one document to seed before the monitor starts; start() copies each field into a
// DocumentRecord and saves it.
struct Doc {
    const char* name;
    DocumentKind kind;
    int32_t status;
    // A row left at this default expects "?" in its Last Check column, as the first test shows.
    const char* lastCheck = "";
    // Tests that open or check a document pass their own location instead of this default.
    std::string location = "http://127.0.0.1:9/";
};

// This fixture seeds records into a temporary data folder, runs a full application instance on
// them and reads the list back through the view's model. Each test calls start() once before using
// view(), frame(), model() or list(), because all of them go through m_app.
class DocumentListView : public ::testing::Test
{
protected:
    // Makes Ok the answer ui::MessageBox gives while a test runs; TearDown puts NoButton back.
    void SetUp() override { ui::MessageBox::setDefaultAnswer(QMessageBox::Ok); }
    void TearDown() override
    {
        // The application is destroyed first, while the answer is still Ok, so any message it
        // raises on shutdown still gets one. Only then are the answer and the record of asked
        // messages reset for the next test.
        m_app.reset();
        ui::MessageBox::setDefaultAnswer(QMessageBox::NoButton);
        ui::MessageBox::clearAsked();
    }

    // Stores the documents in the DataFolder, then starts the monitor on it.
    void start(const std::vector<Doc>& docs)
    {
        // Each document goes into the table at its index and is saved at once, so record numbers
        // equal positions in docs. The application then loads them from the folder.
        DocumentTable table;
        for (size_t i = 0; i < docs.size(); ++i) {
            DocumentRecord record{};
            // Copying at most size minus one bytes into a record zeroed by {} keeps each fixed
            // field's last byte zero, so an over-long text is cut and stays terminated.
            std::strncpy(record.displayName, docs[i].name, sizeof record.displayName - 1);
            std::strncpy(record.location, docs[i].location.c_str(), sizeof record.location - 1);
            std::strncpy(record.lastCheck, docs[i].lastCheck, sizeof record.lastCheck - 1);
            record.kind = static_cast<int32_t>(docs[i].kind);
            record.status = docs[i].status;
            table.put(static_cast<int>(i), record);
            saveRecord(table, static_cast<int>(i), m_data.path());
        }
        CSentorixApp::Settings settings;
        // The process id plus a counter that rises on every start gives each instance its own
        // name. For example, pid 4321 on the third start gives a name ending "-4321-3".
        settings.instanceName = QStringLiteral("sentorix-listtest-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(++s_run);
        settings.dataFolder = m_data.path();
        settings.installFolder = m_data.path();
        settings.silent = true;
        m_app = std::make_unique<CSentorixApp>(settings);
        // Any start result other than Running fails here.
        ASSERT_EQ(m_app->initInstance({}), CSentorixApp::Start::Running);
        // Focus goes to the list so key clicks sent to view() reach it.
        view()->setFocus();
    }

    CSentorixView* view() const { return m_app->listView(); }
    CMainFrame* frame() const { return m_app->mainFrame(); }
    // Model rows are in displayed, sorted order, which can differ from record numbers;
    // list().rowToRecord and recordToRow convert between the two.
    QAbstractItemModel* model() const { return view()->model(); }
    DocumentList& list() const { return m_app->session()->list(); }
    QString text(int row, int column) const
    {
        return model()->index(row, column).data().toString();
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int row = 0; row < model()->rowCount(); ++row)
            out << text(row, c);
        return out;
    }
    // Returns the first row whose name equals name, or -1 when none does, as QStringList::indexOf
    // gives.
    int rowNamed(const QString& name) const { return static_cast<int>(column(0).indexOf(name)); }
    // This is the centre of the row's Type cell (column 1) in viewport coordinates, where clicks
    // and mouse moves are aimed.
    QPoint rowCentre(int row) const { return view()->visualRect(model()->index(row, 1)).center(); }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, modifiers, rowCentre(row));
    }
    void clickHeading(int section)
    {
        QHeaderView* header = view()->horizontalHeader();
        // The point lies ten pixels into the section and halfway down the header, so the click
        // lands inside that heading.
        const QPoint at(header->sectionViewportPosition(section) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // Collects the names selected in Qt's selection model, sorted so the comparison does not
    // depend on row order.
    QStringList qtSelectedNames() const
    {
        QStringList names;
        for (const QModelIndex& index : view()->selectionModel()->selectedRows())
            names << index.data().toString();
        names.sort();
        return names;
    }
    // Collects the names of the rows the document list itself has selected. Comparing the result
    // with qtSelectedNames() shows whether the two selections agree.
    QStringList listSelectedNames() const
    {
        QStringList names;
        for (int row : list().selectedRows())
            names << text(row, 0);
        names.sort();
        return names;
    }
    // Returns the frame's resting status-pane text.
    QString statusPane() const { return frame()->idleStatus(); }

    TempDir m_data;
    std::unique_ptr<CSentorixApp> m_app;
    // Counts starts across every test in the process, for unique instance names.
    static int s_run;
};

int DocumentListView::s_run = 0;

TEST_F(DocumentListView, ColumnsTextsAndStatusImages)
{
    // Gamma's status 9 matches no DocumentStatus value, so its row must read "Unknown".
    start({{"Alpha", DocumentKind::WebPage, kChecked, "2026/12/10 [09:00:00]"},
           {"Beta", DocumentKind::FtpFile, kUnavailable},
           {"Gamma", DocumentKind::LocalFile, 9}});
    EXPECT_EQ(frame()->centralWidget(), view());
    EXPECT_EQ(model()->columnCount(), 4);
    const QStringList headings = {"Name", "Type", "Status", "Last Check"};
    // These are the expected starting section widths in pixels, column by column.
    const int widths[] = {250, 130, 150, 170};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
        EXPECT_EQ(view()->horizontalHeader()->sectionSize(c), widths[c]);
    }
    ASSERT_EQ(model()->rowCount(), 3);
    // Each row is joined with '|' and the rows are sorted, so the check ignores the starting
    // order.
    QStringList rows;
    for (int row = 0; row < 3; ++row)
        rows << QStringList{text(row, 0), text(row, 1), text(row, 2), text(row, 3)}.join('|');
    rows.sort();
    EXPECT_EQ(rows,
              (QStringList{"Alpha|Web Page|Checked|2026/12/10 [09:00:00]",
                           "Beta|FTP File|** Unable to retrieve|?", "Gamma|Local File|Unknown|?"}));
    // Lists the image index statusImageOf must give for each status. Waiting and Retrieving share
    // image 1, and both Ready and the unknown 9 fall back to Checked's image 0.
    const struct {
        int32_t status;
        int image;
    } images[] = {{kChecked, 0},
                  {kWaiting, 1},
                  {static_cast<int32_t>(DocumentStatus::Retrieving), 1},
                  {kUnavailable, 2},
                  {kChanged, 3},
                  {static_cast<int32_t>(DocumentStatus::Ready), 0},
                  {9, 0}};
    for (const auto& c : images)
        EXPECT_EQ(statusImageOf(c.status), c.image) << c.status;
    // Every name cell carries an icon, while the Type cell of row 0 has none.
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(model()->index(0, 1).data(Qt::DecorationRole).isNull());
    // A status loaded from its file carries no reason.
    EXPECT_TRUE(model()->index(rowNamed("Beta"), 0).data(Qt::ToolTipRole).isNull());
    // Full-row highlighting, several rows at once, and reachable by name.
    EXPECT_EQ(view()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(view()->accessibleName().isEmpty());
}

TEST_F(DocumentListView, HeadingClicksSortWithOneDirectionForEveryColumn)
{
    start({{"b", DocumentKind::WebPage, kChecked},
           {"c", DocumentKind::WebPage, kChanged},
           {"a", DocumentKind::WebPage, kUnavailable},
           {"d", DocumentKind::WebPage, kWaiting}});
    // The sort compares status texts. Texts starting with '*' come before those starting with
    // letters, because '*' sorts lower than any letter.
    clickHeading(2); // Status, ascending
    EXPECT_EQ(column(2), (QStringList{"** Changed", "** Unable to retrieve", "Checked",
                                      "Waiting to retrieve..."}));
    EXPECT_EQ(column(0), (QStringList{"c", "a", "b", "d"}));
    clickHeading(2); // descending
    EXPECT_EQ(column(2), (QStringList{"Waiting to retrieve...", "Checked", "** Unable to retrieve",
                                      "** Changed"}));
    clickHeading(0); // Name: ascending again, one direction flag for all columns
    EXPECT_EQ(column(0), (QStringList{"a", "b", "c", "d"}));
    clickHeading(3); // Last Check: every text "?", equal texts never exchanged
    EXPECT_EQ(column(0), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(DocumentListView, SelectionIsTheSameInTheWindowAndTheListAndEnablesCommands)
{
    start({{"b", DocumentKind::WebPage, kChecked},
           {"a", DocumentKind::WebPage, kChecked},
           {"c", DocumentKind::WebPage, kChecked}});
    // Sorting by name makes rows 0, 1 and 2 read a, b and c.
    clickHeading(0);
    ASSERT_EQ(column(0), (QStringList{"a", "b", "c"}));

    const auto enabled = [&](int id) { return frame()->action(id)->isEnabled(); };
    // Each call builds a fresh context menu for the current selected count and finds the item
    // carrying command id. A missing item fails the test.
    const auto contextEnabled = [&](int id) {
        std::unique_ptr<QMenu> menu(frame()->makeContextMenu(list().selectedCount(), view()));
        for (QAction* action : menu->actions())
            if (ui::CommandRouter::commandOf(action) == id)
                return action->isEnabled();
        ADD_FAILURE() << "no context menu item " << id;
        return false;
    };
    // Expected enabling with zero, one and two rows selected. The first four commands need at
    // least one row, the next five need exactly one, and Add is on in all three cases.
    const struct {
        int id;
        bool none, one, two;
    } table[] = {
        {ui::kCmdOpen, false, true, true},          {ui::kCmdCheckSelected, false, true, true},
        {ui::kCmdDelete, false, true, true},        {ui::kCmdMarkChecked, false, true, true},
        {ui::kCmdCopy, false, true, false},         {ui::kCmdProperties, false, true, false},
        {ui::kCmdSaveAs, false, true, false},       {ui::kCmdContentHeader, false, true, false},
        {ui::kCmdComparedData, false, true, false}, {ui::kCmdAdd, true, true, true}};
    const auto expectEnabling = [&](int selected) {
        for (const auto& row : table) {
            // A count above two would use the two column.
            const bool want = selected == 0 ? row.none : selected == 1 ? row.one : row.two;
            EXPECT_EQ(enabled(row.id), want) << row.id << " with " << selected;
            EXPECT_EQ(contextEnabled(row.id), want) << row.id << " with " << selected;
        }
    };
    expectEnabling(0);

    clickRow(0); // "a"
    EXPECT_EQ(listSelectedNames(), QStringList{"a"});
    expectEnabling(1);

    // Ctrl-click adds c and keeps a selected.
    clickRow(2, Qt::ControlModifier); // and "c"
    EXPECT_EQ(listSelectedNames(), (QStringList{"a", "c"}));
    EXPECT_EQ(qtSelectedNames(), (QStringList{"a", "c"}));
    expectEnabling(2);

    clickHeading(0); // descending: c, b, a; the selected rows go with their records
    ASSERT_EQ(column(0), (QStringList{"c", "b", "a"}));
    EXPECT_EQ(qtSelectedNames(), (QStringList{"a", "c"}));
    EXPECT_EQ(listSelectedNames(), (QStringList{"a", "c"}));

    // The list's own selection reaches the window (a change notification selects its row).
    list().selectRecord(list().rowToRecord(1));
    // b joins a and c, which stay selected, so all three show in the window.
    EXPECT_EQ(qtSelectedNames(), (QStringList{"a", "b", "c"}));

    // The keyboard moves the current row and the selection with it.
    clickRow(0);
    // The rows now read c, b, a. Clicking row 0 selects c, and Down moves to b alone. Shift+Down
    // then extends from b to a, giving a and b.
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(listSelectedNames(), QStringList{"b"});
    QTest::keyClick(view(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(listSelectedNames(), (QStringList{"a", "b"}));
    EXPECT_EQ(qtSelectedNames(), (QStringList{"a", "b"}));
}

TEST_F(DocumentListView, SelectAllAndDeselectAllFromTheKeyboard)
{
    start({{"a", DocumentKind::WebPage, kChecked}, {"b", DocumentKind::WebPage, kChecked}});
    // The window must be active for the frame's Ctrl+S and Ctrl+D shortcuts to reach it.
    frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
    QTest::keyClick(frame(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(qtSelectedNames(), (QStringList{"a", "b"}));
    EXPECT_EQ(list().selectedCount(), 2);
    // Properties needs exactly one row, so it is off with two selected.
    EXPECT_FALSE(frame()->action(ui::kCmdProperties)->isEnabled());
    QTest::keyClick(frame(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(qtSelectedNames().isEmpty());
    EXPECT_EQ(list().selectedCount(), 0);
    // With nothing selected, Open is off.
    EXPECT_FALSE(frame()->action(ui::kCmdOpen)->isEnabled());
}

// Runs `request` and reports the enabled items of the popup menu it opened (closed again at
// once), or nothing when none opened.
QStringList popupFrom(const std::function<void()>& request)
{
    // request sends its event synchronously, so any menu it opened is the active popup by the time
    // it returns.
    request();
    QStringList seen;
    // qobject_cast gives null when no popup or a non-menu popup is open, leaving the list empty.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                seen << action->text();
        // The QPointer turns null when the menu object is deleted. The wait expects deletion
        // within 2000 ms, and a menu kept alive fails.
        QPointer<QMenu> closed(menu);
        menu->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, 2000)); // deleted once closed
    }
    return seen;
}

TEST_F(DocumentListView, ContextMenuInsideTheClientAreaOnly)
{
    start({{"a", DocumentKind::WebPage, kChecked}});
    // Builds a context-menu event at `at` in the widget's coordinates, with the matching global
    // position, and sends it straight to the widget.
    const auto menuAt = [&](QWidget* widget, QPoint at, QContextMenuEvent::Reason reason) {
        return popupFrom([&] {
            QContextMenuEvent event(reason, at, widget->mapToGlobal(at));
            QApplication::sendEvent(widget, &event);
        });
    };
    // This point is five pixels above the bottom of the viewport, below the only row, so it hits
    // no row.
    const QPoint empty(20, view()->viewport()->height() - 5);
    EXPECT_EQ(menuAt(view()->viewport(), empty, QContextMenuEvent::Mouse),
              (QStringList{"Add..."})); // nothing selected: only Add
    clickRow(0);
    // With one row selected, all ten commands of the enabling table are on, giving ten enabled
    // items.
    EXPECT_EQ(menuAt(view()->viewport(), rowCentre(0), QContextMenuEvent::Mouse).size(), 10);
    // The heading is not the client area.
    QHeaderView* header = view()->horizontalHeader();
    EXPECT_TRUE(
        menuAt(header, QPoint(10, header->height() / 2), QContextMenuEvent::Mouse).isEmpty());
    // Its items run the menu bar's commands and show their prompts in the status pane.
    std::unique_ptr<QMenu> menu(frame()->makeContextMenu(1, view()));
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // The item's command number must name an action in the frame's menus.
        const QAction* same = frame()->action(ui::CommandRouter::commandOf(action));
        ASSERT_NE(same, nullptr) << action->text().toStdString();
        EXPECT_FALSE(action->statusTip().isEmpty()) << action->text().toStdString();
        EXPECT_EQ(action->statusTip(), same->statusTip());
    }
    // The keyboard's menu key names no point inside the list: nothing.
    EXPECT_TRUE(menuAt(view()->viewport(), QPoint(), QContextMenuEvent::Keyboard).isEmpty());
}

TEST_F(DocumentListView, MouseOverTheListBringsTheUserBack)
{
    start({{"a", DocumentKind::WebPage, kChecked}});
    // Puts the application into tray mode through the frame.
    frame()->setTrayMode(true);
    ASSERT_TRUE(m_app->trayMode());
    QTest::mouseMove(view()->viewport(), rowCentre(0));
    // QTRY_VERIFY processes events until tray mode ends. The engine's tray flag must then follow
    // the application's.
    QTRY_VERIFY(!m_app->trayMode());
    EXPECT_FALSE(m_app->session()->engine().trayMode());
}

TEST_F(DocumentListView, AWorkersReportIsCarriedOutOnTheUiThreadWithoutWaiting)
{
    start({{"a", DocumentKind::WebPage, kChecked}, {"b", DocumentKind::WebPage, kChecked}});
    // No heading was clicked, and the record shown at row 1 is "b".
    const int record = list().rowToRecord(1);
    ASSERT_GE(record, 0);
    // A thread other than the UI thread changes the table, then reports the change and a
    // selection.
    std::thread worker([&] {
        m_app->session()->table().setStatus(record, DocumentStatus::Changed);
        m_app->view()->recordChanged(record);
        m_app->view()->selectRecord(record);
    });
    worker.join(); // returned without the UI thread running: the reports were queued
    // The UI thread has processed no events yet, so nothing is selected and at least two reports
    // are waiting.
    EXPECT_EQ(list().selectedCount(), 0);
    EXPECT_GE(m_app->view()->pendingReports(), 2);
    // QTRY_COMPARE runs the event loop, which carries out the queued reports.
    QTRY_COMPARE(text(list().recordToRow(record), 2), QString("** Changed"));
    QTRY_COMPARE(list().selectedCount(), 1);
    EXPECT_EQ(qtSelectedNames(), QStringList{"b"});
}

TEST_F(DocumentListView, ASelectedRowOutOfSightIsScrolledIntoTheList)
{
    std::vector<std::string> names;
    std::vector<Doc> docs;
    // The names run from "doc 100" to "doc 159", so name order matches insertion order.
    for (int i = 0; i < 60; ++i)
        names.push_back("doc " + std::to_string(100 + i));
    // Doc keeps a const char*, so names is filled completely before any pointer is taken.
    // Otherwise growing the vector could move the strings and leave earlier pointers dangling.
    for (const std::string& name : names)
        docs.push_back({name.c_str(), DocumentKind::WebPage, kChecked});
    start(docs);
    // A window 300 pixels high cannot show 60 rows, so the last row starts below the viewport.
    frame()->resize(500, 300);
    frame()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame()));
    const int row = model()->rowCount() - 1;
    const QRect viewport = view()->viewport()->rect();
    ASSERT_FALSE(viewport.intersects(view()->visualRect(model()->index(row, 0))))
        << "the last row starts out of sight";
    // The selection is reported from another thread, as a worker would report it.
    std::thread worker([&] { m_app->view()->selectRecord(list().rowToRecord(row)); });
    worker.join();
    QTRY_COMPARE(list().selectedCount(), 1);
    // Carrying out the report scrolled the row fully into the viewport.
    EXPECT_TRUE(viewport.contains(view()->visualRect(model()->index(row, 0))));
}

TEST_F(DocumentListView, DoubleClickOpensTheDocument)
{
    start({{"a", DocumentKind::WebPage, kChecked, "", "http://127.0.0.1:9/page.html"}});
    // While recording is on, DesktopOpen records the URLs it is asked to open. The record is
    // cleared first so only this double click counts.
    ui::DesktopOpen::setRecording(true);
    ui::DesktopOpen::clearOpened();
    // A double click as the window system delivers it: press, release, double click.
    clickRow(0);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, rowCentre(0));
    // The recorded URLs are copied before recording is turned off.
    const std::vector<QUrl> opened = ui::DesktopOpen::opened();
    ui::DesktopOpen::setRecording(false);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), QString("http://127.0.0.1:9/page.html"));
}

// Check All and Check Selected against a real web server: rows turn Checked, then Changed
// when a page changed; a page the server does not have is Unavailable, and says why.
class DocumentListCheck : public DocumentListView
{
protected:
    // The base SetUp runs first so the message-box answer is set before anything else.
    void SetUp() override
    {
        DocumentListView::SetUp();
        // Starts a helper process that serves the files in m_root over HTTP.
        m_server = std::make_unique<PeerProcess>("http_server.py",
                                                 std::vector<std::string>{"--root", m_root.path()});
        ASSERT_TRUE(m_server->start());
    }
    std::string url(const std::string& file) const
    {
        // The port is the one the helper process reports.
        return "http://127.0.0.1:" + std::to_string(m_server->port()) + "/" + file;
    }
    void put(const std::string& file, const std::string& bytes)
    {
        // The content is written under a hidden ".part" name and then renamed, so the file appears
        // under its served name only once fully written.
        test::writeFile(m_root.file("." + file + ".part"), bytes);
        ASSERT_EQ(std::rename(m_root.file("." + file + ".part").c_str(), m_root.file(file).c_str()),
                  0);
    }
    // Runs a command as the menu does and lets its workers finish.
    void runAndSettle(int id)
    {
        // Triggers the action as the menu does.
        frame()->action(id)->trigger();
        CheckEngine& engine = m_app->session()->engine();
        // Waits up to 20 seconds until no worker runs and no report is queued. The processEvents
        // call then handles anything posted in between.
        QTRY_VERIFY_WITH_TIMEOUT(
            engine.runningWorkers() == 0 && m_app->view()->pendingReports() == 0, 20000);
        QCoreApplication::processEvents();
    }

    // Holds the folder whose files the server serves.
    TempDir m_root;
    std::unique_ptr<PeerProcess> m_server;
};

TEST_F(DocumentListCheck, CheckAllTurnsRowsCheckedThenChangedAndSaysWhyOneIsUnavailable)
{
    put("one.html", "<html><body>one</body></html>");
    put("two.html", "<html><body>two</body></html>");
    // All three documents start as Waiting, and the server has no file for Gone.
    start({{"One", DocumentKind::WebPage, kWaiting, "", url("one.html")},
           {"Two", DocumentKind::WebPage, kWaiting, "", url("two.html")},
           {"Gone", DocumentKind::WebPage, kWaiting, "", url("missing.html")}});
    // Names sort to Gone, One, Two, so row 0 is the one that fails.
    clickHeading(0);
    ASSERT_EQ(column(0), (QStringList{"Gone", "One", "Two"}));

    runAndSettle(ui::kCmdCheckAll);
    // A first retrieval is Ready: nothing to compare with yet.
    EXPECT_EQ(column(2), (QStringList{"** Unable to retrieve", "Ready", "Ready"}));
    // Row 1 (One) now carries a check time in place of "?".
    EXPECT_NE(text(1, 3), QString("?")); // the time of the check
    // The failure reason becomes the row's tooltip.
    EXPECT_EQ(model()->index(0, 0).data(Qt::ToolTipRole).toString(), QString("HTTP 404 Not Found"));
    EXPECT_EQ(model()->index(0, 3).data(Qt::ToolTipRole).toString(),
              QString("HTTP 404 Not Found")); // anywhere on the row
    // A row that was retrieved has no tooltip.
    EXPECT_TRUE(model()->index(1, 0).data(Qt::ToolTipRole).isNull());

    // Selecting the unavailable row puts its reason into the status pane; another row,
    // or two rows, give the resting text back.
    list().deselectAllRows();
    // Row 0 alone is selected.
    clickRow(0);
    EXPECT_EQ(statusPane(), QString("HTTP 404 Not Found"));
    clickRow(1);
    EXPECT_EQ(statusPane(), QString("Ready"));
    // Ctrl-click adds row 0 to row 1, and two selected rows give the resting text.
    clickRow(0, Qt::ControlModifier);
    EXPECT_EQ(statusPane(), QString("Ready"));

    // Only two.html changes, so the next check finds One equal, giving Checked, and Two different,
    // giving Changed.
    put("two.html", "<html><body>two, changed</body></html>");
    // The selection is cleared so that the only selection afterwards comes from the check.
    list().deselectAllRows();
    runAndSettle(ui::kCmdCheckAll);
    EXPECT_EQ(column(2), (QStringList{"** Unable to retrieve", "Checked", "** Changed"}));
    // The changed row has no tooltip.
    EXPECT_TRUE(model()->index(2, 0).data(Qt::ToolTipRole).isNull());
    // The change selected its row; the failure that goes on was told at the first Check All
    // and is not told again.
    EXPECT_EQ(qtSelectedNames(), (QStringList{"Two"}));
}

TEST_F(DocumentListCheck, CheckSelectedChecksTheSelectedRowsOnly)
{
    put("one.html", "one");
    put("two.html", "two");
    start({{"One", DocumentKind::WebPage, kChecked, "", url("one.html")},
           {"Two", DocumentKind::WebPage, kChecked, "", url("two.html")}});
    clickHeading(0);
    // With rows One and Two, only Two is selected.
    clickRow(1);
    runAndSettle(ui::kCmdCheckSelected);
    // One was not checked and keeps "?", while Two got a check time.
    EXPECT_EQ(text(0, 3), QString("?"));
    EXPECT_NE(text(1, 3), QString("?"));

    // Nothing selected: the engine asks for a selection and checks nothing.
    list().deselectAllRows();
    ui::MessageBox::clearAsked();
    // By the enabling rules the action is off with nothing selected, so it is switched on by hand
    // to reach the engine's own check for a selection.
    frame()->action(ui::kCmdCheckSelected)->setEnabled(true);
    frame()->action(ui::kCmdCheckSelected)->trigger();
    ASSERT_EQ(ui::MessageBox::asked().size(), 1u);
    EXPECT_EQ(ui::MessageBox::asked()[0].text,
              QString("Please select the document data to check."));
    // No worker was started.
    EXPECT_EQ(m_app->session()->engine().runningWorkers(), 0);
}

TEST_F(DocumentListCheck, ExitStopsTheWorkersAndSavesTheRecords)
{
    put("one.html", "one");
    start({{"One", DocumentKind::WebPage, kWaiting, "", url("one.html")}});
    // The check starts and the exit follows at once, without waiting.
    frame()->action(ui::kCmdCheckAll)->trigger();
    m_app->exitSequence();
    EXPECT_EQ(m_app->session()->engine().runningWorkers(), 0);
    DocumentTable stored;
    // Exactly one record is loaded back from the data folder.
    EXPECT_EQ(loadAllRecords(stored, m_data.path(), nullptr), 1);
    const int32_t status = static_cast<int32_t>(stored.status(0));
    // Both statuses are accepted, since the check may or may not have finished before the exit
    // stopped it.
    EXPECT_TRUE(status == kChecked || status == kWaiting) << status;
}

} // namespace
} // namespace sentorix
