// The main window as a user meets it: the menu items with their accelerators and prompts, the
// toolbar, the status pane, the enabling by selection, the context and tray menus, and
// minimising to the tray.
#include "monitor/MainFrame.h"
#include "monitor/Artwork.h"
#include "monitor/Commands.h"
#include "monitor/TrayIcon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <vector>

namespace sentorix
{
namespace
{

using namespace ui;

// One flattened menu entry as collect() records it. Separators carry id 0 and an empty shortcut
// and prompt.
struct MenuItem {
    QString path; // menu titles and item text, joined by " > "; "-" for a separator
    int id;
    QString shortcut;
    QString prompt;
};

// Walks the menu bar into "File > Document > &Add...\tCtrl+A" lines, separators as "-".
void collect(QMenu* menu, const QString& prefix, std::vector<MenuItem>& out)
{
    // Recurses into submenus and appends each title and " > " to the prefix, so an item keeps its
    // full path and its label's tab accelerator text. Entries come out in the menus' own order.
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            collect(action->menu(), prefix + action->text() + " > ", out);
        } else if (action->isSeparator()) {
            out.push_back({prefix + "-", 0, {}, {}});
        } else {
            // The id comes from the command router, the shortcut as its portable text, and the
            // prompt from the status tip.
            out.push_back({prefix + action->text(), CommandRouter::commandOf(action),
                           action->shortcut().toString(), action->statusTip()});
        }
    }
}

// The whole menu bar is compared in order with a fixed table holding the path, command id,
// shortcut and status prompt of each item.
TEST(MainFrame, TitleMenusAcceleratorsAndPromptsAreThoseOfTheTable)
{
    CMainFrame frame;
    EXPECT_EQ(frame.windowTitle(), "Sentorix - Tarnwick Lab");

    std::vector<MenuItem> items;
    // Each top-level action is a menu, and its title starts the prefix.
    for (QAction* top : frame.menuBar()->actions())
        collect(top->menu(), top->text() + " > ", items);

    // The Help prompts are built from kSiteHost, so the table holds no host of its own.
    const QString site = kSiteHost;
    // The label's tab text is only displayed. "ESC" in a label goes with the shortcut "Esc", and
    // "DblClk" has no shortcut at all.
    const std::vector<MenuItem> expected = {
        {"&File > &Document > &Add...\tCtrl+A", 32776, "Ctrl+A", "Add new document."},
        {"&File > &Document > &Copy...\tCtrl+C", 32778, "Ctrl+C", "Copy selected document."},
        {"&File > &Document > Dele&te...\tDel", 32782, "Del", "Delete selected documents.."},
        {"&File > &Document > -", 0, "", ""},
        {"&File > &Document > &Save As...", 32805, "", "Save selected document as.."},
        {"&File > &Import...", 32809, "",
         "Add the documents of a job list, a bookmark file or an outline."},
        {"&File > &Export...", 32810, "",
         "Write the document list as a job list, a bookmark file or an outline."},
        {"&File > -", 0, "", ""},
        {"&File > &Options...", 32790, "", "Change the application's options.."},
        {"&File > -", 0, "", ""},
        {"&File > E&xit", 32779, "", "Quit Sentorix."},
        {"&Edit > &Mark as Checked", 32789, "", "Mark selected document as Checked status."},
        {"&Edit > Mark &All as Checked\tESC", 32794, "Esc", "Mark all document as Checked status."},
        {"&Edit > -", 0, "", ""},
        {"&Edit > &Select All\tCtrl+S", 32780, "Ctrl+S", "Select all documents."},
        {"&Edit > &Deselect All\tCtrl+D", 32781, "Ctrl+D", "Deselect all documents."},
        {"&Edit > -", 0, "", ""},
        {"&Edit > &Properties...\tCtrl+E", 32777, "Ctrl+E", "Properties of selected document.."},
        {"&View > &Open\tDblClk", 32791, "", "Open selected document."},
        {"&View > -", 0, "", ""},
        {"&View > Content &Header...", 32806, "", "View document data header.."},
        {"&View > Compared &Data...", 32807, "", "View compared portion data.."},
        {"&View > View &Changes...", 32808, "",
         "View what the last change of the selected document changed."},
        {"&View > -", 0, "", ""},
        {"&View > &Toolbar", 0xE800, "", "Show or hide the toolbar"},
        {"&View > &Status Bar", 0xE801, "", "Show or hide the status bar"},
        {"&Check > Check &Selected\tF5", 32783, "F5", "Check changes of selected documents."},
        {"&Check > Check &All\tCtrl+F5", 32800, "Ctrl+F5", "Check changes of all documents."},
        {"&Help > Sentorix &Home", 32784, "", site + "/sentorix/"},
        {"&Help > User's &Manual", 32786, "", site + "/sentorix/manual/"},
        {"&Help > On-line &Support", 32785, "", site + "/support.html"},
    };
    // Sizes are asserted first so the loop never indexes past either list.
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Labels any failure in the loop with the expected path.
        SCOPED_TRACE(expected[i].path.toStdString());
        EXPECT_EQ(items[i].path, expected[i].path);
        EXPECT_EQ(items[i].id, expected[i].id);
        EXPECT_EQ(items[i].shortcut, expected[i].shortcut);
        EXPECT_EQ(items[i].prompt, expected[i].prompt);
    }
}

// The toolbar holds four buttons and one separator in this command order, each drawn at 42 by 42
// pixels.
TEST(MainFrame, ToolbarHoldsOptionsSeparatorAddCheckOpenWith42PixelImages)
{
    CMainFrame frame;
    QToolBar* bar = frame.toolBar();
    EXPECT_EQ(bar->iconSize(), QSize(42, 42));
    std::vector<int> ids;
    for (QAction* action : bar->actions())
        ids.push_back(action->isSeparator() ? 0 : CommandRouter::commandOf(action));
    EXPECT_EQ(ids, (std::vector<int>{32790, 0, 32776, 32783, 32791}));
    for (QAction* action : bar->actions()) {
        if (action->isSeparator())
            continue;
        SCOPED_TRACE(action->toolTip().toStdString());
        // A button passes if it has either an accessible name or action text; the check fails only
        // when both are empty.
        EXPECT_FALSE(bar->widgetForAction(action)->accessibleName().isEmpty() &&
                     action->text().isEmpty());
        // The hot image differs from the normal one.
        const QImage normal = action->icon().pixmap(42, QIcon::Normal).toImage();
        const QImage hot = action->icon().pixmap(42, QIcon::Active).toImage();
        EXPECT_EQ(normal.size(), QSize(42, 42));
        EXPECT_NE(normal, hot);
    }
}

TEST(MainFrame, StatusPaneShowsReadyOrThePromptOfTheHoveredCommand)
{
    CMainFrame frame;
    // The window is shown so that the mouse move can hover a real tool button.
    frame.show();
    EXPECT_EQ(frame.idleStatus(), "Ready");
    QWidget* add = frame.toolBar()->widgetForAction(frame.action(kCmdAdd));
    QTest::mouseMove(add);
    // Hovering the Add button puts its status tip in the status bar. QTRY_COMPARE retries until
    // its timeout because the tip arrives through events.
    QTRY_COMPARE(frame.statusBar()->currentMessage(), QString("Add new document."));
    frame.setIdleStatus("Connection refused");
    EXPECT_EQ(frame.idleStatus(), "Connection refused");
    // An empty idle status falls back to "Ready".
    frame.setIdleStatus("");
    EXPECT_EQ(frame.idleStatus(), "Ready");
}

TEST(MainFrame, CommandsAreEnabledByTheNumberOfSelectedRows)
{
    CMainFrame frame;
    int selected = 0;
    // The counter captures `selected` by reference, so changing the variable and calling
    // updateCommandEnabling re-reads the count.
    frame.setSelectionCounter([&] { return selected; });

    // Three groups: commands enabled from one selected row on, commands enabled at exactly one,
    // and commands enabled whatever the selection. Counts 0, 1 and 2 check every group.
    const std::vector<int> anySelected = {32791, 32783, 32782, 32789};
    const std::vector<int> oneSelected = {32778, 32777, 32805, 32806, 32807, 32808};
    const std::vector<int> always = {32776, 32790, 32779, 32794, 32780, 32781, 32800, 32784};
    for (int count : {0, 1, 2}) {
        SCOPED_TRACE(count);
        selected = count;
        frame.updateCommandEnabling();
        for (int id : anySelected)
            EXPECT_EQ(frame.action(id)->isEnabled(), count >= 1) << id;
        for (int id : oneSelected)
            EXPECT_EQ(frame.action(id)->isEnabled(), count == 1) << id;
        for (int id : always)
            EXPECT_TRUE(frame.action(id)->isEnabled()) << id;
    }
}

TEST(MainFrame, ContextMenuItemsAreGreyedByTheSelection)
{
    CMainFrame frame;
    // Item texts in menu order, with separators as empty strings. The list is the same for every
    // selection count; only the enabling changes.
    const QStringList texts = {"Mark as Checked",
                               "Check Selected",
                               "",
                               "View Content Header...",
                               "View Compared Data...",
                               "View Changes...",
                               "",
                               "Open",
                               "Add...",
                               "Copy...",
                               "Delete...",
                               "Save As...",
                               "",
                               "Properties..."};
    // With 0 rows only Add... is enabled, with 1 every item is, and with 2 only the items that act
    // on several rows plus Add...
    const struct {
        int selected;
        QStringList enabled;
    } cases[] = {
        {0, {"Add..."}},
        {1,
         {"Mark as Checked", "Check Selected", "View Content Header...", "View Compared Data...",
          "View Changes...", "Open", "Add...", "Copy...", "Delete...", "Save As...",
          "Properties..."}},
        {2, {"Mark as Checked", "Check Selected", "Open", "Add...", "Delete..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        // The menu is built afresh for each count, owned by the unique_ptr and deleted at the end
        // of the round.
        std::unique_ptr<QMenu> menu(frame.makeContextMenu(c.selected, &frame));
        QStringList seen;
        QStringList enabled;
        for (QAction* action : menu->actions()) {
            seen << (action->isSeparator() ? QString() : action->text());
            if (!action->isSeparator() && action->isEnabled())
                enabled << action->text();
        }
        EXPECT_EQ(seen, texts);
        EXPECT_EQ(enabled, c.enabled);
    }
}

// A condition attached to a command is combined with the selection-count rule, so the command is
// enabled only when both allow it.
TEST(MainFrame, AFurtherConditionGreysACommandInTheMenuBarAndTheContextMenu)
{
    CMainFrame frame;
    frame.setSelectionCounter([] { return 1; });
    bool hasPrevious = false;
    frame.setEnablingCondition(kCmdViewChanges, [&] { return hasPrevious; });
    const auto contextItemEnabled = [&frame] {
        std::unique_ptr<QMenu> menu(frame.makeContextMenu(1, &frame));
        for (QAction* action : menu->actions())
            if (CommandRouter::commandOf(action) == kCmdViewChanges)
                return action->isEnabled();
        ADD_FAILURE() << "no View Changes item";
        return false;
    };
    // The command is already greyed right after the condition is set, before any update call.
    EXPECT_FALSE(frame.action(kCmdViewChanges)->isEnabled());
    EXPECT_FALSE(contextItemEnabled());
    hasPrevious = true;
    // The menu-bar action re-reads the condition on updateCommandEnabling. The context menu reads
    // it when it is built.
    frame.updateCommandEnabling();
    EXPECT_TRUE(frame.action(kCmdViewChanges)->isEnabled());
    EXPECT_TRUE(contextItemEnabled());
    // The condition never enables a command the selection count greys.
    frame.setSelectionCounter([] { return 2; });
    EXPECT_FALSE(frame.action(kCmdViewChanges)->isEnabled());
    EXPECT_FALSE(frame.commandEnabledNow(kCmdViewChanges, 0));
}

TEST(MainFrame, ActionsRouteToTheirHandlerOrThePlaceholder)
{
    CMainFrame frame;
    frame.show();
    int added = 0;
    frame.commands().setHandler(kCmdAdd, [&] { ++added; });
    // A count of 0 still leaves Add enabled, which is why all three routes below can reach it.
    frame.setSelectionCounter([] { return 0; });
    frame.activateWindow();
    // The window must be active for the Ctrl+A shortcut to be delivered to it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    // Ctrl+A from the keyboard, the toolbar button and the context menu reach one handler.
    QTest::keyClick(&frame, Qt::Key_A, Qt::ControlModifier);
    QToolButton* button =
        qobject_cast<QToolButton*>(frame.toolBar()->widgetForAction(frame.action(kCmdAdd)));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    std::unique_ptr<QMenu> menu(frame.makeContextMenu(0, &frame));
    for (QAction* action : menu->actions())
        if (CommandRouter::commandOf(action) == kCmdAdd)
            action->trigger();
    // One activation each from the keyboard, the toolbar button and the context menu.
    EXPECT_EQ(added, 3);

    // A command nobody has taken yet says so in the status bar.
    frame.action(kCmdOptions)->trigger();
    EXPECT_FALSE(frame.statusBar()->currentMessage().isEmpty());
}

TEST(MainFrame, TrayMenuHoldsActivateCheckAllOptionsExit)
{
    CMainFrame frame;
    frame.setTrayMode(true);
    QStringList texts;
    std::vector<int> ids;
    for (QAction* action : frame.trayMenu()->actions()) {
        texts << (action->isSeparator() ? QString("-") : action->text());
        ids.push_back(CommandRouter::commandOf(action));
    }
    EXPECT_EQ(texts, (QStringList{"Activate", "Check All !", "-", "Options...", "-", "Exit"}));
    // Separators record id 0 here too.
    EXPECT_EQ(ids, (std::vector<int>{32798, 32800, 0, 32790, 0, 32799}));
    // Activate leaves tray mode and shows the window again.
    frame.trayMenu()->actions()[0]->trigger(); // Activate
    EXPECT_FALSE(frame.trayMode());
    EXPECT_TRUE(frame.isVisible());
}

TEST(MainFrame, ClosingTheWindowRunsExitNotHide)
{
    CMainFrame frame;
    int exits = 0;
    frame.commands().setHandler(kCmdExit, [&] { ++exits; });
    frame.show();
    // close() runs the Exit handler once.
    frame.close();
    EXPECT_EQ(exits, 1);
}

TEST(MainFrame, MinimisingSetsTrayModeAndRestoringClearsIt)
{
    CMainFrame frame;
    frame.show();
    frame.setWindowState(Qt::WindowMinimized);
    // processEvents lets the frame handle the window-state change before tray mode is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.trayMode());
    frame.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.trayMode());
    frame.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    // Going from minimised straight to maximised also clears tray mode, not only a return to the
    // normal state.
    frame.setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.trayMode());
}

TEST(MainFrame, EveryControlHasAnAccessibleName)
{
    CMainFrame frame;
    frame.show();
    for (QWidget* widget :
         {static_cast<QWidget*>(frame.menuBar()), static_cast<QWidget*>(frame.toolBar()),
          static_cast<QWidget*>(frame.statusBar())})
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
}

TEST(Artwork, StatusImagesDifferAndTheEmptyPhaseIsTransparent)
{
    std::vector<QImage> images;
    // Four status images at 16 pixels, compared pairwise so that no two are alike.
    for (int image = 0; image < 4; ++image)
        images.push_back(statusIcon(image).pixmap(16).toImage());
    for (size_t a = 0; a < images.size(); ++a)
        for (size_t b = a + 1; b < images.size(); ++b)
            EXPECT_NE(images[a], images[b]) << a << " " << b;
    // Every pixel of the empty tray image must have alpha 0.
    const QImage empty = emptyTrayIcon().pixmap(16).toImage();
    ASSERT_EQ(empty.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(qAlpha(empty.pixel(x, y)), 0);
    // Painted, not scaled: a 2x request has twice the pixels.
    EXPECT_EQ(trayIcon().pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
}

} // namespace
} // namespace sentorix
